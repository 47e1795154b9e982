// Canny detector: gradient stage, threshold estimation, hysteresis and
// tracing, each against a plain per-pixel reference written from the
// definition (wrap-around by modulo, recursion for the trace).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"
#include "edges/edges_internal.h"
#include "variants.h"

namespace {

using vellumar::detail::kCannyMaskCapacity;

std::ptrdiff_t wrap(std::ptrdiff_t i, std::ptrdiff_t n) {
    std::ptrdiff_t r = i % n;
    return r < 0 ? r + n : r;
}

// ---- references -----------------------------------------------------------

void ref_smooth(const std::vector<int> &img, int W, int H, int D, const float *g, int w,
                std::vector<float> &sx, std::vector<float> &sy) {
    sx.assign(img.size(), 0.0f);
    sy.assign(img.size(), 0.0f);
    for (int c = 0; c < D; ++c)
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y) {
                auto I = [&](std::ptrdiff_t yy, std::ptrdiff_t xx) {
                    return static_cast<double>(img[wrap(yy, H) + H * wrap(xx, W) + H * W * c]);
                };
                double ax = static_cast<double>(g[0]) * I(y, x), ay = ax;
                for (int l = 1; l < w; ++l) {
                    ay += g[l] * I(y + l, x);
                    ay += g[l] * I(y - l, x);
                    ax += g[l] * I(y, x + l);
                    ax += g[l] * I(y, x - l);
                }
                sx[y + H * x + H * W * c] = static_cast<float>(ax);
                sy[y + H * x + H * W * c] = static_cast<float>(ay);
            }
}

void ref_derive(const std::vector<float> &in, int H, int W, int D, const float *d, int w,
                std::vector<float> &out, bool along_x) {
    out.assign(in.size(), 0.0f);
    for (int c = 0; c < D; ++c)
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y) {
                auto at = [&](std::ptrdiff_t yy, std::ptrdiff_t xx) {
                    return static_cast<double>(in[wrap(yy, H) + H * wrap(xx, W) + H * W * c]);
                };
                double sum = 0.0;
                for (int l = 1; l < w; ++l) {
                    if (along_x)
                        sum = sum - d[l] * at(y, x + l) + d[l] * at(y, x - l);
                    else
                        sum = sum - d[l] * at(y + l, x) + d[l] * at(y - l, x);
                }
                out[y + H * x + H * W * c] = static_cast<float>(sum);
            }
}

void ref_suppress(const std::vector<float> &gx, const std::vector<float> &gy, int H, int W, int D,
                  std::vector<int> &map) {
    for (int c = 0; c < D; ++c)
        for (int y = 1; y < H - 1; ++y)
            for (int x = 1; x < W - 1; ++x) {
                auto M = [&](int yy, int xx) {
                    const std::size_t i = yy + H * xx + H * W * c;
                    return norm(gx[i], gy[i]);
                };
                const std::size_t i = y + H * x + H * W * c;
                map[i] = 0;
                const float fx = gx[i], fy = gy[i];
                if (std::fabs(fx) < 0.01 && std::fabs(fy) < 0.01) continue;
                const float m = M(y, x);
                const bool same = static_cast<double>(fx) * fy > 0;
                double t;
                float A, B, Z, Y;
                if (std::fabs(fy) <= std::fabs(fx)) {
                    t = std::fabs(static_cast<double>(fy)) / std::fabs(static_cast<double>(fx));
                    A = M(y, x + 1);
                    B = M(y, x - 1);
                    Z = same ? M(y + 1, x + 1) : M(y - 1, x + 1);
                    Y = same ? M(y - 1, x - 1) : M(y + 1, x - 1);
                } else {
                    t = std::fabs(static_cast<double>(fx)) / std::fabs(static_cast<double>(fy));
                    A = M(y - 1, x);
                    B = M(y + 1, x);
                    Z = same ? M(y - 1, x - 1) : M(y - 1, x + 1);
                    Y = same ? M(y + 1, x + 1) : M(y + 1, x - 1);
                }
                if (m > (1 - t) * A + t * Z && m > (1 - t) * B + t * Y) {
                    const double v = 20.0 * m;
                    map[i] = v > 255 ? 255 : static_cast<int>(v);
                }
            }
}

