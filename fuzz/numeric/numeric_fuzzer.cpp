// libFuzzer target: the numeric .C routines with every extent, sample and
// parameter that the R functions let through their checks. Each input picks
// one routine, draws its image and arguments, applies the R function's
// validation (inputs that R would refuse are skipped) and the R function's
// derived arguments (result sizes, 0-based corners), and calls the routine
// on vectors of exactly the length R would allocate, so a read or write
// past a vector is a heap overflow for the sanitizer. Image sizes, result
// sizes and iteration counts are bounded so that every input runs fast;
// those bounds are the only restrictions beyond R's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Vellumar.h"
#include "support/host.h"

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr long long kMaxPixels = 1024;       // W * H of a drawn image
constexpr long long kMaxResult = 1 << 16;    // samples of a result R would allocate
constexpr int kMaxSide = 64;                 // W and H of a drawn image
constexpr int kMaxDepth = 4;

// A vector of exactly n elements from malloc (so that the sanitizer sees
// its end), as .C hands over a copy of an R vector.
template <typename T>
class Vec {
public:
    explicit Vec(long long n) : n_(n) {
        p_ = static_cast<T *>(std::malloc(static_cast<std::size_t>(n) * sizeof(T)));
        if (p_ == nullptr && n > 0) std::abort();
    }
    ~Vec() { std::free(p_); }
    Vec(const Vec &) = delete;
    Vec &operator=(const Vec &) = delete;
    T *get() { return p_; }
    T &operator[](long long i) { return p_[i]; }
    long long size() const { return n_; }

private:
    T *p_;
    long long n_;
};

// A whole number as vm_int() accepts it: any int but NA (INT_MIN).
int any_int(FuzzedDataProvider &in) {
    const int v = in.ConsumeIntegral<int>();
    return v == std::numeric_limits<int>::min() ? -kIntMax : v;
}

int int_in(FuzzedDataProvider &in, int lo, int hi) { return in.ConsumeIntegralInRange<int>(lo, hi); }

// A whole number at least lo, often small, sometimes anywhere up to INT_MAX.
int int_from(FuzzedDataProvider &in, int lo) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return lo;
    case 1: return in.ConsumeIntegralInRange<int>(lo, lo + 8 < lo ? kIntMax : lo + 8);
    case 2: return in.ConsumeIntegralInRange<int>(lo, lo + 200 < lo ? kIntMax : lo + 200);
    default: return in.ConsumeIntegralInRange<int>(lo, kIntMax);
    }
}

// A finite double as vm_num() accepts it: small values, values near the
// edges of the double range, and everything between.
double any_double(FuzzedDataProvider &in) {
    double v;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: v = in.ConsumeFloatingPointInRange<double>(-4.0, 4.0); break;
    case 1: v = in.ConsumeFloatingPointInRange<double>(-1000.0, 1000.0); break;
    case 2: v = static_cast<double>(any_int(in)); break;
    default: v = in.ConsumeFloatingPoint<double>(); break;
    }
    return std::isfinite(v) ? v : 0.0;
}

double positive_double(FuzzedDataProvider &in) {
    double v = std::fabs(any_double(in));
    if (!(v > 0.0)) v = std::numeric_limits<double>::denorm_min();
    return v;
}

// An image as vm_image() accepts it: any extents, samples anywhere in the
// int range but NA unless the R function demands 0..255.
struct Image {
    int w, h, d;
    long long n;
};

bool draw_extents(FuzzedDataProvider &in, Image *im, int min_side, int min_depth, int max_depth) {
    im->w = int_in(in, min_side, kMaxSide);
    im->h = int_in(in, min_side, kMaxSide);
    im->d = int_in(in, min_depth, max_depth);
    if (static_cast<long long>(im->w) * im->h > kMaxPixels) return false;
    im->n = static_cast<long long>(im->w) * im->h * im->d;
    return true;
}

void fill_samples(FuzzedDataProvider &in, int *v, long long n, bool byte_range) {
    const int mode = in.ConsumeIntegralInRange<int>(0, 3);
    for (long long i = 0; i < n; ++i) {
        int s;
        if (byte_range || mode == 0) {
            s = in.remaining_bytes() > 0 ? in.ConsumeIntegral<std::uint8_t>() : static_cast<int>((i * 37) & 255);
        } else if (mode == 1) {
            s = in.remaining_bytes() > 0 ? in.ConsumeIntegralInRange<int>(-300, 600) : static_cast<int>(i);
        } else if (mode == 2) {
            const int pick = in.remaining_bytes() > 0 ? in.ConsumeIntegralInRange<int>(0, 3) : 0;
            s = pick == 0 ? kIntMax : pick == 1 ? -kIntMax : pick == 2 ? 0 : 255;
        } else {
            s = in.remaining_bytes() > 0 ? any_int(in) : kIntMax;
        }
        v[i] = s;
    }
}

