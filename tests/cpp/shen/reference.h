// A plain transcription of the whole Shen-Castan detector for the tests:
// periodic padding, the two ISEF recursions run by run, the binary
// Laplacian, candidates with their window sums taken sample by sample,
// the histogram thresholds and the 8-connected fill with thinning (the
// recursion kept on an explicit stack of frames), then the crop. It uses
// none of the library's routines and keeps every rounding of the
// description: float where a float is stored, double everywhere else.
#ifndef VELLUMAR_TEST_SHEN_REFERENCE_H
#define VELLUMAR_TEST_SHEN_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace shenref {

// window is a full width that gets halved by integer division, and ratio is a share of the whole
// padded grid, not of the band that is searched.
struct Params {
    double b = 0.9;
    int thin = 0;
    int window = 7;
    double ratio = 0.8;
    int hysteresis = 1;
};

// The arrays are padded R x C x D grids with y running fastest, then x, then the channel. run
// fills F, S, bli, lap and marks in that order, and each stage reads what earlier ones left, so
// the stages cannot be swapped.
class Detector {
public:
    // Returns the W x H x D edge map (0 edge, 255 other) of img.
    std::vector<int> run(const std::vector<int> &img, int W, int H, int D, const Params &p) {
        par = p;
        const int m = 27;
        C = W + 2 * m;
        R = H + 2 * m;
        this->D = D;
        const std::size_t n = static_cast<std::size_t>(R) * C * D;
        // Padding by periodic extension.
        F.assign(n, 0.0f);
        if (W > 0 && H > 0)
            for (int c = 0; c < D; ++c)
                for (int x = 0; x < C; ++x)
                    for (int y = 0; y < R; ++y) {
                        // % keeps the sign of its left operand, hence the second wrap: with H = 5
                        // and y = 0, -27 % 5 is -2, and adding 5 gives row 3.
                        const int sy = ((y - m) % H + H) % H, sx = ((x - m) % W + W) % W;
                        F[at(y, x, c)] = static_cast<float>(
                            img[sy + static_cast<std::size_t>(H) * sx + static_cast<std::size_t>(H) * W * c]);
                    }
        smooth();
        bli.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i)
            bli[i] = static_cast<double>(S[i]) - static_cast<double>(F[i]) > 0 ? 1 : 0;
        // Candidate values, row by row.
        lap.assign(n, 0.0f);
        for (int c = 0; c < D; ++c)
            for (int y = 0; y < R; ++y)
                for (int x = 0; x < C; ++x) {
                    // The band reaches two samples beyond the picture on each side (25 against a
                    // padding of 27). Its margin keeps the four neighbours, and windows up to 51
                    // wide, inside the grid.
                    const bool band = y >= 25 && y <= R - 26 && x >= 25 && x <= C - 26;
                    if (band && candidate(y, x, c)) lap[at(y, x, c)] = gradient(y, x);
                }
        thresholds();
        if (par.hysteresis == 0) low = high;
        marks.assign(n, 0);
        // With thinning on, the row order of the seeds counts: a sample's level is its depth in
        // the fill that claimed it first, so another order could erase other samples. A negative
        // high lets zero candidates pass this test, but visit turns them down.
        for (int c = 0; c < D; ++c)
            for (int y = 25; y < R - 25; ++y)
                for (int x = 25; x < C - 25; ++x)
                    if (lap[at(y, x, c)] > high) fill(y, x, c);
        // A mark is 1 (kept), 255 (visited and dropped) or 0 (not visited). Folding 255 into 0
        // first turns 1 into 0 and both others into 255.
        for (int &v : marks) v = (v == 255 ? 0 : v) <= 0 ? 255 : 0;
        // Crop back.
        std::vector<int> out(static_cast<std::size_t>(W) * H * D, 0);
        for (int c = 0; c < D; ++c)
            for (int x = 0; x < W; ++x)
                for (int y = 0; y < H; ++y) {
                    const std::size_t o = y + static_cast<std::size_t>(H) * x + static_cast<std::size_t>(H) * W * c;
                    out[o] = (y == H - 1 || x == 0) ? 255 : marks[at(y + m, x + m, c)];
                }
        return out;
    }

    double high = 0, low = 0;

