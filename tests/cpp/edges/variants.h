// Runs a check once with the kernels chosen at run time and once with the
// portable ones forced, so that both variants are compared with the
// references on machines that have the faster one.
#ifndef VELLUMAR_TEST_EDGES_VARIANTS_H
#define VELLUMAR_TEST_EDGES_VARIANTS_H

#include <gtest/gtest.h>

#include "edges/edges_simd.h"

template <typename Body>
void for_each_variant(Body body) {
    for (int portable = 0; portable < 2; ++portable) {
        SCOPED_TRACE(portable ? "portable kernels" : "run-time kernels");
        vellumar::detail::edges_force_portable(portable != 0);
        body();
    }
    vellumar::detail::edges_force_portable(false);
}

#endif
