// Two-image and point operations.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "Vellumar.h"

namespace {

using RegionFn = void (*)(int *, int *, int *, int *, int *, int *, int *, int *, int *);

struct BinaryCase {
    const char *name;
    RegionFn fn;
    int a, b, expected;
};

TEST(RegionOps, SampleRulesAndBounds) {
    const BinaryCase cases[] = {
        {"addition clips", addition, 200, 100, 255},
        {"addition no lower bound", addition, -300, 100, -200},
        {"addition wide", addition, INT_MAX, INT_MAX, 255},
        {"addition saturates low", addition, INT_MIN, INT_MIN, INT_MIN},
        {"difference clips", difference, 100, 200, 0},
        {"difference no upper bound", difference, 300, 10, 290},
        {"difference saturates", difference, INT_MAX, -5, INT_MAX},
        {"product clips", product, 16, 16, 255},
        {"product negative", product, -16, 16, -256},
        {"division truncates", division, 7, 2, 3},
        {"division toward zero", division, -7, 2, -3},
        {"division by zero", division, 9, 0, 0},
        {"division min by -1", division, INT_MIN, -1, INT_MAX},
        {"conjunction", conjunction, 0xF0, 0x3C, 0x30},
        {"disjunction", disjunction, 0xF0, 0x0F, 0xFF},
        {"disjunction clips", disjunction, 0x100, 1, 255},
        {"xdisjunction", xdisjunction, 0xFF, 0x0F, 0xF0},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        int a = tc.a, b = tc.b, one = 1, status = 0;
        tc.fn(&a, &one, &one, &one, &b, &one, &one, &one, &status);
        EXPECT_EQ(a, tc.expected);
        EXPECT_EQ(status, 1);
    }
}

TEST(RegionOps, SharedRegionOnly) {
    // First image 4 wide x 4 high, second 2 wide x 3 high.
    std::vector<int> a(16, 10), b(6, 5);
    int w1 = 4, h1 = 4, d = 1, w2 = 2, h2 = 3, status = 0;
    addition(a.data(), &w1, &h1, &d, b.data(), &w2, &h2, &d, &status);
    ASSERT_EQ(status, 1);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(a[y + 4 * x], (x < 2 && y < 3) ? 15 : 10) << y << "," << x;
}

TEST(RegionOps, SecondLargerIsAddressedByItsOwnExtents) {
    // 1 x 2 first image against a 3 x 3 second: (y, x) pairs must match.
    std::vector<int> a = {1, 2}, b = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    int w1 = 1, h1 = 2, d = 1, w2 = 3, h2 = 3, status = 0;
    addition(a.data(), &w1, &h1, &d, b.data(), &w2, &h2, &d, &status);
    EXPECT_EQ(a, (std::vector<int>{11, 22}));
}

TEST(RegionOps, DepthMismatchTouchesNothing) {
    std::vector<int> a(3, 7), b(1, 1);
    int one = 1, three = 3, zero = 0, status = 42;
    difference(a.data(), &one, &one, &three, b.data(), &one, &one, &one, &status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(a, std::vector<int>(3, 7));
    // Empty images of different depths still fail.
    status = 0;
    product(a.data(), &zero, &zero, &three, b.data(), &zero, &zero, &one, &status);
    EXPECT_EQ(status, -1);
}

TEST(RegionOps, SelfCombination) {
    std::vector<int> img = {0, 17, 128, 255};
    int w = 2, h = 2, d = 1, status = 0;
    std::vector<int> a = img, b = img;
    xdisjunction(a.data(), &w, &h, &d, b.data(), &w, &h, &d, &status);
    EXPECT_EQ(a, std::vector<int>(4, 0));
    a = img;
    conjunction(a.data(), &w, &h, &d, b.data(), &w, &h, &d, &status);
    EXPECT_EQ(a, img);
    a = img;
    disjunction(a.data(), &w, &h, &d, b.data(), &w, &h, &d, &status);
    EXPECT_EQ(a, img);
}

TEST(FlatOps, AverageIsPlainSumAndMaximum) {
    std::vector<int> a = {200, 3, 0}, b = {100, 5, 0};
    int n1 = 3, one = 1, status = 0;
    average(a.data(), b.data(), &n1, &one, &one, &status);
    EXPECT_EQ(a, (std::vector<int>{300, 8, 0}));
    EXPECT_EQ(status, 1);
    a = {200, 3, 0};
    status = -7;
    maximum(a.data(), b.data(), &one, &n1, &one, &status);
    EXPECT_EQ(a, (std::vector<int>{200, 5, 0}));
    EXPECT_EQ(status, 1);
}

std::vector<int> ramp() {
    std::vector<int> v(256);
    for (int i = 0; i < 256; ++i) v[i] = i;
    return v;
}

TEST(PointOps, WorkedExamples) {
    int n = 256, one = 1, status = 0;
    std::vector<int> img = ramp();
    int lo = 50, hi = 100;
    increaseContrast(img.data(), &lo, &hi, &n, &one, &one, &status);
    EXPECT_EQ(img[49], 0);
    EXPECT_EQ(img[50], 0);
    EXPECT_EQ(img[75], 127);
    EXPECT_EQ(img[99], 249);
    EXPECT_EQ(img[100], 255);

    img = ramp();
    decreaseContrast(img.data(), &lo, &hi, &n, &one, &one, &status);
    EXPECT_EQ(img[128], 75);
    EXPECT_EQ(img[0], 50);
    EXPECT_EQ(img[255], 100);

    img = ramp();
    lo = 100;
    hi = 100;
    increaseContrast(img.data(), &lo, &hi, &n, &one, &one, &status);
    EXPECT_EQ(img[99], 0);
    EXPECT_EQ(img[100], 255);

    img = ramp();
    double f = 0.5;
    decreaseIntensity(img.data(), &f, &n, &one, &one, &status);
    EXPECT_EQ(img[101], 50);
    img = ramp();
    increaseIntensity(img.data(), &f, &n, &one, &one, &status);
    EXPECT_EQ(img[100], 150);
    EXPECT_EQ(img[200], 255);

    img = ramp();
    int t = 128;
    threshold(img.data(), &t, &n, &one, &one, &status);
    EXPECT_EQ(img[127], 0);
    EXPECT_EQ(img[128], 255);

    img = ramp();
    double g = 2;
    imgGamma(img.data(), &g, &n, &one, &one, &status);
    EXPECT_EQ(img[64], 127);
    img = ramp();
    g = 0.5;
    imgGamma(img.data(), &g, &n, &one, &one, &status);
    EXPECT_EQ(img[128], 64);
    EXPECT_EQ(img[0], 0);
    EXPECT_EQ(img[255], 255);
}

TEST(PointOps, IdentityParameters) {
    int n = 256, one = 1, status = 0;
    std::vector<int> img = ramp();
    double g = 1;
    imgGamma(img.data(), &g, &one, &n, &one, &status);
    EXPECT_EQ(img, ramp());
    double f = 0;
    decreaseIntensity(img.data(), &f, &n, &one, &one, &status);
    increaseIntensity(img.data(), &f, &n, &one, &one, &status);
    EXPECT_EQ(img, ramp());
    int lo = 0, hi = 255;
    decreaseContrast(img.data(), &lo, &hi, &n, &one, &one, &status);
    EXPECT_EQ(img, ramp());
    negative(img.data(), &n, &one, &one, &status);
    EXPECT_EQ(img[0], 255);
    negative(img.data(), &n, &one, &one, &status);
    EXPECT_EQ(img, ramp());
    EXPECT_EQ(status, 1);
}

TEST(PointOps, ExtremeParametersStayDefined) {
    int n = 256, one = 1, status = 0;
    for (double g : {0.0, -1.0, -0.0, 1e-300, 1e300}) {
        std::vector<int> img = ramp();
        imgGamma(img.data(), &g, &n, &one, &one, &status);
        EXPECT_EQ(status, 1);
    }
    for (double f : {1e300, -1e300, 1.0 / 0.0}) {
        std::vector<int> img = ramp();
        decreaseIntensity(img.data(), &f, &n, &one, &one, &status);
        increaseIntensity(img.data(), &f, &n, &one, &one, &status);
    }
    int lo = INT_MIN, hi = INT_MAX;
    std::vector<int> img = ramp();
    increaseContrast(img.data(), &lo, &hi, &n, &one, &one, &status);
    img = ramp();
    decreaseContrast(img.data(), &hi, &lo, &n, &one, &one, &status);
    EXPECT_EQ(img[0], INT_MAX);
}

TEST(PointOps, OutOfRangeSamplesKept) {
    std::vector<int> img = {-1, 256, 3};
    int n = 3, one = 1, status = 0;
    negative(img.data(), &n, &one, &one, &status);
    EXPECT_EQ(img, (std::vector<int>{-1, 256, 252}));
}

TEST(PointOps, ZeroExtentAndLookUpTable) {
    std::vector<int> img = {5, 6};
    int zero = 0, one = 1, two = 2, status = 0;
    negative(img.data(), &zero, &two, &one, &status);
    EXPECT_EQ(img, (std::vector<int>{5, 6}));
    EXPECT_EQ(status, 1);
    std::vector<int> zeros(256, 0), id = ramp();
    lookUpTable(img.data(), &two, &one, &one, id.data());
    EXPECT_EQ(img, (std::vector<int>{5, 6}));
    lookUpTable(img.data(), &two, &one, &one, zeros.data());
    EXPECT_EQ(img, (std::vector<int>{0, 0}));
}

}  // namespace

namespace {

// The two-image operations against their plain 64-bit formulas, on values
// concentrated at the int extremes and around the bounds.
long long clamp64(long long v) {
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : v);
}

int random_sample(std::mt19937 &gen) {
    static const int specials[] = {0, 1, -1, 255, 256, 254, INT_MAX, INT_MIN, INT_MAX - 1,
                                   INT_MIN + 1, 46340, 46341, -46341, 65536, -65536};
    switch (gen() % 4) {
        case 0: return specials[gen() % (sizeof specials / sizeof specials[0])];
        case 1: return static_cast<int>(gen() % 512) - 128;
        default: return static_cast<int>(gen());
    }
}

TEST(RegionOps, MatchPlainWideArithmetic) {
    std::mt19937 gen(7);
    const int n = 20000;
    std::vector<int> a(n), b(n);
    for (int i = 0; i < n; ++i) {
        a[i] = random_sample(gen);
        b[i] = random_sample(gen);
    }
    struct Op {
        const char *name;
        RegionFn fn;
        long long (*ref)(long long, long long);
    };
    const Op ops[] = {
        {"addition", addition, [](long long x, long long y) { long long v = x + y; return v > 255 ? 255 : clamp64(v); }},
        {"difference", difference, [](long long x, long long y) { long long v = x - y; return v < 0 ? 0 : clamp64(v); }},
        {"product", product, [](long long x, long long y) { long long v = x * y; return v > 255 ? 255 : clamp64(v); }},
        {"division", division, [](long long x, long long y) { return y == 0 ? 0 : clamp64(x / y); }},
        {"conjunction", conjunction, [](long long x, long long y) { long long v = x & y; return v > 255 ? 255 : v; }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        std::vector<int> out = a, second = b;
        int w = n, one = 1, status = 0;
        op.fn(out.data(), &w, &one, &one, second.data(), &w, &one, &one, &status);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(out[i], op.ref(a[i], b[i])) << a[i] << " op " << b[i];
    }
    std::vector<int> out = a;
    int w = n, one = 1, status = 0;
    average(out.data(), b.data(), &w, &one, &one, &status);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], clamp64(static_cast<long long>(a[i]) + b[i]));
}

}  // namespace

