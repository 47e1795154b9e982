// Scaling by separate horizontal and vertical factors.
//
// The result is trunc(W * sx) x trunc(H * sy); result sample (yr, xr)
// samples the source at (yr / sy, xr / sx), anchored at the top-left
// sample without a half-sample shift. Because a position depends on its
// row or its column alone, the base index, the fraction and the kernel
// weights are worked out once per result row and once per result column,
// by exactly the operations the kernels themselves perform, and then
// combined for every sample.
#include "Vellumar.h"
#include "core/simd_dispatch.h"
#include "geometry/kernels.h"
#include "geometry/move_stream.h"
#include "geometry/scale_paths.h"
#include "geometry/scale_x2.h"

#include <cstdint>
#include <cstring>

// An AVX2 path, chosen at run time, is built for x86 targets with GCC or
// Clang; the portable path is always built and is used elsewhere.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VELLUMAR_GEOMETRY_AVX2 1
#else
#define VELLUMAR_GEOMETRY_AVX2 0
#endif
#if VELLUMAR_GEOMETRY_AVX2
#include <immintrin.h>
#endif

namespace vellumar {
namespace detail {
namespace {

enum class Method { nearest, bilinear, cubic, spline };

// Whether the processor runs the AVX2 path.
bool avx2_available() {
#if VELLUMAR_GEOMETRY_AVX2
    return processor_simd() >= CoreSimd::avx2;
#else
    return false;
#endif
}

// Whether the processor runs the AVX-512 bilinear columns, unless the
// tests have limited the scalings to AVX2.
bool limit_to_avx2 = false;
#if VELLUMAR_GEOMETRY_AVX2
bool avx512_available() {
    return processor_simd() >= CoreSimd::avx512 && !limit_to_avx2;
}
#endif

// What one result row (or column) needs: the source index it starts from,
// its fraction and, for the 4 x 4 kernels, its four weights.
struct Axis {
    std::ptrdiff_t base;
    double frac;
    bool zero;
    double w[4];
};

template <Method M>
Axis make_axis(std::ptrdiff_t r, double factor, std::ptrdiff_t extent) {
    Axis a{};
    const double pos = static_cast<double>(r) / factor;
    if (M == Method::nearest) {
        std::ptrdiff_t i = trunc_to_int(pos + 0.5f);
        a.base = i >= extent ? extent - 1 : i;
        return a;
    }
    // pos lies in [0, extent) for every result index, since r <= RW - 1 <
    // extent * factor; the bound only keeps the read inside regardless.
    std::ptrdiff_t b = trunc_to_int(pos);
    if (b > extent - 1) b = extent - 1;
    a.base = b;
    a.frac = pos - static_cast<double>(b);
    a.zero = a.frac == 0;
    if (M == Method::cubic && !a.zero) cubic_weights(a.frac, -1.0, a.w);
    if (M == Method::spline && !a.zero) spline_weights(a.frac, a.w);
    return a;
}

template <Method M>
int sample(const int *plane, std::ptrdiff_t w, std::ptrdiff_t h, const Axis &col,
           const Axis &row) {
    if (M == Method::nearest) return plane[row.base + h * col.base];
    if (M == Method::bilinear) {
        int v[4];
        gather2(plane, w, h, row.base, col.base, v);
        return trunc_to_int(bilinear_value(v[0], v[1], v[2], v[3], col.frac, row.frac));
    }
    int v[16];
    gather4(plane, w, h, row.base, col.base, v);
    const double r = M == Method::cubic ? cubic_combine(v, col.zero, row.zero, col.w, row.w)
                                        : spline_combine(v, col.zero, row.zero, col.w, row.w);
    return trunc_to_int(r);
}

// The result rows' bases, fractions and weights as separate arrays, so that
// the walk down a result column reads them densely.
struct Rows {
    const std::int32_t *base;
    const double *frac;
    const unsigned char *zero;
    const double *w;    // four per row, for the 4 x 4 kernels
};

// Result extent trunc(extent * factor); false when the factor is not a
// positive number or the extent is not at least 1 or does not fit an int.
bool result_extent(int extent, double factor, std::ptrdiff_t *out) {
    if (!(factor > 0)) return false;
    const double p = extent * factor;
    if (!(p >= 1.0 && p < 2147483648.0)) return false;
    *out = static_cast<std::ptrdiff_t>(static_cast<int>(p));
    return true;
}

// Truncation of a kernel result that is known to be a finite value inside
// the int range (a convex mix of samples, or a clipped one); the bounds
// only keep the conversion defined and let the loop be vectorised.
inline int to_int(double v) {
    v = v < 2147483647.0 ? v : 2147483647.0;
    v = v > -2147483648.0 ? v : -2147483648.0;
    return static_cast<int>(v);
}

// One result column of the bilinear scaling whose base column c0 has a
// right neighbour. top and bottom of a 2 x 2 neighbourhood are the same
// horizontal mix of the base column and its right neighbour at rows r0
// and r0 + 1, so that mix is formed once per source row into t:
// t[r] = s0[r] + (s1[r] - s0[r]) * fx, the difference exact in double as in
// the kernel. Below the last row the neighbourhood repeats the base
// sample, so t[h] is the base sample of the last row; the row tables never
// ask for t[h] otherwise.
void bilinear_column(const int *s0, const int *s1, std::ptrdiff_t h, double fx, double *t,
                     const Rows &rows, std::ptrdiff_t rh, int *o) {
    for (std::ptrdiff_t r = 0; r < h; ++r)
        t[r] = s0[r] + (static_cast<double>(s1[r]) - static_cast<double>(s0[r])) * fx;
    t[h] = s0[h - 1];
    const std::int32_t *base = rows.base;
    const double *frac = rows.frac;
    for (std::ptrdiff_t yr = 0; yr < rh; ++yr) {
        const std::ptrdiff_t b = base[yr];
        const double top = t[b], bottom = t[b + 1];
        o[yr] = to_int(top + (bottom - top) * frac[yr]);
    }
}

// kGroup result columns of the bilinear scaling at once, xr .. xr+kGroup-1,
// every one with a right neighbour of its base column. Their row mixes are
// formed as in bilinear_column and stored interleaved, t[kGroup * r + k]
// for column k, so that one result row of all the columns reads two runs
// of kGroup neighbouring values instead of picking two values out of each
// column's mixes. Each result is formed by the same operations on the same
// values as in bilinear_column.
constexpr std::ptrdiff_t kGroup = 8;

// A bilinear result lies between the smallest and the largest of its four
// samples: each mix a + (b - a) * f with f in [0, 1) is rounded into the
// range from a to b, both exact in double. It therefore converts to int
// without a bound.
void bilinear_group(const int *plane, std::ptrdiff_t h, const Axis *cols, double *t, const Rows &rows,
                    std::ptrdiff_t rh, int *o) {
    for (std::ptrdiff_t k = 0; k < kGroup; ++k) {
        const int *s0 = plane + h * cols[k].base, *s1 = s0 + h;
        const double fx = cols[k].frac;
        for (std::ptrdiff_t r = 0; r < h; ++r)
            t[kGroup * r + k] = s0[r] + (static_cast<double>(s1[r]) - static_cast<double>(s0[r])) * fx;
        t[kGroup * h + k] = s0[h - 1];
    }
    const std::int32_t *base = rows.base;
    const double *frac = rows.frac;
    // The results go through a small buffer, kChunk rows of each column at
    // a time, and are then copied out as contiguous runs: the result
    // columns lie a power of two apart for many sizes, and storing into
    // all of them row by row would keep evicting their lines.
    constexpr std::ptrdiff_t kChunk = 64;
    int buf[kGroup][kChunk];
    for (std::ptrdiff_t y0 = 0; y0 < rh; y0 += kChunk) {
        const std::ptrdiff_t n = y0 + kChunk < rh ? kChunk : rh - y0;
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            const double *top = t + kGroup * static_cast<std::ptrdiff_t>(base[y0 + j]);
            const double *bottom = top + kGroup;
            const double fy = frac[y0 + j];
            for (std::ptrdiff_t k = 0; k < kGroup; ++k)
                buf[k][j] = static_cast<int>(top[k] + (bottom[k] - top[k]) * fy);
        }
        for (std::ptrdiff_t k = 0; k < kGroup; ++k)
            std::memcpy(o + rh * k + y0, buf[k], sizeof(int) * static_cast<std::size_t>(n));
    }
}


// Result row yr of a column of the cubic or B-spline scaling from the four
// row sums r of its neighbourhood, r[1] the base row's.
template <Method M>
inline int four_combine(const double *r, bool col_zero, const Rows &rows, std::ptrdiff_t yr) {
    double v;
    if (rows.zero[yr]) {
        // The base row alone: the sample itself when fx is zero too,
        // otherwise its row sum, clipped by the cubic kernel.
        v = r[1];
        if (M == Method::cubic && !col_zero) v = clip_to_255(v);
    } else {
        const double *wy = rows.w + 4 * yr;
        v = wy[0] * r[0] + wy[1] * r[1] + wy[2] * r[2] + wy[3] * r[3];
        if (M == Method::cubic) v = clip_to_255(v);
    }
    return M == Method::spline ? trunc_to_int(v) : to_int(v);
}

// Result row yr of a column of the cubic or B-spline scaling (see
// four_column), from the column's row sums: the sum of source row r is
// t[stride * r]. Where the neighbourhood reaches past the top or bottom
// (base row outside [1, h - 3]), its rows outside the picture hold the base
// sample in all four places, so their sums are formed from it with the
// column's weights, as the kernel forms any row sum; the base row itself
// is always inside.
template <Method M>
inline int four_row(const int *plane, std::ptrdiff_t h, const Axis &col, const double *t, std::ptrdiff_t stride,
                    const Rows &rows, std::ptrdiff_t yr) {
    const std::ptrdiff_t r0 = rows.base[yr];
    double r[4];
    if (r0 >= 1 && r0 + 2 < h) {
        for (std::ptrdiff_t i = 0; i < 4; ++i) r[i] = t[stride * (r0 - 1 + i)];
    } else {
        const int b = plane[r0 + h * col.base];
        const double *wx = col.w;
        const double outside = col.zero ? b : wx[0] * b + wx[1] * b + wx[2] * b + wx[3] * b;
        for (std::ptrdiff_t i = 0; i < 4; ++i) {
            const std::ptrdiff_t rr = r0 - 1 + i;
            r[i] = rr >= 0 && rr < h ? t[stride * rr] : outside;
        }
    }
    return four_combine<M>(r, col.zero, rows, yr);
}

// One result column of the cubic or B-spline scaling whose neighbourhoods
// reach past the left or right edge (base column c0 < 1 or c0 + 2 >= w).
// A neighbour outside the picture takes the base sample's value, which
// depends on the result row's base row r0, so the four row sums that the
// kernel forms for a neighbourhood are formed once per source row r0 into
// e[4 * r0 .. 4 * r0 + 3], with the same values in the same order (with a
// zero column fraction, the base column's samples, or the base sample for
// rows outside); the result rows that share a base row then combine them
// as the kernel does. e has room for 4 * h values.
template <Method M>
void four_edge_column(const int *plane, std::ptrdiff_t w, std::ptrdiff_t h, const Axis &col, double *e,
                      const Rows &rows, std::ptrdiff_t rh, int *o) {
    const std::ptrdiff_t c0 = col.base;
    const double *wx = col.w;
    bool in[4];
    for (std::ptrdiff_t j = 0; j < 4; ++j) in[j] = c0 - 1 + j >= 0 && c0 - 1 + j < w;
    const int *s0 = plane + h * c0;
    for (std::ptrdiff_t r0 = 0; r0 < h; ++r0) {
        const int b = s0[r0];
        for (std::ptrdiff_t i = 0; i < 4; ++i) {
            const std::ptrdiff_t rr = r0 - 1 + i;
            const bool row_in = rr >= 0 && rr < h;
            if (col.zero) {
                e[4 * r0 + i] = row_in ? s0[rr] : b;
                continue;
            }
            int v[4];
            for (std::ptrdiff_t j = 0; j < 4; ++j) v[j] = row_in && in[j] ? plane[rr + h * (c0 - 1 + j)] : b;
            e[4 * r0 + i] = row_sum(v, wx);
        }
    }
    for (std::ptrdiff_t yr = 0; yr < rh; ++yr)
        o[yr] = four_combine<M>(e + 4 * static_cast<std::ptrdiff_t>(rows.base[yr]), col.zero, rows, yr);
}

// The row sums of a column for the 4 x 4 kernels: with a zero column
// fraction the base column itself.
inline void four_sums(const int *plane, std::ptrdiff_t h, const Axis &col, double *t) {
    const int *sm = plane + h * (col.base - 1), *s0 = sm + h, *s1 = s0 + h, *s2 = s1 + h;
    const double *wx = col.w;
    if (col.zero) {
        for (std::ptrdiff_t r = 0; r < h; ++r) t[r] = s0[r];
    } else {
        for (std::ptrdiff_t r = 0; r < h; ++r) t[r] = wx[0] * sm[r] + wx[1] * s0[r] + wx[2] * s1[r] + wx[3] * s2[r];
    }
}

// One result column of the cubic or B-spline scaling whose base column c0
// has both neighbours on each side (1 <= c0, c0 + 2 < w). A row sum R_i of
// the 4 x 4 kernels depends only on the source row, so it is formed once
// per source row into t, with the same weights in the same order; with a
// zero column fraction the kernels use the base column alone, and t holds
// it. Result rows whose neighbourhood reaches past the top or bottom (base
// outside [1, h - 3]) are done by the full kernel.
template <Method M>
void four_column(const int *plane, std::ptrdiff_t h, const Axis &col, double *t, const Rows &rows,
                 std::ptrdiff_t rh, int *o) {
    four_sums(plane, h, col, t);
    for (std::ptrdiff_t yr = 0; yr < rh; ++yr) o[yr] = four_row<M>(plane, h, col, t, 1, rows, yr);
}

// kGroup result columns of the cubic or B-spline scaling at once, every one
// with both neighbours on each side of its base column. Their row sums (or,
// for a column whose fraction is zero, its base column) are stored
// interleaved as in bilinear_group, and each result is formed by the same
// operations on the same values as in four_column; rows near the top or
// bottom take the full kernel.
template <Method M>
void four_group(const int *plane, std::ptrdiff_t h, const Axis *cols, double *t, const Rows &rows,
                std::ptrdiff_t rh, int *o) {
    bool col_zero[kGroup];
    for (std::ptrdiff_t k = 0; k < kGroup; ++k) {
        const Axis &col = cols[k];
        col_zero[k] = col.zero;
        const int *sm = plane + h * (col.base - 1), *s0 = sm + h, *s1 = s0 + h, *s2 = s1 + h;
        const double *wx = col.w;
        if (col.zero) {
            for (std::ptrdiff_t r = 0; r < h; ++r) t[kGroup * r + k] = s0[r];
        } else {
            for (std::ptrdiff_t r = 0; r < h; ++r)
                t[kGroup * r + k] = wx[0] * sm[r] + wx[1] * s0[r] + wx[2] * s1[r] + wx[3] * s2[r];
        }
    }
    constexpr std::ptrdiff_t kChunk = 64;
    int buf[kGroup][kChunk];
    for (std::ptrdiff_t y0 = 0; y0 < rh; y0 += kChunk) {
        const std::ptrdiff_t n = y0 + kChunk < rh ? kChunk : rh - y0;
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            const std::ptrdiff_t yr = y0 + j, r0 = rows.base[yr];
            if (r0 < 1 || r0 + 2 >= h) {
                for (std::ptrdiff_t k = 0; k < kGroup; ++k) buf[k][j] = four_row<M>(plane, h, cols[k], t + k, kGroup, rows, yr);
                continue;
            }
            const double *u = t + kGroup * r0;
            if (rows.zero[yr]) {
                // The base row alone: the sample itself where fx is zero too,
                // otherwise its row sum, clipped by the cubic kernel.
                for (std::ptrdiff_t k = 0; k < kGroup; ++k) {
                    double v = u[k];
                    if (M == Method::cubic && !col_zero[k]) v = clip_to_255(v);
                    buf[k][j] = M == Method::spline ? trunc_to_int(v) : static_cast<int>(v);
                }
            } else {
                const double *wy = rows.w + 4 * yr;
                const double w0 = wy[0], w1 = wy[1], w2 = wy[2], w3 = wy[3];
                for (std::ptrdiff_t k = 0; k < kGroup; ++k) {
                    double v = w0 * u[k - kGroup] + w1 * u[k] + w2 * u[k + kGroup] + w3 * u[k + 2 * kGroup];
                    if (M == Method::cubic) v = clip_to_255(v);
                    buf[k][j] = M == Method::spline ? trunc_to_int(v) : static_cast<int>(v);
                }
            }
        }
        for (std::ptrdiff_t k = 0; k < kGroup; ++k)
            std::memcpy(o + rh * k + y0, buf[k], sizeof(int) * static_cast<std::size_t>(n));
    }
}


#if VELLUMAR_GEOMETRY_AVX2
// The AVX2 columns. Every result column is formed on its own, down the
// result rows, in blocks of a few rows: when the base rows of a block lie
// within a few rows of its first (always so for a vertical factor of at
// least 1), one unaligned load from the first and one lane permutation
// give every row of the block its own base value, and the block's rows
// are formed together, each lane by the same operations on the same values
// as the per-row code. A block whose base rows lie further apart (a factor
// below 1) gathers its values from the rows' own bases instead, and is
// formed together just the same (nearest neighbour, which only moves
// samples, takes them one by one). Blocks whose loads would leave what the
// column provides, and the rows after the last whole block, take the
// per-row code.
constexpr std::int32_t kByRow = -1, kGather = -2, kPaired = -3;

struct Blocks {
    const std::int32_t *start;  // per block: the first row's base, kGather, kByRow or kPaired
    const std::int32_t *perm;   // per block: eight lane indices
    std::ptrdiff_t count;       // whole blocks
    const double *odd;          // per block pair: see pair_blocks (or null)
};

// Rows per block: eight ints for nearest neighbour, eight doubles for the
// AVX-512 bilinear columns, four doubles otherwise.
template <Method M>
std::ptrdiff_t block_rows(bool wide512) {
    return M == Method::nearest || (M == Method::bilinear && wide512) ? 8 : 4;
}

// Fills the block tables from the result rows' bases. A block is formed
// together only when every load it makes stays in what the column
// provides: for nearest neighbour the source column itself (eight samples
// from the first base), for bilinear the h + 1 row mixes and their zero
// padding, and for the 4 x 4 kernels rows whose whole neighbourhood lies
// inside the source. A lane index is the row's offset from the first base
// or, for four doubles in AVX2 registers, the pair of 32-bit lanes that
// holds it.
template <Method M>
void make_blocks(const std::int32_t *base, std::ptrdiff_t h, std::ptrdiff_t count, std::ptrdiff_t n,
                 std::int32_t *start, std::int32_t *perm) {
    const bool pairs = n == 4;
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        const std::int32_t *b = base + n * k;
        bool ok = true, inside = true;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(b[i]) - b[0];
            ok = ok && off >= 0 && off < n;
            if (M == Method::nearest) ok = ok && b[0] + 8 <= h;
            if (M == Method::cubic || M == Method::spline) inside = inside && b[i] >= 1 && b[i] + 2 < h;
            const std::int32_t lane = ok ? static_cast<std::int32_t>(off) : 0;
            if (pairs) {
                perm[8 * k + 2 * i] = 2 * lane;
                perm[8 * k + 2 * i + 1] = 2 * lane + 1;
            } else {
                perm[8 * k + i] = lane;
            }
        }
        start[k] = !inside ? kByRow : ok ? b[0] : kGather;
    }
}

