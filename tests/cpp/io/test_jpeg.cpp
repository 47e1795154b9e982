// JPEG reading and writing, checked against what libjpeg itself encodes
// and decodes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "Vellumar.h"
#include "io_files.h"
#include "support/host.h"

namespace {

using io_test::Bytes;
using io_test::call;
using io_test::Picture;

// ---- libjpeg used directly, as the reference ----------------------------

struct JumpErr {
    // Must stay the first member: libjpeg hands back only a pointer to this part, and
    // jump_on_error casts that pointer to the whole JumpErr.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return to it. The jump lands in reference_decode,
// where setjmp then yields 1 and the decoder and the file are released.
void jump_on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JumpErr *>(cinfo->err)->jump, 1);
}

// Takes the place of emit_message, through which libjpeg reports warnings and traces. Returning
// without doing anything lets decoding go on after a warning, which the damaged files need.
void silent(j_common_ptr, int) {}

// Decodes a file with libjpeg's defaults, as the reader must. False on a
// fatal error.
bool reference_decode(const char *path, Picture *out) {
    std::FILE *fp = std::fopen(path, "rb");
    if (fp == nullptr) return false;
    jpeg_decompress_struct cinfo;
    JumpErr jerr;
    // Zeroing leaves the memory manager pointer null, so the destroy call in the error branch has
    // nothing to free if creation itself fails.
    std::memset(&cinfo, 0, sizeof cinfo);
    // jpeg_std_error fills in the whole handler table, so the two replacements below have to
    // follow it or they would be overwritten.
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = jump_on_error;
    jerr.pub.emit_message = silent;
    // The jump target has to be set before the first libjpeg call that can fail. fp is assigned
    // before this point and not changed afterwards, so its value still holds after the jump.
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(fp);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output extents and the component count are final only once jpeg_start_decompress has
    // run. With no output colour space chosen, CMYK and YCCK files give four components.
    out->w = static_cast<int>(cinfo.output_width);
    out->h = static_cast<int>(cinfo.output_height);
    out->d = cinfo.output_components;
    out->pix.assign(static_cast<std::size_t>(out->w) * out->h * out->d, 0);
    // jpeg_read_scanlines advances output_scanline by itself, so the row address is worked out
    // afresh each time: at 37 pixels of 3 channels, row 2 starts at byte 222.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->pix.data() + static_cast<std::size_t>(cinfo.output_scanline) * out->w * out->d;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(fp);
    return true;
}

// Bit flags, joined with | and tested one by one in reference_encode: kProgressive | kRestarts is
// 6 and switches on both.
enum Option {
    kDefaults = 0,
    kSampling444 = 1,
    kProgressive = 2,
    kRestarts = 4,
    kStoreRgb = 8,
    kYcck = 16,
    kArithmetic = 32,
};

