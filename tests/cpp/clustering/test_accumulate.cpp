// The running-mean step by reciprocal against the divided one, and the
// chunked accumulation against member-by-member updates, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "clustering/accumulate.h"

namespace {

using vellumar::detail::Accumulator;
using vellumar::detail::ClusterStats;
using vellumar::detail::mean_step;
using vellumar::detail::mean_step_inv;
using vellumar::detail::sd_step;
using vellumar::detail::sd_step_inv;

// Comparing bit patterns is stricter than comparing floats: +0 and -0 count as different, and a
// NaN matches only a NaN with the same bits.
std::uint32_t bits_of(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Widened to double before the 1 is added, so a count near INT32_MAX cannot overflow. A count of 4
// gives 0.2.
double inv_of(int n) { return 1.0 / (static_cast<double>(n) + 1.0); }

TEST(MeanStepByReciprocal, MatchesTheDivisionOnRandomSteps) {
    std::mt19937 gen(71);
    std::uniform_real_distribution<float> mean(-300.0f, 300.0f);
    std::uniform_int_distribution<int> small(-300, 300), any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int> count(0, INT32_MAX - 1), few(0, 5000);
    for (int t = 0; t < 2000000; ++t) {
        // The periods 7, 3 and 5 share no factor, so a zero mean, a count from the full range and
        // an arbitrary int sample occur in every combination within 105 steps.
        const float m = t % 7 == 0 ? 0.0f : mean(gen);
        const int n = t % 3 == 0 ? count(gen) : few(gen);
        const int x = t % 5 == 0 ? any(gen) : small(gen);
        ASSERT_EQ(bits_of(mean_step_inv(m, n, x, inv_of(n))), bits_of(mean_step(m, n, x)))
            << m << " " << n << " " << x;
    }
}

// With b = n + 1 even but not a power of two, sweeping m over consecutive
// floats puts the exact sum on float midpoints (where the product and the
// quotient may round apart) at regular intervals.
TEST(MeanStepByReciprocal, MatchesTheDivisionAtFloatMidpoints) {
    // Adding 1 gives 6, 10, 12, 100, 1000, 12346 and 1000002, all even and none a power of two.
    for (int n : {5, 9, 11, 99, 999, 12345, 1000001})
        for (float start : {0.75f, 3.0f, 100.0f, 200.5f, 1e-3f})
            for (int x : {0, 1, 7, 255, -40}) {
                float m = start;
                for (int i = 0; i < 20000; ++i) {
                    ASSERT_EQ(bits_of(mean_step_inv(m, n, x, inv_of(n))), bits_of(mean_step(m, n, x)))
                        << m << " " << n << " " << x;
                    // Steps to the very next float; 1e30f only sets the direction.
                    m = std::nextafter(m, 1e30f);
                }
            }
}

TEST(MeanStepByReciprocal, SdStepGivenTheReciprocalMatches) {
    std::mt19937 gen(72);
    std::uniform_real_distribution<float> val(0.0f, 200.0f);
    // Starts at -1 so that counts without a previous member are covered too.
    std::uniform_int_distribution<int> count(-1, 100000);
    for (int t = 0; t < 300000; ++t) {
        const float s = val(gen), a = val(gen), b = val(gen);
        const int n = count(gen);
        // This reciprocal is of n itself, not n + 1 as in inv_of, with the divisor held at 1 or
        // more: -1 and 0 both give 1, and 8 gives 0.125.
        const double inv = 1.0 / static_cast<double>(n > 0 ? n : 1);
        ASSERT_EQ(bits_of(sd_step_inv(s, n, a, b, inv)), bits_of(sd_step(s, n, a, b)));
    }
}

// Labels with long runs, short runs, both, or out-of-range entries.
std::vector<int> label_sequence(std::mt19937 &gen, std::size_t count, int k, int style) {
    std::vector<int> labels(count);
    int l = 0;
    std::size_t left = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (left == 0) {
            l = static_cast<int>(gen() % static_cast<unsigned>(k));
            // Runs last up to 400 labels in style 0, up to 3 in style 1 and up to 60 in the
            // others. Two runs in a row may draw the same label and so join up.
            left = style == 0 ? 1 + gen() % 400 : style == 1 ? 1 + gen() % 3 : 1 + gen() % 60;
        }
        --left;
        // In style 3 about one label in nine becomes -1 or k, the values just outside the valid
        // range on either side. The run underneath goes on counting.
        labels[i] = style == 3 && gen() % 9 == 0 ? (gen() % 2 == 0 ? -1 : k) : l;
    }
    return labels;
}

// Runs 160 combinations of channels, clusters, label style and deviation on or off. Each computes
// the expected statistics one member at a time and then hands the same start state to the
// accumulator.
TEST(ChunkedAccumulation, MatchesMemberByMemberUpdates) {
    std::mt19937 gen(73);
    int trial = 0;
    for (int d : {1, 2, 3, 4, 5})
        for (int k : {1, 2, 7, 40})
            for (int style = 0; style < 4; ++style)
                for (int with_sd = 0; with_sd < 2; ++with_sd, ++trial) {
                    Accumulator acc;
                    ASSERT_TRUE(acc.allocate(k, d));
                    const std::size_t chunk = acc.chunk();
                    // Every third trial fills a chunk exactly, the largest count used here; the
                    // others take a random size from 1 up to it.
                    const std::size_t count = trial % 3 == 0 ? chunk : 1 + gen() % chunk;
                    std::vector<int> image(count * static_cast<std::size_t>(d));
                    // Every fifth trial uses arbitrary ints instead of 0..255, so large and
                    // negative samples are covered.
                    for (int &v : image) v = trial % 5 == 4 ? static_cast<int>(gen()) : static_cast<int>(gen() % 256);
                    const auto labels = label_sequence(gen, count, k, style);
                    // Start from statistics part-way through a pass; one
                    // cluster close to a saturating count now and then.
                    std::vector<float> mean(static_cast<std::size_t>(k) * d), sd(mean.size());
                    std::vector<int> n(k);
                    for (int l = 0; l < k; ++l) {
                        n[l] = static_cast<int>(gen() % 1000);
                        for (int c = 0; c < d; ++c) {
                            // A cluster without members must start at zero, as it would in a real
                            // pass; the others start between 0 and 254.99.
                            mean[static_cast<std::size_t>(l) * d + c] = n[l] ? static_cast<float>(gen() % 25500) / 100.0f : 0.0f;
                            sd[static_cast<std::size_t>(l) * d + c] = n[l] ? static_cast<float>(gen() % 9000) / 100.0f : 0.0f;
                        }
                    }
                    // Five more members bring this count to INT32_MAX, and a sixth must leave it
                    // there.
                    if (trial % 7 == 6) n[0] = INT32_MAX - 5;
                    // Copied before acc.add runs, because that call updates mean, sd and n in
                    // place through the row pointers.
                    auto want_mean = mean, want_sd = sd;
                    auto want_n = n;
                    for (std::size_t i = 0; i < count; ++i) {
                        const int l = labels[i];
                        // Out-of-range labels must leave means, deviations and counts alone.
                        if (l < 0 || l >= k) continue;
                        for (int c = 0; c < d; ++c) {
                            float &m = want_mean[static_cast<std::size_t>(l) * d + c];
                            // The old mean is kept because the deviation step takes the mean from
                            // both before and after the sample.
                            const float old = m;
                            m = mean_step(old, want_n[l], image[i + count * c]);
                            if (with_sd) {
                                float &s = want_sd[static_cast<std::size_t>(l) * d + c];
                                s = sd_step(s, want_n[l], old, m);
                            }
                        }
                        // The count stops at INT32_MAX instead of overflowing, while the mean
                        // still takes each further member.
                        if (want_n[l] < INT32_MAX) ++want_n[l];
                    }
                    std::vector<float *> mrows(k), srows(k);
                    for (int l = 0; l < k; ++l) {
                        mrows[l] = mean.data() + static_cast<std::size_t>(l) * d;
                        srows[l] = sd.data() + static_cast<std::size_t>(l) * d;
                    }
                    ClusterStats st;
                    st.k = k;
                    st.d = d;
                    st.mean = mrows.data();
                    // Without deviations the pointer is null, and the sd values are left out of
                    // the comparison below.
                    st.sd = with_sd ? srows.data() : nullptr;
                    st.count = n.data();
                    acc.add(image.data(), count, count, labels.data(), st);
                    SCOPED_TRACE(testing::Message() << "d " << d << " k " << k << " style " << style
                                                    << " sd " << with_sd << " count " << count);
                    ASSERT_EQ(n, want_n);
                    for (std::size_t i = 0; i < mean.size(); ++i) {
                        ASSERT_EQ(bits_of(mean[i]), bits_of(want_mean[i])) << i;
                        if (with_sd) {
                            ASSERT_EQ(bits_of(sd[i]), bits_of(want_sd[i])) << i;
                        }
                    }
                }
}

}  // namespace
