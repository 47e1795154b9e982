// The integer form of the correlation in 16-bit lanes, for kernels whose
// terms (conv_fixed.h) all fit there: twice the lanes of the 32-bit form
// per instruction.
//
// A source column is held as s * 256 in 16 bits (s in 0..255), and a term
// is the high half of its product with a 16-bit multiplier, shifted right:
// ((s * 256 * mul) >> 16) >> shift = (s * mul) >> (8 + shift). The plan
// checks this against the 32-bit term for every sample value, and that
// the largest accumulator (every term at sample 255) stays below 2^16, so
// the 16-bit sums never wrap.
#ifndef VELLUMAR_FILTERS_CONV_NARROW_H
#define VELLUMAR_FILTERS_CONV_NARROW_H

#include <cstddef>
#include <cstdint>

#include "filters/conv_fixed.h"

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

struct NarrowTerm {
    std::uint16_t mul, shift;
};

// Fills narrow[0..n) from the 32-bit terms[0..n) and returns true when
// each gives the same value for every sample in 0..255 and the sum of
// all terms at 255 is at most 65535; false leaves narrow unspecified.
bool plan_narrow_terms(const FixedTerm *terms, std::ptrdiff_t n, NarrowTerm *narrow);

enum class NarrowResult { not_taken, done, not_bytes };

// One channel of W x H samples at src into dst, kernel kw x kh
// (column-major) of narrow terms, offset already pinned as the 32-bit form
// pins it. Output columns go through wide (H ints, cache-resident) and are
// streamed out when it is given. not_taken when the level has no 16-bit
// form, the columns are too short for its vectors or scratch is short;
// not_bytes, having written an unspecified part of dst, when a sample lies
// outside 0..255.
NarrowResult convolve_channel_narrow(const int *src, std::ptrdiff_t W, std::ptrdiff_t H,
                                     const NarrowTerm *terms, std::ptrdiff_t kw, std::ptrdiff_t kh,
                                     int offset, int *dst, int *wide);

}  // namespace detail
}  // namespace vellumar

#endif
