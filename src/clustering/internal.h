// Helpers shared by the clustering units: pixel gathering, the nearest
// centre search over a contiguous centre block, running means of a pass,
// and the k-d tree search engine. Hidden; nothing here is exported.
#ifndef VELLUMAR_CLUSTERING_INTERNAL_H
#define VELLUMAR_CLUSTERING_INTERNAL_H

#include "Vellumar.h"
#include "core/internal.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// Squared distance in 32-bit wrap-around arithmetic (no signed overflow).
inline int sqd32(const int *a, const int *b, std::ptrdiff_t n) {
    std::uint32_t s = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::uint32_t diff = static_cast<std::uint32_t>(a[i]) - static_cast<std::uint32_t>(b[i]);
        s += diff * diff;
    }
    return static_cast<int>(s);
}

// Running mean of n values extended by x: m + (x - m) / (n + 1) in double,
// rounded to float.
inline float mean_step(float m, int n, int x) {
    const double md = m;
    return static_cast<float>(md + (static_cast<double>(x) - md) / (static_cast<double>(n) + 1.0));
}

// Running sample standard deviation after the (n+1)-th value, with the
// variance rounded to float before its root is taken.
inline float sd_step(float s, int n, float m_old, float m_new) {
    if (n <= 0) return 0.0f;
    const double sd = s, dn = n;
    const double diff = static_cast<double>(m_new) - static_cast<double>(m_old);
    const double v = sd * ((1.0 - 1.0 / dn) * sd) + diff * ((dn + 1.0) * diff);
    const float vf = static_cast<float>(v);
    return static_cast<float>(std::sqrt(static_cast<double>(vf)));
}

// Adds x as a member of live slot id: running mean and sd per component,
// then the member count (saturating rather than overflowing).
inline void add_member(ClusterSet *cs, int id, const int *x) {
    float *mean = cs->mean[id];
    float *sd = cs->sd[id];
    const int n = cs->length[id];
    for (int c = 0; c < cs->dimension; ++c) {
        const float old = mean[c];
        mean[c] = mean_step(old, n, x[c]);
        sd[c] = sd_step(sd[c], n, old, mean[c]);
    }
    if (n < INT32_MAX) cs->length[id] = n + 1;
}

// Truncated mean of one component as the new centre value.
inline int trunc_mean(float m) { return trunc_to_int(static_cast<double>(m)); }

// Extents of a classification call: N pixels of D channels, both >= 1, and
// N * D samples addressable; false otherwise.
inline bool pixel_extents(int w, int h, int d, std::size_t *n) {
    std::size_t total;
    if (w < 1 || h < 1 || d < 1 || !image_size(w, h, d, &total)) return false;
    if (total > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(int)) return false;
    *n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    return true;
}

// Copies the vector of pixel p (channels at p, p + n, ...) into v.
inline void gather(const int *image, std::size_t n, int d, std::size_t p, int *v) {
    for (int c = 0; c < d; ++c) v[c] = image[p + n * static_cast<std::size_t>(c)];
}

// Index of the nearest of k centres stored contiguously (k x d ints):
// the first strictly smaller distance wins, so ties go to the lowest index.
// best starts "unset" (-1) exactly as the classifiers state it.
inline int nearest_centre(const int *v, const int *block, int k, int d, int *best_out) {
    int best = -1, label = 0;
    for (int l = 0; l < k; ++l) {
        const int dist = sqd32(v, block + static_cast<std::ptrdiff_t>(l) * d, d);
        if (best < 0 || dist < best) {
            best = dist;
            label = l;
        }
    }
    *best_out = best;
    return label;
}

// Pixels searched together by nearest_block.
constexpr std::size_t kNearestBlock = 256;

// For count <= kNearestBlock consecutive pixels whose channel-0 samples
// start at first (channel c at first + plane * c): the label and squared
// distance of the nearest of k centres, exactly as nearest_centre finds
// them, and tie = 1 when another centre lies at that same distance.
// soa holds the centres channel by channel: soa[c * k + l].
void nearest_block(const int *first, std::size_t plane, int d, std::size_t count,
                   const int *soa, int k, int *label, int *best, int *tie);

// For the same block: keep[i] = 1 when labels[i] is one of the k centres
// and remembered[i] (0 for every pixel when remembered is null) is at
// least the squared distance to it, else 0.
void keep_block(const int *first, std::size_t plane, int d, std::size_t count, const int *soa,
                int k, const int *labels, const int *remembered, int *keep);

// Copies k centres channel by channel (soa[c * k + l]).
bool pack_centres_soa(int *const *centres, int k, int d, Scratch<int> *soa);

