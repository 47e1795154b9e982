// Integer columns of the scalings by 2 (see scale_x2.h) with AVX2: eight
// lanes, blocks of one line.
#include <cstdint>

#include "geometry/kernels.h"
#include "geometry/scale_x2.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define X2_TARGET __attribute__((target("avx2")))

namespace vellumar {
namespace detail {
namespace {

struct Lanes8 {
    using V = __m256i;
    static constexpr std::ptrdiff_t kLanes = 8;
    X2_TARGET static V zero() { return _mm256_setzero_si256(); }
    X2_TARGET static V load(const int *p) { return _mm256_loadu_si256(reinterpret_cast<const V *>(p)); }
    X2_TARGET static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    // trunc(s / 2) and trunc(s / 4): the floor divisions by shifts, with
    // 1 or 3 added to negative sums first.
    X2_TARGET static V half(V s) { return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_srli_epi32(s, 31)), 1); }
    X2_TARGET static V quarter(V s) {
        return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_srli_epi32(_mm256_srai_epi32(s, 31), 30)), 2);
    }
    X2_TARGET static V fold(V any, V v) {
        return _mm256_or_si256(any, _mm256_add_epi32(v, _mm256_set1_epi32(0x20000000)));
    }
    X2_TARGET static bool clear(V any) {
        return _mm256_testz_si256(any, _mm256_set1_epi32(static_cast<int>(0xC0000000u))) != 0;
    }
    // The unpacks pair lanes within each 128-bit half; the half swaps put
    // the pairs in order.
    X2_TARGET static void weave(V x, V y, V &lo, V &hi) {
        const V a = _mm256_unpacklo_epi32(x, y), b = _mm256_unpackhi_epi32(x, y);
        lo = _mm256_permute2x128_si256(a, b, 0x20);
        hi = _mm256_permute2x128_si256(a, b, 0x31);
    }
    X2_TARGET static void store(int *p, V v) { _mm256_storeu_si256(reinterpret_cast<V *>(p), v); }
    X2_TARGET static void stream(int *p, V v) { _mm256_stream_si256(reinterpret_cast<V *>(p), v); }
};

#include "geometry/scale_x2_columns.h"

}  // namespace

bool x2_column_avx2(X2Kind kind, const int *s0, const int *s1, std::ptrdiff_t h, int *o, bool stream) {
    return x2_any_column<Lanes8>(kind, s0, s1, h, o, stream);
}

}  // namespace detail
}  // namespace vellumar
#endif
