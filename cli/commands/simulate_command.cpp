// assay simulate: a spectrum of a flat, thick sample from the forward model.
#include <iostream>

#include "cli/analysis/elements.h"
#include "cli/analysis/layer_stack.h"
#include "cli/analysis/simulation.h"
#include "cli/commands/command_options.h"
#include "cli/commands/command_support.h"
#include "formats/input_error.h"
#include "formats/spectrum_writers.h"
#include "cli/output/text_table.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

int runSimulate(const SimulateCommand& options) {
    PreparedInstrument instrument = prepareInstrument(options.instrumentPath);
    const InstrumentProfile& profile = instrument.profile;
    if (options.composition.empty() == options.layersPath.empty())
        throw InputError("simulate needs --composition, or --layers for a layered sample");
    const bool layered = !options.layersPath.empty();
    const std::vector<ElementValue> composition =
        layered ? std::vector<ElementValue>{}
                : parseComposition(options.composition, "--composition", FractionRule::ZeroOrAbove);
    const std::string sample = layered ? "layers of " + options.layersPath : options.composition;
    const Spectrum s = simulateSpectrum(
        instrument.engine, profile,
        {composition, options.liveTimeS, options.seed, options.channelCount, options.offsetEv,
         options.gainEv, options.effects,
         layered ? loadLayerStack(options.layersPath) : std::vector<LayerDescription>{}},
        "simulated " + sample + " (seed " + std::to_string(options.seed) + ")");
    writeSpectrumFile(options.outPath, s);

    double total = 0.0;
    for (float v : s.counts) total += v;
    if (options.json) {
        nlohmann::json c = nlohmann::json::object();
        for (const ElementValue& e : composition) c[symbolOf(e.z)] = e.value;
        nlohmann::json out{{"command", "simulate"},
                           {"file", options.outPath},
                           {"format", formatForFileName(options.outPath)},
                           {"instrument", profile.name},
                           {"composition", layered ? nlohmann::json() : c},
                           {"layers_file", layered ? nlohmann::json(options.layersPath) : nlohmann::json()},
                           {"channels", s.counts.size()},
                           {"offset_ev", options.offsetEv},
                           {"gain_ev", options.gainEv},
                           {"live_time_s", *s.liveTimeS},
                           {"seed", options.seed},
                           {"total_counts", total}};
        const DetectorEffects& fx = options.effects;
        if (fx.pileUpRateCps > 0.0) {
            out["pileup_rate_cps"] = fx.pileUpRateCps;
            out["pileup_time_ns"] = fx.pileUpResolvingTimeNs;
        }
        if (fx.tails) out["tails"] = true;
        if (fx.scatter) out["scatter"] = true;
        if (fx.pathGasCps > 0.0) out["path_gas_cps"] = fx.pathGasCps;
        printJson(out);
        return kExitSuccess;
    }
    std::cout << "Wrote " << options.outPath << ": " << formatForFileName(options.outPath) << ", "
              << s.counts.size() << " channels of " << significant(options.gainEv, 4)
              << " eV, live time " << significant(*s.liveTimeS, 4) << " s, "
              << significant(total, 4) << " counts\n  instrument: " << profile.name
              << "\n  " << (layered ? "sample: " : "composition: ") << sample << " (seed " << options.seed << ")"
              << std::endl;
    return kExitSuccess;
}

}  // namespace assay::cli