// ---- Routines by R function ---------------------------------------------------

using Region = void (*)(int *, int *, int *, int *, int *, int *, int *, int *, int *);
using Flat = void (*)(int *, int *, int *, int *, int *, int *);
using Window = void (*)(int *, int *, int *, int *, int *, int *);
using Morph = void (*)(int *, int *, int *, int *, int *, int *, int *);
using Rotate = void (*)(int *, int *, int *, int *, double *, int *, int *, int *);
using Scale = void (*)(int *, int *, int *, int *, int *, double *, double *);
using Classify = void (*)(int *, int *, int *, int *, int *, int *, int *, int *);

const Region kRegion[] = {addition, difference, product, division, conjunction, disjunction, xdisjunction};
const Flat kFlat[] = {average, maximum};
const Window kWindow[] = {block_median_filter, maximum_filter, minimum_filter};
const Morph kMorph[] = {binaryDilation, binaryErosion, grayScaleDilation, grayScaleErosion};
const Rotate kRotate[] = {rotateByNearestNeighbor, rotateByBilinear, rotateByCubic, rotateBySpline};
const Scale kScale[] = {scaleByNearestNeighbor, scaleByBilinear, scaleByCubic, scaleBySpline};
const Classify kClassify[] = {kmeans, kmeans_enhanced, kdtree_kmeans};

void check_status(int status) {
    if (status != 1 && status != -1) std::abort();
}

// img_add() and the other region operations: both images with one depth.
void region(FuzzedDataProvider &in) {
    Image a, b;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth) || !draw_extents(in, &b, 0, 0, kMaxDepth)) return;
    b.d = a.d;
    b.n = static_cast<long long>(b.w) * b.h * b.d;
    Region fn = kRegion[int_in(in, 0, 6)];
    Vec<int> x(a.n), y(b.n);
    fill_samples(in, x.get(), a.n, false);
    fill_samples(in, y.get(), b.n, false);
    int status = 0;
    fn(x.get(), &a.w, &a.h, &a.d, y.get(), &b.w, &b.h, &b.d, &status);
    check_status(status);
}

// img_sum(), img_max(): the same dimensions.
void flat(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    Flat fn = kFlat[int_in(in, 0, 1)];
    Vec<int> x(a.n), y(a.n);
    fill_samples(in, x.get(), a.n, false);
    fill_samples(in, y.get(), a.n, false);
    int h = a.h, w = a.w, d = a.d, status = 0;
    fn(x.get(), y.get(), &h, &w, &d, &status);
    check_status(status);
}

// The point operations: samples 0..255; extents in the order H, W, D.
void point(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    Vec<int> x(a.n);
    const int op = int_in(in, 0, 7);
    int status = 0;
    int h = a.h, w = a.w, d = a.d;
    if (op == 0) {
        fill_samples(in, x.get(), a.n, true);
        negative(x.get(), &h, &w, &d, &status);
    } else if (op == 1 || op == 2) {
        double f = any_double(in);
        fill_samples(in, x.get(), a.n, true);
        (op == 1 ? decreaseIntensity : increaseIntensity)(x.get(), &f, &h, &w, &d, &status);
    } else if (op == 3) {
        int lo = any_int(in), hi = any_int(in);
        fill_samples(in, x.get(), a.n, true);
        increaseContrast(x.get(), &lo, &hi, &h, &w, &d, &status);
    } else if (op == 4) {
        int lo = int_in(in, -100000000, 100000000), hi = int_in(in, -100000000, 100000000);
        fill_samples(in, x.get(), a.n, true);
        decreaseContrast(x.get(), &lo, &hi, &h, &w, &d, &status);
    } else if (op == 5) {
        int t = any_int(in);
        fill_samples(in, x.get(), a.n, true);
        threshold(x.get(), &t, &h, &w, &d, &status);
    } else if (op == 6) {
        double g = positive_double(in);
        fill_samples(in, x.get(), a.n, true);
        imgGamma(x.get(), &g, &h, &w, &d, &status);
    } else {
        Vec<int> table(256);
        for (int i = 0; i < 256; ++i) table[i] = in.remaining_bytes() > 0 ? any_int(in) : i;
        fill_samples(in, x.get(), a.n, true);
        lookUpTable(x.get(), &h, &w, &d, table.get());
        return;
    }
    check_status(status);
}

