#pragma once
// Where to label an element's main lines in a plot.

#include <string>
#include <vector>

namespace assay::cli {

// What a labelled line belongs to: an element found present, one only possibly
// there, or the instrument (tube scatter, path gas, escape, pile-up).
enum class LabelKind { present, possible, instrument };

struct LineLabel {
    int z = 0;
    std::string text;  // "Fe Kα"
    double energyEv = 0.0;
    double weight = 0.0;  // element weight times the line's share of its group: labels yield by it
    LabelKind kind = LabelKind::present;
};

// The main lines (Kα, Kβ, Lα, Lβ, Mα) of each element between minEnergyEv and
// maxEnergyEv whose vacancy the tube can make (edge below excitationEv).
// `weights` (parallel to `z`) ranks the elements, for example by amount.
std::vector<LineLabel> elementLineLabels(const std::vector<int>& z,
                                         const std::vector<double>& weights, double minEnergyEv,
                                         double maxEnergyEv, double excitationEv);

// The name in words of element z's line nearest energyEv among its lines of
// some weight, e.g. "K-alpha", "L-gamma"; empty when z has no line.
std::string lineWordsNear(int z, double energyEv);

}  // namespace assay::cli
