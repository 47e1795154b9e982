// Binary and grey-level dilation and erosion.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "core/internal.h"
#include "paths.h"

namespace {

using Morph = void (*)(int *, int *, int *, int *, int *, int *, int *);

// Rows are stored one after another within a column, as in the images. The anchor lies at (sh / 2,
// sw / 2), so an even extent reaches one step further to the negative side: sh = 6 covers row
// offsets -3 to 2. An extent of 0 is allowed and makes the element empty.
struct Element {
    int sw, sh;
    std::vector<int> v;  // v[r + sh * s]
};

// The output starts as -1, which none of the reference results can contain, so a pixel the filter
// leaves unwritten shows up in the caller's comparison. The element is taken by value because the
// filter wants non-const pointers to its extents and values.
std::vector<int> run(Morph f, const std::vector<int> &img, int w, int h, Element se) {
    std::vector<int> in = img, out(img.size(), -1);
    f(in.data(), &w, &h, se.v.data(), &se.sw, &se.sh, out.data());
    EXPECT_EQ(in, img) << "input changed";
    return out;
}

// Sizes are passed width first, but a mark is a (row, column) pair. Marks are not range-checked,
// so each has to lie inside the image.
std::vector<int> image(int w, int h, int fill, std::vector<std::pair<int, int>> marks, int mark) {
    std::vector<int> img(static_cast<size_t>(w) * h, fill);
    for (auto [y, x] : marks) img[y + h * x] = mark;
    return img;
}

// Direct readings of the four definitions.
enum class Op { bdil, bero, gdil, gero };
// Binary dilation scatters: a black input pixel writes to the positions under the element. The
// other three gather: an output pixel reads the inputs under the element. With an asymmetric
// element this makes the two kinds grow in opposite directions. The fill of 255 is the background
// that binary dilation leaves where nothing is written; the others assign each pixel.
std::vector<int> reference(Op op, const std::vector<int> &in, int w, int h, const Element &se) {
    std::vector<int> out(in.size(), 255);
    const int ay = se.sh / 2, ax = se.sw / 2;
    auto inside = [&](int y, int x) { return y >= 0 && y < h && x >= 0 && x < w; };
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            if (op == Op::bdil) {
                // Black means exactly 0. Other samples, negative ones included, spread nothing.
                if (in[y + h * x] != 0) continue;
                // Overlapping squares all store 0, so the order in which pixels are visited has no
                // effect on the result.
                for (int s = 0; s < se.sw; ++s)
                    for (int r = 0; r < se.sh; ++r)
                        if (se.v[r + se.sh * s] == 0 && inside(y + r - ay, x + s - ax))
                            out[(y + r - ay) + h * (x + s - ax)] = 0;
                continue;
            }
            // The start value is also one half of the clamp: a dilation maximum cannot fall below
            // 0, nor an erosion minimum rise above 255. With v = -20 and e = -40 the sum -60 loses
            // to the initial 0. An empty element leaves the start value as the result.
            long long acc = op == Op::gdil ? 0 : 255;
            // Stays true when the element has no cells, so an empty binary erosion yields 0 for
            // each pixel.
            bool match = true;
            for (int s = 0; s < se.sw; ++s)
                for (int r = 0; r < se.sh; ++r) {
                    const int yy = y + r - ay, xx = x + s - ax;
                    // Both operands are widened before v + e and v - e, since INT_MAX + INT_MAX or
                    // INT_MIN - INT_MAX would overflow an int.
                    const long long e = se.v[r + se.sh * s];
                    // A position outside the image rules out a binary erosion match, whereas the
                    // grey operations merely skip it and work on the smaller window that is left.
                    if (!inside(yy, xx)) {
                        match = false;
                        continue;
                    }
                    const long long v = in[yy + h * xx];
                    if (op == Op::bero && v != e) match = false;
                    if (op == Op::gdil) acc = std::max(acc, std::min(255LL, v + e));
                    if (op == Op::gero) acc = std::min(acc, std::max(0LL, v - e));
                }
            out[y + h * x] = op == Op::bero ? (match ? 0 : 255) : static_cast<int>(acc);
        }
    return out;
}

// Zero suits both families: in binary dilation it marks a cell as part of the element, in binary
// erosion it demands a black pixel, and in grey operations it adds nothing, leaving a plain 3 x 3
// maximum or minimum.
const Element zeros3{3, 3, std::vector<int>(9, 0)};