// The recursive definition of trace, kept as the oracle for the loop.
int ref_trace(int y, int x, int c, int low, std::vector<int> &marks, const std::vector<int> &map,
              int W, int H) {
    const std::size_t i = y + H * x + static_cast<std::size_t>(H) * W * c;
    if (marks[i] != 0) return 0;
    marks[i] = 255;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dy == 0 && dx == 0) continue;
            if (y == 0 && dy == 1 && dx == 0) continue;
            const int yy = y + dy, xx = x + dx;
            if (!(yy > 0 && yy < H && xx > 0 && xx < W)) continue;
            if (map[yy + H * xx + static_cast<std::size_t>(H) * W * c] < low) continue;
            if (ref_trace(yy, xx, c, low, marks, map, W, H) == 1) return 1;
        }
    return 1;
}

void ref_hysteresis(int high, int low, std::vector<int> &marks, const std::vector<int> &map, int W,
                    int H, int D) {
    std::fill(marks.begin(), marks.end(), 0);
    if (high < low) estimate_thresh(map.data(), W, H, D, &low, &high);
    for (int c = 0; c < D; ++c)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (map[y + H * x + H * W * c] >= high) ref_trace(y, x, c, low, marks, map, W, H);
    for (int &v : marks) v = v == 0 ? 255 : 0;
}

std::vector<int> random_image(std::mt19937 &rng, std::size_t n, int hi = 255) {
    std::uniform_int_distribution<int> u(0, hi);
    std::vector<int> v(n);
    for (int &s : v) s = u(rng);
    return v;
}

bool same_floats(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Size {
    int w, h, d;
};
const Size kSizes[] = {{1, 1, 1},   {2, 3, 1},   {3, 2, 2},  {5, 17, 1}, {17, 5, 1},
                       {33, 20, 2}, {16, 16, 1}, {40, 35, 3}, {1, 45, 1}, {45, 1, 1},
                       {7, 131, 1}, {29, 38, 3}};

// ---- gradient stage -----------------------------------------------------------

TEST(CannyGradient, FiltersMatchTheReferenceBitForBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    // Masks longer than the image, and one longer than the vector kernels take.
    float longmask[70];
    for (float &v : longmask) v = u(rng);
    for (const Size &s : kSizes) {
        const std::vector<int> img = random_image(rng, s.w * s.h * s.d);
        for (double sigma : {0.5, 1.0, 1.5, 2.7, 5.0, 5.6, 6.0, -1.0}) {
            float g[kCannyMaskCapacity], d[kCannyMaskCapacity];
            const int w = vellumar::detail::canny_masks(sigma, g, d);
            for (int pass = 0; pass < 3; ++pass) {
                // The later passes use masks longer than the image so that
                // the wrap-around runs several times round.
                const float *gm = pass ? longmask : g;
                const float *dm = pass ? longmask : d;
                const int width = pass == 0 ? w : pass == 1 ? 25 : 70;
                if (pass == 2 && sigma != 1.0) continue;
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.d << " sigma "
                                                << sigma << " width " << width);
                std::vector<float> rx, ry;
                ref_smooth(img, s.w, s.h, s.d, gm, width, rx, ry);
                std::vector<float> ref[2];
                for (int along_x = 0; along_x < 2; ++along_x)
                    ref_derive(ry, s.h, s.w, s.d, dm, width, ref[along_x], along_x != 0);
                for_each_variant([&] {
                    std::vector<float> sx(img.size(), -1), sy(img.size(), -1);
                    separable_convolution(img.data(), s.w, s.h, s.d, gm, width, sx.data(),
                                          sy.data());
                    EXPECT_TRUE(same_floats(sx, rx));
                    EXPECT_TRUE(same_floats(sy, ry));
                    for (int along_x = 0; along_x < 2; ++along_x) {
                        std::vector<float> out(img.size(), -1);
                        dxy_separable_convolution(ry.data(), s.h, s.w, s.d, dm, width, out.data(),
                                                  along_x);
                        EXPECT_TRUE(same_floats(out, ref[along_x])) << "along_x " << along_x;
                    }
                });
            }
        }
    }
}

