// Canny second stage: hysteresis seeding, single-chain tracing, threshold
// estimation from the magnitude histogram, and the .C entry point.
//
// Mark image legend: 0 = not visited, 255 = visited (on an edge chain).
// hysteresis inverts it at the end, so edges come out as 0 and the rest
// as 255.
#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Vellumar.h"
#include "core/internal.h"
#include "edges/edges_internal.h"
#include "edges/edges_simd.h"

using namespace vellumar::detail;

namespace {

constexpr std::ptrdiff_t kBand = 32;

// One bit per pixel of a channel, down the columns: row y of column x is
// bit y % 32 of word y / 32 + groups * x.
struct BitPlane {
    std::uint32_t *w;
    std::ptrdiff_t groups;
    bool get(std::ptrdiff_t y, std::ptrdiff_t x) const {
        return ((w[(y >> 5) + groups * x] >> (y & 31)) & 1u) != 0;
    }
    void set(std::ptrdiff_t y, std::ptrdiff_t x) const {
        w[(y >> 5) + groups * x] |= std::uint32_t{1} << (y & 31);
    }
    void clear(std::ptrdiff_t y, std::ptrdiff_t x) const {
        w[(y >> 5) + groups * x] &= ~(std::uint32_t{1} << (y & 31));
    }
};

// Bit k of *hi and *lo tells whether col[k] >= high and col[k] >= low,
// for k < len <= 32.
inline void threshold_bits(const int *col, std::ptrdiff_t len, int high, int low,
                           std::uint32_t *hi, std::uint32_t *lo) {
#ifdef __SSE2__
    if (len == kBand) {
        // v >= t is !(t > v), which needs no t - 1 that could overflow.
        const __m128i th = _mm_set1_epi32(high), tl = _mm_set1_epi32(low);
        std::uint32_t below_h = 0, below_l = 0;
        for (int j = 0; j < kBand / 4; ++j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(col + 4 * j));
            below_h |= static_cast<std::uint32_t>(
                           _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(th, v))))
                       << (4 * j);
            below_l |= static_cast<std::uint32_t>(
                           _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(tl, v))))
                       << (4 * j);
        }
        *hi = ~below_h;
        *lo = ~below_l;
        return;
    }
#endif
    std::uint32_t h = 0, l = 0;
    for (std::ptrdiff_t k = 0; k < len; ++k) {
        h |= static_cast<std::uint32_t>(col[k] >= high) << k;
        l |= static_cast<std::uint32_t>(col[k] >= low) << k;
    }
    *hi = h;
    *lo = l;
}

// Four result samples for each four mark bits: 0 where marked, else 255.
const int kInverted[16][4] = {
    {255, 255, 255, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}, {0, 0, 255, 255},
    {255, 255, 0, 255},   {0, 255, 0, 255},   {255, 0, 0, 255},   {0, 0, 0, 255},
    {255, 255, 255, 0},   {0, 255, 255, 0},   {255, 0, 255, 0},   {0, 0, 255, 0},
    {255, 255, 0, 0},     {0, 255, 0, 0},     {255, 0, 0, 0},     {0, 0, 0, 0}};

// Rows y - 1, y and y + 1 of column x of a bit plane as bits 0, 1 and 2;
// rows outside 0 .. H - 1 read as 0 (the bits past row H - 1 of a
// column's last word are 0).
inline unsigned rows3(const std::uint32_t *plane, std::ptrdiff_t groups, std::ptrdiff_t y,
                      std::ptrdiff_t x) {
    const std::uint32_t *col = plane + groups * x;
    const std::ptrdiff_t g = y >> 5;
    const unsigned b = static_cast<unsigned>(y & 31);
    const std::uint32_t w = col[g];
    unsigned r = ((w >> b) & 1u) << 1;
    if (b > 0)
        r |= (w >> (b - 1)) & 1u;
    else if (g > 0)
        r |= col[g - 1] >> 31;
    if (b < 31)
        r |= ((w >> (b + 1)) & 1u) << 2;
    else if (g + 1 < groups)
        r |= (col[g + 1] & 1u) << 2;
    return r;
}

