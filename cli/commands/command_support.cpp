/*
 * Shared steps of the analysing subcommands. prepareInstrument loads a profile and builds the
 * engine once per run, and loadSpectrum reads each file against that profile, resolving its energy
 * calibration and intensity scale. forEachSpectrum drives the per-file work and turns an
 * InputError into a recorded failure, so one bad file does not stop the rest. sampleKnowledge
 * reads its blank through loadSpectrum, so the blank gets the same overrides as the spectra. The
 * remaining helpers format what the subcommands print: the headline, JSON, indented reports and
 * plot file names.
 */
#include "cli/commands/command_support.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "cli/analysis/composition.h"
#include "cli/analysis/elements.h"
#include "cli/analysis/engine_calls.h"
#include "cli/output/text_table.h"
#include "formats/input_error.h"
#include "formats/spectrum_file.h"
#include "formats/text_lines.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

PreparedInstrument prepareInstrument(const std::string& path) {
    // An empty path means the bundled profile, and only that case is checked for existence here;
    // an explicit path is left to loadInstrumentProfile to report.
    const std::string file = path.empty() ? bundledProfilePath() : path;
    if (path.empty() && !std::filesystem::exists(file)) {
        throw InputError(
            file +
            ": the bundled instrument profile is missing; give one with --instrument FILE.toml");
    }
    InstrumentProfile profile = loadInstrumentProfile(file);
    // The engine is built once per profile and shared by every spectrum of the run.
    Engine engine = buildEngine(profile);
    return {std::move(profile), std::move(engine)};
}

LoadedSpectrum loadSpectrum(const std::string& path, const CommonOptions& options,
                            const InstrumentProfile& profile) {
    LoadedSpectrum loaded;
    loaded.spectrum = readSpectrumFile(path, options.detectorElement);
    // Only a warning: the reader has counted the negative channels and the message says they are
    // analysed as 0, so the file is not rejected.
    if (const std::size_t negative = loaded.spectrum.negativeChannels; negative > 0) {
        std::cerr << "assay: warning: " << path << ": " << negative
                  << (negative == 1 ? " channel holds a negative count"
                                    : " channels hold negative counts")
                  << "; analysed as 0" << std::endl;
    }
    // --offset and --gain are passed through as optional overrides; resolveCalibration combines
    // them with what the file itself holds.
    loaded.calibration = resolveCalibration(loaded.spectrum, {options.offsetEv, options.gainEv});
    loaded.intensityScale = intensityScaleFor(profile, loaded.spectrum, options.i0);
    return loaded;
}

SampleKnowledge sampleKnowledge(const SampleOptions& options, const CommonOptions& common,
                                const InstrumentProfile& profile) {
    // A list given on the command line replaces the profile's list outright rather than adding to
    // it.
    const auto listOf = [](const std::optional<std::string>& text, const char* option,
                           const std::vector<int>& fromProfile) {
        return text ? parseElementList(*text, option) : fromProfile;
    };
    SampleKnowledge knowledge;
    knowledge.expect = listOf(options.expect, "--expect", profile.expect);
    knowledge.exclude = listOf(options.exclude, "--exclude", profile.exclude);
    // The check runs after both lists are resolved, so a clash between --expect and the profile's
    // exclude is caught as well.
    for (int z : knowledge.expect)
        if (std::find(knowledge.exclude.begin(), knowledge.exclude.end(), z) !=
            knowledge.exclude.end())
            throw InputError("both expected and excluded: " + symbolOf(z) +
                             " (--expect/--exclude or the profile's [analysis] expect/exclude)");
    knowledge.familyRatioBound = profile.familyRatioBound;
    // --blank takes precedence over the profile's blank_file; both empty means no blank is read.
    const std::string blankPath = options.blankPath.empty() ? profile.blankFile : options.blankPath;
    if (!blankPath.empty()) {
        // The blank is read with the same common options (offset, gain, I0, detector element) as
        // the spectra. Its intensity scale is dropped.
        LoadedSpectrum blank = loadSpectrum(blankPath, common, profile);
        knowledge.blank = std::move(blank.spectrum);
        knowledge.blankCalibration = blank.calibration;
    }
    return knowledge;
}

// Example: "a\nb" and "a\nb\n" both give "  a\n  b\n" with a two-space indent; an empty line
// inside stays, as the indent alone; empty text gives "".
std::string indented(const std::string& text, const std::string& indent) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // With end at npos, substr takes the rest of the text.
        out += indent + text.substr(start, end == std::string::npos ? end : end - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

void printError(const std::string& message) {
    std::cerr << "assay: error: " << message << std::endl;
}

void checkCommonOptions(const CommonOptions& options) {
    checkCalibrationOverride({options.offsetEv, options.gainEv});
    // The negated test rejects NaN, and the upper bound rejects infinity.
    if (options.i0 && !(*options.i0 > 0.0 && *options.i0 < 1e30))
        throw InputError("--i0 " + exactText(*options.i0) +
                         ": the incident flux must be a finite number above 0");
    if (!options.plotPath.empty()) {
        const std::string extension = std::filesystem::path(options.plotPath).extension().string();
        // Plots are drawn as SVG only; another name would promise a format the file lacks.
        if (lowercase(extension) != ".svg") {
            throw InputError("--plot " + options.plotPath +
                             ": plots are written as SVG; name the "
                             "file *.svg (convert it afterwards, e.g. rsvg-convert -o plot.png "
                             "plot.svg)");
        }
    }
}

std::vector<std::pair<std::string, std::string>> forEachSpectrum(
    const std::vector<std::string>& paths,
    const std::function<void(std::size_t, const std::string&)>& analyse) {
    std::vector<std::pair<std::string, std::string>> failures;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        // The [k/n] progress line appears only for four or more files, and it numbers them from 1.
        if (paths.size() > 3) {
            std::cerr << "assay: [" << k + 1 << "/" << paths.size() << "] " << paths[k]
                      << std::endl;
        }
        // Only InputError is caught and recorded; any other exception leaves the loop and skips
        // the remaining files.
        try {
            analyse(k, paths[k]);
        } catch (const InputError& e) {
            printError(e.what());
            failures.emplace_back(paths[k], e.what());
        }
    }
    // The summary line appears only for more than one file; a single failure is already shown by
    // its own error line.
    if (paths.size() > 1 && !failures.empty()) {
        std::cerr << "assay: " << failures.size() << " of " << paths.size() << " spectra failed"
                  << std::endl;
    }
    return failures;
}

