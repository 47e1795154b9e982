// Degenerate and extreme extents across every family: empty images (a zero
// width, height or depth), single rows and columns, windows, kernels and
// structuring elements larger than the image, and the detectors' masks at
// every scale of their tables on pictures smaller than the masks. Every
// vector has guard elements on both sides; results are compared with
// direct references where the result is simple to state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Vellumar.h"
#include "all/guarded.h"
#include "support/host.h"

namespace {

using vellumar_test::Guarded;
using vellumar_test::picture;

// Width counts columns, height rows and depth channels. Samples are stored column by column and
// then channel by channel, so the sample at row y, column x, channel c sits at y + h * x + w * h *
// c, as the references below compute it. A zero in one of the fields means an image with no
// samples.
struct Shape {
    int w, h, d;
};

// Gives the text used in the failure traces, so a failing case can be told from the others in the
// same loop: {1, 17, 3} becomes "1 x 17 x 3".
std::string describe(const Shape &s) {
    return std::to_string(s.w) + " x " + std::to_string(s.h) + " x " + std::to_string(s.d);
}

// Every shape a caller can hand over that is empty or one pixel thin,
// plus a small ordinary one for contrast.
const Shape kShapes[] = {{0, 5, 1}, {5, 0, 3}, {4, 3, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 3},
                         {1, 17, 3}, {17, 1, 3}, {1, 64, 1}, {64, 1, 1}, {2, 2, 3}, {5, 4, 2}};

// One .C routine on an image of the given shape: fills `out` (every
// vector the routine writes, as numbers) and reports whether every guard
// survived. Routines that need one channel receive d = 1 instead.
using Runner = std::function<bool(const Shape &, const std::vector<int> &, std::vector<double> *)>;

// One row of the table that the shape test walks. The name goes only into the trace; run makes its
// own vectors on every call, so an entry can be used again on shape after shape.
struct Routine {
    const char *name;
    // When set, the test changes the shape's depth to 1 before it builds the picture, because the
    // routine has no depth argument and would see only one plane.
    bool grey_only;
    Runner run;
    bool writes_all = true;  // every result sample (padding keeps the caller's border)
};

// Adds the samples of g, without its guards, to the end of out. Integer and double results are
// both widened to double, so one vector type serves every routine, and an int such as the -5
// filler survives the conversion exactly.
template <typename T>
void append(std::vector<double> *out, const Guarded<T> &g) {
    for (const T &v : g.body()) out->push_back(static_cast<double>(v));
}

// A routine with a separate result of the source's size: f(img, w, h, d, out).
// The source must come back unchanged unless keeps_source is false.
template <typename F>
Runner same_size(F f, bool keeps_source = true) {
    // f is captured by value because the returned Runner outlives this call.
    return [f, keeps_source](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
        // The result starts out as -5 throughout. The shape test later looks for that value to
        // find samples the routine skipped, so a changed filler here must be changed there as
        // well.
        Guarded<int> img(src), res(src.size(), -5);
        // The routines take their sizes through int pointers, so they get local copies and the
        // const shape stays as it was for the caller.
        int w = s.w, h = s.h, d = s.d;
        f(img.data(), &w, &h, &d, res.data());
        append(out, res);
        // The guards notice writes beyond the ends only; the comparison with src notices a write
        // inside the source.
        return img.intact() && res.intact() && (!keeps_source || img.body() == src);
    };
}

// An in-place routine over n1 * n2 * n3 samples with a status flag.
template <typename F>
Runner in_place(F f) {
    return [f](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
        Guarded<int> img(src);
        // These routines take the height before the width, the reverse of same_size. An adapter
        // passed to in_place must keep the order img, h, w, d; swapping them would go unnoticed on
        // square shapes and still compile on the others.
        int h = s.h, w = s.w, d = s.d;
        f(img.data(), &h, &w, &d);
        append(out, img);
        return img.intact();
    };
}

// Builds the table of runners. Routines with a common signature are listed in small local arrays
// and share one lambda; the others get a lambda of their own. To cover a new routine, add an entry
// whose result vector is filled with -5 and whose return value joins all the guard checks.
std::vector<Routine> routines() {
    std::vector<Routine> t;
    using Region = void (*)(int *, int *, int *, int *, int *, int *, int *, int *, int *);
    const struct {
        const char *name;
        Region fn;
    } regions[] = {{"addition", addition},       {"difference", difference},   {"product", product},
                   {"division", division},       {"conjunction", conjunction}, {"disjunction", disjunction},
                   {"xdisjunction", xdisjunction}};
    for (const auto &r : regions) {
        // The pointer is copied into a local so that the lambda can hold it by value. A reference
        // to r would dangle, since the regions array ends with this function while the runners
        // live on in the returned vector.
        Region fn = r.fn;
        t.push_back({r.name, false, [fn](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                         Guarded<int> a(src), b(picture(s.w, s.h, s.d, 3));
                         // The second image has size variables of its own, so the routine sees two
                         // independent sets. Status starts at 0 and must come back as 1, which
                         // means the routine has to report success on empty images too.
                         int w = s.w, h = s.h, d = s.d, w2 = s.w, h2 = s.h, d2 = s.d, status = 0;
                         fn(a.data(), &w, &h, &d, b.data(), &w2, &h2, &d2, &status);
                         append(out, a);
                         return a.intact() && b.intact() && status == 1;
                     }});
    }
    t.push_back({"average", false, [](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                     Guarded<int> a(src), b(picture(s.w, s.h, s.d, 4));
                     // This one takes height before width, unlike the region operations above, and
                     // a single set of sizes serves both images.
                     int h = s.h, w = s.w, d = s.d, status = 0;
                     average(a.data(), b.data(), &h, &w, &d, &status);
                     append(out, a);
                     return a.intact() && b.intact() && status == 1;
                 }});
    t.push_back({"negative", false, in_place([](int *img, int *h, int *w, int *d) {
                     // The adapter supplies the status variable the signature asks for; the
                     // verdict of the runner rests on the guards alone.
                     int status = 0;
                     negative(img, h, w, d, &status);
                 })});
    t.push_back({"imgGamma", false, in_place([](int *img, int *h, int *w, int *d) {
                     double g = 0.7;
                     int status = 0;
                     imgGamma(img, &g, h, w, d, &status);
                 })});
    t.push_back({"increaseContrast", false, in_place([](int *img, int *h, int *w, int *d) {
                     int lo = 30, hi = 200, status = 0;
                     increaseContrast(img, &lo, &hi, h, w, d, &status);
                 })});
    t.push_back({"saltPepperNoise", false, in_place([](int *img, int *h, int *w, int *d) {
                     double p = 40;
                     saltPepperNoise(img, h, w, d, &p);
                 })});
    t.push_back({"gaussianNoise", false, in_place([](int *img, int *h, int *w, int *d) {
                     double m = 3, v = 50;
                     gaussianNoise(img, h, w, d, &m, &v);
                 })});
    t.push_back({"convolution", false, [](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                     Guarded<int> img(src), res(src.size(), -5);
                     // Six weights for kw * kh = 3 * 2. The kernel is guarded as well, so a
                     // read-only argument that gets written past its ends shows up. On a one-pixel
                     // image this kernel already reaches outside the picture.
                     Guarded<double> kernel(std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
                     int w = s.w, h = s.h, d = s.d, kw = 3, kh = 2, offset = 4;
                     convolution(img.data(), &w, &h, &d, kernel.data(), &kw, &kh, &offset, res.data());
                     append(out, res);
                     return img.intact() && res.intact() && kernel.intact();
                 }});
    t.push_back({"padding", false, [](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                     Guarded<int> img(src);
                     // The target is three columns wider and two rows taller than the source, so
                     // it has samples even when the source has none: 0 x 5 x 1 asks for 3 * 7 * 1
                     // = 21. Such border samples keep the -5 they started with, which is why this
                     // entry turns writes_all off.
                     int w = s.w, h = s.h, d = s.d, pw = s.w + 3, ph = s.h + 2;
                     // The cast comes first so that the whole product is computed as size_t and
                     // not as int.
                     Guarded<int> res(static_cast<std::size_t>(pw) * ph * s.d, -5);
                     padding(img.data(), &w, &h, &d, &pw, &ph, res.data());
                     append(out, res);
                     return img.intact() && res.intact();
                 },
                 false});
    using Window = void (*)(int *, int *, int *, int *, int *, int *);
    const struct {
        const char *name;
        Window fn;
    } windows[] = {{"block_median_filter", block_median_filter},
                   {"maximum_filter", maximum_filter},
                   {"minimum_filter", minimum_filter}};
    for (const auto &win : windows) {
        Window fn = win.fn;
        t.push_back({win.name, false, same_size([fn](int *img, int *w, int *h, int *d, int *out) {
                         // A size of 3 already overhangs the one-pixel-thin shapes on both sides;
                         // much larger windows have their own tests below.
                         int size = 3;
                         fn(img, w, h, d, &size, out);
                     })});
    }
    using Morph = void (*)(int *, int *, int *, int *, int *, int *, int *);
    const struct {
        const char *name;
        Morph fn;
    } morphs[] = {{"binaryDilation", binaryDilation},
                  {"binaryErosion", binaryErosion},
                  {"grayScaleDilation", grayScaleDilation},
                  {"grayScaleErosion", grayScaleErosion}};
    for (const auto &m : morphs) {
        Morph fn = m.fn;
        t.push_back({m.name, true, [fn](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                         Guarded<int> img(src), res(src.size(), -5);
                         // Six entries for sw * sh = 2 * 3, with both 0 and 255 among them, so the
                         // element is neither full nor empty. Its even width also makes it
                         // lopsided around its centre.
                         Guarded<int> se(std::vector<int>{0, 255, 0, 0, 0, 255});
                         int w = s.w, h = s.h, sw = 2, sh = 3;
                         fn(img.data(), &w, &h, se.data(), &sw, &sh, res.data());
                         append(out, res);
                         return img.intact() && res.intact() && se.intact();
                     }});
    }
    t.push_back({"fft_bandPass", false, [](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                     // The spectrum takes two doubles per sample. The vector starts as zeros and
                     // only the even places are filled, so sample i lies at 2 * i with a 0 after
                     // it: 12 samples become 24 doubles.
                     std::vector<double> v(2 * src.size());
                     for (std::size_t i = 0; i < src.size(); ++i) v[2 * i] = src[i];
                     Guarded<double> spectrum(v);
                     int w = s.w, h = s.h, d = s.d, r1 = 1, r2 = 3;
                     fft_bandPass(spectrum.data(), &w, &h, &d, &r1, &r2);
                     append(out, spectrum);
                     return spectrum.intact();
                 }});
    // The quarter turns fit same_size without an adapter: width and height change places, but
    // their product and so the length of the result stay the same.
    t.push_back({"rotate90Clockwise", false, same_size(rotate90Clockwise)});
    t.push_back({"rotate90CounterClockwise", false, same_size(rotate90CounterClockwise)});
    using Rotate = void (*)(int *, int *, int *, int *, double *, int *, int *, int *);
    const struct {
        const char *name;
        Rotate fn;
    } rotations[] = {{"rotateByNearestNeighbor", rotateByNearestNeighbor},
                     {"rotateByBilinear", rotateByBilinear},
                     {"rotateByCubic", rotateByCubic},
                     {"rotateBySpline", rotateBySpline}};
    for (const auto &r : rotations) {
        Rotate fn = r.fn;
        t.push_back({r.name, false, [fn](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                         Guarded<int> img(src);
                         // The caller chooses the frame, here slightly larger than the source. A 0
                         // x 5 x 1 image still asks for 2 * 6 = 12 samples, and since writes_all
                         // holds, the routine must fill them although there is no source pixel to
                         // read.
                         int w = s.w, h = s.h, d = s.d, rw = s.w + 2, rh = s.h + 1;
                         double theta = 0.7;
                         Guarded<int> res(static_cast<std::size_t>(rw) * rh * s.d, -5);
                         fn(img.data(), &w, &h, &d, &theta, res.data(), &rw, &rh);
                         append(out, res);
                         return img.intact() && res.intact();
                     }});
    }
    using Scale = void (*)(int *, int *, int *, int *, int *, double *, double *);
    const struct {
        const char *name;
        Scale fn;
    } scalings[] = {{"scaleByNearestNeighbor", scaleByNearestNeighbor},
                    {"scaleByBilinear", scaleByBilinear},
                    {"scaleByCubic", scaleByCubic},
                    {"scaleBySpline", scaleBySpline}};
    for (const auto &sc : scalings) {
        Scale fn = sc.fn;
        t.push_back({sc.name, false, [fn](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                         Guarded<int> img(src);
                         int w = s.w, h = s.h, d = s.d;
                         double sx = 2.5, sy = 1.5;
                         // The scaling routines receive only the factors and not the target size,
                         // so this vector must have the length they work out for themselves. The
                         // products are cut to whole numbers: 5 x 4 gives 12 x 6 (from 12.5 and
                         // 6), and 17 columns give 42. A larger size inside a routine would run
                         // into the guards.
                         const int rw = static_cast<int>(s.w * sx), rh = static_cast<int>(s.h * sy);
                         Guarded<int> res(static_cast<std::size_t>(rw) * rh * s.d, -5);
                         fn(img.data(), &w, &h, &d, res.data(), &sx, &sy);
                         append(out, res);
                         return img.intact() && res.intact();
                     }});
    }
    t.push_back({"crop", false, [](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                     Guarded<int> img(src);
                     // The cropped region is the whole image from its first sample, so the result
                     // has the length of the source and touches its last row and column.
                     int w = s.w, h = s.h, d = s.d, x0 = 0, y0 = 0, cw = s.w, ch = s.h;
                     Guarded<int> res(src.size(), -5);
                     crop(img.data(), &w, &h, &d, &x0, &y0, &cw, &ch, res.data());
                     append(out, res);
                     return img.intact() && res.intact();
                 }});
    t.push_back({"horizontalMirroring", false, same_size(horizontalMirroring)});
    t.push_back({"verticalMirroring", false, same_size(verticalMirroring)});
    t.push_back({"translate", false, [](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                     Guarded<int> img(src);
                     // The block has the full size of the image while the second point is (1, 1),
                     // so block and image cannot both line up at their far ends. The routine works
                     // in place, and the guards around img show whether it stays inside.
                     int w = s.w, h = s.h, d = s.d, x0 = 0, y0 = 0, x1 = 1, y1 = 1, bw = s.w, bh = s.h;
                     translate(img.data(), &w, &h, &d, &x0, &y0, &x1, &y1, &bw, &bh);
                     append(out, img);
                     return img.intact();
                 }});
    const struct {
        const char *name;
        void (*fn)(int *, int *, int *, int *, int *, int *, int *);
    } shrinks[] = {{"medianShrink", medianShrink}, {"averageShrink", averageShrink}};
    for (const auto &sh : shrinks) {
        auto fn = sh.fn;
        t.push_back({sh.name, false, [fn](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                         Guarded<int> img(src);
                         // Half the size, but at least one pixel each way. An image with no
                         // columns therefore still asks for one: 0 x 5 x 1 becomes 1 * 2 * 1 = 2
                         // samples, which the routine has to write from empty blocks. An ordinary
                         // 17 becomes 8.
                         int w = s.w, h = s.h, d = s.d, rw = s.w > 1 ? s.w / 2 : 1, rh = s.h > 1 ? s.h / 2 : 1;
                         Guarded<int> res(static_cast<std::size_t>(rw) * rh * s.d, -5);
                         fn(img.data(), &w, &h, &d, res.data(), &rw, &rh);
                         append(out, res);
                         return img.intact() && res.intact();
                     }});
    }
    const struct {
        const char *name;
        void (*fn)(int *, int *, int *, int *, int *, int *);
    } operators[] = {{"homogeneityEdgeDetection", homogeneityEdgeDetection},
                     {"differenceEdgeDetection", differenceEdgeDetection}};
    for (const auto &op : operators) {
        auto fn = op.fn;
        t.push_back({op.name, false, same_size([fn](int *img, int *w, int *h, int *d, int *out) {
                         int offset = 7;
                         fn(img, w, h, d, &offset, out);
                     })});
    }
    t.push_back({"canny", false, [](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                     Guarded<int> img(src);
                     // With high at 0 the thresholds are estimated from the picture and not taken
                     // as given, so this entry also runs the estimation on empty and one-pixel
                     // images.
                     int w = s.w, h = s.h, d = s.d, low = 1, high = 0;
                     double sigma = 1.0;
                     canny(img.data(), &w, &h, &d, &sigma, &low, &high);
                     append(out, img);
                     return img.intact();
                 }});
    // marr leaves the smaller-scale crossing map in its source.
    t.push_back({"marr", false, same_size([](int *img, int *w, int *h, int *d, int *out) {
                     double sigma = 2.0;
                     marr(img, w, h, d, &sigma, out);
                 }, false)});
    t.push_back({"shen_castan", false, [](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                     // These are globals that shen_castan sets from its arguments. They are saved
                     // before the call and put back after it, so that the run leaves no trace for
                     // later tests in the same process. A new global written by the routine would
                     // need the same treatment.
                     const int keep_h = do_hysteresis, keep_w = window_size, keep_t = thinFactor;
                     const double keep_r = ratio, keep_b = b;
                     Guarded<int> img(src);
                     int w = s.w, h = s.h, d = s.d, thin = 0, win = 7, hyst = 1;
                     double smooth = 0.9, frac = 0.05;
                     shen_castan(img.data(), &w, &h, &d, &smooth, &thin, &win, &frac, &hyst);
                     do_hysteresis = keep_h;
                     window_size = keep_w;
                     thinFactor = keep_t;
                     ratio = keep_r;
                     b = keep_b;
                     append(out, img);
                     // The sizes are compared as well, so the routine must hand back w, h and d as
                     // it received them.
                     return img.intact() && w == s.w && h == s.h && d == s.d;
                 }});
    using Classify = void (*)(int *, int *, int *, int *, int *, int *, int *, int *);
    const struct {
        const char *name;
        Classify fn;
    } classifiers[] = {{"kmeans", kmeans}, {"kmeans_enhanced", kmeans_enhanced}, {"kdtree_kmeans", kdtree_kmeans}};
    for (const auto &c : classifiers) {
        Classify fn = c.fn;
        t.push_back({c.name, false, [fn](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                         Guarded<int> img(src), res(src.size(), -5);
                         // Two classes are asked for whatever the shape, so the 1 x 1 images have
                         // fewer pixels than classes and the empty ones have none at all.
                         int w = s.w, h = s.h, d = s.d, k = 2, passes = 5, unused = 0;
                         // Seeding before the call makes the draws from std::rand the same on each
                         // run, whichever entries or shapes came before.
                         std::srand(4);
                         fn(img.data(), &w, &h, &d, &k, &passes, &unused, res.data());
                         append(out, res);
                         return img.intact() && res.intact();
                     }});
    }
    t.push_back({"isodata", false, [](const Shape &s, const std::vector<int> &src, std::vector<double> *out) {
                     Guarded<int> img(src), res(src.size(), -5);
                     int w = s.w, h = s.h, d = s.d, k = 2, min_size = 1, passes = 3, merges = 1, iter = 3;
                     float dist = 10.0f, spread = 15.0f;
                     // Same fixed seed as for the k-means family, so a failure can be repeated
                     // without running the earlier entries.
                     std::srand(4);
                     isodata(img.data(), &w, &h, &d, &k, &dist, &min_size, &spread, &passes, &merges, &iter,
                             res.data());
                     append(out, res);
                     return img.intact() && res.intact();
                 }});
    return t;
}

// Runs the full table over all the shapes. It checks memory limits, untouched inputs, status flags
// and that results are written, but not the values themselves; the tests further down do that
// where the answer is known.
TEST(DegenerateShapes, EveryRoutineStaysInsideItsVectors) {
    for (const Routine &r : routines()) {
        for (const Shape &shape : kShapes) {
            Shape s = shape;
            // This must come before the picture is built so that source and sizes agree. It also
            // turns the depth-0 shapes into something else: 4 x 3 x 0 is run as 4 x 3 x 1, and 0 x
            // 0 x 0 stays empty.
            if (r.grey_only) s.d = 1;  // these take no depth
            SCOPED_TRACE(std::string(r.name) + " on " + describe(s));
            const std::vector<int> src = picture(s.w, s.h, s.d, 9);
            std::vector<double> out;
            // EXPECT is used and not ASSERT, so one failing shape does not hide the rest of the
            // table.
            EXPECT_TRUE(r.run(s, src, &out)) << "a guard, an input or a status was changed";
            // A result of no samples leaves nothing to look at; one with
            // samples holds only values the routine can write.
            if (r.writes_all) {
                // Comparing doubles for equality is exact here because the filler was an int. For
                // an empty result the loop body does not run, so the entry passes on its guards
                // alone.
                for (double v : out) EXPECT_NE(v, -5.0) << "a result sample was never written";
            }
        }
    }
    vellumar_test::take_messages();
}

// ---- Windows larger than the image, against a direct reference ---------------

// The window list of the order-statistic filters at (y, x), clipped.
std::vector<long> window_list(int w, int h, long long s, int y, int x) {
    std::vector<long> list;
    // The window starts s / 2 before the pixel, so an even size reaches one further back than
    // forward: size 2 at y = 3 covers rows 2 and 3, size 5 covers rows 1 to 5. For s of 1 or more
    // it contains the pixel itself, and clipping to the image cannot empty the list.
    const long long y0 = y - s / 2, x0 = x - s / 2;
    for (long long xx = std::max(0LL, x0); xx < std::min<long long>(w, x0 + s); ++xx)
        for (long long yy = std::max(0LL, y0); yy < std::min<long long>(h, y0 + s); ++yy)
            list.push_back(static_cast<long>(yy + static_cast<long long>(h) * xx));
    return list;
}

// Picks, for each pixel, the entry of its window with the least key and copies that pixel. The
// value of which selects the key: 0 for the vector median, 1 for the maximum, 2 for the minimum.
// It favours plainness over speed; the median compares every pair in the window, so it suits only
// small images.
std::vector<int> reference_window(const std::vector<int> &img, int w, int h, int d, long long s, int which) {
    std::vector<int> out(img.size());
    const long plane = static_cast<long>(w) * h;
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            const std::vector<long> list = window_list(w, h, s, y, x);
            // Reading the first entry relies on the list having one, which holds for a pixel
            // inside the image and a size of at least 1.
            long best = list[0];
            long long best_key = 0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                long long key = 0;
                if (which == 0) {  // vector median: least total L1 distance
                    for (long q : list)
                        for (int c = 0; c < d; ++c) key += std::llabs(static_cast<long long>(img[list[i] + plane * c]) - img[q + plane * c]);
                } else {  // largest (1) or smallest (2) channel sum
                    // A colour pixel is ranked by the sum of its channels, so the maximum of (9,
                    // 0, 0) and (4, 4, 4) is the second, with 12 against 9.
                    for (int c = 0; c < d; ++c) key += img[list[i] + plane * c];
                    // The sign is turned so that the search for the least key below finds the
                    // largest sum: sums 12 and 20 become -12 and -20, and 20 wins.
                    if (which == 1) key = -key;
                }
                // The strict comparison keeps the first of several equal keys. The list runs down
                // each column and then to the next one, so ties go to the lowest index, and the
                // filters under test must settle them the same way to match.
                if (i == 0 || key < best_key) {
                    best_key = key;
                    best = list[i];
                }
            }
            // All channels come from the one chosen pixel; a result pixel is a pixel of the source
            // and not a mixture of channels from several.
            for (int c = 0; c < d; ++c) out[y + static_cast<long>(h) * x + plane * c] = img[best + plane * c];
        }
    }
    return out;
}