// Marks the pairs of blocks of the AVX-512 bilinear columns (eight rows to
// a block) whose sixteen rows come in pairs on eight consecutive base rows,
// the first row of each pair with a zero fraction (a vertical factor of
// 2): the second block's start becomes kPaired, and odd[4 * k ..
// 4 * k + 7] receives the fractions of the second rows of the pair that
// starts at block k. Pairs are taken in order from the top.
void pair_blocks(const std::int32_t *base, const double *frac, std::ptrdiff_t count, std::int32_t *start,
                 double *odd) {
    for (std::ptrdiff_t k = 0; k + 1 < count; ++k) {
        if (start[k] < 0 || start[k + 1] != start[k] + 4) continue;
        bool paired = true;
        for (std::ptrdiff_t i = 0; i < 16; ++i)
            paired = paired && base[8 * k + i] == start[k] + i / 2 && (i % 2 == 1 || frac[8 * k + i] == 0);
        if (!paired) continue;
        for (std::ptrdiff_t i = 0; i < 8; ++i) odd[4 * k + i] = frac[8 * k + 2 * i + 1];
        start[k + 1] = kPaired;
        ++k;
    }
}

__attribute__((target("avx2"))) void nearest_column_avx2(const int *s, const std::int32_t *base,
                                                         const Blocks &bl, std::ptrdiff_t rh, int *o) {
    for (std::ptrdiff_t k = 0; k < bl.count; ++k) {
        int *q = o + 8 * k;
        const std::int32_t b0 = bl.start[k];
        if (b0 == kGather) {
            // Single loads: a gather is no faster here, where the block's
            // samples lie on different lines.
            for (std::ptrdiff_t i = 0; i < 8; ++i) q[i] = s[base[8 * k + i]];
            continue;
        }
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bl.perm + 8 * k));
        const __m256i v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + b0)), p);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), v);
    }
    for (std::ptrdiff_t yr = 8 * bl.count; yr < rh; ++yr) o[yr] = s[base[yr]];
}

