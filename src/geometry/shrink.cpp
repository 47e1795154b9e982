// Shrinking by block medians and block means.
//
// The result of RW x RH is tiled from the top-left corner with blocks of
// (W / RW) x (H / RH) source samples; columns and rows beyond the last
// whole block are ignored. A block is read block row by block row, each
// row left to right.
//
// The mean needs no rounded addition while every partial sum is exact in
// double; see average_exact.
//
// Cases without samples: when RW > W or RH > H the blocks are empty and
// every result sample is 0; quick_select returns 0 and window_average 0.0
// for fewer than one element, reading nothing.
#include <cstdint>

#include "Vellumar.h"
#include "core/internal.h"
#include "geometry/rotation_simd.h"

namespace vellumar {
namespace detail {
namespace {

inline void swap_at(int *a, std::ptrdiff_t i, std::ptrdiff_t j) {
    const int t = a[i];
    a[i] = a[j];
    a[j] = t;
}

struct Tiling {
    std::ptrdiff_t w, h, d, rw, rh, bw, bh;
};

// False when nothing is to be written. bw or bh is 0 (or negative, for a
// negative source extent) when the blocks are empty.
bool make_tiling(const int *w, const int *h, const int *d, const int *rw, const int *rh,
                 Tiling *t) {
    std::size_t total;
    if (*rw <= 0 || *rh <= 0 || *d <= 0 || !image_size(*rw, *rh, *d, &total)) return false;
    *t = Tiling{*w, *h, *d, *rw, *rh, 0, 0};
    t->bw = t->w / t->rw;
    t->bh = t->h / t->rh;
    return true;
}

template <typename Summary>
void shrink(const int *img, const Tiling &t, int *out, Summary summary) {
    const std::ptrdiff_t plane = t.rw * t.rh, src_plane = t.w * t.h;
    for (std::ptrdiff_t c = 0; c < t.d; ++c) {
        const int *src = img + src_plane * c;
        for (std::ptrdiff_t j = 0; j < t.rw; ++j) {
            int *o = out + plane * c + t.rh * j;
            const int *col0 = src + t.h * (j * t.bw);
            for (std::ptrdiff_t i = 0; i < t.rh; ++i) o[i] = summary(col0 + i * t.bh);
        }
    }
}

// A sum of at most this many ints is exact in double at every step: each
// partial sum is an integer of at most 2^22 * 2^31 = 2^53 in magnitude.
constexpr std::ptrdiff_t kExactTerms = std::ptrdiff_t(1) << 22;
// Source rows summed at a time by average_exact (a multiple of the block
// height no larger than this).
constexpr std::ptrdiff_t kRunRows = 1024;

// Block means for blocks of at most kExactTerms samples and at most
// kRunRows rows. The double sum in the buffer's order then rounds nowhere,
// so it is the integer sum, which any order gives: the blocks of one
// result column are summed a run of whole blocks at a time, first across
// the block's columns for each source row (four contiguous column runs at
// once), then over the bh rows of each block; the mean is that sum
// divided as a double.
inline __attribute__((always_inline)) void average_exact_body(const int *img, const Tiling &t, int *out) {
    const std::ptrdiff_t plane = t.rw * t.rh, src_plane = t.w * t.h, H = t.h;
    const std::ptrdiff_t bw = t.bw, bh = t.bh, blocks = kRunRows / bh;
    const double count = static_cast<double>(bh * bw);
    std::int64_t acc[kRunRows];
    for (std::ptrdiff_t c = 0; c < t.d; ++c) {
        const int *src = img + src_plane * c;
        for (std::ptrdiff_t j = 0; j < t.rw; ++j) {
            int *o = out + plane * c + t.rh * j;
            const int *col0 = src + H * (j * bw);
            for (std::ptrdiff_t i0 = 0; i0 < t.rh; i0 += blocks) {
                const std::ptrdiff_t n = t.rh - i0 < blocks ? t.rh - i0 : blocks, rows = n * bh;
                const int *run = col0 + i0 * bh;
                for (std::ptrdiff_t y = 0; y < rows; ++y) acc[y] = 0;
                std::ptrdiff_t x = 0;
                for (; x + 4 <= bw; x += 4) {
                    const int *a = run + H * x, *b = a + H, *e = b + H, *f = e + H;
                    for (std::ptrdiff_t y = 0; y < rows; ++y)
                        acc[y] += (std::int64_t(a[y]) + b[y]) + (std::int64_t(e[y]) + f[y]);
                }
                for (; x < bw; ++x) {
                    const int *a = run + H * x;
                    for (std::ptrdiff_t y = 0; y < rows; ++y) acc[y] += a[y];
                }
                for (std::ptrdiff_t i = 0; i < n; ++i) {
                    std::int64_t sum = 0;
                    for (std::ptrdiff_t r = 0; r < bh; ++r) sum += acc[i * bh + r];
                    o[i0 + i] = trunc_to_int(static_cast<double>(sum) / count);
                }
            }
        }
    }
}

void average_exact_portable(const int *img, const Tiling &t, int *out) { average_exact_body(img, t, out); }

#if VELLUMAR_ROTATION_X86
VELLUMAR_ROTATION_AVX2 void average_exact_avx2(const int *img, const Tiling &t, int *out) {
    average_exact_body(img, t, out);
}
#endif

void average_exact(const int *img, const Tiling &t, int *out) {
#if VELLUMAR_ROTATION_X86
    if (rotation_level() >= TurnLevel::avx2) return average_exact_avx2(img, t, out);
#endif
    average_exact_portable(img, t, out);
}

void fill_zero(const Tiling &t, int *out) {
    const std::ptrdiff_t n = t.rw * t.rh * t.d;
    for (std::ptrdiff_t k = 0; k < n; ++k) out[k] = 0;
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

int quick_select(int *arr, int n) {
    if (n < 1) return 0;
    std::ptrdiff_t low = 0, high = n - 1;
    const std::ptrdiff_t median = (n - 1) / 2;
    for (;;) {
        if (high <= low) return arr[median];
        if (high == low + 1) {
            if (arr[low] > arr[high]) swap_at(arr, low, high);
            return arr[median];
        }
        // Median of three into arr[low] as the pivot; arr[low + 1] and
        // arr[high] then bound the scans below.
        const std::ptrdiff_t middle = (low + high) / 2;
        if (arr[middle] > arr[high]) swap_at(arr, middle, high);
        if (arr[low] > arr[high]) swap_at(arr, low, high);
        if (arr[middle] > arr[low]) swap_at(arr, middle, low);
        swap_at(arr, middle, low + 1);
        std::ptrdiff_t ll = low + 1, hh = high;
        for (;;) {
            do ++ll; while (arr[low] > arr[ll]);
            do --hh; while (arr[hh] > arr[low]);
            if (hh < ll) break;
            swap_at(arr, ll, hh);
        }
        swap_at(arr, low, hh);
        if (hh <= median) low = ll;
        if (hh >= median) high = hh - 1;
    }
}

double window_average(const int *v, int n) {
    if (n < 1) return 0.0;
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += v[k];
    return sum / n;
}

void medianShrink(int *img, int *w, int *h, int *d, int *out, int *rw, int *rh) {
    Tiling t;
    if (!make_tiling(w, h, d, rw, rh, &t)) return;
    if (t.bw <= 0 || t.bh <= 0) {
        fill_zero(t, out);
        return;
    }
    // bw * bh <= W * H, the size of one source plane, so it fits an int
    // whenever the source exists.
    const std::ptrdiff_t count = t.bw * t.bh;
    Scratch<int> buf;
    if (count > 2147483647 || !buf.allocate(static_cast<std::size_t>(count))) return;
    const std::ptrdiff_t H = t.h, bw = t.bw, bh = t.bh;
    int *b = buf.get();
    shrink(img, t, out, [=](const int *corner) {
        std::ptrdiff_t k = 0;
        for (std::ptrdiff_t r = 0; r < bh; ++r)
            for (std::ptrdiff_t x = 0; x < bw; ++x) b[k++] = corner[r + H * x];
        return quick_select(b, static_cast<int>(count));
    });
}

void averageShrink(int *img, int *w, int *h, int *d, int *out, int *rw, int *rh) {
    Tiling t;
    if (!make_tiling(w, h, d, rw, rh, &t)) return;
    if (t.bw <= 0 || t.bh <= 0) {
        fill_zero(t, out);
        return;
    }
    // The mean is formed inline, without a buffer.
    if (t.bw * t.bh <= kExactTerms && t.bh <= kRunRows) {
        average_exact(img, t, out);
        return;
    }
    // Otherwise in the buffer's order, one rounded addition after another.
    const std::ptrdiff_t H = t.h, bw = t.bw, bh = t.bh;
    const double count = static_cast<double>(bh * bw);
    shrink(img, t, out, [=](const int *corner) {
        double sum = 0;
        for (std::ptrdiff_t r = 0; r < bh; ++r)
            for (std::ptrdiff_t x = 0; x < bw; ++x) sum += corner[r + H * x];
        return trunc_to_int(sum / count);
    });
}

}  // extern "C"
