// Integer form of the correlation, for kernels and pictures where it is
// proven to give exactly the samples of the double-precision term chain.
//
// Each term of the chain is acc = trunc(acc + sample * weight), rounded to
// double at the product and at the sum. With every sample in 0..255 the
// chain is an integer sum in two cases:
// - every weight a whole number (of either sign, not too large): no
//   product or partial sum has a fraction, so nothing truncates;
// - every weight finite and at least 0: acc never goes below 0 and a term
//   adds exactly trunc(sample * weight), unless the sum rounds up to the
//   next integer, which plan_fixed_terms rules out for the kernel at hand.
// The terms can then be summed in any order, and each is a multiply and a
// shift: trunc(s * w) equals (s * mul) >> shift for all s in 0..255, with
// mul and shift found and checked for every weight (whole weights take
// shift 0 and their 32-bit two's complement as mul, the products
// wrapping around 2^32 and the sum coming out right).
#ifndef VELLUMAR_FILTERS_CONV_FIXED_H
#define VELLUMAR_FILTERS_CONV_FIXED_H

#include <cstddef>
#include <cstdint>

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// v clamped to 0 .. n - 1: the source row or column that edge
// replication reads for index v.
inline std::ptrdiff_t clamp_index(std::ptrdiff_t v, std::ptrdiff_t n) {
    return v < 0 ? 0 : (v >= n ? n - 1 : v);
}

// trunc(s * weight) = (s * mul) >> shift for s in 0..255, in 32-bit
// unsigned arithmetic (wrapping only for negative whole weights, whose
// shift is 0).
struct FixedTerm {
    std::uint32_t mul, shift;
};

// The terms already planned for a kernel, by a 64-bit key (the bits of a
// weight, say): kernels repeat their weights, and each distinct one is
// planned once. A small table indexed by a hash of the key; a key whose
// place another one took is planned again.
template <typename Value>
class PlanMemo {
public:
    const Value *find(std::uint64_t key) const {
        const Entry &e = entries_[place(key)];
        return e.used && e.key == key ? &e.value : nullptr;
    }
    void keep(std::uint64_t key, const Value &value) { entries_[place(key)] = {key, value, true}; }

private:
    struct Entry {
        std::uint64_t key;
        Value value;
        bool used;
    };
    static std::size_t place(std::uint64_t key) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 58);
    }
    Entry entries_[64] = {};
};

// Fills terms[0..n) from kernel[0..n) and returns true when the integer
// form is exact for every picture with samples in 0..255; false leaves
// terms unspecified.
bool plan_fixed_terms(const double *kernel, std::ptrdiff_t n, FixedTerm *terms);

struct NarrowTerm;

// One channel of W x H samples at src into dst, with terms from
// plan_fixed_terms (kernel kw x kh, column-major) and the offset; narrow
// holds the same terms from plan_narrow_terms (conv_narrow.h), or is null
// when they do not fit 16 bits. Returns
// false, having written an unspecified part of dst, when a sample lies
// outside 0..255; the caller then computes the channel another way.
bool convolve_channel_fixed(const int *src, std::ptrdiff_t W, std::ptrdiff_t H,
                            const FixedTerm *terms, const NarrowTerm *narrow, std::ptrdiff_t kw,
                            std::ptrdiff_t kh, int offset, int *dst);

}  // namespace detail
}  // namespace vellumar

#endif
