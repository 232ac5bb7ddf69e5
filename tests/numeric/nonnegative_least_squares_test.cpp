#include "numeric/nonnegative_least_squares.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace assay {
namespace {

// Normal equations of a fit of `columns` (each `rows` long, overlapping
// peaks as identification builds them) to y, unit weights.
struct Problem {
    std::size_t m = 0;
    std::vector<double> gram, b;
    double yy = 0.0;
};

Problem overlappingPeaks(std::size_t m, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> centre(0.0, 60.0), width(2.0, 6.0), amount(-0.5, 3.0);
    const std::size_t rows = 64;
    std::vector<double> a(m * rows), y(rows, 0.0);
    for (std::size_t k = 0; k < m; ++k) {
        const double c = centre(random), w = width(random), x = std::max(0.0, amount(random));
        for (std::size_t i = 0; i < rows; ++i) {
            const double d = (static_cast<double>(i) - c) / w;
            a[k * rows + i] = std::exp(-0.5 * d * d);
            y[i] += x * a[k * rows + i];
        }
    }
    std::normal_distribution<double> noise(0.0, 0.05);
    for (double& v : y) v += noise(random);
    Problem p{m, std::vector<double>(m * m), std::vector<double>(m), 0.0};
    for (std::size_t i = 0; i < rows; ++i) p.yy += y[i] * y[i];
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = 0; i < rows; ++i) p.b[j] += a[j * rows + i] * y[i];
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t i = 0; i < rows; ++i)
                p.gram[j * m + k] += a[j * rows + i] * a[k * rows + i];
    }
    return p;
}

TEST(NonNegativeLeastSquares, OptimumMeetsTheOptimalityConditions) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const Problem p = overlappingPeaks(8, seed);
        std::vector<double> x;
        NonNegativeWorkspace work;
        solveNonNegative(p.gram, p.b, {}, x, work);
        for (std::size_t i = 0; i < p.m; ++i) {
            double gradient = p.b[i];
            for (std::size_t j = 0; j < p.m; ++j) gradient -= p.gram[i * p.m + j] * x[j];
            ASSERT_GE(x[i], 0.0);
            // Positive variables sit at a stationary point, zero ones would only rise.
            if (x[i] > 0.0)
                EXPECT_NEAR(gradient, 0.0, 1e-8 * p.gram[i * p.m + i]) << seed << " " << i;
            else
                EXPECT_LE(gradient, 1e-8 * p.gram[i * p.m + i]) << seed << " " << i;
        }
    }
}

// A trial removal answers exactly what a full solve without the variables
// answers, or declines; it never answers wrongly. On these problems removals
// push other variables to 0 and let others enter, and it follows them all.
TEST(NonNegativeLeastSquares, RemovalRiseEqualsAFullSolveOrDeclines) {
    int answered = 0, declined = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const Problem p = overlappingPeaks(10, seed);
        std::vector<double> x, full, trial;
        NonNegativeWorkspace work;
        RemovalProbe probe;
        solveNonNegative(p.gram, p.b, {}, x, work);
        ASSERT_TRUE(prepareRemovals(p.gram, x, probe));
        const double chi = chiSquareOf(p.gram, p.b, p.yy, x);
        for (std::size_t k = 0; k < p.m; ++k) {
            if (!(x[k] > 0.0)) continue;
            for (std::size_t pair = k; pair < p.m; ++pair) {
                if (pair != k && !(x[pair] > 0.0)) continue;
                // One, two or (an element with its line families) three at once.
                std::array<std::size_t, 3> drop{k, pair, 0};
                std::size_t count = pair == k ? 1 : 2;
                const std::size_t third = (pair + 3) % p.m;
                if (count == 2 && third != k && third != pair && x[third] > 0.0)
                    drop[count++] = third;
                std::vector<unsigned char> use(p.m, 1);
                for (std::size_t d = 0; d < count; ++d) use[drop[d]] = 0;
                const std::optional<double> rise =
                    removalRise(p.gram, p.b, use, x, std::span(drop.data(), count), probe, trial);
                solveNonNegative(p.gram, p.b, use, full, work, x);
                const double fullRise = chiSquareOf(p.gram, p.b, p.yy, full) - chi;
                if (!rise) {
                    ++declined;
                    continue;
                }
                ++answered;
                EXPECT_NEAR(*rise, fullRise, 1e-9 * (1.0 + fullRise)) << seed << " " << k << " " << pair;
                for (std::size_t i = 0; i < p.m; ++i)
                    EXPECT_NEAR(trial[i], full[i], 1e-9 * (1.0 + std::fabs(full[i])));
            }
        }
    }
    EXPECT_GT(answered, 50);
    EXPECT_LT(declined, answered / 10);
}

TEST(NonNegativeLeastSquares, RemovalProbeRefusesWhatItCannotAnswer) {
    // Two identical columns: singular on the passive set when both are positive.
    const std::vector<double> gram{1, 1, 1, 1};
    const std::vector<double> x{0.5, 0.5};
    RemovalProbe probe;
    EXPECT_FALSE(prepareRemovals(gram, x, probe));
    std::vector<double> trial;
    const std::array<std::size_t, 1> drop{0};
    EXPECT_FALSE(removalRise(gram, std::vector<double>{1, 1}, {}, x, drop, probe, trial));

    // A variable at zero in x cannot be dropped by the probe.
    const std::vector<double> diagonal{1, 0, 0, 1}, atZero{1.0, 0.0};
    ASSERT_TRUE(prepareRemovals(diagonal, atZero, probe));
    const std::array<std::size_t, 1> zero{1};
    EXPECT_FALSE(removalRise(diagonal, std::vector<double>{1, -1}, {}, atZero, zero, probe, trial));
}

}  // namespace
}  // namespace assay
