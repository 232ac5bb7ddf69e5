#pragma once
// Calibration on the spectrum of a standard of known composition.

#include <cstdint>

#include "interface/analysis_state.h"

namespace assay {

struct StandardInput {
    std::int32_t channelCount;
    const float* counts;
    float energyOffsetEv;
    float energyGainEv;
    float intensityScale;
    const std::int32_t* standardCount;
    const std::int32_t* standardZ;
    const float* standardFractions;
    const float* uncertaintyIn;
};

struct StandardOutput {
    float* background;
    float* lineSums;
    float* coefficientRsd;
    float* coefficients;
    float* coefficientUncertainty;
    float* fittedSpectrum;
};

// Identifies the standard's elements, fits the modelled intensities of the
// certified composition to the spectrum (each fitted amount is a calibration
// coefficient), prints the "Std Fit Result:" report and registers the
// coefficients. Codes in order: -501, -505, -506, -502, -508, -509/-510 per
// element, identification codes, -530, fit codes.
std::int32_t measureStandard(AnalysisState& state, const StandardInput& in,
                             const StandardOutput& out);

}  // namespace assay
