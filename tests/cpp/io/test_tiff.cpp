// TIFF reading and writing, checked against the pictures the tests store
// and against what libtiff's own RGBA reader makes of each file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "Vellumar.h"
#include "core/internal.h"
#include "io_files.h"
#include "support/host.h"

namespace {

using io_test::Bytes;
using io_test::call;

// Three 16-pixel tiles are needed across, the last with 5 columns in use, and two down, the last
// with 13 rows. At the default 5 rows per strip the sixth strip holds 4.
const int W = 37, H = 29;  // partial tiles and strips, more than one band

// The picture every variant stores: sample (y, x, c), 0..255.
int sample(int y, int x, int c) { return (y * 7 + x * 13 + c * 50 + ((x / 5 + y / 3) % 2) * 90) & 255; }

// What the reader should give for pixel (y, x): red, green, blue.
using Expect = std::function<void(int y, int x, int rgb[3])>;

// Holds for every layout that stores the three colours directly, whatever its sample size, planes,
// tiles or compression, since none of these may alter a value.
void as_rgb(int y, int x, int rgb[3]) {
    for (int c = 0; c < 3; ++c) rgb[c] = sample(y, x, c);
}
// A grey file stores channel 0 alone, and the reader still returns three channels, so all three
// must equal it.
void as_grey(int y, int x, int rgb[3]) { rgb[0] = rgb[1] = rgb[2] = sample(y, x, 0); }

// The defaults describe an uncompressed, interleaved 8-bit RGB file in strips, so a variant sets
// just the fields in which it differs. The fields are not checked against each other: a fourth
// sample needs both spp and extra, and a palette needs both photometric and palette.
struct Layout {
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t spp = 3, bps = 8;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t extra = 0;  // ExtraSamples type of a fourth sample, if any
    // Zero means that the tag is not written at all.
    std::uint16_t predictor = 0;
    bool tiled = false;
    // Ignored when tiled is set, because a file has either strips or tiles.
    std::uint32_t rows_per_strip = 5;
    bool palette = false;
};

// One stored sample of the picture for file row r (the picture row it
// shows depends on the orientation) in the variant's sample size.
unsigned stored(const Layout &s, int y, int x, int c) {
    // Alpha varies from pixel to pixel so that a reader which scaled the colours by it would be
    // caught: pixel (0, 0) has alpha 0 but a green value of 50, which must come back as 50.
    if (c == 3) return static_cast<unsigned>((x * 11 + y * 5) & 255);  // alpha
    const unsigned v = static_cast<unsigned>(sample(y, x, c));
    // Multiplying by 257 repeats the byte in both halves, so 200 becomes 51400, or 0xC8C8. Taking
    // the high byte and dividing by 257 both lead back to 200, and the expected values need no
    // rounding rule.
    if (s.bps == 16) return v * 257;
    // The top bit splits the range at 128, the same threshold that the bilevel case expects.
    if (s.bps == 1) return (v >> 7) & 1;
    return v;
}

// Writes one directory of the picture with libtiff.
void write_directory(TIFF *tif, const Layout &s) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(W));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(H));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    // This has to come after the compression tag, because libtiff knows the predictor tag only
    // once a codec that supports it has been chosen.
    if (s.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    if (s.extra) {
        // The sample count is already set at this point, and libtiff needs that: it rejects more
        // extra samples than the pixel has samples.
        std::uint16_t types[1] = {s.extra};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    if (s.palette) {
        std::vector<std::uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            // Colour map entries are 16-bit, hence the factor 257. Index 100 gives red 100, green
            // 155 and blue 300 & 255 = 44. The three ramps differ, so swapped channels or an index
            // returned as grey would show. The palette case repeats these formulas and must change
            // with them.
            r[i] = static_cast<std::uint16_t>(i * 257);
            g[i] = static_cast<std::uint16_t>((255 - i) * 257);
            b[i] = static_cast<std::uint16_t>(((i * 3) & 255) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // One-bit samples would give 0 here, so the size is held at one byte at least.
    const int bytes_per = s.bps / 8 ? s.bps / 8 : 1;
    if (s.tiled) {
        // The TIFF format wants tile sides in multiples of 16. Setting these tags is also what
        // makes libtiff treat the file as tiled, so the tile writer below depends on them.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
    }
    // A whole plane (or the whole contiguous picture) in file row order.
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
    // Separate planes make spp passes with one sample per pixel each; the contiguous layout makes
    // a single pass with all samples of a pixel side by side.
    const int per_pixel = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.spp;
    for (int p = 0; p < planes; ++p) {
        // Bilevel rows are padded to whole bytes, 5 for 37 pixels, and leave per_pixel out, so
        // that depth works for one sample per pixel only. An RGB row takes 111 bytes at 8 bits and
        // 222 at 16.
        const std::size_t row_bytes = s.bps == 1 ? (W + 7) / 8 : static_cast<std::size_t>(W) * per_pixel * bytes_per;
        std::vector<unsigned char> plane(row_bytes * H, 0);
        for (int r = 0; r < H; ++r) {
            // In a bottom-up file row 0 holds picture row 28. The reader has to undo this, which
            // is why that variant still expects the upright picture.
            const int y = s.orientation == ORIENTATION_BOTLEFT ? H - 1 - r : r;
            unsigned char *row = plane.data() + row_bytes * r;
            for (int x = 0; x < W; ++x)
                for (int k = 0; k < per_pixel; ++k) {
                    // With separate planes k is always 0 and the plane number names the channel;
                    // otherwise k does.
                    const unsigned v = stored(s, y, x, planes > 1 ? p : k);
                    if (s.bps == 1) {
                        // Pixels fill each byte from the high bit down: x = 10 sets 0x20 in byte
                        // 1. Bits are only ever set, so this relies on the plane starting out as
                        // zeros.
                        if (v) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
                    } else if (s.bps == 16) {
                        // The bytes are copied in the host's order, which is what libtiff expects
                        // from its caller; it handles any swapping for the file itself.
                        const std::uint16_t v16 = static_cast<std::uint16_t>(v);
                        std::memcpy(row + (static_cast<std::size_t>(x) * per_pixel + k) * 2, &v16, 2);
                    } else {
                        row[x * per_pixel + k] = static_cast<unsigned char>(v);
                    }
                }
        }
        if (s.tiled) {
            for (int ty = 0; ty < H; ty += 16)
                for (int tx = 0; tx < W; tx += 16) {
                    // Every tile is written at full size, including those over the right and
                    // bottom edges, whose unused part stays zero.
                    std::vector<unsigned char> tile(16 * 16 * per_pixel * bytes_per, 0);
                    // Pixels are copied as whole bytes, so tiles work for 8 and 16 bits per sample
                    // but not for bilevel.
                    const std::size_t px = static_cast<std::size_t>(per_pixel) * bytes_per;
                    // The bounds stop at the picture's edge; without them the last tile, at column
                    // 32 and row 16, would copy from beyond the plane.
                    for (int r = 0; r < 16 && ty + r < H; ++r)
                        for (int x = 0; x < 16 && tx + x < W; ++x)
                            std::memcpy(&tile[(r * 16 + x) * px], &plane[row_bytes * (ty + r) + (tx + x) * px], px);
                    ASSERT_GT(TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx),
                                            static_cast<std::uint32_t>(ty), 0, static_cast<std::uint16_t>(p)), 0);
                }
        } else {
            // Rows go out in order and one plane is finished before the next begins, because a
            // compressed strip can only be written from its start onwards.
            for (int r = 0; r < H; ++r)
                ASSERT_EQ(TIFFWriteScanline(tif, plane.data() + row_bytes * r, static_cast<std::uint32_t>(r),
                                            static_cast<std::uint16_t>(p)), 1);
        }
    }
}

// The function returns void because the ASSERT macros leave by a plain return. A failure in here
// is recorded, but the calling test goes on.
void write_tiff(const std::string &path, const Layout &s, int pages = 1) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    write_directory(tif, s);
    // The first page is the picture itself, so pages = 3 adds two more. The last directory is not
    // written here but by TIFFClose.
    for (int p = 1; p < pages; ++p) {
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        // A different picture: one flat colour.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 10u);
        // TIFFWriteDirectory starts an empty directory, so all tags are set again. The 10x12
        // extents differ from the picture's, so a reader that took the wrong page would fail on
        // the size alone.
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 12u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        std::vector<unsigned char> row(10, 255);
        for (std::uint32_t r = 0; r < 12; ++r) TIFFWriteScanline(tif, row.data(), r, 0);
    }
    TIFFClose(tif);
}

