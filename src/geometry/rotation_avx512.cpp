// Rotation with 512-bit vectors: eight result samples of one result column
// (eight consecutive result rows) at a time, each lane computing exactly
// what the one-sample code computes for its sample.
//
// Every lane forms its source position with the same operations in the
// same order, in double precision, and tests it against the source bounds
// before any index is used. Where all the lanes inside a group have their
// whole neighbourhood inside, each lane's samples are read with plain
// loads (runs of a source column) and moved into lanes; lanes outside then
// read a neighbourhood known to exist and are cleared. Elsewhere, near the
// borders, masked gathers read only the neighbours that lie inside, and a
// neighbour outside takes the base sample (or the lane the background 0).
// Gathers are slow on some processors, hence the plain loads.
//
// The kernels' arithmetic is lane by lane, without fused multiply-add, so
// each result rounds as in the one-sample code. The channels are rotated
// one after the other, except that bilinear channels at most angles share
// the positions' work tile by tile (see rotate_avx512).
#include "geometry/rotation_simd.h"

#if VELLUMAR_ROTATION_X86
#include <immintrin.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

// GCC 12's 512-bit intrinsics pass an undefined vector as the (unused)
// merge source of unmasked operations and then warn about it where they
// are inlined; nothing here reads an undefined value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace vellumar {
namespace detail {
namespace {

struct Lanes {
    __m512d xs, ys;  // source positions
    __mmask8 live;   // lanes whose result row exists
};

// Sources whose sample indices within a plane, with the neighbours'
// offsets, fit in 32 bits: the vector code forms them in 32-bit lanes.
bool fits_indices(const RotationSetup &s) {
    if (s.w <= 0 || s.h <= 0) return false;
    return s.w <= (INT_MAX - 2 * s.h - 2) / s.h;
}

VELLUMAR_ROTATION_AVX512 inline __m512d cubic_weight8(__m512d x) {
    // W(x) for a = -1 with the kernel's expressions and constants: the near
    // piece on [0, 1), the far piece on [1, 2), 0 elsewhere.
    const double a = -1.0;
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d p0 = _mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(a + 2.0f), x), _mm512_set1_pd(a + 3.0f));
    p0 = _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(p0, x), x), one);
    __m512d p1 = _mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(a), x), _mm512_set1_pd(5.0f * a));
    p1 = _mm512_add_pd(_mm512_mul_pd(p1, x), _mm512_set1_pd(8.0f * a));
    p1 = _mm512_sub_pd(_mm512_mul_pd(p1, x), _mm512_set1_pd(4.0f * a));
    const __m512d zero = _mm512_setzero_pd();
    const __mmask8 near = _mm512_cmp_pd_mask(x, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(x, one, _CMP_LT_OQ);
    const __mmask8 far =
        _mm512_cmp_pd_mask(x, one, _CMP_GE_OQ) & _mm512_cmp_pd_mask(x, _mm512_set1_pd(2.0), _CMP_LT_OQ);
    return _mm512_mask_mov_pd(_mm512_maskz_mov_pd(far, p1), near, p0);
}

// The four weights of fractions f for the 4 x 4 kernels: cubic
// W(f + 1), W(f), W(1 - f), W(2 - f), or the B-spline pieces with the last
// weight making the sum 1.
template <bool Cubic>
VELLUMAR_ROTATION_AVX512 inline void weights8(__m512d f, __m512d *w) {
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d f1 = _mm512_add_pd(f, one), g = _mm512_sub_pd(one, f);
    if (Cubic) {
        w[0] = cubic_weight8(f1);
        w[1] = cubic_weight8(f);
        w[2] = cubic_weight8(g);
        w[3] = cubic_weight8(_mm512_sub_pd(_mm512_set1_pd(2.0), f));
        return;
    }
    // far piece ((-0.16666666 x + 1) x - 2) x + 1.33333 at f + 1; near piece
    // (0.5 x - 1) x x + 0.66666667 at f and at 1 - f.
    __m512d b1 = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(-0.16666666), f1), one);
    b1 = _mm512_sub_pd(_mm512_mul_pd(b1, f1), _mm512_set1_pd(2.0f));
    w[0] = _mm512_add_pd(_mm512_mul_pd(b1, f1), _mm512_set1_pd(1.33333));
    const __m512d half = _mm512_set1_pd(0.5f), near_c = _mm512_set1_pd(0.66666667);
    __m512d b0 = _mm512_sub_pd(_mm512_mul_pd(half, f), one);
    w[1] = _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(b0, f), f), near_c);
    b0 = _mm512_sub_pd(_mm512_mul_pd(half, g), one);
    w[2] = _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(b0, g), g), near_c);
    w[3] = _mm512_sub_pd(_mm512_sub_pd(_mm512_sub_pd(one, w[0]), w[1]), w[2]);
}

