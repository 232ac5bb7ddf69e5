#include "spectrum/calibration_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instrument/xray_detector.h"

namespace assay {
namespace {

constexpr double kTrueOffsetEv = -400.0, kTrueGainEv = 10.0;
constexpr std::size_t kChannels = 4096;

// A measured peak of `counts` counts at `lineEv`, as a file calibrated with
// (offsetEv, gainEv) reports it, paired with its model at lineEv.
PeakPair pairAt(double lineEv, double counts, double offsetEv, double gainEv,
                float fwhmEv = 140.0f) {
    const double channel = (lineEv - kTrueOffsetEv) / kTrueGainEv;
    PeakPair p;
    p.measured = {static_cast<float>(offsetEv + gainEv * channel),
                  static_cast<float>(fwhmEv * gainEv / kTrueGainEv),
                  static_cast<float>(counts / 2)};
    p.model = {static_cast<float>(lineEv), fwhmEv, static_cast<float>(counts / 2)};
    return p;
}

const XrayDetector& detector() {
    static const XrayDetector d = XrayDetector::withFanoResolution(140.0f, 12.5f, 0.1f, 0.5f);
    return d;
}

// Lines from 1.7 to 20 keV recover offset and gain; a peak paired with a line
// 80 eV from its own is left out.
TEST(RefineCalibration, RecoversOffsetAndGainAndLeavesAWrongPairOut) {
    const double offsetEv = -340.0, gainEv = 10.1;
    std::vector<PeakPair> pairs;
    for (double e : {1740.0, 3690.0, 6400.0, 7058.0, 14165.0, 17479.0, 20170.0})
        pairs.push_back(pairAt(e, 1e5, offsetEv, gainEv));
    PeakPair wrong = pairAt(12614.0, 1e5, offsetEv, gainEv);
    wrong.model.energy += 80.0f;
    pairs.push_back(wrong);
    const CalibrationRefinement r =
        refineCalibration(pairs, offsetEv, gainEv, gainEv, kChannels, detector(), false);
    ASSERT_EQ(r.status, RefinementStatus::refined);
    EXPECT_TRUE(r.gainRefined);
    EXPECT_EQ(r.peaksUsed, 7);
    EXPECT_NEAR(r.offsetEv, kTrueOffsetEv, 0.5);
    EXPECT_NEAR(r.gainEv, kTrueGainEv, 1e-4);
}

// K-alpha, K-beta and an escape within 3 keV fix the offset only: the gain is
// held where given and the offset brings the lines back where they are.
TEST(RefineCalibration, NarrowSpanMovesTheOffsetOnly) {
    std::vector<PeakPair> pairs;
    for (double e : {6298.0, 8040.0, 8903.0}) pairs.push_back(pairAt(e, 1e5, -340.0, 10.0));
    const CalibrationRefinement r =
        refineCalibration(pairs, -340.0, 10.0, 10.0, kChannels, detector(), false);
    ASSERT_EQ(r.status, RefinementStatus::refined);
    EXPECT_FALSE(r.gainRefined);
    EXPECT_EQ(r.gainEv, 10.0);
    EXPECT_NEAR(r.offsetEv, kTrueOffsetEv, 0.5);
}

// Peaks closer than a FWHM count once: K-alpha with a shoulder and K-beta are two.
TEST(RefineCalibration, FewerThanThreeSeparatedPeaksKeepTheCalibration) {
    std::vector<PeakPair> pairs;
    for (double e : {4510.0, 4560.0, 4932.0}) pairs.push_back(pairAt(e, 1e5, -340.0, 10.0));
    const CalibrationRefinement r =
        refineCalibration(pairs, -340.0, 10.0, 10.0, kChannels, detector(), false);
    EXPECT_EQ(r.status, RefinementStatus::tooFewPeaks);
    EXPECT_EQ(r.separatedPeaks, 2);
    EXPECT_EQ(r.offsetEv, -340.0);
    EXPECT_EQ(r.gainEv, 10.0);
}

// Measured peaks wider than their models by 4000 eV^2 in FWHM^2 at every energy:
// the resolution fit finds that shift.
TEST(RefineCalibration, ResolutionShiftFromPeakWidths) {
    std::vector<PeakPair> pairs;
    for (double e : {1740.0, 3690.0, 6400.0, 14165.0}) {
        PeakPair p = pairAt(e, 1e6, kTrueOffsetEv, kTrueGainEv);
        p.measured.fwhm = static_cast<float>(std::sqrt(140.0 * 140.0 + 4000.0));
        pairs.push_back(p);
    }
    const CalibrationRefinement r = refineCalibration(pairs, kTrueOffsetEv, kTrueGainEv,
                                                      kTrueGainEv, kChannels, detector(), true);
    ASSERT_EQ(r.status, RefinementStatus::refined);
    EXPECT_TRUE(r.resolutionRefined);
    EXPECT_NEAR(r.fwhmSquaredShiftEv2, 4000.0, 100.0);
    EXPECT_NEAR(r.gainEv, kTrueGainEv, 1e-4);
}

}  // namespace
}  // namespace assay