// What libtiff's own RGBA reader makes of the file, in the library's
// layout; false when it cannot convert it.
bool reference_read(const std::string &path, int *w, int *h, std::vector<int> *img) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return false;
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
    // The extra element keeps the buffer from being empty when an extent is 0.
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(tw) * th + 1, 0);
    // The last argument 0 tells libtiff to carry on after a read error where it can, so a damaged
    // file may still convert in part.
    const int ok = TIFFReadRGBAImage(tif, tw, th, raster.data(), 0);
    TIFFClose(tif);
    if (!ok) return false;
    *w = static_cast<int>(tw);
    *h = static_cast<int>(th);
    // This takes the spare raster element off again: for 37x29 it is 1074 * 3 - 3 = 3219, three
    // planes of 1073.
    img->assign(raster.size() * 3 - 3, 0);
    for (std::uint32_t y = 0; y < th; ++y)
        for (std::uint32_t x = 0; x < tw; ++x) {
            // The raster starts with the bottom row, so picture row 0 comes from raster row th -
            // 1.
            const std::uint32_t px = raster[(th - 1 - y) * tw + x];
            // The output is column-major: y runs fastest, then x, and each colour is a plane of
            // its own.
            const std::size_t at = y + static_cast<std::size_t>(th) * x, plane = static_cast<std::size_t>(tw) * th;
            (*img)[at] = static_cast<int>(TIFFGetR(px));
            (*img)[at + plane] = static_cast<int>(TIFFGetG(px));
            (*img)[at + 2 * plane] = static_cast<int>(TIFFGetB(px));
        }
    return true;
}

