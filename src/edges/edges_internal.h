// Helpers shared by the Canny and Marr-Hildreth units (hidden, not part of
// the exported surface).
#ifndef VELLUMAR_EDGES_INTERNAL_H
#define VELLUMAR_EDGES_INTERNAL_H

#include <cstddef>

namespace vellumar {
namespace detail __attribute__((visibility("hidden"))) {

// Capacity of the Canny smoothing and derivative masks.
constexpr int kCannyMaskCapacity = 20;

// Fills the Canny smoothing mask g and derivative mask d (20 entries each;
// d starts zeroed) for scale sigma and returns the mask width: the first
// i whose smoothing value falls below 0.005, or 0 when none does.
int canny_masks(double sigma, float *g, float *d);

// The magnitude map that canny_aux writes into a zero-filled map, written
// over the image itself (frame 0). False, with the image unchanged, when
// the working memory cannot be had.
bool canny_map_in_place(int *img, int w, int h, int d, double sigma);

// Radius r of the Marr-Hildreth mask at scale s (the mask is 2r+1 wide),
// saturated to the int range; NaN gives 0.
long long marr_radius(double s);

}  // namespace detail
}  // namespace vellumar

#endif
