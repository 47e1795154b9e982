// Quarter turns, rotation by any angle, and scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"
#include "geometry/kernels.h"
#include "geometry/rotation_simd.h"
#include "reference.h"

namespace {

using RotateFn = void (*)(int *, int *, int *, int *, double *, int *, int *, int *);
using ScaleFn = void (*)(int *, int *, int *, int *, int *, double *, double *);

struct Named {
    const char *name;
    ref::Method method;
    RotateFn rotate;
    ScaleFn scale;
};

const Named kMethods[] = {
    {"nearest", ref::NEAREST, rotateByNearestNeighbor, scaleByNearestNeighbor},
    {"bilinear", ref::BILINEAR, rotateByBilinear, scaleByBilinear},
    {"cubic", ref::CUBIC, rotateByCubic, scaleByCubic},
    {"spline", ref::SPLINE, rotateBySpline, scaleBySpline},
};

using vellumar::detail::TurnLevel;

// The instruction-set levels the rotations and quarter turns can take
// (each capped by what the processor has).
const TurnLevel kLevels[] = {TurnLevel::avx512, TurnLevel::avx2, TurnLevel::portable};

// Runs a rotation into a frame with a sentinel guard after the result.
std::vector<int> run_rotate(RotateFn fn, ref::Image im, double *theta, int rw, int rh) {
    std::vector<int> out(static_cast<std::size_t>(rw) * rh * im.d + 4, -7);
    fn(im.px.data(), &im.w, &im.h, &im.d, theta, out.data(), &rw, &rh);
    for (std::size_t k = out.size() - 4; k < out.size(); ++k) EXPECT_EQ(out[k], -7) << "overrun";
    out.resize(out.size() - 4);
    return out;
}

std::vector<int> run_scale(ScaleFn fn, ref::Image im, double sx, double sy, std::size_t n) {
    std::vector<int> out(n + 4, -7);
    fn(im.px.data(), &im.w, &im.h, &im.d, out.data(), &sx, &sy);
    for (std::size_t k = n; k < out.size(); ++k) EXPECT_EQ(out[k], -7) << "overrun";
    out.resize(n);
    return out;
}

TEST(QuarterTurns, TwoWideThreeHigh) {
    // Column 0 = (a, b, c) top to bottom, column 1 = (d, e, f).
    std::vector<int> img = {1, 2, 3, 4, 5, 6};
    int w = 2, h = 3, d = 1;
    std::vector<int> out(6, -1);
    rotate90Clockwise(img.data(), &w, &h, &d, out.data());
    // Result 3 wide, 2 high: rows (c, b, a) and (f, e, d).
    EXPECT_EQ(out, (std::vector<int>{3, 6, 2, 5, 1, 4}));
    rotate90CounterClockwise(img.data(), &w, &h, &d, out.data());
    // Rows (d, e, f) and (a, b, c).
    EXPECT_EQ(out, (std::vector<int>{4, 1, 5, 2, 6, 3}));
}

TEST(QuarterTurns, FourTurnsAndChannels) {
    ref::Rng rng(3);
    ref::Image im = ref::random_image(rng, 5, 3, 3);
    std::vector<int> a = im.px, b(a.size());
    int w = 5, h = 3, d = 3;
    for (int k = 0; k < 4; ++k) {
        rotate90Clockwise(a.data(), &w, &h, &d, b.data());
        std::swap(w, h);
        a.swap(b);
    }
    EXPECT_EQ(a, im.px);
    rotate90Clockwise(im.px.data(), &w, &h, &d, b.data());
    int w2 = h, h2 = w;
    rotate90CounterClockwise(b.data(), &w2, &h2, &d, a.data());
    EXPECT_EQ(a, im.px);
    int zero = 0;
    std::vector<int> untouched(4, 9);
    rotate90Clockwise(im.px.data(), &zero, &h, &d, untouched.data());
    EXPECT_EQ(untouched, std::vector<int>(4, 9));
}

TEST(QuarterTurns, EveryLevelMatchesFormulasOnRandomSizes) {
    // Sizes around and across the 8 x 8 and 16 x 16 blocks and the tiles,
    // single rows and columns, odd sizes, widths that are multiples of the
    // blocks (where large results are streamed); every level, with and
    // without streamed stores, and results that start at every offset
    // within a cache line.
    ref::Rng rng(11);
    std::vector<std::pair<int, int>> sizes = {{1, 1},    {1, 37},   {37, 1},   {4, 4},    {5, 3},
                                              {16, 16},  {64, 64},  {129, 67}, {131, 260}, {300, 5},
                                              {3, 300},  {288, 40}, {32, 290}, {272, 300}, {48, 161},
                                              {48, 160}, {33, 64},  {160, 272}};
    for (int n = 0; n < 30; ++n) sizes.push_back({rng.range(1, 200), rng.range(1, 200)});
    for (int n = 0; n < 6; ++n) sizes.push_back({16 * rng.range(1, 20), rng.range(1, 300)});
    for (int n = 0; n < 6; ++n) sizes.push_back({rng.range(1, 300), 8 * rng.range(1, 40)});
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        const auto &sz = sizes[n];
        for (int d : {1, 3}) {
            const ref::Image im = ref::random_image(rng, sz.first, sz.second, d, -1000, 100000);
            const int offset = static_cast<int>(n % 16);
            for (bool cw : {true, false}) {
                const ref::Image expected = ref::quarter_turn(im, cw);
                ref::Image in = im;
                std::vector<int> got(im.px.size() + 4, -7);
                (cw ? rotate90Clockwise : rotate90CounterClockwise)(in.px.data(), &in.w, &in.h, &in.d, got.data());
                for (std::size_t k = im.px.size(); k < got.size(); ++k) ASSERT_EQ(got[k], -7) << "overrun";
                got.resize(im.px.size());
                ASSERT_EQ(got, expected.px) << sz.first << "x" << sz.second << "x" << d << " cw=" << cw;
                for (TurnLevel level : kLevels)
                    for (bool stream : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << sz.first << "x" << sz.second << "x" << d << " cw=" << cw
                                                          << " level=" << static_cast<int>(level)
                                                          << " stream=" << stream << " offset=" << offset
                                                          << " source offset=" << (n * 7 + 3) % 16);
                        // The source at another offset within a line as well.
                        std::vector<int> src(im.px.size() + 16);
                        const int src_offset = static_cast<int>((n * 7 + 3) % 16);
                        std::copy(im.px.begin(), im.px.end(), src.begin() + src_offset);
                        std::vector<int> buf(im.px.size() + 20, -7);
                        vellumar::detail::quarter_turn_at(cw, src.data() + src_offset, &in.w, &in.h, &in.d,
                                                          buf.data() + offset, level, stream);
                        for (int k = 0; k < offset; ++k) ASSERT_EQ(buf[k], -7) << "underrun";
                        for (std::size_t k = offset + im.px.size(); k < buf.size(); ++k)
                            ASSERT_EQ(buf[k], -7) << "overrun";
                        ASSERT_TRUE(std::equal(expected.px.begin(), expected.px.end(), buf.begin() + offset));
                    }
            }
        }
    }
}