// Gives each test its own directory and an empty message log. TearDown puts the allocation setting
// back even when a test stops early at a failed ASSERT, so it cannot spill over into the next one.
class Tiff : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        vellumar_test::take_messages();
    }
    void TearDown() override { vellumar::detail::set_allocation_failure(0); }
    // Reads through the routines; status of the reader.
    int read(const std::string &path, int *w, int *h, std::vector<int> *img) {
        // The extents have to come first, because the caller supplies the pixel buffer and sizes
        // it from them. If that call fails its status is returned and img is left as it was.
        int d = 0, status = 0;
        call(read_tiff_img_info, path, w, h, &d, &status);
        if (status != 1) return status;
        EXPECT_EQ(d, 3);
        // No sample can be -1, so a pixel that the reader skipped shows up in the comparisons.
        img->assign(static_cast<std::size_t>(*w) * *h * 3, -1);
        // Cleared so that the 1 left by the first call cannot pass for success of the second.
        status = 0;
        call(read_tiff_img, path, img->data(), &status);
        return status;
    }
    io_test::TempDir dir;
};

// ---- reading -----------------------------------------------------------

TEST_F(Tiff, VariantsReadAsLibtiffConvertsThem) {
    auto rgb = [](std::uint16_t compression) {
        Layout s;
        s.compression = compression;
        return s;
    };
    Layout grey;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    grey.spp = 1;
    Layout white = grey;
    white.photometric = PHOTOMETRIC_MINISWHITE;
    Layout bilevel = grey;
    bilevel.bps = 1;
    Layout palette = grey;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.palette = true;
    Layout deep;
    deep.bps = 16;
    Layout planar;
    planar.planar = PLANARCONFIG_SEPARATE;
    Layout alpha;
    alpha.spp = 4;
    // Associated alpha means colours that are already multiplied by it, so libtiff passes them on
    // unchanged. Unassociated alpha would make it scale them, and as_rgb would no longer hold.
    alpha.extra = EXTRASAMPLE_ASSOCALPHA;
    Layout tiled;
    tiled.tiled = true;
    Layout deflate = rgb(COMPRESSION_ADOBE_DEFLATE);
    // libtiff takes the differences while writing and adds them up while reading, so the samples
    // handed to it are the plain ones.
    deflate.predictor = PREDICTOR_HORIZONTAL;
    Layout packbits = grey;
    packbits.compression = COMPRESSION_PACKBITS;
    Layout bottom_up;
    bottom_up.orientation = ORIENTATION_BOTLEFT;
    Layout one_strip;
    one_strip.rows_per_strip = H;

    struct Case {
        const char *name;
        Layout layout;
        Expect expect;
        int pages;
    };
    const Case cases[] = {
        {"grey", grey, as_grey, 1},
        {"min-is-white", white, [](int y, int x, int rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 255 - sample(y, x, 0); }, 1},
        {"bilevel", bilevel, [](int y, int x, int rgb[3]) { rgb[0] = rgb[1] = rgb[2] = sample(y, x, 0) >= 128 ? 255 : 0; }, 1},
        {"palette", palette, [](int y, int x, int rgb[3]) {
             const int i = sample(y, x, 0);
             rgb[0] = i;
             rgb[1] = 255 - i;
             rgb[2] = (i * 3) & 255;
         }, 1},
        {"rgb", rgb(COMPRESSION_NONE), as_rgb, 1},
        {"rgb one strip", one_strip, as_rgb, 1},
        {"16-bit", deep, as_rgb, 1},
        {"planar separate", planar, as_rgb, 1},
        {"rgba, alpha dropped", alpha, as_rgb, 1},
        {"tiled", tiled, as_rgb, 1},
        {"lzw", rgb(COMPRESSION_LZW), as_rgb, 1},
        {"deflate with predictor", deflate, as_rgb, 1},
        {"packbits", packbits, as_grey, 1},
        {"bottom-up", bottom_up, as_rgb, 1},
        {"multi-page, first read", rgb(COMPRESSION_LZW), as_rgb, 3},
    };
    // Each file is checked twice, against libtiff's own conversion and against values worked out
    // from the stored picture, so a mistake shared by the reader and the reference is still found.
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::string path = dir.file(std::string(tc.name) + ".tif");
        write_tiff(path, tc.layout, tc.pages);
        int w = 0, h = 0;
        std::vector<int> img, ref;
        ASSERT_EQ(read(path, &w, &h, &img), 1);
        ASSERT_EQ(w, W);
        ASSERT_EQ(h, H);
        int rw = 0, rh = 0;
        ASSERT_TRUE(reference_read(path, &rw, &rh, &ref));
        EXPECT_EQ(img, ref);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int rgb[3];
                tc.expect(y, x, rgb);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(io_test::image_at(img, W, H, y, x, c), rgb[c]) << y << "," << x << "," << c;
            }
    }
    EXPECT_EQ(vellumar_test::take_messages(), "");
}

