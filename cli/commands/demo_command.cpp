// assay demo: the whole job on simulated stainless steels. A standard and an
// unknown are simulated and written, read back, identified, the unknown is
// quantified standardless, the standard calibrates, and the unknown is
// quantified again; the result is shown beside the true composition.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/analysis/coefficients_file.h"
#include "cli/analysis/elements.h"
#include "cli/analysis/engine_calls.h"
#include "cli/analysis/identification_text.h"
#include "cli/analysis/line_labels.h"
#include "cli/analysis/simulation.h"
#include "cli/commands/command_options.h"
#include "cli/commands/command_support.h"
#include "formats/spectrum_writers.h"
#include "formats/input_error.h"
#include "cli/output/svg_plot.h"
#include "cli/output/text_table.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

// Two stainless steels; the unknown's majors differ from the standard's by up to 60 %.
const std::vector<ElementValue> kStandard = {{24, 0.18}, {25, 0.016}, {26, 0.65},
                                             {28, 0.12}, {42, 0.023}, {29, 0.002}};
const std::vector<ElementValue> kUnknown = {{24, 0.25}, {25, 0.012}, {26, 0.506},
                                            {28, 0.20}, {42, 0.03},  {29, 0.002}};
constexpr std::uint32_t kStandardSeed = 11, kUnknownSeed = 12;
constexpr double kMajorFraction = 0.10;
constexpr double kMajorTolerance = 0.02;

// Adds a word to a space-separated list. Appended piecewise: "literal" + std::string&&
// trips GCC 12's false -Wrestrict at -O3.
void appendWord(std::string& list, const std::string& word) {
    if (!list.empty()) list += ' ';
    list += word;
}

std::string symbols(const IdentifyResult& id) {
    std::string out;
    for (const IdentifiedElement& e : id.elements) appendWord(out, symbolOf(e.z));
    return out.empty() ? "none" : out;
}

// "Cr Mn Fe Ni Mo; also reported: S W" - the sample's elements first, in its order.
std::string symbolsAgainstTruth(const IdentifyResult& id, const std::vector<ElementValue>& truth) {
    std::string present, others;
    for (const ElementValue& t : truth) {
        for (const IdentifiedElement& e : id.elements) {
            if (e.z == t.z) appendWord(present, symbolOf(e.z));
        }
    }
    for (const IdentifiedElement& e : id.elements) {
        const bool inSample = std::any_of(truth.begin(), truth.end(),
                                          [&](const ElementValue& t) { return t.z == e.z; });
        if (!inSample) appendWord(others, symbolOf(e.z));
    }
    std::string text = present.empty() ? "none" : present;
    if (!others.empty()) text.append("; also reported: ").append(others);
    return text;
}

// The bundled measured spectrum: a NIST soil under a Rh tube at 50 kV.
constexpr const char* kMeasuredSpectrum = "examples/soil-srm2586.msa";
constexpr const char* kMeasuredProfile = "examples/rh-50kv-sdd.toml";

struct MeasuredStep {
    std::string spectrumPath;
    std::string plot;
    IdentifyResult id;
};

// Identifies the bundled measured spectrum and plots it; nullopt when the files
// are not there (a copied program without its data folder).
std::optional<MeasuredStep> identifyMeasured(const std::filesystem::path& folder) {
    MeasuredStep step{
        bundledDataPath(kMeasuredSpectrum), (folder / "soil-srm2586.svg").string(), {}};
    const std::string profilePath = bundledDataPath(kMeasuredProfile);
    std::error_code ec;
    if (!std::filesystem::exists(step.spectrumPath, ec) ||
        !std::filesystem::exists(profilePath, ec))
        return std::nullopt;
    PreparedInstrument instrument = prepareInstrument(profilePath);
    const LoadedSpectrum loaded =
        loadSpectrum(step.spectrumPath, CommonOptions{}, instrument.profile);
    step.id = identifyElements(instrument.engine, loaded.spectrum, loaded.calibration,
                               loaded.intensityScale);
    std::sort(step.id.elements.begin(), step.id.elements.end(),
              [](const IdentifiedElement& a, const IdentifiedElement& b) { return a.z < b.z; });
    std::vector<int> zs;
    std::vector<double> amounts;
    for (const IdentifiedElement& e : step.id.elements) {
        zs.push_back(e.z);
        amounts.push_back(e.amount);
    }
    const InstrumentProfile& profile = instrument.profile;
    const std::vector<LineLabel> labels = elementLineLabels(
        zs, amounts, minEnergyEv(profile), tubeMaxEnergyEv(profile), tubeMaxEnergyEv(profile));
    writeSpectrumSvg(step.plot,
                     {"NIST SRM 2586 soil, measured: identified elements", loaded.spectrum.counts,
                      step.id.background, step.id.fitted, "fit of elements and instrument lines",
                      loaded.calibration, identificationPlotLabels(step.id, labels)});
    return step;
}

