// Sources other than the tube: what a monochromatic beam, a table spectrum and a
// secondary target put on the sample, and what their scatter looks like.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "engine/engine.h"
#include "model/source_spectrum.h"
#include "truth_table.h"

namespace assay {
namespace {

InstrumentSettings beamline(float energyKev, float polarisation, float azimuthDeg) {
    InstrumentSettings s;
    s.source.kind = SourceKind::monochromatic;
    s.source.energyKev = energyKev;
    s.source.polarisation = polarisation;
    s.geometry = {45.0f, 45.0f, 0.01f, azimuthDeg};
    s.path = {PathGas::air, 1.0f, 1.0f};
    s.window = {WindowMaterial::polymer, 0.0f};
    s.detector.fwhmAtMnKaEv = 140.0f;
    return s;
}

double countsNear(const std::vector<float>& s, double energyEv, double gainEv) {
    const auto at = static_cast<std::size_t>(energyEv / gainEv);
    double sum = 0.0;
    for (std::size_t i = at - 8; i <= at + 8; ++i) sum += s[i];
    return sum;
}

std::vector<float> drawn(const InstrumentSettings& s, const std::vector<StandardComponent>& sample,
                         float scatter) {
    Engine engine = truth::engineFor(s);
    SynthesisSettings synthesis;
    synthesis.intensityScale = 1e9f;
    synthesis.backgroundPeakCounts = 0.0f;
    synthesis.tubeScatterScale = scatter;
    return truth::noiseFree(engine, sample, synthesis);
}

TEST(Sources, BeamGridHoldsItsBandAndHarmonic) {
    MeasurementConditions c;
    c.source.kind = SourceKind::monochromatic;
    c.source.energyEv = 10000.0f;
    c.source.bandwidthEv = 5.0f;
    c.source.harmonicFraction = 0.01f;
    std::vector<float> energies, weights;
    buildSourceSpectrum({}, c, energies, weights);
    ASSERT_EQ(energies.size(), 10u);
    EXPECT_FLOAT_EQ(energies.front(), 30000.0f);  // the harmonic first, energies descending
    EXPECT_TRUE(std::is_sorted(energies.rbegin(), energies.rend()));
    EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0), 1.0, 1e-6);
    EXPECT_NEAR(weights[0], 0.01, 1e-7);
    // The band's centre carries the most, symmetric about the energy.
    EXPECT_EQ(std::max_element(weights.begin() + 1, weights.end()) - weights.begin(), 5);
    EXPECT_NEAR(energies[1] - 10000.0f, 10000.0f - energies[9], 1e-3);
}

TEST(Sources, TableSpectrumIntegratesAsItsTrapezoids) {
    MeasurementConditions c;
    c.source.kind = SourceKind::spectrum;
    c.source.spectrumEnergiesEv = {5000.0f, 15000.0f, 25000.0f};
    c.source.spectrumPhotons = {0.0f, 10.0f, 0.0f};  // photons per keV
    std::vector<float> energies, weights;
    // Fe's K edge adds its two points; the sum stays the triangle's 100 photons.
    buildSourceSpectrum({XrayEdge(Element(26), 0)}, c, energies, weights);
    EXPECT_EQ(energies.size(), 5u);
    EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0), 100.0, 1e-3);
}

TEST(Sources, PolarisedScatterIsLeastInThePolarisationPlane) {
    const std::vector<StandardComponent> glass{{14, 0.45f, 0.0f}, {8, 0.55f, 0.0f}};
    const double inPlane = countsNear(drawn(beamline(17.0f, 1.0f, 90.0f), glass, 1.0f), 17000.0, 20.0);
    const double across = countsNear(drawn(beamline(17.0f, 1.0f, 0.0f), glass, 1.0f), 17000.0, 20.0);
    const double unpolarised =
        countsNear(drawn(beamline(17.0f, 0.0f, 90.0f), glass, 1.0f), 17000.0, 20.0);
    // Thomson's factor at 90 degrees: cos^2 = 0 in the plane, 1 across it, 1/2 unpolarised.
    EXPECT_LT(inPlane, 0.02 * across);
    EXPECT_NEAR(unpolarised / across, 0.5, 0.02);
}

