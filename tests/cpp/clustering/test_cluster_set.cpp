// Cluster set, running statistics, random pixel and vector distances.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"

namespace {

// Exercises cluster sets, their running mean and standard deviation, rand_pixel and the vector
// distances on inputs small enough to work out by hand. Each StatsCase row goes value by value
// through mean_it and sd_it and, in step, through one cluster, so both routes must agree after
// every value. The slot tests take an id from getNextId, fill it with addCluster and empty it with
// delCluster; the restart test moves centres onto their means. Sets and arrays handed out by the
// library are released by the test that got them.
struct StatsCase {
    const char *name;
    int values[3];
    float means[3];
    float sds[3];
};

TEST(ClusterStats, RunningMeanAndSdFollowTheFloatRecurrence) {
    const StatsCase cases[] = {
        {"0, 10, 20", {0, 10, 20}, {0.0f, 5.0f, 10.0f}, {0.0f, std::sqrt(50.0f), 10.0f}},
        {"200, 100, 50", {200, 100, 50}, {200.0f, 150.0f, 116.66666f}, {0.0f, 70.71068f, 76.37627f}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Through the bare recurrences and through a cluster's statistics.
        ClusterSet *cs = clusters_create(1, 1);
        // The set has one channel, so only values[0] becomes the centre. A centre is not a member:
        // the count and the statistics still start at zero.
        cs = addCluster(cs, 0, tc.values);
        float m = 0.0f, s = 0.0f;
        for (int i = 0; i < 3; ++i) {
            // The second argument is the number of values already seen, not the new total. For
            // 200, 100, 50 the steps are 200, then 200 + (100 - 200) / 2 = 150, then 150 + (50 -
            // 150) / 3 = 116.67.
            const float m_new = mean_it(m, i, tc.values[i]);
            // sd_it needs the mean before and after the value, so m is replaced only afterwards.
            // For 0, 10, 20 the second step gives 0 + 2 * 5 * 5 = 50 under the root, the third 50
            // / 2 + 3 * 5 * 5 = 100, hence 10.
            s = sd_it(s, i, tc.values[i], m, m_new);
            m = m_new;
            EXPECT_FLOAT_EQ(m, tc.means[i]);
            EXPECT_FLOAT_EQ(s, tc.sds[i]);
            EXPECT_EQ(addValueToCluster(cs, 0, &tc.values[i]), 1);
            EXPECT_EQ(getClusterMean(cs, 0)[0], m);  // bit-identical
            EXPECT_EQ(getClusterSD(cs, 0)[0], s);
            EXPECT_EQ(getClusterLength(cs, 0), i + 1);
        }
        EXPECT_EQ(getClusterValue(cs, 0)[0], tc.values[0]);  // the centre is not touched
        clusters_free(cs);
    }
    // The exact float values: sqrt(50) rounded to float, and a variance
    // rounded to float before its root.
    EXPECT_EQ(sd_it(0.0f, 1, 10, 0.0f, 5.0f), static_cast<float>(std::sqrt(50.0)));
    EXPECT_EQ(sd_it(3.0f, 0, 10, 0.0f, 5.0f), 0.0f);
    EXPECT_EQ(mean_it(0.0f, 0, 12345), 12345.0f);
}

// The classifiers' transcriptions call mean_it and sd_it themselves, so
// the two recurrences are held here against their definitions, bit for
// bit, over random means, counts and values (huge ones included).
TEST(ClusterStats, RunningMeanAndSdMatchTheirDefinitionsBitForBit) {
    std::mt19937 gen(20261221);
    std::uniform_int_distribution<int> any_int(INT_MIN, INT_MAX), small(-300, 300), count(-3, 1 << 20);
    std::uniform_real_distribution<float> spread(-1e6f, 1e6f);
    for (int i = 0; i < 200000; ++i) {
        const bool wide = i % 4 == 0;
        const int x = wide ? any_int(gen) : small(gen);
        // Multiples of 16 get INT_MAX - 1, the largest count whose successor still fits an int,
        // and the other multiples of 8 get 0. The remaining rounds may draw -3 to 0 as well, which
        // must give a deviation of 0.
        const int n = i % 8 == 0 ? (i % 16 == 0 ? INT_MAX - 1 : 0) : count(gen);
        const float m_old = wide ? spread(gen) : static_cast<float>(small(gen)) / 7.0f;
        const float s = std::fabs(spread(gen)) / (wide ? 1.0f : 1e4f);
        const float m_new = static_cast<float>(static_cast<double>(m_old) +
                                               (static_cast<double>(x) - m_old) / (static_cast<double>(n) + 1.0));
        ASSERT_EQ(mean_it(m_old, n, x), m_new) << "m " << m_old << " n " << n << " x " << x;
        float sd = 0.0f;
        if (n > 0) {
            const double d = static_cast<double>(m_new) - m_old;
            // The grouping of the products is part of the definition: floating-point
            // multiplication is not associative, so another order could change the last bit. d
            // uses the new mean after its rounding to float.
            const double v = s * ((1 - 1.0 / n) * s) + d * ((static_cast<double>(n) + 1) * d);
            sd = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(v))));
        }
        const float got = sd_it(s, n, x, m_old, m_new);
        ASSERT_TRUE(got == sd || (std::isnan(got) && std::isnan(sd))) << "s " << s << " n " << n;
    }
}

