// Plain transcriptions of the four classifiers for the equivalence and
// timing tests: straightforward loops over pixels and centres in storage
// order, one pixel vector reused for the whole pass, their own cluster
// set and k-d tree, and none of the library's routines except the running
// mean and standard deviation (mean_it, sd_it).
#ifndef VELLUMAR_TEST_CLUSTERING_PLAIN_H
#define VELLUMAR_TEST_CLUSTERING_PLAIN_H

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Vellumar.h"
#include "reference.h"

namespace plain {

using Centres = std::vector<std::vector<int>>;

// Squares and sums in unsigned arithmetic, so a large total wraps instead of being signed
// overflow. The subtraction itself is done in int and must fit there. (10, 20) against (13, 24)
// gives 9 + 16 = 25; samples in 0..255 add at most 65025 per channel.
inline int sqd(const int *a, const int *b, int d) {
    unsigned s = 0;
    for (int i = 0; i < d; ++i) {
        const unsigned diff = static_cast<unsigned>(a[i] - b[i]);
        s += diff * diff;
    }
    return static_cast<int>(s);
}

// Statistics of one pass over the pixels. Callers build a fresh one per pass, feed it through
// add() while the centres stand still, and move the centres with update() once every pixel is in.
struct Pass {
    std::vector<std::vector<float>> mean;
    std::vector<int> count;
    Pass(int k, int d) : mean(k, std::vector<float>(d, 0.0f)), count(k, 0) {}
    void add(int l, const std::vector<int> &v) {
        // count[l] is the number of members before v, and every channel must see that same number,
        // so it is raised only after the loop.
        for (size_t c = 0; c < v.size(); ++c) mean[l][c] = mean_it(mean[l][c], count[l], v[c]);
        ++count[l];
    }
    // Truncates each mean toward zero, so 12.9 becomes 12. A cluster that got no pixel still has
    // mean 0, which sends its centre to 0 in every channel. The return value tells the caller
    // whether another pass could change anything.
    bool update(Centres &centres) const {
        bool changed = false;
        for (size_t l = 0; l < centres.size(); ++l)
            for (size_t c = 0; c < centres[l].size(); ++c) {
                const int m = static_cast<int>(mean[l][c]);
                if (centres[l][c] != m) {
                    centres[l][c] = m;
                    changed = true;
                }
            }
        return changed;
    }
};

// Channels are stored as whole planes of n samples: with n = 100, channel 2 of pixel 7 is at 207.
// v must already hold d elements, since it is overwritten in place and never resized.
inline void load(const std::vector<int> &img, long n, int d, long p, std::vector<int> &v) {
    for (int c = 0; c < d; ++c) v[c] = img[p + n * c];
}

// A negative best means nothing has been measured yet. The strict comparison keeps the lowest
// index on ties, and an empty set gives label 0 with distance -1.
inline int nearest(const std::vector<int> &v, const Centres &c, int *dist) {
    int best = -1, label = 0;
    for (size_t l = 0; l < c.size(); ++l) {
        const int e = sqd(v.data(), c[l].data(), static_cast<int>(v.size()));
        if (best < 0 || e < best) {
            best = e;
            label = static_cast<int>(l);
        }
    }
    *dist = best;
    return label;
}

// Draws the start centres from the current std::rand state, so the caller must seed first for a
// repeatable result. With passes below 1 the output stays all zero.
inline std::vector<int> kmeans(const std::vector<int> &img, int w, int h, int d, int k, int passes) {
    const long n = static_cast<long>(w) * h;
    Centres c = ref::start_centres(img, w, h, d, k);
    std::vector<int> out(img.size()), v(d);
    for (int i = 1; i <= passes; ++i) {
        Pass pass(k, d);
        for (long p = 0; p < n; ++p) {
            load(img, n, d, p, v);
            int dist;
            const int l = nearest(v, c, &dist);
            // Painted with the centres this pass measured against. The update that follows does
            // not touch out, so after the last pass the image shows the centres from before that
            // final move.
            for (int ch = 0; ch < d; ++ch) out[p + n * ch] = c[l][ch];
            pass.add(l, v);
        }
        // With no centre moved, another pass would repeat the same labels and means.
        if (!pass.update(c)) break;
    }
    return out;
}

// Keeps a label and a distance per pixel across passes, so that a pixel whose centre has not
// drifted away can skip the search over all centres.
inline std::vector<int> kmeans_memory(const std::vector<int> &img, int w, int h, int d, int k,
                                      int passes) {
    const long n = static_cast<long>(w) * h;
    Centres c = ref::start_centres(img, w, h, d, k);
    std::vector<int> label(n, 0), memory(n, 0), v(d);
    for (int t = 0; t < passes; ++t) {
        Pass pass(k, d);
        for (long p = 0; p < n; ++p) {
            load(img, n, d, p, v);
            // With a single channel the remembered distance counts as 0, so the search is skipped
            // only when the pixel equals its centre exactly.
            const int remembered = d >= 2 ? memory[p] : 0;
            // From the third pass on, a pixel keeps its label if its centre is now no farther than
            // the remembered distance. With 50 remembered, a distance of 36 keeps the label and 64
            // forces a new search. A skipped search leaves the old distance in memory, even if
            // another centre has come nearer.
            if (!(t >= 2 && remembered >= sqd(v.data(), c[label[p]].data(), d)))
                label[p] = nearest(v, c, &memory[p]);
            pass.add(label[p], v);
        }
        if (!pass.update(c)) break;
    }
    // Painted once after the loop, so the colours are the centres after the last update, unlike in
    // kmeans, which paints before it.
    std::vector<int> out(img.size());
    for (long p = 0; p < n; ++p)
        for (int ch = 0; ch < d; ++ch) out[p + n * ch] = c[label[p]][ch];
    return out;
}

// A k-d tree over the centres, by plain insertion into the cube [0, 255]^d.
struct Tree {
    // left and right are indices into nodes, -1 for no child; id is the index of the centre and
    // axis the channel this node splits on.
    struct Node {
        int id, axis, left = -1, right = -1;
    };
    // A reference, not a copy: the centres must outlive the tree and stay unchanged while it is
    // searched.
    const Centres &c;
    int d;
    std::vector<Node> nodes;

