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
    LineModel lineModel;                    // rebuilt by every analysis
};

// The process-wide state. It is built with the default conditions when the
// library loads; if the data file could not be read then, every later call
// tries again, so the library recovers once the file is readable. Throws
// DataFileError while it cannot be built.
AnalysisState& analysisState();

}  // namespace assay