// img_convolve(): any finite kernel of at least 1 x 1, any offset.
void convolve(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    int kh = int_in(in, 1, 40), kw = int_in(in, 1, 40), offset = any_int(in);
    if (static_cast<long long>(kh) * kw * a.n > 4000000) return;
    Vec<double> kernel(static_cast<long long>(kh) * kw);
    for (long long i = 0; i < kernel.size(); ++i) kernel[i] = any_double(in);
    Vec<int> x(a.n), out(a.n);
    fill_samples(in, x.get(), a.n, false);
    convolution(x.get(), &a.w, &a.h, &a.d, kernel.get(), &kw, &kh, &offset, out.get());
}

// img_pad(): width >= W, height >= H, the result within an int.
void pad(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    int pw = a.w + int_in(in, 0, 70), ph = a.h + int_in(in, 0, 70);
    const long long n = static_cast<long long>(pw) * ph * a.d;
    if (n > kMaxResult) return;
    const int value = any_int(in);
    Vec<int> x(a.n), out(n);
    fill_samples(in, x.get(), a.n, false);
    for (long long i = 0; i < n; ++i) out[i] = value;
    padding(x.get(), &a.w, &a.h, &a.d, &pw, &ph, out.get());
}

// img_median(), img_max_filter(), img_min_filter(): size >= 1.
void window(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    Window fn = kWindow[int_in(in, 0, 2)];
    int s = int_from(in, 1);
    // The vector median compares every pair in a window: keep it small.
    if (fn == block_median_filter && static_cast<long long>(a.w) * a.h > 256) return;
    Vec<int> x(a.n), out(a.n);
    fill_samples(in, x.get(), a.n, false);
    fn(x.get(), &a.w, &a.h, &a.d, &s, out.get());
}

// img_dilate(), img_erode(): one channel, any whole structuring element.
void morph(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 1, 1)) return;
    Morph fn = kMorph[int_in(in, 0, 3)];
    int sh = int_in(in, 1, 40), sw = int_in(in, 1, 40);
    if (static_cast<long long>(sh) * sw * a.n > 4000000) return;
    Vec<int> se(static_cast<long long>(sh) * sw);
    fill_samples(in, se.get(), se.size(), false);
    Vec<int> x(a.n), out(a.n);
    fill_samples(in, x.get(), a.n, false);
    fn(x.get(), &a.w, &a.h, se.get(), &sw, &sh, out.get());
}

// img_salt_pepper(): percent 0..100; img_gaussian_noise(): finite mean,
// variance >= 0. Extents in the order H, W, D.
void noise(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    int h = a.h, w = a.w, d = a.d;
    Vec<int> x(a.n);
    if (in.ConsumeBool()) {
        double p = in.ConsumeFloatingPointInRange<double>(0.0, 100.0);
        fill_samples(in, x.get(), a.n, false);
        saltPepperNoise(x.get(), &h, &w, &d, &p);
    } else {
        double m = any_double(in), v = std::fabs(any_double(in));
        fill_samples(in, x.get(), a.n, false);
        gaussianNoise(x.get(), &h, &w, &d, &m, &v);
    }
}

// img_fft_mask(): complex data without NA (infinities allowed), radii >= 0.
void fft(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    Vec<double> spectrum(2 * a.n);
    for (long long i = 0; i < spectrum.size(); ++i) {
        double v = in.remaining_bytes() > 0 ? in.ConsumeFloatingPoint<double>() : 1.0;
        spectrum[i] = std::isnan(v) ? 0.0 : v;
    }
    int r1 = int_from(in, 0), r2 = int_from(in, 0);
    switch (int_in(in, 0, 3)) {
    case 0: fft_highPass(spectrum.get(), &a.w, &a.h, &a.d, &r1); break;
    case 1: fft_lowPass(spectrum.get(), &a.w, &a.h, &a.d, &r1); break;
    case 2: fft_bandPass(spectrum.get(), &a.w, &a.h, &a.d, &r1, &r2); break;
    default: fft_bandStop(spectrum.get(), &a.w, &a.h, &a.d, &r1, &r2); break;
    }
}

