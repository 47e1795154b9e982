// Shared helpers of the cross-family tests: vectors with guard elements on
// both sides (so that a write just outside the caller's vector is seen even
// where the sanitizer would not see it, inside one heap block), small
// deterministic pictures, and a value comparison that treats NaN as equal
// to NaN.
#ifndef VELLUMAR_TEST_ALL_GUARDED_H
#define VELLUMAR_TEST_ALL_GUARDED_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellumar_test {

template <typename T>
class Guarded {
public:
    static constexpr std::size_t kPad = 8;

    explicit Guarded(std::size_t n, T fill = T()) : buf_(n + 2 * kPad, guard()), n_(n) {
        for (std::size_t i = 0; i < n; ++i) buf_[kPad + i] = fill;
    }
    explicit Guarded(const std::vector<T> &v) : Guarded(v.size()) {
        for (std::size_t i = 0; i < v.size(); ++i) buf_[kPad + i] = v[i];
    }

    T *data() { return buf_.data() + kPad; }
    const T *data() const { return buf_.data() + kPad; }
    std::size_t size() const { return n_; }
    T &operator[](std::size_t i) { return buf_[kPad + i]; }
    std::vector<T> body() const {
        return std::vector<T>(buf_.begin() + kPad, buf_.begin() + static_cast<std::ptrdiff_t>(kPad + n_));
    }
    // True while no guard element has been written.
    bool intact() const {
        for (std::size_t i = 0; i < kPad; ++i)
            if (!same(buf_[i]) || !same(buf_[kPad + n_ + i])) return false;
        return true;
    }

private:
    static T guard() { return static_cast<T>(-7777); }
    static bool same(T v) { return v == guard(); }

    std::vector<T> buf_;
    std::size_t n_;
};

// A W x H x D picture of pseudo-random samples lo..hi (fixed generator, so
// every run of a test sees the same picture).
inline std::vector<int> picture(int w, int h, int d, std::uint32_t seed, int lo = 0, int hi = 255) {
    std::vector<int> img(static_cast<std::size_t>(w) * h * d);
    std::uint32_t s = seed * 2654435761u + 1u;
    for (auto &v : img) {
        s = s * 1664525u + 1013904223u;
        v = lo + static_cast<int>((s >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
    }
    return img;
}

inline bool same_values(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

}  // namespace vellumar_test

#endif
