/* Vellumar: image-processing routines for R's .C interface.
 *
 * Every routine named here is exported from the module Vellumar.so under
 * its plain C name; nothing else is. Routines meant for .C take only
 * pointers to R vectors and return nothing; the building blocks take plain
 * values. Images are int vectors of H rows x W columns x D channels, sample
 * (y, x, c) at index y + H*x + H*W*c, samples 0..255.
 *
 * A status flag (last argument, where a routine has one) is written once:
 * 1 on success, -1 on failure.
 *
 * Routines that use the runtime random generator or the Shen-Castan
 * variables are not reentrant: do not run them concurrently in one process.
 */
#ifndef VELLUMAR_H
#define VELLUMAR_H

#if defined(__GNUC__)
#define VELLUMAR_API __attribute__((visibility("default")))
#else
#define VELLUMAR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Pixel arithmetic, point operations and seeding
 * ====================================================================== */

/* ---- Two-image arithmetic and logic ------------------------------------
 * Region operations: img1 (W1 x H1 x D1) receives f(img1, img2) on the
 * rows and columns both images share; status -1 (nothing written) when
 * D1 != D2, else 1. */
/* a + b, clipped above at 255 */
VELLUMAR_API void addition(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2, int *status);
/* a - b, clipped below at 0 */
VELLUMAR_API void difference(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2, int *status);
/* a * b, clipped above at 255 */
VELLUMAR_API void product(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2, int *status);
/* a / b truncated toward zero; 0 where b is 0 */
VELLUMAR_API void division(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2, int *status);
/* a AND b, clipped above at 255 */
VELLUMAR_API void conjunction(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2, int *status);
/* a OR b, clipped above at 255 */
VELLUMAR_API void disjunction(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2, int *status);
/* a XOR b, clipped above at 255 */
VELLUMAR_API void xdisjunction(int *img1, int *w1, int *h1, int *d1, int *img2, int *w2, int *h2, int *d2, int *status);
/* Flat operations over n1*n2*n3 samples; status always 1. average stores
 * the plain sum (no halving, no clipping); maximum the larger sample. */
VELLUMAR_API void average(int *img1, int *img2, int *n1, int *n2, int *n3, int *status);
VELLUMAR_API void maximum(int *img1, int *img2, int *n1, int *n2, int *n3, int *status);

/* ---- Point operations ---------------------------------------------------
 * In place over n1*n2*n3 samples through a 256-entry table; status always
 * 1. Samples outside 0..255 are left unchanged by the built tables. */
/* image[i] = table[image[i]]; the caller's table covers every sample. */
VELLUMAR_API void lookUpTable(int *img, int *n1, int *n2, int *n3, int *table);
/* 255 - v */
VELLUMAR_API void negative(int *img, int *n1, int *n2, int *n3, int *status);
/* trunc(v - v*f), negative results become 0 */
VELLUMAR_API void decreaseIntensity(int *img, double *f, int *n1, int *n2, int *n3, int *status);
/* trunc(v + v*f), results above 255 become 255 */
VELLUMAR_API void increaseIntensity(int *img, double *f, int *n1, int *n2, int *n3, int *status);
/* stretch [lo, hi] onto [0, 255] */
VELLUMAR_API void increaseContrast(int *img, int *lo, int *hi, int *n1, int *n2, int *n3, int *status);
/* compress [0, 255] onto [lo, hi] */
VELLUMAR_API void decreaseContrast(int *img, int *lo, int *hi, int *n1, int *n2, int *n3, int *status);
/* 0 below level t, 255 from t on */
VELLUMAR_API void threshold(int *img, int *t, int *n1, int *n2, int *n3, int *status);
/* trunc(255 * pow(v / 255, 1 / g)) */
VELLUMAR_API void imgGamma(int *img, double *g, int *n1, int *n2, int *n3, int *status);

/* ---- Vellumar's own addition ---------------------------------------------
 * Seeds the runtime random generator (srand(seed[0])) so that R can make
 * the classifiers reproducible. */
VELLUMAR_API void set_seed(int *seed);

/* ======================================================================
 * JPEG and TIFF files
 * ====================================================================== */

/* ---- Image files -------------------------------------------------------
 * The file routines take the file name first (element 0 of a character
 * vector) and end with a status flag: 1 on success, -1 on failure. Readers
 * put the first scanline of the file into row 0.
 *
 * JPEG: any file libjpeg decodes is read with D = its component count (1
 * grey, 3 RGB, 4 Adobe CMYK as stored); images with D = 1 (grey) or D = 3
 * (RGB) are written as baseline JPEG at libjpeg's default quality, other
 * depths fail. A fatal libjpeg error gives status -1 and removes a partly
 * written file; libjpeg prints its own warnings and errors. */
