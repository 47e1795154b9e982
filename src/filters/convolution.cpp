// Correlation with a real kernel under edge replication, and centred
// padding into a caller-filled border.
//
// The correlation truncates its integer accumulator after every term, so
// the order of the terms is part of the result: kernel columns outer,
// kernel rows inner. The loops keep that order per output sample but run
// the rows of one output column together (rows are contiguous in memory),
// using the output column itself as the accumulator.
#include "Vellumar.h"
#include "core/internal.h"

namespace vellumar {
namespace detail {
namespace {

inline std::ptrdiff_t clamp_index(std::ptrdiff_t v, std::ptrdiff_t n) {
    return v < 0 ? 0 : (v >= n ? n - 1 : v);
}

// One term: acc + sample * weight rounded to double at each step, then
// truncated toward zero (saturating, NaN to 0).
inline int add_term(int acc, int sample, double weight) {
    const double product = static_cast<double>(sample) * weight;
    return trunc_to_int(static_cast<double>(acc) + product);
}

inline int clip_255(long long v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }

// Accumulates the terms of kernel column k for output column x of one
// channel; src is the channel's first sample, acc the output column.
void column_terms(const int *src, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t x,
                  const double *kernel, std::ptrdiff_t kw, std::ptrdiff_t kh, std::ptrdiff_t k,
                  int *acc) {
    const std::ptrdiff_t xs = clamp_index(x - kw / 2 + k, w);
    const int *col = src + h * xs;
    for (std::ptrdiff_t l = 0; l < kh; ++l) {
        const double weight = kernel[l + kh * k];
        const std::ptrdiff_t shift = l - kh / 2;  // ys = y + shift before clamping
        // Rows whose source row needs no clamping: 0 <= y + shift < h.
        std::ptrdiff_t lo = shift < 0 ? -shift : 0;
        std::ptrdiff_t hi = shift > 0 ? h - shift : h;
        if (lo > h) lo = h;
        if (hi < lo) hi = lo;
        for (std::ptrdiff_t y = 0; y < lo; ++y)
            acc[y] = add_term(acc[y], col[clamp_index(y + shift, h)], weight);
        for (std::ptrdiff_t y = lo; y < hi; ++y) acc[y] = add_term(acc[y], col[y + shift], weight);
        for (std::ptrdiff_t y = hi; y < h; ++y)
            acc[y] = add_term(acc[y], col[clamp_index(y + shift, h)], weight);
    }
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void convolution(int *img, int *wp, int *hp, int *dp, double *kernel, int *kwp, int *khp,
                 int *offsetp, int *out) {
    const int w = *wp, h = *hp, d = *dp;
    std::size_t n;
    if (w <= 0 || h <= 0 || d <= 0 || !image_size(w, h, d, &n)) return;
    const std::ptrdiff_t kw = *kwp > 0 && *khp > 0 ? *kwp : 0;
    const std::ptrdiff_t kh = *kwp > 0 && *khp > 0 ? *khp : 0;
    const long long offset = *offsetp;
    const std::ptrdiff_t H = h, W = w, plane = H * W;
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        const int *src = img + plane * c;
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            int *acc = out + plane * c + H * x;
            for (std::ptrdiff_t y = 0; y < H; ++y) acc[y] = 0;
            for (std::ptrdiff_t k = 0; k < kw; ++k) column_terms(src, W, H, x, kernel, kw, kh, k, acc);
            for (std::ptrdiff_t y = 0; y < H; ++y) acc[y] = clip_255(acc[y] + offset);
        }
    }
}

void padding(int *img, int *wp, int *hp, int *dp, int *pwp, int *php, int *padded) {
    const int w = *wp, h = *hp, d = *dp, pw = *pwp, ph = *php;
    std::size_t n, pn;
    if (w <= 0 || h <= 0 || d <= 0 || pw <= 0 || ph <= 0) return;
    if (!image_size(w, h, d, &n) || !image_size(pw, ph, d, &pn)) return;
    const std::ptrdiff_t W = w, H = h, PW = pw, PH = ph;
    const std::ptrdiff_t xoff = (PW - W) / 2, yoff = (PH - H) / 2;
    // Source columns and rows whose target lies inside the padded image;
    // with PW >= W and PH >= H that is the whole source.
    const std::ptrdiff_t x0 = xoff < 0 ? -xoff : 0, x1 = W < PW - xoff ? W : PW - xoff;
    const std::ptrdiff_t y0 = yoff < 0 ? -yoff : 0, y1 = H < PH - yoff ? H : PH - yoff;
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        for (std::ptrdiff_t x = x0; x < x1; ++x) {
            const int *s = img + H * W * c + H * x;
            int *t = padded + PH * PW * c + PH * (x + xoff) + yoff;
            for (std::ptrdiff_t y = y0; y < y1; ++y) t[y] = s[y];
        }
    }
}

}  // extern "C"
