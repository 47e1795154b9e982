// Quarter turns, rotation and scaling with every kernel, crop, mirroring,
// translation and shrinking. ns/px is per source pixel.
#include "bench_common.h"

namespace {

using bench::Size;

// out can have the size of img even for the quarter turns, since swapping width and height keeps
// the element count: 511 x 383 turns into 383 x 511.
template <void (*Fn)(int *, int *, int *, int *, int *)>
void BM_whole(benchmark::State &st) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d), out(img.size());
    int w = s.w, h = s.h, d = s.d;
    bench::run_out(st, s, out, [&] { Fn(img.data(), &w, &h, &d, out.data()); });
}

// Rotation by 0.5 rad into a frame of the source's size.
template <void (*Fn)(int *, int *, int *, int *, double *, int *, int *, int *)>
void BM_rotate(benchmark::State &st) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d), out(img.size());
    // With the frame as large as the source, the turned corners fall outside it, and out needs no
    // more room than img.
    int w = s.w, h = s.h, d = s.d, rw = s.w, rh = s.h;
    bench::run_out(st, s, out, [&] {
        // The angle is set inside the call, so each iteration turns by the same amount even if the
        // routine writes through the pointer.
        double theta = 0.5;
        Fn(img.data(), &w, &h, &d, &theta, out.data(), &rw, &rh);
    });
}

// Scaling by a factor of 2 (enlarging) or 0.5 (point-sampled reduction).
template <void (*Fn)(int *, int *, int *, int *, int *, double *, double *)>
void BM_scale(benchmark::State &st, double f) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d);
    // The cast drops the fraction: at 0.5, 511 x 383 gives 255 x 191, and at 2.0 it gives 1022 x
    // 766. The routine receives only the factors, not these extents, so this rounding must agree
    // with the routine's own or out will not fit the result.
    const std::size_t rw = static_cast<std::size_t>(s.w * f), rh = static_cast<std::size_t>(s.h * f);
    std::vector<int> out(rw * rh * s.d);
    int w = s.w, h = s.h, d = s.d;
    bench::run_out(st, s, out, [&] {
        double sx = f, sy = f;
        Fn(img.data(), &w, &h, &d, out.data(), &sx, &sy);
    });
}
// These wrappers fix both the kernel and the factor, because a registered benchmark takes only the
// state.
void BM_scaleNN2(benchmark::State &st) { BM_scale<scaleByNearestNeighbor>(st, 2.0); }
void BM_scaleBilinear2(benchmark::State &st) { BM_scale<scaleByBilinear>(st, 2.0); }
void BM_scaleCubic2(benchmark::State &st) { BM_scale<scaleByCubic>(st, 2.0); }
void BM_scaleSpline2(benchmark::State &st) { BM_scale<scaleBySpline>(st, 2.0); }
void BM_scaleBilinearHalf(benchmark::State &st) { BM_scale<scaleByBilinear>(st, 0.5); }

void BM_crop(benchmark::State &st) {
    if (bench::missing(st, crop)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d);
    // The window starts a quarter in and spans half of each side, so it stays inside for odd sizes
    // too: 511 x 383 gives a 255 x 191 window at (127, 95), ending before column 382 and row 286.
    int w = s.w, h = s.h, d = s.d, x0 = s.w / 4, y0 = s.h / 4, cw = s.w / 2, ch = s.h / 2;
    // Only the cropped area is allocated and written, yet ns/px divides by the whole source, so
    // this figure covers about a quarter of the pixels it is divided by.
    std::vector<int> out(static_cast<std::size_t>(cw) * ch * s.d);
    bench::run_out(st, s, out,
                   [&] { crop(img.data(), &w, &h, &d, &x0, &y0, &cw, &ch, out.data()); });
}

