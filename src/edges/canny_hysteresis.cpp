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

// Rows of one word of a bit plane.
constexpr std::ptrdiff_t kBand = 64;

// Bit k of the result tells whether col[k] >= t, for k < len <= 64.
inline std::uint64_t threshold_bits(const int *col, std::ptrdiff_t len, int t) {
    std::uint64_t r = 0;
    std::ptrdiff_t k = 0;
#ifdef __SSE2__
    // v >= t is !(t > v), which needs no t - 1 that could overflow.
    const __m128i tv = _mm_set1_epi32(t);
    for (; k + 4 <= len; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(col + k));
        const unsigned below =
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(tv, v))));
        r |= static_cast<std::uint64_t>(~below & 15u) << k;
    }
#endif
    for (; k < len; ++k) r |= static_cast<std::uint64_t>(col[k] >= t) << k;
    return r;
}

// Four result samples for each four mark bits: 0 where marked, else 255.
const int kInverted[16][4] = {
    {255, 255, 255, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}, {0, 0, 255, 255},
    {255, 255, 0, 255},   {0, 255, 0, 255},   {255, 0, 0, 255},   {0, 0, 0, 255},
    {255, 255, 255, 0},   {0, 255, 255, 0},   {255, 0, 255, 0},   {0, 0, 255, 0},
    {255, 255, 0, 0},     {0, 255, 0, 0},     {255, 0, 0, 0},     {0, 0, 0, 0}};

// trace's step as a table. The 3 x 3 neighbourhood of a pixel is packed
// into nine bits, column by column: bits 0..2 are rows y-1, y, y+1 of
// column x-1, bits 3..5 those of column x (bit 4, the pixel itself, is
// never set) and bits 6..8 those of column x+1, each set when that
// neighbour may be entered and is not yet marked. The entry is the first
// such neighbour in trace's order, (-1,-1) (-1,0) (-1,+1) (0,-1) (0,+1)
// (+1,-1) (+1,0) (+1,+1), coded as (dy + 1) | (dx + 1) << 2, or kNoStep.
constexpr unsigned char kNoStep = 0xFF;

struct StepTable {
    unsigned char code[512];
};

constexpr StepTable make_step_table() {
    // Bit of each neighbour in the packed neighbourhood, in trace's order.
    const int bit[8] = {0, 3, 6, 1, 7, 2, 5, 8};
    const int dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    StepTable t{};
    for (int i = 0; i < 512; ++i) {
        t.code[i] = kNoStep;
        for (int k = 0; k < 8; ++k)
            if ((i >> bit[k]) & 1) {
                t.code[i] = static_cast<unsigned char>((dy[k] + 1) | (dx[k] + 1) << 2);
                break;
            }
    }
    return t;
}

constexpr StepTable kStep = make_step_table();

// The bit planes of one channel, one bit per pixel down the columns: row y
// of column x is bit y % 64 of word y / 64 + G * x, G = H / 64 + 1 words a
// column, so that bit H of every column exists and is 0.
//
// open: the pixels that trace may still enter (map value >= low, not in
// row 0 or column 0, not yet marked); one column more than the channel
// has, all 0, and one word beyond, so that the neighbourhood of a pixel
// in the last column reads 0 on its right. low: open as it was before the
// walks. seed: the pixels whose map value reaches the high threshold, by
// band (word g * W + x holds rows 64 g .. 64 g + 63 of column x), so that
// the seeds of a band are read in one sweep; lone: the seeds outside low,
// laid out alike. rows: two bit sets per row of
// a band, 64 columns a word.
//
// Every seed ends up marked, and no other pixel outside low can be
// entered, so the marks after the walks are seed | (low & ~open).
struct HysteresisPlanes {
    Scratch<std::uint64_t> mem;
    std::ptrdiff_t G = 0, width = 0, words = 0;
    std::uint64_t *seed = nullptr, *lone = nullptr, *low = nullptr, *open = nullptr,
                  *rows = nullptr;