// Encodes pic with libjpeg; in_space describes pic's samples.
void reference_encode(const std::string &path, const Picture &pic, J_COLOR_SPACE in_space,
                      int options) {
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    // A fatal assertion needs a void function and leaves only this one. The calling test goes on
    // and then fails when it uses the file.
    ASSERT_NE(fp, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard handler ends the process on a fatal error, so only pictures and options that
    // libjpeg can encode may be passed in.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, fp);
    cinfo.image_width = static_cast<JDIMENSION>(pic.w);
    cinfo.image_height = static_cast<JDIMENSION>(pic.h);
    cinfo.input_components = pic.d;
    cinfo.in_color_space = in_space;
    // The defaults depend on in_color_space, which therefore has to be set first. They also reset
    // the coding parameters, so the options can only be applied after this call.
    jpeg_set_defaults(&cinfo);
    // Setting the stored colour space rewrites the component table with its sampling factors, so
    // it comes before the sampling option. Progression comes later too, as its scan script depends
    // on the colour space.
    if (options & kStoreRgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
    if (options & kYcck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    // For YCbCr the defaults are 2x2 for component 0 and 1x1 for the two colour components.
    // Lowering component 0 to 1x1 makes the factors equal, so the colour is stored at full
    // resolution.
    if (options & kSampling444) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    if (options & kProgressive) jpeg_simple_progression(&cinfo);
    // The interval is counted in MCUs, so 1 puts a restart marker between each MCU and the next.
    if (options & kRestarts) cinfo.restart_interval = 1;
    // Needs a libjpeg built with arithmetic coding; without it jpeg_start_compress raises a fatal
    // error.
    if (options & kArithmetic) cinfo.arith_code = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE *>(pic.pix.data()) +
                       static_cast<std::size_t>(cinfo.next_scanline) * pic.w * pic.d;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(fp);
}

// A picture with gradients and sharp edges, different in every channel.
Picture pattern(int w, int h, int d) {
    Picture p;
    p.w = w;
    p.h = h;
    p.d = d;
    p.pix.resize(static_cast<std::size_t>(w) * h * d);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < d; ++c) {
                // A ramp from 0 to 255 across the width: at w = 37, column 18 gives 18 * 255 / 36
                // = 127. The divisor falls back to 1 for a single column, which would otherwise
                // divide by zero; the row ramp below does the same.
                int v = (x * 255) / (w > 1 ? w - 1 : 1);
                if (c == 1) v = (y * 255) / (h > 1 ? h - 1 : 1);
                // A checkerboard of 8-pixel squares: (8, 0) gives 230, while (0, 0) and (8, 8)
                // give 20.
                if (c == 2) v = ((x / 8 + y / 8) % 2) ? 230 : 20;
                if (c == 3) v = (x + y) % 256;
                p.pix[(static_cast<std::size_t>(y) * w + x) * d + c] = static_cast<unsigned char>(v);
            }
    return p;
}

// Image vector (library layout) from a picture.
std::vector<int> to_image(const Picture &p) {
    // Turns interleaved rows into one plane per channel, stored column by column. With w = 37, h =
    // 29, d = 3, the sample at y = 1, x = 2, c = 1 moves from index (37 + 2) * 3 + 1 = 118 to 1 +
    // 29 * 2 + 29 * 37 = 1132.
    std::vector<int> img(p.pix.size());
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            for (int c = 0; c < p.d; ++c)
                img[static_cast<std::size_t>(y) + static_cast<std::size_t>(p.h) * x +
                    static_cast<std::size_t>(p.h) * p.w * c] = p.at(y, x, c);
    return img;
}

// Reads path through the routines and expects exactly libjpeg's decode.
void expect_reads_as_libjpeg(const std::string &path) {
    Picture ref;
    ASSERT_TRUE(reference_decode(path.c_str(), &ref));
    // Status starts at 0, which is neither the success value 1 nor the failure value -1, so a
    // routine that does not set it is noticed.
    int w = -7, h = -7, d = -7, status = 0;
    call(read_jpg_img_info, path, &w, &h, &d, &status);
    ASSERT_EQ(status, 1);
    ASSERT_EQ(w, ref.w);
    ASSERT_EQ(h, ref.h);
    ASSERT_EQ(d, ref.d);
    // Decoded samples lie in 0..255, so a sample left unwritten keeps its -1 and fails the
    // comparison below.
    std::vector<int> img(static_cast<std::size_t>(w) * h * d, -1);
    status = 0;
    call(read_jpg_img, path, img.data(), &status);
    ASSERT_EQ(status, 1);
    EXPECT_EQ(img, to_image(ref));
}

// Gives each test its own temporary directory, because gtest builds a new fixture object per test.
// Tests can therefore reuse names such as good.jpg, and the directory is removed when the fixture
// is destroyed, after TearDown.
class Jpeg : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test writes to paths
        // built from an empty directory name.
        ASSERT_TRUE(dir.ok());
        vellumar_test::take_messages();
    }
    // The JPEG routines never print through the host.
    void TearDown() override { EXPECT_EQ(vellumar_test::take_messages(), ""); }
    io_test::TempDir dir;
};

// ---- reading -----------------------------------------------------------

struct ReadCase {
    const char *name;
    int w, h, d;
    J_COLOR_SPACE in_space;
    int options;
};