TEST(ClusterSet, SlotsAreReusedLowestFirst) {
    ClusterSet *cs = clusters_create(4, 3);
    ASSERT_NE(cs, nullptr);
    // A request for 4 clusters gives 10 slots and one for -1 gives 0 below; both fit 2 * k + 2.
    EXPECT_EQ(cs->capacity, 10);
    EXPECT_EQ(cs->dimension, 3);
    EXPECT_EQ(getClusterCount(cs), 0);
    EXPECT_EQ(getNextId(cs), 0);
    int *ids = getValidIds(cs);
    ASSERT_NE(ids, nullptr);  // an empty array, still a valid pointer
    std::free(ids);

    const int v[3] = {1, 2, 3};
    // getNextId names the lowest free slot, so the ten adds fill ids 0 to 9 in order; once all are
    // taken it returns the capacity.
    for (int id = 0; id < 10; ++id) EXPECT_EQ(addCluster(cs, getNextId(cs), v), cs);
    EXPECT_EQ(getClusterCount(cs), 10);
    EXPECT_EQ(getNextId(cs), 10);  // every slot live

    delCluster(cs, 7);
    delCluster(cs, 2);
    EXPECT_EQ(getClusterCount(cs), 8);
    EXPECT_EQ(getClusterValue(cs, 2), nullptr);
    EXPECT_EQ(getClusterLength(cs, 2), 0);
    EXPECT_EQ(delCluster(cs, 2), cs);  // a free slot is left alone
    EXPECT_EQ(getClusterCount(cs), 8);
    EXPECT_EQ(getNextId(cs), 2);

    ids = getValidIds(cs);
    const std::vector<int> expect = {0, 1, 3, 4, 5, 6, 8, 9};
    EXPECT_EQ(std::vector<int>(ids, ids + 8), expect);
    std::free(ids);

    addCluster(cs, getNextId(cs), v);
    EXPECT_EQ(getNextId(cs), 7);
    // The centre is a copy: changing the caller's vector changes nothing.
    int w[3] = {9, 9, 9};
    delCluster(cs, 0);
    addCluster(cs, 0, w);
    w[0] = 0;
    EXPECT_EQ(getClusterValue(cs, 0)[0], 9);
    EXPECT_EQ(clusters_free(cs), 0);

    ClusterSet *none = clusters_create(-1, 2);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->capacity, 0);
    EXPECT_EQ(getNextId(none), 0);
    clusters_free(none);
}

