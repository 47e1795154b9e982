// Crop, mirroring, translate and shrinking.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"
#include "geometry/rotation_simd.h"
#include "reference.h"

namespace {

std::vector<int> run_crop(ref::Image im, int x0, int y0, int cw, int ch) {
    std::vector<int> out(static_cast<std::size_t>(cw) * ch * im.d + 2, -7);
    crop(im.px.data(), &im.w, &im.h, &im.d, &x0, &y0, &cw, &ch, out.data());
    EXPECT_EQ(out[out.size() - 1], -7);
    EXPECT_EQ(out[out.size() - 2], -7);
    out.resize(out.size() - 2);
    return out;
}

TEST(Crop, WholeImageInsideAndOutside) {
    ref::Rng rng(1);
    const ref::Image im = ref::random_image(rng, 5, 4, 2, 1, 255);
    EXPECT_EQ(run_crop(im, 0, 0, 5, 4), im.px);
    // Rectangles inside, partly outside on every side, and fully outside:
    // samples from outside the source are 0.
    const int rects[][4] = {{1, 2, 3, 2}, {4, 3, 1, 1}, {-2, -1, 4, 3}, {3, 2, 4, 5},
                            {-3, 0, 10, 6}, {7, 0, 2, 2}, {0, -9, 2, 2}};
    for (const auto &r : rects) {
        SCOPED_TRACE(::testing::Message() << r[0] << "," << r[1] << " " << r[2] << "x" << r[3]);
        std::vector<int> got = run_crop(im, r[0], r[1], r[2], r[3]);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < r[2]; ++i)
                for (int j = 0; j < r[3]; ++j) {
                    const int x = r[0] + i, y = r[1] + j;
                    const bool in = x >= 0 && x < 5 && y >= 0 && y < 4;
                    EXPECT_EQ(got[j + r[3] * i + r[3] * r[2] * c], in ? im.at(y, x, c) : 0);
                }
    }
    EXPECT_EQ(run_crop(im, 0, 0, 0, 3), std::vector<int>());
}

TEST(Crop, RandomRectanglesMatchFormula) {
    ref::Rng rng(21);
    for (int n = 0; n < 400; ++n) {
        const int w = rng.range(1, 40), h = rng.range(1, 40), d = rng.range(0, 1) ? 1 : 3;
        const ref::Image im = ref::random_image(rng, w, h, d);
        const int x0 = rng.range(-5, w + 2), y0 = rng.range(-5, h + 2);
        const int cw = rng.range(1, w + 6), ch = rng.range(1, h + 6);
        SCOPED_TRACE(::testing::Message() << w << "x" << h << "x" << d << " at " << x0 << "," << y0
                                          << " " << cw << "x" << ch);
        const std::vector<int> got = run_crop(im, x0, y0, cw, ch);
        for (int c = 0; c < d; ++c)
            for (int i = 0; i < cw; ++i)
                for (int j = 0; j < ch; ++j) {
                    const int x = x0 + i, y = y0 + j;
                    const bool in = x >= 0 && x < w && y >= 0 && y < h;
                    ASSERT_EQ(got[j + static_cast<std::size_t>(ch) * i + static_cast<std::size_t>(ch) * cw * c],
                              in ? im.at(y, x, c) : 0);
                }
    }
}

TEST(Crop, LargeRectanglesMatchFormula) {
    // Results of more than 8 MiB, written with streaming stores; odd
    // heights and offsets start the result columns at every alignment, and
    // one rectangle reaches outside the source.
    ref::Rng rng(22);
    const int w = 1500, h = 1003, d = 2;
    const ref::Image im = ref::random_image(rng, w, h, d, -1000, 1000);
    const int rects[][4] = {{0, 0, w, h}, {7, 3, 1491, 999}, {-5, 501, 1400, 777}};
    for (const auto &r : rects) {
        SCOPED_TRACE(::testing::Message() << r[0] << "," << r[1] << " " << r[2] << "x" << r[3]);
        const std::vector<int> got = run_crop(im, r[0], r[1], r[2], r[3]);
        std::vector<int> expected(got.size());
        for (int c = 0; c < d; ++c)
            for (int i = 0; i < r[2]; ++i)
                for (int j = 0; j < r[3]; ++j) {
                    const int x = r[0] + i, y = r[1] + j;
                    const bool in = x >= 0 && x < w && y >= 0 && y < h;
                    expected[j + static_cast<std::size_t>(r[3]) * i + static_cast<std::size_t>(r[3]) * r[2] * c] =
                        in ? im.at(y, x, c) : 0;
                }
        ASSERT_TRUE(got == expected);
    }
}

