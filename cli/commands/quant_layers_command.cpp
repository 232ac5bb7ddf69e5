// assay quant --layers: a layered sample's unknown thicknesses and compositions.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "cli/analysis/coefficients_file.h"
#include "cli/analysis/elements.h"
#include "cli/analysis/engine_calls.h"
#include "cli/analysis/layer_stack.h"
#include "cli/commands/command_options.h"
#include "cli/commands/command_support.h"
#include "cli/output/svg_plot.h"
#include "cli/output/text_table.h"

namespace assay::cli {

namespace {

nlohmann::json orNull(bool present, double value) {
    return present ? nlohmann::json(value) : nlohmann::json();
}

nlohmann::json layerJson(const LayerResult& layer, std::size_t index) {
    nlohmann::json analytes = nlohmann::json::array();
    for (const LayerAnalyteResult& a : layer.analytes) {
        analytes.push_back({{"element", symbolOf(a.z)},
                            {"z", a.z},
                            {"solved", a.unknown},
                            {"mass_fraction", a.fraction},
                            {"uncertainty_abs", a.fractionUncertainty},
                            {"areal_density_ug_cm2", orNull(!layer.infinite, a.arealDensityUgCm2)},
                            {"areal_density_uncertainty_abs",
                             orNull(!layer.infinite, a.arealDensityUncertaintyUgCm2)}});
    }
    nlohmann::json saturated = nlohmann::json::array();
    for (const SaturatedLine& s : layer.saturated)
        saturated.push_back({{"element", symbolOf(s.z)}, {"information_depth_um", s.informationDepthUm}});
    return {{"layer", index + 1},
            {"thickness", layer.infinite ? "infinite" : layer.thicknessSolved ? "solved" : "given"},
            {"density_g_cm3", layer.densityGCm3},
            {"thickness_um", orNull(!layer.infinite, layer.thicknessUm)},
            {"uncertainty_abs", orNull(!layer.infinite, layer.thicknessUncertaintyUm)},
            {"areal_density_ug_cm2", orNull(!layer.infinite, layer.arealDensityUgCm2)},
            {"areal_density_uncertainty_abs",
             orNull(!layer.infinite, layer.arealDensityUncertaintyUgCm2)},
            {"analytes", analytes},
            {"saturated", saturated}};
}

std::string compositionText(const LayerResult& layer) {
    std::string text;
    for (const LayerAnalyteResult& a : layer.analytes) {
        text += (text.empty() ? "" : ", ") + symbolOf(a.z) + " " + fixed(100.0 * a.fraction, 2);
        if (a.unknown) text += "±" + fixed(100.0 * a.fractionUncertainty, 2);
        text += " %";
    }
    return text;
}

void printLayersTable(const LoadedSpectrum& loaded, const LayersResult& r,
                      const std::string& calibrationNote, const std::string& plot) {
    std::cout << spectrumHeadline(loaded) << "\n  " << calibrationNote << "\n\n";
    TextTable table;
    table.addColumn("Layer", TextTable::Align::Left);
    table.addColumn("Thickness um", TextTable::Align::Right);
    table.addColumn("± um", TextTable::Align::Right);
    table.addColumn("ug/cm2", TextTable::Align::Right);
    table.addColumn("± ug/cm2", TextTable::Align::Right);
    table.addColumn("Composition (mass %)", TextTable::Align::Left);
    for (std::size_t l = 0; l < r.layers.size(); ++l) {
        const LayerResult& layer = r.layers[l];
        const bool solved = layer.thicknessSolved ||
                            std::any_of(layer.analytes.begin(), layer.analytes.end(),
                                        [](const LayerAnalyteResult& a) { return a.unknown; });
        table.addRow({std::to_string(l + 1) + (solved ? " (solved)" : ""),
                      layer.infinite ? "infinite" : significant(layer.thicknessUm, 5),
                      layer.infinite || !solved ? "" : significant(layer.thicknessUncertaintyUm, 3),
                      layer.infinite ? "" : significant(layer.arealDensityUgCm2, 5),
                      layer.infinite || !solved ? "" : significant(layer.arealDensityUncertaintyUgCm2, 3),
                      compositionText(layer)});
    }
    std::cout << table.render();
    for (std::size_t l = 0; l < r.layers.size(); ++l) {
        for (const SaturatedLine& s : r.layers[l].saturated)
            std::cout << "  Warning: layer " << l + 1 << " gives 99 % of the " << symbolOf(s.z)
                      << " lines of an infinitely thick layer from its top "
                      << significant(s.informationDepthUm, 3)
                      << " um: they say little of its thickness.\n";
    }
    if (!r.disagreeing.empty()) {
        std::string names;
        for (int z : r.disagreeing) names += (names.empty() ? "" : ", ") + symbolOf(z);
        std::cout << "  Warning: the stack misses the intensity of " << names
                  << " by over 3 sigma; given less weight (check its lines and the stack).\n";
    }
    if (r.misfit > 0.0)
        std::cout << "  Misfit of the measured elements' intensities: " << fixed(r.misfit, 2)
                  << " (chi-square per degree of freedom)\n";
    if (!plot.empty()) std::cout << "  Plot: " << plot << "\n";
    std::cout << std::endl;
}

void printLayersCsv(const std::string& path, const LayersResult& r) {
    for (std::size_t l = 0; l < r.layers.size(); ++l) {
        const LayerResult& layer = r.layers[l];
        for (const LayerAnalyteResult& a : layer.analytes) {
            std::cout << csvRow(
                {path, std::to_string(l + 1), layer.infinite ? "infinite" : significant(layer.thicknessUm, 6),
                 layer.infinite ? "" : significant(layer.thicknessUncertaintyUm, 4),
                 layer.infinite ? "" : significant(layer.arealDensityUgCm2, 6), symbolOf(a.z),
                 significant(a.fraction, 6), significant(a.fractionUncertainty, 4),
                 layer.infinite ? "" : significant(a.arealDensityUgCm2, 6)});
        }
    }
}

}  // namespace

int runQuantLayers(const QuantCommand& options) {
    PreparedInstrument instrument = prepareInstrument(options.common.instrumentPath);
    const InstrumentProfile& profile = instrument.profile;
    const std::vector<LayerDescription> stack = loadLayerStack(options.layersPath);
    std::vector<CoefficientRecord> coefficients;
    std::string names;
    for (const KeptCoefficients& kept : loadCoefficientFiles(options.standards, profile)) {
        coefficients.insert(coefficients.end(), kept.elements.begin(), kept.elements.end());
        names += (names.empty() ? "" : ", ") + kept.standardName;
    }
    const std::string note =
        options.standards.empty()
            ? "Standardless: the instrument's intensity scale alone sets the thicknesses."
            : "Calibrated with " + names + "; elements no standard carries take their mean.";
    const SampleKnowledge knowledge = sampleKnowledge(options.sample, options.common, profile);
    const OutputFormat format = options.common.format;
    nlohmann::json results = nlohmann::json::array();
    if (format == OutputFormat::Csv)
        std::cout << csvRow({"file", "layer", "thickness_um", "uncertainty_abs",
                             "areal_density_ug_cm2", "element", "mass_fraction",
                             "fraction_uncertainty_abs", "element_areal_density_ug_cm2"});
    const std::vector<std::string> plots = plotPathsFor(options.common.plotPath, options.spectra);
    const auto failures =
        forEachSpectrum(options.spectra, [&](std::size_t index, const std::string& path) {
            const LoadedSpectrum loaded = loadSpectrum(path, options.common, profile);
            const LayersResult r = quantifyLayers(instrument.engine, loaded.spectrum,
                                                  loaded.calibration, loaded.intensityScale, stack,
                                                  coefficients, knowledge);
            const std::string& plot = plots[index];
            if (!plot.empty())
                writeSpectrumSvg(plot, {path + ": layered sample", loaded.spectrum.counts,
                                        r.background, r.fitted, "fit of the stack",
                                        loaded.calibration, {}});
            if (format == OutputFormat::Json) {
                nlohmann::json j = spectrumJson(loaded);
                j["standardless"] = r.standardless;
                j["layers"] = nlohmann::json::array();
                for (std::size_t l = 0; l < r.layers.size(); ++l)
                    j["layers"].push_back(layerJson(r.layers[l], l));
                j["measured"] = nlohmann::json::array();
                for (int z : r.measured) j["measured"].push_back(symbolOf(z));
                j["reduced_chi_square"] = r.reducedChiSquare;
                j["misfit"] = r.misfit;
                j["disagreeing"] = nlohmann::json::array();
                for (int z : r.disagreeing) j["disagreeing"].push_back(symbolOf(z));
                j["plot"] = plot.empty() ? nlohmann::json() : nlohmann::json(plot);
                results.push_back(j);
            } else if (format == OutputFormat::Csv) {
                printLayersCsv(path, r);
            } else {
                printLayersTable(loaded, r, note, plot);
            }
        });
    if (format == OutputFormat::Json) {
        printJson({{"command", "quant"},
                   {"instrument", profile.name},
                   {"layers_file", options.layersPath},
                   {"standardless", options.standards.empty()},
                   {"standards", options.standards},
                   {"spectra", results},
                   {"failures", failuresJson(failures)}});
    }
    return failures.empty() ? kExitSuccess : kExitSpectrumFailed;
}

}  // namespace assay::cli
