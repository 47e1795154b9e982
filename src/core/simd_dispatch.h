// Run-time choice between the portable code paths of the pixel and point
// operations and their AVX2 and AVX-512 builds. Every path stores exactly
// the same samples; the wider ones only handle more lanes at a time.
#ifndef VELLUMAR_CORE_SIMD_DISPATCH_H
#define VELLUMAR_CORE_SIMD_DISPATCH_H

// VELLUMAR_CORE_X86 is 1 where the AVX2 and AVX-512 builds exist (x86
// only; elsewhere the portable path is the only one). Functions marked
// with the target macros are called only when core_simd() allows it.
#if defined(__x86_64__) || defined(__i386__)
#define VELLUMAR_CORE_X86 1
#define VELLUMAR_CORE_AVX2 __attribute__((target("avx2")))
#define VELLUMAR_CORE_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl")))
#define VELLUMAR_CORE_VBMI \
    __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))
#else
#define VELLUMAR_CORE_X86 0
#endif

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// avx512 means F, BW, DQ and VL; vbmi adds the byte permutes.
enum class CoreSimd { portable = 0, avx2 = 1, avx512 = 2, vbmi = 3 };

// The widest level the processor supports, probed once. The other
// families map it onto their own levels and test hooks.
CoreSimd processor_simd();

// processor_simd(), capped by limit_core_simd.
CoreSimd core_simd();

// Test hook: caps the level the pixel and point operations use
// (CoreSimd::vbmi lifts the cap).
void limit_core_simd(CoreSimd most);

}  // namespace detail
}  // namespace vellumar

#endif