    bool allocate(int w, int h) {
        width = w;
        G = static_cast<std::ptrdiff_t>(h) / kBand + 1;
        words = (static_cast<std::ptrdiff_t>(w) + 63) / 64;
        std::size_t plane, total;
        if (!mul_size(static_cast<std::size_t>(G), static_cast<std::size_t>(w) + 1, &plane))
            return false;
        const std::size_t row_sets = static_cast<std::size_t>(words) * kBand * 2;
        if (!mul_size(plane, 4, &total) || total + row_sets + 1 < total ||
            !mem.allocate(total + row_sets + 1))
            return false;
        seed = mem.get();
        lone = seed + plane;
        low = lone + plane;
        open = low + plane;
        rows = open + plane + 1;
        // The column past the last and the word after it stay 0.
        for (std::ptrdiff_t i = G * width; i <= G * (width + 1); ++i) open[i] = 0;
        return true;
    }
};

void hysteresis_on_planes(int high, int low, int *marks, const int *map, int w, int h, int d,
                          const HysteresisPlanes &planes);

#if VELLUMAR_EDGES_X86
// Bits of 64 samples >= t, by AVX-512 compares.
__attribute__((target("avx512f"))) inline std::uint64_t threshold_word(const int *p, __m512i t) {
    const std::uint64_t a = _mm512_cmpge_epi32_mask(_mm512_loadu_si512(p), t);
    const std::uint64_t b = _mm512_cmpge_epi32_mask(_mm512_loadu_si512(p + 16), t);
    const std::uint64_t c = _mm512_cmpge_epi32_mask(_mm512_loadu_si512(p + 32), t);
    const std::uint64_t e = _mm512_cmpge_epi32_mask(_mm512_loadu_si512(p + 48), t);
    return a | b << 16 | c << 32 | e << 48;
}

// threshold_column's full words of 64 rows with AVX-512 compares; returns
// the number of words done.
__attribute__((target("avx512f"))) std::ptrdiff_t threshold_full_words(
    const HysteresisPlanes &planes, std::ptrdiff_t x, const int *col, std::ptrdiff_t H, int high,
    int low) {
    const std::ptrdiff_t G = planes.G, full = H / kBand;
    const __m512i th = _mm512_set1_epi32(high), tl = _mm512_set1_epi32(low);
    // Row 0 and column 0 are never entered.
    const std::uint64_t keep = x > 0 ? ~std::uint64_t{0} : 0;
    std::uint64_t *open = planes.open + G * x, *lo = planes.low + G * x;
    for (std::ptrdiff_t g = 0; g < full; ++g) {
        const int *p = col + g * kBand;
        const std::uint64_t s = threshold_word(p, th);
        const std::uint64_t m =
            threshold_word(p, tl) & keep & (g == 0 ? ~std::uint64_t{1} : ~std::uint64_t{0});
        planes.seed[g * planes.width + x] = s;
        planes.lone[g * planes.width + x] = s & ~m;
        open[g] = m;
        lo[g] = m;
    }
    return full;
}
#endif

