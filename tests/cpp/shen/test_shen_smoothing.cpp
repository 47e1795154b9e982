// Periodic padding, ISEF smoothing, binary Laplacian and candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "Vellumar.h"

namespace {

// Restores the detector's parameters after a test that changes them.
struct ParamGuard {
    // Copied when the guard is constructed and put back by the destructor, so a fatal ASSERT that
    // leaves the test early cannot pass changed globals on to the next test.
    double b0 = b;
    int w0 = window_size, nr0 = nr, nc0 = nc;
    ~ParamGuard() {
        b = b0;
        window_size = w0;
        nr = nr0;
        nc = nc0;
    }
};

std::vector<int> random_image(int w, int h, int d, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<int> v(static_cast<size_t>(w) * h * d);
    for (int &s : v) s = static_cast<int>(gen() % 256);
    return v;
}

TEST(Embed, DebedRoundTripKeepsInteriorAndExtents) {
    const int W0 = 5, H0 = 4, D0 = 2;
    for (int a : {0, 3, 25}) {
        SCOPED_TRACE(a);
        std::vector<int> img = random_image(W0, H0, D0, 7u + a);
        int w = W0, h = H0, d = D0;
        int *padded = embed(img.data(), a, &w, &h, &d);
        ASSERT_NE(padded, nullptr);
        // Each side gains a + 2 samples: with a = 3, the width 5 becomes 5 + 2 * 5 = 15 and the
        // height 4 becomes 14.
        EXPECT_EQ(w, W0 + 2 * (a + 2));
        EXPECT_EQ(h, H0 + 2 * (a + 2));
        int *back = debed(padded, a, &w, &h, &d);  // releases padded
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(w, W0);
        EXPECT_EQ(h, H0);
        for (int c = 0; c < D0; ++c)
            for (int x = 0; x < W0; ++x)
                for (int y = 0; y < H0; ++y) {
                    const size_t i = y + H0 * x + H0 * W0 * c;
                    // The round trip is not an exact copy: debed returns the last row and the
                    // first column as 255, whatever the picture held there. With H0 = 4, that is y
                    // = 3 in each column and the whole of x = 0.
                    const int want = (y == H0 - 1 || x == 0) ? 255 : img[i];
                    EXPECT_EQ(back[i], want) << y << "," << x << "," << c;
                }
        std::free(back);
    }
}

TEST(Embed, TwoByTwoRepeatsWithPeriodTwo) {
    // Rows 0, 1 and columns 0, 1: sample (y, x) at y + 2x.
    int img[4] = {10, 20, 30, 40};
    int w = 2, h = 2, d = 1;
    int *p = embed(img, 0, &w, &h, &d);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(w, 6);
    ASSERT_EQ(h, 6);
    // The margin of 2 is a whole period, so parity alone picks the source: padded (y, x) = (3, 4)
    // reads img[1 + 2 * 0], which is 20.
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 6; ++y) EXPECT_EQ(p[y + 6 * x], img[(y % 2) + 2 * (x % 2)]) << y << "," << x;
    std::free(p);
}

TEST(Embed, RejectsImpossibleMarginsAndKeepsExtents) {
    int img[1] = {5};
    int w = 1, h = 1, d = 1;
    EXPECT_EQ(embed(img, -3, &w, &h, &d), nullptr);
    EXPECT_EQ(w, 1);
    int *p = static_cast<int *>(std::malloc(sizeof(int)));
    // Cropping more than there is: null, padded released, extents kept.
    EXPECT_EQ(debed(p, 0, &w, &h, &d), nullptr);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    // An empty image pads to zeros.
    int ew = 0, eh = 3;
    int *z = embed(img, 0, &ew, &eh, &d);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(ew, 4);
    for (int i = 0; i < 4 * 7; ++i) EXPECT_EQ(z[i], 0);
    std::free(z);
}

// The recursion of one run written out directly, each step rounded to float.
std::vector<float> isef_run(const std::vector<float> &in, double bf) {
    // For bf = 0.6, a1 is 0.4 / 1.6 = 0.25 and a2 is 0.15. A constant 100 settles at 62.5 in A and
    // 37.5 in B, so the sum inside a long run is 100 again.
    const float a1 = static_cast<float>((1.0 - bf) / (1.0 + bf));
    const float a2 = static_cast<float>(bf * a1);
    const size_t n = in.size();
    std::vector<float> A(n), B(n), out(n);
    // The run must hold at least one sample. Products and sums are formed in double and rounded to
    // float once per stored value; rounding elsewhere could change low bits and break the exact
    // comparison.
    A[0] = static_cast<float>(static_cast<double>(a1) * in[0]);
    for (size_t i = 1; i < n; ++i) A[i] = static_cast<float>(static_cast<double>(a1) * in[i] + bf * A[i - 1]);
    B[n - 1] = static_cast<float>(static_cast<double>(a2) * in[n - 1]);
    for (size_t i = n - 1; i-- > 0;) B[i] = static_cast<float>(static_cast<double>(a2) * in[i] + bf * B[i + 1]);
    // A[i] already includes sample i, so the backward part is taken from i + 1 and no sample
    // counts twice. The last sample has nothing after it and keeps A alone.
    for (size_t i = 0; i + 1 < n; ++i) out[i] = static_cast<float>(static_cast<double>(A[i]) + B[i + 1]);
    out[n - 1] = A[n - 1];
    return out;
}

