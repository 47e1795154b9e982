// Two-image arithmetic and logic.
//
// The region operations match the two images by (row, column, channel),
// each addressed with its own extents, over the rows and columns they
// share. Samples outside 0..255 must not overflow: each operation gives
// the result of exact (unbounded) arithmetic, with the operation's bound
// applied and what is left saturated to the int range. The sample kernels
// below reach that result in 32-bit (and, for the product and quotient,
// double) arithmetic; the AVX-512 build runs the same arithmetic on 16
// lanes (the quotient in float where that is provably the same), the AVX2
// build lets the compiler vectorise the sample kernels. Tests compare every
// path with the plain 64-bit formulas on extreme values.
#include "Vellumar.h"
#include "core/internal.h"
#include "core/simd_intrinsics.h"

#include <limits>
#include <type_traits>

namespace vellumar {
namespace detail {
namespace {

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// Wrapping sum and difference (well defined through unsigned arithmetic).
inline int wrap_add(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
inline int wrap_sub(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}

// a + b, above 255 -> 255. An overflowing sum of two negatives saturates.
inline int add_sample(int a, int b) {
    const int s = wrap_add(a, b);
    const bool overflow = ((a ^ s) & (b ^ s)) < 0;
    const int bounded = s > 255 ? 255 : s;
    return overflow ? (a < 0 ? kIntMin : 255) : bounded;
}

// a - b, below 0 -> 0. A difference above INT_MAX saturates.
inline int sub_sample(int a, int b) {
    const int d = wrap_sub(a, b);
    const bool overflow = ((a ^ b) & (a ^ d)) < 0;
    const int bounded = d < 0 ? 0 : d;
    return overflow ? (a < 0 ? 0 : kIntMax) : bounded;
}

// a * b, above 255 -> 255, below INT_MIN saturated. The double product is
// exact wherever it decides a bound (|a * b| < 2^53 there), and where the
// exact product lies in [INT_MIN, 255] the wrapping product equals it.
inline int mul_sample(int a, int b) {
    const double p = static_cast<double>(a) * static_cast<double>(b);
    const int wrapped = static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
    return p > 255.0 ? 255 : (p < -2147483648.0 ? kIntMin : wrapped);
}

// a / b truncated toward zero, 0 when b is 0; INT_MIN / -1 saturates. The
// double quotient truncates to the integer quotient: a non-integral
// quotient of 32-bit operands lies at least 1/|b| from an integer, far
// more than the rounding of one double division.
inline int div_sample(int a, int b) {
    const double q = static_cast<double>(a) / static_cast<double>(b == 0 ? 1 : b);
    const double bounded = q >= 2147483648.0 ? 2147483647.0 : q;
    return b == 0 ? 0 : static_cast<int>(bounded);
}

// Plain sum saturated to the int range.
inline int sum_sample(int a, int b) {
    const int s = wrap_add(a, b);
    const bool overflow = ((a ^ s) & (b ^ s)) < 0;
    return overflow ? (a < 0 ? kIntMin : kIntMax) : s;
}

inline int at_most_255(int v) { return v > 255 ? 255 : v; }

// Each operation as a type: scalar() is the sample kernel above, used by
// the portable path, by the AVX2 build (which the compiler vectorises) and
// by the AVX-512 build for the last samples of a span; v512() gives the
// same results on 16 lanes, and v256(), where an operation has one, on 8.
#define VELLUMAR_SAMPLE static inline __attribute__((always_inline))

#if VELLUMAR_CORE_X86
// Lanes where the wrapping sum s = a + b, or the wrapping difference
// d = a - b, overflowed; and per lane, if_negative where a < 0, else
// if_not.
VELLUMAR_CORE_AVX512 VELLUMAR_SAMPLE __mmask16 sum_overflows(__m512i a, __m512i b, __m512i s) {
    return _mm512_movepi32_mask(_mm512_and_si512(_mm512_xor_si512(a, s), _mm512_xor_si512(b, s)));
}
VELLUMAR_CORE_AVX512 VELLUMAR_SAMPLE __mmask16 difference_overflows(__m512i a, __m512i b,
                                                                    __m512i d) {
    return _mm512_movepi32_mask(_mm512_and_si512(_mm512_xor_si512(a, b), _mm512_xor_si512(a, d)));
}
VELLUMAR_CORE_AVX512 VELLUMAR_SAMPLE __m512i by_sign(__m512i a, int if_not, int if_negative) {
    return _mm512_mask_blend_epi32(_mm512_movepi32_mask(a), _mm512_set1_epi32(if_not),
                                   _mm512_set1_epi32(if_negative));
}
#endif

struct AddOp {
    VELLUMAR_SAMPLE int scalar(int a, int b) { return add_sample(a, b); }
#if VELLUMAR_CORE_X86
    VELLUMAR_CORE_AVX512 VELLUMAR_SAMPLE __m512i v512(__m512i a, __m512i b) {
        const __m512i s = _mm512_add_epi32(a, b);
        return _mm512_mask_blend_epi32(sum_overflows(a, b, s),
                                       _mm512_min_epi32(s, _mm512_set1_epi32(255)),
                                       by_sign(a, 255, kIntMin));
    }
#endif
};

struct SubOp {
    VELLUMAR_SAMPLE int scalar(int a, int b) { return sub_sample(a, b); }
#if VELLUMAR_CORE_X86
    VELLUMAR_CORE_AVX512 VELLUMAR_SAMPLE __m512i v512(__m512i a, __m512i b) {
        const __m512i d = _mm512_sub_epi32(a, b);
        return _mm512_mask_blend_epi32(difference_overflows(a, b, d),
                                       _mm512_max_epi32(d, _mm512_setzero_si512()),
                                       by_sign(a, kIntMax, 0));
    }
#endif
};

struct MulOp {
    VELLUMAR_SAMPLE int scalar(int a, int b) { return mul_sample(a, b); }
#if VELLUMAR_CORE_X86
    // When every |a| and |b| is at most 46340 the 32-bit product is exact
    // (|a * b| < 2^31) and only the upper bound applies. Otherwise the
    // double products of mul_sample, eight lanes at a time, decide the
    // bounds and the wrapping 32-bit product supplies the rest.
    VELLUMAR_CORE_AVX512 VELLUMAR_SAMPLE __m512i v512(__m512i a, __m512i b) {
        const __m512i limit = _mm512_set1_epi32(46340);
        if ((_mm512_cmple_epu32_mask(_mm512_abs_epi32(a), limit) &
             _mm512_cmple_epu32_mask(_mm512_abs_epi32(b), limit)) == 0xFFFF)
            return _mm512_min_epi32(_mm512_mullo_epi32(a, b), _mm512_set1_epi32(255));
        const __m512d p0 = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(a)),
                                         _mm512_cvtepi32_pd(_mm512_castsi512_si256(b)));
        const __m512d p1 = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(a, 1)),
                                         _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(b, 1)));
        const __m512d top = _mm512_set1_pd(255.0), bottom = _mm512_set1_pd(-2147483648.0);
        const __mmask16 above = _mm512_kunpackb(_mm512_cmp_pd_mask(p1, top, _CMP_GT_OQ),
                                                _mm512_cmp_pd_mask(p0, top, _CMP_GT_OQ));
        const __mmask16 below = _mm512_kunpackb(_mm512_cmp_pd_mask(p1, bottom, _CMP_LT_OQ),
                                                _mm512_cmp_pd_mask(p0, bottom, _CMP_LT_OQ));
        __m512i r = _mm512_mullo_epi32(a, b);
        r = _mm512_mask_mov_epi32(r, above, _mm512_set1_epi32(255));
        return _mm512_mask_mov_epi32(r, below, _mm512_set1_epi32(kIntMin));
    }

    // Eight lanes: the same exact 32-bit product, other vectors through
    // the sample kernel.
    VELLUMAR_CORE_AVX2 VELLUMAR_SAMPLE __m256i v256(__m256i a, __m256i b) {
        const __m256i limit = _mm256_set1_epi32(46340);
        const __m256i ma = _mm256_abs_epi32(a), mb = _mm256_abs_epi32(b);
        const __m256i fits = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(ma, limit), ma),
                                              _mm256_cmpeq_epi32(_mm256_min_epu32(mb, limit), mb));
        if (_mm256_movemask_epi8(fits) == -1)
            return _mm256_min_epi32(_mm256_mullo_epi32(a, b), _mm256_set1_epi32(255));
        alignas(32) int x[8], y[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(x), a);
        _mm256_store_si256(reinterpret_cast<__m256i *>(y), b);
        for (int k = 0; k < 8; ++k) x[k] = mul_sample(x[k], y[k]);
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(x));
    }
