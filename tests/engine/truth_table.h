#pragma once
// Identification judged against the truth of simulated spectra: the elements
// reported present must be exactly those of the sample that its spectrum clearly
// shows, with misses the table knows listed apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/element.h"
#include "atomic/line_group.h"
#include "atomic/xray_edge.h"
#include "engine/engine.h"

namespace assay::truth {

inline Engine engineFor(const InstrumentSettings& s) {
    Outcome<Engine> e = Engine::create(s);
    EXPECT_TRUE(e.ok()) << e.error().message;
    return std::move(e).value();
}

inline std::vector<float> noiseFree(Engine& engine, const std::vector<StandardComponent>& c,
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
inline bool clearlyDetectable(Engine& engine, const std::vector<StandardComponent>& c, int z,
                              const SynthesisSettings& s) {
    std::vector<StandardComponent> without = c;
    for (StandardComponent& x : without)
        if (x.z == z) x.fraction = 0.0f;
    const std::vector<float> full = noiseFree(engine, c, s);
    const std::vector<float> rest = noiseFree(engine, without, s);
    const MeasurementConditions& conditions = engine.conditions();
    const double gain = s.energyGainEv, offset = s.energyOffsetEv;
    std::vector<int> edges;
    availableEdges(edges, Element(z), conditions.tube.maxEnergyEv);
    for (int edge : edges) {
        const LineGroup g{XrayEdge(Element(z), edge)};
        for (int l = 0; l < g.lineCount; ++l) {
            const float e = g.lineEnergies[static_cast<std::size_t>(l)];
            if (e < conditions.minEnergyEv || e > conditions.tube.maxEnergyEv) continue;
            const double centre = (e - offset) / gain;
            const double half = 0.6 * conditions.detector.fwhmAt(e) / gain;
            const auto a = static_cast<std::size_t>(std::max(0.0, centre - half));
            const auto b = std::min(static_cast<std::size_t>(centre + half), full.size() - 1);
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

// The instrument's intensity scale and background at 30 s, scaled to the live
// time, with what a real detector and tube add: tails and shelf, the tube's
// scattered lines and pile-up at 20 kcps.
inline SynthesisSettings realDetector(double liveTimeS, std::uint32_t seed) {
    SynthesisSettings s;
    s.intensityScale = static_cast<float>(0.02 * liveTimeS / 30.0);
    s.backgroundPeakCounts = static_cast<float>(2000.0 * liveTimeS / 30.0);
    s.seed = seed;
    s.tailFraction = 0.01f;
    s.tailSlopeEv = 150.0f;
    s.shelfFraction = 0.002f;
    s.tubeScatterScale = 1.0f;
    s.pileUpCountRateCps = 20000.0f;
    s.pileUpResolvingTimeS = 0.5e-6f;
    return s;
}

struct Sample {
    const char* name;
    std::vector<StandardComponent> composition;
    // Misses the identifier is known to make, each with its reason where the
    // table is written; the table still lists them.
    std::vector<int> knownMisses = {};
    std::vector<FamilyScale> familyScales = {};  // line families off the model
};

// One line of the table: what was falsely reported, what was missed.
struct Verdict {
    std::string falsePresent, missed, knownMissed;
};

inline Verdict judge(Engine& engine, const Sample& sample, const SynthesisSettings& settings,
                     const IdentifyResult& id) {
    Verdict v;
    for (const IdentifiedElement& e : id.elements) {
        const bool inSample =
            std::any_of(sample.composition.begin(), sample.composition.end(),
                        [&](const StandardComponent& c) { return c.z == e.z; });
        if (!inSample) v.falsePresent += " " + Element(e.z).symbol();
    }
    for (const StandardComponent& c : sample.composition) {
        const bool found = std::any_of(id.elements.begin(), id.elements.end(),
                                       [&](const IdentifiedElement& e) { return e.z == c.z; });
        if (found || !clearlyDetectable(engine, sample.composition, c.z, settings)) continue;
        const bool known = std::find(sample.knownMisses.begin(), sample.knownMisses.end(), c.z) !=
                           sample.knownMisses.end();
        if (known) {
            v.knownMissed += " " + Element(c.z).symbol();
            continue;
        }
        v.missed += " " + Element(c.z).symbol();
        for (const ElementVerdict& p : id.possible)
            if (p.z == c.z)
                v.missed += "(doubt " + std::to_string(static_cast<int>(p.reason)) + ", " +
                            std::to_string(p.significance) + " sigma)";
    }
    return v;
}

}  // namespace assay::truth