TEST(CannyGradient, SuppressionMatchesTheReference) {
    // Gradient components from a small set, so that ties, zero products and
    // components below 0.01 are frequent; then from a continuous range, so
    // that the interpolated comparisons decide.
    const float values[] = {0.0f, 0.005f, -0.005f, 0.5f, -0.5f, 1.0f, -1.0f, 3.0f, 12.75f, -40.0f};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_real_distribution<float> wide(-30.0f, 30.0f);
    for (int continuous = 0; continuous < 2; ++continuous)
    for (const Size &s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.d << " continuous "
                                        << continuous);
        const std::size_t n = s.w * s.h * s.d;
        std::vector<float> gx(n), gy(n);
        for (std::size_t i = 0; i < n; ++i) {
            gx[i] = continuous ? wide(rng) : values[pick(rng)];
            gy[i] = continuous ? wide(rng) : values[pick(rng)];
        }
        std::vector<int> ref(n, -7);
        ref_suppress(gx, gy, s.h, s.w, s.d, ref);
        for_each_variant([&] {
            std::vector<int> map(n, -7);
            nonmax_suppress(gx.data(), gy.data(), s.h, s.w, s.d, map.data());
            EXPECT_EQ(map, ref);
        });
        // Without memory for the magnitude cache the result is the same.
        std::vector<int> uncached(n, -7);
        vellumar::detail::set_allocation_failure(1);
        nonmax_suppress(gx.data(), gy.data(), s.h, s.w, s.d, uncached.data());
        vellumar::detail::set_allocation_failure(0);
        EXPECT_EQ(uncached, ref);
    }
}

TEST(CannyGradient, StageMatchesTheComposedReference) {
    // canny_aux works column by column; its map must be that of the
    // filters and the suppression applied one after the other, with the
    // frame left as it was.
    std::mt19937 rng(31);
    for (const Size &s : kSizes) {
        const std::vector<int> img = random_image(rng, s.w * s.h * s.d);
        for (double sigma : {0.5, 1.0, 1.5, 2.7, 5.0, 5.6, 6.0}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.d << " sigma "
                                            << sigma);
            float g[kCannyMaskCapacity], d[kCannyMaskCapacity];
            const int w = vellumar::detail::canny_masks(sigma, g, d);
            std::vector<float> sx, sy, gx, gy;
            ref_smooth(img, s.w, s.h, s.d, g, w, sx, sy);
            ref_derive(sx, s.h, s.w, s.d, d, w, gx, true);
            ref_derive(sy, s.h, s.w, s.d, d, w, gy, false);
            std::vector<int> ref(img.size(), -3);
            ref_suppress(gx, gy, s.h, s.w, s.d, ref);
            for_each_variant([&] {
                std::vector<int> map(img.size(), -3);
                canny_aux(img.data(), s.w, s.h, s.d, sigma, map.data());
                EXPECT_EQ(map, ref);
            });
        }
    }
}

