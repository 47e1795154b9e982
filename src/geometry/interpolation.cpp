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

using namespace vellumar::detail;

extern "C" {

double bilinear(const int *v, double fx, double fy) { return bilinear_value(v[0], v[1], v[2], v[3], fx, fy); }

double cubic_convolution(double x, double a) { return cubic_weight(x, a); }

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
