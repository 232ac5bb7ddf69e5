#include "spectrum/background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "spectrum/smoothing.h"
#include "synthetic_spectrum.h"

namespace assay {
namespace {

TEST(EstimateBackground, FlatSpectrumIsItsOwnBackground) {
    struct Case {
        float level;
        int width;
    };
    for (const Case c :
         {Case{7.0f, 3}, Case{400.0f, 8}, Case{123.456f, 17}, Case{1e6f, 60}, Case{0.5f, 1}}) {
        const std::vector<float> counts(200, c.level);
        std::vector<float> background(200, 0.0f);
        estimateBackground(counts, background, 10, 189, c.width, 24);
        for (int i = 0; i < 200; ++i) {
            const float expected = (i >= 10 && i <= 189) ? c.level : 0.0f;
            EXPECT_NEAR(background[static_cast<std::size_t>(i)], expected, 2e-6f * c.level)
                << "level " << c.level << " width " << c.width << " channel " << i;
        }
    }
}

// A peak as wide as the width is built for (FWHM = width - 1 channels) is clipped
// down to the base it stands on.
TEST(EstimateBackground, PeakOnFlatBaseIsClippedAway) {
    for (int width : {5, 8, 12}) {
        const double sigma = (width - 1) / 2.35482;
        const std::vector<float> counts = test::peaksOnBase(300, 400.0, {{150.3, sigma, 5000.0}});
        std::vector<float> background(counts.size(), 0.0f);
        estimateBackground(counts, background, 0, 299, width, 24);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            EXPECT_NEAR(background[i], 400.0f, 0.015f * 400.0f)
                << "width " << width << " channel " << i;
        }
    }
}

// Square roots (2, 10, 4, 1, 3); width 2 leaves them unsmoothed and one pass
// clips with g = trunc(2 * 0.70711356 + 0.5) = 1. Channel 2 already sees the
// clipped value 3 of channel 1: (3 + 1) / 2 = 2, where the unclipped
// neighbour would have given (10 + 1) / 2 = 5.5 and left it at 4.
TEST(EstimateBackground, ClipsInPlaceInAscendingOrder) {
    const std::vector<float> counts{4, 100, 16, 1, 9};
    std::vector<float> background(5, 0.0f);
    estimateBackground(counts, background, 0, 4, 2, 1);
    EXPECT_EQ(background, (std::vector<float>{4, 9, 4, 1, 4}));
}

// Reference for steps 2-4 with the clipping half-windows written out: the full
// width for all but the last eight passes, then rounded-half-up shrinking.
std::vector<float> clipWithSchedule(std::vector<float> values, int lo, int hi,
                                    const std::vector<int>& halfWindows) {
    for (int i = lo; i <= hi; ++i) values[i] = values[i] > 0 ? std::sqrt(values[i]) : 0.0f;
    for (int g : halfWindows) {
        for (int k = lo; k <= hi; ++k) {
            const float mean = static_cast<float>(
                (double{values[std::max(k - g, lo)]} + values[std::min(k + g, hi)]) * 0.5);
            values[k] = std::min(values[k], mean);
        }
    }
    for (int i = lo; i <= hi; ++i) values[i] *= values[i];
    return values;
}

TEST(EstimateBackground, ShrinksTheWindowInTheLastEightPasses) {
    struct Case {
        int width;
        int passes;
        std::vector<int> halfWindows;
    };
    const std::vector<int> sixteen(16, 16), sixty(16, 60);
    std::vector<int> w16 = sixteen, w60 = sixty;
    w16.insert(w16.end(), {11, 8, 6, 4, 3, 2, 1, 1});
    w60.insert(w60.end(), {42, 30, 21, 15, 11, 8, 5, 4});
    const std::vector<Case> cases{
        {16, 24, w16},
        {60, 24, w60},        // smooths with 41 points, clips with 60
        {16, 3, {11, 8, 6}},  // fewer than nine passes: every pass shrinks
        {16, 9, {16, 11, 8, 6, 4, 3, 2, 1, 1}},
    };
    const std::vector<float> counts = test::peaksOnBase(
        400, 50.0, {{90, 3, 800}, {120, 6, 2000}, {200, 2, 300}, {260, 12, 900}, {330, 4, 5000}});
    for (const Case& c : cases) {
        std::vector<float> smoothed(counts.size(), 0.0f), background(counts.size(), 0.0f);
        smoothSavitzkyGolay(counts, smoothed, 20, 379, c.width);
        const std::vector<float> expected = clipWithSchedule(smoothed, 20, 379, c.halfWindows);
        estimateBackground(counts, background, 20, 379, c.width, c.passes);
        EXPECT_EQ(background, expected) << "width " << c.width << " passes " << c.passes;
    }
}

// Smoothing over a steep rise undershoots below zero; that channel gets 0, not NaN.
TEST(EstimateBackground, NegativeSmoothedValuesBecomeZero) {
    const std::vector<float> counts{0, 0, 0, 1000, 1000, 1000, 1000, 1000};
    std::vector<float> background(counts.size(), -1.0f);
    estimateBackground(counts, background, 0, 7, 5, 0);
    EXPECT_EQ(background[1], 0.0f);  // (36 * 0 + 51 * 0 + 36 * 0 - 9 * 1000) / 105 < 0
    for (float b : background) EXPECT_GE(b, 0.0f);
}

}  // namespace
}  // namespace assay
