// Small file helpers shared by the JPEG and TIFF tests: a temporary
// directory that removes itself, whole-file reads and writes, and calls
// of the file routines with a std::string name.
#ifndef VELLUMAR_TEST_IO_FILES_H
#define VELLUMAR_TEST_IO_FILES_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace io_test {

using Bytes = std::vector<unsigned char>;

class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vellumar-io-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

inline Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Calls a routine that takes a file name vector as its first argument.
template <typename Fn, typename... Args>
void call(Fn fn, const std::string &path, Args... args) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    char *names[2] = {name.data(), nullptr};
    fn(names, args...);
}

// A picture in file order: pixel (y, x) channel c at (y * w + x) * d + c.
struct Picture {
    int w = 0, h = 0, d = 0;
    Bytes pix;
    int at(int y, int x, int c) const {
        return pix[(static_cast<std::size_t>(y) * w + x) * d + c];
    }
};

// An image vector in the library's layout, sample (y, x, c) at y + h*x + h*w*c.
inline int image_at(const std::vector<int> &img, int w, int h, int y, int x, int c) {
    return img[static_cast<std::size_t>(y) + static_cast<std::size_t>(h) * x +
               static_cast<std::size_t>(h) * w * c];
}

}  // namespace io_test

#endif