// img_rotate90(), img_rotate() (any finite angle, reduced below 360
// degrees as R does; the frame the same or any positive size).
void rotate(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    Vec<int> x(a.n);
    const int op = int_in(in, 0, 4);
    if (op == 4) {
        fill_samples(in, x.get(), a.n, false);
        Vec<int> out(a.n);
        (in.ConsumeBool() ? rotate90Clockwise : rotate90CounterClockwise)(x.get(), &a.w, &a.h, &a.d, out.get());
        return;
    }
    double angle = any_double(in);
    if (std::fabs(angle) >= 360) angle = (angle < 0 ? -1 : 1) * std::fmod(std::fabs(angle), 360.0);
    double theta = angle * M_PI / 180;
    int rw = a.w, rh = a.h;
    if (in.ConsumeBool()) {
        rw = int_in(in, 1, 200);
        rh = int_in(in, 1, 200);
    }
    const long long n = static_cast<long long>(rw) * rh * a.d;
    if (n > kMaxResult) return;
    fill_samples(in, x.get(), a.n, false);
    Vec<int> out(n);
    kRotate[op](x.get(), &a.w, &a.h, &a.d, &theta, out.get(), &rw, &rh);
}

// img_scale(): positive finite factors whose result has at least one pixel.
void scale(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    double sx = positive_double(in), sy = in.ConsumeBool() ? sx : positive_double(in);
    const double rw = std::trunc(a.w * sx), rh = std::trunc(a.h * sy);
    if (rw < 1 || rh < 1 || rw > kMaxResult || rh > kMaxResult || rw * rh * a.d > kMaxResult) return;
    const long long n = static_cast<long long>(rw) * static_cast<long long>(rh) * a.d;
    Vec<int> x(a.n), out(n);
    fill_samples(in, x.get(), a.n, false);
    kScale[int_in(in, 0, 3)](x.get(), &a.w, &a.h, &a.d, out.get(), &sx, &sy);
}

// img_crop(), img_mirror(), img_translate(), img_move_block().
void moves(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    Vec<int> x(a.n);
    const int op = int_in(in, 0, 3);
    if (op == 0) {
        if (a.w < 1 || a.h < 1) return;
        int x0 = int_in(in, 0, a.w - 1), y0 = int_in(in, 0, a.h - 1);
        int cw = int_in(in, 1, a.w - x0), ch = int_in(in, 1, a.h - y0);
        fill_samples(in, x.get(), a.n, false);
        Vec<int> out(static_cast<long long>(cw) * ch * a.d);
        crop(x.get(), &a.w, &a.h, &a.d, &x0, &y0, &cw, &ch, out.get());
    } else if (op == 1) {
        fill_samples(in, x.get(), a.n, false);
        Vec<int> out(a.n);
        (in.ConsumeBool() ? horizontalMirroring : verticalMirroring)(x.get(), &a.w, &a.h, &a.d, out.get());
    } else if (op == 2) {
        const int dx = any_int(in), dy = any_int(in);
        int x0 = dx < 0 ? -dx : 0, y0 = dy < 0 ? -dy : 0, x1 = dx > 0 ? dx : 0, y1 = dy > 0 ? dy : 0;
        int bw = a.w, bh = a.h;
        fill_samples(in, x.get(), a.n, false);
        translate(x.get(), &a.w, &a.h, &a.d, &x0, &y0, &x1, &y1, &bw, &bh);
    } else {
        if (a.w < 1 || a.h < 1) return;
        int x0 = int_in(in, 0, a.w - 1), y0 = int_in(in, 0, a.h - 1);
        int x1 = int_in(in, 0, a.w - 1), y1 = int_in(in, 0, a.h - 1);
        int bw = int_from(in, 1), bh = int_from(in, 1);
        fill_samples(in, x.get(), a.n, false);
        translate(x.get(), &a.w, &a.h, &a.d, &x0, &y0, &x1, &y1, &bw, &bh);
    }
}

// img_shrink(): 1 <= width <= W, 1 <= height <= H.
void shrink(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 1, 0, kMaxDepth)) return;
    int rw = int_in(in, 1, a.w), rh = int_in(in, 1, a.h);
    Vec<int> x(a.n), out(static_cast<long long>(rw) * rh * a.d);
    fill_samples(in, x.get(), a.n, false);
    (in.ConsumeBool() ? medianShrink : averageShrink)(x.get(), &a.w, &a.h, &a.d, out.get(), &rw, &rh);
}

