// Run-time choice between the portable, the AVX2 and the AVX-512 variants
// of the edge kernels. All give identical results; the choice only affects
// speed.
#include "edges/edges_simd.h"

#include "core/simd_dispatch.h"

namespace vellumar {
namespace detail {

namespace {
// Highest variant allowed by the test hook: 0 portable, 1 AVX2, 2 AVX-512.
int g_simd_limit = 2;
}  // namespace

bool edges_use_avx2() {
#if VELLUMAR_EDGES_X86
    return processor_simd() >= CoreSimd::avx2 && g_simd_limit >= 1;
#else
    return false;
#endif
}

bool edges_use_avx512() {
#if VELLUMAR_EDGES_X86
    return processor_simd() >= CoreSimd::avx512 && g_simd_limit >= 2;
#else
    return false;
#endif
}

void edges_force_portable(bool on) { g_simd_limit = on ? 0 : 2; }

void edges_limit_simd(int level) { g_simd_limit = level; }

}  // namespace detail
}  // namespace vellumar
