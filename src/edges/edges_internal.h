// Helpers shared by the Canny and Marr-Hildreth units (hidden, not part of
// the exported surface).
#ifndef VELLUMAR_EDGES_INTERNAL_H
#define VELLUMAR_EDGES_INTERNAL_H

#include <cstddef>

#include "core/internal.h"

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// Capacity of the Canny smoothing and derivative masks.
constexpr int kCannyMaskCapacity = 20;

// Fills the Canny smoothing mask g and derivative mask d (20 entries each;
// d starts zeroed) for scale sigma and returns the mask width: the first
// i whose smoothing value falls below 0.005, or 0 when none does.
int canny_masks(double sigma, float *g, float *d);

// The largest sample magnitude L (at most 2^28 - 1) for which every sum
// of the Canny smoothing with mask g of the given width, over samples in
// -L .. L, is exact in double whatever the order of its terms; 0 when the
// mask admits none (a value that is negative, negative zero, infinite or
// NaN).
int exact_smoothing_limit(const float *g, int width);

// The magnitude map that canny_aux writes into a zero-filled map, written
// over the image itself (frame 0). False, with the image unchanged, when
// the working memory cannot be had.
bool canny_map_in_place(int *img, int w, int h, int d, double sigma);

// Receives column x of a channel's magnitude map (H values).
typedef void (*CannyColumnSink)(void *ctx, std::ptrdiff_t x, const int *column);

// The gradient stage of canny_aux for one channel at a time, its map
// handed out column by column instead of being stored: run passes every
// column x = 0 .. W-1 of the map, frame included (0 there), to the sink
// exactly once, in increasing order of x.
class CannyColumnStage {
public:
    // Masks and working memory for W x H channels (W, H >= 3); false when
    // the extents are smaller or the memory cannot be had.
    bool prepare(int w, int h, double sigma);
    void run(const int *plane, CannyColumnSink sink, void *ctx);

private:
    Scratch<double> work_;
    Scratch<int> column_;
    float g_[kCannyMaskCapacity] = {}, d_[kCannyMaskCapacity] = {};
    int width_ = 0;
    std::ptrdiff_t W_ = 0, H_ = 0, lw_ = 0;
};

// Radius r of the Marr-Hildreth mask at scale s (the mask is 2r+1 wide),
// saturated to the int range; NaN gives 0.
long long marr_radius(double s);

}  // namespace detail
}  // namespace vellumar

#endif
