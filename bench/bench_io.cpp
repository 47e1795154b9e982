// JPEG and TIFF files: writing the picture, and reading it back (the
// header query and the read together, as the R reader calls them).
#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench_common.h"

namespace {

using bench::Size;

// Both formats share these three signatures, so BM_write and BM_read can handle either through one
// table of function pointers. A pointer may be null when its routine is not built, so test it
// before calling.
struct Codec {
    void (*info)(char **, int *, int *, int *, int *);
    void (*read)(char **, int *, int *);
    void (*write)(char **, int *, int *, int *, int *, int *);
    const char *ext;
};
const Codec kJpeg{read_jpg_img_info, read_jpg_img, write_jpg_img, ".jpg"};
const Codec kTiff{read_tiff_img_info, read_tiff_img, write_tiff_img, ".tif"};

std::string temp_name(const char *ext) {
    // The process id keeps two runs at the same time from writing to the same file, and the
    // extension keeps the formats apart.
    return "/tmp/vellumar-bench-" + std::to_string(getpid()) + ext;
}

void BM_write(benchmark::State &st, const Codec &c) {
    if (bench::missing(st, c.write)) return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d);
    std::string path = temp_name(c.ext);
    // The routines take a char **, so name points into path's own buffer; path must not be changed
    // or destroyed while name is in use.
    char *name = &path[0];
    int w = s.w, h = s.h, d = s.d, status = 0;
    // Each iteration overwrites the same file, and the status takes the place of a checksum, so a
    // good run reports a sum of 1.
    bench::run(st, s, [&] { c.write(&name, img.data(), &w, &h, &d, &status); },
               [&] { return static_cast<std::uint64_t>(status); });
    if (status != 1) st.SkipWithError("write failed");
    std::remove(path.c_str());
}

void BM_read(benchmark::State &st, const Codec &c) {
    // All three are needed, since the input file is made with the matching writer; the first one
    // absent marks the skip and ends the test.
    if (bench::missing(st, c.info) || bench::missing(st, c.read) || bench::missing(st, c.write))
        return;
    Size s(st);
    std::vector<int> img = bench::make_picture(s.w, s.h, s.d);
    std::string path = temp_name(c.ext);
    char *name = &path[0];
    int w = s.w, h = s.h, d = s.d, status = 0;
    c.write(&name, img.data(), &w, &h, &d, &status);
    if (status != 1) {
        st.SkipWithError("could not write the input file");
        return;
    }
    // The vector starts at zero, so elements the reader does not fill add the same amount to the
    // checksum in each run.
    std::vector<int> out(s.pixels() * 4);  // room for the TIFF reader's three channels
    bench::run(
        st, s,
        [&] {
            // The header query is timed along with the read, and its results are discarded because
            // out is already large enough.
            int rw = 0, rh = 0, rd = 0, rs = 0;
            c.info(&name, &rw, &rh, &rd, &rs);
            c.read(&name, out.data(), &rs);
        },
        [&] { return bench::checksum(out); });
    std::remove(path.c_str());
}

void BM_write_jpg(benchmark::State &st) { BM_write(st, kJpeg); }
void BM_read_jpg(benchmark::State &st) { BM_read(st, kJpeg); }
void BM_write_tiff(benchmark::State &st) { BM_write(st, kTiff); }
void BM_read_tiff(benchmark::State &st) { BM_read(st, kTiff); }

}  // namespace

BENCHMARK(BM_write_jpg)->Name("write_jpg_img")->Apply(bench::grid);
BENCHMARK(BM_read_jpg)->Name("read_jpg_img")->Apply(bench::grid);
BENCHMARK(BM_write_tiff)->Name("write_tiff_img")->Apply(bench::grid);
BENCHMARK(BM_read_tiff)->Name("read_tiff_img")->Apply(bench::grid);

BENCHMARK_MAIN();