TEST(Isef, BothPassesMatchTheRecursionBitForBit) {
    ParamGuard guard;
    const int R = 7, C = 9, D = 2;
    const size_t n = static_cast<size_t>(R) * C * D;
    std::mt19937 gen(3);
    std::vector<float> in(n);
    for (float &v : in) v = static_cast<float>(gen() % 25600) / 100.0f;
    for (double bf : {0.3, 0.9, 0.99}) {
        SCOPED_TRACE(bf);
        // The passes take their factor from this global, not from an argument.
        b = bf;
        std::vector<float> out(n), A(n), B(n);
        apply_ISEF_vertical(in.data(), out.data(), A.data(), B.data(), R, C, D);
        for (int c = 0; c < D; ++c)
            for (int x = 0; x < C; ++x) {
                std::vector<float> run(in.begin() + R * x + R * C * c, in.begin() + R * (x + 1) + R * C * c);
                std::vector<float> want = isef_run(run, bf);
                for (int y = 0; y < R; ++y) ASSERT_EQ(out[y + R * x + R * C * c], want[y]);
            }
        // Horizontal pass, in place.
        std::vector<float> h = in;
        apply_ISEF_horizontal(h.data(), h.data(), A.data(), B.data(), R, C, D);
        for (int c = 0; c < D; ++c)
            for (int y = 0; y < R; ++y) {
                std::vector<float> run(C);
                for (int x = 0; x < C; ++x) run[x] = in[y + R * x + R * C * c];
                std::vector<float> want = isef_run(run, bf);
                for (int x = 0; x < C; ++x) ASSERT_EQ(h[y + R * x + R * C * c], want[x]);
            }
        // compute_ISEF is the vertical pass followed by the horizontal one.
        std::vector<float> both(n), two(n);
        compute_ISEF(in.data(), both.data(), R, C, D);
        apply_ISEF_vertical(in.data(), two.data(), A.data(), B.data(), R, C, D);
        apply_ISEF_horizontal(two.data(), two.data(), A.data(), B.data(), R, C, D);
        EXPECT_EQ(both, two);
    }
}

TEST(Isef, ZeroFactorIsIdentityAndConstantRunsStay) {
    ParamGuard guard;
    const int R = 5, C = 4;
    std::vector<float> in(R * C);
    for (int i = 0; i < R * C; ++i) in[i] = static_cast<float>(i * 3 + 1);
    std::vector<float> out(R * C), A(R * C), B(R * C);
    // With b = 0, a1 is 1 and a2 is 0: the forward part A copies the input and the backward part B
    // is all zeros, which is why the scratch buffers are compared too.
    b = 0;
    apply_ISEF_vertical(in.data(), out.data(), A.data(), B.data(), R, C, 1);
    EXPECT_EQ(out, in);
    EXPECT_EQ(A, in);
    EXPECT_EQ(B, std::vector<float>(R * C, 0.0f));
    compute_ISEF(in.data(), out.data(), R, C, 1);
    EXPECT_EQ(out, in);

    b = 0.6;
    std::vector<float> run(200, 100.0f), s(200), sa(200), sb(200);
    apply_ISEF_vertical(run.data(), s.data(), sa.data(), sb.data(), 200, 1, 1);
    EXPECT_NEAR(s[100], 100.0f, 1e-3);
    // The last sample has only its forward part, about 62.5 for a constant 100, well under 90.
    EXPECT_LT(s[199], 90.0f);  // the ends feel the missing neighbours
}

TEST(Bli, SignOfTheDifference) {
    float s[4] = {1.0f, 2.0f, 3.0f, 0.5f};
    float u[4] = {0.5f, 2.0f, 4.0f, 0.25f};
    int *bli = compute_bli(s, u, 2, 2, 1);
    ASSERT_NE(bli, nullptr);
    EXPECT_EQ(std::vector<int>(bli, bli + 4), (std::vector<int>{1, 0, 0, 1}));
    std::free(bli);
}

