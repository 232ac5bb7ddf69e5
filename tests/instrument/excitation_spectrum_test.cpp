#include "instrument/excitation_spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace assay {
namespace {

struct Spectrum {
    std::vector<float> energies;
    std::vector<float> weights;
};

Spectrum build(const XrayTube& tube, float minEnergyEv, const std::vector<XrayEdge>& edges = {}) {
    Spectrum s{{1.0f}, {2.0f}};  // stale contents must be replaced
    buildExcitationSpectrum(edges, tube, minEnergyEv, s.energies, s.weights);
    return s;
}

XrayTube silverTube(float kv) { return XrayTube(Element(47), kv, 70.0f, -20.0f, 0.125f, 0.1f); }

bool isLineEnergy(const XrayTube& tube, float e) {
    std::vector<LineGroup> groups;
    tube.characteristicLines(groups);
    for (const LineGroup& g : groups) {
        if (std::find(g.lineEnergies.begin(), g.lineEnergies.end(), e) != g.lineEnergies.end())
            return true;
    }
    return false;
}

TEST(ExcitationSpectrum, UnconfiguredTubeGivesNothing) {
    const Spectrum s = build(XrayTube(), 0.0f);
    EXPECT_TRUE(s.energies.empty());
    EXPECT_TRUE(s.weights.empty());
}

TEST(ExcitationSpectrum, GridShape) {
    const XrayTube tube = silverTube(30.0f);
    const std::vector<XrayEdge> edges{XrayEdge(Element(26), 0), XrayEdge(Element(29), 0)};
    const Spectrum s = build(tube, 0.0f, edges);
    ASSERT_EQ(s.energies.size(), s.weights.size());
    ASSERT_GT(s.energies.size(), 10u);
    EXPECT_TRUE(std::is_sorted(s.energies.rbegin(), s.energies.rend()));
    EXPECT_EQ(s.energies.front(), 30000.0f);
    EXPECT_EQ(s.weights.front(), 0.0f);
    for (float e : {7112.0f - 0.5f, 7112.0f + 0.5f, 8979.0f - 0.5f, 8979.0f + 0.5f}) {
        EXPECT_NE(std::find(s.energies.begin(), s.energies.end(), e), s.energies.end()) << e;
    }
    for (float w : s.weights) EXPECT_GE(w, 0.0f);
    // minEnergyEv below 100 eV is raised to 100.
    const Spectrum s100 = build(tube, 100.0f, edges);
    EXPECT_EQ(s.energies, s100.energies);
    EXPECT_EQ(s.weights, s100.weights);
}

TEST(ExcitationSpectrum, EdgesOutsideTheRangeAddNoPoints) {
    const XrayTube tube = XrayTube(Element(42), 15.0f, 70.0f, -20.0f, 0.125f, 0.1f);
    const std::vector<XrayEdge> outside{XrayEdge(Element(47), 0)};  // 25.5 keV > 15 kV
    EXPECT_EQ(build(tube, 1000.0f, outside).energies, build(tube, 1000.0f).energies);
    const std::vector<XrayEdge> atLimit{XrayEdge(Element(26), 0)};
    const Spectrum s = build(tube, 7112.0f, atLimit);
    EXPECT_NE(std::find(s.energies.begin(), s.energies.end(), 7111.5f), s.energies.end());
}

TEST(ExcitationSpectrum, SilverTubeAt30KvLooksPhysical) {
    const XrayTube tube = silverTube(30.0f);
    const Spectrum s = build(tube, 0.0f);
    float peakEnergy = 0.0f;
    double peakDensity = -1.0;
    int lines = 0;
    for (std::size_t k = 0; k < s.energies.size(); ++k) {
        EXPECT_LE(s.energies[k], 30000.0f);
        if (isLineEnergy(tube, s.energies[k])) {
            ++lines;
            continue;
        }
        const double density =
            tube.continuumIntensity(s.energies[k]) *
            std::exp(-tube.windowTable.totalAttenuation(s.energies[k]) * tube.windowMassThickness);
        if (density > peakDensity) {
            peakDensity = density;
            peakEnergy = s.energies[k];
        }
    }
    // The window removes the soft end, the continuum falls towards the voltage.
    EXPECT_GT(peakEnergy, 3000.0f);
    EXPECT_LT(peakEnergy, 20000.0f);
    const auto emitted = [&](float e) {
        return tube.continuumIntensity(e) *
               std::exp(-tube.windowTable.totalAttenuation(e) * tube.windowMassThickness);
    };
    EXPECT_LT(emitted(1500.0f), 0.1 * peakDensity);
    EXPECT_GT(emitted(8000.0f), emitted(15000.0f));
    EXPECT_GT(emitted(15000.0f), emitted(25000.0f));
    EXPECT_GT(lines, 4);
    auto hasLineNear = [&](float e) {
        return std::any_of(s.energies.begin(), s.energies.end(), [&](float x) {
            return std::fabs(x - e) < 15.0f && isLineEnergy(tube, x);
        });
    };
    EXPECT_TRUE(hasLineNear(22163.0f));  // Ag K-L3
    EXPECT_TRUE(hasLineNear(2984.0f));   // Ag L3-M5
}

TEST(ExcitationSpectrum, WeakLinesAreLeftOut) {
    const XrayTube tube = silverTube(30.0f);
    const Spectrum s = build(tube, 0.0f);
    std::vector<LineGroup> groups;
    tube.characteristicLines(groups);
    double strongest = 0.0;
    for (const LineGroup& g : groups) {
        for (int j = 0; j < g.lineCount; ++j) {
            const float f = g.lineIntensities[static_cast<std::size_t>(j)] *
                            g.lineFractions[static_cast<std::size_t>(j)];
            const bool present =
                std::find(s.energies.begin(), s.energies.end(),
                          g.lineEnergies[static_cast<std::size_t>(j)]) != s.energies.end();
            if (f > strongest * 1e-6) {
                EXPECT_TRUE(present) << g.lineNames[static_cast<std::size_t>(j)];
                strongest = std::max(strongest, static_cast<double>(f));
            }
        }
    }
}

}  // namespace
}  // namespace assay

namespace assay {
namespace {

TEST(ExcitationSpectrum, NothingCutWithoutAWindow) {
    // Tungsten lines all lie above 1.7 keV, so the low end is pure continuum.
    const XrayTube tube(Element(74), 30.0f, 70.0f, -20.0f, 0.0f, 0.1f);
    std::vector<float> energies, weights;
    buildExcitationSpectrum({}, tube, 1000.0f, energies, weights);
    ASSERT_GE(energies.size(), 3u);
    EXPECT_EQ(energies.back(), 1000.0f);
    EXPECT_EQ(energies[energies.size() - 2], 1000.0f);
    EXPECT_EQ(weights.back(), 0.0f);
}

}  // namespace
}  // namespace assay
