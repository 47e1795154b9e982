// Copies of column runs into large results, line by line. The target's
// whole 64-byte lines take streaming stores, four 16-byte stores to a
// line, so that each line leaves the write-combining buffer whole; the
// partial lines at the ends of a run take ordinary stores. Those end lines
// are read before they are written, and an ordinary store that misses the
// cache holds up every store behind it, so a copy made of many runs
// fetches the end lines of a later run ahead of time, as well as that
// run's source (the processor's own prefetching starts afresh on every
// page and would wait at the start of each run).
#ifndef VELLUMAR_GEOMETRY_COLUMN_STREAM_H
#define VELLUMAR_GEOMETRY_COLUMN_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace vellumar {
namespace detail {

// How many runs ahead a copy fetches.
constexpr std::ptrdiff_t kRunsAhead = 4;

inline std::size_t ints_to_line(const int *p) {
    const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(p) & 63;
    return misaligned == 0 ? 0 : (64 - misaligned) / sizeof(int);
}

// Fetches, for writing, the partial lines at the ends of the n ints from
// dst (n > 0).
inline void fetch_run_ends(int *dst, std::size_t n) {
    if (ints_to_line(dst) != 0) __builtin_prefetch(dst, 1, 3);
    if (ints_to_line(dst + n) != 0) __builtin_prefetch(dst + n - 1, 1, 3);
}

// dst[0..n) = src[0..n), runs that do not overlap, with streaming stores
// for the whole lines of dst; ahead, when not null, is a run of n ints
// copied later, whose lines are fetched meanwhile. After the last copy of
// a routine, stream_fence (move_stream.h) orders the streaming stores.
inline void copy_run_lines(int *dst, const int *src, std::size_t n, const int *ahead) {
#if defined(__SSE2__)
    std::size_t i = ints_to_line(dst);
    if (i >= n) {
        std::memcpy(dst, src, sizeof(int) * n);
        return;
    }
    std::memcpy(dst, src, sizeof(int) * i);
    for (; i + 16 <= n; i += 16) {
        // Into the second-level cache: fetches into the first level would
        // evict the lines being copied.
        if (ahead) _mm_prefetch(reinterpret_cast<const char *>(ahead + i), _MM_HINT_T1);
        for (int k = 0; k < 16; k += 4)
            _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + k)));
    }
    std::memcpy(dst + i, src + i, sizeof(int) * (n - i));
#else
    (void)ahead;
    std::memcpy(dst, src, sizeof(int) * n);
#endif
}

}  // namespace detail
}  // namespace vellumar

#endif
