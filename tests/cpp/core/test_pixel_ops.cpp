// Two-image and point operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "core/simd_dispatch.h"

namespace {

using RegionFn = void (*)(int *, int *, int *, int *, int *, int *, int *, int *, int *);

// One pair of samples and the value the first must hold afterwards, applied to images of a single
// pixel.
struct BinaryCase {
    const char *name;
    RegionFn fn;
    int a, b, expected;
};

TEST(RegionOps, SampleRulesAndBounds) {
    // The bounds differ by operation. Addition and product are capped at 255 but may go negative:
    // -300 + 100 stays -200. Difference stops at 0 but has no cap at 255: 300 - 10 stays 290.
    // Results beyond int saturate, so INT_MIN / -1, which is 2^31, becomes INT_MAX. Division
    // truncates toward zero and yields 0 for a zero divisor.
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
        // The result replaces the first image in place, so a is both input and output. All six
        // extents can point at the same variable.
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
    // Samples are stored column by column, at y + height * x. Sample (1, 1) is a[5] and becomes
    // 15, while a[3] is row 3, below the second image, and stays 10.
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(a[y + 4 * x], (x < 2 && y < 3) ? 15 : 10) << y << "," << x;
}

TEST(RegionOps, SecondLargerIsAddressedByItsOwnExtents) {
    // 1 x 2 first image against a 3 x 3 second: (y, x) pairs must match.
    std::vector<int> a = {1, 2}, b = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    int w1 = 1, h1 = 2, d = 1, w2 = 3, h2 = 3, status = 0;
    // The second image's columns are 3 long, so rows 0 and 1 of its first column are 10 and 20,
    // giving 11 and 22. Stepping through it row by row would pair the 2 with 40 instead.
    addition(a.data(), &w1, &h1, &d, b.data(), &w2, &h2, &d, &status);
    EXPECT_EQ(a, (std::vector<int>{11, 22}));
}

TEST(RegionOps, DepthMismatchTouchesNothing) {
    std::vector<int> a(3, 7), b(1, 1);
    // status starts at 42, so the -1 must have been written by the call.
    int one = 1, three = 3, zero = 0, status = 42;
    difference(a.data(), &one, &one, &three, b.data(), &one, &one, &one, &status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(a, std::vector<int>(3, 7));
    // Empty images of different depths still fail.
    status = 0;
    // The depths are compared even when there is no pixel to process.
    product(a.data(), &zero, &zero, &three, b.data(), &zero, &zero, &one, &status);
    EXPECT_EQ(status, -1);
}

TEST(RegionOps, SelfCombination) {
    std::vector<int> img = {0, 17, 128, 255};
    int w = 2, h = 2, d = 1, status = 0;
    // The operands are separate buffers with equal contents, so no memory overlaps. x ^ x is 0,
    // while x & x and x | x return x, and the samples are small enough that the cap at 255 plays
    // no part.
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
    // Despite its name, average neither halves nor caps at 255: 200 + 100 gives 300.
    average(a.data(), b.data(), &n1, &one, &one, &status);
    EXPECT_EQ(a, (std::vector<int>{300, 8, 0}));
    EXPECT_EQ(status, 1);
    a = {200, 3, 0};
    status = -7;
    // The length is now in the second extent instead of the first; the result depends only on the
    // product of the three. status was set to -7 so that the 1 from the previous call cannot pass
    // for this one.
    maximum(a.data(), b.data(), &one, &n1, &one, &status);
    EXPECT_EQ(a, (std::vector<int>{200, 5, 0}));
    EXPECT_EQ(status, 1);
}

// Sample i holds the value i, so after a point operation img[v] is the result for input v. The
// expectations below index the picture that way.
std::vector<int> ramp() {
    std::vector<int> v(256);
    for (int i = 0; i < 256; ++i) v[i] = i;
    return v;
}

TEST(PointOps, WorkedExamples) {
    int n = 256, one = 1, status = 0;
    std::vector<int> img = ramp();
    int lo = 50, hi = 100;
    // Values below lo become 0, values from hi upward become 255, and those between become 255 *
    // (v - lo) / (hi - lo), truncated. 75 gives 6375 / 50 = 127 and 99 gives 12495 / 50 = 249.
    increaseContrast(img.data(), &lo, &hi, &n, &one, &one, &status);
    EXPECT_EQ(img[49], 0);
    EXPECT_EQ(img[50], 0);
    EXPECT_EQ(img[75], 127);
    EXPECT_EQ(img[99], 249);
    EXPECT_EQ(img[100], 255);

    img = ramp();
    // The reverse mapping squeezes 0..255 into lo..hi: 128 gives 50 + 128 * 50 / 255 = 50 + 25 =
    // 75.
    decreaseContrast(img.data(), &lo, &hi, &n, &one, &one, &status);
    EXPECT_EQ(img[128], 75);
    EXPECT_EQ(img[0], 50);
    EXPECT_EQ(img[255], 100);

    img = ramp();
    // With equal bounds the stretch becomes a step at 100. No value lies between the bounds, so
    // the division by hi - lo = 0 must not be reached.
    lo = 100;
    hi = 100;
    increaseContrast(img.data(), &lo, &hi, &n, &one, &one, &status);
    EXPECT_EQ(img[99], 0);
    EXPECT_EQ(img[100], 255);

    img = ramp();
    double f = 0.5;
    // 101 - 50.5 = 50.5 truncates to 50. Increasing by the same factor takes 200 to 300, which is
    // capped at 255.
    decreaseIntensity(img.data(), &f, &n, &one, &one, &status);
    EXPECT_EQ(img[101], 50);
    img = ramp();
    increaseIntensity(img.data(), &f, &n, &one, &one, &status);
    EXPECT_EQ(img[100], 150);
    EXPECT_EQ(img[200], 255);

    img = ramp();
    // The threshold itself belongs to the white side: 127 becomes 0 and 128 becomes 255.
    int t = 128;
    threshold(img.data(), &t, &n, &one, &one, &status);
    EXPECT_EQ(img[127], 0);
    EXPECT_EQ(img[128], 255);

    img = ramp();
    // The exponent is 1 / g. With g = 2, sample 64 gives 255 * sqrt(64 / 255), about 127.7, and so
    // 127. With g = 0.5 the base is squared, and 128 gives 16384 / 255, about 64.3, and so 64.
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
    // The same picture passes through the whole chain without being reset, so each step must leave
    // the ramp exactly as it was. A contrast range of 0..255 gives 0 + v * 255 / 255 = v, and two
    // negatives cancel.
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
    // A zero of either sign makes 1 / g infinite, and 1e-300 makes it 1e300, so results far beyond
    // int can arise. Only the status is checked here, since the point is that the call completes.
    for (double g : {0.0, -1.0, -0.0, 1e-300, 1e300}) {
        std::vector<int> img = ramp();
        imgGamma(img.data(), &g, &n, &one, &one, &status);
        EXPECT_EQ(status, 1);
    }
    // The last factor is infinity, and 0 times infinity is NaN, so sample 0 needs a conversion
    // that copes with it.
    for (double f : {1e300, -1e300, 1.0 / 0.0}) {
        std::vector<int> img = ramp();
        decreaseIntensity(img.data(), &f, &n, &one, &one, &status);
        increaseIntensity(img.data(), &f, &n, &one, &one, &status);
    }
    int lo = INT_MIN, hi = INT_MAX;
    std::vector<int> img = ramp();
    increaseContrast(img.data(), &lo, &hi, &n, &one, &one, &status);
    img = ramp();
    // The bounds are passed in reverse, lo = INT_MAX and hi = INT_MIN. Their difference does not
    // fit an int, so the formula needs wider arithmetic. Sample 0 adds nothing to lo and must come
    // out as INT_MAX.
    decreaseContrast(img.data(), &hi, &lo, &n, &one, &one, &status);
    EXPECT_EQ(img[0], INT_MAX);
}

TEST(PointOps, OutOfRangeSamplesKept) {
    std::vector<int> img = {-1, 256, 3};
    int n = 3, one = 1, status = 0;
    // Only samples within 0..255 are mapped: 3 becomes 252, while -1 and 256 stay as they are.
    negative(img.data(), &n, &one, &one, &status);
    EXPECT_EQ(img, (std::vector<int>{-1, 256, 252}));
}

TEST(PointOps, ZeroExtentAndLookUpTable) {
    std::vector<int> img = {5, 6};
    int zero = 0, one = 1, two = 2, status = 0;
    // A zero in any extent means no samples. The picture is untouched, yet the status still
    // reports success.
    negative(img.data(), &zero, &two, &one, &status);
    EXPECT_EQ(img, (std::vector<int>{5, 6}));
    EXPECT_EQ(status, 1);
    std::vector<int> zeros(256, 0), id = ramp();
    // lookUpTable has no status argument, so the picture is the only evidence. The identity table
    // must change nothing, and the table of zeros must clear both samples.
    lookUpTable(img.data(), &two, &one, &one, id.data());
    EXPECT_EQ(img, (std::vector<int>{5, 6}));
    lookUpTable(img.data(), &two, &one, &one, zeros.data());
    EXPECT_EQ(img, (std::vector<int>{0, 0}));
}

}  // namespace

namespace {

using vellumar::detail::CoreSimd;

// Runs body once on every code path the processor offers (the dispatch
// caps the level at what the processor has), then lifts the cap again.
template <typename Body>
void on_every_path(Body body) {
    const CoreSimd levels[] = {CoreSimd::portable, CoreSimd::avx2, CoreSimd::avx512,
                               CoreSimd::vbmi};
    const char *names[] = {"portable", "avx2", "avx512", "vbmi"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        // The cap is global state, so it has to be set before the body calls the library.
        vellumar::detail::limit_core_simd(levels[i]);
        // A failed ASSERT in the body returns only from the body, so the remaining paths are still
        // tried and the cap is still lifted below.
        body();
    }
    vellumar::detail::limit_core_simd(CoreSimd::vbmi);
}

// The two-image operations against their plain 64-bit formulas.
long long clamp64(long long v) {
    // Saturates to the int range, as with 2^31 becoming INT_MAX. The arithmetic before it must not
    // overflow 64 bits, which holds for sums, differences and products of two ints.
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : v);
}

// Values concentrated at the int extremes and around the bounds.
int wide_sample(std::mt19937 &gen) {
    // 46340 is the largest integer whose square fits an int; 46341 squared is 2147488281, which
    // does not.
    static const int specials[] = {0, 1, -1, 255, 256, 254, INT_MAX, INT_MIN, INT_MAX - 1,
                                   INT_MIN + 1, 46340, 46341, -46341, 65536, -65536};
    // A quarter of the draws are special values, a quarter lie in -128..383 around the ordinary
    // bounds, and half are arbitrary 32-bit patterns.
    switch (gen() % 4) {
        case 0: return specials[gen() % (sizeof specials / sizeof specials[0])];
        case 1: return static_cast<int>(gen() % 512) - 128;
        default: return static_cast<int>(gen());
    }
}

// Values within and just beyond 2^24, where the quotient may be taken in
// float, mostly ordinary samples so that whole vectors stay small.
int narrow_sample(std::mt19937 &gen) {
    // A float represents each integer up to 2^24 exactly, but not 2^24 + 1, so the special values
    // straddle that point on both sides of zero.
    const int m = 1 << 24;
    static const int specials[] = {0, 1, -1, m - 1, -(m - 1), m, -m, m + 1, -(m + 1), 255};
    // Five draws in eight are ordinary samples in 0..255. The rest are special values, values
    // across the whole -2^24..2^24 range, or values within 10000 of zero.
    switch (gen() % 8) {
        case 0: return specials[gen() % (sizeof specials / sizeof specials[0])];
        case 1: return static_cast<int>(gen() % (2u * m + 1)) - m;
        case 2: return static_cast<int>(gen() % 20001) - 10000;
        default: return static_cast<int>(gen() % 256);
    }
}

// ref computes the expected sample in 64 bits, so no formula can overflow before it is clamped. It
// is a plain function pointer, which is why the lambdas in the table capture nothing.
struct WideOp {
    const char *name;
    RegionFn fn;
    long long (*ref)(long long, long long);
};

long long at_most_255(long long v) { return v > 255 ? 255 : v; }

// The three bitwise formulas need no clamp, because combining two sign-extended ints gives a value
// that still fits an int. The others are clamped to int and then, for addition and product, capped
// at 255.
const WideOp kRegionOps[] = {
    {"addition", addition, [](long long x, long long y) { return at_most_255(clamp64(x + y)); }},
    {"difference", difference,
     [](long long x, long long y) { return x - y < 0 ? 0 : clamp64(x - y); }},
    {"product", product, [](long long x, long long y) { return at_most_255(clamp64(x * y)); }},
    {"division", division, [](long long x, long long y) { return y == 0 ? 0 : clamp64(x / y); }},
    {"conjunction", conjunction, [](long long x, long long y) { return at_most_255(x & y); }},
    {"disjunction", disjunction, [](long long x, long long y) { return at_most_255(x | y); }},
    {"xdisjunction", xdisjunction, [](long long x, long long y) { return at_most_255(x ^ y); }},
};

// Every region operation on every path, over shapes that share all
// extents (one flat run), only the height (one run per channel) or
// neither (one run per column), with odd and tiny sizes, against the
// row-column-channel transcription of the rule.
TEST(RegionOps, MatchPlainWideArithmetic) {
    struct Shape {
        int w1, h1, w2, h2, d;
    };
    const Shape shapes[] = {{20000, 1, 20000, 1, 1}, {1, 1, 1, 1, 1}, {3, 5, 3, 5, 1},
                            {33, 17, 33, 17, 3},     {9, 13, 5, 13, 3}, {5, 13, 9, 13, 1},
                            {9, 13, 9, 7, 3},        {7, 40, 11, 37, 1}, {4, 4, 2, 3, 3}};
    std::mt19937 gen(7);
    // Repeats all shapes with both generators: one stresses overflow, the other the limit of float
    // division.
    for (int (*draw)(std::mt19937 &) : {wide_sample, narrow_sample}) {
        for (const Shape &s : shapes) {
            SCOPED_TRACE(std::to_string(s.w1) + "x" + std::to_string(s.h1) + " vs " +
                         std::to_string(s.w2) + "x" + std::to_string(s.h2) + " x" +
                         std::to_string(s.d));
            std::vector<int> a(static_cast<std::size_t>(s.w1) * s.h1 * s.d),
                b(static_cast<std::size_t>(s.w2) * s.h2 * s.d);
            // The operands are drawn once per shape, so every operation and every path works on
            // the same data and a failure on only some paths points at those paths.
            for (int &v : a) v = draw(gen);
            for (int &v : b) v = draw(gen);
            for (const WideOp &op : kRegionOps) {
                SCOPED_TRACE(op.name);
                on_every_path([&] {
                    // The operation writes into its first image, so each path needs a new copy.
                    // The second copy is compared with b afterwards to show that this operand is
                    // only read.
                    std::vector<int> out = a, second = b;
                    int w1 = s.w1, h1 = s.h1, w2 = s.w2, h2 = s.h2, d1 = s.d, d2 = s.d, status = 0;
                    op.fn(out.data(), &w1, &h1, &d1, second.data(), &w2, &h2, &d2, &status);
                    ASSERT_EQ(status, 1);
                    ASSERT_EQ(second, b);
                    for (int c = 0; c < s.d; ++c)
                        for (int x = 0; x < s.w1; ++x)
                            for (int y = 0; y < s.h1; ++y) {
                                // Samples run down a column, then across columns, then across
                                // channels. For 4 x 4 x 3, row 2 of column 1 in channel 1 is at 2
                                // + 4 * (1 + 4) = 22. In the 2 x 3 partner the same position is at
                                // 2 + 3 * (1 + 2) = 11.
                                const std::size_t i =
                                    y + s.h1 * (x + s.w1 * static_cast<std::size_t>(c));
                                // Outside the area common to both images the first must keep its
                                // sample, which is why the expected value falls back to a[i].
                                const bool shared = y < s.h2 && x < s.w2;
                                const long long want =
                                    shared
                                        ? op.ref(a[i],
                                                 b[y +
                                                   s.h2 * (x + s.w2 * static_cast<std::size_t>(c))])
                                        : a[i];
                                ASSERT_EQ(out[i], want)
                                    << "at " << y << "," << x << "," << c << ": " << a[i];
                            }
                });
            }
        }
    }
}

// Quotients that land just beside an integer, with operands on both sides
// of the float limit: a = q * b + r for r in -1..1.
TEST(RegionOps, DivisionNearIntegers) {
    std::mt19937 gen(3);
    std::vector<int> a, b;
    for (int i = 0; i < 40000; ++i) {
        const long long divisor = static_cast<long long>(gen() % 70000) - 35000;
        // The largest quotient that keeps |q * divisor| near 2^24.
        const long long reach = ((1LL << 24) + 2) / (divisor == 0 ? 1 : std::llabs(divisor));
        const long long q = static_cast<long long>(gen() % (2 * reach + 1)) - reach;
        // With divisor 7 and q 3 this gives 20, 21 or 22, whose quotients are 2, 3 and 3. A
        // quotient rounded up instead of truncated would turn the first into 3.
        const long long num = q * divisor + static_cast<long long>(gen() % 3) - 1;
        a.push_back(static_cast<int>(clamp64(num)));
        b.push_back(static_cast<int>(divisor));
    }
    const int n = static_cast<int>(a.size());
    on_every_path([&] {
        std::vector<int> out = a, second = b;
        int w = n, one = 1, status = 0;
        division(out.data(), &w, &one, &one, second.data(), &w, &one, &one, &status);
        // The expectation comes from a and b, because out has been overwritten. Dividing in 64
        // bits keeps the reference itself free of overflow.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(out[i], b[i] == 0 ? 0 : clamp64(static_cast<long long>(a[i]) / b[i]))
                << a[i] << " / " << b[i];
    });
}

// Products around the 32-bit limit (46340^2 < 2^31 < 46341^2) among
// ordinary samples, so that whole vectors qualify for the 32-bit product.
TEST(RegionOps, ProductNearTheLimit) {
    std::mt19937 gen(9);
    // 65535 * 65535 is 4294836225, whose low 32 bits read as -131071, so a truncated product would
    // give a negative value instead of 255. -65536 * 32768 is exactly INT_MIN and must come
    // through unchanged.
    static const int edges[] = {46340, -46340, 46341, -46341, 46339, 65535, -65536, 32768};
    std::vector<int> a, b;
    for (int i = 0; i < 40000; ++i) {
        const auto draw = [&gen] {
            // About one draw in six is an edge value; the others lie in -300..299.
            return gen() % 6 == 0 ? edges[gen() % 8] : static_cast<int>(gen() % 600) - 300;
        };
        a.push_back(draw());
        b.push_back(draw());
    }
    const int n = static_cast<int>(a.size());
    on_every_path([&] {
        std::vector<int> out = a, second = b;
        int w = n, one = 1, status = 0;
        product(out.data(), &w, &one, &one, second.data(), &w, &one, &one, &status);
        for (int i = 0; i < n; ++i) {
            const long long p = static_cast<long long>(a[i]) * b[i];
            ASSERT_EQ(out[i], p > 255 ? 255 : clamp64(p)) << a[i] << " * " << b[i];
        }
    });
}

TEST(FlatOps, MatchPlainWideArithmetic) {
    std::mt19937 gen(5);
    // Covers the empty picture, lengths just below, at and beyond 16, and one long enough for many
    // vectors plus a remainder.
    for (int n : {0, 1, 15, 16, 33, 20001}) {
        SCOPED_TRACE(n);
        // The second operand is three samples longer than the first. Only the first n take part,
        // and the comparison with b below confirms that none are written.
        std::vector<int> a(n), b(n + 3);
        for (int &v : a) v = wide_sample(gen);
        for (int &v : b) v = wide_sample(gen);
        on_every_path([&] {
            std::vector<int> sum = a, most = a, second = b;
            int one = 1, w = n, status = 0;
            average(sum.data(), second.data(), &one, &w, &one, &status);
            maximum(most.data(), second.data(), &w, &one, &one, &status);
            EXPECT_EQ(second, b);
            for (int i = 0; i < n; ++i) {
                // The sum saturates at the int limits only; there is no cap at 255, unlike
                // addition.
                ASSERT_EQ(sum[i], clamp64(static_cast<long long>(a[i]) + b[i]));
                ASSERT_EQ(most[i], std::max(a[i], b[i]));
            }
        });
    }
}

}  // namespace

