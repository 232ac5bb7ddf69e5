#include "spectrum/peak_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "synthetic_spectrum.h"

namespace assay {
namespace {

// The top-hat response summed directly, channel by channel: centre d channels
// +1, e channels left and e + 1 right -1.
double directResponse(const std::vector<float>& s, int e, int t) {
    double f = 0.0;
    for (int i = t - 2 * e; i <= t + 2 * e + 1; ++i)
        f += (i >= t - e && i <= t + e ? 1.0 : -1.0) * s[static_cast<std::size_t>(i)];
    return f;
}

double directVariance(const std::vector<float>& s, int e, int t) {
    double v = 0.0;
    for (int i = t - 2 * e; i <= t + 2 * e + 1; ++i) v += s[static_cast<std::size_t>(i)];
    return v;
}

int halfFilterWidth(int n, int w) {
    int d = (w / 2) * 2 + 1;
    if (d > n / 2) d = (n / 4) * 2 + 1;
    return std::max(d, 3) / 2;
}

// The whole search re-done by direct summation at every centre.
std::vector<int> directSearch(const std::vector<float>& s, int w, float k) {
    const int n = static_cast<int>(s.size());
    std::vector<int> found;
    if (n < 6) return found;
    const int e = halfFilterWidth(n, w);
    if (2 * e + 1 > n - 2 * e - 2) return found;
    const int first = 2 * e, last = n - 2 * e - 2;
    int previous = 0;
    for (int t = first; t < last; ++t) {
        const double f = directResponse(s, e, t);
        const double left = t == first ? 0.0 : directResponse(s, e, t - 1);
        const double right = directResponse(s, e, t + 1);
        if (f > 0 && f * f > double{k} * k * directVariance(s, e, t) && f > left && f > right &&
            left > 0 && right > 0 && t > previous + 2) {
            found.push_back(t);
            previous = t;
        }
    }
    return found;
}

TEST(FindPeakChannels, RunningSumsAgreeWithDirectSummation) {
    std::mt19937 rng(12345);
    for (int n : {6, 7, 8, 11, 12, 40, 257, 1000}) {
        for (int w : {-3, 0, 1, 2, 3, 4, 5, 9, 30, 1000, INT_MAX}) {
            std::vector<float> s(static_cast<std::size_t>(n));
            std::poisson_distribution<int> noise(200.0);
            for (float& c : s) c = static_cast<float>(noise(rng));
            for (int p = 0; p < n / 20 + 1; ++p) s[rng() % static_cast<unsigned>(n)] += 3000.0f;
            std::vector<int> found{-1, -2};  // must be replaced, not appended to
            findPeakChannels(s, w, 3.0f, found);
            EXPECT_EQ(found, directSearch(s, w, 3.0f)) << "n " << n << " w " << w;
        }
    }
}

TEST(FindPeakChannels, ShortOrFlatSpectraGiveNoCandidates) {
    for (int n = 0; n <= 6; ++n) {
        std::vector<float> spike(static_cast<std::size_t>(n), 10.0f);
        if (n > 2) spike[static_cast<std::size_t>(n / 2)] = 1e5f;
        std::vector<int> found{7};
        findPeakChannels(spike, 3, 3.0f, found);
        EXPECT_TRUE(found.empty()) << "n " << n;
    }
    std::vector<int> found;
    findPeakChannels(std::vector<float>(500, 1234.0f), 7, 3.0f, found);
    EXPECT_TRUE(found.empty());
}

TEST(FindPeakChannels, SingleGaussianGivesOneCandidateAtItsMaximum) {
    for (double centre : {100.0, 100.3, 100.5, 100.8}) {
        const std::vector<float> s = test::peaksOnBase(256, 100.0, {{centre, 3.0, 2000.0}});
        std::vector<int> found;
        findPeakChannels(s, 8, 3.0f, found);
        ASSERT_EQ(found.size(), 1u) << centre;
        EXPECT_LE(std::abs(found[0] - centre), 1.0) << centre;
    }
}

TEST(FindPeakChannels, BelowThresholdIsNotReported) {
    const std::vector<float> s = test::peaksOnBase(256, 1000.0, {{128, 3.0, 300.0}});
    std::vector<int> found;
    findPeakChannels(s, 8, 3.0f, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0], 128, 1);
    findPeakChannels(s, 8, 100.0f, found);  // F ~ 1500 against 100 sqrt(W) ~ 14000
    EXPECT_TRUE(found.empty());
}

// Two peaks whose response maxima are two channels apart: only the lower channel
// is reported. Three apart: both are.
TEST(FindPeakChannels, ReportedChannelsAreAtLeastThreeApart) {
    struct Case {
        double sigma, separation, secondHeight;
        int firstMax, secondMax;
    };
    for (const Case& c : {Case{0.6, 2.5, 1000.0, 31, 33}, Case{0.7, 3.0, 700.0, 30, 33}}) {
        std::vector<float> s = test::peaksOnBase(
            64, 100.0, {{30, c.sigma, 1000.0}, {30 + c.separation, c.sigma, c.secondHeight}});
        for (float& v : s) v = std::round(v);
        // Premise: the response has exactly these two significant local maxima.
        std::vector<int> maxima;
        for (int t = 3; t < 60; ++t) {
            const double f = directResponse(s, 1, t);
            if (f > directResponse(s, 1, t - 1) && f > directResponse(s, 1, t + 1) &&
                directResponse(s, 1, t - 1) > 0 && directResponse(s, 1, t + 1) > 0 &&
                f * f > 9 * directVariance(s, 1, t))
                maxima.push_back(t);
        }
        ASSERT_EQ(maxima, (std::vector<int>{c.firstMax, c.secondMax}));

        std::vector<int> found;
        findPeakChannels(s, 3, 3.0f, found);
        if (c.secondMax - c.firstMax == 2) {
            EXPECT_EQ(found, std::vector<int>{c.firstMax});
        } else {
            EXPECT_EQ(found, (std::vector<int>{c.firstMax, c.secondMax}));
        }
    }
}

}  // namespace
}  // namespace assay
