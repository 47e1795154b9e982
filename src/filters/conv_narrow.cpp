// The 16-bit integer correlation (see conv_narrow.h): its plan and the
// channel loop over a ring of padded 16-bit source columns, with the
// column loops of conv_narrow_kernel.h built for AVX-512 and AVX2.
#include "filters/conv_narrow.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/internal.h"
#include "filters/simd.h"
#include "filters/stream.h"

namespace vellumar {
namespace detail {
namespace {

// The 16-bit multiplier for one term and right shift post (the term being
// (s * mul) >> (8 + post)): the most precise multiplier below 2^16,
// rounded up from the 32-bit one, checked against the 32-bit term for
// every sample value; *top = the term's largest value, at most 65535.
bool plan_narrow_term(FixedTerm t, NarrowTerm *narrow, std::uint32_t *top) {
    std::uint32_t value[256];
    *top = 0;
    for (std::uint32_t s = 0; s < 256; ++s) {
        value[s] = (s * t.mul) >> t.shift;
        *top = value[s] > *top ? value[s] : *top;
    }
    if (*top > 65535) return false;
    for (int post = 15; post >= 0; --post) {
        const int scale = 8 + post;  // mul / 2^scale stands for t.mul / 2^t.shift
        std::uint64_t mul = t.mul;
        if (scale >= static_cast<int>(t.shift)) {
            mul <<= scale - static_cast<int>(t.shift);
        } else {
            const int drop = static_cast<int>(t.shift) - scale;
            mul = (mul + (std::uint64_t{1} << drop) - 1) >> drop;
        }
        if (mul > 65535) continue;
        for (std::uint32_t s = 0; s < 256; ++s)
            if ((((s << 8) * static_cast<std::uint32_t>(mul)) >> 16) >> post != value[s]) return false;
        *narrow = {static_cast<std::uint16_t>(mul), static_cast<std::uint16_t>(post)};
        return true;
    }
    return false;
}

#if VELLUMAR_HAVE_AVX2

// GCC 12's 512-bit intrinsics pass an undefined vector as the (unused)
// merge source of unmasked operations and then warn about it where they
// are inlined; nothing here reads an undefined value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace avx512 {
#define NARROW_TARGET VELLUMAR_AVX512
typedef __m512i Vec;
constexpr std::ptrdiff_t lanes = 32;

NARROW_TARGET VELLUMAR_INLINE Vec zero() { return _mm512_setzero_si512(); }
NARROW_TARGET VELLUMAR_INLINE Vec load(const std::uint16_t *p) { return _mm512_loadu_si512(p); }
NARROW_TARGET VELLUMAR_INLINE Vec broadcast(std::uint16_t m) { return _mm512_set1_epi16(static_cast<short>(m)); }
NARROW_TARGET VELLUMAR_INLINE Vec term(Vec v, Vec mul, __m128i shift) {
    return _mm512_srl_epi16(_mm512_mulhi_epu16(v, mul), shift);
}
NARROW_TARGET VELLUMAR_INLINE Vec add(Vec a, Vec b) { return _mm512_add_epi16(a, b); }

// acc (unsigned 16-bit sums) + offset clipped to 0..255, into o[0..32).
NARROW_TARGET VELLUMAR_INLINE void store_clipped(Vec acc, int offset, int *o) {
    const __m512i off = _mm512_set1_epi32(offset), low = _mm512_setzero_si512(), high = _mm512_set1_epi32(255);
    const __m512i halves[2] = {_mm512_cvtepu16_epi32(_mm512_castsi512_si256(acc)),
                               _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(acc, 1))};
    for (int i = 0; i < 2; ++i)
        _mm512_storeu_si512(o + 16 * i, _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(halves[i], off), low), high));
}

NARROW_TARGET VELLUMAR_INLINE void stream_out(const int *s, int *t, std::ptrdiff_t n) {
    streamed_copy_avx512(s, t, n);
}

