// Copies into a result that is written once and not read again here:
// for large results the aligned middle goes through non-temporal stores,
// which skip reading the target lines into the cache first.
#ifndef VELLUMAR_FILTERS_STREAM_H
#define VELLUMAR_FILTERS_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// True when a result of this many bytes is worth streaming (it would not
// stay in the cache anyway).
inline bool worth_streaming(double bytes) { return bytes >= 8e6; }

// t[0..n) = s[0..n), streaming when stream is set.
inline void copy_ints(const int *s, int *t, std::ptrdiff_t n, bool stream) {
    if (n <= 0) return;
    std::ptrdiff_t i = 0;
#if defined(__SSE2__)
    if (stream) {
        for (; i < n && (reinterpret_cast<std::uintptr_t>(t + i) & 15) != 0; ++i) t[i] = s[i];
        for (; i + 4 <= n; i += 4)
            _mm_stream_si128(reinterpret_cast<__m128i *>(t + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
    }
#else
    (void)stream;
#endif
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
