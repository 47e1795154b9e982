// Rotation by any angle into a frame of the caller's size with four
// sampling methods (the quarter turns are in turn_quarter.cpp).
//
// Every result sample is mapped back to a real source position around the
// centre (W/2, H/2) of the source, which is itself centred in the result
// frame with truncating halves. Positions outside the source give the
// background 0; the tests are made on the real positions (on the rounded
// ones for nearest neighbour) before any index is formed, so no read
// leaves the source.
#include "Vellumar.h"
#include "core/simd_dispatch.h"
#include "geometry/kernels.h"
#include "geometry/rotation_simd.h"

// The processor's level is chosen at run time (rotation_simd.h): the
// 512-bit code of rotation_avx512.cpp, this file's code compiled for AVX2,
// or the portable code, which is always built and is the only one on
// other targets.

#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellumar {
namespace detail {
namespace {

enum class Method { nearest, bilinear, cubic, spline };

// Height of the bands in which a rotation walks its result.
constexpr std::ptrdiff_t kBand = 256;

struct Frame {
    std::ptrdiff_t w, h, d, rw, rh;
};

// Reduces an angle of 360.0 or more to its remainder by 360.0 and writes
// it back. fmod gives exactly what repeated subtraction of 360.0 leaves
// (each subtraction is exact while it makes progress) and also ends for
// angles too large for a subtraction to change. False when the angle is
// not finite; it is then left as it was.
bool reduce_angle(double *theta) {
    const double t = *theta;
    if (!std::isfinite(t)) return false;
    if (t >= 360.0) *theta = std::fmod(t, 360.0);
    return true;
}

// Four doubles and four ints as the compiler's vector types: the
// operations act lane by lane with IEEE double rounding, one instruction
// per operation where the target has 256-bit vectors, two otherwise.
typedef double Vec4d __attribute__((vector_size(32)));
typedef int Vec4i __attribute__((vector_size(16)));

// Four consecutive samples as doubles (through a reference: a 32-byte
// vector returned by value would depend on the target's calling rules).
// Wide code (256-bit vectors) converts lane by lane, which GCC turns into
// one instruction, whereas it splits a whole-vector conversion into two
// halves and a shuffle and then keeps the loaded samples on the stack;
// without 256-bit vectors the whole-vector conversion gives the better
// code. Both convert each int exactly.
template <bool Wide>
inline __attribute__((always_inline)) void column4(const int *p, Vec4d &out) {
    Vec4i v;
    std::memcpy(&v, p, sizeof v);
    if (Wide) {
        const Vec4d r = {static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
                         static_cast<double>(v[3])};
        out = r;
    } else {
        out = __builtin_convertvector(v, Vec4d);
    }
}

typedef long long Vec4l __attribute__((vector_size(32)));

// The four cubic-convolution weights W(f + 1), W(f), W(1 - f), W(2 - f) for
// a = -1, one lane each: both pieces of W are evaluated with the kernel's
// own expressions and the one that the kernel's range tests pick is kept.
inline __attribute__((always_inline)) void cubic_weights4(double f, double *w) {
    const double a = -1.0;
    const Vec4d x = {f + 1, f, 1 - f, 2 - f};
    const Vec4d p0 = (((a + 2.0f) * x - (a + 3.0f)) * x) * x + 1;
    const Vec4d p1 = ((a * x - 5.0f * a) * x + 8.0f * a) * x - 4.0f * a;
    const Vec4l near = (x >= 0) & (x < 1), far = (x >= 1) & (x < 2);
    const Vec4d zero = {0, 0, 0, 0};
    const Vec4d r = near ? p0 : (far ? p1 : zero);
    std::memcpy(w, &r, sizeof r);
}

// The cubic (Clip) or B-spline result of a 4 x 4 neighbourhood lying
// wholly inside the source, both fractions not zero: q points at its top
// left sample, h is the column stride. Column j of the neighbourhood holds
// v[4i + j] for the rows i = 0 .. 3 and is a run of four samples, so the
// four row sums R_i are formed as one vector, lane i, by the same
// operations in the same order as in the kernel; then
// S = wy0 R0 + wy1 R1 + wy2 R2 + wy3 R3, left to right, clipped for cubic.
template <bool Clip, bool Wide>
inline __attribute__((always_inline)) double sum4(const int *q, std::ptrdiff_t h, const double *wx,
                                                  const double *wy) {
    Vec4d c0v, c1v, c2v, c3v;
    column4<Wide>(q, c0v);
    column4<Wide>(q + h, c1v);
    column4<Wide>(q + 2 * h, c2v);
    column4<Wide>(q + 3 * h, c3v);
    Vec4d r = c0v * wx[0];
    r = r + c1v * wx[1];
    r = r + c2v * wx[2];
    r = r + c3v * wx[3];
    const Vec4d wyv = {wy[0], wy[1], wy[2], wy[3]};
    const Vec4d p = wyv * r;
    const double sum = ((p[0] + p[1]) + p[2]) + p[3];
    return Clip ? clip_to_255(sum) : sum;
}

// trunc_to_int for a finite value (positions from a finite angle are):
// values beyond the int range are bounded to it, the rest truncated, with
// scalar minimum and maximum instructions instead of branches where the
// target has them.
inline int trunc_finite(double v) {
#if defined(__SSE2__)
    // minsd(a, b) is a < b ? a : b and maxsd(a, b) is a > b ? a : b.
    __m128d x = _mm_min_sd(_mm_set_sd(v), _mm_set_sd(2147483647.0));
    x = _mm_max_sd(x, _mm_set_sd(-2147483648.0));
    return _mm_cvttsd_si32(x);
#else
    return trunc_to_int(v);
#endif
}

// Samples the source at (xs, ys) for every channel and writes the results
// to o[0], o[plane], ... The base, fractions and (for the 4 x 4 kernels)
// weights are worked out once and shared by all channels; the kernels' own
// results are formed from exactly these values, so splitting the work
// changes nothing.
template <Method M, bool Wide>
inline __attribute__((always_inline)) void rotate_one(const int *img, std::ptrdiff_t src_plane, const Frame &f, double xs,
                       double ys, int *o, std::ptrdiff_t plane) {
    const std::ptrdiff_t w = f.w, h = f.h;
    if (M == Method::nearest) {
        const int col = trunc_finite(xs + 0.5f);
        const int row = trunc_finite(ys + 0.5f);
        if (col < 0 || row < 0 || col >= w || row >= h) {
            for (std::ptrdiff_t c = 0; c < f.d; ++c) o[plane * c] = 0;
            return;
        }
        const int *q = img + row + h * static_cast<std::ptrdiff_t>(col);
        for (std::ptrdiff_t c = 0; c < f.d; ++c) o[plane * c] = q[src_plane * c];
        return;
    }
    if (xs < 0 || ys < 0 || xs >= w || ys >= h) {
        for (std::ptrdiff_t c = 0; c < f.d; ++c) o[plane * c] = 0;
        return;
    }
    const int r0 = static_cast<int>(ys), c0 = static_cast<int>(xs);
    const double fx = xs - c0, fy = ys - r0;
    if (M == Method::bilinear) {
        const std::ptrdiff_t at = r0 + h * static_cast<std::ptrdiff_t>(c0);
        if (c0 + 1 < w && r0 + 1 < h) {
            // All four neighbours inside. The integer differences are taken
            // in double, where the difference of two ints is exact, and the
            // result lies between the smallest and the largest sample (each
            // mix a + (b - a) * f, f in [0, 1), is rounded into [a, b]), so
            // it converts to int without a bound.
            for (std::ptrdiff_t c = 0; c < f.d; ++c) {
                const int *q = img + src_plane * c + at;
                const double v0 = q[0], v1 = q[h], v2 = q[1], v3 = q[h + 1];
                const double top = v0 + (v1 - v0) * fx;
                const double bottom = v2 + (v3 - v2) * fx;
                o[plane * c] = static_cast<int>(top + (bottom - top) * fy);
            }
            return;
        }
        for (std::ptrdiff_t c = 0; c < f.d; ++c) {
            int v[4];
            gather2(img + src_plane * c, w, h, r0, c0, v);
            o[plane * c] = trunc_to_int(bilinear_value(v[0], v[1], v[2], v[3], fx, fy));
        }
        return;
    }
    const bool fx_zero = fx == 0, fy_zero = fy == 0;
    double wx[4] = {0, 0, 0, 0}, wy[4] = {0, 0, 0, 0};
    if (M == Method::cubic) {
        if (!fx_zero) cubic_weights4(fx, wx);
        if (!fy_zero) cubic_weights4(fy, wy);
    } else {
        if (!fx_zero) spline_weights(fx, wx);
        if (!fy_zero) spline_weights(fy, wy);
    }
    if (!fx_zero && !fy_zero && r0 >= 1 && r0 + 2 < h && c0 >= 1 && c0 + 2 < w) {
        // The whole neighbourhood inside.
        const std::ptrdiff_t at = (r0 - 1) + h * (static_cast<std::ptrdiff_t>(c0) - 1);
        // A clipped cubic value converts as it is; a B-spline value is
        // finite and only needs the bounds.
        for (std::ptrdiff_t c = 0; c < f.d; ++c) {
            const double v = sum4<M == Method::cubic, Wide>(img + src_plane * c + at, h, wx, wy);
            o[plane * c] = M == Method::cubic ? static_cast<int>(v) : trunc_finite(v);
        }
        return;
    }
    for (std::ptrdiff_t c = 0; c < f.d; ++c) {
        int v[16];
        gather4(img + src_plane * c, w, h, r0, c0, v);
        o[plane * c] = trunc_to_int(M == Method::cubic ? cubic_combine(v, fx_zero, fy_zero, wx, wy)
                                                       : spline_combine(v, fx_zero, fy_zero, wx, wy));
    }
}

template <Method M, bool Wide>
inline __attribute__((always_inline)) void rotate_body(const RotationSetup &s) {
    const Frame f{s.w, s.h, s.d, s.rw, s.rh};
    const std::ptrdiff_t plane = f.rw * f.rh;
    const double cos_t = s.cos_t, sin_t = s.sin_t;
    const std::ptrdiff_t xoff = s.xoff, yoff = s.yoff, cx = s.cx, cy = s.cy;
    const int *img = s.img;
    int *out = s.out;
    // A source without samples is never read: every position is outside.
    const std::ptrdiff_t src_plane = (f.w > 0 && f.h > 0) ? f.w * f.h : 0;
    // The result is walked in bands of kBand rows, column by column inside
    // a band: neighbouring result columns read nearly the same source
    // lines, which then are still in cache, whereas a whole result column
    // crosses the source along a slanted line and touches a new line and
    // often a new page at every sample. The order of the samples does not
    // matter: each is worked out on its own.
    for (std::ptrdiff_t y0 = 0; y0 < f.rh; y0 += kBand) {
        const std::ptrdiff_t y1 = y0 + kBand < f.rh ? y0 + kBand : f.rh;
        for (std::ptrdiff_t xr = 0; xr < f.rw; ++xr) {
            const double dx = static_cast<double>(xr - xoff - cx);
            const double dx_cos = dx * cos_t, dx_sin = dx * sin_t;
            for (std::ptrdiff_t yr = y0; yr < y1; ++yr) {
                const double dy = static_cast<double>(yr - yoff - cy);
                const double xs = dx_cos + dy * sin_t + cx;
                const double ys = dy * cos_t - dx_sin + cy;
                rotate_one<M, Wide>(img, src_plane, f, xs, ys, out + yr + f.rh * xr, plane);
            }
        }
    }
}

template <Method M>
void rotate_plain(const RotationSetup &s) {
    rotate_body<M, false>(s);
}

#if VELLUMAR_ROTATION_X86
// The same code compiled for AVX2, chosen at run time: 256-bit vectors
// for the row sums. Fused multiply-add is a separate extension and is not
// enabled, so every operation rounds as in the portable build.
template <Method M>
__attribute__((target("avx2"))) void rotate_avx2(const RotationSetup &s) {
    rotate_body<M, true>(s);
}
#endif

// Checks the extents, reduces the angle and rotates with the highest
// level that wide allows (wide false: the portable code).
template <Method M>
void rotate(const int *img, const int *w, const int *h, const int *d, double *theta, int *out,
            const int *rw, const int *rh, bool wide) {
    std::size_t total;
    if (*d <= 0 || *rw <= 0 || *rh <= 0 || !image_size(*rw, *rh, *d, &total)) return;
    if (!reduce_angle(theta)) {
        for (std::size_t i = 0; i < total; ++i) out[i] = 0;
        return;
    }
    RotationSetup s;
    s.img = img;
    s.out = out;
    s.w = *w;
    s.h = *h;
    s.d = *d;
    s.rw = *rw;
    s.rh = *rh;
    s.cos_t = std::cos(*theta);
    s.sin_t = std::sin(*theta);
    s.xoff = (s.rw - s.w) / 2;
    s.yoff = (s.rh - s.h) / 2;
    s.cx = s.w / 2;
    s.cy = s.h / 2;
    const TurnLevel level = wide ? rotation_level() : TurnLevel::portable;
#if VELLUMAR_ROTATION_X86
    if (level >= TurnLevel::avx512 && rotate_avx512(static_cast<int>(M), s)) return;
#endif
#if VELLUMAR_ROTATION_X86
    if (level >= TurnLevel::avx2) return rotate_avx2<M>(s);
#endif
    (void)level;
    rotate_plain<M>(s);
}

}  // namespace

#if VELLUMAR_ROTATION_X86
namespace {
__attribute__((target("avx2"))) double sum4_avx2(bool clip, const int *q, std::ptrdiff_t h,
                                                 const double *wx, const double *wy) {
    return clip ? sum4<true, true>(q, h, wx, wy) : sum4<false, true>(q, h, wx, wy);
}
}  // namespace
#endif

#if VELLUMAR_ROTATION_X86
namespace {
__attribute__((target("avx2"))) void cubic_weights4_avx2(double f, double *w) { cubic_weights4(f, w); }
}  // namespace
#endif

namespace {
TurnLevel g_cap = TurnLevel::avx512;

TurnLevel processor_level() {
#if VELLUMAR_ROTATION_X86
    const CoreSimd cpu = processor_simd();
    if (cpu >= CoreSimd::avx512) return TurnLevel::avx512;
    if (cpu >= CoreSimd::avx2) return TurnLevel::avx2;
#endif
    return TurnLevel::portable;
}
}  // namespace

TurnLevel rotation_level() {
    static const TurnLevel have = processor_level();
    return have < g_cap ? have : g_cap;
}

void rotation_limit_level(TurnLevel cap) { g_cap = cap; }

void rotation_cubic_weights(double f, double *w, bool wide) {
#if VELLUMAR_ROTATION_X86
    if (wide && rotation_level() >= TurnLevel::avx2) return cubic_weights4_avx2(f, w);
#endif
    (void)wide;
    cubic_weights4(f, w);
}

double rotation_sum4(bool cubic, const int *q, std::ptrdiff_t h, const double *wx, const double *wy,
                     bool wide) {
#if VELLUMAR_ROTATION_X86
    if (wide && rotation_level() >= TurnLevel::avx2) return sum4_avx2(cubic, q, h, wx, wy);
#endif
    (void)wide;
    return cubic ? sum4<true, false>(q, h, wx, wy) : sum4<false, false>(q, h, wx, wy);
}

void rotate_by_path(int method, const int *img, const int *w, const int *h, const int *d,
                    double *theta, int *out, const int *rw, const int *rh, bool wide) {
    switch (method) {
        case 0: rotate<Method::nearest>(img, w, h, d, theta, out, rw, rh, wide); break;
        case 1: rotate<Method::bilinear>(img, w, h, d, theta, out, rw, rh, wide); break;
        case 2: rotate<Method::cubic>(img, w, h, d, theta, out, rw, rh, wide); break;
        default: rotate<Method::spline>(img, w, h, d, theta, out, rw, rh, wide); break;
    }
}

}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void rotateByNearestNeighbor(int *img, int *w, int *h, int *d, double *theta, int *out, int *rw,
                             int *rh) {
    rotate<Method::nearest>(img, w, h, d, theta, out, rw, rh, true);
}

void rotateByBilinear(int *img, int *w, int *h, int *d, double *theta, int *out, int *rw,
                      int *rh) {
    rotate<Method::bilinear>(img, w, h, d, theta, out, rw, rh, true);
}

void rotateByCubic(int *img, int *w, int *h, int *d, double *theta, int *out, int *rw, int *rh) {
    rotate<Method::cubic>(img, w, h, d, theta, out, rw, rh, true);
}

void rotateBySpline(int *img, int *w, int *h, int *d, double *theta, int *out, int *rw,
                    int *rh) {
    rotate<Method::spline>(img, w, h, d, theta, out, rw, rh, true);
}

}  // extern "C"
