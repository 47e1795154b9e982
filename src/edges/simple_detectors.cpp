// Homogeneity and difference operators over the 3 x 3 neighbourhood.
//
// A neighbour outside the image takes the pixel's own value. Differences
// are formed in 64 bits so that samples outside 0..255 cannot overflow;
// the offset is added, the sum is limited to 255 from above only, and what
// is left is saturated to the int range.
#include "Vellumar.h"
#include "core/internal.h"

namespace vellumar {
namespace detail {
namespace {

// The pixel and its eight neighbours, named by compass direction with rows
// growing downward (N is the row above).
struct Neighbourhood {
    long long v, n, s, w, e, nw, ne, sw, se;
};

inline long long absdiff(long long a, long long b) { return a > b ? a - b : b - a; }

template <typename Op>
void edge_operator(const int *img, const int *wp, const int *hp, const int *dp, const int *offset,
                   int *out, Op op) {
    std::size_t count;
    if (!image_size(*wp, *hp, *dp, &count) || count == 0) return;
    const std::ptrdiff_t W = *wp, H = *hp, D = *dp;
    const long long off = *offset;
    for (std::ptrdiff_t c = 0; c < D; ++c) {
        for (std::ptrdiff_t x = 0; x < W; ++x) {
            const int *mid = img + H * x + H * W * c;
            const int *left = x > 0 ? mid - H : nullptr;
            const int *right = x + 1 < W ? mid + H : nullptr;
            int *res = out + H * x + H * W * c;
            for (std::ptrdiff_t y = 0; y < H; ++y) {
                const long long v = mid[y];
                const bool up = y > 0, down = y + 1 < H;
                Neighbourhood nb;
                nb.v = v;
                nb.n = up ? mid[y - 1] : v;
                nb.s = down ? mid[y + 1] : v;
                nb.w = left ? left[y] : v;
                nb.e = right ? right[y] : v;
                nb.nw = left && up ? left[y - 1] : v;
                nb.sw = left && down ? left[y + 1] : v;
                nb.ne = right && up ? right[y - 1] : v;
                nb.se = right && down ? right[y + 1] : v;
                const long long value = op(nb) + off;
                res[y] = value > 255 ? 255 : clamp_to_int(value);
            }
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void homogeneityEdgeDetection(int *img, int *w, int *h, int *d, int *offset, int *result) {
    edge_operator(img, w, h, d, offset, result, [](const Neighbourhood &p) {
        long long m = absdiff(p.n, p.v);
        const long long others[] = {p.s, p.w, p.e, p.nw, p.ne, p.sw, p.se};
        for (long long q : others) {
            const long long diff = absdiff(q, p.v);
            if (diff > m) m = diff;
        }
        return m;
    });
}

void differenceEdgeDetection(int *img, int *w, int *h, int *d, int *offset, int *result) {
    edge_operator(img, w, h, d, offset, result, [](const Neighbourhood &p) {
        long long m = absdiff(p.n, p.s);
        const long long others[] = {absdiff(p.ne, p.sw), absdiff(p.w, p.e), absdiff(p.nw, p.se)};
        for (long long q : others)
            if (q > m) m = q;
        return m;
    });
}

}  // extern "C"