// Four consecutive values from t + at, each lane replaced by the one the
// permutation names (pairs of 32-bit lanes, one pair per double).
// A gathered block (b0 == kGather) takes t[base + d] for the four rows'
// bases instead. The gathers are the masked forms with every lane
// selected: the unmasked forms start from an undefined register, which
// some compilers warn about.
__attribute__((target("avx2"))) inline __m256d pick4(const double *t, std::int32_t b0, std::ptrdiff_t d, __m256i p,
                                                     __m128i base) {
    if (b0 == kGather)
        return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), t, _mm_add_epi32(base, _mm_set1_epi32(static_cast<int>(d))),
                                        _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_loadu_pd(t + b0 + d)), p));
}

// Result row yr of a bilinear column from its row mixes t.
inline int bilinear_row(const double *t, const std::int32_t *base, const double *frac, std::ptrdiff_t yr) {
    const std::ptrdiff_t b = base[yr];
    const double top = t[b], bottom = t[b + 1];
    return static_cast<int>(top + (bottom - top) * frac[yr]);
}

// The G columns' row mixes and results, with the per-row code.
template <int G>
struct BilinearOut {
    const std::int32_t *base;
    const double *frac;
    const double *t[G];
    int *o[G];
    BilinearOut(double *const *tg, int *const *og, const Rows &rows) : base(rows.base), frac(rows.frac) {
        for (int g = 0; g < G; ++g) {
            t[g] = tg[g];
            o[g] = og[g];
        }
    }
    void row(std::ptrdiff_t yr) const {
        for (int g = 0; g < G; ++g) o[g][yr] = bilinear_row(t[g], base, frac, yr);
    }
};

