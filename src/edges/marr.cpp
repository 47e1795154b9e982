// Marr-Hildreth detector: Laplacian-of-Gaussian responses at two scales,
// zero crossings of each, and the pixels that cross at both.
//
// The response at each pixel is the direct sum over the mask, rows of the
// mask outer and columns inner, with terms outside the image skipped (zero
// padding); marr_kernels.h computes it across rows without changing that
// order for any pixel.
//
// Mask entries that can never meet the image (more than H-1 rows or W-1
// columns from the centre) only ever give skipped terms. They are not
// built, which bounds the mask by the image size at any scale.
#include <algorithm>

#include "Vellumar.h"
#include "core/internal.h"
#include "edges/edges_internal.h"
#include "edges/edges_simd.h"

namespace vellumar {
namespace detail {

long long marr_radius(double s) { return trunc_to_int(s * 3.35 + 0.33); }

namespace {

// The part of a KR x KC mask (first index fastest) that can touch an H x W
// image: rows a0..a1 and columns b0..b1, inclusive, around the centre
// (hr, hc). Empty when a0 > a1 or b0 > b1.
struct Window {
    std::ptrdiff_t hr, hc, a0, a1, b0, b1;
    std::ptrdiff_t rows() const { return a1 >= a0 ? a1 - a0 + 1 : 0; }
    std::ptrdiff_t cols() const { return b1 >= b0 ? b1 - b0 + 1 : 0; }
};

Window mask_window(long long kr, long long kc, std::ptrdiff_t h, std::ptrdiff_t w) {
    Window win{};
    win.hr = kr / 2;
    win.hc = kc / 2;
    win.a0 = std::max<std::ptrdiff_t>(0, win.hr - (h - 1));
    win.a1 = std::min<std::ptrdiff_t>(kr - 1, win.hr + (h - 1));
    win.b0 = std::max<std::ptrdiff_t>(0, win.hc - (w - 1));
    win.b1 = std::min<std::ptrdiff_t>(kc - 1, win.hc + (w - 1));
    return win;
}

#define VELLUMAR_KERNELS "edges/marr_kernels.h"
#include "edges/simd_variants.h"
#undef VELLUMAR_KERNELS

// Windows up to this many columns convert the image columns they cover to
// double once each (a ring of that many columns); wider ones, and any
// window when that memory cannot be had, convert at every term.
constexpr std::ptrdiff_t kRingColumns = 64;

void convolve(const int *img, const float *mask, std::ptrdiff_t ld, const Window &win,
              float *resp, std::ptrdiff_t H, std::ptrdiff_t W, std::ptrdiff_t D) {
    const std::ptrdiff_t nr = win.rows(), nc = win.cols();
    if (nc >= 1 && nc <= kRingColumns && nr >= 1) {
        // Ring columns lr doubles apart, a whole odd number of cache lines,
        // so that the same row of successive columns falls in different
        // cache sets.
        std::ptrdiff_t lr = (H + 7) / 8 * 8;
        if ((lr / 8) % 2 == 0) lr += 8;
        Scratch<double> ring, dmask;
        Scratch<const double *> cols;
        std::size_t count;
        if (mul_size(static_cast<std::size_t>(nc), static_cast<std::size_t>(lr), &count) &&
            ring.allocate(count) &&
            dmask.allocate(static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc)) &&
            cols.allocate(static_cast<std::size_t>(nc))) {
#if VELLUMAR_EDGES_X86
            if (edges_use_avx2()) {
                avx2::convolve_ring(img, mask, ld, win, resp, H, W, D, ring.get(), lr, dmask.get(),
                                    cols.get());
                return;
            }
#endif
            portable::convolve_ring(img, mask, ld, win, resp, H, W, D, ring.get(), lr,
                                    dmask.get(), cols.get());
            return;
        }
    }
#if VELLUMAR_EDGES_X86
    if (edges_use_avx2()) {
        avx2::convolve(img, mask, ld, win, resp, H, W, D);
        return;
    }
#endif
    portable::convolve(img, mask, ld, win, resp, H, W, D);
}

// The Laplacian-of-Gaussian mask of scale s, restricted to the part that
// can touch an H x W image.
struct MarrMask {
    Scratch<float> entries;
    Window win{};
    bool empty = true;  // n <= 0: no entries at all

