// k-means classification: the centre table, the plain pass that compares
// every pixel with every centre, and the pass that remembers each pixel's
// distance to its centre and skips the search while it has not grown.
#include "clustering/accumulate.h"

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

// Writes the centres of labels[0 .. count-1] into out, channel plane by
// channel plane (out points at the first pixel's channel 0).
template <int DD>
void write_centres(const int *labels, std::size_t count, const int *block, int depth,
                   std::size_t plane, int *out) {
    const int d = DD > 0 ? DD : depth;
    for (int c = 0; c < d; ++c) {
        int *dst = out + plane * static_cast<std::size_t>(c);
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = block[static_cast<std::ptrdiff_t>(labels[i]) * d + c];
    }
}

// One plain pass; -1 when its scratch cannot be allocated (nothing is
// written then), else 1 when some centre changed and 0 otherwise. The
// labels of a chunk are found block by block, then the chunk's members
// are added to the running means.
template <int DD>
int plain_pass_t(const int *image, std::size_t n, int depth, int k, int **centres, int *out) {
    const int d = DD > 0 ? DD : depth;
    Scratch<int> block, soa;
    PassMeans means;
    if (!pack_centres(centres, k, d, &block) || !pack_centres_soa(centres, k, d, &soa) ||
        !means.allocate(k, d))
        return -1;
    int best[kNearestBlock], tie[kNearestBlock];
    int *labels = means.labels();
    in_chunks(
        means, image, n,
        [&](std::size_t q0, std::size_t b0, std::size_t m) {
            nearest_block(image + q0, n, d, m, soa.get(), k, labels + b0, best, tie);
            write_centres<DD>(labels + b0, m, block.get(), d, n, out + q0);
        },
        [&](std::size_t) { return labels; });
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
    Scratch<int> soa;
    PassMeans means;
    if (!pack_centres_soa(centres, k, d, &soa) || !means.allocate(k, d)) return -1;
    int *memory = d >= 2 ? out + n : nullptr;
    int found[kNearestBlock], best[kNearestBlock];
    int tie[kNearestBlock];
    int keep[kNearestBlock];
    in_chunks(
        means, image, n,
        [&](std::size_t q0, std::size_t, std::size_t m) {
            // Which pixels keep their label; the block is searched only
            // when some pixel does not.
            bool search = pass < 2;
            if (pass >= 2) {
                keep_block(image + q0, n, d, m, soa.get(), k, out + q0,
                           memory != nullptr ? memory + q0 : nullptr, keep);
                for (std::size_t i = 0; i < m; ++i) search = search || keep[i] == 0;
            } else {
                for (std::size_t i = 0; i < m; ++i) keep[i] = 0;
            }
            if (!search) return;
            nearest_block(image + q0, n, d, m, soa.get(), k, found, best, tie);
            for (std::size_t i = 0; i < m; ++i) {
                if (keep[i] != 0) continue;
                out[q0 + i] = found[i];
                if (memory != nullptr) memory[q0 + i] = best[i];
            }
        },
        [&](std::size_t p0) { return out + p0; });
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