TEST(ClusterSet, ChangeTestAndRestart) {
    ClusterSet *cs = clusters_create(2, 3);
    const int a[3] = {7, 0, 0};
    addCluster(cs, 0, a);
    EXPECT_EQ(changedClusters(cs), 1);  // no members: means 0
    // The truncated mean becomes the centre and the statistics are cleared, so a cluster without
    // members drops to the zero vector: 7 becomes 0.
    restartClusters(cs);
    EXPECT_EQ(std::vector<int>(getClusterValue(cs, 0), getClusterValue(cs, 0) + 3),
              std::vector<int>({0, 0, 0}));
    EXPECT_EQ(changedClusters(cs), 0);
    clusters_free(cs);

    cs = clusters_create(1, 2);
    const int centre[2] = {5, 5}, m1[2] = {4, 4}, m2[2] = {7, 7}, m3[2] = {8, 8};
    addCluster(cs, 1, centre);
    addValueToCluster(cs, 1, m1);
    addValueToCluster(cs, 1, m2);
    EXPECT_FLOAT_EQ(getClusterMean(cs, 1)[0], 5.5f);
    EXPECT_EQ(changedClusters(cs), 0);  // trunc(5.5) = 5
    // The mean goes from 5.5 to 19 / 3 = 6.33, whose truncation 6 no longer equals the centre 5.
    addValueToCluster(cs, 1, m3);
    EXPECT_EQ(getClusterMean(cs, 1)[1], 6.3333335f);
    EXPECT_EQ(changedClusters(cs), 1);
    restartClusters(cs);
    EXPECT_EQ(getClusterValue(cs, 1)[0], 6);
    EXPECT_EQ(getClusterLength(cs, 1), 0);
    EXPECT_EQ(getClusterMean(cs, 1)[0], 0.0f);
    EXPECT_EQ(getClusterSD(cs, 1)[1], 0.0f);
    EXPECT_EQ(addValueToCluster(cs, 0, m1), 1);  // free slot: nothing happens
    EXPECT_EQ(getClusterLength(cs, 0), 0);
    clusters_free(cs);
}

TEST(ClusterVectors, Distances) {
    const int z3[3] = {0, 0, 0}, o3[3] = {1, 1, 1}, z2[2] = {0, 0}, p2[2] = {3, 4};
    EXPECT_EQ(sqd_distance(z3, o3, 3), 3);
    EXPECT_EQ(int_distance(z3, o3, 3), 1);
    EXPECT_EQ(int_distance(z2, p2, 2), 5);
    EXPECT_EQ(sqd_distance(z3, o3, 0), 0);
    EXPECT_EQ(sqd_distance(z3, o3, -4), 0);
    const int big[1] = {2147483647}, neg[1] = {-2147483647};
    (void)sqd_distance(big, neg, 1);  // wraps in 32 bits without undefined behaviour
    const float fa[2] = {0.0f, 0.0f}, fb[2] = {1.0f, 1.0f};
    EXPECT_EQ(float_distance(fa, fb, 2), static_cast<float>(std::sqrt(2.0)));
}

TEST(ClusterVectors, RandPixel) {
    std::srand(11);
    for (int i = 0; i < 50; ++i) {
        int *xy = rand_pixel(1, 1);
        ASSERT_NE(xy, nullptr);
        EXPECT_EQ(xy[0], 0);
        EXPECT_EQ(xy[1], 0);
        std::free(xy);
    }
    // Two draws, the first scaled by a and the second by b.
    std::srand(5);
    // Only the low 15 bits of a draw count. Declarators are initialised left to right, so r1 is
    // the first draw.
    const int r1 = std::rand() & 0x7FFF, r2 = std::rand() & 0x7FFF;
    std::srand(5);
    int *xy = rand_pixel(640, 480);
    EXPECT_EQ(xy[0], 640 * r1 / 32768);
    EXPECT_EQ(xy[1], 480 * r2 / 32768);
    std::free(xy);
    // Large extents stay in range.
    for (int i = 0; i < 200; ++i) {
        xy = rand_pixel(2147483647, 3);
        EXPECT_GE(xy[0], 0);
        EXPECT_LT(xy[0], 2147483647);
        EXPECT_LT(xy[1], 3);
        std::free(xy);
    }
}

TEST(ClusterSet, AllocationFailureLeavesTheSetConsistent) {
    using vellumar::detail::set_allocation_failure;
    for (int fail = 1; fail <= 8; ++fail) {
        SCOPED_TRACE(fail);
        set_allocation_failure(fail);
        ClusterSet *cs = clusters_create(2, 2);
        const int v[2] = {1, 2};
        if (cs != nullptr) {
            addCluster(cs, 0, v);
            addCluster(cs, 1, v);
            // Counts the slots that really hold a centre: an add that failed must leave its slot
            // free and out of the cluster count.
            int live = (getClusterValue(cs, 0) != nullptr) + (getClusterValue(cs, 1) != nullptr);
            EXPECT_EQ(getClusterCount(cs), live);
            clusters_free(cs);
        }
        set_allocation_failure(0);
    }
}

}  // namespace
