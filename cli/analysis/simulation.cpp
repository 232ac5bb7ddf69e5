#include "cli/analysis/simulation.h"

#include <cmath>

#include "formats/spectrum_file.h"
#include "formats/spectrum_readers.h"
#include "formats/text_lines.h"
#include "formats/input_error.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

Spectrum simulateSpectrum(Engine& engine, const InstrumentProfile& profile,
                          const SimulationRequest& request, const std::string& title) {
    if (request.channelCount < 16 || request.channelCount > 65536) {
        throw InputError("--channels must be from 16 to 65536");
    }
    checkCalibrationOverride({request.offsetEv, request.gainEv});
    const std::string range = calibrationRangeProblem(
        {request.offsetEv, request.gainEv}, static_cast<std::size_t>(request.channelCount));
    if (!range.empty()) throw InputError("--offset-ev, --gain-ev and --channels: " + range);
    const double liveTime = request.liveTimeS.value_or(profile.liveTimeS.value_or(100.0));
    if (!(liveTime > 0.0) || liveTime > kMaxLiveTimeS) {
        throw InputError("--live-time must be above 0 and at most " + exactText(kMaxLiveTimeS) +
                         " s, not " + exactText(liveTime));
    }
    // The profile's scale and background belong to its own live time.
    const double perLiveTime = profile.liveTimeS ? liveTime / *profile.liveTimeS : 1.0;

    std::vector<StandardComponent> composition;
    for (const ElementValue& e : request.composition)
        composition.push_back({e.z, static_cast<float>(e.value), 0.0f});
    SynthesisSettings settings;
    settings.channelCount = request.channelCount;
    settings.energyOffsetEv = static_cast<float>(request.offsetEv);
    settings.energyGainEv = static_cast<float>(request.gainEv);
    settings.intensityScale = static_cast<float>(profile.intensityScale * perLiveTime);
    settings.backgroundPeakCounts = static_cast<float>(profile.backgroundCounts * perLiveTime);
    settings.seed = request.seed;
    const DetectorEffects& fx = request.effects;
    if (!(fx.pileUpRateCps >= 0.0) || !std::isfinite(fx.pileUpRateCps))
        throw InputError("--pileup-rate must be 0 or above, not " + exactText(fx.pileUpRateCps));
    if (!(fx.pileUpResolvingTimeNs > 0.0) || !std::isfinite(fx.pileUpResolvingTimeNs))
        throw InputError("--pileup-time-ns must be above 0, not " +
                         exactText(fx.pileUpResolvingTimeNs));
    if (!(fx.pathGasCps >= 0.0) || !std::isfinite(fx.pathGasCps))
        throw InputError("--path-gas-cps must be 0 or above, not " + exactText(fx.pathGasCps));
    if (fx.pileUpRateCps > 0.0) {
        const double share = fx.pileUpRateCps * fx.pileUpResolvingTimeNs * 1e-9;
        if (share > 0.1)
            throw InputError("--pileup-rate times --pileup-time-ns is " + exactText(share) +
                             "; it must be at most 0.1");
        settings.pileUpCountRateCps = static_cast<float>(fx.pileUpRateCps);
        settings.pileUpResolvingTimeS = static_cast<float>(fx.pileUpResolvingTimeNs * 1e-9);
    }
    if (fx.tails) {
        settings.tailFraction = kTailFraction;
        settings.tailSlopeEv = kTailSlopeEv;
        settings.shelfFraction = kShelfFraction;
    }
    if (fx.scatter) settings.tubeScatterScale = 1.0f;
    settings.pathGasCounts = static_cast<float>(fx.pathGasCps * liveTime);

    Spectrum s;
    s.title = title;
    s.format = "simulated";
    s.liveTimeS = liveTime;
    s.calibration = EnergyCalibration{request.offsetEv, request.gainEv};
    Outcome<SynthesizedSpectrum> synthesized =
        request.layers.empty()
            ? engine.simulate(std::span<const StandardComponent>(composition), settings)
            : engine.simulate(std::span<const LayerDescription>(request.layers), settings);
    if (!synthesized) throw InputError("the forward model failed: " + synthesized.error().message);
    s.counts = std::move(synthesized).value().counts;
    return s;
}

}  // namespace assay::cli