TEST(BinaryDilation, BlackPixelGrowsToSquareCutAtBorder) {
    const int w = 5, h = 4;
    auto out = run(binaryDilation, image(w, h, 255, {{0, 0}, {2, 3}}, 0), w, h, zeros3);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            // Pixel (0, 0) would cover rows and columns -1 to 1, of which 0 to 1 remain. Pixel (2,
            // 3) covers rows 1 to 3 and columns 2 to 4, just reaching the last row and column.
            const bool near_corner = y <= 1 && x <= 1;
            const bool near_mid = y >= 1 && y <= 3 && x >= 2 && x <= 4;
            EXPECT_EQ(out[y + h * x], near_corner || near_mid ? 0 : 255) << y << "," << x;
        }
}

TEST(BinaryErosion, BorderPixelsNeverSurvive) {
    const int w = 6, h = 5;
    // A black 3 x 3 square keeps only its centre.
    std::vector<std::pair<int, int>> square;
    for (int y = 1; y <= 3; ++y)
        for (int x = 2; x <= 4; ++x) square.push_back({y, x});
    // Only the window around (2, 3) lies wholly within the square; a window centred on any other
    // square pixel takes in some 255.
    EXPECT_EQ(run(binaryErosion, image(w, h, 255, square, 0), w, h, zeros3),
              image(w, h, 255, {{2, 3}}, 0));
    // An all-black image loses its first and last rows and columns.
    auto out = run(binaryErosion, std::vector<int>(w * h, 0), w, h, zeros3);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(out[y + h * x], (y > 0 && y < h - 1 && x > 0 && x < w - 1) ? 0 : 255);
}

TEST(BinaryErosion, ElementValuesMustMatchExactly) {
    // Centre 0, neighbours 255: black pixels whose eight neighbours are all
    // exactly 255, away from the border.
    Element ring{3, 3, std::vector<int>(9, 255)};
    // Index 4 is row 1, column 1: 1 + 3 * 1.
    ring.v[4] = 0;
    const int w = 7, h = 6;
    auto img = image(w, h, 255, {{2, 2}, {0, 5}, {4, 4}, {4, 5}}, 0);
    img[2 + h * 5] = 254;  // (2, 5): black would need exact 255 around (3, 5)
    img[3 + h * 5] = 0;
    auto out = run(binaryErosion, img, w, h, ring);
    // (2, 2) is alone in its window and survives. (0, 5) sits on the border, and (4, 4) and (4, 5)
    // spoil each other's ring.
    EXPECT_EQ(out, image(w, h, 255, {{2, 2}}, 0));
    // No element: nothing to match, every pixel becomes 0.
    EXPECT_EQ(run(binaryErosion, img, w, h, {0, 3, {0}}), std::vector<int>(w * h, 0));
}

TEST(Morphology, AsymmetricElementOffsetsPointOppositeWays) {
    // SW = 2, SH = 1: column offsets -1 and 0.
    const Element pair{2, 1, {0, 0}};
    const int w = 9, h = 1;
    // The black pixel writes to columns 5 - 1 and 5 + 0.
    EXPECT_EQ(run(binaryDilation, image(w, h, 255, {{0, 5}}, 0), w, h, pair),
              image(w, h, 255, {{0, 4}, {0, 5}}, 0));
    // Here output column x reads inputs x - 1 and x, so the bright pixel at 5 is seen from columns
    // 5 and 6.
    EXPECT_EQ(run(grayScaleDilation, image(w, h, 0, {{0, 5}}, 255), w, h, pair),
              image(w, h, 0, {{0, 5}, {0, 6}}, 255));
    EXPECT_EQ(run(grayScaleErosion, image(w, h, 255, {{0, 5}}, 0), w, h, pair),
              image(w, h, 255, {{0, 5}, {0, 6}}, 0));
    // Erosion: column 0 has no left neighbour, the last column survives.
    EXPECT_EQ(run(binaryErosion, std::vector<int>(w, 0), w, h, pair),
              image(w, h, 0, {{0, 0}}, 255));
    // The same in rows with SH = 4 (row offsets -2 .. 1).
    const Element tall{1, 4, {0, 0, 0, 0}};
    // Rows 0 and 1 would need rows -2 and -1, and row 5 would need row 6, so those three fail.
    EXPECT_EQ(run(binaryErosion, std::vector<int>(6, 0), 1, 6, tall),
              (std::vector<int>{255, 255, 0, 0, 0, 255}));
}

