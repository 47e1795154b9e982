// Test hook of the scalings' dispatched code.
#ifndef VELLUMAR_GEOMETRY_SCALE_PATHS_H
#define VELLUMAR_GEOMETRY_SCALE_PATHS_H

namespace vellumar {
namespace detail {

// With on true, the scalings use no instructions beyond AVX2 even where
// the processor has AVX-512, so that the tests reach both; returns the
// previous setting.
bool scale_limit_to_avx2(bool on);

}  // namespace detail
}  // namespace vellumar

#endif