TEST(Mirroring, RandomSizesMatchFormula) {
    ref::Rng rng(22);
    auto check = [&](int w, int h, int d) {
        ref::Image im = ref::random_image(rng, w, h, d);
        SCOPED_TRACE(::testing::Message() << w << "x" << h << "x" << d);
        std::vector<int> a(im.px.size() + 2, -7), b(im.px.size() + 2, -7);
        horizontalMirroring(im.px.data(), &im.w, &im.h, &im.d, a.data());
        verticalMirroring(im.px.data(), &im.w, &im.h, &im.d, b.data());
        ASSERT_EQ(a[im.px.size()], -7);
        ASSERT_EQ(b[im.px.size()], -7);
        for (int c = 0; c < d; ++c)
            for (int x = 0; x < w; ++x)
                for (int y = 0; y < h; ++y) {
                    const std::size_t k = y + static_cast<std::size_t>(h) * x + static_cast<std::size_t>(h) * w * c;
                    ASSERT_EQ(a[k], im.at(y, w - 1 - x, c));
                    ASSERT_EQ(b[k], im.at(h - 1 - y, x, c));
                }
    };
    for (int n = 0; n < 200; ++n) {
        const int w = n < 2 ? 1 : rng.range(1, 70), h = n == 1 ? 1 : rng.range(1, 70), d = n % 2 ? 1 : 3;
        check(w, h, d);
    }
    // Results of more than 8 MiB, written with streaming stores; an odd
    // height starts the columns at every alignment.
    check(1031, 1017, 2);
    check(2, 1100000, 1);
}

TEST(Mirroring, FlipsAndInvolution) {
    ref::Rng rng(2);
    ref::Image im = ref::random_image(rng, 4, 3, 3);
    std::vector<int> a(im.px.size()), b(im.px.size());
    horizontalMirroring(im.px.data(), &im.w, &im.h, &im.d, a.data());
    for (int c = 0; c < 3; ++c)
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 3; ++y) EXPECT_EQ(a[y + 3 * x + 12 * c], im.at(y, 3 - x, c));
    horizontalMirroring(a.data(), &im.w, &im.h, &im.d, b.data());
    EXPECT_EQ(b, im.px);
    verticalMirroring(im.px.data(), &im.w, &im.h, &im.d, a.data());
    for (int c = 0; c < 3; ++c)
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 3; ++y) EXPECT_EQ(a[y + 3 * x + 12 * c], im.at(2 - y, x, c));
    verticalMirroring(a.data(), &im.w, &im.h, &im.d, b.data());
    EXPECT_EQ(b, im.px);
    // A one-column image is unchanged left to right.
    std::vector<int> col = {1, 2, 3}, out(3);
    int one = 1, three = 3;
    horizontalMirroring(col.data(), &one, &three, &one, out.data());
    EXPECT_EQ(out, col);
}

struct Move {
    int x0, y0, x1, y1, bw, bh;
};

// Applies translate and returns the image and the block extents after it.
std::vector<int> run_translate(std::vector<int> img, int w, int h, int d, Move *m) {
    translate(img.data(), &w, &h, &d, &m->x0, &m->y0, &m->x1, &m->y1, &m->bw, &m->bh);
    return img;
}

