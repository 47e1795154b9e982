// Ideal circular masks over complex data: centre, float-rounded distance,
// shared boundary rings, untouched elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <cstring>
#include <vector>

#include "Vellumar.h"
#include "filters/frequency_masks.h"
#include "paths.h"

namespace {

struct Spectrum {
    int w, h, d;
    std::vector<double> v;  // real, imaginary
    Spectrum(int w_, int h_, int d_) : w(w_), h(h_), d(d_), v(2 * static_cast<size_t>(w_) * h_ * d_) {
        for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 2 ? -0.0 : 1.0) + 0.25 * static_cast<double>(i);
        v[1] = -0.0;
    }
    bool zeroed(int y, int x, int c = 0) const {
        const size_t i = 2 * (static_cast<size_t>(y) + static_cast<size_t>(h) * x +
                              static_cast<size_t>(h) * w * c);
        return v[i] == 0.0 && !std::signbit(v[i]) && v[i + 1] == 0.0 && !std::signbit(v[i + 1]);
    }
};

enum class Mask { high, low, band_pass, band_stop };

// Runs a mask on a copy of the spectrum placed `shift` doubles into a
// buffer of guard values, so that its start meets every alignment within
// a 64-byte line and a write outside it shows.
Spectrum run(Mask m, Spectrum s, int r1, int r2 = 0, int shift = 0) {
    const double guard = -3.5;
    std::vector<double> buf(s.v.size() + 16, guard);
    std::copy(s.v.begin(), s.v.end(), buf.begin() + shift);
    double *p = buf.data() + shift;
    switch (m) {
    case Mask::high: fft_highPass(p, &s.w, &s.h, &s.d, &r1); break;
    case Mask::low: fft_lowPass(p, &s.w, &s.h, &s.d, &r1); break;
    case Mask::band_pass: fft_bandPass(p, &s.w, &s.h, &s.d, &r1, &r2); break;
    case Mask::band_stop: fft_bandStop(p, &s.w, &s.h, &s.d, &r1, &r2); break;
    }
    for (int i = 0; i < shift; ++i) EXPECT_EQ(buf[i], guard) << "before the spectrum";
    for (size_t i = shift + s.v.size(); i < buf.size(); ++i) EXPECT_EQ(buf[i], guard) << "after the spectrum";
    std::copy(p, p + s.v.size(), s.v.begin());
    return s;
}

long long dist(int y, int x, int w, int h) {
    const long long dy = y - h / 2, dx = x - w / 2;
    return vellumar::detail::mask_distance(dy * dy + dx * dx);
}

TEST(FrequencyMasks, SinglePrecisionDistance) {
    using vellumar::detail::mask_distance;
    EXPECT_EQ(mask_distance(4097LL * 4097 - 1), 4097);  // 4096.99988 rounds up in float
    EXPECT_EQ(mask_distance(4096LL * 4096 - 1), 4095);
    EXPECT_EQ(mask_distance(8), 2);
    EXPECT_EQ(mask_distance(0), 0);
    EXPECT_EQ(mask_distance(2LL << 60), 1518500224LL);  // the largest offsets of an int image
}

TEST(FrequencyMasks, FloatRoundingShowsOnALargeSpectrum) {
    // Element (0, 0) of a 8282 x 182 spectrum: dx = -4141, dy = -91, and
    // sqrt(17156162) = 4141.99976 becomes 4142 in single precision.
    Spectrum s(8282, 182, 1);
    ASSERT_EQ(dist(0, 0, s.w, s.h), 4142);
    EXPECT_FALSE(run(Mask::high, s, 4141).zeroed(0, 0));
    EXPECT_TRUE(run(Mask::low, s, 4142).zeroed(0, 0));
}