/* Width, height and component count from the header (written on success). */
VELLUMAR_API void read_jpg_img_info(char **filename, int *w, int *h, int *d, int *status);
/* Decodes into img, W x H x D samples as read_jpg_img_info reports them. */
VELLUMAR_API void read_jpg_img(char **filename, int *img, int *status);
/* Encodes img (W x H x D, low 8 bits of each sample). */
VELLUMAR_API void write_jpg_img(char **filename, int *img, int *w, int *h, int *d, int *status);
/* TIFF: every file libtiff's RGBA reader converts is read as D = 3 (red,
 * green, blue; alpha dropped), first directory only. The writer stores one
 * Deflate-compressed strip of 8-bit contiguous samples, min-is-black for
 * D = 1 and RGB otherwise. Failures print one of "Could not allocate
 * enough memory", "Could not read image", "Could not open outgoing image"
 * or "Could not write image" through REprintf; a file libtiff cannot open
 * or whose extents do not fit an R vector gives -1 silently. */
/* Width and height from the first directory; D is always 3. */
VELLUMAR_API void read_tiff_img_info(char **filename, int *w, int *h, int *d, int *status);
/* Reads the first directory into img, W x H x 3 samples. */
VELLUMAR_API void read_tiff_img(char **filename, int *img, int *status);
/* Writes img (W x H x D, low 8 bits of each sample). */
VELLUMAR_API void write_tiff_img(char **filename, int *img, int *w, int *h, int *d, int *status);

/* ======================================================================
 * Convolution, window filters, morphology, noise, frequency masks
 * ====================================================================== */

/* ---- Neighbourhood filters -------------------------------------------
 * Extents in the order width, height, depth; no status flag. W, H or D
 * zero or negative writes nothing. */
/* Correlation with a KH x KW column-major kernel (origin at row KH/2,
 * column KW/2, not mirrored), edge replication at the border; the sum is
 * truncated toward zero after every term (kernel columns outer, rows
 * inner), then offset is added and the result clipped to 0..255. */
VELLUMAR_API void convolution(int *img, int *w, int *h, int *d, double *kernel, int *kw, int *kh, int *offset, int *out);
/* Copies the W x H x D source into the PW x PH x D padded image at
 * ((PH-H)/2, (PW-W)/2); the border keeps the caller's values. A padded
 * image smaller than the source receives the part of the source that
 * falls inside it (a centred crop); nothing outside it is written. */
VELLUMAR_API void padding(int *img, int *w, int *h, int *d, int *pw, int *ph, int *padded);

/* Window filters over an S x S window (rows and columns from -S/2) clipped
 * at the border; the window list runs down each window column, left to
 * right. Whole pixels are chosen, the first in list order on ties. A
 * window size below 1 copies the source. */
/* vector median: least total L1 distance to the window's pixels (when
 * the heap cannot supply its scratch memory, the source is copied) */
VELLUMAR_API void block_median_filter(int *img, int *w, int *h, int *d, int *s, int *out);
/* pixel with the largest channel sum */
VELLUMAR_API void maximum_filter(int *img, int *w, int *h, int *d, int *s, int *out);
/* pixel with the smallest channel sum */
VELLUMAR_API void minimum_filter(int *img, int *w, int *h, int *d, int *s, int *out);

/* ---- Morphology ---------------------------------------------------------
 * One channel, W x H in, separate W x H out (every sample written); the
 * SW x SH element is anchored at row SH/2, column SW/2. */
/* black (0) pixels moved by every zero element; background 255 */
VELLUMAR_API void binaryDilation(int *img, int *w, int *h, int *se, int *sw, int *sh, int *out);
/* 0 where the element matches the image exactly and lies inside it */
VELLUMAR_API void binaryErosion(int *img, int *w, int *h, int *se, int *sw, int *sh, int *out);
/* max over the window inside the image of min(255, in + se), at least 0 */
VELLUMAR_API void grayScaleDilation(int *img, int *w, int *h, int *se, int *sw, int *sh, int *out);
/* min over the window inside the image of max(0, in - se), at most 255 */
VELLUMAR_API void grayScaleErosion(int *img, int *w, int *h, int *se, int *sw, int *sh, int *out);

/* ---- Noise --------------------------------------------------------------
 * In place over n1*n2*n3 samples (no samples when an extent is negative);
 * srand(1) on entry, so equal sizes give equal noise. */
/* a share p (percent) of the samples becomes 255 or 0 */
VELLUMAR_API void saltPepperNoise(int *img, int *n1, int *n2, int *n3, double *p);
/* Box-Muller noise of mean m and variance v, truncated, then added and
 * clipped to 0..255. A negative variance counts as 0 (every sample gets
 * trunc(m)); the draws are made as for any other variance. */
VELLUMAR_API void gaussianNoise(int *img, int *n1, int *n2, int *n3, double *m, double *v);

