// Return codes of the analysis entry points that only the C interface shows.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "assaycore.h"
#include "quant/steel_fixture.h"

namespace {

using assay::testing::steelProbeConditions;

TEST(AnalysisExports, AllZeroSpectrumWritesNothing) {
    auto conditions = steelProbeConditions();
    ASSERT_EQ(condQuant(conditions.data()), 0);
    const std::vector<float> zeros(256, 0.0f);
    std::vector<float> background(256, -7.0f), fitted(256, -7.0f), peaks(100, -7.0f);
    std::vector<int32_t> z(71, -7);
    std::vector<float> amounts(71, -7.0f);
    int32_t peakCount = -7, elementCount = -7;
    EXPECT_EQ(
        specID(256, zeros.data(), 0, 0.0f, 20.0f, 1.0f, background.data(), &peakCount, peaks.data(),
               peaks.data(), peaks.data(), &elementCount, z.data(), amounts.data(), fitted.data()),
        -502);
    EXPECT_EQ(
        specID(256, zeros.data(), 0, 0.0f, 0.0f, 0.0f, background.data(), &peakCount, peaks.data(),
               peaks.data(), peaks.data(), &elementCount, z.data(), amounts.data(), fitted.data()),
        -205);
    EXPECT_EQ(peakCount, -7);
    EXPECT_EQ(elementCount, -7);
    EXPECT_EQ(background, std::vector<float>(256, -7.0f));
    EXPECT_EQ(fitted, std::vector<float>(256, -7.0f));
}

struct Identified {
    int32_t code;
    std::vector<float> background, fitted, amounts;
    std::vector<int32_t> z;
    bool operator==(const Identified&) const = default;
};

Identified identifySteel() {
    const std::vector<float> counts =
        assay::testing::steelSpectrum(assay::testing::steelStandard(), 31);
    Identified id{0, std::vector<float>(counts.size()), std::vector<float>(counts.size()),
                  std::vector<float>(71), std::vector<int32_t>(71)};
    std::vector<float> peaks(counts.size());
    int32_t peakCount = 0, elementCount = 0;
    id.code = specID(static_cast<int32_t>(counts.size()), counts.data(), 0, 0.0f, 20.0f,
                     assay::testing::steelSettings(1).intensityScale, id.background.data(),
                     &peakCount, peaks.data(), peaks.data(), peaks.data(), &elementCount,
                     id.z.data(), id.amounts.data(), id.fitted.data());
    id.z.resize(static_cast<std::size_t>(elementCount));
    id.amounts.resize(static_cast<std::size_t>(elementCount));
    return id;
}

TEST(AnalysisExports, FailedConditionsChangeNothingLaterCallsSee) {
    auto conditions = steelProbeConditions();
    ASSERT_EQ(condQuant(conditions.data()), 0);
    const Identified before = identifySteel();
    ASSERT_EQ(before.code, 0);
    auto other = conditions;
    other[0] = 42.0f;   // a molybdenum tube,
    other[1] = 45.0f;   // at 45 kV,
    other[12] = -1.0f;  // rejected for its detector-side path
    EXPECT_EQ(condQuant(other.data()), -112);
    EXPECT_EQ(identifySteel(), before);
    // -115 installs all but the lowest energy: now the results do change.
    other[12] = 1.0f;
    other[15] = -1.0f;
    EXPECT_EQ(condQuant(other.data()), -115);
    EXPECT_NE(identifySteel(), before);
    ASSERT_EQ(condQuant(conditions.data()), 0);
    EXPECT_EQ(identifySteel(), before);
}

TEST(AnalysisExports, LoadStdQuantChecksVersionFirst) {
    EXPECT_EQ(loadStdQuant(0, nullptr, nullptr, nullptr, nullptr, -1), -406);
    EXPECT_EQ(loadStdQuant(0, nullptr, nullptr, nullptr, nullptr, 0), -401);
    const int32_t z[] = {26};
    const float fraction[] = {0.5f}, coefficient[] = {-1.0f}, uncertainty[] = {0.1f};
    EXPECT_EQ(loadStdQuant(1, z, fraction, coefficient, uncertainty, 9), -404);
}

TEST(AnalysisExports, StandardWithoutIdentifiedElements) {
    auto conditions = steelProbeConditions();
    ASSERT_EQ(condQuant(conditions.data()), 0);
    const std::vector<float> counts =
        assay::testing::steelSpectrum(assay::testing::steelStandard(), 21);
    const int32_t n = 2;
    const int32_t z[] = {30, 31};  // zinc and gallium: not in the steel
    const float fractions[] = {0.5f, 0.5f}, uncertaintyIn[] = {0.0f, 0.0f};
    std::vector<float> background(counts.size()), fitted(counts.size()), out(8, -7.0f);
    const float scale = assay::testing::steelSettings(1).intensityScale;
    EXPECT_EQ(stdQuant(static_cast<int32_t>(counts.size()), counts.data(), 0, 0.0f, 20.0f, scale,
                       background.data(), &n, z, nullptr, fractions, uncertaintyIn, out.data(),
                       out.data() + 2, out.data() + 4, out.data() + 6, fitted.data()),
              -530);
    EXPECT_EQ(out, std::vector<float>(8, -7.0f));
    const int32_t badZ[] = {26, 0};
    EXPECT_EQ(stdQuant(static_cast<int32_t>(counts.size()), counts.data(), 0, 0.0f, 20.0f, scale,
                       background.data(), &n, badZ, nullptr, fractions, uncertaintyIn, out.data(),
                       out.data() + 2, out.data() + 4, out.data() + 6, fitted.data()),
              -509);
}

TEST(AnalysisExports, AnalyteWithoutModelledPeaks) {
    // With the lowest energy above iron's K edge, iron has no line group at all.
    auto conditions = steelProbeConditions();
    conditions[15] = 7200.0f;
    ASSERT_EQ(condQuant(conditions.data()), 0);
    const std::vector<float> counts =
        assay::testing::steelSpectrum(assay::testing::steelStandard(), 22);
    const std::vector<float> background(counts.size(), 0.0f);
    const int32_t n = 1;
    const int32_t z[] = {26};
    const float oxygen[] = {0.0f};
    std::vector<float> out(6, -7.0f), fitted(counts.size(), -7.0f);
    float fraction = 0.5f;
    EXPECT_EQ(unkQuant(static_cast<int32_t>(counts.size()), counts.data(), 0, 0.0f, 20.0f, 1.0f,
                       background.data(), &n, z, oxygen, &fraction, out.data(), out.data() + 1,
                       out.data() + 2, out.data() + 3, out.data() + 4, fitted.data()),
              -1026);
    EXPECT_EQ(fraction, 0.5f);
    EXPECT_EQ(fitted, std::vector<float>(counts.size(), -7.0f));
    conditions[15] = 1000.0f;
    ASSERT_EQ(condQuant(conditions.data()), 0);
}

TEST(AnalysisExports, NonFiniteCalibrationsAndBadAnalyteListsGetCodes) {
    auto conditions = steelProbeConditions();
    ASSERT_EQ(condQuant(conditions.data()), 0);
    const std::vector<float> counts =
        assay::testing::steelSpectrum(assay::testing::steelStandard(), 23);
    const auto channels = static_cast<int32_t>(counts.size());
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> background(counts.size()), fitted(counts.size()), peaks(counts.size());
    std::vector<int32_t> z(71);
    std::vector<float> amounts(71);
    int32_t peakCount = 0, elementCount = 0;
    struct Calibration {
        float offset, gain, scale;
        int32_t specId, unk, std;
    };
    for (const Calibration& c : {Calibration{nan, 20.0f, 0.02f, -207, -307, -507},
                                 Calibration{inf, 20.0f, 0.02f, -207, -307, -507},
                                 Calibration{0.0f, inf, 0.02f, -205, -305, -505},
                                 Calibration{0.0f, 20.0f, inf, -206, -306, -506}}) {
        EXPECT_EQ(specID(channels, counts.data(), 0, c.offset, c.gain, c.scale, background.data(),
                         &peakCount, peaks.data(), peaks.data(), peaks.data(), &elementCount,
                         z.data(), amounts.data(), fitted.data()),
                  c.specId);
        const int32_t one = 1, iron = 26;
        const float none = 0.0f;
        float out[6] = {};
        EXPECT_EQ(unkQuant(channels, counts.data(), 0, c.offset, c.gain, c.scale, background.data(),
                           &one, &iron, &none, out, out, out, out, out, out, fitted.data()),
                  c.unk);
        const float fraction = 0.65f, uncertaintyIn = 0.0f;
        EXPECT_EQ(
            stdQuant(channels, counts.data(), 0, c.offset, c.gain, c.scale, background.data(), &one,
                     &iron, nullptr, &fraction, &uncertaintyIn, out, out, out, out, fitted.data()),
            c.std);
    }

    // Analyte lists: repeated elements, more analytes than elements, bad oxygen ratios.
    struct Analytes {
        std::vector<int32_t> z;
        std::vector<float> oxygen;
        int32_t code;
    };
    std::vector<int32_t> manyIron(300, 26);
    const std::vector<Analytes> lists{
        {{26, 24, 26}, {0, 0, 0}, -311},
        {manyIron, std::vector<float>(300, 0.0f), -310},
        {{26, 14}, {0.0f, nan}, -312},
        {{26, 14}, {0.0f, -2.0f}, -312},
        {{26, 14}, {inf, 2.0f}, -312},
        {{26, 0, 26}, {0, 0, 0}, -309},  // the first failure in list order
    };
    for (const Analytes& a : lists) {
        const auto n = static_cast<int32_t>(a.z.size());
        std::vector<float> out(6 * a.z.size(), -7.0f);
        const std::size_t m = a.z.size();
        EXPECT_EQ(
            unkQuant(channels, counts.data(), 0, 0.0f, 20.0f, 0.02f, background.data(), &n,
                     a.z.data(), a.oxygen.data(), out.data(), out.data() + m, out.data() + 2 * m,
                     out.data() + 3 * m, out.data() + 4 * m, out.data() + 5 * m, fitted.data()),
            a.code)
            << a.z.size() << " analytes";
        EXPECT_EQ(out, std::vector<float>(6 * a.z.size(), -7.0f));
    }
}

}  // namespace