TEST(FrequencyMasks, CentreAndDistancesOfAFourByFour) {
    Spectrum s(4, 4, 1);
    EXPECT_EQ(dist(0, 0, 4, 4), 2);
    EXPECT_EQ(dist(0, 2, 4, 4), 2);
    EXPECT_EQ(dist(2, 3, 4, 4), 1);
    const Spectrum hp1 = run(Mask::high, s, 1);
    EXPECT_TRUE(hp1.zeroed(2, 3));
    EXPECT_TRUE(hp1.zeroed(2, 2));
    EXPECT_FALSE(hp1.zeroed(0, 0));
    EXPECT_TRUE(run(Mask::high, s, 2).zeroed(0, 2));
    // R = 0: the high pass zeroes the centre only, the low pass everything.
    const Spectrum hp0 = run(Mask::high, s, 0);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) EXPECT_EQ(hp0.zeroed(y, x), y == 2 && x == 2);
    const Spectrum lp0 = run(Mask::low, s, 0);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) EXPECT_TRUE(lp0.zeroed(y, x));
}

TEST(FrequencyMasks, BoundaryRingsAreZeroedByBothSides) {
    const Spectrum s(9, 7, 3);
    struct Case {
        Mask mask;
        int r1, r2;
    } cases[] = {{Mask::high, 2, 0}, {Mask::low, 2, 0}, {Mask::band_pass, 1, 3},
                 {Mask::band_stop, 1, 3}, {Mask::band_pass, 2, 3}, {Mask::band_stop, 3, 2}};
    for (const auto &tc : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(tc.mask) << " " << tc.r1 << " " << tc.r2);
        const Spectrum got = run(tc.mask, s, tc.r1, tc.r2);
        for (int c = 0; c < s.d; ++c)
            for (int x = 0; x < s.w; ++x)
                for (int y = 0; y < s.h; ++y) {
                    const long long d = dist(y, x, s.w, s.h);
                    bool zero = false;
                    switch (tc.mask) {
                    case Mask::high: zero = d <= tc.r1; break;
                    case Mask::low: zero = d >= tc.r1; break;
                    case Mask::band_pass: zero = d <= tc.r1 || d >= tc.r2; break;
                    case Mask::band_stop: zero = tc.r1 <= d && d <= tc.r2; break;
                    }
                    const size_t i = 2 * (y + s.h * x + s.h * s.w * static_cast<size_t>(c));
                    if (zero) {
                        EXPECT_TRUE(got.zeroed(y, x, c)) << y << "," << x << "," << c;
                    } else {
                        EXPECT_EQ(std::memcmp(&got.v[i], &s.v[i], 2 * sizeof(double)), 0)
                            << y << "," << x << "," << c;
                    }
                }
    }
    // High and low pass of the same radius share the ring dist = 2, and
    // together cover everything.
    const Spectrum hp = run(Mask::high, s, 2), lp = run(Mask::low, s, 2);
    for (int x = 0; x < s.w; ++x)
        for (int y = 0; y < s.h; ++y) {
            EXPECT_EQ(hp.zeroed(y, x) && lp.zeroed(y, x), dist(y, x, s.w, s.h) == 2);
            EXPECT_TRUE(hp.zeroed(y, x) || lp.zeroed(y, x));
        }
    // R1 >= R2 - 1 leaves nothing in the band pass; R1 > R2 nothing to stop.
    const Spectrum all = run(Mask::band_pass, s, 2, 3), none = run(Mask::band_stop, s, 3, 2);
    for (int x = 0; x < s.w; ++x)
        for (int y = 0; y < s.h; ++y) EXPECT_TRUE(all.zeroed(y, x, 2));
    EXPECT_EQ(none.v, s.v);
}

// Every element against the definition: zeroed (+0.0 in both parts) where
// the mask's condition holds, bit for bit unchanged elsewhere.
void expect_definition(Mask m, const Spectrum &s, int r1, int r2, int shift = 0) {
    const Spectrum got = run(m, s, r1, r2, shift);
    int wrong = 0;
    for (int c = 0; c < s.d; ++c)
        for (int x = 0; x < s.w; ++x)
            for (int y = 0; y < s.h; ++y) {
                const long long d = dist(y, x, s.w, s.h);
                const bool zero = m == Mask::high        ? d <= r1
                                  : m == Mask::low       ? d >= r1
                                  : m == Mask::band_pass ? (d <= r1 || d >= r2)
                                                         : (r1 <= d && d <= r2);
                const size_t i = 2 * (y + static_cast<size_t>(s.h) * x + static_cast<size_t>(s.h) * s.w * c);
                const bool ok = zero ? got.zeroed(y, x, c)
                                     : std::memcmp(&got.v[i], &s.v[i], 2 * sizeof(double)) == 0;
                if (!ok && ++wrong <= 3) ADD_FAILURE() << "element " << y << "," << x << "," << c;
            }
}