TEST_F(Jpeg, VariantsReadAsLibjpegDecodesThem) {
    // Most extents are not multiples of the block size, so partly filled blocks at the right and
    // bottom are covered. With 4:2:0 an MCU is 16x16: a 37x29 picture takes 3 by 2 of them, with
    // 11 columns and 3 rows of padding to be cut off.
    const ReadCase cases[] = {
        {"grey", 37, 29, 1, JCS_GRAYSCALE, kDefaults},
        {"rgb 4:2:0", 37, 29, 3, JCS_RGB, kDefaults},
        {"rgb 4:4:4", 37, 29, 3, JCS_RGB, kSampling444},
        {"progressive", 37, 29, 3, JCS_RGB, kProgressive},
        {"restart markers", 37, 29, 3, JCS_RGB, kRestarts},
        {"stored as rgb", 20, 18, 3, JCS_RGB, kStoreRgb},
        {"arithmetic coding", 20, 18, 3, JCS_RGB, kArithmetic},
        {"adobe cmyk", 21, 19, 4, JCS_CMYK, kDefaults},
        {"adobe ycck", 21, 19, 4, JCS_CMYK, kYcck},
        {"one pixel", 1, 1, 3, JCS_RGB, kDefaults},
        {"tall, many bands", 5, 70, 1, JCS_GRAYSCALE, kDefaults},
        {"wide", 300, 3, 3, JCS_RGB, kProgressive | kRestarts},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // The case name becomes the file name, so it must not contain a slash.
        const std::string path = dir.file(std::string(tc.name) + ".jpg");
        reference_encode(path, pattern(tc.w, tc.h, tc.d), tc.in_space, tc.options);
        expect_reads_as_libjpeg(path);
    }
}

TEST_F(Jpeg, ColourChannelsAreRedGreenBlueTopRowFirst) {
    // Four flat quadrants survive the lossy coding closely enough to tell
    // the channels and the orientation apart.
    Picture p;
    p.w = 32;
    p.h = 32;
    p.d = 3;
    p.pix.resize(32 * 32 * 3);
    // Indexed by (y / 16) * 2 + x / 16: red top left, green top right, blue bottom left, white
    // bottom right.
    const int colours[4][3] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}, {250, 250, 250}};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 3; ++c)
                p.pix[(y * 32 + x) * 3 + c] = static_cast<unsigned char>(colours[(y / 16) * 2 + x / 16][c]);
    const std::string path = dir.file("quadrants.jpg");
    // The quadrant borders at 16 fall on 8x8 block borders, and with the colour at full resolution
    // each block holds a single flat colour, so little is lost.
    reference_encode(path, p, JCS_RGB, kSampling444);
    std::vector<int> img(32 * 32 * 3);
    int status = 0;
    call(read_jpg_img, path, img.data(), &status);
    ASSERT_EQ(status, 1);
    for (int q = 0; q < 4; ++q)
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(testing::Message() << "quadrant " << q << " channel " << c);
            // Looks at a point well inside each quadrant: q = 2 reads y = 24, x = 8 and expects
            // blue. Swapped channels, rows or columns would be off by about 250, far beyond the
            // tolerance of 6.
            EXPECT_NEAR(io_test::image_at(img, 32, 32, (q / 2) * 16 + 8, (q % 2) * 16 + 8, c), colours[q][c], 6);
        }
}

TEST_F(Jpeg, DamagedDataStillDecodesAsLibjpegFillsIt) {
    const std::string good = dir.file("good.jpg");
    reference_encode(good, pattern(64, 48, 3), JCS_RGB, kDefaults);
    const Bytes bytes = io_test::read_file(good);

    // Cut in the middle of the entropy-coded data: libjpeg warns and pads.
    const std::string cut = dir.file("cut.jpg");
    // The cut has to fall after the headers. If it did not, the reference decode would fail and
    // the helper would report that, so the test cannot pass by accident.
    io_test::write_file(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 2 / 3)));
    expect_reads_as_libjpeg(cut);

    // Garbage in the scan: corrupt but decodable.
    Bytes noisy = bytes;
    // Changes 14 bytes, three apart. XOR with a nonzero value alters each of them, and the
    // expected picture is whatever libjpeg makes of the result.
    for (std::size_t i = noisy.size() / 2; i < noisy.size() / 2 + 40; i += 3) noisy[i] ^= 0x5A;
    const std::string garbled = dir.file("garbled.jpg");
    io_test::write_file(garbled, noisy);
    expect_reads_as_libjpeg(garbled);
}

