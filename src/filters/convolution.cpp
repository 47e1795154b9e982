// Correlation with a real kernel under edge replication, and centred
// padding into a caller-filled border.
//
// The correlation truncates its integer accumulator after every term, so
// the order of the terms is part of the result: kernel columns outer,
// kernel rows inner. The loops keep that order per output sample but run
// the rows of one output column together (rows are contiguous in memory),
// using the output column itself as the accumulator. Where the chain is
// provably an integer sum (conv_fixed.h), the integer form runs instead.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "Vellumar.h"
#include "core/internal.h"
#include "filters/conv_fixed.h"
#include "filters/conv_narrow.h"
#include "filters/simd.h"

namespace vellumar {
namespace detail {
namespace {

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

// ---- vector path --------------------------------------------------------
//
// The same terms in the same order per output sample, several rows of one
// output column at a time: the accumulator stays in double, where it is
// always an integer, and each term rounds acc + sample * weight to double
// (a separate multiply and add, never fused) and truncates it toward zero
// in place, which equals converting to int and back. Where a term could
// leave the int range the checked variant also saturates to it and maps
// NaN to 0, as add_term does; where no term can (every weight finite and
// the column's largest |sample| times the sum of |weight| well inside the
// range) that work is skipped.

#if VELLUMAR_HAVE_AVX2

// The source columns arrive converted to double and padded: top = kh / 2
// copies of the first sample above, kh - 1 - top copies of the last one
// below, so output row y reads rows y .. y + kh - 1 of each padded column
// and no row needs clamping.
struct ColumnJob {
    const double *const *dcols;  // padded source column of each kernel column
    const double *kernel;
    std::ptrdiff_t kw, kh;
    double offset;
};

// Rows [y0, y0 + 4 * B) of one output column.
template <int B, bool Checked>
VELLUMAR_AVX2 inline void rows_avx2(const ColumnJob &job, std::ptrdiff_t y0, int *o) {
    const __m256d lo = _mm256_set1_pd(-2147483648.0), hi = _mm256_set1_pd(2147483647.0);
    __m256d acc[B];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) acc[b] = _mm256_setzero_pd();
    for (std::ptrdiff_t k = 0; k < job.kw; ++k) {
        const double *col = job.dcols[k] + y0;
        const double *wk = job.kernel + job.kh * k;
        for (std::ptrdiff_t l = 0; l < job.kh; ++l) {
            const __m256d wt = _mm256_broadcast_sd(wk + l);
            const double *src = col + l;
#pragma GCC unroll 8
            for (int b = 0; b < B; ++b) {
                const __m256d prod = _mm256_mul_pd(_mm256_loadu_pd(src + 4 * b), wt);
                const __m256d sum = _mm256_add_pd(acc[b], prod);
                __m256d t = _mm256_round_pd(sum, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                if (Checked) {
                    const __m256d nan = _mm256_cmp_pd(sum, sum, _CMP_UNORD_Q);
                    t = _mm256_min_pd(_mm256_max_pd(t, lo), hi);
                    t = _mm256_andnot_pd(nan, t);
                }
                acc[b] = t;
            }
        }
    }
    const __m256d off = _mm256_set1_pd(job.offset), zero = _mm256_setzero_pd(),
                  top = _mm256_set1_pd(255.0);
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        // acc + offset is exact in double (both are ints); clip to 0..255.
        const __m256d v = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(acc[b], off), zero), top);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + y0 + 4 * b), _mm256_cvttpd_epi32(v));
    }
}

// The scalar term loop for one row.
inline int row_terms(const ColumnJob &job, std::ptrdiff_t y) {
    int acc = 0;
    for (std::ptrdiff_t k = 0; k < job.kw; ++k)
        for (std::ptrdiff_t l = 0; l < job.kh; ++l)
            acc = add_term(acc, static_cast<int>(job.dcols[k][y + l]), job.kernel[l + job.kh * k]);
    return acc;
}

// One output column in blocks of 32 rows, else of 4; the last block ends
// at the last row (it may repeat rows already done, which get the same
// values again). Only columns shorter than 4 rows go row by row.
template <bool Checked>
VELLUMAR_AVX2 void column_avx2(const ColumnJob &job, std::ptrdiff_t h, int *o) {
    if (h < 4) {
        const long long offset = static_cast<long long>(job.offset);
        for (std::ptrdiff_t y = 0; y < h; ++y) o[y] = clip_255(row_terms(job, y) + offset);
        return;
    }
    std::ptrdiff_t y = 0;
    if (h >= 32) {
        for (; y + 32 <= h; y += 32) rows_avx2<8, Checked>(job, y, o);
        if (y < h) rows_avx2<8, Checked>(job, h - 32, o);
        return;
    }
    for (; y + 4 <= h; y += 4) rows_avx2<1, Checked>(job, y, o);
    if (y < h) rows_avx2<1, Checked>(job, h - 4, o);
}

// Converts a column of h samples to double into its padded form at dcol
// (top copies of the first sample, the column, bottom copies of the last)
// and returns its largest |sample|, as a double.
VELLUMAR_AVX2 double convert_column(const int *col, std::ptrdiff_t h, std::ptrdiff_t top,
                                    std::ptrdiff_t bottom, double *dcol) {
    int mx = 0, mn = 0;
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        mx = col[y] > mx ? col[y] : mx;
        mn = col[y] < mn ? col[y] : mn;
        dcol[top + y] = col[y];
    }
    const double first = col[0], last = col[h - 1];
    for (std::ptrdiff_t y = 0; y < top; ++y) dcol[y] = first;
    for (std::ptrdiff_t y = top + h; y < top + h + bottom; ++y) dcol[y] = last;
    return -static_cast<double>(mn) > mx ? -static_cast<double>(mn) : mx;
}