// Runs body with ordinary stores, then with streaming stores for every
// spectrum, on every path.
template <typename Body>
void with_every_store(Body body) {
    using vellumar::detail::MaskStores;
    on_every_path([&] {
        for (MaskStores how : {MaskStores::ordinary, MaskStores::streaming}) {
            vellumar::detail::mask_stores(how);
            SCOPED_TRACE(how == MaskStores::streaming ? "streaming stores" : "ordinary stores");
            body();
        }
    });
    vellumar::detail::mask_stores(MaskStores::by_size);
}

// Small shapes for the corners of the distance rule; tall ones for runs
// of whole lines; wide ones for runs that continue from the end of a
// column into the next. Every start alignment, every store choice, every
// path.
TEST(FrequencyMasks, MatchDefinitionOnRandomShapesAndRadii) {
    std::mt19937 rng(41);
    with_every_store([&] {
        for (int trial = 0; trial < 400; ++trial) {
            const int shape = trial % 4;  // 0, 1: small; 2: wide; 3: tall
            const int w = trial % 9 == 0   ? 1
                          : shape == 3     ? 1 + static_cast<int>(rng() % 9)
                          : shape == 2     ? 20 + static_cast<int>(rng() % 60)
                                           : 1 + static_cast<int>(rng() % 40);
            const int h = shape == 3       ? 60 + static_cast<int>(rng() % 300)
                          : trial % 7 == 0 ? 1
                          : shape == 2     ? 1 + static_cast<int>(rng() % 12)
                                           : 1 + static_cast<int>(rng() % 40);
            const Spectrum s(w, h, 1 + trial % 3);
            const int span = shape == 3 ? h / 2 + 10 : shape == 2 ? w / 2 + 6 : 34;
            const int r1 = static_cast<int>(rng() % span) - 4, r2 = static_cast<int>(rng() % span) - 4;
            const Mask m = static_cast<Mask>((trial + trial / 4) % 4);
            const int shift = static_cast<int>(rng() % 8);
            SCOPED_TRACE(testing::Message() << w << "x" << h << "x" << s.d << " mask " << static_cast<int>(m)
                                            << " r " << r1 << ", " << r2 << " shift " << shift);
            expect_definition(m, s, r1, r2, shift);
        }
    });
    // Radii at the ends of the int range.
    const Spectrum s(6, 5, 1);
    for (int r : {INT_MIN, INT_MAX})
        for (int m = 0; m < 4; ++m) {
            expect_definition(static_cast<Mask>(m), s, r, 3);
            expect_definition(static_cast<Mask>(m), s, 1, r);
        }
}

// A spectrum too large for the caches takes streaming stores by itself.
TEST(FrequencyMasks, LargeSpectrumMatchesDefinition) {
    const Spectrum s(1031, 517, 1);  // 8.5 MB, odd extents
    struct Case {
        Mask mask;
        int r1, r2;
    } cases[] = {{Mask::high, 200, 0}, {Mask::low, 250, 0}, {Mask::band_pass, 100, 301}, {Mask::band_stop, 0, 255}};
    on_every_path([&] {
        for (const Case &tc : cases) {
            SCOPED_TRACE(testing::Message() << "mask " << static_cast<int>(tc.mask));
            expect_definition(tc.mask, s, tc.r1, tc.r2, 3);
        }
    });
}

TEST(FrequencyMasks, EmptySpectrumUntouched) {
    Spectrum s(3, 3, 1);
    const std::vector<double> before = s.v;
    int zero = 0, r = 5;
    fft_lowPass(s.v.data(), &zero, &s.h, &s.d, &r);
    EXPECT_EQ(s.v, before);
}

}  // namespace
