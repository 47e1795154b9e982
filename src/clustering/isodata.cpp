// ISODATA classification in a cluster set whose ids are the pixel labels:
// assignment passes, removal of small clusters, merging of close centres
// and splitting of spread clusters, iterated until nothing changes.
#include "clustering/internal.h"

#include <cstdlib>

namespace vellumar {
namespace detail {
namespace {

// The buffers a classification step needs, allocated once: the live ids,
// their centres packed contiguously, one pixel vector and a zero centre.
struct Work {
    const int *image = nullptr;
    std::size_t n = 0;  // pixels
    int d = 0;          // channels
    Scratch<int> ids, block, soa, v, zeros;

    bool allocate(const int *img, std::size_t pixels, int depth, const ClusterSet *cs) {
        image = img;
        n = pixels;
        d = depth;
        const std::size_t slots = cs->capacity > 0 ? static_cast<std::size_t>(cs->capacity) : 0;
        std::size_t cells;
        return mul_size(slots, static_cast<std::size_t>(depth), &cells) && ids.allocate(slots) &&
               block.allocate(cells) && soa.allocate(cells) && v.allocate(static_cast<std::size_t>(depth)) &&
               zeros.allocate(static_cast<std::size_t>(depth), true);
    }

    void pixel(std::size_t p) { gather(image, n, d, p, v.get()); }

    // Fills ids with the live ids ascending and returns how many there are.
    int live_ids(const ClusterSet *cs) {
        int m = 0;
        for (int id = 0; id < cs->capacity; ++id)
            if (cs->value[id] != nullptr) ids[static_cast<std::size_t>(m++)] = id;
        return m;
    }

