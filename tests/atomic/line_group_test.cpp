#include "atomic/line_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "atomic/line_catalogue.h"

namespace assay {
namespace {

LineGroup groupOf(int z, int vacancy) { return LineGroup(XrayEdge(Element(z), vacancy)); }

float sumOf(const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0f); }

TEST(LineGroup, IronKGroup) {
    const LineGroup g = groupOf(26, 0);
    ASSERT_EQ(g.lineCount, 6);
    EXPECT_EQ(g.lineNames,
              (std::vector<std::string>{"K-L1", "K-L2", "K-L3", "K-M2", "K-M3", "K-M4,5"}));
    const float energies[] = {6267.4f, 6392.1f, 6405.2f, 7059.3f, 7059.3f, 7110.0f};
    const float fractions[] = {0.0003f, 0.294f, 0.580f, 0.043f, 0.082f, 0.0007f};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(g.lineEnergies[k], energies[k], 0.01f) << k;
        EXPECT_NEAR(g.lineFractions[k], fractions[k], 0.0006f) << k;
        EXPECT_EQ(g.lineIntensities[k], 1.0f);
    }
    EXPECT_EQ(g.outerLevels[2].edgeIndex, 3);
    EXPECT_NEAR(sumOf(g.lineFractions), 1.0f, 1e-6);
}

TEST(LineGroup, SiliconAndSilverKGroups) {
    const LineGroup si = groupOf(14, 0);
    EXPECT_EQ(si.lineNames, (std::vector<std::string>{"K-L1", "K-L2", "K-L3", "K-M2"}));
    EXPECT_NEAR(si.lineFractions[1] / si.lineFractions[2], 0.502f, 1e-6);
    const LineGroup ag = groupOf(47, 0);
    EXPECT_EQ(ag.lineCount, 8);
    EXPECT_NE(std::find(ag.lineNames.begin(), ag.lineNames.end(), "K-N2,3"), ag.lineNames.end());
    EXPECT_NE(std::find(ag.lineNames.begin(), ag.lineNames.end(), "K-N4,5"), ag.lineNames.end());
    EXPECT_NEAR(sumOf(ag.lineFractions), 1.0f, 1e-6);
}

TEST(LineGroup, VacanciesWithoutLinesGiveEmptyGroups) {
    for (auto [z, vacancy] : {std::pair{26, 4}, {79, 9}, {79, 13}, {1, 0}, {101, 0}}) {
        const LineGroup g = groupOf(z, vacancy);
        EXPECT_EQ(g.lineCount, 0) << z << " " << vacancy;
        EXPECT_TRUE(g.lineEnergies.empty());
    }
}

TEST(LineGroup, SourcesWithoutEnergyGiveNoLine) {
    const LineGroup gold = groupOf(79, 2);
    const auto o4 = std::find(gold.lineNames.begin(), gold.lineNames.end(), "L2-O4");
    ASSERT_NE(o4, gold.lineNames.end());
    EXPECT_EQ(gold.lineEnergies[static_cast<std::size_t>(o4 - gold.lineNames.begin())],
              13734.0f - 5.0f);
    for (int z = 74; z <= 78; ++z) {
        const LineGroup g = groupOf(z, 2);
        EXPECT_EQ(std::find(g.lineNames.begin(), g.lineNames.end(), "L2-O4"), g.lineNames.end())
            << z;
    }
    EXPECT_EQ(groupOf(22, 3).lineNames, (std::vector<std::string>{"L3-M1", "L3-M5"}));
    EXPECT_EQ(groupOf(51, 8).lineCount, 0);  // antimony: no N6, so no M5-N6,7
}

TEST(TransitionRate, TwoRangeFitsOfLead) {
    std::string name;
    const Element lead(82);
    const double z = 82.0;
    const double n45 =
        -3165.7 + 147.79 * z - 2.5697 * z * z + 0.01986 * z * z * z - 5.7501e-05 * z * z * z * z;
    EXPECT_NEAR(transitionRate(lead, 3, XrayEdge(lead, 12), name), n45, 1e-3 * std::abs(n45));
    EXPECT_EQ(name, "L3-N4,5");
    const double m1 = 14.145 - 0.47213 * z + 0.0070206 * z * z - 4.1231e-05 * z * z * z +
                      1.126e-07 * z * z * z * z;
    const double m4 = 11.052 + 0.0014163 * z;
    EXPECT_NEAR(transitionRate(lead, 3, XrayEdge(lead, 4), name), (m4 + 100) * 0.01 * m1, 1e-4);
    EXPECT_EQ(name, "L3-M1");
    EXPECT_EQ(transitionRate(lead, 0, XrayEdge(lead, 4), name), 0.0f);  // no K-M1 line
    EXPECT_EQ(siegbahnLineNames[17], "Lb2,15");
    EXPECT_EQ(iupacLineNames[25], "M4,5-N2,3");
}

TEST(LineGroup, CopiesAreIndependent) {
    const LineGroup original = groupOf(26, 0);
    LineGroup copy = original;
    copy.lineIntensities[0] = 5.0f;
    EXPECT_EQ(original.lineIntensities[0], 1.0f);
}

}  // namespace
}  // namespace assay