TEST(LargeWindows, FiltersMatchTheDirectChoiceOnThinImages) {
    using Window = void (*)(int *, int *, int *, int *, int *, int *);
    // The order must follow the meaning of which in reference_window: median, maximum, minimum.
    const Window fns[] = {block_median_filter, maximum_filter, minimum_filter};
    const Shape shapes[] = {{1, 13, 3}, {13, 1, 3}, {1, 1, 2}, {3, 2, 1}, {6, 5, 3}};
    // From 26 on, the window holds a whole side of 13 from every pixel: at size 26 row 0 reaches
    // rows 0 to 12 and row 12 starts before row 0. Sizes 2 and 5 give partly clipped windows, and
    // INT_MAX tries the window arithmetic at the top of the int range.
    const int sizes[] = {2, 5, 26, 27, 1000, INT_MAX};
    for (int which = 0; which < 3; ++which) {
        for (const Shape &s : shapes) {
            // The narrow range of values makes equal keys common, so the order in which ties are
            // settled is tested and not only the choice of the extreme.
            const std::vector<int> src = picture(s.w, s.h, s.d, 20 + which, 0, 9);
            for (int size : sizes) {
                SCOPED_TRACE("filter " + std::to_string(which) + " size " + std::to_string(size) + " on " +
                             describe(s));
                Guarded<int> img(src), out(src.size(), -5);
                int w = s.w, h = s.h, d = s.d, sz = size;
                fns[which](img.data(), &w, &h, &d, &sz, out.data());
                EXPECT_TRUE(img.intact() && out.intact());
                EXPECT_EQ(out.body(), reference_window(src, s.w, s.h, s.d, size, which));
            }
        }
    }
}

