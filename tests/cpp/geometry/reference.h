// Slow, literal transcriptions of the geometric formulas, kept apart from
// the library's code: every neighbour is tested on its own, every weight is
// evaluated where it is used, and positions are computed per sample.
#ifndef VELLUMAR_TEST_GEOMETRY_REFERENCE_H
#define VELLUMAR_TEST_GEOMETRY_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace ref {

// Computes expected images and kernel values one sample at a time, for tests to compare against.
// Samples are stored column by column, one channel after another, so (y, x, c) sits at y + h * x +
// h * w * c. rotate and scale walk the result and map each pixel back to a source position;
// NEAREST reads one sample there, while the other methods go through interpolate, which gathers a
// 2 x 2 or 4 x 4 block with neighbour and passes it to a kernel. Kernels return doubles, and
// interpolate truncates them to int.
struct Image {
    int w = 0, h = 0, d = 0;
    std::vector<int> px;
    int at(int y, int x, int c) const {
        return px[static_cast<std::size_t>(y) + static_cast<std::size_t>(h) * x +
                  static_cast<std::size_t>(h) * w * c];
    }
};

// A small deterministic generator, independent of the C runtime's.
struct Rng {
    std::uint64_t s;
    // An all-zero state would stay zero under the shifts and xors; the + 1 makes seed 0 start at
    // 1.
    explicit Rng(std::uint64_t seed) : s(seed * 2654435761u + 1) {}
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 11);
    }
    // Both ends are inclusive, and lo == hi still consumes one draw.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
    // The two divisors multiply to 2^32, so uniform(0, 1) can return exactly 0 but at most 1 -
    // 2^-32.
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 2097152.0 / 2048.0); }
};

inline Image random_image(Rng &rng, int w, int h, int d, int lo = 0, int hi = 255) {
    Image im;
    im.w = w;
    im.h = h;
    im.d = d;
    im.px.resize(static_cast<std::size_t>(w) * h * d);
    for (auto &v : im.px) v = rng.range(lo, hi);
    return im;
}

// Takes a distance, not a signed offset: negative x and NaN fail both tests and give 0. With a =
// -1, W(0.5) = (0.5 - 2) * 0.25 + 1 = 0.625 and W(1.5) = -0.125. Tests compare results exactly, so
// the order of operations matters.
inline double W(double x, double a) {
    if (0 <= x && x < 1) return ((a + 2.0f) * x - (a + 3.0f)) * x * x + 1;
    if (1 <= x && x < 2) return ((a * x - 5.0f * a) * x + 8.0f * a) * x - 4.0f * a;
    return 0;
}

inline double clip(double v) { return v < 0 ? 0 : (v > 255.0f ? 255.0f : v); }

// B1 serves distances 1 to 2 and B0 distances 0 to 1. The rounded constants leave B1 slightly
// below 0 near 2.
inline double B1(double x) { return ((-0.16666666 * x + 1) * x - 2.0f) * x + 1.33333; }
inline double B0(double x) { return (0.5f * x - 1) * x * x + 0.66666667; }

// v holds top left, top right, bottom left, bottom right. For 10, 20, 30, 40 at (0.5, 0.5), top is
// 15, bottom 35 and the result 25.
inline double bilinear(const int *v, double fx, double fy) {
    // The differences are exact integers: in 64 bits, two ints far apart
    // cannot overflow.
    double top = v[0] + (double)((long long)v[1] - v[0]) * fx;
    double bottom = v[2] + (double)((long long)v[3] - v[2]) * fx;
    return top + (bottom - top) * fy;
}

