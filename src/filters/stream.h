// Copies into a result that is written once and not read again here:
// for large results the aligned middle goes through non-temporal stores,
// which skip reading the target lines into the cache first. The stores
// are as wide as the filters' level allows (64 or 32 bytes, else 16):
// on wide stores the processor fills whole lines with fewer stores.
#ifndef VELLUMAR_FILTERS_STREAM_H
#define VELLUMAR_FILTERS_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filters/simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if VELLUMAR_HAVE_AVX2
#include <immintrin.h>
#endif

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// True when a result of this many bytes is worth streaming (it would not
// stay in the cache anyway).
inline bool worth_streaming(double bytes) { return bytes >= 8e6; }

// Index of the first element of t at or after i that is aligned to
// Align bytes, at most n.
template <std::size_t Align>
inline std::ptrdiff_t first_aligned(const int *t, std::ptrdiff_t i, std::ptrdiff_t n) {
    const std::uintptr_t misaligned = reinterpret_cast<std::uintptr_t>(t + i) % Align;
    // ints are 4-byte aligned, so the gap is a whole number of ints.
    const std::ptrdiff_t gap =
        misaligned == 0 ? 0 : static_cast<std::ptrdiff_t>((Align - misaligned) / sizeof(int));
    return i + gap < n ? i + gap : n;
}

#if VELLUMAR_HAVE_AVX2
// t[0..n) = s[0..n) (n > 0) with 32-byte streaming stores.
VELLUMAR_AVX2 inline void streamed_copy_avx2(const int *s, int *t, std::ptrdiff_t n) {
    std::ptrdiff_t i = first_aligned<32>(t, 0, n);
    if (i > 0) std::memcpy(t, s, static_cast<std::size_t>(i) * sizeof(int));
    for (; i + 16 <= n; i += 16) {  // a whole line where t is line-aligned
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + 8));
        _mm256_stream_si256(reinterpret_cast<__m256i *>(t + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i *>(t + i + 8), b);
    }
    for (; i + 8 <= n; i += 8)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(t + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i)));
    if (i < n) std::memcpy(t + i, s + i, static_cast<std::size_t>(n - i) * sizeof(int));
}

// The same with 64-byte streaming stores.
VELLUMAR_AVX512 inline void streamed_copy_avx512(const int *s, int *t, std::ptrdiff_t n) {
    std::ptrdiff_t i = first_aligned<64>(t, 0, n);
    if (i > 0) std::memcpy(t, s, static_cast<std::size_t>(i) * sizeof(int));
    for (; i + 16 <= n; i += 16)
        _mm512_stream_si512(reinterpret_cast<__m512i *>(t + i),
                            _mm512_loadu_si512(reinterpret_cast<const void *>(s + i)));
    if (i < n) std::memcpy(t + i, s + i, static_cast<std::size_t>(n - i) * sizeof(int));
}
#endif

// t[0..n) = s[0..n), streaming when stream is set.
inline void copy_ints(const int *s, int *t, std::ptrdiff_t n, bool stream) {
    if (n <= 0) return;
    std::ptrdiff_t i = 0;
    if (stream) {
#if VELLUMAR_HAVE_AVX2
        const SimdLevel level = simd_level();
        if (level == SimdLevel::avx512) {
            streamed_copy_avx512(s, t, n);
            return;
        }
        if (level == SimdLevel::avx2) {
            streamed_copy_avx2(s, t, n);
            return;
        }
#endif
#if defined(__SSE2__)
        i = first_aligned<16>(t, 0, n);
        if (i > 0) std::memcpy(t, s, static_cast<std::size_t>(i) * sizeof(int));
        for (; i + 4 <= n; i += 4)
            _mm_stream_si128(reinterpret_cast<__m128i *>(t + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
#endif
    }
    if (i < n) std::memcpy(t + i, s + i, static_cast<std::size_t>(n - i) * sizeof(int));
}

// Orders the streamed stores before anything that follows.
inline void end_streaming(bool stream) {
#if defined(__SSE2__)
    if (stream) _mm_sfence();
#else
    (void)stream;
#endif
}

}  // namespace detail
}  // namespace vellumar

#endif
