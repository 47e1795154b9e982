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
/* In place: moves the BW x BH block at (X0, Y0) to (X1, Y1) through a
 * scratch copy (overlap safe); BW/BH reduced to fit and written back when
 * X0+BW or X1+BW exceeds W (Y likewise). With negative offsets only the
 * block samples whose source and destination both lie inside the image
 * are moved. Nothing is moved if the scratch copy cannot be allocated. */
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
