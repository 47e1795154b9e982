// Per-channel kernels of the Canny gradient stage, kLanes rows at a time.
// Included once per instruction-set variant (see edges_vector_ops.h); no
// include guard on purpose.
//
// Each output sample receives its terms in the defined order (centre,
// then l = 1, 2, ... with the +l term before the -l term); a vector lane
// is one row, so the lanes are independent pixels and nothing is
// reassociated. Rows whose neighbourhood wraps around the top or bottom
// of the column, and the rows left over after the groups of lanes, take
// the scalar form of the same sums.

#include "edges/edges_vector_ops.h"

// kLanes unsigned ints, for checking samples against a range.
typedef unsigned VU __attribute__((vector_size(kLanes * sizeof(unsigned))));

// i mod n (n > 0) in 0 .. n-1, for any i whose magnitude leaves room
// for n; without a division when i lies within one period of the range,
// as the offsets of the masks usually do. (Plain integer code: no target
// attributes, so that the lambdas of the drivers may call it too.)
inline std::ptrdiff_t wrap_index(std::ptrdiff_t i, std::ptrdiff_t n) {
    if (i >= 0) {
        if (i < n) return i;
        if (i - n < n) return i - n;
    } else if (i + n >= 0) {
        return i + n;
    }
    const std::ptrdiff_t r = i % n;
    return r < 0 ? r + n : r;
}

// Wrapped row index (y + s) mod h for 0 <= y < h and |s| < 2^62.
VELLUMAR_VK inline std::ptrdiff_t wrap_row(std::ptrdiff_t y, std::ptrdiff_t s, std::ptrdiff_t h) {
    return wrap_index(y + s, h);
}

// Whether a group of kLanes rows starts at *y in the rows [begin, end)
// that a vector loop covers, having reached *y. The last group is moved
// back to end at end rather than leave rows to the scalar form, when the
// range holds a whole group (its rows overlap the group before, which
// computes the same values); false once no group is left.
VELLUMAR_VK inline bool next_group(std::ptrdiff_t *y, std::ptrdiff_t begin, std::ptrdiff_t end) {
    if (*y + kLanes <= end) return true;
    if (*y < end && end - begin >= kLanes) {
        *y = end - kLanes;
        return true;
    }
    return false;
}

// The mask values 1 .. width - 1 as vectors, once per column. With the
// width fixed at compile time (KW > 0) the loop is unrolled, so that the
// few vectors of the array live in registers through the row loops
// rather than being reloaded from the stack in every group of rows.
template <int KW = 0>
VELLUMAR_VK inline void mask_vectors(const float *m, int width, V *mv) {
    if (KW > 0) {
#pragma GCC unroll 20
        for (int l = 1; l < KW; ++l) mv[l] = splat(m[l]);
    } else {
        for (int l = 1; l < width; ++l) mv[l] = splat(m[l]);
    }
}

// Room for the mask vectors of a width fixed at compile time, or of any
// width up to kVectorTaps.
template <int KW>
constexpr int kMaskRoom = KW > 0 ? KW : kVectorTaps;

// Rows [lo, hi) of a column whose +-(width-1) neighbours lie inside it.
VELLUMAR_VK inline void safe_rows(std::ptrdiff_t h, int width, std::ptrdiff_t *lo,
                                  std::ptrdiff_t *hi) {
    const std::ptrdiff_t reach = width > 1 ? width - 1 : 0;
    *lo = reach < h ? reach : h;
    *hi = h - reach > *lo ? h - reach : *lo;
}

// Sx and Sy of one channel. cols[k] points at column (x + k) mod W for the
// offsets k = 0, +1, -1, +2, -2, ... (2 * width - 1 pointers, or one when
// width <= 1), set by the caller for each column x.
VELLUMAR_VK inline void smooth_one(const int *const *cols, std::ptrdiff_t H, const float *g,
                                   int width, float *sx, float *sy, std::ptrdiff_t y) {
    const int *col = cols[0];
    double ax = static_cast<double>(g[0]) * static_cast<double>(col[y]), ay = ax;
    for (int l = 1; l < width; ++l) {
        const double gl = g[l];
        ax += gl * static_cast<double>(cols[2 * l - 1][y]);
        ax += gl * static_cast<double>(cols[2 * l][y]);
        ay += gl * static_cast<double>(col[wrap_row(y, l, H)]);
        ay += gl * static_cast<double>(col[wrap_row(y, -l, H)]);
    }
    sx[y] = static_cast<float>(ax);
    sy[y] = static_cast<float>(ay);
}

