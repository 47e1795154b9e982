// Distance rule of the frequency masks, shared with the tests.
#ifndef VELLUMAR_FILTERS_FREQUENCY_MASKS_H
#define VELLUMAR_FILTERS_FREQUENCY_MASKS_H

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// trunc(float(sqrt(squared))): the root in double, rounded to float, then
// truncated toward zero. squared must be at least 0.
long long mask_distance(long long squared);

}  // namespace detail
}  // namespace vellumar

#endif