#endif  // VELLUMAR_HAVE_AVX2

// Sum of |weight|, or a negative value when a weight is not finite or the
// kernel is too long for the bound below to be safe.
double weight_magnitude(const double *kernel, std::ptrdiff_t n) {
    if (n > (1 << 20)) return -1;
    double sum = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double a = std::fabs(kernel[i]);
        if (!(a <= std::numeric_limits<double>::max())) return -1;
        sum += a;
    }
    return sum;
}

// Every partial sum of a column whose samples are at most m in magnitude
// stays within m * (sum of |weight|), up to the rounding of each step;
// with a wide margin for that rounding, below 2^31 - 1 no term saturates.
inline bool terms_stay_in_range(double m, double weights) {
    return weights >= 0 && m * weights * (1 + 1e-6) + 1 < 2147483647.0;
}

// The vector path over one channel; false when it does not apply (no
// AVX2, or no scratch for the column magnitudes).
bool convolve_channel_fast(const int *src, std::ptrdiff_t W, std::ptrdiff_t H, const double *kernel,
                           std::ptrdiff_t kw, std::ptrdiff_t kh, int offset, int *dst) {
#if VELLUMAR_HAVE_AVX2
    if (!use_avx2() || kw == 0) return false;
    // The source columns of one output column are consecutive (clamped at
    // the sides), so a ring of min(kw, W) converted columns holds them all.
    const std::ptrdiff_t slots = kw < W ? kw : W, top = kh / 2, padded = H + kh - 1;
    std::size_t ring_len;
    Scratch<double> mag, ring;
    Scratch<const double *> dcols;
    if (!mul_size(static_cast<std::size_t>(slots), static_cast<std::size_t>(padded), &ring_len) ||
        !mag.allocate(static_cast<std::size_t>(W)) || !ring.allocate(ring_len) ||
        !dcols.allocate(static_cast<std::size_t>(kw)))
        return false;
    const double weights = weight_magnitude(kernel, kw * kh);
    std::ptrdiff_t converted = 0;
    for (std::ptrdiff_t x = 0; x < W; ++x) {
        double m = 0;
        for (std::ptrdiff_t k = 0; k < kw; ++k) {
            const std::ptrdiff_t xs = clamp_index(x - kw / 2 + k, W);
            for (; converted <= xs; ++converted)
                mag[converted] = convert_column(src + H * converted, H, top, kh - 1 - top,
                                                ring.get() + padded * (converted % slots));
            dcols[k] = ring.get() + padded * (xs % slots);
            m = mag[xs] > m ? mag[xs] : m;
        }
        const ColumnJob job{dcols.get(), kernel, kw, kh, static_cast<double>(offset)};
        if (terms_stay_in_range(m, weights))
            column_avx2<false>(job, H, dst + H * x);
        else
            column_avx2<true>(job, H, dst + H * x);
    }
    return true;
#else
    (void)src, (void)W, (void)H, (void)kernel, (void)kw, (void)kh, (void)offset, (void)dst;
    return false;
#endif
}

// Copies n ints; the aligned middle of the target goes through
// non-temporal stores where the processor has them.
void copy_streaming(const int *s, int *t, std::ptrdiff_t n) {
    std::ptrdiff_t i = 0;
#if defined(__SSE2__)
    for (; i < n && (reinterpret_cast<std::uintptr_t>(t + i) & 15) != 0; ++i) t[i] = s[i];
    for (; i + 4 <= n; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i *>(t + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
#endif
    for (; i < n; ++i) t[i] = s[i];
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
    // The integer form where the kernel allows it. Proving it takes a few
    // hundred steps per weight, which pays off from a few thousand
    // samples on; smaller pictures go without.
    Scratch<FixedTerm> terms;
    const bool fixed = kw > 0 && static_cast<double>(plane) * d >= 4096 &&
                       terms.allocate(static_cast<std::size_t>(kw) * static_cast<std::size_t>(kh)) &&
                       plan_fixed_terms(kernel, kw * kh, terms.get());
    // The same terms in 16 bits, where they fit.
    Scratch<NarrowTerm> narrow;
    const bool narrowed = fixed && narrow.allocate(static_cast<std::size_t>(kw) * static_cast<std::size_t>(kh)) &&
                          plan_narrow_terms(terms.get(), kw * kh, narrow.get());
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        const int *src = img + plane * c;
        if (fixed && convolve_channel_fixed(src, W, H, terms.get(), narrowed ? narrow.get() : nullptr, kw, kh,
                                            *offsetp, out + plane * c))
            continue;
        if (convolve_channel_fast(src, W, H, kernel, kw, kh, *offsetp, out + plane * c)) continue;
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
    // A large result is written with streaming stores, which skip reading
    // the target lines into the cache first (the padded image is not read
    // here, and it is too big to stay in the cache anyway).
    const bool stream = static_cast<double>(W) * H * d * sizeof(int) >= 8e6;
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        for (std::ptrdiff_t x = x0; x < x1; ++x) {
            const int *s = img + H * W * c + H * x;
            int *t = padded + PH * PW * c + PH * (x + xoff) + yoff;
            if (stream)
                copy_streaming(s + y0, t + y0, y1 - y0);
            else if (y1 > y0)
                std::memcpy(t + y0, s + y0, static_cast<std::size_t>(y1 - y0) * sizeof(int));
        }
    }
#if defined(__SSE2__)
    if (stream) _mm_sfence();
#endif
}

}  // extern "C"
