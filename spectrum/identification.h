#pragma once
// Element identification in one spectrum: peak search, background, peak fit,
// matching against the candidate lines and three fits of the element amounts.

#include <cstdint>
#include <vector>

#include "instrument/measurement_conditions.h"
#include "model/line_model_cache.h"
#include "spectrum/peak_fit.h"

namespace assay {

// How identification, classic or with the full response, finds peaks and
// background and which elements it names.
inline constexpr float kMatchWindowEv = 70.0f;  // a line names a peak this close
inline constexpr float kPeakSignificance = 3.0f;
inline constexpr int kBackgroundPasses = 24;
inline constexpr float kLeastTransmission = 0.001f;  // through window and path
inline constexpr int kLightestReported = 10;
inline constexpr int kHeaviestReported = 83;

// Candidate lines and the conditions they were built for; rebuilt when the
// detector resolution, the lowest energy or the tube voltage changes.
struct CandidateCache {
    std::vector<float> candidateEnergies;  // eV
    std::vector<int> candidateZ;
    float fwhmRefKey = 0.0f;
    float minEnergyKeyEv = 0.0f;
    float tubeKvKey = 0.0f;
};

// Builds `cache` for the conditions' detector, lowest energy and tube voltage
// unless it already holds their lines.
void refreshCandidates(const MeasurementConditions& c, CandidateCache& cache);

// What the classic chain's identification (the legacy exports' specID) finds.
struct ClassicIdentification {
    std::vector<float> background;      // per channel
    std::vector<float> fittedSpectrum;  // fitted element spectrum plus background
    std::vector<PeakRecord> peaks;
    std::vector<int> elementZ;  // in identification order, after pruning
    std::vector<float> amounts;
};

// Checks the engine adds to the classic identification; all off by default, so
// that the classic chain is unchanged.
struct IdentificationGuards {
    // A peak that a silicon escape of another, stronger peak explains (at least
    // 30 % of its intensity) is matched to no element. Needs detector.escapePeaks.
    bool escapePeaksExplained = false;
    // Peaks below conditions.minEnergyEv, such as the detector's noise peak near
    // 0 keV, are matched to no element.
    bool onlyPeaksAboveMinEnergy = false;
};

// The continuous background identification subtracts from `spectrum` (finite
// counts): peak clipping from the first counted channel up to the tube voltage.
// Replaces `background` with spectrum.size() values.
void identificationBackground(const MeasurementConditions& conditions,
                              const std::vector<float>& spectrum, float energyOffsetEv,
                              float energyGainEv, std::vector<float>& background);

// Runs the whole chain on `counts` (channelCount channels; counts that are NaN
// or infinite are read as 0). Returns 0 and fills `result`, or the first code:
// -201, -205, -206, -502, -1000 - Z, -1; `result` is then unspecified. May
// rebuild `candidates`; takes the line model of the found elements from `lineModels`.
std::int32_t identifyElements(const MeasurementConditions& conditions, CandidateCache& candidates,
                              LineModelCache& lineModels, std::int32_t channelCount,
                              const float* counts, float energyOffsetEv, float energyGainEv,
                              float intensityScale, ClassicIdentification& result,
                              const IdentificationGuards& guards = {});

}  // namespace assay