    // The strict comparison gives ties to the lowest channel, so the root, whose box is the full
    // cube, splits on channel 0.
    static int widest(const std::vector<int> &lo, const std::vector<int> &hi) {
        int best = 0;
        for (size_t i = 1; i < lo.size(); ++i)
            if (hi[i] - lo[i] > hi[best] - lo[best]) best = static_cast<int>(i);
        return best;
    }

    // Each centre walks down from the root while lo and hi shrink to the box it lands in, and its
    // node then splits the widest side of that box. In two channels, with a root value of 100, a
    // centre at 40 goes left into [0, 100] x [0, 255] and splits on channel 1. Equal values go
    // left.
    Tree(const Centres &centres, int dims) : c(centres), d(dims) {
        for (size_t l = 0; l < c.size(); ++l) {
            std::vector<int> lo(d, 0), hi(d, 255);
            int *link = nullptr;
            int at = nodes.empty() ? -1 : 0;
            while (at >= 0) {
                Node &nd = nodes[at];
                const int v = c[nd.id][nd.axis];
                if (c[l][nd.axis] <= v) {
                    hi[nd.axis] = v;
                    link = &nd.left;
                } else {
                    lo[nd.axis] = v;
                    link = &nd.right;
                }
                at = *link;
            }
            // The link must be written before push_back: it points into nodes, and growing the
            // vector may move the elements. The current size is the index the new node is about to
            // get.
            if (link != nullptr) *link = static_cast<int>(nodes.size());
            nodes.push_back(Node{static_cast<int>(l), widest(lo, hi)});
        }
    }

    // Clamps q into the box and compares the squared distance to that point with r2. For a side
    // [0, 100] and q = 130 the side adds 900. Equality counts as within, so a box just touching
    // the radius is still searched.
    bool within(const std::vector<int> &lo, const std::vector<int> &hi, int r2, const int *q) const {
        long s = 0;
        for (int i = 0; i < d; ++i) {
            const int p = q[i] <= lo[i] ? lo[i] : std::min(q[i], hi[i]);
            s += static_cast<long>(q[i] - p) * (q[i] - p);
        }
        return s <= r2;
    }