// Offset of the last marker 0xFF code in bytes, or 0.
std::size_t last_marker(const Bytes &bytes, unsigned char code) {
    // Searches backwards and gives the offset of the 0xFF byte. The vector must not be empty,
    // since size() - 1 would wrap around. Within scan data an 0xFF is followed by a zero or a
    // restart code, so the codes looked for here are not found there. Offset 0 can mean "not
    // found" because a JPEG file starts with its own start marker.
    for (std::size_t i = bytes.size() - 1; i > 0; --i)
        if (bytes[i - 1] == 0xFF && bytes[i] == code) return i - 1;
    return 0;
}

TEST_F(Jpeg, FatalErrorsGiveMinusOneAndLeaveEverythingAlone) {
    const std::string good = dir.file("good.jpg");
    reference_encode(good, pattern(40, 30, 3), JCS_RGB, kDefaults);
    const Bytes bytes = io_test::read_file(good);

    // Precision 12 in the frame header, which this libjpeg does not decode.
    Bytes twelve = bytes;
    const std::size_t sof = last_marker(twelve, 0xC0);
    ASSERT_NE(sof, 0u);
    // The frame header is two marker bytes, two length bytes, then the precision, hence offset 4.
    twelve[sof + 4] = 12;

    // Only tables, no image.
    const std::string tables = dir.file("tables.jpg");
    {
        std::FILE *fp = std::fopen(tables.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, fp);
        cinfo.image_width = cinfo.image_height = 8;
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&cinfo);
        // Writes a complete stream of start marker, tables and end marker without a frame. It
        // needs no started compression, so jpeg_finish_compress is not called.
        jpeg_write_tables(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::fclose(fp);
    }

    struct Case {
        const char *name;
        Bytes content;
    };
    // The 30 bytes kept for the short header cover the start marker and the 18-byte JFIF segment
    // and end inside the first quantization table.
    const Case cases[] = {
        {"empty file", {}},
        {"text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
        {"tiff signature", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"header cut short", Bytes(bytes.begin(), bytes.begin() + 30)},
        {"12-bit precision", twelve},
    };
    std::vector<std::string> paths = {dir.file("missing.jpg"), dir.file("no-such-dir/x.jpg"), tables};
    for (const auto &tc : cases) {
        paths.push_back(dir.file(std::string(tc.name) + ".jpg"));
        io_test::write_file(paths.back(), tc.content);
    }
    for (const auto &path : paths) {
        SCOPED_TRACE(path);
        // Three different start values, so that a write to one of the extents, or a swap between
        // them, shows up.
        int w = -7, h = -8, d = -9, status = 0;
        call(read_jpg_img_info, path, &w, &h, &d, &status);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -8);
        EXPECT_EQ(d, -9);
        // As large as the good picture, so a reader that went ahead and decoded the altered copy
        // would change the -5 values rather than run past the end.
        std::vector<int> img(40 * 30 * 3, -5);
        status = 0;
        call(read_jpg_img, path, img.data(), &status);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(img, std::vector<int>(40 * 30 * 3, -5));
    }
}

