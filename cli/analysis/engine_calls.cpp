#include "cli/analysis/engine_calls.h"

#include <algorithm>
#include <sstream>

#include "formats/input_error.h"
#include "quant/standard_report.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

SpectrumView viewOf(const Spectrum& spectrum, const EnergyCalibration& calibration, float scale) {
    return {spectrum.counts, calibration.offsetEv, calibration.gainEv, scale};
}

template <class T>
T valueOrFail(Outcome<T> outcome, const std::string& path, const char* what) {
    if (!outcome) failAt(path, 0, std::string(what) + " failed: " + outcome.error().message);
    return std::move(outcome).value();
}

}  // namespace

float intensityScaleFor(const InstrumentProfile& profile, const Spectrum& spectrum,
                        std::optional<double> i0) {
    double scale = profile.intensityScale;
    if (profile.liveTimeS && spectrum.liveTimeS) scale *= *spectrum.liveTimeS / *profile.liveTimeS;
    // Per unit of flux, or relative to the flux the profile's scale belongs to.
    if (i0) scale *= profile.i0 ? *i0 / *profile.i0 : *i0;
    return static_cast<float>(scale);
}

namespace {

assay::IdentifyOptions identifyOptionsFor(const Spectrum& spectrum,
                                          const SampleKnowledge& knowledge) {
    assay::IdentifyOptions options;
    options.expect = knowledge.expect;
    options.exclude = knowledge.exclude;
    options.familyRatioBound = knowledge.familyRatioBound;
    if (spectrum.liveTimeS) options.liveTimeS = *spectrum.liveTimeS;
    if (spectrum.realTimeS) options.realTimeS = *spectrum.realTimeS;
    if (knowledge.blank) {
        options.blankCounts = knowledge.blank->counts;
        options.blankOffsetEv = knowledge.blankCalibration.offsetEv;
        options.blankGainEv = knowledge.blankCalibration.gainEv;
        // Scaled by live time where both files give one.
        if (spectrum.liveTimeS && knowledge.blank->liveTimeS && *knowledge.blank->liveTimeS > 0.0)
            options.blankScale = *spectrum.liveTimeS / *knowledge.blank->liveTimeS;
    }
    return options;
}

}  // namespace

IdentifyResult identifyElements(Engine& engine, const Spectrum& spectrum,
                                const EnergyCalibration& calibration, float scale,
                                bool refineResolution, const SampleKnowledge& knowledge) {
    assay::IdentifyOptions options = identifyOptionsFor(spectrum, knowledge);
    options.refineResolution = refineResolution;
    options.searchCalibration = true;  // one file at a time: worth seconds on a bad calibration
    return valueOrFail(engine.identify(viewOf(spectrum, calibration, scale), options),
                       spectrum.path, "element identification");
}

Calibration calibrateOnStandard(Engine& engine, const Spectrum& spectrum,
                                const EnergyCalibration& calibration, float scale,
                                const std::vector<ElementValue>& composition, float uncertaintyIn) {
    std::vector<StandardComponent> components;
    for (const ElementValue& e : composition)
        components.push_back({e.z, static_cast<float>(e.value), uncertaintyIn});
    CalibrationResult r =
        valueOrFail(engine.calibrate(viewOf(spectrum, calibration, scale), components),
                    spectrum.path, "calibration");
    return {standardReportText(r.report), std::move(r.background), std::move(r.fitted),
            std::move(r.coefficients)};
}

Calibration calibrateOnLayeredStandard(Engine& engine, const Spectrum& spectrum,
                                       const EnergyCalibration& calibration, float scale,
                                       const std::vector<LayerDescription>& stack, float uncertaintyIn) {
    QuantifyOptions options;
    options.identification = identifyOptionsFor(spectrum, {});
    CalibrationResult r = valueOrFail(
        engine.calibrateLayers(viewOf(spectrum, calibration, scale), stack, uncertaintyIn, options),
        spectrum.path, "calibration");
    return {"Layered standard: each element's fitted over its modelled intensity in the stack.\n",
            std::move(r.background), std::move(r.fitted), std::move(r.coefficients)};
}

std::string standardReportText(const StandardReport& report) {
    std::ostringstream text;
    printStandardReport(text, report.elementZ, report.fractions, report.fittedCount,
                        report.coefficients, report.variances);
    return text.str();
}

QuantifyResult quantify(Engine& engine, const Spectrum& spectrum,
                        const EnergyCalibration& calibration, float scale,
                        const std::vector<int>& analytes,
                        const std::vector<ElementValue>& oxygenRatios,
                        const std::vector<CoefficientRecord>& coefficients, float lineRatioBound,
                        bool normalise, const SampleKnowledge& knowledge) {
    std::vector<Analyte> wanted;
    for (int z : analytes) {
        const auto ratio = std::find_if(oxygenRatios.begin(), oxygenRatios.end(),
                                        [z](const ElementValue& r) { return r.z == z; });
        wanted.push_back(
            {z, ratio == oxygenRatios.end() ? 0.0f : static_cast<float>(ratio->value)});
    }
    QuantifyOptions options;
    options.lineRatioBound = lineRatioBound;
    options.normalise = normalise;
    options.identification = identifyOptionsFor(spectrum, knowledge);
    return valueOrFail(
        engine.quantify(viewOf(spectrum, calibration, scale), wanted, coefficients, {}, options),
        spectrum.path, "quantification");
}

LayersResult quantifyLayers(Engine& engine, const Spectrum& spectrum,
                            const EnergyCalibration& calibration, float scale,
                            const std::vector<LayerDescription>& stack,
                            const std::vector<CoefficientRecord>& coefficients,
                            const SampleKnowledge& knowledge) {
    QuantifyOptions options;
    options.identification = identifyOptionsFor(spectrum, knowledge);
    return valueOrFail(engine.quantifyLayers(viewOf(spectrum, calibration, scale), stack,
                                             coefficients, {}, options),
                       spectrum.path, "layer quantification");
}

}  // namespace assay::cli
