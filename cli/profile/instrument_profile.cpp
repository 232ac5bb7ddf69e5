#include "cli/profile/instrument_profile.h"

#include <toml++/toml.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "cli/analysis/elements.h"
#include "cli/build_info.h"
#include "cli/formats/text_lines.h"
#include "cli/input_error.h"

namespace assay::cli {

const std::array<const char*, kConditionCount> conditionKeys = {"tube.anode",
                                                                "tube.voltage_kv",
                                                                "tube.electron_angle_deg",
                                                                "tube.takeoff_angle_deg",
                                                                "tube.be_window_mm",
                                                                "filter.element",
                                                                "filter.thickness_um",
                                                                "geometry.incidence_angle_deg",
                                                                "geometry.exit_angle_deg",
                                                                "geometry.solid_angle_sr",
                                                                "path.gas",
                                                                "path.tube_to_sample_cm",
                                                                "path.sample_to_detector_cm",
                                                                "window.material",
                                                                "window.thickness_um",
                                                                "analysis.min_energy_ev"};

namespace {

enum class Kind { Number, Anode, Filter, Gas, WindowMaterial };

// Profile keys besides the 16 conditions.
enum Extra : int { kIntensityScale = 100, kLiveTime, kBackgroundCounts };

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
    {"simulation.background_counts", kBackgroundCounts, Kind::Number, false},
};

struct NamedCode {
    const char* name;
    int code;
};
constexpr NamedCode kGases[] = {{"vacuum", 1},     {"none", 1},        {"helium", 2},
                                {"co2-0.0002", 3}, {"co2-0.00122", 4}, {"air", 5}};
constexpr NamedCode kWindowMaterials[] = {{"boron-carbide", 1}, {"polymer", 2}};

std::string gasName(float code) {
    switch (static_cast<int>(code)) {
        case 2:
            return "helium";
        case 3:
            return "CO2 mix, 0.0002 g/cm3";
        case 4:
            return "CO2 mix, 0.00122 g/cm3";
        case 5:
            return "air";
        default:
            return "vacuum (no gas)";
    }
}

std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

int lineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

float namedCode(const toml::node& node, const NamedCode* names, std::size_t count,
                const std::string& key, const std::string& path) {
    if (node.is_integer()) return static_cast<float>(node.as_integer()->get());
    if (const auto text = node.value<std::string>()) {
        const std::string wanted = lowercase(*text);
        for (std::size_t k = 0; k < count; ++k) {
            if (wanted == names[k].name) return static_cast<float>(names[k].code);
        }
    }
    std::string known;
    for (std::size_t k = 0; k < count; ++k) known += std::string(k ? ", " : "") + names[k].name;
    failAt(path, lineOf(node), key + " must be one of " + known + " (or a code number)");
}

float elementValue(const toml::node& node, bool noneAllowed, const std::string& key,
                   const std::string& path) {
    if (node.is_integer()) return static_cast<float>(node.as_integer()->get());
    if (const auto text = node.value<std::string>()) {
        if (noneAllowed && lowercase(*text) == "none") return 0.0f;
        if (const auto z = atomicNumberOf(*text)) return static_cast<float>(*z);
        failAt(path, lineOf(node), key + ": unknown element symbol '" + *text + "'");
    }
    failAt(
        path, lineOf(node),
        key + " must be an element symbol or atomic number" + (noneAllowed ? " or \"none\"" : ""));
}

double numberValue(const toml::node& node, const std::string& key, const std::string& path) {
    if (node.is_integer() || node.is_floating_point()) return *node.value<double>();
    failAt(path, lineOf(node), key + " must be a number");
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

}  // namespace

InstrumentProfile loadInstrumentProfile(const std::string& path) {
    const std::string text = readTextFile(path);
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
                       "[path], [window], "
                       "[analysis], [simulation]");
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
            float value = 0.0f;
            switch (entry->kind) {
                case Kind::Anode:
                    value = elementValue(node, false, key, path);
                    break;
                case Kind::Filter:
                    value = elementValue(node, true, key, path);
                    break;
                case Kind::Gas:
                    value = namedCode(node, kGases, std::size(kGases), key, path);
                    break;
                case Kind::WindowMaterial:
                    value =
                        namedCode(node, kWindowMaterials, std::size(kWindowMaterials), key, path);
                    break;
                case Kind::Number: {
                    const double v = numberValue(node, key, path);
                    if (entry->index == kIntensityScale) {
                        if (!(v > 0.0) || !std::isfinite(v))
                            failAt(path, lineOf(node), key + " must be above 0");
                        p.intensityScale = v;
                        p.intensityScaleLine = lineOf(node);
                        continue;
                    }
                    if (entry->index == kLiveTime) {
                        if (!(v > 0.0) || !std::isfinite(v))
                            failAt(path, lineOf(node), key + " must be above 0");
                        p.liveTimeS = v;
                        continue;
                    }
                    if (entry->index == kBackgroundCounts) {
                        if (!(v >= 0.0) || !std::isfinite(v))
                            failAt(path, lineOf(node), key + " cannot be negative");
                        p.backgroundCounts = v;
                        continue;
                    }
                    value = static_cast<float>(v);
                    break;
                }
            }
            p.conditions[static_cast<std::size_t>(entry->index)] = value;
            p.keyLines[static_cast<std::size_t>(entry->index)] = lineOf(node);
        }
    }
    for (std::size_t k = 0; k < std::size(kKeys); ++k) {
        if (kKeys[k].required && !seen[k])
            failAt(path, 0, std::string("missing key ") + kKeys[k].key);
    }
    return p;
}

