#pragma once
// Stainless-steel spectra drawn by the library's own forward model under the
// conditions of a 30 kV silver-anode probe (45 deg / 45 deg, air path, polymer window).

#include <array>
#include <vector>

#include "assaycore.h"
#include "interface/cond_quant.h"
#include "interface/condition_arrays.h"
#include "simulation/spectrum_synthesis.h"

namespace assay::testing {

inline std::array<float, 16> steelProbeConditions() { return validConditions(); }

struct Sample {
    std::vector<int> z;
    std::vector<float> fractions;
};

inline Sample steelStandard() {
    return {{24, 25, 26, 28, 42, 29}, {0.18f, 0.016f, 0.65f, 0.12f, 0.023f, 0.002f}};
}
inline Sample steelUnknown() {
    return {{24, 25, 26, 28, 42, 29}, {0.25f, 0.012f, 0.506f, 0.20f, 0.03f, 0.002f}};
}

inline SynthesisSettings steelSettings(std::uint32_t seed) {
    SynthesisSettings s;
    s.channelCount = 2048;
    s.energyGainEv = 20.0f;
    s.intensityScale = 2e-2f;
    s.backgroundPeakCounts = 2000.0f;
    s.seed = seed;
    return s;
}

inline std::vector<float> steelSpectrum(const Sample& sample, std::uint32_t seed) {
    auto values = steelProbeConditions();
    AnalysisState state;
    applyConditions(state, values.data());
    return synthesizeSpectrum(state.conditions, sample.z, sample.fractions, steelSettings(seed))
        .counts;
}

}  // namespace assay::testing
