#include "model/line_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/line_kernels.h"
#include "model/model_fixture.h"
#include "quant/composition_intensities.h"

namespace assay {
namespace {

using testing::probeConditions;

std::vector<std::string> groupNames(const std::vector<LineGroup>& groups) {
    std::vector<std::string> names;
    for (const LineGroup& g : groups)
        names.push_back(g.element.symbol() + " " +
                        edgeNames[static_cast<std::size_t>(g.edgeIndex)]);
    return names;
}

TEST(LineModel, GroupsComeInDescendingEdgeEnergy) {
    MeasurementConditions c = probeConditions();
    c.minEnergyEv = 0.0f;
    LineModel model;
    std::vector<LineGroup> groups;
    buildLineModel({26, 29}, 0.0f, c, groups, model);
    const std::vector<std::string> names = groupNames(groups);
    ASSERT_GE(names.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 8),
              (std::vector<std::string>{"Cu K", "Fe K", "Cu L1", "Cu L2", "Cu L3", "Fe L1", "Fe L2",
                                        "Fe L3"}));
    ASSERT_EQ(model.groupElement.size(), groups.size());
    EXPECT_EQ(model.groupElement[0], 1);
    EXPECT_EQ(model.groupElement[1], 0);
    EXPECT_EQ(model.tables.size(), 2u);
    for (const LineGroup& g : groups) {
        for (float intensity : g.lineIntensities) EXPECT_GT(intensity, 0.0f) << g.element.symbol();
    }
}

TEST(LineModel, EmptyListAndUnreachableEdges) {
    const MeasurementConditions c = probeConditions();
    LineModel model;
    std::vector<LineGroup> groups{LineGroup(XrayEdge(Element(26), 0))};
    buildLineModel({}, c.minEnergyEv, c, groups, model);
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(model.tables.empty());
    // Silicon's only line-bearing edge (K, 1839 eV) at a lowest energy of 2000 eV.
    buildLineModel({14}, 2000.0f, c, groups, model);
    EXPECT_TRUE(groups.empty());
}

TEST(LineModel, CascadeReachesL3ButNotK) {
    MeasurementConditions c = probeConditions();
    c.tube = XrayTube(Element(74), 50.0f, 70.0f, -20.0f, 0.125f, 0.1f);
    LineModel model;
    std::vector<LineGroup> groups;
    buildLineModel({82}, c.minEnergyEv, c, groups, model);

    // Primary alone, group by group, with the model's own grid.
    const XrayXsectTable& table = model.tables[0];
    std::vector<float> tau, mu;
    for (float e : model.gridEnergies) mu.push_back(table.totalAttenuation(e));
    for (const LineGroup& g : groups) {
        if (g.edgeIndex != 0 && g.edgeIndex != 3) continue;
        edgePhotoAbsorption(g, table, model.gridEnergies, tau);
        const float e = g.lineEnergies[0];
        const float primary = primaryIntensity(g, tau, 1.0f, model.gridEnergies,
                                               model.gridIntensities, table.totalAttenuation(e), mu,
                                               model.sin1, model.sin2, model.geometryFactor) *
                              detectedFraction(model, e);
        if (g.edgeIndex == 0) {
            EXPECT_FLOAT_EQ(g.lineIntensities[0], primary);
        } else {
            EXPECT_GT(g.lineIntensities[0], 1.05f * primary);
        }
    }
}

TEST(LineModel, ZeroAnglesClampTheSines) {
    LineModel model;
    std::vector<LineGroup> groups;
    const MeasurementConditions c = probeConditions(0.0f, 0.0f);
    buildLineModel({26}, c.minEnergyEv, c, groups, model);
    EXPECT_EQ(model.sin1, 1e-6f);
    EXPECT_EQ(model.sin2, 1e-6f);
    EXPECT_TRUE(std::isfinite(model.geometryFactor));
}

TEST(LineModel, WithoutGasOrWindowOnlyTheDetectorWeighs) {
    const MeasurementConditions c = probeConditions(45.0f, 45.0f, 0.0f, 0.0f);
    LineModel model;
    std::vector<LineGroup> groups;
    buildLineModel({26}, c.minEnergyEv, c, groups, model);
    for (const LineGroup& g : groups) {
        for (float e : g.lineEnergies)
            EXPECT_EQ(detectedFraction(model, e), model.detector.efficiency(e));
    }
}

TEST(LineModel, DefaultConditionsGiveZeroIntensities) {
    const AnalysisState fresh;
    LineModel model;
    std::vector<LineGroup> groups;
    buildLineModel({26, 47}, 0.0f, fresh.conditions, groups, model);
    EXPECT_TRUE(model.gridEnergies.empty());
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front().element.z, 47);  // no voltage: every edge, Ag K first
    for (const LineGroup& g : groups) {
        for (float intensity : g.lineIntensities) EXPECT_EQ(intensity, 0.0f);
    }
}

