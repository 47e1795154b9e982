// Binary and grey-level dilation and erosion of one-channel images.
//
// Element (r, s) of the SW x SH structuring element stands for the offset
// (r - SH/2, s - SW/2). The binary dilation scatters every black pixel by
// +offset; the other three gather: output (y, x) looks at the input at
// (y, x) + offset. Gathering loops run over the rows of one output column
// at a time, element by element, so every inner loop is contiguous; the
// results are order-independent (maxima, minima, an all-match test).
#include <algorithm>
#include <limits>

#include "Vellumar.h"
#include "core/internal.h"
#include "filters/simd.h"
#include "filters/window_select.h"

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

// The conditional writes below are written as unconditional stores of
// either the new value or the old one, so that the loops vectorise; no
// element ends up different.
// The scatter is done one target column at a time (every element's
// source column into it), so that the column being written stays in the
// cache while all its elements are applied.
VELLUMAR_INLINE void binary_dilation_kernel(const int *img, const Frame &f, const int *se, int *out) {
    for (std::ptrdiff_t tx = 0; tx < f.w; ++tx) {
        int *dst = out + f.h * tx;
        for (std::ptrdiff_t y = 0; y < f.h; ++y) dst[y] = 255;
        for (std::ptrdiff_t s = 0; s < f.sw; ++s) {
            // Black source pixel (y, x) blackens target (y + dy, x + dx).
            const std::ptrdiff_t x = tx - (s - f.ax);
            if (x < 0 || x >= f.w) continue;
            const int *src = img + f.h * x;
            for (std::ptrdiff_t r = 0; r < f.sh; ++r) {
                if (se[r + f.sh * s] != 0) continue;
                const std::ptrdiff_t dy = r - f.ay;
                std::ptrdiff_t y0, y1;
                inside_rows(dy, f.h, &y0, &y1);
                for (std::ptrdiff_t y = y0; y < y1; ++y) dst[y + dy] = src[y] == 0 ? 0 : dst[y + dy];
            }
        }
    }
}

VELLUMAR_INLINE void binary_erosion_kernel(const int *img, const Frame &f, const int *se, int *out) {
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
                for (std::ptrdiff_t y = y0; y < y1; ++y) o[y] = col[y + dy] != want ? 255 : o[y];
            }
        }
    }
}

void binary_dilation_portable(const int *img, const Frame &f, const int *se, int *out) {
    binary_dilation_kernel(img, f, se, out);
}

void binary_erosion_portable(const int *img, const Frame &f, const int *se, int *out) {
    binary_erosion_kernel(img, f, se, out);
}

#if VELLUMAR_HAVE_AVX2
VELLUMAR_AVX2 void binary_dilation_avx2(const int *img, const Frame &f, const int *se, int *out) {
    binary_dilation_kernel(img, f, se, out);
}

VELLUMAR_AVX2 void binary_erosion_avx2(const int *img, const Frame &f, const int *se, int *out) {
    binary_erosion_kernel(img, f, se, out);
}
#endif

void binary_dilation(const int *img, const Frame &f, const int *se, int *out) {
    // A 3 x 3 element of zeros blackens the whole window around every
    // black pixel: the result is black exactly where the window holds one.
    if (f.sw == 3 && f.sh == 3 && std::all_of(se, se + 9, [](int v) { return v == 0; }) &&
        window_black3(img, f.w, f.h, out))
        return;
#if VELLUMAR_HAVE_AVX2
    if (use_avx2()) return binary_dilation_avx2(img, f, se, out);
#endif
    binary_dilation_portable(img, f, se, out);
}

void binary_erosion(const int *img, const Frame &f, const int *se, int *out) {
    // With a 3 x 3 element of zeros a pixel stays black exactly when its
    // whole window lies inside and is black.
    if (f.sw == 3 && f.sh == 3 && f.w >= 3 && f.h >= 3 &&
        std::all_of(se, se + 9, [](int v) { return v == 0; }) && window_all_black3(img, f.w, f.h, out))
        return;
#if VELLUMAR_HAVE_AVX2
    if (use_avx2()) return binary_erosion_avx2(img, f, se, out);
#endif
    binary_erosion_portable(img, f, se, out);
}

