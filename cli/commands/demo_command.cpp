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
#include "cli/output/svg_plot.h"
#include "cli/output/text_table.h"
#include "formats/input_error.h"
#include "formats/spectrum_writers.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

// Two stainless steels; the unknown's majors differ from the standard's by up to 60 %.
const std::vector<ElementValue> kStandard = {{24, 0.18}, {25, 0.016}, {26, 0.65},
                                             {28, 0.12}, {42, 0.023}, {29, 0.002}};
// compareWithTruth pairs this list with the quantified analytes by position, and the analyte list
// passed to quantify is built from this list in this order.
const std::vector<ElementValue> kUnknown = {{24, 0.25}, {25, 0.012}, {26, 0.506},
                                            {28, 0.20}, {42, 0.03},  {29, 0.002}};
constexpr std::uint32_t kStandardSeed = 11, kUnknownSeed = 12;
// A major is any true fraction of 0.10 or more; in kUnknown that is Cr, Fe and Ni.
constexpr double kMajorFraction = 0.10;
// Relative to the truth: a true Fe of 0.506 with 0.510 calibrated deviates by +0.79 %, within the
// tolerance.
constexpr double kMajorTolerance = 0.02;

// Adds a word to a space-separated list. Appended piecewise: "literal" + std::string&&
// trips GCC 12's false -Wrestrict at -O3.
void appendWord(std::string& list, const std::string& word) {
    // No separator is added before the first word.
    if (!list.empty()) list += ' ';
    list += word;
}

// Lists identified elements in the result's order, or "none".
std::string symbols(const IdentifyResult& id) {
    std::string out;
    for (const IdentifiedElement& e : id.elements) appendWord(out, symbolOf(e.z));
    return out.empty() ? "none" : out;
}

// "Cr Mn Fe Ni Mo; also reported: S W" - the sample's elements first, in its order.
std::string symbolsAgainstTruth(const IdentifyResult& id, const std::vector<ElementValue>& truth) {
    std::string present, others;
    // The outer loop runs over the truth, so present elements follow the sample's order, not the
    // identification's.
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
    // The measured files come from the bundled data, while the plot goes into the user's demo
    // folder.
    MeasuredStep step{
        bundledDataPath(kMeasuredSpectrum), (folder / "soil-srm2586.svg").string(), {}};
    const std::string profilePath = bundledDataPath(kMeasuredProfile);
    // The error_code overloads of exists return false instead of throwing, so an unreadable path
    // counts as absent and the step is skipped.
    std::error_code ec;
    if (!std::filesystem::exists(step.spectrumPath, ec) ||
        !std::filesystem::exists(profilePath, ec))
        return std::nullopt;
    // The measured spectrum gets its own profile and engine, separate from the instrument that
    // simulates the steels.
    PreparedInstrument instrument = prepareInstrument(profilePath);
    const LoadedSpectrum loaded =
        loadSpectrum(step.spectrumPath, CommonOptions{}, instrument.profile);
    step.id = identifyElements(instrument.engine, loaded.spectrum, loaded.calibration,
                               loaded.intensityScale);
    // Sorted by atomic number, so the plot's labels and the printed lists run in that order.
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
        zs, amounts, minEnergyEv(profile), analysedTopEv(profile), analysedTopEv(profile));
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
        // A name is skipped when its text already appears in the list built so far, so each kind
        // is shown once.
        if (out.find(name) != std::string::npos) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out.empty() ? "none" : out;
}

LoadedSpectrum simulateAndReadBack(Engine& engine, const InstrumentProfile& profile,
                                   const std::vector<ElementValue>& composition, std::uint32_t seed,
                                   const std::string& file, const std::string& title) {
    // The simulation is written to disk first and then read back through loadSpectrum, so every
    // later step analyses the file a user would get.
    writeSpectrumFile(
        file, simulateSpectrum(engine, profile,
                               {composition, std::nullopt, seed, 2048, 0.0, 20.0, {}, {}}, title));
    return loadSpectrum(file, CommonOptions{}, profile);
}

// The demo's files, in the folder the user chose.
struct DemoFiles {
    std::string standard, unknown, coefficients, standardPlot, unknownPlot;
    // The names are fixed, so a second run in the same folder overwrites the earlier files.
    explicit DemoFiles(const std::filesystem::path& folder)
        : standard((folder / "steel-standard.msa").string()),
          unknown((folder / "steel-unknown.msa").string()),
          coefficients((folder / "steel-standard.coefficients.json").string()),
          standardPlot((folder / "steel-standard.svg").string()),
          unknownPlot((folder / "steel-unknown.svg").string()) {}
};

// What each step of the demo found.
struct DemoSteps {
    LoadedSpectrum standard, unknown;
    IdentifyResult standardId, unknownId;
    QuantifyResult standardless, calibrated;
    Calibration cal;
    std::optional<MeasuredStep> measured;
};