// Result columns are formed G at a time, so that each block's tables are
// read once for all of them. The tables are held in locals throughout: the
// vector stores may alias anything, and the compiler would otherwise
// reload them after every store.

// Source rows whose mixes the vector columns form together before they use
// them: the mixes of all G columns then stay in the first-level cache
// between being formed and being read, whereas whole columns of them would
// not fit.
constexpr std::ptrdiff_t kMixRows = 256;

// Row mixes of source rows from .. to - 1 of a bilinear column (see
// bilinear_column), with the source column ahead fetched alongside (ahead
// may be null).
__attribute__((target("avx2"))) void bilinear_mixes_avx2(const int *s0, const int *s1, double fx, std::ptrdiff_t from,
                                                         std::ptrdiff_t to, double *t, const int *ahead) {
    std::ptrdiff_t r = from;
    if (fx == 0) {
        // s0 + (s1 - s0) * 0 is s0 itself: the product is a zero, and a
        // zero added to a sample converted from an int leaves it as it is.
        // The right neighbour is then not read at all.
        for (; r + 16 <= to; r += 16) {
            if (ahead) _mm_prefetch(reinterpret_cast<const char *>(ahead + r), _MM_HINT_T0);
            for (std::ptrdiff_t i = r; i < r + 16; ++i) t[i] = s0[i];
        }
    }
    if (ahead) {
        for (; r + 16 <= to; r += 16) {
            _mm_prefetch(reinterpret_cast<const char *>(ahead + r), _MM_HINT_T0);
            for (std::ptrdiff_t i = r; i < r + 16; ++i)
                t[i] = s0[i] + (static_cast<double>(s1[i]) - static_cast<double>(s0[i])) * fx;
        }
    }
    for (; r < to; ++r) t[r] = s0[r] + (static_cast<double>(s1[r]) - static_cast<double>(s0[r])) * fx;
}

// The row mixes of G bilinear columns, formed kMixRows source rows at a
// time just before the first result row that needs one of them: rows
// below `formed` are ready, and t[g][h] (the base sample below the last
// row) comes with the last of them. A result row reads the mixes at its
// base and the row below, and the bases do not decrease down the column;
// lanes that a block loads beyond those are not used.
template <int G>
struct MixBatches {
    using Mix = void (*)(const int *, const int *, double, std::ptrdiff_t, std::ptrdiff_t, double *, const int *);
    const int *s0[G];
    double fx[G];
    double *const *t;
    const int *const *ahead;
    std::ptrdiff_t h, formed;
    Mix mix;
    MixBatches(const int *plane, std::ptrdiff_t h_, const Axis *cols, double *const *t_, const int *const *ahead_,
               Mix mix_)
        : t(t_), ahead(ahead_), h(h_), formed(0), mix(mix_) {
        for (int g = 0; g < G; ++g) {
            s0[g] = plane + h * cols[g].base;
            fx[g] = cols[g].frac;
        }
    }
    // Forms the mixes up to row need (at most h) if they are not yet.
    void form_to(std::ptrdiff_t need) {
        while (formed <= need) {
            const std::ptrdiff_t to = formed + kMixRows < h ? formed + kMixRows : h;
            for (int g = 0; g < G; ++g) {
                mix(s0[g], s0[g] + h, fx[g], formed, to, t[g], ahead[g]);
                if (to == h) t[g][h] = s0[g][h - 1];
            }
            formed = to == h ? h + 1 : to;
        }
    }
};

// G bilinear result columns cols[0 .. G-1], each of whose base column has
// a right neighbour, into o[g]. t[g] receives the column's h + 1 row mixes
// (as in bilinear_column) and must hold zeros from h + 1 up to h + 8.
//
// The source columns are read with their lines fetched one group ahead:
// while column g is formed, the source column ahead[g] (h samples, or
// null; see fetch_ahead) is fetched, since the processor's own prefetching
// starts afresh on every page and would wait at the start of each column.
template <int G>
__attribute__((target("avx2"))) void bilinear_columns_avx2(const int *plane, std::ptrdiff_t h, const Axis *cols,
                                                           double *const *t, const Rows &rows, const Blocks &bl,
                                                           std::ptrdiff_t rh, int *const *o, const int *const *ahead) {
    MixBatches<G> mixes(plane, h, cols, t, ahead, bilinear_mixes_avx2);
    const BilinearOut<G> out(t, o, rows);
    const double *const frac = out.frac;
    const std::int32_t *const start = bl.start, *const perm = bl.perm;
    const std::ptrdiff_t count = bl.count;
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        mixes.form_to(static_cast<std::ptrdiff_t>(out.base[4 * k + 3]) + 1);
        const std::int32_t b0 = start[k];
        if (b0 == kByRow) {
            for (std::ptrdiff_t i = 0; i < 4; ++i) out.row(4 * k + i);
            continue;
        }
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(perm + 8 * k));
        const __m128i bases = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out.base + 4 * k));
        const __m256d fy = _mm256_loadu_pd(frac + 4 * k);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const __m256d top = pick4(out.t[g], b0, 0, p, bases), bottom = pick4(out.t[g], b0, 1, p, bases);
            const __m256d v = _mm256_add_pd(top, _mm256_mul_pd(_mm256_sub_pd(bottom, top), fy));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out.o[g] + 4 * k), _mm256_cvttpd_epi32(v));
        }
    }
    mixes.form_to(h);
    for (std::ptrdiff_t yr = 4 * count; yr < rh; ++yr) out.row(yr);
}

