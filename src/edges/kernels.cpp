// Scalar kernels from which the Canny and Marr-Hildreth masks are built.
//
// Every kernel works in double precision and rounds to float once at the
// end; the few intermediate roundings to float below are deliberate and
// part of each kernel's definition (they fix the mask values bit for bit).
// A zero sigma is not trapped: IEEE arithmetic yields an infinity or NaN.
#include <cmath>

#include "Vellumar.h"

extern "C" {

float norm(float x, float y) {
    const double dx = x, dy = y;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

float distance(float x1, float y1, float x2, float y2) {
    const double dx = static_cast<double>(x1) - static_cast<double>(x2);
    const double dy = static_cast<double>(y1) - static_cast<double>(y2);
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

float gauss(float x, float sigma) {
    const double xd = x, s = sigma;
    return static_cast<float>(std::exp(-(xd * xd) / (2.0 * s * s)));
}

float LoG(float x, float sigma) {
    const double xd = x, s = sigma;
    const double q = 2.0 * s * s;
    // The exponential and the 2 sigma^2 of the numerator are float values;
    // the exponent itself uses q unrounded.
    const double e = static_cast<float>(std::exp(-(xd * xd) / q));
    const double qf = static_cast<float>(q);
    return static_cast<float>(((xd * xd - qf) / (s * s * s * s)) * e);
}

float meanGauss(float x, double sigma) {
    const double s = static_cast<float>(sigma);
    const double q = static_cast<float>(2.0 * s * s);
    const double xd = x;
    const double g0 = static_cast<float>(std::exp(-(xd * xd) / q));
    const double g1 = static_cast<float>(std::exp(-((xd + 0.5) * (xd + 0.5)) / q));
    const double g2 = static_cast<float>(std::exp(-((xd - 0.5) * (xd - 0.5)) / q));
    // 6.283186 is the library's stored constant, deliberately not 2*pi.
    return static_cast<float>(((g0 + g1 + g2) / 3.0) / (6.283186 * sigma * sigma));
}

float dGauss(float x, double sigma) {
    const double s = static_cast<float>(sigma);
    const double xd = x;
    const double e = static_cast<float>(std::exp(-(xd * xd) / (2.0 * s * s)));
    return static_cast<float>((-xd / (sigma * sigma)) * e);
}

}  // extern "C"