// A little-endian grey 8-bit TIFF written by hand, so that the tests can
// claim any extents and cut the data short: directory first, then the
// strip tables (when there is more than one strip), then data_bytes of
// sample data, sample i being (i * 7) & 255.
Bytes handmade_tiff(std::uint32_t w, std::uint32_t h, std::size_t data_bytes, std::uint32_t rows_per_strip = 0) {
    // This must happen before the strip count is divided out below. It also means that h has to be
    // at least 1.
    if (rows_per_strip == 0) rows_per_strip = h;
    // Byte order mark, the number 42, and the offset of the directory, which follows straight
    // after these 8 bytes.
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&b](unsigned v) {
        b.push_back(static_cast<unsigned char>(v & 255));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto u32 = [&b](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // Must equal the number of entry calls below, because the offsets are computed from it: the
    // directory ends at 8 + 2 + 108 + 4 = 122.
    const unsigned entries = 9;
    // Rounded up: 29 rows at 3 per strip make 10 strips, whose two tables take 80 bytes and put
    // the data at 202.
    const std::uint32_t strips = (h + rows_per_strip - 1) / rows_per_strip;
    const std::uint32_t tables_at = 8 + 2 + entries * 12 + 4;
    const std::uint32_t data_at = tables_at + (strips > 1 ? 8 * strips : 0);
    // Multiplied in 64 bits so that an oversized claim is capped at the largest 32-bit count and
    // does not wrap to a small one.
    const std::uint64_t full = static_cast<std::uint64_t>(w) * rows_per_strip;
    const std::uint32_t strip_bytes = full > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(full);
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        // A short value sits in the first two bytes of the four-byte field and the rest is
        // padding; a long fills the field.
        if (type == 3) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    u16(entries);
    // The format requires entries in ascending tag order, so a new one has to go in its place and
    // not at the end.
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    // A single offset fits in the entry itself. With more strips the entry holds the position of
    // the table, and the byte counts further down work the same way.
    entry(273, 4, strips, strips > 1 ? tables_at : data_at);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, rows_per_strip);
    entry(279, 4, strips, strips > 1 ? tables_at + 4 * strips : strip_bytes);
    u32(0);
    if (strips > 1) {
        for (std::uint32_t i = 0; i < strips; ++i) u32(data_at + i * strip_bytes);
        // The last strip claims the full size too, even if it has fewer rows: with 29 rows in
        // strips of 3 it claims 111 bytes for 2 rows of 37.
        for (std::uint32_t i = 0; i < strips; ++i) u32(strip_bytes);
    }
    for (std::size_t i = 0; i < data_bytes; ++i) b.push_back(static_cast<unsigned char>(i * 7));
    return b;
}

