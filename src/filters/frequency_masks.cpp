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
#include "filters/stream.h"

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

// How the masks write their zeros; see mask_stores.
MaskStores g_stores = MaskStores::by_size;

// Sets n doubles to +0.0 with ordinary stores.
void zero_plain(double *p, std::size_t n) { std::memset(p, 0, n * sizeof(double)); }

// Sets the given number of whole 64-byte lines from p (line-aligned) to
// +0.0 with non-temporal stores, which skip reading the lines into the
// cache first. Whole-line or half-line stores fill the processor's
// write-combining buffers faster than 16-byte ones.
#if VELLUMAR_HAVE_AVX2
VELLUMAR_AVX512 void stream_lines_avx512(double *p, std::size_t lines) {
    const __m512d zero = _mm512_setzero_pd();
    for (std::size_t i = 0; i < lines; ++i) _mm512_stream_pd(p + 8 * i, zero);
}

VELLUMAR_AVX2 void stream_lines_avx2(double *p, std::size_t lines) {
    const __m256d zero = _mm256_setzero_pd();
    for (std::size_t i = 0; i < lines; ++i) {
        _mm256_stream_pd(p + 8 * i, zero);
        _mm256_stream_pd(p + 8 * i + 4, zero);
    }
}
#endif

void stream_lines(double *p, std::size_t lines) {
#if VELLUMAR_HAVE_AVX2
    if (use_avx512()) return stream_lines_avx512(p, lines);
    if (use_avx2()) return stream_lines_avx2(p, lines);
#endif
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd();
    for (std::size_t i = 0; i < lines; ++i)
        for (std::size_t k = 0; k < 8; k += 2) _mm_stream_pd(p + 8 * i + k, zero);
#else
    zero_plain(p, 8 * lines);
#endif
}

// Zeroes spans of elements of one channel, handed over in increasing
// order. Spans that touch are merged: the run that ends a column and the
// one that starts the next are cleared as one.
//
// When streaming, the whole lines of a span get non-temporal stores and
// the partial lines at its ends ordinary ones. Those end lines must be
// read first, and an ordinary store that misses the cache holds up every
// store behind it, so each end line is fetched as soon as the span's end
// is known and the span is cleared only `depth` spans later.
class SpanZeroer {
public:
    SpanZeroer(double *data, bool stream) : data_(data), stream_(stream) {}

    // Elements [begin, end), begin < end and begin at or after the end
    // of the span handed over before.
    void add(std::ptrdiff_t begin, std::ptrdiff_t end) {
        if (open_ && begin == open_span_.end) {
            open_span_.end = end;
            return;
        }
        if (open_) close();
        open_span_ = {begin, end};
        open_ = true;
        if (stream_ && !line_start(data_ + 2 * begin)) fetch(data_ + 2 * begin);
    }

    // Clears everything handed over.
    void finish() {
        if (open_) close();
        while (cleared_ < queued_) clear(queue_[cleared_++ % depth]);
    }

private:
    struct Span {
        std::ptrdiff_t begin, end;
    };
    static constexpr std::size_t depth = 8;

    static bool line_start(const double *p) { return (reinterpret_cast<std::uintptr_t>(p) & 63) == 0; }
    static void fetch(const double *p) { __builtin_prefetch(p, 1, 3); }

    void close() {
        open_ = false;
        if (stream_ && !line_start(data_ + 2 * open_span_.end)) fetch(data_ + 2 * open_span_.end - 1);
        if (queued_ - cleared_ == depth) clear(queue_[cleared_++ % depth]);
        queue_[queued_++ % depth] = open_span_;
    }

    void clear(Span s) const {
        double *p = data_ + 2 * s.begin;
        const std::size_t n = 2 * static_cast<std::size_t>(s.end - s.begin);
        if (!stream_) return zero_plain(p, n);
        const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(p) & 63;
        const std::size_t head = misaligned == 0 ? 0 : (64 - misaligned) / sizeof(double);
        if (head >= n) return zero_plain(p, n);
        const std::size_t lines = (n - head) / 8;
        zero_plain(p, head);
        stream_lines(p + head, lines);
        zero_plain(p + head + 8 * lines, n - head - 8 * lines);
    }

    double *data_;
    bool stream_;
    bool open_ = false;
    Span open_span_{0, 0};
    Span queue_[depth] = {};
    std::size_t queued_ = 0, cleared_ = 0;
};

// Hands the rows of one column that a run [t0, t1) of offsets covers to
// the zeroer, the rows above the centre row or those from it down.
void add_rows(SpanZeroer *zero, std::ptrdiff_t column, std::ptrdiff_t h, std::ptrdiff_t y0,
              std::ptrdiff_t y1) {
    if (y0 < 0) y0 = 0;
    if (y1 > h) y1 = h;
    if (y0 < y1) zero->add(column + y0, column + y1);
}
void add_above(SpanZeroer *zero, std::ptrdiff_t column, std::ptrdiff_t h, std::ptrdiff_t cy, Run run) {
    const long long up0 = run.t0 > 1 ? run.t0 : 1;  // t >= 1: rows cy - t1 + 1 .. cy - up0
    if (up0 < run.t1)
        add_rows(zero, column, h, cy - static_cast<std::ptrdiff_t>(run.t1) + 1,
                 cy - static_cast<std::ptrdiff_t>(up0) + 1);
}
void add_below(SpanZeroer *zero, std::ptrdiff_t column, std::ptrdiff_t h, std::ptrdiff_t cy, Run run) {
    if (run.t0 < run.t1)  // rows cy + t0 .. cy + t1 - 1
        add_rows(zero, column, h, cy + static_cast<std::ptrdiff_t>(run.t0),
                 cy + static_cast<std::ptrdiff_t>(run.t1));
}

// runs(column, first, second) sets the (up to two) runs of t to zero;
// second, when not empty, lies beyond first.
template <typename Runs>
void apply_mask(double *spectrum, const int *wp, const int *hp, const int *dp, const Runs &runs) {
    const int w = *wp, h = *hp, d = *dp;
    std::size_t n;
    if (w <= 0 || h <= 0 || d <= 0 || !image_size(w, h, d, &n)) return;
    const std::ptrdiff_t W = w, H = h, cy = H / 2, cx = W / 2;
    const long long tmax = cy > H - 1 - cy ? cy : H - 1 - cy;
    const bool stream = g_stores == MaskStores::by_size
                            ? worth_streaming(2.0 * sizeof(double) * static_cast<double>(n))
                            : g_stores == MaskStores::streaming;
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        Runs walk = runs;  // each channel walks its columns afresh
        SpanZeroer zero(spectrum + 2 * H * W * c, stream);
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const long long dx = x - cx;
            const Column col{dx * dx, tmax};
            Run first{0, 0}, second{0, 0};
            walk(col, &first, &second);
            // In increasing rows: the rows above the centre from the outer
            // run in, then the centre row and those below it.
            add_above(&zero, H * x, H, cy, second);
            add_above(&zero, H * x, H, cy, first);
            add_below(&zero, H * x, H, cy, first);
            add_below(&zero, H * x, H, cy, second);
        }
        zero.finish();
    }
#if defined(__SSE2__)
    if (stream) _mm_sfence();
#endif
}

}  // namespace

void mask_stores(MaskStores how) { g_stores = how; }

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