    // Returns the index of the nearest node in the subtree at `at` and puts its squared distance
    // in *found. *best is the smallest distance seen so far in the whole search and serves as the
    // pruning radius. lo and hi describe the subtree's box; they are narrowed in place for each
    // child and restored afterwards.
    int search(int at, const int *q, int *best, int *found, std::vector<int> &lo, std::vector<int> &hi) const {
        const Node &nd = nodes[at];
        const int dist = sqd(q, c[nd.id].data(), d);
        const int a = nd.axis, v = c[nd.id][a];
        const bool right = q[a] > v;
        const int near = right ? nd.right : nd.left, far = right ? nd.left : nd.right;
        int answer;
        if (near >= 0) {
            // Going right raises the lower side of the box to the split value, going left lowers
            // the upper side.
            int &bound = right ? lo[a] : hi[a];
            const int saved = bound;
            bound = v;
            answer = search(near, q, best, found, lo, hi);
            bound = saved;
        } else {
            // With no child on the query's side, this node is the provisional answer, so *found is
            // set before the far side is considered.
            answer = at;
            *found = dist;
        }
        if (*best < 0 || *best >= *found) *best = *found;
        if (far >= 0) {
            int &bound = right ? hi[a] : lo[a];
            const int saved = bound;
            bound = v;
            // The far subtree is entered only if its box reaches into the current radius. Its
            // result must be strictly nearer to win, so a tie stays with the near side.
            if (within(lo, hi, *best, q)) {
                int f = -1;
                const int r = search(far, q, best, &f, lo, hi);
                if (*found < 0 || f < *found) {
                    answer = r;
                    *found = f;
                }
            }
            bound = saved;
        }
        // The node itself is compared last and also loses ties. Of two equal centres the later one
        // can therefore be returned, where the linear scan would give the lower index.
        if (*found < 0 || dist < *found) {
            answer = at;
            *found = dist;
            *best = dist;
        }
        return answer;
    }

    // Needs at least one centre, as the search starts at node 0. The starting box must be the same
    // cube the constructor used, and the centres must lie inside it for the pruning to hold.
    int nearest(const int *q) const {
        std::vector<int> lo(d, 0), hi(d, 255);
        int best = -1, found = -1;
        return nodes[search(0, q, &best, &found, lo, hi)].id;
    }
};

inline std::vector<int> kdtree_kmeans(const std::vector<int> &img, int w, int h, int d, int k,
                                      int passes) {
    const long n = static_cast<long>(w) * h;
    Centres c = ref::start_centres(img, w, h, d, k);
    std::vector<int> out(img.size()), v(d);
    for (int i = 1; i <= passes; ++i) {
        // Rebuilt for every pass, because update() moves the centres that the tree refers to and
        // its splits depend on their values.
        const Tree tree(c, d);
        Pass pass(k, d);
        for (long p = 0; p < n; ++p) {
            load(img, n, d, p, v);
            const int l = tree.nearest(v.data());
            for (int ch = 0; ch < d; ++ch) out[p + n * ch] = c[l][ch];
            pass.add(l, v);
        }
        if (!pass.update(c)) break;
    }
    return out;
}

// ISODATA in a cluster set of 2k + 2 slots.
class Isodata {
public:
    // dist serves twice: clusters closer than it are merged, and a split is kept only if its
    // halves lie at least 1.1 times as far apart. spread is the deviation a channel must exceed to
    // be split. passes bounds the assignments within one of the iterations.
    struct Params {
        int k = 3;
        float dist = 5.0f;
        int min_size = 1;
        float spread = 0.0f;
        int passes = 10, merges = 2, iterations = 10;
    };