TEST_F(Tiff, FilesLibtiffCannotOpenGiveMinusOneSilently) {
    const std::string rgb = dir.file("rgb.tif");
    write_tiff(rgb, Layout());
    const Bytes bytes = io_test::read_file(rgb);  // libtiff puts the directory last
    struct Case {
        const char *name;
        Bytes content;
    };
    // The 200 bytes keep the header and the start of the 3219 bytes of samples, so the directory
    // offset points past the end. 0x80000000 is one more than INT_MAX, and 50000 * 50000 * 3 is
    // 7.5 billion samples. Both oversized files carry just 16 bytes of data, as they must be
    // refused on their extents.
    const Case cases[] = {
        {"empty", {}},
        {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'}},
        {"jpeg signature", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}},
        {"directory cut off", Bytes(bytes.begin(), bytes.begin() + 200)},
        {"width over int", handmade_tiff(0x80000000u, 1, 16)},
        {"w*h*3 over an R vector", handmade_tiff(50000, 50000, 16)},
    };
    // The closing loop picks the oversized files by position, so they have to remain the last two
    // cases.
    std::vector<std::string> paths = {dir.file("missing.tif")};
    for (const auto &tc : cases) {
        paths.push_back(dir.file(std::string(tc.name) + ".tif"));
        io_test::write_file(paths.back(), tc.content);
    }
    for (const auto &path : paths) {
        SCOPED_TRACE(path);
        // Different markers show that a failed call leaves all three outputs alone, and that none
        // is written in another's place.
        int w = -7, h = -8, d = -9, status = 0;
        call(read_tiff_img_info, path, &w, &h, &d, &status);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -8);
        EXPECT_EQ(d, -9);
        std::vector<int> img(16, -5);
        status = 0;
        call(read_tiff_img, path, img.data(), &status);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(img, std::vector<int>(16, -5));
        EXPECT_EQ(vellumar_test::take_messages(), "");
    }
    // The oversized ones are well-formed: libtiff opens them, the routines refuse.
    for (std::size_t i = paths.size() - 2; i < paths.size(); ++i) {
        TIFF *tif = TIFFOpen(paths[i].c_str(), "r");
        EXPECT_NE(tif, nullptr) << paths[i];
        if (tif) TIFFClose(tif);
    }
}

