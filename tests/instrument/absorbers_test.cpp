// Detector, probe window, filter and gas path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instrument/path_medium.h"
#include "instrument/probe_window.h"
#include "instrument/xray_detector.h"

namespace assay {
namespace {

TEST(XrayDetector, ResolutionFormula) {
    const XrayDetector d(250.0f, 12.5f, 0.1f, 0.5f);
    EXPECT_FLOAT_EQ(d.fwhmAt(5984.0f), 250.0f);
    EXPECT_NEAR(d.fwhmAt(0.0f), 217.6f, 0.1f);
    EXPECT_GT(d.fwhmAt(20000.0f), d.fwhmAt(6000.0f));
}

TEST(XrayDetector, EfficiencyRisesThenFalls) {
    const XrayDetector d(250.0f, 12.5f, 0.1f, 0.5f);
    EXPECT_EQ(d.efficiency(0.0f), 0.0f);
    EXPECT_EQ(d.efficiency(-10.0f), 0.0f);
    // 12.5 um of beryllium passes about a quarter of 1 keV photons.
    EXPECT_LT(d.efficiency(1000.0f), 0.3f);
    EXPECT_GT(d.efficiency(1000.0f), 0.15f);
    EXPECT_GT(d.efficiency(6000.0f), 0.9f);
    EXPECT_GT(d.efficiency(20000.0f), d.efficiency(30000.0f));
    EXPECT_GT(d.efficiency(30000.0f), d.efficiency(40000.0f));
    const XrayDetector thick(250.0f, 12.5f, 0.1f, 2.0f);
    EXPECT_GT(thick.efficiency(30000.0f), d.efficiency(30000.0f));
    EXPECT_FLOAT_EQ(d.crystalMassThickness, 2.32f * 0.5f * 0.1f);
}

TEST(ProbeWindow, ThicknessMaterialAndAngle) {
    const ProbeWindow none(0, 0.0f);
    EXPECT_EQ(none.massThickness, 0.0f);
    EXPECT_EQ(none.transmission(1000.0f, 1e6f), 1.0f);
    const ProbeWindow boronCarbide(0, 10.0f);
    const ProbeWindow polymer(1, 10.0f);
    EXPECT_FLOAT_EQ(boronCarbide.massThickness / polymer.massThickness, 3.0f / 1.2f);
    ASSERT_EQ(polymer.elements.size(), 3u);
    EXPECT_EQ(polymer.elements[2].z, 8);
    const float straight = polymer.transmission(3000.0f, 1.0f);
    const float grazing = polymer.transmission(3000.0f, 1.0f / std::sin(10.0f * 0.017453292f));
    EXPECT_LT(grazing, straight);
    EXPECT_LT(straight, 1.0f);
    EXPECT_LT(polymer.transmission(3000.0f, 1e6f), 1e-6f);
}

TEST(Filter, AttenuatesOnlyWhenPresent) {
    const std::vector<float> energies{20000.0f, 8000.0f, 3000.0f};
    std::vector<float> weights{1.0f, 1.0f, 1.0f};
    applyFilter(energies, weights, false, Element(13), 100.0f);
    EXPECT_EQ(weights, (std::vector<float>{1.0f, 1.0f, 1.0f}));
    applyFilter(energies, weights, true, Element(13), 100.0f);
    EXPECT_LT(weights[2], weights[1]);
    EXPECT_LT(weights[1], weights[0]);
    EXPECT_LT(weights[0], 1.0f);
}

TEST(PathMedium, GasesAndPaths) {
    for (const PathMedium& none :
         {PathMedium(1.0f, 1.0f, 0), PathMedium(0.0f, 0.0f, 4), PathMedium(1.0f, 1.0f, 7)}) {
        EXPECT_EQ(none.density, 0.0f);
        EXPECT_EQ(none.primaryTransmission(2000.0f), 1.0f);
        EXPECT_EQ(none.secondaryTransmission(2000.0f), 1.0f);
    }
    const PathMedium oneSided(1.0f, 0.0f, 4);
    EXPECT_LT(oneSided.primaryTransmission(2000.0f), 1.0f);
    EXPECT_EQ(oneSided.secondaryTransmission(2000.0f), 1.0f);

    const PathMedium air(1.0f, 1.0f, 4);
    EXPECT_LT(air.secondaryTransmission(1000.0f), air.secondaryTransmission(10000.0f));
    EXPECT_LT(air.primaryTransmission(2000.0f), air.primaryTransmission(10000.0f));
    const PathMedium helium(1.0f, 1.0f, 1);
    EXPECT_GT(helium.secondaryTransmission(1500.0f), air.secondaryTransmission(1500.0f));
    EXPECT_FLOAT_EQ(helium.density, 4.0026f * 0.00004461498f);

    const PathMedium thin(1.0f, 1.0f, 2), dense(1.0f, 1.0f, 3);
    EXPECT_EQ(thin.massFractions, dense.massFractions);
    EXPECT_EQ(thin.density, 0.0002f);
    EXPECT_EQ(dense.density, 0.00122f);
    EXPECT_GT(thin.secondaryTransmission(2000.0f), dense.secondaryTransmission(2000.0f));
}

}  // namespace
}  // namespace assay