// The same G bilinear columns with AVX-512: eight doubles to a register
// and blocks of eight rows, each lane by the same operations on the same
// values. t[g] must hold zeros from h + 1 up to h + 16. The zero-masked
// forms of the intrinsics, with every lane selected, are the plain
// instructions; the unmasked forms start from an undefined register,
// which some compilers warn about.
constexpr __mmask8 kAll = 0xFF;

// Row mixes of source rows from .. to - 1 of a bilinear column (see
// bilinear_column), eight at a time, with the source column ahead fetched
// alongside (ahead may be null).
__attribute__((target("avx512f"))) void bilinear_mixes_avx512(const int *s0, const int *s1, double fx,
                                                                     std::ptrdiff_t from, std::ptrdiff_t to,
                                                                     double *t, const int *ahead) {
    const __m512d f = _mm512_set1_pd(fx);
    std::ptrdiff_t r = from;
    if (fx == 0) {
        // The base column's samples (see bilinear_mixes_avx2).
        for (; r + 16 <= to; r += 16) {
            if (ahead) _mm_prefetch(reinterpret_cast<const char *>(ahead + r), _MM_HINT_T0);
            for (std::ptrdiff_t i = r; i < r + 16; i += 8)
                _mm512_storeu_pd(t + i, _mm512_maskz_cvtepi32_pd(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s0 + i))));
        }
    }
    for (; r + 16 <= to; r += 16) {
        if (ahead) _mm_prefetch(reinterpret_cast<const char *>(ahead + r), _MM_HINT_T0);
        for (std::ptrdiff_t i = r; i < r + 16; i += 8) {
            const __m512d a = _mm512_maskz_cvtepi32_pd(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s0 + i)));
            const __m512d b = _mm512_maskz_cvtepi32_pd(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s1 + i)));
            _mm512_storeu_pd(t + i, _mm512_add_pd(a, _mm512_mul_pd(_mm512_sub_pd(b, a), f)));
        }
    }
    for (; r < to; ++r) t[r] = s0[r] + (static_cast<double>(s1[r]) - static_cast<double>(s0[r])) * fx;
}

template <int G>
__attribute__((target("avx512f"))) void bilinear_columns_avx512(const int *plane, std::ptrdiff_t h,
                                                                const Axis *cols, double *const *t,
                                                                const Rows &rows, const Blocks &bl,
                                                                std::ptrdiff_t rh, int *const *o,
                                                                const int *const *ahead) {
    MixBatches<G> mixes(plane, h, cols, t, ahead, bilinear_mixes_avx512);
    const BilinearOut<G> out(t, o, rows);
    const double *const frac = out.frac;
    const std::int32_t *const start = bl.start, *const perm = bl.perm;
    const std::ptrdiff_t count = bl.count;
    // A pair of blocks marked by pair_blocks: the first row's result of
    // each pair is the row mix at its base itself, since top + (bottom -
    // top) * 0 adds a zero to top, and the second rows' mixes are formed on
    // the eight base rows at once before the two kinds are woven together.
    const __m512i weave_lo = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
    const __m512i weave_hi = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        const std::int32_t b0 = start[k];
        if (k + 1 < count && start[k + 1] == kPaired) {
            mixes.form_to(static_cast<std::ptrdiff_t>(b0) + 8);
            const __m512d fo = _mm512_loadu_pd(bl.odd + 4 * k);
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) {
                const __m512d top = _mm512_loadu_pd(out.t[g] + b0), bottom = _mm512_loadu_pd(out.t[g] + b0 + 1);
                const __m512d second = _mm512_add_pd(top, _mm512_mul_pd(_mm512_sub_pd(bottom, top), fo));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.o[g] + 8 * k),
                                    _mm512_maskz_cvttpd_epi32(kAll, _mm512_permutex2var_pd(top, weave_lo, second)));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.o[g] + 8 * k + 8),
                                    _mm512_maskz_cvttpd_epi32(kAll, _mm512_permutex2var_pd(top, weave_hi, second)));
            }
            ++k;
            continue;
        }
        mixes.form_to(static_cast<std::ptrdiff_t>(out.base[8 * k + 7]) + 1);
        if (b0 == kByRow) {
            for (std::ptrdiff_t i = 0; i < 8; ++i) out.row(8 * k + i);
            continue;
        }
        const __m256i bases = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(out.base + 8 * k));
        const __m256i below = _mm256_add_epi32(bases, _mm256_set1_epi32(1));
        const __m512d fy = _mm512_loadu_pd(frac + 8 * k);
        // A gathered block whose base rows lie within 16 rows of its first
        // (a factor of at least 1/2) picks its values out of two
        // consecutive loads instead, the same values; the loads stay
        // inside the room that t has past h.
        const std::ptrdiff_t first = out.base[8 * k];
        const bool gather = b0 == kGather && out.base[8 * k + 7] - first >= 16;
        const bool two = b0 == kGather && !gather;
        const std::ptrdiff_t at = two ? first : b0;
        const __m512i p = two ? _mm512_maskz_cvtepu32_epi64(kAll, _mm256_sub_epi32(bases, _mm256_set1_epi32(static_cast<int>(first))))
                              : _mm512_maskz_cvtepu32_epi64(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(perm + 8 * k)));
        // With every fraction zero, each result is the mix at its base, as
        // in the first rows of the pairs above.
        const bool flat = _mm512_cmp_pd_mask(fy, _mm512_setzero_pd(), _CMP_EQ_OQ) == kAll;
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const double *tg = out.t[g];
            const __m512d top = gather ? _mm512_mask_i32gather_pd(_mm512_setzero_pd(), kAll, bases, tg, 8)
                                : two ? _mm512_permutex2var_pd(_mm512_loadu_pd(tg + at), p, _mm512_loadu_pd(tg + at + 8))
                                      : _mm512_maskz_permutexvar_pd(kAll, p, _mm512_loadu_pd(tg + at));
            if (flat) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.o[g] + 8 * k), _mm512_maskz_cvttpd_epi32(kAll, top));
                continue;
            }
            const __m512d bottom =
                gather ? _mm512_mask_i32gather_pd(_mm512_setzero_pd(), kAll, below, tg, 8)
                : two  ? _mm512_permutex2var_pd(_mm512_loadu_pd(tg + at + 1), p, _mm512_loadu_pd(tg + at + 9))
                       : _mm512_maskz_permutexvar_pd(kAll, p, _mm512_loadu_pd(tg + at + 1));
            const __m512d v = _mm512_add_pd(top, _mm512_mul_pd(_mm512_sub_pd(bottom, top), fy));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.o[g] + 8 * k), _mm512_maskz_cvttpd_epi32(kAll, v));
        }
    }
    mixes.form_to(h);
    for (std::ptrdiff_t yr = 8 * count; yr < rh; ++yr) out.row(yr);
}

