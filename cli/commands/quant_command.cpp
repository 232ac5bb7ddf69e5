// assay quant: mass fractions of chosen elements, calibrated with kept
// coefficients or, without them, standardless.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/analysis/coefficients_file.h"
#include "cli/analysis/composition.h"
#include "cli/analysis/elements.h"
#include "cli/analysis/engine_calls.h"
#include "cli/analysis/line_labels.h"
#include "cli/commands/command_options.h"
#include "cli/commands/command_support.h"
#include "cli/output/svg_plot.h"
#include "cli/output/text_table.h"
#include "formats/input_error.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

// Where each analyte's calibration factor comes from.
std::string calibrationSource(int z, const std::vector<KeptCoefficients>& standards) {
    // With no coefficient files at all, every analyte is reported as standardless.
    if (standards.empty()) return "standardless";
    for (const KeptCoefficients& s : standards) {
        for (const CoefficientRecord& e : s.elements) {
            // Only a positive coefficient for this element counts. For example, standards holding
            // only Fe and Cr give Ni the label "mean of standards".
            if (e.z == z && e.coefficient > 0.0f) return "standard";
        }
    }
    return "mean of standards";
}

// One line of the oxide report: an analyte as its oxide, or as itself without one.
struct OxideRow {
    std::string name;  // "Fe2O3", or "Cl" for an element reported as itself
    int z = 0;
    double fraction = 0.0;
    double uncertaintyRel = 0.0;  // the element's: the oxide's mass is proportional to it
};

// forms is read by the analyte's index, so it must hold at least one entry per analyte. An analyte
// without a form is reported as its element with its own fraction.
std::vector<OxideRow> oxideRows(const QuantifyResult& q,
                                const std::vector<std::optional<OxideForm>>& forms) {
    std::vector<OxideRow> rows;
    for (std::size_t i = 0; i < q.analytes.size(); ++i) {
        const AnalyteResult& a = q.analytes[i];
        const std::optional<OxideForm>& form = forms[i];
        // The relative uncertainty is carried over unchanged, because the oxide's mass scales with
        // the element's.
        rows.push_back({form ? oxideFormula(*form) : symbolOf(a.z), a.z,
                        form ? oxideFraction(a.fraction, *form) : a.fraction, a.totalUncertainty});
    }
    return rows;
}

// What quant takes from its command line and the standards, the same for every spectrum.
struct QuantSetup {
    // Atomic numbers in --analytes order. The oxide forms and oxygen ratios are parsed against
    // this list.
    std::vector<int> analytes;
    std::vector<std::optional<OxideForm>> oxideForms;  // empty without --oxides
    // Oxygen bound per analyte: the --oxygen ratios first, then those implied by the chosen
    // oxides.
    std::vector<ElementValue> oxygen;
    // True when any oxygen ratio is positive. It decides whether an oxygen row and fraction are
    // reported.
    bool withOxygen = false;
    std::vector<KeptCoefficients> standards;
    std::vector<CoefficientRecord> coefficients;  // every file's, for the engine to average
    // Printed under each spectrum's headline in the table output.
    std::string calibrationNote;
    bool standardless() const { return standards.empty(); }
};

// Reads the coefficient files: every file's records go to the engine together,
// which averages each element's coefficients over all of them.
void loadStandards(const QuantCommand& options, const InstrumentProfile& profile,
                   QuantSetup& setup) {
    // Standard names are joined with ", " for the calibration note.
    std::string names;
    for (KeptCoefficients& kept : loadCoefficientFiles(options.standards, profile)) {
        setup.coefficients.insert(setup.coefficients.end(), kept.elements.begin(),
                                  kept.elements.end());
        names += (names.empty() ? "" : ", ") + kept.standardName;
        setup.standards.push_back(std::move(kept));
    }
    // Standardless fractions have no absolute scale to leave them at.
    if (setup.standardless() && !options.normalise)
        throw InputError(
            "--no-normalise needs --standards: standardless results are always "
            "normalised to 100 %");
    // The count makes "standard" plural for two or more files.
    const std::size_t count = setup.standards.size();
    setup.calibrationNote =
        setup.standardless()
            ? "Standardless result: no --standards given, so every calibration factor is "
              "1 and the fractions "
              "are normalised to 100 %."
            : "Calibrated with " + std::to_string(count) + " standard" + (count > 1 ? "s" : "") +
                  " (" + names + ")" +
                  (options.normalise ? ", normalised to 100 %."
                                     : ", not normalised: the rest is unmeasured.");
}