/* ---- Frequency masks ----------------------------------------------------
 * Complex W x H x D data (R's layout), masked in place: an element is set
 * to +0.0 + 0.0i by its distance from row H/2, column W/2, the square root
 * rounded to float, then truncated. Other elements are left untouched. */
/* zeroes dist <= r */
VELLUMAR_API void fft_highPass(double *spectrum, int *w, int *h, int *d, int *r);
/* zeroes dist >= r */
VELLUMAR_API void fft_lowPass(double *spectrum, int *w, int *h, int *d, int *r);
/* zeroes dist <= r1 and dist >= r2 */
VELLUMAR_API void fft_bandPass(double *spectrum, int *w, int *h, int *d, int *r1, int *r2);
/* zeroes r1 <= dist <= r2 */
VELLUMAR_API void fft_bandStop(double *spectrum, int *w, int *h, int *d, int *r1, int *r2);

/* ======================================================================
 * Interpolation, rotation, scaling, crop, mirroring, translation, shrinking
 * ====================================================================== */

/* ---- Interpolation kernels ----------------------------------------------
 * Neighbourhoods are read only. 2 x 2: v[0] = (r0, c0), v[1] = (r0, c0+1),
 * v[2] = (r0+1, c0), v[3] = (r0+1, c0+1). 4 x 4: v[4i+j] = (r0-1+i,
 * c0-1+j), base v[5]. fx weights along a row, fy across rows. The
 * transforms gather them so that a neighbour outside the image takes the
 * base sample's value (not the nearest edge sample's). */
/* two linear steps along the rows, one across; not rounded or clipped */
VELLUMAR_API double bilinear(const int *v, double fx, double fy);
/* cubic convolution; v[5] unclipped when fx = fy = 0, else clipped to 0..255 */
VELLUMAR_API double cubic(const int *v, double fx, double fy, double a);
/* the cubic-convolution weight W(x); 0 outside [0, 2) and for NaN */
VELLUMAR_API double cubic_convolution(double x, double a);
/* cubic B-spline; a zero fraction uses the base row/column alone; no clipping */
VELLUMAR_API double spline(const int *v, double fx, double fy);

/* ---- Rotation -----------------------------------------------------------
 * Source W x H x D, separate result; no status flag. */
/* result H wide, W high: result(j, i) = source(H-1-i, j) */
VELLUMAR_API void rotate90Clockwise(int *img, int *w, int *h, int *d, int *out);
/* result H wide, W high: result(j, i) = source(i, W-1-j) */
VELLUMAR_API void rotate90CounterClockwise(int *img, int *w, int *h, int *d, int *out);
/* Turn by theta (radians; clockwise on screen for theta > 0) into an
 * RW x RH frame centred on the source ((RW-W)/2, (RH-H)/2, truncating);
 * centre of rotation (W/2, H/2). An angle of 360.0 or more is reduced to
 * its remainder by 360.0, which is written back into theta. Background 0.
 * A theta that is infinite or NaN writes background 0 everywhere and
 * leaves theta as it was. */
/* position + 0.5 truncated toward zero; outside the source gives 0 */
VELLUMAR_API void rotateByNearestNeighbor(int *img, int *w, int *h, int *d, double *theta, int *out, int *rw, int *rh);
/* bilinear kernel, truncated toward zero */
VELLUMAR_API void rotateByBilinear(int *img, int *w, int *h, int *d, double *theta, int *out, int *rw, int *rh);
/* cubic kernel with a = -1, truncated toward zero */
VELLUMAR_API void rotateByCubic(int *img, int *w, int *h, int *d, double *theta, int *out, int *rw, int *rh);
/* B-spline kernel, truncated toward zero */
VELLUMAR_API void rotateBySpline(int *img, int *w, int *h, int *d, double *theta, int *out, int *rw, int *rh);

/* ---- Scaling ------------------------------------------------------------
 * Result RW x RH x D with RW = trunc(W * sx), RH = trunc(H * sy) in double;
 * result (yr, xr) samples source (yr / sy, xr / sx). A factor that is not
 * positive or not finite, or a size that is not at least 1 or does not fit
 * an int, writes nothing. */
/* position + 0.5 truncated, clamped to the last row/column */
VELLUMAR_API void scaleByNearestNeighbor(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy);
/* bilinear kernel, truncated toward zero */
VELLUMAR_API void scaleByBilinear(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy);
/* cubic kernel with a = -1, truncated toward zero */
VELLUMAR_API void scaleByCubic(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy);
/* B-spline kernel, truncated toward zero */
VELLUMAR_API void scaleBySpline(int *img, int *w, int *h, int *d, int *out, double *sx, double *sy);

/* ---- Crop, mirroring and translation --------------------------------------
 * No status flag; zero or negative extents write nothing. */