// G cubic or B-spline result columns, each of whose base column has both
// neighbours on each side; each t[g] has room for h + 8 values. The rows'
// weights come in wy, four arrays of rh one after the other, with
// (0, 1, 0, 0) for a row whose fraction is zero: a sum with those weights
// is the base row's sum itself (up to the sign of a zero, which truncation
// does not see), so such rows need no branch. zero_row is all ones for
// those rows: where the column fraction is zero too, the cubic kernel
// returns the sample unclipped.
template <Method M, int G>
__attribute__((target("avx2"))) void four_columns_avx2(const int *plane, std::ptrdiff_t h, const Axis *cols,
                                                       double *const *t, const Rows &rows, const double *wy,
                                                       const std::int64_t *zero_row, const Blocks &bl,
                                                       std::ptrdiff_t rh, int *const *o, const int *const *ahead) {
    for (int g = 0; g < G; ++g) {
        if (ahead[g])
            for (std::ptrdiff_t r = 0; r < h; r += 16)
                _mm_prefetch(reinterpret_cast<const char *>(ahead[g] + r), _MM_HINT_T0);
        four_sums(plane, h, cols[g], t[g]);
    }
    const std::int32_t *const start = bl.start, *const perm = bl.perm;
    const double *const w0 = wy, *const w1 = wy + rh, *const w2 = wy + 2 * rh, *const w3 = wy + 3 * rh;
    const double *tt[G];
    int *oo[G];
    bool zero[G];
    for (int g = 0; g < G; ++g) {
        tt[g] = t[g];
        oo[g] = o[g];
        zero[g] = cols[g].zero;
    }
    auto one = [&](std::ptrdiff_t yr) {
        for (int g = 0; g < G; ++g) oo[g][yr] = four_row<M>(plane, h, cols[g], tt[g], 1, rows, yr);
    };
    const __m256d lo = _mm256_setzero_pd(), hi = _mm256_set1_pd(255.0f);
    // B-spline results outside the int range are saturated by the per-row
    // code; a block with one of them is redone that way.
    const __m256d int_max = _mm256_set1_pd(2147483648.0), int_min = _mm256_set1_pd(-2147483649.0);
    const std::ptrdiff_t count = bl.count;
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        const std::int32_t b0 = start[k];
        const std::ptrdiff_t y0 = 4 * k;
        if (b0 == kByRow) {
            for (std::ptrdiff_t i = 0; i < 4; ++i) one(y0 + i);
            continue;
        }
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(perm + 8 * k));
        const __m128i bases = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows.base + y0));
        const __m256d a0 = _mm256_loadu_pd(w0 + y0), a1 = _mm256_loadu_pd(w1 + y0);
        const __m256d a2 = _mm256_loadu_pd(w2 + y0), a3 = _mm256_loadu_pd(w3 + y0);
        const __m256d z = M == Method::cubic
                              ? _mm256_castsi256_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(zero_row + y0)))
                              : lo;
        bool redo = false;
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            __m256d v = _mm256_mul_pd(a0, pick4(tt[g], b0, -1, p, bases));
            v = _mm256_add_pd(v, _mm256_mul_pd(a1, pick4(tt[g], b0, 0, p, bases)));
            v = _mm256_add_pd(v, _mm256_mul_pd(a2, pick4(tt[g], b0, 1, p, bases)));
            v = _mm256_add_pd(v, _mm256_mul_pd(a3, pick4(tt[g], b0, 2, p, bases)));
            if (M == Method::cubic) {
                // max(0, v) is 0 > v ? 0 : v and min(255, x) is 255 < x ? 255 : x,
                // the clip of the kernel.
                const __m256d c = _mm256_min_pd(hi, _mm256_max_pd(lo, v));
                v = zero[g] ? _mm256_blendv_pd(c, v, z) : c;
            } else {
                const __m256d in =
                    _mm256_and_pd(_mm256_cmp_pd(v, int_max, _CMP_LT_OQ), _mm256_cmp_pd(v, int_min, _CMP_GT_OQ));
                redo = redo || _mm256_movemask_pd(in) != 15;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(oo[g] + y0), _mm256_cvttpd_epi32(v));
        }
        if (redo)
            for (std::ptrdiff_t i = 0; i < 4; ++i) one(y0 + i);
    }
    for (std::ptrdiff_t yr = 4 * count; yr < rh; ++yr) one(yr);
}

// The whole scaling by the AVX2 columns, given the row and column tables;
// false, with nothing written, when memory for its own tables is short.
// Columns near the left and right edges take the per-sample kernel. A
// nearest-neighbour result too large for the caches is formed a column at
// a time in a small buffer and written out with streaming stores.
constexpr int kWide = 4;

// The source columns that the group of result columns after the one at
// xr (g columns) will read and this one does not, at most kWide of them; a
// result column reads from `before` columns left of its base to `reach`
// right of it, or its base column alone when its fraction is zero. The
// rest of ahead is null.
inline void fetch_ahead(const int *plane, std::ptrdiff_t w, std::ptrdiff_t h, const Axis *cols, std::ptrdiff_t xr,
                        std::ptrdiff_t g, std::ptrdiff_t rw, std::ptrdiff_t before, std::ptrdiff_t reach,
                        const int **ahead) {
    for (int k = 0; k < kWide; ++k) ahead[k] = nullptr;
    std::ptrdiff_t read = 0;
    for (std::ptrdiff_t k = xr; k < xr + g; ++k) {
        const std::ptrdiff_t right = cols[k].base + (cols[k].zero ? 0 : reach);
        if (right > read) read = right;
    }
    const std::ptrdiff_t end = xr + 2 * g < rw ? xr + 2 * g : rw;
    int n = 0;
    for (std::ptrdiff_t k = xr + g; k < end && n < kWide; ++k) {
        const std::ptrdiff_t c0 = cols[k].base, from = cols[k].zero ? c0 : c0 - before,
                             to = cols[k].zero ? c0 : c0 + reach;
        for (std::ptrdiff_t c = from > read ? from : read + 1; c <= to && c < w && n < kWide; ++c) {
            ahead[n++] = plane + h * c;
            read = c;
        }
    }
}

constexpr std::size_t kX2StreamBytes = std::size_t(1) << 20;

// Whether the tables are those of factors of exactly 2 on both axes, for
// a source of at least kX2MinRows rows: for bilinear, result row or
// column i on base i / 2 with fraction 0 or 0.5; for nearest neighbour, on
// (i + 1) / 2, the last on the last source row or column.
template <Method M>
bool doubles_both_axes(std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t rw, std::ptrdiff_t rh, const Axis *cols,
                       const Rows &rows) {
    if (rw != 2 * w || rh != 2 * h || h < kX2MinRows) return false;
    auto fits = [](std::ptrdiff_t i, std::ptrdiff_t base, double frac, std::ptrdiff_t n) {
        if (M == Method::nearest) return base == (i + 1 < 2 * n ? (i + 1) / 2 : n - 1);
        return base == i / 2 && frac == (i % 2 ? 0.5 : 0.0);
    };
    for (std::ptrdiff_t i = 0; i < rw; ++i)
        if (!fits(i, cols[i].base, cols[i].frac, w)) return false;
    for (std::ptrdiff_t i = 0; i < rh; ++i)
        if (!fits(i, rows.base[i], rows.frac[i], h)) return false;
    return true;
}

