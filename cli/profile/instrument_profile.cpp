#include "cli/profile/instrument_profile.h"

#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "cli/analysis/composition.h"
#include "cli/analysis/elements.h"
#include "cli/build_info.h"
#include "engine/instrument_schema.h"
#include "formats/input_error.h"
#include "formats/text_lines.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

// The profile's names of the classic conditions and of the detector's values,
// from the engine's instrument schema.
const std::array<const char*, kConditionCount> conditionKeys = [] {
    std::array<const char*, kConditionCount> keys{};
    for (const InstrumentKey& k : instrumentSchema())
        if (k.classicIndex >= 0)
            keys[static_cast<std::size_t>(k.classicIndex)] = k.profileKey.data();
    return keys;
}();

const std::array<const char*, kDetectorKeyCount> detectorKeys = [] {
    std::array<const char*, kDetectorKeyCount> keys{};
    std::size_t n = 0;
    for (const char* keyword : {"detector_fwhm_mnka_ev", "detector_be_window_um",
                                "detector_dead_layer_um", "detector_thickness_mm"})
        keys[n++] = findInstrumentKey(keyword)->profileKey.data();
    return keys;
}();

namespace {

enum class Kind {
    Number,
    Anode,
    Filter,
    Gas,
    WindowMaterial,
    Efficiency,
    File,
    TubeModel,
    Elements,
    Schema  // read and range-checked as the instrument schema's row says
};

// Profile keys besides the 16 conditions.
enum Extra : int {
    kIntensityScale = 100,
    kLiveTime,
    kBackgroundCounts,
    kDetectorFwhm,  // the detector keys in detectorKeys' order
    kDetectorBeWindow,
    kDetectorDeadLayer,
    kDetectorThickness,
    kDetectorEfficiency,
    kOpticFile,
    kTubeModel,
    kTargetThickness,
    kFamilyRatioBound,
    kExpect,
    kExclude,
    kBlankFile,
    kSourceFile,
    kSourceKind,
    kSourceEnergy,
    kSourceBandwidth,
    kSourceHarmonic,
    kSourceTarget,
    kSourcePolarisation,
    kDetectorAzimuth,
    kI0,
};

struct ProfileKey {
    const char* key;  // "table.name"
    int index;        // condition index, or an Extra
    Kind kind;
    bool required;
};

constexpr ProfileKey kKeys[] = {
    {"tube.anode", 0, Kind::Anode, true},
    {"tube.voltage_kv", 1, Kind::Number, true},
    {"tube.electron_angle_deg", 2, Kind::Number, true},
    {"tube.takeoff_angle_deg", 3, Kind::Number, true},
    {"tube.be_window_mm", 4, Kind::Number, true},
    {"tube.model", kTubeModel, Kind::TubeModel, false},
    {"tube.target_thickness_um", kTargetThickness, Kind::Number, false},
    {"filter.element", 5, Kind::Filter, false},
    {"filter.thickness_um", 6, Kind::Number, false},
    {"geometry.incidence_angle_deg", 7, Kind::Number, true},
    {"geometry.exit_angle_deg", 8, Kind::Number, true},
    {"geometry.solid_angle_sr", 9, Kind::Number, true},
    {"path.gas", 10, Kind::Gas, true},
    {"path.tube_to_sample_cm", 11, Kind::Number, true},
    {"path.sample_to_detector_cm", 12, Kind::Number, true},
    {"window.material", 13, Kind::WindowMaterial, true},
    {"window.thickness_um", 14, Kind::Number, true},
    {"analysis.min_energy_ev", 15, Kind::Number, true},
    {"analysis.intensity_scale", kIntensityScale, Kind::Number, true},
    {"analysis.live_time_s", kLiveTime, Kind::Number, false},
    {"analysis.i0", kI0, Kind::Number, false},
    {"analysis.family_ratio_bound", kFamilyRatioBound, Kind::Number, false},
    {"analysis.expect", kExpect, Kind::Elements, false},
    {"analysis.exclude", kExclude, Kind::Elements, false},
    {"analysis.blank_file", kBlankFile, Kind::File, false},
    {"simulation.background_counts", kBackgroundCounts, Kind::Number, false},
    {"detector.fwhm_ev", kDetectorFwhm, Kind::Number, false},
    {"detector.be_window_um", kDetectorBeWindow, Kind::Number, false},
    {"detector.dead_layer_um", kDetectorDeadLayer, Kind::Number, false},
    {"detector.thickness_mm", kDetectorThickness, Kind::Number, false},
    {"detector.efficiency", kDetectorEfficiency, Kind::Efficiency, false},
    {"optic.transmission_file", kOpticFile, Kind::File, false},
    {"source.kind", kSourceKind, Kind::Schema, false},
    {"source.energy_kev", kSourceEnergy, Kind::Schema, false},
    {"source.bandwidth_ev", kSourceBandwidth, Kind::Schema, false},
    {"source.harmonic_fraction", kSourceHarmonic, Kind::Schema, false},
    {"source.target", kSourceTarget, Kind::Schema, false},
    {"source.polarisation", kSourcePolarisation, Kind::Schema, false},
    {"source.file", kSourceFile, Kind::File, false},
    {"geometry.detector_azimuth_deg", kDetectorAzimuth, Kind::Schema, false},
};

// The tube's keys a profile must give only when a tube excites the sample
// (itself or through a secondary target).
bool tubeKey(const char* key) { return std::string_view(key).starts_with("tube."); }

struct NamedCode {
    const char* name;
    int code;
};
// A coded key's names as profiles write them, with the codes of the classic
// layout the profile keeps (1 for vacuum), from the instrument schema.
std::vector<NamedCode> classicNames(const char* keyword) {
    const InstrumentKey& key = *findInstrumentKey(keyword);
    std::vector<NamedCode> names;
    for (const assay::NamedCode& n : key.names)
        names.push_back({n.name.data(), static_cast<int>(toClassicCode(key, n.code))});
    return names;
}
const std::vector<NamedCode> kGases = classicNames("path_gas");
const std::vector<NamedCode> kWindowMaterials = classicNames("window_material");

// Elements that are gases or liquids at room temperature: no tube anode or
// primary filter is made of them.
constexpr int kNotSolid[] = {1, 2, 7, 8, 9, 10, 17, 18, 35, 36, 54, 80, 86};

// Real X-ray tubes run from a few kV (light-element excitation) to 160 kV.
constexpr double kMinVoltageKv = 4.0, kMaxVoltageKv = 160.0;
// A detector on one side of a flat sample sees at most half of all directions.
constexpr double kMaxSolidAngleSr = 2.0 * 3.14159265358979323846;
// Silicon detectors resolve Mn K-alpha from about 120 eV (drift detectors) to a
// few hundred eV (PIN diodes); below 60 eV the detector's resolution law fails.
constexpr double kMinFwhmEv = 60.0, kMaxFwhmEv = 1000.0;

// A code held in a float, when it is one of `names`' codes.
const char* nameOfCode(float code, const NamedCode* names, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        if (code == static_cast<float>(names[k].code)) return names[k].name;
    }
    return nullptr;
}

