// Run-time choice between the portable and the AVX2 variants of the edge
// kernels. Both give identical results; the choice only affects speed.
#include "edges/edges_simd.h"

namespace vellumar {
namespace detail {

namespace {
bool g_force_portable = false;
}  // namespace

bool edges_use_avx2() {
#if VELLUMAR_EDGES_X86
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    return has_avx2 && !g_force_portable;
#else
    return false;
#endif
}

void edges_force_portable(bool on) { g_force_portable = on; }

}  // namespace detail
}  // namespace vellumar
