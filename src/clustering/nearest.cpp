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

__attribute__((target_clones("avx2", "default")))
void nearest_block(const int *first, std::size_t plane, int d, std::size_t count,
                   const int *soa, int k, int *label, int *best, int *tie) {
    std::uint32_t dist[kNearestBlock];
    for (std::size_t i = 0; i < count; ++i) {
        best[i] = -1;
        label[i] = 0;
        tie[i] = 0;
    }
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
        // Branch-free selection: m is all ones where centre l replaces the best.
        for (std::size_t i = 0; i < count; ++i) {
            const int e = static_cast<int>(dist[i]);
            const int b = best[i];
            const int m = -static_cast<int>((b < 0) | (e < b));
            const int same = static_cast<int>(e == b);
            tie[i] = ~m & (tie[i] | same);
            label[i] = (m & l) | (~m & label[i]);
            best[i] = (m & e) | (~m & b);
        }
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
