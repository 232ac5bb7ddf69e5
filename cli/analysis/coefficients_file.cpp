#include "cli/analysis/coefficients_file.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "cli/analysis/elements.h"
#include "cli/formats/text_lines.h"
#include "cli/input_error.h"

namespace assay::cli {

namespace {

constexpr const char* kFormatKey = "assay_coefficients";
constexpr int kFormatVersion = 1;

using nlohmann::json;

const json& member(const json& object, const char* key, const std::string& where,
                   const std::string& path) {
    if (!object.is_object() || !object.contains(key))
        failAt(path, 0, "missing \"" + std::string(key) + "\" in " + where);
    return object.at(key);
}

double numberAt(const json& object, const char* key, const std::string& where,
                const std::string& path) {
    const json& v = member(object, key, where, path);
    if (!v.is_number()) failAt(path, 0, where + "." + key + " must be a number");
    return v.get<double>();
}

// A number the engine's single-precision values can hold.
float floatAt(const json& object, const char* key, const std::string& where,
              const std::string& path) {
    const double v = numberAt(object, key, where, path);
    if (!std::isfinite(v) || std::abs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        failAt(path, 0, where + "." + key + " = " + exactText(v) + " is out of range");
    return static_cast<float>(v);
}

std::string textAt(const json& object, const char* key, const std::string& where,
                   const std::string& path) {
    const json& v = member(object, key, where, path);
    if (!v.is_string()) failAt(path, 0, where + "." + key + " must be a text");
    return v.get<std::string>();
}

std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// The detector's values in detectorKeys' order; no resolution (the classic
// detector) is -1, unlike any resolution a profile may give.
std::array<float, kDetectorKeyCount> detectorValues(const DetectorSettings& d) {
    return {d.fwhmAtMnKaEv.value_or(-1.0f), d.beWindowUm, d.deadLayerUm, d.thicknessMm};
}

}  // namespace

std::string unusableCoefficients(const std::vector<CoefficientRecord>& elements) {
    for (const CoefficientRecord& e : elements) {
        if (!(e.coefficient > 0.0f)) continue;  // not identified: kept as matrix
        const std::string symbol = symbolOf(e.z);
        if (!std::isfinite(e.coefficient))
            return "the coefficient of " + symbol + " is " + exactText(e.coefficient);
        if (!(e.uncertainty >= 0.0f && e.uncertainty <= 1.0f)) {
            return "the uncertainty of " + symbol + "'s coefficient is " +
                   exactText(e.uncertainty) + " (more than 100 %; quant takes none above 1)";
        }
    }
    return "";
}

void saveCoefficients(const std::string& path, const KeptCoefficients& kept,
                      const InstrumentProfile& profile) {
    // JSON holds no inf or NaN, and quant could not load such coefficients.
    if (const std::string problem = unusableCoefficients(kept.elements); !problem.empty())
        failAt(path, 0, "not saved: " + problem);
    json composition = json::object();
    json elements = json::array();
    for (const CoefficientRecord& e : kept.elements) {
        composition[symbolOf(e.z)] = e.fraction;
        elements.push_back(
            {{"element", symbolOf(e.z)},
             {"z", e.z},
             {"fraction", e.fraction},
             {"identified", e.coefficient > 0.0f},
             {"coefficient", e.coefficient},
             {"coefficient_rsd", std::isfinite(e.coefficientRsd) ? json(e.coefficientRsd) : json()},
             {"uncertainty", e.uncertainty},
             {"line_sum", e.lineSum}});
    }
    json settings = json::object();
    for (const auto& [key, words] : describeConditions(profile)) settings[key] = words;
    const DetectorSettings& d = kept.detector;
    const json detector = {{"fwhm_ev", d.fwhmAtMnKaEv ? json(*d.fwhmAtMnKaEv) : json()},
                           {"be_window_um", d.beWindowUm},
                           {"dead_layer_um", d.deadLayerUm},
                           {"thickness_mm", d.thicknessMm}};
    const json document = {{kFormatKey, kFormatVersion},
                           {"standard",
                            {{"name", kept.standardName},
                             {"spectrum", kept.spectrumPath},
                             {"composition", composition}}},
                           {"instrument",
                            {{"name", kept.instrumentName},
                             {"profile", profile.path},
                             {"settings", settings},
                             {"condquant", kept.conditions},
                             {"detector", detector},
                             {"intensity_scale", kept.intensityScale}}},
                           {"elements", elements}};
    std::ofstream out(path, std::ios::trunc);
    if (!out) failAt(path, 0, "cannot create the file");
    out << document.dump(2) << "\n";
    out.flush();
    if (!out) failAt(path, 0, "write error");
}

KeptCoefficients loadCoefficients(const std::string& path) {
    const std::string text = readTextFile(path);
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        failAt(path, 0, std::string("not valid JSON: ") + e.what());
    }
    if (!document.is_object() || !document.contains(kFormatKey)) {
        failAt(
            path, 0,
            "not a coefficients file of assay calibrate (no \"" + std::string(kFormatKey) + "\")");
    }
    if (document.at(kFormatKey) != kFormatVersion)
        failAt(path, 0, "written by an unknown version of assay");