    std::vector<int> run(const std::vector<int> &image, int w, int h, int depth, const Params &p) {
        img = &image;
        n = static_cast<long>(w) * h;
        d = depth;
        // split() briefly holds two extra clusters before dropping one or both. It runs with at
        // most 2k - 1 live, so 2k + 1 slots are in use at the peak: 7 of 8 for k = 3.
        const int cap = 2 * p.k + 2;
        value.assign(cap, {});
        mean.assign(cap, {});
        sd.assign(cap, {});
        live.assign(cap, false);
        length.assign(cap, 0);
        count = 0;
        std::vector<int> out(image.size()), v(d);
        for (int i = 0; i < p.k; ++i) {
            // Same two draws in the same order as ref::start_centres, so equal seeds pick equal
            // pixels.
            const int r1 = ref::draw(), r2 = ref::draw();
            const long x = static_cast<long>(w) * r1 / 32768, y = static_cast<long>(h) * r2 / 32768;
            load(image, n, d, x * h + y, v);
            add_cluster(i, v);
        }
        bool labelled = false;
        for (int t = 0; t < p.iterations; ++t) {
            if (p.passes >= 1) {
                for (int j = 1;; ++j) {
                    assign(out);
                    labelled = true;
                    // Leaves before restart(), so the means, deviations and counts of the last
                    // assignment survive for the deletion, merge and split steps below.
                    if (j >= p.passes || !changed()) break;
                    restart();
                }
            }
            for (int id : ids())
                if (length[id] < p.min_size) del(id);
            bool ch = changed();
            if (count >= 2 * p.k) {
                if (p.merges > 0) merge(p.dist, p.merges, out);
                ch = changed();
            }
            // For k = 3, one cluster or none triggers a split in any round, while up to five do so
            // only in odd rounds.
            if (count <= p.k / 2 || (t % 2 == 1 && count < 2 * p.k)) {
                split(p.dist, p.spread, out);
                ch = changed();
            }
            if (!ch) break;
        }
        // Labels of clusters that are gone take the nearest survivor.
        const std::vector<int> alive = ids();
        for (long q = 0; q < n; ++q) {
            // The first n entries of out hold labels until now. Each is read before its own pixel
            // is painted, and the other channels lie beyond n, so no unread label is overwritten.
            const int label = out[q];
            std::vector<int> centre(d, 0);
            if (labelled && label >= 0 && label < cap && live[label]) {
                centre = value[label];
            } else if (!alive.empty()) {
                load(image, n, d, q, v);
                int best = -1;
                for (int id : alive) {
                    const int e = sqd(v.data(), value[id].data(), d);
                    if (best < 0 || e < best) {
                        best = e;
                        centre = value[id];
                    }
                }
            }
            for (int c = 0; c < d; ++c) out[q + n * c] = centre[c];
        }
        return out;
    }

private:
    const std::vector<int> *img = nullptr;
    long n = 0;
    int d = 0, count = 0;
    std::vector<std::vector<int>> value;
    std::vector<std::vector<float>> mean, sd;
    std::vector<bool> live;
    std::vector<int> length;

