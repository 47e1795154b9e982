// Convolution and padding, window filters, morphology, noise and the
// frequency masks.
#include <cmath>

#include "bench_common.h"

namespace {

using bench::Size;

// k is the side of a square kernel; the wrappers below fix it, since a registered benchmark takes
// only the state.
void BM_convolution(benchmark::State &st, int k) {
    if (bench::missing(st, convolution)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d), out(img.size());
    std::vector<double> kern(static_cast<std::size_t>(k) * k);
    // The weights cycle through 1 to 5, whose mean is 3, so dividing by three times the element
    // count brings the sum close to 1: 25/27 for k = 3 and 145/147 for k = 7. As the sum stays
    // below 1 and no weight is negative, results cannot exceed the largest input sample.
    for (std::size_t i = 0; i < kern.size(); ++i) kern[i] = (1.0 + static_cast<double>(i % 5)) / (3.0 * kern.size());
    int w = s.w, h = s.h, d = s.d, kw = k, kh = k, off = 0;
    bench::run_out(st, s, out, [&] {
        convolution(img.data(), &w, &h, &d, kern.data(), &kw, &kh, &off, out.data());
    });
}
void BM_convolution3(benchmark::State &st) { BM_convolution(st, 3); }
void BM_convolution7(benchmark::State &st) { BM_convolution(st, 7); }

void BM_padding(benchmark::State &st) {
    if (bench::missing(st, padding)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d);
    // The target is 64 larger in each direction, so out needs its own size: 511 x 383 becomes 575
    // x 447, or 257025 elements per channel. The ns/px counter still divides by the 195713 source
    // pixels.
    int w = s.w, h = s.h, d = s.d, pw = s.w + 64, ph = s.h + 64;
    std::vector<int> out(static_cast<std::size_t>(pw) * ph * s.d);
    bench::run_out(st, s, out, [&] { padding(img.data(), &w, &h, &d, &pw, &ph, out.data()); });
}

// The routine is fixed at compile time and the window size at run time, so one body covers median,
// maximum and minimum. img is reused without a restore, so the routine must not modify it.
template <void (*Fn)(int *, int *, int *, int *, int *, int *)>
void BM_window(benchmark::State &st, int size) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d), out(img.size());
    int w = s.w, h = s.h, d = s.d, win = size;
    bench::run_out(st, s, out, [&] { Fn(img.data(), &w, &h, &d, &win, out.data()); });
}
void BM_median3(benchmark::State &st) { BM_window<block_median_filter>(st, 3); }
void BM_median5(benchmark::State &st) { BM_window<block_median_filter>(st, 5); }
void BM_max3(benchmark::State &st) { BM_window<maximum_filter>(st, 3); }
void BM_min3(benchmark::State &st) { BM_window<minimum_filter>(st, 3); }

template <void (*Fn)(int *, int *, int *, int *, int *, int *, int *)>
void BM_morph(benchmark::State &st, bool binary) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    // The channel count is fixed at 1 whatever D the grid supplies, because these routines receive
    // no depth argument.
    std::vector<int> img = bench::make_picture(s.w, s.h, 1), out(img.size());
    // Binary routines get a two-level picture: 127 becomes 0 and 128 becomes 255. This happens
    // once, before the loop, and is not timed.
    if (binary)
        for (int &v : img) v = v < 128 ? 0 : 255;
    // The structuring element stays all zero for the binary routines. The grey ones get 0, 1, 2
    // repeated three times, so that its values are not all equal.
    int se[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, w = s.w, h = s.h, sw = 3, sh = 3;
    if (!binary)
        for (int i = 0; i < 9; ++i) se[i] = i % 3;
    bench::run_out(st, s, out, [&] { Fn(img.data(), &w, &h, se, &sw, &sh, out.data()); });
}
void BM_binaryDilation(benchmark::State &st) { BM_morph<binaryDilation>(st, true); }
void BM_binaryErosion(benchmark::State &st) { BM_morph<binaryErosion>(st, true); }
void BM_grayScaleDilation(benchmark::State &st) { BM_morph<grayScaleDilation>(st, false); }
void BM_grayScaleErosion(benchmark::State &st) { BM_morph<grayScaleErosion>(st, false); }

void BM_saltPepperNoise(benchmark::State &st) {
    if (bench::missing(st, saltPepperNoise)) return;
    Size s(st);
    // The noise is written into the picture itself, so without the restore from src it would build
    // up from one iteration to the next.
    std::vector<int> src = bench::make_picture(s.w, s.h, s.d), buf(src);
    int w = s.w, h = s.h, d = s.d;
    double p = 5.0;
    bench::run_in_place(st, s, buf, src, [&] { saltPepperNoise(buf.data(), &h, &w, &d, &p); });
}

void BM_gaussianNoise(benchmark::State &st) {
    if (bench::missing(st, gaussianNoise)) return;
    Size s(st);
    std::vector<int> src = bench::make_picture(s.w, s.h, s.d), buf(src);
    int w = s.w, h = s.h, d = s.d;
    // Mean and variance, as doubles passed by pointer; the v:100 in the registered label repeats
    // the second one.
    double m = 0.0, v = 100.0;
    bench::run_in_place(st, s, buf, src, [&] { gaussianNoise(buf.data(), &h, &w, &d, &m, &v); });
}

