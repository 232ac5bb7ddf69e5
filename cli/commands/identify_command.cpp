// assay identify: peaks, identified elements and fit quality of each spectrum.
#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <string>

#include "cli/analysis/composition.h"
#include "cli/analysis/elements.h"
#include "cli/analysis/engine_calls.h"
#include "cli/analysis/identification_text.h"
#include "cli/analysis/line_labels.h"
#include "cli/commands/command_options.h"
#include "cli/commands/command_support.h"
#include "cli/output/svg_plot.h"
#include "cli/output/text_table.h"
#include "formats/input_error.h"
#include "spectrum/fit_statistics.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

// Peaks further than this from every labelled line get no name.
constexpr double kLineMatchEv = 100.0;

// Scans every label and keeps the one closest to the peak, counting only labels strictly within
// kLineMatchEv. Because the comparison is strict, the earlier of two equally close labels wins.
// For example, labels at 6400 and 6490 eV and a peak at 6450 eV are 50 and 40 eV away, so the 6490
// eV label is returned. With no labels, or none close enough, the result is the empty string.
std::string nearestLine(const std::vector<LineLabel>& labels, double energyEv) {
    const LineLabel* best = nullptr;
    for (const LineLabel& l : labels) {
        if (std::abs(l.energyEv - energyEv) < kLineMatchEv &&
            (best == nullptr ||
             std::abs(l.energyEv - energyEv) < std::abs(best->energyEv - energyEv))) {
            best = &l;
        }
    }
    return best ? best->text : "";
}

// The name of peak p: its element's nearest line, or the instrument term.
std::string peakLabel(const IdentifyResult& id, std::size_t p,
                      const std::vector<LineLabel>& labels) {
    // An instrument term takes precedence over an element. A negative term index means the peak
    // has none. The size checks keep a short peakTerm or instrument vector from being read past
    // its end.
    if (p < id.peakTerm.size() && id.peakTerm[p] >= 0 &&
        static_cast<std::size_t>(id.peakTerm[p]) < id.instrument.size())
        return "instrument: " + termLabel(id.instrument[static_cast<std::size_t>(id.peakTerm[p])]);
    // Only a positive atomic number attributes the peak to an element.
    if (p < id.peakElementZ.size() && id.peakElementZ[p] > 0) {
        const std::string line = nearestLine(labels, id.peaks[p].energy);
        const std::string symbol = symbolOf(id.peakElementZ[p]);
        // This is a prefix test: the nearby line's label is used only if it begins with this
        // element's symbol and a space. A close line of another element therefore never names this
        // peak; in that case the bare symbol is returned.
        return line.rfind(symbol + " ", 0) == 0 ? line : symbol;
    }
    return "";
}

// {"K": 1.0, "L": 0.62}: each line family in the fitted range, its fitted
// counts over the model's at the element's amount.
nlohmann::json familyRatioJson(const std::array<float, 3>& ratio) {
    // Indexes 0, 1 and 2 of the ratio array map to K, L and M.
    static constexpr const char* kFamilies[] = {"K", "L", "M"};
    nlohmann::json out = nlohmann::json::object();
    for (std::size_t f = 0; f < ratio.size(); ++f)
        if (ratio[f] > 0.0f) out[kFamilies[f]] = ratio[f];
    return out;
}

// Builds the calibration block of the JSON output. Absent values become JSON null rather than
// empty strings or zeros.
nlohmann::json calibrationJson(const IdentifyResult& id) {
    auto textOrNull = [](const std::string& s) {
        return s.empty() ? nlohmann::json() : nlohmann::json(s);
    };
    return {
        {"refined", id.calibrationRefined},
        {"refined_offset_ev", id.refinedOffsetEv},
        {"refined_gain_ev", id.refinedGainEv},
        {"moved_channels", id.movedChannels},
        {"peaks_used", id.calibrationPeaks},
        {"reidentified", id.reidentified},
        {"refined_fwhm_mn_ka_ev",
         id.refinedFwhmAtMnKaEv > 0.0 ? nlohmann::json(id.refinedFwhmAtMnKaEv) : nlohmann::json()},
        {"note", textOrNull(id.calibrationNote)},
        {"warning", textOrNull(id.calibrationWarning)}};
}

