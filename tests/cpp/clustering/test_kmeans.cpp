// k-means with and without distance memory, and the k-d tree variant's
// driver, against the plain reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"
#include "reference.h"

namespace {

using Driver = void (*)(int *, int *, int *, int *, int *, int *, int *, int *);

// The three drivers share one signature, so a check can loop over the table below, and name shows
// which one failed.
struct Method {
    const char *name;
    Driver fn;
};
const Method kMethods[] = {{"kmeans", kmeans}, {"kmeans_enhanced", kmeans_enhanced},
                           {"kdtree_kmeans", kdtree_kmeans}};

std::vector<int> run(Driver fn, std::vector<int> img, int w, int h, int d, int k, int passes,
                     int seed, int fill = -5) {
    // The fill -5 is no valid sample, so an entry the driver leaves alone can be told from one it
    // writes.
    std::vector<int> out(img.size(), fill);
    int unused = 123;
    set_seed(&seed);
    fn(img.data(), &w, &h, &d, &k, &passes, &unused, out.data());
    return out;
}

std::vector<int> uniform(int w, int h, const std::vector<int> &v) {
    const int d = static_cast<int>(v.size());
    std::vector<int> img(static_cast<size_t>(w) * h * d);
    for (int c = 0; c < d; ++c)
        for (int p = 0; p < w * h; ++p) img[p + w * h * c] = v[c];
    return img;
}

TEST(Kmeans, UniformImageIsReproduced) {
    const auto img = uniform(6, 4, {12, 200, 99});
    for (const auto &m : kMethods) {
        SCOPED_TRACE(m.name);
        // All start centres are the same colour here, and that colour must survive whichever of
        // them takes the pixels.
        for (int k : {2, 5}) EXPECT_EQ(run(m.fn, img, 6, 4, 3, k, 10, 3), img);
    }
}

TEST(Kmeans, OneClusterEndsOnTheTruncatedMean) {
    std::vector<int> img = {0, 1, 2, 3, 4, 5, 250, 9, 10};  // mean 31.55...
    for (const auto &m : kMethods) {
        SCOPED_TRACE(m.name);
        // The first pass moves the centre to 284 / 9 = 31.55, truncated to 31; the second pass
        // assigns the pixels to it.
        EXPECT_EQ(run(m.fn, img, 3, 3, 1, 1, 2, 17), std::vector<int>(9, 31));
    }
    // After one pass the plain output is the start pixel; the enhanced one
    // is already the updated centre.
    std::srand(17);
    const auto start = ref::start_centres(img, 3, 3, 1, 1);
    EXPECT_EQ(run(kmeans, img, 3, 3, 1, 1, 1, 17), std::vector<int>(9, start[0][0]));
    EXPECT_EQ(run(kmeans_enhanced, img, 3, 3, 1, 1, 1, 17), std::vector<int>(9, 31));
}

TEST(Kmeans, NoPassOrNoClusterLeavesTheOutputAlone) {
    const auto img = uniform(3, 2, {4, 5});
    const std::vector<int> untouched(img.size(), -5);
    for (const auto &m : kMethods) {
        SCOPED_TRACE(m.name);
        // The three calls have, in turn, no pass, no cluster and a width of 0.
        EXPECT_EQ(run(m.fn, img, 3, 2, 2, 2, 0, 1), untouched);
        EXPECT_EQ(run(m.fn, img, 3, 2, 2, 0, 5, 1), untouched);
        EXPECT_EQ(run(m.fn, img, 0, 2, 2, 2, 5, 1), untouched);
    }
}

TEST(Kmeans, MatchesTheReferenceOnRandomImages) {
    std::mt19937 rng(42);
    for (int trial = 0; trial < 30; ++trial) {
        const int w = 1 + trial % 9, h = 1 + (trial * 7) % 11, d = 1 + trial % 4;
        const int k = 1 + trial % 6, passes = 1 + trial % 7;
        const int seed = 1000 + trial;
        SCOPED_TRACE(testing::Message() << "w=" << w << " h=" << h << " d=" << d << " k=" << k
                                        << " passes=" << passes);
        const auto img = ref::random_image(rng, w, h, d, 0, 255);
        std::srand(seed);
        const auto plain = ref::kmeans(img, w, h, d, k, passes);
        // Each reference consumes random draws, so the generator is seeded again before the second
        // one.
        std::srand(seed);
        // The variant with distance memory has its own reference, since it outputs updated centres
        // and may keep an old label where a full search would pick another.
        const auto memory = ref::kmeans_memory(img, w, h, d, k, passes);
        EXPECT_EQ(run(kmeans, img, w, h, d, k, passes, seed), plain.out);
        EXPECT_EQ(run(kmeans_enhanced, img, w, h, d, k, passes, seed), memory.out);
    }
}

TEST(KmeansPass, TiesGoToTheLowestIndex) {
    // Pixel 20 is 10 from centres 1 (10) and 3 (30), farther from the rest.
    std::vector<int> img = {20};
    std::vector<int> c0 = {100}, c1 = {10}, c2 = {200}, c3 = {30};
    int *table[4] = {c0.data(), c1.data(), c2.data(), c3.data()};
    std::vector<int> out(1, -1);
    EXPECT_EQ(kmeans_it(img.data(), 1, 1, 1, 4, table, 0, out.data()), 1);
    // The pixel gets the centre as it was during the search, 10, not the updated 20.
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(c1[0], 20);  // the winner moved to its member
    EXPECT_EQ(c0[0], 0);   // the others to the zero vector
}

TEST(KmeansPass, DistanceMemorySkipsOnlyWhenTheDistanceHasNotGrown) {
    // Two equal centres: a full search picks 0, a skip keeps label 1.
    struct Case {
        const char *name;
        std::vector<int> img;  // one pixel
        // pass counts from 0, so 1 is the second pass: it searches although the remembered 9
        // exceeds the present distance 1.
        int pass, prev_label, remembered, expect_label;
    } cases[] = {
        {"1 channel, on the centre: skip", {5}, 2, 1, 0, 1},
        {"1 channel, off the centre: search", {6}, 2, 1, 0, 0},
        {"2 channels, not grown: skip", {6, 0}, 2, 1, 1, 1},
        {"2 channels, grown: search", {6, 0}, 2, 1, 0, 0},
        {"second pass always searches", {6, 0}, 1, 1, 9, 0},
        {"label out of range: search", {6, 0}, 3, 7, 9, 0},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const int d = static_cast<int>(tc.img.size());
        std::vector<int> a(d, 0), b(d, 0);
        a[0] = b[0] = 5;
        int *table[2] = {a.data(), b.data()};
        std::vector<int> out(d, 0);
        // Between passes the output array doubles as memory: channel 0 holds the pixel's label and
        // channel 1, if there is one, its squared distance. With one channel there is no room for
        // the distance, so the skip depends on the pixel lying exactly on its centre.
        out[0] = tc.prev_label;
        if (d >= 2) out[1] = tc.remembered;
        std::vector<int> img = tc.img;
        kmeans_enhanced_it(img.data(), 1, 1, d, 2, table, 0, out.data(), tc.pass);
        EXPECT_EQ(out[0], tc.expect_label);
        if (d >= 2 && tc.expect_label != tc.prev_label) {
            // A search stores the new squared distance, (6 - 5) * (6 - 5) = 1.
            EXPECT_EQ(out[1], 1);
        }
    }
}

TEST(Kmeans, CentreTableAndAllocationFailures) {
    std::vector<int> img = {1, 2, 3, 4, 5, 6, 7, 8};  // 2 x 2 x 2
    std::srand(21);
    const auto expect = ref::start_centres(img, 2, 2, 2, 3);
    std::srand(21);
    int **table = clusters_init(img.data(), 2, 2, 2, 3);
    ASSERT_NE(table, nullptr);
    for (int l = 0; l < 3; ++l) EXPECT_EQ(std::vector<int>(table[l], table[l] + 2), expect[l]);
    // The table does not carry its row count, so the caller has to pass it again.
    EXPECT_EQ(clusters_destroy(table, 3), 0);
    EXPECT_EQ(clusters_init(img.data(), 2, 2, 2, 0), nullptr);

    using vellumar::detail::set_allocation_failure;
    std::mt19937 rng(5);
    const auto pic = ref::random_image(rng, 7, 5, 3, 0, 255);
    for (const auto &m : kMethods) {
        SCOPED_TRACE(m.name);
        set_allocation_failure(0);
        const auto full = run(m.fn, pic, 7, 5, 3, 4, 6, 8);
        // The run above was only counted: this call returns how many allocations it made, and so
        // how many single failures there are to try.
        const long made = set_allocation_failure(0);
        for (long fail = 1; fail <= made; ++fail) {
            set_allocation_failure(fail);
            const auto out = run(m.fn, pic, 7, 5, 3, 4, 6, 8);
            set_allocation_failure(0);
            // A failed run may stop early, but each entry must be either the untouched fill or a
            // valid sample.
            for (int s : out) EXPECT_TRUE(s == -5 || (s >= 0 && s <= 255)) << fail;
        }
        EXPECT_EQ(run(m.fn, pic, 7, 5, 3, 4, 6, 8), full);
    }
}

}  // namespace
