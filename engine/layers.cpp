// Engine::quantifyLayers: a stack's thicknesses and unknown compositions.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "atomic/element.h"
#include "engine/engine.h"
#include "engine/engine_checks.h"
#include "engine/messages.h"
#include "quant/layered_intensities.h"
#include "quant/layered_quant.h"
#include "quant/shell_line_sum.h"
#include "quant/unknown_quant.h"

namespace assay {

namespace {

// Osmium, the densest element, is 22.6 g/cm3; 10 cm is no layer XRF sees through.
constexpr double kMostDensityGCm3 = 30.0;
constexpr double kMostThicknessUm = 1e5;
constexpr double kFractionSumTolerance = 0.02;
constexpr double kUmPerCm = 1e4;
constexpr double kUgPerG = 1e6;
constexpr int kOxygen = 8;

std::optional<EngineError> checkLayer(const LayerDescription& layer, std::size_t index, bool last) {
    const std::string name = "layer " + std::to_string(index + 1);
    if (!(layer.densityGCm3 > 0.0 && layer.densityGCm3 <= kMostDensityGCm3))
        return invalid(name + ": density " + number(layer.densityGCm3) +
                       " g/cm3; it must be above 0 and at most " + number(kMostDensityGCm3));
    if (layer.thickness == LayerDescription::Thickness::given &&
        !(layer.thicknessUm > 0.0 && layer.thicknessUm <= kMostThicknessUm))
        return invalid(name + ": thickness " + number(layer.thicknessUm) +
                       " um; a given thickness must be above 0 and at most " +
                       number(kMostThicknessUm) + " um (a substrate is \"infinite\")");
    if (layer.thickness == LayerDescription::Thickness::infinite && !last)
        return invalid(name + " is infinitely thick, so no layer can lie below it; only the last "
                              "layer may be infinite");
    if (layer.composition.empty() == layer.analytes.empty())
        return invalid(name + (layer.composition.empty()
                                   ? " has neither a composition nor analytes"
                                   : " has both a composition and analytes; give one of them"));
    double sum = 0.0;
    for (const StandardComponent& c : layer.composition) {
        if (auto bad = checkZ(c.z, "layer element")) return bad;
        if (!(c.fraction > 0.0f && c.fraction <= 1.0f))
            return invalid(name + ": mass fraction " + number(c.fraction) + " of " +
                           symbolOf(c.z) + " is outside (0, 1]");
        sum += c.fraction;
    }
    if (!layer.composition.empty() && std::fabs(sum - 1.0) > kFractionSumTolerance)
        return invalid(name + ": the mass fractions sum to " + number(sum) + "; they must sum to 1");
    if (auto bad = checkUnique(std::span(layer.composition), "layer's composition")) return bad;
    if (!layer.oxygenRatios.empty() && layer.oxygenRatios.size() != layer.analytes.size())
        return invalid(name + ": " + std::to_string(layer.oxygenRatios.size()) +
                       " oxygen ratios for " + std::to_string(layer.analytes.size()) +
                       " analytes");
    for (std::size_t i = 0; i < layer.oxygenRatios.size(); ++i) {
        const float r = layer.oxygenRatios[i];
        if (!(r >= 0.0f) || !std::isfinite(r))
            return invalid(name + ": oxygen ratio of " + symbolOf(layer.analytes[i]) + " is " +
                           number(r) + "; it must be finite and at least 0");
    }
    for (std::size_t i = 0; i < layer.analytes.size(); ++i) {
        if (auto bad = checkZ(layer.analytes[i], "analyte")) return bad;
        if (i < layer.oxygenRatios.size() && layer.oxygenRatios[i] > 0.0f &&
            !(Element(layer.analytes[i]).atomicWeight() > 0.0f))
            return invalid(symbolOf(layer.analytes[i]) +
                           " has no atomic weight to bind oxygen by");
        for (std::size_t j = 0; j < i; ++j)
            if (layer.analytes[i] == layer.analytes[j])
                return invalid(symbolOf(layer.analytes[i]) + " is listed twice in the analytes of " +
                               name);
    }
    return std::nullopt;
}

// A layer of given thickness has one unknown fewer than analytes: their fractions sum to 1.
std::size_t unknownsOf(const LayerDescription& layer) {
    if (!layer.analytes.empty())
        return layer.analytes.size() - (layer.thickness == LayerDescription::Thickness::unknown ? 0 : 1);
    return layer.thickness == LayerDescription::Thickness::unknown ? 1 : 0;
}

// Whether element z's pure-element lines put counts between lowEv and highEv.
bool hasLinesIn(const std::vector<LineGroup>& groups, int z, double lowEv, double highEv) {
    for (const LineGroup& g : groups) {
        if (g.element.z != z) continue;
        for (int k = 0; k < g.lineCount; ++k) {
            const auto uk = static_cast<std::size_t>(k);
            const double ev = g.lineEnergies[uk];
            if (ev >= lowEv && ev <= highEv && g.lineFractions[uk] * g.lineIntensities[uk] > 0.0f)
                return true;
        }
    }
    return false;
}

// The stack's elements, each once, in ascending Z.
std::vector<int> elementsOf(std::span<const LayerDescription> stack) {
    std::vector<int> elements;
    for (const LayerDescription& layer : stack) {
        for (const StandardComponent& c : layer.composition) elements.push_back(c.z);
        for (int z : layer.analytes) elements.push_back(z);
        if (std::any_of(layer.oxygenRatios.begin(), layer.oxygenRatios.end(),
                        [](float r) { return r > 0.0f; }))
            elements.push_back(kOxygen);
    }
    std::sort(elements.begin(), elements.end());
    elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
    return elements;
}

// The layer's known fractions (normalised) over `elements`, and its mass thickness.
SampleLayer sampleLayerOf(const LayerDescription& described, const std::vector<int>& elements) {
    SampleLayer layer;
    layer.fractions.assign(elements.size(), 0.0);
    double sum = 0.0;
    for (const StandardComponent& c : described.composition) sum += c.fraction;
    for (const StandardComponent& c : described.composition) {
        const auto e = std::find(elements.begin(), elements.end(), c.z) - elements.begin();
        layer.fractions[static_cast<std::size_t>(e)] = c.fraction / sum;
    }
    layer.massThicknessGCm2 = described.thickness == LayerDescription::Thickness::infinite
                                  ? std::numeric_limits<double>::infinity()
                                  : described.thicknessUm / kUmPerCm * described.densityGCm3;
    return layer;
}

// A stack whose every layer is given in full (to draw it, or a standard).
std::optional<EngineError> checkKnownStack(std::span<const LayerDescription> stack, const char* what) {
    if (stack.empty()) return invalid("the stack has no layer");
    for (std::size_t l = 0; l < stack.size(); ++l) {
        if (auto bad = checkLayer(stack[l], l, l + 1 == stack.size())) return bad;
        const std::string name = "layer " + std::to_string(l + 1);
        if (stack[l].thickness == LayerDescription::Thickness::unknown)
            return invalid(name + ": a " + what + " layer needs its thickness, not \"unknown\"");
        if (!stack[l].analytes.empty())
            return invalid(name + ": a " + what + " layer needs its composition, not analytes");
    }
    return std::nullopt;
}

// Puts the elements with lines between lowEv and highEv (in `pure`, their
// pure-element groups) first, as the spectrum fit takes them; returns their count.
std::size_t measuredFirst(std::vector<int>& elements, const std::vector<LineGroup>& pure,
                          double lowEv, double highEv) {
    const auto measured =
        std::stable_partition(elements.begin(), elements.end(),
                              [&](int z) { return hasLinesIn(pure, z, lowEv, highEv); });
    return static_cast<std::size_t>(measured - elements.begin());
}

// The spectrum over its background as the layer solve and fit take it; `net`
// receives counts less background and must outlive the measurement.
LayeredMeasurement measurementOf(const SpectrumView& s, const std::vector<float>& background,
                                 double lowEv, std::size_t measured, std::vector<float>& net) {
    net.resize(s.counts.size());
    for (std::size_t k = 0; k < net.size(); ++k) net[k] = s.counts[k] - background[k];
    LayeredMeasurement in;
    in.net = net;
    in.background = background;
    in.offsetEv = s.offsetEv;
    in.gainEv = s.gainEv;
    in.intensityScale = s.intensityScale;
    in.lowestEv = lowEv;
    in.measured = measured;
    return in;
}

// The background plus the fitted lines, channel by channel.
std::vector<float> withBackground(const std::vector<float>& background,
                                  const std::vector<float>& lines) {
    std::vector<float> fitted(background);
    for (std::size_t k = 0; k < fitted.size() && k < lines.size(); ++k) fitted[k] += lines[k];
    return fitted;
}

double topEv(const SpectrumView& s) {
    return s.offsetEv + s.gainEv * static_cast<double>(s.counts.size());
}

}  // namespace

Outcome<SynthesizedSpectrum> Engine::simulate(std::span<const LayerDescription> stack,
                                              const SynthesisSettings& settings) {
    if (auto bad = checkKnownStack(stack, "simulated")) return *bad;
    const std::vector<int> elements = elementsOf(stack);
    SynthesisSettings layered = settings;
    // The scatter comes from the stack's mean composition, a substrate weighing
    // as 1 g/cm2 (deeper than the beam's scatter reaches).
    std::vector<double> mean(elements.size(), 0.0);
    for (const LayerDescription& described : stack) {
        SampleLayer layer = sampleLayerOf(described, elements);
        const double weight = std::min(layer.massThicknessGCm2, 1.0);
        for (std::size_t e = 0; e < elements.size(); ++e) mean[e] += weight * layer.fractions[e];
        layered.layers.push_back(std::move(layer));
    }
    double total = 0.0;
    for (double m : mean) total += m;
    std::vector<StandardComponent> composition;
    for (std::size_t e = 0; e < elements.size(); ++e)
        composition.push_back({elements[e], static_cast<float>(mean[e] / total), 0.0f});
    return simulate(std::span<const StandardComponent>(composition), layered);
}

Outcome<LayersResult> Engine::quantifyLayers(const SpectrumView& given,
                                             std::span<const LayerDescription> stack,
                                             std::span<const CoefficientRecord> coefficients,
                                             std::span<const float> background,
                                             const QuantifyOptions& options) {
    if (auto bad = checkSpectrum(given)) return *bad;
    std::vector<float> storage;
    const SpectrumView s = withoutNegativeCounts(given, storage);
    if (stack.empty()) return invalid("the stack has no layer");
    std::size_t unknowns = 0;
    for (std::size_t l = 0; l < stack.size(); ++l) {
        if (auto bad = checkLayer(stack[l], l, l + 1 == stack.size())) return *bad;
        unknowns += unknownsOf(stack[l]);
    }
    if (unknowns == 0)
        return invalid("nothing in the stack is unknown: give a layer's thickness as \"unknown\" "
                       "or its analytes");
    if (auto bad = checkBackground(background, s.counts.size())) return *bad;

    return guarded<LayersResult>([&]() -> Outcome<LayersResult> {
        Outcome<std::vector<StandardRecord>> kept = standardsFrom(coefficients);
        if (!kept) return kept.error();
        LayersResult r;
        r.standardless = kept->empty();

        // The model's elements: those with lines in the spectrum first, as the fit takes them.
        std::vector<int> elements = elementsOf(stack);
        const double lowEv = conditions_.minEnergyEv;
        const double highEv = topEv(s);
        const std::size_t measured = measuredFirst(
            elements, lineModels_.groups(elements, conditions_.minEnergyEv, conditions_), lowEv,
            highEv);
        r.measured.assign(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(measured));
        for (const LayerDescription& layer : stack)
            for (int z : layer.analytes)
                if (std::find(r.measured.begin(), r.measured.end(), z) == r.measured.end())
                    return invalid(symbolOf(z) + " has no line between " + number(lowEv / 1000.0) +
                                   " and " + number(highEv / 1000.0) +
                                   " keV in this spectrum to measure it by");
        if (unknowns > r.measured.size())
            return invalid("the stack has " + std::to_string(unknowns) + " unknowns but only " +
                           std::to_string(r.measured.size()) +
                           " of its elements have lines in the spectrum to measure them by");
        std::vector<int> identified;
        bool lookedFor = false;
        if (auto bad = backgroundFor(s, background, options, r.background, identified, lookedFor))
            return *bad;
        std::vector<LineGroup> pure;
        const LineModel& model = lineModels_.model(elements, conditions_.minEnergyEv, conditions_, pure);
        const auto indexOf = [&](int z) {
            return static_cast<std::size_t>(std::find(elements.begin(), elements.end(), z) -
                                            elements.begin());
        };
        std::vector<StackLayer> layers;
        for (const LayerDescription& described : stack) {
            SampleLayer known = sampleLayerOf(described, elements);
            StackLayer layer;
            layer.fractions = std::move(known.fractions);
            layer.massThicknessGCm2 = known.massThicknessGCm2;
            layer.thicknessUnknown = described.thickness == LayerDescription::Thickness::unknown;
            for (int z : described.analytes) layer.analytes.push_back(indexOf(z));
            if (!described.oxygenRatios.empty()) {
                layer.oxygen = indexOf(kOxygen);
                layer.oxygenPerMass.assign(elements.size(), 0.0);
                for (std::size_t i = 0; i < described.analytes.size(); ++i)
                    layer.oxygenPerMass[indexOf(described.analytes[i])] =
                        described.oxygenRatios[i] * kOxygenAtomicWeight /
                        Element(described.analytes[i]).atomicWeight();
            }
            layers.push_back(std::move(layer));
        }
        const Calibration cal = calibrationOf(kept.value(), r.measured, UncalibratedAnalytes::meanOfStore);
        std::vector<float> net;
        LayeredMeasurement in = measurementOf(s, r.background, lowEv, measured, net);
        in.calibration.assign(cal.factor.begin(), cal.factor.end());
        in.calibrationSpread.assign(cal.spread.begin(), cal.spread.end());
        in.modelRsd = r.standardless ? kStandardlessModelUncertainty : 0.0;
        const LayeredResult solved = solveLayers(model, conditions_.detector, layers, in);

        r.fitted = withBackground(r.background, solved.fitted);
        r.reducedChiSquare = static_cast<float>(solved.reducedChiSquare);
        r.misfit = solved.misfit;
        r.iterations = solved.iterations;
        for (std::size_t e : solved.disagreeing) r.disagreeing.push_back(elements[e]);
        for (std::size_t l = 0; l < stack.size(); ++l) {
            const LayerDescription& described = stack[l];
            const SolvedLayer& found = solved.layers[l];
            LayerResult out;
            out.infinite = described.thickness == LayerDescription::Thickness::infinite;
            out.thicknessSolved = described.thickness == LayerDescription::Thickness::unknown;
            out.densityGCm3 = described.densityGCm3;
            const double mass = out.infinite ? 0.0 : found.massThicknessGCm2;
            out.thicknessUm = mass / described.densityGCm3 * kUmPerCm;
            out.thicknessUncertaintyUm = found.massThicknessSigma / described.densityGCm3 * kUmPerCm;
            out.arealDensityUgCm2 = mass * kUgPerG;
            out.arealDensityUncertaintyUgCm2 = found.massThicknessSigma * kUgPerG;
            for (std::size_t e = 0; e < elements.size(); ++e) {
                if (!(found.fractions[e] > 0.0)) continue;
                const bool unknown =
                    std::find(layers[l].analytes.begin(), layers[l].analytes.end(), e) !=
                    layers[l].analytes.end();
                out.analytes.push_back({elements[e], unknown, found.fractions[e],
                                        found.fractionSigmas[e], found.fractions[e] * mass * kUgPerG,
                                        out.infinite ? 0.0 : found.arealSigmas[e] * kUgPerG});
            }
            for (const SolvedLayer::Saturation& sat : found.saturated)
                out.saturated.push_back(
                    {elements[sat.element], sat.depthGCm2 / described.densityGCm3 * kUmPerCm});
            r.layers.push_back(std::move(out));
        }
        return r;
    });
}

Outcome<CalibrationResult> Engine::calibrateLayers(const SpectrumView& given,
                                                   std::span<const LayerDescription> stack,
                                                   float uncertainty,
                                                   const QuantifyOptions& options) {
    if (auto bad = checkSpectrum(given)) return *bad;
    std::vector<float> storage;
    const SpectrumView s = withoutNegativeCounts(given, storage);
    if (auto bad = checkKnownStack(stack, "standard's")) return *bad;
    if (!(uncertainty >= 0.0f && uncertainty <= 1.0f))
        return invalid("relative uncertainty " + number(uncertainty) + " is outside 0 to 1");
    return guarded<CalibrationResult>([&]() -> Outcome<CalibrationResult> {
        CalibrationResult r;
        std::vector<int> identified;
        bool lookedFor = false;
        if (auto bad = backgroundFor(s, {}, options, r.background, identified, lookedFor))
            return *bad;
        std::vector<int> elements = elementsOf(stack);
        const double lowEv = conditions_.minEnergyEv;
        const double highEv = topEv(s);
        const std::size_t measured = measuredFirst(
            elements, lineModels_.groups(elements, conditions_.minEnergyEv, conditions_), lowEv,
            highEv);
        if (measured == 0)
            return invalid("no element of the standard's stack has a line between " +
                           number(lowEv / 1000.0) + " and " + number(highEv / 1000.0) + " keV");
        std::vector<LineGroup> pure;
        const LineModel& model =
            lineModels_.model(elements, conditions_.minEnergyEv, conditions_, pure);
        std::vector<SampleLayer> layers;
        for (const LayerDescription& described : stack) layers.push_back(sampleLayerOf(described, elements));
        std::vector<float> net;
        const StackFit fit = fitKnownStack(model, conditions_.detector, layers,
                                           measurementOf(s, r.background, lowEv, measured, net));
        r.fitted = withBackground(r.background, fit.fitted);
        // The coefficients in the stack's order of first appearance; an element's
        // fraction is that of the first layer holding it.
        for (const LayerDescription& described : stack) {
            for (const StandardComponent& c : described.composition) {
                if (std::any_of(r.coefficients.begin(), r.coefficients.end(),
                                [&](const CoefficientRecord& k) { return k.z == c.z; }))
                    continue;
                const std::size_t e = static_cast<std::size_t>(
                    std::find(elements.begin(), elements.end(), c.z) - elements.begin());
                const float amount = e < measured ? fit.amounts[e] : 0.0f;
                const float rsd = amount > 0.0f ? std::sqrt(fit.variances[e]) / amount : 1.0f;
                r.coefficients.push_back(
                    {c.z, c.fraction, amount > 0.0f ? amount : 0.0f, rsd,
                     std::sqrt(rsd * rsd + uncertainty * uncertainty),
                     static_cast<float>(firstShellLineSum(fit.groups, c.z) * amount)});
            }
        }
        return r;
    });
}

}  // namespace assay
