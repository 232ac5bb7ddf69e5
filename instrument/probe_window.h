#pragma once
// The window in front of the sample, crossed by both beams, and the primary
// filter in the tube beam.

#include <vector>

#include "atomic/element.h"
#include "atomic/xray_xsect_table.h"

namespace assay {

// Window kinds: 0 boron carbide (density 3.0), any other a hydrogen-carbon-oxygen
// polymer (density 1.2).
class ProbeWindow {
  public:
    ProbeWindow() = default;
    ProbeWindow(int kind, float thicknessUm);  // thickness <= 0: no window

    // Fraction transmitted at energyEv along a path pathFactor times the thickness.
    float transmission(float energyEv, float pathFactor) const;

    std::vector<Element> elements;
    std::vector<float> massFractions;
    float massThickness = 0.0f;  // g/cm2; 0 means no window
    std::vector<XrayXsectTable> tables;
};

// Multiplies each weight by the filter's transmission at its energy; does
// nothing without a filter.
void applyFilter(const std::vector<float>& energies, std::vector<float>& weights, bool hasFilter,
                 const Element& filterElement, float filterThicknessUm);

}  // namespace assay
