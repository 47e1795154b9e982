// Run-time choice between the portable code paths of the filters and
// their AVX2 and AVX-512 builds. Every path computes exactly the same
// samples; the wider ones only run more lanes at a time (integer min/max,
// and separate IEEE multiplies and adds: no fused operation is used).
#ifndef VELLUMAR_FILTERS_SIMD_H
#define VELLUMAR_FILTERS_SIMD_H

// VELLUMAR_AVX2 and VELLUMAR_AVX512 mark functions compiled for those
// instruction sets (x86 only; elsewhere the portable path is the only
// one). They are called only when simd_level() allows it.
#if defined(__x86_64__) || defined(__i386__)
#define VELLUMAR_HAVE_AVX2 1
#define VELLUMAR_AVX2 __attribute__((target("avx2")))
#define VELLUMAR_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#else
#define VELLUMAR_HAVE_AVX2 0
#endif

// Kernels written once and instantiated into every build.
#define VELLUMAR_INLINE inline __attribute__((always_inline))

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

enum class SimdLevel { portable = 0, avx2 = 1, avx512 = 2 };

// The widest level the processor supports, capped by limit_simd.
SimdLevel simd_level();

inline bool use_avx2() { return simd_level() >= SimdLevel::avx2; }
inline bool use_avx512() { return simd_level() >= SimdLevel::avx512; }

// Test hook: caps the level the filters use (SimdLevel::avx512 lifts the
// cap).
void limit_simd(SimdLevel most);

}  // namespace detail
}  // namespace vellumar

#endif
