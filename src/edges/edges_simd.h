// Vector types and helpers for the Canny and Marr-Hildreth kernels.
//
// The kernels are written once with GCC vector extensions (four lanes of
// double, float or int; every operation rounds each lane exactly like the
// scalar operation it replaces) and compiled twice: for the baseline
// instruction set and, on x86-64, for AVX2, chosen at run time. Neither
// variant enables FMA, and the build forbids contraction, so both give
// the same bits as the scalar definitions.
#ifndef VELLUMAR_EDGES_SIMD_H
#define VELLUMAR_EDGES_SIMD_H

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELLUMAR_EDGES_X86 1
#else
#define VELLUMAR_EDGES_X86 0
#endif

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

typedef double vd4 __attribute__((vector_size(32)));
typedef long long vm4 __attribute__((vector_size(32)));  // lane masks of vd4 comparisons
typedef float vf4 __attribute__((vector_size(16)));
typedef int vi4 __attribute__((vector_size(16)));
typedef double vd2 __attribute__((vector_size(16)));
typedef long long vm2 __attribute__((vector_size(16)));
typedef float vf2 __attribute__((vector_size(8)));
typedef int vi2 __attribute__((vector_size(8)));

// True when the AVX2 variants run (the CPU has AVX2 and the portable path
// has not been forced).
bool edges_use_avx2();

// Test hook: forces the portable variants (true) or restores run-time
// selection (false).
void edges_force_portable(bool on);

}  // namespace detail
}  // namespace vellumar

#endif