    bool build(double s, std::ptrdiff_t h, std::ptrdiff_t w) {
        const long long r = marr_radius(s);
        const long long n = 2 * r + 1;
        empty = n <= 0 || h <= 0 || w <= 0;
        if (empty) return entries.allocate(1);
        win = mask_window(n, n, h, w);
        std::size_t count;
        if (!mul_size(static_cast<std::size_t>(win.rows()), static_cast<std::size_t>(win.cols()),
                      &count) ||
            !entries.allocate(count))
            return false;
        const float fr = static_cast<float>(r), fs = static_cast<float>(s);
        const std::ptrdiff_t ld = win.rows();
        for (std::ptrdiff_t j = win.b0; j <= win.b1; ++j)
            for (std::ptrdiff_t i = win.a0; i <= win.a1; ++i)
                entries[(i - win.a0) + ld * (j - win.b0)] = ::LoG(
                    ::distance(static_cast<float>(i), static_cast<float>(j), fr, fr), fs);
        return true;
    }
};

// One pass of marr_aux with its memory already in hand: the image is
// replaced by its crossing map at the mask's scale, frame zeroed.
void marr_pass(const MarrMask &mask, int *img, float *resp, std::ptrdiff_t W, std::ptrdiff_t H,
               std::ptrdiff_t D) {
    const std::ptrdiff_t n = W * H * D;
    if (mask.empty) {
        for (std::ptrdiff_t i = 0; i < n; ++i) resp[i] = 0.0f;
    } else {
        convolve(img, mask.entries.get(), mask.win.rows(), mask.win, resp, H, W, D);
    }
    ::zero_cross(resp, img, static_cast<int>(W), static_cast<int>(H), static_cast<int>(D));
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        int *plane = img + H * W * c;
        for (std::ptrdiff_t y = 0; y < H; ++y) {
            plane[y] = 0;
            plane[y + H * (W - 1)] = 0;
        }
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            plane[H * x] = 0;
            plane[H - 1 + H * x] = 0;
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void marr_convolution(const int *img, const float *mask, int kr, int kc, float *resp, int h, int w,
                      int d) {
    std::size_t n;
    if (!image_size(w, h, d, &n) || n == 0) return;
    if (kr <= 0 || kc <= 0) {
        for (std::size_t i = 0; i < n; ++i) resp[i] = 0.0f;
        return;
    }
    const Window win = mask_window(kr, kc, h, w);
    convolve(img, mask + win.a0 + static_cast<std::ptrdiff_t>(kr) * win.b0, kr, win, resp, h, w, d);
}

void zero_cross(const float *resp, int *map, int w, int h, int d) {
    std::size_t n;
    if (!image_size(w, h, d, &n)) return;
    const std::ptrdiff_t W = w, H = h, D = d;
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const float *r = resp + H * W * c;
        int *m = map + H * W * c;
        for (std::ptrdiff_t x = 1; x < W - 1; ++x) {
            for (std::ptrdiff_t y = 1; y < H - 1; ++y) {
                const std::ptrdiff_t i = y + H * x;
                // A NaN product is not negative, so NaN responses never cross.
                const bool cross =
                    static_cast<double>(r[i - 1]) * r[i + 1] < 0.0 ||
                    static_cast<double>(r[i - H]) * r[i + H] < 0.0 ||
                    static_cast<double>(r[i + 1 - H]) * r[i - 1 + H] < 0.0 ||
                    static_cast<double>(r[i - 1 - H]) * r[i + 1 + H] < 0.0;
                m[i] = cross ? 255 : 0;
            }
        }
    }
}

void marr_aux(double s, int *img, int w, int h, int d) {
    std::size_t n;
    if (!image_size(w, h, d, &n) || n == 0) return;
    // Without memory for the mask or the response the image is left as it was.
    MarrMask mask;
    Scratch<float> resp;
    if (!mask.build(s, h, w) || !resp.allocate(n)) return;
    marr_pass(mask, img, resp.get(), w, h, d);
}

void marr(int *img, int *w, int *h, int *d, double *sigma, int *result) {
    const int W = *w, H = *h, D = *d;
    std::size_t n;
    if (!image_size(W, H, D, &n) || n == 0) return;
    for (std::size_t i = 0; i < n; ++i) result[i] = img[i];
    // All memory is taken before the first pass, so that a shortage leaves
    // the image as it was (and the result a copy of it).
    const double sigma_value = *sigma;
    MarrMask fine, coarse;
    Scratch<float> resp;
    if (!fine.build(sigma_value - 0.8, H, W) || !coarse.build(sigma_value + 0.8, H, W) ||
        !resp.allocate(n))
        return;
    marr_pass(fine, img, resp.get(), W, H, D);
    marr_pass(coarse, result, resp.get(), W, H, D);
    for (std::size_t i = 0; i < n; ++i) result[i] = (img[i] > 0 && result[i] > 0) ? 0 : 255;
}

}  // extern "C"