// The three rows of the left, centre and right columns placed at their
// positions in trace's neighbour order: (-1,-1) (-1,0) (-1,+1) (0,-1)
// (0,+1) (+1,-1) (+1,0) (+1,+1) are bits 0 to 7. The centre pixel itself
// has no position.
constexpr unsigned char kLeftBits[8] = {0, 1, 8, 9, 32, 33, 40, 41};
constexpr unsigned char kCentreBits[8] = {0, 2, 0, 2, 64, 66, 64, 66};
constexpr unsigned char kRightBits[8] = {0, 4, 16, 20, 128, 132, 144, 148};
constexpr signed char kStepY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr signed char kStepX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// trace over bit planes: open holds the pixels whose map value reaches the
// low threshold and that are not yet marked, mk the marks. Visits and
// marks exactly as trace does: from each pixel the walk moves to the
// first eligible unmarked neighbour in the order above.
void walk(std::ptrdiff_t y, std::ptrdiff_t x, const BitPlane &open, const BitPlane &mk,
          std::ptrdiff_t W) {
    if (mk.get(y, x)) return;
    mk.set(y, x);
    open.clear(y, x);
    const std::ptrdiff_t groups = open.groups;
    for (;;) {
        // Row 0 and column 0 are never entered, nor row H or column W;
        // from row 0 (a seed) the pixel directly below is not tried.
        const unsigned rows = (y >= 2 ? 1u : 0u) | (y >= 1 ? 2u : 0u) | 4u;
        const unsigned left = x >= 2 ? rows3(open.w, groups, y, x - 1) & rows : 0u;
        const unsigned centre =
            x >= 1 ? rows3(open.w, groups, y, x) & ((rows & 1u) | (y >= 1 ? 4u : 0u)) : 0u;
        const unsigned right = x + 1 < W ? rows3(open.w, groups, y, x + 1) & rows : 0u;
        const unsigned next = kLeftBits[left] | kCentreBits[centre] | kRightBits[right];
        if (next == 0) return;
        const int k = __builtin_ctz(next);
        y += kStepY[k];
        x += kStepX[k];
        mk.set(y, x);
        open.clear(y, x);
    }
}

// The bit planes of one channel and the row bit sets of one band.
struct HysteresisPlanes {
    Scratch<std::uint64_t> mem;
    std::ptrdiff_t groups = 0, words = 0;
    // open and marked are laid out as BitPlane says; seed holds the same
    // words band by band (word g * width + x), so that the seeds of a band
    // are read in one sweep.
    std::uint32_t *seed = nullptr, *open = nullptr, *marked = nullptr;
    std::ptrdiff_t width = 0;
    std::uint64_t *rows = nullptr;

    bool allocate(int w, int h) {
        width = w;
        groups = (static_cast<std::ptrdiff_t>(h) + kBand - 1) / kBand;
        words = (static_cast<std::ptrdiff_t>(w) + 63) / 64;
        // Three planes of groups * w 32-bit words, rounded up to 64-bit
        // words, then kBand row sets of `words` 64-bit words.
        std::size_t plane, total;
        if (!mul_size(static_cast<std::size_t>(groups), static_cast<std::size_t>(w), &plane))
            return false;
        const std::size_t plane64 = plane / 2 + 1;
        if (!mul_size(plane64, 3, &total) ||
            total + static_cast<std::size_t>(words) * kBand < total ||
            !mem.allocate(total + static_cast<std::size_t>(words) * kBand))
            return false;
        seed = reinterpret_cast<std::uint32_t *>(mem.get());
        open = reinterpret_cast<std::uint32_t *>(mem.get() + plane64);
        marked = reinterpret_cast<std::uint32_t *>(mem.get() + 2 * plane64);
        rows = mem.get() + 3 * plane64;
        return true;
    }
};

void hysteresis_on_planes(int high, int low, int *marks, const int *map, int w, int h, int d,
                          const HysteresisPlanes &planes);

#if VELLUMAR_EDGES_X86
// threshold_column's full groups of 32 rows with AVX-512 compares, which
// give the bits directly; returns the number of groups done.
__attribute__((target("avx512f"))) std::ptrdiff_t threshold_full_groups(
    const HysteresisPlanes &planes, std::ptrdiff_t x, const int *col, std::ptrdiff_t H, int high,
    int low) {
    const std::ptrdiff_t groups = planes.groups, full = H / kBand;
    const __m512i th = _mm512_set1_epi32(high), tl = _mm512_set1_epi32(low);
    for (std::ptrdiff_t g = 0; g < full; ++g) {
        const int *p = col + g * kBand;
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 16);
        const std::ptrdiff_t i = g + groups * x;
        planes.seed[g * planes.width + x] =
            static_cast<std::uint32_t>(_mm512_cmpge_epi32_mask(a, th)) |
                         static_cast<std::uint32_t>(_mm512_cmpge_epi32_mask(b, th)) << 16;
        planes.open[i] = static_cast<std::uint32_t>(_mm512_cmpge_epi32_mask(a, tl)) |
                         static_cast<std::uint32_t>(_mm512_cmpge_epi32_mask(b, tl)) << 16;
        planes.marked[i] = 0;
    }
    return full;
}
#endif