namespace {

// The intensity operations, whichever way they are evaluated, against the
// table of their definition (with saturating conversion), for factors on
// both sides of the range where the direct evaluation is used.
TEST(PointOps, IntensityMatchesItsTable) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::vector<double> factors = {0.0, 0.5, 1.0, -1.0, 1048576.0, -1048576.0, 1048577.0, 3e9, -3e9, 1e300};
    for (int i = 0; i < 50; ++i) factors.push_back(u(gen));
    std::vector<int> img;
    for (int v = -2; v <= 257; ++v) img.push_back(v);
    int n = static_cast<int>(img.size()), one = 1, status = 0;
    for (double f : factors) {
        SCOPED_TRACE(f);
        std::vector<int> dec = img, inc = img;
        decreaseIntensity(dec.data(), &f, &n, &one, &one, &status);
        increaseIntensity(inc.data(), &f, &n, &one, &one, &status);
        for (int i = 0; i < n; ++i) {
            const int v = img[i];
            if (v < 0 || v > 255) {
                EXPECT_EQ(dec[i], v);
                EXPECT_EQ(inc[i], v);
                continue;
            }
            const double prod = v * f;
            const double lo = v - prod, hi = v + prod;
            const long long tl = lo >= 2147483648.0 ? INT_MAX : (lo <= -2147483649.0 ? INT_MIN : static_cast<long long>(lo));
            const long long th = hi >= 2147483648.0 ? INT_MAX : (hi <= -2147483649.0 ? INT_MIN : static_cast<long long>(hi));
            EXPECT_EQ(dec[i], tl < 0 ? 0 : tl) << v;
            EXPECT_EQ(inc[i], th > 255 ? 255 : th) << v;
        }
    }
}

}  // namespace
