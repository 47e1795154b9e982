// The detector against its plain transcription: sample for sample on many
// random pictures, and (disabled by default) the speed-up over it and the
// cost per pixel across picture sizes.
#include <gtest/gtest.h>

#include <ctime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <functional>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "edges/shen_internal.h"
#include "support/timing.h"
#include "support/shen_state.h"
#include "reference.h"

namespace {

using StateGuard = vellumar_test::ShenStateGuard;

// The picture is taken by value because shen_castan writes its result over the input; its
// parameters go in as pointers, so they are copied into locals first and p stays const.
std::vector<int> library(std::vector<int> img, int W, int H, int D, const shenref::Params &p) {
    int w = W, h = H, d = D, thin = p.thin, win = p.window, hyst = p.hysteresis;
    double bf = p.b, rat = p.ratio;
    shen_castan(img.data(), &w, &h, &d, &bf, &thin, &win, &rat, &hyst);
    return img;
}

TEST(ShenCastanEquivalence, MatchesThePlainTranscriptionOnRandomPictures) {
    StateGuard guard;
    std::mt19937 gen(1107);
    // The last two are wide enough for the row pass to take strips of 32
    // rows, and tall enough for several strips and a partial one.
    const int shapes[][2] = {{1, 1},   {1, 37},  {41, 1},  {2, 3},   {13, 7},
                             {31, 29}, {64, 48}, {57, 90}, {603, 19}, {9, 301}};
    const double factors[] = {0.0, 0.45, 0.9, 0.99};
    int trial = 0;
    long edge_samples = 0;
    for (const auto &s : shapes)
        for (int D : {1, 3})
            for (int rep = 0; rep < 4; ++rep, ++trial) {
                const int W = s[0], H = s[1];
                shenref::Params p;
                p.b = factors[(trial + rep) % 4];
                p.thin = trial % 4;
                const int windows[] = {1, 5, 7, 10, 51, 0, -3};
                p.window = windows[trial % 7];
                p.ratio = rep == 3 ? 0.2 : 0.5 + 0.1 * rep;
                p.hysteresis = trial % 5 == 4 ? 0 : 1;
                // Mostly smooth pictures, some with strong noise; one in
                // four is faint dots on black and one bright sample, so
                // that the smoothed values near the dots are tiny next to
                // the largest one.
                const int noise = trial % 3 == 0 ? 40 : 3;
                std::vector<int> img = shenref::structured_picture(gen, W, H, D, noise);
                // These assignments replace the factor and window chosen above, so they must come
                // after them. About one sample in 61 is 1; the single 255 sets the scale next to
                // which the smoothed dots are tiny.
                if (trial % 4 == 1) {
                    for (int &v : img) v = gen() % 61 == 0 ? 1 : 0;
                    img[0] = 255;
                    p.b = 0.45;
                    p.window = trial % 8 == 1 ? 51 : 13;
                }
                SCOPED_TRACE(::testing::Message() << W << " x " << H << " x " << D << " b " << p.b
                                                  << " thin " << p.thin << " window " << p.window
                                                  << " ratio " << p.ratio << " hyst " << p.hysteresis);
                shenref::Detector ref;
                const std::vector<int> want = ref.run(img, W, H, D, p);
                // The smoothing's AVX2 code (where the processor has it)
                // and its portable code.
                for (int level : {1, 0}) {
                    SCOPED_TRACE(level == 1 ? "run-time smoothing" : "portable smoothing");
                    vellumar::detail::shen_limit_simd(level);
                    const std::vector<int> got = library(img, W, H, D, p);
                    // The limit goes back to 1 before the assertion, since a failing ASSERT_EQ
                    // returns from the test and would otherwise leave the portable path forced.
                    vellumar::detail::shen_limit_simd(1);
                    ASSERT_EQ(got, want);
                    EXPECT_EQ(high_thresh, ref.high) << std::hexfloat << high_thresh << " " << ref.high;
                    EXPECT_EQ(low_thresh, ref.low);
                    // An edge sample is 0 in the output. The total spans 160 runs, two per
                    // picture.
                    for (int v : got) edge_samples += v == 0;
                }
            }
    EXPECT_GT(edge_samples, 2000);  // the pictures do have edges
}

// Candidate values over arbitrary smoothed values: magnitudes from huge
// to subnormal, zeros of both signs, NaN and infinities, against the
// per-pixel window sums taken sample by sample.
TEST(ShenCastanEquivalence, CandidateValuesOverAdversarialFloats) {
    StateGuard guard;
    std::mt19937 gen(77);
    long candidates = 0;
    for (int trial = 0; trial < 60; ++trial) {
        // 51 is the smallest side with a candidate band: rows 25 to R - 26 is then the single row
        // 25, while 80 gives 25 to 54.
        const int R = 51 + static_cast<int>(gen() % 30), C = 51 + static_cast<int>(gen() % 30);
        const int D = 1 + trial % 3;
        const int windows[] = {0, 1, 3, 7, 10, 51, -1, 52};
        // Eight windows against five styles: the counts share no factor, so 40 consecutive trials
        // meet every pairing and the 60 run here cover them all.
        window_size = windows[trial % 8];
        const size_t n = static_cast<size_t>(R) * C * D;
        std::vector<float> S(n);
        std::vector<int> bli(n);
        const int style = trial % 5;
        for (size_t i = 0; i < n; ++i) {
            const unsigned u = gen();
            float v = static_cast<float>(u % 25600) / 100.0f;
            if (style == 1) v = std::ldexp(v, -static_cast<int>(gen() % 60));     // tiny ones
            if (style == 2) v = std::ldexp(v, static_cast<int>(gen() % 100) - 50);  // every scale
            // The factors run from 2^-50 to 2^49, more than a double's precision spans, so sums
            // lose low bits and the order of adding can show in the result.
            if (style == 3 && u % 5000 == 0) v = std::numeric_limits<float>::quiet_NaN();
            if (style == 3 && u % 5000 == 1) v = -std::numeric_limits<float>::infinity();
            // The -0.0f here and the multiple 0 of denorm_min on the next line give zeros of both
            // signs; the other multiples, 1 to 8, are subnormal.
            if (style == 4) v = u % 7 == 0 ? -0.0f : v - 128.0f;
            if (style == 4 && u % 11 == 0) v = std::numeric_limits<float>::denorm_min() * (u % 9);
            S[i] = v;
            bli[i] = gen() % 3 == 0 ? 0 : 1;
        }
        std::vector<float> got(n, -9.0f);
        // This must run before the loop below: it stores R and C in nr and nc, which
        // is_candidate_edge uses for its bounds. The -9 fill shows any sample it leaves unwritten.
        locate_zero_crossings(got.data(), S.data(), bli.data(), R, C, D);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << R << " x " << C << " x " << D
                                          << " window " << window_size);
        const int h = window_size / 2;
        auto at = [&](int y, int x, int c) { return static_cast<size_t>(y) + static_cast<size_t>(R) * x + static_cast<size_t>(R) * C * c; };
        for (int c = 0; c < D; ++c)
            for (int x = 0; x < C; ++x)
                for (int y = 0; y < R; ++y) {
                    float want = 0.0f;
                    const bool band = y >= 25 && y <= R - 26 && x >= 25 && x <= C - 26;
                    if (band && is_candidate_edge(bli.data(), S.data(), y, x, c) == 1) {
                        ++candidates;
                        // Tested explicitly because -1 / 2 is 0 in C++: h alone would turn a
                        // window of -1 into the centre pixel instead of an empty window. The
                        // candidate still counts, with value 0.
                        if (window_size >= 0) {
                            double ss = 0, sc = 0;
                            long ns = 0, ncl = 0;
                            // Channels, then columns, then rows is memory order, and the sums
                            // depend on it once rounding occurs. Window 52 gives h = 26, so at row
                            // 25 the range starts at -1 and is clamped to 0.
                            for (int cc = 0; cc < D; ++cc)
                                for (int xx = std::max(0, x - h); xx <= std::min(C - 1, x + h); ++xx)
                                    for (int yy = std::max(0, y - h); yy <= std::min(R - 1, y + h); ++yy) {
                                        const size_t i = at(yy, xx, cc);
                                        if (bli[i] != 0) {
                                            ss += S[i];
                                            ++ns;
                                        } else {
                                            sc += S[i];
                                            ++ncl;
                                        }
                                    }
                            // A non-zero sum means at least one sample was counted, so neither
                            // division is by zero; NaN also compares unequal to 0 and passes
                            // through. When both sums are zero the result is +0, which matters
                            // because the comparison is by bits.
                            want = static_cast<float>((sc != 0 ? sc / ncl : 0.0) - (ss != 0 ? ss / ns : 0.0));
                        }
                    }
                    // Compared with memcmp because == would reject equal NaNs and accept -0 for
                    // +0.
                    const float g = got[at(y, x, c)];
                    // Equal bit for bit (NaN results included).
                    ASSERT_EQ(std::memcmp(&g, &want, sizeof g), 0) << y << "," << x << "," << c << ": " << g << " vs " << want;
                }
    }
    EXPECT_GT(candidates, 5000);
}

