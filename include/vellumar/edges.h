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
