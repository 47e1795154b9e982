// Two-image arithmetic and logic.
//
// The region operations match the two images by (row, column, channel),
// each addressed with its own extents, over the rows and columns they
// share. Sums and products are formed in 64 bits so that samples outside
// 0..255 cannot overflow; the bound of each operation is then applied and
// what is left is saturated to the int range.
#include "Vellumar.h"
#include "core/internal.h"

namespace vellumar {
namespace detail {
namespace {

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
            int *a = img1 + h1 * x + h1 * w1 * c;
            const int *b = img2 + h2 * x + h2 * w2 * c;
            for (std::ptrdiff_t y = 0; y < rows; ++y) a[y] = op(a[y], b[y]);
        }
    }
    *status = 1;
}

inline int at_most_255(long long v) { return v > 255 ? 255 : clamp_to_int(v); }

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void addition(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
              int *status) {
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status,
              [](int a, int b) { return at_most_255(static_cast<long long>(a) + b); });
}

void difference(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
                int *status) {
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status, [](int a, int b) {
        long long v = static_cast<long long>(a) - b;
        return v < 0 ? 0 : clamp_to_int(v);
    });
}

void product(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
             int *status) {
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status,
              [](int a, int b) { return at_most_255(static_cast<long long>(a) * b); });
}

void division(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2,
              int *status) {
    // The quotient of INT_MIN by -1 does not fit in an int: saturate it.
    region_op(img1, w1, h1, d1, img2, w2, h2, d2, status, [](int a, int b) {
        return b == 0 ? 0 : clamp_to_int(static_cast<long long>(a) / b);
    });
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
    for (std::size_t i = 0; i < n; ++i)
        img1[i] = clamp_to_int(static_cast<long long>(img1[i]) + img2[i]);
    *status = 1;
}

void maximum(int *img1, int *img2, int *n1, int *n2, int *n3, int *status) {
    const std::size_t n = sample_count(n1, n2, n3);
    for (std::size_t i = 0; i < n; ++i)
        if (img2[i] > img1[i]) img1[i] = img2[i];
    *status = 1;
}

}  // extern "C"