// A window larger than twice the image holds the whole image at every
// pixel, so the work must not grow with how much larger it is (R accepts
// any size up to INT_MAX).
TEST(LargeWindows, GreyExtremesWithHugeWindowsTakeNoLongerThanSmallOnes) {
    const std::vector<int> src = picture(50, 50, 1, 71);
    for (auto fn : {maximum_filter, minimum_filter}) {
        Guarded<int> img(src), out(src.size(), -5), expect(src.size(), -5);
        // A window of 101 reaches 50 to either side, which covers all 50 rows and columns from
        // every pixel. Its result is therefore what the INT_MAX window must give as well.
        int w = 50, h = 50, d = 1, whole = 101, huge = INT_MAX;
        fn(img.data(), &w, &h, &d, &whole, expect.data());
        // Only the huge window is timed; the 101 run before it supplies the expected result. The
        // steady clock is used because it does not jump when the system time is set.
        const auto t0 = std::chrono::steady_clock::now();
        fn(img.data(), &w, &h, &d, &huge, out.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, 1.0);
        EXPECT_EQ(out.body(), expect.body());
    }
}

// Correlation with edge replication, truncating after every term.
std::vector<int> reference_convolution(const std::vector<int> &img, int w, int h, int d,
                                       const std::vector<double> &k, int kw, int kh, int offset) {
    std::vector<int> out(img.size());
    const long plane = static_cast<long>(w) * h;
    for (int c = 0; c < d; ++c)
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                // The running sum is an int and loses its fraction after every term, so it differs
                // from a sum truncated once. Samples 10 and 10 with weights 0.37 and 0.26 give 3.7
                // to 3, then 5.6 to 5, while the full sum 6.3 would give 6.
                int acc = 0;
                // Columns of the kernel run outside and rows inside. Because of the truncation the
                // order of the terms affects the result, so these loops cannot be swapped.
                for (int j = 0; j < kw; ++j)
                    for (int i = 0; i < kh; ++i) {
                        // Places beyond the image take the nearest edge sample. With h = 2, kh =
                        // 12 and y = 0 the offsets run from -6 to 5, so the first seven terms read
                        // row 0 and the other five read row 1.
                        const int ys = std::min(std::max(y + i - kh / 2, 0), h - 1);
                        const int xs = std::min(std::max(x + j - kw / 2, 0), w - 1);
                        acc = static_cast<int>(static_cast<double>(acc) +
                                               static_cast<double>(img[ys + static_cast<long>(h) * xs + plane * c]) *
                                                   k[i + static_cast<std::size_t>(kh) * j]);
                    }
                // The offset is added once, after the last truncation, and the total is then held
                // within 0 to 255: a sum of -80 with offset 60 gives -20 and so 0.
                const long v = static_cast<long>(acc) + offset;
                out[y + static_cast<long>(h) * x + plane * c] = static_cast<int>(std::min(255L, std::max(0L, v)));
            }
    return out;
}

