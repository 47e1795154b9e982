// Integer form of the correlation (see conv_fixed.h): the proof of its
// conditions, the column loops for the portable, AVX2 and AVX-512 builds,
// and the shared column sums of kernels with repeated columns.
#include "filters/conv_fixed.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/internal.h"
#include "filters/conv_narrow.h"
#include "filters/simd.h"
#include "filters/stream.h"

namespace vellumar {
namespace detail {
namespace {

// Largest |accumulator| the integer form allows; with it, acc + offset
// (offset pinned to -(2^29 + 1) .. 2^29 + 256) stays inside int.
constexpr long long acc_limit = 1LL << 29;

// Finds mul and shift for one weight w >= 0 with 255 * w < 2^30, after
// checking that no term with this weight can round acc + sample * w up
// to the next integer while acc + trunc(sample * w) + 1 <= 2^bits.
//
// Why the check suffices: with acc >= 0 an integer, p = fl(s * w) =
// t + f (t = trunc(p), 0 <= f < 1) and n = acc + t < 2^bits, the sum
// acc + p = n + f lies in [n, n + 1), and both ends are doubles, so its
// rounding is n, n + 1 or a double in between. It is n + 1 only if
// 1 - f is at most half the gap below n + 1, which is at most 2^(bits-54);
// requiring 1 - f > 2^(bits-53) (or f = 0) leaves trunc(acc + p) = n.
// (f = p - t is exact: t = 0, or t >= p / 2; 1 - f is exact for f >= 1/2
// and above 1/2 otherwise.)
bool plan_term(double w, int bits, FixedTerm *term) {
    const double margin = std::ldexp(1.0, bits - 53);
    // Both loops run over every sample value without stopping early, so
    // they vectorise.
    std::uint32_t t[256];
    int exact = 1;
    for (int s = 0; s < 256; ++s) {
        // 0 <= p < 2^29, so the conversion truncates it exactly.
        const double p = static_cast<double>(s) * w;
        const std::int32_t whole = static_cast<std::int32_t>(p);
        const double f = p - static_cast<double>(whole);
        exact &= static_cast<int>(f == 0.0) | static_cast<int>(1.0 - f > margin);
        t[s] = static_cast<std::uint32_t>(whole);
    }
    if (exact == 0) return false;
    // The multiplier is ceil(w 2^shift) for the largest shift that keeps
    // 255 * mul below 2^32, so s * mul / 2^shift lies in [s w, s w + s / 2^shift);
    // it is checked against every sample value (it fails only where s * w
    // is within about 2^-16 of the next integer, or rounds up to it).
    for (int shift = 31; shift >= 0; --shift) {
        const double mul = std::ceil(std::ldexp(w, shift));
        if (mul * 255.0 > 4294967295.0) continue;
        const std::uint32_t m = static_cast<std::uint32_t>(mul);
        std::uint32_t differ = 0;
        for (std::uint32_t s = 0; s < 256; ++s) differ |= ((s * m) >> shift) ^ t[s];
        if (differ != 0) return false;
        *term = {m, static_cast<std::uint32_t>(shift)};
        return true;
    }
    return false;
}

inline std::uint32_t term_value(int sample, FixedTerm t) {
    return (static_cast<std::uint32_t>(sample) * t.mul) >> t.shift;
}

inline int clip_255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// True when every sample of the column lies in 0..255.
VELLUMAR_INLINE bool byte_column(const int *col, std::ptrdiff_t h) {
    unsigned bits = 0;
    for (std::ptrdiff_t y = 0; y < h; ++y) bits |= static_cast<unsigned>(col[y]);
    return bits <= 255;
}

bool byte_column_portable(const int *col, std::ptrdiff_t h) { return byte_column(col, h); }

// One output column: the kernel's source columns (clamped at the sides),
// its terms and the pinned offset.
struct FixedColumn {
    const int *src;
    std::ptrdiff_t W, H, x;
    const FixedTerm *terms;
    std::ptrdiff_t kw, kh, top;  // top = kh / 2
    int offset;
    const int *ahead;  // a column to fetch into the cache meanwhile, or null

    const int *column(std::ptrdiff_t k) const { return src + H * clamp_index(x - kw / 2 + k, W); }

