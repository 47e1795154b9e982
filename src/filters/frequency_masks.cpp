// Ideal circular masks over complex frequency data laid out like an image
// (real and imaginary part of element (y, x, c) at 2 * (y + H*x + H*W*c)).
//
// The distance of (y, x) from the centre (H/2, W/2) is the square root of
// the integer dy^2 + dx^2, rounded to float and then truncated; the float
// rounding matters for large radii (4097^2 - 1 gives 4097). The squares are
// summed in 64 bits so that no extent can overflow them.
//
// Radii arrive as ints and distances are at least 0, so r - 1 and the
// walks below stay well inside long long.
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "Vellumar.h"
#include "core/internal.h"
#include "filters/frequency_masks.h"
#include "filters/simd.h"

namespace vellumar {
namespace detail {

long long mask_distance(long long squared) {
    const float root = static_cast<float>(std::sqrt(static_cast<double>(squared)));
    return static_cast<long long>(root);  // below 2^32 for any two int offsets
}

namespace {

// Along one column the distance depends only on |dy| = t and never
// decreases as t grows (the square root, the rounding to float and the
// truncation are all monotone), so the elements of a column that a mask
// zeroes form at most two runs of t, and whole runs of rows are cleared at
// once. A run's end moves little from one column to the next, so each is
// found by walking from where it was in the previous column.
struct Column {
    long long dx2;  // dx * dx
    long long tmax;  // largest t of the column: max(cy, H - 1 - cy)

    long long dist(long long t) const { return mask_distance(t * t + dx2); }

    // Smallest t in 0..tmax + 1 with dist(t) > r (tmax + 1 when none),
    // walking from *near (any start gives the same answer) and leaving the
    // answer there.
    long long first_above(long long r, long long *near) const {
        long long t = *near < 0 ? 0 : (*near > tmax + 1 ? tmax + 1 : *near);
        while (t > 0 && dist(t - 1) > r) --t;
        while (t <= tmax && dist(t) <= r) ++t;
        *near = t;
        return t;
    }
    // Smallest t with dist(t) >= r.
    long long first_at_least(long long r, long long *near) const { return first_above(r - 1, near); }
};

// A run [t0, t1) of offsets from the centre row, zeroed in both directions.
struct Run {
    long long t0, t1;
};

// Sets n doubles to +0.0. Long runs go through non-temporal stores, which
// skip reading the target lines into the cache first: a mask writes its
// elements without reading them. Whole-line (64-byte) or half-line stores
// fill the processor's write-combining buffers far faster than 16-byte
// ones, so the widest available store is used from an aligned start.
#if VELLUMAR_HAVE_AVX2
VELLUMAR_AVX512 void stream_zero_avx512(double *p, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 63) != 0; ++i) p[i] = 0.0;
    const __m512d zero = _mm512_setzero_pd();
    for (; i + 8 <= n; i += 8) _mm512_stream_pd(p + i, zero);
    for (; i < n; ++i) p[i] = 0.0;
}

VELLUMAR_AVX2 void stream_zero_avx2(double *p, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 31) != 0; ++i) p[i] = 0.0;
    const __m256d zero = _mm256_setzero_pd();
    for (; i + 4 <= n; i += 4) _mm256_stream_pd(p + i, zero);
    for (; i < n; ++i) p[i] = 0.0;
}
#endif

// Runs shorter than these are cleared through the cache: 512 bytes for
// the wide stores, 4 KiB for the 16-byte ones.
constexpr std::size_t wide_stream_min = 64, narrow_stream_min = 512;

void clear_doubles(double *p, std::size_t n) {
#if VELLUMAR_HAVE_AVX2
    if (n >= wide_stream_min) {
        if (use_avx512()) return stream_zero_avx512(p, n);
        if (use_avx2()) return stream_zero_avx2(p, n);
    }
#endif
#if defined(__SSE2__)
    if (n >= narrow_stream_min && (reinterpret_cast<std::uintptr_t>(p) & 15) == 0) {
        const __m128i zero = _mm_setzero_si128();
        std::size_t i = 0;
        for (; i + 2 <= n; i += 2) _mm_stream_si128(reinterpret_cast<__m128i *>(p + i), zero);
        if (i < n) p[i] = 0.0;
        return;
    }
#endif
    std::memset(p, 0, n * sizeof(double));
}

