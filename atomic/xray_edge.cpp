#include "atomic/xray_edge.h"

#include <algorithm>

#include "atomic/atomic_tables.h"
#include "atomic/yields.h"
#include "base/string_table.h"
#include "base/text_error.h"

namespace assay {

static_assert(kSubshellCount == tables::kSubshellCount);

ASSAY_STRING_TABLE const std::array<std::string, kSubshellCount> edgeNames = {
    "K",  "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5", "N1", "N2", "N3", "N4", "N5",
    "N6", "N7", "O1", "O2", "O3", "O4", "O5", "O6", "O7", "P1", "P2", "P3", "P4", "Q1"};

namespace {

constexpr std::array<int, kSubshellCount> kShell = {0, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3,
                                                    3, 3, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6};
constexpr std::array<float, kSubshellCount> kCapacity = {2, 2, 2, 4, 2, 2, 4, 4, 6, 2, 2, 4, 4, 6,
                                                         6, 8, 2, 2, 4, 4, 6, 6, 8, 2, 2, 4, 4, 2};

}  // namespace

int subshellShell(int edgeIndex) { return kShell[static_cast<std::size_t>(edgeIndex)]; }

float subshellCapacity(int edgeIndex) { return kCapacity[static_cast<std::size_t>(edgeIndex)]; }

float edgeEnergyEv(int z, int edgeIndex) {
    if (z < 1 || z > tables::kEdgeTableMaxZ) return 0.0f;
    return tables::edgeEnergyEv[z][edgeIndex];
}

XrayEdge::XrayEdge(const Element& edgeElement, int index) : element(edgeElement), edgeIndex(index) {
    if (index < 0 || index >= kSubshellCount) throw TextError("XrayEdge: edge index <0 or >23");
}

int XrayEdge::outerEdgeCount() const {
    int count = 0;
    for (int k = edgeIndex + 1; k < kSubshellCount; ++k) {
        if (edgeEnergyEv(element.z, k) > 0.0f) ++count;
    }
    return count;
}

float XrayEdge::fluorescenceYield() const { return assay::fluorescenceYield(element.z, edgeIndex); }

float XrayEdge::vacancyTransfer(const XrayEdge& other) const {
    const int z = element.z;
    const int i = edgeIndex;
    const int j = other.edgeIndex;
    if (other.element.z != z || j <= i || shell() != other.shell()) return 0.0f;

    constexpr int kMaxIntermediates = 10;
    const int m = std::min(j - i - 1, kMaxIntermediates);
    auto chain = [&](const int* members, int size) {
        float product = 1.0f;
        int from = i;
        for (int k = 0; k < size; ++k) {
            product *= costerKronig(z, from, members[k]);
            from = members[k];
        }
        return product * costerKronig(z, from, j);
    };

    float total = chain(nullptr, 0);
    // Subsets of the intermediate subshells by size, each size in lexicographic
    // order; the chain through all of them comes last.
    std::array<int, kMaxIntermediates> members{};
    for (int size = 1; size <= m; ++size) {
        for (int k = 0; k < size; ++k) members[static_cast<std::size_t>(k)] = i + 1 + k;
        while (true) {
            total += chain(members.data(), size);
            int pos = size - 1;
            while (pos >= 0 && members[static_cast<std::size_t>(pos)] == i + 1 + m - size + pos)
                --pos;
            if (pos < 0) break;
            ++members[static_cast<std::size_t>(pos)];
            for (int k = pos + 1; k < size; ++k) {
                members[static_cast<std::size_t>(k)] = members[static_cast<std::size_t>(k - 1)] + 1;
            }
        }
    }
    return total;
}

bool operator<(const XrayEdge& a, const XrayEdge& b) {
    const float ea = a.edgeEnergy();
    const float eb = b.edgeEnergy();
    if (ea != eb) return ea < eb;
    return a.element.z < b.element.z;
}

int availableEdges(std::vector<int>& out, const Element& element, float maxEnergyEv) {
    out.clear();
    for (int i = 0; i < kSubshellCount; ++i) {
        const float e = edgeEnergyEv(element.z, i);
        if (e > 0.0f && (maxEnergyEv == 0.0f || e <= maxEnergyEv)) out.push_back(i);
    }
    return static_cast<int>(out.size());
}

}  // namespace assay