TEST(Candidates, NeighbourOrderDecides) {
    ParamGuard guard;
    // is_candidate_edge takes no extents; it reads the grid size from nr and nc, so they must
    // match the 3 x 3 arrays.
    nr = 3;
    nc = 3;
    // S rises downwards (dy > 0) and falls to the right (dx < 0).
    float S[9];
    // With coordinates as (row, column), the differences around the centre are dy = S(2,1) -
    // S(0,1) = 19 - (-1) = 20 and dx = S(1,2) - S(1,0) = 8 - 10 = -2.
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) S[y + 3 * x] = static_cast<float>(10 * y - x);
    struct Case {
        const char *name;
        int below, right, above, left;
        int want;
    } cases[] = {
        {"below clear, dy > 0", 0, 1, 1, 1, 1},
        {"below first even with right clear", 0, 0, 0, 0, 1},
        {"right clear, dx < 0", 1, 0, 1, 1, 0},
        {"above clear, dy > 0", 1, 1, 0, 1, 0},
        {"left clear, dx < 0", 1, 1, 1, 0, 1},
        {"right before left", 1, 0, 1, 0, 0},
        {"above before left", 1, 1, 0, 0, 0},
        {"no clear neighbour", 1, 1, 1, 1, 0},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Only the first clear neighbour in the order below, right, above, left is judged: left
        // alone gives 1 here, but when right is clear too the result is 0.
        int bli[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        bli[2 + 3 * 1] = tc.below;
        bli[1 + 3 * 2] = tc.right;
        bli[0 + 3 * 1] = tc.above;
        bli[1 + 3 * 0] = tc.left;
        EXPECT_EQ(is_candidate_edge(bli, S, 1, 1, 0), tc.want);
    }
    int bli0[9] = {0};
    EXPECT_EQ(is_candidate_edge(bli0, S, 1, 1, 0), 0);
    // A pixel on the grid's border lacks a neighbour: never a candidate
    // (and nothing outside the arrays is read).
    int bli1[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(is_candidate_edge(bli1, S, 0, 0, 0), 0);
    EXPECT_EQ(is_candidate_edge(bli1, S, 2, 2, 0), 0);
}

TEST(AdaptiveGradient, AllSetAllClearAndEveryChannel) {
    ParamGuard guard;
    const int R = 9, C = 9, D = 2;
    std::vector<float> S(R * C * D);
    for (size_t i = 0; i < S.size(); ++i) S[i] = static_cast<float>(i % 7 + 1);
    // Averages over both channels, since the window spans them: h = 2 covers 5 * 5 * 2 = 50
    // samples. The values are small integers, so the double sum is exact in any order.
    auto window_mean = [&](int h) {
        double s = 0;
        int n = 0;
        for (int c = 0; c < D; ++c)
            for (int x = 4 - h; x <= 4 + h; ++x)
                for (int y = 4 - h; y <= 4 + h; ++y, ++n) s += S[y + R * x + R * C * c];
        return s / n;
    };
    std::vector<int> ones(R * C * D, 1), zeros(R * C * D, 0);
    window_size = 5;
    // The result is the mean of the clear samples minus the mean of the set ones; with none clear,
    // the first mean counts as 0 and the set mean is left with a minus sign.
    EXPECT_EQ(compute_adaptive_gradient(ones.data(), S.data(), 4, 4, 1, R, C, D),
              static_cast<float>(-window_mean(2)));
    EXPECT_EQ(compute_adaptive_gradient(zeros.data(), S.data(), 4, 4, 0, R, C, D),
              static_cast<float>(window_mean(2)));
    // Even sizes use the same half-width as the next odd size below.
    window_size = 4;
    EXPECT_EQ(compute_adaptive_gradient(zeros.data(), S.data(), 4, 4, 0, R, C, D),
              static_cast<float>(window_mean(2)));
    // A mixed window: clear samples on the left half.
    std::vector<int> mixed(R * C * D, 1);
    for (int c = 0; c < D; ++c)
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < R; ++y) mixed[y + R * x + R * C * c] = 0;
    window_size = 3;
    double sc = 0, ss = 0;
    int nclr = 0, nset = 0;
    for (int c = 0; c < D; ++c)
        for (int x = 3; x <= 5; ++x)
            for (int y = 3; y <= 5; ++y) {
                const float v = S[y + R * x + R * C * c];
                if (x < 4) { sc += v; ++nclr; } else { ss += v; ++nset; }
            }
    EXPECT_EQ(compute_adaptive_gradient(mixed.data(), S.data(), 4, 4, 0, R, C, D),
              static_cast<float>(sc / nclr - ss / nset));
    window_size = -3;
    EXPECT_EQ(compute_adaptive_gradient(zeros.data(), S.data(), 4, 4, 0, R, C, D), 0.0f);
    window_size = 5;
    EXPECT_EQ(compute_adaptive_gradient(zeros.data(), S.data(), 4, 4, 0, R, C, 0), 0.0f);
    // A window reaching past the grid keeps to the grid.
    window_size = 51;
    double all = 0;
    for (int i = 0; i < R * C * D; ++i) all += S[i];
    // Half of 51 is 25, so from row 0, column 8 the window covers the whole 9 x 9 grid and the
    // expected value is the mean of all 162 samples.
    EXPECT_EQ(compute_adaptive_gradient(zeros.data(), S.data(), 0, 8, 0, R, C, D),
              static_cast<float>(all / (R * C * D)));
}

