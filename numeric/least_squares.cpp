#include "numeric/least_squares.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace assay {

int luDecompose(double* matrix, int m, int* permutation, double& parity, int stride) {
    auto at = [&](int i, int j) -> double& {
        return matrix[static_cast<std::ptrdiff_t>(i) * stride + j];
    };
    std::vector<double> scale(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
        double big = 0.0;
        for (int j = 0; j < m; ++j) big = std::max(big, std::fabs(at(i, j)));
        if (big == 0.0) return -1;
        scale[static_cast<std::size_t>(i)] = 1.0 / big;
    }
    parity = 1.0;
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < j; ++i) {
            double sum = at(i, j);
            for (int k = 0; k < i; ++k) sum -= at(i, k) * at(k, j);
            at(i, j) = sum;
        }
        double big = 0.0;
        int pivot = j;
        for (int i = j; i < m; ++i) {
            double sum = at(i, j);
            for (int k = 0; k < j; ++k) sum -= at(i, k) * at(k, j);
            at(i, j) = sum;
            const double figure = scale[static_cast<std::size_t>(i)] * std::fabs(sum);
            if (figure >= big) {
                big = figure;
                pivot = i;
            }
        }
        if (pivot != j) {
            for (int k = 0; k < m; ++k) std::swap(at(pivot, k), at(j, k));
            parity = -parity;
            scale[static_cast<std::size_t>(pivot)] = scale[static_cast<std::size_t>(j)];
        }
        permutation[j] = pivot;
        if (at(j, j) == 0.0) at(j, j) = 1e-30;
        if (j < m - 1) {
            const double inverse = 1.0 / at(j, j);
            for (int i = j + 1; i < m; ++i) at(i, j) *= inverse;
        }
    }
    return 0;
}

void luSolve(const double* matrix, int m, const int* permutation, double* b, int stride) {
    auto at = [&](int i, int j) { return matrix[static_cast<std::ptrdiff_t>(i) * stride + j]; };
    int firstNonZero = -1;
    for (int i = 0; i < m; ++i) {
        const int p = permutation[i];
        double sum = b[p];
        b[p] = b[i];
        if (firstNonZero >= 0) {
            for (int k = firstNonZero; k < i; ++k) sum -= at(i, k) * b[k];
        } else if (sum != 0.0) {
            firstNonZero = i;
        }
        b[i] = sum;
    }
    for (int i = m - 1; i >= 0; --i) {
        double sum = b[i];
        for (int k = i + 1; k < m; ++k) sum -= at(i, k) * b[k];
        b[i] = sum / at(i, i);
    }
}

int linearFit(const std::vector<float>& y, const std::vector<float>& sigma, std::vector<float>& a,
              std::vector<float>& var, float& chi2, const std::vector<float>& X, int stride) {
    const int m = static_cast<int>(a.size());
    const std::size_t n = y.size();
    const auto um = static_cast<std::size_t>(m);
    auto basis = [&](int k, std::size_t j) {
        return static_cast<double>(X[static_cast<std::size_t>(k) * static_cast<std::size_t>(stride) + j]);
    };

    std::vector<double> alpha(um * um, 0.0);
    std::vector<double> beta(um, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        const double s = sigma[j];
        const double w = 1.0 / (s * s);
        for (int l = 0; l < m; ++l) {
            const double t = w * basis(l, j);
            if (t == 0.0) continue;  // most basis vectors vanish on most points
            double* row = &alpha[static_cast<std::size_t>(l) * um];
            for (int k = 0; k <= l; ++k) row[k] += t * basis(k, j);
            beta[static_cast<std::size_t>(l)] += y[j] * t;
        }
    }
    for (int l = 0; l < m; ++l) {
        for (int k = 0; k < l; ++k) alpha[static_cast<std::size_t>(k) * um + static_cast<std::size_t>(l)] = alpha[static_cast<std::size_t>(l) * um + static_cast<std::size_t>(k)];
    }

    std::vector<int> permutation(um);
    double parity = 1.0;
    if (luDecompose(alpha.data(), m, permutation.data(), parity, m) != 0) return -1;
    luSolve(alpha.data(), m, permutation.data(), beta.data(), m);

    double chiSum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        double model = 0.0;
        for (int k = 0; k < m; ++k) model += beta[static_cast<std::size_t>(k)] * basis(k, j);
        const double r = (y[j] - model) / sigma[j];
        chiSum += r * r;
    }

    std::vector<float> variances(um);
    std::vector<double> unit(um);
    for (int k = 0; k < m; ++k) {
        std::fill(unit.begin(), unit.end(), 0.0);
        unit[static_cast<std::size_t>(k)] = 1.0;
        luSolve(alpha.data(), m, permutation.data(), unit.data(), m);
        variances[static_cast<std::size_t>(k)] = static_cast<float>(unit[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < m; ++k) a[static_cast<std::size_t>(k)] = static_cast<float>(beta[static_cast<std::size_t>(k)]);
    var = std::move(variances);
    chi2 = static_cast<float>(chiSum);
    return 0;
}

}  // namespace assay