VELLUMAR_VK inline void smooth_column(const int *const *cols, std::ptrdiff_t H, const float *g,
                                      int width, float *sx, float *sy) {
    V gv[kVectorTaps];
    mask_vectors(g, width, gv);
    const int *col = cols[0];
    const double g0 = g[0];
    std::ptrdiff_t lo, hi;
    safe_rows(H, width, &lo, &hi);
    std::ptrdiff_t y = 0;
    for (; y < lo; ++y) smooth_one(cols, H, g, width, sx, sy, y);
    const V vg0 = splat(g0);
    for (; y + kLanes <= hi; y += kLanes) {
        V ax = vg0 * load_id(col + y), ay = ax;
#pragma GCC unroll 20
        for (int l = 1; l < width; ++l) {
            const V gl = gv[l];
            ax += gl * load_id(cols[2 * l - 1] + y);
            ax += gl * load_id(cols[2 * l] + y);
            ay += gl * load_id(col + y + l);
            ay += gl * load_id(col + y - l);
        }
        store_df(sx + y, ax);
        store_df(sy + y, ay);
    }
    for (; y < H; ++y) smooth_one(cols, H, g, width, sx, sy, y);
}

// Derivative across columns: cols as for smooth_column, over float input.
// The derivative sums of kLanes rows from y across the ring of columns
// (cols as for derive_column_x) and down one column (rows y - width + 1
// to y + kLanes + width - 2 inside it), and of row y across the ring.
template <typename T>
VELLUMAR_VK inline V derive_x_lanes(const V *dv, const T *const *cols, int width,
                                    std::ptrdiff_t y) {
    V acc = splat(0.0);
#pragma GCC unroll 20
    for (int l = 1; l < width; ++l) {
        const V dl = dv[l];
        acc = acc - dl * load_float_value(cols[2 * l - 1] + y);
        acc = acc + dl * load_float_value(cols[2 * l] + y);
    }
    return acc;
}

template <typename T>
VELLUMAR_VK inline V derive_y_lanes(const V *dv, const T *col, int width, std::ptrdiff_t y) {
    V acc = splat(0.0);
#pragma GCC unroll 20
    for (int l = 1; l < width; ++l) {
        const V dl = dv[l];
        acc = acc - dl * load_float_value(col + y + l);
        acc = acc + dl * load_float_value(col + y - l);
    }
    return acc;
}

template <typename T>
VELLUMAR_VK inline float derive_x_one(const T *const *cols, const float *d, int width,
                                      std::ptrdiff_t y) {
    double acc = 0.0;
    for (int l = 1; l < width; ++l) {
        const double dl = d[l];
        acc = acc - dl * static_cast<double>(cols[2 * l - 1][y]);
        acc = acc + dl * static_cast<double>(cols[2 * l][y]);
    }
    return static_cast<float>(acc);
}

template <int KW>
VELLUMAR_VK inline void derive_column_x(const float *const *cols, std::ptrdiff_t H, const float *d,
                                        int width, float *out) {
    // A width fixed at compile time (KW > 0) lets the term loops unroll.
    if (KW > 0) width = KW;
    V dv[kMaskRoom<KW>];
    mask_vectors<KW>(d, width, dv);
    std::ptrdiff_t y = 0;
    for (; y + kLanes <= H; y += kLanes) store_df(out + y, derive_x_lanes(dv, cols, width, y));
    for (; y < H; ++y) out[y] = derive_x_one(cols, d, width, y);
}

// Derivative down one column, wrapping at its ends.
template <typename T, typename TO>
VELLUMAR_VK inline void derive_one_y(const T *col, std::ptrdiff_t H, const float *d, int width,
                                     TO *out, std::ptrdiff_t y) {
    double acc = 0.0;
    for (int l = 1; l < width; ++l) {
        const double dl = d[l];
        acc = acc - dl * static_cast<double>(col[wrap_row(y, l, H)]);
        acc = acc + dl * static_cast<double>(col[wrap_row(y, -l, H)]);
    }
    out[y] = static_cast<float>(acc);
}

