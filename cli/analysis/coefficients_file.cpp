#include "cli/analysis/coefficients_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/analysis/elements.h"
#include "formats/text_lines.h"
#include "formats/input_error.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

using nlohmann::json;

// The first key that appears twice in one object of the JSON text, or empty:
// a parser keeps only the last, and which one the writer meant is unknown.
class RepeatedKeys : public json::json_sax_t {
  public:
    std::string repeated;
    bool key(string_t& k) override {
        if (!objects_.empty() && !objects_.back().insert(k).second && repeated.empty()) repeated = k;
        return repeated.empty();
    }
    bool start_object(std::size_t) override {
        objects_.emplace_back();
        return true;
    }
    bool end_object() override {
        objects_.pop_back();
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const json::exception&) override {
        return false;  // the parse proper reports it
    }

  private:
    std::vector<std::set<std::string>> objects_;
};

std::string repeatedKey(const std::string& text) {
    RepeatedKeys keys;
    try {
        json::sax_parse(text, &keys);
    } catch (const json::exception&) {
        // The parse proper reports what is wrong with the text.
    }
    return keys.repeated;
}

constexpr const char* kFormatKey = "assay_coefficients";
constexpr int kFormatVersion = 1;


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

const char* efficiencyName(EfficiencyModel model) {
    return model == EfficiencyModel::photoabsorption ? "photoabsorption" : "classic";
}

std::string sourceKindName(SourceKind kind) {
    return std::string(codeName("source_kind", static_cast<int>(kind)));
}

// The source in one line, what two calibrations must share: the kind and the
// values that kind uses.
std::string sourceText(const SourceSettings& s, float azimuthDeg, const std::string& checksum) {
    const std::string polarised = s.polarisation > 0.0f
                                      ? ", polarisation " + number(s.polarisation) +
                                            " at azimuth " + number(azimuthDeg) + " deg"
                                      : "";
    switch (s.kind) {
        case SourceKind::tube:
            return "tube" + polarised;
        case SourceKind::monochromatic:
            return "monochromatic " + number(s.energyKev) + " keV (bandwidth " +
                   number(s.bandwidthEv) + " eV, third harmonic " + number(s.harmonicFraction) +
                   ")" + polarised;
        case SourceKind::spectrum:
            return "spectrum (table " + checksum + ")" + polarised;
        case SourceKind::secondaryTarget:
            return "secondary target " + symbolOf(s.targetZ) + polarised;
    }
    return "";
}

std::string opticText(const std::string& file, const std::string& checksum) {
    return file.empty() ? std::string("no optic") : file + " (table " + checksum + ")";
}

}  // namespace

KeptCoefficients coefficientsToKeep(std::string standardName, std::string spectrumPath,
                                    std::vector<CoefficientRecord> elements,
                                    const InstrumentProfile& profile) {
    KeptCoefficients kept;
    kept.standardName = std::move(standardName);
    kept.spectrumPath = std::move(spectrumPath);
    kept.elements = std::move(elements);
    kept.instrumentName = profile.name;
    kept.conditions = profile.conditions;
    kept.intensityScale = profile.intensityScale;
    kept.detector = profile.detector;
    kept.tubeModel = profile.tubeModel;
    kept.targetThicknessUm = profile.targetThicknessUm;
    kept.opticFile = profile.opticFile;
    kept.opticChecksum = opticChecksum(profile.optic);
    kept.source = profile.source;
    kept.detectorAzimuthDeg = profile.detectorAzimuthDeg;
    kept.sourceChecksum =
        opticChecksum({profile.source.spectrumEnergiesEv, profile.source.spectrumPhotons});
    return kept;
}

