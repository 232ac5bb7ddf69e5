#include "spectrum/smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace assay {
namespace {

TEST(SmoothSavitzkyGolay, ImpulseGivesTheFivePointCoefficients) {
    std::vector<float> impulse(11, 0.0f), out(11, -1.0f);
    impulse[5] = 105.0f;
    smoothSavitzkyGolay(impulse, out, 0, 10, 5);
    const std::vector<float> expected{0, 0, 0, -9, 36, 51, 36, -9, 0, 0, 0};
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

// The quadratic filter is exact for polynomials up to cubic away from the range
// ends, and for constants everywhere (the clamped ends read a constant too).
TEST(SmoothSavitzkyGolay, KeepsConstantsEverywhereAndCubicsInside) {
    for (int width : {3, 4, 5, 9, 17, 41, 60}) {
        const int m = std::min(width, 41) / 2;
        const int n = 2 * m + 30;
        std::vector<float> flat(static_cast<std::size_t>(n), 37.25f),
            cubic(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double x = i - n / 2;
            cubic[static_cast<std::size_t>(i)] =
                static_cast<float>(500 + 3 * x - 0.5 * x * x + 0.01 * x * x * x);
        }
        std::vector<float> smoothFlat(flat.size()), smoothCubic(cubic.size());
        smoothSavitzkyGolay(flat, smoothFlat, 0, n - 1, width);
        smoothSavitzkyGolay(cubic, smoothCubic, 0, n - 1, width);
        for (int i = 0; i < n; ++i) {
            const auto u = static_cast<std::size_t>(i);
            EXPECT_NEAR(smoothFlat[u], 37.25f, 1e-4f) << "width " << width << " channel " << i;
            if (i >= m && i < n - m) {
                EXPECT_NEAR(smoothCubic[u], cubic[u], 2e-3f * std::fabs(cubic[u]) + 1e-3f)
                    << "width " << width << " channel " << i;
            }
        }
    }
}

TEST(SmoothSavitzkyGolay, WidthsBelowThreeCopyTheRange) {
    const std::vector<float> input{5, -2, 9, 1e6f, 0.25f, 7};
    for (int width : {-100, -1, 0, 1, 2}) {
        std::vector<float> out(input.size(), 0.0f);
        smoothSavitzkyGolay(input, out, 0, 5, width);
        EXPECT_EQ(out, input) << "width " << width;
    }
}

// Only the range is written, and channels beyond it are never read: the end
// channel stands in for them.
TEST(SmoothSavitzkyGolay, RangeEndsReadTheEndChannel) {
    const float sentinel = 1e30f;
    std::vector<float> input{sentinel, 10, 20, 40, 80, 160, sentinel};
    std::vector<float> out(input.size(), -7.0f);
    smoothSavitzkyGolay(input, out, 1, 5, 5);
    EXPECT_EQ(out[0], -7.0f);
    EXPECT_EQ(out[6], -7.0f);
    // Channel 1 sees (10, 10, 10, 20, 40); channel 5 sees (40, 80, 160, 160, 160).
    EXPECT_FLOAT_EQ(out[1], (-9 * 10 + 36 * 10 + 51 * 10 + 36 * 20 - 9 * 40) / 105.0f);
    EXPECT_FLOAT_EQ(out[5], (-9 * 40 + 36 * 80 + 51 * 160 + 36 * 160 - 9 * 160) / 105.0f);
}

TEST(SmoothSavitzkyGolay, SameVectorInAndOutMatchesSeparateOutput) {
    std::vector<float> data{3, 8, 1, 9, 4, 4, 12, 0, 5, 6, 2, 7};
    std::vector<float> separate(data.size(), 0.0f);
    smoothSavitzkyGolay(data, separate, 2, 9, 7);
    const std::vector<float> original = data;
    smoothSavitzkyGolay(data, data, 2, 9, 7);
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(data[i], (i >= 2 && i <= 9) ? separate[i] : original[i]) << i;
    }
}

TEST(SmoothSavitzkyGolay, NonFiniteCountsReadAsZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> broken{1, 2, nan, 4, inf, 6, -inf, 8}, zeroed{1, 2, 0, 4, 0, 6, 0, 8};
    std::vector<float> a(8), b(8);
    smoothSavitzkyGolay(broken, a, 0, 7, 5);
    smoothSavitzkyGolay(zeroed, b, 0, 7, 5);
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace assay