void BM_translate(benchmark::State &st) {
    if (bench::missing(st, translate)) return;
    Size s(st);
    std::vector<int> src = bench::make_picture(s.w, s.h, s.d), buf(src);
    int w = s.w, h = s.h, d = s.d;
    bench::run_in_place(st, s, buf, src, [&] {
        // The block moves from the origin to a quarter in. At 511 x 383 it is 255 x 191 and lands
        // at (127, 95), so source and target overlap in columns 127 to 254 and rows 95 to 190, and
        // the move has to cope with reading and writing the same area.
        int x0 = 0, y0 = 0, x1 = s.w / 4, y1 = s.h / 4, bw = s.w / 2, bh = s.h / 2;
        translate(buf.data(), &w, &h, &d, &x0, &y0, &x1, &y1, &bw, &bh);
    });
}

// Shrinking to a quarter of each extent (4 x 4 blocks).
template <void (*Fn)(int *, int *, int *, int *, int *, int *, int *)>
void BM_shrink(benchmark::State &st) {
    if (bench::missing(st, Fn)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d);
    // Integer division makes the odd size inexact: 511 x 383 shrinks to 127 x 95, and four times
    // that is 508 x 380, three short on each side. The extents are passed to the routine, so out
    // always matches what it is asked to produce.
    int w = s.w, h = s.h, d = s.d, rw = s.w / 4, rh = s.h / 4;
    std::vector<int> out(static_cast<std::size_t>(rw) * rh * s.d);
    bench::run_out(st, s, out, [&] { Fn(img.data(), &w, &h, &d, out.data(), &rw, &rh); });
}

}  // namespace

BENCHMARK(BM_whole<rotate90Clockwise>)->Name("rotate90Clockwise")->Apply(bench::grid);
BENCHMARK(BM_whole<rotate90CounterClockwise>)->Name("rotate90CounterClockwise")->Apply(bench::grid);
BENCHMARK(BM_whole<horizontalMirroring>)->Name("horizontalMirroring")->Apply(bench::grid);
BENCHMARK(BM_whole<verticalMirroring>)->Name("verticalMirroring")->Apply(bench::grid);
BENCHMARK(BM_rotate<rotateByNearestNeighbor>)->Name("rotateByNearestNeighbor/0.5")->Apply(bench::grid);
BENCHMARK(BM_rotate<rotateByBilinear>)->Name("rotateByBilinear/0.5")->Apply(bench::grid);
// Cubic and spline rotation leave out the 4096 x 4096 size, while nearest neighbour and bilinear
// keep it.
BENCHMARK(BM_rotate<rotateByCubic>)->Name("rotateByCubic/0.5")->Apply(bench::small_grid);
BENCHMARK(BM_rotate<rotateBySpline>)->Name("rotateBySpline/0.5")->Apply(bench::small_grid);
// On the full grid the largest result is 8192 x 8192, or 256 MiB of 4-byte ints, so this row needs
// the most memory for its output.
BENCHMARK(BM_scaleNN2)->Name("scaleByNearestNeighbor/x2")->Apply(bench::grid);
BENCHMARK(BM_scaleBilinear2)->Name("scaleByBilinear/x2")->Apply(bench::small_grid);
BENCHMARK(BM_scaleCubic2)->Name("scaleByCubic/x2")->Apply(bench::small_grid);
BENCHMARK(BM_scaleSpline2)->Name("scaleBySpline/x2")->Apply(bench::small_grid);
// Halving writes a quarter as many pixels as the source has, so this bilinear row can use the full
// grid where the x2 one does not.
BENCHMARK(BM_scaleBilinearHalf)->Name("scaleByBilinear/x0.5")->Apply(bench::grid);
BENCHMARK(BM_crop)->Name("crop/centre-half")->Apply(bench::grid);
BENCHMARK(BM_translate)->Name("translate/half-block")->Apply(bench::grid);
BENCHMARK(BM_shrink<medianShrink>)->Name("medianShrink/4x4")->Apply(bench::grid);
BENCHMARK(BM_shrink<averageShrink>)->Name("averageShrink/4x4")->Apply(bench::grid);

BENCHMARK_MAIN();