TEST(LargeKernels, ConvolutionReplicatesEdgesHoweverFarTheKernelReaches) {
    const Shape shapes[] = {{1, 1, 1}, {1, 9, 2}, {9, 1, 2}, {3, 2, 3}};
    // The kernels include the single entry, an even size with no true centre, long strips that
    // reach 9 past the pixel along one axis, and a block larger than all the images in one or both
    // directions.
    const int kernels[][2] = {{1, 1}, {4, 4}, {19, 1}, {1, 19}, {15, 12}};
    for (const Shape &s : shapes) {
        const std::vector<int> src = picture(s.w, s.h, s.d, 31);
        for (const auto &kk : kernels) {
            const int kw = kk[0], kh = kk[1];
            SCOPED_TRACE(std::to_string(kw) + " x " + std::to_string(kh) + " kernel on " + describe(s));
            std::vector<double> k(static_cast<std::size_t>(kw) * kh);
            // The weights repeat seven values from 0.37 down to -0.29. With both signs present the
            // running sum rises and falls, so truncation towards zero is tested from both sides.
            for (std::size_t i = 0; i < k.size(); ++i) k[i] = 0.37 - 0.11 * static_cast<double>(i % 7);
            Guarded<int> img(src), out(src.size(), -5);
            Guarded<double> kernel(k);
            // The offset of 60 lifts moderately negative sums above 0, where the clamp would
            // otherwise hide differences between them.
            int w = s.w, h = s.h, d = s.d, kwv = kw, khv = kh, offset = 60;
            convolution(img.data(), &w, &h, &d, kernel.data(), &kwv, &khv, &offset, out.data());
            EXPECT_TRUE(img.intact() && out.intact() && kernel.intact());
            EXPECT_EQ(out.body(), reference_convolution(src, s.w, s.h, s.d, k, kw, kh, offset));
        }
    }
}

