#include <gtest/gtest.h>

#include <cmath>

#include "instrument/xray_detector.h"

namespace assay {
namespace {

// A 0.5 mm silicon crystal behind 12.5 um Be and a 0.1 um dead layer.
XrayDetector detector(EfficiencyModel model) { return {250.0f, 12.5f, 0.1f, 0.5f, model}; }

TEST(DetectorEfficiency, PhotoabsorptionCountsOnlyPhotonsThatStayInThePeak) {
    const XrayDetector classic = detector(EfficiencyModel::classic);
    const XrayDetector photo = detector(EfficiencyModel::photoabsorption);
    EXPECT_EQ(detector(EfficiencyModel::classic).efficiency(20000.0f),
              XrayDetector(250.0f, 12.5f, 0.1f, 0.5f).efficiency(20000.0f));

    // Where the crystal stops nearly everything, what it counts is what enters.
    EXPECT_NEAR(photo.efficiency(5000.0f), classic.efficiency(5000.0f),
                1e-3 * classic.efficiency(5000.0f));
    // Above about 20 keV scattering is a growing part of silicon's attenuation
    // and the crystal turns thin, so counting it overstates the peak more and more.
    const float excess30 = classic.efficiency(30000.0f) / photo.efficiency(30000.0f) - 1.0f;
    const float excess40 = classic.efficiency(40000.0f) / photo.efficiency(40000.0f) - 1.0f;
    RecordProperty("classic_over_photo_30keV", std::to_string(excess30));
    RecordProperty("classic_over_photo_40keV", std::to_string(excess40));
    // Our data give +21.8 % at 30 keV and +47.6 % at 40 keV.
    EXPECT_GT(excess30, 0.15f);
    EXPECT_LT(excess30, 0.30f);
    EXPECT_GT(excess40, 0.38f);
    EXPECT_LT(excess40, 0.60f);

    // Window and dead layer attenuate with the total attenuation under both models:
    // a thicker entrance scales both alike.
    const XrayDetector classicThick(250.0f, 100.0f, 0.1f, 0.5f, EfficiencyModel::classic);
    const XrayDetector photoThick(250.0f, 100.0f, 0.1f, 0.5f, EfficiencyModel::photoabsorption);
    for (float e : {3000.0f, 30000.0f}) {
        EXPECT_NEAR(photoThick.efficiency(e) / photo.efficiency(e),
                    classicThick.efficiency(e) / classic.efficiency(e), 1e-5)
            << e << " eV";
    }
}

}  // namespace
}  // namespace assay
