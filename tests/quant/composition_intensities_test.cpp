#include "quant/composition_intensities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/line_kernels.h"
#include "model/model_fixture.h"

namespace assay {
namespace {

using testing::probeConditions;

struct Model {
    LineModel model;
    std::vector<LineGroup> pure;

    explicit Model(const std::vector<int>& elements,
                   const MeasurementConditions& c = probeConditions()) {
        buildLineModel(elements, c.minEnergyEv, c, pure, model);
    }

    std::vector<LineGroup> intensities(const std::vector<float>& composition) const {
        std::vector<LineGroup> groups;
        computeLineIntensities(model, composition, groups);
        return groups;
    }
};

const LineGroup& groupOf(const std::vector<LineGroup>& groups, int z, int edgeIndex) {
    for (const LineGroup& g : groups) {
        if (g.element.z == z && g.edgeIndex == edgeIndex) return g;
    }
    throw std::runtime_error("no such group");
}

TEST(ComputeLineIntensities, WrongLengthIsReportedOnStandardOutput) {
    const Model m({26, 24});
    ::testing::internal::CaptureStdout();
    const std::vector<LineGroup> groups = m.intensities({1.0f});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Bad Element list   1  2\n");
    EXPECT_TRUE(groups.empty());
}

TEST(ComputeLineIntensities, PureElementKLinesMatchTheLineModel) {
    const Model m({26});
    const std::vector<LineGroup> groups = m.intensities({1.0f});
    ASSERT_EQ(groups.size(), m.pure.size());
    EXPECT_EQ(groups[0].edgeIndex, 0);
    for (int k = 0; k < groups[0].lineCount; ++k) {
        EXPECT_FLOAT_EQ(groups[0].lineIntensities[k], m.pure[0].lineIntensities[k]);
    }
}

TEST(ComputeLineIntensities, EnhancementThresholdsAreComparedInDouble) {
    // 0.0001f lies just below 0.0001: a certificate's 0.0001 of chromium is not
    // enhanced, the next float above it is (iron at 100 times as much).
    const Model m({26, 24, 8});
    const float atThreshold = 0.0001f;
    const float justAbove = std::nextafter(atThreshold, 1.0f);
    const std::vector<LineGroup> at = m.intensities({0.01f, atThreshold, 0.9899f});
    const std::vector<LineGroup> above = m.intensities({0.01f, justAbove, 0.9899f});
    const double perFractionAt = groupOf(at, 24, 0).lineIntensities[2] / atThreshold;
    const double perFractionAbove = groupOf(above, 24, 0).lineIntensities[2] / justAbove;
    EXPECT_GT(perFractionAbove, 1.002 * perFractionAt);
}

TEST(ComputeLineIntensities, IronEnhancesChromiumNotTheReverse) {
    const Model m({26, 24});
    const std::vector<LineGroup> alloy = m.intensities({0.7f, 0.3f});
    // Chromium below 1/100 of iron is never enhanced, so at 0.0069 against 0.7 its
    // K lines carry primary excitation only; at 0.0071 iron's K lines add to them.
    const std::vector<LineGroup> below = m.intensities({0.7f, 0.0069f});
    const std::vector<LineGroup> above = m.intensities({0.7f, 0.0071f});
    const float perFractionBelow = groupOf(below, 24, 0).lineIntensities[2] / 0.0069f;
    const float perFractionAbove = groupOf(above, 24, 0).lineIntensities[2] / 0.0071f;
    EXPECT_GT(perFractionAbove, 1.1f * perFractionBelow);

    // Iron gets nothing from chromium (Cr K lines lie below the Fe K edge): its
    // K-L3 line is the primary excitation alone.
    const LineModel& lm = m.model;
    const std::vector<float> composition{0.7f, 0.3f};
    std::vector<float> tau, mu;
    for (float e : lm.gridEnergies) mu.push_back(sampleAttenuation(lm.tables, composition, e));
    const LineGroup& feK = groupOf(alloy, 26, 0);
    edgePhotoAbsorption(feK, lm.tables[0], lm.gridEnergies, tau);
    const float e = feK.lineEnergies[2];
    const float primaryOnly = primaryIntensity(feK, tau, 0.7f, lm.gridEnergies, lm.gridIntensities,
                                               sampleAttenuation(lm.tables, composition, e), mu,
                                               lm.sin1, lm.sin2, lm.geometryFactor) *
                              detectedFraction(lm, e);
    EXPECT_FLOAT_EQ(feK.lineIntensities[2], primaryOnly);

    // An element at fraction 0 is never evaluated.
    const std::vector<LineGroup> noIron = m.intensities({0.0f, 0.3f});
    EXPECT_EQ(groupOf(noIron, 26, 0).lineIntensities[2], 0.0f);
}

TEST(ComputeLineIntensities, FractionsSummingToTwoDoubleThePrimary) {
    const Model m({29});
    const std::vector<LineGroup> one = m.intensities({1.0f});
    const std::vector<LineGroup> two = m.intensities({2.0f});
    EXPECT_FLOAT_EQ(two[0].lineIntensities[2], 2.0f * one[0].lineIntensities[2]);
    EXPECT_FLOAT_EQ(sampleAttenuation(m.model.tables, {2.0f}, 8000.0f),
                    sampleAttenuation(m.model.tables, {1.0f}, 8000.0f));
}

TEST(ComputeLineIntensities, IronSignalFallsInHeavierMatrices) {
    // Fe K-L3 per unit iron fraction in carbon, aluminium, titanium and lead
    // matrices (none of whose lines can excite iron much: copper or nickel would).
    auto perFraction = [](int matrixZ) {
        const Model m({26, matrixZ});
        const std::vector<LineGroup> g = m.intensities({0.1f, 0.9f});
        return groupOf(g, 26, 0).lineIntensities[2] / 0.1f;
    };
    const float inCarbon = perFraction(6);
    const float inAluminium = perFraction(13);
    const float inTitanium = perFraction(22);
    const float inLead = perFraction(82);
    EXPECT_GT(inCarbon, inAluminium);
    EXPECT_GT(inAluminium, inTitanium);
    EXPECT_GT(inTitanium, inLead);
}

TEST(ComputeLineIntensities, ThickerWindowsCostLightElementsMore) {
    auto ratio = [](float windowUm) {
        const Model m({14, 29}, probeConditions(45.0f, 45.0f, 5.0f, windowUm));
        const std::vector<LineGroup> g = m.intensities({0.5f, 0.5f});
        return groupOf(g, 14, 0).lineIntensities[2] / groupOf(g, 29, 0).lineIntensities[2];
    };
    EXPECT_LT(ratio(50.0f), 0.8f * ratio(4.0f));
}

// The reordered sums must give the classic intensities to rounding for every
// kind of excitation: K and L enhancement, Coster-Kronig cascades, elements
// below the enhancement thresholds and absent ones. One object serves the whole
// table in turn, as quantification's passes use it.
TEST(CompositionIntensities, AgreeWithTheClassicSumsToRounding) {
    const Model m({24, 25, 26, 28, 42, 82, 8});
    CompositionIntensities reordered(m.model);
    const std::vector<std::vector<float>> compositions = {
        {0.18f, 0.016f, 0.65f, 0.12f, 0.023f, 0.002f, 0.0f},
        {0.0001f, 0.0002f, 0.02f, 0.3f, 0.0f, 0.5f, 0.1f},
        {0.01f, 0.0f, 0.0f, 0.0f, 0.4f, 0.05f, 0.54f},
        {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
    };
    std::vector<LineGroup> fast;
    for (const std::vector<float>& c : compositions) {
        const std::vector<LineGroup> classic = m.intensities(c);
        reordered.compute(c, fast);
        ASSERT_EQ(fast.size(), classic.size());
        for (std::size_t g = 0; g < classic.size(); ++g) {
            for (int k = 0; k < classic[g].lineCount; ++k) {
                const float want = classic[g].lineIntensities[static_cast<std::size_t>(k)];
                EXPECT_NEAR(fast[g].lineIntensities[static_cast<std::size_t>(k)], want,
                            2e-6f * std::fabs(want) + 1e-30f)
                    << "Z " << classic[g].element.z << " edge " << classic[g].edgeIndex << " line "
                    << k << " of composition " << (&c - compositions.data());
            }
        }
    }
    reordered.compute({1.0f}, fast);
    EXPECT_TRUE(fast.empty());
}

// Every line counts: in an iron of 0.7 % Mn (below 1/100 of the Fe, where the
// classic sums skip it) Fe K excites Mn K by a large share of Mn's signal, and
// where the thresholds let the pair in both sums agree. fisx (Debian
// python3-fisx) gives Mn K-L3's secondary over primary in Fe 99.3 / Mn 0.7 as
// 0.19 for a 20 keV beam at 45/45 degrees; a tube's continuum just above the
// Mn edge excites Mn directly and lowers the share, so we ask for 0.05 to 0.3.
TEST(CompositionIntensities, EveryLineEnhancesBelowTheClassicThresholds) {
    const Model m({26, 25});
    CompositionIntensities every(m.model, Enhancement::everyLine);
    std::vector<LineGroup> all;
    every.compute({0.993f, 0.007f}, all);
    const std::vector<LineGroup> classic = m.intensities({0.993f, 0.007f});
    const float withFe = groupOf(all, 25, 0).lineIntensities[2];
    const float primary = groupOf(classic, 25, 0).lineIntensities[2];
    EXPECT_GT(withFe / primary - 1.0f, 0.05f);
    EXPECT_LT(withFe / primary - 1.0f, 0.3f);
    every.compute({0.5f, 0.5f}, all);
    const std::vector<LineGroup> both = m.intensities({0.5f, 0.5f});
    EXPECT_NEAR(groupOf(all, 25, 0).lineIntensities[2], groupOf(both, 25, 0).lineIntensities[2],
                2e-6f * groupOf(both, 25, 0).lineIntensities[2]);
}

}  // namespace
}  // namespace assay