// Per-pass accumulators of the k-means variants: k member counts and k x d
// float running means, all starting at zero.
class PassMeans {
public:
    bool allocate(int k, int d) {
        std::size_t kd;
        return mul_size(static_cast<std::size_t>(k), static_cast<std::size_t>(d), &kd) &&
               count_.allocate(static_cast<std::size_t>(k), true) && mean_.allocate(kd, true);
    }
    void add(int label, const int *v, int d) {
        float *m = mean_.get() + static_cast<std::ptrdiff_t>(label) * d;
        const int n = count_[label];
        for (int c = 0; c < d; ++c) m[c] = mean_step(m[c], n, v[c]);
        if (n < INT32_MAX) count_[label] = n + 1;
    }
    // Moves every centre to its truncated mean; 1 when any component moved.
    int update(int **centres, int k, int d) const {
        int changed = 0;
        for (int l = 0; l < k; ++l) {
            const float *m = mean_.get() + static_cast<std::ptrdiff_t>(l) * d;
            for (int c = 0; c < d; ++c) {
                const int t = trunc_mean(m[c]);
                if (centres[l][c] != t) {
                    centres[l][c] = t;
                    changed = 1;
                }
            }
        }
        return changed;
    }

private:
    Scratch<int> count_;
    Scratch<float> mean_;
};

// Copies k centres into one contiguous block of k x d ints.
inline bool pack_centres(int *const *centres, int k, int d, Scratch<int> *block) {
    std::size_t kd;
    if (!mul_size(static_cast<std::size_t>(k), static_cast<std::size_t>(d), &kd) ||
        !block->allocate(kd))
        return false;
    for (int l = 0; l < k; ++l)
        std::memcpy(block->get() + static_cast<std::ptrdiff_t>(l) * d, centres[l],
                    sizeof(int) * static_cast<std::size_t>(d));
    return true;
}

// A new centre table of k random pixel vectors (two draws per centre:
// column, then row); null when k, D or W*H is below 1 or memory runs out.
int **make_centres(const int *image, int w, int h, int d, int k);

// Reads the common arguments of the k-means drivers; false when there is
// nothing to do (k, D, W*H or the pass limit below 1).
inline bool driver_args(const int *w, const int *h, const int *d, const int *k,
                        const int *max_passes, std::size_t *n) {
    return *k >= 1 && *max_passes >= 1 && pixel_extents(*w, *h, *d, n);
}

// Drives passes of a k-means variant from random starting centres until a
// pass changes no label (or cannot run) or the pass limit is reached.
// pass(image, n, d, k, centres, out) returns 1 when a label changed.
template <typename Pass>
void run_passes(int *image, const int *w, const int *h, const int *d, const int *k,
                const int *max_passes, int *out, Pass pass) {
    std::size_t n;
    if (!driver_args(w, h, d, k, max_passes, &n)) return;
    const int K = *k, D = *d, limit = *max_passes;
    int **centres = make_centres(image, *w, *h, D, K);
    if (centres == nullptr) return;
    for (int i = 1;; ++i) {
        const int changed = pass(image, n, D, K, centres, out);
        if (i >= limit || changed != 1) break;
    }
    clusters_destroy(centres, K);
}

// Nearest-neighbour search of a k-d tree with an explicit stack, visiting
// nodes in exactly the order of the recursive description (near child,
// then the far child if its cell is within the best distance, then the
// node itself), so that ties resolve identically. The cell arrays are
// narrowed on the way down and restored on the way up. The stack grows on
// demand; reserve the tree's node count to avoid any allocation while
// searching.
class KdSearch {
public:
    KdSearch() = default;
    KdSearch(const KdSearch &) = delete;
    KdSearch &operator=(const KdSearch &) = delete;
    ~KdSearch() { std::free(frames_); }

    // Makes room for a tree of the given depth; false when memory runs out.
    bool reserve(std::size_t depth);
    // Declares the depth of the trees searched from now on (nodes on the
    // longest path). Trees of at most kShallowDepth levels are searched by
    // plain recursion, deeper or unknown ones with the explicit stack; both
    // give the same answer.
    void known_depth(std::size_t depth) { depth_ = depth; }
    static constexpr std::size_t kShallowDepth = 256;
    // Searches the subtree of node whose cell is [lo, hi]. Returns false
    // only when the stack cannot grow; otherwise *answer is the nearest
    // node (null for a null node) and *found its squared distance.
    bool run(const kdnode *node, const int *query, int *best, int dims, int *lo, int *hi,
             const kdnode **answer, int *found);

private:
    template <int DD>
    bool run_t(const kdnode *node, const int *query, int *best, int dims, int *lo, int *hi,
               const kdnode **answer, int *found);

    struct Frame {
        const kdnode *node;
        const kdnode *answer;
        int found;
        int dist;
        int saved;         // bound replaced while a child is searched
        bool near_right;   // the near child is the right one
        unsigned char stage;
    };
    Frame *frames_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t depth_ = SIZE_MAX;
};

// Inserts a node for point (see kdtree_add); false, with the tree
// unchanged, when the node cannot be allocated. *depth receives the new
// node's level (1 for the root).
bool kd_insert(kdtree *tree, int id, int *point, int *lo, int *hi, std::size_t *depth);

}  // namespace detail
}  // namespace vellumar

#endif
