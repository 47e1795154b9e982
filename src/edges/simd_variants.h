// Compiles the kernel header named by VELLUMAR_KERNELS twice, into the
// namespaces portable (baseline instructions) and avx2 (chosen at run time
// where the processor has AVX2), and a third time on request (below). The kernels use VELLUMAR_VK on their
// inline helpers, VELLUMAR_VT on their entry points and VELLUMAR_VK_AVX2
// to tell the two apart. Include it inside the unit's own namespace; it
// may be included once per kernel header.

namespace portable {
#define VELLUMAR_VK __attribute__((always_inline))
#define VELLUMAR_VT
#define VELLUMAR_VK_AVX2 0
#include VELLUMAR_KERNELS
#undef VELLUMAR_VK
#undef VELLUMAR_VT
#undef VELLUMAR_VK_AVX2
}  // namespace portable

#if VELLUMAR_EDGES_X86
namespace avx2 {
#define VELLUMAR_VK __attribute__((target("avx2"), always_inline))
#define VELLUMAR_VT __attribute__((target("avx2")))
#define VELLUMAR_VK_AVX2 1
#include VELLUMAR_KERNELS
#undef VELLUMAR_VK
#undef VELLUMAR_VT
#undef VELLUMAR_VK_AVX2
}  // namespace avx2
#endif

// With VELLUMAR_KERNELS_AVX512 defined, also into the namespace avx512
// (VELLUMAR_VK_AVX512 set), for kernels written for any lane count.
#if VELLUMAR_EDGES_X86 && defined(VELLUMAR_KERNELS_AVX512)
namespace avx512 {
#define VELLUMAR_VK __attribute__((target("avx2,avx512f,avx512dq,avx512vl,avx512bw"), always_inline))
#define VELLUMAR_VT __attribute__((target("avx2,avx512f,avx512dq,avx512vl,avx512bw")))
#define VELLUMAR_VK_AVX2 0
#define VELLUMAR_VK_AVX512 1
#include VELLUMAR_KERNELS
#undef VELLUMAR_VK
#undef VELLUMAR_VT
#undef VELLUMAR_VK_AVX2
#undef VELLUMAR_VK_AVX512
}  // namespace avx512
#endif
