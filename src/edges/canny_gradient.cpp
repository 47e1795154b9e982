// Canny gradient stage: Gaussian smoothing masks, separable smoothing and
// differentiation with wrap-around borders, and interpolated non-maximum
// suppression into a 0..255 magnitude map.
//
// The filters and the suppression run down whole columns four rows at a
// time (eight with AVX-512; canny_kernels.h), compiled for the baseline,
// for AVX2 and for AVX-512. For each
// pixel the terms are still added one by one in the defined order (centre,
// then l = 1, 2, ... with the +l term before the -l term); the lanes are
// merely independent rows, so not a single rounding changes. canny_aux
// runs the four steps column by column on a few columns of working memory
// instead of four whole working images; the building blocks keep their
// own whole-image form.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Vellumar.h"
#include "core/internal.h"
#include "edges/edges_internal.h"
#include "edges/edges_simd.h"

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

// Why exact_smoothing_limit holds: each product of a mask value with a
// sample, or with the int sum of two samples (below 2^29 in magnitude),
// needs at most 24 + 29 significant bits; every term is a multiple of
// 2^e, e the weight of the lowest bit of the smallest mask value in use,
// and so is every partial sum, which stays below 2^(e + 53) (exactly
// representable) when L times the sum of the mask's magnitudes stays
// below 2^(e + 52).
int exact_smoothing_limit(const float *g, int width) {
    const int n = width > 1 ? width : 1;
    double total = 0.0;
    int e = 0;
    bool any = false;
    for (int l = 0; l < n; ++l) {
        const float v = g[l];
        // Negative values (never produced by the masks) could turn an
        // exact zero sum into a negative zero in one order and not in the
        // other.
        if (!std::isfinite(v) || std::signbit(v)) return 0;
        if (v == 0.0f) continue;
        const int lsb = std::max(std::ilogb(v) - 23, -149);
        e = any ? std::min(e, lsb) : lsb;
        any = true;
        total += (l == 0 ? 1.0 : 2.0) * std::fabs(static_cast<double>(v));
    }
    const double most = (1 << 28) - 1;
    if (!any) return static_cast<int>(most);
    const double cap = std::floor(std::ldexp(1.0, e + 52) / total);
    return static_cast<int>(cap < most ? cap : most);
}

