// The Marr-Hildreth mask response, compiled once per instruction-set
// variant (see edges_vector_ops.h); no include guard on purpose.
//
// response(y, x) = sum over a (outer), b (inner) in the window of
// mask(a, b) * image(y - hr + a, x - hc + b), skipping samples outside the
// image. mask points at entry (a0, b0); entry (a, b) is at
// (a - a0) + ld * (b - b0).
//
// The loops run down image columns in blocks of kBlock rows with one
// accumulator per row, so each pixel receives its terms in exactly the
// order above while the work runs across rows. A block whose rows all see
// every mask row inside the image takes four-lane vectors; the others
// clip the mask rows row by row.

#include "edges/edges_vector_ops.h"

// The clipped form: rows y0 .. y0 + len - 1 of column x, each mask row
// restricted to the rows whose samples lie inside the image.
VELLUMAR_VK inline void convolve_clipped(const int *plane, const float *mask, std::ptrdiff_t ld,
                                         const Window &win, float *out, std::ptrdiff_t H,
                                         std::ptrdiff_t x, std::ptrdiff_t bl, std::ptrdiff_t bh,
                                         std::ptrdiff_t y0, std::ptrdiff_t len) {
    double acc[32] = {};
    for (std::ptrdiff_t a = win.a0; a <= win.a1; ++a) {
        const std::ptrdiff_t off = a - win.hr;
        const std::ptrdiff_t ylo = std::max(y0, -off);
        const std::ptrdiff_t yhi = std::min(y0 + len, H - off);
        if (ylo >= yhi) continue;
        const float *mrow = mask + (a - win.a0);
        for (std::ptrdiff_t b = bl; b <= bh; ++b) {
            const double m = mrow[ld * (b - win.b0)];
            const int *col = plane + H * (x - win.hc + b);
            for (std::ptrdiff_t y = ylo; y < yhi; ++y)
                acc[y - y0] += m * static_cast<double>(col[y + off]);
        }
    }
    for (std::ptrdiff_t k = 0; k < len; ++k) out[y0 + k] = static_cast<float>(acc[k]);
}

// Rows processed together by the ring form, and the blocks it needs
// without clipping: rows y0 .. y0 + kRingBlock - 1 read sample rows
// y0 + a0 - hr up to y0 + kRingBlock - 1 + a1 - hr.
#if VELLUMAR_VK_AVX2
constexpr std::ptrdiff_t kRingBlock = 32;
#else
constexpr std::ptrdiff_t kRingBlock = 16;
#endif