// Timing, not run by default: --gtest_also_run_disabled_tests
// --gtest_filter='*Speed*'.
TEST(ShenCastanSpeed, DISABLED_SpeedupOverTheTranscription) {
    StateGuard guard;
    std::mt19937 gen(3);
    shenref::Params p;
    p.window = 10;
    p.ratio = 0.99;
    for (int D : {1, 3}) {
        const int W = 1024, H = 1024;
        const std::vector<int> img = shenref::structured_picture(gen, W, H, D, 16);
        std::vector<int> got, want;
        const double lib = seconds_of([&] { got = library(img, W, H, D, p); }, 3);
        // The detector is built inside the timed code, so its construction counts; the library
        // timing likewise includes the copy of its by-value picture.
        const double ref = seconds_of([&] {
            shenref::Detector r;
            want = r.run(img, W, H, D, p);
        }, 2);
        EXPECT_EQ(got, want);
        // Pixels, not samples: with D = 3 the figure covers all three channels of a pixel.
        const double px = static_cast<double>(W) * H;
        std::printf("shen_castan %dx%dx%d: library %.1f ms (%.1f ns/px), transcription %.1f ms, speed-up %.2f\n",
                    W, H, D, lib * 1e3, lib * 1e9 / px, ref * 1e3, ref / lib);
    }
}

// The same picture at every size.
TEST(ShenCastanSpeed, DISABLED_CostPerPixelAcrossSizes) {
    StateGuard guard;
    shenref::Params p;
    p.window = 10;
    p.ratio = 0.99;
    for (int D : {1, 3})
        for (int size : {512, 1024, 2048, 4096}) {
            const std::vector<int> img = shenref::scaled_picture(size, size, D);
            const double s = seconds_of([&] { library(img, size, size, D, p); }, size <= 1024 ? 3 : 1);
            // Divides by size * size, 16777216 pixels at 4096, whatever D is.
            std::printf("shen_castan %5d^2 x %d: %.1f ns/px\n", size, D,
                        s * 1e9 / (static_cast<double>(size) * size));
        }
}

}  // namespace