TEST(CannyGradient, ExactSmoothingBoundRefusesMasksItCannotVouchFor) {
    // Values of either sign could sum to a zero whose sign depends on the
    // order; infinities and NaNs have no exact sums at all.
    const float bad[] = {-0.1f, -0.0f, HUGE_VALF, std::nanf("")};
    for (float v : bad) {
        float g[3] = {0.2f, 0.1f, 0.05f};
        for (int at = 0; at < 3; ++at) {
            g[at] = v;
            EXPECT_EQ(vellumar::detail::exact_smoothing_limit(g, 3), 0) << v << " at " << at;
            g[at] = 0.1f;
        }
    }
    // All zero: any sample within the int sums' range.
    const float zeros[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(vellumar::detail::exact_smoothing_limit(zeros, 3), (1 << 28) - 1);
}

TEST(CannyGradient, StageMatchesTheReferenceForSamplesOfAnySize) {
    // Columns within the bound of exact sums pair the smoothing terms;
    // columns with larger, negative or extreme samples take the sums term
    // by term. Both kinds are mixed in one image, so the choice is made
    // column by column; kind 2 puts every sample at the bound or just
    // beyond it.
    std::mt19937 rng(47);
    std::uniform_int_distribution<int> coin(0, 4), any(-2147483647 - 1, 2147483647);
    for (const Size &s : kSizes)
        for (double sigma : {0.5, 1.0, 2.7, 5.6}) {
            float g[kCannyMaskCapacity], d[kCannyMaskCapacity];
            const int w = vellumar::detail::canny_masks(sigma, g, d);
            const int limit = vellumar::detail::exact_smoothing_limit(g, w);
            ASSERT_GT(limit, 1000000);
            const int big[] = {limit, -limit, limit + 1, -limit - 1, 2147483647, -2147483647 - 1,
                               -1, -255};
            std::uniform_int_distribution<int> pick(0, 7);
            for (int kind = 0; kind < 3; ++kind) {
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.d << " sigma "
                                                << sigma << " kind " << kind);
                std::vector<int> img = random_image(rng, s.w * s.h * s.d);
                for (int c = 0; c < s.d; ++c)
                    for (int x = 0; x < s.w; ++x) {
                        int *col = img.data() + static_cast<std::size_t>(s.h) * (x + s.w * c);
                        const bool beyond = coin(rng) == 0;
                        for (int y = 0; y < s.h; ++y) {
                            if (kind == 2)
                                col[y] = coin(rng) < 2 ? 0 : big[pick(rng) % (beyond ? 4 : 2)];
                            else if (beyond && (kind == 1 || coin(rng) == 0))
                                col[y] = kind ? any(rng) : big[pick(rng)];
                        }
                    }
                std::vector<float> sx, sy, gx, gy;
                ref_smooth(img, s.w, s.h, s.d, g, w, sx, sy);
                ref_derive(sx, s.h, s.w, s.d, d, w, gx, true);
                ref_derive(sy, s.h, s.w, s.d, d, w, gy, false);
                std::vector<int> ref(img.size(), 0);
                ref_suppress(gx, gy, s.h, s.w, s.d, ref);
                for_each_variant([&] {
                    std::vector<int> map(img.size(), 0);
                    canny_aux(img.data(), s.w, s.h, s.d, sigma, map.data());
                    EXPECT_EQ(map, ref);
                });
            }
        }
}

TEST(CannyGradient, ConstantImageAndVanishingMasksLeaveTheInteriorZero) {
    for (double sigma : {1.0, 5.6, 6.0}) {
        std::mt19937 rng(3);
        const int W = 12, H = 9;
        std::vector<int> img = sigma == 1.0 ? std::vector<int>(W * H, 90)
                                            : random_image(rng, W * H);
        std::vector<int> map(W * H, 0);
        canny_aux(img.data(), W, H, 1, sigma, map.data());
        for (int v : map) EXPECT_EQ(v, 0) << "sigma " << sigma;
    }
}

TEST(CannyGradient, BordersWrapAround) {
    // Columns 0..9 at 100, 10..19 at 0: the seam between column 19 and
    // column 0 is a step too.
    const int W = 20, H = 6;
    std::vector<int> img(W * H, 0);
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < H; ++y) img[y + H * x] = 100;
    float g[kCannyMaskCapacity], d[kCannyMaskCapacity];
    const int w = vellumar::detail::canny_masks(1.0, g, d);
    std::vector<float> sx(W * H), sy(W * H), gx(W * H);
    separable_convolution(img.data(), W, H, 1, g, w, sx.data(), sy.data());
    dxy_separable_convolution(sx.data(), H, W, 1, d, w, gx.data(), 1);
    for (int y = 0; y < H; ++y) {
        EXPECT_GT(gx[y + H * 0], 0.0f);
        EXPECT_GT(gx[y + H * (W - 1)], 0.0f);
        EXPECT_LT(gx[y + H * 9], 0.0f);
        EXPECT_EQ(gx[y + H * 5], 0.0f);
        EXPECT_EQ(gx[y + H * 15], 0.0f);
    }
}