TEST(GreyMorphology, SaturationAndFlatElements) {
    const Element plus100{1, 1, {100}};
    // 200 + 100 is cut to 255, and in the erosion below 50 - 100 is raised to 0.
    EXPECT_EQ(run(grayScaleDilation, {200, 50}, 1, 2, plus100), (std::vector<int>{255, 150}));
    EXPECT_EQ(run(grayScaleErosion, {200, 50}, 1, 2, plus100), (std::vector<int>{100, 0}));
    // A flat 3 x 3 element gives the window maximum and minimum.
    std::mt19937 rng(9);
    std::vector<int> img(8 * 7);
    for (int &v : img) v = static_cast<int>(rng() % 256);
    std::vector<int> mx(img.size()), mn(img.size());
    int w = 8, h = 7, d = 1, s = 3;
    maximum_filter(img.data(), &w, &h, &d, &s, mx.data());
    minimum_filter(img.data(), &w, &h, &d, &s, mn.data());
    // Agreement with the separate extremum filters also ties down the border rule, because both
    // sides must treat cut-off windows alike.
    EXPECT_EQ(run(grayScaleDilation, img, w, h, zeros3), mx);
    EXPECT_EQ(run(grayScaleErosion, img, w, h, zeros3), mn);
    // No element: dilation 0, erosion 255; binary dilation all background.
    const Element none{3, 0, {0}};
    EXPECT_EQ(run(grayScaleDilation, img, w, h, none), std::vector<int>(img.size(), 0));
    EXPECT_EQ(run(grayScaleErosion, img, w, h, none), std::vector<int>(img.size(), 255));
    EXPECT_EQ(run(binaryDilation, std::vector<int>(img.size(), 0), w, h, none),
              std::vector<int>(img.size(), 255));
}

TEST(Morphology, MatchesDefinitionOnRandomInputs) {
    std::mt19937 rng(31);
    for (int trial = 0; trial < 200; ++trial) {
        const int w = 1 + static_cast<int>(rng() % 8), h = 1 + static_cast<int>(rng() % 8);
        // Braced initialisers are evaluated left to right, so the draws for sw and sh come in a
        // fixed order. Elements of up to 5 x 5 may exceed the image, which can be as small as 1 x
        // 1.
        Element se{1 + static_cast<int>(rng() % 5), 1 + static_cast<int>(rng() % 5), {}};
        se.v.resize(static_cast<size_t>(se.sw) * se.sh);
        const bool binary = trial % 2 == 0;
        std::vector<int> img(static_cast<size_t>(w) * h);
        // Grey samples run from -20 to 279, past both ends of 0..255. The cast comes before the
        // subtraction because the generator's result is unsigned and would wrap instead of going
        // negative.
        for (int &v : img) v = binary ? (rng() % 4 ? 0 : 255) : static_cast<int>(rng() % 300) - 20;
        for (int &v : se.v) v = binary ? (rng() % 5 ? 0 : 255) : static_cast<int>(rng() % 120) - 40;
        SCOPED_TRACE(testing::Message() << w << "x" << h << " element " << se.sw << "x" << se.sh);
        if (binary) {
            EXPECT_EQ(run(binaryDilation, img, w, h, se), reference(Op::bdil, img, w, h, se));
            EXPECT_EQ(run(binaryErosion, img, w, h, se), reference(Op::bero, img, w, h, se));
        } else {
            EXPECT_EQ(run(grayScaleDilation, img, w, h, se), reference(Op::gdil, img, w, h, se));
            EXPECT_EQ(run(grayScaleErosion, img, w, h, se), reference(Op::gero, img, w, h, se));
        }
    }
}

