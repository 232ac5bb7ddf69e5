// Element amount fit and the drawing of line groups as Gaussian peaks.
#include "spectrum/amount_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "base/text_error.h"

namespace assay {
namespace {

constexpr float kGainEv = 10.0f;
constexpr float kOffsetEv = 0.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const XrayDetector& detector() {
    static const XrayDetector d(250.0f, 12.5f, 0.1f, 0.5f);
    return d;
}

LineGroup groupOf(int z, int edgeIndex, float intensity) {
    LineGroup g(XrayEdge(Element(z), edgeIndex));
    for (float& i : g.lineIntensities) i = intensity;
    return g;
}

// A group of one line of the given energy and weight (fraction 1).
LineGroup singleLine(int z, float energyEv, float weight) {
    LineGroup g(XrayEdge(Element(z), 0));
    g.lineCount = 1;
    g.outerLevels.resize(1);
    g.lineNames.resize(1);
    g.lineEnergies = {energyEv};
    g.lineFractions = {1.0f};
    g.lineIntensities = {weight};
    return g;
}

// Element z's response as the fit draws it: its groups at the detector
// resolution of their first line, all with the given threshold.
std::vector<float> drawnResponse(int z, const std::vector<LineGroup>& groups, float threshold,
                                 std::size_t n) {
    std::vector<float> row(n, 0.0f), scratch(n);
    for (const LineGroup& g : groups) {
        if (g.element.z != z || g.lineCount < 1) continue;
        scratch.assign(n, 0.0f);
        addLineGroupPeaks(g, detector().fwhmAt(g.lineEnergies[0]), threshold, kGainEv, kOffsetEv,
                          scratch);
        for (std::size_t k = 0; k < n; ++k) row[k] += scratch[k];
    }
    return row;
}

// Sentinel outputs that a failed fit must leave as they are.
struct FitOutputs {
    explicit FitOutputs(std::size_t k) : amounts(k, 7.0f), variances(k, 9.0f) {}
    void expectUntouched(std::size_t k) const {
        EXPECT_EQ(fitted, (std::vector<float>{-1.0f, -2.0f, -3.0f}));
        EXPECT_EQ(amounts, std::vector<float>(k, 7.0f));
        EXPECT_EQ(variances, std::vector<float>(k, 9.0f));
        EXPECT_EQ(chiSquare, -4.0f);
    }
    std::vector<float> fitted{-1.0f, -2.0f, -3.0f};
    std::vector<float> amounts;
    std::vector<float> variances;
    float chiSquare = -4.0f;
};

int fit(const std::vector<float>& net, const std::vector<float>& background,
        const std::vector<int>& z, const std::vector<LineGroup>& groups, FitOutputs& out,
        float offsetEv = kOffsetEv, float gainEv = kGainEv) {
    return fitElementAmounts(net, background, offsetEv, gainEv, z, groups, detector(), out.fitted,
                             out.amounts, out.variances, out.chiSquare);
}

// ---- addLineGroupPeaks ----------------------------------------------------

struct DrawnSpan {
    std::size_t first = 0, end = 0;  // first and one past the last nonzero channel
};

DrawnSpan nonZeroSpan(const std::vector<float>& v) {
    DrawnSpan s{v.size(), 0};
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (v[k] != 0.0f) {
            if (s.first == v.size()) s.first = k;
            s.end = k + 1;
        }
    }
    if (s.end == 0) s.first = 0;
    return s;
}

TEST(AddLineGroupPeaks, DrawsEachLineDownToItsLevel) {
    // FWHM 150 eV, 10 eV channels: p = 0.93944 / 150 * 10; the line at 3000 eV
    // has weight 1000 (height 62.6 counts), the one at 6000 eV weight 50 (3.1).
    constexpr float fwhm = 150.0f;
    const double h = 2.7726 / (fwhm * fwhm), p = 0.93944 / fwhm * kGainEv;
    struct Case {
        std::string name;
        float threshold;
        float strongWeight, weakWeight;
        double strongLevel;  // level the strong line is drawn down to; weak one: 0 = not drawn
        double weakLevel;
    };
    const Case cases[] = {
        // The weak line's height 3.1 is below 5: skipped (v > 1).
        {"weak line below threshold", 5.0f, 1000, 50, 5.0 / (1000 * p), 0.0},
        {"both above threshold", 2.0f, 1000, 50, 2.0 / (1000 * p), 2.0 / (50 * p)},
        // A tenth of the strongest weight (2) is below the threshold 5, so both
        // lines go down to 10 % of their height, though both heights are below 5.
        {"weak group drawn to a tenth", 5.0f, 20, 10, 0.1, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineGroup g = singleLine(26, 3000.0f, 1.0f);
        g.lineCount = 2;
        g.outerLevels.resize(2);
        g.lineNames.resize(2);
        g.lineEnergies = {3000.0f, 6000.0f};
        g.lineFractions = {0.5f, 0.5f};
        g.lineIntensities = {2 * c.strongWeight, 2 * c.weakWeight};
        std::vector<float> channels(1000, 0.0f);
        addLineGroupPeaks(g, fwhm, c.threshold, kGainEv, kOffsetEv, channels);

        auto expectedSpan = [&](double energy, double level) {
            const double d = std::sqrt(-std::log(level) / h);
            return DrawnSpan{static_cast<std::size_t>(std::trunc((energy - d) / kGainEv - 1)),
                             static_cast<std::size_t>(std::trunc((energy + d) / kGainEv + 2))};
        };
        const std::vector<float> low(channels.begin(), channels.begin() + 450);
        const std::vector<float> high(channels.begin() + 450, channels.end());
        const DrawnSpan strong = nonZeroSpan(low), want = expectedSpan(3000, c.strongLevel);
        EXPECT_EQ(strong.first, want.first);
        EXPECT_EQ(strong.end, want.end);
        EXPECT_NEAR(channels[300], c.strongWeight * p, 1e-4);
        const DrawnSpan weak = nonZeroSpan(high);
        if (c.weakLevel == 0.0) {
            EXPECT_EQ(weak.end, 0u);
        } else {
            const DrawnSpan wantWeak = expectedSpan(6000, c.weakLevel);
            EXPECT_EQ(weak.first + 450, wantWeak.first);
            EXPECT_EQ(weak.end + 450, wantWeak.end);
        }
    }
}

TEST(AddLineGroupPeaks, ThresholdZeroDrawsOverTheWholeArray) {
    // In the short array the line stays above float underflow everywhere; in the
    // long one the far tails underflow. Both must equal the plain formula applied
    // to every channel.
    struct Case {
        LineGroup group;
        std::size_t n;
        bool everyChannel;
    };
    const Case cases[] = {{singleLine(26, 300.0f, 5000.0f), 64, true},
                          {groupOf(26, 0, 5000.0f), 4096, false}};
    for (const Case& c : cases) {
        const LineGroup& g = c.group;
        const float fwhm = detector().fwhmAt(g.lineEnergies[0]);
        const double h = 2.7726 / (static_cast<double>(fwhm) * fwhm), p = 0.93944 / fwhm * kGainEv;
        std::vector<float> channels(c.n, 0.0f);
        addLineGroupPeaks(g, fwhm, 0.0f, kGainEv, kOffsetEv, channels);
        std::vector<float> expected(c.n, 0.0f);
        for (int l = 0; l < g.lineCount; ++l) {
            const double amplitude =
                static_cast<double>(g.lineFractions[l]) * g.lineIntensities[l] * p;
            for (std::size_t k = 0; k < c.n; ++k) {
                const double d = kOffsetEv + static_cast<double>(k) * kGainEv - g.lineEnergies[l];
                expected[k] = static_cast<float>(expected[k] + std::exp(-h * d * d) * amplitude);
            }
        }
        EXPECT_EQ(channels, expected) << c.n;
        const DrawnSpan drawn = nonZeroSpan(channels);
        if (c.everyChannel) {
            EXPECT_EQ(drawn.first, 0u);
            EXPECT_EQ(drawn.end, c.n);
        } else {
            EXPECT_LT(drawn.end, c.n);  // the tails really underflow
        }
    }
}

TEST(AddLineGroupPeaks, NothingToDraw) {
    std::vector<float> empty;
    addLineGroupPeaks(groupOf(26, 0, 1.0f), 150.0f, 0.0f, kGainEv, kOffsetEv, empty);
    EXPECT_TRUE(empty.empty());
    std::vector<float> channels(100, 0.0f);
    addLineGroupPeaks(LineGroup(XrayEdge(Element(26), 4)), 150.0f, 0.0f, kGainEv, kOffsetEv,
                      channels);
    addLineGroupPeaks(groupOf(26, 0, 0.0f), 150.0f, 0.0f, kGainEv, kOffsetEv, channels);
    addLineGroupPeaks(groupOf(26, 0, -1.0f), 150.0f, 0.0f, kGainEv, kOffsetEv, channels);
    EXPECT_EQ(channels, std::vector<float>(100, 0.0f));
}

TEST(AddLineGroupPeaks, MalformedGroupThrows) {
    LineGroup g = groupOf(26, 0, 1.0f);
    g.lineIntensities.pop_back();
    std::vector<float> channels(100, 0.0f);
    try {
        addLineGroupPeaks(g, 150.0f, 0.0f, kGainEv, kOffsetEv, channels);
        FAIL() << "no exception";
    } catch (const TextError& e) {
        EXPECT_STREQ(e.what(), "addLineGroupPeaks: line arrays shorter than lineCount");
    }
}

// ---- fitElementAmounts ----------------------------------------------------

TEST(FitElementAmounts, RecoversKnownAmountsFromANoiselessSpectrum) {
    constexpr std::size_t n = 2048;  // 0 to 20.48 keV
    const std::vector<LineGroup> groups = {
        groupOf(82, 1, 3e4f), groupOf(30, 0, 8e4f),  // zinc is modelled but not fitted
        groupOf(82, 2, 3e4f), groupOf(29, 0, 1e5f), groupOf(28, 0, 1e5f),
        groupOf(82, 3, 3e4f), groupOf(26, 0, 1e5f), groupOf(24, 0, 1e5f),
    };
    const std::vector<int> z = {24, 26, 28, 29, 82, 30};
    const std::vector<double> truth = {2.0, 0.5, 1.25, 3.0, 0.75};
    const std::vector<float> background(n, 100.0f);  // threshold 0.1 * sqrt(100) = 1 everywhere
    std::vector<double> sum(n, 0.0);
    std::vector<std::vector<float>> rows;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        rows.push_back(drawnResponse(z[i], groups, 1.0f, n));
        for (std::size_t k = 0; k < n; ++k) sum[k] += truth[i] * rows[i][k];
    }
    const std::vector<float> net(sum.begin(), sum.end());

    FitOutputs out(truth.size());
    ASSERT_EQ(fit(net, background, z, groups, out), 0);
    for (std::size_t i = 0; i < truth.size(); ++i) {
        EXPECT_NEAR(out.amounts[i], truth[i], 2e-6 * truth[i]) << z[i];
        EXPECT_GT(out.variances[i], 0.0f);
    }
    ASSERT_EQ(out.variances.size(), truth.size());
    EXPECT_LT(out.chiSquare, 1e-4f);
    ASSERT_EQ(out.fitted.size(), n);
    for (std::size_t k = 0; k < n; ++k)
        ASSERT_NEAR(out.fitted[k], net[k], 1e-5f * net[k] + 1e-6f) << k;
}

TEST(FitElementAmounts, GroupsOfOneElementAddIntoOneRow) {
    // Silver K (22 keV) and L3 (3 keV): one amount scales both.
    constexpr std::size_t n = 4096;
    const std::vector<LineGroup> groups = {groupOf(47, 0, 5e4f), groupOf(47, 3, 2e4f)};
    const std::vector<float> background(n, 100.0f);
    const std::vector<float> kLines = drawnResponse(47, {groups[0]}, 1.0f, n);
    const std::vector<float> lLines = drawnResponse(47, {groups[1]}, 1.0f, n);
    std::vector<float> net(n);
    for (std::size_t k = 0; k < n; ++k) net[k] = 2.0f * (kLines[k] + lLines[k]);

    FitOutputs out(1);
    ASSERT_EQ(fit(net, background, {47}, groups, out), 0);
    EXPECT_NEAR(out.amounts[0], 2.0f, 1e-5f);
    EXPECT_LT(out.chiSquare, 1e-4f);
    for (const std::size_t k : {std::size_t{298}, std::size_t{2216}}) {  // L-alpha and K-alpha
        EXPECT_GT(lLines[k] + kLines[k], 100.0f);
        EXPECT_NEAR(out.fitted[k], net[k], 1e-5f * net[k]) << k;
    }
}

TEST(FitElementAmounts, NoElementsGivesZeroSpectrum) {
    const std::vector<float> net = {3.0f, 0.0f, -1.0f}, background = {1.0f, 0.0f, -5.0f};
    FitOutputs out(0);
    out.fitted = {5.0f};
    // The element list may be longer than the amounts: only the first K are fitted.
    ASSERT_EQ(fit(net, background, {26}, {groupOf(26, 0, 1e5f)}, out), 0);
    EXPECT_EQ(out.fitted, std::vector<float>(3, 0.0f));
    EXPECT_TRUE(out.amounts.empty());
    EXPECT_TRUE(out.variances.empty());
    // sigma^2 = y + b + 1 where positive, else 1.
    EXPECT_FLOAT_EQ(out.chiSquare, 9.0f / 5.0f + 0.0f + 1.0f);
}

TEST(FitElementAmounts, FirstElementWithoutModelledCountsDecides) {
    constexpr std::size_t n = 700;  // up to 7 keV
    struct Case {
        std::string name;
        std::vector<LineGroup> groups;  // iron K is always added
        std::vector<float> background;
        int code;
    };
    const std::vector<float> flat(n, 100.0f);
    const Case cases[] = {
        {"no group", {}, flat, -1042},
        {"group without lines", {LineGroup(XrayEdge(Element(42), 4))}, flat, -1042},
        {"only line beyond the last channel", {singleLine(42, 60000.0f, 1e6f)}, flat, -1042},
        // Threshold 0.1 sqrt(980100) = 99; a tenth of the weight (100) is not below
        // it, and the height 1000 * 0.0552 is: the line is not drawn.
        {"only line below threshold",
         {singleLine(42, 3000.0f, 1000.0f)},
         std::vector<float>(n, 980100.0f),
         -1042},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LineGroup> groups = c.groups;
        groups.push_back(groupOf(26, 0, 1e5f));
        std::vector<float> net = drawnResponse(26, groups, 1.0f, n);
        // Copper (no groups) comes after molybdenum, so molybdenum's code wins.
        FitOutputs out(3);
        EXPECT_EQ(fit(net, c.background, {26, 42, 29}, groups, out), c.code);
        out.expectUntouched(3);
    }
}

TEST(FitElementAmounts, ResponseWithoutWeightIsSingular) {
    // Infinite background gives every channel zero weight: the normal matrix is
    // all zeros.
    constexpr std::size_t n = 1000;
    const std::vector<LineGroup> groups = {groupOf(26, 0, 1e5f)};
    const std::vector<float> net = drawnResponse(26, groups, 1.0f, n);
    FitOutputs out(1);
    EXPECT_EQ(fit(net, std::vector<float>(n, kInf), {26}, groups, out), -1);
    out.expectUntouched(1);
}

TEST(FitElementAmounts, RepeatedElementTakesTheWholeAmountOnce) {
    // Two identical rows leave a zero pivot, which the solver replaces by a tiny
    // number instead of failing: one copy gets the whole amount, the other none.
    // (Their variances come from that placeholder pivot and mean nothing.)
    constexpr std::size_t n = 1000;
    const std::vector<LineGroup> groups = {groupOf(26, 0, 1e5f)};
    std::vector<float> net = drawnResponse(26, groups, 1.0f, n);
    for (float& v : net) v *= 1.5f;
    FitOutputs out(2);
    ASSERT_EQ(fit(net, std::vector<float>(n, 100.0f), {26, 26}, groups, out), 0);
    EXPECT_NEAR(out.amounts[0] + out.amounts[1], 1.5f, 1e-5f);
    EXPECT_TRUE(out.amounts[0] == 0.0f || out.amounts[1] == 0.0f);
    EXPECT_EQ(out.fitted.size(), n);
}

TEST(FitElementAmounts, CallerErrorsThrow) {
    const std::vector<float> spectrum(10, 1.0f);
    const std::vector<LineGroup> groups = {groupOf(26, 0, 1.0f)};
    struct Case {
        std::vector<float> background;
        std::vector<int> z;
        std::size_t k;
        bool malformed;
        std::string message;
    };
    const Case cases[] = {
        {spectrum, {26}, 2, false, "fitElementAmounts: more amounts than elements"},
        {std::vector<float>(9, 1.0f),
         {26},
         1,
         false,
         "fitElementAmounts: background and net differ in length"},
        {spectrum, {26}, 1, true, "addLineGroupPeaks: line arrays shorter than lineCount"},
    };
    for (const Case& c : cases) {
        std::vector<LineGroup> g = groups;
        if (c.malformed) g[0].lineFractions.pop_back();
        FitOutputs out(c.k);
        try {
            fit(spectrum, c.background, c.z, g, out);
            ADD_FAILURE() << "no exception: " << c.message;
        } catch (const TextError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        out.expectUntouched(c.k);
    }
}

// Damaged or unusual spectra and calibrations: never a memory fault, and the
// outcome documented with fitElementAmounts.
TEST(FitElementAmounts, UnusualInputs) {
    constexpr std::size_t n = 1000;
    const std::vector<LineGroup> groups = {groupOf(26, 0, 1e5f)};
    const std::vector<float> clean = drawnResponse(26, groups, 1.0f, n);
    const std::vector<float> wide =
        drawnResponse(26, groups, 0.0f, n);  // as drawn with threshold 0
    enum class Amount { Exact, Finite, NaN, ExactChiSquareNaN };
    struct Case {
        std::string name;
        std::vector<float> net, background;
        float offsetEv, gainEv;
        int code;
        Amount amount;  // when the code is 0
    };
    auto with = [](std::vector<float> v, std::size_t k, float value) {
        v[k] = value;
        return v;
    };
    const std::vector<float> flat(n, 100.0f);
    const Case cases[] = {
        {"empty spectrum", {}, {}, kOffsetEv, kGainEv, -1026, Amount::Exact},
        // Threshold 0 draws the lines over the whole spectrum; sigma is 1 where
        // net + background + 1 is not positive.
        {"NaN background", wide, std::vector<float>(n, kNaN), kOffsetEv, kGainEv, 0, Amount::Exact},
        {"negative background", wide, std::vector<float>(n, -50.0f), kOffsetEv, kGainEv, 0,
         Amount::Exact},
        {"negative net", std::vector<float>(n, -3.0f), flat, kOffsetEv, kGainEv, 0, Amount::Finite},
        {"infinite background in one channel", clean, with(flat, 640, kInf), kOffsetEv, kGainEv, 0,
         Amount::Exact},
        // A damaged channel spoils the amounts of the elements drawn there, and
        // the chi-square either way.
        {"NaN net under the peaks", with(clean, 640, kNaN), flat, kOffsetEv, kGainEv, 0,
         Amount::NaN},
        {"NaN net away from the peaks", with(clean, 10, kNaN), flat, kOffsetEv, kGainEv, 0,
         Amount::ExactChiSquareNaN},
        {"infinite net under the peaks", with(clean, 640, kInf), flat, kOffsetEv, kGainEv, 0,
         Amount::ExactChiSquareNaN},
        {"zero gain", clean, flat, kOffsetEv, 0.0f, -1026, Amount::Exact},
        {"negative gain", clean, flat, kOffsetEv, -10.0f, -1026, Amount::Exact},
        {"tiny gain", clean, flat, kOffsetEv, 1e-30f, -1026, Amount::Exact},
        {"huge gain", clean, flat, kOffsetEv, 1e30f, -1026, Amount::Exact},
        {"infinite gain", clean, flat, kOffsetEv, kInf, -1, Amount::Exact},
        {"NaN gain", clean, flat, kOffsetEv, kNaN, -1, Amount::Exact},
        {"huge offset", clean, flat, 1e30f, kGainEv, -1026, Amount::Exact},
        {"NaN offset", clean, flat, kNaN, kGainEv, -1, Amount::Exact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FitOutputs out(1);
        ASSERT_EQ(fit(c.net, c.background, {26}, groups, out, c.offsetEv, c.gainEv), c.code);
        if (c.code != 0) {
            out.expectUntouched(1);
            continue;
        }
        ASSERT_EQ(out.fitted.size(), c.net.size());
        switch (c.amount) {
            case Amount::Exact:
                EXPECT_NEAR(out.amounts[0], 1.0f, 1e-5f);
                break;
            case Amount::Finite:
                EXPECT_TRUE(std::isfinite(out.amounts[0]));
                break;
            case Amount::NaN:
                EXPECT_TRUE(std::isnan(out.amounts[0]));
                EXPECT_TRUE(std::isnan(out.chiSquare));
                break;
            case Amount::ExactChiSquareNaN:
                EXPECT_NEAR(out.amounts[0], 1.0f, 1e-5f);
                EXPECT_TRUE(std::isnan(out.chiSquare));
                break;
        }
    }
}

// The kept-shapes fit: same contract as fitElementAmounts, lines drawn whole.
struct SteelLines {
    std::vector<LineGroup> groups = {groupOf(26, 0, 1e5f), groupOf(24, 0, 6e4f),
                                     groupOf(28, 0, 4e4f), groupOf(42, 0, 2e4f)};
    std::vector<int> z = {24, 26, 28, 42};
    std::vector<double> truth = {0.7, 2.0, 1.3, 0.4};
    std::size_t n = 2048;

    // The noiseless net spectrum of `truth` as `d` records it, drawn whole.
    std::vector<float> net(const XrayDetector& d) const {
        std::vector<double> sum(n, 0.0);
        std::vector<float> row(n);
        std::vector<LineGroup> detected;
        for (std::size_t i = 0; i < z.size(); ++i) {
            row.assign(n, 0.0f);
            for (const LineGroup& g : groups) {
                if (g.element.z == z[i]) addDetectedPeaks(g, d, 0.0f, kGainEv, kOffsetEv, row);
            }
            for (std::size_t k = 0; k < n; ++k) sum[k] += truth[i] * row[k];
        }
        return {sum.begin(), sum.end()};
    }
};

TEST(CachedAmountFit, RecoversKnownAmountsWithAndWithoutEscapePeaks) {
    for (const bool escapes : {false, true}) {
        XrayDetector d = detector();
        d.escapePeaks = escapes;
        const SteelLines steel;
        const std::vector<float> net = steel.net(d), background(steel.n, 50.0f);
        CachedAmountFit cached;
        FitOutputs out(steel.z.size());
        ASSERT_EQ(cached.fit(net, background, kOffsetEv, kGainEv, steel.z, steel.groups, d,
                             out.fitted, out.amounts, out.variances, out.chiSquare),
                  0);
        for (std::size_t i = 0; i < steel.z.size(); ++i) {
            EXPECT_NEAR(out.amounts[i], steel.truth[i], 1e-5 * steel.truth[i])
                << steel.z[i] << (escapes ? " with escapes" : "");
            EXPECT_GT(out.variances[i], 0.0f);
        }
        EXPECT_LT(out.chiSquare, 1e-4f);
    }
}

TEST(CachedAmountFit, KeptShapesFollowNewIntensitiesAndGrids) {
    // A quantification changes the line intensities from pass to pass; a map
    // may change its calibration. The kept shapes must then fit as fresh ones.
    const SteelLines steel;
    const std::vector<float> net = steel.net(detector()), background(steel.n, 50.0f);
    std::vector<LineGroup> changed = steel.groups;
    for (float& i : changed[1].lineIntensities) i *= 2.0f;
    struct Step {
        const std::vector<LineGroup>* groups;
        float gainEv;
    };
    const Step steps[] = {{&steel.groups, kGainEv}, {&changed, kGainEv}, {&changed, 10.5f},
                          {&steel.groups, kGainEv}};
    CachedAmountFit kept;
    for (const Step& step : steps) {
        CachedAmountFit fresh;
        FitOutputs a(steel.z.size()), b(steel.z.size());
        ASSERT_EQ(kept.fit(net, background, kOffsetEv, step.gainEv, steel.z, *step.groups,
                           detector(), a.fitted, a.amounts, a.variances, a.chiSquare),
                  0);
        ASSERT_EQ(fresh.fit(net, background, kOffsetEv, step.gainEv, steel.z, *step.groups,
                            detector(), b.fitted, b.amounts, b.variances, b.chiSquare),
                  0);
        EXPECT_EQ(a.amounts, b.amounts) << step.gainEv;
        EXPECT_EQ(a.variances, b.variances);
        EXPECT_EQ(a.fitted, b.fitted);
    }
    // Chromium's intensity doubled: half the amount explains the same counts.
    CachedAmountFit again;
    FitOutputs halved(steel.z.size());
    ASSERT_EQ(again.fit(net, background, kOffsetEv, kGainEv, steel.z, changed, detector(),
                        halved.fitted, halved.amounts, halved.variances, halved.chiSquare),
              0);
    EXPECT_NEAR(halved.amounts[0], steel.truth[0] / 2.0, 1e-5);
}

TEST(CachedAmountFit, FailsAsFitElementAmountsDoesAndWritesNothing) {
    const SteelLines steel;
    const std::vector<float> net = steel.net(detector()), background(steel.n, 50.0f);
    std::vector<int> z = steel.z;
    z[2] = 29;  // copper: no group, so no modelled counts
    CachedAmountFit cached;
    FitOutputs out(z.size());
    EXPECT_EQ(cached.fit(net, background, kOffsetEv, kGainEv, z, steel.groups, detector(),
                         out.fitted, out.amounts, out.variances, out.chiSquare),
              kNoModelledCountsBase - 29);
    out.expectUntouched(z.size());
    EXPECT_THROW(cached.fit(net, std::vector<float>(3), kOffsetEv, kGainEv, steel.z,
                            steel.groups, detector(), out.fitted, out.amounts, out.variances,
                            out.chiSquare),
                 TextError);
}

}  // namespace
}  // namespace assay