template <int KW, typename T, typename TO>
VELLUMAR_VK inline void derive_column_y(const T *col, std::ptrdiff_t H, const float *d,
                                        int width, TO *out) {
    // A width fixed at compile time (KW > 0) lets the term loops unroll.
    if (KW > 0) width = KW;
    V dv[kMaskRoom<KW>];
    mask_vectors<KW>(d, width, dv);
    std::ptrdiff_t lo, hi;
    safe_rows(H, width, &lo, &hi);
    std::ptrdiff_t y = 0;
    for (; y < lo; ++y) derive_one_y(col, H, d, width, out, y);
    for (; next_group(&y, lo, hi); y += kLanes)
        store_float_value(out + y, derive_y_lanes(dv, col, width, y));
    for (; y < H; ++y) derive_one_y(col, H, d, width, out, y);
}

// Gy of one column from its Sy column, then Gx from the ring of Sx
// columns (cols as for derive_column_x) together with the magnitudes, as
// magnitudes() gives them, in one pass over the rows.
//
// All columns hold float values widened to double, so that each is
// converted once, where it is rounded, rather than at every read.
template <int KW>
VELLUMAR_VK inline void derive_and_magnitudes(const double *const *cols, const double *sy,
                                              std::ptrdiff_t H, const float *d, int width,
                                              double *gx, double *gy, double *mg) {
    if (KW > 0) width = KW;
    derive_column_y<KW>(sy, H, d, width, gy);
    V dv[kMaskRoom<KW>];
    mask_vectors<KW>(d, width, dv);
    std::ptrdiff_t y = 0;
    for (; next_group(&y, 0, H); y += kLanes) {
        const V fx = to_float_value(derive_x_lanes(dv, cols, width, y));
        std::memcpy(gx + y, &fx, sizeof fx);
        const V fy = load_d(gy + y);
        store_float_value(mg + y, vsqrt(fx * fx + fy * fy));
    }
    for (; y < H; ++y) {
        gx[y] = derive_x_one(cols, d, width, y);
        const double fx = gx[y], fy = gy[y];
        mg[y] = static_cast<float>(std::sqrt(fx * fx + fy * fy));
    }
}

// Magnitudes norm(fx, fy) of n samples, as the float values norm returns
// (kept in float or, ready for the comparisons, in double).
template <typename MT>
VELLUMAR_VK inline void magnitudes(const float *fx, const float *fy, MT *mc, std::ptrdiff_t n) {
    std::ptrdiff_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const V x = load_fd(fx + i), y = load_fd(fy + i);
        store_float_value(mc + i, vsqrt(x * x + y * y));
    }
    for (; i < n; ++i) {
        const double x = fx[i], y = fy[i];
        mc[i] = static_cast<float>(std::sqrt(x * x + y * y));
    }
}

// Suppression of row y of one column (the scalar form): gx, gy are the
// column's components, ml, mc, mr the magnitudes of the columns to its
// left, of itself and to its right.
template <typename GT, typename MT>
VELLUMAR_VK inline int suppress_one(const GT *gx, const GT *gy, const MT *ml, const MT *mc,
                                    const MT *mr, std::ptrdiff_t y) {
    const double vx = gx[y], vy = gy[y];
    const double ax = std::fabs(vx), ay = std::fabs(vy);
    if (ax < 0.01 && ay < 0.01) return 0;
    const bool along_x = ay <= ax;
    const bool same = vx * vy > 0.0;
    const double num = along_x ? ay : ax, den = along_x ? ax : ay;
    const double t = den > 0.0 ? num / den : 0.0;
    const double centre = mc[y];
    double a, b, z, yv;
    if (along_x) {
        a = mr[y];
        b = ml[y];
        z = same ? mr[y + 1] : mr[y - 1];
        yv = same ? ml[y - 1] : ml[y + 1];
    } else {
        a = mc[y - 1];
        b = mc[y + 1];
        z = same ? ml[y - 1] : mr[y - 1];
        yv = same ? mr[y + 1] : ml[y + 1];
    }
    if (!(centre > (1.0 - t) * a + t * z) || !(centre > (1.0 - t) * b + t * yv)) return 0;
    const double v = 20.0 * centre;
    return v > 255.0 ? 255 : trunc_to_int(v);
}

