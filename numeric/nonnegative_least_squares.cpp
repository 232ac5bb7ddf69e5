#include "numeric/nonnegative_least_squares.h"

#include <algorithm>
#include <cmath>

namespace assay {

namespace {

// Solves G_PP z = b_P on the passive set P by Cholesky; variables whose pivot
// vanishes (a column with no weight or one repeating another) are set to 0.
void solvePassive(std::span<const double> gram, std::span<const double> b, std::size_t m,
                  const std::vector<int>& p, std::vector<double>& z, NonNegativeWorkspace& w) {
    const std::size_t k = p.size();
    w.factor.assign(k * k, 0.0);
    w.rhs.assign(k, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double s = gram[static_cast<std::size_t>(p[i]) * m + static_cast<std::size_t>(p[j])];
            for (std::size_t q = 0; q < j; ++q) s -= w.factor[i * k + q] * w.factor[j * k + q];
            if (i == j) {
                const double scale = gram[static_cast<std::size_t>(p[i]) * m +
                                          static_cast<std::size_t>(p[i])];
                w.factor[i * k + i] = s > 1e-12 * scale && s > 0.0 ? std::sqrt(s) : 0.0;
            } else {
                w.factor[i * k + j] = w.factor[j * k + j] > 0.0 ? s / w.factor[j * k + j] : 0.0;
            }
        }
    }
    for (std::size_t i = 0; i < k; ++i) {
        double s = b[static_cast<std::size_t>(p[i])];
        for (std::size_t q = 0; q < i; ++q) s -= w.factor[i * k + q] * w.rhs[q];
        w.rhs[i] = w.factor[i * k + i] > 0.0 ? s / w.factor[i * k + i] : 0.0;
    }
    for (std::size_t i = k; i-- > 0;) {
        double s = w.rhs[i];
        for (std::size_t q = i + 1; q < k; ++q) s -= w.factor[q * k + i] * w.rhs[q];
        w.rhs[i] = w.factor[i * k + i] > 0.0 ? s / w.factor[i * k + i] : 0.0;
    }
    std::fill(z.begin(), z.end(), 0.0);
    for (std::size_t i = 0; i < k; ++i) z[static_cast<std::size_t>(p[i])] = w.rhs[i];
}

}  // namespace

int solveNonNegative(std::span<const double> gram, std::span<const double> b,
                     std::span<const unsigned char> use, std::vector<double>& x,
                     NonNegativeWorkspace& w, std::span<const double> start) {
    const std::size_t m = b.size();
    if (gram.size() != m * m || (!use.empty() && use.size() != m) ||
        (!start.empty() && start.size() != m))
        return -1;
    const auto usable = [&](std::size_t i) { return use.empty() || use[i] != 0; };
    x.assign(m, 0.0);
    w.passive.assign(m, 0);
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (usable(i) && start[i] > 0.0 && std::isfinite(start[i])) {
            x[i] = start[i];
            w.passive[i] = 1;
        }
    }
    w.gradient.resize(m);
    w.trial.resize(m);
    double largestDiagonal = 0.0;
    for (std::size_t i = 0; i < m; ++i) largestDiagonal = std::max(largestDiagonal, gram[i * m + i]);
    const double tolerance = 1e-10 * std::max(largestDiagonal, 1e-300);
    const int maxIterations = 3 * static_cast<int>(m) + 10;

    // Steps towards the unconstrained optimum on the passive set, stopping where a
    // variable would turn negative and dropping it, until the optimum is feasible.
    const auto settle = [&] {
        for (int inner = 0; inner <= static_cast<int>(m); ++inner) {
            w.indices.clear();
            for (std::size_t i = 0; i < m; ++i)
                if (w.passive[i]) w.indices.push_back(static_cast<int>(i));
            solvePassive(gram, b, m, w.indices, w.trial, w);
            bool feasible = true;
            double alpha = 1.0;
            std::size_t blocking = m;
            for (int i : w.indices) {
                const auto u = static_cast<std::size_t>(i);
                if (w.trial[u] > 0.0) continue;
                feasible = false;
                const double denominator = x[u] - w.trial[u];
                const double step = denominator > 0.0 ? x[u] / denominator : 0.0;
                if (blocking == m || step < alpha) {
                    alpha = step;
                    blocking = u;
                }
            }
            if (feasible) {
                for (int i : w.indices)
                    x[static_cast<std::size_t>(i)] = w.trial[static_cast<std::size_t>(i)];
                return;
            }
            for (int i : w.indices) {
                const auto u = static_cast<std::size_t>(i);
                x[u] += alpha * (w.trial[u] - x[u]);
                if (u == blocking || !(x[u] > 0.0)) {
                    x[u] = 0.0;
                    w.passive[u] = 0;
                }
            }
        }
    };
    if (!start.empty()) settle();

    int iterations = 0;
    for (; iterations < maxIterations; ++iterations) {
        // Gradient of the objective's negative half, b - Gx, over the non-zero x.
        w.indices.clear();
        for (std::size_t j = 0; j < m; ++j)
            if (x[j] != 0.0) w.indices.push_back(static_cast<int>(j));
        std::size_t best = m;
        double bestGradient = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            if (!usable(i) || w.passive[i] || !(gram[i * m + i] > 0.0)) continue;
            double g = b[i];
            for (int j : w.indices) g -= gram[i * m + static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
            w.gradient[i] = g;
            if (g > tolerance * std::sqrt(gram[i * m + i] / largestDiagonal) && g > bestGradient) {
                bestGradient = g;
                best = i;
            }
        }
        if (best == m) break;
        w.passive[best] = 1;
        settle();
    }
    return iterations;
}

double chiSquareOf(std::span<const double> gram, std::span<const double> b, double yWy,
                   std::span<const double> x) {
    const std::size_t m = b.size();
    double chi = yWy;
    for (std::size_t i = 0; i < m; ++i) {
        if (x[i] == 0.0) continue;
        chi -= 2.0 * x[i] * b[i];
        for (std::size_t j = 0; j < m; ++j) chi += x[i] * gram[i * m + j] * x[j];
    }
    return chi;
}

}  // namespace assay
