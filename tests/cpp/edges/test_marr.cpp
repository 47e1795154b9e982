// Marr-Hildreth detector: the mask response against a direct per-pixel
// sum, zero crossings, and the two-scale entry point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"
#include "edges/edges_internal.h"
#include "variants.h"

namespace {

// response(y, x) = sum, mask rows outer and columns inner, of the terms
// whose sample lies inside the image.
std::vector<float> ref_convolution(const std::vector<int> &img, const std::vector<float> &mask,
                                   int KR, int KC, int H, int W, int D) {
    std::vector<float> out(img.size(), 0.0f);
    // An empty mask has no terms, so the response is 0 everywhere.
    if (KR <= 0) return out;
    // Halves round down, so an even side reaches further back than forward: with KR = 4, hr is 2
    // and the rows run from y - 2 to y + 1.
    const int hr = KR / 2, hc = KC / 2;
    for (int c = 0; c < D; ++c)
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y) {
                double sum = 0.0;
                // The order of the loops is part of the expected result: double additions round,
                // so another order could change the last bits that the tests compare.
                for (int a = 0; a < KR; ++a)
                    for (int b = 0; b < KC; ++b) {
                        const int yy = y - hr + a, xx = x - hc + b;
                        // Terms outside the image are dropped; the edge samples are not repeated
                        // and the sum is not rescaled.
                        if (yy < 0 || yy >= H || xx < 0 || xx >= W) continue;
                        // Masks and images are both stored column by column, so the row index
                        // moves fastest: a + KR * b here, y + H * x in the image.
                        sum += mask[a + KR * b] * static_cast<double>(img[yy + H * xx + H * W * c]);
                    }
                // The sum is narrowed to float once, after the last term. Narrowing each term
                // would give other bits.
                out[y + H * x + H * W * c] = static_cast<float>(sum);
            }
    return out;
}

// Builds the full n x n mask, each entry being LoG of its distance from the centre (r, r). Scale
// 1.0 has radius 3, so the mask is 7 x 7 with -2 in the middle.
std::vector<float> log_mask(double s, int *n) {
    const int r = static_cast<int>(vellumar::detail::marr_radius(s));
    *n = 2 * r + 1;
    // The sign test is needed because a side of -1 squared is 1, which would give a missing mask
    // one entry.
    std::vector<float> m(*n > 0 ? *n * *n : 0);
    for (int j = 0; j < *n; ++j)
        for (int i = 0; i < *n; ++i)
            m[i + *n * j] = LoG(distance(static_cast<float>(i), static_cast<float>(j),
                                         static_cast<float>(r), static_cast<float>(r)),
                                static_cast<float>(s));
    return m;
}

// marr_aux from the definition, with the full mask.
std::vector<int> ref_marr_aux(double s, std::vector<int> img, int W, int H, int D) {
    int n;
    const std::vector<float> mask = log_mask(s, &n);
    const std::vector<float> resp = ref_convolution(img, mask, n, n, H, W, D);
    // The crossings come from the library's own zero_cross, so this reference relies on the
    // separate ZeroCross test. That function leaves the frame as it was, which is why the loop
    // below must clear the input samples still there.
    zero_cross(resp.data(), img.data(), W, H, D);
    for (int c = 0; c < D; ++c)
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y)
                if (x == 0 || y == 0 || x == W - 1 || y == H - 1) img[y + H * x + H * W * c] = 0;
    return img;
}

std::vector<int> random_image(std::mt19937 &rng, std::size_t n) {
    std::uniform_int_distribution<int> u(0, 255);
    std::vector<int> v(n);
    for (int &s : v) s = u(rng);
    return v;
}

// Order is width, height, channels, whereas ref_convolution and marr_convolution take the height
// before the width.
struct Size {
    int w, h, d;
};