TEST(CannyGradient, StepKeepsOnlyTheStrictlyLargerMagnitude) {
    // A step between columns 11 and 12 (and a ramped one). The two central
    // magnitudes are equal but for rounding, so at most the strictly larger
    // one survives, valued min(255, trunc(20 M)).
    const int W = 32, H = 8;
    for (int ramp : {200, 40}) {
        SCOPED_TRACE(ramp);
        std::vector<int> img(W * H, 0);
        for (int x = 12; x < 28; ++x)
            for (int y = 0; y < H; ++y) img[y + H * x] = x == 12 ? ramp : 200;
        float g[kCannyMaskCapacity], d[kCannyMaskCapacity];
        const int w = vellumar::detail::canny_masks(1.0, g, d);
        std::vector<float> sx, sy, gx, gy;
        ref_smooth(img, W, H, 1, g, w, sx, sy);
        ref_derive(sx, H, W, 1, d, w, gx, true);
        ref_derive(sy, H, W, 1, d, w, gy, false);
        std::vector<int> map(W * H, 0);
        canny_aux(img.data(), W, H, 1, 1.0, map.data());
        for (int y = 1; y < H - 1; ++y) {
            int survivors = 0;
            for (int x = 9; x < 15; ++x) {
                const int i = y + H * x;
                EXPECT_EQ(gy[i], 0.0f);
                if (map[i] == 0) continue;
                ++survivors;
                EXPECT_GT(gx[i], gx[i - H]);
                EXPECT_GT(gx[i], gx[i + H]);
                const double v = 20.0 * norm(gx[i], 0.0f);
                EXPECT_EQ(map[i], v > 255 ? 255 : static_cast<int>(v));
            }
            EXPECT_EQ(survivors, 1) << "row " << y;
        }
    }
}

// ---- thresholds -----------------------------------------------------------------

TEST(CannyThresholds, Estimation) {
    struct Case {
        const char *name;
        int w, h;
        std::vector<std::pair<int, int>> interior;  // (value, count); the rest 0
        int low, high;
    };
    const Case cases[] = {
        {"fewer interior samples than N", 3, 3, {}, 0, -1},
        {"all zero: the k = 0 rule", 5, 5, {}, 127, 255},
        {"no interior at all", 2, 2, {}, 127, -1},
        {"bin 255 reaches N", 4, 4, {{255, 2}}, 127, 255},
        {"cumulative count", 10, 10, {{200, 3}, {150, 5}, {20, 56}}, 85, 150},
        {"count reached only at 0 besides", 10, 10, {{30, 7}, {0, 57}}, 127, 255},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<int> map(tc.w * tc.h, 0);
        // Frame values are ignored by the histogram.
        for (int x = 0; x < tc.w; ++x) map[tc.h * x] = 255;
        std::size_t k = 0;
        for (int x = 1; x < tc.w - 1; ++x)
            for (int y = 1; y < tc.h - 1; ++y) {
                int v = 0, seen = 0;
                for (const auto &p : tc.interior) {
                    if (k < static_cast<std::size_t>(seen + p.second)) {
                        v = p.first;
                        break;
                    }
                    seen += p.second;
                }
                map[y + tc.h * x] = v;
                ++k;
            }
        int low = -99, high = -99;
        estimate_thresh(map.data(), tc.w, tc.h, 1, &low, &high);
        EXPECT_EQ(low, tc.low);
        EXPECT_EQ(high, tc.high);
    }
}

// ---- tracing and hysteresis --------------------------------------------------------

TEST(CannyTrace, FollowsOneChain) {
    const int W = 20, H = 20;
    std::vector<int> map(W * H, 0), marks(W * H, 7);
    for (int x = 2; x <= 10; ++x) map[5 + H * x] = 100;
    map[5 + H * 2] = 200;
    for (int y = 6; y <= 10; ++y) map[y + H * 6] = 100;
    hysteresis(150, 50, marks.data(), map.data(), W, H, 1);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y)
            EXPECT_EQ(marks[y + H * x], (y == 5 && x >= 2 && x <= 10) ? 0 : 255) << y << "," << x;
}

