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
VELLUMAR_API void fft_highPass(double *spec, int *w, int *h, int *d, int *r);
/* zeroes dist >= r */
VELLUMAR_API void fft_lowPass(double *spec, int *w, int *h, int *d, int *r);
/* zeroes dist <= r1 and dist >= r2 */
VELLUMAR_API void fft_bandPass(double *spec, int *w, int *h, int *d, int *r1, int *r2);
/* zeroes r1 <= dist <= r2 */
VELLUMAR_API void fft_bandStop(double *spec, int *w, int *h, int *d, int *r1, int *r2);
