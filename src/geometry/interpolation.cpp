// Interpolation kernels: bilinear over 2 x 2 samples, cubic convolution
// and cubic B-spline over 4 x 4 samples.
//
// The constants keep the types they have always had: the small integers
// of the cubic-convolution weight and the 0.5 and 2 of the B-spline are
// single-precision literals, everything else is double. A zero fraction
// is tested exactly and bypasses the weights of that axis, so positions
// on the sample grid return the sample itself.
#include "Vellumar.h"
#include "geometry/kernels.h"

namespace vellumar {
namespace detail {
namespace {

inline double weight(double x, double a) {
    if (x >= 0 && x < 1) return ((a + 2.0f) * x - (a + 3.0f)) * x * x + 1;
    if (x >= 1 && x < 2) return ((a * x - 5.0f * a) * x + 8.0f * a) * x - 4.0f * a;
    return 0;
}

inline double clip255(double v) {
    if (v < 0) return 0;
    if (v > 255.0f) return 255.0f;
    return v;
}

// Far and near pieces of the cubic B-spline.
inline double spline_far(double x) { return ((-0.16666666 * x + 1) * x - 2.0f) * x + 1.33333; }
inline double spline_near(double x) { return (0.5f * x - 1) * x * x + 0.66666667; }

inline double row_sum(const int *row, const double *w) {
    return w[0] * row[0] + w[1] * row[1] + w[2] * row[2] + w[3] * row[3];
}

}  // namespace

void cubic_weights(double f, double a, double *w) {
    w[0] = weight(f + 1, a);
    w[1] = weight(f, a);
    w[2] = weight(1 - f, a);
    w[3] = weight(2 - f, a);
}

void spline_weights(double f, double *w) {
    w[0] = spline_far(f + 1);
    w[1] = spline_near(f);
    w[2] = spline_near(1 - f);
    w[3] = ((1 - w[0]) - w[1]) - w[2];
}

double cubic_combine(const int *v, bool fx_zero, bool fy_zero, const double *wx,
                     const double *wy) {
    if (fx_zero && fy_zero) return v[5];
    double r[4];
    if (fx_zero) {
        for (int i = 0; i < 4; ++i) r[i] = v[4 * i + 1];
    } else {
        if (fy_zero) return clip255(row_sum(v + 4, wx));
        for (int i = 0; i < 4; ++i) r[i] = row_sum(v + 4 * i, wx);
    }
    return clip255(wy[0] * r[0] + wy[1] * r[1] + wy[2] * r[2] + wy[3] * r[3]);
}

double spline_combine(const int *v, bool fx_zero, bool fy_zero, const double *wx,
                      const double *wy) {
    if (fx_zero && fy_zero) return v[5];
    double r[4];
    if (fx_zero) {
        for (int i = 0; i < 4; ++i) r[i] = v[4 * i + 1];
    } else {
        if (fy_zero) return row_sum(v + 4, wx);
        for (int i = 0; i < 4; ++i) r[i] = row_sum(v + 4 * i, wx);
    }
    return wy[0] * r[0] + wy[1] * r[1] + wy[2] * r[2] + wy[3] * r[3];
}

}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

double bilinear(const int *v, double fx, double fy) {
    // The differences are integer differences; they are formed in 64 bits
    // so that samples far outside 0..255 cannot overflow.
    const double top = v[0] + static_cast<double>(static_cast<long long>(v[1]) - v[0]) * fx;
    const double bottom = v[2] + static_cast<double>(static_cast<long long>(v[3]) - v[2]) * fx;
    return top + (bottom - top) * fy;
}

double cubic_convolution(double x, double a) { return weight(x, a); }

double cubic(const int *v, double fx, double fy, double a) {
    const bool fx_zero = fx == 0, fy_zero = fy == 0;
    double wx[4] = {0, 0, 0, 0}, wy[4] = {0, 0, 0, 0};
    if (!fx_zero) cubic_weights(fx, a, wx);
    if (!fy_zero) cubic_weights(fy, a, wy);
    return cubic_combine(v, fx_zero, fy_zero, wx, wy);
}

double spline(const int *v, double fx, double fy) {
    const bool fx_zero = fx == 0, fy_zero = fy == 0;
    double wx[4] = {0, 0, 0, 0}, wy[4] = {0, 0, 0, 0};
    if (!fx_zero) spline_weights(fx, wx);
    if (!fy_zero) spline_weights(fy, wy);
    return spline_combine(v, fx_zero, fy_zero, wx, wy);
}

}  // extern "C"