#endif
};

#if VELLUMAR_CORE_X86
// div_sample's double quotient on four lanes (divisors not 0).
VELLUMAR_CORE_AVX2 VELLUMAR_SAMPLE __m128i double_quotient4(__m128i a, __m128i divisor) {
    const __m256d q = _mm256_div_pd(_mm256_cvtepi32_pd(a), _mm256_cvtepi32_pd(divisor));
    const __m256d bounded =
        _mm256_blendv_pd(q, _mm256_set1_pd(2147483647.0),
                         _mm256_cmp_pd(q, _mm256_set1_pd(2147483648.0), _CMP_GE_OQ));
    return _mm256_cvttpd_epi32(bounded);
}
#endif

struct DivOp {
    VELLUMAR_SAMPLE int scalar(int a, int b) { return div_sample(a, b); }
#if VELLUMAR_CORE_X86
    // When every |a| < 2^24 and every |b| <= 2^24, both convert to float
    // exactly and the correctly rounded float quotient truncates to the
    // integer quotient: its relative error is at most 2^-24, so its error
    // is below |a / b| * 2^-24 < 1 / |b|, and a quotient that is not an
    // integer lies at least 1 / |b| from every integer (an integral one is
    // represented exactly). Other lanes take div_sample's double quotient.
    VELLUMAR_CORE_AVX512 VELLUMAR_SAMPLE __m512i v512(__m512i a, __m512i b) {
        const __mmask16 zero = _mm512_cmpeq_epi32_mask(b, _mm512_setzero_si512());
        const __m512i divisor = _mm512_mask_mov_epi32(b, zero, _mm512_set1_epi32(1));
        const __mmask16 small =
            _mm512_cmplt_epu32_mask(_mm512_abs_epi32(a), _mm512_set1_epi32(1 << 24)) &
            _mm512_cmple_epu32_mask(_mm512_abs_epi32(b), _mm512_set1_epi32(1 << 24));
        __m512i q;
        if (small == 0xFFFF) {
            q = _mm512_cvttps_epi32(
                _mm512_div_ps(_mm512_cvtepi32_ps(a), _mm512_cvtepi32_ps(divisor)));
        } else {
            alignas(64) int x[16], y[16];
            _mm512_store_si512(x, a);
            _mm512_store_si512(y, divisor);
            for (int k = 0; k < 16; k += 4) {
                const __m128i qk =
                    double_quotient4(_mm_load_si128(reinterpret_cast<const __m128i *>(x + k)),
                                     _mm_load_si128(reinterpret_cast<const __m128i *>(y + k)));
                _mm_store_si128(reinterpret_cast<__m128i *>(x + k), qk);
            }
            q = _mm512_load_si512(x);
        }
        return _mm512_maskz_mov_epi32(static_cast<__mmask16>(~zero), q);
    }

