#pragma once
// Forward model of a measured spectrum: the modelled lines of a flat, thick
// sample at the detector resolution on a smooth background, with Poisson noise.
// Optionally what a real detector adds: low-energy tails, the tube's lines
// scattered by the sample, the path gas's lines and pile-up sums.
// For tests, benchmarks and simulation tools; the analysis never calls it.

#include <cstdint>
#include <optional>
#include <vector>

#include "instrument/measurement_conditions.h"
#include "quant/layered_intensities.h"

namespace assay {

// Scales one element's line family (shell 0: K, 1: L, 2: M and beyond), for
// spectra whose family ratios leave the model's, as a real instrument's L/K
// ratio may.
struct FamilyScale {
    int z = 0;
    int shell = 0;
    float factor = 1.0f;
};

struct SynthesisSettings {
    int channelCount = 2048;
    float energyOffsetEv = 0.0f;
    float energyGainEv = 20.0f;
    float intensityScale = 1e-3f;         // multiplies every modelled line intensity
    float backgroundPeakCounts = 200.0f;  // height of the smooth background hump
    bool poissonNoise = true;
    std::uint32_t seed = 1;

    // Incomplete charge collection: this share of every photopeak's counts in an
    // exponential tail of tailSlopeEv below it, and shelfFraction in a flat shelf
    // from 0 to the line (hypermet shape). 0: Gaussian photopeaks only.
    float tailFraction = 0.0f;
    float tailSlopeEv = 0.0f;
    float shelfFraction = 0.0f;
    // The anode's lines scattered by the sample, coherently and (shifted by the
    // geometry's angle) incoherently, times this factor on the thick-sample
    // single-scatter yield. 0: none.
    float tubeScatterScale = 0.0f;
    // Doppler broadening of the Compton peak, in quadrature; unset: the sample's
    // own, from its elements' Compton profiles. (The fixed width stays the
    // default: with the profiles' narrower widths the README's Zr + 2 % Hf
    // spectrum drew a false Ir from the identification, not yet understood.)
    std::optional<float> comptonExtraFwhmEv = 400.0f;
    // Counts in the K lines of the path gas's elements heavier than neon (Ar in
    // air), shared by their mass fractions. 0, or a path of vacuum or helium: none.
    float pathGasCounts = 0.0f;
    // Pile-up from the input count rate and the pulse pair resolving time. 0: none.
    float pileUpCountRateCps = 0.0f;
    float pileUpResolvingTimeS = 0.0f;
    std::vector<FamilyScale> familyScales;
    // A layered sample, surface first, each layer's fractions in the order of
    // the elements synthesised (LayeredIntensities); the mass fractions then
    // only set the scatter. Empty: the flat, thick sample of the mass fractions.
    std::vector<SampleLayer> layers;
};

struct SynthesizedSpectrum {
    std::vector<float> counts;      // what a detector would record
    std::vector<float> lines;       // noiseless line part
    std::vector<float> background;  // noiseless background part
    std::vector<float> pileUp;      // noiseless sum peaks; empty without pile-up
};

// Share of recorded events that are pairs: count rate times resolving time.
inline double pileUpShare(const SynthesisSettings& s) {
    return static_cast<double>(s.pileUpCountRateCps) * s.pileUpResolvingTimeS;
}

// elementZ and massFractions are parallel; the fractions need not sum to 1.
SynthesizedSpectrum synthesizeSpectrum(const MeasurementConditions& conditions,
                                       const std::vector<int>& elementZ,
                                       const std::vector<float>& massFractions,
                                       const SynthesisSettings& settings);

}  // namespace assay