    // Output row y with clamped source rows, term by term.
    int row(std::ptrdiff_t y) const {
        std::uint32_t acc = 0;
        for (std::ptrdiff_t k = 0; k < kw; ++k) {
            const int *col = column(k);
            for (std::ptrdiff_t l = 0; l < kh; ++l)
                acc += term_value(col[clamp_index(y - top + l, H)], terms[l + kh * k]);
        }
        return clip_255(static_cast<int>(acc) + offset);
    }

    // Rows [lo, hi) read no source row outside the column.
    std::ptrdiff_t lo() const { return top < H ? top : H; }
    std::ptrdiff_t hi() const {
        const std::ptrdiff_t h = H - (kh - 1 - top);
        return h < lo() ? lo() : h;
    }
};

// Portable: the column's interior rows one kernel term at a time, with
// the output column as the accumulator (a loop the compiler vectorises).
void column_portable(const FixedColumn &job, int *o) {
    const std::ptrdiff_t lo = job.lo(), hi = job.hi();
    for (std::ptrdiff_t y = 0; y < lo; ++y) o[y] = job.row(y);
    for (std::ptrdiff_t y = lo; y < hi; ++y) o[y] = 0;
    for (std::ptrdiff_t k = 0; k < job.kw; ++k) {
        const int *col = job.column(k);
        for (std::ptrdiff_t l = 0; l < job.kh; ++l) {
            const FixedTerm t = job.terms[l + job.kh * k];
            const int *s = col + l - job.top;
            for (std::ptrdiff_t y = lo; y < hi; ++y)
                o[y] = static_cast<int>(static_cast<std::uint32_t>(o[y]) + term_value(s[y], t));
        }
    }
    for (std::ptrdiff_t y = lo; y < hi; ++y) o[y] = clip_255(o[y] + job.offset);
    for (std::ptrdiff_t y = hi; y < job.H; ++y) o[y] = job.row(y);
}

// Vectors of Bytes / 4 lanes of 32 bits, unsigned for the terms and
// signed for the clipping.
template <int Bytes>
struct Lanes {
    typedef std::uint32_t U __attribute__((vector_size(Bytes)));
    typedef std::int32_t S __attribute__((vector_size(Bytes)));
    static constexpr std::ptrdiff_t count = Bytes / 4;
};

// B vectors of accumulators for B * lanes consecutive rows, starting at 0.
template <int Bytes, int B>
struct Block {
    typedef typename Lanes<Bytes>::U U;
    typedef typename Lanes<Bytes>::S S;
    static constexpr std::ptrdiff_t n = Lanes<Bytes>::count;
    U acc[B];

    VELLUMAR_INLINE Block() {
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) acc[b] = U{};
    }

    // acc as it stands, into v[0 .. B * lanes).
    VELLUMAR_INLINE void store(int *v) const {
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) std::memcpy(v + n * b, &acc[b], sizeof acc[b]);
    }

    // acc + offset clipped to 0..255, into o[0 .. B * lanes).
    VELLUMAR_INLINE void store_clipped(int offset, int *o) const {
        const S zero = S{}, top = zero + 255;
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            S v = reinterpret_cast<S>(acc[b]) + offset;
            v = v < zero ? zero : v;
            v = v > top ? top : v;
            std::memcpy(o + n * b, &v, sizeof v);
        }
    }
};

// Adds the terms of one kernel column over source column col (its row
// top at the block's first row) to a block of interior rows starting at
// y0.
template <int Bytes, int B>
VELLUMAR_INLINE void add_column_terms(Block<Bytes, B> &block, const int *col, const FixedTerm *t,
                                      std::ptrdiff_t kh, std::ptrdiff_t y0) {
    typedef typename Lanes<Bytes>::U U;
    constexpr std::ptrdiff_t n = Lanes<Bytes>::count;
    for (std::ptrdiff_t l = 0; l < kh; ++l) {
        const std::uint32_t mul = t[l].mul, shift = t[l].shift;
        const int *s = col + y0 + l - kh / 2;
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            U v;
            std::memcpy(&v, s + n * b, sizeof v);
            block.acc[b] += (v * mul) >> shift;
        }
    }
}

