// The blocked transpositions between file order and the column-major
// image, checked against per-sample transcriptions of the mapping on many
// random extents; and the file routines built on them, checked against
// plain transcriptions of the readers and writers (one scanline per
// libjpeg call, one sample at a time) that must give the same samples and
// byte-identical files.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "Vellumar.h"
#include "io/scanlines.h"
#include "io_files.h"

namespace {

using io_test::call;
using vellumar::detail::image_to_scanlines;
using vellumar::detail::image_to_strip;
using vellumar::detail::raster_to_image;
using vellumar::detail::scanline_stage_bytes;
using vellumar::detail::scanlines_narrow;
using vellumar::detail::scanlines_portable;
using vellumar::detail::scanlines_to_image;

// Runs body on the fast paths (512-bit where the processor has them),
// then without the 512-bit ones, then on the plain per-sample loops.
template <typename Body>
void on_every_path(Body body) {
    for (int path = 0; path < 3; ++path) {
        SCOPED_TRACE(path == 0 ? "fast path" : path == 1 ? "128-bit path" : "portable path");
        scanlines_narrow(path == 1);
        scanlines_portable(path == 2);
        body();
        scanlines_narrow(false);
        scanlines_portable(false);
    }
}

struct Extents {
    int w, h, d;
};

// Odd and degenerate shapes, partial tiles in both directions, and more
// than one band of rows.
std::vector<Extents> extents_table(std::mt19937 &rng) {
    std::vector<Extents> t = {{1, 1, 1},    {1, 1, 3},    {1, 37, 1},  {37, 1, 3},   {1, 300, 3},
                              {300, 1, 1},  {16, 16, 1},  {16, 32, 3}, {17, 33, 3},  {5, 129, 1},
                              {511, 383, 3}, {511, 383, 1}, {6, 16, 4}, {11, 19, 2}, {64, 300, 3},
                              // runs of more than 1024 rows, strips of more than one band
                              {3, 2100, 3}, {40, 1100, 1}, {2, 4200, 2}, {22, 1100, 3},
                              // whole groups of 64 scanline bytes and a few bytes more, runs
                              // of whole 64-row lines, of a 16-row part and of a few rows
                              // more; a second run of one line and a few rows
                              {64, 64, 1}, {22, 80, 3}, {21, 95, 3}, {128, 31, 1}, {43, 1090, 3},
                              {16, 1040, 4}, {33, 2177, 2},
                              // bands longer than 1024 rows read in runs down their height
                              // (up to 2048), with a stage: a run of whole lines and a few
                              // rows, runs of 2048 and a short last one
                              {30, 1090, 3}, {64, 1500, 1}, {25, 4200, 3}};
    std::uniform_int_distribution<int> side(1, 140), depth(1, 4);
    for (int i = 0; i < 20; ++i) t.push_back({side(rng), side(rng), depth(rng)});
    return t;
}

std::vector<int> random_image(std::mt19937 &rng, const Extents &e, bool full_range) {
    std::vector<int> img(static_cast<std::size_t>(e.w) * e.h * e.d);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX), byte(0, 255);
    for (auto &v : img) v = full_range ? any(rng) : byte(rng);
    return img;
}

std::size_t index(const Extents &e, std::ptrdiff_t y, std::ptrdiff_t x, std::ptrdiff_t c) {
    return static_cast<std::size_t>(y + static_cast<std::ptrdiff_t>(e.h) * x +
                                    static_cast<std::ptrdiff_t>(e.h) * e.w * c);
}

// ---- the transpositions ------------------------------------------------

