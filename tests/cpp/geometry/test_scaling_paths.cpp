// Scaling on every path against a per-sample transcription: positions
// computed for each sample, the neighbourhood gathered neighbour by
// neighbour, and the exported kernels called on it. Covers samples over
// the whole int range, factors whose result rows are in runs of one base
// row or skip rows, results large enough to be streamed, and every point
// at which the scalings' scratch memory can run out.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"
#include "geometry/kernels.h"
#include "geometry/scale_paths.h"
#include "reference.h"

namespace {

int result_extent(int n, double f) {
    const double p = n * f;
    return p >= 1.0 && p < 2147483648.0 ? static_cast<int>(p) : 0;
}

// The result of method m (0 nearest, 1 bilinear, 2 cubic, 3 spline).
std::vector<int> expected_scale(const ref::Image &im, int m, double sx, double sy) {
    const int rw = result_extent(im.w, sx), rh = result_extent(im.h, sy);
    std::vector<int> out(static_cast<std::size_t>(rw) * rh * im.d);
    for (int c = 0; c < im.d; ++c)
        for (int xr = 0; xr < rw; ++xr)
            for (int yr = 0; yr < rh; ++yr) {
                const double ys = yr / sy, xs = xr / sx;
                int value;
                if (m == 0) {
                    int row = static_cast<int>(ys + 0.5f), col = static_cast<int>(xs + 0.5f);
                    if (row >= im.h) row = im.h - 1;
                    if (col >= im.w) col = im.w - 1;
                    value = im.at(row, col, c);
                } else {
                    const int r0 = static_cast<int>(ys), c0 = static_cast<int>(xs);
                    const double fx = xs - c0, fy = ys - r0;
                    auto at = [&](int r, int k) {
                        return r < 0 || r >= im.h || k < 0 || k >= im.w ? im.at(r0, c0, c) : im.at(r, k, c);
                    };
                    double v;
                    if (m == 1) {
                        const int n[4] = {at(r0, c0), at(r0, c0 + 1), at(r0 + 1, c0), at(r0 + 1, c0 + 1)};
                        v = bilinear(n, fx, fy);
                    } else {
                        int n[16];
                        for (int i = 0; i < 4; ++i)
                            for (int j = 0; j < 4; ++j) n[4 * i + j] = at(r0 - 1 + i, c0 - 1 + j);
                        v = m == 2 ? cubic(n, fx, fy, -1.0) : spline(n, fx, fy);
                    }
                    value = vellumar::detail::trunc_to_int(v);
                }
                out[static_cast<std::size_t>(yr) + static_cast<std::size_t>(rh) * xr +
                    static_cast<std::size_t>(rh) * rw * c] = value;
            }
    return out;
}

// Runs method m on the given path (-1: the exported routine; 0 to 2 as
// scale_by_path, 2 with AVX-512 where the processor has it; 3: path 2
// limited to AVX2) and checks that nothing past the result is written.
std::vector<int> run(const ref::Image &im, int m, double sx, double sy, int path, std::size_t n) {
    using Fn = void (*)(int *, int *, int *, int *, int *, double *, double *);
    static const Fn fns[] = {scaleByNearestNeighbor, scaleByBilinear, scaleByCubic, scaleBySpline};
    ref::Image in = im;
    std::vector<int> got(n + 4, -7);
    const bool was = vellumar::detail::scale_limit_to_avx2(path == 3);
    if (path < 0)
        fns[m](in.px.data(), &in.w, &in.h, &in.d, got.data(), &sx, &sy);
    else
        vellumar::detail::scale_by_path(m, in.px.data(), &in.w, &in.h, &in.d, got.data(), &sx, &sy, path == 3 ? 2 : path);
    vellumar::detail::scale_limit_to_avx2(was);
    for (std::size_t k = n; k < got.size(); ++k) EXPECT_EQ(got[k], -7) << "overrun";
    got.resize(n);
    return got;
}

const char *const kNames[] = {"nearest", "bilinear", "cubic", "spline"};

// Runs method m (0 nearest, 1 bilinear) on the given path (as run) into a
// result that starts `lead` ints past a 64-byte boundary, and checks that
// nothing before or after it is written.
std::vector<int> run_placed(const ref::Image &im, int m, double sx, double sy, int path, std::size_t n, int lead) {
    ref::Image in = im;
    std::vector<int> room(n + 40, -7);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(room.data());
    const std::size_t skip = ((64 - at % 64) % 64) / sizeof(int) + static_cast<std::size_t>(lead);
    int *res = room.data() + skip;
    const bool was = vellumar::detail::scale_limit_to_avx2(path == 3);
    if (path < 0)
        (m == 0 ? scaleByNearestNeighbor : scaleByBilinear)(in.px.data(), &in.w, &in.h, &in.d, res, &sx, &sy);
    else
        vellumar::detail::scale_by_path(m, in.px.data(), &in.w, &in.h, &in.d, res, &sx, &sy, path == 3 ? 2 : path);
    vellumar::detail::scale_limit_to_avx2(was);
    for (std::size_t k = 0; k < skip; ++k) EXPECT_EQ(room[k], -7) << "written before the result at " << k;
    for (std::size_t k = skip + n; k < room.size(); ++k) EXPECT_EQ(room[k], -7) << "written after the result";
    return std::vector<int>(res, res + n);
}

TEST(ScalingPaths, RandomPicturesAndFactors) {
    // Factors of at least 1 (rows in runs on one base row), below 1 (rows
    // that skip source rows), exactly 1 and 2 (zero fractions), on sizes
    // from one sample to a few dozen, with samples outside 0..255.
    ref::Rng rng(4242);
    const double factors[] = {1.0, 2.0, 3.7, 1.3, 0.45, 0.8, 1.0 / 3, 5.0, 1.05};
    for (int n = 0; n < 160; ++n) {
        const int big = n % 3 == 0 ? 60 : 9;
        const int w = rng.range(1, big), h = rng.range(1, big), d = n % 4 == 0 ? 3 : 1;
        const ref::Image im = ref::random_image(rng, w, h, d, -300, 600);
        const double sx = n % 2 ? factors[rng.range(0, 8)] : rng.uniform(0.2, 4.0);
        const double sy = n % 5 ? factors[rng.range(0, 8)] : rng.uniform(0.2, 4.0);
        for (int m = 0; m < 4; ++m) {
            const std::vector<int> expected = expected_scale(im, m, sx, sy);
            for (int path = 0; path < 4; ++path) {
                SCOPED_TRACE(::testing::Message() << kNames[m] << " " << w << "x" << h << "x" << d << " sx=" << sx
                                                  << " sy=" << sy << " path=" << path);
                ASSERT_EQ(run(im, m, sx, sy, path, expected.size()), expected);
            }
        }
    }
}

TEST(ScalingPaths, SamplesOverTheWholeIntRange) {
    // Sums far outside 0..255: the cubic clip on both sides, and B-spline
    // results past the int range, which saturate.
    ref::Rng rng(17);
    const double factors[][2] = {{2.0, 2.0}, {1.7, 2.6}, {3.0, 0.7}, {1.0, 1.5}};
    for (int n = 0; n < 24; ++n) {
        const int w = rng.range(5, 40), h = rng.range(9, 70);
        ref::Image im = ref::random_image(rng, w, h, 1);
        for (int &v : im.px) {
            const int pick = rng.range(0, 3);
            const std::uint32_t any = rng.next() ^ (rng.next() << 21);
            v = pick == 0 ? INT_MAX - rng.range(0, 3) : pick == 1 ? INT_MIN + rng.range(0, 3) : static_cast<int>(any);
        }
        const double *f = factors[n % 4];
        if (n % 3 == 2) {
            // Mostly the largest int, with the smallest here and there:
            // fractions just below 1 give the far B-spline weight, which is
            // then slightly negative, to an INT_MIN neighbour, and the sum
            // passes INT_MAX.
            for (int &v : im.px) v = rng.range(0, 4) ? INT_MAX : INT_MIN;
            static const double near_one[2] = {1.01, 1.013};
            f = near_one;
        }
        for (int m = 0; m < 4; ++m) {
            const std::vector<int> expected = expected_scale(im, m, f[0], f[1]);
            for (int path = 0; path < 4; ++path) {
                SCOPED_TRACE(::testing::Message() << kNames[m] << " " << w << "x" << h << " sx=" << f[0]
                                                  << " sy=" << f[1] << " path=" << path);
                ASSERT_EQ(run(im, m, f[0], f[1], path, expected.size()), expected);
            }
        }
    }
}

TEST(ScalingPaths, BilinearColumnsTallerThanOneBatchOfRowMixes) {
    // The vector bilinear columns form their row mixes in batches of a few
    // hundred source rows: heights on either side of a batch boundary, and
    // vertical factors whose result rows stay on one source row, step over
    // rows or jump more than a batch between blocks. A factor of 2 puts the
    // rows in pairs on one base row, the first with a zero fraction, which
    // the AVX-512 columns form two blocks at a time; 2.01 gives long runs of
    // such pairs whose first fractions are not zero.
    ref::Rng rng(77);
    const int heights[] = {255, 256, 257, 300, 511, 513, 1100};
    const double sys[] = {2.0, 1.0, 3.7, 0.45, 0.03, 1.3, 2.01};
    for (int n = 0; n < 21; ++n) {
        const int h = heights[n % 7], w = rng.range(2, 11);
        const ref::Image im = ref::random_image(rng, w, h, 1, -300, 600);
        const double sx = n % 2 ? 2.0 : 1.3, sy = sys[(n + n / 7) % 7];
        const std::vector<int> expected = expected_scale(im, 1, sx, sy);
        for (int path : {-1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " sx=" << sx << " sy=" << sy << " path=" << path);
            ASSERT_EQ(run(im, 1, sx, sy, path, expected.size()), expected);
        }
    }
}

TEST(ScalingPaths, NearestAndBilinearByTwoOnBothAxes) {
    // Factors of exactly 2 on both axes give exact means of one, two or
    // four samples, which the vector path forms in integers (and nearest
    // neighbour a fixed pattern of source rows): heights on
    // either side of the smallest it takes (17) and of its 16-row blocks,
    // result columns starting at every position within a line, samples
    // near 0..255 and over the whole int range, with single columns that
    // leave the integers' range [-2^29, 2^29) (at its bounds, just past
    // them, or far past) and so take the general code, and pictures of
    // samples at the bounds of that range, whose sums of four reach the
    // ends of the int range, or just past them, where they would overflow.
    ref::Rng rng(2024);
    const int heights[] = {1, 2, 16, 17, 18, 23, 24, 31, 32, 33, 47, 49, 64, 100};
    const int bounds[] = {-(1 << 29), (1 << 29) - 1, -(1 << 29) - 1, 1 << 29, INT_MAX, INT_MIN};
    for (int n = 0; n < 112; ++n) {
        const int h = heights[n % 14], w = rng.range(1, 23), d = n % 3 == 0 ? 3 : 1;
        ref::Image im = ref::random_image(rng, w, h, d, -300, 600);
        const int kind = n / 14 % 4;
        if (kind == 1) {
            for (int k = 0; k < 3; ++k)
                im.px[static_cast<std::size_t>(rng.range(0, w * h * d - 1))] = bounds[rng.range(0, 5)];
            // and the last row of a column, read only by the blocks at the end
            im.px[static_cast<std::size_t>(h) * rng.range(0, w * d - 1) + (h - 1)] = bounds[4 + n % 2];
        } else if (kind == 2) {
            for (int &v : im.px) {
                const int pick = rng.range(0, 4);
                v = pick < 2 ? bounds[pick] : static_cast<int>(rng.next() % (1u << 30)) - (1 << 29);
            }
        } else if (kind == 3) {
            // every column but the first just outside above its last row:
            // the first is tested alone, the others each along with the
            // column before, and their last rows apart
            const std::size_t uh = static_cast<std::size_t>(h);
            for (std::size_t k = 0; k < im.px.size(); ++k)
                if (k / uh % static_cast<std::size_t>(w) != 0 && k % uh != uh - 1) im.px[k] = bounds[n < 56 ? 3 : 2];
        }
        for (int m = 0; m < 2; ++m) {
            const std::vector<int> expected = expected_scale(im, m, 2.0, 2.0);
            for (int path : {-1, 0, 1, 2, 3}) {
                const int lead = rng.range(0, 15);
                SCOPED_TRACE(::testing::Message() << kNames[m] << " " << w << "x" << h << "x" << d << " kind " << kind
                                                  << " path=" << path << " lead=" << lead);
                ASSERT_EQ(run_placed(im, m, 2.0, 2.0, path, expected.size(), lead), expected);
            }
        }
    }
}

TEST(ScalingPaths, ByTwoStreamedFromEveryPositionInALine) {
    // A result of more than 1 MiB, streamed: the whole lines of a result
    // column start at an even or an odd result row depending on where the
    // result starts, and the partial lines at the column ends are shared
    // with the neighbouring columns.
    ref::Rng rng(99);
    const ref::Image im = ref::random_image(rng, 311, 283, 1, -300, 600);
    for (int m = 0; m < 2; ++m) {
        const std::vector<int> expected = expected_scale(im, m, 2.0, 2.0);
        for (int path : {-1, 3})
            for (int lead : {0, 1, 2, 5, 12, 15}) {
                SCOPED_TRACE(::testing::Message() << kNames[m] << " path=" << path << " lead=" << lead);
                ASSERT_TRUE(run_placed(im, m, 2.0, 2.0, path, expected.size(), lead) == expected);
            }
    }
}

TEST(ScalingPaths, LargeResultsAreStreamedUnchanged) {
    // Results of more than 8 MiB, written through a buffer with streaming
    // stores; odd result heights start the columns at every alignment.
    ref::Rng rng(5);
    const ref::Image im = ref::random_image(rng, 501, 407, 3, -20, 280);
    const double factors[][2] = {{2.0, 2.0}, {1.9, 2.3}};
    for (const auto &f : factors)
        for (int m = 0; m < 4; ++m) {
            SCOPED_TRACE(::testing::Message() << kNames[m] << " sx=" << f[0] << " sy=" << f[1]);
            const std::vector<int> expected = expected_scale(im, m, f[0], f[1]);
            ASSERT_TRUE(run(im, m, f[0], f[1], -1, expected.size()) == expected);
            ASSERT_TRUE(run(im, m, f[0], f[1], 3, expected.size()) == expected);
        }
}

TEST(ScalingPaths, EveryAllocationFailureFallsBack) {
    // The n-th scratch allocation fails, for every n the routines make:
    // each table they cannot have is replaced by a slower way to the same
    // result. Factors of 2 also, which the integer columns take when they
    // have their tables.
    ref::Rng rng(8);
    const ref::Image im = ref::random_image(rng, 23, 31, 2, -40, 300);
    const double factors[][2] = {{2.3, 1.7}, {2.0, 2.0}};
    for (const auto &f : factors)
        for (int m = 0; m < 4; ++m) {
            const std::vector<int> expected = expected_scale(im, m, f[0], f[1]);
            vellumar::detail::set_allocation_failure(0);
            run(im, m, f[0], f[1], -1, expected.size());
            const long made = vellumar::detail::set_allocation_failure(0);
            ASSERT_GT(made, 0);
            for (long k = 1; k <= made; ++k) {
                SCOPED_TRACE(::testing::Message() << kNames[m] << " sx=" << f[0] << " allocation " << k << " of "
                                                  << made);
                vellumar::detail::set_allocation_failure(k);
                const std::vector<int> got = run(im, m, f[0], f[1], -1, expected.size());
                vellumar::detail::set_allocation_failure(0);
                ASSERT_EQ(got, expected);
            }
        }
}

}  // namespace
