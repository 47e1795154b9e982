// Salt-and-pepper and Gaussian noise: reseeding, draw order, truncation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"

namespace {

using vellumar::detail::draw15;

// Taking img by value leaves the caller's image untouched, so one source can feed several runs and
// still serve as the expected result.
std::vector<int> salt(std::vector<int> img, int n1, int n2, int n3, double p) {
    saltPepperNoise(img.data(), &n1, &n2, &n3, &p);
    return img;
}

std::vector<int> gauss(std::vector<int> img, int n1, int n2, int n3, double m, double v) {
    gaussianNoise(img.data(), &n1, &n2, &n3, &m, &v);
    return img;
}

std::vector<int> ramp(size_t n) {
    std::vector<int> v(n);
    // 37 is odd, so i * 37 % 256 runs through all 256 values before it repeats; a ramp of 2000
    // therefore already holds both 0 and 255.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i * 37 % 256);
    return v;
}

TEST(SaltPepperNoise, ReproducibleAndOneDrawPerSample) {
    const std::vector<int> img = ramp(4 * 5 * 3);
    const auto a = salt(img, 4, 5, 3, 30.0);
    EXPECT_EQ(salt(img, 5, 3, 4, 30.0), a);  // only the product of the extents counts
    // Reference: one draw per sample, in sample order.
    std::srand(1);
    std::vector<int> expected = img;
    const double t = 1 - 30.0 / 100;
    for (int &s : expected) {
        // Maps a draw of 0 to -1 and 32767 to 1. With p = 30, t is 0.7, so about 15% of the
        // samples go white and 15% black. No integer draw gives exactly 0, so at p = 100 (t = 0)
        // every sample changes, while at p = 0 (t = 1) the strict comparisons change none.
        const double u = (draw15() - 16383.5) * 2 / 32767;
        if (u > t) s = 255;
        else if (u < -t) s = 0;
    }
    EXPECT_EQ(a, expected);
    EXPECT_NE(a, img);
}

TEST(SaltPepperNoise, ZeroAndHundredPercent) {
    const std::vector<int> img = ramp(2000);
    EXPECT_EQ(salt(img, 2000, 1, 1, 0.0), img);
    const auto all = salt(img, 40, 50, 1, 100.0);
    const long white = std::count(all.begin(), all.end(), 255);
    const long black = std::count(all.begin(), all.end(), 0);
    EXPECT_EQ(white + black, 2000);
    // The split depends on the platform's rand sequence; 150 is over six standard deviations
    // (about 22) for 2000 even draws.
    EXPECT_NEAR(white, 1000, 150);
    // A negative extent means no samples, but the generator is still reset.
    EXPECT_EQ(salt(img, -1, -1, 2000, 50.0), img);
    const int next = draw15();
    std::srand(1);
    EXPECT_EQ(next, draw15());
}

// Box-Muller reference over the pairs (0, 1), (2, 3), ...
std::vector<int> gauss_reference(std::vector<int> img, double m, double v) {
    std::srand(1);
    for (size_t j = 0; j < img.size(); j += 2) {
        int r1;
        // Zero is redrawn because log(0) is infinite; each redraw shifts all later draws.
        do r1 = draw15();
        while (r1 == 0);
        // Drawn even when the last sample has no partner, whose sine value is then dropped.
        const int r2 = draw15();
        const double c = r1 / 32767.0, theta = (r2 / 32767.0) * 6.283186;
        const double s = std::sqrt(-2 * v * std::log(c));
        auto add = [](int x, int z) { return std::min(255, std::max(0, x + z)); };
        // The cast truncates mean plus noise toward zero before the sample is added; rounding the
        // sum instead would give other results.
        img[j] = add(img[j], static_cast<int>(m + s * std::cos(theta)));
        if (j + 1 < img.size()) img[j + 1] = add(img[j + 1], static_cast<int>(m + s * std::sin(theta)));
    }
    return img;
}

TEST(GaussianNoise, PairsDrawOrderAndReproducibility) {
    for (size_t n : {1u, 2u, 7u, 300u}) {
        SCOPED_TRACE(n);
        const std::vector<int> img = ramp(n);
        const auto a = gauss(img, static_cast<int>(n), 1, 1, 3.0, 40.0);
        EXPECT_EQ(a, gauss_reference(img, 3.0, 40.0));
        EXPECT_EQ(gauss(img, 1, 1, static_cast<int>(n), 3.0, 40.0), a);
    }
}

TEST(GaussianNoise, ZeroVarianceAddsTruncatedMean) {
    const std::vector<int> img = {0, 1, 100, 254, 255};
    EXPECT_EQ(gauss(img, 5, 1, 1, 2.9, 0.0), (std::vector<int>{2, 3, 102, 255, 255}));
    // -2.9 truncates to -2, so 1 becomes -1 and is clamped to 0, while 255 becomes 253.
    EXPECT_EQ(gauss(img, 5, 1, 1, -2.9, 0.0), (std::vector<int>{0, 0, 98, 252, 253}));
    EXPECT_EQ(gauss(img, 5, 1, 1, 0.7, 0.0), img);
    // A negative (or NaN) variance counts as zero.
    EXPECT_EQ(gauss(img, 5, 1, 1, 2.9, -4.0), gauss(img, 5, 1, 1, 2.9, 0.0));
    EXPECT_EQ(gauss(img, 5, 1, 1, 2.9, std::nan("")), gauss(img, 5, 1, 1, 2.9, 0.0));
    // Extreme parameters saturate instead of overflowing.
    EXPECT_EQ(gauss(img, 5, 1, 1, 1e300, 0.0), std::vector<int>(5, 255));
    EXPECT_EQ(gauss(img, 5, 1, 1, 0.0, 1e300).size(), 5u);
}

TEST(GaussianNoise, EmptyImageStillReseeds) {
    // The one stored sample would reveal a write despite the zero extent.
    std::vector<int> img = {9};
    EXPECT_EQ(gauss(img, 0, 1, 1, 50.0, 10.0), img);
    const int next = draw15();
    std::srand(1);
    EXPECT_EQ(next, draw15());
}

}  // namespace
