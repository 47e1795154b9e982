// Correlation with per-term truncation and edge replication; padding.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "filters/conv_fixed.h"
#include "filters/conv_narrow.h"
#include "paths.h"

namespace {

struct Img {
    int w, h, d;
    std::vector<int> v;
    int &at(int y, int x, int c = 0) { return v[y + h * x + h * w * c]; }
};

// Truncation toward zero, with NaN as 0 and values beyond the int range
// saturated (the library's rule for the cases the plain conversion leaves
// undefined).
int truncate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

// Plain per-sample reading of the definition.
std::vector<int> reference(const Img &img, const std::vector<double> &k, int kw, int kh,
                           int offset) {
    std::vector<int> out(img.v.size());
    auto clampi = [](int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    for (int c = 0; c < img.d; ++c)
        for (int x = 0; x < img.w; ++x)
            for (int y = 0; y < img.h; ++y) {
                int acc = 0;
                for (int kk = 0; kk < kw; ++kk)
                    for (int l = 0; l < kh; ++l) {
                        int xs = clampi(x - kw / 2 + kk, img.w), ys = clampi(y - kh / 2 + l, img.h);
                        const double product =
                            img.v[ys + img.h * xs + img.h * img.w * c] * k[l + kh * kk];
                        acc = truncate(acc + product);
                    }
                const long long v = static_cast<long long>(acc) + offset;
                out[y + img.h * x + img.h * img.w * c] = v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
            }
    return out;
}

std::vector<int> run(Img &img, std::vector<double> k, int kw, int kh, int offset) {
    std::vector<int> out(img.v.size(), -7);
    convolution(img.v.data(), &img.w, &img.h, &img.d, k.data(), &kw, &kh, &offset, out.data());
    return out;
}

TEST(Convolution, NinthKernelTruncatesEveryTerm) {
    Img img{5, 4, 1, std::vector<int>(20, 100)};
    std::vector<double> ninth(9, 1.0 / 9.0);
    EXPECT_EQ(run(img, ninth, 3, 3, 0), std::vector<int>(20, 99));
    EXPECT_EQ(run(img, ninth, 3, 3, 1), std::vector<int>(20, 100));
}

TEST(Convolution, TermOrderIsColumnsOuterRowsInner) {
    // Column-outer order: 0 + 10*0.55 -> 5, 5 + 10*0.55 -> 10, then the
    // second column's weight -0.95 on 10 -> 0 (and row-outer order gives 1).
    Img img{1, 1, 1, {10}};
    const std::vector<double> k = {0.55, 0.55, -0.95, 0.0};  // 2 x 2, column-major
    // All four positions read the single sample.
    std::vector<int> got = run(img, k, 2, 2, 0);
    EXPECT_EQ(got, reference(img, k, 2, 2, 0));
    EXPECT_EQ(got[0], 0);
}

TEST(Convolution, OriginOrientationAndBorders) {
    Img row{4, 1, 1, {50, 40, 20, 10}};
    // One row, three columns 1, 0, -1: sample(x-1) - sample(x+1), replicated.
    EXPECT_EQ(run(row, {1.0, 0.0, -1.0}, 3, 1, 0), (std::vector<int>{10, 30, 30, 10}));
    // Reversed weights: negative sums clip to 0.
    EXPECT_EQ(run(row, {-1.0, 0.0, 1.0}, 3, 1, 0), (std::vector<int>{0, 0, 0, 0}));

    // 2 x 2 kernel with weight only at (0, 0): reads the pixel above-left.
    Img sq{3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    EXPECT_EQ(run(sq, {1.0, 0.0, 0.0, 0.0}, 2, 2, 0),
              (std::vector<int>{1, 1, 2, 1, 1, 2, 4, 4, 5}));
    // Weight at (1, 1), the origin: the identity.
    EXPECT_EQ(run(sq, {0.0, 0.0, 0.0, 1.0}, 2, 2, 0), sq.v);
}

TEST(Convolution, IdentityNegativeOffsetAndClipping) {
    std::mt19937 rng(5);
    Img img{6, 5, 3, std::vector<int>(90)};
    for (int &v : img.v) v = static_cast<int>(rng() % 256);
    EXPECT_EQ(run(img, {1.0}, 1, 1, 0), img.v);
    std::vector<int> neg = run(img, {-1.0}, 1, 1, 255);
    for (size_t i = 0; i < neg.size(); ++i) EXPECT_EQ(neg[i], 255 - img.v[i]);
    std::vector<int> dark = run(img, {1.0}, 1, 1, -300);
    EXPECT_EQ(dark, std::vector<int>(90, 0));
    EXPECT_EQ(run(img, {3.0}, 1, 1, 0), reference(img, {3.0}, 1, 1, 0));
    // Huge and non-finite weights saturate or count 0 instead of overflowing.
    EXPECT_EQ(run(img, {1e300}, 1, 1, 0)[0], img.v[0] == 0 ? 0 : 255);
    EXPECT_EQ(run(img, {std::nan("")}, 1, 1, 7), std::vector<int>(90, 7));
}

TEST(Convolution, MatchesReferenceOnRandomKernels) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 60; ++trial) {
        Img img{1 + static_cast<int>(rng() % 7), 1 + static_cast<int>(rng() % 7),
                1 + static_cast<int>(rng() % 3), {}};
        img.v.resize(static_cast<size_t>(img.w) * img.h * img.d);
        for (int &v : img.v) v = static_cast<int>(rng() % 256);
        int kw = 1 + static_cast<int>(rng() % 9), kh = 1 + static_cast<int>(rng() % 9);
        std::vector<double> k(static_cast<size_t>(kw) * kh);
        for (double &x : k) x = (static_cast<int>(rng() % 2001) - 1000) / 997.0;
        int offset = static_cast<int>(rng() % 101) - 50;
        SCOPED_TRACE(testing::Message() << img.w << "x" << img.h << "x" << img.d << " kernel "
                                        << kw << "x" << kh);
        EXPECT_EQ(run(img, k, kw, kh, offset), reference(img, k, kw, kh, offset));
    }
}

// Columns long enough for the blocked vector rows and their remainders,
// every kernel shape up to 9 x 9, and the cases the vector path must
// treat like the scalar one: sums that saturate, NaN and infinite
// weights, samples and offsets at the ends of the int range.
TEST(Convolution, MatchesReferenceOnEveryPath) {
    std::mt19937 rng(23);
    const int specials[] = {INT_MIN, -1000, -1, 0, 255, 256, 70000, INT_MAX};
    on_every_path([&] {
        for (int trial = 0; trial < 150; ++trial) {
            const int kind = trial % 5;  // 0, 1: plain; 2: big weights; 3: non-finite; 4: wide samples
            Img img{trial % 17 == 0 ? 1 : 1 + static_cast<int>(rng() % 11),
                    trial % 13 == 0 ? 1 : 1 + static_cast<int>(rng() % 90), trial % 3 == 0 ? 3 : 1, {}};
            img.v.resize(static_cast<size_t>(img.w) * img.h * img.d);
            for (int &v : img.v) v = static_cast<int>(rng() % 256);
            if (kind == 4)
                for (int &v : img.v)
                    if (rng() % 3 == 0) v = specials[rng() % 8];
            int kw = 1 + static_cast<int>(rng() % 9), kh = 1 + static_cast<int>(rng() % 9);
            std::vector<double> k(static_cast<size_t>(kw) * kh);
            for (double &x : k) x = (static_cast<int>(rng() % 2001) - 1000) / 997.0;
            if (kind == 2)
                for (double &x : k) x *= 1e7;
            if (kind == 3) k[rng() % k.size()] = rng() % 2 ? std::nan("") : -INFINITY;
            int offset = rng() % 10 == 0 ? specials[rng() % 8] : static_cast<int>(rng() % 101) - 50;
            SCOPED_TRACE(testing::Message() << img.w << "x" << img.h << "x" << img.d << " kernel "
                                            << kw << "x" << kh << " kind " << kind);
            EXPECT_EQ(run(img, k, kw, kh, offset), reference(img, k, kw, kh, offset));
        }
    });
}

// Column heights around the vector blocks of the double path (a last
// block that overlaps the one before it, columns shorter than a block)
// and kernels as tall as or taller than the picture, so every row reads
// replicated edge rows; checked and unchecked sums.
TEST(Convolution, MatchesReferenceAcrossBlockEdges) {
    std::mt19937 rng(29);
    const int heights[] = {1, 3, 4, 5, 7, 31, 32, 33, 36, 63, 64, 65, 97};
    const int tall[] = {1, 2, 7, 40};
    on_every_path([&] {
        for (int h : heights)
            for (int kh : tall) {
                Img img{5, h, 1, std::vector<int>(static_cast<size_t>(5 * h))};
                for (int &v : img.v) v = static_cast<int>(rng() % 256);
                if (kh == 40) img.v[rng() % img.v.size()] = INT_MAX;
                const int kw = 3;
                std::vector<double> k(static_cast<size_t>(kw) * kh);
                for (double &x : k) x = (static_cast<int>(rng() % 2001) - 1000) / 997.0;
                SCOPED_TRACE(testing::Message() << "height " << h << " kernel 3x" << kh);
                EXPECT_EQ(run(img, k, kw, kh, 5), reference(img, k, kw, kh, 5));
            }
    });
}

// Kernels of weights >= 0 or of whole weights on pictures of bytes take
// the integer form when it is proven exact: smoothing kernels, random
// non-negative weights, exact binary fractions, weights of 1 and more,
// zeros, whole weights of both signs, half of them mirrored left to right
// (repeated columns share their sums); samples outside 0..255 in one
// column, extreme offsets, columns shorter than a vector and kernels
// larger than the picture.
TEST(Convolution, MatchesReferenceOnTheIntegerForm) {
    std::mt19937 rng(31);
    const int offsets[] = {0, 0, 0, 7, -40, 300, INT_MIN, INT_MAX};
    on_every_path([&] {
        for (int trial = 0; trial < 48; ++trial) {
            const int kind = trial % 6;  // 0: smoothing; 1: random; 2: sixteenths; 3: large; 4: wide samples; 5: whole
            const int d = trial % 3 == 0 ? 3 : 1;
            // Tall pictures, some one to three columns wide; every seventh
            // short and wide (columns shorter than a vector).
            const bool wide = trial % 7 == 3;
            int w = trial % 11 == 0 ? 1 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 40);
            const int h = wide ? 1 + static_cast<int>(rng() % 20) : 16384 / (w * d) + 1 + static_cast<int>(rng() % 90);
            if (wide) w = 16384 / (h * d) + 1 + static_cast<int>(rng() % 20);
            Img img{w, h, d, std::vector<int>(static_cast<size_t>(w) * h * d)};
            for (int &v : img.v) v = static_cast<int>(rng() % 256);
            if (kind == 4) img.at(static_cast<int>(rng() % h), static_cast<int>(rng() % w)) = rng() % 2 ? 256 : -1;
            const int kw = 1 + static_cast<int>(rng() % 7), kh = trial % 13 == 0 ? 60 : 1 + static_cast<int>(rng() % 7);
            std::vector<double> k(static_cast<size_t>(kw) * kh);
            double sum = 0;
            for (double &x : k) {
                switch (kind) {
                case 2: x = static_cast<int>(rng() % 5) / 16.0; break;
                case 3: x = static_cast<int>(rng() % 40) / 7.0; break;
                case 5: x = static_cast<int>(rng() % 19) - 9; break;
                default: x = rng() % 6 == 0 ? 0.0 : std::exp(-static_cast<double>(rng() % 1000) / 300.0);
                }
                sum += x;
            }
            if (trial % 2 == 0)  // mirrored left to right: repeated kernel columns
                for (int c = 0; c < kw / 2; ++c)
                    for (int l = 0; l < kh; ++l) {
                        double &right = k[static_cast<size_t>(l + kh * (kw - 1 - c))];
                        sum += k[static_cast<size_t>(l + kh * c)] - right;
                        right = k[static_cast<size_t>(l + kh * c)];
                    }
            if (kind == 0 || kind == 4)
                for (double &x : k) x /= sum;
            const int offset = offsets[rng() % 8];
            SCOPED_TRACE(testing::Message() << img.w << "x" << img.h << "x" << img.d << " kernel " << kw
                                            << "x" << kh << " kind " << kind << " offset " << offset);
            EXPECT_EQ(run(img, k, kw, kh, offset), reference(img, k, kw, kh, offset));
        }
    });
}

