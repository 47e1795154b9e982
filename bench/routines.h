// Weak references to the library's exported routines, for the benchmark
// programs only. A routine whose object file is not linked resolves to a
// null pointer, so the programs build with whatever families exist and
// skip what is missing (bench::have(fn) tests it). The public header is not
// included: these declarations name the same symbols with the argument
// lists the routines are called with through .C.
#ifndef VELLUMAR_BENCH_ROUTINES_H
#define VELLUMAR_BENCH_ROUTINES_H

// Declares with C linkage, grouped by family, the image routines the benchmark programs call, all
// marked weak through one macro that is undefined again after the list. A program passes a
// routine's name to bench::have and makes the call only if the answer is true, because calling an
// unresolved name jumps to a null address. All arguments are pointers and all routines return
// void, so results and any status come back through the argument vectors. C linkage carries no
// parameter types, so a list that disagrees with the definition still links and goes wrong only at
// run time.
#define VB_WEAK __attribute__((weak))

extern "C" {

// Two-image arithmetic and logic.
#define VB_REGION(name) \
    VB_WEAK void name(int *, int *, int *, int *, int *, int *, int *, int *, int *);
// The order is first image, width, height, depth, then the same four for the second image, then
// the status.
VB_REGION(addition)
VB_REGION(difference)
VB_REGION(product)
VB_REGION(division)
VB_REGION(conjunction)
VB_REGION(disjunction)
VB_REGION(xdisjunction)
#undef VB_REGION
VB_WEAK void average(int *, int *, int *, int *, int *, int *);
// Unlike the region routines, these two take one shared size, with height before width.
VB_WEAK void maximum(int *, int *, int *, int *, int *, int *);

// Point operations.
VB_WEAK void lookUpTable(int *, int *, int *, int *, int *);
// Point operations have no output vector: the samples are changed in place. Height again precedes
// width.
VB_WEAK void negative(int *, int *, int *, int *, int *);
VB_WEAK void decreaseIntensity(int *, double *, int *, int *, int *, int *);
VB_WEAK void increaseIntensity(int *, double *, int *, int *, int *, int *);
VB_WEAK void increaseContrast(int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void decreaseContrast(int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void threshold(int *, int *, int *, int *, int *, int *);
VB_WEAK void imgGamma(int *, double *, int *, int *, int *, int *);

// Files.
VB_WEAK void read_jpg_img_info(char **, int *, int *, int *, int *);
// No length is passed, so the caller must size the vector as width * height * depth from
// read_jpg_img_info first.
VB_WEAK void read_jpg_img(char **, int *, int *);
VB_WEAK void write_jpg_img(char **, int *, int *, int *, int *, int *);
VB_WEAK void read_tiff_img_info(char **, int *, int *, int *, int *);
VB_WEAK void read_tiff_img(char **, int *, int *);
VB_WEAK void write_tiff_img(char **, int *, int *, int *, int *, int *);

// Filters, noise, frequency masks.
VB_WEAK void convolution(int *, int *, int *, int *, double *, int *, int *, int *, int *);
// No fill value is passed; the caller writes it into the whole result vector before the call.
VB_WEAK void padding(int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void block_median_filter(int *, int *, int *, int *, int *, int *);
VB_WEAK void maximum_filter(int *, int *, int *, int *, int *, int *);
VB_WEAK void minimum_filter(int *, int *, int *, int *, int *, int *);
// There is no depth argument: the morphology routines take a single channel.
VB_WEAK void binaryDilation(int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void binaryErosion(int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void grayScaleDilation(int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void grayScaleErosion(int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void saltPepperNoise(int *, int *, int *, int *, double *);
VB_WEAK void gaussianNoise(int *, int *, int *, int *, double *, double *);
// The spectrum is interleaved complex data, two doubles per sample.
VB_WEAK void fft_highPass(double *, int *, int *, int *, int *);
VB_WEAK void fft_lowPass(double *, int *, int *, int *, int *);
VB_WEAK void fft_bandPass(double *, int *, int *, int *, int *, int *);
VB_WEAK void fft_bandStop(double *, int *, int *, int *, int *, int *);

// Geometry.
VB_WEAK void rotate90Clockwise(int *, int *, int *, int *, int *);
VB_WEAK void rotate90CounterClockwise(int *, int *, int *, int *, int *);
// The angle is in radians, and the result's width and height follow the output vector.
VB_WEAK void rotateByNearestNeighbor(int *, int *, int *, int *, double *, int *, int *, int *);
VB_WEAK void rotateByBilinear(int *, int *, int *, int *, double *, int *, int *, int *);
VB_WEAK void rotateByCubic(int *, int *, int *, int *, double *, int *, int *, int *);
VB_WEAK void rotateBySpline(int *, int *, int *, int *, double *, int *, int *, int *);
// The caller allocates the result with truncated sides: width 10 at factor 1.55 gives 15.
VB_WEAK void scaleByNearestNeighbor(int *, int *, int *, int *, int *, double *, double *);
VB_WEAK void scaleByBilinear(int *, int *, int *, int *, int *, double *, double *);
VB_WEAK void scaleByCubic(int *, int *, int *, int *, int *, double *, double *);
VB_WEAK void scaleBySpline(int *, int *, int *, int *, int *, double *, double *);
VB_WEAK void crop(int *, int *, int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void horizontalMirroring(int *, int *, int *, int *, int *);
VB_WEAK void verticalMirroring(int *, int *, int *, int *, int *);
// Source corner, destination corner, then block size: a shift of -5 in x is passed as source x 5,
// destination x 0.
VB_WEAK void translate(int *, int *, int *, int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void medianShrink(int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void averageShrink(int *, int *, int *, int *, int *, int *, int *);

// Edges.
VB_WEAK void homogeneityEdgeDetection(int *, int *, int *, int *, int *, int *);
VB_WEAK void differenceEdgeDetection(int *, int *, int *, int *, int *, int *);
VB_WEAK void marr(int *, int *, int *, int *, double *, int *);
VB_WEAK void canny(int *, int *, int *, int *, double *, int *, int *);
VB_WEAK void shen_castan(int *, int *, int *, int *, double *, int *, int *, double *, int *);

// Clustering.
VB_WEAK void isodata(int *, int *, int *, int *, int *, float *, int *, float *, int *, int *,
                     int *, int *);
VB_WEAK void kmeans(int *, int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void kmeans_enhanced(int *, int *, int *, int *, int *, int *, int *, int *);
VB_WEAK void kdtree_kmeans(int *, int *, int *, int *, int *, int *, int *, int *);

// Seeds the runtime generator (the classifiers draw from it).
VB_WEAK void set_seed(int *);
}

#undef VB_WEAK

namespace bench {
template <typename F>
inline bool have(F *fn) {
    // The weak attribute keeps this test alive; for an ordinary function the compiler may assume a
    // non-null address and fold it to true.
    return fn != nullptr;
}
}  // namespace bench

#endif
