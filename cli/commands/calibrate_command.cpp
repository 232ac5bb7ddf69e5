// assay calibrate: calibration coefficients measured on a standard of known
// composition, printed and kept in a JSON file for assay quant.
#include <cmath>
#include <filesystem>
#include <iostream>

#include "cli/analysis/coefficients_file.h"
#include "cli/analysis/elements.h"
#include "cli/analysis/engine_calls.h"
#include "cli/analysis/layer_stack.h"
#include "cli/analysis/line_labels.h"
#include "cli/commands/command_options.h"
#include "cli/commands/command_support.h"
#include "cli/output/svg_plot.h"
#include "cli/output/text_table.h"
#include "formats/input_error.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

// One standard's calibration with what every output shows of it.
struct CalibrateReport {
    // Holds the fit report, the per-element coefficient records, and the background and fitted
    // curves that the plot draws.
    Calibration cal;
    std::string name;    // the standard's
    bool usable = true;  // quant refuses a coefficient whose uncertainty exceeds 1
    // True only when --save was given and unusableCoefficients found nothing to object to.
    bool saved = false;
    std::string notSaved;   // why the coefficients could not be kept
    // Runs parallel to cal.elements, index for index, as filled by farFromPeers; the outputs index
    // both with the same i.
    std::vector<bool> far;  // per coefficient: far from its peers
};

// Extends spectrumJson's fields with the calibration. An element counts as identified exactly when
// its coefficient is above zero, the same test the table and the CSV use.
nlohmann::json calibrateJson(const LoadedSpectrum& loaded, const CalibrateReport& r,
                             const std::string& instrumentName, const std::string& savePath) {
    nlohmann::json j = spectrumJson(loaded);
    j["command"] = "calibrate";
    j["standard"] = r.name;
    j["instrument"] = instrumentName;
    j["report"] = r.cal.report;
    j["usable_by_quant"] = r.usable;
    // When nothing was written, "saved" is JSON null rather than the path.
    j["saved"] = r.saved ? nlohmann::json(savePath) : nlohmann::json();
    j["elements"] = nlohmann::json::array();
    for (std::size_t i = 0; i < r.cal.elements.size(); ++i) {
        const CoefficientRecord& e = r.cal.elements[i];
        j["elements"].push_back(
            {{"element", symbolOf(e.z)},
             {"z", e.z},
             {"fraction", e.fraction},
             {"identified", e.coefficient > 0.0f},
             {"coefficient", e.coefficient},
             {"coefficient_rsd", std::isfinite(e.coefficientRsd) ? nlohmann::json(e.coefficientRsd)
                                                                 : nlohmann::json()},
             {"uncertainty", e.uncertainty},
             {"line_sum", e.lineSum},
             {"far_from_peers", static_cast<bool>(r.far[i])}});
    }
    return j;
}

// One header row, then one row per element. Every row repeats the file and the standard's name, so
// rows from several runs can be stacked.
void printCalibrateCsv(const std::string& path, const CalibrateReport& r) {
    // The report goes to standard error and is flushed first, so standard output holds only CSV
    // rows.
    std::cerr << r.cal.report << std::flush;  // kept for the reader, out of the spreadsheet's way
    std::cout << csvRow({"file", "standard", "element", "z", "fraction", "identified",
                         "coefficient", "coefficient_rsd", "uncertainty", "line_sum"});
    for (const CoefficientRecord& e : r.cal.elements) {
        std::cout << csvRow({path, r.name, symbolOf(e.z), std::to_string(e.z),
                             significant(e.fraction, 6), e.coefficient > 0.0f ? "yes" : "no",
                             significant(e.coefficient, 6), significant(e.coefficientRsd, 4),
                             significant(e.uncertainty, 4), significant(e.lineSum, 6)});
    }
}

