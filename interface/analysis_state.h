#pragma once
// Everything the library keeps between calls, in one process-wide object.

#include <vector>

#include "instrument/measurement_conditions.h"
#include "model/line_model.h"
#include "quant/standard_record.h"
#include "spectrum/identification.h"

namespace assay {

struct AnalysisState {
    MeasurementConditions conditions;
    CandidateCache candidates;
    std::vector<StandardRecord> standards;  // only ever appended to
    LineModelCache lineModels;              // cleared by every new set of conditions
};

// The process-wide state, built with the default conditions on first use
// (thread-safe), never while the library loads. If the data file cannot be read,
// this throws DataFileError and the next call tries again, so the library
// recovers once the file is readable.
AnalysisState& analysisState();

}  // namespace assay
