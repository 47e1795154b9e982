// Integer columns of the scalings by 2 (see scale_x2.h) with AVX-512:
// sixteen lanes, blocks of two lines.
#include "geometry/scale_x2.h"

#include <cstdint>

#include "geometry/kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define VELLUMAR_X2_X86 1
#define X2_TARGET __attribute__((target("avx2,avx512f")))
#else
#define VELLUMAR_X2_X86 0
#endif

namespace vellumar {
namespace detail {

bool x2_in_range(const int *s, std::ptrdiff_t n) {
    // v + 2^29 (modulo 2^32) is below 2^30 exactly for v in [-2^29, 2^29).
    std::uint32_t any = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) any |= static_cast<std::uint32_t>(s[i]) + 0x20000000u;
    return (any >> 30) == 0;
}

#if VELLUMAR_X2_X86
namespace {

// The zero-masked shifts with every lane selected are the plain
// instructions; the unmasked intrinsics start from an undefined register,
// which some compilers warn about.
struct Lanes16 {
    using V = __m512i;
    static constexpr std::ptrdiff_t kLanes = 16;
    static constexpr __mmask16 kAll = 0xFFFF;
    X2_TARGET static V zero() { return _mm512_setzero_si512(); }
    X2_TARGET static V load(const int *p) { return _mm512_loadu_si512(static_cast<const void *>(p)); }
    X2_TARGET static V add(V a, V b) { return _mm512_add_epi32(a, b); }
    // trunc(s / 2) and trunc(s / 4): the floor divisions by shifts, with
    // 1 or 3 added to negative sums first.
    X2_TARGET static V half(V s) {
        return _mm512_maskz_srai_epi32(kAll, _mm512_add_epi32(s, _mm512_maskz_srli_epi32(kAll, s, 31)), 1);
    }
    X2_TARGET static V quarter(V s) {
        const V neg = _mm512_maskz_srli_epi32(kAll, _mm512_maskz_srai_epi32(kAll, s, 31), 30);
        return _mm512_maskz_srai_epi32(kAll, _mm512_add_epi32(s, neg), 2);
    }
    X2_TARGET static V fold(V any, V v) {
        return _mm512_or_si512(any, _mm512_add_epi32(v, _mm512_set1_epi32(0x20000000)));
    }
    X2_TARGET static bool clear(V any) {
        return _mm512_test_epi32_mask(any, _mm512_set1_epi32(static_cast<int>(0xC0000000u))) == 0;
    }
    X2_TARGET static void weave(V x, V y, V &lo, V &hi) {
        const V wlo = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
        const V whi = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
        lo = _mm512_permutex2var_epi32(x, wlo, y);
        hi = _mm512_permutex2var_epi32(x, whi, y);
    }
    X2_TARGET static void store(int *p, V v) { _mm512_storeu_si512(static_cast<void *>(p), v); }
    X2_TARGET static void stream(int *p, V v) { _mm512_stream_si512(reinterpret_cast<V *>(p), v); }
};

#include "geometry/scale_x2_columns.h"

}  // namespace

bool x2_column(X2Level level, X2Kind kind, const int *s0, const int *s1, std::ptrdiff_t h, int *o, bool stream) {
    if (level == X2Level::avx2) return x2_column_avx2(kind, s0, s1, h, o, stream);
    return x2_any_column<Lanes16>(kind, s0, s1, h, o, stream);
}
#endif

}  // namespace detail
}  // namespace vellumar
