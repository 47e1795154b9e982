// Choice of the median vector from a window list, and the separable grey
// extremes shared with the morphology. The list holds n pixel
// vectors of d samples each, vector after vector, in window-list order.
#ifndef VELLUMAR_FILTERS_WINDOW_SELECT_H
#define VELLUMAR_FILTERS_WINDOW_SELECT_H

#include <cstddef>

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// How block_median_filter finds its vectors; every method picks the same
// vector. window_list builds each window's list and compares all pairs
// (or, for one channel, takes the linear-time selection); box_sums gives
// every pixel the distances to all pixels within reach and answers each
// window containing it from 2-d prefix sums, about 4*S^2 steps per pixel
// instead of S^4/2; networks (one channel, S of 3 or 5) takes the full
// windows through min/max selection networks, many pixels at a time, and
// the border pixels through the window lists; automatic picks the cheapest
// that applies.
enum class MedianMethod { automatic, window_list, box_sums, networks };

// The vector median of the whole image (w, h, d >= 1, s >= 2) into out.
// Without scratch memory the image is copied unchanged.
void median_image(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t d,
                  std::ptrdiff_t s, int *out, MedianMethod method);

// Index of the first vector whose total L1 distance to all vectors of the
// list is the smallest. Each pair distance is formed once and credited to
// both vectors; totals is scratch for n values. n must be at least 1.
std::size_t median_by_totals(const int *list, std::size_t n, std::size_t d, long long *totals);

// The same choice for d = 1 in linear time: the smallest total belongs
// exactly to the values between the two middle order statistics
// (inclusive), so the winner is the first such value in list order. work
// is scratch for n values. n must be at least 1.
std::size_t median_grey(const int *values, std::size_t n, int *work);

// What the grey extremes below do to each result before storing it:
// nothing, or clamp to lo..hi and then add e (subtract it when subtract
// is set). The grey morphology with a flat element uses this.
struct ExtremeFinish {
    bool apply = false, subtract = false;
    int lo = 0, hi = 0, e = 0;
};

// Maximum and minimum of one-channel images over the window of sx columns
// and sy rows (sx, sy >= 1) that reaches sx/2 columns left and sy/2 rows
// up, clipped at the border, then finished by fin. False when scratch
// memory runs out (nothing is written then).
bool window_maximum(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t sx,
                    std::ptrdiff_t sy, const ExtremeFinish &fin, int *out);
bool window_minimum(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t sx,
                    std::ptrdiff_t sy, const ExtremeFinish &fin, int *out);

// 0 at every pixel of a one-channel image whose 3 x 3 window, clipped
// at the border, holds a sample equal to 0, and 255 at the others. False
// when scratch memory runs out (nothing is written then).
bool window_black3(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, int *out);

// 0 at every pixel whose 3 x 3 window lies inside the image (3 <= w, h)
// and holds only samples equal to 0, and 255 at the others. False when
// scratch memory runs out (nothing is written then).
bool window_all_black3(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, int *out);

}  // namespace detail
}  // namespace vellumar

#endif