/* CW x CH x D result from column X0, row Y0; result positions whose
 * source lies outside the image are written 0 */
VELLUMAR_API void crop(int *img, int *w, int *h, int *d, int *x0, int *y0, int *cw, int *ch, int *out);
/* left and right exchanged into a separate result */
VELLUMAR_API void horizontalMirroring(int *img, int *w, int *h, int *d, int *out);
/* top and bottom exchanged into a separate result */
VELLUMAR_API void verticalMirroring(int *img, int *w, int *h, int *d, int *out);
/* In place: moves the BW x BH block at (X0, Y0) to (X1, Y1) column by
 * column, in an order that reads every source column before it is
 * overwritten, so an overlapping destination receives the block as it was
 * (no scratch memory is taken); BW/BH reduced to fit and written back when
 * X0+BW or X1+BW exceeds W (Y likewise). With negative offsets only the
 * block samples whose source and destination both lie inside the image
 * are moved. */
VELLUMAR_API void translate(int *img, int *w, int *h, int *d, int *x0, int *y0, int *x1, int *y1, int *bw, int *bh);

/* ---- Shrinking by windows -------------------------------------------------
 * RW x RH x D result from non-overlapping (W/RW) x (H/RH) blocks tiled
 * from the top-left; leftover columns/rows are ignored. RW, RH or D below
 * 1 writes nothing. When RW > W or RH > H (empty blocks) every result
 * sample is 0. */
/* block median (lower middle for even counts); nothing if scratch fails */
VELLUMAR_API void medianShrink(int *img, int *w, int *h, int *d, int *out, int *rw, int *rh);
/* block mean in floating point, truncated toward zero */
VELLUMAR_API void averageShrink(int *img, int *w, int *h, int *d, int *out, int *rw, int *rh);
/* element of rank (n-1)/2, reordering arr in place; 0 for n < 1 */
VELLUMAR_API int quick_select(int *arr, int n);
/* sum of n values / n in double; 0.0 for n < 1 */
VELLUMAR_API double window_average(const int *v, int n);

/* ======================================================================
 * Smoothing kernels, simple detectors, Canny, Marr-Hildreth
 * ====================================================================== */

/* ---- Edge kernels ---------------------------------------------------------
 * Scalar building blocks of the Canny and Marr-Hildreth masks. Each works
 * in double and returns a float; a zero sigma gives an infinity or NaN. */
/* sqrt(x^2 + y^2) */
VELLUMAR_API float norm(float x, float y);
/* sqrt((x1-x2)^2 + (y1-y2)^2), differences in double */
VELLUMAR_API float distance(float x1, float y1, float x2, float y2);
/* exp(-x^2 / (2 sigma^2)), unnormalised */
VELLUMAR_API float gauss(float x, float sigma);
/* ((x^2 - 2 sigma^2) / sigma^4) exp(-x^2 / (2 sigma^2)); -2/sigma^2 at 0 */
VELLUMAR_API float LoG(float x, float sigma);
/* Gaussian averaged at x, x +- 0.5, over 6.283186 sigma^2 (about 0.14669 at 0, 1) */
VELLUMAR_API float meanGauss(float x, double sigma);
/* (-x / sigma^2) exp(-x^2 / (2 sigma^2)) */
VELLUMAR_API float dGauss(float x, double sigma);

/* ---- Simple edge operators ------------------------------------------------
 * .C routines: W x H x D source, offset, separate result (every sample
 * written). A neighbour outside the image is the pixel itself; the result
 * is value + offset, limited to 255 from above only. */
/* largest |neighbour - pixel| over the eight neighbours */
VELLUMAR_API void homogeneityEdgeDetection(int *img, int *w, int *h, int *d, int *offset, int *result);
/* largest of |N-S|, |NE-SW|, |W-E|, |NW-SE| */
VELLUMAR_API void differenceEdgeDetection(int *img, int *w, int *h, int *d, int *offset, int *result);

/* ---- Canny gradient -----------------------------------------------------
 * Working images are floats in image layout; borders wrap around. Note
 * the height-before-width order of the last three. */
/* Sx (along columns) and Sy (along rows) smoothed with mask g of width n
 * (centre g[0], then +l before -l, summed in double) */
VELLUMAR_API void separable_convolution(const int *img, int w, int h, int d, const float *g, int n, float *sx, float *sy);
/* out = sum over l = 1..n-1 of -mask[l]*in(+l) + mask[l]*in(-l), along x
 * (columns) when along_x is non-zero, else along y (rows) */
VELLUMAR_API void dxy_separable_convolution(const float *in, int h, int w, int d, const float *mask, int n, float *out, int along_x);
/* interpolated non-maximum suppression: writes rows 1..H-2, columns
 * 1..W-2 of map with min(255, trunc(20 |G|)) at survivors, else 0 */
