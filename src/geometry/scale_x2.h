// Bilinear and nearest-neighbour scaling by exactly 2 on both axes, in
// integer arithmetic.
//
// With both factors 2.0 every position is exact: result (yr, xr) samples
// the source at (yr / 2, xr / 2), so its bilinear base is (yr >> 1,
// xr >> 1) and both fractions are 0 or 0.5. Each mix a + (b - a) * f of
// the kernel is then exact in double for any int samples (the difference,
// its half and the sums need at most 34 of the 53 bits), and the kernel's
// result is exactly the mean of one, two or four samples:
//
//   fx = 0,   fy = 0    v0
//   fx = 0.5, fy = 0    (v0 + v1) / 2
//   fx = 0,   fy = 0.5  (v0 + v2) / 2
//   fx = 0.5, fy = 0.5  (v0 + v1 + v2 + v3) / 4
//
// Truncating that mean toward zero is the integer division of the sum,
// which 32-bit lanes form without overflow while every sample lies in
// [-2^29, 2^29). Columns with a sample outside that range, the last source
// column (whose right neighbours are the base sample) and pictures too low
// for one vector block are left to the general code.
//
// Nearest neighbour rounds the position yr / 2 + 0.5 down: result rows
// 2r - 1 and 2r take source row r, and the last result row, whose
// position rounds to the row below the last, takes the last (likewise for
// the columns).
#ifndef VELLUMAR_GEOMETRY_SCALE_X2_H
#define VELLUMAR_GEOMETRY_SCALE_X2_H

#include <cstddef>

#include "core/internal.h"

namespace vellumar {
namespace detail {

// Source heights below this are left to the general code.
constexpr std::ptrdiff_t kX2MinRows = 17;

// Whether all n samples of s lie in [-2^29, 2^29), the range in which the
// sums of four of them fit an int.
bool x2_in_range(const int *s, std::ptrdiff_t n);

// Result column 2c of the scaling, from source column c (s0, h samples,
// h >= kX2MinRows, all within range), into o (2h samples), with
// streaming stores where stream is true (the caller then calls
// stream_fence once after its last column). s1, the next source column,
// is read alongside; the return is x2_in_range(s1, h).
bool bilinear_x2_even(const int *s0, const int *s1, std::ptrdiff_t h, int *o, bool stream);

// Result column 2c + 1, from source columns c and c + 1 (s0 and s1, both
// within range), likewise.
void bilinear_x2_odd(const int *s0, const int *s1, std::ptrdiff_t h, int *o, bool stream);

// A result column of the nearest-neighbour scaling from source column s
// (h >= kX2MinRows samples, any values) into o (2h samples), likewise.
void nearest_x2(const int *s, std::ptrdiff_t h, int *o, bool stream);

}  // namespace detail
}  // namespace vellumar

#endif