// The warnings under the coefficient table: far coefficients, elements not
// identified, uncertainties quant cannot use.
void printCalibrationWarnings(const CalibrateReport& r) {
    // Both lists are built in the order of cal.elements, comma-separated, e.g. "Cu, Mo".
    std::string farOnes, unidentified;
    for (std::size_t i = 0; i < r.cal.elements.size(); ++i) {
        const int z = r.cal.elements[i].z;
        if (r.far[i]) farOnes += (farOnes.empty() ? "" : ", ") + symbolOf(z);
        // Written as a negation so that a NaN coefficient also counts as not identified.
        if (!(r.cal.elements[i].coefficient > 0.0f))
            unidentified += (unidentified.empty() ? "" : ", ") + symbolOf(z);
    }
    if (!farOnes.empty()) {
        std::cout << "  Warning: the coefficient of " << farOnes << " lies more than "
                  << fixed(100.0 * kPeerDeviation, 0)
                  << " % from the median of the others: check for a line overlap or the "
                     "certified value.\n";
    }
    if (!unidentified.empty()) {
        std::cout << "  Not identified in the spectrum, so without a coefficient (they count "
                     "as matrix): "
                  << unidentified << "\n";
    }
    // usable was cleared in runCalibrate if any identified element has an uncertainty above 1 or
    // not a number.
    if (!r.usable) {
        std::cout << "  Warning: an uncertainty above 100 % makes these coefficients "
                     "unusable for assay quant.\n";
    }
}

void printCalibrateTable(const LoadedSpectrum& loaded, const CalibrateReport& r,
                         const CalibrateCommand& options, const std::string& instrumentName) {
    // The headline comes first, then the library's report indented by four spaces, then the table
    // and the warnings.
    std::cout << spectrumHeadline(loaded) << "\n\n";
    std::cout << "  Library report:\n" << indented(r.cal.report, "    ");
    TextTable table;
    table.addColumn("Element", TextTable::Align::Left);
    table.addColumn("Certified %", TextTable::Align::Right);
    table.addColumn("Coefficient", TextTable::Align::Right);
    table.addColumn("RSD %", TextTable::Align::Right);
    table.addColumn("Uncertainty %", TextTable::Align::Right);
    for (const CoefficientRecord& e : r.cal.elements) {
        // Unidentified elements still get a row with their certified fraction, but with dashes in
        // the three fitted columns.
        const bool found = e.coefficient > 0.0f;
        table.addRow({symbolOf(e.z), fixed(100.0 * e.fraction, 3),
                      found ? fixed(e.coefficient, 4) : "-",
                      found ? fixed(100.0 * e.coefficientRsd, 2) : "-",
                      found ? fixed(100.0 * e.uncertainty, 2) : "-"});
    }
    std::cout << "\n  Calibration coefficients of standard \"" << r.name
              << "\" (measured / modelled line intensity)\n"
              << table.render();
    printCalibrationWarnings(r);
    if (r.saved) {
        std::cout << "  Saved to " << options.savePath << " (instrument: " << instrumentName
                  << ")\n";
    } else if (!options.savePath.empty()) {
        std::cout << "  Not saved to " << options.savePath << ": " << r.notSaved << "\n";
    } else {
        std::cout << "  Not saved: add --save FILE.json to keep these coefficients for assay "
                     "quant.\n";
    }
    if (!options.common.plotPath.empty())
        std::cout << "  Plot: " << options.common.plotPath << "\n";
    std::cout << std::endl;
}

}  // namespace

