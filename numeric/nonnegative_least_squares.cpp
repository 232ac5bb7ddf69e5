#include "numeric/nonnegative_least_squares.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace assay {

namespace {

// Whether a held variable with this gradient (b - Gx) would enter the passive
// set: above a tolerance scaled by the largest diagonal and its own.
struct EnteringTest {
    double largestDiagonal = 0.0, tolerance = 0.0;

    EnteringTest(std::span<const double> gram, std::size_t m) {
        for (std::size_t i = 0; i < m; ++i)
            largestDiagonal = std::max(largestDiagonal, gram[i * m + i]);
        tolerance = 1e-10 * std::max(largestDiagonal, 1e-300);
    }
    bool enters(double gradient, double diagonal) const {
        return gradient > tolerance * std::sqrt(diagonal / largestDiagonal);
    }
};

// The Cholesky factor of G on the passive set, its rows in w.order (the order
// the variables entered), stride m. Rows before w.validRows are kept: a
// variable that enters adds one row, one that leaves recomputes the rows after
// it. A vanishing pivot (a column with no weight or one repeating another) is 0.
void factorRows(std::span<const double> gram, std::size_t m, NonNegativeWorkspace& w) {
    const std::vector<int>& p = w.order;
    const std::size_t k = p.size();
    for (std::size_t i = w.validRows; i < k; ++i) {
        const auto pi = static_cast<std::size_t>(p[i]);
        for (std::size_t j = 0; j <= i; ++j) {
            double s = gram[pi * m + static_cast<std::size_t>(p[j])];
            for (std::size_t q = 0; q < j; ++q) s -= w.factor[i * m + q] * w.factor[j * m + q];
            if (i == j) {
                const double scale = gram[pi * m + pi];
                w.factor[i * m + i] = s > 1e-12 * scale && s > 0.0 ? std::sqrt(s) : 0.0;
            } else {
                w.factor[i * m + j] = w.factor[j * m + j] > 0.0 ? s / w.factor[j * m + j] : 0.0;
            }
        }
    }
    w.validRows = k;
}

// Solves G_PP z = b_P on the passive set by the factor; z is 0 elsewhere.
void solvePassive(std::span<const double> gram, std::span<const double> b, std::size_t m,
                  std::vector<double>& z, NonNegativeWorkspace& w) {
    factorRows(gram, m, w);
    const std::vector<int>& p = w.order;
    const std::size_t k = p.size();
    w.rhs.assign(k, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        double s = b[static_cast<std::size_t>(p[i])];
        for (std::size_t q = 0; q < i; ++q) s -= w.factor[i * m + q] * w.rhs[q];
        w.rhs[i] = w.factor[i * m + i] > 0.0 ? s / w.factor[i * m + i] : 0.0;
    }
    for (std::size_t i = k; i-- > 0;) {
        double s = w.rhs[i];
        for (std::size_t q = i + 1; q < k; ++q) s -= w.factor[q * m + i] * w.rhs[q];
        w.rhs[i] = w.factor[i * m + i] > 0.0 ? s / w.factor[i * m + i] : 0.0;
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
    w.factor.resize(m * m);
    w.order.clear();
    for (std::size_t i = 0; i < m; ++i)
        if (w.passive[i]) w.order.push_back(static_cast<int>(i));
    w.validRows = 0;
    const EnteringTest entering(gram, m);
    const int maxIterations = 3 * static_cast<int>(m) + 10;

    // Steps towards the unconstrained optimum on the passive set, stopping where a
    // variable would turn negative and dropping it, until the optimum is feasible.
    const auto settle = [&] {
        for (int inner = 0; inner <= static_cast<int>(m); ++inner) {
            solvePassive(gram, b, m, w.trial, w);
            bool feasible = true;
            double alpha = 1.0;
            std::size_t blocking = m;
            for (int i : w.order) {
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
                for (int i : w.order)
                    x[static_cast<std::size_t>(i)] = w.trial[static_cast<std::size_t>(i)];
                return;
            }
            for (int i : w.order) {
                const auto u = static_cast<std::size_t>(i);
                x[u] += alpha * (w.trial[u] - x[u]);
                if (u == blocking || !(x[u] > 0.0)) {
                    x[u] = 0.0;
                    w.passive[u] = 0;
                }
            }
            // The variables that left take their rows and all after them out of the factor.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < w.order.size(); ++i) {
                if (w.passive[static_cast<std::size_t>(w.order[i])]) {
                    w.order[kept++] = w.order[i];
                } else {
                    w.validRows = std::min(w.validRows, i);
                }
            }
            w.order.resize(kept);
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
            if (entering.enters(g, gram[i * m + i]) && g > bestGradient) {
                bestGradient = g;
                best = i;
            }
        }
        if (best == m) break;
        w.passive[best] = 1;
        w.order.push_back(static_cast<int>(best));
        settle();
    }
    return iterations;
}

bool prepareRemovals(std::span<const double> gram, std::span<const double> x, RemovalProbe& probe) {
    const std::size_t m = x.size();
    probe.usable = false;
    probe.passive.clear();
    probe.slot.assign(m, -1);
    if (gram.size() != m * m) return false;
    for (std::size_t i = 0; i < m; ++i) {
        if (x[i] > 0.0) {
            probe.slot[i] = static_cast<int>(probe.passive.size());
            probe.passive.push_back(static_cast<int>(i));
        }
    }
    const std::size_t k = probe.passive.size();
    std::vector<double>& l = probe.factor;
    l.assign(k * k, 0.0);
    // Cholesky G_PP = L L', refusing pivots the solver would have zeroed.
    for (std::size_t i = 0; i < k; ++i) {
        const std::size_t pi = static_cast<std::size_t>(probe.passive[i]);
        for (std::size_t j = 0; j <= i; ++j) {
            double s = gram[pi * m + static_cast<std::size_t>(probe.passive[j])];
            for (std::size_t q = 0; q < j; ++q) s -= l[i * k + q] * l[j * k + q];
            if (i == j) {
                if (!(s > 1e-12 * gram[pi * m + pi])) return false;
                l[i * k + i] = std::sqrt(s);
            } else {
                l[i * k + j] = s / l[j * k + j];
            }
        }
    }
    // Inverse = L'^-1 L^-1, column by column from the unit vectors.
    probe.inverse.assign(k * k, 0.0);
    std::vector<double>& inv = probe.inverse;
    for (std::size_t c = 0; c < k; ++c) {
        // Forward: L u = e_c, u kept in column c of inv (rows c.. are non-zero).
        for (std::size_t i = c; i < k; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (std::size_t q = c; q < i; ++q) s -= l[i * k + q] * inv[q * k + c];
            inv[i * k + c] = s / l[i * k + i];
        }
        // Backward: L' v = u.
        for (std::size_t i = k; i-- > 0;) {
            double s = inv[i * k + c];
            for (std::size_t q = i + 1; q < k; ++q) s -= l[q * k + i] * inv[q * k + c];
            inv[i * k + c] = s / l[i * k + i];
        }
    }
    probe.usable = true;
    return true;
}

double removalRise(std::span<const double> gram, std::span<const double> b,
                   std::span<const unsigned char> use, std::span<const double> x,
                   std::span<const std::size_t> drop, const RemovalProbe& probe,
                   std::vector<double>& trial) {
    const std::size_t m = x.size();
    const std::size_t k = probe.passive.size();
    const std::size_t d = drop.size();
    if (!probe.usable || d == 0 || d > kMaxRemovals || probe.slot.size() != m) return -1.0;
    std::array<std::size_t, kMaxRemovals> s{};
    for (std::size_t i = 0; i < d; ++i) {
        if (drop[i] >= m || probe.slot[drop[i]] < 0) return -1.0;
        s[i] = static_cast<std::size_t>(probe.slot[drop[i]]);
    }
    const std::vector<double>& inv = probe.inverse;
    // t = (inv_SS)^-1 x_S: the multipliers that hold the dropped variables at 0,
    // by Gaussian elimination with partial pivoting on the d x d block.
    std::array<double, kMaxRemovals * kMaxRemovals> a{};
    std::array<double, kMaxRemovals> t{};
    for (std::size_t i = 0; i < d; ++i) {
        for (std::size_t j = 0; j < d; ++j) a[i * d + j] = inv[s[i] * k + s[j]];
        t[i] = x[drop[i]];
    }
    double scale = 0.0;
    for (std::size_t i = 0; i < d; ++i) scale = std::max(scale, std::fabs(a[i * d + i]));
    if (!(scale > 0.0)) return -1.0;
    for (std::size_t c = 0; c < d; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < d; ++r)
            if (std::fabs(a[r * d + c]) > std::fabs(a[pivot * d + c])) pivot = r;
        if (!(std::fabs(a[pivot * d + c]) > 1e-12 * scale)) return -1.0;
        if (pivot != c) {
            for (std::size_t j = 0; j < d; ++j) std::swap(a[c * d + j], a[pivot * d + j]);
            std::swap(t[c], t[pivot]);
        }
        for (std::size_t r = c + 1; r < d; ++r) {
            const double f = a[r * d + c] / a[c * d + c];
            for (std::size_t j = c; j < d; ++j) a[r * d + j] -= f * a[c * d + j];
            t[r] -= f * t[c];
        }
    }
    for (std::size_t c = d; c-- > 0;) {
        for (std::size_t j = c + 1; j < d; ++j) t[c] -= a[c * d + j] * t[j];
        t[c] /= a[c * d + c];
    }
    trial.assign(m, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        const auto v = static_cast<std::size_t>(probe.passive[i]);
        double value = x[v];
        for (std::size_t j = 0; j < d; ++j) value -= inv[i * k + s[j]] * t[j];
        trial[v] = value;
    }
    double rise = 0.0;
    for (std::size_t j = 0; j < d; ++j) {
        rise += x[drop[j]] * t[j];
        trial[drop[j]] = 0.0;
    }
    const auto dropped = [&](std::size_t v) {
        return std::find(drop.begin(), drop.end(), v) != drop.end();
    };
    for (std::size_t i = 0; i < k; ++i) {
        const auto v = static_cast<std::size_t>(probe.passive[i]);
        if (dropped(v)) continue;
        if (!(trial[v] > 0.0)) return -1.0;
    }
    // No variable outside would enter: the same gradient test as the solver's.
    const EnteringTest entering(gram, m);
    for (std::size_t i = 0; i < m; ++i) {
        if (probe.slot[i] >= 0 || (!use.empty() && use[i] == 0) || !(gram[i * m + i] > 0.0))
            continue;
        double g = b[i];
        for (std::size_t q = 0; q < k; ++q) {
            const auto v = static_cast<std::size_t>(probe.passive[q]);
            g -= gram[i * m + v] * trial[v];
        }
        if (entering.enters(g, gram[i * m + i])) return -1.0;
    }
    return std::max(rise, 0.0);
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
