#include "cli/analysis/coefficients_file.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "assaycore.h"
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

}  // namespace

void saveCoefficients(const std::string& path, const KeptCoefficients& kept,
                      const InstrumentProfile& profile) {
    json composition = json::object();
    json elements = json::array();
    for (const StandardElement& e : kept.elements) {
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
    std::int32_t version = 0;
    verQuant(&version);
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
                             {"intensity_scale", kept.intensityScale}}},
                           {"library_interface_version", version},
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
        kept.conditions[k] = conditions[k].get<float>();
    }
    const json& elements = member(document, "elements", "the file", path);
    if (!elements.is_array() || elements.empty())
        failAt(path, 0, "\"elements\" must be a list of elements");
    for (std::size_t k = 0; k < elements.size(); ++k) {
        const json& e = elements[k];
        const std::string where = "elements[" + std::to_string(k) + "]";
        StandardElement s;
        const std::string symbol = textAt(e, "element", where, path);
        const std::optional<int> z = atomicNumberOf(symbol);
        if (!z) failAt(path, 0, where + ": unknown element symbol '" + symbol + "'");
        s.z = *z;
        s.fraction = static_cast<float>(numberAt(e, "fraction", where, path));
        s.coefficient = static_cast<float>(numberAt(e, "coefficient", where, path));
        s.uncertainty = static_cast<float>(numberAt(e, "uncertainty", where, path));
        if (!(s.fraction >= 0.0f && s.fraction <= 1.0f))
            failAt(path, 0, where + ": fraction outside 0 to 1");
        if (!(s.coefficient >= 0.0f)) failAt(path, 0, where + ": coefficient cannot be negative");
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
                           number(kept.conditions[k]) + " there, " + number(profile.conditions[k]) +
                           " here";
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
