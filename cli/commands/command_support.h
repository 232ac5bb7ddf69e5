#pragma once
// Pieces every analysing subcommand shares: the instrument, reading one
// spectrum, going through several with progress and failures, plot names and
// the header line of a spectrum.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/analysis/engine_calls.h"
#include "cli/commands/command_options.h"
#include "formats/spectrum.h"
#include "cli/profile/instrument_profile.h"

namespace assay::cli {

// The profile and the one engine of a run, built from it.
struct PreparedInstrument {
    InstrumentProfile profile;
    Engine engine;
};

// Loads the profile (the bundled one for an empty path) and builds its engine.
PreparedInstrument prepareInstrument(const std::string& path);

struct LoadedSpectrum {
    formats::Spectrum spectrum;
    formats::EnergyCalibration calibration;
    float intensityScale = 0.0f;
};

LoadedSpectrum loadSpectrum(const std::string& path, const CommonOptions& options,
                            const InstrumentProfile& profile);

// What the command line says of the sample (over the profile's [analysis]
// expect, exclude and blank_file), with the blank read. Throws InputError for
// a bad list, an element both expected and excluded, or an unreadable blank.
SampleKnowledge sampleKnowledge(const SampleOptions& options, const CommonOptions& common,
                                const InstrumentProfile& profile);

// Each line of `text` with `indent` before it, every line ending in a newline.
std::string indented(const std::string& text, const std::string& indent);

// "assay: error: <message>" on standard error.
void printError(const std::string& message);

// Checks the options every analysing subcommand shares (calibration values,
// the plot's file type) before any file is read. Throws InputError naming the
// option and its value.
void checkCommonOptions(const CommonOptions& options);

// Calls `analyse` with each path and its place in `paths`, in turn. A failure is
// printed and recorded, and the next file is taken. With more than three files
// a progress line goes to standard error before each. Returns the failures as
// (file, message).
std::vector<std::pair<std::string, std::string>> forEachSpectrum(
    const std::vector<std::string>& paths,
    const std::function<void(std::size_t, const std::string&)>& analyse);

// The plot file of each spectrum: `plot` itself for a single spectrum, else
// `plot` with "-<spectrum name>" before its extension. Spectra of the same name
// (from different folders, or one file given twice) get "-<name>-<n>" with the
// smallest n that no other plot has, so that no plot overwrites another.
std::vector<std::string> plotPathsFor(const std::string& plot,
                                      const std::vector<std::string>& spectrumPaths);

// "file: format, 2048 channels, 0-40.96 keV (20 eV/channel), live time 100 s, 1.2e6 counts".
std::string spectrumHeadline(const LoadedSpectrum& loaded);

nlohmann::json spectrumJson(const LoadedSpectrum& loaded);

// The analysed energy range: the profile's lowest energy to the tube voltage (above
// a beam, far enough for its scatter peak).
double minEnergyEv(const InstrumentProfile& profile);
double analysedTopEv(const InstrumentProfile& profile);

void printJson(const nlohmann::json& document);

// The failures of forEachSpectrum as a JSON array of {file, error}.
nlohmann::json failuresJson(const std::vector<std::pair<std::string, std::string>>& failures);

}  // namespace assay::cli