// Suppression of rows 1..H-2 of one column into out, arguments as for
// suppress_one.
template <typename GT, typename MT>
VELLUMAR_VK inline void suppress_column(const GT *gx, const GT *gy, const MT *ml,
                                        const MT *mc, const MT *mr, int *out, std::ptrdiff_t H) {
    const V one = splat(1.0), zero = splat(0.0);
    std::ptrdiff_t y = 1;
    for (; next_group(&y, 1, H - 1); y += kLanes) {
        const V vx = load_float_value(gx + y), vy = load_float_value(gy + y);
        const V ax = vabs(vx), ay = vabs(vy);
        const M along = ay <= ax;
        const M same = vx * vy > 0.0;
        // den is the larger component, so both are below 0.01 exactly
        // when it is; it is zero only in such flat lanes, whose t is not
        // used.
        const V num = select(along, ay, ax), den = select(along, ax, ay);
        const M flat = den < 0.01;
        const V t = num / den;
        const V centre = load_float_value(mc + y);
        const V up = load_float_value(mc + y - 1), down = load_float_value(mc + y + 1);
        const V left = load_float_value(ml + y), right = load_float_value(mr + y);
        const V up_left = load_float_value(ml + y - 1), down_left = load_float_value(ml + y + 1);
        const V up_right = load_float_value(mr + y - 1);
        const V down_right = load_float_value(mr + y + 1);
        // Mostly along x: A, B are right and left, else above and below;
        // Z, Y are the diagonal pair along the gradient (down-right and
        // up-left for components of the same sign, else up-right and
        // down-left, in both directions).
        const V a = select(along, right, up), b = select(along, left, down);
        const V z = select(same, select(along, down_right, up_left), up_right);
        const V yv = select(same, select(along, up_left, down_right), down_left);
        const V u = one - t;
        const M keep = ~flat & (centre > u * a + t * z) & (centre > u * b + t * yv);
        V v = 20.0 * centre;
        v = select(v > 255.0, splat(255.0), v);
        store_di(out + y, select(keep, v, zero));
    }
    for (; y < H - 1; ++y) out[y] = suppress_one(gx, gy, ml, mc, mr, y);
}

// ---- whole-image drivers (one per variant) ----------------------------------

// Column pointers for offsets 0, +1, -1, ..., +(width-1), -(width-1) around
// column x of a plane, wrapping around the W columns.
template <typename T>
VELLUMAR_VK inline void column_ring(const T *plane, std::ptrdiff_t H, std::ptrdiff_t W,
                                    std::ptrdiff_t x, int width, const T **cols) {
    cols[0] = plane + H * x;
    for (int l = 1; l < width; ++l) {
        cols[2 * l - 1] = plane + H * wrap_index(x + l, W);
        cols[2 * l] = plane + H * wrap_index(x - l, W);
    }
}

// width must be at most kVectorTaps.
VELLUMAR_VT void smooth_image(const int *img, std::ptrdiff_t W, std::ptrdiff_t H, std::ptrdiff_t D,
                              const float *g, int width, float *sx, float *sy) {
    const int *cols[2 * kVectorTaps];
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const int *plane = img + H * W * c;
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            column_ring(plane, H, W, x, width, cols);
            const std::ptrdiff_t o = H * x + H * W * c;
            smooth_column(cols, H, g, width, sx + o, sy + o);
        }
    }
}

// width must be at most kVectorTaps.
VELLUMAR_VT void derive_image(const float *in, std::ptrdiff_t H, std::ptrdiff_t W, std::ptrdiff_t D,
                              const float *d, int width, float *out, bool along_x) {
    const float *cols[2 * kVectorTaps];
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        const float *plane = in + H * W * c;
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const std::ptrdiff_t o = H * x + H * W * c;
            if (along_x) {
                column_ring(plane, H, W, x, width, cols);
                derive_column_x<0>(cols, H, d, width, out + o);
            } else {
                derive_column_y<0>(plane + H * x, H, d, width, out + o);
            }
        }
    }
}