TEST(MarrConvolution, MatchesTheDirectSumBitForBit) {
    const Size sizes[] = {{1, 1, 1},  {3, 2, 1},  {2, 7, 2},   {19, 5, 1}, {5, 40, 1},
                          {33, 21, 2}, {1, 57, 1}, {57, 1, 1},  {9, 83, 3}, {24, 64, 1},
                          {11, 150, 1}, {4, 101, 2}};
    // Covers even and unequal sides, masks larger than the image, and sides of 0 or less, for
    // which a response of zeros is expected.
    const struct {
        int kr, kc;
    } masks[] = {{1, 1}, {3, 3}, {4, 2}, {2, 5}, {7, 7}, {13, 13}, {45, 9}, {0, 3}, {-1, -1}};
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (const Size &s : sizes) {
        const std::vector<int> img = random_image(rng, s.w * s.h * s.d);
        for (const auto &m : masks) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.d << " mask " << m.kr
                                            << "x" << m.kc);
            std::vector<float> mask(m.kr > 0 && m.kc > 0 ? m.kr * m.kc : 1);
            // Random weights have no symmetry, so a flipped or transposed mask changes the result,
            // which a LoG mask would hide.
            for (float &v : mask) v = u(rng);
            const std::vector<float> ref =
                ref_convolution(img, mask, m.kr, m.kc > 0 ? m.kc : 0, s.h, s.w, s.d);
            for_each_variant([&] {
                // The fill value is not an expected response for the empty masks, so a sample that
                // was never written fails the comparison.
                std::vector<float> out(img.size(), -99.0f);
                marr_convolution(img.data(), mask.data(), m.kr, m.kc, out.data(), s.h, s.w, s.d);
                EXPECT_EQ(std::memcmp(out.data(), ref.data(), out.size() * sizeof(float)), 0);
            });
        }
    }
}

TEST(MarrAux, MatchesTheDefinitionAtEveryScale) {
    // Includes masks far larger than the image, whose outer entries can
    // never meet it.
    std::mt19937 rng(8);
    const Size sizes[] = {{1, 1, 1},   {4, 3, 1},    {12, 10, 2},
                          {30, 17, 1}, {23, 70, 3}, {17, 120, 1}};
    for (const Size &s : sizes)
        for (double scale : {-1.0, -0.2, 0.0, 0.15, 0.5, 1.2, 2.0, 4.0, 9.0}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.d << " s " << scale);
            const std::vector<int> img = random_image(rng, s.w * s.h * s.d);
            const std::vector<int> ref = ref_marr_aux(scale, img, s.w, s.h, s.d);
            for_each_variant([&] {
                // marr_aux overwrites its input with the map, so each variant needs a fresh copy.
                std::vector<int> out = img;
                marr_aux(scale, out.data(), s.w, s.h, s.d);
                EXPECT_EQ(out, ref);
            });
        }
}