// Fetches rows [y0, y0 + rows) of column ahead (if any) into the cache.
inline void fetch_rows(const int *ahead, std::ptrdiff_t y0, std::ptrdiff_t rows) {
    if (ahead != nullptr)
        for (std::ptrdiff_t i = 0; i < rows; i += 64 / static_cast<std::ptrdiff_t>(sizeof(int)))
            __builtin_prefetch(ahead + y0 + i);
}

// Rows [y0, y0 + B * lanes) of the interior, the accumulators in
// registers.
template <int Bytes, int B>
VELLUMAR_INLINE void vector_rows(const FixedColumn &job, std::ptrdiff_t y0, int *o) {
    Block<Bytes, B> block;
    for (std::ptrdiff_t k = 0; k < job.kw; ++k)
        add_column_terms(block, job.column(k), job.terms + job.kh * k, job.kh, y0);
    fetch_rows(job.ahead, y0, B * Lanes<Bytes>::count);
    block.store_clipped(job.offset, o + y0);
}

// A whole column: blocks of B vectors, then single vectors, the last of
// them ending at the last interior row (it may cover rows already done,
// which get the same values again), with the border rows one at a time.
template <int Bytes, int B>
VELLUMAR_INLINE void vector_column(const FixedColumn &job, int *o) {
    constexpr std::ptrdiff_t n = Lanes<Bytes>::count;
    const std::ptrdiff_t lo = job.lo(), hi = job.hi();
    for (std::ptrdiff_t y = 0; y < lo; ++y) o[y] = job.row(y);
    std::ptrdiff_t y = lo;
    for (; y + B * n <= hi; y += B * n) vector_rows<Bytes, B>(job, y, o);
    for (; y + n <= hi; y += n) vector_rows<Bytes, 1>(job, y, o);
    if (y < hi && hi - lo >= n) {
        vector_rows<Bytes, 1>(job, hi - n, o);
        y = hi;
    }
    for (; y < job.H; ++y) o[y] = job.row(y);
}

// ---- shared column sums ----------------------------------------------
//
// Kernel columns with the same terms (a kernel symmetric left to right,
// say) give the same vertical sums over a source column; those are
// computed once per source column and class of kernel column, and each
// output column adds up kw of them.

// Vertical sums of one kernel column's terms over source column col, for
// interior rows [y0, y0 + B * lanes), unclipped into v.
template <int Bytes, int B>
VELLUMAR_INLINE void sum_rows(const int *col, const FixedTerm *t, std::ptrdiff_t kh,
                              std::ptrdiff_t y0, int *v, const int *ahead) {
    Block<Bytes, B> block;
    add_column_terms(block, col, t, kh, y0);
    fetch_rows(ahead, y0, B * Lanes<Bytes>::count);
    block.store(v + y0);
}

// The interior rows [lo, hi) of one vertical sum column.
template <int Bytes, int B>
VELLUMAR_INLINE void sum_column(const int *col, const FixedTerm *t, std::ptrdiff_t kh, std::ptrdiff_t lo,
                                std::ptrdiff_t hi, int *v, const int *ahead) {
    constexpr std::ptrdiff_t n = Lanes<Bytes>::count;
    std::ptrdiff_t y = lo;
    for (; y + B * n <= hi; y += B * n) sum_rows<Bytes, B>(col, t, kh, y, v, ahead);
    for (; y + n <= hi; y += n) sum_rows<Bytes, 1>(col, t, kh, y, v, nullptr);
    if (y < hi && hi - lo >= n) {
        sum_rows<Bytes, 1>(col, t, kh, hi - n, v, nullptr);
        y = hi;
    }
    for (; y < hi; ++y) {
        std::uint32_t acc = 0;
        for (std::ptrdiff_t l = 0; l < kh; ++l) acc += term_value(col[y + l - kh / 2], t[l]);
        v[y] = static_cast<int>(acc);
    }
}

// Output rows [y0, y0 + B * lanes): the kw sums, the offset, clipped.
template <int Bytes, int B>
VELLUMAR_INLINE void combine_rows(const int *const *sums, std::ptrdiff_t kw, int offset, std::ptrdiff_t y0,
                                  int *o) {
    typedef typename Lanes<Bytes>::U U;
    constexpr std::ptrdiff_t n = Lanes<Bytes>::count;
    Block<Bytes, B> block;
    for (std::ptrdiff_t k = 0; k < kw; ++k)
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            U x;
            std::memcpy(&x, sums[k] + y0 + n * b, sizeof x);
            block.acc[b] += x;
        }
    block.store_clipped(offset, o + y0);
}

