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
#include "truth_table.h"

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
    return truth::engineFor(s);
}

// The profile's intensity scale and background belong to 30 s; the path is air.
SynthesisSettings realDetector(double liveTimeS, std::uint32_t seed) {
    SynthesisSettings s = truth::realDetector(liveTimeS, seed);
    s.pathGasCounts = static_cast<float>(300.0 * liveTimeS / 30.0);
    return s;
}

using truth::noiseFree;
using truth::Sample;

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
          {38, 0.001f, 0.0f}},
         // Known miss at 30 s only: Sr K-alpha (0.1 %) on Fe K-beta's sum peak,
         // with tails and pile-up on, is 13 sigma significant but shows no peak
         // of detector width even without the fitted sum peaks (the sum of the
         // tails stays under it).
         {38}},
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

            const truth::Verdict v = truth::judge(engine, sample, settings, id.value());
            const std::string &falsePresent = v.falsePresent, &missed = v.missed,
                              &knownMissed = v.knownMissed;
            table << sample.name << ", " << t << " s: false present [" << falsePresent
                  << " ], missed [" << missed << " ], known misses [" << knownMissed << " ]\n";
            EXPECT_EQ(falsePresent, "") << sample.name << " at " << t << " s";
            EXPECT_EQ(missed, "") << sample.name << " at " << t << " s";
        }
    }
    std::cout << table.str();
}

}  // namespace
}  // namespace assay

