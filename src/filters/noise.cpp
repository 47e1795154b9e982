// Salt-and-pepper and Gaussian (Box-Muller) noise, in place over the flat
// sample vector. Both reseed the runtime generator with 1 on entry, so a
// call on an image of a given size always adds the same noise; every draw
// comes from draw15() (uniform over 0..32767).
#include <cmath>
#include <cstdlib>

#include "Vellumar.h"
#include "core/internal.h"

namespace vellumar {
namespace detail {
namespace {

inline int add_clipped(int sample, int noise) {
    const long long v = static_cast<long long>(sample) + noise;
    return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void saltPepperNoise(int *img, int *n1, int *n2, int *n3, double *pp) {
    const std::size_t n = sample_count(n1, n2, n3);
    const double t = 1.0 - *pp / 100.0;
    std::srand(1);
    for (std::size_t i = 0; i < n; ++i) {
        const double u = (draw15() - 16383.5) * 2.0 / 32767.0;
        if (u > t)
            img[i] = 255;
        else if (u < -t)
            img[i] = 0;
    }
}

void gaussianNoise(int *img, int *n1, int *n2, int *n3, double *mp, double *vp) {
    const std::size_t n = sample_count(n1, n2, n3);
    const double m = *mp;
    // A variance cannot be negative; one below zero (or NaN) counts as zero.
    const double v = *vp >= 0.0 ? *vp : 0.0;
    std::srand(1);
    for (std::size_t j = 0; j < n; j += 2) {
        int r1;
        do {
            r1 = draw15();
        } while (r1 == 0);
        const double c = r1 / 32767.0;
        const double theta = (draw15() / 32767.0) * 6.283186;
        const double s = std::sqrt(-2.0 * v * std::log(c));
        img[j] = add_clipped(img[j], trunc_to_int(m + s * std::cos(theta)));
        if (j + 1 < n) img[j + 1] = add_clipped(img[j + 1], trunc_to_int(m + s * std::sin(theta)));
    }
}

}  // extern "C"