// Column x of a channel's map, thresholded into the seed and open planes;
// its marks start clear.
void threshold_column(const HysteresisPlanes &planes, std::ptrdiff_t x, const int *col,
                      std::ptrdiff_t H, int high, int low) {
    const std::ptrdiff_t groups = planes.groups;
    std::ptrdiff_t g = 0;
#if VELLUMAR_EDGES_X86
    if (edges_use_avx512()) g = threshold_full_groups(planes, x, col, H, high, low);
#endif
    for (; g < groups; ++g) {
        const std::ptrdiff_t y0 = g * kBand;
        const std::ptrdiff_t len = H - y0 < kBand ? H - y0 : kBand;
        threshold_bits(col + y0, len, high, low, &planes.seed[g * planes.width + x],
                       &planes.open[g + groups * x]);
        planes.marked[g + groups * x] = 0;
    }
}

// What the gradient stage's column sink needs to threshold its columns.
struct ThresholdTarget {
    const HysteresisPlanes *planes;
    std::ptrdiff_t h;
    int high, low;
};

void threshold_sink(void *ctx, std::ptrdiff_t x, const int *col) {
    const ThresholdTarget &t = *static_cast<const ThresholdTarget *>(ctx);
    threshold_column(*t.planes, x, col, t.h, t.high, t.low);
}

void walk_channel(const HysteresisPlanes &planes, std::ptrdiff_t H, std::ptrdiff_t W);
void write_channel(const HysteresisPlanes &planes, int *out, std::ptrdiff_t H, std::ptrdiff_t W);


}  // namespace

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
    HysteresisPlanes planes;
    if (planes.allocate(w, h)) {
        hysteresis_on_planes(high, low, marks, map, w, h, d, planes);
        return;
    }
    // Without memory for the bit planes the walks run on the mark image.
    if (high < low) estimate_thresh(map, w, h, d, &low, &high);
    const std::ptrdiff_t W = w, H = h, D = d;
    for (std::size_t i = 0; i < n; ++i) marks[i] = 0;
    for (std::ptrdiff_t c = 0; c < D; ++c)
        for (std::ptrdiff_t y = 0; y < H; ++y)
            for (std::ptrdiff_t x = 0; x < W; ++x)
                if (map[y + H * x + H * W * c] >= high)
                    trace(static_cast<int>(y), static_cast<int>(x), static_cast<int>(c), low, marks,
                          map, w, h, d);
    for (std::size_t i = 0; i < n; ++i) marks[i] = marks[i] == 0 ? 255 : 0;
}

