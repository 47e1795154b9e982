/*
 * Probes the processor once but applies the cap afresh at each query, so a changed cap takes
 * effect on the next call.
 */
#include "core/simd_dispatch.h"

namespace vellumar {
namespace detail {
namespace {

CoreSimd g_limit = CoreSimd::vbmi;

CoreSimd cpu_level() {
#if VELLUMAR_CORE_X86
    __builtin_cpu_init();
    // A processor lacking one of these four falls through to the AVX2 test.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return __builtin_cpu_supports("avx512vbmi") ? CoreSimd::vbmi : CoreSimd::avx512;
    if (__builtin_cpu_supports("avx2")) return CoreSimd::avx2;
#endif
    return CoreSimd::portable;
}

}  // namespace

CoreSimd processor_simd() {
    static const CoreSimd cpu = cpu_level();
    return cpu;
}

CoreSimd core_simd() {
    const CoreSimd cpu = processor_simd();
    // Relies on the enumerators ascending: a cap of avx512 on an avx2 processor yields avx2.
    return cpu < g_limit ? cpu : g_limit;
}

void limit_core_simd(CoreSimd most) { g_limit = most; }

}  // namespace detail
}  // namespace vellumar