// When the calibration was refined, this reports both the refined and the file's offset and gain,
// and how far the channels moved. Otherwise it reports the note on why the file's calibration was
// kept. A warning is added in either case.
std::string calibrationText(const IdentifyResult& id) {
    std::string text = "  Energy calibration: ";
    if (id.calibrationRefined) {
        text += "refined on " + std::to_string(id.calibrationPeaks) + " peaks to offset " +
                fixed(id.refinedOffsetEv, 1) + " eV, gain " + fixed(id.refinedGainEv, 4) +
                " eV/channel (file: " + fixed(id.fileOffsetEv, 1) + " eV, " +
                fixed(id.fileGainEv, 4) + " eV/channel; moved " + fixed(id.movedChannels, 2) +
                " channels" + (id.reidentified ? ", identified again on it" : "") + ")\n";
        // The FWHM line appears only when a positive width was refined.
        if (id.refinedFwhmAtMnKaEv > 0.0)
            text += "  Detector FWHM at Mn K-alpha: " + fixed(id.refinedFwhmAtMnKaEv, 1) + " eV\n";
    } else {
        text += "kept: " + id.calibrationNote + "\n";
    }
    if (!id.calibrationWarning.empty()) text += "  Warning: " + id.calibrationWarning + "\n";
    return text;
}

// One spectrum's identification with what every output shows of it: elements
// by atomic number, line labels, and the fit's quality on the calibration the
// identification ran on (the refined one when it identified again).
struct IdentifyReport {
    IdentifyResult id;
    // The calibration that the fit statistics and the plot use. It must match the one
    // identification ran on, or residuals would be taken against a shifted energy axis.
    EnergyCalibration used;
    // Labels for the identified elements' lines within the analysed range. Peak names and plot
    // labels are looked up from these.
    std::vector<LineLabel> labels;
    // Computed here over the analysed range, separately from the model's own reduced chi-square in
    // id.
    FitStatistics quality;
    double lowEv = 0.0, highEv = 0.0;  // the analysed range
};

// Takes the result by value and moves it into the report. The sort then reorders the report's own
// copy only.
IdentifyReport identifyReport(IdentifyResult id, const LoadedSpectrum& loaded,
                              const InstrumentProfile& profile) {
    IdentifyReport r;
    r.id = std::move(id);
    // Identification that ran again on the refined calibration must be judged on that calibration.
    // Otherwise the file's calibration is used.
    r.used = r.id.reidentified ? EnergyCalibration{r.id.refinedOffsetEv, r.id.refinedGainEv}
                               : loaded.calibration;
    // By atomic number: the order in which identification found them means little to a reader.
    std::sort(r.id.elements.begin(), r.id.elements.end(),
              [](const IdentifiedElement& a, const IdentifiedElement& b) { return a.z < b.z; });
    // Parallel vectors, built after the sort so that both follow atomic-number order.
    std::vector<int> zs;
    std::vector<double> amounts;
    for (const IdentifiedElement& e : r.id.elements) {
        zs.push_back(e.z);
        amounts.push_back(e.amount);
    }
    r.lowEv = minEnergyEv(profile);
    r.highEv = analysedTopEv(profile);
    r.labels = elementLineLabels(zs, amounts, r.lowEv, r.highEv, r.highEv);
    // The element count is passed along with the counts, the fitted model and the analysed range.
    r.quality = fitStatistics(loaded.spectrum.counts, r.id.fitted, r.used.offsetEv, r.used.gainEv,
                              r.lowEv, r.highEv, static_cast<int>(r.id.elements.size()));
    return r;
}

// What JSON gives of a present or possible element (both carry these fields).
template <class Element>
nlohmann::json elementJson(const Element& e) {
    // Serves both IdentifiedElement and ElementVerdict, which share these field names.
    return {{"element", symbolOf(e.z)},
            {"z", e.z},
            {"amount", e.amount},
            {"significance", e.significance},
            {"detection_limit", e.detectionLimit},
            {"family_ratio", familyRatioJson(e.familyRatio)}};
}