TEST_F(Jpeg, FatalErrorDuringDecodingAfterAGoodHeader) {
    // A progressive file whose last Huffman table is bogus: the header
    // reads, the decoding fails inside libjpeg and must come back here.
    const std::string good = dir.file("prog.jpg");
    reference_encode(good, pattern(40, 30, 3), JCS_RGB, kProgressive);
    Bytes bytes = io_test::read_file(good);
    const std::size_t dht = last_marker(bytes, 0xC4);
    const std::size_t sos = last_marker(bytes, 0xDA);
    // The last table must lie after the last scan but one, so that it belongs to the final scan
    // alone. Reading the header stops at the first scan and does not meet it.
    ASSERT_GT(dht, last_marker(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(sos)), 0xDA));
    // The 16 code counts follow the marker, the length and the table id, 2 + 2 + 1 = 5 bytes in.
    // Set to 255 they announce 4080 codes, more than the 256 a table may hold, which libjpeg
    // treats as fatal.
    for (int i = 0; i < 16; ++i) bytes[dht + 5 + i] = 0xFF;
    const std::string bad = dir.file("bad-table.jpg");
    io_test::write_file(bad, bytes);

    int w = 0, h = 0, d = 0, status = 0;
    call(read_jpg_img_info, bad, &w, &h, &d, &status);
    ASSERT_EQ(status, 1);
    std::vector<int> img(static_cast<std::size_t>(w) * h * d);
    for (int round = 0; round < 3; ++round) {  // the process survives, repeatedly
        status = 0;
        call(read_jpg_img, bad, img.data(), &status);
        EXPECT_EQ(status, -1);
    }
    expect_reads_as_libjpeg(good);  // and libjpeg still works afterwards
}

// ---- writing -----------------------------------------------------------

TEST_F(Jpeg, WriterMatchesLibjpegDefaultsByteForByte) {
    struct Case {
        const char *name;
        int w, h, d;
        J_COLOR_SPACE space;
    };
    const Case cases[] = {
        {"grey", 37, 29, 1, JCS_GRAYSCALE},
        {"rgb", 37, 29, 3, JCS_RGB},
        {"one pixel", 1, 1, 3, JCS_RGB},
        {"tall", 3, 70, 1, JCS_GRAYSCALE},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const Picture pic = pattern(tc.w, tc.h, tc.d);
        const std::string ref = dir.file(std::string(tc.name) + "-ref.jpg");
        const std::string out = dir.file(std::string(tc.name) + ".jpg");
        reference_encode(ref, pic, tc.space, kDefaults);
        std::vector<int> img = to_image(pic);
        int w = tc.w, h = tc.h, d = tc.d, status = 0;
        call(write_jpg_img, out, img.data(), &w, &h, &d, &status);
        ASSERT_EQ(status, 1);
        // Encoding the same samples with the same settings gives the same bytes, so whole files
        // can be compared: another quality, another sampling or an extra marker would show.
        EXPECT_EQ(io_test::read_file(out), io_test::read_file(ref));
    }
}

TEST_F(Jpeg, RoundTripsKeepExtentsAndCloseSamples) {
    for (int depth : {1, 3}) {
        SCOPED_TRACE(depth);
        // Smooth gradients in every channel: what lossy coding keeps best.
        Picture pic = pattern(48, 40, depth);
        // Replaces the samples of pattern, of which only the extents are kept. The largest values
        // are 47 * 4 = 188, 39 * 5 = 195 and (39 + 47) * 2 = 172, so no ramp wraps past 255 and
        // makes a sharp edge.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x)
                for (int c = 0; c < depth; ++c)
                    pic.pix[(static_cast<std::size_t>(y) * 48 + x) * depth + c] =
                        static_cast<unsigned char>(c == 2 ? (x + y) * 2 : c == 1 ? y * 5 : x * 4);
        std::vector<int> img = to_image(pic);
        const std::string path = dir.file("round.jpg");
        int w = 48, h = 40, d = depth, status = 0;
        call(write_jpg_img, path, img.data(), &w, &h, &d, &status);
        ASSERT_EQ(status, 1);
        int rw = 0, rh = 0, rd = 0;
        call(read_jpg_img_info, path, &rw, &rh, &rd, &status);
        ASSERT_EQ(status, 1);
        EXPECT_EQ(rw, 48);
        EXPECT_EQ(rh, 40);
        EXPECT_EQ(rd, depth);
        std::vector<int> back(img.size());
        call(read_jpg_img, path, back.data(), &status);
        ASSERT_EQ(status, 1);
        double sum = 0;
        int worst = 0;
        for (std::size_t i = 0; i < img.size(); ++i) {
            const int e = std::abs(back[i] - img[i]);
            sum += e;
            worst = e > worst ? e : worst;
        }
        // Both limits are needed: a single sample wrong by 100 among the 1920 of the grey picture
        // moves the mean by only 0.05, while a slight shift of the whole picture stays below the
        // worst-case limit.
        EXPECT_LT(sum / static_cast<double>(img.size()), 2.0);
        EXPECT_LE(worst, 12);
    }
}