template <Method M>
bool scale_wide(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t d, int *out, std::ptrdiff_t rw,
                std::ptrdiff_t rh, const Axis *cols, const Axis *full_rows, const Rows &rows) {
    const bool wide512 = M == Method::bilinear && avx512_available();
    const std::ptrdiff_t n = block_rows<M>(wide512);
    const std::size_t nrh = static_cast<std::size_t>(rh), th = static_cast<std::size_t>(h) + 16;
    const std::ptrdiff_t count = rh / n;
    Scratch<std::int32_t> start, perm;
    Scratch<double> sums, wy;
    Scratch<std::int64_t> zero_row;
    Scratch<int> buffer;
    const bool four = M == Method::cubic || M == Method::spline;
    if (!start.allocate(static_cast<std::size_t>(count)) || !perm.allocate(8 * static_cast<std::size_t>(count)) ||
        (M != Method::nearest && !sums.allocate(kWide * th, true)) ||
        (four && (!wy.allocate(4 * nrh) || !zero_row.allocate(nrh))))
        return false;
    make_blocks<M>(rows.base, h, count, n, start.get(), perm.get());
    // Without memory for the pairs' fractions the blocks stay unpaired.
    Scratch<double> odd;
    if (wide512 && odd.allocate(4 * static_cast<std::size_t>(count)))
        pair_blocks(rows.base, rows.frac, count, start.get(), odd.get());
    const Blocks bl{start.get(), perm.get(), count, odd.get()};
    if (four) {
        for (std::ptrdiff_t yr = 0; yr < rh; ++yr) {
            const bool z = rows.zero[yr] != 0;
            for (std::ptrdiff_t j = 0; j < 4; ++j) wy[rh * j + yr] = z ? (j == 1 ? 1.0 : 0.0) : rows.w[4 * yr + j];
            zero_row[yr] = z ? -1 : 0;
        }
    }
    // Nearest neighbour has no sums (and no buffer for them).
    double *t[kWide] = {};
    if (M != Method::nearest)
        for (int g = 0; g < kWide; ++g) t[g] = sums.get() + th * static_cast<std::size_t>(g);
    const std::size_t total = static_cast<std::size_t>(rw) * nrh * static_cast<std::size_t>(d);
    // Bilinear by 2 on both axes takes the integer columns (see
    // scale_x2.h) for each pair of result columns on a source column with
    // a right neighbour, where both source columns are within their range;
    // nearest neighbour by 2 takes them for every result column.
    // Their results go out with streaming stores once they outgrow the
    // second-level cache: the integer columns compute so little per sample
    // that ordinary stores, which read every line before writing it, would
    // double their memory traffic.
    const bool x2 = (M == Method::bilinear || M == Method::nearest) && doubles_both_axes<M>(w, h, rw, rh, cols, rows);
    const X2Level x2_level = avx512_available() ? X2Level::avx512 : X2Level::avx2;
    const bool x2_stream = x2 && total >= kX2StreamBytes / sizeof(int);
    // Otherwise only nearest neighbour, which moves samples, streams: the
    // other methods compute enough per sample that their ordinary stores
    // keep up with memory, and measure faster than through a buffer.
    const bool stream =
        M == Method::nearest && !x2 && total >= kStreamBytes / sizeof(int) && buffer.allocate(nrh);
    // Whether result column xr is done by the column code.
    auto inner = [&](std::ptrdiff_t xr) {
        const std::ptrdiff_t c0 = cols[xr].base;
        return M == Method::bilinear ? c0 + 1 < w : c0 >= 1 && c0 + 2 < w;
    };
    const std::ptrdiff_t plane = rw * rh, src_plane = w * h;
    // Whether source column x2_next is within the integer columns' range.
    std::ptrdiff_t x2_next = -1;
    bool x2_ok = false;
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        const int *src = img + src_plane * c;
        x2_next = -1;
        for (std::ptrdiff_t xr = 0; xr < rw;) {
            int *o = out + plane * c + rh * xr;
            std::ptrdiff_t g = 1;
            if (M == Method::nearest && x2) {
                const int *s = src + h * cols[xr].base;
                x2_column(x2_level, kX2Nearest, s, s, h, o, x2_stream);
                ++xr;
                continue;
            }
            if (M == Method::bilinear && x2 && inner(xr)) {
                // xr is even here: the pairs start at 0 and each takes two.
                const std::ptrdiff_t c0 = cols[xr].base;
                const int *s0 = src + h * c0, *s1 = s0 + h;
                const bool ok0 = x2_next == c0 ? x2_ok : x2_in_range(s0, h);
                bool ok1;
                auto general = [&](std::ptrdiff_t k) {
                    int *q[1] = {o + rh * k};
                    const int *none[1] = {nullptr};
                    if (wide512)
                        bilinear_columns_avx512<1>(src, h, cols + xr + k, t, rows, bl, rh, q, none);
                    else
                        bilinear_columns_avx2<1>(src, h, cols + xr + k, t, rows, bl, rh, q, none);
                };
                if (ok0) {
                    ok1 = x2_column(x2_level, kX2Even, s0, s1, h, o, x2_stream);
                } else {
                    general(0);
                    ok1 = x2_in_range(s1, h);
                }
                if (ok0 && ok1)
                    x2_column(x2_level, kX2Odd, s0, s1, h, o + rh, x2_stream);
                else
                    general(1);
                x2_next = c0 + 1;
                x2_ok = ok1;
                xr += 2;
                continue;
            }
            if (M == Method::nearest) {
                int *q = stream ? buffer.get() : o;
                // A result column depends on its source column alone.
                if (xr > 0 && cols[xr - 1].base == cols[xr].base) {
                    if (stream)
                        stream_copy(o, q, nrh);
                    else
                        std::memcpy(o, o - rh, sizeof(int) * nrh);
                    ++xr;
                    continue;
                }
                nearest_column_avx2(src + h * cols[xr].base, rows.base, bl, rh, q);
            } else {
                while (g < kWide && xr + g < rw && inner(xr) && inner(xr + g)) ++g;
                int *q[kWide];
                for (std::ptrdiff_t k = 0; k < kWide; ++k) q[k] = o + rh * (k < g ? k : 0);
                if (!inner(xr)) {
                    if (M == Method::bilinear)
                        for (std::ptrdiff_t yr = 0; yr < rh; ++yr) q[0][yr] = sample<M>(src, w, h, cols[xr], full_rows[yr]);
                    else
                        four_edge_column<M>(src, w, h, cols[xr], sums.get(), rows, rh, q[0]);
                } else if (M == Method::bilinear) {
                    const int *ahead[kWide];
                    fetch_ahead(src, w, h, cols, xr, g, rw, 0, 1, ahead);
                    if (wide512 && g == kWide)
                        bilinear_columns_avx512<kWide>(src, h, cols + xr, t, rows, bl, rh, q, ahead);
                    else if (wide512)
                        for (std::ptrdiff_t k = 0; k < g; ++k)
                            bilinear_columns_avx512<1>(src, h, cols + xr + k, t, rows, bl, rh, q + k, ahead + k);
                    else if (g == kWide)
                        bilinear_columns_avx2<kWide>(src, h, cols + xr, t, rows, bl, rh, q, ahead);
                    else
                        for (std::ptrdiff_t k = 0; k < g; ++k)
                            bilinear_columns_avx2<1>(src, h, cols + xr + k, t, rows, bl, rh, q + k, ahead + k);
                } else {
                    const int *ahead[kWide];
                    fetch_ahead(src, w, h, cols, xr, g, rw, 1, 2, ahead);
                    if (g == kWide)
                        four_columns_avx2<M, kWide>(src, h, cols + xr, t, rows, wy.get(),
                                                    zero_row.get(), bl, rh, q, ahead);
                    else
                        for (std::ptrdiff_t k = 0; k < g; ++k)
                            four_columns_avx2<M, 1>(src, h, cols + xr + k, t, rows, wy.get(),
                                                    zero_row.get(), bl, rh, q + k, ahead + k);
                }
            }
            if (stream) stream_copy(o, buffer.get(), nrh);
            xr += g;
        }
    }
    if (stream || x2_stream) stream_fence();
    return true;
}
#endif