// A float as the shortest text that reads back as the same float.
std::string floatText(float v) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : exactText(v);
}

std::string gasName(float code) {
    if (code == 2.0f) return "helium";
    if (code == 3.0f) return "CO2 mix, 0.0002 g/cm3";
    if (code == 4.0f) return "CO2 mix, 0.00122 g/cm3";
    if (code == 5.0f) return "air";
    if (code == 1.0f) return "vacuum (no gas)";
    return "gas code " + floatText(code);
}

std::string windowMaterialName(float code) {
    if (code == 1.0f) return "boron carbide";
    if (code == 2.0f) return "polymer";
    return "window material code " + floatText(code);
}

// "Fe" for 26.0f; the number itself for anything that is no atomic number.
std::string elementText(float z) {
    if (z >= 1.0f && z <= static_cast<float>(kMaxAtomicNumber) && z == std::floor(z))
        return symbolOf(static_cast<int>(z));
    return "Z " + floatText(z);
}

std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

int lineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

std::string knownNames(const NamedCode* names, std::size_t count) {
    std::string known;
    for (std::size_t k = 0; k < count; ++k) known += std::string(k ? ", " : "") + names[k].name;
    return known;
}

float namedCode(const toml::node& node, const NamedCode* names, std::size_t count,
                const std::string& key, const std::string& path) {
    if (const auto* integer = node.as_integer()) {
        const std::int64_t code = integer->get();
        for (std::size_t k = 0; k < count; ++k) {
            if (code == names[k].code) return static_cast<float>(code);
        }
        std::string codes;
        for (std::size_t k = 0; k < count; ++k) {
            if (k > 0 && names[k].code == names[k - 1].code) continue;
            codes += std::string(codes.empty() ? "" : ", ") + std::to_string(names[k].code) + " " +
                     names[k].name;
        }
        failAt(path, lineOf(node),
               key + " = " + std::to_string(code) + " is no known code; the codes are " + codes);
    }
    if (const auto text = node.value<std::string>()) {
        const std::string wanted = lowercase(*text);
        for (std::size_t k = 0; k < count; ++k) {
            if (wanted == names[k].name) return static_cast<float>(names[k].code);
        }
    }
    failAt(path, lineOf(node),
           key + " must be one of " + knownNames(names, count) + " (or a code number)");
}

