// Bilinear scaling by 2 on both axes in 32-bit integer lanes (see
// scale_x2.h for why the sums give the kernel's results exactly).
//
// A result column is formed sixteen source rows (32 result rows, two
// lines) to a vector block, and each block is stored as soon as it is
// formed, so that the stores go on while the next block is computed.
// Result column 2c + 1 follows column 2c in memory, so the columns of a
// picture, taken in order, write the result plane from start to end; for
// large results the blocks are placed on the lines of the result and
// written with streaming stores, whole lines straight to memory without
// reading them first.
#include "geometry/scale_x2.h"

#include <cstdint>

#include "geometry/kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define VELLUMAR_X2_AVX512 1
#define X2_TARGET __attribute__((target("avx2,avx512f")))
#else
#define VELLUMAR_X2_AVX512 0
#endif

namespace vellumar {
namespace detail {

bool x2_in_range(const int *s, std::ptrdiff_t n) {
    // v + 2^29 (modulo 2^32) is below 2^30 exactly for v in [-2^29, 2^29).
    std::uint32_t any = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) any |= static_cast<std::uint32_t>(s[i]) + 0x20000000u;
    return (any >> 30) == 0;
}

#if VELLUMAR_X2_AVX512
namespace {

// trunc(s / 2) and trunc(s / 4): the floor divisions by shifts, with 1 or
// 3 added to negative sums first. The zero-masked shifts with every lane
// selected are the plain instructions; the unmasked intrinsics start from
// an undefined register, which some compilers warn about.
constexpr __mmask16 kAll = 0xFFFF;
X2_TARGET inline __m512i half(__m512i s) {
    return _mm512_maskz_srai_epi32(kAll, _mm512_add_epi32(s, _mm512_maskz_srli_epi32(kAll, s, 31)), 1);
}
X2_TARGET inline __m512i quarter(__m512i s) {
    const __m512i neg = _mm512_maskz_srli_epi32(kAll, _mm512_maskz_srai_epi32(kAll, s, 31), 30);
    return _mm512_maskz_srai_epi32(kAll, _mm512_add_epi32(s, neg), 2);
}

X2_TARGET inline __m512i load(const int *p) { return _mm512_loadu_si512(static_cast<const void *>(p)); }

X2_TARGET inline __mmask16 first(std::ptrdiff_t n) { return static_cast<__mmask16>((1u << n) - 1); }

// The kinds of result column: bilinear 2c and 2c + 1, and nearest
// neighbour, whose result rows 2r and 2r + 1 sample source rows r and
// r + 1 (the position r + 0.5 rounds up).
enum class Column { even, odd, nearest };

// Thirty-two consecutive results of one result column of kind K, from
// sixteen source rows r .. r + 15 and the row below each; Late picks the
// results of rows 2r + 1 .. 2r + 32 instead of 2r .. 2r + 31 (a column
// whose lines start at odd result rows). lo receives the first sixteen,
// hi the others. The even column reads s1 alongside, folding it into any
// for its range test; nearest neighbour reads s0 alone.
template <Column K, bool Late>
X2_TARGET inline void block(const int *s0, const int *s1, std::ptrdiff_t r, __m512i &any, __m512i &lo,
                            __m512i &hi) {
    __m512i x, y;  // the results of the first and of the second row of each pair
    if (K == Column::odd) {
        const __m512i p0 = _mm512_add_epi32(load(s0 + r), load(s1 + r));
        const __m512i p1 = _mm512_add_epi32(load(s0 + r + 1), load(s1 + r + 1));
        const __m512i q = quarter(_mm512_add_epi32(p0, p1));
        x = Late ? q : half(p0);
        y = Late ? half(p1) : q;
    } else if (K == Column::even) {
        const __m512i a = load(s0 + r), b = load(s0 + r + 1);
        const __m512i m = half(_mm512_add_epi32(a, b));
        x = Late ? m : a;
        y = Late ? b : m;
        any = _mm512_or_si512(any, _mm512_add_epi32(load(s1 + r), _mm512_set1_epi32(0x20000000)));
    } else {
        const __m512i a = load(s0 + r), b = load(s0 + r + 1);
        x = Late ? b : a;
        y = b;
    }
    const __m512i wlo = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    const __m512i whi = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
    lo = _mm512_permutex2var_epi32(x, wlo, y);
    hi = _mm512_permutex2var_epi32(x, whi, y);
}

template <bool Stream>
X2_TARGET inline void store_line(int *p, __m512i v) {
    if (Stream)
        _mm512_stream_si512(reinterpret_cast<__m512i *>(p), v);
    else
        _mm512_storeu_si512(static_cast<void *>(p), v);
}

// The blocks of a column from source row r, results from y on, while the
// rows they need exist below them; returns the first result row left.
template <Column K, bool Late, bool Stream>
X2_TARGET std::ptrdiff_t blocks(const int *s0, const int *s1, std::ptrdiff_t h, std::ptrdiff_t r, int *o,
                                std::ptrdiff_t y, __m512i &any) {
    __m512i lo, hi;
    for (; r + 17 <= h; r += 16, y += 32) {
        block<K, Late>(s0, s1, r, any, lo, hi);
        store_line<Stream>(o + y, lo);
        store_line<Stream>(o + y + 16, hi);
    }
    return y;
}

// One result column of kind K. Where the results are streamed, the column's whole
// lines start at result row `head`; the partial line before it (shared
// with the column before) and the one at the end take ordinary stores,
// and every whole line is written once, by a streaming store of one
// block's results. The results of the last source row, whose neighbours
// below are the base sample, are formed by the kernel (nearest neighbour
// repeats the sample).
template <Column K, bool Stream>
X2_TARGET bool x2_column(const int *s0, const int *s1, std::ptrdiff_t h, int *o) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(o);
    const std::ptrdiff_t head = Stream ? static_cast<std::ptrdiff_t>(((64 - (at & 63)) & 63) / 4) : 0;
    __m512i any = _mm512_setzero_si512(), lo, hi;
    if (head > 0) {
        block<K, false>(s0, s1, 0, any, lo, hi);
        _mm512_mask_storeu_epi32(o, first(head), lo);
    }
    const std::ptrdiff_t y = head % 2 ? blocks<K, true, Stream>(s0, s1, h, (head - 1) / 2, o, head, any)
                                      : blocks<K, false, Stream>(s0, s1, h, head / 2, o, head, any);
    // Results 2h - 34 .. 2h - 1 in edge, of which those from y on (at most
    // 32, since the blocks stop less than 16 source rows before h - 1) are
    // still to be stored.
    alignas(64) int edge[48];
    block<K, false>(s0, s1, h - 17, any, lo, hi);
    _mm512_store_si512(static_cast<void *>(edge), lo);
    _mm512_store_si512(static_cast<void *>(edge + 16), hi);
    const int a = s0[h - 1], b = s1[h - 1];
    const double fx = K == Column::odd ? 0.5 : 0.0;
    edge[32] = K == Column::nearest ? a : trunc_to_int(bilinear_value(a, b, a, a, fx, 0.0));
    edge[33] = K == Column::nearest ? a : trunc_to_int(bilinear_value(a, b, a, a, fx, 0.5));
    const int *e = edge + (y - (2 * h - 34));
    const std::ptrdiff_t n = 2 * h - y;
    std::ptrdiff_t i = 0;
    for (; i + 16 <= n; i += 16) store_line<Stream>(o + y + i, load(e + i));
    if (i < n) _mm512_mask_storeu_epi32(o + y + i, first(n - i), _mm512_maskz_loadu_epi32(first(n - i), e + i));
    if (K != Column::even) return true;
    const std::uint32_t last = static_cast<std::uint32_t>(b) + 0x20000000u;
    return _mm512_test_epi32_mask(any, _mm512_set1_epi32(static_cast<int>(0xC0000000u))) == 0 && (last >> 30) == 0;
}

// Streaming stores need whole lines, which a column reaches only on an
// int boundary.
inline bool streams(const int *o, bool stream) { return stream && (reinterpret_cast<std::uintptr_t>(o) & 3) == 0; }

}  // namespace

bool bilinear_x2_even(const int *s0, const int *s1, std::ptrdiff_t h, int *o, bool stream) {
    return streams(o, stream) ? x2_column<Column::even, true>(s0, s1, h, o)
                              : x2_column<Column::even, false>(s0, s1, h, o);
}

void bilinear_x2_odd(const int *s0, const int *s1, std::ptrdiff_t h, int *o, bool stream) {
    if (streams(o, stream))
        x2_column<Column::odd, true>(s0, s1, h, o);
    else
        x2_column<Column::odd, false>(s0, s1, h, o);
}

void nearest_x2(const int *s, std::ptrdiff_t h, int *o, bool stream) {
    if (streams(o, stream))
        x2_column<Column::nearest, true>(s, s, h, o);
    else
        x2_column<Column::nearest, false>(s, s, h, o);
}
#endif

}  // namespace detail
}  // namespace vellumar
