// Point operations through a 256-entry mapping table.
//
// The built tables cover samples 0..255 only; a sample outside that range
// has no entry and is left unchanged. Where the processor has the AVX-512
// byte permutes and every entry fits a byte, the look-up runs on 16
// samples at a time from a byte copy of the table. Real-valued entries are converted
// with saturation (NaN becomes 0), so no parameter, however extreme, can
// make a conversion undefined.
#include "Vellumar.h"
#include "core/internal.h"
#include "core/simd_intrinsics.h"

#include <cmath>
#include <cstdint>

namespace vellumar {
namespace detail {
namespace {

// The table look-up vectorises as a gather where the processor has one;
// the default clone is the portable baseline. Both store the same values.
__attribute__((target_clones("avx2", "default")))
void apply_table(int *img, std::size_t n, const int *table) {
    for (std::size_t i = 0; i < n; ++i) {
        const int v = img[i];
        const bool in_range = static_cast<unsigned>(v) <= 255u;
        img[i] = in_range ? table[in_range ? v : 0] : v;
    }
}

__attribute__((target_clones("avx2", "default")))
void apply_callers_table(int *img, std::size_t n, const int *table) {
    for (std::size_t i = 0; i < n; ++i) img[i] = table[img[i]];
}

#if VELLUMAR_CORE_X86
// Copies a table whose 256 entries all lie in 0..255 into bytes; false
// (bytes unspecified) when an entry does not fit.
bool byte_table(const int *table, std::uint8_t *bytes) {
    bool fits = true;
    for (int v = 0; v < 256; ++v) {
        fits = fits && static_cast<unsigned>(table[v]) <= 255u;
        bytes[v] = static_cast<std::uint8_t>(table[v]);
    }
    return fits;
}

// Looks up 16 samples in a 256-byte table held in four registers: the low
// 7 bits of each sample pick one of 128 bytes from each half, bit 7 picks
// the half, and the byte is widened back to its lane. Lanes outside
// 0..255 keep their sample.
struct ByteTable {
    __m512i t0, t1, t2, t3;
};

VELLUMAR_CORE_VBMI inline __attribute__((always_inline)) __m512i
look_up_16(const ByteTable &t, __m512i v) {
    const __m512i low = _mm512_permutex2var_epi8(t.t0, v, t.t1);
    const __m512i high = _mm512_permutex2var_epi8(t.t2, v, t.t3);
    const __mmask64 upper = _mm512_test_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0x80)));
    const __m512i bytes = _mm512_mask_blend_epi8(upper, low, high);
    const __m512i r = _mm512_and_si512(bytes, _mm512_set1_epi32(255));
    return _mm512_mask_blend_epi32(_mm512_cmple_epu32_mask(v, _mm512_set1_epi32(255)), v, r);
}

VELLUMAR_CORE_VBMI void apply_bytes_vbmi(int *img, std::size_t n, const std::uint8_t *bytes) {
    const ByteTable t = {_mm512_loadu_si512(bytes), _mm512_loadu_si512(bytes + 64),
                         _mm512_loadu_si512(bytes + 128), _mm512_loadu_si512(bytes + 192)};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m512i v0 = _mm512_loadu_si512(img + i), v1 = _mm512_loadu_si512(img + i + 16);
        _mm512_storeu_si512(img + i, look_up_16(t, v0));
        _mm512_storeu_si512(img + i + 16, look_up_16(t, v1));
    }
    // The last samples through masked loads and stores, which touch no
    // element outside the image.
    for (; i < n; i += 16) {
        const std::size_t left = n - i;
        const __mmask16 k = left >= 16 ? static_cast<__mmask16>(0xFFFF)
                                       : static_cast<__mmask16>((1u << left) - 1u);
        const __m512i v = _mm512_maskz_loadu_epi32(k, img + i);
        _mm512_mask_storeu_epi32(img + i, k, look_up_16(t, v));
    }
}

// The caller's table, 32 samples at a time. Its length is unknown, but a
// sample value present in the image has an entry, and so have all smaller
// values: the byte table is filled up to the largest sample met so far,
// and a step whose samples all lie within it is looked up from bytes. A
// step with a sample outside 0..255, and everything after an entry that
// does not fit a byte, goes through the plain look-up.
VELLUMAR_CORE_VBMI void apply_callers_table_vbmi(int *img, std::size_t n, const int *table) {
    alignas(64) std::uint8_t bytes[256] = {};
    unsigned filled = 0;  // entries 0..filled-1 are in bytes
    ByteTable t = {};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m512i v0 = _mm512_loadu_si512(img + i), v1 = _mm512_loadu_si512(img + i + 16);
        const __m512i most = _mm512_max_epu32(v0, v1);
        if (_mm512_cmpge_epu32_mask(most, _mm512_set1_epi32(static_cast<int>(filled))) != 0) {
            const unsigned top = _mm512_reduce_max_epu32(most);
            if (top > 255u) {
                apply_callers_table(img + i, 32, table);
                continue;
            }
            for (; filled <= top; ++filled) {
                const int e = table[filled];
                if (static_cast<unsigned>(e) > 255u) {
                    apply_callers_table(img + i, n - i, table);
                    return;
                }
                bytes[filled] = static_cast<std::uint8_t>(e);
            }
            t = {_mm512_load_si512(bytes), _mm512_load_si512(bytes + 64),
                 _mm512_load_si512(bytes + 128), _mm512_load_si512(bytes + 192)};
        }
        _mm512_storeu_si512(img + i, look_up_16(t, v0));
        _mm512_storeu_si512(img + i + 16, look_up_16(t, v1));
    }
    apply_callers_table(img + i, n - i, table);
}
#endif

