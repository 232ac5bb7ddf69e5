// Identification on a micro-XRF instrument in vacuum (Rh at 50 kV, published
// tube, SDD of 144 eV, 4096 channels), where heavy elements show L lines
// stronger than their K lines and light elements' K lines sit among them:
// the cases where one amplitude per element and free detector terms named
// the wrong elements on measured spectra.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "engine/engine.h"
#include "truth_table.h"

namespace assay {
namespace {

Engine vacuumMicroXrf() {
    InstrumentSettings s;
    s.tube = {45, 50.0f, 70.0f, 20.0f, 0.125f};
    s.tubeModel.model = TubeModel::published;
    s.geometry = {45.0f, 45.0f, 0.01f};
    s.path = {PathGas::vacuum, 1.0f, 1.0f};
    s.window = {WindowMaterial::polymer, 0.0f};
    s.detector.fwhmAtMnKaEv = 144.0f;
    s.detector.efficiency = EfficiencyModel::photoabsorption;
    s.minEnergyEv = 1000.0f;
    return truth::engineFor(s);
}

SynthesisSettings measured(double liveTimeS, std::uint32_t seed) {
    SynthesisSettings s = truth::realDetector(liveTimeS, seed);
    s.channelCount = 4096;
    s.energyGainEv = 12.5f;
    return s;
}

TEST(IdentificationTruth, VacuumMicroXrfNamesWhatTheSampleHolds) {
    Engine engine = vacuumMicroXrf();
    const std::vector<truth::Sample> samples{
        {"pure Sn", {{50, 1.0f, 0.0f}}},
        {"Sn, L lines twice the model", {{50, 1.0f, 0.0f}}, {}, {{50, 1, 2.0f}}},
        {"Sn, L lines half the model", {{50, 1.0f, 0.0f}}, {}, {{50, 1, 0.5f}}},
        {"stainless, 1.5 % Mn",
         {{26, 0.695f, 0.0f}, {24, 0.18f, 0.0f}, {28, 0.10f, 0.0f}, {25, 0.015f, 0.0f},
          {14, 0.005f, 0.0f}, {42, 0.005f, 0.0f}}},
        {"Zr with 2 % Hf", {{40, 0.98f, 0.0f}, {72, 0.02f, 0.0f}}},
        {"pure Cu", {{29, 1.0f, 0.0f}}},
        {"soil",
         {{8, 0.49f, 0.0f}, {14, 0.30f, 0.0f}, {13, 0.07f, 0.0f}, {26, 0.04f, 0.0f},
          {20, 0.02f, 0.0f}, {19, 0.02f, 0.0f}, {12, 0.01f, 0.0f}, {11, 0.01f, 0.0f},
          {22, 0.004f, 0.0f}, {25, 0.001f, 0.0f}, {30, 0.0003f, 0.0f}, {38, 0.0003f, 0.0f},
          {40, 0.0003f, 0.0f}, {82, 0.0003f, 0.0f}},
         // Known misses, significant but without a peak of the detector's width
         // where the search looks: Zn K-alpha (0.03 %) on the Si + Fe K-alpha sum
         // peak and Zr K-alpha (0.03 %) 60 eV from Sr K-beta at 10 s; Mg K-alpha
         // (1 %) beside the stronger Al K-alpha at 100 s.
         {12, 30, 40}},
    };
    std::ostringstream table;
    for (const truth::Sample& sample : samples) {
        for (double t : {10.0, 100.0}) {
            SynthesisSettings settings = measured(t, 5);
            settings.familyScales = sample.familyScales;
            Outcome<SynthesizedSpectrum> s = engine.simulate(sample.composition, settings);
            ASSERT_TRUE(s.ok()) << s.error().message;
            Outcome<IdentifyResult> id = engine.identify(
                {s.value().counts, settings.energyOffsetEv, settings.energyGainEv,
                 settings.intensityScale});
            ASSERT_TRUE(id.ok()) << id.error().message;
            const truth::Verdict v = truth::judge(engine, sample, settings, id.value());
            table << sample.name << ", " << t << " s: false present [" << v.falsePresent
                  << " ], missed [" << v.missed << " ], known misses [" << v.knownMissed
                  << " ]\n";
            EXPECT_EQ(v.falsePresent, "") << sample.name << " at " << t << " s";
            EXPECT_EQ(v.missed, "") << sample.name << " at " << t << " s";
        }
    }
    std::cout << table.str();
}

// The user's word over the prior: an excluded element is never fitted, and an
// expected one is judged by the common elements' threshold.
TEST(IdentificationTruth, ExpectAndExcludeOverrideThePrior) {
    Engine engine = vacuumMicroXrf();
    const std::vector<StandardComponent> zrHf{{40, 0.98f, 0.0f}, {72, 0.02f, 0.0f}};
    SynthesisSettings settings = measured(10.0, 3);
    Outcome<SynthesizedSpectrum> s = engine.simulate(zrHf, settings);
    ASSERT_TRUE(s.ok()) << s.error().message;
    const SpectrumView view{s.value().counts, 0.0, settings.energyGainEv, settings.intensityScale};
    const auto reports = [](const IdentifyResult& r, int z) {
        for (const IdentifiedElement& e : r.elements)
            if (e.z == z) return true;
        for (const ElementVerdict& v : r.possible)
            if (v.z == z) return true;
        return false;
    };
    // Whether Hf is reported, present or possible, with these lists.
    const auto hfReported = [&](std::vector<int> expect, std::vector<int> exclude) {
        IdentifyOptions options;
        options.expect = std::move(expect);
        options.exclude = std::move(exclude);
        Outcome<IdentifyResult> r = engine.identify(view, options);
        EXPECT_TRUE(r.ok()) << r.error().message;
        return r.ok() && reports(r.value(), 72);
    };
    EXPECT_TRUE(hfReported({}, {}));
    EXPECT_FALSE(hfReported({}, {72}));
    // Hf (3 mg/kg in the crust) needs more than 6 sigma unless expected.
    EXPECT_TRUE(hfReported({72}, {}));
    IdentifyOptions bad;
    bad.expect = {0};
    Outcome<IdentifyResult> refused = engine.identify(view, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("expected atomic number 0"), std::string::npos)
        << refused.error().message;
}

// A sample holder's own lines (Fe and Zn here), measured empty as a blank on
// the same instrument, are an instrument line and never elements of the sample.
TEST(IdentificationTruth, ABlankTakesTheHoldersLines) {
    Engine engine = vacuumMicroXrf();
    const std::vector<StandardComponent> copper{{29, 1.0f, 0.0f}};
    const std::vector<StandardComponent> holder{{26, 0.5f, 0.0f}, {30, 0.5f, 0.0f}};
    const SynthesisSettings settings = measured(100.0, 4);
    // The holder's lines at a percent of a thick sample's, on its own weak background.
    const auto holderSpectrum = [&](std::uint32_t seed) {
        SynthesisSettings h = measured(100.0, seed);
        h.intensityScale *= 0.01f;
        h.backgroundPeakCounts *= 0.05f;
        h.tubeScatterScale = 0.0f;
        h.pileUpCountRateCps = 0.0f;
        Outcome<SynthesizedSpectrum> r = engine.simulate(holder, h);
        EXPECT_TRUE(r.ok()) << r.error().message;
        return r.value().counts;
    };
    Outcome<SynthesizedSpectrum> sample = engine.simulate(copper, settings);
    ASSERT_TRUE(sample.ok()) << sample.error().message;
    std::vector<float> counts = sample.value().counts;
    const std::vector<float> inHolder = holderSpectrum(8);
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += inHolder[i];
    const SpectrumView view{counts, 0.0, settings.energyGainEv, settings.intensityScale};
    const auto present = [](const IdentifyResult& r, int z) {
        return std::any_of(r.elements.begin(), r.elements.end(),
                           [&](const IdentifiedElement& e) { return e.z == z; });
    };

    Outcome<IdentifyResult> without = engine.identify(view);
    ASSERT_TRUE(without.ok()) << without.error().message;
    ASSERT_TRUE(present(without.value(), 26) || present(without.value(), 30));

    IdentifyOptions options;
    options.blankCounts = holderSpectrum(9);
    options.blankGainEv = settings.energyGainEv;
    Outcome<IdentifyResult> with = engine.identify(view, options);
    ASSERT_TRUE(with.ok()) << with.error().message;
    EXPECT_TRUE(present(with.value(), 29));
    EXPECT_FALSE(present(with.value(), 26));
    EXPECT_FALSE(present(with.value(), 30));
    EXPECT_TRUE(std::any_of(with.value().instrument.begin(), with.value().instrument.end(),
                            [](const InstrumentTerm& t) { return t.kind == InstrumentTermKind::blank; }));

    options.blankScale = -1.0;
    Outcome<IdentifyResult> refused = engine.identify(view, options);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("blank scale is -1"), std::string::npos)
        << refused.error().message;
}

}  // namespace
}  // namespace assay