TEST(ScanlineTranspose, BandsMatchThePerSampleMapping) {
    on_every_path([] {
    std::mt19937 rng(11);
    const unsigned char guard = 0xA5;
    for (const Extents &e : extents_table(rng)) {
        const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(e.w) * e.d;
        // Bands of every kind: the whole picture, one row, and random
        // stretches starting anywhere.
        std::uniform_int_distribution<int> start(0, e.h - 1);
        std::vector<std::pair<int, int>> bands = {{0, e.h}, {e.h - 1, 1}};
        for (int i = 0; i < 4; ++i) {
            const int first = start(rng);
            std::uniform_int_distribution<int> len(1, e.h - first);
            bands.push_back({first, len(rng)});
        }
        for (const auto &band : bands) {
            const int first = band.first, count = band.second;
            SCOPED_TRACE(testing::Message() << e.w << "x" << e.h << "x" << e.d << " rows " << first
                                            << "+" << count);
            // Scanlines with a guard byte after the w*d that belong to them.
            std::vector<std::vector<unsigned char>> lines(count, std::vector<unsigned char>(m + 1, guard));
            std::vector<unsigned char *> rows(count);
            for (int r = 0; r < count; ++r) rows[r] = lines[r].data();

            // The image at an offset of 0 to 3 ints from the allocation,
            // so that its columns start anywhere within a cache line.
            const std::vector<int> picture = random_image(rng, e, true);
            std::vector<int> placed(picture.size() + 3);
            const std::size_t offset = static_cast<std::size_t>(first + count) % 4;
            std::copy(picture.begin(), picture.end(), placed.begin() + static_cast<std::ptrdiff_t>(offset));
            const int *const img = placed.data() + offset;
            // Scanlines apart, and the same in one buffer with every
            // scanline on a cache line (the writer's streamed band), a
            // guard byte after each.
            const std::ptrdiff_t stride = (m + 1 + 63) / 64 * 64;
            std::vector<unsigned char> block(static_cast<std::size_t>(stride * count + 64), guard);
            unsigned char *const base = block.data() + (64 - reinterpret_cast<std::uintptr_t>(block.data()) % 64) % 64;
            std::vector<unsigned char *> aligned(count);
            for (int r = 0; r < count; ++r) aligned[r] = base + r * stride;
            image_to_scanlines(img, e.w, e.h, e.d, first, count, rows.data());
            image_to_scanlines(img, e.w, e.h, e.d, first, count, aligned.data());
            // And once more with the working memory that the writer gives
            // long bands, where the path takes one (the aligned lines are
            // filled afresh, so they must come out the same again).
            const std::size_t stage_bytes = scanline_stage_bytes(m, count);
            std::vector<unsigned char> stage(stage_bytes + 64);
            std::vector<unsigned char *> staged(count);
            std::vector<unsigned char> staged_block(block.size(), guard);
            unsigned char *const staged_base =
                staged_block.data() + (64 - reinterpret_cast<std::uintptr_t>(staged_block.data()) % 64) % 64;
            for (int r = 0; r < count; ++r) staged[r] = staged_base + r * stride;
            if (stage_bytes > 0)
                image_to_scanlines(img, e.w, e.h, e.d, first, count, staged.data(),
                                   stage.data() + (64 - reinterpret_cast<std::uintptr_t>(stage.data()) % 64) % 64);
            else
                image_to_scanlines(img, e.w, e.h, e.d, first, count, staged.data());
            for (const auto *out : {&rows, &aligned, &staged}) {
                SCOPED_TRACE(out == &rows ? "scanlines apart" : out == &aligned ? "aligned scanlines" : "with a stage");
                for (int r = 0; r < count; ++r) {
                    const unsigned char *line = (*out)[r];
                    for (int x = 0; x < e.w; ++x)
                        for (int c = 0; c < e.d; ++c)
                            ASSERT_EQ(line[static_cast<std::size_t>(x) * e.d + c],
                                      static_cast<unsigned char>(img[index(e, first + r, x, c)] & 0xFF))
                                << r << "," << x << "," << c;
                    ASSERT_EQ(line[m], guard);
                }
            }

            // Random bytes back into an image that holds a marker
            // elsewhere: the band's rows change, nothing else does.
            std::uniform_int_distribution<int> byte(0, 255);
            for (auto &line : lines)
                for (std::ptrdiff_t j = 0; j < m; ++j) line[j] = static_cast<unsigned char>(byte(rng));
            std::vector<int> back(picture.size(), -77);
            scanlines_to_image(rows.data(), count, first, e.w, e.h, e.d, back.data());
            for (int y = 0; y < e.h; ++y)
                for (int x = 0; x < e.w; ++x)
                    for (int c = 0; c < e.d; ++c) {
                        const bool inside = y >= first && y < first + count;
                        const int want = inside ? lines[y - first][static_cast<std::size_t>(x) * e.d + c] : -77;
                        ASSERT_EQ(back[index(e, y, x, c)], want) << y << "," << x << "," << c;
                    }
        }

        // The whole strip, rows at a stride of w*d bytes, a guard after it.
        const std::vector<int> img = random_image(rng, e, true);
        std::vector<unsigned char> strip(static_cast<std::size_t>(m) * e.h + 1, guard);
        image_to_strip(img.data(), e.w, e.h, e.d, strip.data());
        for (int y = 0; y < e.h; ++y)
            for (int x = 0; x < e.w; ++x)
                for (int c = 0; c < e.d; ++c)
                    ASSERT_EQ(strip[static_cast<std::size_t>(y) * m + static_cast<std::size_t>(x) * e.d + c],
                              static_cast<unsigned char>(img[index(e, y, x, c)] & 0xFF))
                        << "strip " << y << "," << x << "," << c;
        ASSERT_EQ(strip.back(), guard);
    }
    });
}

