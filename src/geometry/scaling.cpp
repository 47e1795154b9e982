// Scaling by separate horizontal and vertical factors.
//
// The result is trunc(W * sx) x trunc(H * sy); result sample (yr, xr)
// samples the source at (yr / sy, xr / sx), anchored at the top-left
// sample without a half-sample shift. Because a position depends on its
// row or its column alone, the base index, the fraction and the kernel
// weights are worked out once per result row and once per result column,
// by exactly the operations the kernels themselves perform, and then
// combined for every sample.
#include "Vellumar.h"
#include "geometry/kernels.h"

#include <cstdint>
#include <cstring>

// An AVX2 path, chosen at run time, is built for x86 targets with GCC or
// Clang; the portable path is always built and is used elsewhere.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VELLUMAR_GEOMETRY_AVX2 1
#else
#define VELLUMAR_GEOMETRY_AVX2 0
#endif

namespace vellumar {
namespace detail {
namespace {

enum class Method { nearest, bilinear, cubic, spline };

// Whether the processor runs the AVX2 path.
bool avx2_available() {
#if VELLUMAR_GEOMETRY_AVX2
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

// What one result row (or column) needs: the source index it starts from,
// its fraction and, for the 4 x 4 kernels, its four weights.
struct Axis {
    std::ptrdiff_t base;
    double frac;
    bool zero;
    double w[4];
};

template <Method M>
Axis make_axis(std::ptrdiff_t r, double factor, std::ptrdiff_t extent) {
    Axis a{};
    const double pos = static_cast<double>(r) / factor;
    if (M == Method::nearest) {
        std::ptrdiff_t i = trunc_to_int(pos + 0.5f);
        a.base = i >= extent ? extent - 1 : i;
        return a;
    }
    // pos lies in [0, extent) for every result index, since r <= RW - 1 <
    // extent * factor; the bound only keeps the read inside regardless.
    std::ptrdiff_t b = trunc_to_int(pos);
    if (b > extent - 1) b = extent - 1;
    a.base = b;
    a.frac = pos - static_cast<double>(b);
    a.zero = a.frac == 0;
    if (M == Method::cubic && !a.zero) cubic_weights(a.frac, -1.0, a.w);
    if (M == Method::spline && !a.zero) spline_weights(a.frac, a.w);
    return a;
}

template <Method M>
int sample(const int *plane, std::ptrdiff_t w, std::ptrdiff_t h, const Axis &col,
           const Axis &row) {
    if (M == Method::nearest) return plane[row.base + h * col.base];
    if (M == Method::bilinear) {
        int v[4];
        gather2(plane, w, h, row.base, col.base, v);
        return trunc_to_int(bilinear_value(v[0], v[1], v[2], v[3], col.frac, row.frac));
    }
    int v[16];
    gather4(plane, w, h, row.base, col.base, v);
    const double r = M == Method::cubic ? cubic_combine(v, col.zero, row.zero, col.w, row.w)
                                        : spline_combine(v, col.zero, row.zero, col.w, row.w);
    return trunc_to_int(r);
}

// The result rows' bases, fractions and weights as separate arrays, so that
// the walk down a result column reads them densely.
struct Rows {
    const std::int32_t *base;
    const double *frac;
    const unsigned char *zero;
    const double *w;    // four per row, for the 4 x 4 kernels
};

// Result extent trunc(extent * factor); false when the factor is not a
// positive number or the extent is not at least 1 or does not fit an int.
bool result_extent(int extent, double factor, std::ptrdiff_t *out) {
    if (!(factor > 0)) return false;
    const double p = extent * factor;
    if (!(p >= 1.0 && p < 2147483648.0)) return false;
    *out = static_cast<std::ptrdiff_t>(static_cast<int>(p));
    return true;
}

// Truncation of a kernel result that is known to be a finite value inside
// the int range (a convex mix of samples, or a clipped one); the bounds
// only keep the conversion defined and let the loop be vectorised.
inline int to_int(double v) {
    v = v < 2147483647.0 ? v : 2147483647.0;
    v = v > -2147483648.0 ? v : -2147483648.0;
    return static_cast<int>(v);
}

// One result column of the bilinear scaling whose base column c0 has a
// right neighbour. top and bottom of a 2 x 2 neighbourhood are the same
// horizontal mix of the base column and its right neighbour at rows r0
// and r0 + 1, so that mix is formed once per source row into t:
// t[r] = s0[r] + (s1[r] - s0[r]) * fx, the difference exact in double as in
// the kernel. Below the last row the neighbourhood repeats the base
// sample, so t[h] is the base sample of the last row; the row tables never
// ask for t[h] otherwise.
void bilinear_column(const int *s0, const int *s1, std::ptrdiff_t h, double fx, double *t,
                     const Rows &rows, std::ptrdiff_t rh, int *o) {
    for (std::ptrdiff_t r = 0; r < h; ++r)
        t[r] = s0[r] + (static_cast<double>(s1[r]) - static_cast<double>(s0[r])) * fx;
    t[h] = s0[h - 1];
    const std::int32_t *base = rows.base;
    const double *frac = rows.frac;
    for (std::ptrdiff_t yr = 0; yr < rh; ++yr) {
        const std::ptrdiff_t b = base[yr];
        const double top = t[b], bottom = t[b + 1];
        o[yr] = to_int(top + (bottom - top) * frac[yr]);
    }
}

// kGroup result columns of the bilinear scaling at once, xr .. xr+kGroup-1,
// every one with a right neighbour of its base column. Their row mixes are
// formed as in bilinear_column and stored interleaved, t[kGroup * r + k]
// for column k, so that one result row of all the columns reads two runs
// of kGroup neighbouring values instead of picking two values out of each
// column's mixes. Each result is formed by the same operations on the same
// values as in bilinear_column.
constexpr std::ptrdiff_t kGroup = 8;

// A bilinear result lies between the smallest and the largest of its four
// samples: each mix a + (b - a) * f with f in [0, 1) is rounded into the
// range from a to b, both exact in double. It therefore converts to int
// without a bound.
inline __attribute__((always_inline)) void bilinear_group_body(const int *plane, std::ptrdiff_t h,
                                                               const Axis *cols, double *t,
                                                               const Rows &rows, std::ptrdiff_t rh,
                                                               int *o) {
    for (std::ptrdiff_t k = 0; k < kGroup; ++k) {
        const int *s0 = plane + h * cols[k].base, *s1 = s0 + h;
        const double fx = cols[k].frac;
        for (std::ptrdiff_t r = 0; r < h; ++r)
            t[kGroup * r + k] = s0[r] + (static_cast<double>(s1[r]) - static_cast<double>(s0[r])) * fx;
        t[kGroup * h + k] = s0[h - 1];
    }
    const std::int32_t *base = rows.base;
    const double *frac = rows.frac;
    // The results go through a small buffer, kChunk rows of each column at
    // a time, and are then copied out as contiguous runs: the result
    // columns lie a power of two apart for many sizes, and storing into
    // all of them row by row would keep evicting their lines.
    constexpr std::ptrdiff_t kChunk = 64;
    int buf[kGroup][kChunk];
    for (std::ptrdiff_t y0 = 0; y0 < rh; y0 += kChunk) {
        const std::ptrdiff_t n = y0 + kChunk < rh ? kChunk : rh - y0;
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            const double *top = t + kGroup * static_cast<std::ptrdiff_t>(base[y0 + j]);
            const double *bottom = top + kGroup;
            const double fy = frac[y0 + j];
            for (std::ptrdiff_t k = 0; k < kGroup; ++k)
                buf[k][j] = static_cast<int>(top[k] + (bottom[k] - top[k]) * fy);
        }
        for (std::ptrdiff_t k = 0; k < kGroup; ++k)
            std::memcpy(o + rh * k + y0, buf[k], sizeof(int) * static_cast<std::size_t>(n));
    }
}

void bilinear_group_plain(const int *plane, std::ptrdiff_t h, const Axis *cols, double *t,
                          const Rows &rows, std::ptrdiff_t rh, int *o) {
    bilinear_group_body(plane, h, cols, t, rows, rh, o);
}

#if VELLUMAR_GEOMETRY_AVX2
// The same loops compiled for AVX2, chosen at run time: wider vectors, the
// same operations in each lane (fused multiply-add is a separate extension
// and is not enabled, so nothing is contracted).
__attribute__((target("avx2"))) void bilinear_group_avx2(const int *plane, std::ptrdiff_t h,
                                                         const Axis *cols, double *t,
                                                         const Rows &rows, std::ptrdiff_t rh,
                                                         int *o) {
    bilinear_group_body(plane, h, cols, t, rows, rh, o);
}
#endif

// One result column of the cubic or B-spline scaling whose base column c0
// has both neighbours on each side (1 <= c0, c0 + 2 < w). A row sum R_i of
// the 4 x 4 kernels depends only on the source row, so it is formed once
// per source row into t, with the same weights in the same order; with a
// zero column fraction the kernels use the base column alone, and t holds
// it. Result rows whose neighbourhood reaches past the top or bottom (base
// outside [1, h - 3]) are done by the full kernel.
template <Method M>
void four_column(const int *plane, std::ptrdiff_t w, std::ptrdiff_t h, const Axis &col, double *t,
                 const Axis *full_rows, const Rows &rows, std::ptrdiff_t rh, int *o) {
    const int *sm = plane + h * (col.base - 1), *s0 = sm + h, *s1 = s0 + h, *s2 = s1 + h;
    const double *wx = col.w;
    if (col.zero) {
        for (std::ptrdiff_t r = 0; r < h; ++r) t[r] = s0[r];
    } else {
        for (std::ptrdiff_t r = 0; r < h; ++r) t[r] = wx[0] * sm[r] + wx[1] * s0[r] + wx[2] * s1[r] + wx[3] * s2[r];
    }
    for (std::ptrdiff_t yr = 0; yr < rh; ++yr) {
        const std::ptrdiff_t r0 = rows.base[yr];
        if (r0 < 1 || r0 + 2 >= h) {
            o[yr] = sample<M>(plane, w, h, col, full_rows[yr]);
            continue;
        }
        double v;
        if (rows.zero[yr]) {
            // The base row alone: the sample itself when fx is zero too,
            // otherwise its row sum, clipped by the cubic kernel.
            v = t[r0];
            if (M == Method::cubic && !col.zero) v = clip_to_255(v);
        } else {
            const double *wy = rows.w + 4 * yr;
            v = wy[0] * t[r0 - 1] + wy[1] * t[r0] + wy[2] * t[r0 + 1] + wy[3] * t[r0 + 2];
            if (M == Method::cubic) v = clip_to_255(v);
        }
        o[yr] = M == Method::spline ? trunc_to_int(v) : to_int(v);
    }
}

// kGroup result columns of the cubic or B-spline scaling at once, every one
// with both neighbours on each side of its base column. Their row sums (or,
// for a column whose fraction is zero, its base column) are stored
// interleaved as in bilinear_group, and each result is formed by the same
// operations on the same values as in four_column; rows near the top or
// bottom take the full kernel.
template <Method M>
inline __attribute__((always_inline)) void four_group_body(const int *plane, std::ptrdiff_t w,
                                                           std::ptrdiff_t h, const Axis *cols,
                                                           double *t, const Axis *full_rows,
                                                           const Rows &rows, std::ptrdiff_t rh,
                                                           int *o) {
    bool col_zero[kGroup];
    for (std::ptrdiff_t k = 0; k < kGroup; ++k) {
        const Axis &col = cols[k];
        col_zero[k] = col.zero;
        const int *sm = plane + h * (col.base - 1), *s0 = sm + h, *s1 = s0 + h, *s2 = s1 + h;
        const double *wx = col.w;
        if (col.zero) {
            for (std::ptrdiff_t r = 0; r < h; ++r) t[kGroup * r + k] = s0[r];
        } else {
            for (std::ptrdiff_t r = 0; r < h; ++r)
                t[kGroup * r + k] = wx[0] * sm[r] + wx[1] * s0[r] + wx[2] * s1[r] + wx[3] * s2[r];
        }
    }
    constexpr std::ptrdiff_t kChunk = 64;
    int buf[kGroup][kChunk];
    for (std::ptrdiff_t y0 = 0; y0 < rh; y0 += kChunk) {
        const std::ptrdiff_t n = y0 + kChunk < rh ? kChunk : rh - y0;
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            const std::ptrdiff_t yr = y0 + j, r0 = rows.base[yr];
            if (r0 < 1 || r0 + 2 >= h) {
                for (std::ptrdiff_t k = 0; k < kGroup; ++k) buf[k][j] = sample<M>(plane, w, h, cols[k], full_rows[yr]);
                continue;
            }
            const double *u = t + kGroup * r0;
            if (rows.zero[yr]) {
                // The base row alone: the sample itself where fx is zero too,
                // otherwise its row sum, clipped by the cubic kernel.
                for (std::ptrdiff_t k = 0; k < kGroup; ++k) {
                    double v = u[k];
                    if (M == Method::cubic && !col_zero[k]) v = clip_to_255(v);
                    buf[k][j] = M == Method::spline ? trunc_to_int(v) : static_cast<int>(v);
                }
            } else {
                const double *wy = rows.w + 4 * yr;
                const double w0 = wy[0], w1 = wy[1], w2 = wy[2], w3 = wy[3];
                for (std::ptrdiff_t k = 0; k < kGroup; ++k) {
                    double v = w0 * u[k - kGroup] + w1 * u[k] + w2 * u[k + kGroup] + w3 * u[k + 2 * kGroup];
                    if (M == Method::cubic) v = clip_to_255(v);
                    buf[k][j] = M == Method::spline ? trunc_to_int(v) : static_cast<int>(v);
                }
            }
        }
        for (std::ptrdiff_t k = 0; k < kGroup; ++k)
            std::memcpy(o + rh * k + y0, buf[k], sizeof(int) * static_cast<std::size_t>(n));
    }
}

template <Method M>
void four_group_plain(const int *plane, std::ptrdiff_t w, std::ptrdiff_t h, const Axis *cols,
                      double *t, const Axis *full_rows, const Rows &rows, std::ptrdiff_t rh, int *o) {
    four_group_body<M>(plane, w, h, cols, t, full_rows, rows, rh, o);
}

#if VELLUMAR_GEOMETRY_AVX2
template <Method M>
__attribute__((target("avx2"))) void four_group_avx2(const int *plane, std::ptrdiff_t w,
                                                     std::ptrdiff_t h, const Axis *cols, double *t,
                                                     const Axis *full_rows, const Rows &rows,
                                                     std::ptrdiff_t rh, int *o) {
    four_group_body<M>(plane, w, h, cols, t, full_rows, rows, rh, o);
}
#endif

template <Method M>
void scale_impl(const int *img, const int *wp, const int *hp, const int *dp, int *out,
                const double *sxp, const double *syp, bool fast, bool wide) {
    const double sx = *sxp, sy = *syp;
    const std::ptrdiff_t w = *wp, h = *hp, d = *dp;
    std::ptrdiff_t rw, rh;
    std::size_t total;
    if (d <= 0 || !result_extent(*wp, sx, &rw) || !result_extent(*hp, sy, &rh) ||
        !image_size(static_cast<int>(rw), static_cast<int>(rh), *dp, &total))
        return;
    const std::ptrdiff_t plane = rw * rh, src_plane = w * h;

    // Per-row and per-column tables, a dense copy of the row table, and a
    // column of per-source-row sums; without memory for them each sample
    // works its position out directly, with the same arithmetic.
    const std::size_t nrh = static_cast<std::size_t>(rh);
    Scratch<Axis> cols, rows;
    Scratch<double> sums, frac, weights;
    Scratch<std::int32_t> base;
    Scratch<unsigned char> zero;
    const bool tables = cols.allocate(static_cast<std::size_t>(rw)) && rows.allocate(nrh) &&
                        sums.allocate(static_cast<std::size_t>(kGroup) * (static_cast<std::size_t>(h) + 1)) &&
                        base.allocate(nrh) &&
                        frac.allocate(nrh) && zero.allocate(nrh) && weights.allocate(4 * nrh);
    const Rows dense{base.get(), frac.get(), zero.get(), weights.get()};
    if (tables) {
        for (std::ptrdiff_t xr = 0; xr < rw; ++xr) cols[xr] = make_axis<M>(xr, sx, w);
        for (std::ptrdiff_t yr = 0; yr < rh; ++yr) {
            const Axis a = make_axis<M>(yr, sy, h);
            rows[yr] = a;
            base[yr] = static_cast<std::int32_t>(a.base);
            frac[yr] = a.frac;
            zero[yr] = a.zero;
            for (int k = 0; k < 4; ++k) weights[4 * yr + k] = a.w[k];
        }
    }
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        const int *src = img + src_plane * c;
        for (std::ptrdiff_t xr = 0; xr < rw; ++xr) {
            // Base columns do not decrease with xr, so when the last column
            // of a group has a right neighbour, all of them have.
            if (M == Method::bilinear && tables && fast && xr + kGroup <= rw &&
                cols[xr + kGroup - 1].base + 1 < w) {
                int *o = out + plane * c + rh * xr;
#if VELLUMAR_GEOMETRY_AVX2
                if (wide)
                    bilinear_group_avx2(src, h, cols.get() + xr, sums.get(), dense, rh, o);
                else
#endif
                    bilinear_group_plain(src, h, cols.get() + xr, sums.get(), dense, rh, o);
                xr += kGroup - 1;
                continue;
            }
            if ((M == Method::cubic || M == Method::spline) && tables && fast && xr + kGroup <= rw &&
                cols[xr].base >= 1 && cols[xr + kGroup - 1].base + 2 < w) {
                int *o = out + plane * c + rh * xr;
#if VELLUMAR_GEOMETRY_AVX2
                if (wide)
                    four_group_avx2<M>(src, w, h, cols.get() + xr, sums.get(), rows.get(), dense, rh, o);
                else
#endif
                    four_group_plain<M>(src, w, h, cols.get() + xr, sums.get(), rows.get(), dense, rh, o);
                xr += kGroup - 1;
                continue;
            }
            const Axis col = tables ? cols[xr] : make_axis<M>(xr, sx, w);
            int *o = out + plane * c + rh * xr;
            if (tables && fast) {
                if (M == Method::nearest) {
                    // A result column depends on its source column alone.
                    if (xr > 0 && cols[xr - 1].base == col.base) {
                        std::memcpy(o, o - rh, sizeof(int) * nrh);
                    } else {
                        const int *s = src + h * col.base;
                        for (std::ptrdiff_t yr = 0; yr < rh; ++yr) o[yr] = s[base[yr]];
                    }
                    continue;
                }
                if (M == Method::bilinear && col.base + 1 < w) {
                    bilinear_column(src + h * col.base, src + h * (col.base + 1), h, col.frac,
                                    sums.get(), dense, rh, o);
                    continue;
                }
                if ((M == Method::cubic || M == Method::spline) && col.base >= 1 && col.base + 2 < w) {
                    four_column<M>(src, w, h, col, sums.get(), rows.get(), dense, rh, o);
                    continue;
                }
            }
            if (tables) {
                for (std::ptrdiff_t yr = 0; yr < rh; ++yr) o[yr] = sample<M>(src, w, h, col, rows[yr]);
            } else {
                for (std::ptrdiff_t yr = 0; yr < rh; ++yr)
                    o[yr] = sample<M>(src, w, h, col, make_axis<M>(yr, sy, h));
            }
        }
    }
}

}  // namespace