// An atomic number that exists in the element data and, for an anode or a
// filter, a solid at room temperature.
float elementValue(const toml::node& node, bool noneAllowed, const std::string& key,
                   const std::string& path) {
    std::int64_t z = 0;
    std::string given;
    if (const auto* integer = node.as_integer()) {
        z = integer->get();
        given = std::to_string(z);
        if (noneAllowed && z == 0) return 0.0f;
        if (z < 1 || z > kMaxAtomicNumber) {
            failAt(path, lineOf(node),
                   key + " = " + given + ": atomic numbers run from 1 to " +
                       std::to_string(kMaxAtomicNumber) +
                       (noneAllowed ? " (0 or \"none\" for no filter)" : ""));
        }
    } else if (const auto text = node.value<std::string>()) {
        if (noneAllowed && lowercase(*text) == "none") return 0.0f;
        const auto found = atomicNumberOf(*text);
        if (!found) failAt(path, lineOf(node), key + ": unknown element symbol '" + *text + "'");
        z = *found;
        given = "\"" + *text + "\"";
    } else {
        failAt(path, lineOf(node),
               key + " must be an element symbol or atomic number" +
                   (noneAllowed ? " or \"none\"" : ""));
    }
    for (int gasOrLiquid : kNotSolid) {
        if (z == gasOrLiquid) {
            failAt(path, lineOf(node),
                   key + " = " + given + ": " + symbolOf(static_cast<int>(z)) +
                       " is not a solid at room temperature, so it cannot be " +
                       (noneAllowed ? "a filter" : "an anode"));
        }
    }
    return static_cast<float>(z);
}

double numberValue(const toml::node& node, const std::string& key, const std::string& path) {
    if (!node.is_integer() && !node.is_floating_point())
        failAt(path, lineOf(node), key + " must be a number");
    const double v = *node.value<double>();
    // The engine takes single-precision values.
    if (!std::isfinite(v) || std::abs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
        failAt(path, lineOf(node), key + " = " + exactText(v) + " is not a usable number");
    }
    return v;
}

// Values the engine would accept but no instrument has.
void checkPlausible(int index, double v, const toml::node& node, const std::string& key,
                    const std::string& path) {
    if (index == 1 && !(v >= kMinVoltageKv && v <= kMaxVoltageKv)) {
        failAt(path, lineOf(node),
               key + " = " + exactText(v) + ": the tube voltage must be from " +
                   exactText(kMinVoltageKv) + " to " + exactText(kMaxVoltageKv) +
                   " kV, the range of X-ray tubes");
    }
    if (index == 9 && !(v > 0.0 && v <= kMaxSolidAngleSr)) {
        failAt(path, lineOf(node),
               key + " = " + exactText(v) +
                   ": the solid angle must be above 0 and at most 2 pi = 6.283 sr (a detector on "
                   "one side of the sample)");
    }
}

// A [detector] value, checked and stored in the profile.
void setDetectorValue(InstrumentProfile& p, int index, double v, const toml::node& node,
                      const std::string& key, const std::string& path) {
    const std::string given = key + " = " + exactText(v);
    const auto at = static_cast<std::size_t>(index - kDetectorFwhm);
    p.detectorLines[at] = lineOf(node);
    switch (index) {
        case kDetectorFwhm:
            if (!(v >= kMinFwhmEv && v <= kMaxFwhmEv)) {
                failAt(path, lineOf(node),
                       given +
                           ": the detector's resolution (FWHM at Mn Ka, 5895 eV) must be from " +
                           exactText(kMinFwhmEv) + " to " + exactText(kMaxFwhmEv) + " eV");
            }
            p.detector.fwhmAtMnKaEv = static_cast<float>(v);
            return;
        case kDetectorThickness:
            if (!(v > 0.0))
                failAt(path, lineOf(node),
                       given + ": the detector crystal must be thicker than 0 mm");
            p.detector.thicknessMm = static_cast<float>(v);
            return;
        default:
            if (!(v >= 0.0)) failAt(path, lineOf(node), given + ": a thickness cannot be negative");
            (index == kDetectorBeWindow ? p.detector.beWindowUm : p.detector.deadLayerUm) =
                static_cast<float>(v);
            return;
    }
}

