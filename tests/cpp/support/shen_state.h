// Saves the Shen-Castan module variables and restores them on scope exit,
// so that one test's calls do not leak state into the next.
#ifndef VELLUMAR_TEST_SHEN_STATE_H
#define VELLUMAR_TEST_SHEN_STATE_H

#include "Vellumar.h"

namespace vellumar_test {

struct ShenStateGuard {
    int hyst = do_hysteresis, win = window_size, thin = thinFactor, r0 = nr, c0 = nc;
    double rat = ratio, bf = b, hi = high_thresh, lo = low_thresh;
    float *l = lap;
    int *e = edges;
    ~ShenStateGuard() {
        do_hysteresis = hyst;
        window_size = win;
        thinFactor = thin;
        nr = r0;
        nc = c0;
        ratio = rat;
        b = bf;
        high_thresh = hi;
        low_thresh = lo;
        lap = l;
        edges = e;
    }
};

}  // namespace vellumar_test

#endif