VELLUMAR_API void nonmax_suppress(const float *gx, const float *gy, int h, int w, int d, int *map);
/* masks for sigma, smoothing, derivatives and suppression into the map's
 * interior (the border is not written) */
VELLUMAR_API void canny_aux(const int *img, int w, int h, int d, double sigma, int *map);

/* ---- Marr-Hildreth --------------------------------------------------------
 * LoG mask of scale s, 2r+1 wide with r = trunc(3.35 s + 0.33); zero
 * padding; crossing maps hold 255 at a zero crossing, else 0. */
/* .C: result = 0 where the image crosses at both sigma - 0.8 and
 * sigma + 0.8, else 255; img is left holding the smaller-scale map */
VELLUMAR_API void marr(int *img, int *w, int *h, int *d, double *sigma, int *result);
/* response = direct sum of mask (KR x KC, first index fastest, centre at
 * KR/2, KC/2) times the image, mask rows outer; all 0 when KR <= 0 */
VELLUMAR_API void marr_convolution(const int *img, const float *mask, int kr, int kc, float *resp, int h, int w, int d);
/* 255 at interior pixels whose opposite neighbours' responses have a
 * negative product, else 0; the outer frame is not written */
VELLUMAR_API void zero_cross(const float *resp, int *map, int w, int h, int d);
/* replaces the image by its crossing map at scale s, frame set to 0 */
VELLUMAR_API void marr_aux(double s, int *img, int w, int h, int d);

/* ---- Canny hysteresis -----------------------------------------------------
 * Marks: 0 unvisited, 255 on a chain; the final maps hold 0 at edges and
 * 255 elsewhere. */
/* .C: edge map replaces img (0 edge, 255 else, frame 255); thresholds are
 * estimated when high < low; the threshold vectors are not written */
VELLUMAR_API void canny(int *img, int *w, int *h, int *d, double *sigma, int *low, int *high);
/* marks one chain from (y, x, c) through unmarked pixels with map >= low,
 * rows and columns from 1; returns 0 if the pixel was already marked (or
 * lies outside the image), else 1 */
VELLUMAR_API int trace(int y, int x, int c, int low, int *marks, const int *map, int w, int h, int d);
/* thresholds from the histogram of the map's interior (high -1 when too
 * few samples, low = (high + lowest value) / 2) */
VELLUMAR_API void estimate_thresh(const int *map, int w, int h, int d, int *low, int *high);
/* clears the marks, seeds chains at map >= high (estimating both
 * thresholds when high < low), then inverts the marks */
VELLUMAR_API void hysteresis(int high, int low, int *marks, const int *map, int w, int h, int d);

/* ======================================================================
 * Shen-Castan detector
 * ====================================================================== */

/* ---- Shen-Castan edge detector ------------------------------------------
 * Recursive exponential (ISEF) smoothing of an image padded periodically by
 * embed, a binary Laplacian image (BLI: 1 where the smoothed image exceeds
 * the original), candidates where the BLI changes with a matching gradient
 * sign inside the candidate band (rows 25..nr-26, columns 25..nc-26),
 * thresholds from a histogram of the candidate values, hysteresis by an
 * 8-connected fill with optional thinning, and cropping back by debed.
 *
 * NOT REENTRANT: the detector keeps its parameters and working state in the
 * eleven variables below. shen_castan stores its arguments 5 to 9 into the
 * five parameter variables on every call; two runs, or a run and a direct
 * use of the building blocks, must never overlap in time. */

/* Module state. Parameters: */
/* hysteresis switch; 0 = seeds only (low threshold = high threshold) */
extern VELLUMAR_API int do_hysteresis;
/* adaptive-gradient window size (half-width window_size / 2, at most 25) */
extern VELLUMAR_API int window_size;
/* fraction of the padded image's samples the high threshold aims for */
extern VELLUMAR_API double ratio;
/* ISEF smoothing factor, 0 = identity, near 1 = strong smoothing */
extern VELLUMAR_API double b;
/* thinning factor: pixels the fill passed through survive only at depths
 * that are multiples of it; 0 or 1 = no thinning */
extern VELLUMAR_API int thinFactor;
/* Working state of the last run: */
/* thresholds set by the histogram estimate */
extern VELLUMAR_API double high_thresh;
extern VELLUMAR_API double low_thresh;
/* candidate values and edge marks of the padded image; null outside a run
 * (they are cleared when the run releases the arrays) */
extern VELLUMAR_API float *lap;
extern VELLUMAR_API int *edges;
/* rows and columns of the padded image being processed */
extern VELLUMAR_API int nr;
extern VELLUMAR_API int nc;

/* Smoothing and candidates. Float arrays use the image layout with the row
 * count given first: (y, x, c) at y + rows*x + rows*cols*c. */