TEST(ScanlineTranspose, RasterTurnsUprightAndDropsAlpha) {
    on_every_path([] {
    std::mt19937 rng(12);
    for (const Extents &e : extents_table(rng)) {
        SCOPED_TRACE(testing::Message() << e.w << "x" << e.h);
        std::vector<std::uint32_t> raster(static_cast<std::size_t>(e.w) * e.h + 1);
        for (auto &px : raster) px = static_cast<std::uint32_t>(rng());
        const Extents rgb{e.w, e.h, 3};
        std::vector<int> img(static_cast<std::size_t>(e.w) * e.h * 3, -1);
        raster_to_image(raster.data(), e.w, e.h, img.data());
        for (int y = 0; y < e.h; ++y)
            for (int x = 0; x < e.w; ++x) {
                const std::uint32_t px = raster[static_cast<std::size_t>(e.h - 1 - y) * e.w + x];
                ASSERT_EQ(img[index(rgb, y, x, 0)], static_cast<int>(TIFFGetR(px)));
                ASSERT_EQ(img[index(rgb, y, x, 1)], static_cast<int>(TIFFGetG(px)));
                ASSERT_EQ(img[index(rgb, y, x, 2)], static_cast<int>(TIFFGetB(px)));
            }
    }
    });
}

// A picture large enough that its output is streamed, with h a multiple
// of 16 and w not of 4, placed at several offsets from a cache line; the
// samples around it stay untouched.
TEST(ScanlineTranspose, LargeRasterAtAnyOffsetMatchesThePerSampleMapping) {
    const Extents e{1501, 2000, 3};
    std::mt19937 rng(13);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(e.w) * e.h + 1);
    for (auto &px : raster) px = static_cast<std::uint32_t>(rng());
    const std::size_t n = static_cast<std::size_t>(e.w) * e.h * 3;
    std::vector<int> want(n);
    for (int y = 0; y < e.h; ++y)
        for (int x = 0; x < e.w; ++x) {
            const std::uint32_t px = raster[static_cast<std::size_t>(e.h - 1 - y) * e.w + x];
            want[index(e, y, x, 0)] = static_cast<int>(TIFFGetR(px));
            want[index(e, y, x, 1)] = static_cast<int>(TIFFGetG(px));
            want[index(e, y, x, 2)] = static_cast<int>(TIFFGetB(px));
        }
    on_every_path([&] {
        for (std::size_t offset : {0, 1, 7, 13}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset);
            std::vector<int> buf(n + 32, -9);
            raster_to_image(raster.data(), e.w, e.h, buf.data() + offset);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), buf.begin() + static_cast<std::ptrdiff_t>(offset)));
            for (std::size_t i = 0; i < offset; ++i) ASSERT_EQ(buf[i], -9);
            for (std::size_t i = offset + n; i < buf.size(); ++i) ASSERT_EQ(buf[i], -9);
        }
    });
}

// ---- plain transcriptions of the file routines -------------------------

// The JPEG writer as the simplest code says it: defaults, one scanline per
// call, the buffer filled sample by sample.
void plain_write_jpeg(const std::string &path, const std::vector<int> &img, const Extents &e) {
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, fp);
    cinfo.image_width = static_cast<JDIMENSION>(e.w);
    cinfo.image_height = static_cast<JDIMENSION>(e.h);
    cinfo.input_components = e.d;
    cinfo.in_color_space = e.d == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(e.w) * e.d);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int r = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < e.w; ++x)
            for (int k = 0; k < e.d; ++k)
                row[static_cast<std::size_t>(x) * e.d + k] = static_cast<JSAMPLE>(img[index(e, r, x, k)] & 0xFF);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(fp);
}

// The JPEG reader likewise: one scanline per call, copied sample by sample.
std::vector<int> plain_read_jpeg(const std::string &path, Extents *e) {
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    EXPECT_NE(fp, nullptr);
    if (fp == nullptr) return {};
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    *e = {static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), cinfo.output_components};
    std::vector<int> img(static_cast<std::size_t>(e->w) * e->h * e->d);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(e->w) * e->d);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int r = static_cast<int>(cinfo.output_scanline);
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&cinfo, &p, 1);
        for (int x = 0; x < e->w; ++x)
            for (int k = 0; k < e->d; ++k) img[index(*e, r, x, k)] = row[static_cast<std::size_t>(x) * e->d + k];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(fp);
    return img;
}

// The TIFF writer: the strip filled row by row, column by column,
// channel by channel; the seven tags in their order; one strip.
void plain_write_tiff(const std::string &path, const std::vector<int> &img, const Extents &e) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    std::vector<unsigned char> strip;
    for (int y = 0; y < e.h; ++y)
        for (int x = 0; x < e.w; ++x)
            for (int c = 0; c < e.d; ++c) strip.push_back(static_cast<unsigned char>(img[index(e, y, x, c)] & 0xFF));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(e.w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(e.h));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, e.d == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, e.d);
    ASSERT_GT(TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
    TIFFClose(tif);
}

