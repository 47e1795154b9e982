// Lane helpers for the vector kernels. Deliberately without an include
// guard: a unit includes this file once per instruction-set variant, inside
// a namespace of its own and with VELLUMAR_VK set to that variant's
// function attributes (and VELLUMAR_VK_AVX2 to 1 for the AVX2 variant,
// VELLUMAR_VK_AVX512 to 1 for the AVX-512 one). kLanes is the number of
// lanes of V: 4, or 8 for AVX-512.
//
// Every helper rounds each lane exactly as the matching scalar conversion
// or operation does: int and float to double are exact, double to float
// rounds to nearest, double to int truncates toward zero (callers pass
// only values that fit), and the square root is the correctly rounded
// IEEE one, as the C library's sqrt is.

// Four-lane vectors are passed between inlined helpers only; the note about
// their ABI without AVX does not concern this code.
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(VELLUMAR_VK_AVX512) && VELLUMAR_VK_AVX512

// Eight lanes in one AVX-512 register.
using V = vd8;
using M = vm8;
constexpr std::ptrdiff_t kLanes = 8;

VELLUMAR_VK inline V splat(double x) { return V{} + x; }
VELLUMAR_VK inline V select(const M &m, const V &a, const V &b) { return m ? a : b; }

// The conversions and the square root in their zero-masking forms with
// every lane selected, which compute all eight lanes as the plain forms
// do (the plain intrinsics trip a false uninitialised-value warning in
// some compilers, and vector conversions are split into halves).
constexpr __mmask8 kAll = 0xFF;

VELLUMAR_VK inline V load_fd(const float *p) {
    return reinterpret_cast<V>(_mm512_maskz_cvtps_pd(kAll, _mm256_loadu_ps(p)));
}

VELLUMAR_VK inline V load_id(const int *p) {
    return reinterpret_cast<V>(_mm512_maskz_cvtepi32_pd(
        kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))));
}

VELLUMAR_VK inline V load_d(const double *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// double(a[i] + b[i]) for eight ints whose sums do not overflow.
VELLUMAR_VK inline V load_id_sum(const int *a, const int *b) {
    const __m256i s = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b)));
    return reinterpret_cast<V>(_mm512_maskz_cvtepi32_pd(kAll, s));
}

VELLUMAR_VK inline void store_df(float *p, const V &v) {
    _mm256_storeu_ps(p, _mm512_maskz_cvtpd_ps(kAll, reinterpret_cast<__m512d>(v)));
}

VELLUMAR_VK inline void store_di(int *p, const V &v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p),
                        _mm512_maskz_cvttpd_epi32(kAll, reinterpret_cast<__m512d>(v)));
}

VELLUMAR_VK inline V vabs(const V &v) {
    return reinterpret_cast<V>(reinterpret_cast<M>(v) & (M{} + 0x7FFFFFFFFFFFFFFFLL));
}

VELLUMAR_VK inline V vsqrt(const V &v) {
    return reinterpret_cast<V>(_mm512_maskz_sqrt_pd(kAll, reinterpret_cast<__m512d>(v)));
}

// Each lane rounded to float and widened back to double.
VELLUMAR_VK inline V to_float_value(const V &v) {
    return reinterpret_cast<V>(_mm512_maskz_cvtps_pd(
        kAll, _mm512_maskz_cvtpd_ps(kAll, reinterpret_cast<__m512d>(v))));
}

#elif VELLUMAR_VK_AVX2

// Four lanes in one AVX register.
using V = vd4;
using M = vm4;
constexpr std::ptrdiff_t kLanes = 4;

VELLUMAR_VK inline V splat(double x) { return V{x, x, x, x}; }
VELLUMAR_VK inline V select(const M &m, const V &a, const V &b) { return m ? a : b; }

VELLUMAR_VK inline V load_fd(const float *p) {
    return reinterpret_cast<V>(_mm256_cvtps_pd(_mm_loadu_ps(p)));
}

