// libassay's layered samples: assay_quantify_layers, its results, and
// assay_simulate_layers.

#define ASSAY_BUILDING 1

#include <cmath>
#include <string>
#include <vector>

#include "assay/assay.h"
#include "capi/handles.h"

using namespace assay::capi;

namespace {

constexpr const char* kNoLayers =
    "no layer result: call assay_quantify_layers first (a failed one keeps none)";

// The caller's stack as the engine takes it, or why it cannot be read.
std::string stackOf(const assay_layer* layers, size_t count, std::vector<assay::LayerDescription>& out) {
    if (count > 0 && layers == nullptr) return nullWhile("layers", "layer_count", count);
    if (count > 1000) return "layer_count " + std::to_string(count) + " is above 1000";
    using Thickness = assay::LayerDescription::Thickness;
    for (size_t l = 0; l < count; ++l) {
        const assay_layer& in = layers[l];
        const std::string name = "layer " + std::to_string(l + 1);
        if (in.count > 0 && in.z == nullptr) return name + ": " + nullWhile("z", "count", in.count);
        if (in.count > static_cast<size_t>(assay::kMaxAtomicNumber))
            return name + ": count " + std::to_string(in.count) + " is above the " +
                   std::to_string(assay::kMaxAtomicNumber) + " elements there are";
        assay::LayerDescription given;
        given.densityGCm3 = in.density_g_cm3;
        if (in.thickness_um == ASSAY_THICKNESS_UNKNOWN)
            given.thickness = Thickness::unknown;
        else if (in.thickness_um == ASSAY_THICKNESS_INFINITE)
            given.thickness = Thickness::infinite;
        else
            given.thicknessUm = in.thickness_um;  // the engine checks its range
        if (in.oxygen_ratios != nullptr && in.fractions != nullptr)
            return name + ": oxygen_ratios are for analytes (fractions null), not a composition";
        for (size_t i = 0; i < in.count; ++i) {
            if (in.fractions == nullptr)
                given.analytes.push_back(in.z[i]);
            else
                given.composition.push_back({in.z[i], static_cast<float>(in.fractions[i]), 0.0f});
            if (in.oxygen_ratios != nullptr)
                given.oxygenRatios.push_back(static_cast<float>(in.oxygen_ratios[i]));
        }
        out.push_back(std::move(given));
    }
    return {};
}

}  // namespace

