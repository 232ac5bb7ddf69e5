#include "simulation/spectrum_synthesis.h"

#include <cmath>
#include <random>

#include "model/line_model.h"
#include "quant/composition_intensities.h"
#include "spectrum/amount_fit.h"

namespace assay {

namespace {

// Scattered tube continuum as seen by the detector: zero at 0 and at the tube
// voltage, largest at a third of it.
double backgroundShape(double energyEv, double maxEnergyEv) {
    if (!(maxEnergyEv > 0.0) || energyEv <= 0.0 || energyEv >= maxEnergyEv) return 0.0;
    const double x = energyEv / maxEnergyEv;
    return 6.75 * x * (1.0 - x) * (1.0 - x);
}

}  // namespace

SynthesizedSpectrum synthesizeSpectrum(const MeasurementConditions& conditions,
                                       const std::vector<int>& elementZ,
                                       const std::vector<float>& massFractions,
                                       const SynthesisSettings& settings) {
    const auto n = static_cast<std::size_t>(settings.channelCount > 0 ? settings.channelCount : 0);
    SynthesizedSpectrum out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f),
                            std::vector<float>(n, 0.0f)};

    LineModel model;
    std::vector<LineGroup> groups;
    buildLineModel(elementZ, conditions.minEnergyEv, conditions, groups, model);
    computeLineIntensities(model, massFractions, groups);
    scaleLineIntensities(groups, settings.intensityScale);
    for (const LineGroup& g : groups) {
        if (g.lineCount > 0) {
            addDetectedPeaks(g, conditions.detector, 0.0f, settings.energyGainEv,
                             settings.energyOffsetEv, out.lines);
        }
    }

    std::mt19937 generator(settings.seed);
    for (std::size_t i = 0; i < n; ++i) {
        const double e = settings.energyOffsetEv + static_cast<double>(i) * settings.energyGainEv;
        out.background[i] = static_cast<float>(settings.backgroundPeakCounts *
                                               backgroundShape(e, conditions.tube.maxEnergyEv));
        const double expected = static_cast<double>(out.lines[i]) + out.background[i];
        if (settings.poissonNoise && expected > 0.0) {
            std::poisson_distribution<long long> poisson(expected);
            out.counts[i] = static_cast<float>(poisson(generator));
        } else {
            out.counts[i] = static_cast<float>(expected);
        }
    }
    return out;
}

}  // namespace assay
