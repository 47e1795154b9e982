// Shared pieces of the Google Benchmark programs: the size grid, the
// per-pixel counter and the skip for routines that are not built.
#ifndef VELLUMAR_BENCH_COMMON_H
#define VELLUMAR_BENCH_COMMON_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picture.h"
#include "routines.h"

namespace bench {

// Sizes W x H x D: an odd size, the peer program's size, and a large one
// (grey only, to keep those runs few). 512 x 512 anchors the linearity
// check (per-pixel cost from 512 x 512 to 4096 x 4096).
inline void grid(benchmark::internal::Benchmark *b) {
    b->ArgNames({"W", "H", "D"});
    b->Args({511, 383, 1});
    b->Args({511, 383, 3});
    b->Args({512, 512, 1});
    b->Args({2048, 2048, 1});
    b->Args({2048, 2048, 3});
    b->Args({4096, 4096, 1});
    b->Unit(benchmark::kMillisecond);
    b->UseManualTime();
}

// The same without the large size, for the slowest routines.
inline void small_grid(benchmark::internal::Benchmark *b) {
    b->ArgNames({"W", "H", "D"});
    b->Args({511, 383, 1});
    b->Args({511, 383, 3});
    b->Args({512, 512, 1});
    b->Args({2048, 2048, 1});
    b->Args({2048, 2048, 3});
    b->Unit(benchmark::kMillisecond);
    b->UseManualTime();
}

// Grey sizes only, for the routines that take one channel (morphology).
inline void grey_grid(benchmark::internal::Benchmark *b) {
    b->ArgNames({"W", "H", "D"});
    b->Args({511, 383, 1});
    b->Args({512, 512, 1});
    b->Args({2048, 2048, 1});
    b->Args({4096, 4096, 1});
    b->Unit(benchmark::kMillisecond);
    b->UseManualTime();
}

struct Size {
    int w, h, d;
    explicit Size(const benchmark::State &st)
        : w(static_cast<int>(st.range(0))),
          h(static_cast<int>(st.range(1))),
          d(static_cast<int>(st.range(2))) {}
    std::size_t pixels() const { return static_cast<std::size_t>(w) * h; }
    std::size_t samples() const { return pixels() * d; }
};

// With VELLUMAR_BENCH_COLD=1 in the environment every timed call starts
// with cold caches (64 MiB, twice the last-level cache here, is read before
// it), so the per-pixel cost of small and large pictures compares the
// algorithm, not the cache that a small picture fits in.
inline bool cold_caches() {
    static const bool cold = [] {
        const char *v = std::getenv("VELLUMAR_BENCH_COLD");
        return v && *v && *v != '0';
    }();
    return cold;
}

inline void flush_caches() {
    static std::vector<unsigned char> buf(std::size_t(64) << 20, 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < buf.size(); i += 64) sum += buf[i];
    benchmark::DoNotOptimize(sum);
}

// The benchmark loop: prepare() (untimed: restoring an input that the
// routine overwrites) then op() (timed) in every iteration. Reports the
// time of op alone, its cost per pixel (W*H, all channels together) as
// the counter "ns/px", and a checksum of the last result so that the work
// stays observable.
template <typename Prepare, typename Op, typename Sum>
void run(benchmark::State &st, const Size &s, Prepare prepare, Op op, Sum sum) {
    double total = 0;
    const bool cold = cold_caches();
    for (auto _ : st) {
        prepare();
        if (cold) flush_caches();
        auto t0 = std::chrono::steady_clock::now();
        op();
        benchmark::ClobberMemory();
        auto t1 = std::chrono::steady_clock::now();
        double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        total += dt;
    }
    double iters = static_cast<double>(st.iterations());
    st.counters["ns/px"] = iters > 0 ? total * 1e9 / (iters * static_cast<double>(s.pixels())) : 0;
    st.counters["sum"] = static_cast<double>(sum() & 0xFFFFFFu);
}

template <typename Op, typename Sum>
void run(benchmark::State &st, const Size &s, Op op, Sum sum) {
    run(st, s, [] {}, op, sum);
}

// The usual case: op writes `out`, which is checksummed at the end.
template <typename Op>
void run_out(benchmark::State &st, const Size &s, const std::vector<int> &out, Op op) {
    run(st, s, [] {}, op, [&] { return checksum(out); });
}

// op overwrites `buf`, which is restored from `src` (untimed) before every call.
template <typename Op>
void run_in_place(benchmark::State &st, const Size &s, std::vector<int> &buf,
                  const std::vector<int> &src, Op op) {
    run(
        st, s, [&] { std::memcpy(buf.data(), src.data(), src.size() * sizeof(int)); }, op,
        [&] { return checksum(buf); });
}

// Skips the benchmark when the routine is not linked in.
template <typename F>
inline bool missing(benchmark::State &st, F *fn) {
    if (fn) return false;
    st.SkipWithError("routine not built");
    return true;
}

}  // namespace bench

#endif
