// Timing for the disabled speed tests: the best of several runs in
// processor time, so that other processes on the machine do not count.
#ifndef VELLUMAR_TEST_TIMING_H
#define VELLUMAR_TEST_TIMING_H

#include <ctime>
#include <functional>

// Seconds of processor time of the best of reps runs of f. The tests are
// single-threaded, so the process's processor time is the thread's.
inline double seconds_of(const std::function<void()> &f, int reps) {
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        const std::clock_t t0 = std::clock();
        f();
        const double s = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
        if (s < best) best = s;
    }
    return best;
}

#endif
