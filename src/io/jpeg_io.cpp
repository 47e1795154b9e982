// JPEG files through libjpeg's stdio source and destination managers.
//
// libjpeg reports a fatal error by calling error_exit, which by default
// ends the process. Here it prints libjpeg's message as usual and then
// longjmps back to the function that set the jump point; that function
// destroys the libjpeg object and returns -1, and its caller closes the
// file. The functions that hold a jump point are plain C-style code with
// no object that has a destructor, so the jump never skips one.
//
// Scanlines are exchanged with the column-major image a band of rows at a
// time: libjpeg fills (or takes) the whole band in as few calls as it
// likes, which gives the same samples and the same file as one line per
// call, and the band is moved to or from the image by a blocked
// transposition (scanlines.h).
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include <jpeglib.h>

#include "Vellumar.h"
#include "core/internal.h"
#include "io/scanlines.h"

namespace vellumar {
namespace detail {
namespace {

// Bytes in a cache line.
constexpr unsigned kLine = 64;

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so that cinfo->err points at the whole
    std::jmp_buf jump;
};

void fatal_error(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// A larger buffer for the output file than stdio's own (a block, 4 KiB):
// libjpeg writes the file 4 KiB at a time, which stdio would otherwise
// pass on as one system call each. It must outlive the stream, so it
// lives in the frame that opens and closes the file. The bytes written
// are the same either way.
struct StreamBuffer {
    char bytes[32768];
    void attach(std::FILE *fp) { std::setvbuf(fp, bytes, _IOFBF, sizeof bytes); }
};

// Reads the frame header of the open file into w, h and d. 1 or -1.
int query_header(std::FILE *fp, int *w, int *h, int *d) {
    jpeg_decompress_struct cinfo;
    ErrorManager jerr;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = fatal_error;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    *w = static_cast<int>(cinfo.image_width);
    *h = static_cast<int>(cinfo.image_height);
    *d = cinfo.num_components;
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

// Decodes the open file into img (output width x height x components
// samples). 1 or -1.
int decode(std::FILE *fp, int *img) {
    jpeg_decompress_struct cinfo;
    ErrorManager jerr;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = fatal_error;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);

    const JDIMENSION height = cinfo.output_height;
    const std::ptrdiff_t w = cinfo.output_width, h = height, d = cinfo.output_components;
    const JDIMENSION most = static_cast<JDIMENSION>(band_rows(w * d));
    const JDIMENSION per_band = height < most ? height : most;
    JSAMPARRAY band = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                 JPOOL_IMAGE, cinfo.output_width *
                                                 static_cast<JDIMENSION>(d), per_band);
    while (cinfo.output_scanline < height) {
        const JDIMENSION first = cinfo.output_scanline;
        JDIMENSION rows = 0;
        while (rows < per_band && cinfo.output_scanline < height) {
            // The stdio source never suspends, so each call delivers at
            // least a line; stop rather than spin if one ever does not.
            const JDIMENSION got = jpeg_read_scanlines(&cinfo, band + rows, per_band - rows);
            if (got == 0) break;
            rows += got;
        }
        scanlines_to_image(band, rows, first, w, h, d, img);
        if (rows < per_band && cinfo.output_scanline < height) break;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

// Encodes img (w x h x d samples, low 8 bits of each) into the open file.
// 1 or -1.
int encode(std::FILE *fp, const int *img, int w, int h, int d) {
    jpeg_compress_struct cinfo;
    ErrorManager jerr;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = fatal_error;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, fp);
    // Negative extents become huge unsigned values, which libjpeg rejects
    // as too large in jpeg_start_compress.
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = d;
    cinfo.in_color_space = d == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);

    // libjpeg has accepted the extents: 0 < w, h <= 65500 and d is 1 or 3.
    const JDIMENSION height = cinfo.image_height;
    const std::ptrdiff_t pw = w, ph = h, pd = d;
    const JDIMENSION most = static_cast<JDIMENSION>(gather_band_rows(pw * pd));
    const JDIMENSION per_band = height < most ? height : most;
    // Each scanline gets a cache line of slack and starts on a 64-byte
    // boundary, so that the band is filled in whole lines (see
    // image_to_scanlines).
    JSAMPARRAY band = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                 JPOOL_IMAGE, cinfo.image_width *
                                                 static_cast<JDIMENSION>(d) + kLine, per_band);
    for (JDIMENSION r = 0; r < per_band; ++r)
        band[r] += (kLine - reinterpret_cast<std::uintptr_t>(band[r]) % kLine) % kLine;
    // Working memory with which the band is read from the image down its
    // whole height, where the transposition takes it; on a cache line.
    unsigned char *stage = nullptr;
    const std::size_t stage_bytes = scanline_stage_bytes(pw * pd, static_cast<std::ptrdiff_t>(per_band));
    if (stage_bytes > 0) {
        stage = static_cast<unsigned char *>((*cinfo.mem->alloc_large)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, stage_bytes + kLine));
        stage += (kLine - reinterpret_cast<std::uintptr_t>(stage) % kLine) % kLine;
    }
    while (cinfo.next_scanline < height) {
        const JDIMENSION first = cinfo.next_scanline;
        const JDIMENSION left = height - first;
        const JDIMENSION rows = left < per_band ? left : per_band;
        image_to_scanlines(img, pw, ph, pd, first, rows, band, stage);
        JDIMENSION done = 0;
        while (done < rows) {
            const JDIMENSION put = jpeg_write_scanlines(&cinfo, band + done, rows - done);
            if (put == 0) break;
            done += put;
        }
        if (cinfo.next_scanline != first + rows) break;
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void read_jpg_img_info(char **filename, int *w, int *h, int *d, int *status) {
    std::FILE *fp = std::fopen(filename[0], "rb");
    if (fp == nullptr) {
        *status = -1;
        return;
    }
    int width = 0, height = 0, depth = 0;
    const int result = query_header(fp, &width, &height, &depth);
    std::fclose(fp);
    if (result == 1) {
        *w = width;
        *h = height;
        *d = depth;
    }
    *status = result;
}

void read_jpg_img(char **filename, int *img, int *status) {
    std::FILE *fp = std::fopen(filename[0], "rb");
    if (fp == nullptr) {
        *status = -1;
        return;
    }
    const int result = decode(fp, img);
    std::fclose(fp);
    *status = result;
}

void write_jpg_img(char **filename, int *img, int *w, int *h, int *d, int *status) {
    std::FILE *fp = std::fopen(filename[0], "wb");
    if (fp == nullptr) {
        *status = -1;
        return;
    }
    StreamBuffer buffer;
    buffer.attach(fp);
    int result = encode(fp, img, *w, *h, *d);
    // Only a regular file that this call has written is removed on failure;
    // a device or pipe named as the output is left where it is.
    struct stat info;
    const bool regular = fstat(fileno(fp), &info) == 0 && S_ISREG(info.st_mode);
    // A close that fails loses buffered data: the file is not complete.
    if (std::fclose(fp) != 0) result = -1;
    if (result != 1 && regular) std::remove(filename[0]);
    *status = result;
}

}  // extern "C"