// Replaces every sample in 0..255 by its entry of a built table and keeps
// the others; plain() does the same for the portable paths (a look-up, or
// for a cheap formula its evaluation).
template <typename Plain>
void apply_built(int *img, std::size_t n, const int *table, Plain plain) {
#if VELLUMAR_CORE_X86
    alignas(64) std::uint8_t bytes[256];
    if (core_simd() >= CoreSimd::vbmi && byte_table(table, bytes)) {
        apply_bytes_vbmi(img, n, bytes);
        return;
    }
#endif
    plain(img, n, table);
}

template <typename Entry>
void build_and_apply(int *img, const int *n1, const int *n2, const int *n3, int *status,
                     Entry entry) {
    int table[256];
    for (int v = 0; v < 256; ++v) table[v] = entry(v);
    apply_built(img, sample_count(n1, n2, n3), table, apply_table);
    *status = 1;
}

// Where a table entry is a cheap formula of v, the portable paths evaluate
// the formula on each sample, which gives the table's values without the
// gather.
template <typename Entry>
void apply_formula(int *img, const int *n1, const int *n2, const int *n3, int *status,
                   Entry entry) {
    int table[256];
    for (int v = 0; v < 256; ++v) table[v] = entry(v);
    apply_built(img, sample_count(n1, n2, n3), table, [entry](int *p, std::size_t n, const int *) {
        for (std::size_t i = 0; i < n; ++i) {
            const int v = p[i];
            p[i] = static_cast<unsigned>(v) <= 255u ? entry(v) : v;
        }
    });
    *status = 1;
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void lookUpTable(int *img, int *n1, int *n2, int *n3, int *table) {
    const std::size_t n = sample_count(n1, n2, n3);
#if VELLUMAR_CORE_X86
    if (core_simd() >= CoreSimd::vbmi) {
        apply_callers_table_vbmi(img, n, table);
        return;
    }
#endif
    apply_callers_table(img, n, table);
}

void negative(int *img, int *n1, int *n2, int *n3, int *status) {
    apply_formula(img, n1, n2, n3, status, [](int v) { return 255 - v; });
}

void decreaseIntensity(int *img, double *f, int *n1, int *n2, int *n3, int *status) {
    const double fv = *f;
    build_and_apply(img, n1, n2, n3, status, [fv](int v) {
        const double prod = v * fv;
        const int t = trunc_to_int(v - prod);
        return t < 0 ? 0 : t;
    });
}

void increaseIntensity(int *img, double *f, int *n1, int *n2, int *n3, int *status) {
    const double fv = *f;
    build_and_apply(img, n1, n2, n3, status, [fv](int v) {
        const double prod = v * fv;
        const int t = trunc_to_int(v + prod);
        return t > 255 ? 255 : t;
    });
}

void increaseContrast(int *img, int *lo, int *hi, int *n1, int *n2, int *n3, int *status) {
    const long long l = *lo, h = *hi;
    build_and_apply(img, n1, n2, n3, status, [l, h](int v) {
        if (v >= h) return 255;
        if (v < l) return 0;
        return static_cast<int>((255 * (v - l)) / (h - l));
    });
}

void decreaseContrast(int *img, int *lo, int *hi, int *n1, int *n2, int *n3, int *status) {
    const long long l = *lo, h = *hi;
    build_and_apply(img, n1, n2, n3, status,
                    [l, h](int v) { return clamp_to_int(l + (v * (h - l)) / 255); });
}

void threshold(int *img, int *t, int *n1, int *n2, int *n3, int *status) {
    const int level = *t;
    apply_formula(img, n1, n2, n3, status, [level](int v) { return v < level ? 0 : 255; });
}

void imgGamma(int *img, double *g, int *n1, int *n2, int *n3, int *status) {
    // A gamma of 0 gives the exponent +inf (every entry 0 but 255 -> 255);
    // a negative gamma gives entries beyond 255, saturated to the int range.
    const double exponent = 1.0 / *g;
    build_and_apply(img, n1, n2, n3, status, [exponent](int v) {
        const double base = v / 255.0;
        const double scaled = 255 * std::pow(base, exponent);
        return trunc_to_int(scaled);
    });
}

}  // extern "C"
