#pragma once
// Fundamental-parameter quantification of an unknown sample, calibrated with
// the coefficients of the standards store.

#include <cstdint>
#include <vector>

#include "instrument/measurement_conditions.h"
#include "model/line_model_cache.h"
#include "quant/standard_record.h"
#include "spectrum/amount_fit.h"

namespace assay {

struct UnknownInput {
    std::int32_t channelCount;
    const float* counts;
    float energyOffsetEv;
    float energyGainEv;
    float intensityScale;
    const float* background;
    const std::int32_t* analyteCount;
    const std::int32_t* analyteZ;
    const float* oxygenRatio;  // oxygen atoms per analyte atom, 0 for none
};

struct UnknownOutput {
    float* fractions;  // starting fractions in, results out
    float* totalUncertainty;
    float* lineSums;
    float* amountRsdCopy;
    float* amounts;
    float* amountRsd;
    float* fittedSpectrum;
};

inline constexpr int kMaxQuantIterations = 40;

// How an analyte's oxygen ratio H becomes bound oxygen mass, per unit of analyte mass w.
enum class OxygenRule {
    // H * w * 16 / (A + 16): the classic exports' rule, kept for their callers.
    legacy,
    // H * w * 15.999 / A: H oxygen atoms per atom of A grams per mole.
    stoichiometric,
};

// O standard atomic weight, g/mol: IUPAC 2021 (conventional value).
inline constexpr double kOxygenAtomicWeight = 15.999;

// Codes in order: -301, -305, -306, -302, -308, -309, -310, -311, -312, -313
// (stoichiometric oxygen on an element without atomic weight), fit codes. Outputs are
// written only on success. `iterations`, when given, receives the passes made.
// `oxygen` says how the oxygen ratios bind oxygen.
// Takes the analytes' line model from `lineModels`; reads the calibration from `standards`.
// With `cachedFit`, the amounts are fitted over line shapes it keeps from call to
// call (every line drawn whole, see LineShapes); without, each pass draws the
// lines anew above the background's threshold, as the classic exports do.
std::int32_t quantifyUnknown(const MeasurementConditions& conditions, LineModelCache& lineModels,
                             const std::vector<StandardRecord>& standards, const UnknownInput& in,
                             const UnknownOutput& out, int* iterations = nullptr,
                             OxygenRule oxygen = OxygenRule::legacy,
                             CachedAmountFit* cachedFit = nullptr);

}  // namespace assay