TEST_F(Tiff, TruncatedDataReadsAsLibtiffDoes) {
    const std::size_t full = static_cast<std::size_t>(W) * H;
    struct Case {
        const char *name;
        std::size_t data_bytes;
        std::uint32_t rows_per_strip;
        int status;  // what libtiff's RGBA reader makes of it, with stop-on-error 0
    };
    const Case cases[] = {
        {"complete, one strip", full, H, 1},
        {"complete, strips of 3 rows", full, 3, 1},
        // The lost strips are skipped; what was read is kept.
        {"cut inside strip 5 of 10", full / 2, 3, 1},
        {"cut inside the only strip", full / 2, H, -1},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::string path = dir.file("truncated.tif");
        io_test::write_file(path, handmade_tiff(W, H, tc.data_bytes, tc.rows_per_strip));
        int w = 0, h = 0, rw = 0, rh = 0;
        std::vector<int> img, ref;
        // The reference runs first to confirm the status in the table, so a libtiff that behaves
        // differently fails here and not as a fault of the reader.
        const bool converts = reference_read(path, &rw, &rh, &ref);
        ASSERT_EQ(converts, tc.status == 1);
        ASSERT_EQ(read(path, &w, &h, &img), tc.status);
        EXPECT_EQ(vellumar_test::take_messages(), tc.status == 1 ? "" : "Could not read image\n");
        if (tc.status != 1) continue;
        EXPECT_EQ(img, ref);
        // Every strip the file holds in full reads exactly.
        const std::size_t strip_bytes = static_cast<std::size_t>(W) * tc.rows_per_strip;
        // The division drops a partly held strip. Half the data is 536 bytes, or 4 whole strips of
        // 111, so 12 rows are compared; complete data in strips of 3 gives 27 rows, the short last
        // strip being left to the comparison with the reference.
        const int rows = static_cast<int>(tc.data_bytes / strip_bytes * tc.rows_per_strip);
        for (int y = 0; y < rows && y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(io_test::image_at(img, W, H, y, x, 1),
                          static_cast<int>(((static_cast<std::size_t>(y) * W + x) * 7) & 255)) << y << "," << x;
    }
}

TEST_F(Tiff, UnconvertibleImageSaysCouldNotRead) {
    // RGB with two samples per pixel opens but has no RGBA conversion.
    Layout s;
    s.spp = 2;
    const std::string path = dir.file("two-samples.tif");
    write_tiff(path, s);
    int w = 0, h = 0;
    std::vector<int> img;
    EXPECT_EQ(read(path, &w, &h, &img), -1);
    EXPECT_EQ(vellumar_test::take_messages(), "Could not read image\n");
}

TEST_F(Tiff, ReaderRunningOutOfMemory) {
    const std::string path = dir.file("rgb.tif");
    write_tiff(path, Layout());
    std::vector<int> img(static_cast<std::size_t>(W) * H * 3, -5);
    // Set only after the file is written and the buffer made, so that it meets the reader alone.
    // TearDown sets it back.
    vellumar::detail::set_allocation_failure(1);
    int status = 0;
    call(read_tiff_img, path, img.data(), &status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(vellumar_test::take_messages(), "Could not allocate enough memory\n");
    EXPECT_EQ(img, std::vector<int>(img.size(), -5));
}

// ---- writing -----------------------------------------------------------

std::vector<int> picture_image(int d) {
    std::vector<int> img(static_cast<std::size_t>(W) * H * d);
    for (int c = 0; c < d; ++c)
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y) img[static_cast<std::size_t>(y) + H * x + H * W * c] = sample(y, x, c);
    return img;
}

TEST_F(Tiff, WriterStoresOneDeflateStripAndRoundTrips) {
    for (int depth : {1, 3}) {
        SCOPED_TRACE(depth);
        const std::string path = dir.file("out.tif");
        std::vector<int> img = picture_image(depth);
        int w = W, h = H, d = depth, status = 0;
        call(write_tiff_img, path, img.data(), &w, &h, &d, &status);
        ASSERT_EQ(status, 1);
        EXPECT_EQ(vellumar_test::take_messages(), "");

        // The file is inspected with libtiff directly before the library's reader is tried, so
        // that errors which cancel out between writer and reader cannot hide.
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint32_t tw = 0, th = 0;
        std::uint16_t compression = 0, planar = 0, photometric = 0, bps = 0, spp = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        EXPECT_EQ(tw, static_cast<std::uint32_t>(W));
        EXPECT_EQ(th, static_cast<std::uint32_t>(H));
        // This is libtiff's COMPRESSION_DEFLATE, a different code from the
        // COMPRESSION_ADOBE_DEFLATE used in the reading test.
        EXPECT_EQ(compression, 32946);
        EXPECT_EQ(planar, 1);
        EXPECT_EQ(photometric, depth == 1 ? 1 : 2);
        EXPECT_EQ(bps, 8);
        EXPECT_EQ(spp, depth);
        EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
        Bytes strip(static_cast<std::size_t>(W) * H * depth);
        ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
                  static_cast<tmsize_t>(strip.size()));
        TIFFClose(tif);
        // The strip is in file order, with the channels of a pixel together and rows one after
        // another, while the image passed in is column-major with separate planes.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < depth; ++c)
                    ASSERT_EQ(strip[(static_cast<std::size_t>(y) * W + x) * depth + c], sample(y, x, c));

        int rw = 0, rh = 0;
        std::vector<int> back;
        ASSERT_EQ(read(path, &rw, &rh, &back), 1);
        EXPECT_EQ(rw, W);
        EXPECT_EQ(rh, H);
        // A grey file comes back as three equal planes, so at depth 1 each is compared with
        // channel 0.
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < W; ++x)
                for (int y = 0; y < H; ++y)
                    ASSERT_EQ(io_test::image_at(back, W, H, y, x, c), sample(y, x, depth == 1 ? 0 : c));
    }
}

