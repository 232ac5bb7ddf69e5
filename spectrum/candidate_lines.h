#pragma once
// Where each element would show a peak, and which edges of a set of elements
// the tube can excite.

#include <vector>

#include "atomic/xray_edge.h"
#include "instrument/xray_tube.h"

namespace assay {

// One candidate energy per (element, edge) with lines, for Z 1..94 except
// indium, edges up to maxEnergyEv and (when minEdgeEnergyEv > 0) not below it:
// the fraction-weighted mean of the lines within half the resolution of the
// strongest. Empty unless fwhmRefEv > 0, maxEnergyEv > 0 and maxEnergyEv > minEdgeEnergyEv.
void buildCandidateLines(float fwhmRefEv, float minEdgeEnergyEv, float maxEnergyEv,
                         std::vector<float>& candidateEnergies, std::vector<int>& candidateZ);

// Replaces `edges` with the edges of the listed elements up to the tube's
// voltage (all edges for an unconfigured tube) and strictly above
// minEdgeEnergyEv when that is not 0. Returns their number.
int excitedEdges(const std::vector<int>& elementZ, const XrayTube& tube, float minEdgeEnergyEv,
                 std::vector<XrayEdge>& edges);

}  // namespace assay