// toml++ 3.3 reaches an "unreachable" branch on some non-ASCII characters outside
// quoted text (a byte-order mark inside a table name, for one). TOML allows
// them only in strings and comments, so any elsewhere is refused before parsing.
void rejectBareNonAscii(const std::string& text, const std::string& path) {
    enum class State { Plain, Comment, Basic, Literal, MultiBasic, MultiLiteral };
    State state = State::Plain;
    int line = 1;
    const auto runOf = [&](std::size_t i, char quote) {
        std::size_t n = 0;
        while (i + n < text.size() && text[i + n] == quote) ++n;
        return n;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            // A comment or a one-line string ends with its line (an open string is
            // the parser's error to report).
            if (state != State::MultiBasic && state != State::MultiLiteral) state = State::Plain;
            continue;
        }
        switch (state) {
            case State::Plain: {
                if (static_cast<unsigned char>(c) >= 0x80) {
                    std::string bytes;
                    for (std::size_t k = i; k < text.size() && k < i + 4; ++k) {
                        const auto b = static_cast<unsigned char>(text[k]);
                        if (b < 0x80 || (k > i && (b & 0xC0) != 0x80)) break;
                        char hex[4];
                        std::snprintf(hex, sizeof hex, "%02X", b);
                        bytes += std::string(bytes.empty() ? "" : " ") + hex;
                    }
                    failAt(path, line,
                           "not a valid TOML file: the character with bytes " + bytes +
                               (text.compare(i, 3, "\xEF\xBB\xBF") == 0 ? " (a byte-order mark)"
                                                                        : "") +
                               " stands outside quotes and comments; names without quotes "
                               "allow only A-Z, a-z, 0-9, _ and -");
                }
                if (c == '#') {
                    state = State::Comment;
                } else if (c == '"' || c == '\'') {
                    const std::size_t run = runOf(i, c);
                    if (run >= 3) {
                        state = c == '"' ? State::MultiBasic : State::MultiLiteral;
                        i += 2;
                    } else if (run == 2) {
                        ++i;  // an empty string
                    } else {
                        state = c == '"' ? State::Basic : State::Literal;
                    }
                }
                break;
            }
            case State::Comment:
                break;
            case State::Basic:
                if (c == '\\') {
                    ++i;
                    if (i < text.size() && text[i] == '\n') ++line;
                } else if (c == '"') {
                    state = State::Plain;
                }
                break;
            case State::Literal:
                if (c == '\'') state = State::Plain;
                break;
            case State::MultiBasic:
            case State::MultiLiteral: {
                const char quote = state == State::MultiBasic ? '"' : '\'';
                if (state == State::MultiBasic && c == '\\') {
                    ++i;
                    if (i < text.size() && text[i] == '\n') ++line;
                } else if (c == quote) {
                    // Up to two quotes may end the text right before the closing three.
                    const std::size_t run = runOf(i, quote);
                    if (run >= 3) state = State::Plain;
                    i += std::min<std::size_t>(run, 5) - 1;
                }
                break;
            }
        }
    }
}

// "Fe,Cr,Ni" or ["Fe", "Cr", "Ni"].
std::vector<int> elementList(const toml::node& node, const std::string& key,
                             const std::string& path) {
    std::string text;
    if (const auto given = node.value<std::string>()) {
        text = *given;
    } else if (const toml::array* list = node.as_array()) {
        for (const toml::node& item : *list) {
            const auto symbol = item.value<std::string>();
            if (!symbol) failAt(path, lineOf(node), key + " must list element symbols in quotes");
            text += (text.empty() ? "" : ",") + *symbol;
        }
    } else {
        failAt(path, lineOf(node),
               key + " must be element symbols: \"Fe,Cr,Ni\" or [\"Fe\", \"Cr\"]");
    }
    try {
        return parseElementList(text, key);
    } catch (const InputError& e) {
        failAt(path, lineOf(node), e.what());
    }
}

// A file the profile names, relative to the profile's folder, that must exist.
std::string existingFile(const toml::node& node, const std::string& key, const std::string& path) {
    const auto name = node.value<std::string>();
    if (!name || name->empty()) failAt(path, lineOf(node), key + " must be a file name in quotes");
    // Relative names are read from the profile's folder, wherever the program runs.
    std::filesystem::path file(*name);
    if (file.is_relative()) file = std::filesystem::path(path).parent_path() / file;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        failAt(path, lineOf(node),
               key + " = \"" + *name + "\": no such file (looked for " + file.string() + ")");
    return file.string();
}

const ProfileKey* findKey(const std::string& key) {
    for (const ProfileKey& entry : kKeys) {
        if (key == entry.key) return &entry;
    }
    return nullptr;
}

std::string knownKeysOf(const std::string& table) {
    std::string known;
    for (const ProfileKey& entry : kKeys) {
        const std::string key = entry.key;
        if (key.rfind(table + ".", 0) == 0)
            known += (known.empty() ? "" : ", ") + key.substr(table.size() + 1);
    }
    return known;
}

// A value the instrument schema describes in full: a choice by name, an
// element by symbol (or "none"), a number; the engine checks its range and
// buildEngine names the key and line.
void readSchemaEntry(InstrumentProfile& p, const toml::node& node, const std::string& key,
                     const std::string& path) {
    const InstrumentKey& row = *findInstrumentKey(key);
    double v = 0.0;
    if (row.kind == SettingKind::choice) {
        std::vector<NamedCode> names;
        for (const assay::NamedCode& n : row.names) names.push_back({n.name.data(), n.code});
        v = namedCode(node, names.data(), names.size(), key, path);
    } else if (row.kind == SettingKind::element) {
        const auto text = node.value<std::string>();
        if (text && lowercase(*text) == "none") {
            v = 0.0;
        } else {
            const auto z = text ? atomicNumberOf(*text) : std::optional<int>();
            const auto* integer = node.as_integer();
            if (!z && integer == nullptr)
                failAt(path, lineOf(node), key + " must be an element symbol or atomic number");
            v = z ? *z : static_cast<double>(integer->get());
        }
    } else {
        v = numberValue(node, key, path);
    }
    InstrumentSettings s = instrumentSettings(p);
    row.set(s, v);
    p.source = s.source;
    p.detectorAzimuthDeg = s.geometry.detectorAzimuthDeg;
    p.schemaLines[static_cast<std::size_t>(&row - instrumentSchema().data())] = lineOf(node);
}