// ((w0 v0 + w1 v1) + w2 v2) + w3 v3, the kernels' four-term sum.
VELLUMAR_ROTATION_AVX512 inline __m512d sum4(const __m512d *w, const __m512d *v) {
    __m512d r = _mm512_mul_pd(w[0], v[0]);
    r = _mm512_add_pd(r, _mm512_mul_pd(w[1], v[1]));
    r = _mm512_add_pd(r, _mm512_mul_pd(w[2], v[2]));
    return _mm512_add_pd(r, _mm512_mul_pd(w[3], v[3]));
}

VELLUMAR_ROTATION_AVX512 inline __m256i gather(__m256i fallback, __mmask8 m, __m256i idx, const int *plane) {
    return _mm256_mmask_i32gather_epi32(fallback, m, idx, plane, 4);
}

// Stores the live lanes of v at o.
VELLUMAR_ROTATION_AVX512 inline void store8(int *o, __mmask8 live, __m256i v) {
    if (live == 0xFF)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), v);
    else
        _mm256_mask_storeu_epi32(o, live, v);
}

// Two vertically adjacent samples per lane, rows r and r + 1 of one column
// at plane[at[k]] and the sample after it, read as one 64-bit piece into
// 64-bit lane k of left (the upper sample in the upper half), and the
// same from the next column, plane + h, into right. Lane by lane, so that
// each index is done with as soon as its four samples are read (the
// indices then stay in registers instead of going through the stack or
// vector registers).
VELLUMAR_ROTATION_AVX512 inline void pairs8x2(const int *plane, std::ptrdiff_t h, const int *at, __m512i &left,
                                              __m512i &right) {
    __m128i l[4], r[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const int *a = plane + at[2 * k], *b = plane + at[2 * k + 1];
        l[k] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)));
        r[k] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + h)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + h)));
    }
    left = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(l[0]), l[1], 1)),
        _mm256_inserti128_si256(_mm256_castsi128_si256(l[2]), l[3], 1), 1);
    right = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(r[0]), r[1], 1)),
        _mm256_inserti128_si256(_mm256_castsi128_si256(r[2]), r[3], 1), 1);
}

// The lower and the upper sample of each 64-bit lane of pairs8x2, sign-
// extended to 64 bits by shifts (which leave the shuffle units, kept busy
// by the loads, to the loads).
VELLUMAR_ROTATION_AVX512 inline __m512i lower_half(__m512i v) {
    return _mm512_srai_epi64(_mm512_slli_epi64(v, 32), 32);
}
VELLUMAR_ROTATION_AVX512 inline __m512i upper_half(__m512i v) { return _mm512_srai_epi64(v, 32); }

// The runs of four samples at r[0] + off .. r[3] + off, one per 128-bit
// lane.
VELLUMAR_ROTATION_AVX512 inline __m512i runs4(const int *const *r, std::ptrdiff_t off) {
    const __m256i ab = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r[0] + off))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(r[1] + off)), 1);
    const __m256i cd = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r[2] + off))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(r[3] + off)), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(ab), cd, 1);
}