// The move done naively, sample by sample, from a copy of the image; only
// source and destination positions inside the image take part.
std::vector<int> naive_move(const std::vector<int> &img, int w, int h, int d, const Move &m) {
    std::vector<int> out = img;
    for (int c = 0; c < d; ++c)
        for (int i = 0; i < m.bw; ++i)
            for (int j = 0; j < m.bh; ++j) {
                const int sx = m.x0 + i, sy = m.y0 + j, tx = m.x1 + i, ty = m.y1 + j;
                if (sx < 0 || sy < 0 || tx < 0 || ty < 0 || sx >= w || tx >= w || sy >= h || ty >= h) continue;
                out[ty + h * tx + h * w * c] = img[sy + h * sx + h * w * c];
            }
    return out;
}

TEST(Translate, WorkedMoves) {
    // A 5-wide, 2-high image moved right by two: BW becomes 3.
    std::vector<int> img(10);
    for (int k = 0; k < 10; ++k) img[k] = k + 1;
    Move m{0, 0, 2, 0, 5, 2};
    std::vector<int> got = run_translate(img, 5, 2, 1, &m);
    EXPECT_EQ(m.bw, 3);
    EXPECT_EQ(m.bh, 2);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4, 5, 6}));
    // Left by one with overlap: every column takes its right neighbour's
    // old value, the last keeps its own.
    m = {1, 0, 0, 0, 4, 2};
    got = run_translate(img, 5, 2, 1, &m);
    EXPECT_EQ(m.bw, 4);
    EXPECT_EQ(got, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 9, 10}));
    // Down by one with overlap inside every column.
    m = {0, 0, 0, 1, 5, 2};
    got = run_translate(img, 5, 2, 1, &m);
    EXPECT_EQ(m.bw, 5);  // fits: left untouched
    EXPECT_EQ(m.bh, 1);  // reduced and written back
    EXPECT_EQ(got, (std::vector<int>{1, 1, 3, 3, 5, 5, 7, 7, 9, 9}));
    // A block starting past the right edge: BW <= 0, written back, no move.
    m = {6, 0, 0, 0, 2, 2};
    got = run_translate(img, 5, 2, 1, &m);
    EXPECT_EQ(m.bw, -1);
    EXPECT_EQ(got, img);
}

TEST(Translate, RandomMovesMatchNaiveCopy) {
    ref::Rng rng(3);
    for (int n = 0; n < 3000; ++n) {
        const int big = n % 10 == 0 ? 30 : 0;
        const int w = rng.range(1, 7 + big), h = rng.range(1, 7 + big), d = rng.range(1, 3);
        const ref::Image im = ref::random_image(rng, w, h, d);
        Move m{rng.range(-3, 8 + big), rng.range(-3, 8 + big), rng.range(-3, 8 + big),
               rng.range(-3, 8 + big), rng.range(-1, 9 + big), rng.range(-1, 9 + big)};
        SCOPED_TRACE(::testing::Message() << w << "x" << h << "x" << d << " from " << m.x0 << ","
                                          << m.y0 << " to " << m.x1 << "," << m.y1 << " block "
                                          << m.bw << "x" << m.bh);
        // Expected extents after the fit, then the expected image.
        Move fitted = m;
        if (m.x0 + m.bw > w || m.x1 + m.bw > w) fitted.bw = std::min(w - m.x0, w - m.x1);
        if (m.y0 + m.bh > h || m.y1 + m.bh > h) fitted.bh = std::min(h - m.y0, h - m.y1);
        const std::vector<int> expected = fitted.bw <= 0 ? im.px : naive_move(im.px, w, h, d, fitted);
        std::vector<int> got = run_translate(im.px, w, h, d, &m);
        ASSERT_EQ(m.bw, fitted.bw);
        ASSERT_EQ(m.bh, fitted.bh);
        ASSERT_EQ(got, expected);
    }
}