std::vector<std::string> plotPathsFor(const std::string& plot,
                                      const std::vector<std::string>& spectrumPaths) {
    // With no plot, or at most one spectrum, every spectrum gets `plot` unchanged, which is an
    // empty string when no plot was asked for.
    if (plot.empty() || spectrumPaths.size() <= 1)
        return std::vector<std::string>(spectrumPaths.size(), plot);
    std::vector<std::string> names;
    std::map<std::string, int> uses;
    for (const std::string& path : spectrumPaths) {
        names.push_back(std::filesystem::path(path).stem().string());
        // uses counts how often each stem occurs; only a stem seen more than once is numbered.
        ++uses[names.back()];
    }
    // Every name in use, so that a numbered name cannot meet a file's own name
    // ("s-2" for the second "s" while a spectrum "s-2" is also plotted).
    std::set<std::string> taken;
    for (const auto& [name, count] : uses) taken.insert(name);
    for (std::string& name : names) {
        if (uses[name] == 1) continue;
        // Example: stems s, s, s-1 make taken {s, s-1}. The first s skips s-1 and becomes s-2, and
        // the second becomes s-3, so no name meets another.
        for (int n = 1;; ++n) {
            const std::string candidate = name + "-" + std::to_string(n);
            if (taken.insert(candidate).second) {
                name = candidate;
                break;
            }
        }
    }
    const std::filesystem::path p(plot);
    std::vector<std::string> plots;
    // Example: plot "out/fit.svg" and stem "s-2" give "out/fit-s-2.svg".
    for (const std::string& name : names)
        plots.push_back(
            (p.parent_path() / (p.stem().string() + "-" + name + p.extension().string())).string());
    return plots;
}

std::string spectrumHeadline(const LoadedSpectrum& loaded) {
    const Spectrum& s = loaded.spectrum;
    const EnergyCalibration& c = loaded.calibration;
    double total = 0.0;
    for (float v : s.counts) total += v;
    // This is the energy of the last channel. Example: 2048 channels, offset 0 and gain 20 eV give
    // 40940 eV, shown as "40.94 keV".
    const double last = c.offsetEv + c.gainEv * static_cast<double>(s.counts.size() - 1);
    std::string line = s.path + ": " + s.format + ", " + std::to_string(s.counts.size()) +
                       " channels, " + fixed(c.offsetEv / 1000.0, 2) + " to " +
                       fixed(last / 1000.0, 2) + " keV (" + significant(c.gainEv, 4) +
                       " eV/channel), ";
    // Live time is shown only when the file gave one; the JSON form writes null instead.
    if (s.liveTimeS) line += "live time " + significant(*s.liveTimeS, 4) + " s, ";
    return line + significant(total, 4) + " counts";
}

nlohmann::json spectrumJson(const LoadedSpectrum& loaded) {
    const Spectrum& s = loaded.spectrum;
    double total = 0.0;
    for (float v : s.counts) total += v;
    // The total counts and the intensity scale sit beside the file's own fields, so the outputs of
    // several subcommands share one prefix.
    return {{"file", s.path},
            {"format", s.format},
            {"title", s.title},
            {"channels", s.counts.size()},
            {"offset_ev", loaded.calibration.offsetEv},
            {"gain_ev", loaded.calibration.gainEv},
            {"live_time_s", s.liveTimeS ? nlohmann::json(*s.liveTimeS) : nlohmann::json()},
            {"total_counts", total},
            {"intensity_scale", loaded.intensityScale}};
}

double minEnergyEv(const InstrumentProfile& profile) { return profile.conditions[15]; }

double analysedTopEv(const InstrumentProfile& profile) {
    // A tube or secondary-target source takes the top straight from the profile's conditions,
    // scaled by 1000 to eV. Other sources ask the library, using the same value as a fallback when
    // the conditions cannot be built.
    if (profile.source.kind == SourceKind::tube || profile.source.kind == SourceKind::secondaryTarget)
        return profile.conditions[1] * 1000.0;
    const Outcome<MeasurementConditions> c = buildConditions(instrumentSettings(profile));
    return c ? assay::analysedTopEv(c.value()) : profile.conditions[1] * 1000.0;
}

// Indented by two spaces and flushed, one document per call.
void printJson(const nlohmann::json& document) { std::cout << document.dump(2) << std::endl; }

nlohmann::json failuresJson(const std::vector<std::pair<std::string, std::string>>& failures) {
    // No failures give an empty array, not null.
    nlohmann::json failed = nlohmann::json::array();
    for (const auto& [file, message] : failures)
        failed.push_back({{"file", file}, {"error", message}});
    return failed;
}

}  // namespace assay::cli
