#pragma once
// Where each element would show a peak.

#include <vector>

namespace assay {

// One candidate energy per (element, edge) with lines, for Z 1..94 except
// indium, edges up to maxEnergyEv and (when minEdgeEnergyEv > 0) not below it:
// the fraction-weighted mean of the lines within half the resolution of the
// strongest. Empty unless fwhmRefEv > 0, maxEnergyEv > 0 and maxEnergyEv > minEdgeEnergyEv.
void buildCandidateLines(float fwhmRefEv, float minEdgeEnergyEv, float maxEnergyEv,
                         std::vector<float>& candidateEnergies, std::vector<int>& candidateZ);

}  // namespace assay