TEST(Translate, LargeBlocksMatchNaiveCopy) {
    // Blocks of more than 8 MiB, which are written with streaming stores:
    // moves right, left, down only and with negative offsets, with odd
    // heights so that the columns start at every alignment.
    ref::Rng rng(31);
    const int w = 1203, h = 1001, d = 3;
    const ref::Image im = ref::random_image(rng, w, h, d, -1000, 1000);
    const Move moves[] = {{0, 0, 301, 250, w, h}, {377, 5, 2, 0, w, h}, {3, 0, 3, 1, w, h},
                          {-7, 9, 4, -3, w, h}, {0, 0, 1, 1, 900, 1000}};
    for (const Move &mv : moves) {
        Move m = mv, fitted = mv;
        SCOPED_TRACE(::testing::Message() << "from " << m.x0 << "," << m.y0 << " to " << m.x1 << "," << m.y1);
        if (m.x0 + m.bw > w || m.x1 + m.bw > w) fitted.bw = std::min(w - m.x0, w - m.x1);
        if (m.y0 + m.bh > h || m.y1 + m.bh > h) fitted.bh = std::min(h - m.y0, h - m.y1);
        const std::vector<int> expected = naive_move(im.px, w, h, d, fitted);
        std::vector<int> got = run_translate(im.px, w, h, d, &m);
        ASSERT_EQ(m.bw, fitted.bw);
        ASSERT_EQ(m.bh, fitted.bh);
        ASSERT_TRUE(got == expected);
    }
    // Blocks of fewer columns than the copy fetches ahead, or just more,
    // with rows long enough to stream.
    const int tw = 9, th = 700001;
    const ref::Image tall = ref::random_image(rng, tw, th, 1, -1000, 1000);
    const Move narrow[] = {{0, 0, 2, 1, 4, th}, {3, 2, 0, 0, 6, th}, {0, 5, 4, 0, 5, th}, {4, 0, 0, 3, 5, th}};
    for (const Move &mv : narrow) {
        Move m = mv, fitted = mv;
        SCOPED_TRACE(::testing::Message() << "from " << m.x0 << "," << m.y0 << " to " << m.x1 << "," << m.y1
                                          << " width " << m.bw);
        fitted.bh = std::min(th - m.y0, th - m.y1);
        const std::vector<int> expected = naive_move(tall.px, tw, th, 1, fitted);
        std::vector<int> got = run_translate(tall.px, tw, th, 1, &m);
        ASSERT_EQ(m.bh, fitted.bh);
        ASSERT_TRUE(got == expected);
    }
}

TEST(Translate, MovesWithoutScratchMemory) {
    // The block is moved column by column in place; an exhausted heap does
    // not stop it.
    std::vector<int> img = {1, 2, 3, 4};
    Move m{0, 0, 1, 0, 2, 2};
    vellumar::detail::set_allocation_failure(1);
    std::vector<int> got = run_translate(img, 2, 2, 1, &m);
    vellumar::detail::set_allocation_failure(0);
    EXPECT_EQ(m.bw, 1);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 1, 2}));
}

TEST(QuickSelect, Examples) {
    struct Case { std::vector<int> v; int expected; } cases[] = {
        {{3, 1, 2}, 2}, {{5, 9}, 5}, {{9, 5}, 5}, {{42}, 42}, {{10, 20, 30, 41}, 20},
        {{7, 7, 7, 7, 7}, 7}, {{-3, 8, -3, 8}, -3}, {{5, 4, 3, 2, 1, 0}, 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.v.size());
        EXPECT_EQ(quick_select(c.v.data(), static_cast<int>(c.v.size())), c.expected);
    }
    int none = 99;
    EXPECT_EQ(quick_select(&none, 0), 0);
    EXPECT_EQ(quick_select(nullptr, -1), 0);
}

TEST(QuickSelect, RankOfRandomArrays) {
    ref::Rng rng(4);
    for (int n = 0; n < 3000; ++n) {
        const int len = rng.range(1, 40);
        std::vector<int> v(len);
        for (int &x : v) x = rng.range(0, rng.range(0, 1) ? 5 : 1000);
        std::vector<int> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> work = v;
        ASSERT_EQ(quick_select(work.data(), len), sorted[(len - 1) / 2]);
        std::sort(work.begin(), work.end());
        ASSERT_EQ(work, sorted);  // only reordered
    }
}

