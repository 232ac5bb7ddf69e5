#include "spectrum/peak_fit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "spectrum/background.h"
#include "spectrum/peak_search.h"
#include "synthetic_spectrum.h"

namespace assay {
namespace {

constexpr double kSqrtTwoPi = 2.5066282746310002;

struct Calibration {
    float gain;    // eV per channel
    float offset;  // eV at channel 0
};

// A noise-free Gaussian is an exact parabola in log counts, so every window of
// three or more channels recovers it.
TEST(FitPeaks, GaussianGivesCentreWidthAndIntensity) {
    struct Case {
        test::Gaussian peak;
        Calibration cal;
        int w;
        int channel;
    };
    const std::vector<Case> cases{
        {{200.0, 3.0, 5000.0}, {10.0f, 0.0f}, 8, 200},
        {{200.4, 3.0, 5000.0}, {10.0f, -35.0f}, 8, 201},  // fitted off the maximum
        {{150.0, 1.7, 800.0}, {20.0f, 12.5f}, 5, 150},
        {{120.0, 6.0, 1e5}, {5.0f, 0.0f}, 15, 119},
        {{1.0, 2.0, 3000.0}, {10.0f, 0.0f}, 7, 1},  // window cut to channels 0..4
    };
    for (const Case& c : cases) {
        const std::vector<float> net = test::peaksOnBase(300, 0.0, {c.peak});
        std::vector<PeakRecord> records;
        fitPeaks(net, c.cal.gain, c.cal.offset, {c.channel}, c.w, records);
        ASSERT_EQ(records.size(), 1u);
        const double energy = c.cal.offset + c.peak.centre * c.cal.gain;
        const double fwhm = 2.35482 * c.peak.sigma * c.cal.gain;
        const double intensity = c.peak.height * fwhm * 0.5322335 / c.cal.gain;
        const double area = c.peak.height * c.peak.sigma * kSqrtTwoPi;
        EXPECT_NEAR(records[0].energy, energy, 0.01 * c.cal.gain) << c.peak.centre;
        EXPECT_NEAR(records[0].fwhm, fwhm, 0.01 * fwhm) << c.peak.centre;
        EXPECT_NEAR(records[0].intensity, intensity, 0.01 * intensity) << c.peak.centre;
        EXPECT_NEAR(records[0].intensity, area / 2, 0.01 * area / 2) << c.peak.centre;
    }
}

// Search, background and fit together on a peak standing on a flat base.
TEST(FitPeaks, PeakFoundOnFlatBaseIsRecoveredAfterBackgroundRemoval) {
    const Calibration cal{10.0f, -20.0f};
    for (double sigma : {2.0, 3.0, 4.0}) {
        const test::Gaussian peak{200.3, sigma, 5000.0};
        const std::vector<float> counts = test::peaksOnBase(512, 400.0, {peak});
        const int w = static_cast<int>(2.35482 * sigma + 1.0);
        std::vector<int> channels;
        findPeakChannels(counts, w, 3.0f, channels);
        ASSERT_EQ(channels.size(), 1u) << sigma;
        std::vector<float> background(counts.size(), 0.0f), net(counts.size());
        estimateBackground(counts, background, 2, 511, w, 24);
        for (std::size_t i = 0; i < counts.size(); ++i)
            net[i] = std::max(counts[i] - background[i], 0.0f);
        std::vector<PeakRecord> records;
        fitPeaks(net, cal.gain, cal.offset, channels, w, records);
        const double fwhm = 2.35482 * sigma * cal.gain;
        const double area = peak.height * sigma * kSqrtTwoPi;
        EXPECT_NEAR(records[0].energy, cal.offset + peak.centre * cal.gain, 0.01 * fwhm);
        EXPECT_NEAR(records[0].fwhm, fwhm, 0.01 * fwhm);
        EXPECT_NEAR(records[0].intensity, area / 2, 0.01 * area / 2);
    }
}

// Log counts along an upward parabola: the vertex is still reported as the
// energy, but the width falls back to the window and the intensity to 0.
TEST(FitPeaks, UpwardParabolaGetsWindowWidthAndNoIntensity) {
    std::vector<float> net(40);
    for (int i = 0; i < 40; ++i)
        net[static_cast<std::size_t>(i)] =
            static_cast<float>(std::exp(0.02 * (i - 18.5) * (i - 18.5)));
    std::vector<PeakRecord> records;
    fitPeaks(net, 10.0f, 100.0f, {20}, 7, records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NEAR(records[0].energy, 100.0f + 185.0f, 1e-2f);
    EXPECT_FLOAT_EQ(records[0].fwhm, 70.0f);
    EXPECT_EQ(records[0].intensity, 0.0f);
}

// Every degenerate fit reports the channel's energy, the window width and no
// intensity, and never reads outside the spectrum.
TEST(FitPeaks, DegenerateFitsFallBackToChannelEnergyAndWindowWidth) {
    struct Case {
        const char* what;
        std::vector<float> net;
        Calibration cal;
        int channel;
        int w;
        float fwhm;
    };
    const std::vector<float> gaussian = test::peaksOnBase(30, 0.0, {{15, 2, 1000}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases{
        {"window of two channels", gaussian, {10, 5}, 15, 2, 20},
        {"window of one channel", gaussian, {10, 5}, 15, 1, 10},
        {"zero width", gaussian, {10, 5}, 15, 0, 0},
        {"negative width", gaussian, {10, 5}, 15, -6, 0},
        {"all-zero net counts", std::vector<float>(30, 0.0f), {10, 5}, 15, 7, 70},
        {"negative and broken counts only", {-5, nan, inf, -inf, -1, 0, -3}, {10, 5}, 3, 5, 50},
        {"window cut to two channels at the start", gaussian, {10, 5}, 0, 3, 30},
        {"window cut to two channels at the end", gaussian, {10, 5}, 29, 3, 30},
        {"channel far below the spectrum", gaussian, {10, 5}, -1000, 7, 70},
        {"channel far above the spectrum", gaussian, {10, 5}, INT_MAX, 7, 70},
        {"empty spectrum", {}, {10, 5}, 4, 7, 70},
        // x^2 underflows in float, so the x^2 basis row is zero: singular.
        {"gain too small to resolve", gaussian, {1e-30f, 5}, 15, 7, 7e-30f},
        {"constant counts: a2 exactly 0", std::vector<float>(30, 1.0f), {10, 5}, 15, 7, 70},
    };
    for (const Case& c : cases) {
        std::vector<PeakRecord> records;
        fitPeaks(c.net, c.cal.gain, c.cal.offset, {c.channel}, c.w, records);
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_FLOAT_EQ(
            records[0].energy,
            static_cast<float>(c.cal.offset + static_cast<double>(c.channel) * c.cal.gain))
            << c.what;
        EXPECT_FLOAT_EQ(records[0].fwhm, c.fwhm) << c.what;
        EXPECT_EQ(records[0].intensity, 0.0f) << c.what;
    }
}

TEST(FitPeaks, ExtremeCalibrationsGiveFiniteRecords) {
    const std::vector<float> net = test::peaksOnBase(64, 0.0, {{30, 3, 1000}});
    const float big = std::numeric_limits<float>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Calibration cal;
        bool zeroRecords;  // calibration rejected outright
    };
    const std::vector<Case> cases{
        {{big, 0.0f}, false},     {{1e30f, -big}, false}, {{1e-38f, 0.0f}, false},
        {{1e-20f, 1e20f}, false}, {{0.0f, 0.0f}, true},   {{-10.0f, 0.0f}, true},
        {{nan, 0.0f}, true},      {{inf, 0.0f}, true},    {{10.0f, nan}, true},
        {{10.0f, -inf}, true},
    };
    for (const Case& c : cases) {
        std::vector<PeakRecord> records(5);
        fitPeaks(net, c.cal.gain, c.cal.offset, {-3, 0, 30, 63, 100000}, 7, records);
        ASSERT_EQ(records.size(), 5u);
        for (const PeakRecord& r : records) {
            EXPECT_TRUE(std::isfinite(r.energy) && std::isfinite(r.fwhm) &&
                        std::isfinite(r.intensity))
                << c.cal.gain << " " << c.cal.offset;
            if (c.zeroRecords) {
                EXPECT_EQ(r.energy, 0.0f);
                EXPECT_EQ(r.fwhm, 0.0f);
                EXPECT_EQ(r.intensity, 0.0f);
            }
        }
    }
}

TEST(FitPeaks, OneRecordPerChannelInListOrder) {
    const std::vector<float> net = test::peaksOnBase(200, 0.0, {{50, 2.5, 900}, {120, 3.5, 400}});
    std::vector<PeakRecord> records(9);
    fitPeaks(net, 10.0f, 0.0f, {120, 50}, 7, records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NEAR(records[0].energy, 1200.0f, 0.1f);
    EXPECT_NEAR(records[1].energy, 500.0f, 0.1f);
    fitPeaks(net, 10.0f, 0.0f, {}, 7, records);
    EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace assay