// A result too large for the cache is streamed out column by column
// (each column starting at another alignment); a sample outside 0..255
// in the last column sends the whole channel back to the double path
// after most of it was streamed.
TEST(Convolution, LargePicturesStreamAndFallBack) {
    std::mt19937 rng(43);
    Img img{701, 2999, 1, std::vector<int>(701u * 2999u)};
    for (int &v : img.v) v = static_cast<int>(rng() % 256);
    const std::vector<double> symmetric = {0.0625, 0.125, 0.0625, 0.125, 0.25, 0.125, 0.0625, 0.125, 0.0625};
    const std::vector<double> skewed = {0.05, 0.1, 0.15, 0.1, 0.2, 0.1, 0.05, 0.1, 0.1};
    Img odd = img;
    odd.at(1500, 700) = 300;
    for (const auto *k : {&symmetric, &skewed}) {
        const std::vector<int> want = reference(img, *k, 3, 3, 3), want_odd = reference(odd, *k, 3, 3, 3);
        on_every_path([&] {
            EXPECT_EQ(run(img, *k, 3, 3, 3), want);
            EXPECT_EQ(run(odd, *k, 3, 3, 3), want_odd);
        });
    }
}

// The integer form's terms against the double chain itself: for every
// accumulator the kernel can reach and every sample value, a term adds
// exactly (s * mul) >> shift. The plan refuses what it cannot prove.
TEST(Convolution, IntegerTermsEqualTheDoubleTerms) {
    using vellumar::detail::FixedTerm;
    using vellumar::detail::NarrowTerm;
    using vellumar::detail::plan_fixed_terms;
    using vellumar::detail::plan_narrow_terms;
    std::mt19937 rng(37);
    int accepted = 0, accepted_narrow = 0;
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<double> k(9);
        double sum = 0;
        for (double &x : k) sum += (x = static_cast<double>(rng() % 100000) / 1000.0);
        for (double &x : k) x = trial % 2 ? x / sum : x / 50.0;  // normalised, or up to 2
        std::vector<FixedTerm> terms(k.size());
        if (!plan_fixed_terms(k.data(), 9, terms.data())) continue;
        ++accepted;
        // The 16-bit terms, where the plan gives them, are the same terms.
        std::vector<NarrowTerm> narrow(k.size());
        const bool narrowed = plan_narrow_terms(terms.data(), 9, narrow.data());
        accepted_narrow += narrowed;
        int bound = 0;
        for (double x : k) bound += static_cast<int>(255.0 * x);
        for (size_t j = 0; j < k.size(); ++j)
            for (int s = 0; s < 256; ++s) {
                const int term = static_cast<int>((static_cast<unsigned>(s) * terms[j].mul) >> terms[j].shift);
                if (narrowed) {
                    const unsigned high = (static_cast<unsigned>(s << 8) * narrow[j].mul) >> 16;
                    ASSERT_EQ(static_cast<int>(high >> narrow[j].shift), term) << "weight " << k[j] << " sample " << s;
                }
                for (int acc = 0; acc + term <= bound; ++acc)
                    ASSERT_EQ(truncate(acc + static_cast<double>(s) * k[j]), acc + term)
                        << "weight " << k[j] << " sample " << s << " acc " << acc;
            }
    }
    EXPECT_GT(accepted, 50);
    EXPECT_GT(accepted_narrow, 20);
    // Terms that need more than 16 bits, or add up to more, or wrap
    // (negative whole weights) have no 16-bit form.
    const double wider[][2] = {{300.0, 0.0}, {200.0, 100.0}, {-1.0, 2.0}, {0.25, 300.25}};
    for (const auto &r : wider) {
        FixedTerm f[2];
        NarrowTerm n[2];
        ASSERT_TRUE(plan_fixed_terms(r, 2, f)) << r[0] << ", " << r[1];
        EXPECT_FALSE(plan_narrow_terms(f, 2, n)) << r[0] << ", " << r[1];
    }
    // Whole weights of both signs (and -0.0): the plain dot product, in
    // 32-bit terms that wrap and sum back to it.
    const double whole[] = {-3.0, 5.0, -0.0, 2048.0, -1.0};
    FixedTerm w[5];
    ASSERT_TRUE(plan_fixed_terms(whole, 5, w));
    for (int s : {0, 1, 77, 255}) {
        unsigned sum = 0;
        for (int j = 0; j < 5; ++j) sum += (static_cast<unsigned>(s) * w[j].mul) >> w[j].shift;
        EXPECT_EQ(static_cast<int>(sum), s * (-3 + 5 + 2048 - 1));
    }
    // Negative fractions, non-finite and huge weights; a product just
    // below an integer (1 * w = 1 - 2^-53), which a sum could round up;
    // whole weights whose magnitudes add up to too much.
    FixedTerm t[2];
    const double refused[][2] = {{0.5, -0.25}, {std::nan(""), 0.5}, {INFINITY, 0.0}, {1e10, 0.0},
                                 {std::nextafter(1.0, 0.0), 0.5}, {3e6, -2.0}, {2e6, -2e6}};
    for (const auto &r : refused) EXPECT_FALSE(plan_fixed_terms(r, 2, t)) << r[0] << ", " << r[1];

    // 3 * w = 1 - 2^-24 exactly, and (3 * mul) >> shift gives its 0; but
    // after 200 * 4e6 = 8e8, whose spacing is 2^-23, the sum ties and
    // rounds up to 8e8 + 1. The plan must refuse such a kernel.
    const double big[] = {4e6, 11184810.0 / 33554432.0};
    EXPECT_FALSE(plan_fixed_terms(big, 2, t));
    Img col{1, 20000, 1, std::vector<int>(20000)};
    for (int y = 0; y < col.h; ++y) col.v[y] = y % 2 ? 3 : 200;
    const std::vector<double> kernel(big, big + 2);
    const std::vector<int> got = run(col, kernel, 1, 2, -800000000);
    EXPECT_EQ(got, reference(col, kernel, 1, 2, -800000000));
    EXPECT_EQ(got[1], 1);
}

