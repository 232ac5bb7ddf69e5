#include "spectrum/candidate_lines.h"

#include <cmath>

#include "atomic/line_group.h"

namespace assay {

namespace {
constexpr int kHighestCandidateZ = 94;
constexpr int kIndium = 49;  // its L lines sit on the K lines of common elements
}  // namespace

void buildCandidateLines(float fwhmRefEv, float minEdgeEnergyEv, float maxEnergyEv,
                         std::vector<float>& candidateEnergies, std::vector<int>& candidateZ) {
    candidateEnergies.clear();
    candidateZ.clear();
    if (!(fwhmRefEv > 0.0f && maxEnergyEv > 0.0f && maxEnergyEv > minEdgeEnergyEv)) return;
    const double half = 0.5 * fwhmRefEv;
    std::vector<int> indices;
    for (int z = 1; z <= kHighestCandidateZ; ++z) {
        if (z == kIndium) continue;
        const Element element(z);
        availableEdges(indices, element, maxEnergyEv);
        for (int index : indices) {
            if (minEdgeEnergyEv > 0.0f && edgeEnergyEv(z, index) < minEdgeEnergyEv) continue;
            const LineGroup group(XrayEdge(element, index));
            if (group.lineCount == 0) continue;
            std::size_t strongest = 0;
            float strongestFraction = 0.0f;
            for (std::size_t l = 0; l < group.lineFractions.size(); ++l) {
                if (group.lineFractions[l] > strongestFraction) {
                    strongestFraction = group.lineFractions[l];
                    strongest = l;
                }
            }
            const double strongestEv = group.lineEnergies[strongest];
            double weighted = 0.0;
            double weight = 0.0;
            for (std::size_t l = 0; l < group.lineEnergies.size(); ++l) {
                if (std::fabs(group.lineEnergies[l] - strongestEv) <= half) {
                    weighted += static_cast<double>(group.lineEnergies[l]) * group.lineFractions[l];
                    weight += group.lineFractions[l];
                }
            }
            candidateEnergies.push_back(
                static_cast<float>(weight > 0.0 ? weighted / weight : strongestEv));
            candidateZ.push_back(z);
        }
    }
}

}  // namespace assay
