// Edge detectors: the simple operators, Canny, Marr-Hildreth and
// Shen-Castan. The detectors that overwrite their input get a fresh copy
// (untimed) before every call.
#include "bench_common.h"

namespace {

using bench::Size;

// run_out restores nothing between iterations, so this harness suits only routines that leave img
// as it was and write their result to out.
template <void (*Fn)(int *, int *, int *, int *, int *, int *)>
void BM_simple(benchmark::State &st) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d), out(img.size());
    int w = s.w, h = s.h, d = s.d, off = 0;
    bench::run_out(st, s, out, [&] { Fn(img.data(), &w, &h, &d, &off, out.data()); });
}

void BM_canny(benchmark::State &st, double sigma) {
    if (bench::missing(st, canny)) return;
    Size s(st);
    // src stays untouched as the master copy, while buf is what the detector overwrites. Without
    // the restore, the second iteration would run on an edge map instead of the picture.
    std::vector<int> src = bench::make_picture(s.w, s.h, s.d), buf(src);
    int w = s.w, h = s.h, d = s.d;
    bench::run_in_place(st, s, buf, src, [&] {
        // The parameters are set inside the call, so each iteration passes the same values even if
        // the routine writes through its pointers.
        double sg = sigma;
        int lo = 60, hi = 150;
        canny(buf.data(), &w, &h, &d, &sg, &lo, &hi);
    });
}
void BM_canny1(benchmark::State &st) { BM_canny(st, 1.0); }
void BM_canny2(benchmark::State &st) { BM_canny(st, 2.0); }

void BM_marr(benchmark::State &st) {
    if (bench::missing(st, marr)) return;
    Size s(st);
    // This routine needs both arrangements: buf is restored before each call because it is
    // overwritten, and out is a separate array of the same size that is reused across iterations.
    std::vector<int> src = bench::make_picture(s.w, s.h, s.d), buf(src), out(src.size());
    int w = s.w, h = s.h, d = s.d;
    bench::run_in_place(st, s, buf, src, [&] {
        double sigma = 1.5;
        marr(buf.data(), &w, &h, &d, &sigma, out.data());
    });
}

void BM_shen_castan(benchmark::State &st) {
    if (bench::missing(st, shen_castan)) return;
    Size s(st);
    std::vector<int> src = bench::make_picture(s.w, s.h, s.d), buf(src);
    bench::run_in_place(st, s, buf, src, [&] {
        // Even the extents are set afresh for each call here, at the cost of a few stores inside
        // the timed region.
        int w = s.w, h = s.h, d = s.d, thin = 0, window = 10, hyst = 1;
        double b = 0.9, ratio = 0.99;
        shen_castan(buf.data(), &w, &h, &d, &b, &thin, &window, &ratio, &hyst);
    });
}

}  // namespace

BENCHMARK(BM_simple<homogeneityEdgeDetection>)->Name("homogeneityEdgeDetection")->Apply(bench::grid);
BENCHMARK(BM_simple<differenceEdgeDetection>)->Name("differenceEdgeDetection")->Apply(bench::grid);
BENCHMARK(BM_canny1)->Name("canny/sigma:1")->Apply(bench::grid);
// The larger sigma runs without the 4096 x 4096 size, unlike sigma 1 above.
BENCHMARK(BM_canny2)->Name("canny/sigma:2")->Apply(bench::small_grid);
BENCHMARK(BM_marr)->Name("marr/sigma:1.5")->Apply(bench::small_grid);
BENCHMARK(BM_shen_castan)->Name("shen_castan/b:0.9")->Apply(bench::small_grid);

BENCHMARK_MAIN();
