// Identification on simulated spectra that carry what real detectors record:
// silicon escapes, low-energy tails, the tube's scattered lines, the air path's
// argon and pile-up sums. The identifier sees only counts and calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/element.h"
#include "atomic/line_group.h"
#include "atomic/xray_edge.h"
#include "engine/engine.h"

namespace assay {
namespace {

// The micro-XRF instrument of tests/data/profiles/rh-30kv-sdd.toml.
Engine rhSdd() {
    InstrumentSettings s;
    s.tube = {45, 30.0f, 70.0f, 20.0f, 0.125f};
    s.geometry = {45.0f, 45.0f, 0.01f};
    s.path = {PathGas::air, 1.0f, 1.0f};
    s.window = {WindowMaterial::polymer, 0.0f};
    s.detector.fwhmAtMnKaEv = 140.0f;
    s.minEnergyEv = 1000.0f;
    Outcome<Engine> e = Engine::create(s);
    EXPECT_TRUE(e.ok()) << e.error().message;
    return std::move(e).value();
}

// The profile's intensity scale and background belong to 30 s.
SynthesisSettings realDetector(double liveTimeS, std::uint32_t seed) {
    SynthesisSettings s;
    s.intensityScale = static_cast<float>(0.02 * liveTimeS / 30.0);
    s.backgroundPeakCounts = static_cast<float>(2000.0 * liveTimeS / 30.0);
    s.seed = seed;
    s.tailFraction = 0.01f;
    s.tailSlopeEv = 150.0f;
    s.shelfFraction = 0.002f;
    s.tubeScatterScale = 1.0f;
    s.pathGasCounts = static_cast<float>(300.0 * liveTimeS / 30.0);
    s.pileUpCountRateCps = 20000.0f;
    s.pileUpResolvingTimeS = 0.5e-6f;
    return s;
}

std::vector<float> noiseFree(Engine& engine, const std::vector<StandardComponent>& c,
                             SynthesisSettings s) {
    s.poissonNoise = false;
    Outcome<SynthesizedSpectrum> r = engine.simulate(c, s);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.value().counts;
}

// Whether one of element z's lines, net of everything else, stands above nine
// sigma of what lies beneath it (three times a 3-sigma detection limit), judged
// on noise-free spectra with and without the element near its own lines only
// (removing a major moves the matrix's lines too), independent of the identifier.
bool clearlyDetectable(Engine& engine, const std::vector<StandardComponent>& c, int z,
                       const SynthesisSettings& s) {
    std::vector<StandardComponent> without = c;
    for (StandardComponent& x : without)
        if (x.z == z) x.fraction = 0.0f;
    const std::vector<float> full = noiseFree(engine, c, s);
    const std::vector<float> rest = noiseFree(engine, without, s);
    const MeasurementConditions& conditions = engine.conditions();
    std::vector<int> edges;
    availableEdges(edges, Element(z), conditions.tube.maxEnergyEv);
    for (int edge : edges) {
        const LineGroup g{XrayEdge(Element(z), edge)};
        for (int l = 0; l < g.lineCount; ++l) {
            const float e = g.lineEnergies[static_cast<std::size_t>(l)];
            if (e < conditions.minEnergyEv || e > conditions.tube.maxEnergyEv) continue;
            const double half = 0.6 * conditions.detector.fwhmAt(e) / 20.0;
            const auto a = static_cast<std::size_t>(std::max(0.0, e / 20.0 - half));
            const auto b = std::min(static_cast<std::size_t>(e / 20.0 + half), full.size() - 1);
            double net = 0.0, beneath = 0.0;
            for (std::size_t i = a; i <= b; ++i) {
                net += full[i] - rest[i];
                beneath += rest[i];
            }
            if (net > 9.0 * std::sqrt(std::max(beneath, 1.0))) return true;
        }
    }
    return false;
}

struct Sample {
    const char* name;
    std::vector<StandardComponent> composition;
};

TEST(DetectorResponseIdentification, NamesWhatTheSampleHoldsAndNothingElse) {
    Engine engine = rhSdd();
    const std::vector<Sample> samples{
        {"pure Cu", {{29, 1.0f, 0.0f}}},
        {"pure Ti", {{22, 1.0f, 0.0f}}},
        {"stainless steel",
         {{26, 0.67f, 0.0f},
          {24, 0.17f, 0.0f},
          {28, 0.12f, 0.0f},
          {25, 0.018f, 0.0f},
          {42, 0.022f, 0.0f}}},
        {"brass", {{29, 0.60f, 0.0f}, {30, 0.37f, 0.0f}, {82, 0.03f, 0.0f}}},
        {"silicate",
         {{8, 0.47f, 0.0f},
          {14, 0.28f, 0.0f},
          {13, 0.08f, 0.0f},
          {19, 0.025f, 0.0f},
          {20, 0.04f, 0.0f},
          {22, 0.005f, 0.0f},
          {26, 0.05f, 0.0f},
          {38, 0.001f, 0.0f}}},
    };
    const double liveTimes[] = {3.0, 30.0, 300.0};
    std::ostringstream table;
    for (const Sample& sample : samples) {
        for (double t : liveTimes) {
            const SynthesisSettings settings = realDetector(t, 11);
            Outcome<SynthesizedSpectrum> s = engine.simulate(sample.composition, settings);
            ASSERT_TRUE(s.ok()) << s.error().message;
            const std::vector<float>& counts = s.value().counts;
            // Only counts, calibration and the instrument's own intensity scale.
            Outcome<IdentifyResult> id =
                engine.identify({counts, 0.0, 20.0, settings.intensityScale});
            ASSERT_TRUE(id.ok()) << id.error().message;

            std::string falsePresent, missed;
            for (const IdentifiedElement& e : id.value().elements) {
                const bool inSample =
                    std::any_of(sample.composition.begin(), sample.composition.end(),
                                [&](const StandardComponent& c) { return c.z == e.z; });
                if (!inSample) falsePresent += " " + Element(e.z).symbol();
            }
            for (const StandardComponent& c : sample.composition) {
                const bool found =
                    std::any_of(id.value().elements.begin(), id.value().elements.end(),
                                [&](const IdentifiedElement& e) { return e.z == c.z; });
                if (found || !clearlyDetectable(engine, sample.composition, c.z, settings))
                    continue;
                missed += " " + Element(c.z).symbol();
                for (const ElementVerdict& v : id.value().possible)
                    if (v.z == c.z)
                        missed += "(doubt " + std::to_string(static_cast<int>(v.reason)) + ", " +
                                  std::to_string(v.significance) + " sigma)";
            }
            table << sample.name << ", " << t << " s: false present [" << falsePresent
                  << " ], missed [" << missed << " ]\n";
            EXPECT_EQ(falsePresent, "") << sample.name << " at " << t << " s";
            EXPECT_EQ(missed, "") << sample.name << " at " << t << " s";
        }
    }
    std::cout << table.str();
}

}  // namespace
}  // namespace assay
