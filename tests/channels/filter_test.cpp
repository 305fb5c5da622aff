/*
 * Checks a band-pass filter built as a cascade of second-order sections. FilterDesign turns order,
 * two corner frequencies and the sample interval into coefficients. The tests judge these through
 * GainAt, which computes the frequency response, and by running samples through FilterBlock, whose
 * FilterState carries the filter's memory from one call to the next.
 */
#include "channels/channel_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace tremora {
namespace {

// Multiplies the sections' transfer functions at one point of the unit circle, with z as the delay
// of one sample. The denominators start with 1.0, so a section is taken as scaled to a leading
// coefficient of one.
double GainAt(const FilterCoefficients& c, double hz, double dt) {
    std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz * dt);  // z^-1
    std::complex<double> h = 1.0;
    for (int s = 0; s < c.sectionCount; ++s) {
        const FilterSection& f = c.sections[s];
        h *= (f.b0 + f.b1 * z + f.b2 * z * z) / (1.0 + f.a1 * z + f.a2 * z * z);
    }
    return std::abs(h);
}

TEST(ChannelFilter, OneToTenHertzAtHundredSamplesPerSecond) {
    FilterCoefficients c;
    ASSERT_TRUE(FilterDesign(4, 1.0, 10.0, 0.01, c));
    ASSERT_EQ(c.sectionCount, 4);
    const FilterSection& first = c.sections[0];
    EXPECT_NEAR(first.b0, 0.28729, 5e-6);
    EXPECT_NEAR(first.b1, 0.0, 1e-12);
    EXPECT_NEAR(first.b2, -0.28729, 5e-6);
    EXPECT_NEAR(first.a1, -1.95572, 5e-6);
    EXPECT_NEAR(first.a2, 0.95974, 5e-6);

    // The design bends frequencies by tan(pi * f * dt), so the peak is the geometric mean of the
    // bent corners, bent back: about 3.206 Hz here, not sqrt(1 * 10) = 3.162.
    double centre = std::atan(std::sqrt(std::tan(M_PI * 0.01) * std::tan(M_PI * 0.1))) / (M_PI * 0.01);
    EXPECT_NEAR(GainAt(c, centre, 0.01), 1.0, 1e-6);
    EXPECT_NEAR(GainAt(c, 1.0, 0.01), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(GainAt(c, 10.0, 0.01), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(GainAt(c, 0.0, 0.01), 0.0, 1e-9);
    // At 0.01 s per sample, 50 Hz is the highest frequency that can be represented.
    EXPECT_NEAR(GainAt(c, 50.0, 0.01), 0.0, 1e-9);

    std::vector<double> constant(4000, 1000.0);
    FilterState state;
    FilterBlock(constant.data(), constant.size(), c, state);
    EXPECT_NEAR(constant.back(), 0.0, 1e-6);
}

TEST(ChannelFilter, BlocksFilteredInTurnEqualOneCall) {
    FilterCoefficients c;
    ASSERT_TRUE(FilterDesign(4, 3.0, 8.0, 0.004, c));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> counts(-100000, 100000);
    std::vector<double> whole(1000);
    for (double& v : whole) v = counts(random);

    std::vector<double> once = whole;
    FilterState onceState;
    FilterBlock(once.data(), once.size(), c, onceState);

    for (size_t split : {size_t(1), size_t(250), size_t(999)}) {
        std::vector<double> parts = whole;
        FilterState state;
        FilterBlock(parts.data(), split, c, state);
        FilterBlock(parts.data() + split, parts.size() - split, c, state);
        // The doubles are compared exactly, so the state must carry everything over and the
        // arithmetic must not depend on block length.
        EXPECT_EQ(parts, once) << "split at " << split;
    }
}

TEST(ChannelFilter, RefusesCornersItCannotServe) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The upper corner must lie below 1 / (2 * 0.01) = 50 Hz, so 50.0 itself is refused.
    struct Case { double low, high, dt; } cases[] = {
        {0.0, 10.0, 0.01},  {-1.0, 10.0, 0.01}, {5.0, 5.0, 0.01}, {8.0, 3.0, 0.01},
        {1.0, 50.0, 0.01},  {1.0, 60.0, 0.01},  {nan, 10.0, 0.01}, {1.0, 10.0, 0.0},
    };
    for (const Case& k : cases) {
        FilterCoefficients c;
        EXPECT_FALSE(FilterDesign(4, k.low, k.high, k.dt, c)) << k.low << " " << k.high << " " << k.dt;
        EXPECT_EQ(c.sectionCount, 0);
    }
    FilterCoefficients nearNyquist;
    EXPECT_TRUE(FilterDesign(4, 1.0, 49.9, 0.01, nearNyquist));
}

}  // namespace
}  // namespace tremora