namespace {

// Distance in doubles between the working columns of gradient_plane for
// H rows: a whole odd number of cache lines, so that the same row of
// different columns falls in different cache sets.
inline std::ptrdiff_t work_stride(std::ptrdiff_t h) {
    std::ptrdiff_t lw = (h + 7) / 8 * 8;
    if ((lw / 8) % 2 == 0) lw += 8;
    return lw;
}

// Masks up to this width take the vector kernels; wider ones (possible
// only through the building blocks) take the plain per-sample sums.
constexpr int kVectorTaps = 64;

#define VELLUMAR_KERNELS "edges/canny_kernels.h"
#define VELLUMAR_KERNELS_AVX512
#include "edges/simd_variants.h"
#undef VELLUMAR_KERNELS_AVX512
#undef VELLUMAR_KERNELS

// The map written into an int array laid out like the image.
struct MapOut {
    int *map;
    std::ptrdiff_t h;
    int *column(std::ptrdiff_t x) const { return map + h * x; }
    void done(std::ptrdiff_t) const {}
};

// The map handed column by column to a sink, through one column buffer
// whose first and last rows stay 0.
struct SinkOut {
    int *buffer;
    CannyColumnSink sink;
    void *ctx;
    int *column(std::ptrdiff_t) const { return buffer; }
    void done(std::ptrdiff_t x) const { sink(ctx, x, buffer); }
};

template <int KW, typename Out>
void gradient_plane_with(const int *plane, std::ptrdiff_t W, std::ptrdiff_t H, const float *g,
                         const float *d, int width, Out &out, double *work, std::ptrdiff_t lw,
                         const int *saved, std::ptrdiff_t nsaved) {
    const int limit = exact_smoothing_limit(g, width);
#if VELLUMAR_EDGES_X86
    if (edges_use_avx512()) {
        avx512::gradient_plane<KW>(plane, W, H, g, d, width, out, work, lw, saved, nsaved, limit);
        return;
    }
    if (edges_use_avx2()) {
        avx2::gradient_plane<KW>(plane, W, H, g, d, width, out, work, lw, saved, nsaved, limit);
        return;
    }
#endif
    portable::gradient_plane<KW>(plane, W, H, g, d, width, out, work, lw, saved, nsaved, limit);
}

// gradient_plane with the mask width fixed at compile time for the widths
// of the usual scales (0.5 to 4.5), at run time for the others.
template <typename Out>
void gradient_plane_any(const int *plane, std::ptrdiff_t W, std::ptrdiff_t H, const float *g,
                        const float *d, int width, Out &out, double *work, std::ptrdiff_t lw,
                        const int *saved, std::ptrdiff_t nsaved) {
    switch (width) {
        case 2: gradient_plane_with<2>(plane, W, H, g, d, width, out, work, lw, saved, nsaved); break;
        case 3: gradient_plane_with<3>(plane, W, H, g, d, width, out, work, lw, saved, nsaved); break;
        case 4: gradient_plane_with<4>(plane, W, H, g, d, width, out, work, lw, saved, nsaved); break;
        case 5: gradient_plane_with<5>(plane, W, H, g, d, width, out, work, lw, saved, nsaved); break;
        default: gradient_plane_with<0>(plane, W, H, g, d, width, out, work, lw, saved, nsaved); break;
    }
}

// Doubles in a cache line. The working columns start on line boundaries
// (their stride is a whole number of lines), so that the vector of rows
// that a group loads or stores from a multiple of its lane count lies in
// one line instead of straddling two.
constexpr std::size_t kLineDoubles = 8;

// Number of working doubles that gradient_plane needs for a mask width,
// with the slack that line_aligned takes.
bool gradient_work_size(int width, std::ptrdiff_t lw, std::size_t *count) {
    const std::size_t columns = static_cast<std::size_t>(2 * (width > 1 ? width - 1 : 0) + 11);
    std::size_t n;
    if (!mul_size(columns, static_cast<std::size_t>(lw), &n) || n > SIZE_MAX - kLineDoubles)
        return false;
    *count = n + kLineDoubles;
    return true;
}

// The first line boundary in a block of gradient_work_size doubles.
inline double *line_aligned(double *work) {
    const std::uintptr_t line = kLineDoubles * sizeof(double);
    const std::uintptr_t skip = (line - reinterpret_cast<std::uintptr_t>(work) % line) % line;
    return work + skip / sizeof(double);
}

inline std::ptrdiff_t wrapped(std::ptrdiff_t i, std::ptrdiff_t n) {
    const std::ptrdiff_t r = i % n;
    return r < 0 ? r + n : r;
}

// The sums for masks wider than kVectorTaps, sample by sample.
void smooth_wide(const int *img, std::ptrdiff_t W, std::ptrdiff_t H, std::ptrdiff_t D,
                 const float *g, int width, float *sx, float *sy) {
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const int *p = img + H * W * c;
        for (std::ptrdiff_t x = 0; x < W; ++x)
            for (std::ptrdiff_t y = 0; y < H; ++y) {
                double ax = static_cast<double>(g[0]) * static_cast<double>(p[y + H * x]);
                double ay = ax;
                for (std::ptrdiff_t l = 1; l < width; ++l) {
                    const double gl = g[l];
                    ax += gl * static_cast<double>(p[y + H * wrapped(x + l, W)]);
                    ax += gl * static_cast<double>(p[y + H * wrapped(x - l, W)]);
                    ay += gl * static_cast<double>(p[wrapped(y + l, H) + H * x]);
                    ay += gl * static_cast<double>(p[wrapped(y - l, H) + H * x]);
                }
                sx[y + H * x + H * W * c] = static_cast<float>(ax);
                sy[y + H * x + H * W * c] = static_cast<float>(ay);
            }
    }
}

void derive_wide(const float *in, std::ptrdiff_t H, std::ptrdiff_t W, std::ptrdiff_t D,
                 const float *d, int width, float *out, bool along_x) {
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const float *p = in + H * W * c;
        for (std::ptrdiff_t x = 0; x < W; ++x)
            for (std::ptrdiff_t y = 0; y < H; ++y) {
                double acc = 0.0;
                for (std::ptrdiff_t l = 1; l < width; ++l) {
                    const double dl = d[l];
                    const float ahead = along_x ? p[y + H * wrapped(x + l, W)]
                                                : p[wrapped(y + l, H) + H * x];
                    const float back = along_x ? p[y + H * wrapped(x - l, W)]
                                               : p[wrapped(y - l, H) + H * x];
                    acc = acc - dl * static_cast<double>(ahead);
                    acc = acc + dl * static_cast<double>(back);
                }
                out[y + H * x + H * W * c] = static_cast<float>(acc);
            }
    }
}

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

namespace vellumar {
namespace detail {

bool canny_map_in_place(int *img, int w, int h, int d, double sigma) {
    std::size_t n;
    if (!image_size(w, h, d, &n)) return false;
    const std::ptrdiff_t W = w, H = h, D = d;
    if (h < 3 || w < 3) {
        // No interior: the map is all zero.
        for (std::size_t i = 0; i < n; ++i) img[i] = 0;
        return true;
    }
    float g[kCannyMaskCapacity], dm[kCannyMaskCapacity];
    const int width = canny_masks(sigma, g, dm);
    const std::ptrdiff_t reach = width > 1 ? width - 1 : 0;
    // The columns that the wrap-around reads again after they have been
    // overwritten.
    const std::ptrdiff_t nsaved = 2 * reach < W ? 2 * reach : W;
    std::size_t count, kept;
    const std::ptrdiff_t lw = work_stride(H);
    Scratch<double> work;
    Scratch<int> saved;
    if (!gradient_work_size(width, lw, &count) ||
        !mul_size(static_cast<std::size_t>(nsaved), static_cast<std::size_t>(H), &kept) ||
        !work.allocate(count) || !saved.allocate(kept))
        return false;
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        int *plane = img + H * W * c;
        for (std::ptrdiff_t i = 0; i < H * nsaved; ++i) saved[i] = plane[i];
        MapOut out{plane, H};
        gradient_plane_any(plane, W, H, g, dm, width, out, line_aligned(work.get()), lw, saved.get(),
                           nsaved);
        // The frame of the map, which the stage does not write, is 0.
        for (std::ptrdiff_t y = 0; y < H; ++y) {
            plane[y] = 0;
            plane[y + H * (W - 1)] = 0;
        }
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            plane[H * x] = 0;
            plane[H - 1 + H * x] = 0;
        }
    }
    return true;
}

