#include "spectrum/line_ratio_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/text_error.h"
#include "spectrum/amount_fit.h"

namespace assay {
namespace {

constexpr float kGainEv = 10.0f;
constexpr float kOffsetEv = 0.0f;
constexpr std::size_t kChannels = 1024;

const XrayDetector& detector() {
    static const XrayDetector d(160.0f, 12.5f, 0.1f, 0.5f);
    return d;
}

LineGroup kGroup(int z, float intensity) {
    LineGroup g(XrayEdge(Element(z), 0));
    for (float& i : g.lineIntensities) i = intensity;
    return g;
}

// The group's alpha or beta lines alone.
LineGroup part(const LineGroup& g, bool beta) {
    LineGroup p = g;
    for (int l = 0; l < g.lineCount; ++l) {
        if (isBetaLine(g, l, true) != beta) p.lineIntensities[static_cast<std::size_t>(l)] = 0.0f;
    }
    return p;
}

TEST(IsBetaLine, KeepsKLAsAlphaAndLOneLTwoAsBetaOfAnLShell) {
    const LineGroup iron(XrayEdge(Element(26), 0));
    int alpha = 0, beta = 0;
    for (int l = 0; l < iron.lineCount; ++l) {
        const bool b = isBetaLine(iron, l, true);
        EXPECT_EQ(b, iron.lineNames[static_cast<std::size_t>(l)].rfind("K-L", 0) != 0)
            << iron.lineNames[static_cast<std::size_t>(l)];
        (b ? beta : alpha) += 1;
    }
    EXPECT_GT(alpha, 0);
    EXPECT_GT(beta, 0);
    for (int edge : {1, 2, 3}) {
        const LineGroup lead(XrayEdge(Element(82), edge));
        EXPECT_EQ(isBetaLine(lead, 0, false), edge != 3) << "L" << edge;
        EXPECT_FALSE(isBetaLine(lead, 0, true)) << "L" << edge;
    }
}

// Steel in which chromium's Kb lines stand 6 % above the model: manganese Ka
// lies under chromium Kb, so with the modelled ratio the fit hands chromium's
// excess to manganese. Freeing chromium's ratio recovers both; a bound tighter
// than the truth recovers what it allows.
TEST(FitAmountsWithFreeRatios, MinorUnderAMajorsBetaLinesComesBack) {
    const std::vector<LineGroup> groups = {kGroup(26, 4e5f), kGroup(24, 1e5f), kGroup(25, 3e3f)};
    const std::vector<int> z = {26, 24, 25};
    constexpr double kTrueRatio = 1.06;
    std::vector<float> net(kChannels, 0.0f), background(kChannels, 100.0f);
    addDetectedPeaks(groups[0], detector(), 0.0f, kGainEv, kOffsetEv, net);
    addDetectedPeaks(part(groups[1], false), detector(), 0.0f, kGainEv, kOffsetEv, net);
    std::vector<float> excess(kChannels, 0.0f);
    addDetectedPeaks(part(groups[1], true), detector(), 0.0f, kGainEv, kOffsetEv, excess);
    for (std::size_t k = 0; k < kChannels; ++k)
        net[k] += static_cast<float>(kTrueRatio * excess[k]);
    addDetectedPeaks(groups[2], detector(), 0.0f, kGainEv, kOffsetEv, net);

    std::vector<float> fitted, amounts(3), variances;
    float chi2 = 0.0f;
    ASSERT_EQ(fitElementAmounts(net, background, kOffsetEv, kGainEv, z, groups, detector(), fitted,
                                amounts, variances, chi2),
              0);
    const double fixedError = amounts[2] - 1.0;
    EXPECT_GT(std::fabs(fixedError), 0.1)
        << "the overlap must matter for this test to mean anything";

    struct Case {
        float bound;
        double ratio;     // expected fitted Kb/Ka of chromium
        double mnWithin;  // |Mn amount - 1|
    };
    for (const Case c :
         {Case{0.1f, kTrueRatio, 1e-3}, Case{0.03f, 1.03, 0.6 * std::fabs(fixedError)}}) {
        std::vector<float> ratios;
        const std::vector<bool> freed = {true, true, false};
        ASSERT_EQ(
            fitAmountsWithFreeRatios(net, background, kOffsetEv, kGainEv, z, groups, detector(),
                                     freed, c.bound, fitted, amounts, variances, chi2, ratios),
            0);
        EXPECT_NEAR(ratios[1], c.ratio, 2e-3) << "bound " << c.bound;
        EXPECT_NEAR(ratios[0], 1.0, 2e-3) << "iron's own ratio is as modelled";
        EXPECT_EQ(ratios[2], 1.0f) << "manganese is not freed";
        EXPECT_NEAR(amounts[2], 1.0, c.mnWithin) << "bound " << c.bound;
        EXPECT_NEAR(amounts[1], 1.0, 0.01) << "bound " << c.bound;
        ASSERT_EQ(fitted.size(), kChannels);
    }
}

TEST(FitAmountsWithFreeRatios, RefusesABoundOutsideZeroToOne) {
    const std::vector<LineGroup> groups = {kGroup(26, 1e4f)};
    std::vector<float> net(kChannels, 1.0f), background(kChannels, 1.0f), fitted, amounts(1),
        variances, ratios;
    float chi2 = 0.0f;
    for (float bound : {0.0f, 1.0f, NAN}) {
        EXPECT_THROW(
            fitAmountsWithFreeRatios(net, background, kOffsetEv, kGainEv, {26}, groups, detector(),
                                     {true}, bound, fitted, amounts, variances, chi2, ratios),
            TextError);
    }
}

}  // namespace
}  // namespace assay