// Grey dilation (sign +1) and erosion (sign -1): the running extreme of
// the element-shifted input over the part of the window inside the image.
// The running value starts at the bound the result is clipped to (0 for
// the dilation, 255 for the erosion), so clamping every candidate v + e
// (or v - e) to 0..255 before it joins changes nothing, and the output
// needs no further clipping. The clamp is done on v, against limits
// worked out per element, so the sum never leaves the int range:
// v + e lies in 0..255 exactly when v lies in -e .. 255 - e.
struct Limits {
    bool used;   // false: the element can never exceed the starting value
    int lo, hi;  // v is clamped to lo..hi before e is added or subtracted
};

template <int Sign>
Limits element_limits(int e) {
    const long long E = e;
    const long long lo = Sign > 0 ? -E : E, hi = Sign > 0 ? 255 - E : 255 + E;
    // Dilation with e = INT_MIN: v + e < 0 for every int v.
    if (lo > std::numeric_limits<int>::max()) return {false, 0, 0};
    return {true, static_cast<int>(lo), clamp_to_int(hi)};
}

template <int Sign>
VELLUMAR_INLINE void grey_morphology_kernel(const int *img, const Frame &f, const int *se,
                                            int *out) {
    const int start = Sign > 0 ? 0 : 255;
    for (std::ptrdiff_t x = 0; x < f.w; ++x) {
        int *o = out + f.h * x;
        for (std::ptrdiff_t y = 0; y < f.h; ++y) o[y] = start;
        for (std::ptrdiff_t s = 0; s < f.sw; ++s) {
            const std::ptrdiff_t xs = x + s - f.ax;
            if (xs < 0 || xs >= f.w) continue;
            const int *col = img + f.h * xs;
            for (std::ptrdiff_t r = 0; r < f.sh; ++r) {
                const int e = se[r + f.sh * s];
                const Limits lim = element_limits<Sign>(e);
                if (!lim.used) continue;
                const int lo = lim.lo, hi = lim.hi;
                const std::ptrdiff_t dy = r - f.ay;
                std::ptrdiff_t y0, y1;
                inside_rows(dy, f.h, &y0, &y1);
                for (std::ptrdiff_t y = y0; y < y1; ++y) {
                    int v = col[y + dy];
                    v = v < lo ? lo : v;
                    v = v > hi ? hi : v;
                    if (Sign > 0) {
                        const int t = v + e;
                        o[y] = t > o[y] ? t : o[y];
                    } else {
                        const int t = v - e;
                        o[y] = t < o[y] ? t : o[y];
                    }
                }
            }
        }
    }
}

template <int Sign>
void grey_morphology_portable(const int *img, const Frame &f, const int *se, int *out) {
    grey_morphology_kernel<Sign>(img, f, se, out);
}

#if VELLUMAR_HAVE_AVX2
template <int Sign>
VELLUMAR_AVX2 void grey_morphology_avx2(const int *img, const Frame &f, const int *se, int *out) {
    grey_morphology_kernel<Sign>(img, f, se, out);
}
#endif

// A flat element (one value e everywhere) needs no per-element work: the
// clamp of v + e (or v - e) to 0..255 never decreases as v grows, so the
// extreme of the clamped candidates is the clamped window extreme of the
// input, and the window (SH rows from SH/2 above, SW columns from SW/2 to
// the left, always holding the pixel itself) is the separable one of the
// window filters. False when the element is not flat or scratch runs out.
template <int Sign>
bool grey_flat(const int *img, const Frame &f, const int *se, int *out) {
    const std::ptrdiff_t n = f.sw * f.sh;
    if (n == 0) return false;
    for (std::ptrdiff_t i = 1; i < n; ++i)
        if (se[i] != se[0]) return false;
    const Limits lim = element_limits<Sign>(se[0]);
    if (!lim.used) {
        fill(out, f, 0);
        return true;
    }
    ExtremeFinish fin;
    fin.apply = true;
    fin.subtract = Sign < 0;
    fin.lo = lim.lo;
    fin.hi = lim.hi;
    fin.e = se[0];
    return Sign > 0 ? window_maximum(img, f.w, f.h, f.sw, f.sh, fin, out)
                    : window_minimum(img, f.w, f.h, f.sw, f.sh, fin, out);
}

template <int Sign>
void grey_morphology(const int *img, const Frame &f, const int *se, int *out) {
    if (grey_flat<Sign>(img, f, se, out)) return;
#if VELLUMAR_HAVE_AVX2
    if (use_avx2()) {
        grey_morphology_avx2<Sign>(img, f, se, out);
        return;
    }
#endif
    grey_morphology_portable<Sign>(img, f, se, out);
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
