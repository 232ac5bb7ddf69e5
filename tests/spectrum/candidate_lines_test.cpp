#include "model/excited_edges.h"
#include "spectrum/candidate_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "atomic/line_group.h"

namespace assay {
namespace {

struct Candidates {
    std::vector<float> energies;
    std::vector<int> z;
};

Candidates build(float fwhmEv, float minEv, float maxEv) {
    Candidates c{{1.0f}, {1}};
    buildCandidateLines(fwhmEv, minEv, maxEv, c.energies, c.z);
    EXPECT_EQ(c.energies.size(), c.z.size());
    return c;
}

TEST(CandidateLines, NothingWithoutResolutionOrRange) {
    EXPECT_TRUE(build(0.0f, 0.0f, 30000.0f).z.empty());
    EXPECT_TRUE(build(250.0f, 30000.0f, 30000.0f).z.empty());
    EXPECT_TRUE(build(250.0f, 0.0f, 0.0f).z.empty());
}

TEST(CandidateLines, ElementsAndOrder) {
    const Candidates c = build(250.0f, 0.0f, 100000.0f);
    EXPECT_EQ(std::count(c.z.begin(), c.z.end(), 49), 0);
    EXPECT_EQ(*std::max_element(c.z.begin(), c.z.end()), 94);
    EXPECT_TRUE(std::is_sorted(c.z.begin(), c.z.end()));
    // With no lowest energy every edge with lines counts.
    std::size_t expected = 0;
    std::vector<int> indices;
    for (int z = 1; z <= 94; ++z) {
        if (z == 49) continue;
        availableEdges(indices, Element(z), 100000.0f);
        for (int i : indices) expected += LineGroup(XrayEdge(Element(z), i)).lineCount > 0;
    }
    EXPECT_EQ(c.z.size(), expected);
}

TEST(CandidateLines, UnresolvedLinesMergeByFraction) {
    const Candidates c = build(250.0f, 1000.0f, 10000.0f);
    const auto fe = std::find(c.z.begin(), c.z.end(), 26);
    ASSERT_NE(fe, c.z.end());
    const LineGroup k(XrayEdge(Element(26), 0));
    // K-L3 is strongest; K-L2 lies 13 eV away, K-L1 138 eV (beyond 125).
    const double mean =
        (k.lineEnergies[2] * k.lineFractions[2] + k.lineEnergies[1] * k.lineFractions[1]) /
        (k.lineFractions[2] + k.lineFractions[1]);
    EXPECT_NEAR(c.energies[static_cast<std::size_t>(fe - c.z.begin())], mean, 1e-3);
    // Fe L edges (845 eV and below) are under the lowest energy: iron appears once.
    EXPECT_EQ(std::count(c.z.begin(), c.z.end(), 26), 1);
}

TEST(ExcitedEdges, EdgeAtTheLowestEnergyIsDropped) {
    const XrayTube tube(Element(47), 30.0f, 70.0f, -20.0f, 0.125f, 0.1f);
    std::vector<XrayEdge> edges;
    EXPECT_EQ(excitedEdges({26}, tube, 7112.0f, edges), 0);
    EXPECT_EQ(excitedEdges({26, 29}, tube, 7111.0f, edges), 2);
    EXPECT_EQ(edges[0].element.z, 26);
    EXPECT_EQ(edges[1].element.z, 29);
    EXPECT_EQ(excitedEdges({26}, tube, 0.0f, edges), 9);
    EXPECT_EQ(excitedEdges({26}, XrayTube(), 0.0f, edges), 9);  // no voltage, no limit
    // The candidate list keeps an edge exactly at the lowest energy.
    const Candidates c = build(250.0f, 7112.0f, 30000.0f);
    EXPECT_NE(std::find(c.z.begin(), c.z.end(), 26), c.z.end());
}

}  // namespace
}  // namespace assay
