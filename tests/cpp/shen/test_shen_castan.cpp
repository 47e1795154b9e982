// Thresholds, the hysteresis fill and the detector's entry point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "support/shen_state.h"
#include "core/internal.h"

namespace {

using StateGuard = vellumar_test::ShenStateGuard;

// The extents come last, rows before columns, so pictures are indexed with (H, W) and padded grids
// with (R, C).
size_t at(int y, int x, int c, int R, int C) {
    return static_cast<size_t>(y) + static_cast<size_t>(R) * x + static_cast<size_t>(R) * C * c;
}

// The fill as a plain recursion, the reference for the iterative one.
int reference_mark(int y, int x, int c, int level) {
    if (y < 0 || y >= nr || x < 0 || x >= nc) return 0;
    const size_t i = at(y, x, c, nr, nc);
    if (edges[i] != 0) return 0;
    if (lap[i] == 0.0) return 0;
    // The mark is written before the recursion so that neighbours cannot come back here. NaN
    // passes the zero test above but is not greater than any threshold, so it gets 255 and the
    // fill still spreads through it.
    edges[i] = lap[i] > low_thresh ? 1 : 255;
    static const int dy[8] = {0, 0, 1, 1, 1, -1, -1, -1};
    static const int dx[8] = {1, -1, 1, 0, -1, -1, 0, 1};
    int any = 0;
    for (int k = 0; k < 8; ++k)
        if (reference_mark(y + dy[k], x + dx[k], c, level + 1)) any = 1;
    // Thinning waits until all neighbours are done, because only then is it known whether this
    // sample led anywhere.
    if (any && level > 0 && thinFactor > 0 && level % thinFactor != 0) edges[i] = 255;
    return 1;
}

TEST(MarkConnected, MatchesTheRecursionOnRandomMaps) {
    StateGuard guard;
    std::mt19937 gen(20240611);
    long thinned = 0, marked = 0;
    for (int trial = 0; trial < 600; ++trial) {
        // Sides of 3 to 40 samples keep the plain recursion shallow enough for the stack.
        const int R = 3 + static_cast<int>(gen() % 38), C = 3 + static_cast<int>(gen() % 38);
        const int D = 1 + static_cast<int>(gen() % 2);
        const unsigned density = 30 + gen() % 60;
        std::vector<float> L(static_cast<size_t>(R) * C * D);
        for (float &v : L) {
            const unsigned u = gen() % 100;
            if (u >= density) {
                v = 0.0f;
            } else if (u == 0) {
                v = std::numeric_limits<float>::quiet_NaN();
            } else {
                // Values run from -1.0 to 8.9 in steps of 0.1, against low thresholds of 0 to 5.9,
                // so both kinds of mark occur.
                v = static_cast<float>(gen() % 100) / 10.0f - 1.0f;
            }
        }
        thinFactor = trial % 4;
        low_thresh = static_cast<double>(gen() % 60) / 10.0;
        nr = R;
        nc = C;
        lap = L.data();
        std::vector<int> mine(L.size(), 0), ref(L.size(), 0);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << R << " x " << C << " x " << D
                                          << ", thinFactor " << thinFactor);
        // The marks are not cleared between the six seeds, so later fills run into samples claimed
        // earlier. Coordinates go one step outside the grid on each side, and seeds after the
        // first may start at a level above 0, where the seed itself can be thinned.
        for (int s = 0; s < 6; ++s) {
            const int y = static_cast<int>(gen() % (R + 2)) - 1;
            const int x = static_cast<int>(gen() % (C + 2)) - 1;
            const int c = static_cast<int>(gen() % D);
            const int level = s == 0 ? 0 : static_cast<int>(gen() % 5);
            edges = mine.data();
            const int got = mark_connected(y, x, c, level);
            edges = ref.data();
            const int want = reference_mark(y, x, c, level);
            ASSERT_EQ(got, want) << "seed " << y << "," << x << "," << c << " level " << level;
        }
        ASSERT_EQ(mine, ref);
        for (size_t i = 0; i < L.size(); ++i) {
            marked += mine[i] != 0;
            // A sample above the low threshold is first marked 1, so finding 255 there means
            // thinning erased it.
            thinned += mine[i] == 255 && L[i] > low_thresh;
        }
    }
    // The maps exercise both the fill and the thinning.
    EXPECT_GT(marked, 10000);
    EXPECT_GT(thinned, 1000);
}

