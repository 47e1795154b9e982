// Binary and grey-level dilation and erosion of one-channel images.
//
// Element (r, s) of the SW x SH structuring element stands for the offset
// (r - SH/2, s - SW/2). The binary dilation scatters every black pixel by
// +offset; the other three gather: output (y, x) looks at the input at
// (y, x) + offset. Gathering loops run over the rows of one output column
// at a time, element by element, so every inner loop is contiguous; the
// results are order-independent (maxima, minima, an all-match test).
#include "Vellumar.h"
#include "core/internal.h"

namespace vellumar {
namespace detail {
namespace {

struct Frame {
    std::ptrdiff_t w, h;    // image
    std::ptrdiff_t sw, sh;  // element; 0 x 0 when either extent is not positive
    std::ptrdiff_t ax, ay;  // anchor column and row
};

bool make_frame(const int *w, const int *h, const int *sw, const int *sh, Frame *f) {
    std::size_t n;
    if (*w <= 0 || *h <= 0 || !image_size(*w, *h, 1, &n)) return false;
    const bool element = *sw > 0 && *sh > 0;
    f->w = *w;
    f->h = *h;
    f->sw = element ? *sw : 0;
    f->sh = element ? *sh : 0;
    f->ax = f->sw / 2;
    f->ay = f->sh / 2;
    return true;
}

void fill(int *out, const Frame &f, int value) {
    const std::ptrdiff_t n = f.w * f.h;
    for (std::ptrdiff_t i = 0; i < n; ++i) out[i] = value;
}

// Output rows y in [lo, hi) for which y + dy lies inside the image.
inline void inside_rows(std::ptrdiff_t dy, std::ptrdiff_t h, std::ptrdiff_t *lo,
                        std::ptrdiff_t *hi) {
    *lo = dy < 0 ? -dy : 0;
    *hi = dy > 0 ? h - dy : h;
    if (*lo > h) *lo = h;
    if (*hi < *lo) *hi = *lo;
}

void binary_dilation(const int *img, const Frame &f, const int *se, int *out) {
    fill(out, f, 255);
    for (std::ptrdiff_t s = 0; s < f.sw; ++s) {
        const std::ptrdiff_t dx = s - f.ax;
        for (std::ptrdiff_t r = 0; r < f.sh; ++r) {
            if (se[r + f.sh * s] != 0) continue;
            const std::ptrdiff_t dy = r - f.ay;
            // Black source pixel (y, x) blackens target (y + dy, x + dx).
            std::ptrdiff_t y0, y1;
            inside_rows(dy, f.h, &y0, &y1);
            for (std::ptrdiff_t x = 0; x < f.w; ++x) {
                const std::ptrdiff_t tx = x + dx;
                if (tx < 0 || tx >= f.w) continue;
                const int *src = img + f.h * x;
                int *dst = out + f.h * tx;
                for (std::ptrdiff_t y = y0; y < y1; ++y)
                    if (src[y] == 0) dst[y + dy] = 0;
            }
        }
    }
}

void binary_erosion(const int *img, const Frame &f, const int *se, int *out) {
    if (f.sw == 0) {
        fill(out, f, 0);
        return;
    }
    // Rows whose whole element column span lies inside the image.
    const std::ptrdiff_t y0 = f.ay;
    std::ptrdiff_t y1 = f.h - (f.sh - 1 - f.ay);
    if (y1 < y0) y1 = y0;
    for (std::ptrdiff_t x = 0; x < f.w; ++x) {
        int *o = out + f.h * x;
        const bool cols_inside = x - f.ax >= 0 && x - f.ax + f.sw - 1 < f.w;
        for (std::ptrdiff_t y = 0; y < f.h; ++y) o[y] = (cols_inside && y >= y0 && y < y1) ? 0 : 255;
        if (!cols_inside || y0 == y1) continue;
        // Column by column, rows within a column: any mismatch clears the pixel.
        for (std::ptrdiff_t s = 0; s < f.sw; ++s) {
            const int *col = img + f.h * (x + s - f.ax);
            for (std::ptrdiff_t r = 0; r < f.sh; ++r) {
                const int want = se[r + f.sh * s];
                const std::ptrdiff_t dy = r - f.ay;
                for (std::ptrdiff_t y = y0; y < y1; ++y)
                    if (col[y + dy] != want) o[y] = 255;
            }
        }
    }
}

// Grey dilation (sign +1) and erosion (sign -1): the running extreme of
// the element-shifted input over the part of the window inside the image.
// The running value starts inside 0..255 and each candidate is bounded on
// the side that could move it out, so no further clipping is needed.
template <int Sign>
void grey_morphology(const int *img, const Frame &f, const int *se, int *out) {
    const int start = Sign > 0 ? 0 : 255;
    for (std::ptrdiff_t x = 0; x < f.w; ++x) {
        int *o = out + f.h * x;
        for (std::ptrdiff_t y = 0; y < f.h; ++y) o[y] = start;
        for (std::ptrdiff_t s = 0; s < f.sw; ++s) {
            const std::ptrdiff_t xs = x + s - f.ax;
            if (xs < 0 || xs >= f.w) continue;
            const int *col = img + f.h * xs;
            for (std::ptrdiff_t r = 0; r < f.sh; ++r) {
                const long long e = se[r + f.sh * s];
                const std::ptrdiff_t dy = r - f.ay;
                std::ptrdiff_t y0, y1;
                inside_rows(dy, f.h, &y0, &y1);
                for (std::ptrdiff_t y = y0; y < y1; ++y) {
                    const long long v = col[y + dy];
                    if (Sign > 0) {
                        const long long t = v + e > 255 ? 255 : v + e;
                        if (t > o[y]) o[y] = static_cast<int>(t);
                    } else {
                        const long long t = v - e < 0 ? 0 : v - e;
                        if (t < o[y]) o[y] = static_cast<int>(t);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void binaryDilation(int *img, int *w, int *h, int *se, int *sw, int *sh, int *out) {
    Frame f;
    if (make_frame(w, h, sw, sh, &f)) binary_dilation(img, f, se, out);
}

void binaryErosion(int *img, int *w, int *h, int *se, int *sw, int *sh, int *out) {
    Frame f;
    if (make_frame(w, h, sw, sh, &f)) binary_erosion(img, f, se, out);
}

void grayScaleDilation(int *img, int *w, int *h, int *se, int *sw, int *sh, int *out) {
    Frame f;
    if (make_frame(w, h, sw, sh, &f)) grey_morphology<1>(img, f, se, out);
}

void grayScaleErosion(int *img, int *w, int *h, int *se, int *sw, int *sh, int *out) {
    Frame f;
    if (make_frame(w, h, sw, sh, &f)) grey_morphology<-1>(img, f, se, out);
}

}  // extern "C"
