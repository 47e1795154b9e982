// Shen-Castan detector, first stage: periodic padding, ISEF smoothing, the
// binary Laplacian image and the candidate values, plus the module state
// that the whole detector shares.
//
// All float arrays are laid out like an image: (y, x, c) at
// y + rows*x + rows*cols*c, so the row index is the fast one. Loops run
// down the columns wherever the result does not depend on the order.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Vellumar.h"
#include "core/internal.h"
#include "edges/shen_internal.h"

extern "C" {
int do_hysteresis = 1;
int window_size = 7;
double ratio = 0.8;
double b = 0.9;
int thinFactor = 0;
double high_thresh = 0;
double low_thresh = 0;
float *lap = nullptr;
int *edges = nullptr;
int nr = 0;
int nc = 0;
}

namespace vellumar {
namespace detail {
namespace {

using std::ptrdiff_t;

// The two ISEF gains, each rounded to float.
struct IsefGains {
    float a1, a2;
};

inline IsefGains isef_gains(double bf) {
    IsefGains g;
    g.a1 = static_cast<float>((1.0 - bf) / (1.0 + bf));
    g.a2 = static_cast<float>(bf * g.a1);
    return g;
}

// True when [p, p + n) and [q, q + m) share memory.
template <typename T, typename U>
bool overlaps(const T *p, std::size_t n, const U *q, std::size_t m) {
    const auto pb = reinterpret_cast<std::uintptr_t>(p);
    const auto qb = reinterpret_cast<std::uintptr_t>(q);
    return pb < qb + m * sizeof(U) && qb < pb + n * sizeof(T);
}

// Frees a malloc'd array handed to a routine that owns it from then on.
struct FreeOnExit {
    void *p;
    ~FreeOnExit() { std::free(p); }
};

// Candidate value of one pixel of the band.
inline float candidate_value(int *bli, float *smoothed, int y, int x, int c, int rows, int cols,
                             int depth) {
    if (is_candidate_edge(bli, smoothed, y, x, c) != 1) return 0.0f;
    return compute_adaptive_gradient(bli, smoothed, y, x, c, rows, cols, depth);
}

// is_candidate_edge for a pixel of the band, whose four neighbours lie
// inside the rows x cols grid; i is its index, R the number of rows. The
// first neighbour with BLI 0 decides, taken without branches: the BLI
// around a pixel is close to random, so branches would mostly be guessed
// wrong.
template <typename Bli>
inline int band_candidate(const Bli *bli, const float *S, ptrdiff_t i, ptrdiff_t R) {
    const double dy = static_cast<double>(S[i + 1]) - S[i - 1];
    const double dx = static_cast<double>(S[i + R]) - S[i - R];
    const int set = bli[i] == 1;
    const int below = bli[i + 1] == 0, right = bli[i + R] == 0;
    const int above = bli[i - 1] == 0, left = bli[i - R] == 0;
    const int by_below = below & (dy > 0);
    const int by_right = (below ^ 1) & right & (dx > 0);
    const int by_above = ((below | right) ^ 1) & above & (dy < 0);
    const int by_left = ((below | right | above) ^ 1) & left & (dx < 0);
    return set & (by_below | by_right | by_above | by_left);
}

// compute_adaptive_gradient over a BLI of any integer element type: the
// window of half-width window_size / 2 around (y, x), clipped to the
// grid, over every channel, summed channel by channel, column by column,
// row by row.
template <typename Bli>
float window_gradient(const Bli *bli, const float *smoothed, ptrdiff_t y, ptrdiff_t x, int rows,
                      int cols, int depth) {
    if (depth <= 0 || rows <= 0 || cols <= 0 || window_size < 0) return 0.0f;
    const ptrdiff_t h = window_size / 2;
    // The window, clipped to the grid.
    const ptrdiff_t ylo = y - h < 0 ? 0 : y - h;
    const ptrdiff_t yhi = y + h > rows - 1 ? rows - 1 : y + h;
    const ptrdiff_t xlo = x - h < 0 ? 0 : x - h;
    const ptrdiff_t xhi = x + h > cols - 1 ? cols - 1 : x + h;
    double sum_set = 0, sum_clear = 0;
    long long count_set = 0, count_clear = 0;
    const ptrdiff_t R = rows, C = cols;
    for (ptrdiff_t c = 0; c < depth; ++c) {
        for (ptrdiff_t xx = xlo; xx <= xhi; ++xx) {
            const ptrdiff_t o = R * xx + R * C * c;
            const Bli *bl = bli + o;
            const float *s = smoothed + o;
            for (ptrdiff_t yy = ylo; yy <= yhi; ++yy) {
                if (bl[yy] != 0) {
                    sum_set += s[yy];
                    ++count_set;
                } else {
                    sum_clear += s[yy];
                    ++count_clear;
                }
            }
        }
    }
    const double mean_clear = sum_clear != 0 ? sum_clear / static_cast<double>(count_clear) : 0.0;
    const double mean_set = sum_set != 0 ? sum_set / static_cast<double>(count_set) : 0.0;
    return static_cast<float>(mean_clear - mean_set);
}

// Candidate values with the window sums taken exactly.
//
// The adaptive gradient adds up to Nw = (2h+1)^2 * D floats in double. Let
// every finite |S| be below 2^E and pick Q = E + L - 53 with Nw <= 2^L. If
// all samples of a window are multiples of 2^Q ("exact" samples), every
// partial sum is a multiple of 2^Q below 2^53 * 2^Q in magnitude, so each
// double addition is exact and the sums do not depend on their order. The
// sums are then formed as integers in units of 2^Q with sliding column
// sums and prefix sums down the rows, at constant cost per pixel. A window
// holding a sample that is not exact (tiny values, NaN, infinities) is
// summed sample by sample as before. The window of a pixel covers every
// channel, so its sums are shared by the channels.
//
// Requires 0 <= h <= 25 (the window stays inside the grid for every pixel
// of the band) and cand not overlapping the inputs. known_big, when not
// null, is the largest finite |S|. False when scratch memory runs out or
// Nw is too large; nothing has been written then.
template <typename Bli>
bool exact_candidates(float *cand, const float *S, const Bli *bli, int rows, int cols, int depth,
                      int h, const float *known_big) {
    const ptrdiff_t R = rows, C = cols, D = depth;
    const std::size_t n = static_cast<std::size_t>(R) * static_cast<std::size_t>(C) *
                          static_cast<std::size_t>(D);
    const long long side = 2LL * h + 1;
    const long long nw = side * side * D;
    int L = 0;
    while ((1LL << L) < nw) {
        if (++L > 40) return false;
    }
    // Largest finite magnitude.
    float big = 0.0f;
    if (known_big != nullptr) {
        big = *known_big;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const float a = std::fabs(S[i]);
            big = a <= std::numeric_limits<float>::max() && a > big ? a : big;
        }
    }
    int E = 0;
    if (big > 0.0f) std::frexp(static_cast<double>(big), &E);
    const int Q = E + L - 53;
    const double up = std::ldexp(1.0, -Q), down = std::ldexp(1.0, Q);

