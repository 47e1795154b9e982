// The x86 intrinsics for the wider builds of the pixel and point
// operations. GCC 12's AVX-512 headers start several intrinsics from a
// self-initialised "undefined" register, which -Wmaybe-uninitialized
// reports at every use; the warning is silenced for those headers only.
#ifndef VELLUMAR_CORE_SIMD_INTRINSICS_H
#define VELLUMAR_CORE_SIMD_INTRINSICS_H

#include "core/simd_dispatch.h"

#if VELLUMAR_CORE_X86
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#endif