    KeptCoefficients kept;
    const json& standard = member(document, "standard", "the file", path);
    kept.standardName = textAt(standard, "name", "standard", path);
    kept.spectrumPath = textAt(standard, "spectrum", "standard", path);
    const json& instrument = member(document, "instrument", "the file", path);
    kept.instrumentName = textAt(instrument, "name", "instrument", path);
    kept.intensityScale = numberAt(instrument, "intensity_scale", "instrument", path);
    const json& conditions = member(instrument, "condquant", "instrument", path);
    if (!conditions.is_array() || conditions.size() != kConditionCount) {
        failAt(path, 0, "instrument.condquant must hold 16 numbers");
    }
    for (std::size_t k = 0; k < kConditionCount; ++k) {
        if (!conditions[k].is_number())
            failAt(path, 0, "instrument.condquant must hold 16 numbers");
        const double v = conditions[k].get<double>();
        if (!std::isfinite(v) ||
            std::abs(v) > static_cast<double>(std::numeric_limits<float>::max()))
            failAt(path, 0,
                   "instrument.condquant[" + std::to_string(k) + "] = " + exactText(v) +
                       " is out of range");
        kept.conditions[k] = static_cast<float>(v);
    }
    if (instrument.contains("detector")) {
        const json& d = instrument.at("detector");
        const std::string where = "instrument.detector";
        if (!d.is_object()) failAt(path, 0, where + " must be an object");
        if (!member(d, "fwhm_ev", where, path).is_null())
            kept.detector.fwhmAtMnKaEv = floatAt(d, "fwhm_ev", where, path);
        kept.detector.beWindowUm = floatAt(d, "be_window_um", where, path);
        kept.detector.deadLayerUm = floatAt(d, "dead_layer_um", where, path);
        kept.detector.thicknessMm = floatAt(d, "thickness_mm", where, path);
    }
    const json& elements = member(document, "elements", "the file", path);
    if (!elements.is_array() || elements.empty())
        failAt(path, 0, "\"elements\" must be a list of elements");
    for (std::size_t k = 0; k < elements.size(); ++k) {
        const json& e = elements[k];
        const std::string where = "elements[" + std::to_string(k) + "]";
        CoefficientRecord s;
        const std::string symbol = textAt(e, "element", where, path);
        const std::optional<int> z = atomicNumberOf(symbol);
        if (!z) failAt(path, 0, where + ": unknown element symbol '" + symbol + "'");
        s.z = *z;
        s.fraction = floatAt(e, "fraction", where, path);
        s.coefficient = floatAt(e, "coefficient", where, path);
        s.uncertainty = floatAt(e, "uncertainty", where, path);
        if (!(s.fraction >= 0.0f && s.fraction <= 1.0f))
            failAt(path, 0, where + ": fraction outside 0 to 1");
        if (!(s.coefficient >= 0.0f)) failAt(path, 0, where + ": coefficient cannot be negative");
        if (!(s.uncertainty >= 0.0f && s.uncertainty <= 1.0f))
            failAt(path, 0, where + ": uncertainty outside 0 to 1");
        kept.elements.push_back(s);
    }
    return kept;
}

void checkSameInstrument(const KeptCoefficients& kept, const InstrumentProfile& profile,
                         const std::string& path) {
    std::string differences;
    for (std::size_t k = 0; k < kConditionCount; ++k) {
        if (kept.conditions[k] != profile.conditions[k]) {
            differences += std::string(differences.empty() ? "" : ", ") + conditionKeys[k] + " " +
                           conditionText(k, kept.conditions[k]) + " there, " +
                           conditionText(k, profile.conditions[k]) + " here";
        }
    }
    const std::array<float, kDetectorKeyCount> there = detectorValues(kept.detector),
                                               here = detectorValues(profile.detector);
    for (std::size_t k = 0; k < kDetectorKeyCount; ++k) {
        if (there[k] != here[k]) {
            differences += std::string(differences.empty() ? "" : ", ") + detectorKeys[k] + " " +
                           detectorText(k, kept.detector) + " there, " +
                           detectorText(k, profile.detector) + " here";
        }
    }
    if (kept.intensityScale != profile.intensityScale) {
        differences += std::string(differences.empty() ? "" : ", ") + "analysis.intensity_scale " +
                       number(kept.intensityScale) + " there, " + number(profile.intensityScale) +
                       " here";
    }
    if (!differences.empty()) {
        failAt(path, 0,
               "calibrated on another instrument (" + kept.instrumentName + "): " + differences);
    }
}

}  // namespace assay::cli