nlohmann::json identifyJson(const LoadedSpectrum& loaded, const IdentifyReport& report,
                            const std::string& plot) {
    const IdentifyResult& id = report.id;
    // Starts from the spectrum's common fields and adds identification sections to them.
    nlohmann::json r = spectrumJson(loaded);
    r["peaks"] = nlohmann::json::array();
    for (std::size_t k = 0; k < id.peaks.size(); ++k) {
        const PeakRecord& p = id.peaks[k];
        // Energies are held in eV and written in keV. A peak with no attribution gets an empty
        // line name.
        r["peaks"].push_back({{"energy_kev", p.energy / 1000.0},
                              {"fwhm_ev", p.fwhm},
                              {"intensity", p.intensity},
                              {"line", peakLabel(id, k, report.labels)}});
    }
    r["elements"] = nlohmann::json::array();
    for (const IdentifiedElement& e : id.elements) r["elements"].push_back(elementJson(e));
    r["possible"] = nlohmann::json::array();
    for (const ElementVerdict& v : id.possible) {
        nlohmann::json j = elementJson(v);
        // Possible elements also carry the reason they were not counted as present, which can
        // refer to the instrument terms.
        j["reason"] = reasonText(v, id.instrument);
        r["possible"].push_back(std::move(j));
    }
    r["instrument"] = nlohmann::json::array();
    for (const InstrumentTerm& t : id.instrument) {
        nlohmann::json term = {{"kind", kindKey(t.kind)},
                               {"label", termLabel(t)},
                               {"energy_kev", t.energyEv / 1000.0},
                               {"counts", t.counts}};
        // Terms not tied to an element (z not positive) get a null element.
        term["element"] = t.z > 0 ? nlohmann::json(symbolOf(t.z)) : nlohmann::json();
        r["instrument"].push_back(term);
    }
    // reduced_chi_square is the value recomputed over the analysed range. model_reduced_chi_square
    // is the engine's own value, so the two can differ.
    r["fit"] = {{"reduced_chi_square", report.quality.reducedChiSquare},
                {"model_reduced_chi_square", id.reducedChiSquare},
                {"residual_fraction", report.quality.residualFraction},
                {"channels", report.quality.channels}};
    r["calibration"] = calibrationJson(id);
    r["plot"] = plot.empty() ? nlohmann::json() : nlohmann::json(plot);
    return r;
}

// Writes element rows first, then peak rows. Each row has nine fields in the header's order, with
// empty strings in the columns that do not apply to its kind.
void printIdentifyCsv(const std::string& path, const IdentifyReport& report) {
    const IdentifyResult& id = report.id;
    for (const IdentifiedElement& e : id.elements) {
        std::cout << csvRow({path, "element", symbolOf(e.z), std::to_string(e.z),
                             significant(e.amount, 6), "", "", "", ""});
    }
    for (std::size_t k = 0; k < id.peaks.size(); ++k) {
        const PeakRecord& p = id.peaks[k];
        // Peak energy is written in keV to 4 decimals, width in eV to 1 decimal.
        std::cout << csvRow({path, "peak", "", "", "", fixed(p.energy / 1000.0, 4),
                             fixed(p.fwhm, 1), significant(p.intensity, 6),
                             peakLabel(id, k, report.labels)});
    }
}

// "  <title>\n" and the table, or "  none".
void printSection(const char* title, const TextTable& table) {
    // An empty table prints "none" in its place, so each section heading is always followed by
    // something.
    std::cout << "  " << title << "\n" << (table.empty() ? "  none\n" : table.render()) << "\n";
}

// Prints four sections in a fixed order: present elements, possible elements, instrument lines,
// peaks.
void printIdentifyTables(const IdentifyReport& report) {
    const IdentifyResult& id = report.id;
    TextTable elements;
    elements.addColumn("Element", TextTable::Align::Left);
    elements.addColumn("Z", TextTable::Align::Right);
    elements.addColumn("Amount", TextTable::Align::Right);
    elements.addColumn("Significance", TextTable::Align::Right);
    elements.addColumn("Detection limit", TextTable::Align::Right);
    // Amounts show 4 significant digits and detection limits 2. Significance is shown in sigma to
    // 1 decimal.
    for (const IdentifiedElement& e : id.elements) {
        elements.addRow({symbolOf(e.z), std::to_string(e.z), significant(e.amount, 4),
                         fixed(e.significance, 1) + " sigma", significant(e.detectionLimit, 2)});
    }
    printSection("Present elements (amount: multiple of the pure element's modelled lines)",
                 elements);

    TextTable possible;
    possible.addColumn("Element", TextTable::Align::Left);
    possible.addColumn("Z", TextTable::Align::Right);
    possible.addColumn("Amount", TextTable::Align::Right);
    possible.addColumn("Reason", TextTable::Align::Left);
    for (const ElementVerdict& v : id.possible) {
        possible.addRow({symbolOf(v.z), std::to_string(v.z), significant(v.amount, 3),
                         reasonText(v, id.instrument)});
    }
    printSection("Possible elements (fitted, not shown to be present)", possible);

    TextTable instrumentLines;
    instrumentLines.addColumn("Instrument line", TextTable::Align::Left);
    instrumentLines.addColumn("Energy keV", TextTable::Align::Right);
    instrumentLines.addColumn("Counts", TextTable::Align::Right);
    for (const InstrumentTerm& t : id.instrument)
        instrumentLines.addRow({termLabel(t), fixed(t.energyEv / 1000.0, 3), fixed(t.counts, 0)});
    printSection("Instrument lines (not from the sample)", instrumentLines);

    TextTable peaks;
    peaks.addColumn("Energy keV", TextTable::Align::Right);
    peaks.addColumn("FWHM eV", TextTable::Align::Right);
    peaks.addColumn("Intensity", TextTable::Align::Right);
    peaks.addColumn("Attributed to", TextTable::Align::Left);
    for (std::size_t k = 0; k < id.peaks.size(); ++k) {
        const PeakRecord& p = id.peaks[k];
        peaks.addRow({fixed(p.energy / 1000.0, 3), fixed(p.fwhm, 0), fixed(p.intensity, 0),
                      peakLabel(id, k, report.labels)});
    }
    printSection("Peaks", peaks);
}