TEST(Rotate, AngleZeroIsIdentityAndBorderIsCentred) {
    ref::Rng rng(5);
    const ref::Image im = ref::random_image(rng, 4, 3, 2);
    for (const auto &m : kMethods) {
        SCOPED_TRACE(m.name);
        double theta = 0;
        EXPECT_EQ(run_rotate(m.rotate, im, &theta, 4, 3), im.px);
        // RW = W + 3, RH = H + 2: one column left, two right, one row each
        // side. Nearest neighbour rounds source position -1 to 0, so its
        // left column and top row repeat the source's first ones.
        std::vector<int> out = run_rotate(m.rotate, im, &theta, 7, 5);
        const int lo = m.method == ref::NEAREST ? 0 : 1;
        for (int c = 0; c < 2; ++c)
            for (int x = 0; x < 7; ++x)
                for (int y = 0; y < 5; ++y) {
                    const bool inside = x >= lo && x <= 4 && y >= lo && y <= 3;
                    const int sx = x < 1 ? 0 : x - 1, sy = y < 1 ? 0 : y - 1;
                    EXPECT_EQ(out[y + 5 * x + 35 * c], inside ? im.at(sy, sx, c) : 0) << y << "," << x;
                }
    }
}

TEST(Rotate, AngleReductionWritesBack) {
    ref::Rng rng(6);
    const ref::Image im = ref::random_image(rng, 5, 4, 1);
    struct Case { double given, used; bool written; } cases[] = {
        {400.0, 40.0, true}, {360.0, 0.0, true}, {1000.0, 280.0, true},
        {-10.0, -10.0, false}, {359.5, 359.5, false}, {1e300, std::fmod(1e300, 360.0), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        double theta = c.given, used = c.used;
        std::vector<int> got = run_rotate(rotateByBilinear, im, &theta, 6, 6);
        EXPECT_EQ(theta, c.written ? c.used : c.given);
        EXPECT_EQ(got, run_rotate(rotateByBilinear, im, &used, 6, 6));
    }
}

TEST(Rotate, NonFiniteAnglesGiveBackground) {
    ref::Rng rng(7);
    const ref::Image im = ref::random_image(rng, 3, 3, 2, 1, 255);
    const double inf = std::numeric_limits<double>::infinity();
    for (double given : {inf, -inf, std::numeric_limits<double>::quiet_NaN()})
        for (const auto &m : kMethods) {
            SCOPED_TRACE(m.name);
            double theta = given;
            EXPECT_EQ(run_rotate(m.rotate, im, &theta, 4, 5), std::vector<int>(40, 0));
            EXPECT_TRUE(std::isnan(given) ? std::isnan(theta) : theta == given);
        }
}

TEST(Rotate, CentreOfEvenAndOddWidths) {
    // Half a turn about column W/2: for W = 4 column 2 stays in place,
    // for W = 5 column 2 as well.
    for (int w : {4, 5}) {
        SCOPED_TRACE(w);
        ref::Image im;
        im.w = w;
        im.h = 1;
        im.d = 1;
        for (int x = 0; x < w; ++x) im.px.push_back(10 * (x + 1));
        double theta = M_PI;
        std::vector<int> out = run_rotate(rotateByNearestNeighbor, im, &theta, w, 1);
        EXPECT_EQ(out[2], 30);
        EXPECT_EQ(out[1], 40);
        EXPECT_EQ(out[3], 20);
    }
}

TEST(Rotate, NearestTruncatesPositionsJustBelowZero) {
    // theta = 0 with RW = W + 2k shifts by k; the source column of result
    // column 0 is -k. Column -1.0 + 0.5 truncates to 0 (not background).
    ref::Image im;
    im.w = 2;
    im.h = 1;
    im.d = 1;
    im.px = {50, 60};
    double theta = 0;
    std::vector<int> out = run_rotate(rotateByNearestNeighbor, im, &theta, 4, 1);
    EXPECT_EQ(out, (std::vector<int>{50, 50, 60, 0}));
    // The rounding rule itself: -1.0 and -0.5 give column 0, -1.5 gives
    // -1 (background); the random sweep below checks fractional positions
    // of the routine against the same rule.
    for (double xs : {-1.0, -1.5, -0.5, -0.4999}) {
        const int col = vellumar::detail::trunc_to_int(xs + 0.5f);
        EXPECT_EQ(col >= 0, xs > -1.5) << xs;
    }
    // Bilinear treats -1.0 as outside.
    out = run_rotate(rotateByBilinear, im, &theta, 4, 1);
    EXPECT_EQ(out, (std::vector<int>{0, 50, 60, 0}));
}

TEST(Rotate, MatchesLiteralFormulasOnRandomCases) {
    ref::Rng rng(2024);
    for (int n = 0; n < 600; ++n) {
        const int w = rng.range(1, 9), h = rng.range(1, 9), d = rng.range(1, 3);
        const ref::Image im = ref::random_image(rng, w, h, d, -30, 290);
        const int rw = rng.range(1, 13), rh = rng.range(1, 13);
        double theta;
        switch (rng.range(0, 3)) {
            case 0: theta = rng.uniform(-7, 7); break;
            case 1: theta = rng.range(0, 8) * (M_PI / 4); break;
            case 2: theta = rng.uniform(0, 2000); break;
            default: theta = rng.range(-1, 3) * 360.0 + rng.uniform(0, 1); break;
        }
        for (const auto &m : kMethods) {
            SCOPED_TRACE(::testing::Message() << m.name << " " << w << "x" << h << "x" << d
                                              << " -> " << rw << "x" << rh << " theta=" << theta);
            const ref::Image expected = ref::rotate(im, m.method, theta, rw, rh);
            for (TurnLevel level : kLevels) {
                vellumar::detail::rotation_limit_level(level);
                double t = theta;
                ASSERT_EQ(run_rotate(m.rotate, im, &t, rw, rh), expected.px) << "level " << static_cast<int>(level);
            }
            vellumar::detail::rotation_limit_level(TurnLevel::avx512);
            double t;
            ref::Image in = im;
            int rw2 = rw, rh2 = rh;
            std::vector<int> plain(expected.px.size());
            t = theta;
            vellumar::detail::rotate_by_path(static_cast<int>(&m - kMethods), in.px.data(), &in.w, &in.h, &in.d,
                                             &t, plain.data(), &rw2, &rh2, false);
            ASSERT_EQ(plain, expected.px);
        }
    }
}

TEST(Rotate, MatchesLiteralFormulasOnLargerFrames) {
    // Frames taller than the bands the rotation walks in, odd sizes, one
    // row or one column, grey and colour, interior and border samples.
    ref::Rng rng(4048);
    // The last frame is taller than 2048 rows, which the widest code forms
    // in bands, the last one shorter than the others and not a multiple
    // of its vectors.
    const int frames[][4] = {{70, 90, 75, 140}, {1, 130, 3, 131}, {130, 1, 131, 2},
                             {33, 65, 64, 129}, {37, 290, 41, 533}, {9, 2300, 6, 2601}};
    for (int n = 0; n < 18; ++n) {
        const int *fr = frames[n % 6];
        const int d = n % 2 ? 3 : 1;
        const ref::Image im = ref::random_image(rng, fr[0], fr[1], d, -30, 290);
        const double theta = n < 6 ? rng.uniform(-7, 7) : (n < 12 ? rng.range(0, 8) * (M_PI / 4) : rng.uniform(0, 1000));
        for (const auto &m : kMethods) {
            SCOPED_TRACE(::testing::Message() << m.name << " " << fr[0] << "x" << fr[1] << "x" << d << " -> "
                                              << fr[2] << "x" << fr[3] << " theta=" << theta);
            const ref::Image expected = ref::rotate(im, m.method, theta, fr[2], fr[3]);
            for (TurnLevel level : kLevels) {
                vellumar::detail::rotation_limit_level(level);
                double t = theta;
                ASSERT_EQ(run_rotate(m.rotate, im, &t, fr[2], fr[3]), expected.px) << "level " << static_cast<int>(level);
            }
            vellumar::detail::rotation_limit_level(TurnLevel::avx512);
            double t;
            // The portable code, which the exported routine does not take
            // on processors with AVX2.
            ref::Image in = im;
            int rw = fr[2], rh = fr[3];
            std::vector<int> plain(static_cast<std::size_t>(rw) * rh * d + 4, -7);
            t = theta;
            vellumar::detail::rotate_by_path(static_cast<int>(&m - kMethods), in.px.data(), &in.w, &in.h, &in.d,
                                             &t, plain.data(), &rw, &rh, false);
            for (std::size_t k = plain.size() - 4; k < plain.size(); ++k) ASSERT_EQ(plain[k], -7) << "overrun";
            plain.resize(plain.size() - 4);
            ASSERT_EQ(plain, expected.px);
        }
    }
}

TEST(Rotate, EmptyExtents) {
    ref::Image im;
    im.w = 0;
    im.h = 3;
    im.d = 1;
    im.px = {0};
    double theta = 0.3;
    for (const auto &m : kMethods) EXPECT_EQ(run_rotate(m.rotate, im, &theta, 2, 2), std::vector<int>(4, 0));
    im.w = 1;
    im.px = {1, 2, 3};
    std::vector<int> out(4, 9);
    int w = 1, h = 3, d = 1, rw = 0, rh = 2;
    rotateBySpline(im.px.data(), &w, &h, &d, &theta, out.data(), &rw, &rh);
    EXPECT_EQ(out, std::vector<int>(4, 9));
}

TEST(Scale, WorkedRows) {
    ref::Image row;
    row.w = 3;
    row.h = 1;
    row.d = 1;
    row.px = {10, 20, 30};
    EXPECT_EQ(run_scale(scaleByNearestNeighbor, row, 2.0, 1.0, 6), (std::vector<int>{10, 20, 20, 30, 30, 30}));
    EXPECT_EQ(run_scale(scaleByBilinear, row, 2.0, 1.0, 6), (std::vector<int>{10, 15, 20, 25, 30, 30}));
    row.w = 4;
    row.px = {10, 20, 30, 40};
    for (const auto &m : kMethods) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(run_scale(m.scale, row, 0.5, 1.0, 2), (std::vector<int>{10, 30}));
    }
    // RW = trunc(10 * 0.3) = 3 (the product is 3.0000000000000004).
    ref::Image ten = row;
    ten.w = 10;
    ten.px.assign(10, 1);
    EXPECT_EQ(run_scale(scaleByBilinear, ten, 0.3, 1.0, 3), std::vector<int>(3, 1));
}

