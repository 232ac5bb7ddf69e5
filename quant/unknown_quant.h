#pragma once
// Fundamental-parameter quantification of an unknown sample, calibrated with
// the coefficients of the standards store.

#include <cstdint>
#include <vector>

#include "instrument/measurement_conditions.h"
#include "model/line_model_cache.h"
#include "quant/composition_intensities.h"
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
    // Optional (may be null): the calibration's relative spread per analyte and
    // the final fit's chi-square per degree of freedom.
    float* calibrationSpread = nullptr;
    float* reducedChiSquare = nullptr;
};

// What an analyte no standard carries is calibrated with.
enum class UncalibratedAnalytes {
    // The mean of the other analytes' coefficients, or 1 when none has one: the
    // classic exports' rule, which depends on the analytes listed.
    meanOfAnalytes,
    // The mean of every stored coefficient (the instrument's constant as the
    // standards measured it), with their relative spread; 1 without any.
    meanOfStore,
};

// Per analyte: the mean of the stored coefficients measured for it and their
// relative population spread; an analyte no standard carries as `rule` says.
struct Calibration {
    std::vector<float> factor;  // mean coefficient per analyte
    std::vector<float> spread;  // relative population standard deviation
};
Calibration calibrationOf(const std::vector<StandardRecord>& store,
                          const std::vector<int>& analyteZ,
                          UncalibratedAnalytes rule = UncalibratedAnalytes::meanOfAnalytes);

inline constexpr int kMaxQuantIterations = 40;

// Analytes at or above this mass fraction are majors, whose line ratios a fit may free.
inline constexpr float kMajorFraction = 0.05f;

// How an analyte's oxygen ratio H becomes bound oxygen mass, per unit of analyte mass w.
enum class OxygenRule {
    // H * w * 16 / (A + 16): the classic exports' rule, kept for their callers.
    legacy,
    // H * w * 15.999 / A: H oxygen atoms per atom of A grams per mole.
    stoichiometric,
};

// How the composition's line intensities are summed in each pass.
enum class IntensitySums {
    classic,    // computeLineIntensities: the classic exports' numbers, bit for bit
    reordered,  // CompositionIntensities: equal to rounding, several times faster
};

// What besides counting statistics and the calibration's spread enters an
// analyte's total uncertainty. The classic exports use neither term.
struct UncertaintyTerms {
    // Amount variances times the fit's chi-square per degree of freedom where that
    // exceeds 1: the model misses the spectrum by more than counting noise.
    bool scaleByReducedChiSquare = false;
    // Relative model uncertainty added in quadrature (standardless results).
    float model = 0.0f;
};

// What the engine's quantification does beyond the classic exports' (whose
// calls leave every member at its default).
struct QuantExtras {
    IntensitySums sums = IntensitySums::classic;
    // With IntensitySums::reordered: which pairs secondary fluorescence counts.
    Enhancement enhancement = Enhancement::classicThresholds;
    // In (0, 1): the beta lines of analytes at or above kMajorFraction may leave
    // the modelled ratio by that much (fitAmountsWithFreeRatios); 0: as modelled.
    float lineRatioBound = 0.0f;
    UncertaintyTerms uncertainty;
    // Scale the analytes and their oxygen to a sum of 1 in every pass. Without,
    // calibrated fractions are absolute and leave room for what is not measured
    // (the matrix for the line model is still the analytes' normalised mix).
    bool normalise = true;
    // Line shapes kept from call to call (every line drawn whole, see LineShapes);
    // null: each pass draws the lines anew above the background's threshold, as
    // the classic exports do.
    CachedAmountFit* cachedFit = nullptr;
    UncalibratedAnalytes uncalibrated = UncalibratedAnalytes::meanOfAnalytes;
};

// O standard atomic weight, g/mol: IUPAC 2021 (conventional value).
inline constexpr double kOxygenAtomicWeight = 15.999;

// Codes in order: -301, -305, -306, -302, -308, -309, -310, -311, -312, -313
// (stoichiometric oxygen on an element without atomic weight), fit codes. Outputs are
// written only on success. `iterations`, when given, receives the passes made.
// `oxygen` says how the oxygen ratios bind oxygen; `extras` what the engine adds.
// Takes the analytes' line model from `lineModels`; reads the calibration from `standards`.
std::int32_t quantifyUnknown(const MeasurementConditions& conditions, LineModelCache& lineModels,
                             const std::vector<StandardRecord>& standards, const UnknownInput& in,
                             const UnknownOutput& out, int* iterations = nullptr,
                             OxygenRule oxygen = OxygenRule::legacy,
                             const QuantExtras& extras = {});

}  // namespace assay
