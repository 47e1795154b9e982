// Two-image operations and point operations. Each works in place, so the
// input is restored (outside the timed region) before every call.
#include "bench_common.h"

namespace {

using bench::Size;

// Runs op(buffer) on a fresh copy of src in every iteration.
template <typename Op>
void in_place(benchmark::State &st, const Size &s, const std::vector<int> &src, Op op) {
    // This copy mainly sets the size: the prepare step overwrites it from src before the first
    // call and before each later one. The checksum then reads what the last call left in it, since
    // nothing restores the buffer after the loop.
    std::vector<int> buf(src);
    bench::run(
        st, s, [&] { std::memcpy(buf.data(), src.data(), src.size() * sizeof(int)); },
        [&] { op(buf.data()); }, [&] { return bench::checksum(buf); });
}

// Serves the routines that take separate extents for each image. Both sets point at the same w, h
// and d here, so the two pictures are presented as equal in size.
template <void (*Fn)(int *, int *, int *, int *, int *, int *, int *, int *, int *)>
void BM_region(benchmark::State &st) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> a = bench::make_picture(s.w, s.h, s.d);
    // Swapping the extents keeps the element count, which is what lets b be passed as w x h below:
    // 383 * 511 * 3 and 511 * 383 * 3 are both 587139.
    std::vector<int> b = bench::make_picture(s.h, s.w, s.d);  // a different picture, same size
    int w = s.w, h = s.h, d = s.d, status = 0;
    in_place(st, s, a, [&](int *img) { Fn(img, &w, &h, &d, b.data(), &w, &h, &d, &status); });
}

// These routines take one set of extents for both images, with the height before the width, the
// reverse of BM_region. All of them are int pointers, so a swapped pair would still compile and
// would only show on the sizes that are not square.
template <void (*Fn)(int *, int *, int *, int *, int *, int *)>
void BM_flat2(benchmark::State &st) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> a = bench::make_picture(s.w, s.h, s.d);
    std::vector<int> b = bench::make_picture(s.h, s.w, s.d);
    int h = s.h, w = s.w, d = s.d, status = 0;
    in_place(st, s, a, [&](int *img) { Fn(img, b.data(), &h, &w, &d, &status); });
}

void BM_lookUpTable(benchmark::State &st) {
    if (bench::missing(st, lookUpTable)) return;
    Size s(st);
    std::vector<int> a = bench::make_picture(s.w, s.h, s.d);
    int table[256];
    // Since 7 is odd, the table is a permutation of 0..255, so no two inputs share an output: 0
    // gives 3, 36 gives 255, and 37 gives 262 & 255 = 6. The 256 entries cover sample values 0 to
    // 255 only.
    for (int i = 0; i < 256; ++i) table[i] = (i * 7 + 3) & 255;
    int h = s.h, w = s.w, d = s.d;
    in_place(st, s, a, [&](int *img) { lookUpTable(img, &h, &w, &d, table); });
}

void BM_negative(benchmark::State &st) {
    if (bench::missing(st, negative)) return;
    Size s(st);
    std::vector<int> a = bench::make_picture(s.w, s.h, s.d);
    int h = s.h, w = s.w, d = s.d, status = 0;
    in_place(st, s, a, [&](int *img) { negative(img, &h, &w, &d, &status); });
}

// param is a by-value copy, so its address stays valid for the whole run and each benchmark run
// starts from the value its wrapper passes.
template <void (*Fn)(int *, double *, int *, int *, int *, int *)>
void BM_point_double(benchmark::State &st, double param) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> a = bench::make_picture(s.w, s.h, s.d);
    int h = s.h, w = s.w, d = s.d, status = 0;
    in_place(st, s, a, [&](int *img) { Fn(img, &param, &h, &w, &d, &status); });
}

template <void (*Fn)(int *, int *, int *, int *, int *, int *, int *)>
void BM_contrast(benchmark::State &st) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> a = bench::make_picture(s.w, s.h, s.d);
    // The bounds are set once before the loop and shared by both contrast routines, so their rows
    // use the same range.
    int lo = 40, hi = 200, h = s.h, w = s.w, d = s.d, status = 0;
    in_place(st, s, a, [&](int *img) { Fn(img, &lo, &hi, &h, &w, &d, &status); });
}

void BM_threshold(benchmark::State &st) {
    if (bench::missing(st, threshold)) return;
    Size s(st);
    std::vector<int> a = bench::make_picture(s.w, s.h, s.d);
    int t = 128, h = s.h, w = s.w, d = s.d, status = 0;
    in_place(st, s, a, [&](int *img) { threshold(img, &t, &h, &w, &d, &status); });
}

// BENCHMARK registers a function that takes only the state, so these wrappers bind the extra
// parameter.
void BM_decreaseIntensity(benchmark::State &st) { BM_point_double<decreaseIntensity>(st, 0.3); }
void BM_increaseIntensity(benchmark::State &st) { BM_point_double<increaseIntensity>(st, 0.3); }
void BM_imgGamma(benchmark::State &st) { BM_point_double<imgGamma>(st, 2.2); }

}  // namespace

// Name replaces the function name in the report, and the library appends the arguments from the
// grid, as in addition/W:511/H:383/D:1.
BENCHMARK(BM_region<addition>)->Name("addition")->Apply(bench::grid);
BENCHMARK(BM_region<difference>)->Name("difference")->Apply(bench::grid);
BENCHMARK(BM_region<product>)->Name("product")->Apply(bench::grid);
BENCHMARK(BM_region<division>)->Name("division")->Apply(bench::grid);
BENCHMARK(BM_region<conjunction>)->Name("conjunction")->Apply(bench::grid);
BENCHMARK(BM_region<disjunction>)->Name("disjunction")->Apply(bench::grid);
BENCHMARK(BM_region<xdisjunction>)->Name("xdisjunction")->Apply(bench::grid);
BENCHMARK(BM_flat2<average>)->Name("average")->Apply(bench::grid);
BENCHMARK(BM_flat2<maximum>)->Name("maximum")->Apply(bench::grid);
BENCHMARK(BM_lookUpTable)->Name("lookUpTable")->Apply(bench::grid);
BENCHMARK(BM_negative)->Name("negative")->Apply(bench::grid);
// The factor in the label is not read by any code; it has to be kept equal to the 0.3 in the
// wrapper.
BENCHMARK(BM_decreaseIntensity)->Name("decreaseIntensity/f:0.3")->Apply(bench::grid);
BENCHMARK(BM_increaseIntensity)->Name("increaseIntensity/f:0.3")->Apply(bench::grid);
BENCHMARK(BM_contrast<increaseContrast>)->Name("increaseContrast")->Apply(bench::grid);
BENCHMARK(BM_contrast<decreaseContrast>)->Name("decreaseContrast")->Apply(bench::grid);
BENCHMARK(BM_threshold)->Name("threshold")->Apply(bench::grid);
BENCHMARK(BM_imgGamma)->Name("imgGamma/g:2.2")->Apply(bench::grid);

BENCHMARK_MAIN();
