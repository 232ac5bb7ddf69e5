#pragma once
// Calibration on the spectrum of a standard of known composition.

#include <cstdint>
#include <vector>

#include "instrument/measurement_conditions.h"
#include "model/line_model_cache.h"
#include "quant/composition_intensities.h"
#include "quant/standard_record.h"
#include "spectrum/identification.h"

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

// What the calibration report shows: the modelled elements (the fitted ones
// first, then the matrix), their certified fractions, and per fitted element
// its coefficient and variance.
struct StandardReport {
    std::vector<int> elementZ;
    std::vector<float> fractions;
    std::size_t fittedCount = 0;
    std::vector<float> coefficients;
    std::vector<float> variances;
};

// Identifies the standard's elements, fits the modelled intensities of the
// certified composition to the spectrum (each fitted amount is a calibration
// coefficient), fills `report` and appends the coefficients to `store`.
// Codes in order: -501, -505, -506, -502, -508, -509/-510 per element,
// identification codes, -530, fit codes. `enhancement`: the classic exports'
// thresholds (computeLineIntensities, bit for bit) or every line
// (CompositionIntensities), as the quantification it calibrates counts it.
std::int32_t measureStandard(const MeasurementConditions& conditions, CandidateCache& candidates,
                             LineModelCache& lineModels, std::vector<StandardRecord>& store,
                             const StandardInput& in, const StandardOutput& out,
                             StandardReport& report,
                             Enhancement enhancement = Enhancement::classicThresholds);

}  // namespace assay
