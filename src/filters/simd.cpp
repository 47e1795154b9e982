/*
 * Combines the processor's level, detected once, with an adjustable cap to choose the filters'
 * code path.
 */
#include "filters/simd.h"

#include "core/simd_dispatch.h"

namespace vellumar {
namespace detail {
namespace {

SimdLevel g_limit = SimdLevel::avx512;

SimdLevel cpu_level() {
#if VELLUMAR_HAVE_AVX2
    const CoreSimd cpu = processor_simd();
    // Tested widest first, since avx512 would also pass the avx2 test.
    if (cpu >= CoreSimd::avx512) return SimdLevel::avx512;
    if (cpu >= CoreSimd::avx2) return SimdLevel::avx2;
#endif
    return SimdLevel::portable;
}

}  // namespace

SimdLevel simd_level() {
    static const SimdLevel cpu = cpu_level();
    // Taking the lower means a cap never enables unsupported instructions.
    return cpu < g_limit ? cpu : g_limit;
}

void limit_simd(SimdLevel most) { g_limit = most; }

}  // namespace detail
}  // namespace vellumar