// The eight results of one group of lanes of the one channel, written to
// o; lanes that are not live are not written.
template <int M>
VELLUMAR_ROTATION_AVX512 inline void sample8(const RotationSetup &s, const Lanes &l, int *o) {
    const int *const p = s.img;
    const __m512d wd = _mm512_set1_pd(static_cast<double>(s.w)), hd = _mm512_set1_pd(static_cast<double>(s.h));
    const __m256i hv = _mm256_set1_epi32(static_cast<int>(s.h));
    if (M == 0) {
        // Nearest: column xs + 0.5 truncated lies in 0 .. W-1 exactly when
        // xs + 0.5 lies in (-1, W), likewise for rows.
        const __m512d half = _mm512_set1_pd(0.5f), m1 = _mm512_set1_pd(-1.0);
        const __m512d tx = _mm512_add_pd(l.xs, half), ty = _mm512_add_pd(l.ys, half);
        const __mmask8 in = l.live & _mm512_cmp_pd_mask(tx, m1, _CMP_GT_OQ) &
                            _mm512_cmp_pd_mask(tx, wd, _CMP_LT_OQ) & _mm512_cmp_pd_mask(ty, m1, _CMP_GT_OQ) &
                            _mm512_cmp_pd_mask(ty, hd, _CMP_LT_OQ);
        const __m256i idx = _mm256_add_epi32(_mm512_cvttpd_epi32(ty),
                                             _mm256_mullo_epi32(_mm512_cvttpd_epi32(tx), hv));
        if (in == 0) {
            store8(o, l.live, _mm256_setzero_si256());
            return;
        }
        // One load per lane; lanes outside read sample (0, 0) and are
        // cleared.
        alignas(32) int at[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(at), _mm256_maskz_mov_epi32(in, idx));
        __m128i a = _mm_cvtsi32_si128(p[at[0]]), b = _mm_cvtsi32_si128(p[at[4]]);
        a = _mm_insert_epi32(a, p[at[1]], 1);
        b = _mm_insert_epi32(b, p[at[5]], 1);
        a = _mm_insert_epi32(a, p[at[2]], 2);
        b = _mm_insert_epi32(b, p[at[6]], 2);
        a = _mm_insert_epi32(a, p[at[3]], 3);
        b = _mm_insert_epi32(b, p[at[7]], 3);
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        store8(o, l.live, _mm256_maskz_mov_epi32(in, v));
        return;
    }
    const __m512d zero = _mm512_setzero_pd();
    const __mmask8 in = l.live & _mm512_cmp_pd_mask(l.xs, zero, _CMP_GE_OQ) &
                        _mm512_cmp_pd_mask(l.ys, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(l.xs, wd, _CMP_LT_OQ) &
                        _mm512_cmp_pd_mask(l.ys, hd, _CMP_LT_OQ);
    if (in == 0) {
        store8(o, l.live, _mm256_setzero_si256());
        return;
    }
    // Base and fractions; lanes outside keep whatever the conversion gives
    // and are never used.
    const __m256i c0 = _mm512_cvttpd_epi32(l.xs), r0 = _mm512_cvttpd_epi32(l.ys);
    const __m512d fx = _mm512_sub_pd(l.xs, _mm512_cvtepi32_pd(c0));
    const __m512d fy = _mm512_sub_pd(l.ys, _mm512_cvtepi32_pd(r0));
    const __m256i base = _mm256_add_epi32(r0, _mm256_mullo_epi32(c0, hv));
    const __m256i wv = _mm256_set1_epi32(static_cast<int>(s.w));
    const __m256i one = _mm256_set1_epi32(1);
    // Which neighbours lie inside: the column or row offset by +1 (and +2,
    // -1 for the 4 x 4 neighbourhood).
    const __mmask8 right = _mm256_cmplt_epi32_mask(_mm256_add_epi32(c0, one), wv);
    const __mmask8 below = _mm256_cmplt_epi32_mask(_mm256_add_epi32(r0, one), hv);
    constexpr bool Cubic = M == 2;
    const __mmask8 fx_zero = _mm512_cmp_pd_mask(fx, zero, _CMP_EQ_OQ);
    const __mmask8 fy_zero = _mm512_cmp_pd_mask(fy, zero, _CMP_EQ_OQ);
    __m512d wx[4], wy[4];
    weights8<Cubic>(fx, wx);
    weights8<Cubic>(fy, wy);
    const __mmask8 two_right = _mm256_cmplt_epi32_mask(_mm256_add_epi32(c0, _mm256_set1_epi32(2)), wv);
    const __mmask8 two_below = _mm256_cmplt_epi32_mask(_mm256_add_epi32(r0, _mm256_set1_epi32(2)), hv);
    const __mmask8 left = _mm256_cmpgt_epi32_mask(c0, _mm256_setzero_si256());
    const __mmask8 above = _mm256_cmpgt_epi32_mask(r0, _mm256_setzero_si256());
    const __mmask8 row_in[4] = {static_cast<__mmask8>(in & above), in, static_cast<__mmask8>(in & below),
                                static_cast<__mmask8>(in & two_below)};
    const __mmask8 col_in[4] = {left, 0xFF, right, two_right};
    // Where every lane inside has its whole neighbourhood inside, each
    // column of each neighbourhood is read as one run of four samples.
    const bool whole = (in & ~(above & two_below & left & two_right) & 0xFF) == 0;
    // v[i][j] = sample(r0 - 1 + i, c0 - 1 + j), at base + (i - 1) + h (j - 1).
    __m512d v[4][4];
    if (whole) {
        // Each lane's column j is a run of four samples: the runs of
        // lanes 0 .. 3 and 4 .. 7 are loaded into two registers, and
        // element i of every run is picked out to give row i. Lanes
        // outside take the neighbourhood at (1, 1), which exists when
        // any neighbourhood lies wholly inside.
        alignas(32) int at[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(at),
                           _mm256_mask_blend_epi32(in, _mm256_set1_epi32(static_cast<int>(s.h + 1)), base));
        const int *q[8];
        for (int k = 0; k < 8; ++k) q[k] = p + (at[k] - 1 - s.h);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const std::ptrdiff_t off = s.h * j;
            const __m512i lo_runs = runs4(q, off), hi_runs = runs4(q + 4, off);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                const __m512i pick = _mm512_setr_epi32(i, 4 + i, 8 + i, 12 + i, 16 + i, 20 + i, 24 + i, 28 + i,
                                                       0, 0, 0, 0, 0, 0, 0, 0);
                v[i][j] = _mm512_cvtepi32_pd(
                    _mm512_castsi512_si256(_mm512_permutex2var_epi32(lo_runs, pick, hi_runs)));
            }
        }
    } else {
        const __m256i v5 = gather(_mm256_setzero_si256(), in, base, p);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const __m256i idx = _mm256_add_epi32(
                    base, _mm256_add_epi32(_mm256_set1_epi32(i - 1), _mm256_mullo_epi32(hv, _mm256_set1_epi32(j - 1))));
                v[i][j] = _mm512_cvtepi32_pd(i == 1 && j == 1 ? v5 : gather(v5, row_in[i] & col_in[j], idx, p));
            }
    }
    __m512d rows[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        // At fx = 0 the base column alone: R_i = v[4i + 1].
        rows[i] = _mm512_mask_mov_pd(sum4(wx, v[i]), fx_zero, v[i][1]);
    const __m512d sum = sum4(wy, rows);
    __m512d r;
    if (Cubic) {
        const __m512d top = _mm512_set1_pd(255.0f);
        // clip(v): maximum with 0 and minimum with 255 in the order and
        // with the operand order of the one-sample code.
        const __m512d clip_sum = _mm512_min_pd(top, _mm512_max_pd(zero, sum));
        const __m512d clip_row = _mm512_min_pd(top, _mm512_max_pd(zero, rows[1]));
        // fy = 0: the base row alone, clipped, or the base sample itself
        // when fx = 0 as well.
        r = _mm512_mask_mov_pd(clip_sum, fy_zero, _mm512_mask_mov_pd(clip_row, fx_zero, rows[1]));
    } else {
        r = _mm512_mask_mov_pd(sum, fy_zero, rows[1]);
        // A B-spline value is finite and is bounded to the int range
        // before truncation.
        r = _mm512_max_pd(_mm512_min_pd(r, _mm512_set1_pd(2147483647.0)), _mm512_set1_pd(-2147483648.0));
    }
    store8(o, l.live, _mm256_maskz_mov_epi32(in, _mm512_cvttpd_epi32(r)));
}