VELLUMAR_VK inline V load_id(const int *p) {
    return reinterpret_cast<V>(
        _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
}

VELLUMAR_VK inline V load_d(const double *p) {
    return reinterpret_cast<V>(_mm256_loadu_pd(p));
}

// double(a[i] + b[i]) for four ints whose sums do not overflow.
VELLUMAR_VK inline V load_id_sum(const int *a, const int *b) {
    const __m128i s = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
    return reinterpret_cast<V>(_mm256_cvtepi32_pd(s));
}

VELLUMAR_VK inline void store_df(float *p, const V &v) {
    const vf4 f = __builtin_convertvector(v, vf4);
    std::memcpy(p, &f, sizeof f);
}

VELLUMAR_VK inline void store_di(int *p, const V &v) {
    const vi4 i = __builtin_convertvector(v, vi4);
    std::memcpy(p, &i, sizeof i);
}

VELLUMAR_VK inline V vabs(const V &v) {
    return reinterpret_cast<V>(reinterpret_cast<M>(v) & (M{} + 0x7FFFFFFFFFFFFFFFLL));
}

VELLUMAR_VK inline V vsqrt(const V &v) {
    return reinterpret_cast<V>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
}

// Each lane rounded to float and widened back to double.
VELLUMAR_VK inline V to_float_value(const V &v) {
    return reinterpret_cast<V>(_mm256_cvtps_pd(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(v))));
}

#else

// Four lanes as two halves of two, which stay in 16-byte registers on
// any target (a four-lane vector type would be kept in memory there).
struct V {
    vd2 lo, hi;
    V &operator+=(const V &o) {
        lo += o.lo;
        hi += o.hi;
        return *this;
    }
};
struct M {
    vm2 lo, hi;
};
constexpr std::ptrdiff_t kLanes = 4;

VELLUMAR_VK inline V operator+(const V &a, const V &b) { return V{a.lo + b.lo, a.hi + b.hi}; }
VELLUMAR_VK inline V operator-(const V &a, const V &b) { return V{a.lo - b.lo, a.hi - b.hi}; }
VELLUMAR_VK inline V operator*(const V &a, const V &b) { return V{a.lo * b.lo, a.hi * b.hi}; }
VELLUMAR_VK inline V operator/(const V &a, const V &b) { return V{a.lo / b.lo, a.hi / b.hi}; }
VELLUMAR_VK inline V operator*(double a, const V &b) { return V{a * b.lo, a * b.hi}; }
VELLUMAR_VK inline M operator<(const V &a, const V &b) { return M{a.lo < b.lo, a.hi < b.hi}; }
VELLUMAR_VK inline M operator<=(const V &a, const V &b) { return M{a.lo <= b.lo, a.hi <= b.hi}; }
VELLUMAR_VK inline M operator<(const V &a, double b) { return M{a.lo < b, a.hi < b}; }
VELLUMAR_VK inline M operator>(const V &a, double b) { return M{a.lo > b, a.hi > b}; }
VELLUMAR_VK inline M operator>(const V &a, const V &b) { return M{a.lo > b.lo, a.hi > b.hi}; }
VELLUMAR_VK inline M operator&(const M &a, const M &b) { return M{a.lo & b.lo, a.hi & b.hi}; }
VELLUMAR_VK inline M operator~(const M &a) { return M{~a.lo, ~a.hi}; }

VELLUMAR_VK inline V splat(double x) { return V{vd2{x, x}, vd2{x, x}}; }
VELLUMAR_VK inline V select(const M &m, const V &a, const V &b) {
    return V{m.lo ? a.lo : b.lo, m.hi ? a.hi : b.hi};
}

VELLUMAR_VK inline V load_d(const double *p) {
    vd2 a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 2, sizeof b);
    return V{a, b};
}

#if VELLUMAR_EDGES_X86
VELLUMAR_VK inline V load_fd(const float *p) {
    const __m128 f = _mm_loadu_ps(p);
    return V{reinterpret_cast<vd2>(_mm_cvtps_pd(f)),
             reinterpret_cast<vd2>(_mm_cvtps_pd(_mm_movehl_ps(f, f)))};
}

