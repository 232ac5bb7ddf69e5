#include "numeric/least_squares.h"

#include <gtest/gtest.h>

#include <vector>

namespace assay {
namespace {

TEST(LinearFit, ZeroBasisVectorIsSingularAndLeavesOutputs) {
    const std::vector<float> y{1, 2, 3}, sigma{1, 1, 1};
    const std::vector<float> X{1, 1, 1, 0, 0, 0};
    std::vector<float> a{7, 8}, var{9, 10};
    float chi2 = 11;
    EXPECT_FALSE(linearFit(y, sigma, a, var, chi2, X, 3));
    EXPECT_EQ(a, (std::vector<float>{7, 8}));
    EXPECT_EQ(var, (std::vector<float>{9, 10}));
    EXPECT_EQ(chi2, 11);
}

TEST(LinearFit, SingleBasisVectorClosedForm) {
    const std::vector<float> y{2, 3, 7}, sigma{1, 2, 0.5f}, X{1, 2, 3};
    double swxy = 0, swxx = 0;
    for (int j = 0; j < 3; ++j) {
        const double w = 1.0 / (sigma[j] * sigma[j]);
        swxy += w * X[j] * y[j];
        swxx += w * X[j] * X[j];
    }
    std::vector<float> a(1), var(1);
    float chi2 = 0;
    ASSERT_TRUE(linearFit(y, sigma, a, var, chi2, X, 3));
    EXPECT_FLOAT_EQ(a[0], static_cast<float>(swxy / swxx));
    EXPECT_FLOAT_EQ(var[0], static_cast<float>(1.0 / swxx));
}

TEST(LinearFit, ExactQuadraticIsRecovered) {
    std::vector<float> y, sigma, X(3 * 7);
    for (int j = 0; j < 7; ++j) {
        const float x = static_cast<float>(j) - 3.0f;
        y.push_back(5.0f - 2.0f * x + 0.5f * x * x);
        sigma.push_back(1.0f + 0.1f * static_cast<float>(j));
        X[j] = 1;
        X[7 + j] = x;
        X[14 + j] = x * x;
    }
    std::vector<float> a(3), var;
    float chi2 = -1;
    ASSERT_TRUE(linearFit(y, sigma, a, var, chi2, X, 7));
    EXPECT_NEAR(a[0], 5.0f, 1e-5);
    EXPECT_NEAR(a[1], -2.0f, 1e-5);
    EXPECT_NEAR(a[2], 0.5f, 1e-5);
    EXPECT_NEAR(chi2, 0.0f, 1e-9);
    ASSERT_EQ(var.size(), 3u);
    for (float v : var) EXPECT_GT(v, 0.0f);
}

TEST(LinearFit, NoBasisVectorsGivesChiSquareOfData) {
    const std::vector<float> y{3, 4}, sigma{1, 2}, X;
    std::vector<float> a, var;
    float chi2 = 0;
    ASSERT_TRUE(linearFit(y, sigma, a, var, chi2, X, 2));
    EXPECT_FLOAT_EQ(chi2, 9.0f + 4.0f);
}

TEST(LuSolver, SolvesAPermutedSystem) {
    // The zero leading entry forces a row exchange.
    double m[9] = {0, 2, 1, 1, 1, 1, 2, 1, 3};
    int perm[3];
    double parity = 0;
    ASSERT_TRUE(luDecompose(m, 3, perm, parity, 3));
    double b[3] = {5, 6, 13};  // solution (1, 1, 3)... checked below
    luSolve(m, 3, perm, b, 3);
    const double x0 = b[0], x1 = b[1], x2 = b[2];
    EXPECT_NEAR(0 * x0 + 2 * x1 + 1 * x2, 5, 1e-12);
    EXPECT_NEAR(1 * x0 + 1 * x1 + 1 * x2, 6, 1e-12);
    EXPECT_NEAR(2 * x0 + 1 * x1 + 3 * x2, 13, 1e-12);
    double zeroRow[4] = {1, 2, 0, 0};
    int perm2[2];
    EXPECT_FALSE(luDecompose(zeroRow, 2, perm2, parity, 2));
}

}  // namespace
}  // namespace assay