// Suppression of one channel (H, W >= 3) with its magnitudes cached in mc.
VELLUMAR_VT void suppress_image_plane(const float *fx, const float *fy, float *mc, int *m,
                                      std::ptrdiff_t H, std::ptrdiff_t W) {
    magnitudes(fx, fy, mc, H * W);
    for (std::ptrdiff_t x = 1; x < W - 1; ++x)
        suppress_column(fx + H * x, fy + H * x, mc + H * (x - 1), mc + H * x, mc + H * (x + 1),
                        m + H * x, H);
}

// Sx alone of one column (cols as for smooth_column) and Sy alone of one
// column: the same sums as smooth_column, each on its own.
//
// With Paired, for columns whose samples lie within the limit that
// exact_smoothing_limit gives for the mask: there every product and every
// partial sum is exact in double, so the two terms of each pair are added
// as ints first and multiplied once, with the same result.
//
// With Check (and width >= 2), the samples of the farthest column ahead,
// cols[2 * width - 3], are also checked against limit as they pass, and
// the result tells whether all of them lie within it.
template <int KW, bool Paired, bool Check = false, typename TO>
VELLUMAR_VK inline bool smooth_x_column(const int *const *cols, std::ptrdiff_t H, const float *g,
                                        int width, TO *sx, int limit = 0) {
    // A width fixed at compile time (KW > 0) lets the term loops unroll.
    if (KW > 0) width = KW;
    V gv[kMaskRoom<KW>];
    mask_vectors<KW>(g, width, gv);
    const int *col = cols[0];
    const double g0 = g[0];
    const V vg0 = splat(g0);
    const int *far = Check ? cols[2 * width - 3] : col;
    const unsigned lim = static_cast<unsigned>(limit), span = 2u * lim;
    const VU vlim = VU{} + lim, vspan = VU{} + span;
    VU outside = VU{};
    std::ptrdiff_t y = 0;
    for (; next_group(&y, 0, H); y += kLanes) {
        if (Check) {
            VU v;
            std::memcpy(&v, far + y, sizeof v);
            outside |= reinterpret_cast<VU>((v + vlim) > vspan);
        }
        V ax = vg0 * load_id(col + y);
#pragma GCC unroll 20
        for (int l = 1; l < width; ++l) {
            const V gl = gv[l];
            if (Paired) {
                ax += gl * load_id_sum(cols[2 * l - 1] + y, cols[2 * l] + y);
            } else {
                ax += gl * load_id(cols[2 * l - 1] + y);
                ax += gl * load_id(cols[2 * l] + y);
            }
        }
        store_float_value(sx + y, ax);
    }
    unsigned out = 0;
    for (; y < H; ++y) {
        if (Check) out |= (static_cast<unsigned>(far[y]) + lim) > span;
        double ax = g0 * static_cast<double>(col[y]);
        for (int l = 1; l < width; ++l) {
            const double gl = g[l];
            ax += gl * static_cast<double>(cols[2 * l - 1][y]);
            ax += gl * static_cast<double>(cols[2 * l][y]);
        }
        sx[y] = static_cast<float>(ax);
    }
    for (std::ptrdiff_t k = 0; k < kLanes; ++k) out |= outside[k];
    return out == 0;
}

template <typename TO>
VELLUMAR_VK inline void smooth_y_one(const int *col, std::ptrdiff_t H, const float *g, int width,
                                     TO *sy, std::ptrdiff_t y) {
    double ay = static_cast<double>(g[0]) * static_cast<double>(col[y]);
    for (int l = 1; l < width; ++l) {
        const double gl = g[l];
        ay += gl * static_cast<double>(col[wrap_row(y, l, H)]);
        ay += gl * static_cast<double>(col[wrap_row(y, -l, H)]);
    }
    sy[y] = static_cast<float>(ay);
}

