// Vector median, maximum and minimum window filters: window list order,
// first-wins ties, clipped borders, and the fast paths against the direct
// search of the definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"
#include "filters/median_networks.h"
#include "filters/window_select.h"
#include "paths.h"

namespace {

using Filter = void (*)(int *, int *, int *, int *, int *, int *);

std::vector<int> run(Filter f, std::vector<int> img, int w, int h, int d, int s) {
    std::vector<int> out(img.size(), -1);
    f(img.data(), &w, &h, &d, &s, out.data());
    return out;
}

enum class Kind { median, maximum, minimum };

// Direct reading of the definition: build the window list (columns outer,
// rows inner), compute each vector's score, keep the first best.
std::vector<int> reference(const std::vector<int> &img, int w, int h, int d, int s, Kind kind) {
    std::vector<int> out(img.size());
    const long long plane = static_cast<long long>(w) * h;
    std::vector<long long> list;  // indices of channel 0
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            list.clear();
            for (int xx = x - s / 2; xx < x - s / 2 + s; ++xx)
                for (int yy = y - s / 2; yy < y - s / 2 + s; ++yy)
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h) list.push_back(yy + h * xx);
            size_t best = 0;
            long long best_score = 0;
            for (size_t i = 0; i < list.size(); ++i) {
                long long score = 0;
                if (kind == Kind::median) {
                    for (long long q : list)
                        for (int c = 0; c < d; ++c)
                            score += std::llabs(static_cast<long long>(img[list[i] + plane * c]) -
                                                img[q + plane * c]);
                } else {
                    for (int c = 0; c < d; ++c) score += img[list[i] + plane * c];
                    if (kind == Kind::maximum) score = -score;
                }
                if (i == 0 || score < best_score) {
                    best = i;
                    best_score = score;
                }
            }
            for (int c = 0; c < d; ++c) out[y + h * x + plane * c] = img[list[best] + plane * c];
        }
    return out;
}

TEST(WindowFilters, SizeOneAndBelowCopyTheSource) {
    const std::vector<int> img = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8};
    for (Filter f : {block_median_filter, maximum_filter, minimum_filter})
        for (int s : {1, 0, -3}) {
            EXPECT_EQ(run(f, img, 2, 2, 3, s), img) << s;
            EXPECT_EQ(run(f, img, 4, 3, 1, s), img) << s;
        }
}

TEST(WindowFilters, EvenCountMedianIsFirstBetweenMiddleValues) {
    // 2 x 2 image: with S = 3 every window is the whole image, listed
    // column 0 rows 0, 1, then column 1 rows 0, 1.
    struct Case {
        std::vector<int> img;
        int expected;
    } cases[] = {
        {{10, 40, 20, 30}, 20},  // totals 60, 60, 40, 40
        {{30, 20, 10, 40}, 30},
        {{5, 5, 5, 7}, 5},
    };
    for (const auto &tc : cases) {
        EXPECT_EQ(run(block_median_filter, tc.img, 2, 2, 1, 3), std::vector<int>(4, tc.expected));
        EXPECT_EQ(reference(tc.img, 2, 2, 1, 3, Kind::median), std::vector<int>(4, tc.expected));
    }
    // Top-left corner of a larger image: the four pixels (0,0) (1,0) (0,1)
    // (1,1) in that order, values 10 40 20 30 as above.
    std::vector<int> big(9, 0);
    big[0] = 10, big[1] = 40, big[3] = 20, big[4] = 30, big[2] = big[5] = big[6] = big[7] = big[8] = 200;
    EXPECT_EQ(run(block_median_filter, big, 3, 3, 1, 3)[0], 20);
}

