// Choice of the median vector from a window list. The list holds n pixel
// vectors of d samples each, vector after vector, in window-list order.
#ifndef VELLUMAR_FILTERS_WINDOW_SELECT_H
#define VELLUMAR_FILTERS_WINDOW_SELECT_H

#include <cstddef>

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// Index of the first vector whose total L1 distance to all vectors of the
// list is the smallest. Each pair distance is formed once and credited to
// both vectors; totals is scratch for n values. n must be at least 1.
std::size_t median_by_totals(const int *list, std::size_t n, std::size_t d, long long *totals);

// The same choice for d = 1 in linear time: the smallest total belongs
// exactly to the values between the two middle order statistics
// (inclusive), so the winner is the first such value in list order. work
// is scratch for n values. n must be at least 1.
std::size_t median_grey(const int *values, std::size_t n, int *work);

}  // namespace detail
}  // namespace vellumar

#endif
