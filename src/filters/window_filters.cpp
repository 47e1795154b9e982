// Vector median, maximum and minimum over a square window clipped at the
// border.
//
// The window of (y, x) covers rows y - S/2 .. y - S/2 + S - 1 and the same
// columns, restricted to the image. Its list runs down the left-most
// window column first, then down the next; whole pixels are chosen and
// ties go to the first pixel in that order.
// The vector helpers are always inlined into functions built for the
// matching instruction set, so no vector ever crosses a call boundary;
// GCC's note about the calling convention of wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "Vellumar.h"
#include "core/internal.h"
#include "filters/median_networks.h"
#include "filters/simd.h"
#include "filters/stream.h"
#include "filters/window_select.h"

#if VELLUMAR_HAVE_AVX2 && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>  // declares the non-temporal store builtins
#endif

namespace vellumar {
namespace detail {

std::size_t median_by_totals(const int *list, std::size_t n, std::size_t d, long long *totals) {
    for (std::size_t i = 0; i < n; ++i) totals[i] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int *p = list + i * d;
        long long ti = 0;
        for (std::size_t j = i + 1; j < n; ++j) {
            const int *q = list + j * d;
            long long dist = 0;
            for (std::size_t c = 0; c < d; ++c) {
                const long long diff = static_cast<long long>(p[c]) - q[c];
                dist += diff < 0 ? -diff : diff;
            }
            ti += dist;
            totals[j] += dist;
        }
        totals[i] += ti;
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (totals[i] < totals[best]) best = i;
    return best;
}

namespace {

// Short lists (the clipped windows at a border): v lies between the two
// middle values exactly when at most n/2 values are below it and at most
// n/2 above it; count, without branches, until the first such v. The
// list (n <= N) is counted as N entries, those past its end masked off,
// so that the counts run in whole vectors.
template <std::size_t N>
VELLUMAR_INLINE std::size_t median_grey_short(const int *values, std::size_t n) {
    int v[N];
    unsigned in[N];
    for (std::size_t j = 0; j < N; ++j) {
        v[j] = j < n ? values[j] : 0;
        in[j] = j < n ? 1 : 0;
    }
    const unsigned half = static_cast<unsigned>(n / 2);
    for (std::size_t i = 0; i < n; ++i) {
        const int x = v[i];
        unsigned below = 0, above = 0;
        for (std::size_t j = 0; j < N; ++j) {
            below += in[j] & static_cast<unsigned>(v[j] < x);
            above += in[j] & static_cast<unsigned>(v[j] > x);
        }
        if (below <= half && above <= half) return i;
    }
    return 0;  // not reached: a middle value is in the list
}

VELLUMAR_INLINE std::size_t median_grey_kernel(const int *values, std::size_t n, int *work) {
    const std::size_t mid = n / 2;
    if (n <= 8) return median_grey_short<8>(values, n);
    if (n <= 16) return median_grey_short<16>(values, n);
    if (n <= 32) return median_grey_short<32>(values, n);
    for (std::size_t i = 0; i < n; ++i) work[i] = values[i];
    std::nth_element(work, work + mid, work + n);
    const int hi = work[mid];
    const int lo = n % 2 == 1 ? hi : *std::max_element(work, work + mid);
    for (std::size_t i = 0; i < n; ++i)
        if (values[i] >= lo && values[i] <= hi) return i;
    return 0;  // not reached: the middle values come from the list
}

}  // namespace

std::size_t median_grey(const int *values, std::size_t n, int *work) {
    return median_grey_kernel(values, n, work);
}

namespace {

struct Extent {
    std::ptrdiff_t w, h, d, plane;
};

// Window bounds along one axis, [lo, hi), for position p and size s.
inline void window_span(std::ptrdiff_t p, std::ptrdiff_t s, std::ptrdiff_t n, std::ptrdiff_t *lo,
                        std::ptrdiff_t *hi) {
    const std::ptrdiff_t a = p - s / 2, b = a + s;
    *lo = a < 0 ? 0 : a;
    *hi = b > n ? n : b;
}

void copy_image(const int *img, const Extent &e, int *out) {
    const std::ptrdiff_t n = e.plane * e.d;
    for (std::ptrdiff_t i = 0; i < n; ++i) out[i] = img[i];
}

// Copies all channels of the pixel at source index from (channel 0) to the
// output pixel at index to.
inline void copy_pixel(const int *img, const Extent &e, std::ptrdiff_t from, std::ptrdiff_t to,
                       int *out) {
    for (std::ptrdiff_t c = 0; c < e.d; ++c) out[to + e.plane * c] = img[from + e.plane * c];
}

// The smaller of s and n: a window side cut to an image side.
inline std::ptrdiff_t clipped(std::ptrdiff_t s, std::ptrdiff_t n) { return s < n ? s : n; }

// Pixels of the rectangle columns [skip.x0, skip.x1) x rows [skip.y0,
// skip.y1) are left to another method; an empty rectangle skips nothing.
struct Skip {
    std::ptrdiff_t x0, x1, y0, y1;
};

// list, work and totals: scratch for the window list, and for the grey
// selection or the colour totals.
VELLUMAR_INLINE void lists_kernel(const int *img, const Extent &e, std::ptrdiff_t s, int *out,
                                  Skip skip, int *list, int *work, long long *totals) {
    const bool grey = e.d == 1;
    for (std::ptrdiff_t x = 0; x < e.w; ++x) {
        std::ptrdiff_t x0, x1;
        window_span(x, s, e.w, &x0, &x1);
        const bool skip_rows = x >= skip.x0 && x < skip.x1 && skip.y0 < skip.y1;
        for (std::ptrdiff_t y = 0; y < e.h; ++y) {
            if (skip_rows && y == skip.y0) {
                y = skip.y1 - 1;
                continue;
            }
            std::ptrdiff_t y0, y1;
            window_span(y, s, e.h, &y0, &y1);
            std::size_t n = 0;
            int *p = list;
            if (grey) {
                const std::ptrdiff_t rows = y1 - y0;
                for (std::ptrdiff_t xx = x0; xx < x1; ++xx, p += rows)
                    for (std::ptrdiff_t i = 0; i < rows; ++i) p[i] = img[e.h * xx + y0 + i];
                n = static_cast<std::size_t>(rows * (x1 - x0));
            } else {
                for (std::ptrdiff_t xx = x0; xx < x1; ++xx) {
                    const int *col = img + e.h * xx;
                    for (std::ptrdiff_t yy = y0; yy < y1; ++yy, ++n)
                        for (std::ptrdiff_t c = 0; c < e.d; ++c) *p++ = col[yy + e.plane * c];
                }
            }
            const std::size_t k = grey ? median_grey_kernel(list, n, work)
                                       : median_by_totals(list, n, e.d, totals);
            const int *chosen = list + k * static_cast<std::size_t>(e.d);
            for (std::ptrdiff_t c = 0; c < e.d; ++c) out[y + e.h * x + e.plane * c] = chosen[c];
        }
    }
}

void lists_portable(const int *img, const Extent &e, std::ptrdiff_t s, int *out, Skip skip,
                    int *list, int *work, long long *totals) {
    lists_kernel(img, e, s, out, skip, list, work, totals);
}

#if VELLUMAR_HAVE_AVX2
VELLUMAR_AVX2 void lists_avx2(const int *img, const Extent &e, std::ptrdiff_t s, int *out,
                              Skip skip, int *list, int *work, long long *totals) {
    lists_kernel(img, e, s, out, skip, list, work, totals);
}
#endif

bool median_by_lists(const int *img, const Extent &e, std::ptrdiff_t s, int *out,
                     Skip skip = {0, 0, 0, 0}) {
    const std::size_t most = static_cast<std::size_t>(clipped(s, e.w)) *
                             static_cast<std::size_t>(clipped(s, e.h));
    std::size_t list_len;
    Scratch<int> list, work;
    Scratch<long long> totals;
    const bool grey = e.d == 1;
    if (!mul_size(most, static_cast<std::size_t>(e.d), &list_len) || !list.allocate(list_len) ||
        (grey ? !work.allocate(most) : !totals.allocate(most)))
        return false;
#if VELLUMAR_HAVE_AVX2
    if (use_avx2()) {
        lists_avx2(img, e, s, out, skip, list.get(), work.get(), totals.get());
        return true;
    }
#endif
    lists_portable(img, e, s, out, skip, list.get(), work.get(), totals.get());
    return true;
}

// Column x = 0 or w - 1 of the grey 3 x 3 median (3 <= w, h). Each
// window there holds two columns of up to three rows: six values below
// the corners, four at them. For an even count the result is the first
// value in list order between the two middle values (inclusive); with a
// and b the sorted runs of the window's first and second column, those
// are the third and fourth smallest of the six, min(a2, max(a1, b0),
// max(a0, b1), b2) and min(max(a2, b0), max(a1, b1), max(a0, b2)).
void median_edge_column(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t x,
                        int *out) {
    typedef LaneOps L;
    const int *p = img + h * (x == 0 ? 0 : w - 2), *q = p + h;
    int *o = out + h * x;
    for (std::ptrdiff_t y = 1; y + 1 < h; ++y) {
        const int list[6] = {p[y - 1], p[y], p[y + 1], q[y - 1], q[y], q[y + 1]};
        int a[3] = {list[0], list[1], list[2]}, b[3] = {list[3], list[4], list[5]};
        sort3<L>(a);
        sort3<L>(b);
        const int lo = L::min(L::min(a[2], L::max(a[1], b[0])), L::min(L::max(a[0], b[1]), b[2]));
        const int hi = L::min(L::min(L::max(a[2], b[0]), L::max(a[1], b[1])), L::max(a[0], b[2]));
        // lo and hi are in the list, so one of the first five or the last
        // lies between them.
        int v = list[5];
        for (int i = 4; i >= 0; --i) v = list[i] >= lo && list[i] <= hi ? list[i] : v;
        o[y] = v;
    }
    for (const std::ptrdiff_t y : {std::ptrdiff_t{0}, h - 1}) {
        const std::ptrdiff_t r = y == 0 ? 0 : h - 2;
        const int list[4] = {p[r], p[r + 1], q[r], q[r + 1]};
        o[y] = list[median_grey_kernel(list, 4, nullptr)];
    }
}

// Rows y < S/2 and y >= h - S/2 of column x (S/2 <= x < w - S/2, S <= h)
// of the grey median, from their window lists: called while the
// window's columns are still in the cache.
template <int S>
VELLUMAR_INLINE void median_border_rows(const int *img, std::ptrdiff_t h, std::ptrdiff_t x,
                                        int *o) {
    constexpr std::ptrdiff_t half = S / 2;
    int list[S * S];
    for (std::ptrdiff_t k = 0; k < 2 * half; ++k) {
        const std::ptrdiff_t y = k < half ? k : h - 2 * half + k;
        std::ptrdiff_t y0, y1;
        window_span(y, S, h, &y0, &y1);
        std::size_t n = 0;
        for (std::ptrdiff_t xx = x - half; xx <= x + half; ++xx)
            for (std::ptrdiff_t yy = y0; yy < y1; ++yy) list[n++] = img[h * xx + yy];
        o[y] = list[median_grey_kernel(list, n, nullptr)];
    }
}

// Grey median of the full windows of odd size 3 or 5, that is of the
// pixels at least S/2 rows and columns away from the border, by the
// selection networks: S^2 is odd, so the result is the window's middle
// value. Lanes of type T (8 bits when every sample is 0..255, else 32)
// in vectors of Bytes bytes.
template <typename T, int Bytes>
struct Lanes {
    typedef T V __attribute__((vector_size(Bytes)));
    static constexpr std::ptrdiff_t count = Bytes / static_cast<int>(sizeof(T));
};

template <typename V, typename T>
VELLUMAR_INLINE V load_lanes(const T *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V, typename T>
VELLUMAR_INLINE void store_lanes(T *p, const V &v) {
    std::memcpy(p, &v, sizeof v);
}

// buf holds (2 + S*S) arrays of stride >= h + lanes elements, zeroed: one
// source column in lane type, one result column, and the sorted vertical
// runs (S ranks) of S consecutive columns, column xs in slot xs % S.
// The first and last S/2 rows of each column made are chosen from their
// lists right after it. Returns false, having written part of out, when
// T has 8 bits and a sample lies outside 0..255.
// wide is scratch for one column of ints; large results are built there
// and streamed out.
template <int S, typename T, int Bytes>
VELLUMAR_INLINE bool median_network_kernel(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                           int *out, T *buf, std::ptrdiff_t stride, int *wide) {
    const bool stream = worth_streaming(static_cast<double>(w) * h * sizeof(int));
    typedef typename Lanes<T, Bytes>::V V;
    constexpr std::ptrdiff_t lanes = Lanes<T, Bytes>::count;
    constexpr std::ptrdiff_t half = S / 2;
    T *run = buf, *res = buf + stride, *ranks = buf + 2 * stride;
    const std::ptrdiff_t y_end = h - half;  // full windows: rows [half, y_end)
    std::ptrdiff_t done = 0;                // columns sorted into the slots
    for (std::ptrdiff_t x = half; x < w - half; ++x) {
        for (; done <= x + half; ++done) {
            const int *col = img + h * done;
            if (sizeof(T) == 1) {
                unsigned bad = 0;
                for (std::ptrdiff_t y = 0; y < h; ++y) {
                    bad |= static_cast<unsigned>(col[y]) >> 8;
                    run[y] = static_cast<T>(col[y]);
                }
                if (bad != 0) return false;
            } else {
                for (std::ptrdiff_t y = 0; y < h; ++y) run[y] = static_cast<T>(col[y]);
            }
            // Block k of the slot holds the S ranks of rows half + k*lanes
            // onward, one vector after another.
            T *slot = ranks + (done % S) * S * stride;
            for (std::ptrdiff_t y = half; y < y_end; y += lanes, slot += S * lanes) {
                V v[S];
                for (std::ptrdiff_t i = 0; i < S; ++i) v[i] = load_lanes<V>(run + y - half + i);
                if constexpr (S == 3)
                    sort3<LaneOps>(v);
                else
                    sort5<LaneOps>(v);
                for (std::ptrdiff_t i = 0; i < S; ++i) store_lanes(slot + i * lanes, v[i]);
            }
        }
        const T *slot[S];
        for (std::ptrdiff_t c = 0; c < S; ++c) slot[c] = ranks + ((x - half + c) % S) * S * stride;
        // The next source column is fetched into the cache meanwhile.
        const int *next = done < w ? img + h * done : nullptr;
        for (std::ptrdiff_t y = half, at = 0; y < y_end; y += lanes, at += S * lanes) {
            if (next != nullptr)
                for (std::ptrdiff_t k = y - half; k < y - half + lanes && k < h; k += 16)
                    __builtin_prefetch(next + k);
            // Unrolled so that the window stays in registers.
            V win[S * S];
#pragma GCC unroll 5
            for (std::ptrdiff_t c = 0; c < S; ++c)
#pragma GCC unroll 5
                for (std::ptrdiff_t r = 0; r < S; ++r)
                    win[c * S + r] = load_lanes<V>(slot[c] + at + r * lanes);
            if constexpr (S == 3)
                store_lanes(res + y, median9_of_sorted<LaneOps>(win));
            else
                store_lanes(res + y, median25_of_sorted<LaneOps>(win));
        }
        int *o = out + h * x;
        if (stream) {
            for (std::ptrdiff_t y = half; y < y_end; ++y) wide[y] = res[y];
            copy_ints(wide + half, o + half, y_end - half, true);
        } else {
            for (std::ptrdiff_t y = half; y < y_end; ++y) o[y] = res[y];
        }
        median_border_rows<S>(img, h, x, o);
    }
    end_streaming(stream);
    return true;
}

template <int S, typename T>
bool median_network_portable(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, int *out, T *buf,
                             std::ptrdiff_t stride, int *wide) {
    return median_network_kernel<S, T, 16>(img, w, h, out, buf, stride, wide);
}

#if VELLUMAR_HAVE_AVX2
template <int S, typename T>
VELLUMAR_AVX2 bool median_network_avx2(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                       int *out, T *buf, std::ptrdiff_t stride, int *wide) {
    return median_network_kernel<S, T, 32>(img, w, h, out, buf, stride, wide);
}

template <int S, typename T>
VELLUMAR_AVX512 bool median_network_avx512(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                           int *out, T *buf, std::ptrdiff_t stride, int *wide) {
    return median_network_kernel<S, T, 64>(img, w, h, out, buf, stride, wide);
}
#endif

template <int S, typename T>
bool median_network_run(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, int *out,
                        bool *done) {
    *done = false;
    const std::ptrdiff_t stride = (h + 64 + 63) / 64 * 64;  // h + lanes, whole vectors
    std::size_t len;
    Scratch<T> buf;
    Scratch<int> wide;
    if (!mul_size(static_cast<std::size_t>(stride), 2 + S * S, &len) || !buf.allocate(len, true) ||
        !wide.allocate(static_cast<std::size_t>(h)))
        return false;
#if VELLUMAR_HAVE_AVX2
    if (use_avx512()) {
        *done = median_network_avx512<S, T>(img, w, h, out, buf.get(), stride, wide.get());
        return true;
    }
    if (use_avx2()) {
        *done = median_network_avx2<S, T>(img, w, h, out, buf.get(), stride, wide.get());
        return true;
    }
#endif
    *done = median_network_portable<S, T>(img, w, h, out, buf.get(), stride, wide.get());
    return true;
}

// The full windows of a grey image (3 <= S = 3 or 5 <= w, h) by the
// networks, the rest by the window lists; false when scratch memory runs
// out before anything is decided.
template <int S>
bool median_grey_networks(const int *img, const Extent &e, int *out) {
    bool done;
    if (!median_network_run<S, std::uint8_t>(img, e.w, e.h, out, &done)) return false;
    if (!done && (!median_network_run<S, std::int32_t>(img, e.w, e.h, out, &done) || !done))
        return false;
    const std::ptrdiff_t half = S / 2;
    return median_by_lists(img, e, S, out, Skip{half, e.w - half, 0, e.h});
}

// 3 x 3 windows of grey pictures whose samples all lie in 0..255 (the
// median), or are mapped to bytes (black and eroded), in one pass over the
// picture: each source column is read once, narrowed to bytes (for the
// median checked: a sample outside 0..255 stops the pass, and the caller
// starts over on the int path, which rewrites every result), and sorted or
// reduced vertically into a ring of three processed columns; each result
// column is then made from the three ring columns it needs, many rows at a
// time, widened to ints and stored (streamed when the result is large).
// Everything between reading and storing stays within a few columns of
// scratch. (Maximum and minimum take no bytes at all: extreme3_kernel
// below works on the ints themselves.)
//
// The extremes are idempotent, so a window clipped at the border has the
// extreme of the window with the border row or column repeated: the byte
// columns carry one copy of their first and last rows above and below,
// and the ring repeats the first and last columns. The median is not; its
// network only makes the pixels whose window lies inside, the first and
// last rows of each column are chosen from their lists while those
// columns are still in the cache, and the first and last columns
// afterwards from their two-column lists.
// black: 0 where the window holds a sample equal to 0, else 255 (the
// minimum of the samples mapped to 0 and 255), for any ints; eroded: 0
// where the window lies inside and all its samples are 0, else 255 (the
// maximum of the mapped samples, with the first and last rows and
// columns set to 255).
enum class Three { maximum, minimum, median, black, eroded };

template <int Bytes>
struct ByteColumns {
    // Bytes samples as bytes; Bytes / 4 samples as ints and as bytes.
    typedef std::uint8_t B __attribute__((vector_size(Bytes)));
    typedef int I __attribute__((vector_size(Bytes)));
    typedef unsigned U __attribute__((vector_size(Bytes)));
    typedef std::uint8_t Q __attribute__((vector_size(Bytes / 4)));
    static constexpr std::ptrdiff_t ints = Bytes / 4;
};

// The finish of the grey extremes (ExtremeFinish) on one value and on a
// vector of them.
VELLUMAR_INLINE int finish_one(int v, const ExtremeFinish &fin) {
    if (!fin.apply) return v;
    v = v < fin.lo ? fin.lo : v;
    v = v > fin.hi ? fin.hi : v;
    return fin.subtract ? v - fin.e : v + fin.e;
}

template <typename I>
VELLUMAR_INLINE I finish_lanes(const I &in, const ExtremeFinish &fin) {
    if (!fin.apply) return in;
    I v = in;
    const I lo = fin.lo - I{}, hi = fin.hi - I{}, e = fin.e - I{};
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    return fin.subtract ? v - e : v + e;
}

// The larger (Max) or smaller of two ints.
template <bool Max>
VELLUMAR_INLINE int extreme_of(int a, int b) {
    return Max ? (a > b ? a : b) : (a < b ? a : b);
}

// The larger (maximum) or smaller (minimum) of two vectors.
template <Three Op, typename V>
VELLUMAR_INLINE V three_pick(const V &a, const V &b) {
    return Op == Three::maximum || Op == Three::eroded ? LaneOps::max(a, b) : LaneOps::min(a, b);
}

// Bytes of scratch per column array: a column with a row above and below,
// and a vector of slack so that whole vectors can be read past its end.
inline std::ptrdiff_t three_stride(std::ptrdiff_t h) { return (h + 2 + 64 + 63) / 64 * 64; }

// Arrays of three_stride(h) bytes that three_kernel takes.
constexpr std::ptrdiff_t three_arrays = 5;

// The bits of v as a vector of type T of the same size.
template <typename T, typename V>
VELLUMAR_INLINE T lanes_as(const V &v) {
    static_assert(sizeof(T) == sizeof(V), "same size");
    T t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}

// Non-temporal store of one int vector to a target aligned to its size
// (a plain store where the compiler offers none; GCC's builtins need the
// vector instruction set of the function they are inlined into, which the
// callers below provide).
template <typename I>
VELLUMAR_INLINE void stream_lanes(int *p, const I &v) {
#if defined(__clang__)
    __builtin_nontemporal_store(v, reinterpret_cast<I *>(p));
#elif VELLUMAR_HAVE_AVX2 && defined(__GNUC__)
    typedef long long L8 __attribute__((vector_size(64)));
    typedef long long L4 __attribute__((vector_size(32)));
    typedef long long L2 __attribute__((vector_size(16)));
#if defined(__SSE2__)
    constexpr bool have_sse2 = true;  // as every x86-64 build has
#else
    constexpr bool have_sse2 = false;
#endif
    if constexpr (sizeof(I) == 64)
        __builtin_ia32_movntdq512(reinterpret_cast<L8 *>(p), lanes_as<L8>(v));
    else if constexpr (sizeof(I) == 32)
        __builtin_ia32_movntdq256(reinterpret_cast<L4 *>(p), lanes_as<L4>(v));
    else if constexpr (sizeof(I) == 16 && have_sse2)
        __builtin_ia32_movntdq(reinterpret_cast<L2 *>(p), lanes_as<L2>(v));
    else
        store_lanes(p, v);
#else
    store_lanes(p, v);
#endif
}

// One int vector to p: streamed (p aligned to the vector's size) or
// stored plainly.
template <typename I>
VELLUMAR_INLINE void put_lanes(int *p, const I &v, bool stream) {
    if (stream)
        stream_lanes(p, v);
    else
        store_lanes(p, v);
}

// Bytes / 4 bytes from r as ints. GCC widens by more than one step lane
// by lane, so it is given the widening instruction itself where the
// vector width has one, and two steps elsewhere.
template <int Bytes>
VELLUMAR_INLINE typename ByteColumns<Bytes>::I widen_lanes(const std::uint8_t *r) {
    typedef ByteColumns<Bytes> C;
#if defined(__clang__)
    return __builtin_convertvector(load_lanes<typename C::Q>(r), typename C::I);
#else
#if VELLUMAR_HAVE_AVX2 && defined(__GNUC__)
    typedef char Sixteen __attribute__((vector_size(16)));
    if constexpr (Bytes == 64) {
        return __builtin_ia32_pmovzxbd512_mask(load_lanes<Sixteen>(r), typename C::I{},
                                               static_cast<unsigned short>(0xFFFF));
    } else if constexpr (Bytes == 32) {
        Sixteen q = Sixteen{};
        std::memcpy(&q, r, 8);
        return __builtin_ia32_pmovzxbd256(q);
    }
#endif
    typedef std::uint16_t H __attribute__((vector_size(Bytes / 2)));
    return __builtin_convertvector(__builtin_convertvector(load_lanes<typename C::Q>(r), H),
                                   typename C::I);
#endif
}

// run[y] = col[y] as a byte for y in [y0, y1), with every sample ORed
// into bad (whole vectors) or any (the rest); for black, 0 or 255 as
// col[y] is 0 or not (eroded likewise), and nothing is ORed. ahead, when not null, is
// fetched into the cache over the same rows.
template <Three Op, int Bytes>
VELLUMAR_INLINE void narrow_rows(const int *col, std::ptrdiff_t y0, std::ptrdiff_t y1,
                                 std::uint8_t *run, typename ByteColumns<Bytes>::U &bad,
                                 unsigned &any, const int *ahead) {
    typedef ByteColumns<Bytes> C;
    std::ptrdiff_t y = y0;
    for (; y + C::ints <= y1; y += C::ints) {
        const typename C::I v = load_lanes<typename C::I>(col + y);
        if (ahead != nullptr && y % 16 == 0) __builtin_prefetch(ahead + y);
        if constexpr (Op == Three::black || Op == Three::eroded) {
            store_lanes(run + y, __builtin_convertvector((v != 0) & 255, typename C::Q));
        } else {
            bad |= __builtin_convertvector(v, typename C::U);
            store_lanes(run + y, __builtin_convertvector(v, typename C::Q));
        }
    }
    for (; y < y1; ++y) {
        if constexpr (Op == Three::black || Op == Three::eroded) {
            run[y] = col[y] != 0 ? 255 : 0;
        } else {
            any |= static_cast<unsigned>(col[y]);
            run[y] = static_cast<std::uint8_t>(col[y]);
        }
    }
}

// The vertical step for the Bytes rows from yv: slot row y from rows
// y-1, y, y+1, which are run[y .. y+2] (run[0] repeats or stands for the
// row above the first). The median keeps the narrowed columns themselves
// as slots (it is narrowed straight into them) and has no such step.
template <Three Op, int Bytes>
VELLUMAR_INLINE void vertical_rows(const std::uint8_t *run, std::uint8_t *slot, std::ptrdiff_t yv) {
    typedef typename ByteColumns<Bytes>::B B;
    if constexpr (Op != Three::median)
        store_lanes(slot + yv, three_pick<Op>(three_pick<Op>(load_lanes<B>(run + yv),
                                                             load_lanes<B>(run + yv + 1)),
                                              load_lanes<B>(run + yv + 2)));
}

// The horizontal step for the Bytes rows from yv, from the slots of the
// window's three columns. The median sorts each column's three rows
// again for every window rather than keeping the sorted runs: that keeps
// the scratch a third of the size, within the first-level cache beside
// the source columns, and costs a few register operations per vector.
template <Three Op, int Bytes>
VELLUMAR_INLINE void horizontal_rows(const std::uint8_t *const *s, std::ptrdiff_t yv,
                                     std::uint8_t *res) {
    typedef typename ByteColumns<Bytes>::B B;
    if constexpr (Op == Three::median) {
        // Written out, not looped, so that the window stays in registers.
        B win[9] = {load_lanes<B>(s[0] + yv), load_lanes<B>(s[0] + yv + 1),
                    load_lanes<B>(s[0] + yv + 2), load_lanes<B>(s[1] + yv),
                    load_lanes<B>(s[1] + yv + 1), load_lanes<B>(s[1] + yv + 2),
                    load_lanes<B>(s[2] + yv), load_lanes<B>(s[2] + yv + 1),
                    load_lanes<B>(s[2] + yv + 2)};
        sort3<LaneOps>(win);
        sort3<LaneOps>(win + 3);
        sort3<LaneOps>(win + 6);
        store_lanes(res + yv, median9_of_sorted<LaneOps>(win));
    } else {
        store_lanes(res + yv, three_pick<Op>(three_pick<Op>(load_lanes<B>(s[0] + yv),
                                                            load_lanes<B>(s[1] + yv)),
                                             load_lanes<B>(s[2] + yv)));
    }
}

// Stores the byte results res[stored, ready) to o that fill whole
// vectors, widened and finished (streamed ones from where o is aligned),
// and advances stored.
template <int Bytes>
VELLUMAR_INLINE void store_rows(int *o, const std::uint8_t *res, std::ptrdiff_t ready,
                                std::ptrdiff_t &stored, bool stream, const ExtremeFinish &fin) {
    constexpr std::ptrdiff_t ints = ByteColumns<Bytes>::ints;
    if (stream)
        for (; stored < ready && reinterpret_cast<std::uintptr_t>(o + stored) % Bytes != 0;
             ++stored)
            o[stored] = finish_one(res[stored], fin);
    for (; stored + ints <= ready; stored += ints)
        put_lanes(o + stored, finish_lanes(widen_lanes<Bytes>(res + stored), fin), stream);
}

// buf: three_arrays zeroed arrays of stride bytes: the narrowed column
// (run[1 + y] for row y; the median narrows into the slot instead), the
// result column, then the ring of three slots. False, with part of out
// written, when a sample lies outside 0..255.
//
// One pass over the rows per result column reads the next source column
// (narrowing it and making its slot) and makes and stores the result
// column a few vectors of rows behind, so that reading and writing go on
// together.
template <Three Op, int Bytes>
VELLUMAR_INLINE bool three_kernel(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                  const ExtremeFinish &finish, int *out, std::uint8_t *buf,
                                  std::ptrdiff_t stride) {
    const ExtremeFinish fin = finish;  // kept in registers, as in extreme3_kernel
    typedef ByteColumns<Bytes> C;
    typedef typename C::U U;
    constexpr std::ptrdiff_t ints = C::ints;
    constexpr bool median = Op == Three::median;
    const bool stream = worth_streaming(static_cast<double>(w) * h * sizeof(int));
    std::uint8_t *res = buf + stride, *ring = buf + 2 * stride;
    auto slot = [&](std::ptrdiff_t xs) { return ring + (xs % 3) * stride; };
    // Where column xs is narrowed to.
    auto run_of = [&](std::ptrdiff_t xs) { return median ? slot(xs) : buf; };
    // The median makes columns 1 .. w-2, rows 1 .. h-2 by the network;
    // eroded makes rows 1 .. h-2 and sets the rest to 255.
    constexpr bool eroded = Op == Three::eroded;
    const std::ptrdiff_t x_begin = median ? 1 : 0, x_end = median ? w - 1 : w;
    const std::ptrdiff_t y_begin = median || eroded ? 1 : 0, y_end = median || eroded ? h - 1 : h;
    U bad = U{};
    unsigned any = 0;
    std::ptrdiff_t done = 0;  // columns whose slots are made
    for (std::ptrdiff_t x = x_begin; x < x_end; ++x) {
        const std::ptrdiff_t last = x + 1 < w ? x + 1 : w - 1;
        for (; done < last; ++done) {  // the first columns, before any result
            std::uint8_t *run = run_of(done);
            narrow_rows<Op, Bytes>(img + h * done, 0, h, run + 1, bad, any, nullptr);
            run[0] = run[1];
            run[h + 1] = run[h];
            for (std::ptrdiff_t yv = 0; yv < h; yv += Bytes)
                vertical_rows<Op, Bytes>(run, slot(done), yv);
        }
        const bool fresh = done == last;  // column last is read in this pass
        std::uint8_t *run = run_of(last);
        const int *col = img + h * last;
        const int *ahead = fresh && last + 1 < w ? col + h : nullptr;
        const std::uint8_t *s[3] = {slot(x > 0 ? x - 1 : 0), slot(x), slot(last)};
        int *o = out + h * x;
        const bool blank = eroded && (x == 0 || x == w - 1);  // all 255, stored at the end
        std::ptrdiff_t stored = blank ? y_end : y_begin;  // result rows [y_begin, stored) are in out
        // The pass at yv narrows the source rows from yv, stores the result
        // rows made by earlier passes, and makes the slot and result rows
        // from yc, two vectors of rows behind: no pass reads what it wrote
        // (the median's slot rows up to yc + Bytes + 1 are narrowed by then).
        for (std::ptrdiff_t yv = 0; yv - 2 * Bytes < h; yv += Bytes) {
            if (fresh && yv < h) {
                narrow_rows<Op, Bytes>(col, yv, yv + Bytes < h ? yv + Bytes : h, run + 1, bad, any,
                                   ahead);
                if (yv == 0) run[0] = run[1];
                if (yv + Bytes >= h) run[h + 1] = run[h];
            }
            const std::ptrdiff_t yc = yv - 2 * Bytes;
            if (yc > stored) store_rows<Bytes>(o, res, yc < y_end ? yc : y_end, stored, stream, fin);
            if (yc >= 0) {
                if (fresh) vertical_rows<Op, Bytes>(run, slot(last), yc);
                horizontal_rows<Op, Bytes>(s, yc, res);
            }
        }
        // The rows made by the last passes, in whole vectors as well.
        store_rows<Bytes>(o, res, y_end, stored, stream, fin);
        for (; stored < y_end; ++stored) o[stored] = finish_one(res[stored], fin);
        if (fresh) ++done;
        if constexpr (eroded) {
            if (blank) {
                for (std::ptrdiff_t y = 0; y < h; ++y) o[y] = 255;
            } else {
                o[0] = 255;
                o[h - 1] = 255;
            }
        }
        if constexpr (median) median_border_rows<3>(img, h, x, o);
        for (std::ptrdiff_t i = 0; i < ints; ++i) any |= bad[i];
        if (any > 255) break;
    }
    end_streaming(stream);
    return any <= 255;
}

template <Three Op>
bool three_portable(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, const ExtremeFinish &fin,
                    int *out, std::uint8_t *buf, std::ptrdiff_t stride) {
    return three_kernel<Op, 16>(img, w, h, fin, out, buf, stride);
}

#if VELLUMAR_HAVE_AVX2
template <Three Op>
VELLUMAR_AVX2 bool three_avx2(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                              const ExtremeFinish &fin, int *out, std::uint8_t *buf,
                              std::ptrdiff_t stride) {
    return three_kernel<Op, 32>(img, w, h, fin, out, buf, stride);
}

template <Three Op>
VELLUMAR_AVX512 bool three_avx512(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                  const ExtremeFinish &fin, int *out, std::uint8_t *buf,
                                  std::ptrdiff_t stride) {
    return three_kernel<Op, 64>(img, w, h, fin, out, buf, stride);
}
#endif

// The 3 x 3 window of every pixel (for the median: of every pixel whose
// window lies inside, with the first and last rows) when all samples are
// 8-bit; false when they are not or scratch runs out, and the caller then
// makes every result another way.
template <Three Op>
bool three_bytes(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, const ExtremeFinish &fin,
                 int *out) {
    const std::ptrdiff_t stride = three_stride(h);
    std::size_t len;
    Scratch<std::uint8_t> buf;
    if (!mul_size(static_cast<std::size_t>(stride), static_cast<std::size_t>(three_arrays), &len) ||
        !buf.allocate(len, true))
        return false;
#if VELLUMAR_HAVE_AVX2
    if (use_avx512()) return three_avx512<Op>(img, w, h, fin, out, buf.get(), stride);
    if (use_avx2()) return three_avx2<Op>(img, w, h, fin, out, buf.get(), stride);
#endif
    return three_portable<Op>(img, w, h, fin, out, buf.get(), stride);
}

// Grey 3 x 3 maximum and minimum straight on the ints, for any samples:
// both are idempotent, so a window clipped at the border has the extreme
// of the window with the border row or column repeated, and nothing needs
// narrowing, checking or scratch memory. Each result column runs down its
// rows a vector at a time: the extreme across the three source columns
// (cur), and the same for the vectors above and below (prev, next); the
// rows just above and below cur are shifted in from those, in registers,
// so that no vector is stored and read back.

// Lanes S .. S + n - 1 of the 2n lanes of lo followed by hi (n lanes each).
template <int S, typename I, std::size_t... K>
VELLUMAR_INLINE I lanes_from(const I &lo, const I &hi, std::index_sequence<K...>) {
#if defined(__clang__)
    return __builtin_shufflevector(lo, hi, static_cast<int>(K + S)...);
#else
    return __builtin_shuffle(lo, hi, I{static_cast<int>(K + S)...});
#endif
}

// The extreme across three columns at rows y on.
template <Three Op, typename I>
VELLUMAR_INLINE I across3(const int *a, const int *b, const int *c, std::ptrdiff_t y) {
    return three_pick<Op>(three_pick<Op>(load_lanes<I>(a + y), load_lanes<I>(b + y)),
                          load_lanes<I>(c + y));
}

// Finished results of the rows of cur, from the row above them (the last
// lane of prev), their own and the row below them (the first lane of next).
template <Three Op, typename I>
VELLUMAR_INLINE I extreme3_rows(const I &prev, const I &cur, const I &next,
                                const ExtremeFinish &fin) {
    constexpr std::size_t lanes = sizeof(I) / sizeof(int);
    typedef std::make_index_sequence<lanes> Lanes;
    const I up = lanes_from<static_cast<int>(lanes) - 1>(prev, cur, Lanes{});
    const I down = lanes_from<1>(cur, next, Lanes{});
    return finish_lanes(three_pick<Op>(three_pick<Op>(up, cur), down), fin);
}

template <bool Max, int Bytes>
VELLUMAR_INLINE void extreme3_kernel(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                     const ExtremeFinish &finish, int *out) {
    // A copy, which the stores to out cannot change, so that the finish
    // stays in registers.
    const ExtremeFinish fin = finish;
    typedef typename ByteColumns<Bytes>::I I;
    constexpr std::ptrdiff_t lanes = ByteColumns<Bytes>::ints;
    constexpr Three op = Max ? Three::maximum : Three::minimum;
    const bool stream = worth_streaming(static_cast<double>(w) * h * sizeof(int));
    for (std::ptrdiff_t x = 0; x < w; ++x) {
        const int *a = img + h * (x > 0 ? x - 1 : 0), *b = img + h * x,
                  *c = img + h * (x + 1 < w ? x + 1 : w - 1);
        // The column that comes in next is fetched into the cache meanwhile.
        const int *ahead = x + 2 < w ? img + h * (x + 2) : nullptr;
        int *o = out + h * x;
        // Extreme across the three columns at row y.
        auto across = [&](std::ptrdiff_t y) {
            return extreme_of<Max>(extreme_of<Max>(a[y], b[y]), c[y]);
        };
        if (h < 2 * lanes) {
            for (std::ptrdiff_t y = 0; y < h; ++y) {
                const int up = across(y > 0 ? y - 1 : 0), down = across(y + 1 < h ? y + 1 : h - 1);
                o[y] = finish_one(extreme_of<Max>(extreme_of<Max>(up, across(y)), down), fin);
            }
            continue;
        }
        // Streamed stores start where o is aligned; the rows before, and
        // those after the last whole vector, go through a vector made in
        // full and copied out in part.
        int part[lanes];
        const std::ptrdiff_t first = stream ? first_aligned<Bytes>(o, 0, lanes) : 0;
        if (first > 0) {
            store_lanes(part, extreme3_rows<op>(I{} + across(0), across3<op, I>(a, b, c, 0),
                                                across3<op, I>(a, b, c, lanes), fin));
            for (std::ptrdiff_t k = 0; k < first; ++k) o[k] = part[k];
        }
        std::ptrdiff_t y = first;
        I prev = I{} + across(y > 0 ? y - 1 : 0), cur = across3<op, I>(a, b, c, y);
        for (; y + 2 * lanes <= h; y += lanes) {
            if (ahead != nullptr && (y - first) % 16 == 0) __builtin_prefetch(ahead + y);
            const I next = across3<op, I>(a, b, c, y + lanes);
            put_lanes(o + y, extreme3_rows<op>(prev, cur, next, fin), stream);
            prev = cur;
            cur = next;
        }
        // y + lanes <= h here: one more whole vector.
        put_lanes(o + y, extreme3_rows<op>(prev, cur, I{} + across(y + lanes < h ? y + lanes : h - 1), fin),
                  stream);
        y += lanes;
        if (y < h) {
            const std::ptrdiff_t yt = h - lanes;  // >= lanes: the last vector of rows
            store_lanes(part, extreme3_rows<op>(I{} + across(yt - 1), across3<op, I>(a, b, c, yt),
                                                I{} + across(h - 1), fin));
            for (; y < h; ++y) o[y] = part[y - yt];
        }
    }
    end_streaming(stream);
}

template <bool Max>
void extreme3_portable(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                       const ExtremeFinish &fin, int *out) {
    extreme3_kernel<Max, 16>(img, w, h, fin, out);
}

#if VELLUMAR_HAVE_AVX2
template <bool Max>
VELLUMAR_AVX2 void extreme3_avx2(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                 const ExtremeFinish &fin, int *out) {
    extreme3_kernel<Max, 32>(img, w, h, fin, out);
}

template <bool Max>
VELLUMAR_AVX512 void extreme3_avx512(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                     const ExtremeFinish &fin, int *out) {
    extreme3_kernel<Max, 64>(img, w, h, fin, out);
}
#endif

template <bool Max>
void extreme3(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, const ExtremeFinish &fin,
              int *out) {
#if VELLUMAR_HAVE_AVX2
    if (use_avx512()) return extreme3_avx512<Max>(img, w, h, fin, out);
    if (use_avx2()) return extreme3_avx2<Max>(img, w, h, fin, out);
#endif
    extreme3_portable<Max>(img, w, h, fin, out);
}

// The grey 3 x 3 median (3 <= w, h) on bytes with the first and last
// columns by median_edge_column, or when a sample is not 8-bit by the int
// networks and the rest by the window lists. False when
// scratch memory runs out before anything is decided.
bool median_grey_three(const int *img, const Extent &e, int *out) {
    if (three_bytes<Three::median>(img, e.w, e.h, ExtremeFinish{}, out)) {
        median_edge_column(img, e.w, e.h, 0, out);
        median_edge_column(img, e.w, e.h, e.w - 1, out);
        return true;
    }
    bool done;
    if (!median_network_run<3, std::int32_t>(img, e.w, e.h, out, &done) || !done) return false;
    return median_by_lists(img, e, 3, out, Skip{1, e.w - 1, 0, e.h});
}

// Pixel by pixel in list order (columns outer, rows inner): the distances
// from p to every pixel within S - 1 rows and columns go into a 2-d prefix
// sum, from which the total of p over each window that holds p is four
// look-ups. A window's choice changes only on a strictly smaller total, so
// among equal totals the pixel first in list order stays chosen.
bool median_by_box_sums(const int *img, const Extent &e, std::ptrdiff_t s, int *out) {
    const std::ptrdiff_t reach_y = clipped(s - 1, e.h - 1), reach_x = clipped(s - 1, e.w - 1);
    const std::ptrdiff_t bh = 2 * reach_y + 1, bw = 2 * reach_x + 1, ph = bh + 1;
    const std::size_t plane = static_cast<std::size_t>(e.plane);
    std::size_t box_len;
    Scratch<long long> prefix, best;
    Scratch<std::ptrdiff_t> best_at;
    if (!mul_size(static_cast<std::size_t>(ph), static_cast<std::size_t>(bw + 1), &box_len) ||
        !prefix.allocate(box_len, true) || !best.allocate(plane) || !best_at.allocate(plane))
        return false;
    for (std::size_t i = 0; i < plane; ++i) best[i] = std::numeric_limits<long long>::max();
    const std::ptrdiff_t half = s / 2;
    long long *P = prefix.get();  // P[i + ph * j]: sum over box rows < i, columns < j
    for (std::ptrdiff_t xp = 0; xp < e.w; ++xp) {
        for (std::ptrdiff_t yp = 0; yp < e.h; ++yp) {
            const std::ptrdiff_t at = yp + e.h * xp;
            // Row 0 and column 0 of P stay zero from the allocation.
            for (std::ptrdiff_t j = 0; j < bw; ++j) {
                const std::ptrdiff_t xq = xp + j - reach_x;
                const long long *left = P + ph * j;
                long long *here = P + ph * (j + 1);
                long long run = 0;
                const bool col_inside = xq >= 0 && xq < e.w;
                for (std::ptrdiff_t i = 0; i < bh; ++i) {
                    const std::ptrdiff_t yq = yp + i - reach_y;
                    if (col_inside && yq >= 0 && yq < e.h) {
                        const std::ptrdiff_t q = yq + e.h * xq;
                        long long dist = 0;
                        for (std::ptrdiff_t c = 0; c < e.d; ++c) {
                            const long long diff = static_cast<long long>(img[at + e.plane * c]) -
                                                   img[q + e.plane * c];
                            dist += diff < 0 ? -diff : diff;
                        }
                        run += dist;
                    }
                    here[i + 1] = left[i + 1] + run;
                }
            }
            // Outputs whose window holds p: rows yp - S + 1 + S/2 .. yp + S/2.
            std::ptrdiff_t yo0 = yp - (s - 1) + half, yo1 = yp + half;
            std::ptrdiff_t xo0 = xp - (s - 1) + half, xo1 = xp + half;
            if (yo0 < 0) yo0 = 0;
            if (xo0 < 0) xo0 = 0;
            if (yo1 > e.h - 1) yo1 = e.h - 1;
            if (xo1 > e.w - 1) xo1 = e.w - 1;
            for (std::ptrdiff_t xo = xo0; xo <= xo1; ++xo) {
                std::ptrdiff_t c0, c1;
                window_span(xo, s, e.w, &c0, &c1);
                const std::ptrdiff_t j0 = c0 - xp + reach_x, j1 = c1 - xp + reach_x;
                for (std::ptrdiff_t yo = yo0; yo <= yo1; ++yo) {
                    std::ptrdiff_t r0, r1;
                    window_span(yo, s, e.h, &r0, &r1);
                    const std::ptrdiff_t i0 = r0 - yp + reach_y, i1 = r1 - yp + reach_y;
                    const long long total =
                        P[i1 + ph * j1] - P[i0 + ph * j1] - P[i1 + ph * j0] + P[i0 + ph * j0];
                    const std::ptrdiff_t o = yo + e.h * xo;
                    if (total < best[o]) {
                        best[o] = total;
                        best_at[o] = at;
                    }
                }
            }
        }
    }
    for (std::ptrdiff_t o = 0; o < e.plane; ++o) copy_pixel(img, e, best_at[o], o, out);
    return true;
}

}  // namespace

void median_image(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t d,
                  std::ptrdiff_t s, int *out, MedianMethod method) {
    const Extent e{w, h, d, w * h};
    if (method == MedianMethod::automatic) {
        // Steps per pixel of each method, roughly.
        const double n = static_cast<double>(clipped(s, w)) * static_cast<double>(clipped(s, h));
        const double box = (2.0 * clipped(s - 1, h - 1) + 1) * (2.0 * clipped(s - 1, w - 1) + 1) *
                               (static_cast<double>(d) + 2) + 4 * n;
        const double lists = n * n / 2 * static_cast<double>(d) + n * static_cast<double>(d);
        method = d > 1 && box < lists ? MedianMethod::box_sums : MedianMethod::window_list;
        if (d == 1 && (s == 3 || s == 5)) method = MedianMethod::networks;
    }
    if (method == MedianMethod::networks && d == 1 && w >= s && h >= s) {
        if (s == 3 && median_grey_three(img, e, out)) return;
        if (s == 5 && median_grey_networks<5>(img, e, out)) return;
    }
    if (method == MedianMethod::box_sums && median_by_box_sums(img, e, s, out)) return;
    if (median_by_lists(img, e, s, out)) return;
    // Without scratch memory the image is passed through unchanged.
    copy_image(img, e, out);
}

namespace {

// Extremes by channel sum. Better(a, b) is true when a sum a must replace
// the current choice b (strictly larger for the maximum, strictly smaller
// for the minimum).
template <typename Better>
void extreme_direct(const int *img, const Extent &e, std::ptrdiff_t s, int *out, Better better) {
    for (std::ptrdiff_t x = 0; x < e.w; ++x) {
        std::ptrdiff_t x0, x1;
        window_span(x, s, e.w, &x0, &x1);
        for (std::ptrdiff_t y = 0; y < e.h; ++y) {
            std::ptrdiff_t y0, y1;
            window_span(y, s, e.h, &y0, &y1);
            std::ptrdiff_t best = -1;
            long long best_sum = 0;
            for (std::ptrdiff_t xx = x0; xx < x1; ++xx) {
                for (std::ptrdiff_t yy = y0; yy < y1; ++yy) {
                    const std::ptrdiff_t idx = yy + e.h * xx;
                    long long sum = 0;
                    for (std::ptrdiff_t c = 0; c < e.d; ++c) sum += img[idx + e.plane * c];
                    if (best < 0 || better(sum, best_sum)) {
                        best = idx;
                        best_sum = sum;
                    }
                }
            }
            copy_pixel(img, e, best, y + e.h * x, out);
        }
    }
}

// The same choice in two passes of S steps each instead of S^2. Within
// one column the first best row wins; across columns the first best
// column wins; together that is the first best pixel in list order.
template <typename Better>
void extreme_filter(const int *img, const Extent &e, std::ptrdiff_t s, int *out, Better better) {
    const std::size_t plane = static_cast<std::size_t>(e.plane), rows = static_cast<std::size_t>(e.h);
    Scratch<long long> sums, col_best, best;
    Scratch<std::ptrdiff_t> col_at, at;
    if (!sums.allocate(plane) || !col_best.allocate(plane) || !col_at.allocate(plane) ||
        !best.allocate(rows) || !at.allocate(rows)) {
        extreme_direct(img, e, s, out, better);
        return;
    }
    for (std::ptrdiff_t i = 0; i < e.plane; ++i) sums[i] = img[i];
    for (std::ptrdiff_t c = 1; c < e.d; ++c) {
        const int *ch = img + e.plane * c;
        for (std::ptrdiff_t i = 0; i < e.plane; ++i) sums[i] += ch[i];
    }
    // Vertical pass: the best pixel of each column's share of the window.
    for (std::ptrdiff_t x = 0; x < e.w; ++x) {
        const long long *col = sums.get() + e.h * x;
        for (std::ptrdiff_t y = 0; y < e.h; ++y) {
            std::ptrdiff_t y0, y1;
            window_span(y, s, e.h, &y0, &y1);
            std::ptrdiff_t r = y0;
            for (std::ptrdiff_t yy = y0 + 1; yy < y1; ++yy)
                if (better(col[yy], col[r])) r = yy;
            col_best[y + e.h * x] = col[r];
            col_at[y + e.h * x] = r + e.h * x;
        }
    }
    // Horizontal pass over the window's columns, left to right.
    for (std::ptrdiff_t x = 0; x < e.w; ++x) {
        std::ptrdiff_t x0, x1;
        window_span(x, s, e.w, &x0, &x1);
        for (std::ptrdiff_t y = 0; y < e.h; ++y) {
            best[y] = col_best[y + e.h * x0];
            at[y] = col_at[y + e.h * x0];
        }
        for (std::ptrdiff_t xx = x0 + 1; xx < x1; ++xx) {
            const long long *cb = col_best.get() + e.h * xx;
            const std::ptrdiff_t *ca = col_at.get() + e.h * xx;
            for (std::ptrdiff_t y = 0; y < e.h; ++y) {
                if (better(cb[y], best[y])) {
                    best[y] = cb[y];
                    at[y] = ca[y];
                }
            }
        }
        for (std::ptrdiff_t y = 0; y < e.h; ++y) copy_pixel(img, e, at[y], y + e.h * x, out);
    }
}

// Grey extremes. With one channel the chosen pixel's value is the window
// extreme itself, whichever of several equal pixels wins, and the extreme
// of a clipped window is separable: the extreme over the window's part of
// each column, then over the window's columns. Both passes run over whole
// columns (contiguous rows) so that they vectorise.

// vm[y] = extreme of col over rows [y - above, y - above + S), for the
// rows [lo, hi) whose window lies inside the column.
template <bool Max, int S>
VELLUMAR_INLINE void interior_extreme(const int *col, std::ptrdiff_t lo, std::ptrdiff_t hi,
                                      std::ptrdiff_t above, int *vm) {
    if (hi <= lo) return;
    const int *first = col + (lo - above);  // lo == above here
    for (std::ptrdiff_t i = 0; i < hi - lo; ++i) {
        int v = first[i];
        for (int t = 1; t < S; ++t) v = extreme_of<Max>(v, first[i + t]);
        vm[lo + i] = v;
    }
}

// vm[y] = extreme of col over rows [y - s/2, y - s/2 + s) within 0..h-1.
template <bool Max>
VELLUMAR_INLINE void column_extreme(const int *col, std::ptrdiff_t h, std::ptrdiff_t s, int *vm) {
    const std::ptrdiff_t above = s / 2, below = s - 1 - above;
    const std::ptrdiff_t lo = above < h ? above : h;
    const std::ptrdiff_t hi = h - below > lo ? h - below : lo;
    auto clipped_row = [&](std::ptrdiff_t y) {
        std::ptrdiff_t y0, y1;
        window_span(y, s, h, &y0, &y1);
        int v = col[y0];
        for (std::ptrdiff_t yy = y0 + 1; yy < y1; ++yy) v = extreme_of<Max>(v, col[yy]);
        vm[y] = v;
    };
    for (std::ptrdiff_t y = 0; y < lo; ++y) clipped_row(y);
    switch (s) {  // small windows in one pass
    case 2: interior_extreme<Max, 2>(col, lo, hi, above, vm); break;
    case 3: interior_extreme<Max, 3>(col, lo, hi, above, vm); break;
    case 4: interior_extreme<Max, 4>(col, lo, hi, above, vm); break;
    case 5: interior_extreme<Max, 5>(col, lo, hi, above, vm); break;
    default:
        for (std::ptrdiff_t y = lo; y < hi; ++y) vm[y] = col[y - above];
        for (std::ptrdiff_t t = 1; t < s && lo < hi; ++t) {
            const std::ptrdiff_t shift = t - above;
            for (std::ptrdiff_t y = lo; y < hi; ++y) vm[y] = extreme_of<Max>(vm[y], col[y + shift]);
        }
    }
    for (std::ptrdiff_t y = hi; y < h; ++y) clipped_row(y);
}

// o[y] = extreme of the K columns cols[0..K) at row y.
template <bool Max, int K>
VELLUMAR_INLINE void across_columns(const int *const *cols, std::ptrdiff_t h, int *o) {
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        int v = cols[0][y];
        for (int k = 1; k < K; ++k) v = extreme_of<Max>(v, cols[k][y]);
        o[y] = v;
    }
}

// ring holds the column extremes of min(sx, w) = slots consecutive
// columns, column xs in slot xs % slots, and one more column. The window spans sy rows and sx columns.
template <bool Max>
VELLUMAR_INLINE void grey_extreme_kernel(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                         std::ptrdiff_t sx, std::ptrdiff_t sy, const ExtremeFinish &fin,
                                         int *out, int *ring) {
    const std::ptrdiff_t slots = sx < w ? sx : w;
    // Large results are built column by column in the slot after the
    // ring and streamed out.
    const bool stream = worth_streaming(static_cast<double>(w) * h * sizeof(int));
    std::ptrdiff_t done = 0;  // columns whose extremes are in the ring
    for (std::ptrdiff_t x = 0; x < w; ++x) {
        std::ptrdiff_t x0, x1;
        window_span(x, sx, w, &x0, &x1);
        for (; done < x1; ++done)
            column_extreme<Max>(img + h * done, h, sy, ring + h * (done % slots));
        int *o = stream ? ring + h * slots : out + h * x;
        const int *cols[5];
        const std::ptrdiff_t count = x1 - x0;
        if (count <= 5) {  // small windows in one pass
            for (std::ptrdiff_t k = 0; k < count; ++k) cols[k] = ring + h * ((x0 + k) % slots);
            switch (count) {
            case 1: across_columns<Max, 1>(cols, h, o); break;
            case 2: across_columns<Max, 2>(cols, h, o); break;
            case 3: across_columns<Max, 3>(cols, h, o); break;
            case 4: across_columns<Max, 4>(cols, h, o); break;
            default: across_columns<Max, 5>(cols, h, o); break;
            }
        } else {
            const int *first = ring + h * (x0 % slots);
            for (std::ptrdiff_t y = 0; y < h; ++y) o[y] = first[y];
            for (std::ptrdiff_t xs = x0 + 1; xs < x1; ++xs) {
                const int *vm = ring + h * (xs % slots);
                for (std::ptrdiff_t y = 0; y < h; ++y) o[y] = extreme_of<Max>(o[y], vm[y]);
            }
        }
        if (fin.apply) {
            const int lo = fin.lo, hi = fin.hi, e = fin.e;
            if (fin.subtract) {
                for (std::ptrdiff_t y = 0; y < h; ++y) {
                    const int v = o[y] < lo ? lo : o[y];
                    o[y] = (v > hi ? hi : v) - e;
                }
            } else {
                for (std::ptrdiff_t y = 0; y < h; ++y) {
                    const int v = o[y] < lo ? lo : o[y];
                    o[y] = (v > hi ? hi : v) + e;
                }
            }
        }
        if (stream) copy_ints(o, out + h * x, h, true);
    }
    end_streaming(stream);
}

template <bool Max>
void grey_extreme_portable(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t sx,
                           std::ptrdiff_t sy, const ExtremeFinish &fin, int *out, int *ring) {
    grey_extreme_kernel<Max>(img, w, h, sx, sy, fin, out, ring);
}

#if VELLUMAR_HAVE_AVX2
template <bool Max>
VELLUMAR_AVX2 void grey_extreme_avx2(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                     std::ptrdiff_t sx, std::ptrdiff_t sy, const ExtremeFinish &fin,
                                     int *out, int *ring) {
    grey_extreme_kernel<Max>(img, w, h, sx, sy, fin, out, ring);
}
#endif

template <bool Max>
bool grey_extreme(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t sx,
                  std::ptrdiff_t sy, const ExtremeFinish &fin, int *out) {
    if (sx == 3 && sy == 3) {
        extreme3<Max>(img, w, h, fin, out);
        return true;
    }
    Scratch<int> ring;
    const std::ptrdiff_t slots = clipped(sx, w);
    std::size_t len;
    if (!mul_size(static_cast<std::size_t>(slots) + 1, static_cast<std::size_t>(h), &len) ||
        !ring.allocate(len))
        return false;
#if VELLUMAR_HAVE_AVX2
    if (use_avx2()) {
        grey_extreme_avx2<Max>(img, w, h, sx, sy, fin, out, ring.get());
        return true;
    }
#endif
    grey_extreme_portable<Max>(img, w, h, sx, sy, fin, out, ring.get());
    return true;
}

struct Larger {
    bool operator()(long long a, long long b) const { return a > b; }
};
struct Smaller {
    bool operator()(long long a, long long b) const { return a < b; }
};

enum class Choice { median, maximum, minimum };

void window_filter(const int *img, const int *wp, const int *hp, const int *dp, const int *sp,
                   int *out, Choice choice) {
    const int w = *wp, h = *hp, d = *dp;
    std::size_t n;
    if (w <= 0 || h <= 0 || d <= 0 || !image_size(w, h, d, &n)) return;
    const Extent e{w, h, d, static_cast<std::ptrdiff_t>(w) * h};
    const std::ptrdiff_t s = *sp;
    // A window of size 1 holds only the pixel itself; below 1 there is no
    // window to choose from and the pixel is kept as well.
    if (s <= 1) {
        copy_image(img, e, out);
        return;
    }
    switch (choice) {
    case Choice::median: median_image(img, e.w, e.h, e.d, s, out, MedianMethod::automatic); break;
    case Choice::maximum:
        if (e.d != 1 || !grey_extreme<true>(img, e.w, e.h, s, s, ExtremeFinish{}, out))
            extreme_filter(img, e, s, out, Larger());
        break;
    case Choice::minimum:
        if (e.d != 1 || !grey_extreme<false>(img, e.w, e.h, s, s, ExtremeFinish{}, out))
            extreme_filter(img, e, s, out, Smaller());
        break;
    }
}

}  // namespace

bool window_black3(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, int *out) {
    return three_bytes<Three::black>(img, w, h, ExtremeFinish{}, out);
}

bool window_all_black3(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, int *out) {
    return three_bytes<Three::eroded>(img, w, h, ExtremeFinish{}, out);
}

bool window_maximum(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t sx,
                    std::ptrdiff_t sy, const ExtremeFinish &fin, int *out) {
    return grey_extreme<true>(img, w, h, sx, sy, fin, out);
}

bool window_minimum(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t sx,
                    std::ptrdiff_t sy, const ExtremeFinish &fin, int *out) {
    return grey_extreme<false>(img, w, h, sx, sy, fin, out);
}

}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void block_median_filter(int *img, int *w, int *h, int *d, int *s, int *out) {
    window_filter(img, w, h, d, s, out, Choice::median);
}

void maximum_filter(int *img, int *w, int *h, int *d, int *s, int *out) {
    window_filter(img, w, h, d, s, out, Choice::maximum);
}

void minimum_filter(int *img, int *w, int *h, int *d, int *s, int *out) {
    window_filter(img, w, h, d, s, out, Choice::minimum);
}

}  // extern "C"
