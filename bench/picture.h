// The synthetic test picture shared by the benchmarks and the peer
// program: deterministic, 0..255, with a smooth ramp, hard-edged shapes
// (rectangles, a disc, a diagonal band, fine stripes) and hashed texture,
// so that filters, edge detectors and classifiers all see realistic work.
#ifndef VELLUMAR_BENCH_PICTURE_H
#define VELLUMAR_BENCH_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline std::uint32_t hash3(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Sample (y, x, c) of a W x H picture; the same value whatever the layout.
inline int picture_sample(int y, int x, int c, int w, int h) {
    long v = 40 + (160L * x) / (w > 1 ? w : 1) + (40L * y) / (h > 1 ? h : 1);
    v += 25L * c;
    // Rectangles.
    if (x > w / 8 && x < w / 2 && y > h / 6 && y < h / 3) v += 60;
    if (x > (5 * w) / 8 && x < (7 * w) / 8 && y > h / 2 && y < (5 * h) / 6) v -= 70;
    // A disc.
    long dx = x - w / 3, dy = y - (2 * h) / 3, r = (w < h ? w : h) / 6;
    if (dx * dx + dy * dy < r * r) v = 255 - v / 2;
    // A diagonal band.
    long s = static_cast<long>(x) + y - (w + h) / 2;
    if (s > -(w / 32) && s < w / 32) v = (v + 220) / 2;
    // Fine stripes in one corner.
    if (x > (3 * w) / 4 && y < h / 4 && ((x / 3) & 1)) v += 50;
    // Texture.
    v += static_cast<long>(hash3(x, y, c) & 31u) - 16;
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

// Column-major int image, index y + H*x + H*W*c.
inline std::vector<int> make_picture(int w, int h, int d) {
    std::vector<int> img(static_cast<std::size_t>(w) * h * d);
    std::size_t i = 0;
    for (int c = 0; c < d; ++c)
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) img[i++] = picture_sample(y, x, c, w, h);
    return img;
}

inline std::uint64_t checksum(const int *v, std::size_t n) {
    std::uint64_t s = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) s = (s ^ static_cast<std::uint32_t>(v[i])) * 1099511628211ull;
    return s;
}

inline std::uint64_t checksum(const std::vector<int> &v) { return checksum(v.data(), v.size()); }

}  // namespace bench

#endif