TEST(WindowFilters, ColourMaxMinBySumFirstWins) {
    // Two pixels side by side (1 row x 2 columns), channels at stride 2.
    auto pair_img = [](std::vector<int> a, std::vector<int> b) {
        return std::vector<int>{a[0], b[0], a[1], b[1], a[2], b[2]};
    };
    const auto red = pair_img({200, 0, 0}, {0, 90, 90});
    EXPECT_EQ(run(maximum_filter, red, 2, 1, 3, 3), pair_img({200, 0, 0}, {200, 0, 0}));
    EXPECT_EQ(run(minimum_filter, red, 2, 1, 3, 3), pair_img({0, 90, 90}, {0, 90, 90}));
    // Sums tie at 180: both pick the first in list order, whichever it is.
    const auto tie = pair_img({90, 90, 0}, {0, 90, 90});
    EXPECT_EQ(run(maximum_filter, tie, 2, 1, 3, 3), pair_img({90, 90, 0}, {90, 90, 0}));
    EXPECT_EQ(run(minimum_filter, tie, 2, 1, 3, 3), pair_img({90, 90, 0}, {90, 90, 0}));
    const auto tie2 = pair_img({0, 90, 90}, {90, 90, 0});
    EXPECT_EQ(run(maximum_filter, tie2, 2, 1, 3, 3), pair_img({0, 90, 90}, {0, 90, 90}));
    // Columns come before rows: in a 2 x 2 image the tie between (row 1,
    // column 0) and (row 0, column 1) goes to column 0.
    std::vector<int> sq(12, 0);
    const int plane = 4;
    auto set = [&](int y, int x, int r, int g, int b) {
        sq[y + 2 * x] = r, sq[y + 2 * x + plane] = g, sq[y + 2 * x + 2 * plane] = b;
    };
    set(1, 0, 100, 0, 0);
    set(0, 1, 0, 0, 100);
    std::vector<int> got = run(maximum_filter, sq, 2, 2, 3, 3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i], 100);
        EXPECT_EQ(got[i + 2 * plane], 0);
    }
}

TEST(WindowFilters, EvenWindowReachesFurtherUpAndLeft) {
    // S = 4 covers rows y-2 .. y+1 and columns x-2 .. x+1: one bright pixel
    // at (3, 3) lights rows 2..5 and columns 2..5.
    const int w = 8, h = 7;
    std::vector<int> img(w * h, 0);
    img[3 + h * 3] = 9;
    std::vector<int> got = run(maximum_filter, img, w, h, 1, 4);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(got[y + h * x], (y >= 2 && y <= 5 && x >= 2 && x <= 5) ? 9 : 0) << y << "," << x;
    EXPECT_EQ(run(minimum_filter, std::vector<int>(12, 255), 4, 3, 1, 3), std::vector<int>(12, 255));
}

struct Shape {
    int w, h, d, s, range;
};

std::vector<int> random_image(std::mt19937 &rng, const Shape &sh) {
    std::vector<int> img(static_cast<size_t>(sh.w) * sh.h * sh.d);
    for (int &v : img) v = static_cast<int>(rng() % static_cast<unsigned>(sh.range)) - (sh.range > 256 ? sh.range / 2 : 0);
    return img;
}

// Grey images take the linear-time median, colour images the pairwise
// totals or the prefix-sum totals (both are run here), maximum and minimum
// the two-pass search; all must choose exactly the vector of the direct
// search, borders and even counts included.
TEST(WindowFilters, FastPathsMatchDirectSearch) {
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 600; ++trial) {
        Shape sh{1 + static_cast<int>(rng() % 9), 1 + static_cast<int>(rng() % 9),
                 trial % 2 == 0 ? 1 : (trial % 4 == 1 ? 3 : 2), 1 + static_cast<int>(rng() % 7),
                 trial % 5 == 0 ? 100000 : (trial % 3 == 0 ? 3 : 256)};
        const std::vector<int> img = random_image(rng, sh);
        SCOPED_TRACE(testing::Message() << sh.w << "x" << sh.h << "x" << sh.d << " S=" << sh.s
                                        << " range " << sh.range);
        const std::vector<int> expected = reference(img, sh.w, sh.h, sh.d, sh.s, Kind::median);
        EXPECT_EQ(run(block_median_filter, img, sh.w, sh.h, sh.d, sh.s), expected);
        if (sh.s >= 2) {
            using vellumar::detail::MedianMethod;
            for (MedianMethod m : {MedianMethod::window_list, MedianMethod::box_sums}) {
                std::vector<int> out(img.size(), -1);
                vellumar::detail::median_image(img.data(), sh.w, sh.h, sh.d, sh.s, out.data(), m);
                EXPECT_EQ(out, expected) << "method " << static_cast<int>(m);
            }
        }
        EXPECT_EQ(run(maximum_filter, img, sh.w, sh.h, sh.d, sh.s),
                  reference(img, sh.w, sh.h, sh.d, sh.s, Kind::maximum));
        EXPECT_EQ(run(minimum_filter, img, sh.w, sh.h, sh.d, sh.s),
                  reference(img, sh.w, sh.h, sh.d, sh.s, Kind::minimum));
    }
}

