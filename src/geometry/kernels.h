// Pieces of the interpolation kernels shared by the exported kernels and
// the transforms. The transforms that can precompute weights per row and
// per column call the same combine steps that the kernels use, so the
// result is the same sequence of operations either way.
#ifndef VELLUMAR_GEOMETRY_KERNELS_H
#define VELLUMAR_GEOMETRY_KERNELS_H

#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/internal.h"

namespace vellumar {
namespace detail {

// The kernels' arithmetic, inline so that the transforms can use it per
// sample without a call; the exported kernels use the same functions.
//
// The constants keep the types they have always had: the small integers
// of the cubic-convolution weight and the 0.5 and 2 of the B-spline are
// single-precision literals, everything else is double. A zero fraction
// is tested exactly and bypasses the weights of that axis, so positions
// on the sample grid return the sample itself.

// The cubic-convolution weight W(x) with parameter a; 0 outside [0, 2).
inline double cubic_weight(double x, double a) {
    if (x >= 0 && x < 1) return ((a + 2.0f) * x - (a + 3.0f)) * x * x + 1;
    if (x >= 1 && x < 2) return ((a * x - 5.0f * a) * x + 8.0f * a) * x - 4.0f * a;
    return 0;
}

// clip(v): 0 when v < 0, 255 when v > 255, v otherwise. Where the target
// has them, scalar maximum and minimum instructions of exactly these
// semantics replace the branches, which photographs mispredict often.
inline double clip_to_255(double v) {
#if defined(__SSE2__)
    // maxsd(a, b) is a > b ? a : b and minsd(a, b) is a < b ? a : b.
    __m128d x = _mm_max_sd(_mm_setzero_pd(), _mm_set_sd(v));
    x = _mm_min_sd(_mm_set_sd(255.0f), x);
    return _mm_cvtsd_f64(x);
#else
    if (v < 0) return 0;
    if (v > 255.0f) return 255.0f;
    return v;
#endif
}

// Far and near pieces of the cubic B-spline.
inline double spline_far(double x) { return ((-0.16666666 * x + 1) * x - 2.0f) * x + 1.33333; }
inline double spline_near(double x) { return (0.5f * x - 1) * x * x + 0.66666667; }

inline double row_sum(const int *row, const double *w) {
    return w[0] * row[0] + w[1] * row[1] + w[2] * row[2] + w[3] * row[3];
}

// Bilinear mix of the 2 x 2 neighbourhood (v0, v1 / v2, v3). The
// differences are integer differences; they are formed in 64 bits so
// that samples far outside 0..255 cannot overflow.
inline double bilinear_value(int v0, int v1, int v2, int v3, double fx, double fy) {
    const double top = v0 + static_cast<double>(static_cast<long long>(v1) - v0) * fx;
    const double bottom = v2 + static_cast<double>(static_cast<long long>(v3) - v2) * fx;
    return top + (bottom - top) * fy;
}

// The four cubic-convolution weights of a fraction f:
// W(f + 1), W(f), W(1 - f), W(2 - f).
inline void cubic_weights(double f, double a, double *w) {
    w[0] = cubic_weight(f + 1, a);
    w[1] = cubic_weight(f, a);
    w[2] = cubic_weight(1 - f, a);
    w[3] = cubic_weight(2 - f, a);
}

// The four B-spline weights of a fraction f; the last makes the sum 1.
inline void spline_weights(double f, double *w) {
    w[0] = spline_far(f + 1);
    w[1] = spline_near(f);
    w[2] = spline_near(1 - f);
    w[3] = ((1 - w[0]) - w[1]) - w[2];
}

// Cubic result from the 4 x 4 neighbourhood. wx is read only when fx is
// not zero and wy only when fy is not zero.
inline double cubic_combine(const int *v, bool fx_zero, bool fy_zero, const double *wx,
                            const double *wy) {
    if (fx_zero && fy_zero) return v[5];
    double r[4];
    if (fx_zero) {
        for (int i = 0; i < 4; ++i) r[i] = v[4 * i + 1];
    } else {
        if (fy_zero) return clip_to_255(row_sum(v + 4, wx));
        for (int i = 0; i < 4; ++i) r[i] = row_sum(v + 4 * i, wx);
    }
    return clip_to_255(wy[0] * r[0] + wy[1] * r[1] + wy[2] * r[2] + wy[3] * r[3]);
}

// B-spline result, with the same conventions as cubic_combine.
inline double spline_combine(const int *v, bool fx_zero, bool fy_zero, const double *wx,
                             const double *wy) {
    if (fx_zero && fy_zero) return v[5];
    double r[4];
    if (fx_zero) {
        for (int i = 0; i < 4; ++i) r[i] = v[4 * i + 1];
    } else {
        if (fy_zero) return row_sum(v + 4, wx);
        for (int i = 0; i < 4; ++i) r[i] = row_sum(v + 4 * i, wx);
    }
    return wy[0] * r[0] + wy[1] * r[1] + wy[2] * r[2] + wy[3] * r[3];
}

// Quarter turn of an image (rotation.cpp). With blocks false the samples
// are moved one at a time, the portable way; the exported routines pass
// true, which moves 4 x 4 blocks through vector registers where the target
// has them. Both give the same result; the tests compare them.
template <bool Clockwise>
void quarter_turn(const int *img, const int *w, const int *h, const int *d, int *out, bool blocks);

// Rotation by any angle, for the tests, with the portable code (wide
// false) or with the AVX2 code where the processor has it (wide true, what
// the exported routines do); method 0 to 3 is nearest, bilinear, cubic,
// spline. Both give the same result.
void rotate_by_path(int method, const int *img, const int *w, const int *h, const int *d,
                    double *theta, int *out, const int *rw, const int *rh, bool wide);

// The rotations' combination of a 4 x 4 neighbourhood inside the source
// with both fractions non-zero, for the tests: q points at its top-left
// sample, h is the column stride; the cubic (clipped) or B-spline value
// before truncation, with the portable or (wide) the AVX2 code.
double rotation_sum4(bool cubic, const int *q, std::ptrdiff_t h, const double *wx, const double *wy,
                     bool wide);

// The rotations' four cubic-convolution weights of a fraction f (a = -1),
// for the tests, with the portable or (wide) the AVX2 code.
void rotation_cubic_weights(double f, double *w, bool wide);

// Scaling with a chosen path, for the tests: method 0 to 3 is nearest,
// bilinear, cubic, spline; path 0 takes every sample through the full
// kernel, 1 uses the per-column sums with the portable code, 2 as 1 with
// the widest vector code the processor has (AVX-512 for bilinear, AVX2
// otherwise; what the exported routines do). All give the same result.
void scale_by_path(int method, const int *img, const int *w, const int *h, const int *d, int *out,
                   const double *sx, const double *sy, int path);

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