namespace {

// The intensity operations, whichever way they are evaluated, against the
// table of their definition (with saturating conversion), for factors on
// both sides of the range where the direct evaluation is used.
TEST(PointOps, IntensityMatchesItsTable) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    // 1048576 and 1048577 are neighbours, so the evaluation is checked on both sides of that
    // value, for whole factors as well as the random fractional ones added below.
    std::vector<double> factors = {0.0,        0.5,       1.0, -1.0, 1048576.0,
                                   -1048576.0, 1048577.0, 3e9, -3e9, 1e300};
    for (int i = 0; i < 50; ++i) factors.push_back(u(gen));
    std::vector<int> img;
    // Covers all 256 ordinary samples and two on each side, which must come back unchanged.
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
            // Conversion truncates toward zero, so values down to just above -2147483649 still
            // convert to INT_MIN. Only from that point on is saturation needed. Casting a double
            // outside the int range directly to int would be undefined.
            const long long tl = lo >= 2147483648.0
                                     ? INT_MAX
                                     : (lo <= -2147483649.0 ? INT_MIN : static_cast<long long>(lo));
            const long long th = hi >= 2147483648.0
                                     ? INT_MAX
                                     : (hi <= -2147483649.0 ? INT_MIN : static_cast<long long>(hi));
            // Decreasing has only the lower bound and increasing only the upper one. With f = -1,
            // sample 200 decreases to 400, which is kept. With f = -3 it increases to -400, which
            // is kept too.
            EXPECT_EQ(dec[i], tl < 0 ? 0 : tl) << v;
            EXPECT_EQ(inc[i], th > 255 ? 255 : th) << v;
        }
    }
}

}  // namespace