// threshold_edges against seeding in row order with the recursion above,
// on random candidate maps with zeros, NaN and negative values.
TEST(Thresholds, MatchTheRecursiveFillOnRandomMaps) {
    StateGuard guard;
    std::mt19937 gen(612);
    for (int trial = 0; trial < 200; ++trial) {
        // 51 is the smallest side with a band: rows 25 to R - 26 then hold the single row 25.
        const int R = 51 + static_cast<int>(gen() % 40), C = 51 + static_cast<int>(gen() % 40);
        const int D = 1 + static_cast<int>(gen() % 2);
        const unsigned density = 20 + gen() % 70;
        std::vector<float> L(static_cast<size_t>(R) * C * D);
        for (float &v : L) {
            const unsigned u = gen() % 100;
            v = u >= density ? 0.0f
                : u == 0     ? std::numeric_limits<float>::quiet_NaN()
                             : static_cast<float>(gen() % 200) / 10.0f - 5.0f;
        }
        thinFactor = trial % 4;
        do_hysteresis = trial % 3 == 0 ? 0 : 1;
        ratio = 0.002 * (trial % 50);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << R << " x " << C << " x " << D
                                          << ", thinFactor " << thinFactor);
        // The 7s would show up in the comparison if threshold_edges left a sample unwritten, while
        // the reference needs zeros to start from.
        std::vector<int> got(L.size(), 7), want(L.size(), 0);
        threshold_edges(L.data(), got.data(), R, C, D);
        double low, high;
        // estimate_threshold takes no map; it reads the candidates through lap, which
        // threshold_edges has left pointing at L.
        estimate_threshold(&low, &high, R, C, D);
        // NaN differs from itself, so the second half accepts the case where both thresholds are
        // NaN.
        ASSERT_TRUE(high_thresh == high || (high_thresh != high_thresh && high != high));
        if (do_hysteresis == 0) low = high;
        low_thresh = low;
        edges = want.data();
        for (int c = 0; c < D; ++c)
            for (int y = 25; y < R - 25; ++y)
                for (int x = 25; x < C - 25; ++x)
                    if (L[at(y, x, c, R, C)] > high) reference_mark(y, x, c, 0);
        // The fill needs 255 to tell dropped samples from unvisited ones; the finished map holds
        // just 1 and 0.
        for (int &v : want) v = v == 255 ? 0 : v;
        ASSERT_EQ(got, want);
    }
}

