#pragma once
// Element identification in one spectrum: peak search, background, peak fit,
// matching against the candidate lines and three fits of the element amounts.

#include <cstdint>
#include <vector>

#include "interface/analysis_state.h"
#include "spectrum/peak_fit.h"

namespace assay {

struct Identification {
    std::vector<float> background;      // per channel
    std::vector<float> fittedSpectrum;  // fitted element spectrum plus background
    std::vector<PeakRecord> peaks;
    std::vector<int> elementZ;  // in identification order, after pruning
    std::vector<float> amounts;
};

// Runs the whole chain on `counts` (channelCount channels; counts that are NaN
// or infinite are read as 0). Returns 0 and fills `result`, or the first code:
// -201, -205, -206, -502, -1000 - Z, -1; `result` is then unspecified. May
// rebuild the candidate cache and always rebuilds the line model of `state`.
std::int32_t identifyElements(AnalysisState& state, std::int32_t channelCount, const float* counts,
                              float energyOffsetEv, float energyGainEv, float intensityScale,
                              Identification& result);

}  // namespace assay