// Masks over complex data (pairs of doubles); radii scale with the size so
// that every size zeroes the same share of the elements.
enum class Mask { High, Low, BandPass, BandStop };
// One body for the four masks, chosen at run time because high and low pass take one radius while
// the band masks take two, which a single function pointer type could not cover.
void BM_mask(benchmark::State &st, Mask kind) {
    // The last branch stands for BandStop, so a new Mask value needs its own test here as well as
    // a case in the switch below.
    auto present = kind == Mask::High ? bench::have(fft_highPass)
                   : kind == Mask::Low ? bench::have(fft_lowPass)
                   : kind == Mask::BandPass ? bench::have(fft_bandPass)
                                            : bench::have(fft_bandStop);
    if (!present) {
        st.SkipWithError("routine not built");
        return;
    }
    Size s(st);
    // Two doubles per sample, real and imaginary part. The fill value is nonzero so that the zeros
    // counted at the end can only come from the mask.
    std::vector<double> spectrum(2 * s.samples(), 1.0);
    int w = s.w, h = s.h, d = s.d, m = s.w < s.h ? s.w : s.h;
    // Integer division rounds the radii down: 511 x 383 has m = 383, giving r = 95, r1 = 47 and r2
    // = 1149 / 8 = 143. Multiplying by 3 before dividing loses less than 3 * (m / 8), which would
    // give 141.
    int r = m / 4, r1 = m / 8, r2 = (3 * m) / 8;
    // The refill is untimed, and it lets each call clear fresh ones rather than elements that are
    // already zero.
    bench::run(
        st, s, [&] { std::fill(spectrum.begin(), spectrum.end(), 1.0); },
        [&] {
            switch (kind) {
            case Mask::High: fft_highPass(spectrum.data(), &w, &h, &d, &r); break;
            case Mask::Low: fft_lowPass(spectrum.data(), &w, &h, &d, &r); break;
            case Mask::BandPass: fft_bandPass(spectrum.data(), &w, &h, &d, &r1, &r2); break;
            case Mask::BandStop: fft_bandStop(spectrum.data(), &w, &h, &d, &r1, &r2); break;
            }
        },
        [&] {
            // This counts doubles, so a cleared complex element adds 2. At 4096 x 4096 there are
            // 33554432 doubles, more than the 24 bits bench::run keeps, so the reported sum is the
            // count modulo 16777216.
            std::uint64_t zeros = 0;
            for (double v : spectrum) zeros += v == 0.0;
            return zeros;
        });
}
void BM_highPass(benchmark::State &st) { BM_mask(st, Mask::High); }
void BM_lowPass(benchmark::State &st) { BM_mask(st, Mask::Low); }
void BM_bandPass(benchmark::State &st) { BM_mask(st, Mask::BandPass); }
void BM_bandStop(benchmark::State &st) { BM_mask(st, Mask::BandStop); }

}  // namespace

BENCHMARK(BM_convolution3)->Name("convolution/k:3")->Apply(bench::grid);
BENCHMARK(BM_convolution7)->Name("convolution/k:7")->Apply(bench::small_grid);
BENCHMARK(BM_padding)->Name("padding/+64")->Apply(bench::grid);
BENCHMARK(BM_median3)->Name("block_median_filter/s:3")->Apply(bench::small_grid);
BENCHMARK(BM_median5)->Name("block_median_filter/s:5")->Apply(bench::small_grid);
BENCHMARK(BM_max3)->Name("maximum_filter/s:3")->Apply(bench::grid);
BENCHMARK(BM_min3)->Name("minimum_filter/s:3")->Apply(bench::grid);
// The morphology rows use grey_grid since BM_morph ignores D; a size with D = 3 would only repeat
// the grey work under another label.
BENCHMARK(BM_binaryDilation)->Name("binaryDilation/3x3")->Apply(bench::grey_grid);
BENCHMARK(BM_binaryErosion)->Name("binaryErosion/3x3")->Apply(bench::grey_grid);
BENCHMARK(BM_grayScaleDilation)->Name("grayScaleDilation/3x3")->Apply(bench::grey_grid);
BENCHMARK(BM_grayScaleErosion)->Name("grayScaleErosion/3x3")->Apply(bench::grey_grid);
BENCHMARK(BM_saltPepperNoise)->Name("saltPepperNoise/p:5")->Apply(bench::grid);
BENCHMARK(BM_gaussianNoise)->Name("gaussianNoise/v:100")->Apply(bench::grid);
// m4 stands for m / 4, and m8-3m8 below for m / 8 to 3m / 8, with m the shorter side; keep these
// in step with BM_mask.
BENCHMARK(BM_highPass)->Name("fft_highPass/r:m4")->Apply(bench::grid);
BENCHMARK(BM_lowPass)->Name("fft_lowPass/r:m4")->Apply(bench::grid);
BENCHMARK(BM_bandPass)->Name("fft_bandPass/r:m8-3m8")->Apply(bench::grid);
BENCHMARK(BM_bandStop)->Name("fft_bandStop/r:m8-3m8")->Apply(bench::grid);

BENCHMARK_MAIN();
