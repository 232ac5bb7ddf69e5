#pragma once
// The characteristic lines that fill a vacancy in one subshell of one element.

#include <string>
#include <vector>

#include "atomic/xray_edge.h"

namespace assay {

class LineGroup {
  public:
    LineGroup() = default;
    // Lines from every existing higher subshell with a positive catalogue rate, in
    // ascending order of the source subshell; empty when the vacancy has no energy.
    explicit LineGroup(const XrayEdge& vacancy);

    XrayEdge edge() const { return XrayEdge(element, edgeIndex); }

    Element element;
    int edgeIndex = 0;
    int lineCount = 0;
    std::vector<XrayEdge> outerLevels;   // source subshell of each line
    std::vector<std::string> lineNames;  // IUPAC names, e.g. "K-L3"
    std::vector<float> lineEnergies;     // eV
    std::vector<float> lineFractions;    // sum to 1 within the group
    std::vector<float> lineIntensities;  // 1.0 when built; filled in by the models
};

}  // namespace assay