// Columns long enough for the vector loops and their remainders, samples
// and element values at the ends of the int range.
TEST(GreyMorphology, MatchesDefinitionOnBothPathsWithExtremeValues) {
    std::mt19937 rng(77);
    const int specials[] = {INT_MIN, INT_MIN + 1, -256, -1, 0, 1, 254, 255, 256, INT_MAX - 1, INT_MAX};
    auto pick = [&](int range, int shift) {
        // About one draw in six is a special value; the rest lie in -shift to range - shift - 1,
        // so pick(600, 300) gives -300 to 299. The 11 must match the length of specials.
        return rng() % 6 == 0 ? specials[rng() % 11] : static_cast<int>(rng() % range) - shift;
    };
    // The generator lives outside the body, so a further call of the body continues the sequence
    // with new inputs instead of repeating the earlier ones.
    on_every_path([&] {
        for (int trial = 0; trial < 120; ++trial) {
            // The moduli 7 and 5 force single-column and single-row images, and both at once when
            // trial is a multiple of 35.
            const int w = trial % 7 == 0 ? 1 : 1 + static_cast<int>(rng() % 12);
            const int h = trial % 5 == 0 ? 1 : 1 + static_cast<int>(rng() % 70);
            Element se{1 + static_cast<int>(rng() % 5), 1 + static_cast<int>(rng() % 6), {}};
            se.v.resize(static_cast<size_t>(se.sw) * se.sh);
            // Flat elements (all zero, or one value, perhaps extreme) and
            // mixed ones.
            const int flat = pick(600, 300);
            // By trial % 3 the element is all zeros, one shared value, or an independent draw for
            // each cell.
            for (int &v : se.v) v = trial % 3 == 0 ? 0 : (trial % 3 == 1 ? flat : pick(200, 100));
            std::vector<int> img(static_cast<size_t>(w) * h);
            for (int &v : img) v = pick(256, 0);
            SCOPED_TRACE(testing::Message() << w << "x" << h << " element " << se.sw << "x" << se.sh);
            EXPECT_EQ(run(grayScaleDilation, img, w, h, se), reference(Op::gdil, img, w, h, se));
            EXPECT_EQ(run(grayScaleErosion, img, w, h, se), reference(Op::gero, img, w, h, se));
        }
    });
}

// Flat 3 x 3 elements take the one-pass path of the 3 x 3 extremes, which
// works on the ints in blocks of rows: heights around every vector length
// (16, 32 and 64 rows) and the block length (512 rows), narrow pictures,
// flat values that saturate either way or can never win, a sample outside
// 0..255 in the last column, and a result large enough to be streamed
// (odd height: every column aligned differently).
TEST(GreyMorphology, FlatThreeByThreeOnEveryPath) {
    std::mt19937 rng(41);
    const int heights[] = {1, 2, 3, 15, 16, 17, 31, 33, 63, 64, 65, 66, 127, 130, 513, 1041};
    const int values[] = {0, 40, -40, 255, 300, -300, INT_MIN, INT_MAX};
    on_every_path([&] {
        for (int h : heights)
            for (int w : {1, 2, 3, 4, 7}) {
                std::vector<int> img(static_cast<size_t>(w) * h);
                // Odd heights get the full range 0 to 255; even heights get only 100, 101 and 102,
                // so windows are full of ties.
                for (int &v : img) v = static_cast<int>(rng() % (h % 2 ? 256 : 3)) + (h % 2 ? 0 : 100);
                const Element se{3, 3, std::vector<int>(9, values[rng() % 8])};
                SCOPED_TRACE(testing::Message() << w << "x" << h << " value " << se.v[0]);
                EXPECT_EQ(run(grayScaleDilation, img, w, h, se), reference(Op::gdil, img, w, h, se));
                EXPECT_EQ(run(grayScaleErosion, img, w, h, se), reference(Op::gero, img, w, h, se));
                // The bottom sample of the last column moves just outside the byte range, above it
                // for odd heights and below it for even ones, and both operations are compared
                // again.
                img.back() = h % 2 ? 256 : -1;
                EXPECT_EQ(run(grayScaleDilation, img, w, h, se), reference(Op::gdil, img, w, h, se));
                EXPECT_EQ(run(grayScaleErosion, img, w, h, se), reference(Op::gero, img, w, h, se));
            }
        const int w = 300, h = 7001;
        std::vector<int> img(static_cast<size_t>(w) * h);
        for (int &v : img) v = static_cast<int>(rng() % 256);
        // With 30, samples above 225 saturate in the dilation and samples below 30 in the erosion,
        // so both clamps are exercised.
        const Element se{3, 3, std::vector<int>(9, 30)};
        EXPECT_EQ(run(grayScaleDilation, img, w, h, se), reference(Op::gdil, img, w, h, se));
        EXPECT_EQ(run(grayScaleErosion, img, w, h, se), reference(Op::gero, img, w, h, se));
    });
}