// Bilinear results are formed in two steps per group of eight lanes: the
// first works out the group's bounds, base indices and fractions, the
// second reads the samples and mixes them. The steps only split the work;
// each lane computes what the one-sample code computes. Along a column the
// first step runs kLead groups ahead of the second, and its results wait
// in a ring of kRunGroups entries: the loads of a group then do not wait
// for its positions to be worked out and its indices to be moved to the
// scalar units, and the arithmetic of the first step overlaps the loads
// of the second.
constexpr int kRunGroups = 16;
constexpr std::ptrdiff_t kLead = 8;

// What the first step keeps of one group. kind is 0 when no lane is
// inside (the group is background), 1 when every lane inside has all four
// neighbours, 2 otherwise.
template <int N>
struct BilinearGroups {
    alignas(64) double fx[N][8];
    alignas(64) double fy[N][8];
    alignas(32) int at[N][8];  // base indices, 0 in lanes outside
    unsigned char live[N], in[N], right[N], below[N], kind[N];
};
typedef BilinearGroups<kRunGroups> BilinearRun;

// First step for group g, kept in entry g of the ring. The bounds are tested on the positions rounded
// down to ints: a position lies in 0 <= xs < W exactly when its floor lies
// in 0 .. W-1, which one unsigned comparison tests (a negative floor, and
// the value that the conversion gives for a position beyond the int
// range, compare as larger than any extent). Inside, the floor is the
// truncation that the kernel takes as its base. A lane whose right or
// lower neighbour is outside is found in the same way, with W - 1 and
// H - 1.
template <class Run>
VELLUMAR_ROTATION_AVX512 inline __attribute__((always_inline)) void bilinear_first(const RotationSetup &s,
                                                                                     const Lanes &l, Run &run, int g) {
    const __m256i wv = _mm256_set1_epi32(static_cast<int>(s.w)), hv = _mm256_set1_epi32(static_cast<int>(s.h));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i c0 = _mm512_cvt_roundpd_epi32(l.xs, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256i r0 = _mm512_cvt_roundpd_epi32(l.ys, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __mmask8 in = l.live & _mm256_cmplt_epu32_mask(c0, wv) & _mm256_cmplt_epu32_mask(r0, hv);
    const __mmask8 right = _mm256_cmplt_epu32_mask(c0, _mm256_sub_epi32(wv, one));
    const __mmask8 below = _mm256_cmplt_epu32_mask(r0, _mm256_sub_epi32(hv, one));
    // Lanes outside keep whatever the conversions give and are never used.
    _mm512_store_pd(run.fx[g], _mm512_sub_pd(l.xs, _mm512_cvtepi32_pd(c0)));
    _mm512_store_pd(run.fy[g], _mm512_sub_pd(l.ys, _mm512_cvtepi32_pd(r0)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(run.at[g]),
                       _mm256_maskz_mov_epi32(in, _mm256_add_epi32(r0, _mm256_mullo_epi32(c0, hv))));
    run.live[g] = l.live;
    run.in[g] = in;
    run.right[g] = right;
    run.below[g] = below;
    run.kind[g] = in == 0 ? 0 : ((in & ~(right & below) & 0xFF) == 0 ? 1 : 2);
}

// Second step for the group in entry g of the ring, written to o; lanes
// that are not live are not written.
template <class Run>
VELLUMAR_ROTATION_AVX512 inline __attribute__((always_inline)) void bilinear_second(std::ptrdiff_t h, const int *p,
                                                                                      const Run &run, int g, int *o) {
    const __mmask8 live = run.live[g], in = run.in[g];
    if (run.kind[g] == 0) {
        store8(o, live, _mm256_setzero_si256());
        return;
    }
    // The four neighbours v0 .. v3 as 64-bit ints, and the differences
    // v1 - v0 and v3 - v2 formed in 64-bit integers: exact, as the kernel's
    // differences are, so converting them gives the same doubles as
    // subtracting the converted samples.
    __m512i i0, i2, e01, e23;
    if (run.kind[g] == 1) {
        // Each column's pair of rows is read as one piece. Lanes outside
        // read the pieces at sample (0, 0), whose neighbours exist when any
        // lane has all four.
        __m512i left, rgt;
        pairs8x2(p, h, run.at[g], left, rgt);
        i0 = lower_half(left);
        i2 = upper_half(left);
        e01 = _mm512_sub_epi64(lower_half(rgt), i0);
        e23 = _mm512_sub_epi64(upper_half(rgt), i2);
    } else {
        // Near the last column or row: masked gathers of the neighbours
        // inside; one outside takes the base sample.
        const __mmask8 right = run.right[g], below = run.below[g];
        const __m256i hv = _mm256_set1_epi32(static_cast<int>(h)), one = _mm256_set1_epi32(1);
        const __m256i base = _mm256_load_si256(reinterpret_cast<const __m256i *>(run.at[g]));
        const __m256i i1 = _mm256_add_epi32(base, hv), i2x = _mm256_add_epi32(base, one);
        const __m256i i3 = _mm256_add_epi32(i1, one);
        const __m256i v0 = gather(_mm256_setzero_si256(), in, base, p);
        i0 = _mm512_cvtepi32_epi64(v0);
        i2 = _mm512_cvtepi32_epi64(gather(v0, in & below, i2x, p));
        e01 = _mm512_sub_epi64(_mm512_cvtepi32_epi64(gather(v0, in & right, i1, p)), i0);
        e23 = _mm512_sub_epi64(_mm512_cvtepi32_epi64(gather(v0, in & right & below, i3, p)), i2);
    }
    // top + (bottom - top) fy with top = v0 + (v1 - v0) fx and bottom
    // = v2 + (v3 - v2) fx. The result lies between the smallest and
    // largest sample, so it converts to int as it is.
    const __m512d fx = _mm512_load_pd(run.fx[g]), fy = _mm512_load_pd(run.fy[g]);
    const __m512d top = _mm512_add_pd(_mm512_cvtepi64_pd(i0), _mm512_mul_pd(_mm512_cvtepi64_pd(e01), fx));
    const __m512d bottom = _mm512_add_pd(_mm512_cvtepi64_pd(i2), _mm512_mul_pd(_mm512_cvtepi64_pd(e23), fx));
    const __m512d r = _mm512_add_pd(top, _mm512_mul_pd(_mm512_sub_pd(bottom, top), fy));
    store8(o, live, _mm256_maskz_mov_epi32(in, _mm512_cvttpd_epi32(r)));
}

// Rows of the result formed per sweep across its columns. A whole column
// of a tall result reads from so many source columns (each its own pages)
// that the address translations no longer stay cached from one result
// column to the next; bands of rows keep them. Down a result column the
// source column advances by |sin| per row: up to about 0.52 (angles within
// about 0.55 of a multiple of pi) bands of 1024 rows keep the translations
// and up to 2048 rows whole columns are fastest; steeper angles cross more
// source columns per row and are twice as fast or more in bands of 512.
inline std::ptrdiff_t band_rows(std::ptrdiff_t rh, double sin_t) {
    if (std::fabs(sin_t) > 0.52) return rh > 512 ? 512 : rh;
    return rh > 2048 ? 1024 : rh;
}

// What the groups of one result column share: dx cos and dx sin for its
// dx = xr - xoff - cx, the angle, the centre and the lane numbers.
struct Column {
    __m512d dx_cos, dx_sin, sin_v, cos_v, cx, cy, lane;
};

// The source positions of a group of result rows from dy = yr + k - yoff
// - cy for lane k, and its live lanes: xs = dx cos + dy sin + cx and ys =
// dy cos - dx sin + cy, left to right.
VELLUMAR_ROTATION_AVX512 inline __attribute__((always_inline)) Lanes lanes_at(const Column &c, __m512d dy,
                                                                               __mmask8 live) {
    Lanes l;
    l.xs = _mm512_add_pd(_mm512_add_pd(c.dx_cos, _mm512_mul_pd(dy, c.sin_v)), c.cx);
    l.ys = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(dy, c.cos_v), c.dx_sin), c.cy);
    l.live = live;
    return l;
}

// The same for the group of result rows yr .. yr + 7 of a column.
VELLUMAR_ROTATION_AVX512 inline __attribute__((always_inline)) Lanes lanes(const RotationSetup &s, const Column &c,
                                                                            std::ptrdiff_t yr) {
    // dy is exact in double.
    const __m512d dy = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(yr - s.yoff - s.cy)), c.lane);
    const std::ptrdiff_t n = s.rh - yr;
    return lanes_at(c, dy, n >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << n) - 1));
}

