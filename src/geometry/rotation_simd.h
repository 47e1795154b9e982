// Instruction-set levels of the rotations and quarter turns, and the test
// entry points that run them on a chosen level.
//
// The exported routines take the highest level the processor has. Every
// level gives the same result sample for sample; the tests run each one
// against the index and position formulas.
#ifndef VELLUMAR_GEOMETRY_ROTATION_SIMD_H
#define VELLUMAR_GEOMETRY_ROTATION_SIMD_H

#include <cstddef>

#include "core/internal.h"

// The vector paths are built for x86 targets with GCC or Clang; the
// portable path is always built and is the only one elsewhere.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VELLUMAR_ROTATION_X86 1
#define VELLUMAR_ROTATION_AVX2 __attribute__((target("avx2")))
#define VELLUMAR_ROTATION_AVX512 __attribute__((target("avx2,avx512f,avx512dq,avx512vl")))
#else
#define VELLUMAR_ROTATION_X86 0
#endif

namespace vellumar {
namespace detail {

enum class TurnLevel { portable = 0, avx2 = 1, avx512 = 2 };

// The highest level that both the processor and the cap allow.
TurnLevel rotation_level();

// Test hook: caps the level (TurnLevel::avx512, the default, lifts the cap).
void rotation_limit_level(TurnLevel cap);

// Quarter turn at a given level (capped by what the processor has); with
// stream true the vector levels write whole result lines past the caches
// where the result columns allow it, as the exported routines do for large
// pictures.
void quarter_turn_at(bool clockwise, const int *img, const int *w, const int *h, const int *d,
                     int *out, TurnLevel level, bool stream);

// One rotation after the angle is reduced: the source and result extents,
// the offsets of the source frame in the result frame, the centre of
// rotation and the angle's cosine and sine.
struct RotationSetup {
    const int *img;
    int *out;
    std::ptrdiff_t w, h, d, rw, rh, xoff, yoff, cx, cy;
    double cos_t, sin_t;
};

// Rotates with 512-bit vectors, eight result samples of a result column at
// a time; method 0 to 3 is nearest, bilinear, cubic, spline. False (with
// nothing written) when the source is too large for the 32-bit sample
// indices that the vector loads take; the caller then rotates otherwise.
bool rotate_avx512(int method, const RotationSetup &s);

}  // namespace detail
}  // namespace vellumar

#endif