TEST(Scale, FactorOneIsIdentityAndGridPointsAreKept) {
    ref::Rng rng(9);
    const ref::Image im = ref::random_image(rng, 5, 4, 3);
    for (const auto &m : kMethods) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(run_scale(m.scale, im, 1.0, 1.0, im.px.size()), im.px);
    }
    // Spline at factor 2: even result positions are source samples.
    std::vector<int> big = run_scale(scaleBySpline, im, 2.0, 2.0, 10 * 8 * 3);
    for (int c = 0; c < 3; ++c)
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 4; ++y) EXPECT_EQ(big[2 * y + 8 * 2 * x + 80 * c], im.at(y, x, c));
}

TEST(Scale, FactorsThatGiveNothing) {
    ref::Rng rng(10);
    const ref::Image im = ref::random_image(rng, 5, 3, 1);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double bad[][2] = {{0.1, 1}, {0, 1}, {-2, 1}, {1, -1}, {nan, 1}, {1, nan}, {inf, 1}, {1e12, 1}};
    for (const auto &f : bad)
        for (const auto &m : kMethods) {
            SCOPED_TRACE(::testing::Message() << m.name << " " << f[0] << " " << f[1]);
            std::vector<int> out = run_scale(m.scale, im, f[0], f[1], 8);
            EXPECT_EQ(out, std::vector<int>(8, -7));
        }
    // Negative source extents with negative factors also write nothing.
    int w = -5, h = -3, d = 1;
    double sx = -1, sy = -1;
    std::vector<int> out(4, 3);
    scaleByCubic(out.data(), &w, &h, &d, out.data(), &sx, &sy);
    EXPECT_EQ(out, std::vector<int>(4, 3));
}

