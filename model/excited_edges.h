#pragma once
// Which edges of a set of elements the tube can excite.

#include <vector>

#include "atomic/xray_edge.h"
#include "instrument/xray_tube.h"

namespace assay {

// Replaces `edges` with the edges of the listed elements up to the tube's
// voltage (all edges for an unconfigured tube) and strictly above
// minEdgeEnergyEv when that is not 0. Returns their number.
int excitedEdges(const std::vector<int>& elementZ, const XrayTube& tube, float minEdgeEnergyEv,
                 std::vector<XrayEdge>& edges);

}  // namespace assay
