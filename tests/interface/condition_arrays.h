#pragma once
// A valid condQuant argument: the bundled probe (30 kV silver tube, air path,
// thin polymer window) in the classic layout.

#include <array>

#include "support/bundled_probe.h"

namespace assay::testing {

inline std::array<float, 16> validConditions() { return ASSAY_BUNDLED_CONDITIONS; }

}  // namespace assay::testing
