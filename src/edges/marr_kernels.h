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
                double acc[kBlock] = {};
                for (std::ptrdiff_t a = win.a0; a <= win.a1; ++a) {
                    // Rows y whose sample row y - hr + a lies inside the image.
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
        }
    }
}
