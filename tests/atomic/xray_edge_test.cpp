#include "atomic/xray_edge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/text_error.h"

namespace assay {
namespace {

TEST(XrayEdge, IndexRangeIsZeroTo27) {
    EXPECT_EQ(XrayEdge(Element(92), 27).edgeEnergy(), 0.0f);
    for (int bad : {-1, 28}) {
        try {
            XrayEdge e(Element(26), bad);
            ADD_FAILURE() << bad;
        } catch (const TextError& e) {
            EXPECT_STREQ(e.what(), "XrayEdge: edge index <0 or >23");
        }
    }
}

TEST(XrayEdge, TellingEnergiesCapacitiesAndShells) {
    const XrayEdge feK(Element(26), 0);
    EXPECT_EQ(feK.edgeEnergy(), 7112.0f);
    EXPECT_EQ(feK.capacity(), 2.0f);
    EXPECT_EQ(feK.shell(), 0);
    EXPECT_EQ(XrayEdge(Element(26), 3).edgeEnergy(), 706.8f);
    EXPECT_EQ(XrayEdge(Element(79), 16).edgeEnergy(), 107.2f);  // O1 above N6, N7
    EXPECT_EQ(XrayEdge(Element(82), 24).edgeEnergy(), 1.0f);
    EXPECT_EQ(XrayEdge(Element(100), 0).edgeEnergy(), 141926.0f);
    EXPECT_EQ(XrayEdge(Element(101), 0).edgeEnergy(), 0.0f);
    EXPECT_EQ(XrayEdge(Element(26), 8).capacity(), 6.0f);
    EXPECT_EQ(XrayEdge(Element(26), 8).shell(), 2);
    EXPECT_EQ(XrayEdge(Element(26), 27).shell(), 6);
    EXPECT_EQ(edgeNames[15], "N7");
}

TEST(XrayEdge, AvailableEdgesRespectTheInclusiveLimit) {
    std::vector<int> out{99};
    EXPECT_EQ(availableEdges(out, Element(26), 0.0f), 9);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(availableEdges(out, Element(26), 1000.0f), 8);
    EXPECT_EQ(out.front(), 1);
    EXPECT_EQ(availableEdges(out, Element(26), 7112.0f), 9);
    EXPECT_EQ(availableEdges(out, Element(1), 10.0f), 0);
    EXPECT_TRUE(out.empty());
}

TEST(XrayEdge, OuterEdgeCount) {
    EXPECT_EQ(XrayEdge(Element(26), 0).outerEdgeCount(), 8);
    EXPECT_EQ(XrayEdge(Element(26), 8).outerEdgeCount(), 0);
    EXPECT_EQ(XrayEdge(Element(82), 2).outerEdgeCount(), 20);
    EXPECT_EQ(XrayEdge(Element(26), 27).outerEdgeCount(), 0);
}

TEST(XrayEdge, OrderingByEnergyThenZ) {
    std::vector<XrayEdge> edges{XrayEdge(Element(29), 0), XrayEdge(Element(26), 0),
                                XrayEdge(Element(26), 3), XrayEdge(Element(26), 6),
                                XrayEdge(Element(26), 5)};
    std::sort(edges.begin(), edges.end());
    EXPECT_EQ(edges.front().edgeEnergy(), 52.7f);
    EXPECT_EQ(edges.back().element.z, 29);
    // Fe M2 and M3 share 52.7 eV: equivalent, neither before the other.
    EXPECT_FALSE(XrayEdge(Element(26), 5) < XrayEdge(Element(26), 6));
    EXPECT_FALSE(XrayEdge(Element(26), 6) < XrayEdge(Element(26), 5));
    // Sodium L3 lies 0.1 eV above L2: the ordering follows energy, not index.
    EXPECT_TRUE(XrayEdge(Element(11), 2) < XrayEdge(Element(11), 3));
}

}  // namespace
}  // namespace assay