TEST(CannyTrace, RowZeroDoesNotLookStraightDown) {
    const int W = 4, H = 4;
    for (int diagonal = 0; diagonal < 2; ++diagonal) {
        std::vector<int> map(W * H, 0), marks(W * H, 0);
        map[1 + H * 1] = 100;                  // directly below (0, 1)
        if (diagonal) map[1 + H * 2] = 100;    // below and to the right
        EXPECT_EQ(trace(0, 1, 0, 50, marks.data(), map.data(), W, H, 1), 1);
        EXPECT_EQ(marks[0 + H * 1], 255);
        EXPECT_EQ(marks[1 + H * 2], diagonal ? 255 : 0);
        // Reached from (1, 2) in the second case, never from above.
        EXPECT_EQ(marks[1 + H * 1], diagonal ? 255 : 0);
        EXPECT_EQ(trace(0, 1, 0, 50, marks.data(), map.data(), W, H, 1), 0);
    }
    std::vector<int> map(W * H, 0), marks(W * H, 0);
    for (auto p : {std::pair<int, int>{-1, 0}, {0, 4}, {4, 0}, {0, -1}})
        EXPECT_EQ(trace(p.first, p.second, 0, 0, marks.data(), map.data(), W, H, 1), 0);
    EXPECT_EQ(trace(0, 0, 1, 0, marks.data(), map.data(), W, H, 1), 0);
    for (int v : marks) EXPECT_EQ(v, 0);
}

TEST(CannyTrace, LoopMatchesTheRecursiveDefinition) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> ext(1, 11), depth(1, 2), level(0, 4), coin(0, 5);
    for (int round = 0; round < 3000; ++round) {
        const int W = ext(rng), H = ext(rng), D = depth(rng);
        const std::size_t n = static_cast<std::size_t>(W) * H * D;
        const std::vector<int> map = random_image(rng, n, 4);
        std::vector<int> marks(n), ref(n);
        for (std::size_t i = 0; i < n; ++i) marks[i] = ref[i] = coin(rng) == 0 ? 255 : 0;
        const int low = level(rng);
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << W << "x" << H << "x" << D
                                        << " low " << low);
        std::uniform_int_distribution<int> py(0, H - 1), px(0, W - 1), pc(0, D - 1);
        for (int call = 0; call < 6; ++call) {
            const int y = call == 0 ? 0 : py(rng), x = px(rng), c = pc(rng);
            const int got = trace(y, x, c, low, marks.data(), map.data(), W, H, D);
            ASSERT_EQ(got, ref_trace(y, x, c, low, ref, map, W, H));
            ASSERT_EQ(marks, ref);
        }
        const int high = level(rng) - 1;
        // Every other round runs without memory for the seed bands.
        vellumar::detail::set_allocation_failure(round % 2);
        hysteresis(high, low, marks.data(), map.data(), W, H, D);
        vellumar::detail::set_allocation_failure(0);
        ref_hysteresis(high, low, ref, map, W, H, D);
        ASSERT_EQ(marks, ref) << "hysteresis high " << high;
    }
}

TEST(CannyTrace, HysteresisMatchesTheRecursiveDefinitionOnLargerMaps) {
    // Columns of one to three 64-row words, with walks across the word
    // boundaries and along the last rows (63, 64, 65, 127 to 129 rows),
    // several 64-column words per row, thresholds at the extremes of the
    // int range.
    struct Case {
        int w, h, d, high, low;
    };
    const Case cases[] = {{70, 97, 2, 3, 2},   {130, 33, 1, 4, 1},   {65, 64, 3, 2, 3},
                          {1, 200, 1, 2, 1},   {200, 1, 1, 3, 0},    {97, 70, 1, -2147483647 - 1, 3},
                          {40, 45, 2, 5, -7},  {33, 65, 1, 2147483647, 0}, {64, 63, 1, 3, 2},
                          {50, 129, 2, 3, 1},  {129, 128, 1, 2, 2},  {3, 127, 1, 1, 1},
                          {2, 66, 2, 4, 2}};
    std::mt19937 rng(77);
    for (const Case &tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.w << "x" << tc.h << "x" << tc.d << " high "
                                        << tc.high << " low " << tc.low);
        const std::size_t n = static_cast<std::size_t>(tc.w) * tc.h * tc.d;
        const std::vector<int> map = random_image(rng, n, 4);
        std::vector<int> ref(n);
        ref_hysteresis(tc.high, tc.low, ref, map, tc.w, tc.h, tc.d);
        for_each_variant([&] {
            for (int fail = 0; fail < 2; ++fail) {
                std::vector<int> marks(n, 9);
                vellumar::detail::set_allocation_failure(fail);
                hysteresis(tc.high, tc.low, marks.data(), map.data(), tc.w, tc.h, tc.d);
                vellumar::detail::set_allocation_failure(0);
                EXPECT_EQ(marks, ref) << "fail " << fail;
            }
        });
    }
}

