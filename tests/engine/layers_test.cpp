// Layered samples: stacks drawn by the forward model and solved back, the thick
// limit against the bulk quantification, and refusals of stacks that cannot be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "truth_table.h"

namespace assay {
namespace {

using Thickness = LayerDescription::Thickness;

Engine rhodium50kV() {
    InstrumentSettings s;
    s.tube = {45, 50.0f, 70.0f, 20.0f, 0.125f};
    s.tubeModel.model = TubeModel::published;
    s.geometry = {45.0f, 45.0f, 0.01f};
    s.path = {PathGas::vacuum, 1.0f, 1.0f};
    s.window = {WindowMaterial::polymer, 0.0f};
    s.detector.fwhmAtMnKaEv = 140.0f;
    s.detector.efficiency = EfficiencyModel::photoabsorption;
    s.minEnergyEv = 1000.0f;
    return truth::engineFor(s);
}

constexpr float kScale = 5e-2f;  // a minute or so of a micro-XRF tube

SynthesisSettings drawing() {
    SynthesisSettings s;
    s.channelCount = 2048;
    s.energyGainEv = 25.0f;
    s.intensityScale = kScale;
    s.seed = 7;
    return s;
}

LayerDescription known(std::vector<StandardComponent> c, double density, double um) {
    return {std::move(c), {}, {}, density, um > 0.0 ? Thickness::given : Thickness::infinite, um};
}

// The stack drawn with its true thicknesses, solved with some of them (or some
// compositions) unknown.
LayersResult solved(Engine& engine, const std::vector<LayerDescription>& truth,
                    const std::vector<LayerDescription>& unknown) {
    Outcome<SynthesizedSpectrum> drawn = engine.simulate(std::span(truth), drawing());
    EXPECT_TRUE(drawn.ok()) << drawn.error().message;
    const SpectrumView view{drawn.value().counts, 0.0, 25.0, kScale};
    Outcome<LayersResult> r = engine.quantifyLayers(view, unknown, {});
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? r.value() : LayersResult{};
}

TEST(Layers, SolvedThicknessesMeetTheDrawnOnes) {
    Engine engine = rhodium50kV();
    const LayerDescription fe = known({{26, 1.0f}}, 7.874, 0.0);
    const LayerDescription cu = known({{29, 1.0f}}, 8.96, 0.0);
    struct Case {
        const char* name;
        std::vector<LayerDescription> truth;
        std::vector<std::size_t> unknown;  // layers whose thickness is solved
    };
    const std::vector<Case> cases{
        {"Zn 3 um on Fe", {known({{30, 1.0f}}, 7.14, 3.0), fe}, {0}},
        {"Zn 25 um on Fe", {known({{30, 1.0f}}, 7.14, 25.0), fe}, {0}},
        {"Au 1 um on Ni 5 um on Cu",
         {known({{79, 1.0f}}, 19.32, 1.0), known({{28, 1.0f}}, 8.908, 5.0), cu},
         {0, 1}},
        {"Cr 0.5 um on Ni 5 um on steel",
         {known({{24, 1.0f}}, 7.19, 0.5), known({{28, 1.0f}}, 8.908, 5.0),
          known({{26, 0.7f}, {24, 0.2f}, {28, 0.1f}}, 8.0, 0.0)},
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LayerDescription> unknown = c.truth;
        for (std::size_t l : c.unknown) unknown[l].thickness = Thickness::unknown;
        const LayersResult r = solved(engine, c.truth, unknown);
        ASSERT_EQ(r.layers.size(), c.truth.size());
        for (std::size_t l : c.unknown) {
            EXPECT_TRUE(r.layers[l].thicknessSolved);
            EXPECT_NEAR(r.layers[l].thicknessUm / c.truth[l].thicknessUm, 1.0, 0.02) << "layer " << l;
            EXPECT_GT(r.layers[l].thicknessUncertaintyUm, 0.0);
        }
    }
}

// A film of unknown composition and thickness on a foil: its elements' areal
// densities; and a coating of known thickness and unknown composition.
TEST(Layers, SolvedCompositionsMeetTheDrawnOnes) {
    Engine engine = rhodium50kV();
    const LayerDescription foil = known({{6, 0.756f}, {1, 0.055f}, {8, 0.189f}}, 1.2, 10.0);
    const LayerDescription film = known({{26, 0.4f}, {29, 0.35f}, {20, 0.25f}}, 4.0, 0.2);
    LayerDescription unknownFilm = film;
    unknownFilm.composition.clear();
    unknownFilm.analytes = {26, 29, 20};
    unknownFilm.thickness = Thickness::unknown;
    const LayersResult r = solved(engine, {film, foil}, {unknownFilm, foil});
    ASSERT_EQ(r.layers.size(), 2u);
    const double mass = 0.2e-4 * 4.0 * 1e6;  // ug/cm2
    for (const LayerAnalyteResult& a : r.layers[0].analytes) {
        const auto truth = std::find_if(film.composition.begin(), film.composition.end(),
                                        [&](const StandardComponent& c) { return c.z == a.z; });
        ASSERT_NE(truth, film.composition.end());
        EXPECT_NEAR(a.arealDensityUgCm2 / (truth->fraction * mass), 1.0, 0.03)
            << a.z << " " << a.arealDensityUgCm2 << " ± " << a.arealDensityUncertaintyUgCm2;
    }

    // A glass film of its analytes' oxides (CaO 30, Fe2O3 30, CuO 40 % by mass)
    // named by the analytes, its oxygen bound by their oxides' stoichiometry.
    const LayerDescription glass = known({{20, 0.2144f}, {26, 0.2098f}, {29, 0.3195f}, {8, 0.2563f}}, 3.0,
                                  0.3);
    LayerDescription unknownGlass{{}, {20, 26, 29}, {1.0f, 1.5f, 1.0f}, 3.0, Thickness::unknown, 0.0};
    const LayersResult g = solved(engine, {glass, foil}, {unknownGlass, foil});
    ASSERT_EQ(g.layers.size(), 2u);
    EXPECT_NEAR(g.layers[0].thicknessUm / 0.3, 1.0, 0.03);
    for (const LayerAnalyteResult& a : g.layers[0].analytes) {
        const auto truth = std::find_if(glass.composition.begin(), glass.composition.end(),
                                        [&](const StandardComponent& c) { return c.z == a.z; });
        ASSERT_NE(truth, glass.composition.end());
        EXPECT_NEAR(a.fraction, truth->fraction, 0.01) << a.z;
    }

    const LayerDescription alloy = known({{28, 0.9f}, {24, 0.1f}}, 8.5, 4.0);
    LayerDescription unknownAlloy = alloy;
    unknownAlloy.composition.clear();
    unknownAlloy.analytes = {28, 24};
    const LayerDescription fe = known({{26, 1.0f}}, 7.874, 0.0);
    const LayersResult q = solved(engine, {alloy, fe}, {unknownAlloy, fe});
    ASSERT_EQ(q.layers.size(), 2u);
    for (const LayerAnalyteResult& a : q.layers[0].analytes)
        EXPECT_NEAR(a.fraction, a.z == 28 ? 0.9 : 0.1, a.z == 28 ? 0.02 : 0.004) << a.z;
}

// One infinitely thick layer of unknown composition is the thick sample.
TEST(Layers, ThickLimitIsTheBulkResult) {
    Engine engine = rhodium50kV();
    const std::vector<StandardComponent> steel{{26, 0.7f}, {24, 0.2f}, {28, 0.1f}};
    LayerDescription bulk{{}, {26, 24, 28}, {}, 8.0, Thickness::infinite, 0.0};
    const LayersResult r = solved(engine, {known(steel, 8.0, 0.0)}, {bulk});
    Outcome<SynthesizedSpectrum> drawn = engine.simulate(std::span(steel), drawing());
    const SpectrumView view{drawn.value().counts, 0.0, 25.0, kScale};
    const std::vector<Analyte> analytes{{26}, {24}, {28}};
    Outcome<QuantifyResult> q = engine.quantify(view, analytes, {});
    ASSERT_TRUE(q.ok()) << q.error().message;
    ASSERT_EQ(r.layers.size(), 1u);
    for (const LayerAnalyteResult& a : r.layers[0].analytes) {
        const auto same = std::find_if(q->analytes.begin(), q->analytes.end(),
                                       [&](const AnalyteResult& b) { return b.z == a.z; });
        ASSERT_NE(same, q->analytes.end());
        EXPECT_NEAR(a.fraction / same->fraction, 1.0, 0.01) << a.z;
    }
}

TEST(Layers, RefusesStacksItCannotSolveNamingTheValue) {
    Engine engine = rhodium50kV();
    const std::vector<float> counts(2048, 10.0f);
    const SpectrumView view{counts, 0.0, 25.0, kScale};
    const LayerDescription fe = known({{26, 1.0f}}, 7.874, 0.0);
    const LayerDescription zn{{{30, 1.0f}}, {}, {}, 7.14, Thickness::unknown, 0.0};
    const LayerDescription poly{{{6, 0.86f}, {1, 0.14f}}, {}, {}, 0.95, Thickness::unknown, 0.0};
    struct Case {
        std::vector<LayerDescription> stack;
        const char* message;
    };
    const std::vector<Case> cases{
        {{}, "no layer"},
        {{{{{30, 1.0f}}, {}, {}, 0.0, Thickness::unknown, 0.0}, fe}, "density 0 g/cm3"},
        {{{{{30, 1.0f}}, {}, {}, 7.14, Thickness::given, -2.0}, fe}, "thickness -2 um"},
        {{{{{30, 1.0f}}, {}, {}, 7.14, Thickness::given, 2e6}, fe}, "thickness 2000000 um"},
        {{fe, zn}, "layer 1 is infinitely thick"},
        {{{{{30, 1.0f}}, {30}, {}, 7.14, Thickness::unknown, 0.0}, fe},
         "both a composition and analytes"},
        {{{{}, {}, {}, 7.14, Thickness::unknown, 0.0}, fe}, "neither a composition nor analytes"},
        {{{{{30, 0.5f}}, {}, {}, 7.14, Thickness::unknown, 0.0}, fe}, "sum to 0.5"},
        {{known({{30, 1.0f}}, 7.14, 3.0), fe}, "nothing in the stack is unknown"},
        {{{{}, {6}, {}, 1.2, Thickness::unknown, 0.0}, fe}, "C has no line"},
        {{{{}, {30, 28}, {1.0f}, 7.0, Thickness::unknown, 0.0}, fe}, "1 oxygen ratios for 2"},
        {{{{}, {30}, {-1.0f}, 7.0, Thickness::unknown, 0.0}, fe}, "oxygen ratio of Zn is -1"},
        {{poly, poly, zn, fe}, "3 unknowns but only 2"},
    };
    for (const Case& c : cases) {
        Outcome<LayersResult> r = engine.quantifyLayers(view, c.stack, {});
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().status, EngineStatus::invalidArgument);
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    }
}

}  // namespace
}  // namespace assay