// One output column from its kw sum columns; the border rows as row().
template <int Bytes, int B>
VELLUMAR_INLINE void combine_column(const FixedColumn &job, const int *const *sums, int *o) {
    constexpr std::ptrdiff_t n = Lanes<Bytes>::count;
    const std::ptrdiff_t lo = job.lo(), hi = job.hi();
    for (std::ptrdiff_t y = 0; y < lo; ++y) o[y] = job.row(y);
    std::ptrdiff_t y = lo;
    for (; y + B * n <= hi; y += B * n) combine_rows<Bytes, B>(sums, job.kw, job.offset, y, o);
    for (; y + n <= hi; y += n) combine_rows<Bytes, 1>(sums, job.kw, job.offset, y, o);
    if (y < hi && hi - lo >= n) {
        combine_rows<Bytes, 1>(sums, job.kw, job.offset, hi - n, o);
        y = hi;
    }
    for (; y < hi; ++y) {
        std::uint32_t acc = 0;
        for (std::ptrdiff_t k = 0; k < job.kw; ++k) acc += static_cast<std::uint32_t>(sums[k][y]);
        o[y] = clip_255(static_cast<int>(acc) + job.offset);
    }
    for (; y < job.H; ++y) o[y] = job.row(y);
}

#if VELLUMAR_HAVE_AVX2
VELLUMAR_AVX2 bool byte_column_avx2(const int *col, std::ptrdiff_t h) { return byte_column(col, h); }
VELLUMAR_AVX512 bool byte_column_avx512(const int *col, std::ptrdiff_t h) { return byte_column(col, h); }

// Output column o, through the cache-resident column wide when it is
// given: computed there, then streamed out.
VELLUMAR_AVX2 void column_avx2(const FixedColumn &job, int *o, int *wide) {
    if (wide == nullptr) return vector_column<32, 8>(job, o);
    vector_column<32, 8>(job, wide);
    if (job.H > 0) streamed_copy_avx2(wide, o, job.H);
}

VELLUMAR_AVX512 void column_avx512(const FixedColumn &job, int *o, int *wide) {
    if (wide == nullptr) return vector_column<64, 4>(job, o);
    vector_column<64, 4>(job, wide);
    if (job.H > 0) streamed_copy_avx512(wide, o, job.H);
}

VELLUMAR_AVX2 void sum_column_avx2(const int *col, const FixedTerm *t, std::ptrdiff_t kh, std::ptrdiff_t lo,
                                   std::ptrdiff_t hi, int *v, const int *ahead) {
    sum_column<32, 8>(col, t, kh, lo, hi, v, ahead);
}

VELLUMAR_AVX512 void sum_column_avx512(const int *col, const FixedTerm *t, std::ptrdiff_t kh,
                                       std::ptrdiff_t lo, std::ptrdiff_t hi, int *v, const int *ahead) {
    sum_column<64, 4>(col, t, kh, lo, hi, v, ahead);
}

VELLUMAR_AVX2 void combine_avx2(const FixedColumn &job, const int *const *sums, int *o, int *wide) {
    if (wide == nullptr) return combine_column<32, 8>(job, sums, o);
    combine_column<32, 8>(job, sums, wide);
    if (job.H > 0) streamed_copy_avx2(wide, o, job.H);
}

VELLUMAR_AVX512 void combine_avx512(const FixedColumn &job, const int *const *sums, int *o, int *wide) {
    if (wide == nullptr) return combine_column<64, 4>(job, sums, o);
    combine_column<64, 4>(job, sums, wide);
    if (job.H > 0) streamed_copy_avx512(wide, o, job.H);
}

// Classes of kernel columns with equal terms: cls[k] numbers them in
// order of first appearance, first[c] is the first column of class c.
// Returns the number of classes.
std::ptrdiff_t column_classes(const FixedTerm *terms, std::ptrdiff_t kw, std::ptrdiff_t kh,
                              std::ptrdiff_t *cls, std::ptrdiff_t *first) {
    std::ptrdiff_t count = 0;
    for (std::ptrdiff_t k = 0; k < kw; ++k) {
        cls[k] = count;
        for (std::ptrdiff_t c = 0; c < count && cls[k] == count; ++c) {
            bool same = true;
            for (std::ptrdiff_t l = 0; l < kh && same; ++l) {
                const FixedTerm a = terms[l + kh * k], b = terms[l + kh * first[c]];
                same = a.mul == b.mul && a.shift == b.shift;
            }
            if (same) cls[k] = c;
        }
        if (cls[k] == count) first[count++] = k;
    }
    return count;
}

