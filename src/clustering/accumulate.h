// Running statistics of many clusters fed with labelled pixels, computed
// without the latency of one long dependency chain. A running mean (and
// sd) depends on the previous value of the same cluster and channel only,
// so the members of each cluster are gathered in storage order and the
// chains of different clusters and channels are advanced side by side.
// Every value is the one the member-by-member update gives.
#ifndef VELLUMAR_CLUSTERING_ACCUMULATE_H
#define VELLUMAR_CLUSTERING_ACCUMULATE_H

#include "clustering/internal.h"

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// mean_step(m, n, x) given inv = 1.0 / (n + 1.0). The quotient is formed
// by the multiplication, within 3 units in the last place of the divided
// one, so the two double sums differ by less than 14 units of the sum when
// |q| < 4 |s|; when the sum also lies clear of every rounding boundary of
// float (and of the float range's ends), both round to the same float.
// Otherwise the division decides.
inline float mean_step_inv(float m, int n, int x, double inv) {
    const double md = m;
    const double a = static_cast<double>(x) - md;
    const double q = a * inv;
    const double s = md + q;
    std::uint64_t bits, qbits;
    std::memcpy(&bits, &s, sizeof bits);
    std::memcpy(&qbits, &q, sizeof qbits);
    // The bits below float precision, measured from the midpoint 2^28:
    // clear when the sum is more than 32 double units away from any float
    // midpoint, the sum is a normal float in magnitude, and |q| < 4 |s|
    // (the product's error, a few units of q, is then a few units of s).
    const std::uint64_t low = (bits - ((std::uint64_t{1} << 28) - 32)) & ((std::uint64_t{1} << 29) - 1);
    const unsigned es = static_cast<unsigned>(bits >> 52) & 0x7ffu;
    const unsigned eq = static_cast<unsigned>(qbits >> 52) & 0x7ffu;
    const bool clear = (low > 64) & (es - (1023u - 120u) < 240u) & (eq <= es + 1);
    if (__builtin_expect(clear | (a == 0.0), 1)) return static_cast<float>(s);
    return mean_step(m, n, x);
}

// sd_step(s, n, m_old, m_new) given inv = 1.0 / n (any value when n <= 0).
inline float sd_step_inv(float s, int n, float m_old, float m_new, double inv) {
    if (n <= 0) return 0.0f;
    const double sd = s, dn = n;
    const double diff = static_cast<double>(m_new) - static_cast<double>(m_old);
    const double v = sd * ((1.0 - inv) * sd) + diff * ((dn + 1.0) * diff);
    const float vf = static_cast<float>(v);
    return static_cast<float>(std::sqrt(static_cast<double>(vf)));
}

// The statistics of k clusters of d channels: per cluster a pointer to d
// running means, optionally a pointer to d running sds, and the member
// count. Counts saturate at INT32_MAX as add_member's do.
struct ClusterStats {
    int k = 0, d = 0;
    float *const *mean = nullptr;
    float *const *sd = nullptr;  // null: means only
    int *count = nullptr;
};

// Adds labelled pixels to cluster statistics. With its buffers allocated
// the chunk is cut into runs of equal labels, the runs of each cluster are
// linked in storage order, and the chains of several clusters advance side
// by side; without them, when a count could saturate within the chunk, or
// when the runs are so short that the processor overlaps the clusters by
// itself, the pixels are added one by one. All ways give the same values.
class Accumulator {
public:
    // Pixels handed to add() at once, at most, and a buffer for as many
    // labels.
    std::size_t chunk() const { return ready_ ? chunk_ : kNearestBlock; }
    int *labels() { return ready_ ? labels_.get() : spare_labels_; }
    // Buffers for k clusters of d channels; false when memory runs out
    // (add then works pixel by pixel).
    bool allocate(int k, int d);
    // Adds pixels i = 0 .. count-1 (channel c of pixel i at
    // first[i + plane * c]) in this order to the clusters labels[i];
    // labels outside 0 .. k-1 are skipped. count <= chunk().
    void add(const int *first, std::size_t plane, std::size_t count, const int *labels,
             const ClusterStats &st);

private:
    void add_one_by_one(const int *first, std::size_t plane, std::size_t count, const int *labels,
                        const ClusterStats &st);
    std::size_t chunk_ = 0;
    int k_ = 0, d_ = 0;
    bool ready_ = false;
    Scratch<int> labels_;
    Scratch<int> starts_, next_;             // runs of equal labels, and each run's successor in its cluster
    Scratch<int> first_, last_, members_;    // per cluster: first and last run, member count
    Scratch<int> order_;                     // clusters with members, most members first
    int spare_labels_[kNearestBlock];
};

// Per-pass accumulators of the k-means variants: k member counts and k x d
// float running means, all starting at zero.
class PassMeans {
public:
    bool allocate(int k, int d) {
        std::size_t kd;
        if (!mul_size(static_cast<std::size_t>(k), static_cast<std::size_t>(d), &kd) ||
            !count_.allocate(static_cast<std::size_t>(k), true) || !mean_.allocate(kd, true) ||
            !rows_.allocate(static_cast<std::size_t>(k)))
            return false;
        for (int l = 0; l < k; ++l)
            rows_[static_cast<std::size_t>(l)] = mean_.get() + static_cast<std::ptrdiff_t>(l) * d;
        stats_.k = k;
        stats_.d = d;
        stats_.mean = rows_.get();
        stats_.count = count_.get();
        acc_.allocate(k, d);  // without it pixels are added one by one
        return true;
    }
    // Pixels per add(), and the buffer for their labels.
    std::size_t chunk() const { return acc_.chunk(); }
    int *labels() { return acc_.labels(); }
    // Adds count pixels (channel c of pixel i at first[i + plane * c]) to
    // the clusters labels[i], in this order.
    void add(const int *first, std::size_t plane, std::size_t count, const int *labels) {
        acc_.add(first, plane, count, labels, stats_);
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
    Scratch<float *> rows_;
    ClusterStats stats_;
    Accumulator acc_;
};

// A pass over n pixels in chunks of means.chunk(): block(q0, b0, m) labels
// the m <= kNearestBlock pixels from q0 (offset b0 in their chunk); then
// the chunk's pixels from p0 are added with the labels labels_at(p0).
template <typename Block, typename Labels>
void in_chunks(PassMeans &means, const int *image, std::size_t n, Block block, Labels labels_at) {
    const std::size_t chunk = means.chunk();
    for (std::size_t p0 = 0; p0 < n; p0 += chunk) {
        const std::size_t count = n - p0 < chunk ? n - p0 : chunk;
        for (std::size_t b0 = 0; b0 < count; b0 += kNearestBlock)
            block(p0 + b0, b0, count - b0 < kNearestBlock ? count - b0 : kNearestBlock);
        means.add(image + p0, n, count, labels_at(p0));
    }
}

}  // namespace detail
}  // namespace vellumar

#endif