    // Packs the centres of the first m ids into block, centre by centre,
    // and into soa, channel by channel (soa[c * m + i]).
    void pack(const ClusterSet *cs, int m) {
        for (int i = 0; i < m; ++i) {
            const int *src = cs->value[ids[static_cast<std::size_t>(i)]];
            int *dst = block.get() + static_cast<std::ptrdiff_t>(i) * d;
            for (int c = 0; c < d; ++c) {
                dst[c] = src[c];
                soa[static_cast<std::size_t>(c) * static_cast<std::size_t>(m) + static_cast<std::size_t>(i)] = src[c];
            }
        }
    }
};

// Extents of an image handed to a building block; false when there is
// nothing to work on.
bool block_extents(const int *image, int w, int h, int d, std::size_t *n) {
    return image != nullptr && pixel_extents(w, h, d, n);
}

bool is_live(const ClusterSet *cs, int id) {
    return id >= 0 && id < cs->capacity && cs->value[id] != nullptr;
}

// One assignment pass: the nearest live centre (lowest id on ties). With
// no live cluster every pixel gets label 0 and nothing is added.
void assign_pass(Work &w, ClusterSet *cs, int *labels) {
    const int m = w.live_ids(cs);
    w.pack(cs, m);
    int label = 0;
    int found[kNearestBlock], best[kNearestBlock], tie[kNearestBlock];
    for (std::size_t p0 = 0; p0 < w.n; p0 += kNearestBlock) {
        const std::size_t count = w.n - p0 < kNearestBlock ? w.n - p0 : kNearestBlock;
        if (m > 0) nearest_block(w.image + p0, w.n, w.d, count, w.soa.get(), m, found, best, tie);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t p = p0 + i;
            if (m > 0) {  // with none live, label 0 is free and nothing is added
                label = w.ids[static_cast<std::size_t>(found[i])];
                w.pixel(p);
                add_member(cs, label, w.v.get());
            }
            labels[p] = label;
        }
    }
}

void discard(Work &w, ClusterSet *cs, int min_size) {
    const int m = w.live_ids(cs);
    for (int i = 0; i < m; ++i) {
        const int id = w.ids[static_cast<std::size_t>(i)];
        if (cs->length[id] < min_size) delCluster(cs, id);
    }
}

// Finds the first pair (ascending ids, i outer) whose integer distance is
// below the threshold; false when there is none.
bool close_pair(Work &w, const ClusterSet *cs, float threshold, int *from, int *into) {
    const int m = w.live_ids(cs);
    const double limit = threshold;
    for (int i = 0; i + 1 < m; ++i) {
        const int a = w.ids[static_cast<std::size_t>(i)];
        for (int j = i + 1; j < m; ++j) {
            const int b = w.ids[static_cast<std::size_t>(j)];
            if (limit > static_cast<double>(int_distance(cs->value[a], cs->value[b], w.d))) {
                *from = a;
                *into = b;
                return true;
            }
        }
    }
    return false;
}

void merge_clusters(Work &w, ClusterSet *cs, float threshold, int max_merges, int *labels) {
    int merges = 0;
    int from, into;
    while (merges < max_merges && close_pair(w, cs, threshold, &from, &into)) {
        for (std::size_t p = 0; p < w.n; ++p) {
            if (labels[p] != from) continue;
            labels[p] = into;
            w.pixel(p);
            add_member(cs, into, w.v.get());
        }
        delCluster(cs, from);
        ++merges;
    }
}

// Splits the first cluster with a channel whose sd exceeds sd_threshold.
// When no two free slots can be had (a full set, or no memory for the new
// vectors) nothing is split.
void split_cluster(Work &w, ClusterSet *cs, float dist_threshold, float sd_threshold, int *labels) {
    const int m = w.live_ids(cs);
    int c = -1, channel = -1;
    for (int i = 0; i < m && c < 0; ++i) {
        const int id = w.ids[static_cast<std::size_t>(i)];
        for (int ch = 0; ch < w.d; ++ch) {
            if (cs->sd[id][ch] > sd_threshold) {
                c = id;
                channel = ch;
                break;
            }
        }
    }
    if (c < 0) return;

    const int e = getNextId(cs);
    if (e >= cs->capacity) return;
    addCluster(cs, e, w.zeros.get());
    if (!is_live(cs, e)) return;
    const int f = getNextId(cs);
    if (f >= cs->capacity) {
        delCluster(cs, e);
        return;
    }
    addCluster(cs, f, w.zeros.get());
    if (!is_live(cs, f)) {
        delCluster(cs, e);
        return;
    }

    const double cut = cs->mean[c][channel];
    const std::size_t plane = w.n * static_cast<std::size_t>(channel);
    for (std::size_t p = 0; p < w.n; ++p) {
        if (labels[p] != c) continue;
        const int target = static_cast<double>(w.image[p + plane]) >= cut ? e : f;
        w.pixel(p);
        add_member(cs, target, w.v.get());
        labels[p] = target;
    }

    const double factor = 1.1;
    const double dd = float_distance(cs->mean[e], cs->mean[f], w.d);
    if (factor * static_cast<double>(dist_threshold) > dd) {
        delCluster(cs, e);
        delCluster(cs, f);
        for (std::size_t p = 0; p < w.n; ++p)
            if (labels[p] == e || labels[p] == f) labels[p] = c;
    } else {
        delCluster(cs, c);
    }
}

// Writes every pixel's centre into all planes of out. A label that names
// no live cluster (or every label, when no pass ever ran) is replaced by
// the nearest surviving centre; with no survivor the pixel becomes 0.
void write_result(Work &w, const ClusterSet *cs, bool labelled, int *out) {
    const int m = w.live_ids(cs);
    w.pack(cs, m);
    for (std::size_t p = 0; p < w.n; ++p) {
        const int label = out[p];
        const int *src;
        if (labelled && is_live(cs, label)) {
            src = cs->value[label];
        } else if (m > 0) {
            w.pixel(p);
            int best;
            src = w.block.get() + static_cast<std::ptrdiff_t>(nearest_centre(w.v.get(), w.block.get(), m, w.d, &best)) * w.d;
        } else {
            src = w.zeros.get();
        }
        for (int c = 0; c < w.d; ++c) out[p + w.n * static_cast<std::size_t>(c)] = src[c];
    }
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void isodata(int *image, int *w, int *h, int *d, int *k, float *dist_thresh, int *min_size,
             float *sd_thresh, int *max_passes, int *max_merges, int *max_iter, int *out) {
    const int W = *w, H = *h, D = *d, K = *k;
    std::size_t n;
    if (K < 1 || !pixel_extents(W, H, D, &n)) return;
    const float dist_threshold = *dist_thresh, sd_threshold = *sd_thresh;
    const int min_members = *min_size, passes = *max_passes, merges = *max_merges,
              iterations = *max_iter;

    ClusterSet *cs = clusters_create(K, D);
    if (cs == nullptr) return;
    Work work;
    bool ok = work.allocate(image, n, D, cs);
    for (int i = 0; ok && i < K; ++i) {
        int *xy = rand_pixel(W, H);
        if (xy == nullptr) {
            ok = false;
            break;
        }
        work.pixel(static_cast<std::size_t>(xy[0]) * static_cast<std::size_t>(H) +
                   static_cast<std::size_t>(xy[1]));
        std::free(xy);
        addCluster(cs, i, work.v.get());
        ok = is_live(cs, i);
    }
    if (!ok) {
        clusters_free(cs);
        return;
    }

    const long long twice_k = 2LL * K;
    bool labelled = false;
    int changed = 1;
    for (int t = 0; t < iterations; ++t) {
        if (passes >= 1) {
            for (int j = 1;; ++j) {
                assign_pass(work, cs, out);
                labelled = true;
                const int ch = changedClusters(cs);
                if (j >= passes || ch == 0) break;
                restartClusters(cs);
            }
        }
        discard(work, cs, min_members);
        changed = changedClusters(cs);
        if (cs->count >= twice_k) {
            if (merges > 0) merge_clusters(work, cs, dist_threshold, merges, out);
            changed = changedClusters(cs);
        }
        if (cs->count <= K / 2 || (t % 2 == 1 && cs->count < twice_k)) {
            split_cluster(work, cs, dist_threshold, sd_threshold, out);
            changed = changedClusters(cs);
        }
        if (changed == 0) break;
    }

    write_result(work, cs, labelled, out);
    clusters_free(cs);
}

float *getTotalSD(int *image, int w, int h, int d) {
    std::size_t n;
    if (image == nullptr || !pixel_extents(w, h, d, &n)) return nullptr;
    Scratch<float> sd;
    if (!sd.allocate(static_cast<std::size_t>(d))) return nullptr;
    for (int c = 0; c < d; ++c) {
        const int *plane = image + n * static_cast<std::size_t>(c);
        float m = 0.0f, s = 0.0f;
        for (std::size_t p = 0; p < n; ++p) {
            const int count = p < static_cast<std::size_t>(INT32_MAX) ? static_cast<int>(p) : INT32_MAX;
            const float m_new = mean_step(m, count, plane[p]);
            s = sd_step(s, count, m, m_new);
            m = m_new;
        }
        sd[static_cast<std::size_t>(c)] = s;
    }
    return sd.release();
}

void forgy_it(int *image, int w, int h, int d, int k, ClusterSet *cs, int *labels) {
    (void)k;
    std::size_t n;
    Work work;
    if (cs == nullptr || !block_extents(image, w, h, d, &n) || d != cs->dimension ||
        !work.allocate(image, n, d, cs))
        return;
    assign_pass(work, cs, labels);
}

ClusterSet *discard_clusters(ClusterSet *cs, int min_size) {
    if (cs == nullptr || min_size <= 0) return cs;
    for (int id = 0; id < cs->capacity; ++id)
        if (cs->value[id] != nullptr && cs->length[id] < min_size) delCluster(cs, id);
    return cs;
}

ClusterSet *merge(int *image, int w, int h, int d, ClusterSet *cs, float dist_thresh,
                  int max_merges, int *labels) {
    std::size_t n;
    Work work;
    if (cs == nullptr || max_merges <= 0 || !block_extents(image, w, h, d, &n) ||
        d != cs->dimension || !work.allocate(image, n, d, cs))
        return cs;
    merge_clusters(work, cs, dist_thresh, max_merges, labels);
    return cs;
}

ClusterSet *split(int *image, int w, int h, int d, ClusterSet *cs, float dist_thresh,
                  float sd_thresh, int *labels) {
    std::size_t n;
    Work work;
    if (cs == nullptr || !block_extents(image, w, h, d, &n) || d != cs->dimension ||
        !work.allocate(image, n, d, cs))
        return cs;
    split_cluster(work, cs, dist_thresh, sd_thresh, labels);
    return cs;
}

}  // extern "C"