/* ISEF along each column: A causal, B anticausal (scratch, full size),
 * out(y) = A(y) + B(y+1); in and out may be the same array */
VELLUMAR_API void apply_ISEF_vertical(float *in, float *out, float *A, float *B, int rows, int cols, int depth);
/* ISEF along each row; otherwise as apply_ISEF_vertical */
VELLUMAR_API void apply_ISEF_horizontal(float *in, float *out, float *A, float *B, int rows, int cols, int depth);
/* vertical then horizontal ISEF with its own scratch (nothing on failure) */
VELLUMAR_API void compute_ISEF(float *in, float *out, int rows, int cols, int depth);
/* new malloc'd 0/1 array: smoothed - unsmoothed > 0; null on failure */
VELLUMAR_API int *compute_bli(float *smoothed, float *unsmoothed, int n1, int n2, int n3);
/* sets nr, nc; writes the candidate values (0 off the band and at
 * non-candidates, else the adaptive gradient) */
VELLUMAR_API void locate_zero_crossings(float *cand, float *smoothed, int *bli, int rows, int cols, int depth);
/* 1 when (y, x, c) of the nr x nc grid is a BLI zero crossing with a
 * matching gradient sign; 0 for a pixel without four neighbours */
VELLUMAR_API int is_candidate_edge(int *bli, float *smoothed, int y, int x, int c);
/* mean of S over the window's BLI-0 samples minus the mean over its BLI-1
 * samples, every channel; window clipped to the grid; 0 if window_size < 0 */
VELLUMAR_API float compute_adaptive_gradient(int *bli, float *smoothed, int y, int x, int c, int rows, int cols, int depth);
/* new malloc'd periodic padding by a + 2 on every side; *w, *h become the
 * padded extents; null (extents unchanged) on failure or a < -2 */
VELLUMAR_API int *embed(int *image, int a, int *w, int *h, int *depth);
/* frees padded; new malloc'd crop by a + 2, row h-1 and column 0 set to 255;
 * *w, *h become the cropped extents; null (extents unchanged) on failure */
VELLUMAR_API int *debed(int *padded, int a, int *w, int *h, int *depth);

/* Thresholds and entry point. */
/* .C: image (W x H x D) replaced by its edge map, 0 = edge, 255 = other;
 * args: smoothing factor, thinning factor, window size, ratio, hysteresis.
 * Left unchanged when memory runs out. */
VELLUMAR_API void shen_castan(int *img, int *w, int *h, int *depth, double *smoothing, int *thinning, int *window, double *frac, int *hysteresis);
/* one padded image (w x h x depth) to edge marks (0 = edge, 255 = other) */
VELLUMAR_API void shen_castan_aux(int *image, int w, int h, int depth, int *edge_map);
/* sets nr, nc, lap, edges and the thresholds; seeds the fill in the band at
 * candidates above high_thresh; edge_map ends 1 at edges, else 0 */
VELLUMAR_API void threshold_edges(float *cand, int *edge_map, int rows, int cols, int depth);
/* 8-connected fill over lap != 0 from (y, x, c) at the given depth; marks 1
 * above low_thresh, 255 otherwise; 1 when this call marked the pixel.
 * Iterative: never exhausts the call stack */
VELLUMAR_API int mark_connected(int y, int x, int c, int level);
/* histogram estimate of the thresholds from lap and ratio over the band */
VELLUMAR_API void estimate_threshold(double *low, double *high, int rows, int cols, int depth);

/* ======================================================================
 * Cluster set, ISODATA, k-means, k-d tree
 * ====================================================================== */

/* ---- Clustering and classification --------------------------------------
 * Pixels are vectors of D integer samples (one per channel); pixel
 * p = x*H + y holds channel c at p + W*H*c, and "storage order" is
 * p = 0 .. W*H-1. Squared distances are summed in 32-bit integers.
 * Random choices draw from the runtime generator without seeding it (use
 * set_seed first for a reproducible run).
 *
 * Memory exhaustion is not reported: a building block that cannot get
 * memory returns null (creators, getValidIds, rand_pixel, getTotalSD) or
 * leaves its record unchanged. A classifier that cannot get memory to
 * start leaves out untouched; one that runs out later stops after the last
 * pass it completed (ISODATA instead skips a split it cannot make), and out
 * holds the classification of the steps carried out. */

/* Running statistics, the random pixel and vector distances. */
/* Running mean: m + (x - m) / (n + 1) in double, rounded to float. */
VELLUMAR_API float mean_it(float m, int n, int x);
/* Running sample sd after the (n+1)-th value; 0 when n <= 0. */
VELLUMAR_API float sd_it(float s, int n, int x, float m_old, float m_new);
/* New array {x, y} with 0 <= x < a, 0 <= y < b from two draws; freed by the caller. */
VELLUMAR_API int *rand_pixel(int a, int b);
/* Sum of squared differences over n components (32-bit wrap-around). */
VELLUMAR_API int sqd_distance(const int *a, const int *b, int n);
/* floor(sqrt(sqd_distance)); 0 if the sum wrapped negative. */
VELLUMAR_API int int_distance(const int *a, const int *b, int n);
/* Euclidean distance summed in double, rounded to float. */
VELLUMAR_API float float_distance(const float *a, const float *b, int n);