std::string bundledProfilePath() {
    std::array<char, 4096> buffer{};
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    std::filesystem::path folder =
        length > 0
            ? std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)))
                  .parent_path()
            : std::filesystem::path(".");
    const std::filesystem::path inBuildTree = folder / "profiles" / "default.toml";
    const std::filesystem::path installed =
        (folder / ASSAY_DATA_DIR_FROM_PROGRAM_DIR / "profiles" / "default.toml").lexically_normal();
    std::error_code error;
    if (std::filesystem::exists(inBuildTree, error)) return inBuildTree.string();
    return installed.string();
}

std::string explainConditionCode(std::int32_t code, const InstrumentProfile& profile) {
    static const char* const kRules[kConditionCount] = {
        "the anode must be an element (atomic number 1 to 103)",
        "the tube voltage must be above 0 kV",
        "the electron angle must be above 0 and at most 90 degrees",
        "the take-off angle must be above 0 and at most 90 degrees",
        "the beryllium window cannot be negative",
        "the filter must be an element (atomic number 1 to 103) or none",
        "the filter thickness cannot be negative",
        "the incidence angle must be from 0 to 90 degrees",
        "the exit angle must be from 0 to 90 degrees",
        "the solid angle must be above 0 sr",
        "",
        "the tube-to-sample path cannot be negative",
        "the sample-to-detector path cannot be negative",
        "",
        "the window thickness cannot be negative",
        "the lowest energy cannot be negative",
    };
    const std::string tag = " (condQuant code " + std::to_string(code) + ")";
    if (code <= -100 && code >= -115 && kRules[-code - 100][0] != '\0') {
        const auto index = static_cast<std::size_t>(-code - 100);
        const int line = profile.keyLines[index];
        // Appended piecewise: "literal" + std::string&& trips GCC 12's false -Wrestrict at -O3.
        std::string where = profile.path;
        if (line > 0) where.append(":").append(std::to_string(line));
        where.append(": ");
        return where + conditionKeys[index] + " = " + number(profile.conditions[index]) + ": " +
               kRules[index] + tag;
    }
    if (code == -197) {
        return profile.path +
               ": the library's data file xrayxsct.dat (beside libassaycore.so) is missing, "
               "unreadable or lacks an element of this instrument" +
               tag;
    }
    if (code == -198) return profile.path + ": the library ran out of memory" + tag;
    return profile.path + ": the library failed to set up this instrument" + tag;
}

std::vector<std::pair<std::string, std::string>> describeConditions(const InstrumentProfile& p) {
    const auto& c = p.conditions;
    const int filterZ = static_cast<int>(c[5]);
    std::vector<std::pair<std::string, std::string>> d = {
        {"tube.anode",
         symbolOf(static_cast<int>(c[0])) + " (Z " + std::to_string(static_cast<int>(c[0])) + ")"},
        {"tube.voltage_kv", number(c[1]) + " kV"},
        {"tube.electron_angle_deg", number(c[2]) + " deg"},
        {"tube.takeoff_angle_deg", number(c[3]) + " deg"},
        {"tube.be_window_mm", number(c[4]) + " mm Be"},
        {"filter.element", filterZ > 0 ? symbolOf(filterZ) : "none"},
        {"filter.thickness_um", filterZ > 0 ? number(c[6]) + " um" : "-"},
        {"geometry.incidence_angle_deg", number(c[7]) + " deg"},
        {"geometry.exit_angle_deg", number(c[8]) + " deg"},
        {"geometry.solid_angle_sr", number(c[9]) + " sr"},
        {"path.gas", gasName(c[10])},
        {"path.tube_to_sample_cm", number(c[11]) + " cm"},
        {"path.sample_to_detector_cm", number(c[12]) + " cm"},
        {"window.material", static_cast<int>(c[13]) == 1 ? "boron carbide" : "polymer"},
        {"window.thickness_um", c[14] > 0.0f ? number(c[14]) + " um" : "no window"},
        {"analysis.min_energy_ev", number(c[15]) + " eV"},
        {"analysis.intensity_scale", number(p.intensityScale)},
        {"analysis.live_time_s", p.liveTimeS ? number(*p.liveTimeS) + " s" : "not given"},
    };
    return d;
}

}  // namespace assay::cli