template <int M>
VELLUMAR_ROTATION_AVX512 void rotate_all(const RotationSetup &setup) {
    // A local copy: the result stores cannot change it, so its values stay
    // in registers.
    const RotationSetup s = setup;
    const __m512d sin_v = _mm512_set1_pd(s.sin_t), cos_v = _mm512_set1_pd(s.cos_t);
    const __m512d cx = _mm512_set1_pd(static_cast<double>(s.cx)), cy = _mm512_set1_pd(static_cast<double>(s.cy));
    const __m512d lane = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
    // Result columns one after the other, in bands of rows: the result is
    // written front to back within a band, and the source lines that one
    // column reads are read again by the next ones while still in cache.
    const std::ptrdiff_t band = band_rows(s.rh, s.sin_t);
    for (std::ptrdiff_t y0 = 0; y0 < s.rh; y0 += band) {
        const std::ptrdiff_t y1 = s.rh - y0 > band ? y0 + band : s.rh;
        for (std::ptrdiff_t xr = 0; xr < s.rw; ++xr) {
            const double dx = static_cast<double>(xr - s.xoff - s.cx);
            const __m512d dx_cos = _mm512_set1_pd(dx * s.cos_t), dx_sin = _mm512_set1_pd(dx * s.sin_t);
            int *o = s.out + s.rh * xr;
            const Column col{dx_cos, dx_sin, sin_v, cos_v, cx, cy, lane};
            if (M == 1) {
                // Group g covers the rows y0 + 8 g .. y0 + 8 g + 7.
                BilinearRun run;
                const std::ptrdiff_t groups = (y1 - y0 + 7) / 8;
                const std::ptrdiff_t lead = groups < kLead ? groups : kLead;
                // dy of the next group to enter the first step (exact: whole
                // numbers), and the live lanes of the last group.
                __m512d dy = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(y0 - s.yoff - s.cy)), lane);
                const __m512d eight = _mm512_set1_pd(8.0);
                const std::ptrdiff_t tail = y1 - y0 - 8 * (groups - 1);
                const __mmask8 last = tail >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << tail) - 1);
                for (std::ptrdiff_t g = 0; g < lead; ++g) {
                    bilinear_first(s, lanes_at(col, dy, g + 1 < groups ? 0xFF : last), run, static_cast<int>(g));
                    dy = _mm512_add_pd(dy, eight);
                }
                for (std::ptrdiff_t g = lead; g < groups; ++g) {
                    bilinear_first(s, lanes_at(col, dy, g + 1 < groups ? 0xFF : last), run,
                                   static_cast<int>(g % kRunGroups));
                    dy = _mm512_add_pd(dy, eight);
                    const std::ptrdiff_t k = g - kLead;
                    bilinear_second(s.h, s.img, run, static_cast<int>(k % kRunGroups), o + y0 + 8 * k);
                }
                for (std::ptrdiff_t k = groups - lead; k < groups; ++k)
                    bilinear_second(s.h, s.img, run, static_cast<int>(k % kRunGroups), o + y0 + 8 * k);
            } else {
                for (std::ptrdiff_t yr = y0; yr < y1; yr += 8) sample8<M>(s, lanes(s, col, yr), o + yr);
            }
        }
    }
}

