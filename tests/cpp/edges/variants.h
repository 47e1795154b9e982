// Runs a check once per kernel variant that the machine can run: with the
// kernels chosen at run time (AVX-512 where there is one), with AVX2 at
// most, and with the portable ones forced, so that every variant is
// compared with the references on machines that have the faster ones.
#ifndef VELLUMAR_TEST_EDGES_VARIANTS_H
#define VELLUMAR_TEST_EDGES_VARIANTS_H

#include <gtest/gtest.h>

#include "edges/edges_simd.h"

template <typename Body>
void for_each_variant(Body body) {
    for (int level = 2; level >= 0; --level) {
        SCOPED_TRACE(level == 2 ? "run-time kernels" : level == 1 ? "AVX2 kernels at most"
                                                                  : "portable kernels");
        vellumar::detail::edges_limit_simd(level);
        body();
    }
    vellumar::detail::edges_limit_simd(2);
}

#endif