    // The same on eight lanes (unsigned bounds through min_epu32, which
    // also rejects |INT_MIN|).
    VELLUMAR_CORE_AVX2 VELLUMAR_SAMPLE __m256i v256(__m256i a, __m256i b) {
        const __m256i zero = _mm256_cmpeq_epi32(b, _mm256_setzero_si256());
        const __m256i divisor = _mm256_blendv_epi8(b, _mm256_set1_epi32(1), zero);
        const __m256i ma = _mm256_abs_epi32(a), mb = _mm256_abs_epi32(b);
        const __m256i small = _mm256_and_si256(
            _mm256_cmpeq_epi32(_mm256_min_epu32(ma, _mm256_set1_epi32((1 << 24) - 1)), ma),
            _mm256_cmpeq_epi32(_mm256_min_epu32(mb, _mm256_set1_epi32(1 << 24)), mb));
        __m256i q;
        if (_mm256_movemask_epi8(small) == -1) {
            q = _mm256_cvttps_epi32(
                _mm256_div_ps(_mm256_cvtepi32_ps(a), _mm256_cvtepi32_ps(divisor)));
        } else {
            q = _mm256_set_m128i(
                double_quotient4(_mm256_extracti128_si256(a, 1),
                                 _mm256_extracti128_si256(divisor, 1)),
                double_quotient4(_mm256_castsi256_si128(a), _mm256_castsi256_si128(divisor)));
        }
        return _mm256_andnot_si256(zero, q);
    }
#endif
};

