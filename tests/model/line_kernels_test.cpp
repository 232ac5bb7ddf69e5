#include "model/line_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "atomic/yields.h"

namespace assay {
namespace {

// A small descending grid with flat intensity and attenuation.
struct Grid {
    std::vector<float> energies;
    std::vector<float> intensities;
    std::vector<float> mu;
};

Grid gridOf(std::vector<float> energies) {
    Grid g{energies, std::vector<float>(energies.size(), 1.0f),
           std::vector<float>(energies.size(), 50.0f)};
    return g;
}

TEST(EdgePhotoAbsorption, HigherEdgesAreDividedOut) {
    const XrayXsectTable lead(Element(82));
    const Grid g = gridOf({90000.0f, 20000.0f, 14000.0f, 12000.0f});
    std::vector<float> tau;
    edgePhotoAbsorption(LineGroup(XrayEdge(Element(82), 0)), lead, g.energies, tau);
    for (std::size_t i = 0; i < g.energies.size(); ++i)
        EXPECT_EQ(tau[i], lead.photoXsect(g.energies[i]));

    edgePhotoAbsorption(LineGroup(XrayEdge(Element(82), 3)), lead, g.energies, tau);
    const float rK = jumpRatio(82, 0), rL1 = jumpRatio(82, 1), rL2 = jumpRatio(82, 2);
    EXPECT_FLOAT_EQ(tau[0], lead.photoXsect(90000.0f) / rK / rL1 / rL2);
    EXPECT_FLOAT_EQ(tau[1], lead.photoXsect(20000.0f) / rL1 / rL2);  // L1 15861 < 20000
    EXPECT_FLOAT_EQ(tau[2], lead.photoXsect(14000.0f));              // below L2 15200
    // With the grid topped below the K edge, K is not one of the higher edges.
    const Grid low = gridOf({20000.0f});
    edgePhotoAbsorption(LineGroup(XrayEdge(Element(82), 3)), lead, low.energies, tau);
    EXPECT_FLOAT_EQ(tau[0], lead.photoXsect(20000.0f) / rL1 / rL2);
}

TEST(LineKernels, SumsStopAtTheEdgeAndIncludeIt) {
    const Element iron(26);
    const XrayXsectTable table(iron);
    const LineGroup k(XrayEdge(iron, 0));
    const Grid g = gridOf({20000.0f, 7112.0f, 7000.0f});
    std::vector<float> tau;
    edgePhotoAbsorption(k, table, g.energies, tau);
    const float withEdgePoint =
        primaryIntensity(k, tau, 1.0f, g.energies, g.intensities, 50.0f, g.mu, 1.0f, 1.0f, 1.0f);
    const double a = fluorescenceYield(26, 0) * (jumpRatio(26, 0) - 1.0) / jumpRatio(26, 0);
    const double expected = (tau[0] + tau[1]) / (50.0 + 50.0) * a;
    EXPECT_NEAR(withEdgePoint, expected, 1e-5 * expected);

    const Grid above = gridOf({5000.0f, 4000.0f});  // whole grid below the K edge
    edgePhotoAbsorption(k, table, above.energies, tau);
    EXPECT_EQ(primaryIntensity(k, tau, 1.0f, above.energies, above.intensities, 50.0f, above.mu,
                               1.0f, 1.0f, 1.0f),
              0.0f);

    const Grid empty = gridOf({});
    edgePhotoAbsorption(k, table, empty.energies, tau);
    EXPECT_TRUE(tau.empty());
    EXPECT_EQ(primaryIntensity(k, tau, 1.0f, empty.energies, empty.intensities, 50.0f, empty.mu,
                               1.0f, 1.0f, 1.0f),
              0.0f);
    EXPECT_EQ(secondaryIntensity(k, 1.0f, 1.0f, k, 0, tau, 1.0f, empty.energies, empty.intensities,
                                 50.0f, 50.0f, empty.mu, 1.0f, 1.0f, 1.0f),
              0.0f);
}

TEST(LineKernels, NoJumpOrNoTransferGivesNothing) {
    const Element lithium(3);  // K jump ratio 1 below Z 4
    const LineGroup li(XrayEdge(lithium, 0));
    ASSERT_GT(li.lineCount, 0);
    const Grid g = gridOf({1000.0f, 500.0f});
    std::vector<float> tau;
    edgePhotoAbsorption(li, XrayXsectTable(lithium), g.energies, tau);
    EXPECT_EQ(
        primaryIntensity(li, tau, 1.0f, g.energies, g.intensities, 50.0f, g.mu, 1.0f, 1.0f, 1.0f),
        0.0f);

    const Element lead(82);
    const LineGroup l3(XrayEdge(lead, 3));
    const Grid h = gridOf({90000.0f, 16000.0f});
    edgePhotoAbsorption(LineGroup(XrayEdge(lead, 1)), XrayXsectTable(lead), h.energies, tau);
    const float fromL1 = cascadeIntensity(l3, tau, XrayEdge(lead, 1), 1.0f, h.energies,
                                          h.intensities, 50.0f, h.mu, 1.0f, 1.0f, 1.0f);
    EXPECT_GT(fromL1, 0.0f);
    // K vacancies do not move to L3 by Coster-Kronig steps; nor does L3 feed L1.
    EXPECT_EQ(cascadeIntensity(l3, tau, XrayEdge(lead, 0), 1.0f, h.energies, h.intensities, 50.0f,
                               h.mu, 1.0f, 1.0f, 1.0f),
              0.0f);
    const LineGroup l1(XrayEdge(lead, 1));
    EXPECT_EQ(cascadeIntensity(l1, tau, XrayEdge(lead, 3), 1.0f, h.energies, h.intensities, 50.0f,
                               h.mu, 1.0f, 1.0f, 1.0f),
              0.0f);
}

TEST(LineKernels, SecondaryIsPositiveAndScalesWithFractions) {
    const Element iron(26), chromium(24);
    const LineGroup feK(XrayEdge(iron, 0)), crK(XrayEdge(chromium, 0));
    const Grid g = gridOf({25000.0f, 15000.0f, 8000.0f, 7112.0f});
    std::vector<float> tauFe;
    edgePhotoAbsorption(feK, XrayXsectTable(iron), g.energies, tauFe);
    const float tauCrAtFeKa = XrayXsectTable(chromium).photoXsect(feK.lineEnergies[2]);
    auto enhancement = [&](float cCr, float cFe) {
        return secondaryIntensity(crK, tauCrAtFeKa, cCr, feK, 2, tauFe, cFe, g.energies,
                                  g.intensities, 100.0f, 80.0f, g.mu, 0.7f, 0.7f, 1.0f);
    };
    EXPECT_GT(enhancement(0.2f, 0.8f), 0.0f);
    EXPECT_FLOAT_EQ(enhancement(0.4f, 0.8f), 2.0f * enhancement(0.2f, 0.8f));
    EXPECT_EQ(secondaryIntensity(crK, tauCrAtFeKa, 0.2f, feK, 2, tauFe, 0.8f, g.energies,
                                 g.intensities, 100.0f, 0.0f, g.mu, 0.7f, 0.7f, 1.0f),
              0.0f);
}

}  // namespace
}  // namespace assay