//
// ahead is a column that is fetched into the cache, a line for every
// vector of rows, along the way.
template <int KW, bool Paired, typename TO>
VELLUMAR_VK inline void smooth_y_column(const int *col, std::ptrdiff_t H, const float *g,
                                        int width, TO *sy, const int *ahead) {
    // A width fixed at compile time (KW > 0) lets the term loops unroll.
    if (KW > 0) width = KW;
    V gv[kMaskRoom<KW>];
    mask_vectors<KW>(g, width, gv);
    std::ptrdiff_t lo, hi;
    safe_rows(H, width, &lo, &hi);
    std::ptrdiff_t y = 0;
    for (; y < lo; ++y) smooth_y_one(col, H, g, width, sy, y);
    const V vg0 = splat(g[0]);
    for (; next_group(&y, lo, hi); y += kLanes) {
        __builtin_prefetch(ahead + y, 0, 2);
        V ay = vg0 * load_id(col + y);
#pragma GCC unroll 20
        for (int l = 1; l < width; ++l) {
            const V gl = gv[l];
            if (Paired) {
                ay += gl * load_id_sum(col + y + l, col + y - l);
            } else {
                ay += gl * load_id(col + y + l);
                ay += gl * load_id(col + y - l);
            }
        }
        store_float_value(sy + y, ay);
    }
    for (; y < H; ++y) smooth_y_one(col, H, g, width, sy, y);
}

// Whether every sample of a column lies in -limit .. limit (limit >= 0).
VELLUMAR_VK inline bool column_within(const int *col, std::ptrdiff_t H, int limit) {
    const unsigned lim = static_cast<unsigned>(limit), span = 2u * lim;
    unsigned out = 0;
    for (std::ptrdiff_t y = 0; y < H; ++y) out |= (static_cast<unsigned>(col[y]) + lim) > span;
    return out == 0;
}

// Sx of column x into dst, reading image columns k < nsaved from saved.
// With check (width >= 2), the paired sums are taken on the condition
// that the farthest column ahead, x + width - 1, lies within limit, which
// is checked along the way: if it does not, the column is summed again
// term by term. Returns whether that column lies within limit (only with
// check).
template <int KW>
VELLUMAR_VK inline bool smooth_x_ring(const int *plane, const int *saved, std::ptrdiff_t nsaved,
                                      std::ptrdiff_t H, std::ptrdiff_t W, std::ptrdiff_t x,
                                      const float *g, int width, const int **cols, double *dst,
                                      bool paired, bool check = false, int limit = 0) {
    cols[0] = (x < nsaved ? saved : plane) + H * x;
    for (int l = 1; l < width; ++l) {
        const std::ptrdiff_t ahead = wrap_index(x + l, W), back = wrap_index(x - l, W);
        cols[2 * l - 1] = (ahead < nsaved ? saved : plane) + H * ahead;
        cols[2 * l] = (back < nsaved ? saved : plane) + H * back;
    }
    if (check) {
        if (smooth_x_column<KW, true, true>(cols, H, g, width, dst, limit)) return true;
        smooth_x_column<KW, false>(cols, H, g, width, dst);
        return false;
    }
    if (paired)
        smooth_x_column<KW, true>(cols, H, g, width, dst);
    else
        smooth_x_column<KW, false>(cols, H, g, width, dst);
    return false;
}