    // Per row, over the window's columns and every channel: the sum of all
    // exact samples and of the set ones (units 2^Q, modulo 2^64), the count
    // of set samples and of samples that are not exact. Then the same as
    // prefix sums down the rows.
    const std::size_t rn = static_cast<std::size_t>(R) + 1;
    Scratch<std::uint64_t> work;
    if (!work.allocate(9 * rn, true)) return false;
    std::uint64_t *all = work.get(), *set = all + rn, *cnt = set + rn, *bad = cnt + rn;
    std::uint64_t *p_all = bad + rn, *p_set = p_all + rn, *p_cnt = p_set + rn, *p_bad = p_cnt + rn;
    std::uint64_t *listed = p_bad + rn;  // the candidate rows of a column
    Scratch<unsigned char> flagged;      // and their flags
    if (!flagged.allocate(rn)) return false;
    unsigned char *is_cand = flagged.get();

    // Adds (sign 1) or removes (sign -1) column xx of every channel.
    auto column = [&](ptrdiff_t xx, std::uint64_t sign) {
        for (ptrdiff_t c = 0; c < D; ++c) {
            const ptrdiff_t o = R * xx + R * C * c;
            const float *s = S + o;
            const Bli *bl = bli + o;
            for (ptrdiff_t y = 0; y < R; ++y) {
                const double t = static_cast<double>(s[y]) * up;
                std::uint64_t v = 0, is_bad = 1;
                if (std::fabs(t) < 9007199254740992.0) {
                    const long long iv = static_cast<long long>(t);
                    if (static_cast<double>(iv) == t) {
                        v = static_cast<std::uint64_t>(iv);
                        is_bad = 0;
                    }
                }
                const std::uint64_t is_set = bl[y] != 0 ? 1 : 0;
                all[y] += sign * v;
                set[y] += sign * (v & (0 - is_set));
                cnt[y] += sign * is_set;
                bad[y] += sign * is_bad;
            }
        }
    };

