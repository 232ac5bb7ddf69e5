#include "numeric/nonnegative_least_squares.h"

#include "base/failure.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "numeric/dot.h"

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
            const double s = gram[pi * m + static_cast<std::size_t>(p[j])] -
                             dot(&w.factor[i * m], &w.factor[j * m], j);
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
        const double s = b[static_cast<std::size_t>(p[i])] - dot(&w.factor[i * m], w.rhs.data(), i);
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

std::size_t solveNonNegative(std::span<const double> gram, std::span<const double> b,
                             std::span<const unsigned char> use, std::vector<double>& x,
                             NonNegativeWorkspace& w, std::span<const double> start) {
    const std::size_t m = b.size();
    if (gram.size() != m * m || (!use.empty() && use.size() != m) ||
        (!start.empty() && start.size() != m))
        throw Failure(ErrorKind::internalError,
                      "solveNonNegative: the normal matrix, use and start disagree with " +
                          std::to_string(m) + " variables");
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
            const double s = gram[pi * m + static_cast<std::size_t>(probe.passive[j])] -
                             dot(&l[i * k], &l[j * k], j);
            if (i == j) {
                if (!(s > 1e-12 * gram[pi * m + pi])) return false;
                l[i * k + i] = std::sqrt(s);
            } else {
                l[i * k + j] = s / l[j * k + j];
            }
        }
    }
    // Inverse = U U' with U = L^-1' (upper triangular), both found by dot
    // products of contiguous rows: U[j][i] = -(L[i][j..i) . U[j][j..i)) / L[i][i].
    std::vector<double>& u = probe.bordered;
    u.assign(k * k, 0.0);
    for (std::size_t j = 0; j < k; ++j) {
        u[j * k + j] = 1.0 / l[j * k + j];
        for (std::size_t i = j + 1; i < k; ++i)
            u[j * k + i] = -dot(&l[i * k + j], &u[j * k + j], i - j) / l[i * k + i];
    }
    probe.inverse.assign(k * k, 0.0);
    std::vector<double>& inv = probe.inverse;
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = i; j < k; ++j) {
            const double v = dot(&u[i * k + j], &u[j * k + j], k - j);
            inv[i * k + j] = v;
            inv[j * k + i] = v;
        }
    }
    probe.usable = true;
    return true;
}

namespace {

// Variables a trial removal may hold at 0 in all: those dropped and those the
// removal pushes to their bound.
constexpr std::size_t kMaxHeld = 2 * kMaxRemovals;

// Solves the d x d system a t = t in place by Gaussian elimination with partial
// pivoting; false when it is singular to working precision.
bool solveSmall(std::array<double, kMaxHeld * kMaxHeld>& a, std::array<double, kMaxHeld>& t,
                std::size_t d) {
    double scale = 0.0;
    for (std::size_t i = 0; i < d; ++i) scale = std::max(scale, std::fabs(a[i * d + i]));
    if (!(scale > 0.0)) return false;
    for (std::size_t c = 0; c < d; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < d; ++r)
            if (std::fabs(a[r * d + c]) > std::fabs(a[pivot * d + c])) pivot = r;
        if (!(std::fabs(a[pivot * d + c]) > 1e-12 * scale)) return false;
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
    return true;
}

}  // namespace

