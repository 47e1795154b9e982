// Interpolation kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Vellumar.h"
#include "geometry/kernels.h"
#include "reference.h"

namespace {

TEST(Bilinear, WorkedValues) {
    const int v[4] = {10, 20, 30, 40};
    EXPECT_EQ(bilinear(v, 0.5, 0.5), 25.0);
    EXPECT_EQ(bilinear(v, 0, 0), 10.0);
    EXPECT_EQ(bilinear(v, 0.25, 0), 12.5);
    EXPECT_EQ(bilinear(v, 0, 0.75), 25.0);
    // Samples far outside 0..255 are not overflowed.
    const int w[4] = {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0, 0};
    EXPECT_EQ(bilinear(w, 1, 0), static_cast<double>(std::numeric_limits<int>::max()));
}

TEST(CubicConvolution, WeightFunction) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double x, a, expected; } cases[] = {
        {0, -1, 1}, {0, -0.5, 1}, {1, -1, 0}, {1, -0.5, 0}, {2, -1, 0}, {2, -0.5, 0},
        {-0.5, -1, 0}, {1.5, -1, -0.125}, {0.5, -1, 0.625}, {2.5, -1, 0}, {nan, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(cubic_convolution(c.x, c.a), c.expected);
    }
}

TEST(Cubic, ShortcutsAndClipping) {
    int v[16];
    for (int &s : v) s = 77;
    for (double fx : {0.0, 0.1, 0.5, 0.9})
        for (double fy : {0.0, 0.3, 0.7}) {
            // The weights sum to 1 up to rounding.
            EXPECT_NEAR(cubic(v, fx, fy, -1.0), 77.0, 1e-9);
            EXPECT_NEAR(spline(v, fx, fy), 77.0, 1e-9);
        }
    // Base row (0, 0, 0, 255) at fx = 0.5: -31.875 before clipping.
    int row[16] = {0};
    row[7] = 255;
    EXPECT_EQ(cubic(row, 0.5, 0, -1.0), 0.0);
    row[4] = 255;
    row[7] = 0;
    row[5] = row[6] = 255;
    EXPECT_EQ(cubic(row, 0.5, 0, -1.0), 255.0);  // 286.875 clipped
    // On the grid the base sample comes back even outside 0..255.
    v[5] = 999;
    EXPECT_EQ(cubic(v, 0, 0, -1.0), 999.0);
    v[5] = -4;
    EXPECT_EQ(spline(v, 0, 0), -4.0);
}

TEST(Spline, ZeroFractionUsesTheBaseLineOnly) {
    int v[16] = {0};
    v[4] = 240;
    EXPECT_NEAR(spline(v, 0.5, 0), 4.9992, 1e-5);
    EXPECT_EQ(spline(v, 0.5, 0), 240 * ref::B1(1.5));
    EXPECT_EQ(spline(v, 0, 0.5), 0.0);
    // Near fx = 1 the far weight is slightly negative: no clipping.
    int w[16] = {0};
    w[4] = w[8] = w[12] = w[0] = 100;
    EXPECT_LT(spline(w, 0.999999, 0), 0.0);
}

TEST(Kernels, MatchLiteralFormulasOnRandomInput) {
    ref::Rng rng(11);
    for (int n = 0; n < 20000; ++n) {
        int v[16];
        for (int &s : v) s = rng.range(-40, 300);
        // A quarter of the fractions are exactly 0 to exercise the shortcuts.
        double fx = rng.range(0, 3) == 0 ? 0.0 : rng.uniform(0, 1);
        double fy = rng.range(0, 3) == 0 ? 0.0 : rng.uniform(0, 1);
        double a = rng.range(0, 1) ? -1.0 : rng.uniform(-2, 0);
        SCOPED_TRACE(::testing::Message() << "fx=" << fx << " fy=" << fy << " a=" << a);
        ASSERT_EQ(bilinear(v, fx, fy), ref::bilinear(v, fx, fy));
        ASSERT_EQ(cubic(v, fx, fy, a), ref::cubic(v, fx, fy, a));
        ASSERT_EQ(spline(v, fx, fy), ref::spline(v, fx, fy));
        ASSERT_EQ(cubic_convolution(fx * 2.5 - 0.25, a), ref::W(fx * 2.5 - 0.25, a));
    }
}

TEST(RotationSums, VectorCubicWeightsEqualTheKernelsBitForBit) {
    // Fractions over (0, 1), the smallest and largest doubles there, and
    // values where 1 - f or 2 - f round to a piece boundary.
    ref::Rng rng(32);
    std::vector<double> fs = {0.5, 0.25, 1e-300, 5e-17, 1e-16, 0.9999999999999999, 1 - 1e-16, 0.1, 0.75};
    for (int n = 0; n < 20000; ++n) fs.push_back(rng.uniform(0, 1));
    for (double f : fs)
        for (bool wide : {false, true}) {
            double got[4];
            vellumar::detail::rotation_cubic_weights(f, got, wide);
            const double want[4] = {ref::W(f + 1, -1.0), ref::W(f, -1.0), ref::W(1 - f, -1.0), ref::W(2 - f, -1.0)};
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(double)), 0)
                    << "f=" << f << " k=" << k << " " << got[k] << " vs " << want[k] << " wide=" << wide;
        }
}

TEST(RotationSums, VectorRowSumsEqualTheKernelsBitForBit) {
    // The rotations combine inner neighbourhoods with vector row sums; the
    // value before truncation must be the kernel's own, to the last bit,
    // on the portable and on the AVX2 code.
    ref::Rng rng(31);
    for (int n = 0; n < 20000; ++n) {
        int block[16];    // column-major, 4 rows: v[4i + j] = block[i + 4j]
        const int lo = n % 3 == 0 ? -100000 : -30, hi = n % 3 == 0 ? 100000 : 290;
        for (int &b : block) b = rng.range(lo, hi);
        int v[16];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) v[4 * i + j] = block[i + 4 * j];
        double fx = rng.uniform(0, 1), fy = rng.uniform(0, 1);
        if (fx == 0) fx = 0.5;
        if (fy == 0) fy = 0.25;
        double cwx[4], cwy[4], swx[4], swy[4];
        vellumar::detail::cubic_weights(fx, -1.0, cwx);
        vellumar::detail::cubic_weights(fy, -1.0, cwy);
        vellumar::detail::spline_weights(fx, swx);
        vellumar::detail::spline_weights(fy, swy);
        const double want_cubic = ref::cubic(v, fx, fy, -1.0), want_spline = ref::spline(v, fx, fy);
        for (bool wide : {false, true}) {
            const double got_cubic = vellumar::detail::rotation_sum4(true, block, 4, cwx, cwy, wide);
            const double got_spline = vellumar::detail::rotation_sum4(false, block, 4, swx, swy, wide);
            ASSERT_EQ(std::memcmp(&got_cubic, &want_cubic, sizeof(double)), 0)
                << got_cubic << " vs " << want_cubic << " fx=" << fx << " fy=" << fy << " wide=" << wide;
            ASSERT_EQ(std::memcmp(&got_spline, &want_spline, sizeof(double)), 0)
                << got_spline << " vs " << want_spline << " fx=" << fx << " fy=" << fy << " wide=" << wide;
        }
    }
}

}  // namespace