// The bit-wise operations, bounded above by 255.
#define VELLUMAR_BITWISE_OP(Name, expr, intrinsic)                             \
    struct Name {                                                              \
        VELLUMAR_SAMPLE int scalar(int a, int b) { return at_most_255(expr); } \
        VELLUMAR_BITWISE_V512(intrinsic)                                       \
    };
#if VELLUMAR_CORE_X86
#define VELLUMAR_BITWISE_V512(intrinsic)                                      \
    VELLUMAR_CORE_AVX512 VELLUMAR_SAMPLE __m512i v512(__m512i a, __m512i b) { \
        return _mm512_min_epi32(intrinsic(a, b), _mm512_set1_epi32(255));     \
    }
#else
#define VELLUMAR_BITWISE_V512(intrinsic)
#endif
VELLUMAR_BITWISE_OP(AndOp, a & b, _mm512_and_si512)
VELLUMAR_BITWISE_OP(OrOp, a | b, _mm512_or_si512)
VELLUMAR_BITWISE_OP(XorOp, a ^ b, _mm512_xor_si512)
#undef VELLUMAR_BITWISE_OP
#undef VELLUMAR_BITWISE_V512

struct SumOp {
    VELLUMAR_SAMPLE int scalar(int a, int b) { return sum_sample(a, b); }
#if VELLUMAR_CORE_X86
    VELLUMAR_CORE_AVX512 VELLUMAR_SAMPLE __m512i v512(__m512i a, __m512i b) {
        const __m512i s = _mm512_add_epi32(a, b);
        return _mm512_mask_blend_epi32(sum_overflows(a, b, s), s, by_sign(a, kIntMax, kIntMin));
    }
#endif
};

struct MaxOp {
    VELLUMAR_SAMPLE int scalar(int a, int b) { return b > a ? b : a; }
#if VELLUMAR_CORE_X86
    VELLUMAR_CORE_AVX512 VELLUMAR_SAMPLE __m512i v512(__m512i a, __m512i b) {
        return _mm512_max_epi32(a, b);
    }
#endif
};

#undef VELLUMAR_SAMPLE

// a[i] = op(a[i], b[i]) for i < n, one build per instruction set.
template <typename Op>
void span_portable(int *__restrict a, const int *__restrict b, std::ptrdiff_t n) {
    for (std::ptrdiff_t i = 0; i < n; ++i) a[i] = Op::scalar(a[i], b[i]);
}

#if VELLUMAR_CORE_X86
// Operations with an eight-lane kernel of their own (where the compiler's
// vectorisation of the sample kernel falls short) use it in the AVX2 build.
template <typename Op, typename = void>
struct HasV256 : std::false_type {};
template <typename Op>
struct HasV256<Op, decltype(void(&Op::v256))> : std::true_type {};

template <typename Op>
VELLUMAR_CORE_AVX2 void span_avx2(int *__restrict a, const int *__restrict b, std::ptrdiff_t n) {
    std::ptrdiff_t i = 0;
    if constexpr (HasV256<Op>::value) {
        for (; i + 8 <= n; i += 8) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(a + i), Op::v256(x, y));
        }
    }
    for (; i < n; ++i) a[i] = Op::scalar(a[i], b[i]);
}

