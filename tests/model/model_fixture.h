#pragma once
// Conditions of a 30 kV silver-anode probe for model tests.

#include <array>

#include "interface/cond_quant.h"
#include "model/line_model.h"

namespace assay::testing {

inline MeasurementConditions probeConditions(float incidenceDeg = 45.0f, float exitDeg = 45.0f,
                                             float gasCode = 5.0f, float windowUm = 4.0f) {
    std::array<float, 16> values{47.0f, 30.0f,        70.0f,    20.0f,  0.125f,  0.0f,
                                 0.0f,  incidenceDeg, exitDeg,  0.01f,  gasCode, 1.0f,
                                 1.0f,  2.0f,         windowUm, 1000.0f};
    AnalysisState state;
    applyConditions(state, values.data());
    return state.conditions;
}

}  // namespace assay::testing
