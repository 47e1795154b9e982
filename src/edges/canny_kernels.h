// Per-channel kernels of the Canny gradient stage, four rows at a time.
// Included once per instruction-set variant (see edges_vector_ops.h); no
// include guard on purpose.
//
// Each output sample receives its terms in the defined order (centre,
// then l = 1, 2, ... with the +l term before the -l term); a vector lane
// is one row, so the lanes are independent pixels and nothing is
// reassociated. Rows whose neighbourhood wraps around the top or bottom
// of the column, and the rows left over after the groups of four, take
// the scalar form of the same sums.

#include "edges/edges_vector_ops.h"

// Wrapped row index (y + s) mod h for 0 <= y < h and any s.
VELLUMAR_VK inline std::ptrdiff_t wrap_row(std::ptrdiff_t y, std::ptrdiff_t s, std::ptrdiff_t h) {
    std::ptrdiff_t r = (y + s % h) % h;
    return r < 0 ? r + h : r;
}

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
    const int *col = cols[0];
    const double g0 = g[0];
    std::ptrdiff_t lo, hi;
    safe_rows(H, width, &lo, &hi);
    std::ptrdiff_t y = 0;
    for (; y < lo; ++y) smooth_one(cols, H, g, width, sx, sy, y);
    const vd4 vg0 = splat(g0);
    for (; y + 4 <= hi; y += 4) {
        vd4 ax = vg0 * load_id(col + y), ay = ax;
        for (int l = 1; l < width; ++l) {
            const vd4 gl = splat(g[l]);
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
VELLUMAR_VK inline void derive_column_x(const float *const *cols, std::ptrdiff_t H, const float *d,
                                        int width, float *out) {
    std::ptrdiff_t y = 0;
    for (; y + 4 <= H; y += 4) {
        vd4 acc = splat(0.0);
        for (int l = 1; l < width; ++l) {
            const vd4 dl = splat(d[l]);
            acc = acc - dl * load_fd(cols[2 * l - 1] + y);
            acc = acc + dl * load_fd(cols[2 * l] + y);
        }
        store_df(out + y, acc);
    }
    for (; y < H; ++y) {
        double acc = 0.0;
        for (int l = 1; l < width; ++l) {
            const double dl = d[l];
            acc = acc - dl * static_cast<double>(cols[2 * l - 1][y]);
            acc = acc + dl * static_cast<double>(cols[2 * l][y]);
        }
        out[y] = static_cast<float>(acc);
    }
}

// Derivative down one column, wrapping at its ends.
VELLUMAR_VK inline void derive_one_y(const float *col, std::ptrdiff_t H, const float *d, int width,
                                     float *out, std::ptrdiff_t y) {
    double acc = 0.0;
    for (int l = 1; l < width; ++l) {
        const double dl = d[l];
        acc = acc - dl * static_cast<double>(col[wrap_row(y, l, H)]);
        acc = acc + dl * static_cast<double>(col[wrap_row(y, -l, H)]);
    }
    out[y] = static_cast<float>(acc);
}

VELLUMAR_VK inline void derive_column_y(const float *col, std::ptrdiff_t H, const float *d,
                                        int width, float *out) {
    std::ptrdiff_t lo, hi;
    safe_rows(H, width, &lo, &hi);
    std::ptrdiff_t y = 0;
    for (; y < lo; ++y) derive_one_y(col, H, d, width, out, y);
    for (; y + 4 <= hi; y += 4) {
        vd4 acc = splat(0.0);
        for (int l = 1; l < width; ++l) {
            const vd4 dl = splat(d[l]);
            acc = acc - dl * load_fd(col + y + l);
            acc = acc + dl * load_fd(col + y - l);
        }
        store_df(out + y, acc);
    }
    for (; y < H; ++y) derive_one_y(col, H, d, width, out, y);
}

// Magnitudes norm(fx, fy) of n samples, as the float values norm returns.
VELLUMAR_VK inline void magnitudes(const float *fx, const float *fy, float *mc, std::ptrdiff_t n) {
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const vd4 x = load_fd(fx + i), y = load_fd(fy + i);
        store_df(mc + i, vsqrt(x * x + y * y));
    }
    for (; i < n; ++i) {
        const double x = fx[i], y = fy[i];
        mc[i] = static_cast<float>(std::sqrt(x * x + y * y));
    }
}

// Suppression of one pixel at index i of a channel (the scalar form).
VELLUMAR_VK inline int suppress_one(const float *fx, const float *fy, const float *mc,
                                    std::ptrdiff_t i, std::ptrdiff_t H) {
    const double vx = fx[i], vy = fy[i];
    const double ax = std::fabs(vx), ay = std::fabs(vy);
    if (ax < 0.01 && ay < 0.01) return 0;
    const bool along_x = ay <= ax;
    const bool same = vx * vy > 0.0;
    const double num = along_x ? ay : ax, den = along_x ? ax : ay;
    const double t = den > 0.0 ? num / den : 0.0;
    const std::ptrdiff_t oa = along_x ? H : -1;
    const std::ptrdiff_t oz = same ? (along_x ? 1 + H : -1 - H) : H - 1;
    const double centre = mc[i];
    const double a = mc[i + oa], b = mc[i - oa];
    const double z = mc[i + oz], yv = mc[i - oz];
    if (!(centre > (1.0 - t) * a + t * z) || !(centre > (1.0 - t) * b + t * yv)) return 0;
    const double v = 20.0 * centre;
    return v > 255.0 ? 255 : trunc_to_int(v);
}

// Suppression of rows 1..H-2 of column x (1 <= x <= W-2) of one channel;
// mc holds the channel's magnitudes.
VELLUMAR_VK inline void suppress_column(const float *fx, const float *fy, const float *mc, int *m,
                                        std::ptrdiff_t H, std::ptrdiff_t x) {
    const vd4 one = splat(1.0), zero = splat(0.0);
    std::ptrdiff_t y = 1;
    for (; y + 4 <= H - 1; y += 4) {
        const std::ptrdiff_t i = y + H * x;
        const vd4 vx = load_fd(fx + i), vy = load_fd(fy + i);
        const vd4 ax = vabs(vx), ay = vabs(vy);
        const vm4 flat = (ax < 0.01) & (ay < 0.01);
        const vm4 along = ay <= ax;
        const vm4 same = vx * vy > 0.0;
        const vd4 num = along ? ay : ax, den = along ? ax : ay;
        const vd4 t = den > 0.0 ? num / den : zero;
        const float *p = mc + i;
        const vd4 centre = load_fd(p);
        const vd4 up = load_fd(p - 1), down = load_fd(p + 1);
        const vd4 left = load_fd(p - H), right = load_fd(p + H);
        const vd4 up_left = load_fd(p - 1 - H), down_left = load_fd(p + 1 - H);
        const vd4 up_right = load_fd(p - 1 + H), down_right = load_fd(p + 1 + H);
        // Mostly along x: A, B are right and left, else above and below;
        // Z, Y are the diagonal pair along the gradient.
        const vd4 a = along ? right : up, b = along ? left : down;
        const vd4 z = same ? (along ? down_right : up_left) : up_right;
        const vd4 yv = same ? (along ? up_left : down_right) : down_left;
        const vd4 u = one - t;
        const vm4 keep = ~flat & (centre > u * a + t * z) & (centre > u * b + t * yv);
        vd4 v = 20.0 * centre;
        v = v > 255.0 ? splat(255.0) : v;
        store_di(m + i, keep ? v : zero);
    }
    for (; y < H - 1; ++y) m[y + H * x] = suppress_one(fx, fy, mc, y + H * x, H);
}

// ---- whole-image drivers (one per variant) ----------------------------------

// Column pointers for offsets 0, +1, -1, ..., +(width-1), -(width-1) around
// column x of a plane, wrapping around the W columns.
template <typename T>
VELLUMAR_VK inline void column_ring(const T *plane, std::ptrdiff_t H, std::ptrdiff_t W,
                                    std::ptrdiff_t x, int width, const T **cols) {
    cols[0] = plane + H * x;
    for (int l = 1; l < width; ++l) {
        const std::ptrdiff_t s = l % W;
        cols[2 * l - 1] = plane + H * ((x + s) % W);
        cols[2 * l] = plane + H * ((x - s + W) % W);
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
                derive_column_x(cols, H, d, width, out + o);
            } else {
                derive_column_y(plane + H * x, H, d, width, out + o);
            }
        }
    }
}

// Suppression of one channel (H, W >= 3) with its magnitudes cached in mc.
VELLUMAR_VT void suppress_image_plane(const float *fx, const float *fy, float *mc, int *m,
                                      std::ptrdiff_t H, std::ptrdiff_t W) {
    magnitudes(fx, fy, mc, H * W);
    for (std::ptrdiff_t x = 1; x < W - 1; ++x) suppress_column(fx, fy, mc, m, H, x);
}
