#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "interface/analysis_state.h"
#include "interface/cond_quant.h"
#include "interface/condition_arrays.h"
#include "quant/unknown_quant.h"

namespace assay {
namespace {

QuantifyOptions lineRatioFreedom(float bound) {
    QuantifyOptions o;
    o.lineRatioBound = bound;
    return o;
}

const std::vector<StandardComponent> kSteel{{24, 0.18f, 0.0f},
                                            {25, 0.016f, 0.0f},
                                            {26, 0.65f, 0.0f},
                                            {28, 0.12f, 0.0f},
                                            {42, 0.023f, 0.0f}};

Engine engineWith(std::optional<float> fwhmAtMnKaEv = std::nullopt) {
    InstrumentSettings s;
    s.detector.fwhmAtMnKaEv = fwhmAtMnKaEv;
    Outcome<Engine> e = Engine::create(s);
    EXPECT_TRUE(e.ok()) << e.error().message;
    return std::move(e).value();
}

std::vector<float> steelCounts(Engine& engine, std::uint32_t seed = 7) {
    SynthesisSettings settings;
    settings.intensityScale = 0.02f;
    settings.backgroundPeakCounts = 2000.0f;
    settings.seed = seed;
    Outcome<SynthesizedSpectrum> s = engine.simulate(kSteel, settings);
    EXPECT_TRUE(s.ok()) << s.error().message;
    return s.value().counts;
}

SpectrumView view(const std::vector<float>& counts) { return {counts, 0.0, 20.0, 0.02}; }

double reducedChiSquare(const std::vector<float>& counts, const std::vector<float>& fitted) {
    double sum = 0.0;
    int n = 0;
    for (std::size_t k = 50; k < 1400; ++k) {  // 1 to 28 keV
        sum += std::pow(counts[k] - fitted[k], 2) / std::max(1.0f, counts[k]);
        ++n;
    }
    return sum / n;
}

// The engine estimates the background as the classic chain does, but names only
// the elements its response fit shows present: the classic chain, without scatter,
// pile-up and tails in its model, names several more on this steel.
TEST(Engine, DefaultInstrumentKeepsTheClassicBackgroundAndNamesOnlyTheSteel) {
    Engine engine = engineWith();
    const std::vector<float> counts = steelCounts(engine);
    Outcome<IdentifyResult> modern = engine.identify(view(counts));
    ASSERT_TRUE(modern.ok()) << modern.error().message;

    AnalysisState state;
    const auto values = testing::validConditions();
    ASSERT_EQ(applyConditions(state, values.data()), 0);
    ClassicIdentification classic;
    ASSERT_EQ(identifyElements(state.conditions, state.candidates, state.lineModels, 2048,
                               counts.data(), 0.0f, 20.0f, 0.02f, classic),
              0);
    EXPECT_EQ(modern->background, classic.background);
    std::vector<int> present;
    for (const IdentifiedElement& e : modern->elements) {
        present.push_back(e.z);
        EXPECT_GT(e.amount, e.detectionLimit) << "Z " << e.z;
        EXPECT_GE(e.significance, 6.0f) << "Z " << e.z;
    }
    EXPECT_EQ(present, (std::vector<int>{24, 25, 26, 28, 42}));
    EXPECT_GT(classic.elementZ.size(), present.size());
}

TEST(Engine, FitsPeaksAtTheDetectorsOwnResolution) {
    Engine sharp = engineWith(140.0f);
    const std::vector<float> counts = steelCounts(sharp);
    Outcome<IdentifyResult> right = sharp.identify(view(counts));
    Engine classic = engineWith();
    Outcome<IdentifyResult> wrong = classic.identify(view(counts));
    ASSERT_TRUE(right.ok() && wrong.ok());
    const double good = reducedChiSquare(counts, right->fitted);
    const double bad = reducedChiSquare(counts, wrong->fitted);
    EXPECT_LT(good, 3.0);
    EXPECT_GT(bad, 10.0 * good);
}

TEST(Engine, CalibratesThenQuantifiesWithCoefficientsTheCallerKeeps) {
    Engine engine = engineWith(160.0f);
    const std::vector<float> standard = steelCounts(engine, 11);
    Outcome<CalibrationResult> cal = engine.calibrate(view(standard), kSteel);
    ASSERT_TRUE(cal.ok()) << cal.error().message;
    ASSERT_EQ(cal->coefficients.size(), kSteel.size());
    for (const CoefficientRecord& c : cal->coefficients) {
        if (c.fraction < 0.1f) continue;
        EXPECT_NEAR(c.coefficient, 1.0f, 0.05f) << "Z " << c.z;
    }

    const std::vector<Analyte> analytes{{24}, {25}, {26}, {28}, {42}};
    Outcome<QuantifyResult> q =
        engine.quantify(view(steelCounts(engine, 12)), analytes, cal->coefficients);
    ASSERT_TRUE(q.ok()) << q.error().message;
    for (std::size_t i = 0; i < analytes.size(); ++i) {
        if (kSteel[i].fraction < 0.1f) continue;
        EXPECT_NEAR(q->analytes[i].fraction, kSteel[i].fraction, 0.02 * kSteel[i].fraction);
        EXPECT_TRUE(q->analytes[i].identified);
    }
}

// Mn and Mo left out of the analytes: normalised to 100 %, Cr, Fe and Ni share
// their 3.9 %; left absolute, they are what the standard's calibration says.
// Standardless results have no absolute scale and stay normalised.
TEST(Engine, CalibratedResultsMayStayAbsolute) {
    Engine engine = engineWith(160.0f);
    Outcome<CalibrationResult> cal = engine.calibrate(view(steelCounts(engine, 11)), kSteel);
    ASSERT_TRUE(cal.ok()) << cal.error().message;
    const std::vector<float> counts = steelCounts(engine, 12);
    const std::vector<Analyte> analytes{{24}, {26}, {28}};
    QuantifyOptions absolute;
    absolute.normalise = false;
    Outcome<QuantifyResult> scaled = engine.quantify(view(counts), analytes, cal->coefficients);
    Outcome<QuantifyResult> kept =
        engine.quantify(view(counts), analytes, cal->coefficients, {}, absolute);
    Outcome<QuantifyResult> standardless =
        engine.quantify(view(counts), analytes, {}, {}, absolute);
    ASSERT_TRUE(scaled.ok() && kept.ok() && standardless.ok());
    double sum = 0.0;
    for (const AnalyteResult& a : standardless->analytes) sum += a.fraction;
    EXPECT_NEAR(sum, 1.0, 1e-5);
    for (std::size_t i = 0; i < analytes.size(); ++i) {
        const float truth = kSteel[i == 0 ? 0 : i + 1].fraction;
        ASSERT_EQ(kSteel[i == 0 ? 0 : i + 1].z, analytes[i].z);
        EXPECT_NEAR(kept->analytes[i].fraction, truth, 0.015 * truth) << "Z " << analytes[i].z;
        EXPECT_GT(scaled->analytes[i].fraction, 1.03f * truth) << "Z " << analytes[i].z;
    }
}

// Where the spectrum's line ratios are the model's, freeing them changes the
// majors by no more than counting noise does.
TEST(Engine, FreedLineRatiosLeaveAModelledSteelAsItIs) {
    Engine engine = engineWith(160.0f);
    const std::vector<float> counts = steelCounts(engine, 12);
    const std::vector<Analyte> analytes{{24}, {25}, {26}, {28}, {42}};
    Outcome<QuantifyResult> fixed = engine.quantify(view(counts), analytes, {});
    Outcome<QuantifyResult> freed =
        engine.quantify(view(counts), analytes, {}, {}, lineRatioFreedom(0.1f));
    ASSERT_TRUE(fixed.ok() && freed.ok());
    for (std::size_t i = 0; i < analytes.size(); ++i) {
        if (kSteel[i].fraction < 0.1f) continue;
        EXPECT_NEAR(freed->analytes[i].fraction, fixed->analytes[i].fraction,
                    0.01 * fixed->analytes[i].fraction)
            << "Z " << analytes[i].z;
    }
}

// The total uncertainty holds what limits the result: a standardless result its
// model uncertainty, a fit worse than counting noise its reduced chi-square.
TEST(Engine, UncertaintiesSayWhatLimitsTheResult) {
    Engine engine = engineWith(160.0f);
    const std::vector<float> counts = steelCounts(engine, 12);
    const std::vector<Analyte> analytes{{24}, {26}, {28}};
    Outcome<QuantifyResult> q = engine.quantify(view(counts), analytes, {});
    ASSERT_TRUE(q.ok()) << q.error().message;
    EXPECT_GT(q->reducedChiSquare, 0.0f);
    for (const AnalyteResult& a : q->analytes) {
        EXPECT_EQ(a.modelRsd, kStandardlessModelUncertainty);
        EXPECT_GE(a.totalUncertainty, kStandardlessModelUncertainty) << "Z " << a.z;
    }
    // Every other channel 30 % high: a shape no line model follows.
    std::vector<float> worse = counts;
    for (std::size_t k = 0; k < worse.size(); ++k)
        worse[k] *= 1.0f + 0.3f * static_cast<float>(k % 2);
    Outcome<QuantifyResult> misfit = engine.quantify(view(worse), analytes, {});
    ASSERT_TRUE(misfit.ok());
    EXPECT_GT(misfit->reducedChiSquare, 2.0f * q->reducedChiSquare);
    EXPECT_GT(misfit->analytes[1].amountRsd, 1.3f * q->analytes[1].amountRsd);
}

TEST(Engine, CoefficientsFarFromTheirPeersAreFlagged) {
    struct Case {
        std::vector<float> coefficients;  // rsd 1 % each; 0: not identified
        std::vector<bool> far;
    };
    const Case cases[] = {
        {{1.0f, 0.98f, 1.02f, 1.34f}, {false, false, false, true}},
        {{1.0f, 0.98f, 0.70f, 1.0f}, {false, false, true, false}},
        {{1.0f, 1.34f}, {false, false}},  // no peers to speak of
        {{1.0f, 0.0f, 1.02f, 0.99f, 2.0f}, {false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        std::vector<CoefficientRecord> records;
        for (float v : c.coefficients) records.push_back({26, 0.1f, v, 0.01f, 0.02f, 1.0f});
        EXPECT_EQ(farFromPeers(records), c.far) << "first " << c.coefficients[0];
    }
    // A coefficient far off but measured too poorly to tell is not flagged.
    std::vector<CoefficientRecord> poor{{24, 0.1f, 1.0f, 0.01f, 0.1f, 1.0f},
                                        {25, 0.1f, 1.0f, 0.01f, 0.1f, 1.0f},
                                        {26, 0.1f, 1.4f, 0.2f, 0.3f, 1.0f}};
    EXPECT_EQ(farFromPeers(poor), (std::vector<bool>{false, false, false}));
}

// Quartz: the oxygen ratio 2 must bind as many oxygen atoms as SiO2 holds, so a
// standardless Si result is its stoichiometric share A(Si) / (A(Si) + 2 A(O)).
TEST(Engine, OxygenRatiosBindOxygenByAtoms) {
    Engine engine = engineWith();
    const double si = Element(14).atomicWeight();
    const double share = si / (si + 2.0 * kOxygenAtomicWeight);
    SynthesisSettings settings;
    settings.intensityScale = 0.02f;
    const std::vector<StandardComponent> quartz{{14, static_cast<float>(share), 0.0f},
                                                {8, static_cast<float>(1.0 - share), 0.0f}};
    Outcome<SynthesizedSpectrum> spectrum = engine.simulate(quartz, settings);
    ASSERT_TRUE(spectrum.ok()) << spectrum.error().message;
    const SynthesizedSpectrum& sio2 = spectrum.value();
    Outcome<QuantifyResult> q =
        engine.quantify(view(sio2.counts), std::vector<Analyte>{{14, 2.0f}}, {}, sio2.background);
    ASSERT_TRUE(q.ok()) << q.error().message;
    EXPECT_NEAR(q->analytes[0].fraction, 0.4675, 5e-4);
    EXPECT_NEAR(q->analytes[0].fraction, share, 1e-4);

    // The classic exports keep their rule, H * w * 16 / (A + 16).
    std::vector<float> fraction{0.0f}, total(1), lineSums(1), rsdCopy(1), amounts(1), rsd(1),
        fitted(sio2.counts.size());
    const std::int32_t n = 1, z = 14;
    const float ratio = 2.0f;
    const UnknownInput in{static_cast<std::int32_t>(sio2.counts.size()),
                          sio2.counts.data(),
                          0.0f,
                          20.0f,
                          0.02f,
                          sio2.background.data(),
                          &n,
                          &z,
                          &ratio};
    const UnknownOutput out{fraction.data(), total.data(), lineSums.data(), rsdCopy.data(),
                            amounts.data(),  rsd.data(),   fitted.data()};
    LineModelCache models;
    ASSERT_EQ(quantifyUnknown(engine.conditions(), models, {}, in, out), 0);
    EXPECT_NEAR(fraction[0], (si + 16.0) / (si + 16.0 + 2.0 * 16.0), 1e-4);
}

TEST(Engine, RefusesBadInputWithAMessageNamingTheValue) {
    Engine engine = engineWith();
    const std::vector<float> counts = steelCounts(engine);
    const std::vector<float> shortBackground(10, 0.0f);
    struct Case {
        const char* name;
        EngineError error;
        const char* mentions;
    };
    const Case cases[] = {
        {"empty spectrum", engine.identify({{}, 0.0, 20.0, 0.02}).error(), "no channels"},
        {"infinite offset", engine.identify({counts, INFINITY, 20.0, 0.02}).error(),
         "energy offset is inf"},
        {"NaN gain", engine.identify({counts, 0.0, NAN, 0.02}).error(), "energy gain is nan"},
        {"zero scale", engine.identify({counts, 0.0, 20.0, 0.0}).error(), "intensity scale is 0"},
        {"no analytes", engine.quantify(view(counts), {}, {}).error(), "no analytes"},
        {"duplicate analytes",
         engine.quantify(view(counts), std::vector<Analyte>{{26}, {26}}, {}).error(),
         "Fe is listed twice"},
        {"NaN oxygen ratio",
         engine.quantify(view(counts), std::vector<Analyte>{{14, NAN}}, {}).error(),
         "oxygen ratio of Si is nan"},
        {"background length",
         engine.quantify(view(counts), std::vector<Analyte>{{26}}, {}, shortBackground).error(),
         "background has 10 channels"},
        {"negative coefficient",
         engine
             .quantify(view(counts), std::vector<Analyte>{{26}},
                       std::vector<CoefficientRecord>{{26, 0.5f, -1.0f, 0.0f, 0.1f, 0.0f}})
             .error(),
         "bad coefficient"},
        {"line ratio bound 1",
         engine.quantify(view(counts), std::vector<Analyte>{{26}}, {}, {}, lineRatioFreedom(1.0f))
             .error(),
         "line ratio bound is 1"},
        {"fraction above 1",
         engine.calibrate(view(counts), std::vector<StandardComponent>{{26, 1.5f, 0.0f}}).error(),
         "mass fraction of Fe is 1.5"},
        {"unknown element",
         engine.simulate(std::vector<StandardComponent>{{0, 1.0f, 0.0f}}, {}).error(),
         "atomic number 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.status, EngineStatus::invalidArgument) << c.name;
        EXPECT_NE(c.error.message.find(c.mentions), std::string::npos)
            << c.name << ": " << c.error.message;
    }
}

TEST(Engine, InstrumentSettingsAreCheckedWithUnits) {
    struct Case {
        const char* mentions;
        void (*change)(InstrumentSettings&);
    };
    const Case cases[] = {
        {"anode atomic number is 0", [](InstrumentSettings& s) { s.tube.anodeZ = 0; }},
        {"tube voltage is inf kV", [](InstrumentSettings& s) { s.tube.voltageKv = INFINITY; }},
        {"solid angle is 20 sr", [](InstrumentSettings& s) { s.geometry.solidAngleSr = 20.0f; }},
        {"detector resolution is 20 eV",
         [](InstrumentSettings& s) { s.detector.fwhmAtMnKaEv = 20.0f; }},
        {"detector thickness is 0 mm", [](InstrumentSettings& s) { s.detector.thicknessMm = 0; }},
        {"detector efficiency model code 7",
         [](InstrumentSettings& s) { s.detector.efficiency = static_cast<EfficiencyModel>(7); }},
        {"optic transmission has 1 point",
         [](InstrumentSettings& s) {
             s.optic = {{5000.0f}, {0.5f}};
         }},
        {"optic transmission has 1 values for 2 energies",
         [](InstrumentSettings& s) {
             s.optic = {{5000.0f, 6000.0f}, {0.5f}};
         }},
        {"point 2: energy 5000 eV does not increase",
         [](InstrumentSettings& s) {
             s.optic = {{5000.0f, 5000.0f}, {0.5f, 0.5f}};
         }},
        {"point 1: transmission 1.5 is not 0 to 1",
         [](InstrumentSettings& s) {
             s.optic = {{5000.0f, 6000.0f}, {1.5f, 0.5f}};
         }},
        {"point 2: energy nan eV",
         [](InstrumentSettings& s) {
             s.optic = {{5000.0f, NAN}, {0.5f, 0.5f}};
         }},
    };
    for (const Case& c : cases) {
        InstrumentSettings s;
        c.change(s);
        Outcome<Engine> e = Engine::create(s);
        ASSERT_FALSE(e.ok()) << c.mentions;
        EXPECT_NE(e.error().message.find(c.mentions), std::string::npos) << e.error().message;
    }
}

}  // namespace
}  // namespace assay
