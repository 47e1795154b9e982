// Crop, left-right and top-bottom mirroring, and moving a block inside an
// image. Samples are moved, never computed.
//
// crop writes 0 where the rectangle reaches outside the source, so every
// result sample is written and nothing outside the source is read.
// translate moves, when an offset is negative, only the block samples
// whose source and destination both lie inside the image; with
// non-negative offsets, once the block has been fitted, that is the whole
// block.
#include "Vellumar.h"
#include "core/internal.h"
#include "geometry/column_stream.h"
#include "geometry/move_stream.h"

#include <cstring>

namespace vellumar {
namespace detail {
namespace {

// Fits a block extent: when it reaches past `extent` from either corner
// it becomes the smaller of the two room sizes and is written back.
void fit_extent(std::ptrdiff_t extent, std::ptrdiff_t from, std::ptrdiff_t to, int *size) {
    const std::ptrdiff_t s = *size;
    if (from + s > extent || to + s > extent) {
        const std::ptrdiff_t a = extent - from, b = extent - to;
        *size = clamp_to_int(a < b ? a : b);
    }
}

// The block offsets k in [*lo, *hi) for which both from + k and to + k lie
// in [0, extent).
void inside_range(std::ptrdiff_t extent, std::ptrdiff_t from, std::ptrdiff_t to,
                  std::ptrdiff_t size, std::ptrdiff_t *lo, std::ptrdiff_t *hi) {
    std::ptrdiff_t l = 0, h = size;
    if (-from > l) l = -from;
    if (-to > l) l = -to;
    if (extent - from < h) h = extent - from;
    if (extent - to < h) h = extent - to;
    *lo = l;
    *hi = h > l ? h : l;
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void crop(int *img, int *w, int *h, int *d, int *x0, int *y0, int *cw, int *ch, int *out) {
    const std::ptrdiff_t W = *w, H = *h, D = *d, X0 = *x0, Y0 = *y0, CW = *cw, CH = *ch;
    std::size_t total;
    if (CW <= 0 || CH <= 0 || D <= 0 || !image_size(*cw, *ch, *d, &total)) return;
    // Rows of the rectangle that lie inside the source: [jlo, jhi).
    std::ptrdiff_t jlo = Y0 < 0 ? -Y0 : 0, jhi = H - Y0 < CH ? H - Y0 : CH;
    if (jhi < jlo) jhi = jlo;
    if (jlo > CH) jlo = jhi = CH;
    const bool stream = total >= kStreamBytes / sizeof(int);
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        for (std::ptrdiff_t i = 0; i < CW; ++i) {
            int *o = out + CH * i + CH * CW * c;
            const std::ptrdiff_t x = X0 + i;
            if (x < 0 || x >= W || jlo == jhi) {
                for (std::ptrdiff_t j = 0; j < CH; ++j) o[j] = 0;
                continue;
            }
            const int *s = img + H * x + H * W * c;
            for (std::ptrdiff_t j = 0; j < jlo; ++j) o[j] = 0;
            if (stream) {
                const bool later = i + kRunsAhead < CW && x + kRunsAhead < W;
                if (later) fetch_run_ends(o + kRunsAhead * CH + jlo, static_cast<std::size_t>(jhi - jlo));
                copy_run_lines(o + jlo, s + Y0 + jlo, static_cast<std::size_t>(jhi - jlo),
                               later ? s + kRunsAhead * H + Y0 + jlo : nullptr);
            } else
                std::memcpy(o + jlo, s + Y0 + jlo, sizeof(int) * static_cast<std::size_t>(jhi - jlo));
            for (std::ptrdiff_t j = jhi; j < CH; ++j) o[j] = 0;
        }
    }
    if (stream) stream_fence();
}

void horizontalMirroring(int *img, int *w, int *h, int *d, int *out) {
    const std::ptrdiff_t W = *w, H = *h, D = *d;
    std::size_t total;
    if (W <= 0 || H <= 0 || D <= 0 || !image_size(*w, *h, *d, &total)) return;
    const bool stream = total >= kStreamBytes / sizeof(int);
    for (std::ptrdiff_t c = 0; c < D; ++c)
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const int *s = img + H * (W - 1 - x) + H * W * c;
            if (stream)
                stream_copy(out + H * x + H * W * c, s, static_cast<std::size_t>(H), x + 2 < W ? s - 2 * H : nullptr);
            else
                std::memcpy(out + H * x + H * W * c, s, sizeof(int) * static_cast<std::size_t>(H));
        }
    if (stream) stream_fence();
}

void verticalMirroring(int *img, int *w, int *h, int *d, int *out) {
    const std::ptrdiff_t W = *w, H = *h, D = *d;
    std::size_t total;
    if (W <= 0 || H <= 0 || D <= 0 || !image_size(*w, *h, *d, &total)) return;
    const bool stream = total >= kStreamBytes / sizeof(int);
    for (std::ptrdiff_t c = 0; c < D; ++c)
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const int *s = img + H * x + H * W * c;
            int *o = out + H * x + H * W * c;
            const int *ahead = x + 2 < W ? s + 3 * H : nullptr;
            if (stream)
                stream_reverse(o, s + H, static_cast<std::size_t>(H), ahead);
            else
                reverse_copy(o, s + H, static_cast<std::size_t>(H), ahead);
        }
    if (stream) stream_fence();
}

void translate(int *img, int *w, int *h, int *d, int *x0, int *y0, int *x1, int *y1, int *bw,
               int *bh) {
    const std::ptrdiff_t W = *w, H = *h, D = *d, X0 = *x0, Y0 = *y0, X1 = *x1, Y1 = *y1;
    fit_extent(W, X0, X1, bw);
    fit_extent(H, Y0, Y1, bh);
    const std::ptrdiff_t BW = *bw, BH = *bh;
    if (BW <= 0) return;
    if (BH <= 0 || D <= 0 || W <= 0 || H <= 0) return;
    std::ptrdiff_t ilo, ihi, jlo, jhi;
    inside_range(W, X0, X1, BW, &ilo, &ihi);
    inside_range(H, Y0, Y1, BH, &jlo, &jhi);
    const std::ptrdiff_t cols = ihi - ilo, rows = jhi - jlo;
    if (cols == 0 || rows == 0) return;

    // Each column of the block is a contiguous run of rows, and the block's
    // columns are moved whole. Columns are taken in the order that reads
    // every source column before any write can reach it: right to left for
    // a move to the right, left to right otherwise; a column moved within
    // itself (same column, other rows) is moved with memmove. The image then
    // ends as if the block had first been copied aside and written back.
    // A large block is written with streaming stores; no column is read
    // after a write has reached it, so their weak ordering is harmless.
    const std::ptrdiff_t plane = W * H;
    const std::size_t run = sizeof(int) * static_cast<std::size_t>(rows);
    const bool stream = X1 != X0 && static_cast<std::size_t>(cols) * run * static_cast<std::size_t>(D) >= kStreamBytes;
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        int *p = img + plane * c;
        for (std::ptrdiff_t k = 0; k < cols; ++k) {
            const std::ptrdiff_t i = X1 > X0 ? ihi - 1 - k : ilo + k;
            const int *from = p + (Y0 + jlo) + H * (X0 + i);
            int *to = p + (Y1 + jlo) + H * (X1 + i);
            if (X1 == X0) {
                std::memmove(to, from, run);
            } else if (stream) {
                const std::ptrdiff_t later = (X1 > X0 ? -kRunsAhead : kRunsAhead) * H;
                if (k + kRunsAhead < cols) fetch_run_ends(to + later, static_cast<std::size_t>(rows));
                copy_run_lines(to, from, static_cast<std::size_t>(rows), k + kRunsAhead < cols ? from + later : nullptr);
            } else
                std::memcpy(to, from, run);
        }
    }
    if (stream) stream_fence();
}

}  // extern "C"