TEST(Sources, BeamExcitesOnlyEdgesBelowItAndItsScatterIsNoElement) {
    // Sr's K edge (16.1 keV) lies below a 17 keV beam, Zr's (18.0 keV) above it.
    InstrumentSettings s = beamline(17.0f, 0.9f, 90.0f);
    Engine engine = truth::engineFor(s);
    const Outcome<std::vector<ElementLine>> sr = engine.elementLines(38);
    const Outcome<std::vector<ElementLine>> zr = engine.elementLines(40);
    ASSERT_TRUE(sr.ok() && zr.ok());
    const auto hasK = [](const std::vector<ElementLine>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const ElementLine& l) { return l.family == 'K'; });
    };
    EXPECT_TRUE(hasK(sr.value()));
    EXPECT_FALSE(hasK(zr.value()));

    const std::vector<StandardComponent> rock{{26, 0.1f, 0.0f}, {38, 0.01f, 0.0f}, {14, 0.4f, 0.0f},
                                              {8, 0.49f, 0.0f}};
    SynthesisSettings synthesis;
    synthesis.intensityScale = 1e9f;
    synthesis.backgroundPeakCounts = 200.0f;
    synthesis.tubeScatterScale = 1.0f;
    synthesis.energyGainEv = 10.0f;
    synthesis.channelCount = 2048;
    Outcome<SynthesizedSpectrum> spectrum = engine.simulate(rock, synthesis);
    ASSERT_TRUE(spectrum.ok()) << spectrum.error().message;
    Outcome<IdentifyResult> id = engine.identify({spectrum.value().counts, 0.0, 10.0, 1e9});
    ASSERT_TRUE(id.ok()) << id.error().message;
    std::vector<int> found;
    for (const IdentifiedElement& e : id.value().elements) found.push_back(e.z);
    // Si K is barely excited 15 keV above its edge and its 1.74 keV photons
    // mostly stay in the air: too few for a peak, so not named.
    EXPECT_EQ(found, (std::vector<int>{26, 38}));
    const auto rayleigh = std::find_if(id.value().instrument.begin(), id.value().instrument.end(),
                                       [](const InstrumentTerm& t) {
                                           return t.kind == InstrumentTermKind::rayleigh;
                                       });
    ASSERT_NE(rayleigh, id.value().instrument.end());
    EXPECT_EQ(rayleigh->z, 0);  // a beam, no element
    EXPECT_NEAR(rayleigh->energyEv, 17000.0f, 20.0f);
}

TEST(Sources, LSubshellsShareTheBeamByTheirOwnCrossSections) {
    // 16 keV on pure Mo: fisx gives L-beta1 / L-alpha1 = 0.40; jump ratios,
    // which hold only at the edges, gave 0.56 (L1 takes half the L shell's
    // absorptions there, not 15 %).
    Engine engine = truth::engineFor(beamline(16.0f, 0.0f, 90.0f));
    const Outcome<std::vector<ElementLine>> lines = engine.elementLines(42);
    ASSERT_TRUE(lines.ok());
    double alpha = 0.0, beta = 0.0;
    for (const ElementLine& l : lines.value()) {
        if (l.name == "L3-M5") alpha = l.relative;
        if (l.name == "L2-M4") beta = l.relative;
    }
    ASSERT_GT(alpha, 0.0);
    EXPECT_NEAR(beta / alpha, 0.40, 0.05);
}

TEST(Sources, SecondaryTargetShinesItsOwnLinesAndIsNeverAnElement) {
    InstrumentSettings s = beamline(17.0f, 0.0f, 90.0f);
    s.source.kind = SourceKind::secondaryTarget;
    s.source.targetZ = 42;
    s.tube = {45, 50.0f, 70.0f, 20.0f, 0.125f};
    s.tubeModel.model = TubeModel::published;
    Engine engine = truth::engineFor(s);
    const std::vector<LineGroup> lines = sourceLines(engine.conditions());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].element.z, 42);
    std::vector<float> energies, weights;
    buildSourceSpectrum({}, engine.conditions(), energies, weights);
    // Mo K-alpha carries more photons than the whole scattered continuum.
    const auto top = std::max_element(weights.begin(), weights.end()) - weights.begin();
    EXPECT_NEAR(energies[static_cast<std::size_t>(top)], 17479.0f, 10.0f);
    EXPECT_TRUE(emittedBySource(engine.conditions(), 42));
    EXPECT_TRUE(emittedBySource(engine.conditions(), 45));
    EXPECT_FALSE(emittedBySource(engine.conditions(), 26));
}

}  // namespace
}  // namespace assay
