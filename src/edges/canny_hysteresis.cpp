// Canny second stage: hysteresis seeding, single-chain tracing, threshold
// estimation from the magnitude histogram, and the .C entry point.
//
// Mark image legend: 0 = not visited, 255 = visited (on an edge chain).
// hysteresis inverts it at the end, so edges come out as 0 and the rest
// as 255.
#include <algorithm>

#include "Vellumar.h"
#include "core/internal.h"

using namespace vellumar::detail;

extern "C" {

// A depth-first walk whose recursive form is
//   trace(p): if marked(p) return 0; mark(p);
//             for q in neighbours(p), in order: if eligible(q) && trace(q) == 1 return 1;
//             return 1;
// A child returns 0 only when it was already marked, and the first child
// that returns 1 ends the parent, so the recursion never backtracks: it
// marks one simple path, each step going to the first eligible unmarked
// neighbour. The loop below follows that path directly, so its depth is
// unbounded by the call stack while the order of marking is the same.
int trace(int y, int x, int c, int low, int *marks, const int *map, int w, int h, int d) {
    if (w <= 0 || h <= 0 || d <= 0 || y < 0 || y >= h || x < 0 || x >= w || c < 0 || c >= d)
        return 0;
    const std::ptrdiff_t W = w, H = h;
    int *mk = marks + H * W * c;
    const int *mp = map + H * W * c;
    std::ptrdiff_t cy = y, cx = x;
    if (mk[cy + H * cx] != 0) return 0;
    mk[cy + H * cx] = 255;
    for (;;) {
        bool moved = false;
        // Neighbours with the row offset outer and the column offset inner;
        // row 0 and column 0 are never entered, and a pixel of row 0 (only
        // a seed can be one) does not try the pixel directly below it.
        for (int dy = -1; dy <= 1 && !moved; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dy == 0 && dx == 0) continue;
                if (cy == 0 && dy == 1 && dx == 0) continue;
                const std::ptrdiff_t yy = cy + dy, xx = cx + dx;
                if (yy <= 0 || yy >= H || xx <= 0 || xx >= W) continue;
                const std::ptrdiff_t j = yy + H * xx;
                if (mp[j] < low || mk[j] != 0) continue;
                mk[j] = 255;
                cy = yy;
                cx = xx;
                moved = true;
                break;
            }
        }
        if (!moved) return 1;
    }
}

void estimate_thresh(const int *map, int w, int h, int d, int *low, int *high) {
    // Wide counters: the histogram of a huge map cannot overflow.
    long long hist[256] = {};
    std::size_t n;
    if (image_size(w, h, d, &n)) {
        const std::ptrdiff_t W = w, H = h, D = d;
        for (std::ptrdiff_t c = 0; c < D; ++c)
            for (std::ptrdiff_t x = 1; x < W - 1; ++x)
                for (std::ptrdiff_t y = 1; y < H - 1; ++y) {
                    // Values outside 0..255 (never produced by the gradient
                    // stage) have no bin and are not counted.
                    const int v = map[y + H * x + H * W * c];
                    if (v >= 0 && v <= 255) ++hist[v];
                }
    }
    const long long target = static_cast<long long>(std::max(w, h) * 0.8);
    long long sum = hist[255];
    int hi = -1;
    if (sum >= target) {
        hi = 255;
    } else {
        for (int k = 254; k >= 0; --k) {
            sum += hist[k];
            if (sum >= target) {
                hi = k == 0 ? 255 : k;
                break;
            }
        }
    }
    int lowest = 256;
    for (int k = 0; k < 256; ++k)
        if (hist[k] != 0) {
            lowest = k;
            break;
        }
    *low = static_cast<int>((hi + lowest) * 0.5);
    *high = hi;
}

void hysteresis(int high, int low, int *marks, const int *map, int w, int h, int d) {
    std::size_t n;
    if (!image_size(w, h, d, &n) || n == 0) return;
    for (std::size_t i = 0; i < n; ++i) marks[i] = 0;
    if (high < low) estimate_thresh(map, w, h, d, &low, &high);
    const std::ptrdiff_t W = w, H = h, D = d;
    // Seeds are taken in channel, row, column order (column fastest): the
    // order in which chains are started decides which pixels each one
    // takes. The map never changes, so which pixels are seeds is worked out
    // for a band of rows at a time by reading down the columns, and the
    // band is then walked row by row in the seeding order.
    constexpr std::ptrdiff_t kBand = 32;
    Scratch<unsigned char> seeds;
    const bool banded = seeds.allocate(static_cast<std::size_t>(W) * kBand);
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const int *plane = map + H * W * c;
        for (std::ptrdiff_t y0 = 0; y0 < H; y0 += kBand) {
            const std::ptrdiff_t y1 = H - y0 < kBand ? H : y0 + kBand;
            if (banded)
                for (std::ptrdiff_t x = 0; x < W; ++x)
                    for (std::ptrdiff_t y = y0; y < y1; ++y)
                        seeds[x * kBand + (y - y0)] = plane[y + H * x] >= high;
            for (std::ptrdiff_t y = y0; y < y1; ++y)
                for (std::ptrdiff_t x = 0; x < W; ++x)
                    if (banded ? seeds[x * kBand + (y - y0)] != 0 : plane[y + H * x] >= high)
                        trace(static_cast<int>(y), static_cast<int>(x), static_cast<int>(c), low,
                              marks, map, w, h, d);
        }
    }
    for (std::size_t i = 0; i < n; ++i) marks[i] = marks[i] == 0 ? 255 : 0;
}

void canny(int *img, int *w, int *h, int *d, double *sigma, int *low, int *high) {
    const int W = *w, H = *h, D = *d;
    std::size_t n;
    if (!image_size(W, H, D, &n) || n == 0) return;
    // Without memory for the magnitude map the image is left as it was.
    Scratch<int> map;
    if (!map.allocate(n, true)) return;
    canny_aux(img, W, H, D, *sigma, map.get());
    // The caller's threshold vectors are read, never written: hysteresis
    // estimates into its own copies.
    hysteresis(*high, *low, img, map.get(), W, H, D);
    const std::ptrdiff_t PW = W, PH = H;
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        int *plane = img + PH * PW * c;
        for (std::ptrdiff_t y = 0; y < PH; ++y) {
            plane[y] = 255;
            plane[y + PH * (PW - 1)] = 255;
        }
        for (std::ptrdiff_t x = 0; x < PW; ++x) {
            plane[PH * x] = 255;
            plane[PH - 1 + PH * x] = 255;
        }
    }
}

}  // extern "C"
