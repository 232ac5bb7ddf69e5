#include "interface/cond_quant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "interface/condition_arrays.h"

namespace assay {
namespace {

using testing::validConditions;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Everything a later analysis can see of the conditions.
std::vector<double> fingerprint(const MeasurementConditions& c) {
    std::vector<double> f{static_cast<double>(c.tube.configured),
                          static_cast<double>(c.tube.anode.z),
                          c.tube.maxEnergyEv,
                          c.tube.sinElectronAngle,
                          c.tube.sinTakeoffAngle,
                          c.tube.windowMassThickness,
                          c.tube.targetMassThickness,
                          static_cast<double>(c.tube.transmissionTarget),
                          static_cast<double>(c.hasFilter),
                          static_cast<double>(c.filterElement.z),
                          c.filterThicknessUm,
                          c.incidenceAngleDeg,
                          c.exitAngleDeg,
                          c.solidAngleSr,
                          c.medium.density,
                          c.medium.primaryPathCm,
                          c.medium.secondaryPathCm,
                          c.window.massThickness,
                          c.detector.fwhmRef,
                          c.detector.windowMassThickness,
                          c.detector.deadLayerMassThickness,
                          c.detector.crystalMassThickness,
                          c.minEnergyEv};
    for (const Element& e : c.medium.elements) f.push_back(e.z);
    for (const Element& e : c.window.elements) f.push_back(e.z + 1000);
    f.push_back(static_cast<double>(c.medium.tables.size() + 100 * c.window.tables.size()));
    return f;
}

MeasurementConditions applied(std::array<float, 16> values, std::int32_t expectedCode = 0) {
    AnalysisState state;
    EXPECT_EQ(applyConditions(state, values.data()), expectedCode);
    return state.conditions;
}

std::array<float, 16> with(std::initializer_list<std::pair<int, float>> changes) {
    auto values = validConditions();
    for (auto [index, value] : changes) values[static_cast<std::size_t>(index)] = value;
    return values;
}

TEST(CondQuant, InstallsTheInstrument) {
    const MeasurementConditions c = applied(validConditions());
    EXPECT_TRUE(c.tube.configured);
    EXPECT_TRUE(c.tube.transmissionTarget);
    EXPECT_EQ(c.tube.anode.z, 47);
    EXPECT_EQ(c.tube.maxEnergyEv, 30000.0f);
    EXPECT_FLOAT_EQ(c.tube.targetMassThickness, 10.48f * 0.1f * 0.0001f);
    EXPECT_FALSE(c.hasFilter);
    EXPECT_EQ(c.filterThicknessUm, 0.0f);
    EXPECT_EQ(c.solidAngleSr, 0.01f);
    EXPECT_EQ(c.medium.elements.size(), 3u);  // air
    EXPECT_EQ(c.window.elements.size(), 3u);  // polymer
    EXPECT_EQ(c.detector.fwhmRef, 250.0f);
    EXPECT_FLOAT_EQ(c.detector.crystalMassThickness, 2.32f * 0.5f * 0.1f);
    EXPECT_EQ(c.minEnergyEv, 1000.0f);
}

TEST(CondQuant, TruncationAndCodeMapping) {
    EXPECT_EQ(applied(with({{kAnodeZ, 26.9f}})).tube.anode.z, 26);
    EXPECT_EQ(applied(with({{kAnodeZ, 103.5f}})).tube.anode.z, 103);

    const MeasurementConditions halfFilter =
        applied(with({{kFilterZ, 0.5f}, {kFilterThicknessUm, 50.0f}}));
    EXPECT_FALSE(halfFilter.hasFilter);
    EXPECT_EQ(halfFilter.filterThicknessUm, 0.0f);
    EXPECT_EQ(halfFilter.filterElement.z, 1);
    const MeasurementConditions lawrencium =
        applied(with({{kFilterZ, 103.0f}, {kFilterThicknessUm, 5.0f}}));
    EXPECT_TRUE(lawrencium.hasFilter);
    EXPECT_EQ(lawrencium.filterElement.z, 103);
    EXPECT_EQ(lawrencium.filterThicknessUm, 5.0f);

    EXPECT_EQ(applied(with({{kMediumCode, 5.9f}})).medium.density, 0.00122f);
    for (float noGas : {6.0f, 1.0f, 0.0f, -3.0f, kNaN}) {
        EXPECT_EQ(applied(with({{kMediumCode, noGas}})).medium.density, 0.0f) << noGas;
    }
    EXPECT_EQ(applied(with({{kPrimaryPathCm, 0.0f}, {kSecondaryPathCm, 0.0f}})).medium.density,
              0.0f);
    EXPECT_EQ(applied(with({{kMediumCode, 2.0f}})).medium.elements.front().z, 2);

    EXPECT_EQ(applied(with({{kWindowMaterialCode, 1.7f}})).window.elements.front().z, 5);
    for (float polymer : {0.0f, 2.0f, -1.0f}) {
        EXPECT_EQ(applied(with({{kWindowMaterialCode, polymer}})).window.elements.front().z, 1);
    }
    EXPECT_EQ(applied(with({{kWindowThicknessUm, 0.0f}, {kWindowMaterialCode, 1.0f}}))
                  .window.massThickness,
              0.0f);
}

TEST(CondQuant, FailuresLeaveThePreviousConditions) {
    AnalysisState state;
    auto first = validConditions();
    ASSERT_EQ(applyConditions(state, first.data()), 0);
    const std::vector<double> before = fingerprint(state.conditions);
    const std::pair<int, std::int32_t> failures[] = {{kAnodeZ, -100},
                                                     {kTubeKv, -101},
                                                     {kElectronAngleDeg, -102},
                                                     {kTakeoffAngleDeg, -103},
                                                     {kTubeWindowMm, -104},
                                                     {kFilterZ, -105},
                                                     {kFilterThicknessUm, -106},
                                                     {kIncidenceAngleDeg, -107},
                                                     {kExitAngleDeg, -108},
                                                     {kSolidAngleSr, -109},
                                                     {kPrimaryPathCm, -111},
                                                     {kSecondaryPathCm, -112},
                                                     {kWindowThicknessUm, -114}};
    for (auto [index, code] : failures) {
        // Other fields differ too, so a partial install would show.
        auto values =
            with({{kAnodeZ, 29.0f}, {kTubeKv, 45.0f}, {kMediumCode, 2.0f}, {kMinEnergyEv, 5.0f}});
        values[static_cast<std::size_t>(index)] = -1.0f;
        EXPECT_EQ(applyConditions(state, values.data()), code) << index;
        EXPECT_EQ(fingerprint(state.conditions), before) << index;
    }
}

TEST(CondQuant, NegativeLowestEnergyInstallsTheRest) {
    AnalysisState state;
    auto first = validConditions();
    ASSERT_EQ(applyConditions(state, first.data()), 0);
    auto second = with({{kAnodeZ, 42.0f}, {kSolidAngleSr, 0.5f}, {kMinEnergyEv, -1.0f}});
    EXPECT_EQ(applyConditions(state, second.data()), -115);
    EXPECT_EQ(state.conditions.tube.anode.z, 42);
    EXPECT_EQ(state.conditions.solidAngleSr, 0.5f);
    EXPECT_EQ(state.conditions.minEnergyEv, 1000.0f);
    second[kMinEnergyEv] = kNaN;
    EXPECT_EQ(applyConditions(state, second.data()), -115);
}

TEST(CondQuant, RepeatingACallChangesNothing) {
    AnalysisState once, twice;
    auto values = validConditions();
    ASSERT_EQ(applyConditions(once, values.data()), 0);
    ASSERT_EQ(applyConditions(twice, values.data()), 0);
    ASSERT_EQ(applyConditions(twice, values.data()), 0);
    EXPECT_EQ(fingerprint(once.conditions), fingerprint(twice.conditions));
}

TEST(CondQuant, DefaultsBeforeTheFirstCall) {
    const AnalysisState state;
    const MeasurementConditions& c = state.conditions;
    EXPECT_FALSE(c.tube.configured);
    EXPECT_EQ(c.detector.fwhmRef, 280.0f);
    EXPECT_FLOAT_EQ(c.detector.windowMassThickness, 1.845f * 25.0f * 0.0001f);
    EXPECT_EQ(c.medium.density, 0.0f);
    EXPECT_EQ(c.window.massThickness, 0.0f);
    EXPECT_EQ(c.minEnergyEv, 0.0f);
    EXPECT_TRUE(state.candidates.candidateEnergies.empty());
}

}  // namespace
}  // namespace assay