// Smoothed and BLI images of a padded grey picture with a bright block.
struct Stage {
    int R, C;
    std::vector<float> F, S;
    std::vector<int> bli;
};

// The caller must set b first, because the smoothing reads it.
Stage make_stage(int size) {
    Stage st;
    st.R = st.C = size;
    const size_t n = static_cast<size_t>(size) * size;
    st.F.resize(n);
    // For size 80 the block covers columns 27 to 52 and rows 21 to 39, so its side and lower edges
    // fall where candidates are allowed, 25 to 54. The background varies between 30 and 40.
    for (int x = 0; x < size; ++x)
        for (int y = 0; y < size; ++y)
            st.F[y + size * x] = (x > size / 3 && x < 2 * size / 3 && y > size / 4 && y < size / 2) ? 200.0f
                                                                                                  : 30.0f + (x * 7 + y * 3) % 11;
    st.S.resize(n);
    compute_ISEF(st.F.data(), st.S.data(), size, size, 1);
    int *p = compute_bli(st.S.data(), st.F.data(), size, size, 1);
    st.bli.assign(p, p + n);
    std::free(p);
    return st;
}

TEST(Candidates, BandOnlyAndWindowChangesValuesNotPositions) {
    ParamGuard guard;
    b = 0.9;
    Stage st = make_stage(80);
    // Filled with -1 so that the zeros checked later must have been written by
    // locate_zero_crossings, not left over.
    std::vector<float> c7(st.F.size(), -1.0f), c3(st.F.size(), -1.0f);
    window_size = 7;
    locate_zero_crossings(c7.data(), st.S.data(), st.bli.data(), st.R, st.C, 1);
    // The call stores the extents in the globals, which is_candidate_edge relies on in the loop
    // below.
    EXPECT_EQ(nr, 80);
    EXPECT_EQ(nc, 80);
    window_size = 3;
    locate_zero_crossings(c3.data(), st.S.data(), st.bli.data(), st.R, st.C, 1);
    int count = 0, differ = 0;
    for (int x = 0; x < st.C; ++x)
        for (int y = 0; y < st.R; ++y) {
            const size_t i = y + st.R * x;
            const bool band = y >= 25 && y <= st.R - 26 && x >= 25 && x <= st.C - 26;
            const bool cand = band && is_candidate_edge(st.bli.data(), st.S.data(), y, x, 0) == 1;
            if (!cand) {
                ASSERT_EQ(c7[i], 0.0f) << y << "," << x;
                ASSERT_EQ(c3[i], 0.0f);
                continue;
            }
            ++count;
            // compute_adaptive_gradient reads the global window size, still 3 from the second
            // call, so it must be 7 again before comparing with c7.
            window_size = 7;
            ASSERT_EQ(c7[i], compute_adaptive_gradient(st.bli.data(), st.S.data(), y, x, 0, st.R, st.C, 1));
            if (c7[i] != c3[i]) ++differ;
        }
    EXPECT_GT(count, 20);
    EXPECT_GT(differ, 0);
    // Written over the smoothed image itself, the values follow the
    // row-by-row order: each sees the candidates already written before it.
    std::vector<float> alias = st.S, want = st.S;
    window_size = 7;
    locate_zero_crossings(alias.data(), alias.data(), st.bli.data(), st.R, st.C, 1);
    // Rows are the outer loop although columns are contiguous in memory. The order is part of the
    // result: a pixel sees the rows above and the samples to its left already replaced, zeros
    // included, and swapping the loops could give other values.
    for (int y = 0; y < st.R; ++y)
        for (int x = 0; x < st.C; ++x) {
            const bool band = y >= 25 && y <= st.R - 26 && x >= 25 && x <= st.C - 26;
            float v = 0.0f;
            if (band && is_candidate_edge(st.bli.data(), want.data(), y, x, 0) == 1)
                v = compute_adaptive_gradient(st.bli.data(), want.data(), y, x, 0, st.R, st.C, 1);
            want[y + st.R * x] = v;
        }
    EXPECT_EQ(alias, want);
    EXPECT_NE(alias, c7);
}

}  // namespace
