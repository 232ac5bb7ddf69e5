#pragma once
// A valid condQuant argument: 30 kV silver tube, air path, thin polymer window.

#include <array>

namespace assay::testing {

inline std::array<float, 16> validConditions() {
    return {47.0f, 30.0f, 70.0f, 20.0f, 0.125f, 0.0f, 0.0f, 45.0f,
            45.0f, 0.01f, 5.0f,  1.0f,  1.0f,   2.0f, 4.0f, 1000.0f};
}

}  // namespace assay::testing
