// Unsupervised classifiers: k-means (plain, with distance memory, with the
// k-d tree search) and ISODATA. The generator is seeded before every call
// so that every iteration does the same work.
#include <cstdlib>

#include "bench_common.h"

namespace {

using bench::Size;

// The routine is a template argument, so the variants run with the same picture, k and passes, and
// their rows can be compared directly.
template <void (*Fn)(int *, int *, int *, int *, int *, int *, int *, int *)>
void BM_kmeans(benchmark::State &st) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d), out(img.size());
    int w = s.w, h = s.h, d = s.d, k = 8, passes = 10, unused = 0;
    // Seeding sits in the prepare step, which bench::run calls before it reads the clock, so it
    // adds nothing to the measured time.
    bench::run(
        st, s, [] { std::srand(1); },
        [&] { Fn(img.data(), &w, &h, &d, &k, &passes, &unused, out.data()); },
        [&] { return bench::checksum(out); });
}

void BM_isodata(benchmark::State &st) {
    if (bench::missing(st, isodata)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d), out(img.size());
    int w = s.w, h = s.h, d = s.d, k = 8, min_size = 50, passes = 10, merges = 2, iters = 5;
    // These two are float because the routine takes pointers, so no conversion from another type
    // can happen at the call.
    float dist = 10.0f, spread = 20.0f;
    bench::run(
        st, s, [] { std::srand(1); },
        [&] {
            isodata(img.data(), &w, &h, &d, &k, &dist, &min_size, &spread, &passes, &merges,
                    &iters, out.data());
        },
        [&] { return bench::checksum(out); });
}

}  // namespace

// The k and passes in the label are plain text; change them together with the values set in
// BM_kmeans.
BENCHMARK(BM_kmeans<kmeans>)->Name("kmeans/k:8/passes:10")->Apply(bench::small_grid);
BENCHMARK(BM_kmeans<kmeans_enhanced>)->Name("kmeans_enhanced/k:8/passes:10")->Apply(bench::small_grid);
BENCHMARK(BM_kmeans<kdtree_kmeans>)->Name("kdtree_kmeans/k:8/passes:10")->Apply(bench::small_grid);
BENCHMARK(BM_isodata)->Name("isodata/k:8")->Apply(bench::small_grid);

BENCHMARK_MAIN();
