// Internal helpers shared by every unit of the library: scratch memory,
// the random draw, and the host's error-stream printer. Nothing here is
// exported; the whole namespace has hidden visibility.
#ifndef VELLUMAR_INTERNAL_H
#define VELLUMAR_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

extern "C" void REprintf(const char *format, ...);

// Marks a loop function to be built twice, for AVX2 and the baseline, with
// the copy chosen when the library loads. Only GCC on ELF x86 targets:
// clang exports the chooser of such a function even from an anonymous
// namespace, and other targets have no load-time choice. Elsewhere the
// baseline copy alone is built. Either copy stores the same values.
#if defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && \
    (defined(__x86_64__) || defined(__i386__))
#define VELLUMAR_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELLUMAR_AVX2_CLONES
#endif

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// Allocation entry points used by Scratch. They honour a test hook that
// makes the n-th allocation fail (see set_allocation_failure below).
void *scratch_malloc(std::size_t bytes);
void *scratch_calloc(std::size_t count, std::size_t size);

// Test hook: after this call the n-th subsequent scratch allocation
// (1-based) returns null; n <= 0 disables the hook. Returns the number of
// allocations made since the last call.
long set_allocation_failure(long n);

// Overflow-checked product of two sizes; false when it does not fit.
inline bool mul_size(std::size_t a, std::size_t b, std::size_t *out) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
    *out = a * b;
    return true;
}

// Number of samples of an image with the given extents, or false when an
// extent is negative or the product does not fit in size_t.
inline bool image_size(int w, int h, int d, std::size_t *out) {
    if (w < 0 || h < 0 || d < 0) return false;
    std::size_t wh;
    return mul_size(static_cast<std::size_t>(w), static_cast<std::size_t>(h), &wh) &&
           mul_size(wh, static_cast<std::size_t>(d), out);
}

// Number of samples given three extents as .C passes them; 0 when an
// extent is negative or the product does not fit (no vector of that size
// can have been passed).
inline std::size_t sample_count(const int *n1, const int *n2, const int *n3) {
    std::size_t n;
    return image_size(*n1, *n2, *n3, &n) ? n : 0;
}

// Owning holder for a malloc'd array of trivially copyable T. Released on
// every path by the destructor; never throws.
template <typename T>
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { std::free(ptr_); }

    // Allocates n elements (zeroed when zero is true); false on overflow or
    // when the heap cannot supply them. n == 0 allocates one element so a
    // successful call always yields a valid pointer.
    bool allocate(std::size_t n, bool zero = false) {
        std::free(ptr_);
        ptr_ = nullptr;
        size_ = 0;
        std::size_t count = n == 0 ? 1 : n;
        std::size_t bytes;
        if (!mul_size(count, sizeof(T), &bytes)) return false;
        void *p = zero ? scratch_calloc(count, sizeof(T)) : scratch_malloc(bytes);
        if (p == nullptr) return false;
        ptr_ = static_cast<T *>(p);
        size_ = n;
        return true;
    }

    T *get() const { return ptr_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T &operator[](std::size_t i) const { return ptr_[i]; }

    // Gives up ownership (the caller frees with std::free).
    T *release() {
        T *p = ptr_;
        ptr_ = nullptr;
        size_ = 0;
        return p;
    }

private:
    T *ptr_ = nullptr;
    std::size_t size_ = 0;
};

// One draw of the runtime generator, uniform over 0..32767 whatever the
// platform's RAND_MAX. Every random choice of the library goes through here.
inline int draw15() {
#if RAND_MAX > 32767
    return std::rand() & 0x7FFF;
#else
    return std::rand();
#endif
}

// Clips a wide intermediate to the int range (for arithmetic on samples
// outside 0..255 that must not overflow).
inline int clamp_to_int(long long v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Truncates a double toward zero as a C++ conversion does, but maps NaN to
// 0 and saturates values outside the int range instead of invoking
// undefined behaviour.
inline int trunc_to_int(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0) return std::numeric_limits<int>::max();
    if (v <= -2147483649.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace detail
}  // namespace vellumar

#endif
