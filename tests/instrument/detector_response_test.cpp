// The detector response of the engine: silicon's Fano resolution law and the
// silicon escape peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "base/text_error.h"
#include "instrument/xray_detector.h"

namespace assay {
namespace {

constexpr float kMnKaEv = 5895.0f;
// (2 sqrt(2 ln 2))^2 * epsilon * F for silicon, epsilon = 3.85 eV, F = 0.115.
const double kFanoSlopeEv = 8.0 * std::log(2.0) * 3.85 * 0.115;

TEST(DetectorResponse, FanoLawPassesThroughTheGivenResolution) {
    for (const float atMn : {125.0f, 140.0f, 180.0f}) {
        SCOPED_TRACE(atMn);
        const XrayDetector d = XrayDetector::withFanoResolution(atMn, 12.5f, 0.1f, 0.5f);
        EXPECT_NEAR(d.fwhmAt(kMnKaEv), atMn, 1e-3f);
        // FWHM^2 grows linearly in E with the slope of charge statistics alone.
        for (const float e : {1000.0f, 6404.0f, 20000.0f}) {
            const double rise = std::pow(d.fwhmAt(e), 2) - std::pow(d.fwhmAt(kMnKaEv), 2);
            EXPECT_NEAR(rise, kFanoSlopeEv * (e - kMnKaEv), 0.5) << e;
        }
        // The width the peak search and the caches key on is the width at 5984 eV.
        EXPECT_FLOAT_EQ(d.fwhmRef, d.fwhmAt(5984.0f));
    }
    // The noise-free limit: about 120 eV at Mn K-alpha.
    EXPECT_NEAR(XrayDetector::fanoLimitAtMnKaEv(), std::sqrt(kFanoSlopeEv * kMnKaEv), 1e-3);
    EXPECT_THROW(XrayDetector::withFanoResolution(110.0f, 12.5f, 0.1f, 0.5f), TextError);
}

TEST(DetectorResponse, ClassicDetectorHasTheClassicLawAndNoEscapes) {
    const XrayDetector d(250.0f, 12.5f, 0.1f, 0.5f);
    EXPECT_EQ(d.resolutionLaw, ResolutionLaw::classic);
    EXPECT_FALSE(d.escapePeaks);
    EXPECT_EQ(d.escapeLineCount(), 0);
    EXPECT_EQ(d.escapeFraction(6404.0f, 0), 0.0f);
}

TEST(DetectorResponse, EscapeFractionFromSiliconsOwnData) {
    XrayDetector d = XrayDetector::withFanoResolution(140.0f, 12.5f, 0.1f, 0.5f);
    d.enableEscapePeaks();
    ASSERT_GE(d.escapeLineCount(), 1);
    // The strongest silicon line is K-alpha near 1740 eV.
    int alpha = 0;
    for (int s = 1; s < d.escapeLineCount(); ++s)
        if (d.escapeLineWeights[s] > d.escapeLineWeights[alpha]) alpha = s;
    EXPECT_NEAR(d.escapeLineEnergies[alpha], 1740.0f, 5.0f);
    EXPECT_NEAR(d.siliconKEdgeEv, 1839.0f, 2.0f);

    auto total = [&](float e) {
        double f = 0.0;
        for (int s = 0; s < d.escapeLineCount(); ++s) f += d.escapeFraction(e, s);
        return f;
    };
    std::printf("escape fraction: Ti Ka %.5f, Fe Ka %.5f, Cu Ka %.5f, Zn Ka %.5f\n",
                total(4511.0f), total(6404.0f), total(8048.0f), total(8639.0f));
    EXPECT_EQ(total(1800.0f), 0.0);  // below the silicon K edge nothing escapes
    EXPECT_GT(total(6404.0f), 0.001);
    EXPECT_LT(total(6404.0f), 0.02);
    double previous = total(1900.0f);
    for (const float e : {2500.0f, 4000.0f, 6404.0f, 10000.0f, 20000.0f}) {
        EXPECT_LT(total(e), previous) << e;
        previous = total(e);
    }
}

}  // namespace
}  // namespace assay