enum class Shared { not_taken, done, not_bytes };

// The channel through shared column sums, when the kernel has repeated
// columns and the scratch is there.
Shared convolve_shared(const int *src, std::ptrdiff_t W, std::ptrdiff_t H, const FixedTerm *terms,
                       std::ptrdiff_t kw, std::ptrdiff_t kh, int offset, int *dst, int *wide, bool avx512,
                       bool (*bytes)(const int *, std::ptrdiff_t)) {
    Scratch<std::ptrdiff_t> cls, first;
    if (kw < 2 || !cls.allocate(static_cast<std::size_t>(kw)) || !first.allocate(static_cast<std::size_t>(kw)))
        return Shared::not_taken;
    const std::ptrdiff_t classes = column_classes(terms, kw, kh, cls.get(), first.get());
    if (classes == kw) return Shared::not_taken;
    // Sum columns of the last min(kw, W) source columns, class by class.
    const std::ptrdiff_t slots = kw < W ? kw : W;
    std::size_t columns, len;
    Scratch<int> ring;
    Scratch<const int *> sums;
    if (!mul_size(static_cast<std::size_t>(slots), static_cast<std::size_t>(classes), &columns) ||
        !mul_size(columns, static_cast<std::size_t>(H), &len) || !ring.allocate(len) ||
        !sums.allocate(static_cast<std::size_t>(kw)))
        return Shared::not_taken;
    const FixedColumn shape{src, W, H, 0, terms, kw, kh, kh / 2, offset, nullptr};
    const std::ptrdiff_t lo = shape.lo(), hi = shape.hi();
    std::ptrdiff_t ready = 0;  // source columns 0 .. ready - 1 checked and summed
    for (std::ptrdiff_t x = 0; x < W; ++x) {
        const std::ptrdiff_t last = clamp_index(x - kw / 2 + kw - 1, W);
        for (; ready <= last; ++ready) {
            const int *col = src + H * ready;
            if (!bytes(col, H)) return Shared::not_bytes;
            const int *ahead = ready + 1 < W ? col + H : nullptr;
            int *slot = ring.get() + H * classes * (ready % slots);
            for (std::ptrdiff_t c = 0; c < classes; ++c) {
                const FixedTerm *t = terms + kh * first[c];
                if (avx512)
                    sum_column_avx512(col, t, kh, lo, hi, slot + H * c, c == 0 ? ahead : nullptr);
                else
                    sum_column_avx2(col, t, kh, lo, hi, slot + H * c, c == 0 ? ahead : nullptr);
            }
        }
        for (std::ptrdiff_t k = 0; k < kw; ++k) {
            const std::ptrdiff_t xs = clamp_index(x - kw / 2 + k, W);
            sums[k] = ring.get() + H * (classes * (xs % slots) + cls[k]);
        }
        FixedColumn job = shape;
        job.x = x;
        if (avx512)
            combine_avx512(job, sums.get(), dst + H * x, wide);
        else
            combine_avx2(job, sums.get(), dst + H * x, wide);
    }
    return Shared::done;
}

#endif  // VELLUMAR_HAVE_AVX2

// Whole-number weights of either sign: every product and partial sum is
// an integer well inside double's exact range, so no term truncates and
// the sum is the plain dot product (wrapping 32-bit terms add up to it).
bool plan_whole_terms(const double *kernel, std::ptrdiff_t n, FixedTerm *terms) {
    long long bound = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double w = kernel[i];
        if (!(std::fabs(w) * 255.0 <= static_cast<double>(acc_limit)) || w != std::trunc(w)) return false;
        const long long whole = static_cast<long long>(w);
        bound += 255 * (whole < 0 ? -whole : whole);
        if (bound > acc_limit) return false;
        terms[i] = {static_cast<std::uint32_t>(whole), 0};
    }
    return true;
}

}  // namespace

