#include "spectrum/channel_math.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace assay {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TruncatedIndex, ClampsInFloatingPointBeforeConverting) {
    struct Case {
        double value;
        int lo, hi, expected;
    };
    for (const Case c : {Case{2.9, 0, 10, 2}, Case{-2.9, -5, 10, -2}, Case{-0.5, 0, 10, 0},
                         Case{1e300, 0, 4095, 4095}, Case{-1e300, 1, 4095, 1},
                         Case{kInf, 0, INT_MAX, INT_MAX}, Case{-kInf, INT_MIN, 0, INT_MIN},
                         Case{kNaN, 3, 9, 3}, Case{3e9, INT_MIN, INT_MAX, INT_MAX},
                         Case{5.0, 1, 0, 0}}) {  // lo > hi: raised to 1, then limited to 0
        EXPECT_EQ(truncatedIndex(c.value, c.lo, c.hi), c.expected) << c.value;
    }
}

TEST(PeakSearchWidth, IsResolutionInChannelsPlusOneForAnyGain) {
    EXPECT_EQ(peakSearchWidth(150.0, 10.0), 16);
    EXPECT_EQ(peakSearchWidth(150.0, 20.0), 8);  // 8.5 truncated
    EXPECT_EQ(peakSearchWidth(150.0, 1e-30), INT_MAX);
    EXPECT_EQ(peakSearchWidth(150.0, 1e30), 1);
    EXPECT_EQ(peakSearchWidth(150.0, 0.0), INT_MAX);
    EXPECT_EQ(peakSearchWidth(kNaN, 10.0), 0);
    EXPECT_EQ(peakSearchWidth(-500.0, 10.0), 0);
}

TEST(ChannelAtEnergy, TruncatesAndClampsIntoTheSpectrum) {
    EXPECT_EQ(channelAtEnergy(40000.0, 0.0, 10.0, 1, 4095), 4000);
    EXPECT_EQ(channelAtEnergy(40000.0, 0.0, 1e-30, 1, 4095), 4095);
    EXPECT_EQ(channelAtEnergy(40000.0, 1e38, 1e-30, 1, 4095), 1);
    EXPECT_EQ(channelAtEnergy(40000.0, 0.0, 1e30, 1, 4095), 1);
    EXPECT_EQ(channelAtEnergy(40000.0, 0.0, 10.0, 1, 0), 0);  // one-channel spectrum
}

TEST(ClampedFloat, StaysInTheFloatRange) {
    EXPECT_EQ(clampedFloat(1e300), std::numeric_limits<float>::max());
    EXPECT_EQ(clampedFloat(-kInf), -std::numeric_limits<float>::max());
    EXPECT_EQ(clampedFloat(kNaN), 0.0f);
    EXPECT_EQ(clampedFloat(1.5), 1.5f);
}

}  // namespace
}  // namespace assay
