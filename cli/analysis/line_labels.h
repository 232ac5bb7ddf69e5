#pragma once
// Where to label an element's main lines in a plot.

#include <string>
#include <vector>

namespace assay::cli {

struct LineLabel {
    int z = 0;
    std::string text;  // "Fe Kα"
    double energyEv = 0.0;
};

// The main lines (Kα, Kβ, Lα, Lβ, Mα) of each element between minEnergyEv and
// maxEnergyEv whose vacancy the tube can make (edge below excitationEv).
std::vector<LineLabel> elementLineLabels(const std::vector<int>& z, double minEnergyEv, double maxEnergyEv,
                                         double excitationEv);

}  // namespace assay::cli