// The 3 x 3 element of zeros takes the same byte path for the binary
// dilation and erosion, for any sample values (only 0 is black).
TEST(BinaryMorphology, ZeroThreeByThreeOnEveryPath) {
    std::mt19937 rng(43);
    const int heights[] = {1, 2, 3, 15, 16, 17, 31, 33, 63, 64, 65, 66, 127, 130};
    const int values[] = {0, 255, 7, -1, 256, INT_MIN, INT_MAX};
    on_every_path([&] {
        for (int h : heights)
            for (int w : {1, 2, 3, 4, 7}) {
                std::vector<int> img(static_cast<size_t>(w) * h);
                const unsigned sparse = 2 + rng() % 20;  // one black pixel in this many
                // Index 0 holds the only black value, so 1 + rng() % 6 picks among the six that
                // are not black. Some of them, such as 256 and INT_MIN, have a low byte of 0 and
                // would pass for black if samples were merely truncated to bytes.
                for (int &v : img) v = rng() % sparse == 0 ? 0 : values[1 + rng() % 6];
                SCOPED_TRACE(testing::Message() << w << "x" << h);
                EXPECT_EQ(run(binaryDilation, img, w, h, zeros3), reference(Op::bdil, img, w, h, zeros3));
                // Mostly black, so that whole windows match.
                for (int &v : img) v = rng() % (sparse * 8) == 0 ? values[1 + rng() % 6] : 0;
                // One pixel in sparse * 8, that is 16 to 168, is not black. The density of the
                // dilation image would leave hardly any window of nine black pixels, and the
                // expected result would be nearly all 255.
                EXPECT_EQ(run(binaryErosion, img, w, h, zeros3), reference(Op::bero, img, w, h, zeros3));
            }
        const int w = 300, h = 7001;
        std::vector<int> img(static_cast<size_t>(w) * h);
        // One black pixel in 50 leaves roughly five sixths of the dilated image as background, so
        // both output values are well represented.
        for (int &v : img) v = rng() % 50 == 0 ? 0 : 255;
        EXPECT_EQ(run(binaryDilation, img, w, h, zeros3), reference(Op::bdil, img, w, h, zeros3));
        for (int &v : img) v = rng() % 500 == 0 ? 255 : 0;
        EXPECT_EQ(run(binaryErosion, img, w, h, zeros3), reference(Op::bero, img, w, h, zeros3));
    });
}

TEST(BinaryMorphology, MatchesDefinitionOnEveryPath) {
    std::mt19937 rng(13);
    on_every_path([&] {
        for (int trial = 0; trial < 80; ++trial) {
            const int w = trial % 7 == 0 ? 1 : 1 + static_cast<int>(rng() % 12);
            const int h = trial % 5 == 0 ? 1 : 1 + static_cast<int>(rng() % 70);
            Element se{1 + static_cast<int>(rng() % 5), 1 + static_cast<int>(rng() % 6), {}};
            se.v.resize(static_cast<size_t>(se.sw) * se.sh);
            // The value 7 separates the two rules: dilation ignores any element cell that is not
            // 0, while erosion matches a 7 only against a sample of exactly 7.
            for (int &v : se.v) v = rng() % 6 ? 0 : (rng() % 2 ? 255 : 7);
            std::vector<int> img(static_cast<size_t>(w) * h);
            for (int &v : img) v = rng() % 5 ? 0 : (rng() % 2 ? 255 : 7);
            SCOPED_TRACE(testing::Message() << w << "x" << h << " element " << se.sw << "x" << se.sh);
            EXPECT_EQ(run(binaryDilation, img, w, h, se), reference(Op::bdil, img, w, h, se));
            EXPECT_EQ(run(binaryErosion, img, w, h, se), reference(Op::bero, img, w, h, se));
        }
    });
}

TEST(GreyMorphology, FlatElementWithoutScratchMemory) {
    std::mt19937 rng(5);
    std::vector<int> img(9 * 8);
    for (int &v : img) v = static_cast<int>(rng() % 256);
    const Element flat{3, 2, std::vector<int>(6, 40)};
    vellumar::detail::set_allocation_failure(1);
    auto dil = run(grayScaleDilation, img, 9, 8, flat);
    // The setting is renewed before the second filter, so that the erosion runs under the same
    // condition as the dilation.
    vellumar::detail::set_allocation_failure(1);
    auto ero = run(grayScaleErosion, img, 9, 8, flat);
    // Results are kept and compared only after this reset, so the reference runs with the setting
    // back at 0. Checks inside run are non-fatal, so a mismatch there still reaches this line.
    vellumar::detail::set_allocation_failure(0);
    EXPECT_EQ(dil, reference(Op::gdil, img, 9, 8, flat));
    EXPECT_EQ(ero, reference(Op::gero, img, 9, 8, flat));
}

TEST(Morphology, EmptyImageWritesNothing) {
    // Width 0 with a one-sample buffer keeps the pointers valid, and the -1 that run put in the
    // output must survive.
    for (Morph f : {binaryDilation, binaryErosion, grayScaleDilation, grayScaleErosion})
        EXPECT_EQ(run(f, {7}, 0, 1, zeros3), (std::vector<int>{-1}));
}

}  // namespace
