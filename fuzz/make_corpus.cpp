// Writes the small seed corpus: a handful of JPEG and TIFF variants, 16 x 12
// pixels each, made with libjpeg and libtiff directly.
//   cmake --build build/fuzz --target make_fuzz_corpus
//   build/fuzz/fuzz/make_fuzz_corpus fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

namespace {

// Turns one computed test pattern into small JPEG and TIFF files that differ in colour space,
// compression, sample size and layout. main pairs each file name with its options, write_jpeg and
// write_tiff translate those into library calls, and both take their pixel bytes from picture. The
// jpeg and tiff directories must exist below the output path beforehand, since a file that cannot
// be opened is skipped and main still returns 0.
const int W = 16, H = 12;

// A ramp plus a checkerboard of 4 x 4 blocks, wrapped to eight bits: y 0, x 15, c 0 gives 240 +
// 100 = 340, stored as 84.
unsigned char sample(int y, int x, int c) {
    return static_cast<unsigned char>((x * 16 + y * 3 * c + ((x / 4 + y / 4) % 2) * 100) & 255);
}

// Rows run top down with channels interleaved. With two bytes per sample both get the same value,
// so byte order does not matter: 84 becomes 84 * 257 = 21588 either way.
std::vector<unsigned char> picture(int d, int bytes = 1) {
    std::vector<unsigned char> p(static_cast<std::size_t>(W) * H * d * bytes);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < d; ++c)
                for (int b = 0; b < bytes; ++b)
                    p[((static_cast<std::size_t>(y) * W + x) * d + c) * bytes + b] = sample(y, x, c);
    return p;
}

// Separate bits, so options combine with |.
enum { kProgressive = 1, kRestart = 2, kArith = 4, k444 = 8 };

void write_jpeg(const std::string &path, int d, J_COLOR_SPACE space, int opts) {
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp) return;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager must be in place before the compressor is created, as creation itself can
    // report errors. The standard one exits the program on a fatal error.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, fp);
    cinfo.image_width = W;
    cinfo.image_height = H;
    cinfo.input_components = d;
    cinfo.in_color_space = space;
    // Needs the input colour space set above, and resets the coding parameters, so the options
    // must come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 50, TRUE);
    if (opts & kProgressive) jpeg_simple_progression(&cinfo);
    // Counted in MCUs, so a restart marker follows each one.
    if (opts & kRestart) cinfo.restart_interval = 1;
    if (opts & kArith) cinfo.arith_code = TRUE;
    // The default for RGB input samples luma 2 x 2 against chroma 1 x 1; lowering luma to 1 x 1
    // leaves chroma at full resolution.
    if (opts & k444) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> p = picture(d);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = p.data() + static_cast<std::size_t>(cinfo.next_scanline) * W * d;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(fp);
}

// main fills this by position, so reordering fields changes what its lists mean. An extra of 0
// means no extra sample; otherwise spp already counts it.
struct TiffLayout {
    uint16_t photometric, spp, bps, compression, planar, orientation, extra;
    bool tiled, palette;
};

void write_tiff(const std::string &path, const TiffLayout &s) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(W));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(H));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    if (s.extra) {
        uint16_t types[1] = {s.extra};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    if (s.palette) {
        std::vector<uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            // Multiplying by 257 stretches 0..255 to the 16-bit colormap range: 255 becomes 65535.
            r[i] = static_cast<uint16_t>(i * 257);
            g[i] = static_cast<uint16_t>((255 - i) * 257);
            b[i] = static_cast<uint16_t>((i * 7 & 255) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // Separate planes hold one sample per pixel each: planar RGB has 3 planes of 16-byte rows,
    // contiguous RGB one plane of 48-byte rows.
    const int per = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.spp;
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
    // Bilevel rows pack eight pixels per byte, here 2 bytes; 16-bit RGB needs 16 * 3 * 2 = 96.
    const std::size_t row_bytes = s.bps == 1 ? (W + 7) / 8 : static_cast<std::size_t>(W) * per * (s.bps / 8);
    std::vector<unsigned char> p = picture(per, s.bps == 16 ? 2 : 1);
    if (s.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        // The tile is as wide as the picture, so rows copy without a change of stride; tile rows
        // 12 to 15 stay zero.
        std::vector<unsigned char> tile(16 * 16 * row_bytes / W, 0);
        for (int r = 0; r < H; ++r)
            for (std::size_t i = 0; i < row_bytes; ++i) tile[r * row_bytes + i] = p[r * row_bytes + i];
        for (int k = 0; k < planes; ++k) TIFFWriteTile(tif, tile.data(), 0, 0, 0, static_cast<uint16_t>(k));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
        // Each plane is written from the same buffer, so separate planes are identical.
        for (int k = 0; k < planes; ++k)
            for (int r = 0; r < H; ++r)
                TIFFWriteScanline(tif, p.data() + r * row_bytes, static_cast<uint32_t>(r), static_cast<uint16_t>(k));
    }
    TIFFClose(tif);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string out = argc > 1 ? argv[1] : "corpus";
    const std::string j = out + "/jpeg/", t = out + "/tiff/";
    write_jpeg(j + "grey.jpg", 1, JCS_GRAYSCALE, 0);
    write_jpeg(j + "rgb420.jpg", 3, JCS_RGB, 0);
    write_jpeg(j + "rgb444-restart.jpg", 3, JCS_RGB, k444 | kRestart);
    write_jpeg(j + "progressive.jpg", 3, JCS_RGB, kProgressive);
    write_jpeg(j + "arithmetic.jpg", 3, JCS_RGB, kArith);
    write_jpeg(j + "cmyk.jpg", 4, JCS_CMYK, 0);
    const uint16_t C = PLANARCONFIG_CONTIG, S = PLANARCONFIG_SEPARATE, TL = ORIENTATION_TOPLEFT;
    write_tiff(t + "grey.tif", {PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_NONE, C, TL, 0, false, false});
    write_tiff(t + "white-packbits.tif", {PHOTOMETRIC_MINISWHITE, 1, 8, COMPRESSION_PACKBITS, C, TL, 0, false, false});
    write_tiff(t + "bilevel.tif", {PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_NONE, C, TL, 0, false, false});
    write_tiff(t + "palette-lzw.tif", {PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_LZW, C, TL, 0, false, true});
    write_tiff(t + "rgb16-deflate.tif", {PHOTOMETRIC_RGB, 3, 16, COMPRESSION_ADOBE_DEFLATE, C, TL, 0, false, false});
    write_tiff(t + "rgb-planar.tif", {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, S, TL, 0, false, false});
    write_tiff(t + "rgba-tiled.tif", {PHOTOMETRIC_RGB, 4, 8, COMPRESSION_LZW, C, TL, EXTRASAMPLE_UNASSALPHA, true, false});
    // Only the orientation tag differs; the rows are stored in the usual order.
    write_tiff(t + "rgb-bottom-up.tif", {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, C, ORIENTATION_BOTLEFT, 0, false, false});
    return 0;
}