TEST(CannyTrace, LongSpiralChainDoesNotExhaustTheStack) {
    // A spiral with one background pixel between its arms, entered at its
    // outer end; the walk follows it to the centre (cutting the corners
    // where a diagonal neighbour comes first in the order).
    const int W = 4000, H = 4000;
    const std::size_t n = static_cast<std::size_t>(W) * H;
    std::vector<int> map(n, 0);
    std::vector<std::pair<int, int>> path;
    path.reserve(n / 2);
    {
        std::vector<char> on(n, 0);
        auto inside = [&](int y, int x) { return y >= 1 && y <= H - 2 && x >= 1 && x <= W - 2; };
        auto taken = [&](int y, int x) { return inside(y, x) && on[y + std::size_t(H) * x]; };
        const int dy[] = {0, 1, 0, -1}, dx[] = {1, 0, -1, 0};
        int y = 1, x = 1, dir = 0;
        on[y + std::size_t(H) * x] = 1;
        path.push_back({y, x});
        for (int turns = 0; turns < 2;) {
            const int ny = y + dy[dir], nx = x + dx[dir];
            if (inside(ny, nx) && !taken(ny, nx) && !taken(ny + dy[dir], nx + dx[dir])) {
                y = ny;
                x = nx;
                on[y + std::size_t(H) * x] = 1;
                path.push_back({y, x});
                turns = 0;
            } else {
                dir = (dir + 1) % 4;
                ++turns;
            }
        }
    }
    ASSERT_GT(path.size(), n / 3);
    for (const auto &p : path) map[p.first + std::size_t(H) * p.second] = 100;
    map[1 + H * 1] = 200;
    std::vector<int> marks(n, 0);
    hysteresis(150, 50, marks.data(), map.data(), W, H, 1);
    std::size_t edges = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (marks[i] == 0) {
            ++edges;
            ASSERT_EQ(map[i], 100 + 100 * (i == std::size_t(1 + H)));
        }
    const auto end = path.back();
    EXPECT_EQ(marks[end.first + std::size_t(H) * end.second], 0);
    EXPECT_GT(edges, path.size() * 99 / 100);
}

// ---- the .C routine ------------------------------------------------------------------