/* Cluster set: a fixed table of capacity = 2k + 2 slots addressed by id;
 * a slot is live when value[id] is non-null. Centres (value) and running
 * statistics (mean, sd, length) are kept apart. */
typedef struct ClusterSet {
    int **value;    /* per slot: centre, dimension ints (null when free) */
    float **sd;     /* per slot: running sample standard deviations */
    float **mean;   /* per slot: running means */
    int *length;    /* per slot: members since creation or last restart */
    int dimension;  /* components of every vector */
    int count;      /* live clusters */
    int capacity;   /* slots, fixed at creation */
} ClusterSet;

/* New set for k clusters of the given dimension; all slots free. */
VELLUMAR_API ClusterSet *clusters_create(int k, int dimension);
/* Lowest free slot id; capacity when none is free; 0 when capacity <= 0. */
VELLUMAR_API int getNextId(ClusterSet *cs);
/* Makes free slot id live with a copy of centre v and empty statistics. */
VELLUMAR_API ClusterSet *addCluster(ClusterSet *cs, int id, const int *v);
/* The slot's centre (null for a free slot); a view into the set. */
VELLUMAR_API int *getClusterValue(ClusterSet *cs, int id);
/* Releases a live slot for reuse; a free slot is left alone. */
VELLUMAR_API ClusterSet *delCluster(ClusterSet *cs, int id);
/* Adds x to the slot's running mean and sd (not its centre); returns 1. */
VELLUMAR_API int addValueToCluster(ClusterSet *cs, int id, const int *x);
/* Moves every live centre to its truncated mean and clears the statistics. */
VELLUMAR_API ClusterSet *restartClusters(ClusterSet *cs);
/* 1 when some live centre differs from its truncated mean, else 0. */
VELLUMAR_API int changedClusters(ClusterSet *cs);
/* The slot's float means (null for a free slot). */
VELLUMAR_API float *getClusterMean(ClusterSet *cs, int id);
/* The slot's float standard deviations (null for a free slot). */
VELLUMAR_API float *getClusterSD(ClusterSet *cs, int id);
/* The slot's member count (0 for a free slot). */
VELLUMAR_API int getClusterLength(ClusterSet *cs, int id);
/* Number of live clusters. */
VELLUMAR_API int getClusterCount(ClusterSet *cs);
/* New array of count ints, the live ids ascending; the caller frees it. */
VELLUMAR_API int *getValidIds(ClusterSet *cs);
/* Releases the set and every live slot; returns 0. */
VELLUMAR_API int clusters_free(ClusterSet *cs);
/* ISODATA: k random start centres; per iteration up to max_passes
 * assignment passes, removal of clusters below min_size, merges of centres
 * closer than dist_thresh, a split of a cluster whose sd in some channel
 * exceeds sd_thresh. out (W x H x D) receives each pixel's final centre;
 * its plane 0 holds the labels during the run.
 * A pixel whose final label names a removed cluster (or that never got a
 * label) receives the nearest surviving centre (squared distance, lowest id
 * on ties), and 0 in every channel when no cluster survives.
 * Nothing is done (out untouched) when k, D or W*H is below 1. */
VELLUMAR_API void isodata(int *image, int *w, int *h, int *d, int *k, float *dist_thresh, int *min_size, float *sd_thresh, int *max_passes, int *max_merges, int *max_iter, int *out);
/* Per-channel sample sd of the whole image; new array of D floats, freed by the caller. */
VELLUMAR_API float *getTotalSD(int *image, int w, int h, int d);
/* One assignment pass: each pixel to its nearest live centre (lowest id on ties). */
VELLUMAR_API void forgy_it(int *image, int w, int h, int d, int k, ClusterSet *cs, int *labels);
/* Deletes every live cluster with fewer than min_size members. */
VELLUMAR_API ClusterSet *discard_clusters(ClusterSet *cs, int min_size);
/* Up to max_merges merges of the first pair whose integer distance is below thresh. */
VELLUMAR_API ClusterSet *merge(int *image, int w, int h, int d, ClusterSet *cs, float dist_thresh, int max_merges, int *labels);
/* Splits the first cluster with a channel sd above sd_thresh; kept when the halves lie 1.1*dist_thresh apart. */
VELLUMAR_API ClusterSet *split(int *image, int w, int h, int d, ClusterSet *cs, float dist_thresh, float sd_thresh, int *labels);

