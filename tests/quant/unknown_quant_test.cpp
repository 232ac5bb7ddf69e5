#include "quant/unknown_quant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "interface/cond_quant.h"
#include "interface/condition_arrays.h"
#include "quant/standards_store.h"
#include "simulation/spectrum_synthesis.h"

namespace assay {
namespace {

// A chromium-iron alloy under the shared probe conditions, with its true background.
struct Alloy {
    AnalysisState state;
    SynthesizedSpectrum spectrum;
    std::vector<float> background;

    Alloy() {
        auto values = testing::validConditions();
        applyConditions(state, values.data());
        SynthesisSettings s;
        s.intensityScale = 2e-2f;
        s.backgroundPeakCounts = 500.0f;
        spectrum = synthesizeSpectrum(state.conditions, {24, 26}, {0.3f, 0.7f}, s);
    }

    struct Result {
        std::int32_t code;
        std::vector<float> fractions, uncertainty, lineSums, rsdCopy, amounts, rsd, fitted;
    };

    Result quantify(std::vector<std::int32_t> z, std::vector<float> oxygen,
                    std::vector<float> start, OxygenRule rule = OxygenRule::legacy) {
        Result r;
        r.fractions = start;
        for (auto* v : {&r.uncertainty, &r.lineSums, &r.rsdCopy, &r.amounts, &r.rsd})
            v->assign(z.size(), -1.0f);
        r.fitted.assign(spectrum.counts.size(), -1.0f);
        const std::int32_t n = static_cast<std::int32_t>(z.size());
        const UnknownInput in{static_cast<std::int32_t>(spectrum.counts.size()),
                              spectrum.counts.data(),
                              0.0f,
                              20.0f,
                              2e-2f,
                              spectrum.background.data(),
                              &n,
                              z.data(),
                              oxygen.data()};
        const UnknownOutput out{r.fractions.data(), r.uncertainty.data(), r.lineSums.data(),
                                r.rsdCopy.data(),   r.amounts.data(),     r.rsd.data(),
                                r.fitted.data()};
        r.code = quantifyUnknown(state.conditions, state.lineModels, state.standards, in, out,
                                 nullptr, rule);
        return r;
    }

