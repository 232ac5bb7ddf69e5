#include "atomic/line_group.h"

#include "atomic/line_catalogue.h"

namespace assay {

LineGroup::LineGroup(const XrayEdge& vacancy)
    : element(vacancy.element), edgeIndex(vacancy.edgeIndex) {
    const float vacancyEnergy = vacancy.edgeEnergy();
    if (!(vacancyEnergy > 0.0f)) return;
    float rateSum = 0.0f;
    std::string name;
    for (int source = edgeIndex + 1; source < kSubshellCount; ++source) {
        const float sourceEnergy = edgeEnergyEv(element.z, source);
        if (!(sourceEnergy > 0.0f)) continue;
        const XrayEdge sourceEdge(element, source);
        const float rate = transitionRate(element, edgeIndex, sourceEdge, name);
        if (!(rate > 0.0f)) continue;
        outerLevels.push_back(sourceEdge);
        lineNames.push_back(name);
        lineEnergies.push_back(vacancyEnergy - sourceEnergy);
        lineFractions.push_back(rate);
        lineIntensities.push_back(1.0f);
        rateSum += rate;
    }
    lineCount = static_cast<int>(lineEnergies.size());
    for (float& fraction : lineFractions) fraction /= rateSum;
}

}  // namespace assay
