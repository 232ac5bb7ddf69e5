#include "instrument/xray_tube.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace assay {
namespace {

XrayTube silverTube(float kv, float takeoffDeg = -20.0f) {
    return XrayTube(Element(47), kv, 70.0f, takeoffDeg, 0.125f, 0.1f);
}

TEST(XrayTube, ConstructionConvertsUnits) {
    const XrayTube tube = silverTube(30.0f);
    EXPECT_TRUE(tube.configured);
    EXPECT_EQ(tube.maxEnergyEv, 30000.0f);
    EXPECT_TRUE(tube.transmissionTarget);
    EXPECT_FLOAT_EQ(tube.sinTakeoffAngle, std::sin(20.0f * 0.017453292f));
    EXPECT_FLOAT_EQ(tube.windowMassThickness, 1.845f * 0.125f * 0.1f);
    EXPECT_FLOAT_EQ(tube.targetMassThickness, 10.48f * 0.1f * 0.0001f);
    EXPECT_FALSE(silverTube(30.0f, 0.0f).transmissionTarget);
    EXPECT_TRUE(silverTube(30.0f, -0.001f).transmissionTarget);

    const XrayTube unset;
    EXPECT_FALSE(unset.configured);
    EXPECT_EQ(unset.anode.z, 1);
    EXPECT_EQ(unset.windowElement.z, 4);
    EXPECT_EQ(unset.sinElectronAngle, 1.0f);
    EXPECT_EQ(unset.sinTakeoffAngle, 1.0f);
}

TEST(XrayTube, ContinuumVanishesAtAndAboveTheVoltage) {
    const XrayTube tube = silverTube(30.0f);
    EXPECT_EQ(tube.continuumIntensity(30000.0f), 0.0f);
    EXPECT_EQ(tube.continuumIntensity(45000.0f), 0.0f);
    EXPECT_GT(tube.continuumIntensity(29000.0f), 0.0f);
    EXPECT_GT(tube.continuumIntensity(10000.0f), tube.continuumIntensity(29000.0f));
}

TEST(XrayTube, ThinTransmissionTargetLimit) {
    const XrayTube tube(Element(47), 30.0f, 70.0f, -20.0f, 0.125f, 0.001f);
    const float e = 15000.0f;
    const double mu = tube.anodeTable.photoXsect(e);
    const double tau =
        2.0 * mu * tube.meanGenerationDepth(e) * tube.sinElectronAngle / tube.sinTakeoffAngle;
    const double thinLimit = mu * tube.targetMassThickness / (tube.sinTakeoffAngle * tau);
    EXPECT_NEAR(tube.absorptionFactor(e), thinLimit, 1e-3 * thinLimit);
    // A thick target viewed from the front absorbs far less than it generates.
    const XrayTube reflection = silverTube(30.0f, 20.0f);
    EXPECT_GT(reflection.absorptionFactor(e), 0.1f);
    EXPECT_LE(reflection.absorptionFactor(e), 1.0f);
}

TEST(XrayTube, CharacteristicLinesFollowTheVoltage) {
    std::vector<LineGroup> groups;
    EXPECT_EQ(XrayTube().characteristicLines(groups), 0);  // hydrogen has no lines

    groups.clear();
    ASSERT_GT(silverTube(20.0f).characteristicLines(groups), 0);  // Ag K edge 25.5 keV
    for (const LineGroup& g : groups) EXPECT_GE(g.edgeIndex, 1);

    groups.clear();
    silverTube(30.0f).characteristicLines(groups);
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front().edgeIndex, 0);
    for (const LineGroup& g : groups) {
        for (float intensity : g.lineIntensities) {
            EXPECT_TRUE(std::isfinite(intensity));
            EXPECT_GE(intensity, 0.0f);
        }
    }
}

}  // namespace
}  // namespace assay