namespace assay {
namespace {

double countsNear(const std::vector<float>& s, double energyEv, double halfWidthEv) {
    double sum = 0.0;
    for (auto i = static_cast<std::size_t>((energyEv - halfWidthEv) / 20.0);
         i <= static_cast<std::size_t>((energyEv + halfWidthEv) / 20.0); ++i)
        sum += s[i];
    return sum;
}

// Each effect puts its counts where the physics says, and only there.
TEST(DetectorResponseIdentification, EachEffectDrawsWhereItBelongs) {
    Engine engine = rhSdd();
    const std::vector<StandardComponent> copper{{29, 1.0f, 0.0f}};
    SynthesisSettings plain;
    plain.intensityScale = 0.02f;
    plain.backgroundPeakCounts = 2000.0f;
    const std::vector<float> base = noiseFree(engine, copper, plain);
    double baseTotal = 0.0;
    for (float v : base) baseTotal += v;

    struct Case {
        const char* name;
        void (*turnOn)(SynthesisSettings&);
        double energyEv;   // where the effect must add counts
        double unmovedEv;  // where it must add none
    };
    const Case cases[] = {
        // Compton (1923) at 90 degrees: Rh K-L3 20216 eV to 19447 eV.
        {"scatter, Compton", [](SynthesisSettings& s) { s.tubeScatterScale = 1.0f; }, 19447.0,
         12000.0},
        {"scatter, Rayleigh", [](SynthesisSettings& s) { s.tubeScatterScale = 1.0f; }, 20216.0,
         12000.0},
        {"path gas", [](SynthesisSettings& s) { s.pathGasCounts = 1000.0f; }, 2957.0, 12000.0},
        {"tails",
         [](SynthesisSettings& s) {
             s.tailFraction = 0.02f;
             s.tailSlopeEv = 150.0f;
         },
         7600.0, 12000.0},
        {"shelf", [](SynthesisSettings& s) { s.shelfFraction = 0.01f; }, 4000.0, 12000.0},
        {"pile-up, two Cu K-alpha",
         [](SynthesisSettings& s) {
             s.pileUpCountRateCps = 1e4f;
             s.pileUpResolvingTimeS = 1e-6f;
         },
         16080.0, 13000.0},
    };
    for (const Case& c : cases) {
        SynthesisSettings s = plain;
        c.turnOn(s);
        const std::vector<float> drawn = noiseFree(engine, copper, s);
        EXPECT_GT(countsNear(drawn, c.energyEv, 60.0), 1.003 * countsNear(base, c.energyEv, 60.0))
            << c.name;
        // Pile-up takes its pairs from every channel; the others add nothing elsewhere.
        const double ratio =
            countsNear(drawn, c.unmovedEv, 60.0) / countsNear(base, c.unmovedEv, 60.0);
        EXPECT_NEAR(ratio, 1.0, s.pileUpCountRateCps > 0.0f ? 0.025 : 1e-4) << c.name;
        double total = 0.0;
        for (float v : drawn) total += v;
        if (s.pileUpCountRateCps > 0.0f) {
            // N (1 - 2p) singles and N p pairs: N (1 - p) events, p = 0.01.
            EXPECT_NEAR(total / baseTotal, 0.99, 1e-3) << c.name;
        } else if (s.tailFraction > 0.0f || s.shelfFraction > 0.0f) {
            // Tail and shelf take their counts from the photopeak: none are made or lost.
            EXPECT_NEAR(total / baseTotal, 1.0, 1e-3) << c.name;
        }
    }
}

// A pair closer than the processor resolves is one dead-time event: with the
// real time known, pile-up can hold no more than (real - live) / live of the
// counts, however much the fit would like it to take: a copper spectrum's sum
// peaks get their counts with 5 % dead time, and at most 0.1 % with 0.1 %.
TEST(DetectorResponseIdentification, RealTimeBoundsThePileUp) {
    Engine engine = rhSdd();
    SynthesisSettings s;
    s.intensityScale = 0.02f;
    s.backgroundPeakCounts = 2000.0f;
    s.pileUpCountRateCps = 1e4f;
    s.pileUpResolvingTimeS = 1e-6f;
    const std::vector<float> counts = noiseFree(engine, {{29, 1.0f, 0.0f}}, s);
    double total = 0.0;
    for (float v : counts) total += v;
    for (const double deadShare : {0.05, 0.001}) {
        IdentifyOptions options;
        options.liveTimeS = 30.0;
        options.realTimeS = 30.0 * (1.0 + deadShare);
        Outcome<IdentifyResult> id = engine.identify({counts, 0.0, 20.0, 0.02f}, options);
        ASSERT_TRUE(id.ok()) << id.error().message;
        double pileUp = 0.0;
        for (const InstrumentTerm& t : id->instrument)
            if (t.kind == InstrumentTermKind::pileUp) pileUp += t.counts;
        EXPECT_LE(pileUp, deadShare * total * 1.01) << deadShare;
        // Unbounded, the fit gives the sums more than the tight bound allows.
        if (deadShare > 0.01) {
            EXPECT_GT(pileUp, 0.002 * total);
        }
    }
    IdentifyOptions shorter;
    shorter.liveTimeS = 30.0;
    shorter.realTimeS = 29.0;
    Outcome<IdentifyResult> refused = engine.identify({counts, 0.0, 20.0, 0.02f}, shorter);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("real time is 29"), std::string::npos);
}

TEST(DetectorResponseIdentification, SettingsOutOfRangeAreNamed) {
    Engine engine = rhSdd();
    const std::vector<StandardComponent> copper{{29, 1.0f, 0.0f}};
    struct Case {
        void (*change)(SynthesisSettings&);
        const char* message;
    };
    const Case cases[] = {
        {[](SynthesisSettings& s) { s.tailFraction = -0.1f; }, "tail fraction is -0.1"},
        {[](SynthesisSettings& s) { s.tailFraction = 0.1f; }, "needs a tail slope"},
        {[](SynthesisSettings& s) {
             s.tailFraction = 0.6f;
             s.tailSlopeEv = 100.0f;
             s.shelfFraction = 0.5f;
         },
         "must sum to below 1"},
        {[](SynthesisSettings& s) { s.tubeScatterScale = NAN; }, "tube scatter scale is nan"},
        {[](SynthesisSettings& s) {
             s.pileUpCountRateCps = 1e6f;
             s.pileUpResolvingTimeS = 1e-6f;
         },
         "resolving time is 1"},
    };
    for (const Case& c : cases) {
        SynthesisSettings s;
        c.change(s);
        Outcome<SynthesizedSpectrum> r = engine.simulate(copper, s);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    }
}

}  // namespace
}  // namespace assay
