// Helpers shared by the two Shen-Castan units (hidden, not part of the
// exported surface): the smoothing passes and candidate values that the
// entry point runs on its own working arrays.
#ifndef VELLUMAR_SHEN_INTERNAL_H
#define VELLUMAR_SHEN_INTERNAL_H

#include <cstddef>

#include "core/internal.h"

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// Non-negative remainder of v modulo m (m > 0).
inline std::ptrdiff_t wrap(std::ptrdiff_t v, std::ptrdiff_t m) {
    std::ptrdiff_t r = v % m;
    return r < 0 ? r + m : r;
}

// One column of a periodic padding: dst[y] = src[(y - m) mod h] for
// y = 0 .. rows - 1 (h > 0), converted to T, copied run by run.
template <typename T>
void periodic_column(const int *src, std::ptrdiff_t h, T *dst, std::ptrdiff_t rows,
                     std::ptrdiff_t m) {
    std::ptrdiff_t y = 0, sy = wrap(-m, h);
    while (y < rows) {
        const std::ptrdiff_t len = h - sy < rows - y ? h - sy : rows - y;
        for (std::ptrdiff_t k = 0; k < len; ++k) dst[y + k] = static_cast<T>(src[sy + k]);
        y += len;
        sy = 0;
    }
}

// Test hook: the widest code the smoothing may run, 0 the portable code,
// 1 AVX2 where the processor has it (the default).
void shen_limit_simd(int level);

// Rows of the smoothed image that the row pass of smooth_and_bli takes
// at a time for a picture with the given number of columns.
std::ptrdiff_t isef_strip_rows(std::ptrdiff_t cols);

// S = ISEF(F) exactly as apply_ISEF_vertical followed by
// apply_ISEF_horizontal in place compute it, together with the binary
// Laplacian (1 where S - F > 0 in double, else 0) and the largest finite
// |S| (0 when there is none). The causal parts are kept for a group of
// columns or a strip of rows only, the anticausal ones not at all. F and
// S are rows x cols x depth; bli has as many elements. False when scratch
// memory runs out; S, bli and big are then unspecified.
bool smooth_and_bli(const float *F, float *S, unsigned char *bli, std::ptrdiff_t rows,
                    std::ptrdiff_t cols, std::ptrdiff_t depth, float *big);

// The candidate values that locate_zero_crossings stores, for a binary
// Laplacian held in bytes, the window sums taken exactly (see the unit).
// Requires 0 <= h <= 25 with h = window_size / 2 and window_size >= 0,
// cand apart from the inputs, and big the largest finite |S| of the
// image. False when scratch memory runs out or the window is too large;
// nothing has been written then.
bool byte_bli_candidates(float *cand, const float *S, const unsigned char *bli, int rows,
                         int cols, int depth, float big);

}  // namespace detail
}  // namespace vellumar

#endif
