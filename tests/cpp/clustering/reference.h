// Plain reference versions of the k-means classifiers for the tests,
// written from the description with std::vector and no shortcuts, plus
// small image helpers.
#ifndef VELLUMAR_TEST_CLUSTERING_REFERENCE_H
#define VELLUMAR_TEST_CLUSTERING_REFERENCE_H

#include <cstdlib>
#include <random>
#include <vector>

#include "Vellumar.h"

namespace ref {

using Centres = std::vector<std::vector<int>>;

inline int draw() { return RAND_MAX > 32767 ? (std::rand() & 0x7FFF) : std::rand(); }

// The start centres that k random picks give from the current generator state.
inline Centres start_centres(const std::vector<int> &img, int w, int h, int d, int k) {
    Centres c(k, std::vector<int>(d));
    const long n = static_cast<long>(w) * h;
    for (int l = 0; l < k; ++l) {
        const int r1 = draw();
        const int r2 = draw();
        const long x = static_cast<long>(w) * r1 / 32768, y = static_cast<long>(h) * r2 / 32768;
        for (int ch = 0; ch < d; ++ch) c[l][ch] = img[x * h + y + n * ch];
    }
    return c;
}

inline std::vector<int> pixel(const std::vector<int> &img, long n, int d, long p) {
    std::vector<int> v(d);
    for (int c = 0; c < d; ++c) v[c] = img[p + n * c];
    return v;
}

inline long sqd(const std::vector<int> &a, const std::vector<int> &b) {
    long s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += static_cast<long>(a[i] - b[i]) * (a[i] - b[i]);
    return s;
}

// Nearest centre, lowest index on ties; *tie is set when another centre
// is just as near.
inline int nearest(const std::vector<int> &v, const Centres &c, long *dist, bool *tie) {
    int label = 0;
    long best = sqd(v, c[0]);
    for (size_t l = 1; l < c.size(); ++l) {
        const long d = sqd(v, c[l]);
        if (d < best) {
            best = d;
            label = static_cast<int>(l);
            *tie = false;
        } else if (d == best) {
            *tie = true;
        }
    }
    if (dist) *dist = best;
    return label;
}

// Moves the centres to the truncated float running means; true on change.
inline bool update(Centres &c, const std::vector<std::vector<float>> &mean) {
    bool changed = false;
    for (size_t l = 0; l < c.size(); ++l)
        for (size_t ch = 0; ch < c[l].size(); ++ch) {
            const int m = static_cast<int>(mean[l][ch]);
            if (c[l][ch] != m) changed = true;
            c[l][ch] = m;
        }
    return changed;
}

struct Result {
    std::vector<int> out;
    bool tie = false;  // some pixel had two nearest centres in some pass
};

// Plain k-means from the current generator state.
inline Result kmeans(const std::vector<int> &img, int w, int h, int d, int k, int passes) {
    const long n = static_cast<long>(w) * h;
    Centres c = start_centres(img, w, h, d, k);
    Result r;
    r.out.assign(img.size(), -7);
    for (int i = 1; i <= passes; ++i) {
        std::vector<std::vector<float>> mean(k, std::vector<float>(d, 0.0f));
        std::vector<int> count(k, 0);
        for (long p = 0; p < n; ++p) {
            const auto v = pixel(img, n, d, p);
            bool tie = false;
            const int l = nearest(v, c, nullptr, &tie);
            r.tie = r.tie || tie;
            for (int ch = 0; ch < d; ++ch) {
                r.out[p + n * ch] = c[l][ch];
                mean[l][ch] = mean_it(mean[l][ch], count[l], v[ch]);
            }
            ++count[l];
        }
        if (!update(c, mean)) break;
    }
    return r;
}

// k-means with distance memory from the current generator state.
inline Result kmeans_memory(const std::vector<int> &img, int w, int h, int d, int k, int passes) {
    const long n = static_cast<long>(w) * h;
    Centres c = start_centres(img, w, h, d, k);
    std::vector<int> label(n, 0);
    std::vector<long> memory(n, 0);
    Result r;
    for (int t = 0; t < passes; ++t) {
        std::vector<std::vector<float>> mean(k, std::vector<float>(d, 0.0f));
        std::vector<int> count(k, 0);
        for (long p = 0; p < n; ++p) {
            const auto v = pixel(img, n, d, p);
            const long remembered = d >= 2 ? memory[p] : 0;
            if (!(t >= 2 && remembered >= sqd(v, c[label[p]]))) {
                bool tie = false;
                label[p] = nearest(v, c, &memory[p], &tie);
                r.tie = r.tie || tie;
            }
            const int l = label[p];
            for (int ch = 0; ch < d; ++ch) mean[l][ch] = mean_it(mean[l][ch], count[l], v[ch]);
            ++count[l];
        }
        if (!update(c, mean)) break;
    }
    r.out.assign(img.size(), 0);
    for (long p = 0; p < n; ++p)
        for (int ch = 0; ch < d; ++ch) r.out[p + n * ch] = c[label[p]][ch];
    return r;
}

// Random samples in [lo, hi].
inline std::vector<int> random_image(std::mt19937 &rng, int w, int h, int d, int lo, int hi) {
    std::uniform_int_distribution<int> u(lo, hi);
    std::vector<int> img(static_cast<size_t>(w) * h * d);
    for (auto &s : img) s = u(rng);
    return img;
}

}  // namespace ref

#endif