TEST(Scale, AllPathsMatchLiteralFormulasOnLargerPictures) {
    // Pictures wide enough for groups of result columns and tall enough
    // for several buffered chunks of result rows; every path the scalings
    // have: full kernel per sample, portable per-column sums, and the
    // widest vector code (the same as the portable one on processors
    // without it).
    ref::Rng rng(99);
    const int sizes[][2] = {{37, 45}, {1, 70}, {70, 1}, {23, 3}, {64, 64}};
    const double factors[][2] = {{2.0, 2.0}, {1.7, 3.1}, {0.6, 2.5}, {3.0, 0.9}, {1.0, 1.0}, {5.3, 1.3}};
    for (int n = 0; n < 20; ++n) {
        const int *sz = sizes[n % 5];
        const double *fc = factors[n % 6];
        const int d = n % 3 == 0 ? 3 : 1;
        const ref::Image im = ref::random_image(rng, sz[0], sz[1], d, -30, 290);
        for (int m = 0; m < 4; ++m) {
            const ref::Image expected = ref::scale(im, kMethods[m].method, fc[0], fc[1]);
            for (int path = 0; path < 3; ++path) {
                SCOPED_TRACE(::testing::Message() << kMethods[m].name << " " << sz[0] << "x" << sz[1] << "x" << d
                                                  << " sx=" << fc[0] << " sy=" << fc[1] << " path=" << path);
                ref::Image in = im;
                std::vector<int> got(expected.px.size() + 4, -7);
                vellumar::detail::scale_by_path(m, in.px.data(), &in.w, &in.h, &in.d, got.data(), &fc[0], &fc[1], path);
                for (std::size_t k = expected.px.size(); k < got.size(); ++k) ASSERT_EQ(got[k], -7) << "overrun";
                got.resize(expected.px.size());
                ASSERT_EQ(got, expected.px);
            }
        }
    }
}