// Prints the headline, the four sections, then one fit-quality line. The residual fraction is
// shown as a percent, so 0.0123 prints as 1.23 %.
void printIdentifyTable(const LoadedSpectrum& loaded, const IdentifyReport& report,
                        const std::string& plot) {
    std::cout << spectrumHeadline(loaded) << "\n\n";
    printIdentifyTables(report);
    const FitStatistics& quality = report.quality;
    std::cout << "  Fit quality: reduced chi-square " << fixed(quality.reducedChiSquare, 2)
              << " over " << quality.channels << " channels (" << fixed(report.lowEv / 1000.0, 2)
              << " to " << fixed(report.highEv / 1000.0, 2) << " keV), residual "
              << fixed(100.0 * quality.residualFraction, 2) << " % of the counts\n";
    // The calibration summary follows the fit-quality line.
    std::cout << calibrationText(report.id);
    if (!plot.empty()) std::cout << "  Plot: " << plot << "\n";
    // std::endl flushes, so each spectrum's block is out before the next spectrum is loaded.
    std::cout << std::endl;
}

}  // namespace

int runIdentify(const IdentifyCommand& options) {
    // The instrument, its engine and the sample knowledge are prepared once and shared by every
    // spectrum.
    PreparedInstrument instrument = prepareInstrument(options.common.instrumentPath);
    const InstrumentProfile& profile = instrument.profile;
    const SampleKnowledge knowledge = sampleKnowledge(options.sample, options.common, profile);
    const OutputFormat format = options.common.format;
    nlohmann::json results = nlohmann::json::array();
    // The CSV header is written once, before any spectrum, so rows from all files share it.
    if (format == OutputFormat::Csv) {
        std::cout << csvRow({"file", "kind", "element", "z", "amount", "energy_kev", "fwhm_ev",
                             "intensity", "line"});
    }

    // Indexed by each spectrum's position; an empty path means that spectrum gets no plot.
    const std::vector<std::string> plots = plotPathsFor(options.common.plotPath, options.spectra);
    const auto failures =
        forEachSpectrum(options.spectra, [&](std::size_t index, const std::string& path) {
            const LoadedSpectrum loaded = loadSpectrum(path, options.common, profile);
            // Identification runs on the file's calibration. identifyReport then picks which
            // calibration the rest of the report uses.
            const IdentifyReport report = identifyReport(
                identifyElements(instrument.engine, loaded.spectrum, loaded.calibration,
                                 loaded.intensityScale, options.refineResolution, knowledge),
                loaded, profile);
            const std::string& plot = plots[index];
            if (!plot.empty()) {
                // The plot uses report.used, so the fitted curve and labels line up with the axis
                // the fit ran on.
                writeSpectrumSvg(plot, {path + ": identified elements", loaded.spectrum.counts,
                                        report.id.background, report.id.fitted,
                                        "fit of elements and instrument lines", report.used,
                                        identificationPlotLabels(report.id, report.labels)});
            }
            // JSON results are collected and printed together at the end. CSV rows and tables are
            // printed as each spectrum finishes.
            if (format == OutputFormat::Json)
                results.push_back(identifyJson(loaded, report, plot));
            else if (format == OutputFormat::Csv)
                printIdentifyCsv(path, report);
            else
                printIdentifyTable(loaded, report, plot);
        });

    if (format == OutputFormat::Json) {
        // The JSON document lists each failed spectrum alongside the results of the ones that
        // succeeded.
        printJson({{"command", "identify"},
                   {"instrument", profile.name},
                   {"spectra", results},
                   {"failures", failuresJson(failures)}});
    }
    // Any failed spectrum makes the whole command return the failure code, even if others
    // succeeded.
    return failures.empty() ? kExitSuccess : kExitSpectrumFailed;
}

}  // namespace assay::cli
