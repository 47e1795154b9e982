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

// The result columns: of the bilinear scaling, column 2c from source
// column c (s0) and column 2c + 1 from source columns c and c + 1 (s0 and
// s1), both within range; of the nearest-neighbour scaling, any column
// from its source column s0 (any values; s1 is not read).
enum X2Kind : int { kX2Even = 0, kX2Odd = 1, kX2Nearest = 2 };

// The instruction sets of the integer columns.
enum class X2Level { avx2, avx512 };

// Result column of the given kind from source columns of h >= kX2MinRows
// samples into o (2h samples), with streaming stores where stream is true
// (the caller then calls stream_fence once after its last column). The
// even bilinear column reads s1 alongside and returns
// x2_in_range(s1, h); the others return true. x86 with GCC or Clang only.
bool x2_column(X2Level level, X2Kind kind, const int *s0, const int *s1, std::ptrdiff_t h, int *o, bool stream);

// The same at AVX2, for x2_column.
bool x2_column_avx2(X2Kind kind, const int *s0, const int *s1, std::ptrdiff_t h, int *o, bool stream);

}  // namespace detail
}  // namespace vellumar

#endif
