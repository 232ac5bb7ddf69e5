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
#include "formats/input_error.h"
#include "cli/output/svg_plot.h"
#include "cli/output/text_table.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

// Where each analyte's calibration factor comes from.
std::string calibrationSource(int z, const std::vector<KeptCoefficients>& standards) {
    if (standards.empty()) return "standardless";
    for (const KeptCoefficients& s : standards) {
        for (const CoefficientRecord& e : s.elements) {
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

std::vector<OxideRow> oxideRows(const QuantifyResult& q,
                                const std::vector<std::optional<OxideForm>>& forms) {
    std::vector<OxideRow> rows;
    for (std::size_t i = 0; i < q.analytes.size(); ++i) {
        const AnalyteResult& a = q.analytes[i];
        const std::optional<OxideForm>& form = forms[i];
        rows.push_back({form ? oxideFormula(*form) : symbolOf(a.z), a.z,
                        form ? oxideFraction(a.fraction, *form) : a.fraction, a.totalUncertainty});
    }
    return rows;
}

}  // namespace

int runQuant(const QuantCommand& options) {
    PreparedInstrument instrument = prepareInstrument(options.common.instrumentPath);
    const InstrumentProfile& profile = instrument.profile;
    const std::vector<int> analytes = parseElementList(options.analytes, "--analytes");
    const std::vector<std::optional<OxideForm>> oxideForms =
        options.oxides ? parseOxideForms(options.oxideForms, "--oxides", analytes)
                       : std::vector<std::optional<OxideForm>>{};
    std::vector<ElementValue> oxygen =
        options.oxygen.empty() ? std::vector<ElementValue>{}
                               : parseOxygenRatios(options.oxygen, "--oxygen", analytes);
    // With --oxides the chosen oxides say how much oxygen each analyte binds.
    for (std::size_t i = 0; i < oxideForms.size(); ++i) {
        if (oxideForms[i]) oxygen.push_back({analytes[i], oxygenPerCation(*oxideForms[i])});
    }
    bool withOxygen = false;
    for (const ElementValue& o : oxygen) withOxygen = withOxygen || o.value > 0.0;

    // Every file's records go to the engine together: it averages each element's
    // coefficients over all of them.
    std::vector<KeptCoefficients> standards;
    std::vector<CoefficientRecord> coefficients;
    std::string standardNames;
    for (const std::string& file : options.standards) {
        KeptCoefficients kept = loadCoefficients(file);
        checkSameInstrument(kept, profile, file);
        for (const std::string& difference : modelDifferences(kept, profile))
            std::cerr << "assay: warning: " << file
                      << ": calibrated with another model: " << difference
                      << "; the coefficients may not hold here" << std::endl;
        coefficients.insert(coefficients.end(), kept.elements.begin(), kept.elements.end());
        standardNames += (standardNames.empty() ? "" : ", ") + kept.standardName;
        standards.push_back(std::move(kept));
    }
    const bool standardless = standards.empty();
    // Standardless fractions have no absolute scale to leave them at.
    if (standardless && !options.normalise)
        throw InputError(
            "--no-normalise needs --standards: standardless results are always "
            "normalised to 100 %");
    const std::string calibrationNote =
        standardless ? "Standardless result: no --standards given, so every calibration factor is "
                       "1 and the fractions "
                       "are normalised to 100 %."
                     : "Calibrated with " + std::to_string(standards.size()) + " standard" +
                           (standards.size() > 1 ? "s" : "") + " (" + standardNames + ")" +
                           (options.normalise ? ", normalised to 100 %."
                                              : ", not normalised: the rest is unmeasured.");

    const SampleKnowledge knowledge = sampleKnowledge(options.sample, options.common, profile);
    const OutputFormat format = options.common.format;
    nlohmann::json results = nlohmann::json::array();
    if (format == OutputFormat::Csv) {
        std::cout << csvRow({"file", "element", "z", "mass_fraction", "uncertainty_abs",
                             "uncertainty_rel", "amount", "amount_rsd", "identified",
                             "calibration"});
    }

    const std::vector<std::string> plots = plotPathsFor(options.common.plotPath, options.spectra);
    const auto failures = forEachSpectrum(options.spectra, [&](std::size_t index,
                                                               const std::string& path) {
        const LoadedSpectrum loaded = loadSpectrum(path, options.common, profile);
        const QuantifyResult q = quantify(
            instrument.engine, loaded.spectrum, loaded.calibration, loaded.intensityScale, analytes,
            oxygen, coefficients, static_cast<float>(options.lineRatioBound), options.normalise,
            knowledge);
        // Every analyte gets a fraction, found in the spectrum or not; the reader
        // must be told which ones element identification did not see.
        const auto identified = [&](int z) {
            return std::any_of(q.analytes.begin(), q.analytes.end(),
                               [z](const AnalyteResult& a) { return a.z == z && a.identified; });
        };
        std::string missing;
        for (const AnalyteResult& a : q.analytes) {
            if (!identified(a.z)) missing += (missing.empty() ? "" : ", ") + symbolOf(a.z);
        }
        double analyteSum = 0.0;
        for (const AnalyteResult& a : q.analytes) analyteSum += a.fraction;
        const double oxygenFraction = withOxygen ? std::max(0.0, 1.0 - analyteSum) : 0.0;
        const std::vector<OxideRow> oxides =
            options.oxides ? oxideRows(q, oxideForms) : std::vector<OxideRow>{};
        double oxideSum = 0.0;
        for (const OxideRow& o : oxides) oxideSum += o.fraction;

        const std::string& plot = plots[index];
        if (!plot.empty()) {
            std::vector<double> fractions;
            for (const AnalyteResult& a : q.analytes) fractions.push_back(a.fraction);
            writeSpectrumSvg(
                plot, {path + ": quantified analytes", loaded.spectrum.counts, q.background,
                       q.fitted, "fit of the result", loaded.calibration,
                       elementLineLabels(analytes, fractions, minEnergyEv(profile),
                                         tubeMaxEnergyEv(profile), tubeMaxEnergyEv(profile))});
        }

        if (format == OutputFormat::Json) {
            nlohmann::json r = spectrumJson(loaded);
            r["standardless"] = standardless;
            r["analytes"] = nlohmann::json::array();
            for (const AnalyteResult& a : q.analytes) {
                r["analytes"].push_back({{"element", symbolOf(a.z)},
                                         {"z", a.z},
                                         {"mass_fraction", a.fraction},
                                         {"uncertainty_rel", a.totalUncertainty},
                                         {"uncertainty_abs", a.fraction * a.totalUncertainty},
                                         {"amount", a.amount},
                                         {"amount_rsd", a.amountRsd},
                                         {"calibration_rsd", a.calibrationRsd},
                                         {"model_rsd", a.modelRsd},
                                         {"calibration", calibrationSource(a.z, standards)},
                                         {"identified", identified(a.z)}});
            }
            r["reduced_chi_square"] = q.reducedChiSquare;
            r["oxygen_fraction"] = withOxygen ? nlohmann::json(oxygenFraction) : nlohmann::json();
            if (options.oxides) {
                r["oxides"] = nlohmann::json::array();
                for (const OxideRow& o : oxides) {
                    r["oxides"].push_back({{"oxide", o.name},
                                           {"element", symbolOf(o.z)},
                                           {"mass_fraction", o.fraction},
                                           {"uncertainty_abs", o.fraction * o.uncertaintyRel}});
                }
                r["oxide_sum"] = oxideSum;
            }
            r["plot"] = plot.empty() ? nlohmann::json() : nlohmann::json(plot);
            results.push_back(r);
            return;
        }
        if (format == OutputFormat::Csv) {
            for (const AnalyteResult& a : q.analytes) {
                std::cout << csvRow({path, symbolOf(a.z), std::to_string(a.z),
                                     significant(a.fraction, 6),
                                     significant(a.fraction * a.totalUncertainty, 4),
                                     significant(a.totalUncertainty, 4), significant(a.amount, 6),
                                     significant(a.amountRsd, 4), identified(a.z) ? "yes" : "no",
                                     calibrationSource(a.z, standards)});
            }
            if (withOxygen) {
                std::cout << csvRow({path, "O", "8", significant(oxygenFraction, 6), "", "", "", "",
                                     "", "stoichiometry"});
            }
            // Oxide rows name the oxide in the element column and say "oxide" as their source.
            for (const OxideRow& o : oxides) {
                std::cout << csvRow({path, o.name, std::to_string(o.z), significant(o.fraction, 6),
                                     significant(o.fraction * o.uncertaintyRel, 4),
                                     significant(o.uncertaintyRel, 4), "", "", "", "oxide"});
            }
            if (options.oxides) {
                std::cout << csvRow({path, "oxide_sum", "", significant(oxideSum, 6), "", "", "",
                                     "", "", "sum of oxides"});
            }
            return;
        }

        std::cout << spectrumHeadline(loaded) << "\n  " << calibrationNote << "\n\n";
        TextTable table;
        table.addColumn("Element", TextTable::Align::Left);
        table.addColumn("Mass %", TextTable::Align::Right);
        table.addColumn("± abs %", TextTable::Align::Right);
        table.addColumn("± rel %", TextTable::Align::Right);
        table.addColumn("Calibration", TextTable::Align::Left);
        table.addColumn("Identified", TextTable::Align::Left);
        for (const AnalyteResult& a : q.analytes) {
            table.addRow({symbolOf(a.z), fixed(100.0 * a.fraction, 3),
                          fixed(100.0 * a.fraction * a.totalUncertainty, 3),
                          fixed(100.0 * a.totalUncertainty, 2), calibrationSource(a.z, standards),
                          identified(a.z) ? "yes" : "NO"});
        }
        if (withOxygen) {
            table.addRow(
                {"O", fixed(100.0 * oxygenFraction, 3), "", "", "bound by stoichiometry", ""});
        }
        table.addRow({"Total", fixed(100.0 * (analyteSum + oxygenFraction), 3), "", "", "", ""});
        std::cout << table.render();
        if (options.oxides) {
            TextTable oxideTable;
            oxideTable.addColumn("Oxide", TextTable::Align::Left);
            oxideTable.addColumn("Mass %", TextTable::Align::Right);
            oxideTable.addColumn("± abs %", TextTable::Align::Right);
            for (const OxideRow& o : oxides) {
                oxideTable.addRow({o.name, fixed(100.0 * o.fraction, 3),
                                   fixed(100.0 * o.fraction * o.uncertaintyRel, 3)});
            }
            oxideTable.addRow({"Sum", fixed(100.0 * oxideSum, 3), ""});
            std::cout << "\n" << oxideTable.render();
        }
        std::cout << "  (± is the total uncertainty: counting statistics"
                  << (q.reducedChiSquare > 1.0f ? " widened by the fit's reduced chi-square " +
                                                      fixed(q.reducedChiSquare, 2)
                                                : std::string())
                  << ",\n   "
                  << (standardless ? "a " + fixed(100.0 * kStandardlessModelUncertainty, 0) +
                                         " % model uncertainty of standardless results"
                                   : std::string("the spread of the standards"))
                  << " and a 1 % floor)\n";
        if (!missing.empty()) {
            std::cout << "  Not identified in the spectrum: " << missing
                      << ". Element identification found no lines of "
                      << (missing.find(',') == std::string::npos ? "it" : "them")
                      << ", so the fraction shown rests on no peak.\n";
        }
        if (!plot.empty()) std::cout << "  Plot: " << plot << "\n";
        std::cout << std::endl;
    });

    if (format == OutputFormat::Json) {
        printJson({{"command", "quant"},
                   {"instrument", profile.name},
                   {"standardless", standardless},
                   {"standards", options.standards},
                   {"spectra", results},
                   {"failures", failuresJson(failures)}});
    }
    return failures.empty() ? kExitSuccess : kExitSpectrumFailed;
}

}  // namespace assay::cli