// Min and max of 0-1 values held bit by bit: each bit of a word is a
// separate input.
struct BitOps {
    static std::uint64_t min(std::uint64_t a, std::uint64_t b) { return a & b; }
    static std::uint64_t max(std::uint64_t a, std::uint64_t b) { return a | b; }
};

// A min/max network selects the median of all inputs when it does so for
// every input of zeros and ones (0-1 principle). Here every one of the
// 2^9 and 2^25 such windows is tried, 64 at a time: window k has bit p of
// k at position p (column p / S, row p % S).
template <int S>
void check_network_on_all_zero_one_windows() {
    constexpr int n = S * S;
    const std::uint64_t low_bits[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull,
                                       0xF0F0F0F0F0F0F0F0ull, 0xFF00FF00FF00FF00ull,
                                       0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
    const long long batches = (1LL << n) / 64 > 0 ? (1LL << n) / 64 : 1;
    for (long long b = 0; b < batches; ++b) {
        std::uint64_t w[n];
        for (int p = 0; p < n; ++p)
            w[p] = p < 6 ? low_bits[p] : (((b >> (p - 6)) & 1) ? ~0ull : 0ull);
        for (int c = 0; c < S; ++c) {
            if (S == 3)
                vellumar::detail::sort3<BitOps>(w + S * c);
            else
                vellumar::detail::sort5<BitOps>(w + S * c);
        }
        std::uint64_t got = S == 3 ? vellumar::detail::median9_of_sorted<BitOps>(w)
                                   : vellumar::detail::median25_of_sorted<BitOps>(w);
        std::uint64_t want = 0;
        for (int lane = 0; lane < 64; ++lane) {
            const unsigned long long k = static_cast<unsigned long long>(b) * 64 + lane;
            if (n < 6 || k < (1ull << n))
                if (__builtin_popcountll(k) > n / 2) want |= 1ull << lane;
        }
        if (n < 6) got &= (1ull << (1 << n)) - 1;
        ASSERT_EQ(got, want) << "batch " << b;
    }
}

TEST(WindowFilters, MedianNetworksHoldOnEveryZeroOneWindow) {
    check_network_on_all_zero_one_windows<3>();
    check_network_on_all_zero_one_windows<5>();
}

// Grey images tall enough for whole vectors of every width and their
// remainders: 8-bit samples (the narrow lanes), samples outside 0..255 in
// any column (the wide lanes, from the start or after a switch), and the
// ends of the int range; every window size, both parities.
TEST(WindowFilters, GreyFastPathsMatchDirectSearchOnEveryPath) {
    std::mt19937 rng(99);
    const int specials[] = {INT_MIN, INT_MIN + 1, -1, 0, 255, 256, INT_MAX - 1, INT_MAX};
    on_every_path([&] {
        for (int trial = 0; trial < 90; ++trial) {
            const int w = trial % 11 == 0 ? 1 : 1 + static_cast<int>(rng() % 13);
            const int h = trial % 13 == 0 ? 1 : 1 + static_cast<int>(rng() % 140);
            const int s = 2 + trial % 6;
            const int kind = trial % 4;  // 0, 1: 8-bit; 2: one wide sample; 3: wide
            std::vector<int> img(static_cast<size_t>(w) * h);
            for (int &v : img) v = static_cast<int>(rng() % (kind == 1 ? 4 : 256));
            if (kind == 2) img[rng() % img.size()] = specials[rng() % 8];
            if (kind == 3)
                for (int &v : img)
                    if (rng() % 4 == 0) v = specials[rng() % 8];
            SCOPED_TRACE(testing::Message() << w << "x" << h << " S=" << s << " kind " << kind);
            EXPECT_EQ(run(block_median_filter, img, w, h, 1, s), reference(img, w, h, 1, s, Kind::median));
            EXPECT_EQ(run(maximum_filter, img, w, h, 1, s), reference(img, w, h, 1, s, Kind::maximum));
            EXPECT_EQ(run(minimum_filter, img, w, h, 1, s), reference(img, w, h, 1, s, Kind::minimum));
        }
    });
}

// Results above 8 MB are streamed out column by column (odd heights put
// every column at a different alignment, and so does a result vector
// that starts off the alignment).
TEST(WindowFilters, LargeGreyResultsMatchOtherMethods) {
    std::mt19937 rng(8);
    const int w = 300, h = 7001;
    std::vector<int> img(static_cast<size_t>(w) * h);
    for (int &v : img) v = static_cast<int>(rng() % 256);
    on_every_path([&] {
        for (int s : {3, 5}) {
            std::vector<int> lists(img.size(), -1);
            vellumar::detail::median_image(img.data(), w, h, 1, s, lists.data(),
                                           vellumar::detail::MedianMethod::window_list);
            EXPECT_EQ(run(block_median_filter, img, w, h, 1, s), lists) << s;
            // A result vector one int off the alignment of the first.
            std::vector<int> shifted(img.size() + 1, -1);
            int ww = w, hh = h, d = 1, ss = s;
            block_median_filter(img.data(), &ww, &hh, &d, &ss, shifted.data() + 1);
            EXPECT_TRUE(std::equal(lists.begin(), lists.end(), shifted.begin() + 1)) << s;
        }
        for (int s : {3, 4, 5}) {
            EXPECT_EQ(run(maximum_filter, img, w, h, 1, s), reference(img, w, h, 1, s, Kind::maximum)) << s;
            EXPECT_EQ(run(minimum_filter, img, w, h, 1, s), reference(img, w, h, 1, s, Kind::minimum)) << s;
        }
    });
}

// 3 x 3 medians of 8-bit pictures take a one-pass byte path: heights
// around every vector length (16, 32 and 64 rows), narrow pictures (the
// median needs three rows and columns), and a sample outside 0..255 in
// the last column, after which the pass must start over on the int path.
TEST(WindowFilters, ThreeByThreeBytePathOnEveryPath) {
    std::mt19937 rng(17);
    const int heights[] = {1, 2, 3, 4, 15, 16, 17, 18, 31, 33, 63, 64, 65, 66, 67, 127, 130};
    on_every_path([&] {
        for (int h : heights)
            for (int w : {1, 2, 3, 4, 5, 8}) {
                std::vector<int> img(static_cast<size_t>(w) * h);
                for (int &v : img) v = static_cast<int>(rng() % (h % 2 ? 256 : 3)) + (h % 2 ? 0 : 253);
                for (bool wide : {false, true}) {
                    if (wide) img.back() = h % 2 ? 256 : INT_MIN;
                    SCOPED_TRACE(testing::Message() << w << "x" << h << (wide ? " with a wide sample" : ""));
                    EXPECT_EQ(run(block_median_filter, img, w, h, 1, 3), reference(img, w, h, 1, 3, Kind::median));
                    EXPECT_EQ(run(maximum_filter, img, w, h, 1, 3), reference(img, w, h, 1, 3, Kind::maximum));
                    EXPECT_EQ(run(minimum_filter, img, w, h, 1, 3), reference(img, w, h, 1, 3, Kind::minimum));
                }
            }
    });
}

// The grey 3 x 3 extreme as its definition reads, for pictures too large
// for the window lists: the largest (or smallest) sample of the window
// clipped at the border.
std::vector<int> window_extreme3(const std::vector<int> &img, int w, int h, bool largest) {
    std::vector<int> out(img.size());
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            int v = img[static_cast<size_t>(y) + static_cast<size_t>(h) * x];
            for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx)
                for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy) {
                    const int u = img[static_cast<size_t>(yy) + static_cast<size_t>(h) * xx];
                    v = largest ? std::max(v, u) : std::min(v, u);
                }
            out[static_cast<size_t>(y) + static_cast<size_t>(h) * x] = v;
        }
    return out;
}

