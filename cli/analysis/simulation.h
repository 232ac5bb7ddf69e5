#pragma once
// Spectra of flat, thick samples from the engine's forward model, for trying
// the analysis on a known composition.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/analysis/composition.h"
#include "cli/analysis/detector_effects.h"
#include "formats/spectrum.h"
#include "cli/profile/instrument_profile.h"
#include "engine/engine.h"

namespace assay::cli {

struct SimulationRequest {
    std::vector<ElementValue> composition;
    std::optional<double> liveTimeS;  // the profile's live time when not given
    std::uint32_t seed = 1;
    int channelCount = 2048;
    double offsetEv = 0.0;
    double gainEv = 20.0;
    DetectorEffects effects;
    std::vector<LayerDescription> layers;  // a layered sample; the composition is then unused
};

// Modelled line intensities at the detector resolution on a smooth background,
// with Poisson noise, from `engine` (built from `profile`, which gives the
// intensity scale and the background). Throws InputError for requests out of range.
formats::Spectrum simulateSpectrum(Engine& engine, const InstrumentProfile& profile,
                          const SimulationRequest& request, const std::string& title);

}  // namespace assay::cli