#include "filters/conv_narrow_kernel.h"
#undef NARROW_TARGET
}  // namespace avx512

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace avx2 {
#define NARROW_TARGET VELLUMAR_AVX2
typedef __m256i Vec;
constexpr std::ptrdiff_t lanes = 16;

NARROW_TARGET VELLUMAR_INLINE Vec zero() { return _mm256_setzero_si256(); }
NARROW_TARGET VELLUMAR_INLINE Vec load(const std::uint16_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
NARROW_TARGET VELLUMAR_INLINE Vec broadcast(std::uint16_t m) { return _mm256_set1_epi16(static_cast<short>(m)); }
NARROW_TARGET VELLUMAR_INLINE Vec term(Vec v, Vec mul, __m128i shift) {
    return _mm256_srl_epi16(_mm256_mulhi_epu16(v, mul), shift);
}
NARROW_TARGET VELLUMAR_INLINE Vec add(Vec a, Vec b) { return _mm256_add_epi16(a, b); }

// acc (unsigned 16-bit sums) + offset clipped to 0..255, into o[0..16).
NARROW_TARGET VELLUMAR_INLINE void store_clipped(Vec acc, int offset, int *o) {
    const __m256i off = _mm256_set1_epi32(offset), low = _mm256_setzero_si256(), high = _mm256_set1_epi32(255);
    const __m256i halves[2] = {_mm256_cvtepu16_epi32(_mm256_castsi256_si128(acc)),
                               _mm256_cvtepu16_epi32(_mm256_extracti128_si256(acc, 1))};
    for (int i = 0; i < 2; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 8 * i),
                            _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(halves[i], off), low), high));
}

NARROW_TARGET VELLUMAR_INLINE void stream_out(const int *s, int *t, std::ptrdiff_t n) {
    streamed_copy_avx2(s, t, n);
}

#include "filters/conv_narrow_kernel.h"
#undef NARROW_TARGET
}  // namespace avx2

#endif  // VELLUMAR_HAVE_AVX2

}  // namespace

bool plan_narrow_terms(const FixedTerm *terms, std::ptrdiff_t n, NarrowTerm *narrow) {
    struct Planned {
        NarrowTerm term;
        std::uint32_t top;  // its largest value
    };
    PlanMemo<Planned> planned;
    std::uint32_t largest = 0;  // the largest accumulator, at most 65535 + 65535
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::uint64_t key = std::uint64_t{terms[i].mul} << 32 | terms[i].shift;
        Planned p;
        if (const Planned *known = planned.find(key)) {
            p = *known;
        } else {
            if (!plan_narrow_term(terms[i], &p.term, &p.top)) return false;
            planned.keep(key, p);
        }
        narrow[i] = p.term;
        largest += p.top;
        if (largest > 65535) return false;
    }
    return true;
}

NarrowResult convolve_channel_narrow(const int *src, std::ptrdiff_t W, std::ptrdiff_t H,
                                     const NarrowTerm *terms, std::ptrdiff_t kw, std::ptrdiff_t kh,
                                     int offset, int *dst, int *wide) {
#if VELLUMAR_HAVE_AVX2
    const SimdLevel level = simd_level();
    const bool avx512 = level == SimdLevel::avx512;
    if (level == SimdLevel::portable || kw <= 0 || kh <= 0 || H < (avx512 ? avx512::lanes : avx2::lanes))
        return NarrowResult::not_taken;
    // A ring of the last min(kw, W) source columns, padded with kh - 1
    // replicated rows so that no output row needs clamping.
    const std::ptrdiff_t slots = kw < W ? kw : W, top = kh / 2, padded = H + kh - 1;
    std::size_t ring_len;
    Scratch<std::uint16_t> ring;
    Scratch<const std::uint16_t *> cols;
    if (!mul_size(static_cast<std::size_t>(slots), static_cast<std::size_t>(padded), &ring_len) ||
        !ring.allocate(ring_len) || !cols.allocate(static_cast<std::size_t>(kw)))
        return NarrowResult::not_taken;
    std::ptrdiff_t ready = 0;  // source columns 0 .. ready - 1 converted
    for (std::ptrdiff_t x = 0; x < W; ++x) {
        const std::ptrdiff_t last = clamp_index(x - kw / 2 + kw - 1, W);
        for (; ready <= last; ++ready) {
            std::uint16_t *slot = ring.get() + padded * (ready % slots);
            const int *col = src + H * ready;
            if (!(avx512 ? avx512::narrow_convert(col, H, top, kh - 1 - top, slot)
                         : avx2::narrow_convert(col, H, top, kh - 1 - top, slot)))
                return NarrowResult::not_bytes;
        }
        for (std::ptrdiff_t k = 0; k < kw; ++k) cols[k] = ring.get() + padded * (clamp_index(x - kw / 2 + k, W) % slots);
        // The next column to be converted is fetched while this one is computed.
        const int *ahead = ready < W ? src + H * ready : nullptr;
        if (avx512)
            avx512::narrow_column<4>(cols.get(), terms, kw, kh, H, offset, ahead, dst + H * x, wide);
        else
            avx2::narrow_column<4>(cols.get(), terms, kw, kh, H, offset, ahead, dst + H * x, wide);
    }
    return NarrowResult::done;
#else
    (void)src, (void)W, (void)H, (void)terms, (void)kw, (void)kh, (void)offset, (void)dst, (void)wide;
    return NarrowResult::not_taken;
#endif
}

}  // namespace detail
}  // namespace vellumar