// One entry of the profile, checked and stored; the instrument's conditions
// keep their line for messages.
void readEntry(InstrumentProfile& p, const ProfileKey* entry, const toml::node& node,
               const std::string& key, const std::string& path) {
    float value = 0.0f;
    switch (entry->kind) {
        case Kind::Anode:
            value = elementValue(node, false, key, path);
            break;
        case Kind::Filter:
            value = elementValue(node, true, key, path);
            break;
        case Kind::Gas:
            value = namedCode(node, kGases.data(), kGases.size(), key, path);
            break;
        case Kind::WindowMaterial:
            value = namedCode(node, kWindowMaterials.data(), kWindowMaterials.size(), key, path);
            break;
        case Kind::File: {
            const std::string file = existingFile(node, key, path);
            if (entry->index == kBlankFile) {
                p.blankFile = file;
            } else if (entry->index == kSourceFile) {
                auto [energies, photons] = readSourceSpectrum(file);
                p.source.spectrumEnergiesEv = std::move(energies);
                p.source.spectrumPhotons = std::move(photons);
                p.sourceFile = *node.value<std::string>();
            } else {
                p.optic = readOpticTransmission(file);
                p.opticFile = *node.value<std::string>();
            }
            return;
        }
        case Kind::Elements:
            (entry->index == kExpect ? p.expect : p.exclude) = elementList(node, key, path);
            return;
        case Kind::Schema:
            readSchemaEntry(p, node, key, path);
            return;
        case Kind::Efficiency: {
            // Names only: the efficiency model has no code in any classic file.
            const auto name = node.value<std::string>();
            const std::string wanted = name ? lowercase(*name) : std::string();
            if (wanted == "classic") {
                p.detector.efficiency = EfficiencyModel::classic;
            } else if (wanted == "photoabsorption") {
                p.detector.efficiency = EfficiencyModel::photoabsorption;
            } else {
                failAt(path, lineOf(node),
                       key +
                           " must be \"classic\" (every interaction in the crystal "
                           "counts) or \"photoabsorption\" (only photoabsorbed photons)");
            }
            return;
        }
        case Kind::TubeModel: {
            const auto name = node.value<std::string>();
            const std::string wanted = name ? lowercase(*name) : std::string();
            if (wanted == "classic") {
                p.tubeModel = TubeModel::classic;
            } else if (wanted == "published") {
                p.tubeModel = TubeModel::published;
            } else {
                failAt(path, lineOf(node),
                       key +
                           " must be \"classic\" (the classic probe's tube) or "
                           "\"published\" (Ebel's tube model as published)");
            }
            return;
        }
        case Kind::Number: {
            const double v = numberValue(node, key, path);
            if (entry->index == kTargetThickness) {
                if (!(v > 0.0))
                    failAt(path, lineOf(node),
                           key + " = " + exactText(v) +
                               ": a transmission target must be thicker than 0 um");
                p.targetThicknessUm = static_cast<float>(v);
                p.targetThicknessLine = lineOf(node);
                return;
            }
            if (entry->index == kIntensityScale) {
                if (!(v > 0.0) || !std::isfinite(v))
                    failAt(path, lineOf(node), key + " must be above 0");
                p.intensityScale = v;
                p.intensityScaleLine = lineOf(node);
                return;
            }
            if (entry->index == kFamilyRatioBound) {
                if (!(v > 1.0))
                    failAt(path, lineOf(node),
                           key + " = " + exactText(v) +
                               ": a bound is a factor either way, above 1 (default 3)");
                p.familyRatioBound = v;
                return;
            }
            if (entry->index == kLiveTime || entry->index == kI0) {
                if (!(v > 0.0) || !std::isfinite(v))
                    failAt(path, lineOf(node), key + " must be above 0");
                (entry->index == kLiveTime ? p.liveTimeS : p.i0) = v;
                return;
            }
            if (entry->index >= kDetectorFwhm && entry->index <= kDetectorThickness) {
                setDetectorValue(p, entry->index, v, node, key, path);
                return;
            }
            if (entry->index == kBackgroundCounts) {
                if (!(v >= 0.0) || !std::isfinite(v))
                    failAt(path, lineOf(node), key + " cannot be negative");
                p.backgroundCounts = v;
                return;
            }
            checkPlausible(entry->index, v, node, key, path);
            value = static_cast<float>(v);
            break;
        }
    }
    p.conditions[static_cast<std::size_t>(entry->index)] = value;
    p.keyLines[static_cast<std::size_t>(entry->index)] = lineOf(node);
}

}  // namespace

