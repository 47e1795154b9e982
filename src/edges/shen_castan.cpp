// Shen-Castan detector, second stage: thresholds from a histogram of the
// candidate values, hysteresis by an 8-connected fill with thinning, and
// the entry point that pads, detects and crops back.
//
// Edge marks during a run (the array `edges` points at):
//   0   not visited
//   1   edge (candidate above the low threshold)
//   255 visited but not kept: weak, or removed by thinning
// At the end of threshold_edges every 255 becomes 0.
#include <cmath>
#include <cstring>
#include <new>

#include "Vellumar.h"
#include "core/internal.h"
#include "edges/shen_internal.h"

namespace vellumar {
namespace detail {
namespace {

using std::ptrdiff_t;

// Truncation toward zero into 64 bits; NaN gives 0, out-of-range values
// saturate.
inline long long trunc_to_ll(double v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<long long>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<long long>::min();
    return static_cast<long long>(v);
}

// Frees a malloc'd array (one the building blocks return) on every path.
struct FreeOnExit {
    void *p;
    ~FreeOnExit() { std::free(p); }
};

// ---- Histogram thresholds -------------------------------------------------

struct Thresholds {
    double low, high;
};

// The estimate over `lap` with the given extents and `ratio`. The band is
// rows 25 .. rows-26 and columns 25 .. cols-26 of every channel; the start
// sample is (20, 20) of channel 0 when the grid has it, else 0.
Thresholds estimate(int rows, int cols, int depth) {
    const float *L = lap;
    const ptrdiff_t R = rows, C = cols;
    double lo = 0, hi = 0;
    if (L != nullptr && depth > 0 && R > 20 && C > 20) lo = hi = std::fabs(L[20 + R * 20]);
    const bool band = L != nullptr && depth > 0 && R > 50 && C > 50;
    if (band) {
        for (ptrdiff_t c = 0; c < depth; ++c) {
            for (ptrdiff_t x = 25; x < C - 25; ++x) {
                const float *col = L + R * x + R * C * c;
                for (ptrdiff_t y = 25; y < R - 25; ++y) {
                    const double v = col[y];
                    if (v < lo) lo = v;
                    if (v > hi) hi = v;
                }
            }
        }
    }
    const double scale = static_cast<double>(256.0f) / (hi - lo + static_cast<double>(1.0f));
    long long bins[256] = {0};
    if (band) {
        for (ptrdiff_t c = 0; c < depth; ++c) {
            for (ptrdiff_t x = 25; x < C - 25; ++x) {
                const float *col = L + R * x + R * C * c;
                for (ptrdiff_t y = 25; y < R - 25; ++y) {
                    // Within 0..255 for finite values; the clamp covers
                    // infinities, NaN and ranges too wide for the +1.
                    long long k = trunc_to_ll((col[y] - lo) * scale);
                    if (k < 0) k = 0;
                    if (k > 255) k = 255;
                    ++bins[k];
                }
            }
        }
    }
    const long long target =
        trunc_to_ll(static_cast<double>(rows) * ratio * static_cast<double>(cols) *
                    static_cast<double>(depth));
    long long sum = bins[255];
    int k = 255;
    if (sum < target) {
        for (k = 254; k >= 0; --k) {
            sum += bins[k];
            if (sum >= target) break;
        }
    }
    Thresholds t;
    t.high = lo + k / scale;
    t.low = t.high * static_cast<double>(0.5f);
    return t;
}

void update_thresholds(int rows, int cols, int depth) {
    const Thresholds t = estimate(rows, cols, depth);
    high_thresh = t.high;
    low_thresh = t.low;
}

// ---- Fill -----------------------------------------------------------------

// One pixel of the fill in progress: the neighbour to visit next (0..8)
// and whether one of its visits marked a pixel. The level of a frame is
// the level of the start pixel plus its depth on the stack.
struct FillFrame {
    int y, x;
    unsigned char next, any;
};

// Growable stack of frames; memory comes from scratch_malloc.
class FillStack {
public:
    FillStack() = default;
    FillStack(const FillStack &) = delete;
    FillStack &operator=(const FillStack &) = delete;
    ~FillStack() { std::free(data_); }

