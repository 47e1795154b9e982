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

namespace vellumar {
namespace detail {
namespace {

enum class Method { nearest, bilinear, cubic, spline };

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
        return trunc_to_int(::bilinear(v, col.frac, row.frac));
    }
    int v[16];
    gather4(plane, w, h, row.base, col.base, v);
    const double r = M == Method::cubic ? cubic_combine(v, col.zero, row.zero, col.w, row.w)
                                        : spline_combine(v, col.zero, row.zero, col.w, row.w);
    return trunc_to_int(r);
}

// Result extent trunc(extent * factor); false when the factor is not a
// positive number or the extent is not at least 1 or does not fit an int.
bool result_extent(int extent, double factor, std::ptrdiff_t *out) {
    if (!(factor > 0)) return false;
    const double p = extent * factor;
    if (!(p >= 1.0 && p < 2147483648.0)) return false;
    *out = static_cast<std::ptrdiff_t>(static_cast<int>(p));
    return true;
}

template <Method M>
void scale(const int *img, const int *wp, const int *hp, const int *dp, int *out,
           const double *sxp, const double *syp) {
    const double sx = *sxp, sy = *syp;
    const std::ptrdiff_t w = *wp, h = *hp, d = *dp;
    std::ptrdiff_t rw, rh;
    std::size_t total;
    if (d <= 0 || !result_extent(*wp, sx, &rw) || !result_extent(*hp, sy, &rh) ||
        !image_size(static_cast<int>(rw), static_cast<int>(rh), *dp, &total))
        return;
    const std::ptrdiff_t plane = rw * rh, src_plane = w * h;

    // Per-row and per-column tables; without memory for them each sample
    // works its position out directly, with the same arithmetic.
    Scratch<Axis> cols, rows;
    const bool tables = cols.allocate(static_cast<std::size_t>(rw)) &&
                        rows.allocate(static_cast<std::size_t>(rh));
    if (tables) {
        for (std::ptrdiff_t xr = 0; xr < rw; ++xr) cols[xr] = make_axis<M>(xr, sx, w);
        for (std::ptrdiff_t yr = 0; yr < rh; ++yr) rows[yr] = make_axis<M>(yr, sy, h);
    }
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        const int *src = img + src_plane * c;
        for (std::ptrdiff_t xr = 0; xr < rw; ++xr) {
            const Axis col = tables ? cols[xr] : make_axis<M>(xr, sx, w);
            int *o = out + plane * c + rh * xr;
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