void scale_by_path(int method, const int *img, const int *w, const int *h, const int *d, int *out,
                   const double *sx, const double *sy, int path) {
    const bool fast = path > 0, wide = path == 2 && avx2_available();
    switch (method) {
        case 0: scale_impl<Method::nearest>(img, w, h, d, out, sx, sy, fast, wide); break;
        case 1: scale_impl<Method::bilinear>(img, w, h, d, out, sx, sy, fast, wide); break;
        case 2: scale_impl<Method::cubic>(img, w, h, d, out, sx, sy, fast, wide); break;
        default: scale_impl<Method::spline>(img, w, h, d, out, sx, sy, fast, wide); break;
    }
}

namespace {

template <Method M>
void scale(const int *img, const int *wp, const int *hp, const int *dp, int *out,
           const double *sxp, const double *syp) {
    scale_impl<M>(img, wp, hp, dp, out, sxp, syp, true, avx2_available());
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void scaleByNearestNeighbor(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy) {
    scale<Method::nearest>(img, w, h, d, out, sx, sy);
}

void scaleByBilinear(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy) {
    scale<Method::bilinear>(img, w, h, d, out, sx, sy);
}

void scaleByCubic(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy) {
    scale<Method::cubic>(img, w, h, d, out, sx, sy);
}

void scaleBySpline(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy) {
    scale<Method::spline>(img, w, h, d, out, sx, sy);
}

}  // extern "C"