    void addStandard(std::vector<std::int32_t> z, std::vector<float> coefficients) {
        const std::vector<float> fractions(z.size(), 0.5f), uncertainties(z.size(), 0.01f);
        ASSERT_EQ(registerStandard(state.standards, static_cast<std::int32_t>(z.size()), z.data(),
                                   fractions.data(), coefficients.data(), uncertainties.data(), 9),
                  0);
    }
};

TEST(QuantifyUnknown, StandardlessRecoversTheAlloy) {
    Alloy alloy;
    const auto r = alloy.quantify({24, 26}, {0.0f, 0.0f}, {0.0f, -1.0f});  // both start at 0.001
    ASSERT_EQ(r.code, 0);
    EXPECT_NEAR(r.fractions[0], 0.3f, 0.006f);
    EXPECT_NEAR(r.fractions[1], 0.7f, 0.014f);
    EXPECT_NEAR(r.fractions[0] + r.fractions[1], 1.0f, 1e-5f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(r.uncertainty[i], std::sqrt(r.rsd[i] * r.rsd[i] + 0.0001f));
        EXPECT_EQ(r.rsdCopy[i], r.rsd[i]);
        EXPECT_GT(r.lineSums[i], 0.0f);
    }
}

TEST(QuantifyUnknown, CalibrationFactorsFromTheStore) {
    Alloy alloy;
    alloy.addStandard({26}, {1.0f});
    alloy.addStandard({26, 30}, {1.2f, 5.0f});
    const auto r = alloy.quantify({24, 26}, {0.0f, 0.0f}, {0.3f, 0.7f});
    ASSERT_EQ(r.code, 0);
    // Iron: mean 1.1, spread sqrt(0.01) / 1.1. Chromium has no record: the mean
    // of every match (1.1) and no spread.
    const float ironSpread = 0.1f / 1.1f;
    EXPECT_NEAR(r.uncertainty[1],
                std::sqrt(r.rsd[1] * r.rsd[1] + ironSpread * ironSpread + 0.0001f), 1e-6f);
    EXPECT_FLOAT_EQ(r.uncertainty[0], std::sqrt(r.rsd[0] * r.rsd[0] + 0.0001f));
    // Equal factors for both analytes leave the normalised result as standardless.
    Alloy plain;
    const auto standardless = plain.quantify({24, 26}, {0.0f, 0.0f}, {0.3f, 0.7f});
    EXPECT_NEAR(r.fractions[0], standardless.fractions[0], 1e-4f);
}

TEST(QuantifyUnknown, BoundOxygenTakesItsShare) {
    Alloy alloy;
    const auto r = alloy.quantify({24, 26}, {1.5f, 1.5f}, {0.3f, 0.7f});
    ASSERT_EQ(r.code, 0);
    const double oxygen = 1.5 * r.fractions[0] * 16.0 / (51.996 + 16.0) +
                          1.5 * r.fractions[1] * 16.0 / (55.847 + 16.0);
    EXPECT_NEAR(r.fractions[0] + r.fractions[1] + oxygen, 1.0, 1e-4);
    EXPECT_LT(r.fractions[0] + r.fractions[1], 0.8f);
}

TEST(QuantifyUnknown, StoichiometricOxygenIsBoundByAtoms) {
    Alloy alloy;
    const auto r = alloy.quantify({24, 26}, {1.5f, 1.5f}, {0.3f, 0.7f}, OxygenRule::stoichiometric);
    ASSERT_EQ(r.code, 0);
    // Cr2O3 and Fe2O3: 1.5 O of 15.999 g/mol per metal atom of A g/mol.
    const double oxygen = 1.5 * r.fractions[0] * 15.999 / Element(24).atomicWeight() +
                          1.5 * r.fractions[1] * 15.999 / Element(26).atomicWeight();
    EXPECT_NEAR(r.fractions[0] + r.fractions[1] + oxygen, 1.0, 1e-4);
    const auto legacy = alloy.quantify({24, 26}, {1.5f, 1.5f}, {0.3f, 0.7f});
    // Per metal atom the legacy rule binds 16 / (A + 16) of its mass instead of 24 / A.
    EXPECT_LT(r.fractions[0] + r.fractions[1], legacy.fractions[0] + legacy.fractions[1] - 0.05f);
    // No atomic weight (Md), no atoms to count.
    EXPECT_EQ(alloy.quantify({24, 101}, {0.0f, 1.0f}, {0.3f, 0.7f}, OxygenRule::stoichiometric)
                  .code,
              -313);
}

TEST(QuantifyUnknown, ChecksAndFailuresWriteNothing) {
    Alloy alloy;
    EXPECT_EQ(alloy.quantify({}, {}, {}).code, -308);
    const auto badZ = alloy.quantify({24, 104}, {0.0f, 0.0f}, {0.3f, 0.7f});
    EXPECT_EQ(badZ.code, -309);
    EXPECT_EQ(badZ.fractions, (std::vector<float>{0.3f, 0.7f}));
    EXPECT_EQ(badZ.fitted, std::vector<float>(alloy.spectrum.counts.size(), -1.0f));
    // Both K edges below the lowest energy: no line groups, so no modelled
    // counts; the first analyte in the list names the failure.
    alloy.state.conditions.minEnergyEv = 7200.0f;
    const auto noGroups = alloy.quantify({26, 24}, {0.0f, 0.0f}, {0.7f, 0.3f});
    EXPECT_EQ(noGroups.code, -1026);
    EXPECT_EQ(noGroups.fractions, (std::vector<float>{0.7f, 0.3f}));
}

}  // namespace
// An analyte no standard carries: the classic rule takes the mean of the other
// analytes' coefficients (so it depends on what else is listed, and is 1 alone);
// the engine's takes the mean of every stored coefficient, with their spread.
TEST(CalibrationOf, UncalibratedAnalytes) {
    const std::vector<StandardRecord> store{
        {{Element(24), Element(26)}, {0.2f, 0.8f}, {1.0f, 1.2f}, {0.01f, 0.01f}}};
    struct Case {
        std::vector<int> analytes;
        UncalibratedAnalytes rule;
        float nickel, spread;
    };
    const std::vector<Case> cases{
        {{28}, UncalibratedAnalytes::meanOfAnalytes, 1.0f, 0.0f},
        {{26, 28}, UncalibratedAnalytes::meanOfAnalytes, 1.2f, 0.0f},
        {{28}, UncalibratedAnalytes::meanOfStore, 1.1f, 0.1f / 1.1f},
        {{26, 28}, UncalibratedAnalytes::meanOfStore, 1.1f, 0.1f / 1.1f},
    };
    for (const Case& c : cases) {
        const Calibration cal = calibrationOf(store, c.analytes, c.rule);
        EXPECT_FLOAT_EQ(cal.factor.back(), c.nickel);
        EXPECT_NEAR(cal.spread.back(), c.spread, 1e-6);
        if (c.analytes.size() == 2) {
            EXPECT_FLOAT_EQ(cal.factor[0], 1.2f);
        }
    }
}

}  // namespace assay