TEST(MarkConnected, ThinningAlongASimpleChain) {
    StateGuard guard;
    const int R = 60, C = 60;
    std::vector<float> L(R * C, 0.0f);
    // The fill starts at x = 30 and can only move right, so the level of each sample is x - 30.
    for (int x = 30; x < 40; ++x) L[at(30, x, 0, R, C)] = 5.0f;
    nr = R;
    nc = C;
    lap = L.data();
    low_thresh = 0;
    struct Case {
        int thin;
        int want[10];
    } cases[] = {
        {0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {2, {1, 255, 1, 255, 1, 255, 1, 255, 1, 1}},
        {3, {1, 255, 255, 1, 255, 255, 1, 255, 255, 1}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.thin);
        thinFactor = tc.thin;
        std::vector<int> E(R * C, 0);
        edges = E.data();
        EXPECT_EQ(mark_connected(30, 30, 0, 0), 1);
        EXPECT_EQ(mark_connected(30, 30, 0, 0), 0);  // already marked
        for (int x = 30; x < 40; ++x) EXPECT_EQ(E[at(30, x, 0, R, C)], tc.want[x - 30]) << x;
    }
    // Outside the grid, and without working arrays, nothing happens.
    std::vector<int> E(R * C, 0);
    edges = E.data();
    EXPECT_EQ(mark_connected(-1, 30, 0, 0), 0);
    EXPECT_EQ(mark_connected(30, C, 0, 0), 0);
    // lap still points at the map here, so this checks a missing edges array alone.
    edges = nullptr;
    EXPECT_EQ(mark_connected(30, 30, 0, 0), 0);
}

TEST(Thresholds, TooSmallABandGivesKMinusOne) {
    // The padded image of a 46 x 46 picture: 100 x 100, band 50 x 50,
    // target 8000 samples with ratio 0.8.
    StateGuard guard;
    const int R = 100, C = 100;
    std::vector<float> L(R * C, 0.0f);
    std::mt19937 gen(5);
    for (int x = 25; x < 75; ++x)
        for (int y = 25; y < 75; ++y)
            if (gen() % 3 == 0) L[at(y, x, 0, R, C)] = static_cast<float>(gen() % 400) / 8.0f - 10.0f;
    // Starting from 0 matches the estimate, whose start sample lies outside the band and is zero
    // in this map.
    double lo = 0, hi = 0;
    for (int x = 25; x < 75; ++x)
        for (int y = 25; y < 75; ++y) {
            lo = std::min(lo, static_cast<double>(L[at(y, x, 0, R, C)]));
            hi = std::max(hi, static_cast<double>(L[at(y, x, 0, R, C)]));
        }
    ratio = 0.8;
    lap = L.data();
    double low = 1, high = 1;
    estimate_threshold(&low, &high, R, C, 1);
    // With k = -1 the high threshold lies one bin width below lo. For lo = -10 and hi = 39.875
    // that is -10 - 50.875 / 256, about -10.2.
    const double want = lo + -1 / (256.0 / (hi - lo + 1.0));
    EXPECT_EQ(high, want);
    EXPECT_EQ(low, want * 0.5);
    EXPECT_LT(high, lo);

    // threshold_edges stores the same pair and seeds at every non-zero
    // candidate; those above the low threshold stay.
    do_hysteresis = 1;
    thinFactor = 0;
    std::vector<int> E(R * C, 7);
    threshold_edges(L.data(), E.data(), R, C, 1);
    EXPECT_EQ(high_thresh, high);
    EXPECT_EQ(low_thresh, low);
    EXPECT_EQ(nr, R);
    EXPECT_EQ(nc, C);
    EXPECT_EQ(lap, L.data());
    EXPECT_EQ(edges, E.data());
    // high is negative, so halving it puts low above high. With high near -10.2, low is near -5.1:
    // a candidate of -7 seeds a fill but is dropped, while one of -3 stays.
    for (size_t i = 0; i < L.size(); ++i) ASSERT_EQ(E[i], L[i] != 0.0f && L[i] > low ? 1 : 0) << i;
}

TEST(Thresholds, AllZeroCandidatesMarkNothing) {
    StateGuard guard;
    ratio = 0.8;
    do_hysteresis = 1;
    for (int size : {100, 200}) {
        SCOPED_TRACE(size);
        std::vector<float> L(size * size, 0.0f);
        std::vector<int> E(size * size, 3);
        threshold_edges(L.data(), E.data(), size, size, 1);
        // 100: the band (2500) is short of the target (8000); 200: the band
        // (22500) reaches the target (32000) nowhere either; with ratio 0.5
        // (20000) the zero bin does.
        EXPECT_EQ(high_thresh, -1.0 / 256.0);
        // The high threshold is below zero here, so zero candidates exceed it; they stay unmarked
        // because the fill refuses them. The initial 3s must be gone too.
        EXPECT_EQ(E, std::vector<int>(size * size, 0));
    }
    ratio = 0.5;
    std::vector<float> L(200 * 200, 0.0f);
    lap = L.data();
    double low = 1, high = 1;
    // The band's 22500 zeros all fall in bin 0, which meets the target of 20000 at k = 0, so high
    // equals lo.
    estimate_threshold(&low, &high, 200, 200, 1);
    EXPECT_EQ(high, 0.0);
    EXPECT_EQ(low, 0.0);
    // Grids too small for the start sample or the band read nothing.
    std::vector<float> tiny(4, 9.0f);
    lap = tiny.data();
    estimate_threshold(&low, &high, 2, 2, 1);
    EXPECT_EQ(high, -1.0 / 256.0);  // an empty histogram never reaches the target
}

TEST(Thresholds, HysteresisOnAndOff) {
    StateGuard guard;
    const int R = 200, C = 200;
    std::vector<float> L(R * C, 0.0f);
    // A chain with one strong member (the seed), members above and one
    // below the low threshold; a second chain with no strong member.
    for (int x = 90; x < 110; ++x) L[at(100, x, 0, R, C)] = 60.0f;
    L[at(100, 95, 0, R, C)] = 100.0f;
    L[at(100, 100, 0, R, C)] = 30.0f;
    for (int x = 60; x < 80; ++x) L[at(150, x, 0, R, C)] = 60.0f;
    // lo = 0, hi = 100, scale = 256/101; the target of 1 sample is met in
    // bin 253, the strong one's.
    ratio = 1.5 / 40000;
    thinFactor = 0;
    // About 99.8, so only the sample of 100 seeds. Half of it is about 49.9, which 60 exceeds and
    // 30 does not.
    const double high = 0 + 253 / (256.0 / 101.0);
    for (int hyst : {1, 0}) {
        SCOPED_TRACE(hyst);
        do_hysteresis = hyst;
        std::vector<int> E(R * C, 0);
        threshold_edges(L.data(), E.data(), R, C, 1);
        EXPECT_EQ(high_thresh, high);
        EXPECT_EQ(low_thresh, hyst ? high * 0.5 : high);
        for (int x = 0; x < C; ++x)
            for (int y = 0; y < R; ++y) {
                const size_t i = at(y, x, 0, R, C);
                int want = 0;
                if (y == 100 && x == 95) {
                    want = 1;
                } else if (hyst && y == 100 && x >= 90 && x < 110 && x != 100) {
                    want = 1;
                }
                ASSERT_EQ(E[i], want) << y << "," << x;
            }
    }
}

TEST(Thresholds, HugeConnectedRegionIsFilledWithoutRecursion) {
    StateGuard guard;
    const int R = 3000, C = 3000;
    std::vector<float> L(static_cast<size_t>(R) * C, 1.0f);
    // The start sample is 1, so lo = 1, hi = 2 and the scale is 256 / 2 = 128. The ones fall in
    // bin 0, which is needed to reach the target of 7.2 million, giving k = 0. A value of 1 does
    // not exceed high = 1, so nothing else seeds.
    L[at(1500, 1500, 0, R, C)] = 2.0f;  // the one seed: high = 1, low = 0.5
    std::vector<int> E(L.size(), 0);
    ratio = 0.8;
    do_hysteresis = 1;
    thinFactor = 0;
    threshold_edges(L.data(), E.data(), R, C, 1);
    EXPECT_EQ(high_thresh, 1.0);
    size_t kept = 0;
    for (int v : E) kept += v == 1;
    // Seeds come from the band only, but the fill is bounded by the grid, so the outer 25 rows and
    // columns are kept too.
    EXPECT_EQ(kept, L.size());
}

// A bright rectangle on a flat background.
std::vector<int> rectangle_picture(int W, int H, int D) {
    std::vector<int> img(static_cast<size_t>(W) * H * D);
    for (int c = 0; c < D; ++c)
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y) {
                // Integer division leaves no rectangle in very small pictures: at W = 1 both x
                // limits are 0 and the picture is flat.
                const bool inside = x >= W / 4 && x < 3 * W / 4 && y >= H / 3 && y < 2 * H / 3;
                img[at(y, x, c, H, W)] = inside ? 200 - 20 * c : 40 + c;
            }
    return img;
}