template <typename Op>
VELLUMAR_CORE_AVX512 void span_avx512(int *a, const int *b, std::ptrdiff_t n) {
    std::ptrdiff_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m512i a0 = _mm512_loadu_si512(a + i), a1 = _mm512_loadu_si512(a + i + 16);
        const __m512i b0 = _mm512_loadu_si512(b + i), b1 = _mm512_loadu_si512(b + i + 16);
        _mm512_storeu_si512(a + i, Op::v512(a0, b0));
        _mm512_storeu_si512(a + i + 16, Op::v512(a1, b1));
    }
    for (; i < n; ++i) a[i] = Op::scalar(a[i], b[i]);
}
#endif

using SpanFn = void (*)(int *, const int *, std::ptrdiff_t);

template <typename Op>
SpanFn pick_span() {
#if VELLUMAR_CORE_X86
    const CoreSimd level = core_simd();
    if (level >= CoreSimd::avx512) return span_avx512<Op>;
    if (level >= CoreSimd::avx2) return span_avx2<Op>;
#endif
    return span_portable<Op>;
}

template <typename Op>
void region_op(int *img1, const int *w1p, const int *h1p, const int *d1p, const int *img2,
               const int *w2p, const int *h2p, const int *d2p, int *status) {
    const int d1 = *d1p, d2 = *d2p;
    if (d1 != d2) {
        *status = -1;
        return;
    }
    const std::ptrdiff_t w1 = *w1p, h1 = *h1p, w2 = *w2p, h2 = *h2p;
    const std::ptrdiff_t rows = h1 < h2 ? h1 : h2;
    const std::ptrdiff_t cols = w1 < w2 ? w1 : w2;
    const SpanFn span = pick_span<Op>();
    if (rows > 0 && cols > 0 && d1 > 0) {
        if (h1 == h2 && w1 == w2) {
            // Same extents: the images are matched position by position.
            span(img1, img2, h1 * w1 * d1);
        } else if (h1 == h2) {
            // Same height: the shared columns of a channel are contiguous.
            for (std::ptrdiff_t c = 0; c < d1; ++c)
                span(img1 + h1 * w1 * c, img2 + h2 * w2 * c, rows * cols);
        } else {
            for (std::ptrdiff_t c = 0; c < d1; ++c)
                for (std::ptrdiff_t x = 0; x < cols; ++x)
                    span(img1 + h1 * x + h1 * w1 * c, img2 + h2 * x + h2 * w2 * c, rows);
        }
    }
    *status = 1;
}

template <typename Op>
void flat_op(int *img1, const int *img2, const int *n1, const int *n2, const int *n3,
             int *status) {
    const std::size_t n = sample_count(n1, n2, n3);
    if (n > 0) pick_span<Op>()(img1, img2, static_cast<std::ptrdiff_t>(n));
    *status = 1;
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void addition(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
              int *status) {
    region_op<AddOp>(img1, w1, h1, d1, img2, w2, h2, d2, status);
}

void difference(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
                int *status) {
    region_op<SubOp>(img1, w1, h1, d1, img2, w2, h2, d2, status);
}

void product(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
             int *status) {
    region_op<MulOp>(img1, w1, h1, d1, img2, w2, h2, d2, status);
}

void division(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
              int *status) {
    region_op<DivOp>(img1, w1, h1, d1, img2, w2, h2, d2, status);
}

void conjunction(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
                 int *status) {
    region_op<AndOp>(img1, w1, h1, d1, img2, w2, h2, d2, status);
}

void disjunction(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
                 int *status) {
    region_op<OrOp>(img1, w1, h1, d1, img2, w2, h2, d2, status);
}

void xdisjunction(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
                  int *status) {
    region_op<XorOp>(img1, w1, h1, d1, img2, w2, h2, d2, status);
}

void average(int *img1, int *img2, int *n1, int *n2, int *n3, int *status) {
    flat_op<SumOp>(img1, img2, n1, n2, n3, status);
}

void maximum(int *img1, int *img2, int *n1, int *n2, int *n3, int *status) {
    flat_op<MaxOp>(img1, img2, n1, n2, n3, status);
}

}  // extern "C"