bool CannyColumnStage::prepare(int w, int h, double sigma) {
    if (w < 3 || h < 3) return false;
    W_ = w;
    H_ = h;
    lw_ = work_stride(H_);
    width_ = canny_masks(sigma, g_, d_);
    std::size_t count;
    return gradient_work_size(width_, lw_, &count) && work_.allocate(count) &&
           column_.allocate(static_cast<std::size_t>(H_), true);
}

void CannyColumnStage::run(const int *plane, CannyColumnSink sink, void *ctx) {
    int *buffer = column_.get();
    // The frame columns hold 0; so do the first and last rows of the
    // buffer, which the stage never writes.
    for (std::ptrdiff_t y = 0; y < H_; ++y) buffer[y] = 0;
    sink(ctx, 0, buffer);
    SinkOut out{buffer, sink, ctx};
    gradient_plane_any(plane, W_, H_, g_, d_, width_, out, line_aligned(work_.get()), lw_, nullptr,
                       0);
    for (std::ptrdiff_t y = 0; y < H_; ++y) buffer[y] = 0;
    sink(ctx, W_ - 1, buffer);
}

}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void separable_convolution(const int *img, int w, int h, int d, const float *g, int width,
                           float *sx, float *sy) {
    std::size_t n;
    if (!image_size(w, h, d, &n) || n == 0) return;
    if (width > kVectorTaps) {
        smooth_wide(img, w, h, d, g, width, sx, sy);
        return;
    }
#if VELLUMAR_EDGES_X86
    if (edges_use_avx512()) {
        avx512::smooth_image(img, w, h, d, g, width, sx, sy);
        return;
    }
    if (edges_use_avx2()) {
        avx2::smooth_image(img, w, h, d, g, width, sx, sy);
        return;
    }
#endif
    portable::smooth_image(img, w, h, d, g, width, sx, sy);
}

void dxy_separable_convolution(const float *in, int h, int w, int d, const float *mask,
                               int width, float *out, int along_x) {
    std::size_t n;
    if (!image_size(w, h, d, &n) || n == 0) return;
    if (width > kVectorTaps) {
        derive_wide(in, h, w, d, mask, width, out, along_x != 0);
        return;
    }
#if VELLUMAR_EDGES_X86
    if (edges_use_avx512()) {
        avx512::derive_image(in, h, w, d, mask, width, out, along_x != 0);
        return;
    }
    if (edges_use_avx2()) {
        avx2::derive_image(in, h, w, d, mask, width, out, along_x != 0);
        return;
    }
#endif
    portable::derive_image(in, h, w, d, mask, width, out, along_x != 0);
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
#if VELLUMAR_EDGES_X86
            if (edges_use_avx512())
                avx512::suppress_image_plane(fx, fy, cache.get(), m, H, W);
            else if (edges_use_avx2())
                avx2::suppress_image_plane(fx, fy, cache.get(), m, H, W);
            else
#endif
                portable::suppress_image_plane(fx, fy, cache.get(), m, H, W);
        } else {
            suppress_plane(fx, fy, m, H, W,
                           [fx, fy](std::ptrdiff_t i) { return ::norm(fx[i], fy[i]); });
        }
    }
}

void canny_aux(const int *img, int w, int h, int d, double sigma, int *map) {
    std::size_t n;
    // Only the interior of the map is written, and images with fewer than
    // three rows or columns have none.
    if (!image_size(w, h, d, &n) || n == 0 || h < 3 || w < 3) return;
    float g[kCannyMaskCapacity], dm[kCannyMaskCapacity];
    const int width = canny_masks(sigma, g, dm);
    // The stage runs column by column on a few columns of working memory
    // (see gradient_plane); without it the map is left as the caller
    // handed it over.
    const std::ptrdiff_t W = w, H = h, D = d, lw = work_stride(H);
    std::size_t count;
    Scratch<double> work;
    if (!gradient_work_size(width, lw, &count) || !work.allocate(count)) return;
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        MapOut out{map + H * W * c, H};
        gradient_plane_any(img + H * W * c, W, H, g, dm, width, out, line_aligned(work.get()), lw,
                           nullptr, 0);
    }
}

}  // extern "C"