// A flat element wider and taller than twice the image puts the whole image
// into every window, so grey dilation gives the largest sample (plus the
// element's value) everywhere, erosion the smallest (minus it), binary
// dilation black everywhere when any pixel is black, and binary erosion
// white everywhere (the element never lies inside the image).
TEST(LargeElements, MorphologySeesTheWholeImageInEveryWindow) {
    const Shape shapes[] = {{1, 1, 1}, {1, 7, 1}, {7, 1, 1}, {4, 3, 1}};
    for (const Shape &s : shapes) {
        SCOPED_TRACE(describe(s));
        // Values between 10 and 240 leave room for the element's 5: the results lie between 5 and
        // 245, so no limit at 0 or 255 can affect the expected values.
        std::vector<int> src = picture(s.w, s.h, 1, 41, 10, 240);
        // Both sides are odd and reach at least the image's own length to either side of the
        // centre. For 4 x 3 the element is 11 x 7 and reaches 5 columns and 3 rows each way,
        // enough to cover the image from any corner.
        const int sw = 2 * s.w + 3, sh = 2 * s.h + 1;
        const std::size_t n = src.size();
        const int hi = *std::max_element(src.begin(), src.end());
        const int lo = *std::min_element(src.begin(), src.end());
        {
            Guarded<int> img(src), out(n, -5), se(static_cast<std::size_t>(sw) * sh, 5);
            int w = s.w, h = s.h, swv = sw, shv = sh;
            grayScaleDilation(img.data(), &w, &h, se.data(), &swv, &shv, out.data());
            EXPECT_TRUE(img.intact() && out.intact() && se.intact());
            EXPECT_EQ(out.body(), std::vector<int>(n, hi + 5));
            // The same result vector is used again without refilling. It holds hi + 5, which is
            // larger than lo - 5, so a sample the erosion skipped would still fail the comparison.
            grayScaleErosion(img.data(), &w, &h, se.data(), &swv, &shv, out.data());
            EXPECT_TRUE(out.intact());
            EXPECT_EQ(out.body(), std::vector<int>(n, lo - 5));
        }
        std::vector<int> bin(n, 255);
        // One black pixel near the middle of the vector. In the 1 x 1 case n / 2 is 0 and the
        // image is entirely black, yet the erosion must still give white because the element
        // sticks out of the image.
        bin[n / 2] = 0;
        // In the binary operations black, 0, marks what belongs to the element, so a vector of
        // zeros is a completely filled one.
        Guarded<int> img(bin), out(n, -5), se(static_cast<std::size_t>(sw) * sh, 0);
        int w = s.w, h = s.h, swv = sw, shv = sh;
        binaryDilation(img.data(), &w, &h, se.data(), &swv, &shv, out.data());
        EXPECT_TRUE(img.intact() && out.intact() && se.intact());
        EXPECT_EQ(out.body(), std::vector<int>(n, 0));
        // The result vector is all 0 from the dilation at this point, so every 255 found below was
        // written by the erosion.
        binaryErosion(img.data(), &w, &h, se.data(), &swv, &shv, out.data());
        EXPECT_TRUE(out.intact());
        EXPECT_EQ(out.body(), std::vector<int>(n, 255));
    }
}