TEST(ShenCastan, EdgeMapAndModuleState) {
    StateGuard guard;
    for (int D : {1, 3}) {
        SCOPED_TRACE(D);
        const int W = 60, H = 50;
        std::vector<int> img = rectangle_picture(W, H, D);
        int w = W, h = H, d = D, thin = 2, win = 9, hyst = 1;
        double bf = 0.8, rat = 0.5;
        // The parameters are passed by pointer and the picture is overwritten by its edge map, so
        // img is rebuilt for each channel count.
        shen_castan(img.data(), &w, &h, &d, &bf, &thin, &win, &rat, &hyst);
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        EXPECT_EQ(b, 0.8);
        EXPECT_EQ(thinFactor, 2);
        EXPECT_EQ(window_size, 9);
        EXPECT_EQ(ratio, 0.5);
        EXPECT_EQ(do_hysteresis, 1);
        // 54 is 27 samples of padding on each side.
        EXPECT_EQ(nr, H + 54);
        EXPECT_EQ(nc, W + 54);
        // The scalar settings outlive the call, but the array pointers must not, since they would
        // refer to working memory of a finished run.
        EXPECT_EQ(lap, nullptr);
        EXPECT_EQ(edges, nullptr);
        int edge_count = 0;
        for (int c = 0; c < D; ++c)
            for (int x = 0; x < W; ++x)
                for (int y = 0; y < H; ++y) {
                    const int v = img[at(y, x, c, H, W)];
                    ASSERT_TRUE(v == 0 || v == 255);
                    // The last row and the first column never carry an edge in the result.
                    if (y == H - 1 || x == 0) {
                        ASSERT_EQ(v, 255);
                    }
                    if (v != 0) continue;
                    ++edge_count;
                    // Edges lie along the rectangle's outline.
                    const int dx = std::min(std::abs(x - W / 4), std::abs(x - 3 * W / 4));
                    const int dy = std::min(std::abs(y - H / 3), std::abs(y - 2 * H / 3));
                    EXPECT_LE(std::min(dx, dy), 3) << y << "," << x << "," << c;
                }
        // The outline of the 30 x 17 rectangle has about 90 samples per channel; thinning removes
        // some, so 40 is a loose lower bound.
        EXPECT_GT(edge_count, 40 * D);
    }
}