TEST(WindowAverage, Values) {
    const int v[] = {1, 2, 10, 20, 30, 41};
    EXPECT_EQ(window_average(v, 2), 1.5);
    EXPECT_EQ(window_average(v + 2, 4), 25.25);
    EXPECT_EQ(window_average(v, 0), 0.0);
    EXPECT_EQ(window_average(nullptr, -2), 0.0);
}

using ShrinkFn = void (*)(int *, int *, int *, int *, int *, int *, int *);

std::vector<int> run_shrink(ShrinkFn fn, ref::Image im, int rw, int rh) {
    std::vector<int> out(static_cast<std::size_t>(std::max(rw, 0)) * std::max(rh, 0) * im.d + 2, -7);
    fn(im.px.data(), &im.w, &im.h, &im.d, out.data(), &rw, &rh);
    EXPECT_EQ(out[out.size() - 1], -7);
    out.resize(out.size() - 2);
    return out;
}

TEST(Shrink, BlockExamples) {
    // One 2 x 2 block: 10, 20 / 30, 41.
    ref::Image im;
    im.w = 2;
    im.h = 2;
    im.d = 1;
    im.px = {10, 30, 20, 41};
    EXPECT_EQ(run_shrink(medianShrink, im, 1, 1), std::vector<int>{20});
    EXPECT_EQ(run_shrink(averageShrink, im, 1, 1), std::vector<int>{25});
    // W = 5 to RW = 2: blocks of columns 0-1 and 2-3; column 4 ignored.
    im.w = 5;
    im.h = 1;
    im.px = {1, 3, 10, 20, 255};
    EXPECT_EQ(run_shrink(averageShrink, im, 2, 1), (std::vector<int>{2, 15}));
    EXPECT_EQ(run_shrink(medianShrink, im, 2, 1), (std::vector<int>{1, 10}));
    // Same size copies.
    ref::Rng rng(5);
    const ref::Image big = ref::random_image(rng, 4, 3, 3);
    EXPECT_EQ(run_shrink(medianShrink, big, 4, 3), big.px);
    EXPECT_EQ(run_shrink(averageShrink, big, 4, 3), big.px);
    // Empty blocks give 0; non-positive sizes write nothing.
    EXPECT_EQ(run_shrink(medianShrink, big, 5, 3), std::vector<int>(45, 0));
    EXPECT_EQ(run_shrink(averageShrink, big, 2, 4), std::vector<int>(24, 0));
    EXPECT_EQ(run_shrink(averageShrink, big, 0, 3), std::vector<int>());
}

TEST(Shrink, RandomBlocksChannelByChannel) {
    ref::Rng rng(6);
    for (int n = 0; n < 500; ++n) {
        const int w = rng.range(1, 12), h = rng.range(1, 12), d = rng.range(1, 3);
        const int rw = rng.range(1, w), rh = rng.range(1, h);
        const ref::Image im = ref::random_image(rng, w, h, d);
        SCOPED_TRACE(::testing::Message() << w << "x" << h << "x" << d << " -> " << rw << "x" << rh);
        const int bw = w / rw, bh = h / rh;
        std::vector<int> med = run_shrink(medianShrink, im, rw, rh);
        std::vector<int> avg = run_shrink(averageShrink, im, rw, rh);
        for (int c = 0; c < d; ++c)
            for (int j = 0; j < rw; ++j)
                for (int i = 0; i < rh; ++i) {
                    std::vector<int> block;
                    for (int r = 0; r < bh; ++r)
                        for (int x = 0; x < bw; ++x) block.push_back(im.at(i * bh + r, j * bw + x, c));
                    double sum = 0;
                    for (int v : block) sum += v;
                    std::sort(block.begin(), block.end());
                    const std::size_t k = i + static_cast<std::size_t>(rh) * j + static_cast<std::size_t>(rh) * rw * c;
                    ASSERT_EQ(med[k], block[(block.size() - 1) / 2]);
                    ASSERT_EQ(avg[k], static_cast<int>(sum / (bh * bw)));
                }
    }
}

