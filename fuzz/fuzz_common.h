// Shared body of the file-reader fuzz targets: the input becomes a
// temporary file, the header query gives the extents, absurd sizes are
// refused, and the reader fills a vector of exactly that size.
#ifndef VELLUMAR_FUZZ_COMMON_H
#define VELLUMAR_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/host.h"

namespace fuzz {

// At most this many samples are decoded per input, so that a tiny file
// claiming a huge picture cannot exhaust memory or time.
constexpr std::uint64_t kMaxSamples = 1u << 22;

using InfoFn = void (*)(char **, int *, int *, int *, int *);
using ReadFn = void (*)(char **, int *, int *);

inline int run(const std::uint8_t *data, std::size_t size, InfoFn info, ReadFn read) {
    const char *base = std::getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/vellumar-fuzz-XXXXXX";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());
    if (fd < 0) return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    char *names[1] = {path.data()};
    int w = -1, h = -1, d = -1, status = 0;
    info(names, &w, &h, &d, &status);
    if (status == 1) {
        if (w < 0 || h < 0 || d < 0) std::abort();  // the query must never report these
        const std::uint64_t n = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) *
                                static_cast<std::uint64_t>(d);
        if (n <= kMaxSamples) {
            std::vector<int> img(static_cast<std::size_t>(n) + (n == 0 ? 1 : 0));
            status = 0;
            read(names, img.data(), &status);
            if (status != 1 && status != -1) std::abort();
        }
    } else if (status != -1) {
        std::abort();
    }
    unlink(path.data());
    vellumar_test::take_messages();
    return 0;
}

}  // namespace fuzz

#endif