// Every line, primary, cascade and secondary, is linear in the excitation.
TEST(LineModel, OpticTransmissionScalesTheExcitation) {
    const MeasurementConditions plain = probeConditions();
    const std::vector<int> chromiumSteel{24, 26, 28};
    const std::vector<float> composition{0.2f, 0.7f, 0.1f};
    const auto modelled = [&](const MeasurementConditions& c, std::vector<LineGroup>& pure,
                              std::vector<LineGroup>& mixed) {
        LineModel model;
        buildLineModel(chromiumSteel, c.minEnergyEv, c, pure, model);
        computeLineIntensities(model, composition, mixed);
    };
    std::vector<LineGroup> pure, mixed;
    modelled(plain, pure, mixed);

    MeasurementConditions half = plain;
    half.optic = {{1000.0f, 2000.0f}, {0.5f, 0.5f}};
    std::vector<LineGroup> halfPure, halfMixed;
    modelled(half, halfPure, halfMixed);
    ASSERT_EQ(halfPure.size(), pure.size());
    ASSERT_EQ(halfMixed.size(), mixed.size());
    for (std::size_t g = 0; g < pure.size(); ++g) {
        for (std::size_t k = 0; k < pure[g].lineIntensities.size(); ++k) {
            EXPECT_NEAR(halfPure[g].lineIntensities[k], 0.5f * pure[g].lineIntensities[k],
                        1e-6f * pure[g].lineIntensities[k]);
            EXPECT_NEAR(halfMixed[g].lineIntensities[k], 0.5f * mixed[g].lineIntensities[k],
                        1e-6f * mixed[g].lineIntensities[k]);
        }
    }

    // A step at 7 keV, between the Cr K and the Fe K edge: Cr K keeps part of its
    // excitation, no photon reaches the sample that could ionise Fe K or Ni K.
    MeasurementConditions step = plain;
    step.optic = {{6999.0f, 7001.0f}, {1.0f, 0.0f}};
    std::vector<LineGroup> stepPure, stepMixed;
    modelled(step, stepPure, stepMixed);
    int above = 0, below = 0;
    for (std::size_t g = 0; g < stepPure.size(); ++g) {
        const float edge = stepPure[g].edge().edgeEnergy();
        for (std::size_t k = 0; k < stepPure[g].lineIntensities.size(); ++k) {
            if (edge > 7001.0f) {
                ++above;
                EXPECT_EQ(stepPure[g].lineIntensities[k], 0.0f) << groupNames(stepPure)[g];
                EXPECT_EQ(stepMixed[g].lineIntensities[k], 0.0f) << groupNames(stepPure)[g];
            } else {
                ++below;
                EXPECT_GT(stepPure[g].lineIntensities[k], 0.0f) << groupNames(stepPure)[g];
                EXPECT_LT(stepPure[g].lineIntensities[k], pure[g].lineIntensities[k]);
            }
        }
    }
    EXPECT_GT(above, 0);
    EXPECT_GT(below, 0);
}

}  // namespace
}  // namespace assay