// Bilinear rotation of several channels. The first step depends only on
// the position, so it is worked out once for a tile of result samples and
// kept in a record; the second step then runs over the tile for each
// channel in turn, reading the record again. A tile is kTileColumns
// result columns of a band of up to 8 kTileGroups rows (about 41 KiB of
// records, which stay in the second-level cache). Within a tile each
// channel is formed across its columns as in the one-channel code, and
// the source lines that one column reads are read again by the next. Taller
// bands or more columns per tile keep the three channels' lines and pages
// together past what the caches and the address translations hold, and
// measured slower.
constexpr int kTileGroups = 64;
constexpr std::ptrdiff_t kTileColumns = 4;
typedef BilinearGroups<kTileGroups> TileColumn;

// The second step for groups 0 .. n - 1 of one column of a tile, written
// from o on. On its own, so that the loop keeps its indices in registers.
VELLUMAR_ROTATION_AVX512 __attribute__((noinline)) void bilinear_seconds(std::ptrdiff_t h, const int *p,
                                                                         const TileColumn &run, int n, int *o) {
    for (int g = 0; g < n; ++g) bilinear_second(h, p, run, g, o + 8 * g);
}

// tile points at kTileColumns records aligned to 64 bytes.
VELLUMAR_ROTATION_AVX512 void bilinear_channels(const RotationSetup &setup, TileColumn *tile) {
    const RotationSetup s = setup;
    const std::ptrdiff_t src_plane = s.w * s.h, dst_plane = s.rw * s.rh;
    const __m512d sin_v = _mm512_set1_pd(s.sin_t), cos_v = _mm512_set1_pd(s.cos_t);
    const __m512d cx = _mm512_set1_pd(static_cast<double>(s.cx)), cy = _mm512_set1_pd(static_cast<double>(s.cy));
    const __m512d lane = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512d eight = _mm512_set1_pd(8.0);
    constexpr std::ptrdiff_t band = 8 * kTileGroups;
    for (std::ptrdiff_t y0 = 0; y0 < s.rh; y0 += band) {
        const std::ptrdiff_t y1 = s.rh - y0 > band ? y0 + band : s.rh;
        // Group g covers the rows y0 + 8 g .. y0 + 8 g + 7; only the last
        // may be a part one.
        const std::ptrdiff_t groups = (y1 - y0 + 7) / 8, tail = y1 - y0 - 8 * (groups - 1);
        const __mmask8 last = tail >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << tail) - 1);
        for (std::ptrdiff_t x0 = 0; x0 < s.rw; x0 += kTileColumns) {
            const std::ptrdiff_t x1 = s.rw - x0 > kTileColumns ? x0 + kTileColumns : s.rw;
            for (std::ptrdiff_t xr = x0; xr < x1; ++xr) {
                const double dx = static_cast<double>(xr - s.xoff - s.cx);
                const Column col{_mm512_set1_pd(dx * s.cos_t), _mm512_set1_pd(dx * s.sin_t), sin_v, cos_v, cx, cy, lane};
                TileColumn &run = tile[xr - x0];
                // dy is exact in double (whole numbers).
                __m512d dy = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(y0 - s.yoff - s.cy)), lane);
                for (std::ptrdiff_t g = 0; g < groups; ++g) {
                    bilinear_first(s, lanes_at(col, dy, g + 1 < groups ? 0xFF : last), run, static_cast<int>(g));
                    dy = _mm512_add_pd(dy, eight);
                }
            }
            for (std::ptrdiff_t c = 0; c < s.d; ++c) {
                const int *p = s.img + src_plane * c;
                int *o = s.out + dst_plane * c + y0;
                for (std::ptrdiff_t xr = x0; xr < x1; ++xr)
                    bilinear_seconds(s.h, p, tile[xr - x0], static_cast<int>(groups), o + s.rh * xr);
            }
        }
    }
}