std::string opticChecksum(const OpticSettings& optic) {
    if (optic.energiesEv.empty()) return "";
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a offset basis and prime
    const auto add = [&hash](float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        for (int k = 0; k < 4; ++k) {
            hash ^= (bits >> (8 * k)) & 0xFFu;
            hash *= 1099511628211ULL;
        }
    };
    for (std::size_t k = 0; k < optic.energiesEv.size(); ++k) {
        add(optic.energiesEv[k]);
        add(k < optic.transmission.size() ? optic.transmission[k] : 0.0f);
    }
    char text[32];
    std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(hash));
    return text;
}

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
                           {"thickness_mm", d.thicknessMm},
                           {"efficiency", efficiencyName(d.efficiency)}};
    const json tube = {
        {"model", kept.tubeModel == TubeModel::published ? "published" : "classic"},
        {"target_thickness_um", kept.targetThicknessUm ? json(*kept.targetThicknessUm) : json()}};
    const json optic = kept.opticFile.empty() ? json()
                                              : json{{"transmission_file", kept.opticFile},
                                                     {"table_checksum", kept.opticChecksum}};
    const SourceSettings& src = kept.source;
    const json source = {
        {"kind", sourceKindName(src.kind)},
        {"energy_kev", src.energyKev},
        {"bandwidth_ev", src.bandwidthEv},
        {"harmonic_fraction", src.harmonicFraction},
        {"target", src.targetZ > 0 ? json(symbolOf(src.targetZ)) : json()},
        {"polarisation", src.polarisation},
        {"detector_azimuth_deg", kept.detectorAzimuthDeg},
        {"table_checksum", kept.sourceChecksum.empty() ? json() : json(kept.sourceChecksum)}};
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
                             {"tube", tube},
                             {"optic", optic},
                             {"source", source},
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
    if (const std::string key = repeatedKey(text); !key.empty())
        failAt(path, 0, "the key \"" + key + "\" appears twice in one object; which one holds?");
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& e) {
        // Syntax, and numbers beyond a double's range (1e309).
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
        if (d.contains("efficiency")) {
            const std::string name = textAt(d, "efficiency", where, path);
            if (name != "classic" && name != "photoabsorption")
                failAt(path, 0, where + ".efficiency must be \"classic\" or \"photoabsorption\"");
            kept.detector.efficiency = name == "photoabsorption" ? EfficiencyModel::photoabsorption
                                                                 : EfficiencyModel::classic;
        }
    }
    if (instrument.contains("tube")) {
        const json& t = instrument.at("tube");
        const std::string where = "instrument.tube";
        if (!t.is_object()) failAt(path, 0, where + " must be an object");
        const std::string model = textAt(t, "model", where, path);
        if (model != "classic" && model != "published")
            failAt(path, 0, where + ".model must be \"classic\" or \"published\"");
        kept.tubeModel = model == "published" ? TubeModel::published : TubeModel::classic;
        if (t.contains("target_thickness_um") && !t.at("target_thickness_um").is_null()) {
            kept.targetThicknessUm = floatAt(t, "target_thickness_um", where, path);
            if (!(*kept.targetThicknessUm > 0.0f))
                failAt(path, 0, where + ".target_thickness_um must be above 0");
        }
    }
    if (instrument.contains("optic") && !instrument.at("optic").is_null()) {
        const json& o = instrument.at("optic");
        const std::string where = "instrument.optic";
        if (!o.is_object()) failAt(path, 0, where + " must be an object or null");
        kept.opticFile = textAt(o, "transmission_file", where, path);
        kept.opticChecksum = textAt(o, "table_checksum", where, path);
        if (kept.opticFile.empty()) failAt(path, 0, where + ".transmission_file is empty");
    }
    if (instrument.contains("source")) {
        const json& s = instrument.at("source");
        const std::string where = "instrument.source";
        if (!s.is_object()) failAt(path, 0, where + " must be an object");
        const std::string kind = textAt(s, "kind", where, path);
        const std::optional<int> code = codeOf("source_kind", kind);
        if (!code)
            failAt(path, 0,
                   where + ".kind must be \"tube\", \"monochromatic\", \"spectrum\" or "
                           "\"secondary_target\"");
        SourceSettings& src = kept.source;
        src.kind = static_cast<SourceKind>(*code);
        src.energyKev = floatAt(s, "energy_kev", where, path);
        src.bandwidthEv = floatAt(s, "bandwidth_ev", where, path);
        src.harmonicFraction = floatAt(s, "harmonic_fraction", where, path);
        src.polarisation = floatAt(s, "polarisation", where, path);
        kept.detectorAzimuthDeg = floatAt(s, "detector_azimuth_deg", where, path);
        if (s.contains("target") && !s.at("target").is_null()) {
            const std::optional<int> z = atomicNumberOf(textAt(s, "target", where, path));
            if (!z) failAt(path, 0, where + ".target is no element symbol");
            src.targetZ = *z;
        }
        if (s.contains("table_checksum") && !s.at("table_checksum").is_null())
            kept.sourceChecksum = textAt(s, "table_checksum", where, path);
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
        if (e.contains("z") && !(e.at("z").is_number_integer() && e.at("z").get<long long>() == s.z))
            failAt(path, 0,
                   where + ": z " + e.at("z").dump() + " is not " + symbol + "'s atomic number " +
                       std::to_string(s.z));
        for (std::size_t j = 0; j < kept.elements.size(); ++j)
            if (kept.elements[j].z == s.z)
                failAt(path, 0,
                       where + ": " + symbol + " is listed twice (also elements[" +
                           std::to_string(j) + "])");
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
    const std::string sourceThere =
        sourceText(kept.source, kept.detectorAzimuthDeg, kept.sourceChecksum);
    const std::string sourceHere =
        sourceText(profile.source, profile.detectorAzimuthDeg,
                   opticChecksum({profile.source.spectrumEnergiesEv, profile.source.spectrumPhotons}));
    if (sourceThere != sourceHere)
        differences += std::string(differences.empty() ? "" : ", ") + "source " + sourceThere +
                       " there, " + sourceHere + " here";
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

std::vector<std::string> modelDifferences(const KeptCoefficients& kept,
                                          const InstrumentProfile& profile) {
    std::vector<std::string> differences;
    if (kept.tubeModel != profile.tubeModel || kept.targetThicknessUm != profile.targetThicknessUm)
        differences.push_back(
            "tube model " + tubeModelText(kept.tubeModel, kept.targetThicknessUm) + " there, " +
            tubeModelText(profile.tubeModel, profile.targetThicknessUm) + " here");
    if (kept.detector.efficiency != profile.detector.efficiency)
        differences.push_back(std::string("detector efficiency ") +
                              efficiencyName(kept.detector.efficiency) + " there, " +
                              efficiencyName(profile.detector.efficiency) + " here");
    const std::string here = opticChecksum(profile.optic);
    // The table decides; a file renamed with the same table is the same optic.
    if (kept.opticChecksum != here)
        differences.push_back("optic " + opticText(kept.opticFile, kept.opticChecksum) +
                              " there, " + opticText(profile.opticFile, here) + " here");
    return differences;
}

std::vector<KeptCoefficients> loadCoefficientFiles(const std::vector<std::string>& paths,
                                                   const InstrumentProfile& profile) {
    std::vector<KeptCoefficients> all;
    for (const std::string& file : paths) {
        KeptCoefficients kept = loadCoefficients(file);
        checkSameInstrument(kept, profile, file);
        for (const std::string& difference : modelDifferences(kept, profile))
            std::cerr << "assay: warning: " << file
                      << ": calibrated with another model: " << difference
                      << "; the coefficients may not hold here" << std::endl;
        all.push_back(std::move(kept));
    }
    return all;
}

}  // namespace assay::cli