TEST(Convolution, EmptyKernelAndEmptyImage) {
    Img img{2, 2, 1, {1, 2, 3, 4}};
    EXPECT_EQ(run(img, {1.0}, 0, 1, 300), std::vector<int>(4, 255));
    EXPECT_EQ(run(img, {1.0}, 1, -1, 42), std::vector<int>(4, 42));
    Img empty{0, 3, 1, {5}};
    EXPECT_EQ(run(empty, {1.0}, 1, 1, 0), std::vector<int>(1, -7));
}

struct PadCase {
    int w, h, pw, ph;
};

TEST(Padding, CentresSourceAndKeepsBorder) {
    const PadCase cases[] = {{4, 1, 7, 1}, {3, 2, 4, 5}, {2, 2, 2, 2}, {5, 5, 3, 3}, {5, 2, 8, 1}};
    for (const auto &pc : cases) {
        SCOPED_TRACE(testing::Message() << pc.w << "x" << pc.h << " -> " << pc.pw << "x" << pc.ph);
        const int d = 2;
        std::vector<int> src(static_cast<size_t>(pc.w) * pc.h * d);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int>(i) + 1;
        std::vector<int> padded(static_cast<size_t>(pc.pw) * pc.ph * d, -1);
        int w = pc.w, h = pc.h, dd = d, pw = pc.pw, ph = pc.ph;
        padding(src.data(), &w, &h, &dd, &pw, &ph, padded.data());
        const int xoff = (pc.pw - pc.w) / 2, yoff = (pc.ph - pc.h) / 2;
        for (int c = 0; c < d; ++c)
            for (int x = 0; x < pc.pw; ++x)
                for (int y = 0; y < pc.ph; ++y) {
                    const int sx = x - xoff, sy = y - yoff;
                    const bool from_src = sx >= 0 && sx < pc.w && sy >= 0 && sy < pc.h;
                    EXPECT_EQ(padded[y + pc.ph * x + pc.ph * pc.pw * c],
                              from_src ? src[sy + pc.h * sx + pc.h * pc.w * c] : -1)
                        << y << "," << x << "," << c;
                }
    }
}

TEST(Padding, WidthFourToSevenLeavesOneColumnLeftTwoRight) {
    std::vector<int> src = {1, 2, 3, 4}, padded(7, 0);
    int w = 4, h = 1, d = 1, pw = 7, ph = 1;
    padding(src.data(), &w, &h, &d, &pw, &ph, padded.data());
    EXPECT_EQ(padded, (std::vector<int>{0, 1, 2, 3, 4, 0, 0}));
}

}  // namespace