// The same sums with the image columns that the window covers converted
// to double once, in a ring of win.cols() columns lr doubles apart (ring),
// the window's entries as doubles in dmask (win.rows() to a column), and
// cols holding win.cols() column pointers.
VELLUMAR_VT void convolve_ring(const int *img, const float *mask, std::ptrdiff_t ld,
                               const Window &win, float *resp, std::ptrdiff_t H, std::ptrdiff_t W,
                               std::ptrdiff_t D, double *ring, std::ptrdiff_t lr, double *dmask,
                               const double **cols) {
    const std::ptrdiff_t nr = win.rows(), nc = win.cols();
    for (std::ptrdiff_t b = 0; b < nc; ++b)
        for (std::ptrdiff_t a = 0; a < nr; ++a) dmask[a + nr * b] = mask[a + ld * b];
    const std::ptrdiff_t first_full = win.hr - win.a0;
    const std::ptrdiff_t last_full = H - kRingBlock - (win.a1 - win.hr);
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const int *plane = img + H * W * c;
        std::ptrdiff_t next = 0;  // next image column to bring into the ring
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const std::ptrdiff_t bl = std::max(win.b0, win.hc - x);
            const std::ptrdiff_t bh = std::min(win.b1, W - 1 + win.hc - x);
            for (; next <= x - win.hc + bh; ++next) {
                double *dst = ring + lr * (next % nc);
                const int *src = plane + H * next;
                for (std::ptrdiff_t y = 0; y < H; ++y) dst[y] = static_cast<double>(src[y]);
            }
            for (std::ptrdiff_t b = bl; b <= bh; ++b)
                cols[b - bl] = ring + lr * ((x - win.hc + b) % nc);
            const double *mbase = dmask + nr * (bl - win.b0);
            float *out = resp + H * x + H * W * c;
            for (std::ptrdiff_t y0 = 0; y0 < H; y0 += kRingBlock) {
                const std::ptrdiff_t len = H - y0 < kRingBlock ? H - y0 : kRingBlock;
                if (len < kRingBlock || y0 < first_full || y0 > last_full) {
                    convolve_clipped(plane, mask, ld, win, out, H, x, bl, bh, y0, len);
                    continue;
                }
                V acc0 = splat(0.0), acc1 = acc0, acc2 = acc0, acc3 = acc0;
#if VELLUMAR_VK_AVX2
                V acc4 = acc0, acc5 = acc0, acc6 = acc0, acc7 = acc0;
#endif
                for (std::ptrdiff_t a = win.a0; a <= win.a1; ++a) {
                    const double *mrow = mbase + (a - win.a0);
                    const std::ptrdiff_t off = y0 + a - win.hr;
                    for (std::ptrdiff_t b = 0; b <= bh - bl; ++b) {
                        const V m = splat(mrow[nr * b]);
                        const double *p = cols[b] + off;
                        acc0 += m * load_d(p);
                        acc1 += m * load_d(p + 4);
                        acc2 += m * load_d(p + 8);
                        acc3 += m * load_d(p + 12);
#if VELLUMAR_VK_AVX2
                        acc4 += m * load_d(p + 16);
                        acc5 += m * load_d(p + 20);
                        acc6 += m * load_d(p + 24);
                        acc7 += m * load_d(p + 28);
#endif
                    }
                }
                store_df(out + y0, acc0);
                store_df(out + y0 + 4, acc1);
                store_df(out + y0 + 8, acc2);
                store_df(out + y0 + 12, acc3);
#if VELLUMAR_VK_AVX2
                store_df(out + y0 + 16, acc4);
                store_df(out + y0 + 20, acc5);
                store_df(out + y0 + 24, acc6);
                store_df(out + y0 + 28, acc7);
#endif
            }
        }
    }
}

VELLUMAR_VT void convolve(const int *img, const float *mask, std::ptrdiff_t ld, const Window &win,
                          float *resp, std::ptrdiff_t H, std::ptrdiff_t W, std::ptrdiff_t D) {
    constexpr std::ptrdiff_t kBlock = 16;
    // Rows y0 .. y0 + kBlock - 1 read sample rows y0 + a0 - hr up to
    // y0 + kBlock - 1 + a1 - hr; the block needs no clipping when both lie
    // inside the image.
    const std::ptrdiff_t first_full = win.hr - win.a0;
    const std::ptrdiff_t last_full = H - kBlock - (win.a1 - win.hr);
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const int *plane = img + H * W * c;
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const std::ptrdiff_t bl = std::max(win.b0, win.hc - x);
            const std::ptrdiff_t bh = std::min(win.b1, W - 1 + win.hc - x);
            float *out = resp + H * x + H * W * c;
            for (std::ptrdiff_t y0 = 0; y0 < H; y0 += kBlock) {
                const std::ptrdiff_t len = H - y0 < kBlock ? H - y0 : kBlock;
                if (len == kBlock && y0 >= first_full && y0 <= last_full) {
                    V acc0 = splat(0.0), acc1 = acc0, acc2 = acc0, acc3 = acc0;
                    for (std::ptrdiff_t a = win.a0; a <= win.a1; ++a) {
                        const float *mrow = mask + (a - win.a0);
                        const int *base = plane + (y0 + a - win.hr) + H * (x - win.hc);
                        for (std::ptrdiff_t b = bl; b <= bh; ++b) {
                            const V m = splat(mrow[ld * (b - win.b0)]);
                            const int *p = base + H * b;
                            acc0 += m * load_id(p);
                            acc1 += m * load_id(p + 4);
                            acc2 += m * load_id(p + 8);
                            acc3 += m * load_id(p + 12);
                        }
                    }
                    store_df(out + y0, acc0);
                    store_df(out + y0 + 4, acc1);
                    store_df(out + y0 + 8, acc2);
                    store_df(out + y0 + 12, acc3);
                    continue;
                }
                convolve_clipped(plane, mask, ld, win, out, H, x, bl, bh, y0, len);
            }
        }
    }
}
