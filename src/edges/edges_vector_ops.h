// Lane helpers for the vector kernels. Deliberately without an include
// guard: a unit includes this file once per instruction-set variant, inside
// a namespace of its own and with VELLUMAR_VK set to that variant's
// function attributes (and VELLUMAR_VK_AVX2 to 1 for the AVX2 variant).
//
// Every helper rounds each lane exactly as the matching scalar conversion
// or operation does: int and float to double are exact, double to float
// rounds to nearest, double to int truncates toward zero (callers pass
// only values that fit), and the square root is the correctly rounded
// IEEE one, as the C library's sqrt is.

// Four-lane vectors are passed between inlined helpers only; the note about
// their ABI without AVX does not concern this code.
#pragma GCC diagnostic ignored "-Wpsabi"

VELLUMAR_VK inline vd4 splat(double x) { return vd4{x, x, x, x}; }

VELLUMAR_VK inline vd4 load_fd(const float *p) {
#if VELLUMAR_VK_AVX2
    return reinterpret_cast<vd4>(_mm256_cvtps_pd(_mm_loadu_ps(p)));
#else
    vf4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, vd4);
#endif
}

VELLUMAR_VK inline vd4 load_id(const int *p) {
#if VELLUMAR_VK_AVX2
    return reinterpret_cast<vd4>(
        _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
#else
    vi4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, vd4);
#endif
}

VELLUMAR_VK inline void store_df(float *p, const vd4 &v) {
    const vf4 f = __builtin_convertvector(v, vf4);
    std::memcpy(p, &f, sizeof f);
}

VELLUMAR_VK inline void store_di(int *p, const vd4 &v) {
    const vi4 i = __builtin_convertvector(v, vi4);
    std::memcpy(p, &i, sizeof i);
}

VELLUMAR_VK inline vd4 vabs(const vd4 &v) {
    return reinterpret_cast<vd4>(reinterpret_cast<vm4>(v) & (vm4{} + 0x7FFFFFFFFFFFFFFFLL));
}

VELLUMAR_VK inline vd4 vsqrt(const vd4 &v) {
#if VELLUMAR_VK_AVX2
    return reinterpret_cast<vd4>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
#elif VELLUMAR_EDGES_X86
    const __m128d lo = _mm_sqrt_pd(_mm_set_pd(v[1], v[0]));
    const __m128d hi = _mm_sqrt_pd(_mm_set_pd(v[3], v[2]));
    return vd4{lo[0], lo[1], hi[0], hi[1]};
#else
    return vd4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}
