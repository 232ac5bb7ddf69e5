#pragma once
// One registered standard: the elements that carry a calibration coefficient.

#include <vector>

#include "atomic/element.h"

namespace assay {

struct StandardRecord {
    std::vector<Element> elements;
    std::vector<float> fractions;      // certified mass fractions
    std::vector<float> coefficients;   // > 0
    std::vector<float> uncertainties;  // relative, 0..1
};

}  // namespace assay
