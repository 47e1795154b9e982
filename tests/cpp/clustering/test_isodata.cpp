// ISODATA classification and its steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"
#include "reference.h"

namespace {

// Checks ISODATA as a whole through isodata and step by step through forgy_it, merge, split,
// discard_clusters and getTotalSD. Whole runs go through run_isodata, which seeds the generator,
// so that equal seeds give equal start centres and equal output. The merge and split tests build a
// ClusterSet by hand and call forgy_it first, because the later steps work on the labels and
// member statistics it fills in. They then compare labels, live slots and means with values worked
// out by hand.
struct IsoParams {
    int k = 3;
    float dist = 5.0f;
    int min_size = 1;
    float spread = 0.0f;
    int passes = 10, merges = 2, iterations = 10;
};

// isodata takes every scalar by pointer, so the parameters are copied into locals. The fill -3
// lies outside 0 to 255 and so marks entries that were never written.
std::vector<int> run_isodata(std::vector<int> img, int w, int h, int d, const IsoParams &p,
                             int seed, int fill = -3) {
    std::vector<int> out(img.size(), fill);
    int k = p.k, min_size = p.min_size, passes = p.passes, merges = p.merges,
        iterations = p.iterations;
    float dist = p.dist, spread = p.spread;
    set_seed(&seed);
    isodata(img.data(), &w, &h, &d, &k, &dist, &min_size, &spread, &passes, &merges, &iterations,
            out.data());
    return out;
}

TEST(Isodata, UniformImageGivesItsOwnColour) {
    const int w = 5, h = 4, d = 3;
    std::vector<int> img(w * h * d);
    // Channels are stored one after the other: component c of pixel p sits at p + w * h * c, here
    // with the values 7, 47 and 87.
    for (int c = 0; c < d; ++c)
        for (int p = 0; p < w * h; ++p) img[p + w * h * c] = 40 * c + 7;
    for (int passes : {1, 3}) {
        IsoParams p;
        p.k = 4;
        p.passes = passes;
        EXPECT_EQ(run_isodata(img, w, h, d, p, 9), img);
    }
}

// Distinct start centres 0 and 200 on nine 0s and one 200: the 200
// cluster is too small, removed, and its pixel gets the nearest survivor.
TEST(Isodata, PixelsOfRemovedClustersGetTheNearestSurvivor) {
    const int w = 5, h = 2, d = 1;
    std::vector<int> img(10, 0);
    img[9] = 200;
    IsoParams p;
    p.k = 2;
    p.min_size = 2;
    int tried = 0;
    for (int seed = 1; seed < 200 && tried < 3; ++seed) {
        std::srand(seed);
        // Replays the draws isodata will make from the same seed. Seeds that give two equal
        // centres prove nothing here and are passed over, and the check on tried makes sure that
        // three useful ones were found.
        const auto c = ref::start_centres(img, w, h, d, 2);
        if (c[0][0] == c[1][0]) continue;
        ++tried;
        EXPECT_EQ(run_isodata(img, w, h, d, p, seed), std::vector<int>(10, 0)) << seed;
    }
    EXPECT_EQ(tried, 3);

    // When every cluster is removed the output is 0 everywhere.
    p.min_size = 11;
    EXPECT_EQ(run_isodata(img, w, h, d, p, 1), std::vector<int>(10, 0));
}

TEST(Isodata, OutputHoldsCentresAndIsReproducible) {
    std::mt19937 rng(3);
    const int w = 17, h = 13, d = 3;
    const auto img = ref::random_image(rng, w, h, d, 0, 255);
    IsoParams p;
    p.k = 4;
    p.dist = 30.0f;
    p.spread = 40.0f;
    p.min_size = 3;
    const auto a = run_isodata(img, w, h, d, p, 77);
    EXPECT_EQ(a, run_isodata(img, w, h, d, p, 77));
    std::set<std::vector<int>> colours;
    for (int q = 0; q < w * h; ++q)
        colours.insert({a[q], a[q + w * h], a[q + 2 * w * h]});
    EXPECT_LE(colours.size(), static_cast<size_t>(2 * p.k + 1));
    for (int s : a) {
        EXPECT_GE(s, 0);
        EXPECT_LE(s, 255);
    }
}

TEST(Isodata, DegenerateArgumentsLeaveTheOutputAlone) {
    std::vector<int> img(6, 9);
    IsoParams p;
    p.k = 0;
    EXPECT_EQ(run_isodata(img, 3, 2, 1, p, 1), std::vector<int>(6, -3));
    p.k = 2;
    EXPECT_EQ(run_isodata(img, 0, 2, 1, p, 1), std::vector<int>(6, -3));
    // No pass at all: every pixel gets its nearest start centre.
    p.passes = 0;
    p.min_size = 0;
    EXPECT_EQ(run_isodata(img, 3, 2, 1, p, 1), std::vector<int>(6, 9));
}

TEST(Isodata, MergeThresholdIsComparedWithTheIntegerDistance) {
    // Two pixels, centres (0,0,0) and (1,1,1): distance floor(sqrt 3) = 1.
    std::vector<int> img = {0, 1, 0, 1, 0, 1};
    // The true distance 1.73 lies above both thresholds. Truncated to 1 it is below 1.5, so the
    // pair merges, but not below 1.0, since the comparison is strict.
    for (float threshold : {1.5f, 1.0f}) {
        SCOPED_TRACE(threshold);
        ClusterSet *cs = clusters_create(1, 3);
        const int a[3] = {0, 0, 0}, b[3] = {1, 1, 1};
        addCluster(cs, 0, a);
        addCluster(cs, 1, b);
        std::vector<int> labels(2);
        forgy_it(img.data(), 2, 1, 3, 1, cs, labels.data());
        EXPECT_EQ(labels, std::vector<int>({0, 1}));
        merge(img.data(), 2, 1, 3, cs, threshold, 5, labels.data());
        if (threshold > 1.0f) {
            EXPECT_EQ(getClusterCount(cs), 1);
            // The lower id is folded into the higher one: slot 0 is freed and its pixel is
            // relabelled 1.
            EXPECT_EQ(getClusterValue(cs, 0), nullptr);
            EXPECT_EQ(labels, std::vector<int>({1, 1}));
            EXPECT_EQ(getClusterLength(cs, 1), 2);
            EXPECT_EQ(getClusterValue(cs, 1)[0], 1);  // the survivor keeps its centre
        } else {
            EXPECT_EQ(getClusterCount(cs), 2);
            EXPECT_EQ(labels, std::vector<int>({0, 1}));
        }
        clusters_free(cs);
    }
}

TEST(Isodata, MergeRescansFromTheStartUpToTheLimit) {
    // Centres 0, 1, 2, 10 on one channel, threshold 2: pairs (0,1) merge
    // first, then (1,2); a limit of 1 stops after the first.
    std::vector<int> img = {0, 1, 2, 10};
    for (int limit : {1, 3}) {
        SCOPED_TRACE(limit);
        ClusterSet *cs = clusters_create(2, 1);
        for (int i = 0; i < 4; ++i) addCluster(cs, i, &img[i]);
        std::vector<int> labels(4);
        forgy_it(img.data(), 4, 1, 1, 2, cs, labels.data());
        // After 0 joins cluster 1, whose centre stays 1, the pair (1,2) is 1 apart and merges too.
        // Cluster 3 is 8 away from centre 2, so the limit of 3 is never reached.
        merge(img.data(), 4, 1, 1, cs, 2.0f, limit, labels.data());
        if (limit == 1) {
            EXPECT_EQ(labels, std::vector<int>({1, 1, 2, 3}));
            EXPECT_EQ(getClusterCount(cs), 3);
        } else {
            EXPECT_EQ(labels, std::vector<int>({2, 2, 2, 3}));
            EXPECT_EQ(getClusterCount(cs), 2);
            EXPECT_EQ(getClusterLength(cs, 2), 3);
        }
        clusters_free(cs);
    }
}

TEST(Isodata, SplitNeedsASpreadAboveTheThreshold) {
    // One cluster with members 0, 10, 20: sd exactly 10.
    std::vector<int> img = {0, 10, 20};
    struct Case {
        float spread, dist;
        bool kept;
        int count;
        std::vector<int> labels;
    } cases[] = {
        {10.0f, 0.0f, false, 1, {0, 0, 0}},   // equal to the threshold: no split
        {9.5f, 0.0f, true, 2, {2, 1, 1}},      // kept: e = 1 takes >= mean, f = 2 the rest
        {9.5f, 15.0f, false, 1, {0, 0, 0}},   // halves 15 apart < 1.1 * 15: undone
        {9.5f, 13.0f, true, 2, {2, 1, 1}},    // 15 >= 14.3: kept
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.spread << " " << tc.dist);
        ClusterSet *cs = clusters_create(2, 1);
        const int c0 = 10;
        addCluster(cs, 0, &c0);
        std::vector<int> labels(3);
        forgy_it(img.data(), 3, 1, 1, 2, cs, labels.data());
        EXPECT_EQ(getClusterSD(cs, 0)[0], 10.0f);
        // The halves are {10, 20} with mean 15 and {0} with mean 0. Their distance 15 is held
        // against 1.1 times dist: 16.5 undoes the split, 14.3 keeps it.
        split(img.data(), 3, 1, 1, cs, tc.dist, tc.spread, labels.data());
        EXPECT_EQ(labels, tc.labels);
        EXPECT_EQ(getClusterCount(cs), tc.count);
        if (tc.kept) {
            // A split that is kept frees the old slot and puts the halves into the next two free
            // ones.
            EXPECT_EQ(getClusterValue(cs, 0), nullptr);
            EXPECT_EQ(getClusterValue(cs, 1)[0], 0);  // all-zero centres
            EXPECT_EQ(getClusterMean(cs, 1)[0], 15.0f);
            EXPECT_EQ(getClusterMean(cs, 2)[0], 0.0f);
        } else {
            EXPECT_EQ(getClusterLength(cs, 0), 3);  // statistics untouched
            // An undone split hands back the slots of both halves, so 1 is the lowest free id
            // again.
            EXPECT_EQ(getNextId(cs), 1);
        }
        clusters_free(cs);
    }
}