private:
    Params par;
    int R = 0, C = 0, D = 0;
    std::vector<float> F, S, lap;
    std::vector<int> bli, marks;

    std::size_t at(int y, int x, int c) const {
        return static_cast<std::size_t>(y) + static_cast<std::size_t>(R) * x +
               static_cast<std::size_t>(R) * C * c;
    }

    // One ISEF run over the samples v[0], v[step], ... (n of them).
    void isef_run(float *v, std::size_t step, int n) const {
        // The gains are rounded to float, while par.b stays double in the recursions. For b = 0.9
        // they are about 0.0526 and 0.0474, and the two runs together have a gain of 1/(1+b) +
        // b/(1+b) = 1, so a flat area keeps its value away from the ends.
        const float a1f = static_cast<float>((1.0 - par.b) / (1.0 + par.b));
        const float a2f = static_cast<float>(par.b * a1f);
        const double a1 = a1f, a2 = a2f;
        std::vector<float> A(n), B(n);
        // Samples before the first and after the last count as zero, so values fade towards both
        // ends of a run. n must be at least 1.
        A[0] = static_cast<float>(a1 * v[0]);
        for (int i = 1; i < n; ++i)
            A[i] = static_cast<float>(a1 * v[i * step] + par.b * A[i - 1]);
        B[n - 1] = static_cast<float>(a2 * v[(n - 1) * step]);
        for (int i = n - 2; i >= 0; --i)
            B[i] = static_cast<float>(a2 * v[i * step] + par.b * B[i + 1]);
        // A[i] covers the samples up to i and B[i + 1] those after it, so sample i is counted
        // once. Both passes are finished by now, which is what allows writing over v.
        for (int i = 0; i + 1 < n; ++i)
            v[i * step] = static_cast<float>(static_cast<double>(A[i]) + B[i + 1]);
        v[(n - 1) * step] = A[n - 1];
    }

    void smooth() {
        S = F;
        for (int c = 0; c < D; ++c)
            for (int x = 0; x < C; ++x) isef_run(&S[at(0, x, c)], 1, R);
        for (int c = 0; c < D; ++c)
            for (int y = 0; y < R; ++y) isef_run(&S[at(y, 0, c)], static_cast<std::size_t>(R), C);
    }

    // A candidate is a set sample beside a clear one, with the smoothed image rising towards the
    // clear side.
    bool candidate(int y, int x, int c) const {
        const std::size_t i = at(y, x, c);
        if (bli[i] != 1) return false;
        const double dy = static_cast<double>(S[at(y + 1, x, c)]) - S[at(y - 1, x, c)];
        const double dx = static_cast<double>(S[at(y, x + 1, c)]) - S[at(y, x - 1, c)];
        // The first clear neighbour, in the order below, right, above, left, settles the answer:
        // if the one below is clear and dy is not positive, the result is false even where the
        // right one would pass.
        if (bli[at(y + 1, x, c)] == 0) return dy > 0;
        if (bli[at(y, x + 1, c)] == 0) return dx > 0;
        if (bli[at(y - 1, x, c)] == 0) return dy < 0;
        if (bli[at(y, x - 1, c)] == 0) return dx < 0;
        return false;
    }

    // The window over every channel, summed channel by channel, column by
    // column, row by row.
    float gradient(int y, int x) const {
        if (par.window < 0) return 0.0f;
        // A width of 7 gives h = 3 and a 7 x 7 window; 8 gives h = 4 and a 9 x 9 one.
        const int h = par.window / 2;
        double sum_set = 0, sum_clear = 0;
        long count_set = 0, count_clear = 0;
        for (int c = 0; c < D; ++c)
            for (int xx = x - h; xx <= x + h; ++xx)
                for (int yy = y - h; yy <= y + h; ++yy) {
                    if (bli[at(yy, xx, c)] != 0) {
                        sum_set += S[at(yy, xx, c)];
                        ++count_set;
                    } else {
                        sum_clear += S[at(yy, xx, c)];
                        ++count_clear;
                    }
                }
        // The sum is 0 whenever the count is, so an empty class gets a mean of 0 instead of a
        // division by zero.
        const double mc = sum_clear != 0 ? sum_clear / count_clear : 0.0;
        const double ms = sum_set != 0 ? sum_set / count_set : 0.0;
        return static_cast<float>(mc - ms);
    }

    void thresholds() {
        // Sample (20, 20) lies outside the band and is still 0 here, so lo ends at 0 or less and
        // hi at 0 or more.
        double lo = std::fabs(lap[at(20, 20, 0)]), hi = lo;
        for (int c = 0; c < D; ++c)
            for (int y = 25; y < R - 25; ++y)
                for (int x = 25; x < C - 25; ++x) {
                    const double v = lap[at(y, x, c)];
                    if (v < lo) lo = v;
                    if (v > hi) hi = v;
                }
        // The added 1 keeps the divisor at 1 or more and the largest value inside the bins: with
        // lo = 0 and hi = 100, the value 100 lands in bin 253.
        const double scale = 256.0f / (hi - lo + 1.0f);
        std::vector<long> bins(256, 0);
        for (int c = 0; c < D; ++c)
            for (int y = 25; y < R - 25; ++y)
                for (int x = 25; x < C - 25; ++x) {
                    long k = static_cast<long>((lap[at(y, x, c)] - lo) * scale);
                    if (k < 0) k = 0;
                    if (k > 255) k = 255;
                    ++bins[k];
                }
        // The target counts the full padded grid, though the bins hold only the band. At 100 x
        // 100, one channel and ratio 0.8 it is 8000 against 2500 samples: the loop runs out with k
        // = -1 and high falls one bin width below lo.
        const long target = static_cast<long>(static_cast<double>(R) * par.ratio * C * D);
        long sum = bins[255];
        int k = 255;
        if (sum < target) {
            for (k = 254; k >= 0; --k) {
                sum += bins[k];
                if (sum >= target) break;
            }
        }
        high = lo + k / scale;
        low = high * 0.5f;
    }

    // Claims a sample and returns true even for one at or below low: that one gets 255, but the
    // fill still goes on through it. A non-zero mark blocks a second visit, which is why the fill
    // ends.
    bool visit(int y, int x, int c) {
        if (y < 0 || y >= R || x < 0 || x >= C) return false;
        const std::size_t i = at(y, x, c);
        if (marks[i] != 0 || lap[i] == 0.0) return false;
        marks[i] = lap[i] > low ? 1 : 255;
        return true;
    }

    // The recursive fill from a seed at level 0, one frame per call.
    void fill(int y, int x, int c) {
        struct Frame {
            int y, x, level, next;
            bool any;
        };
        static const int dy[8] = {0, 0, 1, 1, 1, -1, -1, -1};
        static const int dx[8] = {1, -1, 1, 0, -1, -1, 0, 1};
        if (!visit(y, x, c)) return;
        std::vector<Frame> stack{{y, x, 0, 0, false}};
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (f.next < 8) {
                // The frame's own fields are updated before push_back, which may move the frames
                // and leave f dangling.
                const int k = f.next++;
                const int ny = f.y + dy[k], nx = f.x + dx[k], lv = f.level + 1;
                if (visit(ny, nx, c)) {
                    f.any = true;
                    stack.push_back({ny, nx, lv, 0, false});
                }
                continue;
            }
            // Reached once all eight neighbours have been tried. With thin = 3, levels 1 and 2 are
            // erased and level 3 stays; the seed and samples that claimed no neighbour are spared.
            if (f.any && f.level > 0 && par.thin > 0 && f.level % par.thin != 0)
                marks[at(f.y, f.x, c)] = 255;
            stack.pop_back();
        }
    }
};