// Runs bilinear_channels with its records in scratch memory; false (with
// nothing written) when the memory cannot be had.
bool bilinear_channels_tiled(const RotationSetup &s) {
    Scratch<unsigned char> bytes;
    if (!bytes.allocate(sizeof(TileColumn) * kTileColumns + 64)) return false;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes.get());
    unsigned char *first = bytes.get() + ((64 - at % 64) % 64);
    TileColumn *tile = reinterpret_cast<TileColumn *>(first);
    for (std::ptrdiff_t k = 0; k < kTileColumns; ++k) new (first + sizeof(TileColumn) * k) TileColumn;
    bilinear_channels(s, tile);
    return true;
}

}  // namespace

bool rotate_avx512(int method, const RotationSetup &s) {
    if (!fits_indices(s)) return false;
    // One channel after the other: the positions are cheap to form again,
    // and the planes lie a power of two apart in a picture of a power-of-
    // two size, so reading and writing all channels of a column at once
    // makes their lines compete for the same cache sets.
    //
    // Bilinear channels share the positions' work in tiles (see
    // bilinear_channels) up to |sin| 0.52; at steeper angles the channels'
    // source pages together exceed the address translations even in short
    // bands, and sharing measured slower. Without its scratch memory the
    // channels are rotated one after the other here too.
    if (method == 1 && s.d > 1 && std::fabs(s.sin_t) <= 0.52 && bilinear_channels_tiled(s)) return true;
    RotationSetup one = s;
    one.d = 1;
    for (std::ptrdiff_t c = 0; c < s.d; ++c) {
        one.img = s.img + s.w * s.h * c;
        one.out = s.out + s.rw * s.rh * c;
        switch (method) {
            case 0: rotate_all<0>(one); break;
            case 1: rotate_all<1>(one); break;
            case 2: rotate_all<2>(one); break;
            default: rotate_all<3>(one); break;
        }
    }
    return true;
}

}  // namespace detail
}  // namespace vellumar

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
