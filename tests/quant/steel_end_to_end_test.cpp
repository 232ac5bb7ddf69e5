// The whole chain through the C entry points on simulated stainless steels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "assaycore.h"
#include "quant/steel_fixture.h"

namespace {

using assay::testing::Sample;
using assay::testing::steelSettings;
using assay::testing::steelSpectrum;

struct SpecIdOutput {
    int32_t code = 0;
    std::vector<float> background;
    std::vector<float> fitted;
    std::vector<int32_t> z;
    std::vector<float> amounts;
    int32_t peakCount = 0;
};

SpecIdOutput identify(const std::vector<float>& counts, float scale) {
    const int32_t n = static_cast<int32_t>(counts.size());
    SpecIdOutput out;
    out.background.assign(counts.size(), -1.0f);
    out.fitted.assign(counts.size(), -1.0f);
    std::vector<float> peakE(counts.size() / 3 + 1), peakI(peakE.size()), peakW(peakE.size());
    out.z.assign(71, 0);
    out.amounts.assign(71, 0.0f);
    int32_t elementCount = 0;
    out.code =
        specID(n, counts.data(), 0, 0.0f, steelSettings(1).energyGainEv, scale,
               out.background.data(), &out.peakCount, peakE.data(), peakI.data(), peakW.data(),
               &elementCount, out.z.data(), out.amounts.data(), out.fitted.data());
    out.z.resize(static_cast<std::size_t>(std::max(elementCount, 0)));
    out.amounts.resize(out.z.size());
    return out;
}

struct QuantOutput {
    int32_t code = 0;
    std::vector<float> fractions, uncertainty, lineSums, rsdCopy, amounts, rsd, fitted;
};

QuantOutput quantify(const std::vector<float>& counts, const std::vector<float>& background,
                     const std::vector<int32_t>& analytes, float scale) {
    QuantOutput q;
    const std::size_t n = analytes.size();
    q.fractions.assign(n, 0.0f);
    for (auto* v : {&q.uncertainty, &q.lineSums, &q.rsdCopy, &q.amounts, &q.rsd})
        v->assign(n, -1.0f);
    q.fitted.assign(counts.size(), -1.0f);
    const std::vector<float> oxygen(n, 0.0f);
    const int32_t count = static_cast<int32_t>(n);
    q.code =
        unkQuant(static_cast<int32_t>(counts.size()), counts.data(), 0, 0.0f,
                 steelSettings(1).energyGainEv, scale, background.data(), &count, analytes.data(),
                 oxygen.data(), q.fractions.data(), q.uncertainty.data(), q.lineSums.data(),
                 q.rsdCopy.data(), q.amounts.data(), q.rsd.data(), q.fitted.data());
    return q;
}

void expectMajorsWithin(const QuantOutput& q, const Sample& truth, double relative) {
    for (std::size_t i = 0; i < truth.z.size(); ++i) {
        if (truth.fractions[i] < 0.1f) continue;
        EXPECT_NEAR(q.fractions[i], truth.fractions[i], relative * truth.fractions[i])
            << "Z " << truth.z[i];
    }
}

TEST(SteelEndToEnd, IdentifyCalibrateAndQuantify) {
    auto conditions = assay::testing::steelProbeConditions();
    ASSERT_EQ(condQuant(conditions.data()), 0);
    const float scale = steelSettings(1).intensityScale;
    const Sample standard = assay::testing::steelStandard();
    const Sample unknown = assay::testing::steelUnknown();
    const std::vector<float> standardCounts = steelSpectrum(standard, 11);
    const std::vector<float> unknownCounts = steelSpectrum(unknown, 12);
    const std::vector<int32_t> analytes(unknown.z.begin(), unknown.z.end());

    const SpecIdOutput id = identify(standardCounts, scale);
    ASSERT_EQ(id.code, 0);
    for (int z : {24, 25, 26, 28, 42}) {
        EXPECT_NE(std::find(id.z.begin(), id.z.end(), z), id.z.end()) << "missing Z " << z;
    }
    // Lines of absent elements that fall within 70 eV of a real peak (the M lines
    // of heavy elements under Mo L, Tm and Yb L under Fe K-M3) may be identified;
    // the fit leaves them with small amounts beside the real constituents.
    const float largest = *std::max_element(id.amounts.begin(), id.amounts.end());
    for (std::size_t i = 0; i < id.z.size(); ++i) {
        if (std::find(standard.z.begin(), standard.z.end(), id.z[i]) != standard.z.end()) continue;
        EXPECT_LT(id.amounts[i], 0.05f * largest) << "absent Z " << id.z[i];
    }
    EXPECT_GT(id.peakCount, 5);

    // Standardless first, while the standards store is still empty.
    const SpecIdOutput unknownId = identify(unknownCounts, scale);
    ASSERT_EQ(unknownId.code, 0);
    const QuantOutput standardless = quantify(unknownCounts, unknownId.background, analytes, scale);
    ASSERT_EQ(standardless.code, 0);
    float total = 0.0f;
    for (float f : standardless.fractions) total += f;
    EXPECT_NEAR(total, 1.0f, 1e-4);
    expectMajorsWithin(standardless, unknown, 0.05);

    // Calibrate on the standard, then quantify the unknown.
    const int32_t n = static_cast<int32_t>(standard.z.size());
    const std::vector<int32_t> z(standard.z.begin(), standard.z.end());
    const std::vector<float> uncertaintyIn(standard.z.size(), 0.01f);
    std::vector<float> background(standardCounts.size()), fitted(standardCounts.size());
    std::vector<float> lineSums(standard.z.size()), rsd(standard.z.size()),
        coefficients(standard.z.size()), uncertainty(standard.z.size());
    ::testing::internal::CaptureStdout();
    const int32_t code =
        stdQuant(static_cast<int32_t>(standardCounts.size()), standardCounts.data(), 0, 0.0f,
                 steelSettings(1).energyGainEv, scale, background.data(), &n, z.data(), nullptr,
                 standard.fractions.data(), uncertaintyIn.data(), lineSums.data(), rsd.data(),
                 coefficients.data(), uncertainty.data(), fitted.data());
    const std::string report = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, 0);
    EXPECT_EQ(report.rfind("Std Fit Result:\n", 0), 0u) << report;
    for (std::size_t i = 0; i < standard.z.size(); ++i) {
        if (standard.fractions[i] < 0.1f) continue;
        EXPECT_NEAR(coefficients[i], 1.0f, 0.05f)
            << "Z " << standard.z[i];  // the model drew the spectrum
    }

