// Selection networks for the grey median of full 3 x 3 and 5 x 5
// windows. For an odd count of values, every value of a window that
// equals its middle value has the smallest total distance, so the result
// sample is that middle value however the window is ordered: a network of
// min/max steps computes it lane by lane, many pixels at a time.
//
// Both filters first sort each pixel's vertical run of S values (shared by
// the S windows that contain the run) and then select from the S sorted
// runs of one window. The networks are written for any lane type through
// an Ops policy with min and max; the tests instantiate them with bit sets
// (min = and, max = or) to check them on every 0-1 input, which by the 0-1
// principle proves them for all inputs.
#ifndef VELLUMAR_FILTERS_MEDIAN_NETWORKS_H
#define VELLUMAR_FILTERS_MEDIAN_NETWORKS_H

#include "filters/simd.h"

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// Lane-wise min and max of GCC vectors (or plain integers).
struct LaneOps {
    template <typename V>
    static VELLUMAR_INLINE V min(const V &a, const V &b) {
        return a < b ? a : b;
    }
    template <typename V>
    static VELLUMAR_INLINE V max(const V &a, const V &b) {
        return a < b ? b : a;
    }
};

// a, b = min(a, b), max(a, b).
template <typename Ops, typename V>
VELLUMAR_INLINE void exchange(V &a, V &b) {
    const V lo = Ops::min(a, b);
    b = Ops::max(a, b);
    a = lo;
}

// Sorts v[0..2] ascending.
template <typename Ops, typename V>
VELLUMAR_INLINE void sort3(V *v) {
    exchange<Ops>(v[0], v[1]);
    exchange<Ops>(v[1], v[2]);
    exchange<Ops>(v[0], v[1]);
}

// Sorts v[0..4] ascending (nine exchanges).
template <typename Ops, typename V>
VELLUMAR_INLINE void sort5(V *v) {
    exchange<Ops>(v[0], v[1]);
    exchange<Ops>(v[3], v[4]);
    exchange<Ops>(v[2], v[4]);
    exchange<Ops>(v[2], v[3]);
    exchange<Ops>(v[0], v[3]);
    exchange<Ops>(v[0], v[2]);
    exchange<Ops>(v[1], v[4]);
    exchange<Ops>(v[1], v[3]);
    exchange<Ops>(v[1], v[2]);
}

// Median of three values.
template <typename Ops, typename V>
VELLUMAR_INLINE V median3(const V &a, const V &b, const V &c) {
    return Ops::max(Ops::min(a, b), Ops::min(Ops::max(a, b), c));
}

// Median of a 3 x 3 window given its three sorted columns, w[3 * c + r]
// the r-th smallest of column c: the largest of the minima, the median of
// the middles and the smallest of the maxima hold it as their median.
template <typename Ops, typename V>
VELLUMAR_INLINE V median9_of_sorted(const V *w) {
    const V lo = Ops::max(Ops::max(w[0], w[3]), w[6]);
    const V mid = median3<Ops>(w[1], w[4], w[7]);
    const V hi = Ops::min(Ops::min(w[2], w[5]), w[8]);
    return median3<Ops>(lo, mid, hi);
}

// Median of a 5 x 5 window given its five sorted columns, w[5 * c + r]
// the r-th smallest of column c; w is overwritten. The steps sort the
// five rows of ranks (after which the columns stay sorted), keep the 13
// entries that can still be the median (6 entries are known to lie below
// it and 6 above) and select the middle of those by a merge-exchange
// network, with every step whose outcome is already fixed by that order,
// or whose result is never used, left out: 108 min/max operations.
template <typename Ops, typename V>
VELLUMAR_INLINE V median25_of_sorted(V *w) {
    exchange<Ops>(w[0], w[5]); exchange<Ops>(w[15], w[20]); exchange<Ops>(w[10], w[20]);
    w[15] = Ops::max(w[10], w[15]); w[15] = Ops::max(w[0], w[15]); exchange<Ops>(w[5], w[20]);
    w[15] = Ops::max(w[5], w[15]); exchange<Ops>(w[1], w[6]); exchange<Ops>(w[16], w[21]);
    exchange<Ops>(w[11], w[21]); exchange<Ops>(w[11], w[16]); exchange<Ops>(w[1], w[16]);
    w[11] = Ops::max(w[1], w[11]); exchange<Ops>(w[6], w[21]); exchange<Ops>(w[6], w[16]);
    w[11] = Ops::max(w[6], w[11]); exchange<Ops>(w[2], w[7]); exchange<Ops>(w[17], w[22]);
    exchange<Ops>(w[12], w[22]); exchange<Ops>(w[12], w[17]); exchange<Ops>(w[2], w[17]);
    w[12] = Ops::max(w[2], w[12]); w[7] = Ops::min(w[7], w[22]); exchange<Ops>(w[7], w[17]);
    exchange<Ops>(w[7], w[12]); exchange<Ops>(w[3], w[8]); exchange<Ops>(w[18], w[23]);
    exchange<Ops>(w[13], w[23]); exchange<Ops>(w[13], w[18]); exchange<Ops>(w[3], w[18]);
    exchange<Ops>(w[3], w[13]); w[8] = Ops::min(w[8], w[23]); w[8] = Ops::min(w[8], w[18]);
    exchange<Ops>(w[8], w[13]); exchange<Ops>(w[4], w[9]); exchange<Ops>(w[19], w[24]);
    exchange<Ops>(w[14], w[24]); exchange<Ops>(w[14], w[19]); exchange<Ops>(w[4], w[19]);
    exchange<Ops>(w[4], w[14]); w[9] = Ops::min(w[9], w[24]); w[9] = Ops::min(w[9], w[19]);
    w[9] = Ops::min(w[9], w[14]); exchange<Ops>(w[15], w[4]); exchange<Ops>(w[20], w[9]);
    exchange<Ops>(w[20], w[4]); w[7] = Ops::max(w[15], w[7]); w[3] = Ops::max(w[11], w[3]);
    exchange<Ops>(w[20], w[12]); exchange<Ops>(w[16], w[8]); w[4] = Ops::min(w[4], w[17]);
    w[21] = Ops::min(w[21], w[13]); exchange<Ops>(w[7], w[4]); exchange<Ops>(w[3], w[21]);
    w[12] = Ops::min(w[12], w[9]); exchange<Ops>(w[7], w[20]); exchange<Ops>(w[3], w[16]);
    exchange<Ops>(w[12], w[4]); exchange<Ops>(w[8], w[21]); w[3] = Ops::max(w[7], w[3]);
    w[16] = Ops::max(w[20], w[16]); w[12] = Ops::min(w[12], w[8]); w[4] = Ops::min(w[4], w[21]);
    w[12] = Ops::max(w[3], w[12]); w[16] = Ops::min(w[16], w[4]); w[12] = Ops::max(w[16], w[12]);
    return w[12];
}

}  // namespace detail
}  // namespace vellumar

#endif
