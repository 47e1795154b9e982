// Ideal circular masks over complex frequency data laid out like an image
// (real and imaginary part of element (y, x, c) at 2 * (y + H*x + H*W*c)).
//
// The distance of (y, x) from the centre (H/2, W/2) is the square root of
// the integer dy^2 + dx^2, rounded to float and then truncated; the float
// rounding matters for large radii (4097^2 - 1 gives 4097). The squares are
// summed in 64 bits so that no extent can overflow them.
#include <cmath>

#include "Vellumar.h"
#include "core/internal.h"
#include "filters/frequency_masks.h"

namespace vellumar {
namespace detail {

long long mask_distance(long long squared) {
    const float root = static_cast<float>(std::sqrt(static_cast<double>(squared)));
    return static_cast<long long>(root);  // below 2^32 for any two int offsets
}

namespace {

// Zeroes every element whose distance satisfies zero(dist).
template <typename Zero>
void apply_mask(double *spec, const int *wp, const int *hp, const int *dp, Zero zero) {
    const int w = *wp, h = *hp, d = *dp;
    std::size_t n;
    if (w <= 0 || h <= 0 || d <= 0 || !image_size(w, h, d, &n)) return;
    const std::ptrdiff_t W = w, H = h, cy = H / 2, cx = W / 2;
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            double *col = spec + 2 * (H * x + H * W * c);
            for (std::ptrdiff_t y = 0; y < H; ++y) {
                const long long dy = y - cy, dx = x - cx;
                if (zero(mask_distance(dy * dy + dx * dx))) {
                    col[2 * y] = 0.0;
                    col[2 * y + 1] = 0.0;
                }
            }
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void fft_highPass(double *spec, int *w, int *h, int *d, int *rp) {
    const long long r = *rp;
    apply_mask(spec, w, h, d, [r](long long dist) { return dist <= r; });
}

void fft_lowPass(double *spec, int *w, int *h, int *d, int *rp) {
    const long long r = *rp;
    apply_mask(spec, w, h, d, [r](long long dist) { return dist >= r; });
}

void fft_bandPass(double *spec, int *w, int *h, int *d, int *r1p, int *r2p) {
    const long long r1 = *r1p, r2 = *r2p;
    apply_mask(spec, w, h, d, [r1, r2](long long dist) { return dist <= r1 || dist >= r2; });
}

void fft_bandStop(double *spec, int *w, int *h, int *d, int *r1p, int *r2p) {
    const long long r1 = *r1p, r2 = *r2p;
    apply_mask(spec, w, h, d, [r1, r2](long long dist) { return r1 <= dist && dist <= r2; });
}

}  // extern "C"