ASSAY_C_API assay_status assay_quantify_layers(assay_analyser* a, const assay_spectrum* spectrum,
                                               const assay_layer* layers, size_t layer_count,
                                               const assay_coefficient* coefficients,
                                               size_t coefficient_count, const float* background) {
    return analyserCall(a, [&] {
        a->layers.reset();
        const auto view = viewOf(spectrum, a->error);
        if (!view) return ASSAY_INVALID_ARGUMENT;
        std::vector<assay::LayerDescription> stack;
        if (std::string why = stackOf(layers, layer_count, stack); !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        if (coefficient_count > 0 && coefficients == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT,
                          nullWhile("coefficients", "coefficient_count", coefficient_count));
        std::span<const float> bg;
        if (background != nullptr) bg = {background, view->counts.size()};
        assay::QuantifyOptions chosen;
        chosen.identification = knowledgeOf(*a, *view);
        chosen.identified = identificationOf(*a, *view, chosen.identification);
        auto result = a->engine.quantifyLayers(
            *view, stack, keptCoefficients(coefficients, coefficient_count), bg, chosen);
        if (!result) return fail(&a->error, result.error());
        a->layers = std::move(result).value();
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_layer_results(const assay_analyser* a, assay_layer_result* out,
                                             size_t capacity) {
    return analyserCall(a, [&] {
        if (!a->layers) return refuse(*a, ASSAY_NO_RESULT, kNoLayers);
        return copyOut(*a, a->layers->layers, out, capacity, "results", "layers",
                       [](const assay::LayerResult& r) {
                           return assay_layer_result{r.thicknessUm, r.thicknessUncertaintyUm,
                                                     r.arealDensityUgCm2,
                                                     r.arealDensityUncertaintyUgCm2,
                                                     r.thicknessSolved ? 1 : 0};
                       });
    });
}

namespace {

std::vector<assay_layer_element> elementsOf(const assay::LayersResult& r) {
    std::vector<assay_layer_element> all;
    for (size_t l = 0; l < r.layers.size(); ++l) {
        for (const assay::LayerAnalyteResult& e : r.layers[l].analytes) {
            double depth = 0.0;
            for (const assay::SaturatedLine& s : r.layers[l].saturated)
                if (s.z == e.z) depth = s.informationDepthUm;
            all.push_back({l, e.z, e.unknown ? 1 : 0, e.fraction, e.fractionUncertainty,
                           e.arealDensityUgCm2, e.arealDensityUncertaintyUgCm2, depth});
        }
    }
    return all;
}

}  // namespace

ASSAY_C_API assay_status assay_layer_element_count(const assay_analyser* a, size_t* count) {
    return analyserCall(a, [&] {
        if (count == nullptr) return refuse(*a, ASSAY_INVALID_ARGUMENT, "count is null");
        if (!a->layers) return refuse(*a, ASSAY_NO_RESULT, kNoLayers);
        *count = elementsOf(*a->layers).size();
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_layer_elements(const assay_analyser* a, assay_layer_element* out,
                                              size_t capacity) {
    return analyserCall(a, [&] {
        if (!a->layers) return refuse(*a, ASSAY_NO_RESULT, kNoLayers);
        return copyOut(*a, elementsOf(*a->layers), out, capacity, "elements", "layer elements");
    });
}

ASSAY_C_API assay_status assay_layers_summary_of(const assay_analyser* a,
                                                 assay_layers_summary* out) {
    return analyserCall(a, [&] {
        if (out == nullptr) return refuse(*a, ASSAY_INVALID_ARGUMENT, "summary is null");
        if (!a->layers) return refuse(*a, ASSAY_NO_RESULT, kNoLayers);
        const assay::LayersResult& r = *a->layers;
        *out = {r.reducedChiSquare, r.misfit, r.standardless ? 1 : 0, r.measured.size(),
                r.disagreeing.size()};
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_layers_elements_of(const assay_analyser* a, int32_t which,
                                                  int32_t* z, size_t capacity) {
    return analyserCall(a, [&] {
        if (!a->layers) return refuse(*a, ASSAY_NO_RESULT, kNoLayers);
        if (which != 0 && which != 1)
            return refuse(*a, ASSAY_INVALID_ARGUMENT,
                          "which is " + std::to_string(which) +
                              "; 0 asks for the measured elements, 1 for the disagreeing ones");
        const std::vector<int>& list = which == 0 ? a->layers->measured : a->layers->disagreeing;
        return copyOut(*a, list, z, capacity, "z", which == 0 ? "measured elements"
                                                               : "disagreeing elements");
    });
}

ASSAY_C_API assay_status assay_simulate_layers(assay_analyser* a, const assay_layer* layers,
                                               size_t layer_count,
                                               const assay_simulation* settings) {
    return analyserCall(a, [&] {
        a->simulated.reset();
        if (settings == nullptr) return refuse(*a, ASSAY_INVALID_ARGUMENT, "settings is null");
        std::vector<assay::LayerDescription> stack;
        if (std::string why = stackOf(layers, layer_count, stack); !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        if (std::string why = simulationProblem(*settings); !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        const assay::SynthesisSettings s = synthesisOf(*settings);
        auto result = a->engine.simulate(std::span<const assay::LayerDescription>(stack), s);
        if (!result) return fail(&a->error, result.error());
        a->simulated = std::move(result).value().counts;
        return ASSAY_OK;
    });
}