TEST(Scale, MatchesLiteralFormulasOnRandomCases) {
    ref::Rng rng(77);
    const double fixed[] = {1.0, 2.0, 0.5, 1.5, 0.3, 3.0, 0.75, 1.0 / 3};
    for (int n = 0; n < 1000; ++n) {
        // Mostly small pictures, where every sample is near a border, and
        // some larger ones with an interior; one row or one column at times.
        const int top = n % 4 == 0 ? 40 : 9;
        int w = rng.range(1, top), h = rng.range(1, top);
        if (n % 25 == 3) w = 1;
        if (n % 25 == 7) h = 1;
        const int d = rng.range(0, 1) ? 1 : 3;
        const ref::Image im = ref::random_image(rng, w, h, d, -30, 290);
        const double sx = rng.range(0, 2) ? rng.uniform(0.1, 3.5) : fixed[rng.range(0, 7)];
        const double sy = rng.range(0, 2) ? rng.uniform(0.1, 3.5) : fixed[rng.range(0, 7)];
        // Every other case runs without memory for the row and column tables.
        const bool starve = n % 2 == 1;
        for (const auto &m : kMethods) {
            SCOPED_TRACE(::testing::Message() << m.name << " " << w << "x" << h << "x" << d
                                              << " sx=" << sx << " sy=" << sy << " starve=" << starve);
            const ref::Image expected = ref::scale(im, m.method, sx, sy);
            const std::size_t n_out = expected.px.size();
            if (starve) vellumar::detail::set_allocation_failure(1);
            std::vector<int> got = run_scale(m.scale, im, sx, sy, n_out);
            vellumar::detail::set_allocation_failure(0);
            ASSERT_EQ(got, expected.px);
        }
    }
}

}  // namespace
