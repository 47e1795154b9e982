// The four classifiers against their plain transcriptions, sample for
// sample on many random pictures, and (disabled by default) the speed-up
// over them and the cost per pixel across picture sizes.
#include <gtest/gtest.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "support/timing.h"
#include "plain.h"
#include "shen/reference.h"

namespace {

using Driver = void (*)(int *, int *, int *, int *, int *, int *, int *, int *);
using Plain = std::vector<int> (*)(const std::vector<int> &, int, int, int, int, int);

// Pairs a classifier with the plain version it must equal. The three k-means variants take the
// same argument list, so one loop can drive them all through this struct. isodata takes different
// parameters and goes through run_isodata instead.
struct Method {
    const char *name;
    Driver fn;
    Plain plain;
};
const Method kMethods[] = {{"kmeans", kmeans, plain::kmeans},
                           {"kmeans_enhanced", kmeans_enhanced, plain::kmeans_memory},
                           {"kdtree_kmeans", kdtree_kmeans, plain::kdtree_kmeans}};

// Takes the picture by value because the driver receives a non-const pointer, so the caller can
// pass the same img to the next method unchanged. The output starts at -5, so a sample the driver
// leaves unwritten keeps that value and shows up in the comparison.
std::vector<int> run(Driver fn, std::vector<int> img, int w, int h, int d, int k, int passes, int seed) {
    std::vector<int> out(img.size(), -5);
    int unused = 0;
    // Seeding right before the call gives the driver the same std::rand sequence as a
    // transcription that was seeded with the same number. Without it the two could start from
    // different centres and the labels would not be comparable.
    std::srand(seed);
    fn(img.data(), &w, &h, &d, &k, &passes, &unused, out.data());
    return out;
}

// Counterpart of run for isodata. The parameters are copied into locals because isodata takes
// non-const pointers while p is const and is still needed by the caller.
std::vector<int> run_isodata(std::vector<int> img, int w, int h, int d, const plain::Isodata::Params &p,
                             int seed) {
    std::vector<int> out(img.size(), -3);
    int k = p.k, min_size = p.min_size, passes = p.passes, merges = p.merges, iterations = p.iterations;
    float dist = p.dist, spread = p.spread;
    std::srand(seed);
    isodata(img.data(), &w, &h, &d, &k, &dist, &min_size, &spread, &passes, &merges, &iterations,
            out.data());
    return out;
}

// Random pictures: structured ones, noise, and few grey levels (ties).
std::vector<int> picture(std::mt19937 &gen, int w, int h, int d, int style) {
    if (style == 0) return shenref::structured_picture(gen, w, h, d, 6);
    if (style == 1) return ref::random_image(gen, w, h, d, 0, 255);
    // Scaling the values 0 to 3 by 70 leaves only the levels 0, 70, 140 and 210, so many pixels
    // are identical and equal distances to two centres become likely. Both sides must then break
    // ties the same way.
    auto img = ref::random_image(gen, w, h, d, 0, 3);
    for (int &s : img) s *= 70;
    return img;
}

// Includes a single pixel, a single row and a single column, so the requested number of clusters
// is often larger than the number of pixels.
const int kShapes[][2] = {{1, 1}, {1, 23}, {19, 1}, {2, 3}, {7, 5}, {16, 9}, {33, 31}, {64, 47}};

TEST(ClassifierEquivalence, KmeansVariantsMatchThePlainTranscriptions) {
    std::mt19937 gen(911);
    int trial = 0;
    for (const auto &s : kShapes)
        for (int d : {1, 3, 2})
            for (int rep = 0; rep < 3; ++rep, ++trial) {
                // 5 and 17 share no factor, so k runs through 1 to 17 in a scattered order while
                // passes cycles through 1 to 9. Trial 3 gives k = 1 + 15 = 16 with 4 passes, and
                // trial 4 gives k = 1 + 3 = 4 with 5 passes.
                const int w = s[0], h = s[1], k = 1 + (trial * 5) % 17, passes = 1 + trial % 9;
                // With three repetitions per depth, trial % 3 equals rep, so every shape and depth
                // meets all three picture styles.
                const auto img = picture(gen, w, h, d, trial % 3);
                for (const auto &m : kMethods) {
                    SCOPED_TRACE(testing::Message() << m.name << " " << w << " x " << h << " x " << d
                                                    << " k " << k << " passes " << passes);
                    // Seeds the transcription; run seeds again with the same trial before the
                    // library call.
                    std::srand(trial);
                    const auto want = m.plain(img, w, h, d, k, passes);
                    ASSERT_EQ(run(m.fn, img, w, h, d, k, passes, trial), want);
                }
            }
}

// Pictures of smooth regions large enough to span several chunks of the
// accumulation, so that labels come in long runs.
TEST(ClassifierEquivalence, KmeansVariantsMatchOnLargeSmoothPictures) {
    std::mt19937 gen(913);
    // These hold 75000, 77357 and 80000 pixels; the last is extremely elongated.
    const int shapes[][2] = {{300, 250}, {257, 301}, {2, 40000}};
    int trial = 0;
    for (const auto &s : shapes)
        for (int d : {1, 2, 3, 4})
            for (int k : {1, 3, 8, 20}) {
                const int w = s[0], h = s[1], passes = 1 + trial % 3;
                const auto img = shenref::structured_picture(gen, w, h, d, trial % 2 == 0 ? 0 : 3);
                // Advancing here means the seed below is one more than the number that chose
                // passes and the picture. Both sides use the new value, so they still agree.
                ++trial;
                for (const auto &m : kMethods) {
                    SCOPED_TRACE(testing::Message() << m.name << " " << w << " x " << h << " x " << d
                                                    << " k " << k << " passes " << passes);
                    std::srand(trial);
                    const auto want = m.plain(img, w, h, d, k, passes);
                    ASSERT_EQ(run(m.fn, img, w, h, d, k, passes, trial), want);
                }
            }
}

TEST(ClassifierEquivalence, IsodataMatchesThePlainTranscription) {
    std::mt19937 gen(912);
    int trial = 0;
    for (const auto &s : kShapes)
        for (int d : {1, 3, 2})
            for (int rep = 0; rep < 4; ++rep, ++trial) {
                const int w = s[0], h = s[1];
                plain::Isodata::Params p;
                p.k = 1 + trial % 9;
                // The parameters cycle with different periods, so their combinations keep
                // changing. Trial 10, for example, gives k 2, dist 19.5, min_size 0, spread 36, 4
                // passes, 2 merges and 3 iterations. Zero occurs for dist, min_size, spread,
                // passes and merges, while k and iterations stay at least 1.
                p.dist = static_cast<float>(trial % 7) * 6.5f;
                p.min_size = trial % 5;
                p.spread = static_cast<float>(trial % 6) * 9.0f;
                p.passes = trial % 6;
                p.merges = trial % 4;
                p.iterations = 1 + trial % 8;
                const auto img = picture(gen, w, h, d, trial % 3);
                SCOPED_TRACE(testing::Message() << w << " x " << h << " x " << d << " k " << p.k << " dist "
                                                << p.dist << " min " << p.min_size << " spread " << p.spread
                                                << " passes " << p.passes << " merges " << p.merges
                                                << " iterations " << p.iterations);
                std::srand(trial);
                // A new object per trial, so no state carries over from the previous picture.
                plain::Isodata iso;
                const auto want = iso.run(img, w, h, d, p);
                ASSERT_EQ(run_isodata(img, w, h, d, p, trial), want);
            }
}

// k 8 and 10 passes match the k-means timings, which keeps the printed rows comparable.
plain::Isodata::Params timing_isodata() {
    plain::Isodata::Params p;
    p.k = 8;
    p.dist = 10.0f;
    p.min_size = 50;
    p.spread = 20.0f;
    p.passes = 10;
    p.merges = 2;
    p.iterations = 5;
    return p;
}

// Timing, not run by default: --gtest_also_run_disabled_tests
// --gtest_filter='*Speed*'. k 8, at most 10 passes.
TEST(ClassifierSpeed, DISABLED_SpeedupOverTheTranscriptions) {
    std::mt19937 gen(5);
    const int w = 1024, h = 1024, k = 8, passes = 10;
    // Counts pixels, not samples, so the cost per pixel at depth 3 covers all three channels.
    const double px = static_cast<double>(w) * h;
    for (int d : {1, 3}) {
        const auto img = shenref::structured_picture(gen, w, h, d, 16);
        for (const auto &m : kMethods) {
            std::vector<int> got, want;
            // The time includes the copy of the picture and the allocation of the output made
            // inside run.
            const double lib = seconds_of([&] { got = run(m.fn, img, w, h, d, k, passes, 1); }, 3);
            const double ref = seconds_of([&] {
                // Seeding inside the timed body makes each repetition start from the same random
                // sequence and do the same work.
                std::srand(1);
                want = m.plain(img, w, h, d, k, passes);
            }, 2);
            // EXPECT rather than ASSERT, so the timings are still printed after a mismatch.
            EXPECT_EQ(got, want);
            std::printf("%-16s %dx%dx%d: library %8.1f ms (%6.1f ns/px), transcription %8.1f ms, speed-up %.2f\n",
                        m.name, w, h, d, lib * 1e3, lib * 1e9 / px, ref * 1e3, ref / lib);
        }
        const auto p = timing_isodata();
        std::vector<int> got, want;
        const double lib = seconds_of([&] { got = run_isodata(img, w, h, d, p, 1); }, 3);
        const double ref = seconds_of([&] {
            std::srand(1);
            plain::Isodata iso;
            want = iso.run(img, w, h, d, p);
        }, 2);
        EXPECT_EQ(got, want);
        std::printf("%-16s %dx%dx%d: library %8.1f ms (%6.1f ns/px), transcription %8.1f ms, speed-up %.2f\n",
                    "isodata", w, h, d, lib * 1e3, lib * 1e9 / px, ref * 1e3, ref / lib);
    }
}

// Five passes of each classifier's pass routine from the same start
// centres (k 8), so that the cost per pixel and pass does not depend on
// how soon a run converges.
TEST(ClassifierSpeed, DISABLED_CostPerPixelAndPassAcrossSizes) {
    const int passes = 5, k = 8;
    for (int d : {1, 3})
        for (int size : {512, 1024, 2048, 4096}) {
            std::vector<int> img = shenref::scaled_picture(size, size, d), out(img.size());
            // Includes the pass count, so dividing by it gives the cost of one pass: 512 x 512 x 5
            // is 1310720.
            const double px = static_cast<double>(size) * size * passes;
            const int reps = size <= 1024 ? 3 : 1;
            // One centre table is built, handed to all five passes and then destroyed. Creating
            // and destroying it is part of the measured time.
            auto table_run = [&](int which) {
                std::srand(1);
                int **t = clusters_init(img.data(), size, size, d, k);
                for (int i = 0; i < passes; ++i) {
                    if (which == 0) kmeans_it(img.data(), size, size, d, k, t, 0, out.data());
                    // This routine also takes the pass index, unlike the other two.
                    if (which == 1) kmeans_enhanced_it(img.data(), size, size, d, k, t, 0, out.data(), i);
                    if (which == 2) kdtree_kmeans_it(img.data(), size, size, d, k, t, 0, out.data());
                }
                clusters_destroy(t, k);
            };
            const char *names[] = {"kmeans_it", "kmeans_enhanced_it", "kdtree_kmeans_it"};
            for (int which = 0; which < 3; ++which) {
                const double s = seconds_of([&] { table_run(which); }, reps);
                std::printf("%-18s %5d^2 x %d: %6.1f ns/px/pass\n", names[which], size, d, s * 1e9 / px);
            }
            const double s = seconds_of([&] {
                std::srand(1);
                int **t = clusters_init(img.data(), size, size, d, k);
                ClusterSet *cs = clusters_create(k, d);
                // forgy_it works on a ClusterSet instead of the table, so the set is filled from
                // the k rows that clusters_init produced from the same seed. The rows are kept
                // until the set has been freed.
                for (int l = 0; l < k; ++l) addCluster(cs, l, t[l]);
                for (int i = 0; i < passes; ++i) {
                    forgy_it(img.data(), size, size, d, k, cs, out.data());
                    // Runs after each pass, the last one included, so its cost is part of the
                    // figure per pass.
                    restartClusters(cs);
                }
                clusters_free(cs);
                clusters_destroy(t, k);
            }, reps);
            std::printf("%-18s %5d^2 x %d: %6.1f ns/px/pass\n", "forgy_it (isodata)", size, d, s * 1e9 / px);
        }
}

}  // namespace