void canny(int *img, int *w, int *h, int *d, double *sigma, int *low, int *high) {
    const int W = *w, H = *h, D = *d;
    std::size_t n;
    if (!image_size(W, H, D, &n) || n == 0) return;
    // The caller's threshold vectors are read, never written: hysteresis
    // estimates into its own copies. The magnitude map is normally written
    // over the image itself, which hysteresis then reads channel by channel
    // before writing the result there; without the memory for that, a
    // separate map is used, and without memory for the map the image is
    // left as it was.
    // With the caller's thresholds in order, the map need not be stored at
    // all: the gradient stage hands each channel over column by column and
    // the columns go straight into the bit planes.
    HysteresisPlanes planes;
    CannyColumnStage stage;
    const bool have_planes = planes.allocate(W, H);
    if (have_planes && *high >= *low && stage.prepare(W, H, *sigma)) {
        const std::ptrdiff_t PW = W, PH = H;
        ThresholdTarget target{&planes, PH, *high, *low};
        for (int c = 0; c < D; ++c) {
            int *plane = img + PH * PW * c;
            stage.run(plane, threshold_sink, &target);
            walk_channel(planes, PH, PW);
            write_channel(planes, plane, PH, PW);
        }
    } else if (have_planes && canny_map_in_place(img, W, H, D, *sigma)) {
        hysteresis_on_planes(*high, *low, img, img, W, H, D, planes);
    } else {
        Scratch<int> map;
        if (!map.allocate(n, true)) return;
        canny_aux(img, W, H, D, *sigma, map.get());
        hysteresis(*high, *low, img, map.get(), W, H, D);
    }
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

namespace {

// hysteresis with its bit planes in hand. The map of a channel is read
// before the marks of that channel are written, and never again after, so
// marks may be the map itself.
void hysteresis_on_planes(int high, int low, int *marks, const int *map, int w, int h, int d,
                          const HysteresisPlanes &planes) {
    if (high < low) estimate_thresh(map, w, h, d, &low, &high);
    const std::ptrdiff_t W = w, H = h, D = d;
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const int *plane = map + H * W * c;
        for (std::ptrdiff_t x = 0; x < W; ++x) threshold_column(planes, x, plane + H * x, H, high, low);
        walk_channel(planes, H, W);
        write_channel(planes, marks + H * W * c, H, W);
    }
}

// Seeds are taken in channel, row, column order (column fastest): the
// order in which chains are started decides which pixels each one takes.
// The map never changes, so each channel is read once down its columns
// into two bit planes (which pixels are seeds, which may join a chain),
// and the marks of the channel are kept in a third; the walks then touch
// only these small planes, and the mark image is written once at the end.
// For each band of 32 rows the seeds are spread into a bit set per row and
// visited row by row, each from the lowest column up, so that the cost of
// the walk follows the number of seeds.
void walk_channel(const HysteresisPlanes &planes, std::ptrdiff_t H, std::ptrdiff_t W) {
    const std::ptrdiff_t groups = planes.groups, words = planes.words;
    const BitPlane open{planes.open, groups};
    const BitPlane mk{planes.marked, groups};
    std::uint64_t *bits = planes.rows;
    for (std::ptrdiff_t g = 0; g < groups; ++g) {
        const std::ptrdiff_t y0 = g * kBand;
        const std::ptrdiff_t len = H - y0 < kBand ? H - y0 : kBand;
        for (std::ptrdiff_t i = 0; i < words * len; ++i) bits[i] = 0;
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const std::uint64_t bit = std::uint64_t{1} << (x & 63);
            for (std::uint32_t m = planes.seed[g * W + x]; m != 0; m &= m - 1)
                bits[__builtin_ctz(m) * words + (x >> 6)] |= bit;
        }
        for (std::ptrdiff_t k = 0; k < len; ++k)
            for (std::ptrdiff_t i = 0; i < words; ++i)
                for (std::uint64_t v = bits[k * words + i]; v != 0; v &= v - 1)
                    walk(y0 + k, i * 64 + __builtin_ctzll(v), open, mk, W);
    }
}

#if VELLUMAR_EDGES_X86
// write_channel's full groups of 32 rows of column x, sixteen samples per
// masked move; returns the number of groups done.
__attribute__((target("avx512f"))) std::ptrdiff_t write_full_groups(
    const HysteresisPlanes &planes, int *col, std::ptrdiff_t x, std::ptrdiff_t H) {
    const std::ptrdiff_t full = H / kBand;
    const __m512i white = _mm512_set1_epi32(255);
    for (std::ptrdiff_t g = 0; g < full; ++g) {
        const std::uint32_t m = planes.marked[g + planes.groups * x];
        int *p = col + g * kBand;
        _mm512_storeu_si512(p, _mm512_maskz_mov_epi32(static_cast<__mmask16>(~m), white));
        _mm512_storeu_si512(p + 16,
                            _mm512_maskz_mov_epi32(static_cast<__mmask16>(~m >> 16), white));
    }
    return full;
}
#endif

// Visited pixels become 0 (edge), the others 255.
void write_channel(const HysteresisPlanes &planes, int *out, std::ptrdiff_t H, std::ptrdiff_t W) {
    const std::ptrdiff_t groups = planes.groups;
#if VELLUMAR_EDGES_X86
    const bool wide = edges_use_avx512();
#endif
    for (std::ptrdiff_t x = 0; x < W; ++x) {
        int *col = out + H * x;
        std::ptrdiff_t g = 0;
#if VELLUMAR_EDGES_X86
        if (wide) g = write_full_groups(planes, col, x, H);
#endif
        for (; g < groups; ++g) {
            const std::ptrdiff_t y0 = g * kBand;
            const std::ptrdiff_t len = H - y0 < kBand ? H - y0 : kBand;
            const std::uint32_t m = planes.marked[g + groups * x];
            std::ptrdiff_t k = 0;
            for (; k + 4 <= len; k += 4)
                std::memcpy(col + y0 + k, kInverted[(m >> k) & 15u], sizeof kInverted[0]);
            for (; k < len; ++k) col[y0 + k] = ((m >> k) & 1u) ? 0 : 255;
        }
    }
}

}  // namespace
