// Pieces of the interpolation kernels shared by the exported kernels and
// the transforms. The transforms that can precompute weights per row and
// per column call the same combine steps that the kernels use, so the
// result is the same sequence of operations either way.
#ifndef VELLUMAR_GEOMETRY_KERNELS_H
#define VELLUMAR_GEOMETRY_KERNELS_H

#include <cstddef>

#include "core/internal.h"

namespace vellumar {
namespace detail {

// The four cubic-convolution weights of a fraction f:
// W(f + 1), W(f), W(1 - f), W(2 - f).
void cubic_weights(double f, double a, double *w);

// The four B-spline weights of a fraction f; the last makes the sum 1.
void spline_weights(double f, double *w);

// Cubic result from the 4 x 4 neighbourhood. wx is read only when fx is
// not zero and wy only when fy is not zero.
double cubic_combine(const int *v, bool fx_zero, bool fy_zero, const double *wx,
                     const double *wy);

// B-spline result, with the same conventions as cubic_combine.
double spline_combine(const int *v, bool fx_zero, bool fy_zero, const double *wx,
                      const double *wy);

// Quarter turn of an image (rotation.cpp). With blocks false the samples
// are moved one at a time, the portable way; the exported routines pass
// true, which moves 4 x 4 blocks through vector registers where the target
// has them. Both give the same result; the tests compare them.
template <bool Clockwise>
void quarter_turn(const int *img, const int *w, const int *h, const int *d, int *out, bool blocks);

// Neighbourhood gathering. The plane points at one channel of an image of
// h rows and w columns; the base (r0, c0) lies inside it. Any neighbour
// outside takes the base sample's value.
inline void gather2(const int *plane, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t r0,
                    std::ptrdiff_t c0, int *v) {
    const int *p = plane + r0 + h * c0;
    const bool right = c0 + 1 < w, below = r0 + 1 < h;
    v[0] = p[0];
    v[1] = right ? p[h] : v[0];
    v[2] = below ? p[1] : v[0];
    v[3] = (right && below) ? p[h + 1] : v[0];
}

inline void gather4(const int *plane, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t r0,
                    std::ptrdiff_t c0, int *v) {
    const int *p = plane + r0 + h * c0;
    if (r0 >= 1 && r0 + 2 < h && c0 >= 1 && c0 + 2 < w) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) v[4 * i + j] = p[(i - 1) + h * (j - 1)];
        return;
    }
    const int base = p[0];
    for (int i = 0; i < 4; ++i) {
        const std::ptrdiff_t r = r0 - 1 + i;
        const bool row_in = r >= 0 && r < h;
        for (int j = 0; j < 4; ++j) {
            const std::ptrdiff_t c = c0 - 1 + j;
            v[4 * i + j] = (row_in && c >= 0 && c < w) ? p[(i - 1) + h * (j - 1)] : base;
        }
    }
}

}  // namespace detail
}  // namespace vellumar

#endif