TEST_F(Tiff, WriterKeepsTheLowEightBits) {
    // Only value & 255 survives: 300 is 256 + 44 and gives 44, -1 has all bits set and gives 255,
    // INT_MIN ends in eight zero bits and INT_MAX in eight ones.
    std::vector<int> img = {256, 300, -1, 7, INT_MIN, INT_MAX};
    int w = 3, h = 2, d = 1, status = 0;
    const std::string path = dir.file("low.tif");
    call(write_tiff_img, path, img.data(), &w, &h, &d, &status);
    ASSERT_EQ(status, 1);
    int rw = 0, rh = 0;
    std::vector<int> back;
    ASSERT_EQ(read(path, &rw, &rh, &back), 1);
    // Column-major: (0,0)=256, (1,0)=300, (0,1)=-1, (1,1)=7, (0,2)=INT_MIN, (1,2)=INT_MAX.
    EXPECT_EQ(std::vector<int>(back.begin(), back.begin() + 6), (std::vector<int>{0, 44, 255, 7, 0, 255}));
}

TEST_F(Tiff, WriterFailures) {
    std::vector<int> img = picture_image(3);
    int w = W, h = H, d = 3, status = 0;
    call(write_tiff_img, dir.file("no-such-dir/out.tif"), img.data(), &w, &h, &d, &status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(vellumar_test::take_messages(), "Could not open outgoing image\n");

    vellumar::detail::set_allocation_failure(1);
    status = 0;
    call(write_tiff_img, dir.file("nomem.tif"), img.data(), &w, &h, &d, &status);
    // Switched off before the next case, which expects the same message and would otherwise pass
    // without testing the negative width.
    vellumar::detail::set_allocation_failure(0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(vellumar_test::take_messages(), "Could not allocate enough memory\n");

    // Extents whose size cannot be formed are treated as memory that
    // cannot be had, never as a wrapped small size.
    int neg = -3;
    status = 0;
    call(write_tiff_img, dir.file("negative.tif"), img.data(), &neg, &h, &d, &status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(vellumar_test::take_messages(), "Could not allocate enough memory\n");

    // An empty image has no strip to write.
    int zero = 0;
    // The expected message is the one for writing, not for memory: a size of zero is valid, unlike
    // the negative one above, and the call fails only at the strip.
    status = 0;
    call(write_tiff_img, dir.file("empty.tif"), img.data(), &w, &zero, &d, &status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(vellumar_test::take_messages(), "Could not write image\n");
}

}  // namespace
