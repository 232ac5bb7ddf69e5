// The engine's detector response: the resolution law and escape peaks it picks,
// what the simulator draws and what identification makes of it, negative
// counts and peaks below the lowest analysed energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/engine.h"

namespace assay {
namespace {

Engine engineWith(std::optional<float> fwhmAtMnKaEv, std::optional<bool> escapePeaks = {}) {
    InstrumentSettings s;
    s.detector.fwhmAtMnKaEv = fwhmAtMnKaEv;
    s.detector.escapePeaks = escapePeaks;
    Outcome<Engine> e = Engine::create(s);
    EXPECT_TRUE(e.ok()) << e.error().message;
    return std::move(e).value();
}

SpectrumView view(const std::vector<float>& counts) { return {counts, 0.0, 20.0, 0.02}; }

std::vector<int> elementsOf(const IdentifyResult& r) {
    std::vector<int> z;
    for (const IdentifiedElement& e : r.elements) z.push_back(e.z);
    return z;
}

bool has(const std::vector<int>& list, int z) {
    return std::find(list.begin(), list.end(), z) != list.end();
}

// A pure iron block at high counts: its escape peaks stand well above the noise.
std::vector<float> ironCounts(Engine& engine) {
    SynthesisSettings settings;
    settings.intensityScale = 0.5f;
    settings.backgroundPeakCounts = 2000.0f;
    settings.seed = 3;
    Outcome<SynthesizedSpectrum> s =
        engine.simulate(std::vector<StandardComponent>{{26, 1.0f, 0.0f}}, settings);
    EXPECT_TRUE(s.ok()) << s.error().message;
    return s.value().counts;
}

TEST(EngineDetector, ResponseFollowsTheGivenResolution) {
    const struct {
        std::optional<float> fwhm;
        std::optional<bool> escapes;
        ResolutionLaw law;
        bool escapePeaks;
    } cases[] = {
        {std::nullopt, std::nullopt, ResolutionLaw::classic, false},  // the classic probe
        {140.0f, std::nullopt, ResolutionLaw::fano, true},
        {140.0f, false, ResolutionLaw::fano, false},
        {std::nullopt, true, ResolutionLaw::classic, true},
    };
    for (const auto& c : cases) {
        const Engine engine = engineWith(c.fwhm, c.escapes);
        const XrayDetector& d = engine.conditions().detector;
        EXPECT_EQ(d.resolutionLaw, c.law);
        EXPECT_EQ(d.escapePeaks, c.escapePeaks);
        if (c.fwhm) {
            EXPECT_NEAR(d.fwhmAt(5895.0f), *c.fwhm, 1e-3f);
        }
    }
    InstrumentSettings sharp;
    sharp.detector.fwhmAtMnKaEv = 110.0f;  // sharper than silicon's charge statistics allow
    Outcome<Engine> e = Engine::create(sharp);
    ASSERT_FALSE(e.ok());
    EXPECT_NE(e.error().message.find("Fano limit"), std::string::npos) << e.error().message;
}

TEST(EngineDetector, SimulatedEscapePeaksAreDrawnAndNameNoElement) {
    Engine engine = engineWith(140.0f);
    const std::vector<float> counts = ironCounts(engine);
    // The Fe K-alpha escape near 6404 - 1740 eV stands above its surroundings.
    const auto at = [&](double ev) { return counts[static_cast<std::size_t>(ev / 20.0)]; };
    EXPECT_GT(at(4664.0), 3.0f * at(4400.0));

    Outcome<IdentifyResult> seen = engine.identify(view(counts));
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    const std::vector<int> z = elementsOf(seen.value());
    EXPECT_TRUE(has(z, 26));
    // Lines near the Fe K escapes (La L-alpha 4651, Cs L-beta 4620, Ce L-beta 5262 eV).
    for (const int artefact : {55, 56, 57, 58}) EXPECT_FALSE(has(z, artefact)) << artefact;

    // The same spectrum read by a detector without escape peaks must fit an element
    // there; its lone line, without the L pattern around it, keeps it only possible.
    Engine blind = engineWith(140.0f, false);
    Outcome<IdentifyResult> misread = blind.identify(view(counts));
    ASSERT_TRUE(misread.ok());
    std::vector<int> wrong;
    for (const ElementVerdict& v : misread->possible) wrong.push_back(v.z);
    EXPECT_TRUE(std::any_of(wrong.begin(), wrong.end(),
                            [](int a) { return a >= 55 && a <= 58; }));
    for (const int artefact : {55, 56, 57, 58})
        EXPECT_FALSE(has(elementsOf(misread.value()), artefact)) << artefact;
}

TEST(EngineDetector, NegativeCountsAreAnalysedAsZero) {
    Engine engine = engineWith(140.0f);
    std::vector<float> counts = ironCounts(engine);
    std::vector<float> negative = counts;
    for (std::size_t k = 0; k < 40; ++k) {  // 0 to 0.8 keV, as baseline-subtracted files hold
        counts[k] = 0.0f;
        negative[k] = -3.0f;
    }
    Outcome<IdentifyResult> a = engine.identify(view(counts));
    Outcome<IdentifyResult> b = engine.identify(view(negative));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->fitted, b->fitted);
    EXPECT_EQ(elementsOf(a.value()), elementsOf(b.value()));
}

TEST(EngineDetector, NoisePeakBelowTheLowestEnergyNamesNoElement) {
    Engine engine = engineWith(140.0f);
    const std::vector<float> counts = ironCounts(engine);
    Outcome<IdentifyResult> clean = engine.identify(view(counts));
    ASSERT_TRUE(clean.ok());
    // A strong, wide noise peak rising towards 0 keV and reaching past 0.9 keV.
    std::vector<float> noisy = counts;
    for (std::size_t k = 0; k < 60; ++k) {
        const double e = 20.0 * static_cast<double>(k);
        noisy[k] += static_cast<float>(2e5 * std::exp(-e / 150.0) +
                                       3e3 * std::exp(-std::pow((e - 880.0) / 50.0, 2)));
    }
    Outcome<IdentifyResult> seen = engine.identify(view(noisy));
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(elementsOf(seen.value()), elementsOf(clean.value()));
}

}  // namespace
}  // namespace assay