namespace {

// The built point operations on every path against their table formulas
// (with saturating conversion), on pictures of assorted lengths that hold
// every sample value and a few samples outside 0..255, for parameters
// whose tables fit a byte and parameters whose tables do not.
long long saturate(double v) {
    // Must come first: a NaN fails both comparisons below and would reach the cast, whose result
    // is then undefined.
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return INT_MAX;
    if (v <= -2147483649.0) return INT_MIN;
    return static_cast<long long>(v);
}

std::vector<int> mixed_picture(std::mt19937 &gen, int n) {
    static const int outside[] = {-1, 256, INT_MIN, INT_MAX, -256, 511, 1000};
    std::vector<int> img(n);
    for (int i = 0; i < n; ++i) {
        // About one sample in fifty lies outside 0..255, so most vectors hold only ordinary
        // samples while some are mixed.
        const bool odd_one = gen() % 50 == 0;
        img[i] = odd_one ? outside[gen() % 7] : static_cast<int>(gen() % 256);
    }
    return img;
}

// Binds one operation and its parameters to the formula for its result. entry is consulted only
// for samples in 0..255.
struct PointCase {
    std::string name;
    // std::function rather than a function pointer, because the lambdas capture their parameters.
    std::function<void(int *, int *, int *, int *, int *)> run;  // img, n1, n2, n3, status
    std::function<long long(int)> entry;
};

std::vector<PointCase> point_cases() {
    std::vector<PointCase> cases;
    cases.push_back({"negative",
                     [](int *p, int *a, int *b, int *c, int *s) { negative(p, a, b, c, s); },
                     [](int v) { return 255LL - v; }});
    // The negative factors produce entries too large for a byte: decreasing 255 by -0.5 gives
    // 382.5, truncated to 382. A factor of 1.5 drives every positive sample below 0, where it is
    // clipped.
    for (double f : {0.3, 0.0, 1.0, 1.5, -0.5, -3.0}) {
        cases.push_back({"decreaseIntensity " + std::to_string(f),
                         [f](int *p, int *a, int *b, int *c, int *s) {
                             // The captured value is const inside the lambda while the operation
                             // takes a non-const pointer, so it gets a local copy.
                             double fv = f;
                             decreaseIntensity(p, &fv, a, b, c, s);
                         },
                         [f](int v) {
                             const long long t = saturate(v - v * f);
                             return t < 0 ? 0 : t;
                         }});
        cases.push_back({"increaseIntensity " + std::to_string(f),
                         [f](int *p, int *a, int *b, int *c, int *s) {
                             double fv = f;
                             increaseIntensity(p, &fv, a, b, c, s);
                         },
                         [f](int v) {
                             const long long t = saturate(v + v * f);
                             return t > 255 ? 255 : t;
                         }});
    }
    // Includes equal and reversed bounds and ranges wider than 0..255. Decreasing to -10..300
    // sends 0 to -10 and 255 to 300, neither of which fits a byte. Reversed bounds map downward:
    // with 200 and 40, sample 128 gives 200 - 80 = 120.
    const int bounds[][2] = {{40, 200}, {100, 100}, {200, 40}, {-10, 300}, {0, 255}, {-100, 400}};
    for (const auto &lh : bounds) {
        const long long lo = lh[0], hi = lh[1];
        const std::string tag = std::to_string(lo) + ".." + std::to_string(hi);
        cases.push_back({"increaseContrast " + tag,
                         [lo, hi](int *p, int *a, int *b, int *c, int *s) {
                             int l = static_cast<int>(lo), h = static_cast<int>(hi);
                             increaseContrast(p, &l, &h, a, b, c, s);
                         },
                         [lo, hi](int v) -> long long {
                             // Testing hi first keeps the divisor positive below. With 200 and 40,
                             // samples from 40 upward give 255 and the rest are under 200 and give
                             // 0, so the division is never reached; equal bounds behave likewise.
                             if (v >= hi) return 255;
                             if (v < lo) return 0;
                             return (255 * (v - lo)) / (hi - lo);
                         }});
        cases.push_back({"decreaseContrast " + tag,
                         [lo, hi](int *p, int *a, int *b, int *c, int *s) {
                             int l = static_cast<int>(lo), h = static_cast<int>(hi);
                             decreaseContrast(p, &l, &h, a, b, c, s);
                         },
                         [lo, hi](int v) { return lo + (v * (hi - lo)) / 255; }});
    }
    // Thresholds of 0 and below turn every ordinary sample white, and those from 256 upward turn
    // every one black.
    for (int t : {128, 0, 1, 255, 256, -5, 1000}) {
        cases.push_back({"threshold " + std::to_string(t),
                         [t](int *p, int *a, int *b, int *c, int *s) {
                             int tv = t;
                             threshold(p, &tv, a, b, c, s);
                         },
                         [t](int v) { return v < t ? 0LL : 255LL; }});
    }
    // g = -1 inverts the base, so sample 0 gives infinity, saturated to INT_MAX, and small samples
    // exceed a byte. g = 0 makes the exponent infinite: bases below 1 go to 0, while 255 stays 255
    // because 1 to any power is 1.
    for (double g : {2.2, 0.5, 1.0, 3.7, -1.0, 0.0}) {
        cases.push_back({"imgGamma " + std::to_string(g),
                         [g](int *p, int *a, int *b, int *c, int *s) {
                             double gv = g;
                             imgGamma(p, &gv, a, b, c, s);
                         },
                         [g](int v) {
                             const double base = v / 255.0, exponent = 1 / g;
                             return saturate(255 * std::pow(base, exponent));
                         }});
    }
    return cases;
}

TEST(PointOps, MatchTheirTablesOnEveryPath) {
    std::mt19937 gen(13);
    const std::vector<PointCase> cases = point_cases();
    for (int n : {1, 15, 16, 17, 31, 32, 33, 100, 4099}) {
        SCOPED_TRACE(n);
        std::vector<int> img = mixed_picture(gen, n);
        // Plants every ordinary value once the picture is long enough, which applies to 4099 only.
        // The largest position is 255 * 13 = 3315, so the positions never wrap or collide.
        if (n >= 256)
            for (int v = 0; v < 256; ++v) img[v * 13 % n] = v;
        for (const PointCase &pc : cases) {
            SCOPED_TRACE(pc.name);
            on_every_path([&] {
                std::vector<int> out = img;
                int w = n, one = 1, status = 0;
                pc.run(out.data(), &one, &w, &one, &status);
                ASSERT_EQ(status, 1);
                for (int i = 0; i < n; ++i) {
                    const int v = img[i];
                    // As unsigned, a negative sample becomes very large, so one comparison rejects
                    // both sides of 0..255. Such samples must be returned unchanged.
                    const long long want = static_cast<unsigned>(v) <= 255u ? pc.entry(v) : v;
                    ASSERT_EQ(out[i], want) << "sample " << v << " at " << i;
                }
            });
        }
    }
}

// The caller's table on every path: tables as long as the largest sample
// needs and no longer (the allocation is exact, so a read past the entries
// the image uses is caught by the address sanitiser), tables whose entries
// do not fit a byte, samples beyond 255 with a longer table, and pictures
// whose largest sample grows along the picture.
TEST(PointOps, LookUpTableMatchesPlainLookUp) {
    std::mt19937 gen(17);
    // Describes a table and the samples that index it; the length of the picture varies separately
    // below.
    struct Case {
        const char *name;
        int top;        // largest sample, so the table has top + 1 entries
        int odd_entry;  // index of an entry outside 0..255, or -1
        bool growing;   // samples rise along the picture
    };
    const Case cases[] = {{"byte table", 255, -1, false}, {"short table", 9, -1, false},
                          {"growing samples", 255, -1, true}, {"wide entry late", 255, 200, true},
                          {"wide entry", 255, 3, false},   {"long table", 700, -1, false},
                          {"one entry", 0, -1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> table(static_cast<std::size_t>(c.top) + 1);
        for (int &e : table) e = static_cast<int>(gen() % 256);
        // 1000 does not fit a byte, so a path that narrows the entries would return a wrong value
        // wherever this index occurs.
        if (c.odd_entry >= 0) table[c.odd_entry] = 1000;
        for (int n : {1, 31, 32, 33, 97, 5000}) {
            SCOPED_TRACE(n);
            std::vector<int> img(n);
            for (int i = 0; i < n; ++i) {
                // For growing pictures the upper limit rises with the position. With top 255 and n
                // 5000 it is 0 at the start, 127 at index 2499 and 255 at the end. Sample 200, the
                // wide entry's index, cannot occur before index 3921, so a decision based on the
                // early samples alone would miss it.
                const int reach = c.growing ? (c.top * (i + 1)) / n : c.top;
                img[i] = static_cast<int>(gen() % (static_cast<unsigned>(reach) + 1));
            }
            // Ensures that the last table entry is used at every length, including n = 1, where
            // this is the only sample.
            img[n - 1] = c.top;
            on_every_path([&] {
                std::vector<int> out = img;
                int w = n, one = 1;
                lookUpTable(out.data(), &w, &one, &one, table.data());
                // Indexes with the original sample, because out was overwritten in place.
                for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], table[img[i]]) << i;
            });
        }
    }
}

}  // namespace