VELLUMAR_VK inline V load_id(const int *p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return V{reinterpret_cast<vd2>(_mm_cvtepi32_pd(v)),
             reinterpret_cast<vd2>(_mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xEE)))};
}

VELLUMAR_VK inline V load_id_sum(const int *a, const int *b) {
    const __m128i v = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
    return V{reinterpret_cast<vd2>(_mm_cvtepi32_pd(v)),
             reinterpret_cast<vd2>(_mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xEE)))};
}

VELLUMAR_VK inline void store_df(float *p, const V &v) {
    _mm_storeu_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<__m128d>(v.lo)),
                                   _mm_cvtpd_ps(reinterpret_cast<__m128d>(v.hi))));
}

VELLUMAR_VK inline void store_di(int *p, const V &v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                     _mm_unpacklo_epi64(_mm_cvttpd_epi32(reinterpret_cast<__m128d>(v.lo)),
                                        _mm_cvttpd_epi32(reinterpret_cast<__m128d>(v.hi))));
}
#else
VELLUMAR_VK inline V load_fd(const float *p) {
    vf2 a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 2, sizeof b);
    return V{__builtin_convertvector(a, vd2), __builtin_convertvector(b, vd2)};
}

VELLUMAR_VK inline V load_id(const int *p) {
    vi2 a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 2, sizeof b);
    return V{__builtin_convertvector(a, vd2), __builtin_convertvector(b, vd2)};
}

VELLUMAR_VK inline V load_id_sum(const int *p, const int *q) {
    vi2 a, b, c, d;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 2, sizeof b);
    std::memcpy(&c, q, sizeof c);
    std::memcpy(&d, q + 2, sizeof d);
    return V{__builtin_convertvector(a + c, vd2), __builtin_convertvector(b + d, vd2)};
}

VELLUMAR_VK inline void store_df(float *p, const V &v) {
    const vf2 a = __builtin_convertvector(v.lo, vf2), b = __builtin_convertvector(v.hi, vf2);
    std::memcpy(p, &a, sizeof a);
    std::memcpy(p + 2, &b, sizeof b);
}

VELLUMAR_VK inline void store_di(int *p, const V &v) {
    const vi2 a = __builtin_convertvector(v.lo, vi2), b = __builtin_convertvector(v.hi, vi2);
    std::memcpy(p, &a, sizeof a);
    std::memcpy(p + 2, &b, sizeof b);
}
#endif

VELLUMAR_VK inline vd2 vabs2(const vd2 &v) {
    return reinterpret_cast<vd2>(reinterpret_cast<vm2>(v) & (vm2{} + 0x7FFFFFFFFFFFFFFFLL));
}
VELLUMAR_VK inline V vabs(const V &v) { return V{vabs2(v.lo), vabs2(v.hi)}; }

VELLUMAR_VK inline vd2 vsqrt2(const vd2 &v) {
#if VELLUMAR_EDGES_X86
    return reinterpret_cast<vd2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
#else
    return vd2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}
VELLUMAR_VK inline V vsqrt(const V &v) { return V{vsqrt2(v.lo), vsqrt2(v.hi)}; }

VELLUMAR_VK inline V to_float_value(const V &v) {
    return V{__builtin_convertvector(__builtin_convertvector(v.lo, vf2), vd2),
             __builtin_convertvector(__builtin_convertvector(v.hi, vf2), vd2)};
}

#endif

// Float values kept in float or in double arrays: loaded as doubles,
// stored rounded to float.
VELLUMAR_VK inline V load_float_value(const float *p) { return load_fd(p); }
VELLUMAR_VK inline V load_float_value(const double *p) { return load_d(p); }
VELLUMAR_VK inline void store_float_value(float *p, const V &v) { store_df(p, v); }
VELLUMAR_VK inline void store_float_value(double *p, const V &v) {
    const V f = to_float_value(v);
    std::memcpy(p, &f, sizeof f);
}