TEST(Isodata, DiscardAndTotalSd) {
    ClusterSet *cs = clusters_create(2, 1);
    const int v = 1;
    for (int i = 0; i < 3; ++i) addCluster(cs, i, &v);
    addValueToCluster(cs, 1, &v);
    addValueToCluster(cs, 1, &v);
    addValueToCluster(cs, 2, &v);
    discard_clusters(cs, 0);
    EXPECT_EQ(getClusterCount(cs), 3);
    // The members number 0, 2 and 1. A minimum of 0 removed nothing, not even the empty cluster; a
    // minimum of 2 removes those with fewer and keeps cluster 1.
    discard_clusters(cs, 2);
    EXPECT_EQ(getClusterCount(cs), 1);
    EXPECT_NE(getClusterValue(cs, 1), nullptr);
    clusters_free(cs);

    std::vector<int> img = {0, 10, 20, 200, 100, 50};
    // Returns one deviation per channel in an array the caller frees; the first three entries of
    // img are channel 0.
    float *sd = getTotalSD(img.data(), 3, 1, 2);
    ASSERT_NE(sd, nullptr);
    EXPECT_FLOAT_EQ(sd[0], 10.0f);
    EXPECT_FLOAT_EQ(sd[1], 76.37627f);
    std::free(sd);
}

TEST(Isodata, SurvivesEveryAllocationFailure) {
    using vellumar::detail::set_allocation_failure;
    std::mt19937 rng(8);
    const int w = 6, h = 5, d = 2;
    const auto img = ref::random_image(rng, w, h, d, 0, 255);
    IsoParams p;
    p.k = 3;
    p.dist = 20.0f;
    p.spread = 10.0f;
    set_allocation_failure(0);
    const auto full = run_isodata(img, w, h, d, p, 4);
    // The return value is the number of allocations since the previous call, which bounds the loop
    // that refuses each of them in turn.
    const long made = set_allocation_failure(0);
    ASSERT_GT(made, 0);
    for (long fail = 1; fail <= made; ++fail) {
        set_allocation_failure(fail);
        const auto out = run_isodata(img, w, h, d, p, 4);
        set_allocation_failure(0);
        for (int s : out) EXPECT_TRUE(s == -3 || (s >= 0 && s <= 255)) << fail;
    }
    // A normal run after all the failures must still match the first, so no failed run may leave
    // state behind.
    EXPECT_EQ(run_isodata(img, w, h, d, p, 4), full);
}

}  // namespace