InstrumentProfile loadInstrumentProfile(const std::string& path) {
    const std::string text = readTextFile(path);
    rejectBareNonAscii(text, path);
    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        failAt(path, static_cast<int>(e.source().begin.line),
               "not a valid TOML file: " + std::string(e.description()));
    }

    InstrumentProfile p;
    p.path = path;
    p.name = std::filesystem::path(path).stem().string();
    p.conditions[10] = 1.0f;  // vacuum until the file says otherwise
    bool seen[std::size(kKeys)] = {};

    for (auto&& [tableKey, tableNode] : root) {
        const std::string table(tableKey.str());
        if (table == "name") {
            const auto name = tableNode.value<std::string>();
            if (!name) failAt(path, lineOf(tableNode), "name must be a text in quotes");
            p.name = *name;
            continue;
        }
        const toml::table* entries = tableNode.as_table();
        if (entries == nullptr || knownKeysOf(table).empty()) {
            failAt(path, lineOf(tableNode),
                   "unknown setting '" + table +
                       "'; the profile has name and the tables [tube], [filter], [geometry], "
                       "[path], [window], [detector], [optic], [source], [analysis], [simulation]");
        }
        for (auto&& [entryKey, node] : *entries) {
            const std::string key = table + "." + std::string(entryKey.str());
            const ProfileKey* entry = findKey(key);
            if (entry == nullptr) {
                failAt(path, lineOf(node),
                       "unknown key '" + std::string(entryKey.str()) + "' in [" + table +
                           "]; known keys: " + knownKeysOf(table));
            }
            seen[entry - kKeys] = true;
            readEntry(p, entry, node, key, path);
        }
    }
    const bool tubeExcites =
        p.source.kind == SourceKind::tube || p.source.kind == SourceKind::secondaryTarget;
    for (std::size_t k = 0; k < std::size(kKeys); ++k) {
        if (kKeys[k].required && !seen[k] && (tubeExcites || !tubeKey(kKeys[k].key)))
            failAt(path, 0, std::string("missing key ") + kKeys[k].key);
    }
    // A beam or a table has no tube: its values stay the bundled probe's, unused.
    for (const InstrumentKey& k : instrumentSchema()) {
        const ProfileKey* entry = k.profileKey.empty() ? nullptr : findKey(std::string(k.profileKey));
        if (!tubeExcites && entry != nullptr && tubeKey(entry->key) && !seen[entry - kKeys] &&
            k.classicIndex >= 0)
            p.conditions[static_cast<std::size_t>(k.classicIndex)] =
                static_cast<float>(toClassicCode(k, k.bundled));
    }
    if (p.source.kind == SourceKind::spectrum && p.sourceFile.empty())
        failAt(path, 0, "a spectrum source needs its table: missing key source.file");
    if (p.source.kind != SourceKind::spectrum && !p.sourceFile.empty())
        failAt(path, 0,
               "source.file gives a primary spectrum, used only with source.kind = \"spectrum\"");
    // A profile that describes its own detector is a measured instrument, not
    // the classic probe: Ebel's published tube and the photoabsorption
    // efficiency unless it names others (against fisx and PyMca's tube the
    // classic thin-target tube puts Mo K 58 % high relative to Fe K).
    if (root.contains("detector")) {
        if (!seen[findKey("tube.model") - kKeys]) p.tubeModel = TubeModel::published;
        if (!seen[findKey("detector.efficiency") - kKeys])
            p.detector.efficiency = EfficiencyModel::photoabsorption;
    }
    return p;
}

namespace {

// Two columns, energy in keV and a value, energies increasing; `valueProblem`
// says what is wrong with a value ("" when nothing).
template <class Problem>
std::pair<std::vector<float>, std::vector<float>> readEnergyTable(const std::string& path,
                                                                   const char* valueName,
                                                                   const char* what,
                                                                   Problem&& valueProblem) {
    const std::string text = readTextFile(path);
    std::pair<std::vector<float>, std::vector<float>> table;
    auto& [energies, values] = table;
    int lastLine = 0;
    for (const TextLine& line : splitLines(text)) {
        const std::string_view content = trim(line.text.substr(0, line.text.find('#')));
        if (content.empty()) continue;
        const std::vector<std::string_view> fields = splitNumberList(content);
        if (fields.size() != 2)
            failAt(path, line.number,
                   std::string("expected two numbers, energy in keV and ") + valueName +
                       ", found " + std::to_string(fields.size()) + " fields");
        const std::optional<double> kev = parseNumber(fields[0]);
        const std::optional<double> v = parseNumber(fields[1]);
        if (!kev || !std::isfinite(*kev) || !(*kev >= 0.0) || !(*kev * 1000.0 < 1e30))
            failAt(
                path, line.number,
                "energy '" + std::string(fields[0]) + "' is not a finite energy of 0 keV or more");
        if (const std::string problem = v ? valueProblem(*v) : "is not a number"; !problem.empty())
            failAt(path, line.number,
                   std::string(valueName) + " '" + std::string(fields[1]) + "' " + problem);
        const auto ev = static_cast<float>(*kev * 1000.0);
        if (!energies.empty() && !(ev > energies.back()))
            failAt(path, line.number,
                   "energy " + exactText(*kev) + " keV does not increase (line " +
                       std::to_string(lastLine) + " is at " +
                       exactText(energies.back() / 1000.0) + " keV)");
        energies.push_back(ev);
        values.push_back(static_cast<float>(*v));
        lastLine = line.number;
    }
    if (energies.size() < 2)
        failAt(path, 0,
               std::string(what) + " needs at least 2 points (energy in keV, " + valueName +
                   "); found " + std::to_string(energies.size()));
    return table;
}

}  // namespace

