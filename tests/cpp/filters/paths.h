// Runs a block of checks once on every code path the processor supports
// (AVX-512, AVX2, portable), naming the path in any failure.
#ifndef VELLUMAR_TEST_FILTERS_PATHS_H
#define VELLUMAR_TEST_FILTERS_PATHS_H

#include <gtest/gtest.h>

#include "filters/simd.h"

template <typename Body>
void on_every_path(Body body) {
    using vellumar::detail::SimdLevel;
    const SimdLevel levels[] = {SimdLevel::avx512, SimdLevel::avx2, SimdLevel::portable};
    const char *names[] = {"AVX-512 path", "AVX2 path", "portable path"};
    for (int i = 0; i < 3; ++i) {
        vellumar::detail::limit_simd(levels[i]);
        if (vellumar::detail::simd_level() == levels[i]) {
            SCOPED_TRACE(names[i]);
            body();
        }
    }
    vellumar::detail::limit_simd(SimdLevel::avx512);
}

#endif
