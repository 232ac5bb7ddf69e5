#pragma once
// Conditions of a 30 kV silver-anode probe for model tests.

#include <array>

#include "engine/instrument_schema.h"
#include "interface/cond_quant.h"
#include "model/line_model.h"

namespace assay::testing {

inline MeasurementConditions probeConditions(float incidenceDeg = 45.0f, float exitDeg = 45.0f,
                                             float gasCode = 5.0f, float windowUm = 4.0f) {
    std::array<float, 16> values = classicConditions(InstrumentSettings{});
    values[kIncidenceAngleDeg] = incidenceDeg;
    values[kExitAngleDeg] = exitDeg;
    values[kMediumCode] = gasCode;
    values[kWindowThicknessUm] = windowUm;
    AnalysisState state;
    applyConditions(state, values.data());
    return state.conditions;
}

}  // namespace assay::testing
