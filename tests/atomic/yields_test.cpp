#include "atomic/yields.h"

#include <gtest/gtest.h>

#include "atomic/xray_edge.h"

namespace assay {
namespace {

TEST(FluorescenceYield, KShellRulesAtTheirBoundaries) {
    EXPECT_FLOAT_EQ(fluorescenceYield(10, 0), 0.016f);
    EXPECT_NEAR(fluorescenceYield(11, 0), 0.0210, 5e-5);
    EXPECT_NEAR(fluorescenceYield(19, 0), 0.1321, 5e-5);
    EXPECT_NEAR(fluorescenceYield(20, 0), 0.1468, 5e-5);
    EXPECT_NEAR(fluorescenceYield(26, 0), 0.351, 5e-4);
    EXPECT_EQ(fluorescenceYield(2, 0), 0.0f);
}

TEST(FluorescenceYield, TablesAndGrids) {
    EXPECT_EQ(fluorescenceYield(79, 2), 0.334f);  // L2 per-Z table
    EXPECT_EQ(fluorescenceYield(12, 3), 1.2e-13f);
    EXPECT_FLOAT_EQ(fluorescenceYield(79, 4), 0.00213f);  // M1 node
    const float at80 = fluorescenceYield(80, 4);
    EXPECT_FLOAT_EQ(at80, 0.00213f + (0.00289f - 0.00213f) / 4.0f);
    for (int z : {50, 79, 92}) {
        EXPECT_EQ(fluorescenceYield(z, 14), fluorescenceYield(z, 15));
        for (int index : {16, 20, 27}) EXPECT_EQ(fluorescenceYield(z, index), 0.0f);
    }
    EXPECT_EQ(XrayEdge(Element(26), 0).fluorescenceYield(), fluorescenceYield(26, 0));
}

TEST(JumpRatio, RulesAtTheirBoundaries) {
    EXPECT_EQ(jumpRatio(3, 0), 1.0f);
    EXPECT_EQ(jumpRatio(4, 0), 23.53f);
    EXPECT_EQ(jumpRatio(26, 0), 7.893f);
    EXPECT_EQ(jumpRatio(98, 0), 3.954f);
    EXPECT_EQ(jumpRatio(99, 0), 1.0f);
    EXPECT_FLOAT_EQ(jumpRatio(26, 1), static_cast<float>(1.1688 - 1.0373 / 26.0));
    EXPECT_EQ(jumpRatio(12, 1), 1.0f);
    EXPECT_EQ(jumpRatio(19, 3), 10.98f);
    EXPECT_EQ(jumpRatio(86, 9), 1.017f);
    EXPECT_EQ(jumpRatio(60, 11), 1.224f);
    EXPECT_EQ(jumpRatio(77, 11), 1.06f);
    EXPECT_EQ(jumpRatio(92, 14), 1.0f);
    for (int index : {21, 25, 27}) EXPECT_EQ(jumpRatio(92, index), 1.0f);
}

TEST(CosterKronig, PairsAndDirections) {
    EXPECT_EQ(costerKronig(79, 1, 3), 0.53f);
    EXPECT_EQ(costerKronig(79, 3, 1), 0.0f);
    EXPECT_EQ(costerKronig(79, 12, 14), costerKronig(79, 12, 15));
    EXPECT_FLOAT_EQ(costerKronig(79, 12, 14), 0.5f * 1.51f);
    EXPECT_FLOAT_EQ(costerKronig(79, 5, 7), 0.673f);
    EXPECT_FLOAT_EQ(costerKronig(29, 5, 7), 1.133f);
    EXPECT_FLOAT_EQ(costerKronig(44, 11, 13), 1.36f);
    for (int from : {0, 3, 8, 14}) EXPECT_EQ(costerKronig(79, from, from + 1), 0.0f);
}

TEST(VacancyTransfer, ChainsWithinOneShell) {
    const Element gold(79);
    EXPECT_FLOAT_EQ(XrayEdge(gold, 1).vacancyTransfer(XrayEdge(gold, 3)), 0.53f + 0.08f * 0.122f);
    EXPECT_EQ(XrayEdge(gold, 3).vacancyTransfer(XrayEdge(gold, 1)), 0.0f);
    EXPECT_EQ(XrayEdge(gold, 2).vacancyTransfer(XrayEdge(gold, 4)), 0.0f);
    EXPECT_EQ(XrayEdge(gold, 1).vacancyTransfer(XrayEdge(Element(78), 3)), 0.0f);
    // M1 -> M5 sums the direct step and every chain through M2, M3, M4.
    float expected = costerKronig(79, 4, 8);
    const int mid[] = {5, 6, 7};
    for (int mask = 1; mask < 8; ++mask) {
        float product = 1.0f;
        int from = 4;
        for (int k = 0; k < 3; ++k) {
            if (mask & (1 << k)) {
                product *= costerKronig(79, from, mid[k]);
                from = mid[k];
            }
        }
        expected += product * costerKronig(79, from, 8);
    }
    EXPECT_NEAR(XrayEdge(gold, 4).vacancyTransfer(XrayEdge(gold, 8)), expected, 1e-6);
}

}  // namespace
}  // namespace assay
