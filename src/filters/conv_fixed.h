// Integer form of the correlation, for kernels and pictures where it is
// proven to give exactly the samples of the double-precision term chain.
//
// Each term of the chain is acc = trunc(acc + sample * weight), rounded to
// double at the product and at the sum. When every weight is finite and
// at least 0 and every sample lies in 0..255, acc never goes below 0 and a
// term adds exactly trunc(sample * weight), unless the sum rounds up to
// the next integer; plan_fixed_terms rules that out for the kernel at
// hand (see there). The terms are then integers that can be summed in any
// order, and each is a multiply and a shift: trunc(s * w) equals
// (s * mul) >> shift for all s in 0..255, with mul and shift found and
// checked for every weight.
#ifndef VELLUMAR_FILTERS_CONV_FIXED_H
#define VELLUMAR_FILTERS_CONV_FIXED_H

#include <cstddef>
#include <cstdint>

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// trunc(s * weight) = (s * mul) >> shift for s in 0..255; s * mul never
// exceeds 2^32 - 1.
struct FixedTerm {
    std::uint32_t mul, shift;
};

// Fills terms[0..n) from kernel[0..n) and returns true when the integer
// form is exact for every picture with samples in 0..255; false leaves
// terms unspecified.
bool plan_fixed_terms(const double *kernel, std::ptrdiff_t n, FixedTerm *terms);

// One channel of W x H samples at src into dst, with terms from
// plan_fixed_terms (kernel kw x kh, column-major) and the offset. Returns
// false, having written an unspecified part of dst, when a sample lies
// outside 0..255; the caller then computes the channel another way.
bool convolve_channel_fixed(const int *src, std::ptrdiff_t W, std::ptrdiff_t H,
                            const FixedTerm *terms, std::ptrdiff_t kw, std::ptrdiff_t kh, int offset,
                            int *dst);

}  // namespace detail
}  // namespace vellumar

#endif