// Order matters: the analytes are parsed first because oxides and oxygen are validated against
// them. The standards are read last.
QuantSetup quantSetup(const QuantCommand& options, const InstrumentProfile& profile) {
    QuantSetup setup;
    setup.analytes = parseElementList(options.analytes, "--analytes");
    if (options.oxides)
        setup.oxideForms = parseOxideForms(options.oxideForms, "--oxides", setup.analytes);
    if (!options.oxygen.empty())
        setup.oxygen = parseOxygenRatios(options.oxygen, "--oxygen", setup.analytes);
    // With --oxides the chosen oxides say how much oxygen each analyte binds.
    for (std::size_t i = 0; i < setup.oxideForms.size(); ++i) {
        // Analytes without a chosen oxide add no oxygen entry.
        if (setup.oxideForms[i])
            setup.oxygen.push_back({setup.analytes[i], oxygenPerCation(*setup.oxideForms[i])});
    }
    // Any positive ratio switches oxygen reporting on; zeros alone leave it off.
    for (const ElementValue& o : setup.oxygen) setup.withOxygen = setup.withOxygen || o.value > 0.0;
    loadStandards(options, profile, setup);
    return setup;
}

// One spectrum's result with what every output shows of it.
struct QuantReport {
    QuantifyResult q;
    std::string missing;  // analytes identification did not see, "Cr, Mo"
    double analyteSum = 0.0, oxygenFraction = 0.0, oxideSum = 0.0;
    std::vector<OxideRow> oxides;
    // True when an analyte entry with this atomic number was flagged as identified by the engine.
    bool identified(int z) const {
        return std::any_of(q.analytes.begin(), q.analytes.end(),
                           [z](const AnalyteResult& a) { return a.z == z && a.identified; });
    }
};

// Every analyte gets a fraction, found in the spectrum or not; the reader must
// be told which ones element identification did not see.
QuantReport quantReport(QuantifyResult q, const QuantSetup& setup, bool oxides) {
    // Builds the report's summaries in one pass: the names of analytes that were not identified,
    // and the sum of analyte fractions.
    QuantReport r;
    r.q = std::move(q);
    for (const AnalyteResult& a : r.q.analytes) {
        if (!r.identified(a.z)) r.missing += (r.missing.empty() ? "" : ", ") + symbolOf(a.z);
        r.analyteSum += a.fraction;
    }
    // Oxygen is what remains after the analytes, clamped at zero. For example, analytes summing to
    // 0.62 leave 0.38; a sum of 1.05 leaves 0.
    r.oxygenFraction = setup.withOxygen ? std::max(0.0, 1.0 - r.analyteSum) : 0.0;
    // Oxide rows are built only with --oxides, so oxideSum stays 0 without it.
    if (oxides) r.oxides = oxideRows(r.q, setup.oxideForms);
    for (const OxideRow& o : r.oxides) r.oxideSum += o.fraction;
    return r;
}

nlohmann::json quantJson(const LoadedSpectrum& loaded, const QuantReport& r,
                         const QuantSetup& setup, bool oxides, const std::string& plot) {
    nlohmann::json j = spectrumJson(loaded);
    j["standardless"] = setup.standardless();
    j["analytes"] = nlohmann::json::array();
    for (const AnalyteResult& a : r.q.analytes) {
        // The absolute uncertainty is the fraction times the relative one; for example, 0.25 ×
        // 0.04 gives 0.01.
        j["analytes"].push_back({{"element", symbolOf(a.z)},
                                 {"z", a.z},
                                 {"mass_fraction", a.fraction},
                                 {"uncertainty_rel", a.totalUncertainty},
                                 {"uncertainty_abs", a.fraction * a.totalUncertainty},
                                 {"amount", a.amount},
                                 {"amount_rsd", a.amountRsd},
                                 {"calibration_rsd", a.calibrationRsd},
                                 {"model_rsd", a.modelRsd},
                                 {"calibration", calibrationSource(a.z, setup.standards)},
                                 {"identified", r.identified(a.z)}});
    }
    j["reduced_chi_square"] = r.q.reducedChiSquare;
    // Null rather than 0 when no oxygen was asked for, so "none requested" stays distinct from
    // "none left over".
    j["oxygen_fraction"] = setup.withOxygen ? nlohmann::json(r.oxygenFraction) : nlohmann::json();
    // The oxides and oxide_sum keys appear only with --oxides.
    if (oxides) {
        j["oxides"] = nlohmann::json::array();
        for (const OxideRow& o : r.oxides) {
            j["oxides"].push_back({{"oxide", o.name},
                                   {"element", symbolOf(o.z)},
                                   {"mass_fraction", o.fraction},
                                   {"uncertainty_abs", o.fraction * o.uncertaintyRel}});
        }
        j["oxide_sum"] = r.oxideSum;
    }
    j["plot"] = plot.empty() ? nlohmann::json() : nlohmann::json(plot);
    return j;
}