inline double cubic(const int *v, double fx, double fy, double a) {
    // v is a 4 x 4 block in row order with the base sample at v[5]. On the grid it is returned
    // unclipped, so 999 stays 999.
    if (fx == 0 && fy == 0) return v[5];
    double R[4];
    if (fx == 0) {
        for (int i = 0; i < 4; ++i) R[i] = v[4 * i + 1];
    } else {
        double cx[4] = {W(fx + 1, a), W(fx, a), W(1 - fx, a), W(2 - fx, a)};
        // Only the base row counts here. A row 0, 0, 0, 255 at fx = 0.5 gives -0.125 * 255 =
        // -31.875, clipped to 0.
        if (fy == 0) return clip(cx[0] * v[4] + cx[1] * v[5] + cx[2] * v[6] + cx[3] * v[7]);
        for (int i = 0; i < 4; ++i)
            R[i] = cx[0] * v[4 * i] + cx[1] * v[4 * i + 1] + cx[2] * v[4 * i + 2] + cx[3] * v[4 * i + 3];
    }
    double cy[4] = {W(fy + 1, a), W(fy, a), W(1 - fy, a), W(2 - fy, a)};
    // Row results stay unclipped until this final sum.
    return clip(cy[0] * R[0] + cy[1] * R[1] + cy[2] * R[2] + cy[3] * R[3]);
}

inline void spline_w(double f, double *w) {
    w[0] = B1(f + 1);
    w[1] = B0(f);
    w[2] = B0(1 - f);
    // Taking the last weight as the remainder makes the four sum to 1 up to rounding.
    w[3] = ((1 - w[0]) - w[1]) - w[2];
}

// Same shortcuts as cubic but no clipping, so a result can fall slightly below 0.
inline double spline(const int *v, double fx, double fy) {
    if (fx == 0 && fy == 0) return v[5];
    double R[4];
    if (fx == 0) {
        for (int i = 0; i < 4; ++i) R[i] = v[4 * i + 1];
    } else {
        double wx[4];
        spline_w(fx, wx);
        if (fy == 0) return wx[0] * v[4] + wx[1] * v[5] + wx[2] * v[6] + wx[3] * v[7];
        for (int i = 0; i < 4; ++i)
            R[i] = wx[0] * v[4 * i] + wx[1] * v[4 * i + 1] + wx[2] * v[4 * i + 2] + wx[3] * v[4 * i + 3];
    }
    double wy[4];
    spline_w(fy, wy);
    return wy[0] * R[0] + wy[1] * R[1] + wy[2] * R[2] + wy[3] * R[3];
}

// The gathering rule: a neighbour outside the image takes the base value.
inline int neighbour(const Image &im, int r, int c, int r0, int c0, int ch) {
    // The base (r0, c0) must itself lie inside the image, since at does no bounds check.
    if (r < 0 || r >= im.h || c < 0 || c >= im.w) return im.at(r0, c0, ch);
    return im.at(r, c, ch);
}

enum Method { NEAREST, BILINEAR, CUBIC, SPLINE };

// Samples at a real position already known to be inside the source.
inline int interpolate(const Image &im, Method m, double xs, double ys, int ch) {
    // Truncation equals floor only because positions are not negative; this keeps fx and fy in [0,
    // 1).
    int r0 = (int)ys, c0 = (int)xs;
    double fx = xs - c0, fy = ys - r0;
    if (m == BILINEAR) {
        int v[4] = {neighbour(im, r0, c0, r0, c0, ch), neighbour(im, r0, c0 + 1, r0, c0, ch),
                    neighbour(im, r0 + 1, c0, r0, c0, ch), neighbour(im, r0 + 1, c0 + 1, r0, c0, ch)};
        return (int)bilinear(v, fx, fy);
    }
    int v[16];
    // Starting one row and column before the base puts the base at v[5], where the kernels expect
    // it.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) v[4 * i + j] = neighbour(im, r0 - 1 + i, c0 - 1 + j, r0, c0, ch);
    return (int)(m == CUBIC ? cubic(v, fx, fy, -1.0) : spline(v, fx, fy));
}

