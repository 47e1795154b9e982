// Vector types and helpers for the Canny and Marr-Hildreth kernels.
//
// The kernels are written once with GCC vector extensions (four lanes of
// double, float or int, eight in the AVX-512 variant; every operation
// rounds each lane exactly like the scalar operation it replaces) and
// compiled for the baseline instruction set and, on x86-64, for AVX2 and,
// in units that ask for it, AVX-512, chosen at run time. No variant
// enables FMA, and the build forbids contraction, so all give the same
// bits as the scalar definitions.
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
typedef double vd8 __attribute__((vector_size(64)));
typedef long long vm8 __attribute__((vector_size(64)));
typedef float vf8 __attribute__((vector_size(32)));
typedef int vi8 __attribute__((vector_size(32)));

// True when the AVX2 variants run (the CPU has AVX2 and the portable path
// has not been forced).
bool edges_use_avx2();

// True when the AVX-512 variants run, where a unit has them (the CPU has
// AVX-512 F, DQ, VL and BW and the test hook allows them).
bool edges_use_avx512();

// Test hook: forces the portable variants (true) or restores run-time
// selection (false).
void edges_force_portable(bool on);

// Test hook: the highest variant that may run: 0 portable, 1 AVX2,
// 2 AVX-512 (the default).
void edges_limit_simd(int level);

}  // namespace detail
}  // namespace vellumar

#endif
