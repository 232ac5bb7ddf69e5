#include "spectrum/identification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "interface/cond_quant.h"
#include "simulation/spectrum_synthesis.h"

namespace assay {
namespace {

// A 30 kV probe with the given anode and lowest energy.
AnalysisState probe(float anodeZ = 47.0f, float minEnergyEv = 1000.0f) {
    std::array<float, 16> values{anodeZ, 30.0f, 70.0f, 20.0f, 0.125f, 0.0f, 0.0f, 45.0f,
                                 45.0f,  0.01f, 5.0f,  1.0f,  1.0f,   2.0f, 4.0f, minEnergyEv};
    AnalysisState state;
    EXPECT_EQ(applyConditions(state, values.data()), 0);
    return state;
}

std::vector<float> spectrumOf(const AnalysisState& state, std::vector<int> z,
                              std::vector<float> fractions) {
    SynthesisSettings s;
    s.intensityScale = 2e-2f;
    s.backgroundPeakCounts = 500.0f;
    return synthesizeSpectrum(state.conditions, z, fractions, s).counts;
}

// identifyElements with the conditions and caches of one state.
std::int32_t identifyIn(AnalysisState& state, std::int32_t channelCount, const float* counts,
                        float offsetEv, float gainEv, float scale, ClassicIdentification& id) {
    return identifyElements(state.conditions, state.candidates, state.lineModels, channelCount,
                            counts, offsetEv, gainEv, scale, id);
}

bool found(const ClassicIdentification& id, int z) {
    return std::find(id.elementZ.begin(), id.elementZ.end(), z) != id.elementZ.end();
}

TEST(SpecId, ChecksRunInOrder) {
    AnalysisState state = probe();
    ClassicIdentification id;
    const std::vector<float> zeros(100, 0.0f);
    EXPECT_EQ(identifyIn(state, 0, zeros.data(), 0.0f, 20.0f, 1.0f, id), -201);
    EXPECT_EQ(identifyIn(state, 100, zeros.data(), 0.0f, 0.0f, 0.0f, id), -205);
    EXPECT_EQ(identifyIn(state, 100, zeros.data(), 0.0f, 20.0f, 0.0f, id), -206);
    EXPECT_EQ(identifyIn(state, 100, zeros.data(), 0.0f, 20.0f, 1.0f, id), -502);
}

TEST(SpecId, CandidateCacheFollowsTheConditions) {
    AnalysisState state = probe();
    const std::vector<float> counts = spectrumOf(state, {26}, {1.0f});
    ClassicIdentification id;
    ASSERT_EQ(identifyIn(state, 2048, counts.data(), 0.0f, 20.0f, 2e-2f, id), 0);
    EXPECT_FLOAT_EQ(state.candidates.tubeKvKey, 30.0f);
    // Unchanged conditions: the (tampered) list is used as it is.
    state.candidates.candidateZ.assign(1, 29);
    state.candidates.candidateEnergies.assign(1, id.peaks.front().energy);
    ASSERT_EQ(identifyIn(state, 2048, counts.data(), 0.0f, 20.0f, 2e-2f, id), 0);
    EXPECT_EQ(state.candidates.candidateZ.size(), 1u);
    // A new lowest energy rebuilds it.
    state.conditions.minEnergyEv = 1500.0f;
    ASSERT_EQ(identifyIn(state, 2048, counts.data(), 0.0f, 20.0f, 2e-2f, id), 0);
    EXPECT_GT(state.candidates.candidateZ.size(), 100u);
    EXPECT_EQ(state.candidates.minEnergyKeyEv, 1500.0f);
}

TEST(SpecId, TubeVoltageKeyIsTheDoubleProductStoredAsFloat) {
    // kV = maxEnergyEv x 0.001 in double: exactly 30 for a 30 kV tube (the float
    // product lands 1 ulp high for 62 of the integer voltages 1..100).
    AnalysisState state = probe();
    const std::vector<float> counts = spectrumOf(state, {26}, {1.0f});
    ClassicIdentification id;
    for (float kv : {3.0f, 30.0f, 45.0f, 100.0f}) {
        state.conditions.tube.maxEnergyEv = kv * 1000.0f;
        ASSERT_EQ(identifyIn(state, 2048, counts.data(), 0.0f, 20.0f, 2e-2f, id), 0);
        EXPECT_EQ(state.candidates.tubeKvKey, kv) << kv << " kV";
    }
}

TEST(SpecId, MatchWindowIsStrictlyBelow70Ev) {
    AnalysisState state = probe();
    const std::vector<float> counts = spectrumOf(state, {26}, {1.0f});
    ClassicIdentification first;
    ASSERT_EQ(identifyIn(state, 2048, counts.data(), 0.0f, 20.0f, 2e-2f, first), 0);
    const auto strongest = std::max_element(
        first.peaks.begin(), first.peaks.end(),
        [](const PeakRecord& a, const PeakRecord& b) { return a.intensity < b.intensity; });
    const float peakEv = strongest->energy;
    auto identifiedWithCandidateAt = [&](float distanceEv) {
        float candidate = peakEv + distanceEv;
        while (std::fabs(candidate - peakEv) < distanceEv)
            candidate = std::nextafter(candidate, 1e9f);
        state.candidates.candidateZ.assign(1, 26);
        state.candidates.candidateEnergies.assign(1, candidate);
        ClassicIdentification id;
        EXPECT_EQ(identifyIn(state, 2048, counts.data(), 0.0f, 20.0f, 2e-2f, id), 0);
        return found(id, 26);
    };
    EXPECT_TRUE(identifiedWithCandidateAt(69.9f));
    EXPECT_FALSE(identifiedWithCandidateAt(70.0f));
}

TEST(SpecId, AnodeAndTheTubeLineRegionAreNeverReported) {
    // Silver under a silver tube: its L lines match, but the anode is excluded.
    AnalysisState silverTube = probe(47.0f);
    const std::vector<float> silver = spectrumOf(silverTube, {47, 26}, {0.5f, 0.5f});
    ClassicIdentification id;
    ASSERT_EQ(identifyIn(silverTube, 2048, silver.data(), 0.0f, 20.0f, 2e-2f, id), 0);
    EXPECT_FALSE(found(id, 47));
    EXPECT_TRUE(found(id, 26));
    AnalysisState molybdenumTube = probe(42.0f);
    const std::vector<float> silverAgain = spectrumOf(molybdenumTube, {47, 26}, {0.5f, 0.5f});
    ASSERT_EQ(identifyIn(molybdenumTube, 2048, silverAgain.data(), 0.0f, 20.0f, 2e-2f, id), 0);
    EXPECT_TRUE(found(id, 47));

    // Rhodium's K lines (20.2 keV) lie in the excluded region; above its L edges
    // nothing else can identify it.
    AnalysisState highCut = probe(47.0f, 3500.0f);
    const std::vector<float> rhodium = spectrumOf(highCut, {45, 26}, {0.5f, 0.5f});
    ASSERT_EQ(identifyIn(highCut, 2048, rhodium.data(), 0.0f, 20.0f, 2e-2f, id), 0);
    EXPECT_FALSE(found(id, 45));
    EXPECT_TRUE(std::any_of(id.peaks.begin(), id.peaks.end(), [](const PeakRecord& p) {
        return std::fabs(p.energy - 20200.0f) < 150.0f;
    }));
}

TEST(SpecId, NoCandidatesStillReportsPeaksAndBackground) {
    AnalysisState state = probe();
    const std::vector<float> counts = spectrumOf(state, {26}, {1.0f});
    ClassicIdentification id;
    ASSERT_EQ(identifyIn(state, 2048, counts.data(), 0.0f, 20.0f, 2e-2f, id), 0);
    state.candidates.candidateZ.clear();
    state.candidates.candidateEnergies.clear();
    ASSERT_EQ(identifyIn(state, 2048, counts.data(), 0.0f, 20.0f, 2e-2f, id), 0);
    EXPECT_TRUE(id.elementZ.empty());
    EXPECT_FALSE(id.peaks.empty());
    EXPECT_EQ(id.fittedSpectrum, id.background);
}

TEST(SpecId, ShortAndBrokenSpectraDoNotCrash) {
    AnalysisState state = probe();
    ClassicIdentification id;
    const float nan = std::nanf("");
    const std::vector<std::vector<float>> inputs{
        {5.0f}, {1.0f, 2.0f}, {nan, 3.0f, nan}, {-1.0f, 4.0f, 2.0f, 1.0f}};
    for (const auto& counts : inputs) {
        const std::int32_t code = identifyIn(state, static_cast<std::int32_t>(counts.size()),
                                             counts.data(), 0.0f, 20.0f, 1.0f, id);
        EXPECT_TRUE(code == 0 || code == -502 || code <= -1000) << code;
    }
    const std::vector<float> counts(64, 10.0f);
    for (float gain : {1e-30f, 1e30f}) {
        EXPECT_GE(identifyIn(state, 64, counts.data(), 0.0f, gain, 1.0f, id), -1100);
    }
}

}  // namespace
}  // namespace assay