// Column x of a channel's map, thresholded into the seed, low and open
// planes.
void threshold_column(const HysteresisPlanes &planes, std::ptrdiff_t x, const int *col,
                      std::ptrdiff_t H, int high, int low) {
    const std::ptrdiff_t G = planes.G;
    std::ptrdiff_t g = 0;
#if VELLUMAR_EDGES_X86
    if (edges_use_avx512()) g = threshold_full_words(planes, x, col, H, high, low);
#endif
    for (; g < G; ++g) {
        const std::ptrdiff_t y0 = g * kBand;
        const std::ptrdiff_t len = H - y0 < kBand ? H - y0 : kBand;
        std::uint64_t s = 0, m = 0;
        if (len > 0) {
            s = threshold_bits(col + y0, len, high);
            m = threshold_bits(col + y0, len, low);
        }
        if (x == 0) m = 0;
        if (g == 0) m &= ~std::uint64_t{1};
        planes.seed[g * planes.width + x] = s;
        planes.lone[g * planes.width + x] = s & ~m;
        planes.open[g + G * x] = m;
        planes.low[g + G * x] = m;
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

// Rows y-1, y and y+1 (y >= 1) of the column whose words start at col, as
// bits 0, 1 and 2. Rows y-1 .. y+1 lie in the word of row y-1 and possibly
// the next one; the second shift in two steps keeps its count below 64.
inline unsigned column_window(const std::uint64_t *col, std::ptrdiff_t q, unsigned s) {
    const std::uint64_t v = (col[q] >> s) | ((col[q + 1] << 1) << (63 - s));
    return static_cast<unsigned>(v) & 7u;
}

// The packed neighbourhood (see StepTable) of an open pixel (y, x) with
// y >= 1 and x >= 1.
inline unsigned neighbourhood(const std::uint64_t *open, std::ptrdiff_t G, std::ptrdiff_t y,
                              std::ptrdiff_t x) {
    const std::ptrdiff_t q = (y - 1) >> 6;
    const unsigned s = static_cast<unsigned>((y - 1) & 63);
    const std::uint64_t *col = open + G * x;
    return column_window(col - G, q, s) | column_window(col, q, s) << 3 |
           column_window(col + G, q, s) << 6;
}

// The same for a seed in row 0 or column 0, where rows and columns before
// the first read 0; from row 0 the pixel directly below is not tried.
unsigned border_neighbourhood(const std::uint64_t *open, std::ptrdiff_t G, std::ptrdiff_t y,
                              std::ptrdiff_t x) {
    unsigned r = 0;
    for (int k = 0; k < 3; ++k) {
        const std::ptrdiff_t cx = x - 1 + k;
        if (cx < 0) continue;
        const std::uint64_t *col = open + G * cx;
        const unsigned win = y == 0 ? static_cast<unsigned>(col[0] << 1) & 7u
                                    : column_window(col, (y - 1) >> 6,
                                                    static_cast<unsigned>((y - 1) & 63));
        r |= win << (3 * k);
    }
    return y == 0 ? r & ~(1u << 5) : r;
}

inline void close_pixel(std::uint64_t *open, std::ptrdiff_t G, std::ptrdiff_t y, std::ptrdiff_t x) {
    open[(y >> 6) + G * x] &= ~(std::uint64_t{1} << (y & 63));
}

// trace from seed (y, x), not yet marked, over the open plane: the seed is
// marked, and from each pixel the walk moves to the first neighbour in
// trace's order that it may enter and has not marked, as the recursion
// does (see trace). Open pixels lie in rows and columns from 1 on, so
// after the first step no bounds remain to check.
void walk(std::ptrdiff_t y, std::ptrdiff_t x, std::uint64_t *open, std::ptrdiff_t G) {
    close_pixel(open, G, y, x);
    unsigned code = kStep.code[y == 0 || x == 0 ? border_neighbourhood(open, G, y, x)
                                                : neighbourhood(open, G, y, x)];
    // The walk keeps the column's first word; a step across columns moves
    // it by -G, 0 or +G.
    const std::ptrdiff_t across[3] = {-G, 0, G};
    std::uint64_t *col = open + G * x;
    while (code != kNoStep) {
        y += static_cast<std::ptrdiff_t>(code & 3u) - 1;
        col += across[code >> 2];
        // The neighbourhood is read before the pixel is closed, with the
        // pixel's own bit left out, so that the reads need not wait for
        // the write.
        const std::ptrdiff_t q = (y - 1) >> 6;
        const unsigned s = static_cast<unsigned>((y - 1) & 63);
        const unsigned around = column_window(col - G, q, s) |
                                (column_window(col, q, s) & 5u) << 3 |
                                column_window(col + G, q, s) << 6;
        col[y >> 6] &= ~(std::uint64_t{1} << (y & 63));
        code = kStep.code[around];
    }
}

// Seeds are taken in channel, row, column order (column fastest): the
// order in which chains are started decides which pixels each one takes.
// The map never changes, so each channel is read once down its columns
// into bit planes, and the walks then touch only these; the mark image
// is written once at the end. For each band of 64 rows the seeds are
// spread into a bit set per row and visited row by row, each from the
// lowest column up, so that the cost of the walk follows the number of
// seeds. A seed in low is already marked when it is no longer open; one
// outside low (in row 0 or column 0, or below the low threshold when the
// estimated high threshold is lower) can be entered by no walk, and is
// always walked from; those (lone) are spread into a second set of rows.
void walk_channel(const HysteresisPlanes &planes, std::ptrdiff_t H, std::ptrdiff_t W) {
    const std::ptrdiff_t G = planes.G, words = planes.words;
    std::uint64_t *bits = planes.rows, *outside = planes.rows + words * kBand;
    std::uint64_t *open = planes.open;
    // The walks go anywhere in the open plane, which the gradient stage
    // has long pushed out of the nearer caches: it is brought back in one
    // sweep, line by line, rather than a miss at a time.
    for (std::ptrdiff_t i = 0; i < G * W; i += 8) __builtin_prefetch(open + i, 1, 3);
    for (std::ptrdiff_t g = 0; g * kBand < H; ++g) {
        const std::ptrdiff_t y0 = g * kBand;
        const std::ptrdiff_t len = H - y0 < kBand ? H - y0 : kBand;
        bool any_outside = false;
        for (std::ptrdiff_t i = 0; i < words * len; ++i) bits[i] = outside[i] = 0;
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const std::uint64_t bit = std::uint64_t{1} << (x & 63);
            const std::uint64_t m = planes.seed[g * W + x];
            for (std::uint64_t v = m; v != 0; v &= v - 1)
                bits[__builtin_ctzll(v) * words + (x >> 6)] |= bit;
            const std::uint64_t out = planes.lone[g * W + x];
            any_outside = any_outside || out != 0;
            for (std::uint64_t v = out; v != 0; v &= v - 1)
                outside[__builtin_ctzll(v) * words + (x >> 6)] |= bit;
        }
        for (std::ptrdiff_t k = 0; k < len; ++k)
            for (std::ptrdiff_t i = 0; i < words; ++i)
                for (std::uint64_t v = bits[k * words + i]; v != 0; v &= v - 1) {
                    const int b = __builtin_ctzll(v);
                    const std::ptrdiff_t x = i * 64 + b;
                    if ((open[g + G * x] >> k) & 1u ||
                        (any_outside && (outside[k * words + i] >> b) & 1u))
                        walk(y0 + k, x, open, G);
                }
    }
}

// The marks of word g of column x (see HysteresisPlanes).
inline std::uint64_t marks_word(const HysteresisPlanes &planes, std::ptrdiff_t g, std::ptrdiff_t x) {
    const std::ptrdiff_t j = g + planes.G * x;
    return planes.seed[g * planes.width + x] | (planes.low[j] & ~planes.open[j]);
}

#if VELLUMAR_EDGES_X86
// write_channel's full words of 64 rows of column x, sixteen samples per
// masked move; returns the number of words done.
__attribute__((target("avx512f"))) std::ptrdiff_t write_full_words(
    const HysteresisPlanes &planes, int *col, std::ptrdiff_t x, std::ptrdiff_t H) {
    const std::ptrdiff_t full = H / kBand;
    const __m512i white = _mm512_set1_epi32(255);
    for (std::ptrdiff_t g = 0; g < full; ++g) {
        const std::uint64_t m = ~marks_word(planes, g, x);
        int *p = col + g * kBand;
        for (int k = 0; k < 4; ++k)
            _mm512_storeu_si512(p + 16 * k, _mm512_maskz_mov_epi32(
                                                static_cast<__mmask16>(m >> (16 * k)), white));
    }
    return full;
}
#endif

// Marked pixels become 0 (edge), the others 255.
void write_channel(const HysteresisPlanes &planes, int *out, std::ptrdiff_t H, std::ptrdiff_t W) {
#if VELLUMAR_EDGES_X86
    const bool wide = edges_use_avx512();
#endif
    for (std::ptrdiff_t x = 0; x < W; ++x) {
        int *col = out + H * x;
        std::ptrdiff_t g = 0;
#if VELLUMAR_EDGES_X86
        if (wide) g = write_full_words(planes, col, x, H);
#endif
        for (; g * kBand < H; ++g) {
            const std::ptrdiff_t y0 = g * kBand;
            const std::ptrdiff_t len = H - y0 < kBand ? H - y0 : kBand;
            const std::uint64_t m = marks_word(planes, g, x);
            std::ptrdiff_t k = 0;
            for (; k + 4 <= len; k += 4)
                std::memcpy(col + y0 + k, kInverted[(m >> k) & 15u], sizeof kInverted[0]);
            for (; k < len; ++k) col[y0 + k] = ((m >> k) & 1u) ? 0 : 255;
        }
    }
}

}  // namespace
