// Distance rule of the frequency masks, shared with the tests, and the
// choice of stores.
#ifndef VELLUMAR_FILTERS_FREQUENCY_MASKS_H
#define VELLUMAR_FILTERS_FREQUENCY_MASKS_H

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// trunc(float(sqrt(squared))): the root in double, rounded to float, then
// truncated toward zero. squared must be at least 0.
long long mask_distance(long long squared);

// How the masks store their zeros: non-temporal stores for spectra too
// large for the caches (by_size, the default), or always one kind.
enum class MaskStores { by_size, ordinary, streaming };

// Test hook: sets the choice for the calls that follow.
void mask_stores(MaskStores how);

}  // namespace detail
}  // namespace vellumar

#endif