TEST(ShenCastan, SmallPictureRunsThroughTheBuildingBlocks) {
    // 46 x 46 pads to 100 x 100, whose band (2500 samples) is short of the
    // target of 8000: k = -1 and the high threshold lies below every value.
    StateGuard guard;
    const int W = 46, H = 46;
    std::vector<int> img = rectangle_picture(W, H, 1);
    // The stages called below take no such arguments and read these settings from the module
    // variables.
    b = 0.9;
    window_size = 7;
    ratio = 0.8;
    thinFactor = 0;
    do_hysteresis = 1;
    int w = W, h = H, d = 1;
    // An argument of 25 adds 27 samples per side, and w and h are updated in place: 46 becomes
    // 100.
    int *padded = embed(img.data(), 25, &w, &h, &d);
    ASSERT_NE(padded, nullptr);
    ASSERT_EQ(w, 100);
    const size_t n = 100 * 100;
    std::vector<float> F(padded, padded + n), S(n);
    compute_ISEF(F.data(), S.data(), 100, 100, 1);
    int *bli = compute_bli(S.data(), F.data(), 100, 100, 1);
    ASSERT_NE(bli, nullptr);
    // The candidates replace the picture in F, so F serves as the candidate map from here on. bli
    // has to be computed before that, while F still holds the grey values.
    locate_zero_crossings(F.data(), S.data(), bli, 100, 100, 1);
    std::free(bli);
    double lo = 0, hi = 0;
    int candidates = 0;
    for (int x = 25; x < 75; ++x)
        for (int y = 25; y < 75; ++y) {
            const double v = F[at(y, x, 0, 100, 100)];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            candidates += v != 0.0;
        }
    ASSERT_GT(candidates, 10);
    std::vector<int> marks(n);
    threshold_edges(F.data(), marks.data(), 100, 100, 1);
    // The same k = -1 case written out: one bin width, (hi - lo + 1) / 256, below the smallest
    // candidate.
    EXPECT_EQ(high_thresh, lo - (hi - lo + 1) / 256);
    for (size_t i = 0; i < n; ++i) marks[i] = marks[i] <= 0 ? 255 : 0;
    // debed frees its input, so it must be given malloc memory and not the vector's own storage.
    int *copy = static_cast<int *>(std::malloc(n * sizeof(int)));
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy, marks.data(), n * sizeof(int));
    int *mine = debed(copy, 25, &w, &h, &d);  // releases copy
    ASSERT_NE(mine, nullptr);
    std::free(padded);

    int thin = 0, win = 7, hyst = 1;
    double bf = 0.9, rat = 0.8;
    // embed changed the extents in place, so they are set again before the full run.
    w = W;
    h = H;
    shen_castan(img.data(), &w, &h, &d, &bf, &thin, &win, &rat, &hyst);
    // The detector must agree sample for sample with the stages run by hand.
    EXPECT_EQ(std::vector<int>(mine, mine + W * H), img);
    EXPECT_EQ(high_thresh, lo - (hi - lo + 1) / 256);
    std::free(mine);
}