std::optional<double> removalRise(std::span<const double> gram, std::span<const double> b,
                   std::span<const unsigned char> use, std::span<const double> x,
                   std::span<const std::size_t> drop, RemovalProbe& probe,
                   std::vector<double>& trial) {
    const std::size_t m = x.size();
    const std::size_t k = probe.passive.size();
    const std::size_t dropCount = drop.size();
    if (!probe.usable || dropCount == 0 || dropCount > kMaxRemovals || probe.slot.size() != m ||
        b.size() != m || gram.size() != m * m || (!use.empty() && use.size() != m))
        return std::nullopt;
    // The optimum on Q = (P minus the held set H) plus the entered set E, from
    // A = inverse of G on P and x, the optimum on P (its gradient there is 0).
    // With W = A G_PE, S = G_EE - G_EP W, C = W restricted to the rows of H, the
    // multipliers lambda that hold H at 0 and the entered values z_E solve
    //   S z_E - C' lambda = g_E (the gradient b - Gx on E),
    //   C z_E + A_HH lambda = x_H,
    // and z_P = x_P - W z_E - A_PH lambda.
    std::array<std::size_t, kMaxHeld> held{}, entered{};
    std::size_t nH = 0, nE = 0;
    for (; nH < dropCount; ++nH) {
        if (drop[nH] >= m || probe.slot[drop[nH]] < 0) return std::nullopt;
        held[nH] = drop[nH];
    }
    const std::vector<double>& inv = probe.inverse;
    std::vector<double>& w = probe.bordered;  // column e of W at e * k
    w.resize(kMaxHeld * k);
    const auto slotOf = [&](std::size_t v) { return static_cast<std::size_t>(probe.slot[v]); };
    const auto contains = [](const auto& list, std::size_t n, std::size_t v) {
        return std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), v) !=
               list.begin() + static_cast<std::ptrdiff_t>(n);
    };
    const auto gradientAt = [&](std::size_t v, std::span<const double> z) {
        double g = b[v];
        for (std::size_t q = 0; q < k; ++q) {
            const auto u = static_cast<std::size_t>(probe.passive[q]);
            g -= gram[v * m + u] * z[u];
        }
        for (std::size_t e = 0; e < nE; ++e) g -= gram[v * m + entered[e]] * z[entered[e]];
        return g;
    };
    const auto usable = [&](std::size_t v) {
        return (use.empty() || use[v] != 0) && gram[v * m + v] > 0.0;
    };
    const EnteringTest entering(gram, m);
    trial.assign(m, 0.0);
    for (int step = 0; step < 4 * static_cast<int>(kMaxHeld); ++step) {
        const std::size_t n = nE + nH;
        if (n > kMaxHeld) return std::nullopt;
        std::array<double, kMaxHeld * kMaxHeld> a{};
        std::array<double, kMaxHeld> r{};
        for (std::size_t e = 0; e < nE; ++e) {
            const double* we = &w[e * k];
            for (std::size_t f = 0; f < nE; ++f) {
                double sum = gram[entered[e] * m + entered[f]];
                for (std::size_t q = 0; q < k; ++q)
                    sum -= gram[entered[e] * m + static_cast<std::size_t>(probe.passive[q])] *
                           w[f * k + q];
                a[e * n + f] = sum;
            }
            for (std::size_t h = 0; h < nH; ++h) {
                a[e * n + nE + h] = -we[slotOf(held[h])];
                a[(nE + h) * n + e] = we[slotOf(held[h])];
            }
            r[e] = gradientAt(entered[e], x);
        }
        for (std::size_t h = 0; h < nH; ++h) {
            for (std::size_t g = 0; g < nH; ++g)
                a[(nE + h) * n + nE + g] = inv[slotOf(held[h]) * k + slotOf(held[g])];
            r[nE + h] = x[held[h]];
        }
        if (!solveSmall(a, r, n)) return std::nullopt;
        for (std::size_t q = 0; q < k; ++q) {
            double value = x[static_cast<std::size_t>(probe.passive[q])];
            for (std::size_t e = 0; e < nE; ++e) value -= w[e * k + q] * r[e];
            for (std::size_t h = 0; h < nH; ++h) value -= inv[q * k + slotOf(held[h])] * r[nE + h];
            trial[static_cast<std::size_t>(probe.passive[q])] = value;
        }
        for (std::size_t h = 0; h < nH; ++h) trial[held[h]] = 0.0;
        for (std::size_t e = 0; e < nE; ++e) trial[entered[e]] = r[e];
        // Passive variables pushed below 0 are held at 0 as well, entered ones
        // that fall to 0 leave again, as the solver would do.
        bool changed = false;
        for (std::size_t q = 0; q < k; ++q) {
            const auto v = static_cast<std::size_t>(probe.passive[q]);
            if (trial[v] > 0.0 || contains(held, nH, v)) continue;
            if (nH + nE == kMaxHeld) return std::nullopt;
            held[nH++] = v;
            changed = true;
        }
        for (std::size_t e = 0; e < nE;) {
            if (trial[entered[e]] > 0.0) {
                ++e;
                continue;
            }
            trial[entered[e]] = 0.0;
            for (std::size_t f = e; f + 1 < nE; ++f) {
                entered[f] = entered[f + 1];
                std::copy_n(&w[(f + 1) * k], k, &w[f * k]);
            }
            --nE;
            changed = true;
        }
        if (changed) continue;
        // Optimal unless a variable at 0 (outside P, or held beside the dropped
        // ones) would enter: then the strongest enters, as in the solver.
        std::size_t best = m;
        double bestGradient = 0.0;
        for (std::size_t v = 0; v < m; ++v) {
            const bool atZero = probe.slot[v] < 0 ? !contains(entered, nE, v)
                                                  : contains(held, nH, v) && !contains(drop, dropCount, v);
            if (!atZero || !usable(v)) continue;
            const double g = gradientAt(v, trial);
            if (entering.enters(g, gram[v * m + v]) && g > bestGradient) {
                bestGradient = g;
                best = v;
            }
        }
        if (best == m) {
            // chi(z) - chi(x) = dz' G dz - 2 g_E' z_E, dz = z - x on P and E.
            double rise = 0.0;
            for (std::size_t e = 0; e < nE; ++e) rise -= 2.0 * gradientAt(entered[e], x) * trial[entered[e]];
            const auto dz = [&](std::size_t v) { return trial[v] - x[v]; };
            for (std::size_t q = 0; q < k + nE; ++q) {
                const std::size_t u = q < k ? static_cast<std::size_t>(probe.passive[q]) : entered[q - k];
                double row = 0.0;
                for (std::size_t t = 0; t < k + nE; ++t) {
                    const std::size_t v =
                        t < k ? static_cast<std::size_t>(probe.passive[t]) : entered[t - k];
                    row += gram[u * m + v] * dz(v);
                }
                rise += dz(u) * row;
            }
            return std::max(rise, 0.0);
        }
        if (probe.slot[best] >= 0) {
            // A held passive variable returns: it is no longer held.
            const auto at = std::find(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(nH), best);
            std::copy(at + 1, held.begin() + static_cast<std::ptrdiff_t>(nH), at);
            --nH;
            continue;
        }
        if (nH + nE == kMaxHeld) return std::nullopt;
        // W's new column: A G_P,best.
        for (std::size_t q = 0; q < k; ++q) {
            double sum = 0.0;
            for (std::size_t t = 0; t < k; ++t)
                sum += inv[q * k + t] * gram[static_cast<std::size_t>(probe.passive[t]) * m + best];
            w[nE * k + q] = sum;
        }
        entered[nE++] = best;
    }
    return std::nullopt;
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
