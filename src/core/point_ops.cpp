// Point operations through a 256-entry mapping table.
//
// The built tables cover samples 0..255 only; a sample outside that range
// has no entry and is left unchanged. Real-valued entries are converted
// with saturation (NaN becomes 0), so no parameter, however extreme, can
// make a conversion undefined.
#include "Vellumar.h"
#include "core/internal.h"

#include <cmath>

namespace vellumar {
namespace detail {
namespace {

// The table look-up vectorises as a gather where the processor has one;
// the default clone is the portable baseline. Both store the same values.
__attribute__((target_clones("avx2", "default")))
void apply_table(int *img, std::size_t n, const int *table) {
    for (std::size_t i = 0; i < n; ++i) {
        const int v = img[i];
        const bool in_range = static_cast<unsigned>(v) <= 255u;
        img[i] = in_range ? table[in_range ? v : 0] : v;
    }
}

__attribute__((target_clones("avx2", "default")))
void apply_callers_table(int *img, std::size_t n, const int *table) {
    for (std::size_t i = 0; i < n; ++i) img[i] = table[img[i]];
}

template <typename Entry>
void build_and_apply(int *img, const int *n1, const int *n2, const int *n3, int *status,
                     Entry entry) {
    int table[256];
    for (int v = 0; v < 256; ++v) table[v] = entry(v);
    apply_table(img, sample_count(n1, n2, n3), table);
    *status = 1;
}

// Where a table entry is a cheap formula of v, evaluating the formula on
// each sample gives the table's values without the gather.
template <typename Entry>
void apply_formula(int *img, const int *n1, const int *n2, const int *n3, int *status,
                   Entry entry) {
    const std::size_t n = sample_count(n1, n2, n3);
    for (std::size_t i = 0; i < n; ++i) {
        const int v = img[i];
        img[i] = static_cast<unsigned>(v) <= 255u ? entry(v) : v;
    }
    *status = 1;
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void lookUpTable(int *img, int *n1, int *n2, int *n3, int *table) {
    apply_callers_table(img, sample_count(n1, n2, n3), table);
}

void negative(int *img, int *n1, int *n2, int *n3, int *status) {
    apply_formula(img, n1, n2, n3, status, [](int v) { return 255 - v; });
}

void decreaseIntensity(int *img, double *f, int *n1, int *n2, int *n3, int *status) {
    const double fv = *f;
    build_and_apply(img, n1, n2, n3, status, [fv](int v) {
        const double prod = v * fv;
        const int t = trunc_to_int(v - prod);
        return t < 0 ? 0 : t;
    });
}

void increaseIntensity(int *img, double *f, int *n1, int *n2, int *n3, int *status) {
    const double fv = *f;
    build_and_apply(img, n1, n2, n3, status, [fv](int v) {
        const double prod = v * fv;
        const int t = trunc_to_int(v + prod);
        return t > 255 ? 255 : t;
    });
}

void increaseContrast(int *img, int *lo, int *hi, int *n1, int *n2, int *n3, int *status) {
    const long long l = *lo, h = *hi;
    build_and_apply(img, n1, n2, n3, status, [l, h](int v) {
        if (v >= h) return 255;
        if (v < l) return 0;
        return static_cast<int>((255 * (v - l)) / (h - l));
    });
}

void decreaseContrast(int *img, int *lo, int *hi, int *n1, int *n2, int *n3, int *status) {
    const long long l = *lo, h = *hi;
    build_and_apply(img, n1, n2, n3, status,
                    [l, h](int v) { return clamp_to_int(l + (v * (h - l)) / 255); });
}

void threshold(int *img, int *t, int *n1, int *n2, int *n3, int *status) {
    const int level = *t;
    apply_formula(img, n1, n2, n3, status, [level](int v) { return v < level ? 0 : 255; });
}

void imgGamma(int *img, double *g, int *n1, int *n2, int *n3, int *status) {
    // A gamma of 0 gives the exponent +inf (every entry 0 but 255 -> 255);
    // a negative gamma gives entries beyond 255, saturated to the int range.
    const double exponent = 1.0 / *g;
    build_and_apply(img, n1, n2, n3, status, [exponent](int v) {
        const double base = v / 255.0;
        const double scaled = 255 * std::pow(base, exponent);
        return trunc_to_int(scaled);
    });
}

}  // extern "C"
