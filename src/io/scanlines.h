// Moving pixels between file order (scanlines of interleaved 8-bit
// samples, or libtiff's bottom-up RGBA raster) and the column-major image
// vector, where the row index varies fastest.
//
// Both directions are blocked transpositions: a band of scanlines is
// exchanged with the image in tiles of 16 rows by 16 scanline bytes, so
// that every column of the image is read or written in runs of
// consecutive rows.
#ifndef VELLUMAR_IO_SCANLINES_H
#define VELLUMAR_IO_SCANLINES_H

#include <cstddef>
#include <cstdint>

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// Scanlines per band for scanlines of row_bytes bytes: as many as fit in
// about 2 MiB (long runs down each image column, a band that stays in the
// outer caches), a multiple of 16 between 16 and 256.
inline std::ptrdiff_t band_rows(std::ptrdiff_t row_bytes) {
    const std::ptrdiff_t budget = std::ptrdiff_t{2} << 20, most = 256, least = 16;
    std::ptrdiff_t rows = row_bytes > 0 ? budget / row_bytes : most;
    rows = rows > most ? most : rows < least ? least : rows;
    return rows / 16 * 16;
}

// Scanlines per band when filling scanlines from the image: 2048, so that
// each image column is read in runs of 8 KiB (runs shorter than a page
// read the picture at a fraction of the memory's speed, and whole columns
// of a picture 2048 rows high read it almost as one sequential pass), as
// far as about 16 MiB of scanlines allows; at least 16, a multiple of 16.
inline std::ptrdiff_t gather_band_rows(std::ptrdiff_t row_bytes) {
    const std::ptrdiff_t budget = std::ptrdiff_t{16} << 20, most = 2048, least = 16;
    std::ptrdiff_t rows = row_bytes > 0 ? budget / row_bytes : most;
    rows = rows > most ? most : rows < least ? least : rows;
    return rows / 16 * 16;
}

// Stores scanlines rows[0] .. rows[count - 1], which are image rows
// first .. first + count - 1, into img (w x h x d samples): byte x*d + k
// of rows[r] becomes img[first + r + h*x + h*w*k], as an integer 0..255.
// Only the first w*d bytes of each scanline are read.
void scanlines_to_image(const unsigned char *const *rows, std::ptrdiff_t count,
                        std::ptrdiff_t first, std::ptrdiff_t w, std::ptrdiff_t h,
                        std::ptrdiff_t d, int *img);

// The other direction: byte x*d + k of rows[r] becomes the low 8 bits of
// img[first + r + h*x + h*w*k]. Only the first w*d bytes of each
// scanline are written. When every scanline starts on a 64-byte
// boundary, whole 64-byte lines are written with non-temporal stores
// (straight to memory, not kept in the caches): meant for a band that is
// handed on, as the JPEG writer's is.
//
// stage, when not null, is working memory of scanline_stage_bytes(w*d,
// count) bytes starting on a 64-byte boundary, with which bands of more
// than 1024 rows are read in runs down their whole height (up to 2048
// rows) rather than in runs of 1024; the scanlines are the same either
// way.
void image_to_scanlines(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t d,
                        std::ptrdiff_t first, std::ptrdiff_t count, unsigned char *const *rows,
                        unsigned char *stage = nullptr);

// Bytes of the stage that image_to_scanlines can use for count scanlines
// of row_bytes bytes, or 0 when it would not use one (bands of up to 1024
// rows, scanlines shorter than 64 bytes, processors without the 512-bit
// instructions, and the test hooks' paths).
std::size_t scanline_stage_bytes(std::ptrdiff_t row_bytes, std::ptrdiff_t count);

// Fills a strip of h scanlines of w*d bytes each, top row first, from
// the whole image, as image_to_scanlines does for rows 0 .. h - 1.
void image_to_strip(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t d,
                    unsigned char *strip);

// Turns libtiff's RGBA raster (w x h packed pixels, bottom row of the
// picture first, red in the low byte) upright into the three channels of
// img, dropping alpha: img[y + h*x + h*w*c] = byte c of raster pixel
// (h - 1 - y) * w + x.
void raster_to_image(const std::uint32_t *raster, std::ptrdiff_t w, std::ptrdiff_t h, int *img);

// Test hook: with true, every function above takes the plain per-sample
// loops that machines without SSE2 use; false restores the fast paths.
void scanlines_portable(bool on);

// Test hook: with true, no function above takes the 512-bit paths (the
// 128-bit ones stand in); false restores them where the processor has
// them.
void scanlines_narrow(bool on);

}  // namespace detail
}  // namespace vellumar

#endif