// The options are checked before any spectrum is read, so a bad command line fails before
// analysis. The single spectrum then runs through forEachSpectrum, which catches its InputError
// and reports it as a failed spectrum.
int runCalibrate(const CalibrateCommand& options) {
    PreparedInstrument instrument = prepareInstrument(options.common.instrumentPath);
    const InstrumentProfile& profile = instrument.profile;
    // Exactly one of --composition and --layers is required: both empty or both given are rejected
    // alike.
    if (options.composition.empty() == options.layersPath.empty())
        throw InputError("calibrate needs --composition, or --layers for a layered standard");
    const std::vector<LayerDescription> stack =
        options.layersPath.empty() ? std::vector<LayerDescription>{} : loadLayerStack(options.layersPath);
    // A layered standard's elements, each with its fraction in the first layer holding it.
    std::vector<ElementValue> composition;
    // Only a plain standard parses --composition; a layered standard's composition is gathered
    // from the stack below.
    if (stack.empty())
        composition =
            parseComposition(options.composition, "--composition", FractionRule::AboveZero);
    // The first layer holding an element sets its fraction, and later layers are skipped for it.
    // Example: Cr at 0.18 in layer 1 and 0.05 in layer 2 gives Cr=0.18.
    for (const LayerDescription& layer : stack)
        for (const StandardComponent& c : layer.composition)
            if (std::none_of(composition.begin(), composition.end(),
                             [&](const ElementValue& e) { return e.z == c.z; }))
                composition.push_back({c.z, c.fraction});
    // Written as a negation so that NaN is rejected too; 0 and 1 themselves are accepted.
    if (!(options.uncertainty >= 0.0 && options.uncertainty <= 1.0)) {
        throw InputError("--uncertainty must be from 0 to 1");
    }
    // With no --name, "data/ss304.msa" gives the standard the name "ss304".
    const std::string name = options.standardName.empty()
                                 ? std::filesystem::path(options.spectrum).stem().string()
                                 : options.standardName;

    std::string notSaved;
    // Only one path is passed, so at most one failure is returned.
    const auto failures =
        forEachSpectrum({options.spectrum}, [&](std::size_t, const std::string& path) {
            const LoadedSpectrum loaded = loadSpectrum(path, options.common, profile);
            CalibrateReport r;
            r.name = name;
            r.cal = stack.empty()
                        ? calibrateOnStandard(instrument.engine, loaded.spectrum,
                                              loaded.calibration, loaded.intensityScale,
                                              composition, static_cast<float>(options.uncertainty))
                        : calibrateOnLayeredStandard(instrument.engine, loaded.spectrum,
                                                     loaded.calibration, loaded.intensityScale,
                                                     stack,
                                                     static_cast<float>(options.uncertainty));
            for (const CoefficientRecord& e : r.cal.elements) {
                // Only identified elements count, and the negated test also flags a NaN
                // uncertainty.
                if (e.coefficient > 0.0f && !(e.uncertainty <= 1.0f)) r.usable = false;
            }
            // The coefficients are vetted only when --save was given; without it notSaved stays
            // empty and the run cannot end in the throw below.
            if (!options.savePath.empty()) r.notSaved = unusableCoefficients(r.cal.elements);
            // Copied out of the lambda so the check after forEachSpectrum can see it.
            notSaved = r.notSaved;
            r.saved = !options.savePath.empty() && r.notSaved.empty();
            // The file is written before anything is printed, so the table can report the save as
            // done.
            if (r.saved) {
                saveCoefficients(options.savePath,
                                 coefficientsToKeep(name, path, r.cal.elements, profile), profile);
            }
            r.far = farFromPeers(r.cal.elements);
            std::vector<int> zs;
            std::vector<double> fractions;
            // The plot's line labels use the composition's fractions; for a layered standard, that
            // is each element's fraction in its first layer.
            for (const ElementValue& e : composition) {
                zs.push_back(e.z);
                fractions.push_back(e.value);
            }
            if (!options.common.plotPath.empty()) {
                writeSpectrumSvg(
                    options.common.plotPath,
                    {path + ": standard " + name, loaded.spectrum.counts, r.cal.background,
                     r.cal.fitted, "fit of the certified composition", loaded.calibration,
                     elementLineLabels(zs, fractions, minEnergyEv(profile),
                                       analysedTopEv(profile), analysedTopEv(profile))});
            }
            // Exactly one output format is printed per spectrum; the table is the default.
            if (options.common.format == OutputFormat::Json)
                printJson(calibrateJson(loaded, r, profile.name, options.savePath));
            else if (options.common.format == OutputFormat::Csv)
                printCalibrateCsv(path, r);
            else
                printCalibrateTable(loaded, r, options, profile.name);
        });
    // A failed spectrum has already been printed as an error by forEachSpectrum.
    if (!failures.empty()) return kExitSpectrumFailed;
    // The spectrum was analysed, but the composition gives coefficients quant
    // could not use (a certified fraction far too small, for one).
    if (!notSaved.empty()) {
        // This throws only after the full report has been printed, so the user sees the
        // coefficients that were refused.
        throw InputError(options.savePath + ": not saved: " + notSaved +
                         "; check the certified composition given with --composition");
    }
    // This is reached when the spectrum succeeded and either nothing was to be saved or the save
    // went through.
    return kExitSuccess;
}

}  // namespace assay::cli
