// Point operations through a 256-entry mapping table.
//
// The built tables cover samples 0..255 only; a sample outside that range
// has no entry and is left unchanged. Real-valued entries are converted
// with saturation (NaN becomes 0), so no parameter, however extreme, can
// make a conversion undefined.
//
// Where every entry fits a byte, the wider builds look samples up in a
// byte copy of the table: with the AVX-512 byte permutes 16 samples at a
// time, with AVX2 byte shuffles 32 at a time; elsewhere a plain look-up
// (or a cheap formula) is applied sample by sample.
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
VELLUMAR_AVX2_CLONES
void apply_table(int *img, std::size_t n, const int *table) {
    for (std::size_t i = 0; i < n; ++i) {
        const int v = img[i];
        const bool in_range = static_cast<unsigned>(v) <= 255u;
        img[i] = in_range ? table[in_range ? v : 0] : v;
    }
}

VELLUMAR_AVX2_CLONES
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

// Extends the byte copy of the caller's table to entries 0..top (top <=
// 255; top is a sample value present in the image, so the table has those
// entries). False when an entry does not fit a byte.
bool extend_bytes(const int *table, unsigned top, unsigned *filled, std::uint8_t *bytes) {
    for (; *filled <= top; ++*filled) {
        const int e = table[*filled];
        if (static_cast<unsigned>(e) > 255u) return false;
        bytes[*filled] = static_cast<std::uint8_t>(e);
    }
    return true;
}

// Looks up 32 samples in a 256-byte table with byte shuffles: row h of the
// table (entries 16h..16h+15, in both halves of a register) answers for
// the bytes whose high nibble is h. Subtracting 16h leaves a high nibble of
// 0 exactly in those bytes; adding 0x70 with unsigned saturation then sets
// bit 7, which makes the shuffle give 0, in all others.
struct NibbleRows {
    __m256i row[16];
};

VELLUMAR_CORE_AVX2 NibbleRows nibble_rows(const std::uint8_t *bytes) {
    NibbleRows t;
    for (int h = 0; h < 16; ++h)
        t.row[h] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16 * h)));
    return t;
}

VELLUMAR_CORE_AVX2 inline __attribute__((always_inline)) __m256i look_up_32_bytes(
    const NibbleRows &t, __m256i v) {
    const __m256i bias = _mm256_set1_epi8(0x70), step = _mm256_set1_epi8(16);
    __m256i r = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int h = 0; h < 16; ++h) {
        r = _mm256_or_si256(r, _mm256_shuffle_epi8(t.row[h], _mm256_adds_epu8(v, bias)));
        v = _mm256_sub_epi8(v, step);
    }
    return r;
}

// Samples p[0..31]: packed to bytes (a sample outside 0..255 packs to some
// byte), looked up, widened back, and the samples outside 0..255 kept.
VELLUMAR_CORE_AVX2 inline __attribute__((always_inline)) void look_up_32(const NibbleRows &t,
                                                                         int *p) {
    __m256i v[4];
    for (int k = 0; k < 4; ++k)
        v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 8 * k));
    // The packs interleave the four registers by 128-bit lane; the permute
    // puts each register's eight bytes back together.
    const __m256i packed =
        _mm256_packus_epi16(_mm256_packus_epi32(v[0], v[1]), _mm256_packus_epi32(v[2], v[3]));
    const __m256i looked = _mm256_permutevar8x32_epi32(look_up_32_bytes(t, packed),
                                                       _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i low = _mm256_castsi256_si128(looked), high = _mm256_extracti128_si256(looked, 1);
    const __m256i wide[4] = {
        _mm256_cvtepu8_epi32(low), _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)),
        _mm256_cvtepu8_epi32(high), _mm256_cvtepu8_epi32(_mm_srli_si128(high, 8))};
    const __m256i top = _mm256_set1_epi32(255);
    for (int k = 0; k < 4; ++k) {
        const __m256i in_range = _mm256_cmpeq_epi32(_mm256_min_epu32(v[k], top), v[k]);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 8 * k),
                            _mm256_blendv_epi8(v[k], wide[k], in_range));
    }
}

VELLUMAR_CORE_AVX2 void apply_bytes_avx2(int *img, std::size_t n, const std::uint8_t *bytes) {
    const NibbleRows t = nibble_rows(bytes);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) look_up_32(t, img + i);
    if (i < n) {
        // The last samples through a local copy, so that nothing outside
        // the image is read or written.
        int buf[32] = {};
        for (std::size_t k = i; k < n; ++k) buf[k - i] = img[k];
        look_up_32(t, buf);
        for (std::size_t k = i; k < n; ++k) img[k] = buf[k - i];
    }
}

// Looks up 16 samples in a 256-byte table held in four registers: the low
// 7 bits of each sample pick one of 128 bytes from each half, bit 7 picks
// the half, and the byte is widened back to its lane. Lanes outside
// 0..255 keep their sample.
struct ByteTable {
    __m512i t0, t1, t2, t3;
};

VELLUMAR_CORE_VBMI inline __attribute__((always_inline)) __m512i look_up_16(const ByteTable &t,
                                                                            __m512i v) {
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
        const __mmask16 k =
            left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1u);
        const __m512i v = _mm512_maskz_loadu_epi32(k, img + i);
        _mm512_mask_storeu_epi32(img + i, k, look_up_16(t, v));
    }
}

// The caller's table, 32 samples at a time. Its length is unknown, but a
// sample value present in the image has an entry, and so have all smaller
// values: the byte table is filled up to the largest sample met so far,
// and a step whose samples all lie within it is looked up from bytes. A
// step with a sample outside 0..255, and everything after an entry that
// does not fit a byte, goes through the plain look-up. (The AVX2 build
// keeps the gather for the caller's table: its shuffle look-up measured no
// faster there.)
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
            if (!extend_bytes(table, top, &filled, bytes)) break;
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
    const CoreSimd level = core_simd();
    if (level >= CoreSimd::avx2 && byte_table(table, bytes)) {
        if (level >= CoreSimd::vbmi)
            apply_bytes_vbmi(img, n, bytes);
        else
            apply_bytes_avx2(img, n, bytes);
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