TEST_F(Jpeg, WriterKeepsTheLowEightBits) {
    Picture pic = pattern(8, 8, 1);
    std::vector<int> wide = to_image(pic), plain = wide;
    // The second list is the first modulo 256: 300 - 256 = 44, and -1 becomes 255. A writer that
    // clamped would store 255, 255 and 0 instead.
    const int big[3] = {256, 300, -1}, low[3] = {0, 44, 255};
    for (int i = 0; i < 3; ++i) {
        // With 8 rows per column, steps of 9 walk down the diagonal: indices 0, 9 and 18 are the
        // pixels (0, 0), (1, 1) and (2, 2).
        wide[static_cast<std::size_t>(i) * 9] = big[i];
        plain[static_cast<std::size_t>(i) * 9] = low[i];
    }
    int w = 8, h = 8, d = 1, status = 0;
    call(write_jpg_img, dir.file("wide.jpg"), wide.data(), &w, &h, &d, &status);
    ASSERT_EQ(status, 1);
    call(write_jpg_img, dir.file("plain.jpg"), plain.data(), &w, &h, &d, &status);
    ASSERT_EQ(status, 1);
    // Compares the files rather than decoded samples, so that lossy coding cannot hide a
    // difference.
    EXPECT_EQ(io_test::read_file(dir.file("wide.jpg")), io_test::read_file(dir.file("plain.jpg")));
}

TEST_F(Jpeg, RejectedImagesGiveMinusOneAndNoFile) {
    struct Case {
        const char *name;
        int w, h, d;
    };
    const Case cases[] = {
        {"two channels", 4, 4, 2}, {"four channels", 4, 4, 4}, {"no channels", 4, 4, 0},
        {"zero width", 0, 4, 1},   {"zero height", 4, 0, 3},   {"negative width", -4, 4, 1},
        {"too wide", 70000, 1, 1},
    };
    // Holds as many samples as the largest case needs. That case is 70000 wide, more than the
    // 16-bit extents of a JPEG frame header can express.
    std::vector<int> img(70000 * 4, 128);
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::string path = dir.file("rejected.jpg");
        // Puts a file in place first, so its absence afterwards shows that the rejected call
        // removed what was there, and not merely that it created nothing.
        io_test::write_file(path, Bytes{1, 2, 3});
        int w = tc.w, h = tc.h, d = tc.d, status = 0;
        call(write_jpg_img, path, img.data(), &w, &h, &d, &status);
        EXPECT_EQ(status, -1);
        EXPECT_FALSE(io_test::file_exists(path));
    }
    int w = 4, h = 4, d = 1, status = 0;
    call(write_jpg_img, dir.file("no-such-dir/x.jpg"), img.data(), &w, &h, &d, &status);
    EXPECT_EQ(status, -1);
}

// A failed write removes the partial file it made, but never a device named
// as the output.
TEST_F(Jpeg, FailedWriteToADeviceLeavesTheDevice) {
    struct stat before;
    if (stat("/dev/null", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP() << "no /dev/null";
    std::vector<int> img(16, 128);
    // A depth of 2 is among the rejected cases above, where the named file is removed; here the
    // same failure meets a device.
    int w = 4, h = 4, d = 2, status = 0;
    call(write_jpg_img, "/dev/null", img.data(), &w, &h, &d, &status);
    EXPECT_EQ(status, -1);
    struct stat after;
    ASSERT_EQ(stat("/dev/null", &after), 0);
    // Checks the type as well as the presence, since a device that was removed and replaced by a
    // regular file would still pass stat. Removal is a real possibility when the tests run as
    // root.
    EXPECT_TRUE(S_ISCHR(after.st_mode));
}

}  // namespace
