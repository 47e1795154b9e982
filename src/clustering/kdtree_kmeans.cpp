// k-means whose nearest-centre search runs in a k-d tree over the
// centres, rebuilt from the current centres at the start of every pass.
#include "clustering/internal.h"

namespace vellumar {
namespace detail {
namespace {

// One pass; -1 when its scratch cannot be allocated (nothing is written
// then), else 1 when some centre changed and 0 otherwise.
int tree_pass(const int *image, std::size_t n, int d, int k, int **centres, int *out) {
    const std::size_t dims = static_cast<std::size_t>(d);
    Scratch<int> lower, upper, v;
    PassMeans means;
    KdSearch search;
    if (!lower.allocate(dims) || !upper.allocate(dims) || !v.allocate(dims) ||
        !means.allocate(k, d) || !search.reserve(static_cast<std::size_t>(k) + 1))
        return -1;
    auto reset = [&]() {
        for (std::size_t c = 0; c < dims; ++c) {
            lower[c] = 0;
            upper[c] = 255;
        }
    };
    kdtree *tree = kdtree_create(d, lower.get(), upper.get());
    if (tree == nullptr) return -1;
    std::size_t depth = 0;
    for (int l = 0; l < k; ++l) {
        reset();
        std::size_t level;
        if (!kd_insert(tree, l, centres[l], lower.get(), upper.get(), &level)) {
            kdtree_destroy(tree);
            return -1;
        }
        if (level > depth) depth = level;
    }
    reset();
    search.known_depth(depth);

    // The search returns a centre at the smallest squared distance; its
    // precedence matters only where several centres share that distance.
    // So when every centre lies in the cube [0, 255]^d (each cell then
    // holds the points of its subtree and the search is exact) and the
    // pixel's samples lie in 0..255 too (no distance wraps), a pixel with
    // a single nearest centre takes the one the block search found; the
    // others are searched in the tree. The query starts from the cube
    // every time; the search restores the corners on its way back.
    bool in_cube = d <= 4096;
    for (int l = 0; l < k && in_cube; ++l)
        for (int c = 0; c < d; ++c)
            if (static_cast<unsigned>(centres[l][c]) > 255u) in_cube = false;
    Scratch<int> soa;
    if (!pack_centres_soa(centres, k, d, &soa)) {
        kdtree_destroy(tree);
        return -1;
    }
    int labels[kNearestBlock], best[kNearestBlock], tie[kNearestBlock];
    for (std::size_t p0 = 0; p0 < n; p0 += kNearestBlock) {
        const std::size_t count = n - p0 < kNearestBlock ? n - p0 : kNearestBlock;
        if (in_cube) nearest_block(image + p0, n, d, count, soa.get(), k, labels, best, tie);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t p = p0 + i;
            gather(image, n, d, p, v.get());
            bool direct = in_cube && tie[i] == 0;
            for (int c = 0; c < d && direct; ++c) direct = static_cast<unsigned>(v[c]) <= 255u;
            int label;
            if (direct) {
                label = labels[i];
            } else {
                const kdnode *answer;
                int bst = -1, found = -1;
                search.run(tree->root, v.get(), &bst, d, lower.get(), upper.get(), &answer, &found);
                label = answer->id;
            }
            const int *centre = centres[label];
            for (int c = 0; c < d; ++c) out[p + n * static_cast<std::size_t>(c)] = centre[c];
            means.add(label, v.get(), d);
        }
    }
    kdtree_destroy(tree);
    return means.update(centres, k, d);
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

int kdtree_kmeans_it(int *image, int w, int h, int d, int k, int **centres, int unused, int *out) {
    (void)unused;
    std::size_t n;
    if (centres == nullptr || k < 1 || !pixel_extents(w, h, d, &n)) return 0;
    return tree_pass(image, n, d, k, centres, out) == 1 ? 1 : 0;
}

void kdtree_kmeans(int *image, int *w, int *h, int *d, int *k, int *max_passes, int *unused,
                   int *out) {
    (void)unused;
    run_passes(image, w, h, d, k, max_passes, out, tree_pass);
}

}  // extern "C"