bool plan_fixed_terms(const double *kernel, std::ptrdiff_t n, FixedTerm *terms) {
    if (plan_whole_terms(kernel, n, terms)) return true;
    // Weights >= 0: acc never exceeds the sum of the terms at sample 255
    // (each term grows with the sample).
    long long bound = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double w = kernel[i];
        if (!(w >= 0.0 && 255.0 * w < static_cast<double>(acc_limit))) return false;
        bound += static_cast<long long>(255.0 * w);
        if (bound > acc_limit) return false;
    }
    int bits = 0;
    while ((1LL << bits) < bound + 1) ++bits;
    PlanMemo<FixedTerm> planned;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        std::uint64_t key;
        std::memcpy(&key, kernel + i, sizeof key);
        if (const FixedTerm *known = planned.find(key)) {
            terms[i] = *known;
            continue;
        }
        if (!plan_term(kernel[i], bits, terms + i)) return false;
        planned.keep(key, terms[i]);
    }
    return true;
}

bool convolve_channel_fixed(const int *src, std::ptrdiff_t W, std::ptrdiff_t H,
                            const FixedTerm *terms, const NarrowTerm *narrow, std::ptrdiff_t kw,
                            std::ptrdiff_t kh, int offset, int *dst) {
    // |acc| is at most 2^29, so pinning the offset changes no clipped
    // result.
    const int pinned = offset < -(acc_limit + 1) ? static_cast<int>(-(acc_limit + 1))
                       : offset > acc_limit + 256 ? static_cast<int>(acc_limit + 256)
                                                  : offset;
#if VELLUMAR_HAVE_AVX2
    const SimdLevel level = simd_level();
    // A large result would not stay in the cache: each column is built in
    // a cache-resident one and streamed out (written in place without
    // the scratch).
    Scratch<int> column;
    const bool stream = level != SimdLevel::portable &&
                        worth_streaming(static_cast<double>(W) * H * sizeof(int)) &&
                        column.allocate(static_cast<std::size_t>(H));
    int *const wide = stream ? column.get() : nullptr;
#endif
    bool (*bytes)(const int *, std::ptrdiff_t) = byte_column_portable;
#if VELLUMAR_HAVE_AVX2
    if (level == SimdLevel::avx512) bytes = byte_column_avx512;
    if (level == SimdLevel::avx2) bytes = byte_column_avx2;
#endif
#if VELLUMAR_HAVE_AVX2
    if (narrow != nullptr) {
        const NarrowResult result = convolve_channel_narrow(src, W, H, narrow, kw, kh, pinned, dst, wide);
        if (result != NarrowResult::not_taken) {
            end_streaming(stream);
            return result == NarrowResult::done;
        }
    }
    if (level != SimdLevel::portable) {
        const Shared shared = convolve_shared(src, W, H, terms, kw, kh, pinned, dst, wide,
                                              level == SimdLevel::avx512, bytes);
        if (shared != Shared::not_taken) {
            end_streaming(stream);
            return shared == Shared::done;
        }
    }
#endif
    std::ptrdiff_t checked = 0;  // columns 0 .. checked - 1 hold only bytes
    for (std::ptrdiff_t x = 0; x < W; ++x) {
        const std::ptrdiff_t last = clamp_index(x - kw / 2 + kw - 1, W);
        for (; checked <= last; ++checked)
            if (!bytes(src + H * checked, H)) {
#if VELLUMAR_HAVE_AVX2
                end_streaming(stream);  // before the caller rewrites the same lines
#endif
                return false;
            }
        // The next column to be checked is fetched while this one is computed.
        const int *ahead = checked < W ? src + H * checked : nullptr;
        const FixedColumn job{src, W, H, x, terms, kw, kh, kh / 2, pinned, ahead};
        int *o = dst + H * x;
#if VELLUMAR_HAVE_AVX2
        if (level == SimdLevel::avx512) {
            column_avx512(job, o, wide);
            continue;
        }
        if (level == SimdLevel::avx2) {
            column_avx2(job, o, wide);
            continue;
        }
#endif
        column_portable(job, o);
    }
#if VELLUMAR_HAVE_AVX2
    end_streaming(stream);
#endif
    return true;
}

}  // namespace detail
}  // namespace vellumar
