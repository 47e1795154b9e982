// Two-image arithmetic and logic.
//
// The region operations match the two images by (row, column, channel),
// each addressed with its own extents, over the rows and columns they
// share. Samples outside 0..255 must not overflow: each operation gives
// the result of exact (unbounded) arithmetic, with the operation's bound
// applied and what is left saturated to the int range. The sample kernels
// below reach that result in 32-bit (and, for the product and quotient,
// double) arithmetic that the compiler vectorises; tests compare them with
// the plain 64-bit formulas on extreme values.
#include "Vellumar.h"
#include "core/internal.h"

#include <limits>

namespace vellumar {
namespace detail {
namespace {

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// Wrapping sum and difference (well defined through unsigned arithmetic).
inline int wrap_add(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
inline int wrap_sub(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}

// a + b, above 255 -> 255. An overflowing sum of two negatives saturates.
inline int add_sample(int a, int b) {
    const int s = wrap_add(a, b);
    const bool overflow = ((a ^ s) & (b ^ s)) < 0;
    const int bounded = s > 255 ? 255 : s;
    return overflow ? (a < 0 ? kIntMin : 255) : bounded;
}

// a - b, below 0 -> 0. A difference above INT_MAX saturates.
inline int sub_sample(int a, int b) {
    const int d = wrap_sub(a, b);
    const bool overflow = ((a ^ b) & (a ^ d)) < 0;
    const int bounded = d < 0 ? 0 : d;
    return overflow ? (a < 0 ? 0 : kIntMax) : bounded;
}

// a * b, above 255 -> 255, below INT_MIN saturated. The double product is
// exact wherever it decides a bound (|a * b| < 2^53 there), and where the
// exact product lies in [INT_MIN, 255] the wrapping product equals it.
inline int mul_sample(int a, int b) {
    const double p = static_cast<double>(a) * static_cast<double>(b);
    const int wrapped = static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
    return p > 255.0 ? 255 : (p < -2147483648.0 ? kIntMin : wrapped);
}

// a / b truncated toward zero, 0 when b is 0; INT_MIN / -1 saturates. The
// double quotient truncates to the integer quotient: a non-integral
// quotient of 32-bit operands lies at least 1/|b| from an integer, far
// more than the rounding of one double division.
inline int div_sample(int a, int b) {
    const double q = static_cast<double>(a) / static_cast<double>(b == 0 ? 1 : b);
    const double bounded = q >= 2147483648.0 ? 2147483647.0 : q;
    return b == 0 ? 0 : static_cast<int>(bounded);
}

// Plain sum saturated to the int range.
inline int sum_sample(int a, int b) {
    const int s = wrap_add(a, b);
    const bool overflow = ((a ^ s) & (b ^ s)) < 0;
    return overflow ? (a < 0 ? kIntMin : kIntMax) : s;
}

template <typename Op>
void region_op(int *img1, const int *w1p, const int *h1p, const int *d1p, const int *img2,
               const int *w2p, const int *h2p, const int *d2p, int *status, Op op) {
    const int d1 = *d1p, d2 = *d2p;
    if (d1 != d2) {
        *status = -1;
        return;
    }
    const std::ptrdiff_t w1 = *w1p, h1 = *h1p, w2 = *w2p, h2 = *h2p;
    const std::ptrdiff_t rows = h1 < h2 ? h1 : h2;
    const std::ptrdiff_t cols = w1 < w2 ? w1 : w2;
    for (std::ptrdiff_t c = 0; c < d1; ++c) {
        for (std::ptrdiff_t x = 0; x < cols; ++x) {
            int *__restrict a = img1 + h1 * x + h1 * w1 * c;
            const int *__restrict b = img2 + h2 * x + h2 * w2 * c;
            for (std::ptrdiff_t y = 0; y < rows; ++y) a[y] = op(a[y], b[y]);
        }
    }
    *status = 1;
}

inline int at_most_255(int v) { return v > 255 ? 255 : v; }

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void addition(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
              int *status) {
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status,
              [](int a, int b) { return add_sample(a, b); });
}

void difference(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
                int *status) {
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status,
              [](int a, int b) { return sub_sample(a, b); });
}

void product(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
             int *status) {
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status,
              [](int a, int b) { return mul_sample(a, b); });
}

void division(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
              int *status) {
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status,
              [](int a, int b) { return div_sample(a, b); });
}

void conjunction(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
                 int *status) {
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status,
              [](int a, int b) { return at_most_255(a & b); });
}

void disjunction(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
                 int *status) {
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status,
              [](int a, int b) { return at_most_255(a | b); });
}

void xdisjunction(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
                  int *status) {
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status,
              [](int a, int b) { return at_most_255(a ^ b); });
}

void average(int *img1, int *img2, int *n1, int *n2, int *n3, int *status) {
    const std::size_t n = sample_count(n1, n2, n3);
    int *__restrict a = img1;
    const int *__restrict b = img2;
    for (std::size_t i = 0; i < n; ++i) a[i] = sum_sample(a[i], b[i]);
    *status = 1;
}

void maximum(int *img1, int *img2, int *n1, int *n2, int *n3, int *status) {
    const std::size_t n = sample_count(n1, n2, n3);
    int *__restrict a = img1;
    const int *__restrict b = img2;
    for (std::size_t i = 0; i < n; ++i) a[i] = b[i] > a[i] ? b[i] : a[i];
    *status = 1;
}

}  // extern "C"