// Each row has ten fields in the header's order. Analytes come first, then an oxygen row, oxide
// rows and the oxide sum, each marked in the calibration column.
void printQuantCsv(const std::string& path, const QuantReport& r, const QuantSetup& setup,
                   bool oxides) {
    for (const AnalyteResult& a : r.q.analytes) {
        std::cout << csvRow({path, symbolOf(a.z), std::to_string(a.z), significant(a.fraction, 6),
                             significant(a.fraction * a.totalUncertainty, 4),
                             significant(a.totalUncertainty, 4), significant(a.amount, 6),
                             significant(a.amountRsd, 4), r.identified(a.z) ? "yes" : "no",
                             calibrationSource(a.z, setup.standards)});
    }
    if (setup.withOxygen) {
        // The oxygen row uses Z 8 and is labelled as coming from stoichiometry.
        std::cout << csvRow({path, "O", "8", significant(r.oxygenFraction, 6), "", "", "", "", "",
                             "stoichiometry"});
    }
    // Oxide rows name the oxide in the element column and say "oxide" as their source.
    for (const OxideRow& o : r.oxides) {
        std::cout << csvRow({path, o.name, std::to_string(o.z), significant(o.fraction, 6),
                             significant(o.fraction * o.uncertaintyRel, 4),
                             significant(o.uncertaintyRel, 4), "", "", "", "oxide"});
    }
    // The sum row is written even when no analyte had an oxide form; in that case it reads 0.
    if (oxides) {
        std::cout << csvRow({path, "oxide_sum", "", significant(r.oxideSum, 6), "", "", "", "", "",
                             "sum of oxides"});
    }
}

// Fractions are shown in percent to 3 decimals, followed by a Sum row.
void printOxideTable(const QuantReport& r) {
    TextTable table;
    table.addColumn("Oxide", TextTable::Align::Left);
    table.addColumn("Mass %", TextTable::Align::Right);
    table.addColumn("± abs %", TextTable::Align::Right);
    for (const OxideRow& o : r.oxides) {
        table.addRow({o.name, fixed(100.0 * o.fraction, 3),
                      fixed(100.0 * o.fraction * o.uncertaintyRel, 3)});
    }
    table.addRow({"Sum", fixed(100.0 * r.oxideSum, 3), ""});
    std::cout << "\n" << table.render();
}

// Prints the headline with the calibration note, then the element table, the oxide table when
// asked for, an uncertainty footnote and any warning about analytes that were not seen.
void printQuantTable(const LoadedSpectrum& loaded, const QuantReport& r, const QuantSetup& setup,
                     bool oxides, const std::string& plot) {
    std::cout << spectrumHeadline(loaded) << "\n  " << setup.calibrationNote << "\n\n";
    TextTable table;
    table.addColumn("Element", TextTable::Align::Left);
    table.addColumn("Mass %", TextTable::Align::Right);
    table.addColumn("± abs %", TextTable::Align::Right);
    table.addColumn("± rel %", TextTable::Align::Right);
    table.addColumn("Calibration", TextTable::Align::Left);
    table.addColumn("Identified", TextTable::Align::Left);
    for (const AnalyteResult& a : r.q.analytes) {
        table.addRow({symbolOf(a.z), fixed(100.0 * a.fraction, 3),
                      fixed(100.0 * a.fraction * a.totalUncertainty, 3),
                      fixed(100.0 * a.totalUncertainty, 2), calibrationSource(a.z, setup.standards),
                      r.identified(a.z) ? "yes" : "NO"});
    }
    if (setup.withOxygen) {
        table.addRow(
            {"O", fixed(100.0 * r.oxygenFraction, 3), "", "", "bound by stoichiometry", ""});
    }
    // The total includes oxygen. For example, analytes at 0.62 plus oxygen at 0.38 print 100.000.
    table.addRow({"Total", fixed(100.0 * (r.analyteSum + r.oxygenFraction), 3), "", "", "", ""});
    std::cout << table.render();
    if (oxides) printOxideTable(r);
    std::cout << "  (± is the total uncertainty: counting statistics"
              << (r.q.reducedChiSquare > 1.0f
                      ? " widened by the fit's reduced chi-square " + fixed(r.q.reducedChiSquare, 2)
                      : std::string())
              << ",\n   "
              << (setup.standardless() ? "a " + fixed(100.0 * kStandardlessModelUncertainty, 0) +
                                             " % model uncertainty of standardless results"
                                       : std::string("the spread of the standards"))
              << " and a 1 % floor)\n";
    if (!r.missing.empty()) {
        std::cout << "  Not identified in the spectrum: " << r.missing
                  << ". Element identification found no lines of "
                  << (r.missing.find(',') == std::string::npos ? "it" : "them")
                  << ", so the fraction shown rests on no peak.\n";
    }
    if (!plot.empty()) std::cout << "  Plot: " << plot << "\n";
    std::cout << std::endl;
}

}  // namespace