// ---- Masks at every scale of the tables, on pictures smaller than them -----------

const Shape kSmall[] = {{1, 1, 1}, {1, 9, 1}, {9, 1, 1}, {2, 2, 3}, {3, 3, 1}, {4, 5, 2}, {12, 10, 1}};

TEST(MaskScales, CannyAtEveryTabulatedSigmaOnTinyPictures) {
    // Mask widths 2, 3, 4, 5, 5, 5, 4, 2, 1, 0, 0 in turn.
    const double sigmas[] = {0.5, 1.0, 1.5, 2.0, 3.0, 4.5, 5.0, 5.5, 5.6, 5.635, 6.0};
    for (const Shape &s : kSmall) {
        const std::vector<int> src = picture(s.w, s.h, s.d, 51);
        for (double sigma : sigmas) {
            SCOPED_TRACE("sigma " + std::to_string(sigma) + " on " + describe(s));
            // The gradient stage leaves the map's frame as it was handed over.
            Guarded<int> img(src), map(src.size(), -5);
            // The gradient stage is called on its own first, with sizes passed by value, so that
            // its map can be checked before thresholds and edge linking change it.
            canny_aux(img.data(), s.w, s.h, s.d, sigma, map.data());
            EXPECT_TRUE(img.intact() && map.intact());
            const std::vector<int> m = map.body();
            for (int c = 0; c < s.d; ++c)
                for (int x = 0; x < s.w; ++x)
                    for (int y = 0; y < s.h; ++y) {
                        const int v = m[y + static_cast<std::size_t>(s.h) * x + static_cast<std::size_t>(s.h) * s.w * c];
                        // Pixels on the outer border are not given a gradient. In a picture of one
                        // row, one column or 2 x 2 every pixel is border, so the whole map must
                        // stay -5; 3 x 3 has a single inner pixel.
                        const bool frame = x == 0 || y == 0 || x == s.w - 1 || y == s.h - 1;
                        if (frame) {
                            EXPECT_EQ(v, -5);
                        } else {
                            EXPECT_TRUE(v >= 0 && v <= 255) << v;
                            // The bound takes in the last three entries, 5.6, 5.635 and 6.0, whose
                            // widths are 1, 0 and 0. Changing the list of sigmas means checking
                            // this bound and the two below it.
                            if (sigma >= 5.6) {
                                EXPECT_EQ(v, 0) << "a mask of width 0 or 1 has no gradient";
                            }
                        }
                    }
            // The whole detector: an edge map of 0 and 255, no edges at all
            // when the mask has no derivative and the thresholds seed nothing
            // at 0 (estimated ones can: see the hysteresis).
            Guarded<int> edge(src);
            // For the wide sigmas high is 1, which an all-zero gradient cannot reach, so no edge
            // may start. For the others 0 asks for estimated thresholds.
            int w = s.w, h = s.h, d = s.d, low = 1, high = sigma >= 5.6 ? 1 : 0;
            double sg = sigma;
            canny(edge.data(), &w, &h, &d, &sg, &low, &high);
            EXPECT_TRUE(edge.intact());
            for (int v : edge.body()) {
                // Edges are drawn in 0 on a background of 255, so a picture without edges is 255
                // throughout.
                EXPECT_TRUE(v == 0 || v == 255) << v;
                if (sigma >= 5.6) {
                    EXPECT_EQ(v, 255);
                }
            }
        }
    }
}