    // Returns a snapshot in ascending order, so callers can delete clusters while looping over it,
    // and ties go to the lowest id.
    std::vector<int> ids() const {
        std::vector<int> r;
        for (size_t id = 0; id < live.size(); ++id)
            if (live[id]) r.push_back(static_cast<int>(id));
        return r;
    }
    int next_id() const {
        for (size_t id = 0; id < live.size(); ++id)
            if (!live[id]) return static_cast<int>(id);
        return static_cast<int>(live.size());
    }
    void add_cluster(int id, const std::vector<int> &v) {
        value[id] = v;
        mean[id].assign(d, 0.0f);
        sd[id].assign(d, 0.0f);
        length[id] = 0;
        live[id] = true;
        ++count;
    }
    // Only the slot's flag and length are cleared; pixels may still carry the id, which run()
    // resolves when painting.
    void del(int id) {
        if (!live[id]) return;
        live[id] = false;
        length[id] = 0;
        --count;
    }
    // The deviation step needs the mean from before and after this sample as well as the old
    // length, so the old mean is saved and the length raised last.
    void add_member(int id, const std::vector<int> &x) {
        const int len = length[id];
        for (int c = 0; c < d; ++c) {
            const float old = mean[id][c];
            mean[id][c] = mean_it(old, len, x[c]);
            sd[id][c] = sd_it(sd[id][c], len, x[c], old, mean[id][c]);
        }
        length[id] = len + 1;
    }
    bool changed() const {
        for (int id : ids())
            for (int c = 0; c < d; ++c)
                if (value[id][c] != static_cast<int>(mean[id][c])) return true;
        return false;
    }
    void restart() {
        for (int id : ids()) {
            for (int c = 0; c < d; ++c) {
                value[id][c] = static_cast<int>(mean[id][c]);
                mean[id][c] = sd[id][c] = 0.0f;
            }
            length[id] = 0;
        }
    }
    void assign(std::vector<int> &labels) {
        const std::vector<int> alive = ids();
        std::vector<int> v(d);
        int label = 0;
        for (long p = 0; p < n; ++p) {
            load(*img, n, d, p, v);
            int best = -1;
            for (int id : alive) {
                const int e = sqd(v.data(), value[id].data(), d);
                if (best < 0 || e < best) {
                    best = e;
                    label = id;
                }
            }
            if (!alive.empty()) add_member(label, v);
            labels[p] = label;
        }
    }
    void merge(float threshold, int max_merges, std::vector<int> &labels) {
        std::vector<int> v(d);
        for (int merges = 0; merges < max_merges; ++merges) {
            const std::vector<int> alive = ids();
            int from = -1, into = -1;
            for (size_t i = 0; i + 1 < alive.size() && from < 0; ++i)
                for (size_t j = i + 1; j < alive.size(); ++j) {
                    const int s = sqd(value[alive[i]].data(), value[alive[j]].data(), d);
                    // The distance is truncated to an integer before the comparison: a squared
                    // distance of 24 counts as 4 and merges under a threshold of 5, while 34
                    // counts as 5 and does not.
                    const int dist = s > 0 ? static_cast<int>(std::sqrt(static_cast<double>(s))) : 0;
                    if (threshold > dist) {
                        from = alive[i];
                        into = alive[j];
                        break;
                    }
                }
            if (from < 0) return;
            // The lower id dissolves into the higher one. Its pixels are added to the survivor's
            // statistics one by one, but the survivor's centre stays put, so the next round
            // compares the same value.
            for (long p = 0; p < n; ++p)
                if (labels[p] == from) {
                    labels[p] = into;
                    load(*img, n, d, p, v);
                    add_member(into, v);
                }
            del(from);
        }
    }
    // Takes the first cluster, in id order, with a channel whose deviation exceeds the threshold,
    // and divides its pixels at that channel's mean.
    void split(float dist_threshold, float sd_threshold, std::vector<int> &labels) {
        int c = -1, channel = -1;
        for (int id : ids()) {
            for (int ch = 0; ch < d && c < 0; ++ch)
                if (sd[id][ch] > sd_threshold) {
                    c = id;
                    channel = ch;
                }
            if (c >= 0) break;
        }
        if (c < 0) return;
        const std::vector<int> zeros(d, 0);
        const int e = next_id();
        add_cluster(e, zeros);
        // Must come after add_cluster(e), which marks the first slot as taken; otherwise both
        // halves would get the same id.
        const int f = next_id();
        add_cluster(f, zeros);
        std::vector<int> v(d);
        for (long p = 0; p < n; ++p) {
            if (labels[p] != c) continue;
            const int target = (*img)[p + n * channel] >= static_cast<double>(mean[c][channel]) ? e : f;
            load(*img, n, d, p, v);
            add_member(target, v);
            labels[p] = target;
        }
        double s = 0;
        for (int ch = 0; ch < d; ++ch) {
            const double diff = static_cast<double>(mean[e][ch]) - mean[f][ch];
            s += diff * diff;
        }
        const double dd = static_cast<float>(std::sqrt(s));
        // With a threshold of 5, halves whose means are 5.4 apart are undone and those 6 apart are
        // kept. Undoing only needs the labels put back, because the statistics of c were not
        // touched.
        if (1.1 * static_cast<double>(dist_threshold) > dd) {
            del(e);
            del(f);
            for (long p = 0; p < n; ++p)
                if (labels[p] == e || labels[p] == f) labels[p] = c;
        } else {
            del(c);
        }
    }
};

}  // namespace plain

#endif