    const QuantOutput calibrated = quantify(unknownCounts, unknownId.background, analytes, scale);
    ASSERT_EQ(calibrated.code, 0);
    expectMajorsWithin(calibrated, unknown, 0.02);
    for (std::size_t i = 0; i < analytes.size(); ++i) {
        EXPECT_EQ(calibrated.rsd[i], calibrated.rsdCopy[i]);
        EXPECT_GE(calibrated.uncertainty[i], 0.01f);
    }
}

struct Calibration {
    int32_t code = 0;
    std::vector<float> coefficients, uncertainty;
    std::string report;
};

Calibration calibrate(const std::vector<float>& counts, const std::vector<int32_t>& z,
                      const std::vector<float>& fractions) {
    const int32_t n = static_cast<int32_t>(z.size());
    const std::vector<float> uncertaintyIn(z.size(), 0.01f);
    std::vector<float> background(counts.size()), fitted(counts.size()), lineSums(z.size()),
        rsd(z.size());
    Calibration c{0, std::vector<float>(z.size()), std::vector<float>(z.size()), {}};
    ::testing::internal::CaptureStdout();
    c.code =
        stdQuant(static_cast<int32_t>(counts.size()), counts.data(), 0, 0.0f,
                 steelSettings(1).energyGainEv, steelSettings(1).intensityScale, background.data(),
                 &n, z.data(), nullptr, fractions.data(), uncertaintyIn.data(), lineSums.data(),
                 rsd.data(), c.coefficients.data(), c.uncertainty.data(), fitted.data());
    c.report = ::testing::internal::GetCapturedStdout();
    return c;
}

TEST(SteelEndToEnd, AnUnidentifiedElementListedTwiceIsModelledOnceWithItsLastFraction) {
    auto conditions = assay::testing::steelProbeConditions();
    ASSERT_EQ(condQuant(conditions.data()), 0);
    const std::vector<float> counts = steelSpectrum(assay::testing::steelStandard(), 11);
    const Calibration once =
        calibrate(counts, {24, 25, 26, 28, 8}, {0.18f, 0.016f, 0.65f, 0.12f, 0.10f});
    const Calibration twice =
        calibrate(counts, {24, 25, 26, 28, 8, 8}, {0.18f, 0.016f, 0.65f, 0.12f, 0.05f, 0.10f});
    ASSERT_EQ(once.code, 0);
    ASSERT_EQ(twice.code, 0);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(twice.coefficients[i], once.coefficients[i]) << "element " << i;
    EXPECT_EQ(twice.report, once.report);
    EXPECT_NE(once.report.find("matrix 10    total"), std::string::npos) << once.report;
}

TEST(SteelEndToEnd, StandardlessUncertaintyIsTheDoubleFormulaOfTheReturnedRsd) {
    // With an empty store the total uncertainty is sqrt(rsd^2 + 0.0001), formed
    // in double and rounded once.
    auto conditions = assay::testing::steelProbeConditions();
    ASSERT_EQ(condQuant(conditions.data()), 0);
    const float scale = steelSettings(1).intensityScale;
    const Sample unknown = assay::testing::steelUnknown();
    const std::vector<int32_t> analytes(unknown.z.begin(), unknown.z.end());
    int checked = 0;
    for (std::uint32_t seed : {12u, 13u, 14u, 15u}) {
        const std::vector<float> counts = steelSpectrum(unknown, seed);
        const SpecIdOutput id = identify(counts, scale);
        ASSERT_EQ(id.code, 0);
        const QuantOutput q = quantify(counts, id.background, analytes, scale);
        ASSERT_EQ(q.code, 0);
        for (std::size_t i = 0; i < analytes.size(); ++i, ++checked) {
            const double rsd = q.rsd[i];
            EXPECT_EQ(q.uncertainty[i], static_cast<float>(std::sqrt(rsd * rsd + 0.0001)))
                << "seed " << seed << " Z " << analytes[i];
        }
    }
    EXPECT_EQ(checked, 24);
}

}  // namespace