// Rotation by a finite angle into an rw x rh frame.
inline Image rotate(const Image &im, Method m, double theta, int rw, int rh) {
    while (theta >= 360.0) theta -= 360.0;
    Image out;
    out.w = rw;
    out.h = rh;
    out.d = im.d;
    out.px.assign(static_cast<std::size_t>(rw) * rh * im.d, -1);
    // Integer halves: w = 5 and rw = 8 give xoff = 1 and cx = 2, so result column 3 lands on the
    // centre.
    int xoff = (rw - im.w) / 2, yoff = (rh - im.h) / 2, cx = im.w / 2, cy = im.h / 2;
    for (int c = 0; c < im.d; ++c)
        for (int yr = 0; yr < rh; ++yr)
            for (int xr = 0; xr < rw; ++xr) {
                int x = xr - xoff, y = yr - yoff;
                double xs = (x - cx) * std::cos(theta) + (y - cy) * std::sin(theta) + cx;
                double ys = (y - cy) * std::cos(theta) - (x - cx) * std::sin(theta) + cy;
                int value;
                if (m == NEAREST) {
                    // The cast truncates toward zero, so xs = -1.2 becomes -0.7 and then column 0.
                    int col = (int)(xs + 0.5f), row = (int)(ys + 0.5f);
                    value = (col < 0 || row < 0 || col >= im.w || row >= im.h) ? 0 : im.at(row, col, c);
                } else if (xs < 0 || ys < 0 || xs >= im.w || ys >= im.h) {
                    value = 0;
                } else {
                    value = interpolate(im, m, xs, ys, c);
                }
                out.px[yr + static_cast<std::size_t>(rh) * xr + static_cast<std::size_t>(rh) * rw * c] = value;
            }
    return out;
}

// Quarter turns, straight from the index formulas.
inline Image quarter_turn(const Image &im, bool clockwise) {
    Image out;
    out.w = im.h;
    out.h = im.w;
    out.d = im.d;
    out.px.assign(im.px.size(), -1);
    // Clockwise, source (0, 0) lands in row 0 of the last column; otherwise the top right sample
    // lands at (0, 0).
    for (int c = 0; c < im.d; ++c)
        for (int i = 0; i < out.w; ++i)
            for (int j = 0; j < out.h; ++j)
                out.px[j + static_cast<std::size_t>(out.h) * i + static_cast<std::size_t>(out.h) * out.w * c] =
                    clockwise ? im.at(im.h - 1 - i, j, c) : im.at(i, im.w - 1 - j, c);
    return out;
}

// Scaling; the result is empty when a size comes out below 1.
inline Image scale(const Image &im, Method m, double sx, double sy) {
    Image out;
    out.w = (int)(im.w * sx);
    out.h = (int)(im.h * sy);
    out.d = im.d;
    if (out.w <= 0 || out.h <= 0) {
        // Both sizes are zeroed so that they agree with the empty px.
        out.w = out.h = 0;
        return out;
    }
    out.px.assign(static_cast<std::size_t>(out.w) * out.h * im.d, -1);
    for (int c = 0; c < im.d; ++c)
        for (int yr = 0; yr < out.h; ++yr)
            for (int xr = 0; xr < out.w; ++xr) {
                double ys = yr / sy, xs = xr / sx;
                int value;
                if (m == NEAREST) {
                    int row = (int)(ys + 0.5f), col = (int)(xs + 0.5f);
                    // Rounding can step past the edge when enlarging: w = 2, sx = 4, xr = 7 gives
                    // 1.75, which rounds to 2 and is pulled back to 1.
                    if (row >= im.h) row = im.h - 1;
                    if (col >= im.w) col = im.w - 1;
                    value = im.at(row, col, c);
                } else {
                    value = interpolate(im, m, xs, ys, c);
                }
                out.px[yr + static_cast<std::size_t>(out.h) * xr +
                       static_cast<std::size_t>(out.h) * out.w * c] = value;
            }
    return out;
}

}  // namespace ref

#endif
