#pragma once
// Validation and installation of the measurement conditions.

#include <cstdint>

#include "interface/analysis_state.h"

namespace assay {

// Positions of the 16 condition floats.
enum ConditionIndex : int {
    kAnodeZ,
    kTubeKv,
    kElectronAngleDeg,
    kTakeoffAngleDeg,
    kTubeWindowMm,
    kFilterZ,
    kFilterThicknessUm,
    kIncidenceAngleDeg,
    kExitAngleDeg,
    kSolidAngleSr,
    kMediumCode,
    kPrimaryPathCm,
    kSecondaryPathCm,
    kWindowMaterialCode,
    kWindowThicknessUm,
    kMinEnergyEv,
    kConditionCount
};

// Checks the 16 floats in order and returns the first failure's code (-100 ...
// -115), else installs them and returns 0. Every failure but -115 leaves `state`
// untouched; -115 installs everything except the lowest energy.
std::int32_t applyConditions(AnalysisState& state, const float* conditionsArray);

}  // namespace assay