    const ptrdiff_t y0 = 25, y1 = R - 26, x0 = 25, x1 = C - 26;
    const std::size_t plane = static_cast<std::size_t>(R) * static_cast<std::size_t>(C);
    for (ptrdiff_t x = 0; x < C; ++x) {
        const bool band_col = x >= x0 && x <= x1 && y1 >= y0;
        if (band_col) {
            if (x == x0) {
                for (ptrdiff_t xx = x - h; xx <= x + h; ++xx) column(xx, 1);
            } else {
                column(x + h, 1);
                column(x - h - 1, ~static_cast<std::uint64_t>(0));
            }
            p_all[0] = p_set[0] = p_cnt[0] = p_bad[0] = 0;
            for (ptrdiff_t y = 0; y < R; ++y) {
                p_all[y + 1] = p_all[y] + all[y];
                p_set[y + 1] = p_set[y] + set[y];
                p_cnt[y + 1] = p_cnt[y] + cnt[y];
                p_bad[y + 1] = p_bad[y] + bad[y];
            }
        }
        for (ptrdiff_t c = 0; c < D; ++c) {
            float *col = cand + R * x + static_cast<std::size_t>(c) * plane;
            if (!band_col) {
                for (ptrdiff_t y = 0; y < R; ++y) col[y] = 0.0f;
                continue;
            }
            const ptrdiff_t o = R * x + static_cast<ptrdiff_t>(c) * static_cast<ptrdiff_t>(plane);
            // The candidates are listed first, then valued one by one.
            for (ptrdiff_t y = y0; y <= y1; ++y)
                is_cand[y] = static_cast<unsigned char>(band_candidate(bli, S, o + y, R));
            std::size_t k = 0;
            for (ptrdiff_t y = y0; y <= y1; ++y) {
                listed[k] = static_cast<std::uint64_t>(y);
                k += is_cand[y];
            }
            for (ptrdiff_t y = 0; y < R; ++y) col[y] = 0.0f;
            for (std::size_t j = 0; j < k; ++j) {
                const ptrdiff_t y = static_cast<ptrdiff_t>(listed[j]);
                float v;
                {
                    const ptrdiff_t a = y - h, e = y + h + 1;
                    if (p_bad[e] - p_bad[a] != 0) {
                        v = window_gradient(bli, S, y, x, rows, cols, depth);
                    } else {
                        const long long count_set = static_cast<long long>(p_cnt[e] - p_cnt[a]);
                        const long long count_clear = nw - count_set;
                        const long long si = static_cast<long long>(p_set[e] - p_set[a]);
                        const long long ci = static_cast<long long>((p_all[e] - p_all[a]) - (p_set[e] - p_set[a]));
                        const double sum_set = static_cast<double>(si) * down;
                        const double sum_clear = static_cast<double>(ci) * down;
                        const double mean_clear =
                            sum_clear != 0 ? sum_clear / static_cast<double>(count_clear) : 0.0;
                        const double mean_set =
                            sum_set != 0 ? sum_set / static_cast<double>(count_set) : 0.0;
                        v = static_cast<float>(mean_clear - mean_set);
                    }
                }
                col[y] = v;
            }
        }
    }
    return true;
}

// The vertical ISEF of G adjacent columns of R samples (in and out point at
// the first), run side by side row by row so that their chains of
// dependent roundings overlap. acc receives the causal part, R rows of G;
// the anticausal part is carried along the backward sweep, which writes
// out(y) = A(y) + B(y+1) as soon as B(y+1) is known. Each in(y) is read
// before out(y) is written.
template <int G>
void isef_column_group(const float *in, float *out, float *acc, ptrdiff_t R, double a1, double a2,
                       double bf) {
    float a[G], bb[G];
    for (int j = 0; j < G; ++j) a[j] = acc[j] = static_cast<float>(a1 * in[R * j]);
    for (ptrdiff_t y = 1; y < R; ++y)
        for (int j = 0; j < G; ++j)
            a[j] = acc[y * G + j] = static_cast<float>(a1 * in[R * j + y] + bf * a[j]);
    for (int j = 0; j < G; ++j) {
        bb[j] = static_cast<float>(a2 * in[R * j + R - 1]);
        out[R * j + R - 1] = a[j];
    }
    for (ptrdiff_t y = R - 2; y >= 0; --y)
        for (int j = 0; j < G; ++j) {
            const float nb = static_cast<float>(a2 * in[R * j + y] + bf * bb[j]);
            out[R * j + y] = static_cast<float>(static_cast<double>(acc[y * G + j]) + bb[j]);
            bb[j] = nb;
        }
}

// Asks for the cache lines of n floats from p on.
inline void prefetch_segment(const void *p, ptrdiff_t n) {
#if defined(__GNUC__)
    const char *c = static_cast<const char *>(p);
    for (ptrdiff_t k = 0; k < n * 4; k += 64) __builtin_prefetch(c + k);
    __builtin_prefetch(c + n * 4 - 1);
#else
    (void)p;
    (void)n;
#endif
}

// The horizontal ISEF in place for rows y0 .. y0 + n - 1 of one channel
// (S, F and bli point at the channel), and the BLI and largest finite |S|
// of those rows as their final values are written. acc holds the causal
// part of the strip (n values per column), carry the anticausal part of
// the column to the right, big the running maxima per row. Built for the
// baseline and for AVX2 (which has no FMA: the same roundings).
inline __attribute__((always_inline)) void isef_row_strip_body(
    float *S, const float *F, unsigned char *bli, float *acc, float *carry, float *big, ptrdiff_t R,
    ptrdiff_t C, ptrdiff_t y0, ptrdiff_t n, double a1, double a2, double bf) {
    const float fmax = std::numeric_limits<float>::max();
    {
        const float *s = S + y0;
        for (ptrdiff_t r = 0; r < n; ++r) acc[r] = static_cast<float>(a1 * s[r]);
    }
    // The strip's segments lie R samples apart, too far for the hardware
    // to see the stream: each sweep asks for the segments kAhead columns
    // further on.
    constexpr ptrdiff_t kAhead = 8;
    for (ptrdiff_t x = 1; x < C; ++x) {
        const float *s = S + R * x + y0;
        if (x + kAhead < C) prefetch_segment(s + R * kAhead, n);
        float *a = acc + n * x;
        const float *prev = a - n;
        for (ptrdiff_t r = 0; r < n; ++r) a[r] = static_cast<float>(a1 * s[r] + bf * prev[r]);
    }
    for (ptrdiff_t x = C - 1; x >= 0; --x) {
        const ptrdiff_t o = R * x + y0;
        float *s = S + o;
        const float *f = F + o;
        unsigned char *bl = bli + o;
        const float *a = acc + n * x;
        if (x >= kAhead) {
            prefetch_segment(f - R * kAhead, n);
            prefetch_segment(bl - R * kAhead, (n + 3) / 4);
        }
        if (x == C - 1) {
            for (ptrdiff_t r = 0; r < n; ++r) {
                carry[r] = static_cast<float>(a2 * s[r]);
                s[r] = a[r];
            }
        } else {
            for (ptrdiff_t r = 0; r < n; ++r) {
                const float nb = static_cast<float>(a2 * s[r] + bf * carry[r]);
                s[r] = static_cast<float>(static_cast<double>(a[r]) + carry[r]);
                carry[r] = nb;
            }
        }
        for (ptrdiff_t r = 0; r < n; ++r) {
            const float v = s[r];
            bl[r] = static_cast<double>(v) - static_cast<double>(f[r]) > 0 ? 1 : 0;
            const float m = std::fabs(v);
            big[r] = m <= fmax && m > big[r] ? m : big[r];
        }
    }
}

// One call of the row pass, for the variants below.
struct RowStrip {
    float *S;
    const float *F;
    unsigned char *bli;
    float *acc, *carry, *big;
    ptrdiff_t R, C, y0, n;
    double a1, a2, bf;
};

void isef_row_strip_portable(const RowStrip &j) {
    isef_row_strip_body(j.S, j.F, j.bli, j.acc, j.carry, j.big, j.R, j.C, j.y0, j.n, j.a1, j.a2, j.bf);
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define VELLUMAR_SHEN_AVX2 1
__attribute__((target("avx2"))) void isef_row_strip_avx2(const RowStrip &j) {
    isef_row_strip_body(j.S, j.F, j.bli, j.acc, j.carry, j.big, j.R, j.C, j.y0, j.n, j.a1, j.a2, j.bf);
}
#else
#define VELLUMAR_SHEN_AVX2 0
#endif

int g_simd_limit = 1;

// The AVX2 variant where the processor has it and the test hook allows it.
void isef_row_strip(const RowStrip &j) {
#if VELLUMAR_SHEN_AVX2
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (g_simd_limit >= 1 && has_avx2) {
        isef_row_strip_avx2(j);
        return;
    }
#endif
    isef_row_strip_portable(j);
}

}  // namespace

void shen_limit_simd(int level) { g_simd_limit = level; }

std::ptrdiff_t isef_strip_rows(std::ptrdiff_t cols) {
    // About 64 KiB of causal values per strip, 32 to 64 rows.
    ptrdiff_t r = 16384 / (cols > 0 ? cols : 1);
    r -= r % 16;
    return r < 32 ? 32 : r > 64 ? 64 : r;
}

bool smooth_and_bli(const float *F, float *S, unsigned char *bli, std::ptrdiff_t rows,
                    std::ptrdiff_t cols, std::ptrdiff_t depth, float *big) {
    *big = 0.0f;
    if (rows <= 0 || cols <= 0 || depth <= 0) return true;
    const IsefGains g = isef_gains(::b);
    const double bf = ::b, a1 = g.a1, a2 = g.a2;
    const ptrdiff_t R = rows, C = cols, ncol = cols * depth;
    constexpr int G = 8;
    const ptrdiff_t strip = isef_strip_rows(C);
    // Scratch: the causal part of a column group or of a row strip, the
    // carried anticausal part and the per-row maxima of a strip.
    std::size_t group, rowpart, need;
    if (!mul_size(static_cast<std::size_t>(R), G, &group) ||
        !mul_size(static_cast<std::size_t>(C) + 2, static_cast<std::size_t>(strip), &rowpart))
        return false;
    need = group > rowpart ? group : rowpart;
    Scratch<float> work;
    if (!work.allocate(need)) return false;
    float *acc = work.get();

    ptrdiff_t col = 0;
    for (; col + G <= ncol; col += G)
        isef_column_group<G>(F + R * col, S + R * col, acc, R, a1, a2, bf);
    for (; col < ncol; ++col) isef_column_group<1>(F + R * col, S + R * col, acc, R, a1, a2, bf);

    float *carry = acc + C * strip, *maxima = carry + strip;
    for (ptrdiff_t r = 0; r < strip; ++r) maxima[r] = 0.0f;
    for (ptrdiff_t c = 0; c < depth; ++c) {
        const ptrdiff_t base = R * C * c;
        for (ptrdiff_t y0 = 0; y0 < R; y0 += strip) {
            const ptrdiff_t n = R - y0 < strip ? R - y0 : strip;
            isef_row_strip(RowStrip{S + base, F + base, bli + base, acc, carry, maxima, R, C, y0, n,
                                    a1, a2, bf});
        }
    }
    float m = 0.0f;
    for (ptrdiff_t r = 0; r < strip; ++r) m = maxima[r] > m ? maxima[r] : m;
    *big = m;
    return true;
}

bool byte_bli_candidates(float *cand, const float *S, const unsigned char *bli, int rows,
                         int cols, int depth, float big) {
    return exact_candidates(cand, S, bli, rows, cols, depth, window_size / 2, &big);
}

}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;
using std::ptrdiff_t;

extern "C" {

void apply_ISEF_vertical(float *in, float *out, float *A, float *B, int rows, int cols,
                         int depth) {
    if (rows <= 0 || cols <= 0 || depth <= 0) return;
    const IsefGains g = isef_gains(::b);
    const double bf = ::b, a1 = g.a1, a2 = g.a2;
    const ptrdiff_t R = rows, ncol = static_cast<ptrdiff_t>(cols) * depth;
    // Every column of every channel is one independent run of R samples.
    // The recursions are chains of dependent roundings, so groups of G
    // columns are run side by side, row by row, to overlap their chains.
    constexpr ptrdiff_t G = 8;
    ptrdiff_t col = 0;
    for (; col + G <= ncol; col += G) {
        const float *src[G];
        float *pa[G], *pb[G], *dst[G];
        float a[G], bb[G];
        for (ptrdiff_t j = 0; j < G; ++j) {
            const ptrdiff_t o = R * (col + j);
            src[j] = in + o;
            pa[j] = A + o;
            pb[j] = B + o;
            dst[j] = out + o;
            a[j] = pa[j][0] = static_cast<float>(a1 * src[j][0]);
        }
        for (ptrdiff_t y = 1; y < R; ++y)
            for (ptrdiff_t j = 0; j < G; ++j)
                a[j] = pa[j][y] = static_cast<float>(a1 * src[j][y] + bf * a[j]);
        for (ptrdiff_t j = 0; j < G; ++j)
            bb[j] = pb[j][R - 1] = static_cast<float>(a2 * src[j][R - 1]);
        for (ptrdiff_t y = R - 2; y >= 0; --y)
            for (ptrdiff_t j = 0; j < G; ++j)
                bb[j] = pb[j][y] = static_cast<float>(a2 * src[j][y] + bf * bb[j]);
        for (ptrdiff_t j = 0; j < G; ++j) {
            const float *ca = pa[j], *cb = pb[j];
            float *d = dst[j];
            for (ptrdiff_t y = 0; y < R - 1; ++y)
                d[y] = static_cast<float>(static_cast<double>(ca[y]) + cb[y + 1]);
            d[R - 1] = ca[R - 1];
        }
    }
    for (; col < ncol; ++col) {
        const ptrdiff_t o = R * col;
        const float *src = in + o;
        float *pa = A + o, *pb = B + o, *dst = out + o;
        pa[0] = static_cast<float>(a1 * src[0]);
        for (ptrdiff_t y = 1; y < R; ++y)
            pa[y] = static_cast<float>(a1 * src[y] + bf * pa[y - 1]);
        pb[R - 1] = static_cast<float>(a2 * src[R - 1]);
        for (ptrdiff_t y = R - 2; y >= 0; --y)
            pb[y] = static_cast<float>(a2 * src[y] + bf * pb[y + 1]);
        for (ptrdiff_t y = 0; y < R - 1; ++y)
            dst[y] = static_cast<float>(static_cast<double>(pa[y]) + pb[y + 1]);
        dst[R - 1] = pa[R - 1];
    }
}

void apply_ISEF_horizontal(float *in, float *out, float *A, float *B, int rows, int cols,
                           int depth) {
    if (rows <= 0 || cols <= 0 || depth <= 0) return;
    const IsefGains g = isef_gains(::b);
    const double bf = ::b, a1 = g.a1, a2 = g.a2;
    const ptrdiff_t R = rows, C = cols;
    // The recursion runs along x; all rows advance together so that every
    // step reads and writes whole columns.
    for (ptrdiff_t c = 0; c < depth; ++c) {
        const ptrdiff_t base = R * C * c;
        const float *src = in + base;
        float *pa = A + base, *pb = B + base, *dst = out + base;
        for (ptrdiff_t y = 0; y < R; ++y) pa[y] = static_cast<float>(a1 * src[y]);
        for (ptrdiff_t x = 1; x < C; ++x) {
            const float *s = src + R * x;
            float *cur = pa + R * x;
            const float *prev = cur - R;
            for (ptrdiff_t y = 0; y < R; ++y)
                cur[y] = static_cast<float>(a1 * s[y] + bf * prev[y]);
        }
        {
            const float *s = src + R * (C - 1);
            float *cur = pb + R * (C - 1);
            for (ptrdiff_t y = 0; y < R; ++y) cur[y] = static_cast<float>(a2 * s[y]);
        }
        for (ptrdiff_t x = C - 2; x >= 0; --x) {
            const float *s = src + R * x;
            float *cur = pb + R * x;
            const float *next = cur + R;
            for (ptrdiff_t y = 0; y < R; ++y)
                cur[y] = static_cast<float>(a2 * s[y] + bf * next[y]);
        }
        for (ptrdiff_t x = 0; x < C - 1; ++x) {
            const float *ca = pa + R * x;
            const float *nb = pb + R * (x + 1);
            float *d = dst + R * x;
            for (ptrdiff_t y = 0; y < R; ++y)
                d[y] = static_cast<float>(static_cast<double>(ca[y]) + nb[y]);
        }
        std::memcpy(dst + R * (C - 1), pa + R * (C - 1), sizeof(float) * static_cast<std::size_t>(R));
    }
}

void compute_ISEF(float *in, float *out, int rows, int cols, int depth) {
    std::size_t n;
    if (!image_size(cols, rows, depth, &n)) return;
    Scratch<float> A, B;
    if (!A.allocate(n, true) || !B.allocate(n, true)) return;
    apply_ISEF_vertical(in, out, A.get(), B.get(), rows, cols, depth);
    apply_ISEF_horizontal(out, out, A.get(), B.get(), rows, cols, depth);
}

int *compute_bli(float *smoothed, float *unsmoothed, int n1, int n2, int n3) {
    std::size_t n;
    if (!image_size(n1, n2, n3, &n)) return nullptr;
    Scratch<int> bli;
    if (!bli.allocate(n)) return nullptr;
    int *out = bli.get();
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<double>(smoothed[i]) - static_cast<double>(unsmoothed[i]) > 0 ? 1 : 0;
    return bli.release();
}

void locate_zero_crossings(float *cand, float *smoothed, int *bli, int rows, int cols,
                           int depth) {
    nr = rows;
    nc = cols;
    std::size_t n;
    if (!image_size(cols, rows, depth, &n)) return;
    const ptrdiff_t R = rows, C = cols;
    // The candidate band: rows and columns 25 .. extent - 26.
    const ptrdiff_t y0 = 25, y1 = R - 26, x0 = 25, x1 = C - 26;
    const bool apart = !overlaps(cand, n, smoothed, n) && !overlaps(cand, n, bli, n);
    if (apart && window_size >= 0 && window_size / 2 <= 25 && n != 0 &&
        exact_candidates(cand, smoothed, bli, rows, cols, depth, window_size / 2, nullptr))
        return;
    if (!overlaps(cand, n, smoothed, n)) {
        // Each value depends only on the inputs: go down the columns.
        for (ptrdiff_t c = 0; c < depth; ++c) {
            for (ptrdiff_t x = 0; x < C; ++x) {
                float *col = cand + R * x + R * C * c;
                const bool band_col = x >= x0 && x <= x1;
                for (ptrdiff_t y = 0; y < R; ++y) {
                    col[y] = band_col && y >= y0 && y <= y1
                                 ? candidate_value(bli, smoothed, static_cast<int>(y),
                                                   static_cast<int>(x), static_cast<int>(c),
                                                   rows, cols, depth)
                                 : 0.0f;
                }
            }
        }
        return;
    }
    // The candidate array is also the smoothed image: keep the row-by-row
    // order (x fastest) so that every read sees what that order leaves.
    for (ptrdiff_t c = 0; c < depth; ++c) {
        for (ptrdiff_t y = 0; y < R; ++y) {
            for (ptrdiff_t x = 0; x < C; ++x) {
                const bool in_band = x >= x0 && x <= x1 && y >= y0 && y <= y1;
                const float v = in_band ? candidate_value(bli, smoothed, static_cast<int>(y),
                                                          static_cast<int>(x),
                                                          static_cast<int>(c), rows, cols, depth)
                                        : 0.0f;
                cand[y + R * x + R * C * c] = v;
            }
        }
    }
}

int is_candidate_edge(int *bli, float *smoothed, int y, int x, int c) {
    // A pixel needs its four neighbours inside the nr x nc grid.
    if (y < 1 || x < 1 || c < 0 || y > nr - 2 || x > nc - 2) return 0;
    const ptrdiff_t R = nr;
    const ptrdiff_t i = y + R * x + R * nc * static_cast<ptrdiff_t>(c);
    if (bli[i] != 1) return 0;
    const double dy = static_cast<double>(smoothed[i + 1]) - smoothed[i - 1];
    const double dx = static_cast<double>(smoothed[i + R]) - smoothed[i - R];
    if (bli[i + 1] == 0) return dy > 0 ? 1 : 0;   // below
    if (bli[i + R] == 0) return dx > 0 ? 1 : 0;   // right
    if (bli[i - 1] == 0) return dy < 0 ? 1 : 0;   // above
    if (bli[i - R] == 0) return dx < 0 ? 1 : 0;   // left
    return 0;
}

float compute_adaptive_gradient(int *bli, float *smoothed, int y, int x, int /*c*/, int rows,
                                int cols, int depth) {
    return window_gradient(bli, smoothed, y, x, rows, cols, depth);
}

int *embed(int *image, int a, int *w, int *h, int *depth) {
    const long long m = static_cast<long long>(a) + 2;
    const long long W = *w, H = *h, D = *depth;
    if (m < 0 || W < 0 || H < 0 || D < 0) return nullptr;
    const long long Wp = W + 2 * m, Hp = H + 2 * m;
    if (Wp > std::numeric_limits<int>::max() || Hp > std::numeric_limits<int>::max()) return nullptr;
    std::size_t n;
    if (!image_size(static_cast<int>(Wp), static_cast<int>(Hp), static_cast<int>(D), &n))
        return nullptr;
    Scratch<int> out;
    if (!out.allocate(n, true)) return nullptr;
    if (W > 0 && H > 0) {
        int *p = out.get();
        for (ptrdiff_t c = 0; c < D; ++c) {
            for (ptrdiff_t xp = 0; xp < Wp; ++xp) {
                const int *src = image + H * wrap(xp - m, W) + H * W * c;
                periodic_column(src, H, p + Hp * xp + Hp * Wp * c, Hp, m);
            }
        }
    }
    *w = static_cast<int>(Wp);
    *h = static_cast<int>(Hp);
    return out.release();
}

int *debed(int *padded, int a, int *w, int *h, int *depth) {
    const FreeOnExit release_padded{padded};  // the padded array goes on every path
    const long long m = static_cast<long long>(a) + 2;
    const long long Wp = *w, Hp = *h, D = *depth;
    if (m < 0 || D < 0) return nullptr;
    const long long W = Wp - 2 * m, H = Hp - 2 * m;
    if (W < 0 || H < 0) return nullptr;
    std::size_t n;
    if (!image_size(static_cast<int>(W), static_cast<int>(H), static_cast<int>(D), &n))
        return nullptr;
    Scratch<int> out;
    if (!out.allocate(n, true)) return nullptr;
    int *p = out.get();
    for (ptrdiff_t c = 0; c < D; ++c) {
        int *plane = p + H * W * c;
        for (ptrdiff_t x = 0; x < W; ++x) {
            int *dst = plane + H * x;
            if (x == 0) {
                for (ptrdiff_t r = 0; r < H; ++r) dst[r] = 255;
                continue;
            }
            const int *src = padded + Hp * (x + m) + Hp * Wp * c + m;
            for (ptrdiff_t r = 0; r + 1 < H; ++r) dst[r] = src[r];
            if (H > 0) dst[H - 1] = 255;
        }
    }
    *w = static_cast<int>(W);
    *h = static_cast<int>(H);
    return out.release();
}

}  // extern "C"
