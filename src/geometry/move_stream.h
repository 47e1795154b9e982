// Copies of contiguous runs of samples for results too large for the
// caches. Ordinary stores first read every line they write into the cache;
// streaming stores write whole lines straight to memory, so a large copy
// moves only the bytes it reads and the bytes it writes.
#ifndef VELLUMAR_GEOMETRY_MOVE_STREAM_H
#define VELLUMAR_GEOMETRY_MOVE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace vellumar {
namespace detail {

// Results of at least this many bytes are written with streaming stores:
// they would evict the caches anyway, and whoever reads them next finds
// them in memory either way.
constexpr std::size_t kStreamBytes = std::size_t(8) << 20;

// Copies n ints from src to dst, runs that do not overlap. Streaming
// stores are weakly ordered: after the last copy of a routine, call
// stream_fence once. A copy made of many short runs can name, in ahead,
// a run it will copy later (n ints, or null): its lines are fetched
// meanwhile, since the processor's own prefetching starts afresh on every
// page and would wait at the start of each run.
inline void stream_copy(int *dst, const int *src, std::size_t n, const int *ahead = nullptr) {
#if defined(__SSE2__)
    std::size_t i = 0;
    while (i < n && (reinterpret_cast<std::uintptr_t>(dst + i) & 15) != 0) {
        dst[i] = src[i];
        ++i;
    }
    for (; i + 16 <= n; i += 16) {
        if (ahead) _mm_prefetch(reinterpret_cast<const char *>(ahead + i), _MM_HINT_T0);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 4));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 8));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 12));
        _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i + 4), b);
        _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i + 8), c);
        _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i + 12), d);
    }
    for (; i + 4 <= n; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
    for (; i < n; ++i) dst[i] = src[i];
#else
    (void)ahead;
    std::memcpy(dst, src, sizeof(int) * n);
#endif
}

// dst[i] = end[-1 - i] for i < n: the n ints before end in reverse order,
// with streaming stores (Stream) as stream_copy, fetching meanwhile the n
// ints before ahead (or nothing, for null), or with ordinary stores.
template <bool Stream>
inline void reverse_run(int *dst, const int *end, std::size_t n, const int *ahead) {
#if defined(__SSE2__)
    std::size_t i = 0;
    while (Stream && i < n && (reinterpret_cast<std::uintptr_t>(dst + i) & 15) != 0) {
        dst[i] = end[-1 - static_cast<std::ptrdiff_t>(i)];
        ++i;
    }
    for (; i + 16 <= n; i += 16) {
        if (ahead)
            _mm_prefetch(reinterpret_cast<const char *>(ahead - 16 - static_cast<std::ptrdiff_t>(i)), _MM_HINT_T0);
        for (std::size_t k = 0; k < 16; k += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 4 - static_cast<std::ptrdiff_t>(i + k)));
            __m128i *o = reinterpret_cast<__m128i *>(dst + i + k);
            if (Stream)
                _mm_stream_si128(o, _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)));
            else
                _mm_storeu_si128(o, _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)));
        }
    }
    for (; i < n; ++i) dst[i] = end[-1 - static_cast<std::ptrdiff_t>(i)];
#else
    (void)ahead;
    for (std::size_t i = 0; i < n; ++i) dst[i] = end[-1 - static_cast<std::ptrdiff_t>(i)];
#endif
}

inline void stream_reverse(int *dst, const int *end, std::size_t n, const int *ahead = nullptr) {
    reverse_run<true>(dst, end, n, ahead);
}

// The same with ordinary stores, for results that stay in the caches.
inline void reverse_copy(int *dst, const int *end, std::size_t n, const int *ahead = nullptr) {
    reverse_run<false>(dst, end, n, ahead);
}

// Orders the streaming stores made so far before any later store.
inline void stream_fence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace detail
}  // namespace vellumar

#endif
