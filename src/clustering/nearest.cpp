// Nearest-centre search for a block of pixels at once. The centres are
// fixed for a whole pass, so every pixel's label can be found before the
// running means (which depend on the order) are updated; the search runs
// centre by centre over contiguous runs of each channel plane, which the
// vectoriser turns into SIMD integer arithmetic. The arithmetic is that of
// one pixel at a time: 32-bit wrap-around squared distances, and a centre
// replaces the best one when the best is unset or negative, or the new
// distance is strictly smaller, so ties go to the lowest index.
#include "clustering/internal.h"

namespace vellumar {
namespace detail {

namespace {

// Branch-free selection: m is all ones where centre l replaces the best.
inline __attribute__((always_inline)) void select(std::size_t i, int l, int e,
                                                  int *__restrict label, int *__restrict best,
                                                  int *__restrict tie) {
    const int b = best[i];
    const int m = -static_cast<int>((b < 0) | (e < b));
    const int same = static_cast<int>(e == b);
    tie[i] = ~m & (tie[i] | same);
    label[i] = (m & l) | (~m & label[i]);
    best[i] = (m & e) | (~m & b);
}

inline __attribute__((always_inline)) void start(std::size_t count, int *label, int *best, int *tie) {
    for (std::size_t i = 0; i < count; ++i) {
        best[i] = -1;
        label[i] = 0;
        tie[i] = 0;
    }
}

// One or three channels: one sweep over the block per centre. The block
// is worked on in local arrays, which nothing else can alias.
template <int DD>
inline __attribute__((always_inline)) void fixed_body(const int *first, std::size_t plane,
                                                      std::size_t count, const int *soa, int k,
                                                      int *label, int *best, int *tie) {
    int lab[kNearestBlock], bst[kNearestBlock], ti[kNearestBlock];
    std::uint32_t v0[kNearestBlock], v1[DD > 1 ? kNearestBlock : 1], v2[DD > 2 ? kNearestBlock : 1];
    start(count, lab, bst, ti);
    for (std::size_t i = 0; i < count; ++i) {
        v0[i] = static_cast<std::uint32_t>(first[i]);
        if (DD > 1) v1[i] = static_cast<std::uint32_t>(first[plane + i]);
        if (DD > 2) v2[i] = static_cast<std::uint32_t>(first[2 * plane + i]);
    }
    for (int l = 0; l < k; ++l) {
        const std::size_t kk = static_cast<std::size_t>(k), ll = static_cast<std::size_t>(l);
        const std::uint32_t c0 = static_cast<std::uint32_t>(soa[ll]);
        const std::uint32_t c1 = DD > 1 ? static_cast<std::uint32_t>(soa[kk + ll]) : 0;
        const std::uint32_t c2 = DD > 2 ? static_cast<std::uint32_t>(soa[2 * kk + ll]) : 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t d0 = v0[i] - c0;
            std::uint32_t dist = d0 * d0;
            if (DD > 1) {
                const std::uint32_t d1 = v1[i] - c1;
                dist += d1 * d1;
            }
            if (DD > 2) {
                const std::uint32_t d2 = v2[i] - c2;
                dist += d2 * d2;
            }
            select(i, l, static_cast<int>(dist), lab, bst, ti);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        label[i] = lab[i];
        best[i] = bst[i];
        tie[i] = ti[i];
    }
}

VELLUMAR_AVX2_CLONES
void nearest_1(const int *first, std::size_t plane, std::size_t count, const int *soa, int k,
               int *label, int *best, int *tie) {
    fixed_body<1>(first, plane, count, soa, k, label, best, tie);
}

VELLUMAR_AVX2_CLONES
void nearest_3(const int *first, std::size_t plane, std::size_t count, const int *soa, int k,
               int *label, int *best, int *tie) {
    fixed_body<3>(first, plane, count, soa, k, label, best, tie);
}

// Any number of channels: the distances are accumulated channel by channel.
VELLUMAR_AVX2_CLONES
void nearest_n(const int *first, std::size_t plane, int d, std::size_t count, const int *soa,
               int k, int *label, int *best, int *tie) {
    std::uint32_t dist[kNearestBlock];
    start(count, label, best, tie);
    for (int l = 0; l < k; ++l) {
        for (std::size_t i = 0; i < count; ++i) dist[i] = 0;
        for (int c = 0; c < d; ++c) {
            const std::uint32_t centre = static_cast<std::uint32_t>(soa[static_cast<std::size_t>(c) * static_cast<std::size_t>(k) + static_cast<std::size_t>(l)]);
            const int *v = first + plane * static_cast<std::size_t>(c);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t diff = static_cast<std::uint32_t>(v[i]) - centre;
                dist[i] += diff * diff;
            }
        }
        for (std::size_t i = 0; i < count; ++i) select(i, l, static_cast<int>(dist[i]), label, best, tie);
    }
}

}  // namespace

// keep[i] = 1 when pixel i's label (labels[i]) names one of the k centres
// and its remembered distance (remembered[i], or 0 without a memory) is at
// least its squared distance to that centre; 0 otherwise.
namespace {

VELLUMAR_AVX2_CLONES
void keep_block_clones(const int *first, std::size_t plane, int d, std::size_t count, const int *soa,
                int k, const int *labels, const int *remembered, int *keep) {
    std::uint32_t dist[kNearestBlock];
    int idx[kNearestBlock];
    for (std::size_t i = 0; i < count; ++i) {
        const int prev = labels[i];
        idx[i] = static_cast<unsigned>(prev) < static_cast<unsigned>(k) ? prev : 0;
        dist[i] = 0;
    }
    for (int c = 0; c < d; ++c) {
        const int *v = first + plane * static_cast<std::size_t>(c);
        const int *centre = soa + static_cast<std::size_t>(c) * static_cast<std::size_t>(k);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t diff = static_cast<std::uint32_t>(v[i]) - static_cast<std::uint32_t>(centre[idx[i]]);
            dist[i] += diff * diff;
        }
    }
    // Two loops rather than a select on the pointer inside one, so that no
    // load is ever formed from a null pointer, masked or not.
    if (remembered != nullptr) {
        for (std::size_t i = 0; i < count; ++i) {
            const bool valid = static_cast<unsigned>(labels[i]) < static_cast<unsigned>(k);
            keep[i] = valid && remembered[i] >= static_cast<int>(dist[i]) ? 1 : 0;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const bool valid = static_cast<unsigned>(labels[i]) < static_cast<unsigned>(k);
            keep[i] = valid && 0 >= static_cast<int>(dist[i]) ? 1 : 0;
        }
    }
}
}  // namespace