int runQuant(const QuantCommand& options) {
    // A layered sample goes to its own path before any analyte or instrument setup takes place.
    if (!options.layersPath.empty()) return runQuantLayers(options);
    if (options.analytes.empty())
        throw InputError("quant needs --analytes, or --layers for a layered sample");
    PreparedInstrument instrument = prepareInstrument(options.common.instrumentPath);
    const InstrumentProfile& profile = instrument.profile;
    // Option errors in the setup surface before any spectrum is loaded.
    const QuantSetup setup = quantSetup(options, profile);
    const SampleKnowledge knowledge = sampleKnowledge(options.sample, options.common, profile);
    const OutputFormat format = options.common.format;
    nlohmann::json results = nlohmann::json::array();
    if (format == OutputFormat::Csv) {
        std::cout << csvRow({"file", "element", "z", "mass_fraction", "uncertainty_abs",
                             "uncertainty_rel", "amount", "amount_rsd", "identified",
                             "calibration"});
    }

    const std::vector<std::string> plots = plotPathsFor(options.common.plotPath, options.spectra);
    const auto failures =
        forEachSpectrum(options.spectra, [&](std::size_t index, const std::string& path) {
            const LoadedSpectrum loaded = loadSpectrum(path, options.common, profile);
            // Every file's coefficients go to the engine for each spectrum, together with the
            // oxygen ratios and the line-ratio bound.
            const QuantReport r = quantReport(
                quantify(instrument.engine, loaded.spectrum, loaded.calibration,
                         loaded.intensityScale, setup.analytes, setup.oxygen, setup.coefficients,
                         static_cast<float>(options.lineRatioBound), options.normalise, knowledge),
                setup, options.oxides);
            const std::string& plot = plots[index];
            if (!plot.empty()) {
                std::vector<double> fractions;
                for (const AnalyteResult& a : r.q.analytes) fractions.push_back(a.fraction);
                // Unlike identify, this plot uses the file's calibration and labels lines by the
                // analytes' mass fractions.
                writeSpectrumSvg(
                    plot, {path + ": quantified analytes", loaded.spectrum.counts, r.q.background,
                           r.q.fitted, "fit of the result", loaded.calibration,
                           elementLineLabels(setup.analytes, fractions, minEnergyEv(profile),
                                             analysedTopEv(profile), analysedTopEv(profile))});
            }
            if (format == OutputFormat::Json)
                results.push_back(quantJson(loaded, r, setup, options.oxides, plot));
            else if (format == OutputFormat::Csv)
                printQuantCsv(path, r, setup, options.oxides);
            else
                printQuantTable(loaded, r, setup, options.oxides, plot);
        });

    if (format == OutputFormat::Json) {
        // The top level records whether the run was standardless and the coefficient paths as
        // given on the command line.
        printJson({{"command", "quant"},
                   {"instrument", profile.name},
                   {"standardless", setup.standardless()},
                   {"standards", options.standards},
                   {"spectra", results},
                   {"failures", failuresJson(failures)}});
    }
    // Any failed spectrum makes the whole command return the failure code.
    return failures.empty() ? kExitSuccess : kExitSpectrumFailed;
}

}  // namespace assay::cli