TEST(ShenCastan, TinyAndEmptyImages) {
    StateGuard guard;
    // Width, height and channels. The first three are smaller than the padding, so the periodic
    // extension repeats them more than once; the last three have no samples at all.
    const int sizes[][3] = {{1, 1, 1}, {2, 3, 1}, {19, 19, 3}, {0, 4, 1}, {4, 0, 1}, {3, 3, 0}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(::testing::Message() << s[0] << " x " << s[1] << " x " << s[2]);
        std::vector<int> img = rectangle_picture(s[0], s[1], s[2]);
        // It also gives the empty pictures a non-null data pointer.
        img.push_back(-12345);  // a sentinel past the image
        int w = s[0], h = s[1], d = s[2], thin = 0, win = 7, hyst = 1;
        double bf = 0.9, rat = 0.8;
        shen_castan(img.data(), &w, &h, &d, &bf, &thin, &win, &rat, &hyst);
        EXPECT_EQ(w, s[0]);
        EXPECT_EQ(h, s[1]);
        EXPECT_EQ(img.back(), -12345);
        // The loop stops one short of the end to leave the sentinel out.
        for (size_t i = 0; i + 1 < img.size(); ++i) ASSERT_TRUE(img[i] == 0 || img[i] == 255);
    }
}

// A failed allocation leaves the image alone, except where a stage can
// fall back to a way that needs no memory: then the result is the full one.
TEST(ShenCastan, OutOfMemoryLeavesTheImageAlone) {
    StateGuard guard;
    const int W = 30, H = 30;
    const std::vector<int> original = rectangle_picture(W, H, 1);
    int thin = 0, win = 7, hyst = 1;
    double bf = 0.9, rat = 0.8;
    vellumar::detail::set_allocation_failure(0);
    std::vector<int> full = original;
    int w = W, h = H, d = 1;
    shen_castan(full.data(), &w, &h, &d, &bf, &thin, &win, &rat, &hyst);
    // The value returned after an undisturbed run is taken as its number of allocations, which
    // sets how many failure points the loop below tries.
    const long allocations = vellumar::detail::set_allocation_failure(0);
    ASSERT_GT(allocations, 3);
    long fallbacks = 0;
    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        std::vector<int> img = original;
        w = W;
        h = H;
        vellumar::detail::set_allocation_failure(n);
        shen_castan(img.data(), &w, &h, &d, &bf, &thin, &win, &rat, &hyst);
        vellumar::detail::set_allocation_failure(0);
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        // A half-finished picture is the one outcome ruled out. The original holds 40 and 200 and
        // the full result 0 and 255, so the two cannot be confused.
        EXPECT_TRUE(img == original || img == full);
        fallbacks += img == full;
        // The working pointers must be cleared on the failure paths as well.
        EXPECT_EQ(lap, nullptr);
        EXPECT_EQ(edges, nullptr);
    }
    // At least one failure has to leave the picture as it was; otherwise the injected failures
    // would have had no visible effect.
    EXPECT_LT(fallbacks, allocations);
}

}  // namespace