// The clones live in the anonymous namespace: the dispatcher GCC makes for
// an externally visible cloned function would be exported from the module.
void keep_block(const int *first, std::size_t plane, int d, std::size_t count, const int *soa,
                int k, const int *labels, const int *remembered, int *keep) {
    keep_block_clones(first, plane, d, count, soa, k, labels, remembered, keep);
}

void nearest_block(const int *first, std::size_t plane, int d, std::size_t count,
                   const int *soa, int k, int *label, int *best, int *tie) {
    switch (d) {
    case 1: nearest_1(first, plane, count, soa, k, label, best, tie); break;
    case 3: nearest_3(first, plane, count, soa, k, label, best, tie); break;
    default: nearest_n(first, plane, d, count, soa, k, label, best, tie); break;
    }
}

bool pack_centres_soa(int *const *centres, int k, int d, Scratch<int> *soa) {
    std::size_t kd;
    if (!mul_size(static_cast<std::size_t>(k), static_cast<std::size_t>(d), &kd) || !soa->allocate(kd))
        return false;
    for (int l = 0; l < k; ++l)
        for (int c = 0; c < d; ++c)
            (*soa)[static_cast<std::size_t>(c) * static_cast<std::size_t>(k) + static_cast<std::size_t>(l)] = centres[l][c];
    return true;
}

}  // namespace detail
}  // namespace vellumar