    bool push(const FillFrame &f) {
        if (size_ == cap_ && !grow()) return false;
        data_[size_++] = f;
        return true;
    }
    FillFrame &top() { return data_[size_ - 1]; }
    void pop() { --size_; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    bool grow() {
        std::size_t cap = cap_ == 0 ? 4096 : cap_;
        if (cap_ != 0) {
            if (cap > std::numeric_limits<std::size_t>::max() / 2) return false;
            cap *= 2;
        }
        std::size_t bytes;
        if (!mul_size(cap, sizeof(FillFrame), &bytes)) return false;
        void *p = scratch_malloc(bytes);
        if (p == nullptr) return false;
        if (size_ != 0) std::memcpy(p, data_, size_ * sizeof(FillFrame));
        std::free(data_);
        data_ = static_cast<FillFrame *>(p);
        cap_ = cap;
        return true;
    }

    FillFrame *data_ = nullptr;
    std::size_t size_ = 0, cap_ = 0;
};

enum class FillResult { not_marked, marked, out_of_memory };

// Depth-first fill from (y, x, c), equivalent step for step to the
// recursion
//
//   visit(p, level): stop at the grid's border, at a marked pixel and at a
//     candidate value of 0.0; mark p 1 above low_thresh, else 255; visit
//     the eight neighbours at level + 1 in the order E, W, SE, S, SW, NW,
//     N, NE (S = next row); then, if one of those visits marked a pixel,
//     level > 0, thinFactor > 0 and level % thinFactor != 0, mark p 255.
//
// A visit's result is known as soon as it marks its pixel, so the parent's
// flag is set then; the parent's thinning decision waits until its frame
// is on top again with all eight neighbours done. When the stack cannot
// grow, the fill stops expanding and unwinds with the decisions it has.
FillResult fill(FillStack &stack, int y, int x, int c, int level) {
    float *const L = lap;
    int *const E = edges;
    const ptrdiff_t R = nr, C = nc;
    if (L == nullptr || E == nullptr || c < 0 || R <= 0 || C <= 0) return FillResult::not_marked;
    const ptrdiff_t plane = R * C * c;
    const double low = low_thresh;
    const long long thin = thinFactor;

    auto visit = [&](ptrdiff_t py, ptrdiff_t px) {
        if (py < 0 || py >= R || px < 0 || px >= C) return false;
        const ptrdiff_t i = py + R * px + plane;
        if (E[i] != 0) return false;
        const float v = L[i];
        if (v == 0.0) return false;
        E[i] = v > low ? 1 : 255;
        return true;
    };
    static const int dy[8] = {0, 0, 1, 1, 1, -1, -1, -1};
    static const int dx[8] = {1, -1, 1, 0, -1, -1, 0, 1};

    if (!visit(y, x)) return FillResult::not_marked;
    stack.clear();
    bool exhausted = !stack.push(FillFrame{y, x, 0, 0});
    while (stack.size() != 0) {
        FillFrame &f = stack.top();
        if (f.next < 8 && !exhausted) {
            const int k = f.next++;
            const int ny = f.y + dy[k], nx = f.x + dx[k];
            if (visit(ny, nx)) {
                f.any = 1;
                // f may move when the stack grows: it is not used after this.
                if (!stack.push(FillFrame{ny, nx, 0, 0})) exhausted = true;
            }
            continue;
        }
        const long long lv = static_cast<long long>(level) + static_cast<long long>(stack.size() - 1);
        if (f.any && lv > 0 && thin > 0 && lv % thin != 0) E[f.y + R * f.x + plane] = 255;
        stack.pop();
    }
    return exhausted ? FillResult::out_of_memory : FillResult::marked;
}

// The fill when nothing can be thinned (thinFactor <= 1), for every seed
// of one channel at once. Every level is then kept, so a seed marks
// exactly the 8-connected region of non-zero candidates around it (1
// above low_thresh, 255 otherwise), whatever order the region is walked
// in, and regions already marked are whole ones. So the regions are found
// without walking them: the runs of non-zero candidates down each
// column are joined by a union-find wherever two runs of neighbouring
// columns are 8-connected (their rows, widened by one on each side,
// overlap), a region is kept when one of its runs holds a seed (a band
// pixel above high), and the kept runs are then marked in storage order.
// False when scratch memory runs out (nothing is marked then).
bool mark_seeded_regions(const float *cand, int *edge_map, ptrdiff_t R, ptrdiff_t C, ptrdiff_t c,
                         double high, double low) {
    const float *L = cand + R * C * c;
    int *E = edge_map + R * C * c;
    std::size_t runs = 0;
    for (ptrdiff_t x = 0; x < C; ++x) {
        const float *col = L + R * x;
        std::size_t n = col[0] != 0.0f;
        for (ptrdiff_t y = 1; y < R; ++y) n += (col[y] != 0.0f) & (col[y - 1] == 0.0f);
        runs += n;
    }
    if (runs == 0) return true;
    if (runs >= static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    // One spare entry each: the run extraction writes one past the last run.
    Scratch<int> top, bottom, parent, start;
    Scratch<unsigned char> seeded;
    if (!top.allocate(runs + 1) || !bottom.allocate(runs + 1) || !parent.allocate(runs) ||
        !start.allocate(static_cast<std::size_t>(C) + 1) || !seeded.allocate(runs + 1, true))
        return false;
    auto find = [&](int i) {
        while (parent[static_cast<std::size_t>(i)] != i) {
            const int up = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
            parent[static_cast<std::size_t>(i)] = up;
            i = up;
        }
        return i;
    };
    int *tops = top.get(), *bottoms = bottom.get();
    // Seed flag of run i at flags[i + 1], so that a pixel before the first
    // run of the picture has somewhere harmless to OR its 0 into.
    unsigned char *flags = seeded.get();
    int r = 0;
    for (ptrdiff_t x = 0; x < C; ++x) {
        start[static_cast<std::size_t>(x)] = r;
        const float *col = L + R * x;
        const int band_col = x >= 25 && x < C - 25;
        int q = x > 0 ? start[static_cast<std::size_t>(x - 1)] : r;
        const int qend = r;
        // The runs of non-zero values down the column, without branches:
        // a run starts where a non-zero value follows a zero (or the top)
        // and ends where one precedes a zero (or the bottom).
        std::size_t starts = static_cast<std::size_t>(r), ends = starts;
        int prev = 0;
        for (ptrdiff_t y = 0; y < R; ++y) {
            const int nz = col[y] != 0.0f;
            const int next = y + 1 < R ? col[y + 1] != 0.0f : 0;
            tops[starts] = static_cast<int>(y);
            starts += static_cast<std::size_t>(nz & (prev ^ 1));
            bottoms[ends] = static_cast<int>(y);
            ends += static_cast<std::size_t>(nz & (next ^ 1));
            const int seed = band_col & (y >= 25) & (y < R - 25) & (col[y] > high);
            flags[starts] |= static_cast<unsigned char>(nz & seed);
            prev = nz;
        }
        const int rend = static_cast<int>(starts);
        for (; r < rend; ++r) {
            const std::size_t ri = static_cast<std::size_t>(r);
            const int y0 = tops[ri], y1 = bottoms[ri];
            parent[ri] = r;
            while (q < qend && bottoms[static_cast<std::size_t>(q)] < y0 - 1) ++q;
            for (int t = q; t < qend && tops[static_cast<std::size_t>(t)] <= y1 + 1; ++t) {
                const int a = find(r), bt = find(t);
                if (a < bt) parent[static_cast<std::size_t>(bt)] = a;
                else if (bt < a) parent[static_cast<std::size_t>(a)] = bt;
            }
        }
    }
    start[static_cast<std::size_t>(C)] = r;
    for (int i = 0; i < r; ++i)
        if (flags[static_cast<std::size_t>(i) + 1] != 0) flags[static_cast<std::size_t>(find(i)) + 1] = 1;
    for (ptrdiff_t x = 0; x < C; ++x) {
        const float *col = L + R * x;
        int *marks = E + R * x;
        for (int i = start[static_cast<std::size_t>(x)]; i < start[static_cast<std::size_t>(x) + 1]; ++i) {
            if (flags[static_cast<std::size_t>(find(i)) + 1] == 0) continue;
            for (ptrdiff_t y = tops[static_cast<std::size_t>(i)]; y <= bottoms[static_cast<std::size_t>(i)]; ++y)
                marks[y] = col[y] > low ? 1 : 255;
        }
    }
    return true;
}

// ---- Thresholding ---------------------------------------------------------

// threshold_edges; false when scratch memory ran out (the marks are then
// incomplete). Without clear_weak the marks of weak and thinned pixels
// stay 255 instead of becoming 0.
bool threshold_edges_checked(float *cand, int *edge_map, int rows, int cols, int depth,
                             bool clear_weak = true) {
    nc = cols;
    lap = cand;
    edges = edge_map;
    nr = rows;
    update_thresholds(rows, cols, depth);
    if (do_hysteresis == 0) low_thresh = high_thresh;
    std::size_t n;
    if (!image_size(cols, rows, depth, &n)) return true;
    if (n != 0) std::memset(edge_map, 0, n * sizeof(int));

    // Seeds are taken row by row (x fastest). Whether a band pixel seeds
    // depends on `lap` alone, so it is read down the columns for a block
    // of rows at a time and the block is then walked in row order.
    const ptrdiff_t R = rows, C = cols;
    const ptrdiff_t y0 = 25, y1 = R - 25, x0 = 25, x1 = C - 25;
    const double high = high_thresh;
    if (y1 > y0 && x1 > x0 && thinFactor <= 1) {
        // Nothing is thinned: the marks do not depend on the order of the
        // seeds (see mark_seeded_regions), so whole regions are found at once.
        const double low = low_thresh;
        for (ptrdiff_t c = 0; c < depth; ++c)
            if (!mark_seeded_regions(cand, edge_map, R, C, c, high, low)) return false;
    } else if (y1 > y0 && x1 > x0) {
        const ptrdiff_t bw = x1 - x0;
        const ptrdiff_t block = 64;
        Scratch<unsigned char> seed;
        std::size_t flags;
        if (!mul_size(static_cast<std::size_t>(bw), block, &flags) || !seed.allocate(flags))
            return false;
        FillStack stack;
        bool ok = true;
        for (ptrdiff_t c = 0; c < depth; ++c) {
            for (ptrdiff_t yb = y0; yb < y1; yb += block) {
                const ptrdiff_t nrow = y1 - yb < block ? y1 - yb : block;
                for (ptrdiff_t x = x0; x < x1; ++x) {
                    const float *col = cand + R * x + R * C * c + yb;
                    unsigned char *s = seed.get() + (x - x0) * block;
                    for (ptrdiff_t r = 0; r < nrow; ++r) s[r] = col[r] > high ? 1 : 0;
                }
                for (ptrdiff_t r = 0; r < nrow; ++r) {
                    for (ptrdiff_t x = x0; x < x1; ++x) {
                        if (seed[static_cast<std::size_t>((x - x0) * block + r)] == 0) continue;
                        if (fill(stack, static_cast<int>(yb + r), static_cast<int>(x),
                                 static_cast<int>(c), 0) == FillResult::out_of_memory)
                            ok = false;
                    }
                }
            }
        }
        if (!ok) return false;
    }
    if (clear_weak)
        for (std::size_t i = 0; i < n; ++i) edge_map[i] = edge_map[i] == 255 ? 0 : edge_map[i];
    return true;
}

// shen_castan_aux; false when scratch memory ran out.
bool shen_castan_aux_checked(int *image, int w, int h, int depth, int *edge_map) {
    std::size_t n;
    if (!image_size(w, h, depth, &n)) return false;
    Scratch<float> F, S;
    if (!F.allocate(n) || !S.allocate(n, true)) return false;
    for (std::size_t i = 0; i < n; ++i) F[i] = static_cast<float>(image[i]);
    {
        Scratch<float> A, B;
        if (!A.allocate(n, true) || !B.allocate(n, true)) return false;
        apply_ISEF_vertical(F.get(), S.get(), A.get(), B.get(), h, w, depth);
        apply_ISEF_horizontal(S.get(), S.get(), A.get(), B.get(), h, w, depth);
    }
    {
        const FreeOnExit bli{compute_bli(S.get(), F.get(), w, h, depth)};
        if (bli.p == nullptr) return false;
        locate_zero_crossings(F.get(), S.get(), static_cast<int *>(bli.p), h, w, depth);
    }
    std::free(S.release());  // the smoothed image is no longer needed
    const bool ok = threshold_edges_checked(F.get(), edge_map, h, w, depth);
    std::free(F.release());
    lap = nullptr;  // the candidate array is gone
    if (!ok) return false;
    for (std::size_t i = 0; i < n; ++i) edge_map[i] = edge_map[i] <= 0 ? 255 : 0;
    return true;
}

// Margin that shen_castan pads the image with on every side.
constexpr ptrdiff_t kMargin = 27;

// shen_castan's run (padding, smoothing, candidates, thresholds, fill and
// crop) on the fewest working arrays: the padded image is built in float
// straight from the picture, the smoothing keeps only strips of its
// causal parts, the BLI is held in bytes and made as the smoothed values
// are final, the edge marks reuse the smoothed image's storage, and the
// crop writes the picture directly. Every value is formed as in the
// building blocks. not_taken for empty pictures and windows outside
// 0 .. 51, which take the path through the building blocks; no_memory,
// with the picture untouched, when scratch memory runs out.
enum class Run { done, no_memory, not_taken };

Run detect_over_picture(int *img, int w, int h, int depth) {
    if (w <= 0 || h <= 0 || depth <= 0 || window_size < 0 || window_size / 2 > 25)
        return Run::not_taken;
    const long long rows_ll = static_cast<long long>(h) + 2 * kMargin;
    const long long cols_ll = static_cast<long long>(w) + 2 * kMargin;
    if (rows_ll > std::numeric_limits<int>::max() || cols_ll > std::numeric_limits<int>::max())
        return Run::not_taken;
    const int rows = static_cast<int>(rows_ll), cols = static_cast<int>(cols_ll);
    std::size_t n;
    if (!image_size(cols, rows, depth, &n)) return Run::not_taken;
    Scratch<float> F, S;
    Scratch<unsigned char> bli;
    if (!F.allocate(n) || !S.allocate(n) || !bli.allocate(n)) return Run::no_memory;

    // The periodic padding, converted to float.
    const ptrdiff_t H = h, W = w, R = rows, C = cols;
    for (ptrdiff_t c = 0; c < depth; ++c) {
        for (ptrdiff_t xp = 0; xp < C; ++xp) {
            const int *src = img + H * wrap(xp - kMargin, W) + H * W * c;
            periodic_column(src, H, F.get() + R * xp + R * C * c, R, kMargin);
        }
    }
    float big;
    if (!smooth_and_bli(F.get(), S.get(), bli.get(), R, C, depth, &big)) return Run::no_memory;
    nr = rows;
    nc = cols;
    // F takes the candidate values.
    if (!byte_bli_candidates(F.get(), S.get(), bli.get(), rows, cols, depth, big))
        return Run::no_memory;
    std::free(bli.release());
    // The smoothed image is done with; its storage takes the edge marks,
    // which threshold_edges zeroes before anything else.
    int *marks = ::new (static_cast<void *>(S.get())) int[n];
    const bool ok = threshold_edges_checked(F.get(), marks, rows, cols, depth, false);
    lap = nullptr;  // the candidate array goes with F
    edges = nullptr;
    if (!ok) return Run::no_memory;
    // The crop of debed over the final map (edges, marked 1, become 0, the
    // rest 255); row h-1 and column 0 are 255.
    for (ptrdiff_t c = 0; c < depth; ++c) {
        for (ptrdiff_t x = 0; x < W; ++x) {
            int *dst = img + H * x + H * W * c;
            if (x == 0) {
                for (ptrdiff_t r = 0; r < H; ++r) dst[r] = 255;
                continue;
            }
            const int *src = marks + R * (x + kMargin) + R * C * c + kMargin;
            for (ptrdiff_t r = 0; r + 1 < H; ++r) dst[r] = src[r] == 1 ? 0 : 255;
            dst[H - 1] = 255;
        }
    }
    return Run::done;
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void estimate_threshold(double *low, double *high, int rows, int cols, int depth) {
    const Thresholds t = estimate(rows, cols, depth);
    if (low != nullptr) *low = t.low;
    if (high != nullptr) *high = t.high;
}

int mark_connected(int y, int x, int c, int level) {
    FillStack stack;
    return fill(stack, y, x, c, level) == FillResult::not_marked ? 0 : 1;
}

void threshold_edges(float *cand, int *edge_map, int rows, int cols, int depth) {
    threshold_edges_checked(cand, edge_map, rows, cols, depth);
}

void shen_castan_aux(int *image, int w, int h, int depth, int *edge_map) {
    shen_castan_aux_checked(image, w, h, depth, edge_map);
}

void shen_castan(int *img, int *w, int *h, int *depth, double *smoothing, int *thinning,
                 int *window, double *frac, int *hysteresis) {
    b = *smoothing;
    thinFactor = *thinning;
    window_size = *window;
    ratio = *frac;
    do_hysteresis = *hysteresis;

    const int W = *w, H = *h, D = *depth;
    const Run run = detect_over_picture(img, W, H, D);
    if (run == Run::no_memory) edges = nullptr;
    if (run != Run::not_taken) return;
    int *padded = embed(img, 25, w, h, depth);
    if (padded == nullptr) return;  // extents untouched
    const FreeOnExit own_padded{padded};
    const int Wp = *w, Hp = *h;

    std::size_t n;
    Scratch<int> map;
    if (!image_size(Wp, Hp, D, &n) || !map.allocate(n, true) ||
        !shen_castan_aux_checked(padded, Wp, Hp, D, map.get())) {
        edges = nullptr;
        *w = W;
        *h = H;
        return;
    }
    int *result = debed(map.release(), 25, w, h, depth);
    edges = nullptr;  // debed released the edge map
    if (result == nullptr) {
        *w = W;
        *h = H;
        return;
    }
    std::size_t count;
    if (image_size(W, H, D, &count) && count != 0)
        std::memcpy(img, result, count * sizeof(int));
    std::free(result);
}

}  // extern "C"
