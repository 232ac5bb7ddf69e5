#pragma once
// The instrument profile: a TOML file that names every setting of the
// instrument (tube, filter, geometry, path, window, detector, lowest energy),
// the intensity scale of the analysis and the simulation's background.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/instrument_schema.h"
#include "engine/instrument_settings.h"

namespace assay::cli {

// The 16 numbers of tube, filter, geometry, path, window and lowest energy, in
// the order of conditionKeys; coded settings (gas, window material) by their
// codes. Coefficient files keep them in this form.
inline constexpr int kConditionCount = 16;
inline constexpr int kDetectorKeyCount = 4;

struct InstrumentProfile {
    std::string path;
    std::string name;
    std::array<float, kConditionCount> conditions{};
    std::array<int, kConditionCount> keyLines{};  // line of each key in the file, 0 when defaulted
    DetectorSettings detector;  // the classic probe's detector unless [detector] says otherwise
    std::array<int, kDetectorKeyCount> detectorLines{};  // as keyLines, in detectorKeys' order
    TubeModel tubeModel = TubeModel::classic;            // [tube] model
    std::optional<float> targetThicknessUm;              // [tube] target_thickness_um
    int targetThicknessLine = 0;
    // [source] and geometry.detector_azimuth_deg: what excites the sample, the
    // tube's [tube] values unused for a beam or a spectrum.
    SourceSettings source;
    float detectorAzimuthDeg = 90.0f;
    std::string sourceFile;  // [source] file as the profile names it; empty without it
    std::array<int, kInstrumentKeyCount> schemaLines{};  // line of each source key, by schema row
    OpticSettings optic;    // from [optic] transmission_file; empty without it
    std::string opticFile;  // that file, as the profile names it; empty without it
    double intensityScale = 0.0;
    int intensityScaleLine = 0;
    std::optional<double> liveTimeS;  // the live time intensityScale belongs to
    std::optional<double> i0;         // the incident flux it belongs to (a beamline's I0)
    double backgroundCounts = 2000.0;
    // [analysis] family_ratio_bound, expect, exclude and blank_file (its path
    // as read, relative names resolved from the profile's folder).
    std::optional<double> familyRatioBound;
    std::vector<int> expect, exclude;
    std::string blankFile;
};

// "tube.voltage_kv" ... in the order of InstrumentProfile::conditions.
extern const std::array<const char*, kConditionCount> conditionKeys;
// "detector.fwhm_ev", "detector.be_window_um", "detector.dead_layer_um", "detector.thickness_mm".
extern const std::array<const char*, kDetectorKeyCount> detectorKeys;

// Reads and checks the file's structure and types (unknown keys and tables are
// errors), the codes of names, and that the instrument is physically possible
// (tube voltage, solid angle, solid anode and filter elements, detector
// resolution and thicknesses). The remaining ranges are left to the engine,
// whose messages buildEngine ties to the keys. Throws InputError "file:line: ...".
InstrumentProfile loadInstrumentProfile(const std::string& path);

// An optic's transmission table: lines of energy in keV and transmission 0..1,
// `#` starting a comment; at least 2 points, energies increasing, all finite.
// Throws InputError "file:line: ...".
OpticSettings readOpticTransmission(const std::string& path);

// A source's primary spectrum: lines of energy in keV and photons per keV
// (relative, at least 0) as readOpticTransmission reads its table; energies in
// eV in the result. Throws InputError "file:line: ...".
std::pair<std::vector<float>, std::vector<float>> readSourceSpectrum(const std::string& path);

// The profile bundled with the program: profiles/default.toml beside the
// executable in the build tree, else in the installation's data folder
// (<prefix>/share/assaycore/ for <prefix>/bin/assay).
std::string bundledProfilePath();

// A file shipped with the program, by its path in the data folder
// ("examples/soil-srm2586.msa"): beside the executable in the build tree, else
// in the installation's data folder.
std::string bundledDataPath(const std::string& relative);

// The profile's instrument as the engine takes it.
InstrumentSettings instrumentSettings(const InstrumentProfile& profile);

// An engine for the profile's instrument. Throws InputError naming the profile
// key, its value and its line when the engine refuses a value.
Engine buildEngine(const InstrumentProfile& profile);

// Condition `index`'s value in words, without a unit: element symbols ("none"
// for no filter), gas and window material names, else the number. Any value,
// even one no profile would give, yields a text.
std::string conditionText(std::size_t index, float value);

// The tube model and target in words, e.g. "published (Ebel 1999), reflection
// target"; for descriptions and the coefficients file's mismatch check.
std::string tubeModelText(TubeModel model, std::optional<float> targetThicknessUm);

// The detector's values in words, e.g. "140 eV at Mn Ka (5895 eV)"; for
// descriptions and the coefficients file's mismatch check.
std::string detectorText(std::size_t index, const DetectorSettings& detector);

// key, value in words: for tables and the coefficients file.
std::vector<std::pair<std::string, std::string>> describeConditions(
    const InstrumentProfile& profile);

}  // namespace assay::cli
