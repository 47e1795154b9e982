// Canny gradient stage: Gaussian smoothing masks, separable smoothing and
// differentiation with wrap-around borders, and interpolated non-maximum
// suppression into a 0..255 magnitude map.
//
// The filters run down whole columns in blocks of kRowBlock rows. For each
// pixel the terms are still added one by one in the defined order (centre,
// then l = 1, 2, ... with the +l term before the -l term), each block
// merely carries kRowBlock independent accumulators, so the compiler can
// vectorise across rows without changing a single rounding.
#include <cmath>

#include "Vellumar.h"
#include "core/internal.h"
#include "edges/edges_internal.h"

namespace vellumar {
namespace detail {

int canny_masks(double sigma, float *g, float *d) {
    for (int i = 0; i < kCannyMaskCapacity; ++i) g[i] = d[i] = 0.0f;
    for (int i = 0; i < kCannyMaskCapacity; ++i) {
        g[i] = ::meanGauss(static_cast<float>(i), sigma);
        // A NaN never compares below the limit, so a zero or NaN sigma
        // runs through all twenty entries and yields width 0.
        if (g[i] < 0.005) return i;
        d[i] = ::dGauss(static_cast<float>(i), sigma);
    }
    return 0;
}

namespace {

// acc[k] += m * src[(y0 + k + s) mod h] for k < len, where 0 <= y0 < h and
// 0 <= s < h. A full block that does not wrap takes the fixed-length loop.
template <typename T>
inline void add_shifted(double *acc, const T *src, std::ptrdiff_t y0, std::ptrdiff_t len,
                        std::ptrdiff_t s, std::ptrdiff_t h, double m) {
    std::ptrdiff_t start = y0 + s;
    if (start >= h) start -= h;
    if (len == kRowBlock && start + kRowBlock <= h) {
        const T *p = src + start;
        for (std::ptrdiff_t k = 0; k < kRowBlock; ++k) acc[k] += m * static_cast<double>(p[k]);
        return;
    }
    std::ptrdiff_t idx = start;
    for (std::ptrdiff_t k = 0; k < len; ++k) {
        acc[k] += m * static_cast<double>(src[idx]);
        if (++idx == h) idx = 0;
    }
}

// Offsets s with (i + s) mod n == (i + l) mod n and (i - l) mod n, both in
// 0..n-1, for any l >= 0.
inline std::ptrdiff_t ahead(std::ptrdiff_t l, std::ptrdiff_t n) { return l % n; }
inline std::ptrdiff_t behind(std::ptrdiff_t l, std::ptrdiff_t n) { return (n - l % n) % n; }

// Suppression over one channel; mag(i) is the float magnitude at index i.
template <typename Mag>
void suppress_plane(const float *fx, const float *fy, int *m, std::ptrdiff_t H, std::ptrdiff_t W,
                    Mag mag) {
    // The neighbour pairs are chosen by offset rather than by branch, so
    // the loop runs without data-dependent jumps: with the gradient
    // mostly along x, A and B are the right and left neighbours, else
    // the ones above and below; Z and Y are the diagonal pair along the
    // gradient (down-right/up-left for components of the same sign,
    // up-right/down-left otherwise, the latter pair for both directions).
    for (std::ptrdiff_t x = 1; x < W - 1; ++x) {
        for (std::ptrdiff_t y = 1; y < H - 1; ++y) {
            const std::ptrdiff_t i = y + H * x;
            const double vx = fx[i], vy = fy[i];
            const double ax = std::fabs(vx), ay = std::fabs(vy);
            const bool flat = (ax < 0.01) & (ay < 0.01);
            const bool along_x = ay <= ax;
            const bool same = vx * vy > 0.0;
            // The larger component is non-zero unless the pixel is flat,
            // where t is not used.
            const double num = along_x ? ay : ax, den = along_x ? ax : ay;
            const double t = den > 0.0 ? num / den : 0.0;
            const std::ptrdiff_t oa = along_x ? H : -1;
            const std::ptrdiff_t oz = same ? (along_x ? 1 + H : -1 - H) : H - 1;
            const double centre = mag(i);
            const double a = mag(i + oa), b = mag(i - oa);
            const double z = mag(i + oz), yv = mag(i - oz);
            const bool keep = !flat & (centre > (1.0 - t) * a + t * z) &
                              (centre > (1.0 - t) * b + t * yv);
            const double v = 20.0 * centre;
            m[i] = keep ? (v > 255.0 ? 255 : trunc_to_int(v)) : 0;
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void separable_convolution(const int *img, int w, int h, int d, const float *g, int width,
                           float *sx, float *sy) {
    std::size_t n;
    if (!image_size(w, h, d, &n) || n == 0) return;
    const std::ptrdiff_t W = w, H = h, D = d;
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const int *plane = img + H * W * c;
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const int *col = plane + H * x;
            const std::ptrdiff_t out = H * x + H * W * c;
            for (std::ptrdiff_t y0 = 0; y0 < H; y0 += kRowBlock) {
                const std::ptrdiff_t len = H - y0 < kRowBlock ? H - y0 : kRowBlock;
                double ax[kRowBlock], ay[kRowBlock];
                const double g0 = g[0];
                for (std::ptrdiff_t k = 0; k < len; ++k)
                    ax[k] = ay[k] = g0 * static_cast<double>(col[y0 + k]);
                for (std::ptrdiff_t l = 1; l < width; ++l) {
                    const double gl = g[l];
                    add_shifted(ax, plane + H * ((x + ahead(l, W)) % W), y0, len, 0, H, gl);
                    add_shifted(ax, plane + H * ((x + behind(l, W)) % W), y0, len, 0, H, gl);
                    add_shifted(ay, col, y0, len, ahead(l, H), H, gl);
                    add_shifted(ay, col, y0, len, behind(l, H), H, gl);
                }
                for (std::ptrdiff_t k = 0; k < len; ++k) {
                    sx[out + y0 + k] = static_cast<float>(ax[k]);
                    sy[out + y0 + k] = static_cast<float>(ay[k]);
                }
            }
        }
    }
}

void dxy_separable_convolution(const float *in, int h, int w, int d, const float *mask,
                               int width, float *out, int along_x) {
    std::size_t n;
    if (!image_size(w, h, d, &n) || n == 0) return;
    const std::ptrdiff_t W = w, H = h, D = d;
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const float *plane = in + H * W * c;
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const float *col = plane + H * x;
            const std::ptrdiff_t base = H * x + H * W * c;
            for (std::ptrdiff_t y0 = 0; y0 < H; y0 += kRowBlock) {
                const std::ptrdiff_t len = H - y0 < kRowBlock ? H - y0 : kRowBlock;
                double acc[kRowBlock] = {};
                // sum - d[l]*in(+l) + d[l]*in(-l): subtracting p equals adding
                // (-d[l])*p exactly, so both terms share add_shifted.
                for (std::ptrdiff_t l = 1; l < width; ++l) {
                    const double dl = mask[l];
                    if (along_x) {
                        add_shifted(acc, plane + H * ((x + ahead(l, W)) % W), y0, len, 0, H, -dl);
                        add_shifted(acc, plane + H * ((x + behind(l, W)) % W), y0, len, 0, H, dl);
                    } else {
                        add_shifted(acc, col, y0, len, ahead(l, H), H, -dl);
                        add_shifted(acc, col, y0, len, behind(l, H), H, dl);
                    }
                }
                for (std::ptrdiff_t k = 0; k < len; ++k)
                    out[base + y0 + k] = static_cast<float>(acc[k]);
            }
        }
    }
}

void nonmax_suppress(const float *gx, const float *gy, int h, int w, int d, int *map) {
    std::size_t n;
    if (!image_size(w, h, d, &n) || h < 3 || w < 3) return;
    const std::ptrdiff_t W = w, H = h, D = d;
    // Magnitudes of one channel, computed once; without memory for them
    // each one is recomputed where it is needed (the same floats).
    Scratch<float> cache;
    const bool cached = cache.allocate(static_cast<std::size_t>(H * W));
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const float *fx = gx + H * W * c;
        const float *fy = gy + H * W * c;
        int *m = map + H * W * c;
        if (cached) {
            float *mc = cache.get();
            for (std::ptrdiff_t i = 0; i < H * W; ++i) mc[i] = ::norm(fx[i], fy[i]);
            suppress_plane(fx, fy, m, H, W, [mc](std::ptrdiff_t i) { return mc[i]; });
        } else {
            suppress_plane(fx, fy, m, H, W,
                           [fx, fy](std::ptrdiff_t i) { return ::norm(fx[i], fy[i]); });
        }
    }
}

void canny_aux(const int *img, int w, int h, int d, double sigma, int *map) {
    std::size_t n;
    if (!image_size(w, h, d, &n) || n == 0) return;
    float g[kCannyMaskCapacity], dm[kCannyMaskCapacity];
    const int width = canny_masks(sigma, g, dm);
    // Without working memory the map is left as the caller handed it over.
    Scratch<float> sx, sy, gx, gy;
    if (!sx.allocate(n) || !sy.allocate(n) || !gx.allocate(n)) return;
    separable_convolution(img, w, h, d, g, width, sx.get(), sy.get());
    dxy_separable_convolution(sx.get(), h, w, d, dm, width, gx.get(), 1);
    std::free(sx.release());
    if (!gy.allocate(n)) return;
    dxy_separable_convolution(sy.get(), h, w, d, dm, width, gy.get(), 0);
    std::free(sy.release());
    nonmax_suppress(gx.get(), gy.get(), h, w, d, map);
}

}  // extern "C"