TEST(MaskScales, MarrAtEveryTabulatedScaleOnTinyPictures) {
    // Mask sides 3, 5, 7, 9, 13, 15, 19, 21, then the one-entry mask at 0.1
    // and no entries at all at -0.5.
    const double scales[] = {0.25, 0.5, 1.0, 1.2, 1.8, 2.0, 2.8, 3.0, 0.1, -0.5};
    for (const Shape &s : kSmall) {
        const std::vector<int> src = picture(s.w, s.h, s.d, 52);
        for (double sc : scales) {
            SCOPED_TRACE("scale " + std::to_string(sc) + " on " + describe(s));
            Guarded<int> img(src);
            // Works in place: the picture goes in and the map of zero crossings comes out of the
            // same vector, which is why a fresh copy of src is made for each scale.
            marr_aux(sc, img.data(), s.w, s.h, s.d);
            EXPECT_TRUE(img.intact());
            const std::vector<int> m = img.body();
            for (int c = 0; c < s.d; ++c)
                for (int x = 0; x < s.w; ++x)
                    for (int y = 0; y < s.h; ++y) {
                        const int v = m[y + static_cast<std::size_t>(s.h) * x + static_cast<std::size_t>(s.h) * s.w * c];
                        const bool frame = x == 0 || y == 0 || x == s.w - 1 || y == s.h - 1;
                        // In this intermediate map the frame is 0. On the thin shapes every pixel
                        // is frame, so the result is fully determined there.
                        EXPECT_TRUE(frame ? v == 0 : (v == 0 || v == 255)) << v;
                    }
            // marr at sigma = scale + 0.8: a map of 0 and 255 with a white frame.
            Guarded<int> a(src), result(src.size(), -5);
            int w = s.w, h = s.h, d = s.d;
            // The shift keeps sigma above zero even for the scale of -0.5, which becomes 0.3; the
            // largest scale, 3.0, becomes 3.8.
            double sigma = sc + 0.8;
            marr(a.data(), &w, &h, &d, &sigma, result.data());
            // Only the guards of the source are checked and not its content, since marr uses it as
            // working space.
            EXPECT_TRUE(a.intact() && result.intact());
            const std::vector<int> r = result.body();
            for (int c = 0; c < s.d; ++c)
                for (int x = 0; x < s.w; ++x)
                    for (int y = 0; y < s.h; ++y) {
                        const int v = r[y + static_cast<std::size_t>(s.h) * x + static_cast<std::size_t>(s.h) * s.w * c];
                        const bool frame = x == 0 || y == 0 || x == s.w - 1 || y == s.h - 1;
                        // The frame is 255 here, opposite to the 0 that marr_aux leaves, so the
                        // final step has to set it.
                        EXPECT_TRUE(frame ? v == 255 : (v == 0 || v == 255)) << v;
                    }
        }
    }
}