// The TIFF reader: libtiff's RGBA raster, pixel by pixel.
std::vector<int> plain_read_tiff(const std::string &path, int *w, int *h) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return {};
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(tw) * th + 1, 0);
    EXPECT_EQ(TIFFReadRGBAImage(tif, tw, th, raster.data(), 0), 1);
    TIFFClose(tif);
    *w = static_cast<int>(tw);
    *h = static_cast<int>(th);
    const Extents e{*w, *h, 3};
    std::vector<int> img(static_cast<std::size_t>(tw) * th * 3);
    for (int y = 0; y < *h; ++y)
        for (int x = 0; x < *w; ++x) {
            const std::uint32_t px = raster[static_cast<std::size_t>(*h - 1 - y) * *w + x];
            img[index(e, y, x, 0)] = static_cast<int>(TIFFGetR(px));
            img[index(e, y, x, 1)] = static_cast<int>(TIFFGetG(px));
            img[index(e, y, x, 2)] = static_cast<int>(TIFFGetB(px));
        }
    return img;
}

// Random extents for the file tests, depths 1 and 3 as the writers take.
std::vector<Extents> file_extents(std::mt19937 &rng) {
    std::vector<Extents> t = {{1, 1, 1}, {1, 1, 3}, {1, 45, 3}, {45, 1, 1}, {511, 383, 3}, {383, 511, 1},
                              {16, 16, 3}, {17, 129, 3}, {130, 17, 1},
                              // rows so long that a band holds fewer of them
                              {8000, 170, 3},
                              // more rows than a band or a run holds
                              {7, 2300, 3}, {33, 1500, 1},
                              // bands of 2048 rows read with a stage, and a short last band
                              {40, 2100, 3}, {70, 2500, 1}};
    std::uniform_int_distribution<int> side(1, 120);
    for (int i = 0; i < 12; ++i) t.push_back({side(rng), side(rng), i % 2 ? 3 : 1});
    return t;
}

class FileEquivalence : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    io_test::TempDir dir;
};

TEST_F(FileEquivalence, JpegWriterAndReaderMatchTheOneLineTranscriptions) {
    std::mt19937 rng(21);
    const std::vector<Extents> table = file_extents(rng);
    on_every_path([&] {
    for (const Extents &e : table) {
        for (bool full_range : {false, true}) {
            SCOPED_TRACE(testing::Message() << e.w << "x" << e.h << "x" << e.d << (full_range ? " full range" : ""));
            std::vector<int> img = random_image(rng, e, full_range);
            const std::string ours = dir.file("ours.jpg"), plain = dir.file("plain.jpg");
            int w = e.w, h = e.h, d = e.d, status = 0;
            call(write_jpg_img, ours, img.data(), &w, &h, &d, &status);
            ASSERT_EQ(status, 1);
            plain_write_jpeg(plain, img, e);
            ASSERT_EQ(io_test::read_file(ours), io_test::read_file(plain));

            Extents got{};
            const std::vector<int> want = plain_read_jpeg(plain, &got);
            ASSERT_EQ(got.w, e.w);
            ASSERT_EQ(got.h, e.h);
            ASSERT_EQ(got.d, e.d);
            std::vector<int> back(want.size(), -1);
            status = 0;
            call(read_jpg_img, plain, back.data(), &status);
            ASSERT_EQ(status, 1);
            ASSERT_EQ(back, want);
        }
    }
    });
}

TEST_F(FileEquivalence, TiffWriterAndReaderMatchThePerSampleTranscriptions) {
    std::mt19937 rng(22);
    for (const Extents &e : file_extents(rng)) {
        SCOPED_TRACE(testing::Message() << e.w << "x" << e.h << "x" << e.d);
        std::vector<int> img = random_image(rng, e, true);
        const std::string ours = dir.file("ours.tif"), plain = dir.file("plain.tif");
        int w = e.w, h = e.h, d = e.d, status = 0;
        call(write_tiff_img, ours, img.data(), &w, &h, &d, &status);
        ASSERT_EQ(status, 1);
        plain_write_tiff(plain, img, e);
        ASSERT_EQ(io_test::read_file(ours), io_test::read_file(plain));

        int pw = 0, ph = 0;
        const std::vector<int> want = plain_read_tiff(plain, &pw, &ph);
        ASSERT_EQ(pw, e.w);
        ASSERT_EQ(ph, e.h);
        std::vector<int> back(want.size(), -1);
        status = 0;
        call(read_tiff_img, plain, back.data(), &status);
        ASSERT_EQ(status, 1);
        ASSERT_EQ(back, want);
    }
}

}  // namespace
