// Homogeneity and difference operators.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "Vellumar.h"

namespace {

using Operator = void (*)(int *, int *, int *, int *, int *, int *);

// Samples are stored column by column, one channel after another. The constructor takes width
// first but at() takes the row first: in a 3 x 3 x 2 image, at(1, 1, 1) is v[1 + 3 + 9] = v[13].
struct Image {
    int w, h, d;
    std::vector<int> v;
    Image(int w_, int h_, int d_ = 1, int fill = 0) : w(w_), h(h_), d(d_), v(w_ * h_ * d_, fill) {}
    int &at(int y, int x, int c = 0) { return v[y + h * x + h * w * c]; }
};

// Takes the image by value because the operators want non-const pointers. The fill of -12345
// exposes any sample left unwritten.
Image run(Operator op, Image img, int offset) {
    Image out(img.w, img.h, img.d, -12345);
    op(img.v.data(), &img.w, &img.h, &img.d, &offset, out.v.data());
    return out;
}

TEST(SimpleEdges, ConstantImagesGiveTheLimitedOffset) {
    // With no differences the result is the offset alone, capped at 255 but not raised to 0: -10
    // stays -10. The one-pixel case also shows that positions outside the image do not count as 0,
    // or 200 with offset 7 would not give 7.
    const struct {
        int w, h, fill, offset, expected;
    } cases[] = {{5, 4, 77, 0, 0}, {5, 4, 77, 12, 12}, {5, 4, 77, -10, -10}, {5, 4, 77, 300, 255},
                 {1, 1, 200, 7, 7}, {1, 1, 200, 256, 255}, {1, 6, 3, 1, 1},    {6, 1, 3, 1, 1}};
    for (Operator op : {homogeneityEdgeDetection, differenceEdgeDetection}) {
        for (const auto &tc : cases) {
            SCOPED_TRACE(testing::Message() << tc.w << "x" << tc.h << " offset " << tc.offset);
            Image out = run(op, Image(tc.w, tc.h, 1, tc.fill), tc.offset);
            for (int v : out.v) EXPECT_EQ(v, tc.expected);
        }
    }
}

TEST(SimpleEdges, BrightPixel) {
    Image img(7, 6);
    img.at(3, 3) = 200;
    Image hom = run(homogeneityEdgeDetection, img, 0);
    Image dif = run(differenceEdgeDetection, img, 0);
    for (int x = 0; x < 7; ++x)
        for (int y = 0; y < 6; ++y) {
            const bool near = y >= 2 && y <= 4 && x >= 2 && x <= 4;
            const bool centre = y == 3 && x == 3;
            EXPECT_EQ(hom.at(y, x), near ? 200 : 0) << y << "," << x;
            // The difference operator compares opposite neighbours and not the pixel itself.
            // Around the bright centre they are all 0, so the centre gives 0 where homogeneity
            // gives 200.
            EXPECT_EQ(dif.at(y, x), near && !centre ? 200 : 0) << y << "," << x;
        }
}

TEST(SimpleEdges, VerticalStepAndBorderRule) {
    Image img(10, 4);
    for (int x = 5; x < 10; ++x)
        for (int y = 0; y < 4; ++y) img.at(y, x) = 100;
    for (Operator op : {homogeneityEdgeDetection, differenceEdgeDetection}) {
        Image out = run(op, img, 0);
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 4; ++y)
                EXPECT_EQ(out.at(y, x), (x == 4 || x == 5) ? 100 : 0) << y << "," << x;
    }
    // Top row of the difference operator: N is the pixel itself.
    Image col(1, 3);
    col.at(0, 0) = 10;
    col.at(1, 0) = 50;
    col.at(2, 0) = 30;
    Image out = run(differenceEdgeDetection, col, 0);
    EXPECT_EQ(out.at(0, 0), 40);  // |10 - 50|
    EXPECT_EQ(out.at(1, 0), 20);  // |10 - 30|
    EXPECT_EQ(out.at(2, 0), 20);  // |50 - 30|
}

TEST(SimpleEdges, ChannelsAreIndependent) {
    Image img(3, 3, 2);
    img.at(1, 1, 1) = 90;
    Image out = run(homogeneityEdgeDetection, img, 0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out.v[i], 0);
        // The second channel starts at 3 * 3 = 9. Each of its pixels is the bright centre or
        // touches it, so all nine give 90.
        EXPECT_EQ(out.v[9 + i], 90);
    }
}

TEST(SimpleEdges, ExtremeSamplesAndOffsetsDoNotOverflow) {
    Image img(2, 1);
    img.at(0, 0) = INT_MIN;
    img.at(0, 1) = INT_MAX;
    for (Operator op : {homogeneityEdgeDetection, differenceEdgeDetection}) {
        Image out = run(op, img, INT_MIN);
        // The difference is 4294967295, too large for an int, so it has to be formed in a wider or
        // unsigned type before the cap.
        EXPECT_EQ(run(op, img, 0).v, std::vector<int>({255, 255}));
        // |INT_MAX - INT_MIN| + INT_MIN = INT_MAX, limited to 255.
        EXPECT_EQ(out.v, std::vector<int>({255, 255}));
    }
    Image flat(1, 1, 1, 5);
    // There is no lower limit: a difference of 0 plus INT_MIN comes out unchanged.
    EXPECT_EQ(run(homogeneityEdgeDetection, flat, INT_MIN).v[0], INT_MIN);
}

TEST(SimpleEdges, EmptyImagesWriteNothing) {
    // Single ints are enough as buffers, since a width of 0 leaves no sample to touch.
    int w = 0, h = 3, d = 1, off = 0, sentinel = 42, img = 0;
    homogeneityEdgeDetection(&img, &w, &h, &d, &off, &sentinel);
    differenceEdgeDetection(&img, &w, &h, &d, &off, &sentinel);
    EXPECT_EQ(sentinel, 42);
}

}  // namespace
