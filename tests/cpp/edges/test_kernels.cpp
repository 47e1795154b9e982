// Scalar kernels and the Canny mask widths they produce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Vellumar.h"
#include "edges/edges_internal.h"

namespace {

// Checks the one-dimensional edge kernels against hand-worked values and symmetries, then
// recomputes them in double with the float roundings written out, so results can be compared
// exactly. The later tests cover the sizes and contents of the masks. Canny mask entries must be
// bit-identical to what meanGauss and dGauss return for the same position and sigma, so a change
// in a kernel's rounding shows in the masks too. The Marr test checks the side length 2 * radius +
// 1 over a table of scales.
TEST(EdgeKernels, WorkedValues) {
    EXPECT_EQ(norm(3.0f, 4.0f), 5.0f);
    EXPECT_EQ(distance(1.0f, 1.0f, 4.0f, 5.0f), 5.0f);
    EXPECT_EQ(LoG(0.0f, 1.0f), -2.0f);
    // LoG changes sign where x * x equals 2 * sigma * sigma, here at sqrt(2). The float square
    // root is rounded, so the result is only near 0.
    EXPECT_NEAR(LoG(std::sqrt(2.0f), 1.0f), 0.0f, 1e-6f);
    const float mg = meanGauss(0.0f, 1.0);
    EXPECT_GT(mg, 0.1466f);
    EXPECT_LT(mg, 0.1467f);
    for (double s : {0.3, 1.0, 2.5, 7.0, -1.5}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(gauss(0.0f, static_cast<float>(s)), 1.0f);
        EXPECT_EQ(dGauss(0.0f, s), 0.0f);
        for (float x : {0.5f, 1.0f, 3.0f}) {
            EXPECT_EQ(meanGauss(x, s), meanGauss(-x, s));
            EXPECT_EQ(LoG(x, static_cast<float>(s)), LoG(-x, static_cast<float>(s)));
            EXPECT_EQ(LoG(x, static_cast<float>(s)), LoG(x, static_cast<float>(-s)));
            EXPECT_EQ(dGauss(x, s), -dGauss(-x, s));
            if (s > 0) {
                EXPECT_LT(dGauss(x, s), 0.0f);
            }
        }
    }
}

TEST(EdgeKernels, RoundingPointsAreThoseOfTheDefinition) {
    // Each kernel rounds its exponentials (and, for meanGauss and dGauss,
    // sigma itself) to float; a sigma that is not a float value shows it.
    const double sigma = 1.1;
    // meanGauss narrows sigma and then 2 * s * s for the exponent, but its divisor 6.283186 *
    // sigma * sigma keeps the double sigma.
    const double s = static_cast<float>(sigma);
    const double q = static_cast<float>(2.0 * s * s);
    const double x = 1.0;
    const double g0 = static_cast<float>(std::exp(-(x * x) / q));
    const double g1 = static_cast<float>(std::exp(-((x + 0.5) * (x + 0.5)) / q));
    const double g2 = static_cast<float>(std::exp(-((x - 0.5) * (x - 0.5)) / q));
    EXPECT_EQ(meanGauss(1.0f, sigma),
              static_cast<float>(((g0 + g1 + g2) / 3.0) / (6.283186 * sigma * sigma)));
    // Unlike q above, the exponent's divisor stays in double here; only s and the finished
    // exponential are floats.
    const double e = static_cast<float>(std::exp(-(x * x) / (2.0 * s * s)));
    EXPECT_EQ(dGauss(1.0f, sigma), static_cast<float>((-x / (sigma * sigma)) * e));
    const double sf = 1.1f, qq = 2.0 * sf * sf;
    const double le = static_cast<float>(std::exp(-2.25 / qq));
    EXPECT_EQ(LoG(1.5f, 1.1f),
              static_cast<float>(((2.25 - static_cast<float>(qq)) / (sf * sf * sf * sf)) * le));
}

TEST(EdgeKernels, ZeroSigmaGivesNanOrInfinityWithoutTrapping) {
    for (float v : {gauss(0.0f, 0.0f), LoG(0.0f, 0.0f), meanGauss(0.0f, 0.0), dGauss(0.0f, 0.0)})
        EXPECT_FALSE(std::isfinite(v));
}

TEST(CannyMasks, WidthFollowsSigma) {
    const struct {
        double sigma;
        int width;
    } cases[] = {{0.5, 2}, {1.0, 3},   {1.5, 4},   {2.0, 5}, {3.0, 5},
                 {4.5, 5}, {5.0, 4},   {5.5, 2},   {5.6, 1}, {5.635, 0},
                 {6.0, 0}, {100.0, 0}, {0.0, 0},   {-1.0, 3},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 0}, {1e300, 0}, {1e-30, 1}};
    // Width is not monotonic in sigma: it climbs to 5 and is back to 0 at 5.635. Where it is 0,
    // only the return value is checked.
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.sigma);
        float g[vellumar::detail::kCannyMaskCapacity], d[vellumar::detail::kCannyMaskCapacity];
        const int w = vellumar::detail::canny_masks(tc.sigma, g, d);
        EXPECT_EQ(w, tc.width);
        for (int i = 0; i < w; ++i) {
            const float gi = meanGauss(static_cast<float>(i), tc.sigma);
            const float di = dGauss(static_cast<float>(i), tc.sigma);
            // Bytes are compared because a NaN never equals itself. With sigma 1e-30 the float 2 *
            // s * s is 0, so the entry at 0 comes from 0 / 0.
            EXPECT_EQ(std::memcmp(&g[i], &gi, sizeof gi), 0) << i;
            EXPECT_EQ(std::memcmp(&d[i], &di, sizeof di), 0) << i;
        }
    }
}

TEST(MarrMasks, RadiusFollowsScale) {
    const struct {
        double s;
        int n;
    } cases[] = {{0.25, 3}, {0.5, 5},  {1.0, 7},  {1.2, 9},   {1.8, 13}, {2.0, 15},
                 {2.8, 19}, {3.0, 21}, {5.0, 35}, {0.1, 1},   {-0.3, 1}, {-0.5, -1},
                 {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.s);
        // A scale of -0.5 has radius -1, hence side -1, which stands for no mask at all.
        EXPECT_EQ(2 * vellumar::detail::marr_radius(tc.s) + 1, tc.n);
    }
    EXPECT_GT(vellumar::detail::marr_radius(std::numeric_limits<double>::infinity()), 1000000);
}

}  // namespace
