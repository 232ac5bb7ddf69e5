#include "model/excited_edges.h"

#include "atomic/element.h"

namespace assay {

int excitedEdges(const std::vector<int>& elementZ, const XrayTube& tube, float minEdgeEnergyEv,
                 std::vector<XrayEdge>& edges) {
    edges.clear();
    std::vector<int> indices;
    for (int z : elementZ) {
        const Element element(z);
        availableEdges(indices, element, tube.maxEnergyEv);
        for (int index : indices) {
            if (minEdgeEnergyEv == 0.0f || edgeEnergyEv(z, index) > minEdgeEnergyEv) {
                edges.emplace_back(element, index);
            }
        }
    }
    return static_cast<int>(edges.size());
}

}  // namespace assay
