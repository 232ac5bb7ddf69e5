#pragma once
// One subshell of one element seen as an absorption edge (index 0..27: K, L1..L3,
// M1..M5, N1..N7, O1..O7, P1..P4, Q1), and the list of an element's edges.

#include <array>
#include <string>
#include <vector>

#include "atomic/element.h"

namespace assay {

inline constexpr int kSubshellCount = 28;

extern const std::array<std::string, kSubshellCount> edgeNames;

// Principal shell (K = 0 ... Q = 6) and electron capacity of each subshell.
int subshellShell(int edgeIndex);
float subshellCapacity(int edgeIndex);

// Binding energy in eV of subshell edgeIndex of element z; 0 when the subshell
// is empty or has no value (also for Z above 100).
float edgeEnergyEv(int z, int edgeIndex);

class XrayEdge {
  public:
    XrayEdge() = default;
    // Throws "XrayEdge: edge index <0 or >23" outside 0..27 (the message is historical).
    XrayEdge(const Element& element, int edgeIndex);

    float edgeEnergy() const { return edgeEnergyEv(element.z, edgeIndex); }
    float capacity() const { return subshellCapacity(edgeIndex); }
    int shell() const { return subshellShell(edgeIndex); }
    // Number of higher subshells of this element that exist (energy > 0).
    int outerEdgeCount() const;

    float fluorescenceYield() const;
    // Total probability that a vacancy here ends up in `other` through any chain
    // of Coster-Kronig steps within one shell.
    float vacancyTransfer(const XrayEdge& other) const;

    // By edge energy, ties by atomic number.
    friend bool operator<(const XrayEdge& a, const XrayEdge& b);

    Element element;
    int edgeIndex = 0;
};

// Replaces `out` with the indices (ascending) of the element's edges with energy
// above 0 and, unless maxEnergyEv is 0, at most maxEnergyEv. Returns the count.
int availableEdges(std::vector<int>& out, const Element& element, float maxEnergyEv);

}  // namespace assay
