// TIFF files through libtiff: reading by way of its RGBA reader (every
// photometric interpretation and sample size it converts arrives as red,
// green, blue) and writing one Deflate-compressed strip of 8-bit samples.
// libtiff's default handlers report libtiff's own problems; the routines
// add their four messages through REprintf.
//
// Like the JPEG routines, pixels move between file order and the
// column-major image by the blocked transpositions of scanlines.h.
#include <climits>
#include <cstdint>

#include <tiffio.h>

#include "Vellumar.h"
#include "core/internal.h"
#include "io/scanlines.h"

namespace vellumar {
namespace detail {
namespace {

// Width and height of the current directory, provided both fit the
// caller's int and a W x H x 3 image fits an R vector handed to .C
// (at most INT_MAX elements).
bool read_extents(TIFF *tif, int *w, int *h) {
    std::uint32_t tw = 0, th = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw) != 1) return false;
    if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th) != 1) return false;
    if (tw > static_cast<std::uint32_t>(INT_MAX) || th > static_cast<std::uint32_t>(INT_MAX))
        return false;
    if (static_cast<std::uint64_t>(tw) * th * 3 > static_cast<std::uint64_t>(INT_MAX))
        return false;
    *w = static_cast<int>(tw);
    *h = static_cast<int>(th);
    return true;
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void read_tiff_img_info(char **filename, int *w, int *h, int *d, int *status) {
    TIFF *tif = TIFFOpen(filename[0], "r");
    if (tif == nullptr) {
        *status = -1;
        return;
    }
    int width = 0, height = 0;
    const bool ok = read_extents(tif, &width, &height);
    TIFFClose(tif);
    if (!ok) {
        *status = -1;
        return;
    }
    *w = width;
    *h = height;
    *d = 3;
    *status = 1;
}

void read_tiff_img(char **filename, int *img, int *status) {
    TIFF *tif = TIFFOpen(filename[0], "r");
    if (tif == nullptr) {
        *status = -1;
        return;
    }
    int w = 0, h = 0;
    if (!read_extents(tif, &w, &h)) {
        TIFFClose(tif);
        *status = -1;
        return;
    }
    // Zeroed, so that any part of the raster libtiff leaves unwritten reads
    // as black rather than as stale heap contents.
    Scratch<std::uint32_t> raster;
    if (!raster.allocate(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) + 1, true)) {
        REprintf("Could not allocate enough memory\n");
        TIFFClose(tif);
        *status = -1;
        return;
    }
    if (TIFFReadRGBAImage(tif, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                          raster.get(), 0) == 0) {
        REprintf("Could not read image\n");
        TIFFClose(tif);
        *status = -1;
        return;
    }
    raster_to_image(raster.get(), w, h, img);
    TIFFClose(tif);
    *status = 1;
}

void write_tiff_img(char **filename, int *img, int *w, int *h, int *d, int *status) {
    TIFF *tif = TIFFOpen(filename[0], "w");
    if (tif == nullptr) {
        REprintf("Could not open outgoing image\n");
        *status = -1;
        return;
    }
    const int width = *w, height = *h, depth = *d;
    // Negative extents, or a size that does not fit, cannot be allocated.
    std::size_t bytes = 0;
    Scratch<unsigned char> strip;
    if (!image_size(width, height, depth, &bytes) || !strip.allocate(bytes)) {
        REprintf("Could not allocate enough memory\n");
        TIFFClose(tif);
        *status = -1;
        return;
    }
    image_to_strip(img, width, height, depth, strip.get());

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, depth == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, depth);

    // TIFFFlush writes the directory that TIFFClose would write, but
    // reports whether that worked: a file without its directory is no
    // image.
    if (TIFFWriteEncodedStrip(tif, 0, strip.get(), static_cast<tmsize_t>(bytes)) <= 0 ||
        TIFFFlush(tif) != 1) {
        REprintf("Could not write image\n");
        TIFFClose(tif);
        *status = -1;
        return;
    }
    TIFFClose(tif);
    *status = 1;
}

}  // extern "C"