// img_homogeneity(), img_difference_edges(): any offset.
void operators(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    int offset = any_int(in);
    Vec<int> x(a.n), out(a.n);
    fill_samples(in, x.get(), a.n, false);
    (in.ConsumeBool() ? homogeneityEdgeDetection : differenceEdgeDetection)(x.get(), &a.w, &a.h, &a.d,
                                                                           &offset, out.get());
}

// img_canny(): sigma > 0; thresholds 0 <= low <= high <= 255, or low 1 and
// high 0 for the estimate. img_marr(): sigma > 0.
void detectors(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 0, 0, kMaxDepth)) return;
    double sigma = positive_double(in);
    Vec<int> x(a.n);
    if (in.ConsumeBool()) {
        int low = 1, high = 0;
        if (in.ConsumeBool()) {
            low = int_in(in, 0, 255);
            high = int_in(in, low, 255);
        }
        fill_samples(in, x.get(), a.n, false);
        canny(x.get(), &a.w, &a.h, &a.d, &sigma, &low, &high);
    } else {
        Vec<int> result(a.n);
        fill_samples(in, x.get(), a.n, false);
        marr(x.get(), &a.w, &a.h, &a.d, &sigma, result.get());
    }
}

// img_shen_castan(): 0 < b < 1, thin >= 0, 1 <= window <= 51,
// 0 < ratio <= 1; R returns an empty image without calling.
void shen(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 1, 1, kMaxDepth)) return;
    double bf = in.ConsumeFloatingPointInRange<double>(0.0, 1.0);
    if (!(bf > 0.0 && bf < 1.0)) bf = 0.5;
    int thin = int_from(in, 0), window = int_in(in, 1, 51);
    double frac = in.ConsumeFloatingPointInRange<double>(0.0, 1.0);
    if (!(frac > 0.0)) frac = 1.0;
    int hyst = in.ConsumeBool() ? 1 : 0;
    Vec<int> x(a.n);
    fill_samples(in, x.get(), a.n, false);
    shen_castan(x.get(), &a.w, &a.h, &a.d, &bf, &thin, &window, &frac, &hyst);
}

// img_kmeans(): at least one sample; 1 <= k <= W * H; max_passes >= 1
// (bounded here for time); the k-d tree method demands samples 0..255.
void classify(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 1, 1, kMaxDepth)) return;
    const int method = int_in(in, 0, 2);
    int k = int_in(in, 1, static_cast<int>(a.w * a.h) < 40 ? static_cast<int>(a.w * a.h) : 40);
    int passes = int_in(in, 1, 12), unused = 0;
    Vec<int> x(a.n), out(a.n);
    fill_samples(in, x.get(), a.n, method == 2);
    set_seed(&k);
    kClassify[method](x.get(), &a.w, &a.h, &a.d, &k, &passes, &unused, out.get());
}

// img_isodata(): thresholds any finite single-precision value, min_size and
// max_merges >= 0, max_passes and max_iter >= 1 (bounded here for time).
void iso(FuzzedDataProvider &in) {
    Image a;
    if (!draw_extents(in, &a, 1, 1, kMaxDepth)) return;
    int k = int_in(in, 1, static_cast<int>(a.w * a.h) < 20 ? static_cast<int>(a.w * a.h) : 20);
    const double flt_max = std::numeric_limits<float>::max();
    double dd = any_double(in), sd = any_double(in);
    if (std::fabs(dd) > flt_max || std::fabs(sd) > flt_max) return;
    float dist = static_cast<float>(dd), spread = static_cast<float>(sd);
    int min_size = int_from(in, 0), passes = int_in(in, 1, 6), merges = int_from(in, 0), iter = int_in(in, 1, 6);
    Vec<int> x(a.n), out(a.n);
    fill_samples(in, x.get(), a.n, false);
    int seed = any_int(in);
    set_seed(&seed);
    isodata(x.get(), &a.w, &a.h, &a.d, &k, &dist, &min_size, &spread, &passes, &merges, &iter, out.get());
}

using Driver = void (*)(FuzzedDataProvider &);
const Driver kDrivers[] = {region, flat,   point,  convolve,  pad,       window, morph,
                           noise,  fft,    rotate, scale,     moves,     shrink, operators,
                           detectors, shen, classify, iso};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t n = sizeof kDrivers / sizeof kDrivers[0];
    kDrivers[in.ConsumeIntegralInRange<std::size_t>(0, n - 1)](in);
    vellumar_test::take_messages();
    return 0;
}