TEST(MarrAux, HugeScalesStayBoundedByTheImage) {
    // No reference is computed, since log_mask would have to hold n * n entries at these scales.
    // Only the two permitted output values are checked.
    for (double scale : {1e6, 1e12, HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        std::vector<int> img(6 * 5, 10);
        // Index 12 is row 2 of column 2 with H = 5, an interior pixel.
        img[12] = 200;
        marr_aux(scale, img.data(), 6, 5, 1);
        for (int v : img) EXPECT_TRUE(v == 0 || v == 255) << scale;
    }
}

TEST(ZeroCross, OppositeNeighboursWithANegativeProduct) {
    // 4 x 4 response; interior pixels (1..2, 1..2) are tested.
    const int W = 4, H = 4;
    std::vector<float> r(W * H, 1.0f);
    // (0, 1) is above (1, 1), opposite (2, 1), and up-left of (1, 2),
    // opposite (2, 3): both cross.
    r[0 + H * 1] = -1.0f;
    r[3 + H * 3] = NAN;    // NaN products never count
    r[1 + H * 3] = -0.0f;  // a zero never gives a negative product
    // The fill of 7 tells a pixel that was skipped from one that was tested and set to 0.
    std::vector<int> map(W * H, 7);
    zero_cross(r.data(), map.data(), W, H, 1);
    EXPECT_EQ(map[1 + H * 1], 255);
    EXPECT_EQ(map[2 + H * 1], 0);
    EXPECT_EQ(map[1 + H * 2], 255);
    // Both special values meet here: (1, 1) with (3, 3) gives NaN, and (1, 3) with (3, 1) gives
    // -0. Neither is below 0, so the pixel stays 0.
    EXPECT_EQ(map[2 + H * 2], 0);
    EXPECT_EQ(map[0], 7);  // the frame is not written
    EXPECT_EQ(map[3 + H * 3], 7);
}

// Fills result with -5, which marr is not expected to produce, and passes img itself, so the
// caller sees what marr leaves in its input.
void run_marr(std::vector<int> &img, std::vector<int> &result, int W, int H, int D, double sigma) {
    result.assign(img.size(), -5);
    marr(img.data(), &W, &H, &D, &sigma, result.data());
}

TEST(Marr, TwoScalesAgreeWithTheDefinition) {
    std::mt19937 rng(23);
    for (double sigma : {1.0, 1.6, 2.5}) {
        const int W = 37, H = 60, D = 2;
        const std::vector<int> img = random_image(rng, W * H * D);
        // The two scales lie 0.8 either side of sigma: 1.6 is compared with maps at 0.8 and 2.4.
        const std::vector<int> fine = ref_marr_aux(sigma - 0.8, img, W, H, D);
        const std::vector<int> coarse = ref_marr_aux(sigma + 0.8, img, W, H, D);
        for_each_variant([&] {
            std::vector<int> in = img, result;
            run_marr(in, result, W, H, D, sigma);
            EXPECT_EQ(in, fine);
            // An edge is 0 on a background of 255, and needs a crossing at both scales. The input
            // is left holding the finer map alone.
            for (std::size_t i = 0; i < img.size(); ++i)
                ASSERT_EQ(result[i], fine[i] > 0 && coarse[i] > 0 ? 0 : 255) << i;
        });
    }
}

TEST(Marr, FrameAndOneTapScales) {
    // sigma 0.9: the smaller scale has a one-tap mask, so a non-negative
    // image never crosses there; sigma 0.8: that scale is 0 and its mask a
    // NaN. Either way the result is all 255.
    std::mt19937 rng(4);
    // With sigma 0.5 the smaller scale is -0.3, which still has a one-tap mask; LoG gives the same
    // value for either sign of sigma.
    for (double sigma : {0.9, 0.8, 0.5}) {
        std::vector<int> img = random_image(rng, 15 * 12), result;
        run_marr(img, result, 15, 12, 1, sigma);
        for (int v : result) EXPECT_EQ(v, 255) << sigma;
        for (int v : img) EXPECT_EQ(v, 0) << sigma;
    }
}

TEST(Marr, BrightSquareCrossesAroundItAndNotAlongTheBorder) {
    const int W = 40, H = 40;
    std::vector<int> img(W * H, 0), result;
    for (int x = 15; x < 25; ++x)
        for (int y = 15; y < 25; ++y) img[y + H * x] = 200;
    // Sigma 2.0 uses scales 1.2 and 2.8, whose masks are 9 and 19 wide.
    run_marr(img, result, W, H, 1, 2.0);
    int edges = 0, near_border = 0, inside = 0;
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
            const int v = result[y + H * x];
            ASSERT_TRUE(v == 0 || v == 255);
            if (x == 0 || y == 0 || x == W - 1 || y == H - 1) {
                // The frame is 0 in both maps, and so never an edge in the result.
                EXPECT_EQ(v, 255);
            }
            if (v != 0) continue;
            ++edges;
            // The wider mask reaches 9 pixels. Around x = 4 the test for a crossing looks at most
            // at x = 5, whose mask ends at 14, just short of the square at 15, so the responses
            // there are all 0.
            if (x < 5 || y < 5 || x >= W - 5 || y >= H - 5) ++near_border;
            if (x >= 18 && x < 22 && y >= 18 && y < 22) ++inside;
        }
    // The outline of the 10 x 10 square has 36 pixels; the bound is loose because the exact
    // crossings depend on the masks.
    EXPECT_GT(edges, 30);
    EXPECT_EQ(near_border, 0);
    EXPECT_EQ(inside, 0);
    // Every sample of the input now holds the smaller-scale map: 0 or 255,
    // frame 0.
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
            const int v = img[y + H * x];
            EXPECT_TRUE(v == 0 || v == 255);
            if (x == 0 || y == 0 || x == W - 1 || y == H - 1) {
                EXPECT_EQ(v, 0);
            }
        }
}

TEST(Marr, WithoutMemoryTheImageIsLeftAsItWas) {
    std::mt19937 rng(6);
    const std::vector<int> img = random_image(rng, 9 * 7);
    std::vector<int> full_in = img, full;
    run_marr(full_in, full, 9, 7, 1, 1.5);
    for (int fail = 1; fail <= 9; ++fail) {
        std::vector<int> in = img, result;
        vellumar::detail::set_allocation_failure(fail);
        run_marr(in, result, 9, 7, 1, 1.5);
        // Switched off before the checks, so that the setting does not reach later allocations or
        // tests.
        vellumar::detail::set_allocation_failure(0);
        if (fail <= 3) {
            EXPECT_EQ(in, img) << fail;
            // On failure the result is a copy of the input, not the -5 it was filled with.
            EXPECT_EQ(result, img) << fail;
        } else {
            // The response's own working memory is optional: without it
            // the sums are formed the slower way, with the same result.
            EXPECT_EQ(in, full_in) << fail;
            EXPECT_EQ(result, full) << fail;
        }
    }
    int W = 0, H = 3, D = 1, sentinel = 9;
    double sigma = 1.0;
    // With a width of 0 there is no sample to read or write, so one int can serve as both image
    // and result.
    marr(&sentinel, &W, &H, &D, &sigma, &sentinel);
    EXPECT_EQ(sentinel, 9);
}

}  // namespace
