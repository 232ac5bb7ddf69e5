#include "numeric/least_squares.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace assay {

namespace {

constexpr std::size_t kPointBlock = 64;

// Whether any of the count floats is not zero (NaN counts as not zero). The sign
// bit aside, a float is zero exactly when all its bits are; OR-ing the bits lets
// the compiler vectorize the scan.
template <std::size_t Count>
bool anyNonZeroFixed(const float* values) {
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < Count; ++j) bits |= std::bit_cast<std::uint32_t>(values[j]);
    return (bits & 0x7fffffffu) != 0;
}

bool anyNonZero(const float* values, std::size_t count) {
    if (count == kPointBlock) return anyNonZeroFixed<kPointBlock>(values);
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < count; ++j) bits |= std::bit_cast<std::uint32_t>(values[j]);
    return (bits & 0x7fffffffu) != 0;
}

}  // namespace

bool luDecompose(double* matrix, int m, int* permutation, double& parity, int stride) {
    auto at = [&](int i, int j) -> double& {
        return matrix[static_cast<std::ptrdiff_t>(i) * stride + j];
    };
    std::vector<double> scale(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
        double big = 0.0;
        for (int j = 0; j < m; ++j) big = std::max(big, std::fabs(at(i, j)));
        if (big == 0.0) return false;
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
    return true;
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

bool linearFit(const std::vector<float>& y, const std::vector<float>& sigma, std::vector<float>& a,
              std::vector<float>& var, float& chi2, const std::vector<float>& X, int stride) {
    const int m = static_cast<int>(a.size());
    const std::size_t n = y.size();
    const auto um = static_cast<std::size_t>(m);
    const auto rowStride = static_cast<std::size_t>(stride);
    auto basis = [&](std::size_t k, std::size_t j) {
        return static_cast<double>(X[k * rowStride + j]);
    };

    std::vector<double> alpha(um * um, 0.0);
    std::vector<double> beta(um, 0.0);
    // Most basis vectors vanish on most points, and adding a zero product leaves
    // a sum as it is, so only the nonzero entries of a point enter the sums: the
    // sums, and so the results, are those over all entries. The points are taken
    // in blocks; a basis vector that is zero on a whole block (found by reading
    // its row sequentially) is not looked at point by point there.
    const std::size_t blockCount = (n + kPointBlock - 1) / kPointBlock;
    std::vector<unsigned char> blockUsed(um * blockCount,
                                         0);  // basis vector l not all zero on block b
    std::vector<std::size_t> blockRow(um);    // those of the current block
    std::vector<std::size_t> activeRow(um);   // ... and not zero at the point
    std::vector<double> activeValue(um);
    for (std::size_t blockStart = 0; blockStart < n; blockStart += kPointBlock) {
        const std::size_t blockEnd = std::min(n, blockStart + kPointBlock);
        std::size_t blockRowCount = 0;
        for (std::size_t l = 0; l < um; ++l) {
            const bool used =
                anyNonZero(X.data() + l * rowStride + blockStart, blockEnd - blockStart);
            blockUsed[l * blockCount + blockStart / kPointBlock] = used ? 1 : 0;
            blockRow[blockRowCount] = l;
            blockRowCount += used ? 1 : 0;
        }
        for (std::size_t j = blockStart; j < blockEnd; ++j) {
            const double s = sigma[j];
            const double w = 1.0 / (s * s);
            // Compacted without branches (a zero is overwritten by the next entry);
            // x * 0 is 0 for every finite x and NaN otherwise.
            std::size_t activeCount = 0;
            double nonFinite = w * 0.0;
            for (std::size_t b = 0; b < blockRowCount; ++b) {
                const std::size_t l = blockRow[b];
                const double x = basis(l, j);
                activeRow[activeCount] = l;
                activeValue[activeCount] = x;
                activeCount += x != 0.0 ? 1 : 0;
                nonFinite += x * 0.0;
            }
            if (nonFinite == 0.0) {
                for (std::size_t p = 0; p < activeCount; ++p) {
                    const double t = w * activeValue[p];
                    if (t == 0.0) continue;
                    const std::size_t l = activeRow[p];
                    double* row = &alpha[l * um];
                    for (std::size_t q = 0; q <= p; ++q) row[activeRow[q]] += t * activeValue[q];
                    beta[l] += y[j] * t;
                }
            } else {
                // An infinite weight or entry turns zero products into NaN: take
                // every entry, as the plain sums would.
                for (std::size_t l = 0; l < um; ++l) {
                    const double t = w * basis(l, j);
                    if (t == 0.0) continue;
                    double* row = &alpha[l * um];
                    for (std::size_t k = 0; k <= l; ++k) row[k] += t * basis(k, j);
                    beta[l] += y[j] * t;
                }
            }
        }
    }
    for (std::size_t l = 0; l < um; ++l) {
        for (std::size_t k = 0; k < l; ++k) alpha[k * um + l] = alpha[l * um + k];
    }

    std::vector<int> permutation(um);
    double parity = 1.0;
    if (!luDecompose(alpha.data(), m, permutation.data(), parity, m)) return false;
    luSolve(alpha.data(), m, permutation.data(), beta.data(), m);

    // The model of every point, built row after row (the same sums in the same
    // order as point after point, but reading the basis sequentially). A finite
    // coefficient times a zero entry adds nothing, so all-zero blocks are skipped.
    std::vector<double> model(n, 0.0);
    for (std::size_t k = 0; k < um; ++k) {
        const double coefficient = beta[k];
        const float* row = X.data() + k * rowStride;
        const bool finite = std::isfinite(coefficient);
        for (std::size_t b = 0; b < blockCount; ++b) {
            if (finite && blockUsed[k * blockCount + b] == 0) continue;
            const std::size_t blockEnd = std::min(n, (b + 1) * kPointBlock);
            for (std::size_t j = b * kPointBlock; j < blockEnd; ++j) {
                model[j] += coefficient * static_cast<double>(row[j]);
            }
        }
    }
    double chiSum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double r = (y[j] - model[j]) / sigma[j];
        chiSum += r * r;
    }

    std::vector<float> variances(um);
    std::vector<double> unit(um);
    for (std::size_t k = 0; k < um; ++k) {
        std::fill(unit.begin(), unit.end(), 0.0);
        unit[k] = 1.0;
        luSolve(alpha.data(), m, permutation.data(), unit.data(), m);
        variances[k] = static_cast<float>(unit[k]);
    }
    for (std::size_t k = 0; k < um; ++k) a[k] = static_cast<float>(beta[k]);
    var = std::move(variances);
    chi2 = static_cast<float>(chiSum);
    return true;
}

bool choleskyDecompose(double* matrix, int m) {
    const auto at = [&](int i, int j) -> double& {
        return matrix[static_cast<std::ptrdiff_t>(i) * m + j];
    };
    for (int j = 0; j < m; ++j) {
        double d = at(j, j);
        for (int k = 0; k < j; ++k) d -= at(j, k) * at(j, k);
        if (!(d > 0.0)) return false;
        const double pivot = std::sqrt(d);
        at(j, j) = pivot;
        for (int i = j + 1; i < m; ++i) {
            double s = at(i, j);
            for (int k = 0; k < j; ++k) s -= at(i, k) * at(j, k);
            at(i, j) = s / pivot;
        }
    }
    return true;
}

void choleskySolve(const double* factor, int m, double* b) {
    const auto at = [&](int i, int j) { return factor[static_cast<std::ptrdiff_t>(i) * m + j]; };
    for (int i = 0; i < m; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= at(i, k) * b[k];
        b[i] = s / at(i, i);
    }
    for (int i = m; i-- > 0;) {
        double s = b[i];
        for (int k = i + 1; k < m; ++k) s -= at(k, i) * b[k];
        b[i] = s / at(i, i);
    }
}

}  // namespace assay