// Clears rows cy - t and cy + t for t in [run.t0, run.t1) of one column.
void clear_run(double *col, std::ptrdiff_t h, std::ptrdiff_t cy, Run run) {
    if (run.t0 >= run.t1) return;
    auto clear_rows = [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {  // [y0, y1) within 0..h
        if (y0 < 0) y0 = 0;
        if (y1 > h) y1 = h;
        if (y0 < y1) clear_doubles(col + 2 * y0, static_cast<std::size_t>(y1 - y0) * 2);
    };
    // Above the centre: t >= max(t0, 1), rows cy - t1 + 1 .. cy - max(t0, 1).
    const long long up0 = run.t0 > 1 ? run.t0 : 1;
    if (up0 < run.t1) clear_rows(cy - static_cast<std::ptrdiff_t>(run.t1) + 1, cy - static_cast<std::ptrdiff_t>(up0) + 1);
    // The centre row and below: rows cy + t0 .. cy + t1 - 1.
    clear_rows(cy + static_cast<std::ptrdiff_t>(run.t0), cy + static_cast<std::ptrdiff_t>(run.t1));
}

// runs(column, first, second) sets the (up to two) runs of t to zero.
template <typename Runs>
void apply_mask(double *spectrum, const int *wp, const int *hp, const int *dp, Runs runs) {
    const int w = *wp, h = *hp, d = *dp;
    std::size_t n;
    if (w <= 0 || h <= 0 || d <= 0 || !image_size(w, h, d, &n)) return;
    const std::ptrdiff_t W = w, H = h, cy = H / 2, cx = W / 2;
    const long long tmax = cy > H - 1 - cy ? cy : H - 1 - cy;
    for (std::ptrdiff_t x = 0; x < W; ++x) {
        const long long dx = x - cx;
        const Column col{dx * dx, tmax};
        Run first{0, 0}, second{0, 0};
        runs(col, &first, &second);
        for (std::ptrdiff_t c = 0; c < d; ++c) {
            double *data = spectrum + 2 * (H * x + H * W * c);
            clear_run(data, H, cy, first);
            clear_run(data, H, cy, second);
        }
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void fft_highPass(double *spectrum, int *w, int *h, int *d, int *rp) {
    const long long r = *rp;
    // dist <= r
    apply_mask(spectrum, w, h, d, [r, near = 0LL](const Column &col, Run *first, Run *) mutable {
        *first = {0, col.first_above(r, &near)};
    });
}

void fft_lowPass(double *spectrum, int *w, int *h, int *d, int *rp) {
    const long long r = *rp;
    // dist >= r
    apply_mask(spectrum, w, h, d, [r, near = 0LL](const Column &col, Run *first, Run *) mutable {
        *first = {col.first_at_least(r, &near), col.tmax + 1};
    });
}

void fft_bandPass(double *spectrum, int *w, int *h, int *d, int *r1p, int *r2p) {
    const long long r1 = *r1p, r2 = *r2p;
    // dist <= r1 or dist >= r2
    apply_mask(spectrum, w, h, d,
               [r1, r2, near1 = 0LL, near2 = 0LL](const Column &col, Run *first, Run *second) mutable {
                   *first = {0, col.first_above(r1, &near1)};
                   *second = {col.first_at_least(r2, &near2), col.tmax + 1};
                   if (second->t0 < first->t1) second->t0 = first->t1;  // each element once
               });
}

void fft_bandStop(double *spectrum, int *w, int *h, int *d, int *r1p, int *r2p) {
    const long long r1 = *r1p, r2 = *r2p;
    // r1 <= dist <= r2
    apply_mask(spectrum, w, h, d,
               [r1, r2, near1 = 0LL, near2 = 0LL](const Column &col, Run *first, Run *) mutable {
                   *first = {col.first_at_least(r1, &near1), col.first_above(r2, &near2)};
               });
}

}  // extern "C"
