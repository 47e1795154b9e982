#include "filters/simd.h"

namespace vellumar {
namespace detail {
namespace {

SimdLevel g_limit = SimdLevel::avx512;

SimdLevel cpu_level() {
#if VELLUMAR_HAVE_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        return SimdLevel::avx512;
    if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
#endif
    return SimdLevel::portable;
}

}  // namespace

SimdLevel simd_level() {
    static const SimdLevel cpu = cpu_level();
    return cpu < g_limit ? cpu : g_limit;
}

void limit_simd(SimdLevel most) { g_limit = most; }

}  // namespace detail
}  // namespace vellumar