// Grey 3 x 3 maximum and minimum work on the ints a vector of rows at a
// time: heights around one and two vectors of every width, any int
// samples, and streamed results (above 8 MB) written from every alignment
// of the result vector, odd heights putting every column at a different
// one.
TEST(WindowFilters, ThreeByThreeExtremesOnIntsOnEveryPath) {
    std::mt19937 rng(23);
    const int specials[] = {INT_MIN, INT_MIN + 1, -256, -1, 0, 255, 256, INT_MAX};
    const int heights[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 65, 513, 1041};
    auto fill = [&](std::vector<int> &img) {
        for (int &v : img)
            v = rng() % 3 == 0 ? specials[rng() % 8] : static_cast<int>(rng() % 600) - 300;
    };
    on_every_path([&] {
        for (int h : heights)
            for (int w : {1, 2, 3, 5}) {
                std::vector<int> img(static_cast<size_t>(w) * h);
                fill(img);
                SCOPED_TRACE(testing::Message() << w << "x" << h);
                EXPECT_EQ(run(maximum_filter, img, w, h, 1, 3), reference(img, w, h, 1, 3, Kind::maximum));
                EXPECT_EQ(run(minimum_filter, img, w, h, 1, 3), reference(img, w, h, 1, 3, Kind::minimum));
            }
        // Tall columns, columns shorter than two vectors of any width, and
        // columns just over two vectors long.
        for (const int h : {12801, 5, 37}) {
            const int w = 2100000 / h;
            std::vector<int> img(static_cast<size_t>(w) * h);
            fill(img);
            const std::vector<int> most = window_extreme3(img, w, h, true);
            const std::vector<int> least = window_extreme3(img, w, h, false);
            std::vector<int> out(img.size() + 16);
            for (int shift : {0, 1, 7}) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " shift " << shift);
                int ww = w, hh = h, d = 1, s = 3;
                maximum_filter(img.data(), &ww, &hh, &d, &s, out.data() + shift);
                EXPECT_TRUE(std::equal(most.begin(), most.end(), out.begin() + shift));
                minimum_filter(img.data(), &ww, &hh, &d, &s, out.data() + shift);
                EXPECT_TRUE(std::equal(least.begin(), least.end(), out.begin() + shift));
            }
        }
    });
}