template <Method M>
void scale_impl(const int *img, const int *wp, const int *hp, const int *dp, int *out,
                const double *sxp, const double *syp, bool fast, bool wide) {
    const double sx = *sxp, sy = *syp;
    const std::ptrdiff_t w = *wp, h = *hp, d = *dp;
    std::ptrdiff_t rw, rh;
    std::size_t total;
    if (d <= 0 || !result_extent(*wp, sx, &rw) || !result_extent(*hp, sy, &rh) ||
        !image_size(static_cast<int>(rw), static_cast<int>(rh), *dp, &total))
        return;
    const std::ptrdiff_t plane = rw * rh, src_plane = w * h;

    // Per-row and per-column tables, a dense copy of the row table, and a
    // column of per-source-row sums; without memory for them each sample
    // works its position out directly, with the same arithmetic.
    const std::size_t nrh = static_cast<std::size_t>(rh);
    Scratch<Axis> cols, rows;
    Scratch<double> sums, frac, weights;
    Scratch<std::int32_t> base;
    Scratch<unsigned char> zero;
    const bool tables = cols.allocate(static_cast<std::size_t>(rw)) && rows.allocate(nrh) &&
                        sums.allocate(static_cast<std::size_t>(kGroup) * (static_cast<std::size_t>(h) + 1)) &&
                        base.allocate(nrh) &&
                        frac.allocate(nrh) && zero.allocate(nrh) && weights.allocate(4 * nrh);
    const Rows dense{base.get(), frac.get(), zero.get(), weights.get()};
    if (tables) {
        for (std::ptrdiff_t xr = 0; xr < rw; ++xr) cols[xr] = make_axis<M>(xr, sx, w);
        for (std::ptrdiff_t yr = 0; yr < rh; ++yr) {
            const Axis a = make_axis<M>(yr, sy, h);
            rows[yr] = a;
            base[yr] = static_cast<std::int32_t>(a.base);
            frac[yr] = a.frac;
            zero[yr] = a.zero;
            for (int k = 0; k < 4; ++k) weights[4 * yr + k] = a.w[k];
        }
    }
#if VELLUMAR_GEOMETRY_AVX2
    if (tables && fast && wide && scale_wide<M>(img, w, h, d, out, rw, rh, cols.get(), rows.get(), dense)) return;
#else
    (void)wide;
#endif
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        const int *src = img + src_plane * c;
        for (std::ptrdiff_t xr = 0; xr < rw; ++xr) {
            // Base columns do not decrease with xr, so when the last column
            // of a group has a right neighbour, all of them have.
            if (M == Method::bilinear && tables && fast && xr + kGroup <= rw &&
                cols[xr + kGroup - 1].base + 1 < w) {
                int *o = out + plane * c + rh * xr;
                bilinear_group(src, h, cols.get() + xr, sums.get(), dense, rh, o);
                xr += kGroup - 1;
                continue;
            }
            if ((M == Method::cubic || M == Method::spline) && tables && fast && xr + kGroup <= rw &&
                cols[xr].base >= 1 && cols[xr + kGroup - 1].base + 2 < w) {
                int *o = out + plane * c + rh * xr;
                four_group<M>(src, h, cols.get() + xr, sums.get(), dense, rh, o);
                xr += kGroup - 1;
                continue;
            }
            const Axis col = tables ? cols[xr] : make_axis<M>(xr, sx, w);
            int *o = out + plane * c + rh * xr;
            if (tables && fast) {
                if (M == Method::nearest) {
                    // A result column depends on its source column alone.
                    if (xr > 0 && cols[xr - 1].base == col.base) {
                        std::memcpy(o, o - rh, sizeof(int) * nrh);
                    } else {
                        const int *s = src + h * col.base;
                        for (std::ptrdiff_t yr = 0; yr < rh; ++yr) o[yr] = s[base[yr]];
                    }
                    continue;
                }
                if (M == Method::bilinear && col.base + 1 < w) {
                    bilinear_column(src + h * col.base, src + h * (col.base + 1), h, col.frac,
                                    sums.get(), dense, rh, o);
                    continue;
                }
                if (M == Method::cubic || M == Method::spline) {
                    if (col.base >= 1 && col.base + 2 < w)
                        four_column<M>(src, h, col, sums.get(), dense, rh, o);
                    else
                        four_edge_column<M>(src, w, h, col, sums.get(), dense, rh, o);
                    continue;
                }
            }
            if (tables) {
                for (std::ptrdiff_t yr = 0; yr < rh; ++yr) o[yr] = sample<M>(src, w, h, col, rows[yr]);
            } else {
                for (std::ptrdiff_t yr = 0; yr < rh; ++yr)
                    o[yr] = sample<M>(src, w, h, col, make_axis<M>(yr, sy, h));
            }
        }
    }
}

}  // namespace

bool scale_limit_to_avx2(bool on) {
    const bool was = limit_to_avx2;
    limit_to_avx2 = on;
    return was;
}

void scale_by_path(int method, const int *img, const int *w, const int *h, const int *d, int *out,
                   const double *sx, const double *sy, int path) {
    const bool fast = path > 0, wide = path == 2 && avx2_available();
    switch (method) {
        case 0: scale_impl<Method::nearest>(img, w, h, d, out, sx, sy, fast, wide); break;
        case 1: scale_impl<Method::bilinear>(img, w, h, d, out, sx, sy, fast, wide); break;
        case 2: scale_impl<Method::cubic>(img, w, h, d, out, sx, sy, fast, wide); break;
        default: scale_impl<Method::spline>(img, w, h, d, out, sx, sy, fast, wide); break;
    }
}

namespace {

template <Method M>
void scale(const int *img, const int *wp, const int *hp, const int *dp, int *out,
           const double *sxp, const double *syp) {
    scale_impl<M>(img, wp, hp, dp, out, sxp, syp, true, avx2_available());
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void scaleByNearestNeighbor(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy) {
    scale<Method::nearest>(img, w, h, d, out, sx, sy);
}

void scaleByBilinear(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy) {
    scale<Method::bilinear>(img, w, h, d, out, sx, sy);
}

void scaleByCubic(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy) {
    scale<Method::cubic>(img, w, h, d, out, sx, sy);
}

void scaleBySpline(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy) {
    scale<Method::spline>(img, w, h, d, out, sx, sy);
}

}  // extern "C"