OpticSettings readOpticTransmission(const std::string& path) {
    auto [energies, transmission] =
        readEnergyTable(path, "transmission", "the optic's transmission", [](double t) {
            return t >= 0.0 && t <= 1.0 ? std::string() : std::string("is not a number from 0 to 1");
        });
    return {std::move(energies), std::move(transmission)};
}

std::pair<std::vector<float>, std::vector<float>> readSourceSpectrum(const std::string& path) {
    return readEnergyTable(path, "photons", "the source's spectrum", [](double v) {
        return std::isfinite(v) && v >= 0.0 && v < 1e30 ? std::string()
                                                         : std::string("is not a number of 0 or more");
    });
}

std::string bundledProfilePath() { return bundledDataPath("profiles/default.toml"); }

std::string bundledDataPath(const std::string& relative) {
    std::array<char, 4096> buffer{};
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    std::filesystem::path folder =
        length > 0
            ? std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)))
                  .parent_path()
            : std::filesystem::path(".");
    const std::filesystem::path inBuildTree = folder / relative;
    const std::filesystem::path installed =
        (folder / ASSAY_DATA_DIR_FROM_PROGRAM_DIR / relative).lexically_normal();
    std::error_code error;
    if (std::filesystem::exists(inBuildTree, error)) return inBuildTree.string();
    return installed.string();
}

InstrumentSettings instrumentSettings(const InstrumentProfile& p) {
    // The classic conditions through the schema: the profile's codes are the
    // classic layout's (1 for vacuum).
    InstrumentSettings s;
    for (const InstrumentKey& k : instrumentSchema())
        if (k.classicIndex >= 0)
            k.set(s, fromClassicCode(k, p.conditions[static_cast<std::size_t>(k.classicIndex)]));
    s.tubeModel = {p.tubeModel, p.targetThicknessUm};
    s.detector = p.detector;
    s.optic = p.optic;
    s.source = p.source;
    s.geometry.detectorAzimuthDeg = p.detectorAzimuthDeg;
    return s;
}

namespace {

// Where the profile gave `key` (0: defaulted), and its value as the profile writes it.
int lineOf(const InstrumentProfile& profile, const InstrumentKey& key) {
    if (key.classicIndex >= 0) return profile.keyLines[static_cast<std::size_t>(key.classicIndex)];
    for (std::size_t k = 0; k < detectorKeys.size(); ++k)
        if (key.profileKey == detectorKeys[k]) return profile.detectorLines[k];
    if (key.keyword == "tube_target_thickness_um") return profile.targetThicknessLine;
    return profile.schemaLines[static_cast<std::size_t>(&key - instrumentSchema().data())];
}

std::string valueText(const InstrumentProfile& profile, const InstrumentKey& key,
                      const InstrumentSettings& settings) {
    if (key.classicIndex >= 0) {
        const auto at = static_cast<std::size_t>(key.classicIndex);
        return conditionText(at, profile.conditions[at]);
    }
    return floatText(static_cast<float>(key.get(settings)));
}

}  // namespace

Engine buildEngine(const InstrumentProfile& profile) {
    const InstrumentSettings settings = instrumentSettings(profile);
    Outcome<Engine> engine = Engine::create(settings);
    if (engine) return std::move(engine).value();
    // The engine names the setting at fault; the reader needs the profile's key,
    // value and line.
    const EngineError& error = engine.error();
    const InstrumentKey* key = findInstrumentKey(error.setting);
    if (key == nullptr || key->profileKey.empty())
        failAt(profile.path, 0, "the instrument cannot be set up: " + error.message);
    failAt(profile.path, lineOf(profile, *key),
           std::string(key->profileKey) + " = " + valueText(profile, *key, settings) + ": " +
               error.message);
}

std::string conditionText(std::size_t index, float value) {
    switch (index) {
        case 0:
            return elementText(value);
        case 5:
            return value == 0.0f ? "none" : elementText(value);
        case 10:
            if (const char* name = nameOfCode(value, kGases.data(), kGases.size())) return name;
            return gasName(value);
        case 13:
            if (const char* name =
                    nameOfCode(value, kWindowMaterials.data(), kWindowMaterials.size()))
                return name;
            return windowMaterialName(value);
        default:
            return floatText(value);
    }
}

