// Rotation code paths against the literal formulas: every instruction-set
// level and the portable code, on samples across the whole int range and on
// result columns whose lengths fall around the groups the vector code forms.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "Vellumar.h"
#include "geometry/kernels.h"
#include "geometry/rotation_simd.h"
#include "reference.h"

namespace {

using vellumar::detail::TurnLevel;

using RotateFn = void (*)(int *, int *, int *, int *, double *, int *, int *, int *);

// Rotates on the given level (capped by the processor), or with the
// portable code when level is null, into a frame with a guard after it.
std::vector<int> rotate_on(int method, const ref::Image &im, double theta, int rw, int rh, const TurnLevel *level) {
    static const RotateFn fns[] = {rotateByNearestNeighbor, rotateByBilinear, rotateByCubic, rotateBySpline};
    ref::Image in = im;
    std::vector<int> out(static_cast<std::size_t>(rw) * rh * im.d + 4, -7);
    if (level) {
        vellumar::detail::rotation_limit_level(*level);
        fns[method](in.px.data(), &in.w, &in.h, &in.d, &theta, out.data(), &rw, &rh);
        vellumar::detail::rotation_limit_level(TurnLevel::avx512);
    } else {
        vellumar::detail::rotate_by_path(method, in.px.data(), &in.w, &in.h, &in.d, &theta, out.data(), &rw, &rh,
                                         false);
    }
    for (std::size_t k = out.size() - 4; k < out.size(); ++k) EXPECT_EQ(out[k], -7) << "overrun";
    out.resize(out.size() - 4);
    return out;
}

// Bilinear rotation by the formulas, with the differences of two samples
// taken exactly (they need more than 32 bits across the whole int range).
ref::Image bilinear_exact(const ref::Image &im, double theta, int rw, int rh) {
    ref::Image out;
    out.w = rw;
    out.h = rh;
    out.d = im.d;
    out.px.assign(static_cast<std::size_t>(rw) * rh * im.d, -1);
    const int xoff = (rw - im.w) / 2, yoff = (rh - im.h) / 2, cx = im.w / 2, cy = im.h / 2;
    for (int c = 0; c < im.d; ++c)
        for (int yr = 0; yr < rh; ++yr)
            for (int xr = 0; xr < rw; ++xr) {
                const int x = xr - xoff, y = yr - yoff;
                const double xs = (x - cx) * std::cos(theta) + (y - cy) * std::sin(theta) + cx;
                const double ys = (y - cy) * std::cos(theta) - (x - cx) * std::sin(theta) + cy;
                int value = 0;
                if (!(xs < 0 || ys < 0 || xs >= im.w || ys >= im.h)) {
                    const int r0 = (int)ys, c0 = (int)xs;
                    const double fx = xs - c0, fy = ys - r0;
                    const long long v0 = ref::neighbour(im, r0, c0, r0, c0, c), v1 = ref::neighbour(im, r0, c0 + 1, r0, c0, c),
                                    v2 = ref::neighbour(im, r0 + 1, c0, r0, c0, c),
                                    v3 = ref::neighbour(im, r0 + 1, c0 + 1, r0, c0, c);
                    const double top = v0 + (double)(v1 - v0) * fx;
                    const double bottom = v2 + (double)(v3 - v2) * fx;
                    value = (int)(top + (bottom - top) * fy);
                }
                out.px[yr + static_cast<std::size_t>(rh) * xr + static_cast<std::size_t>(rh) * rw * c] = value;
            }
    return out;
}

// Compares every path of one method with the formulas.
void expect_all_paths(int method, const ref::Image &im, double theta, int rw, int rh) {
    static const ref::Method methods[] = {ref::NEAREST, ref::BILINEAR, ref::CUBIC, ref::SPLINE};
    const ref::Image expected =
        method == 1 ? bilinear_exact(im, theta, rw, rh) : ref::rotate(im, methods[method], theta, rw, rh);
    const TurnLevel levels[] = {TurnLevel::avx512, TurnLevel::avx2};
    for (const TurnLevel &level : levels)
        ASSERT_EQ(rotate_on(method, im, theta, rw, rh, &level), expected.px) << "level " << static_cast<int>(level);
    ASSERT_EQ(rotate_on(method, im, theta, rw, rh, nullptr), expected.px) << "portable";
}

// One angle in each quadrant, the quarter turns themselves, and angles
// that leave a result column nearly along a source row or column.
const double kAngles[] = {0.5, 2.0, 3.6, 5.4, -0.9, M_PI / 2, M_PI, 0.0001, 1.5707, 3.1416};

TEST(RotationPaths, SamplesAcrossTheIntRange) {
    // The bilinear differences of two samples exceed the int range here;
    // nearest neighbour and cubic (which clips) take the same samples.
    // The B-spline can leave the range of its samples and is left out.
    const int extremes[] = {INT_MIN, INT_MIN + 1, -70000, -1, 0, 1, 255, 65536, INT_MAX - 1, INT_MAX};
    ref::Rng rng(77);
    const int sizes[][4] = {{1, 1, 3, 2}, {2, 3, 5, 4}, {7, 5, 9, 11}, {19, 23, 21, 37}, {40, 33, 40, 70}};
    int n = 0;
    for (const auto &sz : sizes)
        for (int d = 1; d <= 3; d += 2) {
            ref::Image im = ref::random_image(rng, sz[0], sz[1], d);
            for (int &v : im.px) v = extremes[rng.range(0, 9)];
            for (int method = 0; method < 3; ++method) {
                const double theta = kAngles[n++ % 10];
                SCOPED_TRACE(::testing::Message() << "method " << method << " " << sz[0] << "x" << sz[1] << "x" << d
                                                  << " theta=" << theta);
                expect_all_paths(method, im, theta, sz[2], sz[3]);
            }
        }
}

TEST(RotationPaths, ColumnLengthsAroundTheVectorGroups) {
    // Result heights just below, at and above multiples of the eight lanes,
    // columns shorter and longer than the lead between the two steps of the
    // vector bilinear code and than its ring of groups, result frames wider
    // and narrower than the source, and sources whose last row or column a
    // run reaches.
    ref::Rng rng(5150);
    const int frames[][4] = {{30, 20, 31, 127}, {12, 128, 13, 128}, {64, 64, 66, 129}, {5, 200, 4, 255},
                             {48, 90, 50, 257}, {3, 300, 9, 383}, {131, 2, 133, 130}};
    int n = 0;
    for (const auto &fr : frames)
        for (int d = 1; d <= 3; d += 2) {
            const ref::Image im = ref::random_image(rng, fr[0], fr[1], d, -300, 600);
            for (int method = 0; method < 4; ++method) {
                const double theta = kAngles[n++ % 10];
                SCOPED_TRACE(::testing::Message() << "method " << method << " " << fr[0] << "x" << fr[1] << "x" << d
                                                  << " -> " << fr[2] << "x" << fr[3] << " theta=" << theta);
                expect_all_paths(method, im, theta, fr[2], fr[3]);
            }
        }
}

TEST(RotationPaths, TallFramesAtSteepAndShallowAngles) {
    // Result columns longer than the bands of rows that the widest code
    // forms them in, which depend on the angle: steep angles take shorter
    // bands, and the last band of a column is a part one.
    ref::Rng rng(909);
    const double angles[] = {1.0, -2.2, M_PI / 2, 0.3, 2.9};
    for (int n = 0; n < 5; ++n) {
        const int d = n % 2 ? 3 : 1;
        const ref::Image im = ref::random_image(rng, 9, 700, d, -40, 300);
        for (int method = 0; method < 4; ++method) {
            SCOPED_TRACE(::testing::Message() << "method " << method << " d=" << d << " theta=" << angles[n]);
            expect_all_paths(method, im, angles[n], 11, 1100);
        }
    }
}

TEST(RotationPaths, ChannelsFormedTogetherInTiles) {
    // Bilinear rotations of two or more channels work out each position
    // once for a tile of result columns and bands of rows and then form
    // every channel from it. Frames narrower and wider than a tile and not
    // a whole number of tiles wide, taller than a band and than 2048 rows,
    // sources smaller and larger than the frame (results partly outside),
    // every quadrant, two to four channels; steep angles (rotated channel
    // by channel) beside them.
    struct Frame {
        int w, h, rw, rh, d;
        double theta;
    };
    const Frame frames[] = {{9, 700, 11, 1100, 2, 0.45},  {40, 600, 7, 1030, 3, 2.8},  {33, 41, 5, 2100, 4, 0.3},
                            {61, 47, 9, 520, 3, 3.6},     {3, 2, 6, 513, 2, 6.0},      {70, 530, 13, 511, 3, 2.0},
                            {17, 900, 4, 2049, 3, -0.4},  {29, 31, 1, 600, 4, M_PI / 2}, {12, 700, 10, 1025, 3, 3.3},
                            {25, 640, 6, 1030, 2, -2.2}};
    ref::Rng rng(2718);
    for (const Frame &f : frames) {
        const ref::Image im = ref::random_image(rng, f.w, f.h, f.d, -500, 900);
        SCOPED_TRACE(::testing::Message() << f.w << "x" << f.h << "x" << f.d << " -> " << f.rw << "x" << f.rh
                                          << " theta=" << f.theta);
        expect_all_paths(1, im, f.theta, f.rw, f.rh);
    }
    // Samples across the whole int range, whose differences need more than
    // 32 bits, in every channel.
    const int extremes[] = {INT_MIN, INT_MIN + 1, -70000, -1, 0, 1, 255, 65536, INT_MAX - 1, INT_MAX};
    ref::Image im = ref::random_image(rng, 37, 530, 3);
    for (int &v : im.px) v = extremes[rng.range(0, 9)];
    expect_all_paths(1, im, 2.7, 23, 600);
}

TEST(RotationPaths, ChannelsWithoutScratchMemory) {
    // Without the memory for its records the widest code rotates the
    // channels one after the other, with the same result.
    ref::Rng rng(31);
    const ref::Image im = ref::random_image(rng, 50, 60, 3);
    const ref::Image expected = bilinear_exact(im, 0.4, 57, 530);
    const TurnLevel level = TurnLevel::avx512;
    vellumar::detail::set_allocation_failure(1);
    const std::vector<int> got = rotate_on(1, im, 0.4, 57, 530, &level);
    const long made = vellumar::detail::set_allocation_failure(0);
    EXPECT_EQ(got, expected.px);
    if (vellumar::detail::rotation_level() == TurnLevel::avx512) {
        EXPECT_EQ(made, 1) << "no records asked for";
    }
}

}  // namespace
