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
