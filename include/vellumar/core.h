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