std::string tubeModelText(TubeModel model, std::optional<float> targetThicknessUm) {
    if (model == TubeModel::published) {
        return "published (Ebel 1999), " +
               (targetThicknessUm ? "transmission target " + floatText(*targetThicknessUm) + " um"
                                  : std::string("reflection target"));
    }
    return "classic, transmission target " + floatText(targetThicknessUm.value_or(0.1f)) + " um";
}

std::string detectorText(std::size_t index, const DetectorSettings& detector) {
    switch (index) {
        case 0:
            return detector.fwhmAtMnKaEv
                       ? floatText(*detector.fwhmAtMnKaEv) + " eV at Mn Ka (5895 eV)"
                       : floatText(kClassicFwhmRefEv) + " eV at 5984 eV (the classic probe)";
        case 1:
            return floatText(detector.beWindowUm) + " um Be";
        case 2:
            return floatText(detector.deadLayerUm) + " um Si";
        default:
            return floatText(detector.thicknessMm) + " mm Si";
    }
}

std::vector<std::pair<std::string, std::string>> describeConditions(const InstrumentProfile& p) {
    const auto& c = p.conditions;
    const bool filtered = c[5] != 0.0f;
    std::vector<std::pair<std::string, std::string>> d = {
        {"tube.anode", elementText(c[0]) + " (Z " + floatText(c[0]) + ")"},
        {"tube.voltage_kv", number(c[1]) + " kV"},
        {"tube.electron_angle_deg", number(c[2]) + " deg"},
        {"tube.takeoff_angle_deg", number(c[3]) + " deg"},
        {"tube.be_window_mm", number(c[4]) + " mm Be"},
        {"tube.model", tubeModelText(p.tubeModel, p.targetThicknessUm)},
        {"filter.element", conditionText(5, c[5])},
        {"filter.thickness_um", filtered ? number(c[6]) + " um" : "-"},
        {"geometry.incidence_angle_deg", number(c[7]) + " deg"},
        {"geometry.exit_angle_deg", number(c[8]) + " deg"},
        {"geometry.solid_angle_sr", number(c[9]) + " sr"},
        {"path.gas", gasName(c[10])},
        {"path.tube_to_sample_cm", number(c[11]) + " cm"},
        {"path.sample_to_detector_cm", number(c[12]) + " cm"},
        {"window.material", windowMaterialName(c[13])},
        {"window.thickness_um", c[14] > 0.0f ? number(c[14]) + " um" : "no window"},
        {"analysis.min_energy_ev", number(c[15]) + " eV"},
        {"analysis.intensity_scale", number(p.intensityScale)},
        {"analysis.live_time_s", p.liveTimeS ? number(*p.liveTimeS) + " s" : "not given"},
        {"analysis.i0", p.i0 ? number(*p.i0) : "not given"},
    };
    for (std::size_t k = 0; k < kDetectorKeyCount; ++k)
        d.emplace_back(detectorKeys[k], detectorText(k, p.detector));
    d.emplace_back("optic.transmission_file",
                   p.opticFile.empty()
                       ? "none"
                       : p.opticFile + " (" + std::to_string(p.optic.energiesEv.size()) +
                             " points, " + number(p.optic.energiesEv.front() / 1000.0) + " to " +
                             number(p.optic.energiesEv.back() / 1000.0) + " keV)");
    d.emplace_back("detector.efficiency", p.detector.efficiency == EfficiencyModel::photoabsorption
                                              ? "photoabsorption in the crystal"
                                              : "classic (every interaction in the crystal)");
    const SourceSettings& src = p.source;
    d.emplace_back("source.kind", codeName("source_kind", static_cast<int>(src.kind)));
    switch (src.kind) {
        case SourceKind::tube:
            break;
        case SourceKind::monochromatic:
            d.emplace_back("source.energy_kev", number(src.energyKev) + " keV");
            d.emplace_back("source.bandwidth_ev",
                           src.bandwidthEv > 0.0f ? number(src.bandwidthEv) + " eV" : "one line");
            d.emplace_back("source.harmonic_fraction", number(src.harmonicFraction));
            break;
        case SourceKind::spectrum:
            d.emplace_back("source.file",
                           p.sourceFile + " (" + std::to_string(src.spectrumEnergiesEv.size()) +
                               " points, " + number(src.spectrumEnergiesEv.front() / 1000.0) +
                               " to " + number(src.spectrumEnergiesEv.back() / 1000.0) + " keV)");
            break;
        case SourceKind::secondaryTarget:
            d.emplace_back("source.target", elementText(static_cast<float>(src.targetZ)));
            break;
    }
    d.emplace_back("source.polarisation", number(src.polarisation));
    d.emplace_back("geometry.detector_azimuth_deg", number(p.detectorAzimuthDeg) + " deg");
    return d;
}

}  // namespace assay::cli