// The whole gradient stage of one channel (H, W >= 3) column by column:
// the same per-sample sums as separable_convolution, the two derivatives
// and nonmax_suppress, without whole working images. work holds
// 2 * reach + 11 columns (reach = width - 1, or 0) of lw >= H doubles: a
// ring of Sx columns around the current column, one Sy column, three
// columns each of Gx and Gy, and three of magnitudes. Each holds float values (the roundings the sums
// define) widened to double, ready for the sums and comparisons that read
// them. width must be at most kVectorTaps.
//
// The map goes through out: out.column(x) is where rows 1 .. H-2 of
// column x are written (x = 1 .. W-2, in increasing order), and
// out.done(x) follows once they are. Column x is written once column
// x + 1 has been read, so the map may be the image itself provided that
// the columns read again after that, through the wrap-around at the right
// edge, come from elsewhere: columns 0 .. nsaved - 1 are read from saved
// (a copy of them) when nsaved >= 2 * (width - 1). limit is the
// exact_smoothing_limit of the mask: columns within it take the paired
// smoothing sums.
template <int KW, typename Out>
VELLUMAR_VT void gradient_plane(const int *plane, std::ptrdiff_t W, std::ptrdiff_t H,
                                const float *g, const float *d, int width, Out &out,
                                double *work, std::ptrdiff_t lw, const int *saved,
                                std::ptrdiff_t nsaved, int limit) {
    if (KW > 0) width = KW;
    const std::ptrdiff_t reach = width > 1 ? width - 1 : 0;
    const std::ptrdiff_t ring = 2 * reach + 1;
    double *sx = work;                // ring of Sx columns
    double *sy = sx + ring * lw;      // Sy of the current column
    double *gx = sy + lw;             // three columns each, by x mod 3
    double *gy = gx + 3 * lw;
    double *mg = gy + 3 * lw;
    const int *icols[2 * kVectorTaps];
    const double *fcols[2 * kVectorTaps];
    // Slot of unwrapped column j (x - reach <= j <= x + reach) in the ring.
    auto slot = [ring, lw, sx](std::ptrdiff_t j) { return sx + lw * wrap_index(j, ring); };
    auto wrapped = [W](std::ptrdiff_t j) { return wrap_index(j, W); };
    auto column = [plane, saved, nsaved, H](std::ptrdiff_t k) {
        return k < nsaved ? saved + H * k : plane + H * k;
    };
    // Whether each image column lies within the limit, for the ring of
    // unwrapped columns j - reach .. j + reach around the latest Sx column
    // j (the flag of column k in slot k mod ring).
    bool within[2 * kVectorTaps + 1];
    std::ptrdiff_t next_flag = -2 * reach;
    // Sx of unwrapped column j, then, once the ring reaches reach columns
    // beyond it, the rest of the stage for column x = j - reach.
    for (std::ptrdiff_t j = -reach; j < W + reach; ++j) {
        // All flags but that of the newest column of the ring, j + reach.
        for (; next_flag < j + reach; ++next_flag) {
            within[wrap_index(next_flag, ring)] = limit > 0 && column_within(column(wrapped(next_flag)), H, limit);
        }
        const std::ptrdiff_t newest = wrap_index(j + reach, ring);
        bool older = limit > 0;
        for (std::ptrdiff_t r = 0; r < ring; ++r) older = older && (r == newest || within[r]);
        if (older && reach > 0) {
            // The newest column is checked while the sums read it.
            within[newest] = smooth_x_ring<KW>(plane, saved, nsaved, H, W, wrapped(j), g, width,
                                               icols, slot(j), true, true, limit);
        } else {
            within[newest] = limit > 0 && column_within(column(wrapped(j + reach)), H, limit);
            smooth_x_ring<KW>(plane, saved, nsaved, H, W, wrapped(j), g, width, icols, slot(j),
                              older && within[newest]);
        }
        next_flag = j + reach + 1;
        // The column that the next step reads first is fetched ahead: the
        // hardware does not run ahead across the page boundaries of a
        // column while the rest of this step computes. Its lines are
        // requested among the smoothing sums, not all at once, which
        // would stall on the processor's limit of outstanding misses.
        const int *ahead = column(wrapped(next_flag));
        if (j < reach) {
            for (std::ptrdiff_t i = 0; i < H; i += 16) __builtin_prefetch(ahead + i, 0, 2);
            continue;
        }
        const std::ptrdiff_t x = j - reach;
        const std::ptrdiff_t k = x % 3;
        fcols[0] = slot(x);
        for (int l = 1; l < width; ++l) {
            fcols[2 * l - 1] = slot(x + l);
            fcols[2 * l] = slot(x - l);
        }
        // Column x is the oldest of the ring.
        if (within[wrap_index(x, ring)])
            smooth_y_column<KW, true>(column(x), H, g, width, sy, ahead);
        else
            smooth_y_column<KW, false>(column(x), H, g, width, sy, ahead);
        derive_and_magnitudes<KW>(fcols, sy, H, d, width, gx + lw * k, gy + lw * k, mg + lw * k);
        if (x >= 2) {
            const std::ptrdiff_t c = (x - 1) % 3, l = (x - 2) % 3;
            suppress_column(gx + lw * c, gy + lw * c, mg + lw * l, mg + lw * c, mg + lw * k,
                            out.column(x - 1), H);
            out.done(x - 1);
        }
    }
}