DemoSteps runSteps(Engine& engine, const InstrumentProfile& profile, const DemoFiles& files,
                   const std::filesystem::path& folder) {
    // Order matters: the calibrated quantification needs d.cal, so the standard is calibrated
    // first. The coefficients file is written for the user to reuse, and the demo itself uses
    // d.cal.elements from memory.
    DemoSteps d;
    d.standard = simulateAndReadBack(engine, profile, kStandard, kStandardSeed, files.standard,
                                     "steel standard");
    d.unknown = simulateAndReadBack(engine, profile, kUnknown, kUnknownSeed, files.unknown,
                                    "steel unknown");
    d.standardId = identifyElements(engine, d.standard.spectrum, d.standard.calibration,
                                    d.standard.intensityScale);
    d.unknownId = identifyElements(engine, d.unknown.spectrum, d.unknown.calibration,
                                   d.unknown.intensityScale);
    std::vector<int> analytes;
    for (const ElementValue& e : kUnknown) analytes.push_back(e.z);
    // This standardless run passes no coefficients, where the calibrated run below passes the
    // standard's coefficient records in the same position.
    d.standardless = quantify(engine, d.unknown.spectrum, d.unknown.calibration,
                              d.unknown.intensityScale, analytes, {}, {});
    // The uncertainty 0.01 equals calibrate's default --uncertainty.
    d.cal = calibrateOnStandard(engine, d.standard.spectrum, d.standard.calibration,
                                d.standard.intensityScale, kStandard, 0.01f);
    saveCoefficients(files.coefficients,
                     coefficientsToKeep("steel-standard", files.standard, d.cal.elements, profile),
                     profile);
    d.calibrated = quantify(engine, d.unknown.spectrum, d.unknown.calibration,
                            d.unknown.intensityScale, analytes, {}, d.cal.elements);
    std::vector<double> trueFractions;
    for (const ElementValue& e : kUnknown) trueFractions.push_back(e.value);
    // Both plots are labelled with the unknown's analytes and true fractions, the standard's plot
    // included.
    const auto labels = elementLineLabels(analytes, trueFractions, minEnergyEv(profile),
                                          analysedTopEv(profile), analysedTopEv(profile));
    writeSpectrumSvg(files.standardPlot,
                     {"steel standard: fit of the certified composition",
                      d.standard.spectrum.counts, d.cal.background, d.cal.fitted,
                      "fit of the certified composition", d.standard.calibration, labels});
    // The unknown's plot draws the identification's background with the calibrated
    // quantification's fit.
    writeSpectrumSvg(files.unknownPlot,
                     {"steel unknown: fit of the quantified composition", d.unknown.spectrum.counts,
                      d.unknownId.background, d.calibrated.fitted, "fit of the result",
                      d.unknown.calibration, labels});
    // This runs last, and it is nullopt when the bundled measured files are absent.
    d.measured = identifyMeasured(folder);
    return d;
}

// The unknown's results against the truth, as a table and as JSON rows.
struct Comparison {
    TextTable table;
    nlohmann::json rows = nlohmann::json::array();
    // Starts true, and any major outside the tolerance clears it.
    bool majorsWithin = true;
};

Comparison compareWithTruth(const DemoSteps& d) {
    Comparison c;
    c.table.addColumn("Element", TextTable::Align::Left);
    c.table.addColumn("True %", TextTable::Align::Right);
    c.table.addColumn("Standardless %", TextTable::Align::Right);
    c.table.addColumn("Calibrated %", TextTable::Align::Right);
    c.table.addColumn("± %", TextTable::Align::Right);
    c.table.addColumn("Deviation", TextTable::Align::Right);
    for (std::size_t i = 0; i < kUnknown.size(); ++i) {
        const double truth = kUnknown[i].value;
        const AnalyteResult& a = d.calibrated.analytes[i];
        // No division by zero: every value in kUnknown is above zero.
        const double deviation = (a.fraction - truth) / truth;
        // The negated test also marks a NaN deviation as outside the tolerance.
        if (truth >= kMajorFraction && !(std::abs(deviation) <= kMajorTolerance))
            c.majorsWithin = false;
        c.table.addRow({symbolOf(kUnknown[i].z), fixed(100.0 * truth, 2),
                        fixed(100.0 * d.standardless.analytes[i].fraction, 2),
                        fixed(100.0 * a.fraction, 2),
                        fixed(100.0 * a.fraction * a.totalUncertainty, 2),
                        std::string(deviation >= 0 ? "+" : "")
                            .append(fixed(100.0 * deviation, 2))
                            .append(" %")});
        c.rows.push_back({{"element", symbolOf(kUnknown[i].z)},
                          {"z", kUnknown[i].z},
                          {"true_fraction", truth},
                          {"standardless_fraction", d.standardless.analytes[i].fraction},
                          {"calibrated_fraction", a.fraction},
                          {"uncertainty_rel", a.totalUncertainty},
                          {"deviation_rel", deviation}});
    }
    return c;
}

