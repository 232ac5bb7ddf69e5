#pragma once
// Gas in the two beam paths: tube to sample (primary) and sample to detector
// (secondary).

#include <vector>

#include "atomic/element.h"
#include "atomic/xray_xsect_table.h"

namespace assay {

// Gas kinds: 0 none, 1 helium, 2 and 3 a carbon-dioxide mixture at 0.0002 and
// 0.00122 g/cm3, 4 air. Any other kind means no gas.
class PathMedium {
  public:
    PathMedium() = default;
    PathMedium(float primaryPathCm, float secondaryPathCm, int kind);

    float primaryTransmission(float energyEv) const;
    float secondaryTransmission(float energyEv) const;

    std::vector<Element> elements;
    std::vector<float> massFractions;
    float density = 0.0f;  // g/cm3; 0 means no gas
    std::vector<XrayXsectTable> tables;
    float primaryPathCm = 0.0f;
    float secondaryPathCm = 0.0f;

  private:
    float transmission(float energyEv, float pathCm) const;
};

}  // namespace assay