TEST(WindowFilters, GreyMedianSelectorMatchesTotalsOnRandomLists) {
    using namespace vellumar::detail;
    std::mt19937 rng(7);
    std::vector<int> values, work;
    std::vector<long long> totals;
    for (int trial = 0; trial < 3000; ++trial) {
        const size_t n = 1 + rng() % 49;
        const unsigned range = trial % 2 ? 4 : 1000;
        values.resize(n), work.resize(n), totals.resize(n);
        for (int &v : values) v = static_cast<int>(rng() % range);
        EXPECT_EQ(median_grey(values.data(), n, work.data()),
                  median_by_totals(values.data(), n, 1, totals.data()))
            << "n=" << n;
    }
}

TEST(WindowFilters, WithoutScratchMemory) {
    using vellumar::detail::set_allocation_failure;
    std::mt19937 rng(3);
    const Shape sh{6, 5, 3, 3, 4};
    const std::vector<int> img = random_image(rng, sh);
    // Maximum and minimum fall back to the one-pass search.
    for (Kind k : {Kind::maximum, Kind::minimum})
        for (long fail = 1; fail <= 5; ++fail) {
            set_allocation_failure(fail);
            std::vector<int> got =
                run(k == Kind::maximum ? maximum_filter : minimum_filter, img, 6, 5, 3, 3);
            set_allocation_failure(0);
            EXPECT_EQ(got, reference(img, 6, 5, 3, 3, k)) << fail;
        }
    // The prefix-sum median falls back to the window lists.
    for (long fail = 1; fail <= 3; ++fail) {
        std::vector<int> out(img.size(), -1);
        set_allocation_failure(fail);
        vellumar::detail::median_image(img.data(), 6, 5, 3, 3, out.data(),
                                       vellumar::detail::MedianMethod::box_sums);
        set_allocation_failure(0);
        EXPECT_EQ(out, reference(img, 6, 5, 3, 3, Kind::median)) << fail;
    }
    // Without the lists the median passes the image through.
    set_allocation_failure(1);
    std::vector<int> got = run(block_median_filter, img, 6, 5, 3, 3);
    set_allocation_failure(0);
    EXPECT_EQ(got, img);
}

TEST(WindowFilters, EmptyImageWritesNothing) {
    for (Filter f : {block_median_filter, maximum_filter, minimum_filter}) {
        EXPECT_EQ(run(f, {4, 4}, 0, 2, 1, 3), (std::vector<int>{-1, -1}));
        EXPECT_EQ(run(f, {4, 4}, 2, 1, -1, 3), (std::vector<int>{-1, -1}));
    }
    // A window far larger than the image is simply clipped.
    EXPECT_EQ(run(maximum_filter, {1, 7, 3}, 3, 1, 1, 1 << 30), (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(run(block_median_filter, {1, 7, 3}, 3, 1, 1, 1 << 30), (std::vector<int>{3, 3, 3}));
}

}  // namespace