void printDemoJson(const DemoCommand& options, const std::string& instrumentName,
                   const DemoFiles& files, const DemoSteps& d, const Comparison& c) {
    const std::optional<MeasuredStep>& measured = d.measured;
    // When the measured step was skipped, "measured" is null; of the possible elements only their
    // count is given.
    printJson(
        {{"command", "demo"},
         {"instrument", instrumentName},
         {"folder", options.folder},
         {"files",
          {{"standard", files.standard},
           {"unknown", files.unknown},
           {"coefficients", files.coefficients},
           {"plots", {files.standardPlot, files.unknownPlot}}}},
         {"identified", {{"standard", symbols(d.standardId)}, {"unknown", symbols(d.unknownId)}}},
         {"report", d.cal.report},
         {"results", c.rows},
         {"majors_within_2_percent", c.majorsWithin},
         {"measured", measured ? nlohmann::json{{"spectrum", measured->spectrumPath},
                                                {"plot", measured->plot},
                                                {"present", symbols(measured->id)},
                                                {"possible", measured->id.possible.size()},
                                                {"instrument", instrumentKinds(measured->id)}}
                               : nlohmann::json()}});
}

void printMeasuredStep(const DemoCommand& options, const std::optional<MeasuredStep>& measured) {
    // With the data folder missing, the text still shows step 5, as skipped, so the numbering
    // stays complete.
    if (!measured) {
        std::cout << "5. The bundled measured spectrum (" << kMeasuredSpectrum
                  << ") is not installed beside this program; skipped.\n\n";
        return;
    }
    std::cout << "5. A measured spectrum: NIST SRM 2586 soil, Rh tube at 50 kV ("
              << measured->spectrumPath << ")\n"
              << "   present (significance in sigma): " << presentWithSignificance(measured->id)
              << "\n   possible, not shown to be present: " << measured->id.possible.size()
              << " elements\n   instrument lines fitted apart: " << instrumentKinds(measured->id)
              << "\n   plot: " << measured->plot << "\n   see it all: " << options.programName
              << " identify " << measured->spectrumPath << " --instrument "
              << bundledDataPath(kMeasuredProfile) << "\n\n";
}

void printDemoText(const DemoCommand& options, const std::string& instrumentName,
                   const DemoFiles& files, const DemoSteps& d, const Comparison& c) {
    // Steps 1 to 4 print from the results already gathered; nothing here runs an analysis.
    std::cout
        << "assay demo: two simulated stainless steels under the instrument \"" << instrumentName
        << "\"\n\n"
        << "1. Simulated spectra (forward model, Poisson noise)\n"
        << "   " << spectrumHeadline(d.standard) << "\n   " << spectrumHeadline(d.unknown) << "\n\n"
        << "2. Identified elements\n"
        << "   standard: " << symbolsAgainstTruth(d.standardId, kStandard)
        << "\n   unknown:  " << symbolsAgainstTruth(d.unknownId, kUnknown) << "\n"
        << "   (present: significant, above the detection limit, with the line pattern and\n"
        << "    a peak of the detector's width; assay identify also lists the possible ones)\n\n"
        << "3. Calibration on the standard, fit report:\n"
        << indented(d.cal.report, "   ") << "   coefficients kept in " << files.coefficients
        << "\n\n"
        << "4. The unknown, quantified standardless and with the standard\n"
        << c.table.render() << "\n"
        << "   Majors (10 % and more) within 2 % relative of the truth: "
        << (c.majorsWithin ? "yes" : "NO") << "\n\n";
    printMeasuredStep(options, d.measured);
    const std::string& program = options.programName;
    // The suggested commands use the name the program was started with and repeat kStandard as a
    // --composition text. They save to steel.json in the current folder, not to the demo's
    // coefficients file.
    std::cout
        << "Plots: " << files.standardPlot << ", " << files.unknownPlot << "\n"
        << "Try the steps yourself:\n"
        << "   " << program << " identify " << files.unknown << "\n"
        << "   " << program << " calibrate " << files.standard
        << " --composition Cr=0.18,Mn=0.016,Fe=0.65,Ni=0.12,Mo=0.023,Cu=0.002 --save steel.json\n"
        << "   " << program << " quant " << files.unknown
        << " --analytes Cr,Mn,Fe,Ni,Mo,Cu --standards steel.json" << std::endl;
}

}  // namespace

int runDemo(const DemoCommand& options) {
    // An existing folder is not an error; only a folder that cannot be created throws.
    std::error_code ec;
    std::filesystem::create_directories(options.folder, ec);
    if (ec) throw InputError(options.folder + ": cannot create the folder: " + ec.message());
    // An empty instrument path selects the bundled profile.
    PreparedInstrument instrument = prepareInstrument(options.instrumentPath);
    const std::filesystem::path folder(options.folder);
    const DemoFiles files(folder);
    // Every step runs, and every file is written, before anything is printed; an InputError thrown
    // by a step ends the demo without printing its report.
    const DemoSteps steps = runSteps(instrument.engine, instrument.profile, files, folder);
    const Comparison comparison = compareWithTruth(steps);
    if (options.json)
        printDemoJson(options, instrument.profile.name, files, steps, comparison);
    else
        printDemoText(options, instrument.profile.name, files, steps, comparison);
    // The exit status is success even when the majors miss the tolerance; that outcome is only
    // reported in the output.
    return kExitSuccess;
}

}  // namespace assay::cli