// The block mean as the routine is defined: the double sum of the buffer
// (block row by block row, each left to right), divided and truncated.
std::vector<int> average_by_definition(const ref::Image &im, int rw, int rh) {
    const int bw = im.w / rw, bh = im.h / rh;
    std::vector<int> out(static_cast<std::size_t>(rw) * rh * im.d);
    for (int c = 0; c < im.d; ++c)
        for (int j = 0; j < rw; ++j)
            for (int i = 0; i < rh; ++i) {
                double sum = 0;
                for (int r = 0; r < bh; ++r)
                    for (int x = 0; x < bw; ++x) sum += im.at(i * bh + r, j * bw + x, c);
                const double mean = sum / (static_cast<double>(bh) * bw);
                out[i + static_cast<std::size_t>(rh) * j + static_cast<std::size_t>(rh) * rw * c] =
                    mean >= 2147483647.0 ? INT_MAX : mean <= -2147483648.0 ? INT_MIN : static_cast<int>(mean);
            }
    return out;
}

TEST(Shrink, AverageOfAnySamplesOnEveryLevel) {
    // Block widths across and beyond the groups of four columns summed
    // together, block heights up to and past the rows summed at a time
    // (1024), results taller than one such run, samples over the whole int
    // range and blocks of only the largest or smallest int, on the vector
    // and the portable levels.
    struct Shape {
        int w, h, rw, rh;
    } shapes[] = {{9, 7, 1, 7},    {9, 7, 9, 1},     {17, 12, 2, 3},   {23, 40, 3, 5},  {40, 3000, 5, 1000},
                  {13, 1024, 2, 1}, {5, 2049, 1, 2},  {6, 1025, 2, 1},  {2, 5000, 2, 3},  {31, 64, 4, 16},
                  {8, 2100, 1, 700}, {11, 33, 11, 33}, {7, 4096, 1, 1}};
    ref::Rng rng(17);
    using vellumar::detail::TurnLevel;
    for (const Shape &sh : shapes)
        for (int d : {1, 3})
            for (int fill = 0; fill < 3; ++fill) {
                ref::Image im = ref::random_image(rng, sh.w, sh.h, d);
                for (int &v : im.px) v = fill == 0 ? static_cast<int>(rng.next()) : rng.range(0, 3) == 0 ? 0 : fill == 1 ? INT_MAX : INT_MIN;
                const std::vector<int> expected = average_by_definition(im, sh.rw, sh.rh);
                for (TurnLevel level : {TurnLevel::avx512, TurnLevel::avx2, TurnLevel::portable}) {
                    SCOPED_TRACE(::testing::Message() << sh.w << "x" << sh.h << "x" << d << " -> " << sh.rw << "x" << sh.rh
                                                      << " fill " << fill << " level " << static_cast<int>(level));
                    vellumar::detail::rotation_limit_level(level);
                    const std::vector<int> got = run_shrink(averageShrink, im, sh.rw, sh.rh);
                    vellumar::detail::rotation_limit_level(TurnLevel::avx512);
                    ASSERT_EQ(got, expected);
                }
            }
}

TEST(Shrink, AverageOfHugeBlockRoundsAsDefined) {
    // A block of more than 2^22 samples near the int limits: its running
    // double sum passes 2^53 and rounds, so the mean is the rounded one.
    ref::Rng rng(19);
    ref::Image im = ref::random_image(rng, 2050, 2048, 1);
    for (int &v : im.px) v = INT_MAX - rng.range(0, 1000);
    const std::vector<int> expected = average_by_definition(im, 1, 1);
    EXPECT_EQ(run_shrink(averageShrink, im, 1, 1), expected);
    double exact = 0;
    long double wide = 0;
    for (int v : im.px) {
        exact += v;
        wide += v;
    }
    // The fixture does exercise rounding: the double sum differs from the
    // exact one.
    EXPECT_NE(static_cast<long double>(exact), wide);
}

}  // namespace