// ---- Thin images with exactly known results ----------------------------------------

TEST(ThinImages, TurnsMirrorsAndScalesOfOneRowAndOneColumn) {
    const int n = 11;
    const std::vector<int> row = picture(n, 1, 2, 61);  // 1 row, n columns
    const std::vector<int> col = picture(1, n, 2, 61);  // n rows, 1 column (the same samples)
    // A row turned clockwise is a column read top to bottom from the left.
    {
        Guarded<int> img(row), out(row.size(), -5);
        int w = n, h = 1, d = 2;
        rotate90Clockwise(img.data(), &w, &h, &d, out.data());
        // One row is stored by x and one column by y, both with step 1, so the correct turn leaves
        // the samples in the same order. A turn the other way would reverse them.
        EXPECT_EQ(out.body(), col);
        horizontalMirroring(img.data(), &w, &h, &d, out.data());
        std::vector<int> rev(row.size());
        for (int c = 0; c < 2; ++c)
            for (int x = 0; x < n; ++x) rev[x + n * c] = row[(n - 1 - x) + n * c];
        EXPECT_EQ(out.body(), rev);
        // Swapping top and bottom of a single row changes nothing. The vector still holds the
        // reversed row from the step before, so the routine must really write its result.
        verticalMirroring(img.data(), &w, &h, &d, out.data());
        EXPECT_EQ(out.body(), row);
        EXPECT_TRUE(img.intact() && out.intact());
    }
    // One pixel scaled up by nearest neighbour or bilinear interpolation
    // fills the whole result with its value.
    for (auto fn : {scaleByNearestNeighbor, scaleByBilinear}) {
        // One pixel with two channels, 77 and 201, enlarged to 13 * 7 * 2 = 182 samples. The first
        // 91 must be 77 and the rest 201, which also shows that the channels do not run into each
        // other.
        Guarded<int> img(std::vector<int>{77, 201}), out(static_cast<std::size_t>(13) * 7 * 2, -5);
        int w = 1, h = 1, d = 2;
        double sx = 13.0, sy = 7.0;
        fn(img.data(), &w, &h, &d, out.data(), &sx, &sy);
        EXPECT_TRUE(img.intact() && out.intact());
        const std::vector<int> o = out.body();
        for (std::size_t i = 0; i < o.size(); ++i) EXPECT_EQ(o[i], i < o.size() / 2 ? 77 : 201) << i;
    }
    // Shrinking to the same size keeps every sample; a target larger than
    // the source has empty blocks and gives 0.
    for (auto fn : {medianShrink, averageShrink}) {
        // The larger target is 2 x 12 with two channels, 48 samples, against a source of 1 x 11:
        // one more than the source in each direction.
        Guarded<int> img(col), same(col.size(), -5), bigger(static_cast<std::size_t>(2) * (n + 1) * 2, -5);
        int w = 1, h = n, d = 2, rw = 1, rh = n;
        fn(img.data(), &w, &h, &d, same.data(), &rw, &rh);
        EXPECT_EQ(same.body(), col);
        rw = 2;
        rh = n + 1;
        fn(img.data(), &w, &h, &d, bigger.data(), &rw, &rh);
        EXPECT_EQ(bigger.body(), std::vector<int>(bigger.size(), 0));
        EXPECT_TRUE(img.intact() && same.intact() && bigger.intact());
    }
}

// A frame much larger than a one-pixel source: background 0 except where
// the turned pixel lands, every sample written.
TEST(ThinImages, RotationOfOnePixelIntoALargeFrame) {
    using Rotate = void (*)(int *, int *, int *, int *, double *, int *, int *, int *);
    for (Rotate fn : {rotateByNearestNeighbor, rotateByBilinear, rotateByCubic, rotateBySpline}) {
        Guarded<int> img(std::vector<int>{200}), out(static_cast<std::size_t>(40) * 30, -5);
        int w = 1, h = 1, d = 1, rw = 40, rh = 30;
        double theta = 0.3;
        fn(img.data(), &w, &h, &d, &theta, out.data(), &rw, &rh);
        EXPECT_TRUE(img.intact() && out.intact());
        int nonzero = 0;
        for (int v : out.body()) {
            EXPECT_TRUE(v >= 0 && v <= 255) << v;
            // Adds 1 for each sample that is not background.
            nonzero += v != 0;
        }
        // This is an upper limit shared by all four interpolations, out of 1200 samples in the
        // frame; it keeps a single pixel from being smeared across the picture.
        EXPECT_LE(nonzero, 16);
    }
}

}  // namespace