// "Si (34), K (24), ..." : present elements with their significance in sigma.
std::string presentWithSignificance(const IdentifyResult& id) {
    std::string out;
    for (const IdentifiedElement& e : id.elements) {
        if (!out.empty()) out += ", ";
        out += symbolOf(e.z);
        out += " (";
        out += fixed(e.significance, 0);
        out += ")";
    }
    return out.empty() ? "none" : out;
}

// Each kind of instrument line once: "tube Rayleigh scatter, tube Compton scatter, ..."
std::string instrumentKinds(const IdentifyResult& id) {
    std::string out;
    for (const InstrumentTerm& t : id.instrument) {
        const std::string name = kindName(t.kind);
        if (out.find(name) != std::string::npos) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out.empty() ? "none" : out;
}

LoadedSpectrum simulateAndReadBack(Engine& engine, const InstrumentProfile& profile,
                                   const std::vector<ElementValue>& composition, std::uint32_t seed,
                                   const std::string& file, const std::string& title) {
    writeSpectrumFile(
        file, simulateSpectrum(engine, profile,
                               {composition, std::nullopt, seed, 2048, 0.0, 20.0, {}}, title));
    return loadSpectrum(file, CommonOptions{}, profile);
}

}  // namespace

int runDemo(const DemoCommand& options) {
    std::error_code ec;
    std::filesystem::create_directories(options.folder, ec);
    if (ec) throw InputError(options.folder + ": cannot create the folder: " + ec.message());
    PreparedInstrument instrument = prepareInstrument(options.instrumentPath);
    const InstrumentProfile& profile = instrument.profile;
    Engine& engine = instrument.engine;
    const std::filesystem::path folder(options.folder);
    const std::string standardFile = (folder / "steel-standard.msa").string();
    const std::string unknownFile = (folder / "steel-unknown.msa").string();
    const std::string coefficientsFile = (folder / "steel-standard.coefficients.json").string();
    const std::string standardPlot = (folder / "steel-standard.svg").string();
    const std::string unknownPlot = (folder / "steel-unknown.svg").string();

    const LoadedSpectrum standard = simulateAndReadBack(engine, profile, kStandard, kStandardSeed,
                                                        standardFile, "steel standard");
    const LoadedSpectrum unknown =
        simulateAndReadBack(engine, profile, kUnknown, kUnknownSeed, unknownFile, "steel unknown");
    const IdentifyResult standardId =
        identifyElements(engine, standard.spectrum, standard.calibration, standard.intensityScale);
    const IdentifyResult unknownId =
        identifyElements(engine, unknown.spectrum, unknown.calibration, unknown.intensityScale);

    std::vector<int> analytes;
    for (const ElementValue& e : kUnknown) analytes.push_back(e.z);
    const QuantifyResult standardless = quantify(engine, unknown.spectrum, unknown.calibration,
                                                 unknown.intensityScale, analytes, {}, {});
    const Calibration cal = calibrateOnStandard(engine, standard.spectrum, standard.calibration,
                                                standard.intensityScale, kStandard, 0.01f);
    saveCoefficients(coefficientsFile,
                     coefficientsToKeep("steel-standard", standardFile, cal.elements, profile),
                     profile);
    const QuantifyResult calibrated = quantify(engine, unknown.spectrum, unknown.calibration,
                                               unknown.intensityScale, analytes, {}, cal.elements);

    std::vector<double> trueFractions;
    for (const ElementValue& e : kUnknown) trueFractions.push_back(e.value);
    const auto labels = elementLineLabels(analytes, trueFractions, minEnergyEv(profile),
                                          tubeMaxEnergyEv(profile), tubeMaxEnergyEv(profile));
    writeSpectrumSvg(standardPlot,
                     {"steel standard: fit of the certified composition", standard.spectrum.counts,
                      cal.background, cal.fitted, "fit of the certified composition",
                      standard.calibration, labels});
    writeSpectrumSvg(unknownPlot, {"steel unknown: fit of the quantified composition",
                                   unknown.spectrum.counts, unknownId.background, calibrated.fitted,
                                   "fit of the result", unknown.calibration, labels});

    const std::optional<MeasuredStep> measured = identifyMeasured(folder);

    bool majorsWithin = true;
    nlohmann::json rows = nlohmann::json::array();
    TextTable table;
    table.addColumn("Element", TextTable::Align::Left);
    table.addColumn("True %", TextTable::Align::Right);
    table.addColumn("Standardless %", TextTable::Align::Right);
    table.addColumn("Calibrated %", TextTable::Align::Right);
    table.addColumn("± %", TextTable::Align::Right);
    table.addColumn("Deviation", TextTable::Align::Right);
    for (std::size_t i = 0; i < kUnknown.size(); ++i) {
        const double truth = kUnknown[i].value;
        const AnalyteResult& c = calibrated.analytes[i];
        const double deviation = (c.fraction - truth) / truth;
        if (truth >= kMajorFraction && !(std::abs(deviation) <= kMajorTolerance))
            majorsWithin = false;
        table.addRow({symbolOf(kUnknown[i].z), fixed(100.0 * truth, 2),
                      fixed(100.0 * standardless.analytes[i].fraction, 2),
                      fixed(100.0 * c.fraction, 2),
                      fixed(100.0 * c.fraction * c.totalUncertainty, 2),
                      std::string(deviation >= 0 ? "+" : "")
                          .append(fixed(100.0 * deviation, 2))
                          .append(" %")});
        rows.push_back({{"element", symbolOf(kUnknown[i].z)},
                        {"z", kUnknown[i].z},
                        {"true_fraction", truth},
                        {"standardless_fraction", standardless.analytes[i].fraction},
                        {"calibrated_fraction", c.fraction},
                        {"uncertainty_rel", c.totalUncertainty},
                        {"deviation_rel", deviation}});
    }

    if (options.json) {
        printJson(
            {{"command", "demo"},
             {"instrument", profile.name},
             {"folder", options.folder},
             {"files",
              {{"standard", standardFile},
               {"unknown", unknownFile},
               {"coefficients", coefficientsFile},
               {"plots", {standardPlot, unknownPlot}}}},
             {"identified", {{"standard", symbols(standardId)}, {"unknown", symbols(unknownId)}}},
             {"report", cal.report},
             {"results", rows},
             {"majors_within_2_percent", majorsWithin},
             {"measured", measured ? nlohmann::json{{"spectrum", measured->spectrumPath},
                                                    {"plot", measured->plot},
                                                    {"present", symbols(measured->id)},
                                                    {"possible", measured->id.possible.size()},
                                                    {"instrument", instrumentKinds(measured->id)}}
                                   : nlohmann::json()}});
        return kExitSuccess;
    }

    std::cout
        << "assay demo: two simulated stainless steels under the instrument \"" << profile.name
        << "\"\n\n"
        << "1. Simulated spectra (forward model, Poisson noise)\n"
        << "   " << spectrumHeadline(standard) << "\n   " << spectrumHeadline(unknown) << "\n\n"
        << "2. Identified elements\n"
        << "   standard: " << symbolsAgainstTruth(standardId, kStandard)
        << "\n   unknown:  " << symbolsAgainstTruth(unknownId, kUnknown) << "\n"
        << "   (present: significant, above the detection limit, with the line pattern and\n"
        << "    a peak of the detector's width; assay identify also lists the possible ones)\n\n"
        << "3. Calibration on the standard, fit report:\n";
    std::size_t start = 0;
    while (start < cal.report.size()) {
        const std::size_t end = cal.report.find('\n', start);
        std::cout << "   " << cal.report.substr(start, end == std::string::npos ? end : end - start)
                  << "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::cout << "   coefficients kept in " << coefficientsFile << "\n\n"
              << "4. The unknown, quantified standardless and with the standard\n"
              << table.render() << "\n"
              << "   Majors (10 % and more) within 2 % relative of the truth: "
              << (majorsWithin ? "yes" : "NO") << "\n\n";
    if (measured) {
        std::cout << "5. A measured spectrum: NIST SRM 2586 soil, Rh tube at 50 kV ("
                  << measured->spectrumPath << ")\n"
                  << "   present (significance in sigma): " << presentWithSignificance(measured->id)
                  << "\n   possible, not shown to be present: " << measured->id.possible.size()
                  << " elements\n   instrument lines fitted apart: "
                  << instrumentKinds(measured->id) << "\n   plot: " << measured->plot
                  << "\n   see it all: " << options.programName << " identify "
                  << measured->spectrumPath << " --instrument " << bundledDataPath(kMeasuredProfile)
                  << "\n\n";
    } else {
        std::cout << "5. The bundled measured spectrum (" << kMeasuredSpectrum
                  << ") is not installed beside this program; skipped.\n\n";
    }
    std::cout
        << "Plots: " << standardPlot << ", " << unknownPlot << "\n"
        << "Try the steps yourself:\n"
        << "   " << options.programName << " identify " << unknownFile << "\n"
        << "   " << options.programName << " calibrate " << standardFile
        << " --composition Cr=0.18,Mn=0.016,Fe=0.65,Ni=0.12,Mo=0.023,Cu=0.002 --save steel.json\n"
        << "   " << options.programName << " quant " << unknownFile
        << " --analytes Cr,Mn,Fe,Ni,Mo,Cu --standards steel.json" << std::endl;
    return kExitSuccess;
}

}  // namespace assay::cli