TEST(Canny, MatchesTheReferencePipeline) {
    // Samples 0..255, and (wide) some columns with samples of any size,
    // which take the smoothing sums term by term.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> coin(0, 4), any(-2147483647 - 1, 2147483647);
    for (const Size &s : kSizes) {
        for (double sigma : {0.5, 1.0, 2.0}) {
            for (auto th : {std::pair<int, int>{40, 120}, {1, 0}, {0, 0}, {200, 255}})
            for (int wide = 0; wide < 2; ++wide) {
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.d << " sigma "
                                                << sigma << " low " << th.first << " high "
                                                << th.second << " wide " << wide);
                std::vector<int> img = random_image(rng, s.w * s.h * s.d);
                for (std::size_t x = 0; wide && x < img.size() / s.h; ++x)
                    if (coin(rng) == 0)
                        for (int y = 0; y < s.h; ++y)
                            if (coin(rng) < 2) img[y + s.h * x] = any(rng);
                // Reference: masks, filters, suppression, recursive hysteresis, frame.
                const int W = s.w, H = s.h, D = s.d;
                float g[kCannyMaskCapacity], d[kCannyMaskCapacity];
                const int w = vellumar::detail::canny_masks(sigma, g, d);
                std::vector<float> sx, sy, gx, gy;
                ref_smooth(img, W, H, D, g, w, sx, sy);
                ref_derive(sx, H, W, D, d, w, gx, true);
                ref_derive(sy, H, W, D, d, w, gy, false);
                std::vector<int> map(img.size(), 0), ref(img.size());
                ref_suppress(gx, gy, H, W, D, map);
                ref_hysteresis(th.second, th.first, ref, map, W, H, D);
                for (int c = 0; c < D; ++c)
                    for (int x = 0; x < W; ++x)
                        for (int y = 0; y < H; ++y)
                            if (x == 0 || y == 0 || x == W - 1 || y == H - 1)
                                ref[y + H * x + H * W * c] = 255;
                for_each_variant([&] {
                    std::vector<int> out = img;
                    int ww = W, hh = H, dd = D, low = th.first, high = th.second;
                    double sg = sigma;
                    canny(out.data(), &ww, &hh, &dd, &sg, &low, &high);
                    EXPECT_EQ(out, ref);
                    EXPECT_EQ(low, th.first);
                    EXPECT_EQ(high, th.second);
                });
            }
        }
    }
}

TEST(Canny, WorkedExamples) {
    int W = 7, H = 6, D = 1, low = 1, high = 1;
    double sigma = 1.0;
    // Constant image, caller's thresholds: nothing is seeded.
    std::vector<int> img(W * H, 128);
    canny(img.data(), &W, &H, &D, &sigma, &low, &high);
    for (int v : img) EXPECT_EQ(v, 255);
    // 3 x 3 constant image with high < low: estimation gives high -1, low 0,
    // every pixel is seeded and the single interior pixel is an edge.
    W = H = 3;
    low = 10;
    high = 5;
    std::vector<int> small(9, 40);
    canny(small.data(), &W, &H, &D, &sigma, &low, &high);
    EXPECT_EQ(small, std::vector<int>({255, 255, 255, 255, 0, 255, 255, 255, 255}));
    EXPECT_EQ(low, 10);
    EXPECT_EQ(high, 5);
    // 5 x 5 constant image with estimation: the k = 0 rule seeds nothing.
    W = H = 5;
    std::vector<int> five(25, 40);
    canny(five.data(), &W, &H, &D, &sigma, &low, &high);
    for (int v : five) EXPECT_EQ(v, 255);
}

TEST(Canny, ShortOfMemoryTheResultIsTheSame) {
    // When any one allocation fails, canny falls back to a separate
    // magnitude map or to walking the mark image, with the same result.
    int W = 9, H = 8, D = 2, low = 10, high = 50;
    double sigma = 1.0;
    std::mt19937 rng(1);
    const std::vector<int> img = random_image(rng, W * H * D);
    std::vector<int> full = img;
    canny(full.data(), &W, &H, &D, &sigma, &low, &high);
    for (int fail = 1; fail <= 8; ++fail) {
        std::vector<int> out = img;
        vellumar::detail::set_allocation_failure(fail);
        canny(out.data(), &W, &H, &D, &sigma, &low, &high);
        vellumar::detail::set_allocation_failure(0);
        EXPECT_EQ(out, full) << fail;
    }
}

TEST(Canny, ExtremeScalesAndEmptyImages) {
    const double nan = std::nan("");
    for (double sigma : {0.0, -2.0, nan, HUGE_VAL, 1e300, 1e-300}) {
        int W = 6, H = 5, D = 1, low = 0, high = 0;
        std::vector<int> img(W * H, 3);
        img[7] = 250;
        canny(img.data(), &W, &H, &D, &sigma, &low, &high);
        for (int v : img) EXPECT_TRUE(v == 0 || v == 255) << sigma;
    }
    int W = 0, H = 4, D = 1, low = 0, high = 0, sentinel = 17;
    double sigma = 1.0;
    canny(&sentinel, &W, &H, &D, &sigma, &low, &high);
    EXPECT_EQ(sentinel, 17);
}

}  // namespace
