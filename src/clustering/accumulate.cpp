// The chunked accumulation of running statistics. A chunk's labels are
// cut into runs of equal labels; the runs of each cluster are linked in
// storage order; then up to kGroup clusters at a time, the largest first,
// walk their runs side by side, so that the processor overlaps the
// latencies of their chains. A cluster that finishes makes room for the
// next one. Pictures of two or more channels are added pixel by pixel:
// the chains of one pixel's channels overlap already.
#include "clustering/accumulate.h"

namespace vellumar {
namespace detail {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr int kGroup = 6;      // clusters advanced together, at most
// Runs shorter than this on average are added one by one: clusters that
// alternate that quickly overlap in the processor anyway.
constexpr std::size_t kShortRun = 12;

// Adds the next steps members of g clusters: cluster i reads channel c of
// its j-th member at src[i][plane * c + j], has n[i] members so far, and
// keeps its d means (and sds when SD) at m[i * d + c] (and s[...]).
template <int G, int DD, bool SD>
void advance(int depth, std::size_t plane, const int *const *src, const int *n, float *m, float *s,
             std::size_t steps) {
    constexpr int kD = DD > 0 ? DD : 1;
    const int d = DD > 0 ? DD : depth;
    float mm[G][kD], ss[G][kD];
    double prev[G];  // 1 / n of the member about to be added
    if (DD > 0)
        for (int i = 0; i < G; ++i)
            for (int c = 0; c < kD; ++c) {
                mm[i][c] = m[i * kD + c];
                ss[i][c] = SD ? s[i * kD + c] : 0.0f;
            }
    for (int i = 0; i < G; ++i) prev[i] = 1.0 / static_cast<double>(n[i] > 0 ? n[i] : 1);
    for (std::size_t j = 0; j < steps; ++j)
#pragma GCC unroll 8
        for (int i = 0; i < G; ++i) {
            const int count = n[i] + static_cast<int>(j);
            const double inv = 1.0 / (static_cast<double>(count) + 1.0);
            const int *x = src[i] + j;
            if (DD > 0) {
#pragma GCC unroll 4
                for (int c = 0; c < kD; ++c) {
                    const float old = mm[i][c];
                    mm[i][c] = mean_step_inv(old, count, x[plane * static_cast<std::size_t>(c)], inv);
                    if (SD) ss[i][c] = sd_step_inv(ss[i][c], count, old, mm[i][c], prev[i]);
                }
            } else {
                float *mi = m + static_cast<std::ptrdiff_t>(i) * d;
                float *si = SD ? s + static_cast<std::ptrdiff_t>(i) * d : nullptr;
                for (int c = 0; c < d; ++c) {
                    const float old = mi[c];
                    mi[c] = mean_step_inv(old, count, x[plane * static_cast<std::size_t>(c)], inv);
                    if (SD) si[c] = sd_step_inv(si[c], count, old, mi[c], prev[i]);
                }
            }
            prev[i] = inv;  // (count + 1.0) is exact, so this is 1 / (count + 1)
        }
    if (DD > 0)
        for (int i = 0; i < G; ++i)
            for (int c = 0; c < kD; ++c) {
                m[i * kD + c] = mm[i][c];
                if (SD) s[i * kD + c] = ss[i][c];
            }
}

template <bool SD>
void advance_any(int g, std::size_t plane, const int *const *src, const int *n, float *m, float *s,
                 std::size_t steps) {
    switch (g) {
    case 1: advance<1, 1, SD>(1, plane, src, n, m, s, steps); break;
    case 2: advance<2, 1, SD>(1, plane, src, n, m, s, steps); break;
    case 3: advance<3, 1, SD>(1, plane, src, n, m, s, steps); break;
    case 4: advance<4, 1, SD>(1, plane, src, n, m, s, steps); break;
    case 5: advance<5, 1, SD>(1, plane, src, n, m, s, steps); break;
    default: advance<6, 1, SD>(1, plane, src, n, m, s, steps); break;
    }
}

}  // namespace

bool Accumulator::allocate(int k, int d) {
    ready_ = false;
    if (k < 1 || d < 1) return false;
    k_ = k;
    d_ = d;
    chunk_ = kChunk;
    const std::size_t kk = static_cast<std::size_t>(k);
    if (!labels_.allocate(kChunk) || !starts_.allocate(kChunk + 1) || !next_.allocate(kChunk) ||
        !first_.allocate(kk) || !last_.allocate(kk) || !members_.allocate(kk) || !order_.allocate(kk))
        return false;
    ready_ = true;
    return true;
}

void Accumulator::add_one_by_one(const int *first, std::size_t plane, std::size_t count,
                                 const int *labels, const ClusterStats &st) {
    for (std::size_t i = 0; i < count; ++i) {
        const int l = labels[i];
        if (static_cast<unsigned>(l) >= static_cast<unsigned>(st.k)) continue;
        float *mean = st.mean[l];
        float *sd = st.sd != nullptr ? st.sd[l] : nullptr;
        const int n = st.count[l];
        for (int c = 0; c < st.d; ++c) {
            const int x = first[i + plane * static_cast<std::size_t>(c)];
            const float old = mean[c];
            mean[c] = mean_step(old, n, x);
            if (sd != nullptr) sd[c] = sd_step(sd[c], n, old, mean[c]);
        }
        if (n < INT32_MAX) st.count[l] = n + 1;
    }
}

void Accumulator::add(const int *first, std::size_t plane, std::size_t count, const int *labels,
                      const ClusterStats &st) {
    // With two or more channels a cluster's chains already overlap one
    // another; the grouping pays off for single-channel pictures.
    if (!ready_ || count > chunk_ || st.k != k_ || st.d != d_ || d_ != 1 || count == 0) {
        add_one_by_one(first, plane, count, labels, st);
        return;
    }
    const int k = k_;
    int *starts = starts_.get(), *next = next_.get();
    int *head = first_.get(), *tail = last_.get(), *members = members_.get(), *order = order_.get();

    // Runs: starts[r] is the first pixel of run r, starts[runs] = count.
    std::size_t runs = 0;
    int prev = labels[0] == INT32_MIN ? 0 : INT32_MIN;
    for (std::size_t i = 0; i < count; ++i) {
        const int l = labels[i];
        starts[runs] = static_cast<int>(i);
        runs += l != prev ? 1 : 0;
        prev = l;
    }
    starts[runs] = static_cast<int>(count);
    if (runs * kShortRun > count) {
        add_one_by_one(first, plane, count, labels, st);
        return;
    }

    for (int l = 0; l < k; ++l) {
        head[l] = tail[l] = -1;
        members[l] = 0;
    }
    for (std::size_t r = 0; r < runs; ++r) {
        const int l = labels[starts[r]];
        next[r] = -1;
        if (static_cast<unsigned>(l) >= static_cast<unsigned>(k)) continue;
        if (tail[l] >= 0)
            next[tail[l]] = static_cast<int>(r);
        else
            head[l] = static_cast<int>(r);
        tail[l] = static_cast<int>(r);
        members[l] += starts[r + 1] - starts[r];
    }
    // Counts that could reach INT32_MAX within the chunk saturate; the
    // member-by-member path handles that.
    int clusters = 0;
    for (int l = 0; l < k; ++l) {
        if (members[l] == 0) continue;
        if (st.count[l] > INT32_MAX - members[l]) {
            add_one_by_one(first, plane, count, labels, st);
            return;
        }
        int j = clusters++;
        while (j > 0 && members[order[j - 1]] < members[l]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = l;
    }

    // The active clusters: current run, members of it already added.
    struct Slot {
        int cluster, run, done;
    };
    Slot slot[kGroup];
    int active = 0, queued = 0;
    auto refill = [&]() {
        while (active < kGroup && queued < clusters) {
            const int l = order[queued++];
            slot[active++] = Slot{l, head[l], 0};
        }
    };
    refill();
    const bool sds = st.sd != nullptr;
    float m[kGroup], s[kGroup];
    int n[kGroup];
    const int *src[kGroup];
    while (active > 0) {
        std::size_t steps = SIZE_MAX;
        for (int i = 0; i < active; ++i) {
            const Slot &t = slot[i];
            const std::size_t left = static_cast<std::size_t>(starts[t.run + 1] - starts[t.run] - t.done);
            if (left < steps) steps = left;
            src[i] = first + starts[t.run] + t.done;
            n[i] = st.count[t.cluster];
            m[i] = st.mean[t.cluster][0];
            s[i] = sds ? st.sd[t.cluster][0] : 0.0f;
        }
        if (sds)
            advance_any<true>(active, plane, src, n, m, s, steps);
        else
            advance_any<false>(active, plane, src, n, m, s, steps);
        int kept = 0;
        for (int i = 0; i < active; ++i) {
            Slot t = slot[i];
            st.mean[t.cluster][0] = m[i];
            if (sds) st.sd[t.cluster][0] = s[i];
            st.count[t.cluster] += static_cast<int>(steps);
            t.done += static_cast<int>(steps);
            if (t.done == starts[t.run + 1] - starts[t.run]) {
                t.run = next[t.run];
                t.done = 0;
            }
            if (t.run >= 0) slot[kept++] = t;
        }
        active = kept;
        refill();
    }
}

}  // namespace detail
}  // namespace vellumar