// A picture with structure: a gradient, rectangles, a disc and noise of
// the given amplitude, in 0..255.
template <typename Rng>
std::vector<int> structured_picture(Rng &gen, int W, int H, int D, int noise) {
    std::vector<int> img(static_cast<std::size_t>(W) * H * D);
    const int rx0 = static_cast<int>(gen() % (W + 1)), rx1 = static_cast<int>(gen() % (W + 1));
    const int ry0 = static_cast<int>(gen() % (H + 1)), ry1 = static_cast<int>(gen() % (H + 1));
    const int cx = static_cast<int>(gen() % (W + 1)), cy = static_cast<int>(gen() % (H + 1));
    const int r = 1 + static_cast<int>(gen() % (1 + (W < H ? W : H) / 2));
    for (int c = 0; c < D; ++c)
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y) {
                long v = 30 + 20 * c + (90L * x) / (W > 1 ? W : 1) + (50L * y) / (H > 1 ? H : 1);
                // The corners come in no particular order; the product is zero or negative between
                // them whichever is larger, both ends included.
                if (static_cast<long>(x - rx0) * (x - rx1) <= 0 && static_cast<long>(y - ry0) * (y - ry1) <= 0)
                    v += 80;
                if (static_cast<long>(x - cx) * (x - cx) + static_cast<long>(y - cy) * (y - cy) <
                    static_cast<long>(r) * r)
                    v = 255 - v / 2;
                if (noise > 0) v += static_cast<long>(gen() % (2 * noise + 1)) - noise;
                img[y + static_cast<std::size_t>(H) * x + static_cast<std::size_t>(H) * W * c] =
                    static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return img;
}

// The same picture at every size: a ramp, a rectangle, a disc and hashed
// texture at fixed fractions of the extents.
inline std::vector<int> scaled_picture(int w, int h, int d) {
    std::vector<int> img(static_cast<std::size_t>(w) * h * d);
    for (int c = 0; c < d; ++c)
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                long v = 30 + 20 * c + (90L * x) / w + (50L * y) / h;
                if (4L * x > w && 4L * x < 3L * w && 3L * y > h && 3L * y < 2L * h) v += 80;
                // Tripled coordinates keep the test in integers: w = h = 60 gives r = 30 in these
                // units, a disc of radius 10 around (40, 20).
                const long dx = 3L * x - 2L * w, dy = 3L * y - h, r = (w < h ? w : h) / 2;
                if (dx * dx + dy * dy < r * r) v = 255 - v / 2;
                // Unsigned arithmetic wraps, so the texture follows from x, y and c alone and
                // needs no generator.
                unsigned u = static_cast<unsigned>(x) * 0x9E3779B1u ^ static_cast<unsigned>(y) * 0x85EBCA77u ^
                             static_cast<unsigned>(c + 1) * 0xC2B2AE3Du;
                u ^= u >> 15;
                u *= 0x2C1B3C6Du;
                u ^= u >> 12;
                v += static_cast<long>(u % 33) - 16;
                img[y + static_cast<std::size_t>(h) * x + static_cast<std::size_t>(w) * h * c] =
                    static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return img;
}

}  // namespace shenref

#endif