/* k-means with k random start centres, at most max_passes passes; out
 * (W x H x D) receives each pixel's centre. The seventh argument is read
 * and has no effect. Nothing is done (out untouched) when k, D, W*H or
 * max_passes is below 1.
 * kmeans: each pixel's nearest centre of the last pass, before that pass
 * moved the centres. */
VELLUMAR_API void kmeans(int *image, int *w, int *h, int *d, int *k, int *max_passes, int *unused, int *out);
/* kmeans_enhanced: each pixel's final centre. Plane 0 of out holds the
 * labels and plane 1 (when D >= 2) the remembered distances during the run. */
VELLUMAR_API void kmeans_enhanced(int *image, int *w, int *h, int *d, int *k, int *max_passes, int *unused, int *out);
/* One plain pass: writes each pixel's nearest centre, then moves the centres; 1 when one changed. */
VELLUMAR_API int kmeans_it(int *image, int w, int h, int d, int k, int **centres, int unused, int *out);
/* One pass with distance memory (pass counts from 0); writes labels, not
 * centres. A previous label outside 0..k-1 forces a full search. */
VELLUMAR_API int kmeans_enhanced_it(int *image, int w, int h, int d, int k, int **centres, int unused, int *out, int pass);
/* New table of k centres, each a random pixel's vector; null when k, D or W*H is below 1. */
VELLUMAR_API int **clusters_init(int *image, int w, int h, int d, int k);
/* Releases the k centres and the table; returns 0. */
VELLUMAR_API int clusters_destroy(int **centres, int k);

/* k-d tree over integer points (the tree neither copies nor releases the
 * points or the corner arrays). left: point[axis] <= the node's; right: >. */
typedef struct kdnode {
    int id;                /* caller's identifier */
    int *point;            /* dims components, owned by the caller */
    int axis;              /* component on which the node splits its cell */
    struct kdnode *left;   /* point[axis] <= this point[axis] */
    struct kdnode *right;  /* point[axis] > this point[axis] */
} kdnode;

typedef struct kdtree {
    int dims;      /* components of every point */
    kdnode *root;  /* first inserted node, null when empty */
    int *low;      /* lower corner of the whole space */
    int *high;     /* upper corner of the whole space */
} kdtree;

/* Component in which the box is widest (lowest on ties; 0 when dims <= 1). */
VELLUMAR_API int pivot(int dims, const int *cell_low, const int *cell_high);
/* New node with exactly these fields. */
VELLUMAR_API kdnode *new_kdnode(int id, int *point, int axis, kdnode *left, kdnode *right);
/* New empty tree over the box [low, high]. */
VELLUMAR_API kdtree *kdtree_create(int dims, int *low, int *high);
/* Inserts point; cell_low/high hold the whole space on entry and are left
 * narrowed to the new node's cell. Unchanged when memory runs out. */
VELLUMAR_API kdtree *kdtree_add(kdtree *tree, int id, int *point, int *cell_low, int *cell_high);
/* Releases the node and its subtree; returns null. */
VELLUMAR_API kdnode *kdnode_destroy(kdnode *node);
/* 1 when the box comes within squared distance r2 of the query, else 0. */
VELLUMAR_API int intersect(const int *cell_low, const int *cell_high, int r2, const int *query, int dims);
/* Releases every node and the tree record; returns 0. */
VELLUMAR_API int kdtree_destroy(kdtree *tree);
/* Nearest node of the subtree whose cell is [cell_low, cell_high]; *best is
 * the best squared distance so far (-1 for none), *found receives the
 * answer's. The cell arrays are restored on return. Null for a null node. */
VELLUMAR_API kdnode *nearestneighbor_aux(kdnode *node, const int *query, int *best, int *found, int dims, int *cell_low, int *cell_high);
/* point of the node nearest to query; null for an empty tree. */
VELLUMAR_API int *kdtree_nearestneighbor(kdtree *tree, const int *query);
/* id of the node nearest to query; -1 for an empty tree. */
VELLUMAR_API int kdtree_nearestneighbor_id(kdtree *tree, const int *query);

/* k-means whose nearest-centre search uses a k-d tree over the centres,
 * rebuilt every pass in the cube [0, 255]^D (samples must lie in 0..255).
 * Same arguments, start and output as kmeans; ties may resolve to a
 * different centre. */
VELLUMAR_API void kdtree_kmeans(int *image, int *w, int *h, int *d, int *k, int *max_passes, int *unused, int *out);
/* One pass of kdtree_kmeans; 1 when some centre changed, else 0. */
VELLUMAR_API int kdtree_kmeans_it(int *image, int w, int h, int d, int k, int **centres, int unused, int *out);


#ifdef __cplusplus
}
#endif

#endif /* VELLUMAR_H */
