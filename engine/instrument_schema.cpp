/*
 * Holds one fixed table with a row per instrument value, in which every row carries its names,
 * unit, kind, allowed range, bundled value, place among the classic conditions, named codes and a
 * getter and setter into InstrumentSettings. Every public function here walks that table in row
 * order, so the order of rows is the order of every value list the engine reads or writes.
 * settingsFromValues checks only wholeness and codes while building settings, and
 * checkInstrumentSettings checks ranges on settings already built, so a caller with raw values
 * runs the first and then the second. The path gas row alone differs between the classic layout
 * and the settings, and toClassicCode and fromClassicCode translate it.
 */
#include "engine/instrument_schema.h"

#include <array>
#include <cmath>
#include <optional>

#include "atomic/element.h"
#include "engine/messages.h"

namespace assay {

namespace {

// Stands for "no upper bound": ranges ending here have no practical maximum, though a refusal
// message still prints it as the upper limit.
constexpr double kHuge = 1e30;
// kAbove0 sets lowOpen, so 0 itself is refused (a tube voltage of 0 kV fails); kAtLeast0 accepts 0
// (a filter thickness of 0 um passes).
constexpr ValueRange kAbove0{0.0, kHuge, true}, kAtLeast0{0.0, kHuge, false};
// Angles from 0 to 90 degrees inclusive; kAngleAbove0 refuses 0 but still accepts 90.
constexpr ValueRange kAngle{0.0, 90.0, false}, kAngleAbove0{0.0, 90.0, true};
// A detector on one side of a flat sample sees at most half of all directions.
constexpr ValueRange kSolidAngle{0.0, 2.0 * 3.14159265358979, true};
// Element rows are checked against their range only by checkInstrumentSettings; settingsFromValues
// tests wholeness and the same limits itself.
constexpr ValueRange kElementZ{1.0, kMaxAtomicNumber, false};
// Pairs with kNoElement: 0 passes the range here and, through the row's names, passes
// settingsFromValues as "none".
constexpr ValueRange kElementZOrNone{0.0, kMaxAtomicNumber, false};
// All zeros: checkInstrumentSettings never reads a choice row's range, only its named codes
// through namesCode.
constexpr ValueRange kCode{};  // codes are checked against their names
// Silicon detectors resolve Mn K-alpha from about 120 eV (drift detectors) to a
// few hundred eV (PIN diodes); below 60 eV the detector's resolution law fails.
constexpr ValueRange kResolution{60.0, 1000.0, false};

// Gives element rows that allow "none" a named code 0, which is what lets namesCode accept 0 for
// them in settingsFromValues.
constexpr NamedCode kNoElement[] = {{"none", 0}};
// Both "vacuum" and "none" carry code 0, so codeOf accepts either name while codeName for 0
// returns "vacuum", the first listed. Code 1 is missing because the classic layout uses it for
// vacuum, so it must pass through fromClassicCode before it reaches settingsFromValues.
constexpr NamedCode kGases[] = {{"vacuum", 0},     {"none", 0},        {"helium", 2},
                                {"co2-0.0002", 3}, {"co2-0.00122", 4}, {"air", 5}};
// Listed as 1 and 2 here, while buildConditions hands the probe window 0 for boron carbide and 1
// for anything else.
constexpr NamedCode kWindows[] = {{"boron-carbide", 1}, {"polymer", 2}};
constexpr NamedCode kEfficiencies[] = {{"classic", 0}, {"photoabsorption", 1}};
// -1 leaves escape peaks unset, and the row's setter turns every negative value into nullopt;
// buildConditions then decides from whether a resolution is given.
constexpr NamedCode kEscapes[] = {{"with a resolution", -1}, {"never", 0}, {"always", 1}};
constexpr NamedCode kTubeModels[] = {{"classic", 0}, {"published", 1}};
constexpr NamedCode kSourceKinds[] = {
    {"tube", 0}, {"monochromatic", 1}, {"spectrum", 2}, {"secondary_target", 3}};
// Beyond every beamline's and tube's energy, within what the cross sections cover.
constexpr ValueRange kBeamEnergy{0.0, 500.0, true};
// Both ends inclusive: 0 and 1 are accepted, and sourceProblem separately refuses a harmonic
// fraction of exactly 1 for a monochromatic beam.
constexpr ValueRange kFraction{0.0, 1.0, false};
// Inclusive at both ends, so 0 and 360 both pass although they name the same direction.
constexpr ValueRange kAzimuth{0.0, 360.0, false};

// Optional numbers: unset reads as 0 and 0 unsets.
double orZero(const std::optional<float>& v) { return v ? static_cast<double>(*v) : 0.0; }
// The inverse of orZero: 0 becomes nullopt, so a zeroUnsets row can never hold an explicit 0 and
// reads back as unset.
std::optional<float> zeroUnset(double v) {
    return v == 0.0 ? std::nullopt : std::optional<float>(static_cast<float>(v));
}
// Narrows to float, the type InstrumentSettings stores; a double beyond float's range becomes
// infinity.
float f(double v) { return static_cast<float>(v); }
// Truncates toward zero; settingsFromValues checks isWhole first, so 47.0 becomes 47 and a
// fraction such as 26.5 never gets here from that path.
int whole(double v) { return static_cast<int>(v); }

using S = InstrumentSettings;
using K = SettingKind;

// clang-format off
constexpr std::array<InstrumentKey, kInstrumentKeyCount> kSchema{{
    {"tube_anode", "tube.anode", "anode atomic number", "", K::element, kElementZ, false, 47, 0, {},
     [](const S& s) { return double(s.tube.anodeZ); }, [](S& s, double v) { s.tube.anodeZ = whole(v); }},
    {"tube_voltage_kv", "tube.voltage_kv", "tube voltage", "kV", K::number, kAbove0, false, 30, 1, {},
     [](const S& s) { return double(s.tube.voltageKv); }, [](S& s, double v) { s.tube.voltageKv = f(v); }},
    {"tube_electron_angle_deg", "tube.electron_angle_deg", "electron angle", "deg", K::number, kAngleAbove0, false, 70, 2, {},
     [](const S& s) { return double(s.tube.electronAngleDeg); },
     [](S& s, double v) { s.tube.electronAngleDeg = f(v); }},
    {"tube_takeoff_angle_deg", "tube.takeoff_angle_deg", "take-off angle", "deg", K::number, kAngleAbove0, false, 20, 3, {},
     [](const S& s) { return double(s.tube.takeoffAngleDeg); },
     [](S& s, double v) { s.tube.takeoffAngleDeg = f(v); }},
    {"tube_be_window_mm", "tube.be_window_mm", "tube window", "mm", K::number, kAtLeast0, false, 0.125, 4, {},
     [](const S& s) { return double(s.tube.beWindowMm); }, [](S& s, double v) { s.tube.beWindowMm = f(v); }},
    {"filter_element", "filter.element", "filter atomic number", "", K::element, kElementZOrNone, false, 0, 5, kNoElement,
     [](const S& s) { return double(s.filter.elementZ); }, [](S& s, double v) { s.filter.elementZ = whole(v); }},
    {"filter_thickness_um", "filter.thickness_um", "filter thickness", "um", K::number, kAtLeast0, false, 0, 6, {},
     [](const S& s) { return double(s.filter.thicknessUm); }, [](S& s, double v) { s.filter.thicknessUm = f(v); }},
    {"incidence_angle_deg", "geometry.incidence_angle_deg", "incidence angle", "deg", K::number, kAngle, false, 45, 7, {},
     [](const S& s) { return double(s.geometry.incidenceAngleDeg); },
     [](S& s, double v) { s.geometry.incidenceAngleDeg = f(v); }},
    {"exit_angle_deg", "geometry.exit_angle_deg", "exit angle", "deg", K::number, kAngle, false, 45, 8, {},
     [](const S& s) { return double(s.geometry.exitAngleDeg); },
     [](S& s, double v) { s.geometry.exitAngleDeg = f(v); }},
    {"solid_angle_sr", "geometry.solid_angle_sr", "solid angle", "sr", K::number, kSolidAngle, false, 0.01, 9, {},
     [](const S& s) { return double(s.geometry.solidAngleSr); },
     [](S& s, double v) { s.geometry.solidAngleSr = f(v); }},
    {"path_gas", "path.gas", "path gas code", "", K::choice, kCode, false, 5, 10, kGases,
     [](const S& s) { return double(static_cast<int>(s.path.gas)); },
     [](S& s, double v) { s.path.gas = static_cast<PathGas>(whole(v)); }},
    {"tube_to_sample_cm", "path.tube_to_sample_cm", "tube-to-sample path", "cm", K::number, kAtLeast0, false, 1, 11, {},
     [](const S& s) { return double(s.path.tubeToSampleCm); },
     [](S& s, double v) { s.path.tubeToSampleCm = f(v); }},
    {"sample_to_detector_cm", "path.sample_to_detector_cm", "sample-to-detector path", "cm", K::number, kAtLeast0, false, 1, 12,
     {}, [](const S& s) { return double(s.path.sampleToDetectorCm); },
     [](S& s, double v) { s.path.sampleToDetectorCm = f(v); }},
    {"window_material", "window.material", "window material code", "", K::choice, kCode, false, 2, 13, kWindows,
     [](const S& s) { return double(static_cast<int>(s.window.material)); },
     [](S& s, double v) { s.window.material = static_cast<WindowMaterial>(whole(v)); }},
    {"window_thickness_um", "window.thickness_um", "window thickness", "um", K::number, kAtLeast0, false, 4, 14, {},
     [](const S& s) { return double(s.window.thicknessUm); }, [](S& s, double v) { s.window.thicknessUm = f(v); }},
    {"min_energy_ev", "analysis.min_energy_ev", "lowest energy", "eV", K::number, kAtLeast0, false, 1000, 15, {},
     [](const S& s) { return double(s.minEnergyEv); }, [](S& s, double v) { s.minEnergyEv = f(v); }},
    {"detector_fwhm_mnka_ev", "detector.fwhm_ev", "detector resolution", "eV", K::number, kResolution, true, 0, -1, {},
     [](const S& s) { return orZero(s.detector.fwhmAtMnKaEv); },
     [](S& s, double v) { s.detector.fwhmAtMnKaEv = zeroUnset(v); }},
    {"detector_be_window_um", "detector.be_window_um", "detector window", "um", K::number, kAtLeast0, false, 12.5, -1, {},
     [](const S& s) { return double(s.detector.beWindowUm); }, [](S& s, double v) { s.detector.beWindowUm = f(v); }},
    {"detector_dead_layer_um", "detector.dead_layer_um", "detector dead layer", "um", K::number, kAtLeast0, false, 0.1, -1, {},
     [](const S& s) { return double(s.detector.deadLayerUm); },
     [](S& s, double v) { s.detector.deadLayerUm = f(v); }},
    {"detector_thickness_mm", "detector.thickness_mm", "detector thickness", "mm", K::number, kAbove0, false, 0.5, -1, {},
     [](const S& s) { return double(s.detector.thicknessMm); },
     [](S& s, double v) { s.detector.thicknessMm = f(v); }},
    {"detector_efficiency", "detector.efficiency", "detector efficiency model code", "", K::choice, kCode, false, 0, -1,
     kEfficiencies, [](const S& s) { return double(static_cast<int>(s.detector.efficiency)); },
     [](S& s, double v) { s.detector.efficiency = static_cast<EfficiencyModel>(whole(v)); }},
    {"detector_escape_peaks", "", "detector escape peaks", "", K::choice, kCode, false, -1, -1, kEscapes,
     [](const S& s) { return s.detector.escapePeaks ? (*s.detector.escapePeaks ? 1.0 : 0.0) : -1.0; },
     [](S& s, double v) { s.detector.escapePeaks = v < 0.0 ? std::nullopt : std::optional<bool>(v > 0.0); }},
    {"tube_model", "tube.model", "tube model code", "", K::choice, kCode, false, 0, -1, kTubeModels,
     [](const S& s) { return double(static_cast<int>(s.tubeModel.model)); },
     [](S& s, double v) { s.tubeModel.model = static_cast<TubeModel>(whole(v)); }},
    {"tube_target_thickness_um", "tube.target_thickness_um", "target thickness", "um", K::number, kAbove0, true, 0, -1, {},
     [](const S& s) { return orZero(s.tubeModel.targetThicknessUm); },
     [](S& s, double v) { s.tubeModel.targetThicknessUm = zeroUnset(v); }},
    {"source_kind", "source.kind", "source kind code", "", K::choice, kCode, false, 0, -1, kSourceKinds,
     [](const S& s) { return double(static_cast<int>(s.source.kind)); },
     [](S& s, double v) { s.source.kind = static_cast<SourceKind>(whole(v)); }},
    {"source_energy_kev", "source.energy_kev", "beam energy", "keV", K::number, kBeamEnergy, true, 0, -1, {},
     [](const S& s) { return double(s.source.energyKev); }, [](S& s, double v) { s.source.energyKev = f(v); }},
    {"source_bandwidth_ev", "source.bandwidth_ev", "beam bandwidth", "eV", K::number, kAtLeast0, false, 0, -1, {},
     [](const S& s) { return double(s.source.bandwidthEv); }, [](S& s, double v) { s.source.bandwidthEv = f(v); }},
    {"source_harmonic_fraction", "source.harmonic_fraction", "third-harmonic fraction", "", K::number, kFraction, false, 0,
     -1, {}, [](const S& s) { return double(s.source.harmonicFraction); },
     [](S& s, double v) { s.source.harmonicFraction = f(v); }},
    {"source_target", "source.target", "secondary target atomic number", "", K::element, kElementZOrNone, false, 0, -1,
     kNoElement, [](const S& s) { return double(s.source.targetZ); }, [](S& s, double v) { s.source.targetZ = whole(v); }},
    {"source_polarisation", "source.polarisation", "degree of polarisation", "", K::number, kFraction, false, 0, -1, {},
     [](const S& s) { return double(s.source.polarisation); }, [](S& s, double v) { s.source.polarisation = f(v); }},
    {"detector_azimuth_deg", "geometry.detector_azimuth_deg", "detector azimuth", "deg", K::number, kAzimuth, false, 90,
     -1, {}, [](const S& s) { return double(s.geometry.detectorAzimuthDeg); },
     [](S& s, double v) { s.geometry.detectorAzimuthDeg = f(v); }},
}};
// clang-format on

constexpr std::size_t kGasRow = 10;

// False for NaN and both infinities as well as for fractions, so a non-finite element or choice
// value is refused rather than cast.
bool isWhole(double v) { return std::isfinite(v) && std::floor(v) == v; }

// Compares the double with each int code exactly: 2.0 matches helium while 2.5 matches nothing. An
// element row with no names accepts no code through this check.
bool namesCode(const InstrumentKey& key, double v) {
    for (const NamedCode& n : key.names)
        if (v == n.code) return true;
    return false;
}

}  // namespace

// A view of the static table: it, and every pointer into it, stays valid for the whole program.
std::span<const InstrumentKey> instrumentSchema() { return kSchema; }

// A linear scan in row order that returns the first row whose keyword or profile key matches. A
// row with an empty profile key, such as escape peaks, is found only by its keyword, so an empty
// name finds no row.
const InstrumentKey* findInstrumentKey(std::string_view name) {
    for (const InstrumentKey& k : kSchema)
        if (k.keyword == name || (!k.profileKey.empty() && k.profileKey == name)) return &k;
    return nullptr;
}

// For example ("path_gas", 0) gives "vacuum", and ("filter_element", 0) gives "none"; an unknown
// keyword, a row without names or an unlisted code gives an empty view.
std::string_view codeName(std::string_view keyword, int code) {
    if (const InstrumentKey* key = findInstrumentKey(keyword))
        for (const NamedCode& n : key->names)
            if (n.code == code) return n.name;
    return {};
}

// For example ("path_gas", "air") gives 5 and ("path_gas", "none") gives 0; names must match
// exactly, case included.
std::optional<int> codeOf(std::string_view keyword, std::string_view name) {
    if (const InstrumentKey* key = findInstrumentKey(keyword))
        for (const NamedCode& n : key->names)
            if (n.name == name) return n.code;
    return std::nullopt;
}

// Recognises the gas row by its address, so `key` must refer into this table (as instrumentSchema
// and findInstrumentKey return it); a copied row is never translated. Vacuum 0 becomes 1, while
// helium 2 and any other row's values pass unchanged.
double toClassicCode(const InstrumentKey& key, double value) {
    return &key == &kSchema[kGasRow] && value == 0.0 ? 1.0 : value;
}

// The inverse: classic 1 on the gas row becomes vacuum 0. The same address rule applies, and every
// other code and row passes unchanged.
double fromClassicCode(const InstrumentKey& key, double code) {
    return &key == &kSchema[kGasRow] && code == 1.0 ? 0.0 : code;
}

// Zero-initialised, so any place no row names stays 0. The first 16 rows carry classic indices 0
// to 15, one each, and every later row has -1 and is skipped.
std::array<float, kClassicConditionCount> classicConditions(const InstrumentSettings& settings) {
    std::array<float, kClassicConditionCount> c{};
    for (const InstrumentKey& k : kSchema)
        if (k.classicIndex >= 0)
            c[static_cast<std::size_t>(k.classicIndex)] =
                static_cast<float>(toClassicCode(k, k.get(settings)));
    return c;
}

// Every row's value in schema order, unset optionals as their unset numbers: the resolution and
// target thickness as 0, escape peaks as -1. For example the tube voltage gives 30.
std::vector<double> bundledValues() {
    std::vector<double> v;
    for (const InstrumentKey& k : kSchema) v.push_back(k.bundled);
    return v;
}

// For the gas row this gives "vacuum (0), none (0), helium (2), ..."; a row without names gives an
// empty string.
std::string namedCodesText(const InstrumentKey& key) {
    std::string text;
    for (const NamedCode& n : key.names)
        text +=
            (text.empty() ? "" : ", ") + std::string(n.name) + " (" + std::to_string(n.code) + ")";
    return text;
}

// Needs exactly one value per row; 30 or 32 values are refused before any is read.
Outcome<InstrumentSettings> settingsFromValues(std::span<const double> values) {
    if (values.size() != kSchema.size())
        return invalid(std::to_string(values.size()) + " instrument values for " +
                       std::to_string(kSchema.size()) + " keys");
    // Begins from InstrumentSettings' defaults; every row overwrites its own value, and values
    // that no row reads, such as the optic and spectrum tables, keep their defaults.
    InstrumentSettings s;
    // Stops at the first bad value, and the partly filled settings are dropped with it. Number
    // rows are not checked here, so a NaN voltage passes on to checkInstrumentSettings.
    for (std::size_t k = 0; k < kSchema.size(); ++k) {
        const InstrumentKey& key = kSchema[k];
        const double v = values[k];
        // Names the row's keyword as the error's setting, so a caller can point at the offending
        // input.
        const auto refuse = [&](const std::string& why) {
            EngineError e = invalid(std::string(key.label) + " is " + number(v) + ": " + why);
            e.setting = std::string(key.keyword);
            return e;
        };
        // For example 0 is refused for tube_anode (it has no names) but accepted for
        // filter_element (its names list "none"); 26.5, -1 and anything above kMaxAtomicNumber are
        // refused everywhere.
        if (key.kind == SettingKind::element &&
            !(isWhole(v) && (v >= 1.0 || namesCode(key, v)) && v <= kMaxAtomicNumber))
            return refuse(std::string("must be a whole atomic number ") +
                          (key.names.empty() ? "1" : "0 (none) or 1") + " to " +
                          std::to_string(kMaxAtomicNumber));
        // For example a path gas of 1 is refused here, since classic vacuum must pass through
        // fromClassicCode first; escape peaks accept -1, 0 and 1.
        if (key.kind == SettingKind::choice && !(isWhole(v) && namesCode(key, v)))
            return refuse("must be one of " + namedCodesText(key));
        // Choice rows cast the value to their enum, which is safe to do only because the checks
        // above have already passed.
        key.set(s, v);
    }
    return s;
}

// Reads each row back through its getter and reports only the first failure in row order. Element
// rows are tested against their range and choice rows against their named codes, so an enum
// holding an unlisted code fails here.
std::optional<EngineError> checkInstrumentSettings(const InstrumentSettings& settings) {
    for (const InstrumentKey& key : kSchema) {
        const double v = key.get(settings);
        std::string why;
        const ValueRange& r = key.range;
        // Settings hold atomic numbers as ints, so only the range can fail: a filter of -1 fails,
        // and a tube anode of 0 fails because kElementZ starts at 1.
        if (key.kind == SettingKind::element && !(v >= r.low && v <= r.high)) {
            why = std::string(key.label) + " is " + number(v) + "; it must be " +
                  (r.low == 0.0 ? "0 (none)" : "1") + " to " + std::to_string(kMaxAtomicNumber);
        } else if (key.kind == SettingKind::choice && !namesCode(key, v)) {
            // Catches enum values set directly in code rather than through settingsFromValues, for
            // example a gas code of 1.
            why = std::string(key.label) + " " + number(v) + " is unknown";
        } else if (key.kind == SettingKind::number && !(key.zeroUnsets && v == 0.0)) {
            // NaN fails both comparisons and so counts as below; an infinite value is caught by
            // the isfinite test beside it.
            const bool below = r.lowOpen ? !(v > r.low) : !(v >= r.low);
            if (!std::isfinite(v) || below || v > r.high) {
                // Appended: GCC 12's Release build mistakes a literal + a
                // temporary for an overlapping copy (-Wrestrict).
                why.append(key.label).append(" is ").append(number(v));
                // Code rows and atomic numbers have empty units, so no trailing space is left in
                // their messages.
                if (!key.unit.empty()) why.append(" ").append(key.unit);
                why.append("; it must be ")
                    .append(r.lowOpen ? "above " : "at least ")
                    .append(number(r.low))
                    .append(" and at most ")
                    .append(number(r.high));
            }
        }
        // Only one of the three branches can fill `why`, so at most one message is reported per
        // row.
        if (!why.empty()) {
            EngineError e = invalid(why);
            e.setting = std::string(key.keyword);
            return e;
        }
    }
    return std::nullopt;
}

// The inverse of settingsFromValues for settings in range: feeding the result back reproduces the
// same settings, with unset optionals travelling as 0 or -1.
std::vector<double> valuesOf(const InstrumentSettings& settings) {
    std::vector<double> v;
    for (const InstrumentKey& k : kSchema) v.push_back(k.get(settings));
    return v;
}

}  // namespace assay
