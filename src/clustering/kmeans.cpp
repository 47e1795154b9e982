// k-means classification: the centre table, the plain pass that compares
// every pixel with every centre, and the pass that remembers each pixel's
// distance to its centre and skips the search while it has not grown.
#include "clustering/internal.h"

#include <cstdlib>

namespace vellumar {
namespace detail {

int **make_centres(const int *image, int w, int h, int d, int k) {
    std::size_t n;
    if (image == nullptr || k < 1 || !pixel_extents(w, h, d, &n)) return nullptr;
    Scratch<int *> table;
    if (!table.allocate(static_cast<std::size_t>(k), true)) return nullptr;
    const float scale = 3.0517578125e-05f;
    for (int l = 0; l < k; ++l) {
        const int r1 = draw15();
        const int r2 = draw15();
        const int x = trunc_to_int(static_cast<double>(w) * r1 * static_cast<double>(scale));
        const int y = trunc_to_int(static_cast<double>(h) * r2 * static_cast<double>(scale));
        Scratch<int> centre;
        if (!centre.allocate(static_cast<std::size_t>(d))) {
            for (int i = 0; i < l; ++i) std::free(table[static_cast<std::size_t>(i)]);
            return nullptr;
        }
        gather(image, n, d, static_cast<std::size_t>(x) * static_cast<std::size_t>(h) +
                                static_cast<std::size_t>(y), centre.get());
        table[static_cast<std::size_t>(l)] = centre.release();
    }
    return table.release();
}

namespace {

// One plain pass; -1 when its scratch cannot be allocated (nothing is
// written then), else 1 when some centre changed and 0 otherwise.
template <int DD>
int plain_pass_t(const int *image, std::size_t n, int depth, int k, int **centres, int *out) {
    const int d = DD > 0 ? DD : depth;
    Scratch<int> block, soa, v;
    PassMeans means;
    if (!pack_centres(centres, k, d, &block) || !pack_centres_soa(centres, k, d, &soa) ||
        !v.allocate(static_cast<std::size_t>(d)) || !means.allocate(k, d))
        return -1;
    int labels[kNearestBlock], best[kNearestBlock];
    int tie[kNearestBlock];
    for (std::size_t p0 = 0; p0 < n; p0 += kNearestBlock) {
        const std::size_t count = n - p0 < kNearestBlock ? n - p0 : kNearestBlock;
        nearest_block(image + p0, n, d, count, soa.get(), k, labels, best, tie);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t p = p0 + i;
            gather(image, n, d, p, v.get());
            const int label = labels[i];
            const int *centre = block.get() + static_cast<std::ptrdiff_t>(label) * d;
            for (int c = 0; c < d; ++c) out[p + n * static_cast<std::size_t>(c)] = centre[c];
            means.add(label, v.get(), d);
        }
    }
    return means.update(centres, k, d);
}

// One pass with distance memory (pass counted from 0); -1 when its
// scratch cannot be allocated. Plane 0 of out holds the labels, plane 1
// the remembered squared distances when there are two or more channels;
// with one channel the remembered distance is 0.
template <int DD>
int memory_pass_t(const int *image, std::size_t n, int depth, int k, int **centres, int *out,
                  int pass) {
    const int d = DD > 0 ? DD : depth;
    Scratch<int> block, soa, v;
    PassMeans means;
    if (!pack_centres(centres, k, d, &block) || !pack_centres_soa(centres, k, d, &soa) ||
        !v.allocate(static_cast<std::size_t>(d)) || !means.allocate(k, d))
        return -1;
    int *memory = d >= 2 ? out + n : nullptr;
    int labels[kNearestBlock], best[kNearestBlock];
    int tie[kNearestBlock];
    int keep[kNearestBlock];
    for (std::size_t p0 = 0; p0 < n; p0 += kNearestBlock) {
        const std::size_t count = n - p0 < kNearestBlock ? n - p0 : kNearestBlock;
        // Which pixels keep their label; the block is searched only when
        // some pixel does not.
        bool search = pass < 2;
        if (pass >= 2) {
            keep_block(image + p0, n, d, count, soa.get(), k, out + p0,
                       memory != nullptr ? memory + p0 : nullptr, keep);
            for (std::size_t i = 0; i < count; ++i) search = search || keep[i] == 0;
        } else {
            for (std::size_t i = 0; i < count; ++i) keep[i] = 0;
        }
        if (search) nearest_block(image + p0, n, d, count, soa.get(), k, labels, best, tie);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t p = p0 + i;
            gather(image, n, d, p, v.get());
            int label;
            if (keep[i] != 0) {
                label = out[p];
            } else {
                label = labels[i];
                out[p] = label;
                if (memory != nullptr) memory[p] = best[i];
            }
            means.add(label, v.get(), d);
        }
    }
    return means.update(centres, k, d);
}

// The passes with the channel count fixed at compile time for grey and
// colour images, so that the per-pixel loops unroll.
int plain_pass(const int *image, std::size_t n, int d, int k, int **centres, int *out) {
    switch (d) {
    case 1: return plain_pass_t<1>(image, n, d, k, centres, out);
    case 3: return plain_pass_t<3>(image, n, d, k, centres, out);
    default: return plain_pass_t<0>(image, n, d, k, centres, out);
    }
}

int memory_pass(const int *image, std::size_t n, int d, int k, int **centres, int *out, int pass) {
    switch (d) {
    case 1: return memory_pass_t<1>(image, n, d, k, centres, out, pass);
    case 3: return memory_pass_t<3>(image, n, d, k, centres, out, pass);
    default: return memory_pass_t<0>(image, n, d, k, centres, out, pass);
    }
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

int **clusters_init(int *image, int w, int h, int d, int k) {
    return make_centres(image, w, h, d, k);
}

int clusters_destroy(int **centres, int k) {
    if (centres == nullptr) return 0;
    for (int l = 0; l < k; ++l) std::free(centres[l]);
    std::free(centres);
    return 0;
}

int kmeans_it(int *image, int w, int h, int d, int k, int **centres, int unused, int *out) {
    (void)unused;
    std::size_t n;
    if (centres == nullptr || k < 1 || !pixel_extents(w, h, d, &n)) return 0;
    return plain_pass(image, n, d, k, centres, out) == 1 ? 1 : 0;
}

int kmeans_enhanced_it(int *image, int w, int h, int d, int k, int **centres, int unused, int *out,
                       int pass) {
    (void)unused;
    std::size_t n;
    if (centres == nullptr || k < 1 || !pixel_extents(w, h, d, &n)) return 0;
    return memory_pass(image, n, d, k, centres, out, pass) == 1 ? 1 : 0;
}

void kmeans(int *image, int *w, int *h, int *d, int *k, int *max_passes, int *unused, int *out) {
    (void)unused;
    run_passes(image, w, h, d, k, max_passes, out, plain_pass);
}

// With no completed pass there are no labels, and the output is left as
// it was (as it is when the pass limit is below 1).
void kmeans_enhanced(int *image, int *w, int *h, int *d, int *k, int *max_passes, int *unused,
                     int *out) {
    std::size_t n;
    if (!driver_args(w, h, d, k, max_passes, &n)) return;
    const int K = *k, D = *d, limit = *max_passes;
    (void)*unused;
    int **centres = make_centres(image, *w, *h, D, K);
    if (centres == nullptr) return;
    bool labelled = false;
    for (int t = 0;; ++t) {
        const int changed = memory_pass(image, n, D, K, centres, out, t);
        if (changed < 0) break;
        labelled = true;
        if (t + 1 >= limit || changed == 0) break;
    }
    if (labelled) {
        for (std::size_t p = 0; p < n; ++p) {
            const int *centre = centres[out[p]];
            for (int c = 0; c < D; ++c) out[p + n * static_cast<std::size_t>(c)] = centre[c];
        }
    }
    clusters_destroy(centres, K);
}

}  // extern "C"
