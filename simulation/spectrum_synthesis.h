#pragma once
// Forward model of a measured spectrum: the modelled lines of a flat, thick
// sample at the detector resolution on a smooth background, with Poisson noise.
// For tests, benchmarks and simulation tools; the analysis never calls it.

#include <cstdint>
#include <vector>

#include "instrument/measurement_conditions.h"

namespace assay {

struct SynthesisSettings {
    int channelCount = 2048;
    float energyOffsetEv = 0.0f;
    float energyGainEv = 20.0f;
    float intensityScale = 1e-3f;         // multiplies every modelled line intensity
    float backgroundPeakCounts = 200.0f;  // height of the smooth background hump
    bool poissonNoise = true;
    std::uint32_t seed = 1;
};

struct SynthesizedSpectrum {
    std::vector<float> counts;      // what a detector would record
    std::vector<float> lines;       // noiseless line part
    std::vector<float> background;  // noiseless background part
};

// elementZ and massFractions are parallel; the fractions need not sum to 1.
SynthesizedSpectrum synthesizeSpectrum(const MeasurementConditions& conditions,
                                       const std::vector<int>& elementZ,
                                       const std::vector<float>& massFractions,
                                       const SynthesisSettings& settings);

}  // namespace assay
