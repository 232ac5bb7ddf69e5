#include "spectrum/line_ratio_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/text_error.h"
#include "numeric/least_squares.h"
#include "spectrum/amount_fit.h"

namespace assay {

namespace {

// The group with the lines of one part only: the other part's intensities 0.
LineGroup partOf(const LineGroup& group, bool beta, bool kShellAnalysed) {
    LineGroup part = group;
    for (int l = 0; l < group.lineCount; ++l) {
        if (isBetaLine(group, l, kShellAnalysed) != beta)
            part.lineIntensities[static_cast<std::size_t>(l)] = 0.0f;
    }
    return part;
}

double sumOf(const float* row, std::size_t n) {
    double total = 0.0;
    for (std::size_t k = 0; k < n; ++k) total += row[k];
    return total;
}

}  // namespace

bool isBetaLine(const LineGroup& group, int line, bool kShellAnalysed) {
    if (!kShellAnalysed) return group.edgeIndex == 1 || group.edgeIndex == 2;
    if (group.edgeIndex != 0 || line < 0) return false;
    const auto l = static_cast<std::size_t>(line);
    return l < group.outerLevels.size() && group.outerLevels[l].shell() >= 2;
}

int fitAmountsWithFreeRatios(const std::vector<float>& net, const std::vector<float>& background,
                             float energyOffsetEv, float energyGainEv,
                             const std::vector<int>& elementZ, const std::vector<LineGroup>& groups,
                             const XrayDetector& detector, const std::vector<bool>& freed,
                             float bound, std::vector<float>& fittedSpectrum,
                             std::vector<float>& amounts, std::vector<float>& variances,
                             float& chiSquare, std::vector<float>& betaRatio) {
    const std::size_t elementCount = amounts.size();
    if (elementCount > elementZ.size() || freed.size() < elementCount)
        throw TextError("fitAmountsWithFreeRatios: more amounts than elements");
    if (background.size() != net.size())
        throw TextError("fitAmountsWithFreeRatios: background and net differ in length");
    if (!(bound > 0.0f && bound < 1.0f))
        throw TextError("fitAmountsWithFreeRatios: bound outside (0, 1)");
    const std::size_t n = net.size();

    // Alpha and beta responses per element; an element not freed keeps its whole
    // pattern in the alpha row and an empty beta row.
    std::vector<float> alpha(elementCount * n, 0.0f), beta(elementCount * n, 0.0f);
    std::vector<bool> free(elementCount, false);
    for (std::size_t i = 0; i < elementCount; ++i) {
        const int z = elementZ[i];
        const bool kShell = std::any_of(groups.begin(), groups.end(), [&](const LineGroup& g) {
            return g.element.z == z && g.edgeIndex == 0 && g.lineCount > 0;
        });
        std::vector<float> a(n, 0.0f), b(n, 0.0f);
        for (const LineGroup& group : groups) {
            if (group.element.z != z || group.lineCount < 1) continue;
            if (!freed[i]) {
                addDetectedPeaks(group, detector, 0.0f, energyGainEv, energyOffsetEv, a);
                continue;
            }
            addDetectedPeaks(partOf(group, false, kShell), detector, 0.0f, energyGainEv,
                             energyOffsetEv, a);
            addDetectedPeaks(partOf(group, true, kShell), detector, 0.0f, energyGainEv,
                             energyOffsetEv, b);
        }
        const double alphaTotal = sumOf(a.data(), n);
        const double betaTotal = sumOf(b.data(), n);
        if (!(alphaTotal + betaTotal > 0.0)) return kNoModelledCountsBase - z;
        if (!(alphaTotal > 0.0) || !(betaTotal > 0.0)) {
            // One part alone: nothing to free.
            for (std::size_t k = 0; k < n; ++k) a[k] += b[k];
        } else {
            free[i] = freed[i];
            std::copy(b.begin(), b.end(), beta.begin() + static_cast<std::ptrdiff_t>(i * n));
        }
        std::copy(a.begin(), a.end(), alpha.begin() + static_cast<std::ptrdiff_t>(i * n));
    }

    std::vector<float> sigma(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double variance = countingVariance(net[k], background[k]);
        sigma[k] = variance > 0.0 ? static_cast<float>(std::sqrt(variance)) : 1.0f;
    }

    // Active set: each pass fits the free ratios; those that leave the bound are
    // pinned at it for good, and the fit is repeated until none leaves it.
    std::vector<float> pinned(elementCount, 0.0f);  // 0: free (when free[i])
    std::vector<float> columns, a, var;
    std::vector<std::size_t> betaColumn(elementCount, 0);
    float chi2 = 0.0f;
    for (std::size_t pass = 0; pass <= elementCount; ++pass) {
        columns.assign(elementCount * n, 0.0f);
        std::size_t m = elementCount;
        for (std::size_t i = 0; i < elementCount; ++i) {
            const float t = free[i] ? pinned[i] : 0.0f;
            for (std::size_t k = 0; k < n; ++k)
                columns[i * n + k] = alpha[i * n + k] + t * beta[i * n + k];
            if (free[i] && pinned[i] == 0.0f) {
                betaColumn[i] = m++;
                columns.insert(columns.end(), beta.begin() + static_cast<std::ptrdiff_t>(i * n),
                               beta.begin() + static_cast<std::ptrdiff_t>((i + 1) * n));
            }
        }
        a.assign(m, 0.0f);
        if (!linearFit(net, sigma, a, var, chi2, columns, static_cast<int>(n))) return -1;
        bool changed = false;
        for (std::size_t i = 0; i < elementCount; ++i) {
            if (!free[i] || pinned[i] != 0.0f) continue;
            const double ratio = a[i] > 0.0f ? static_cast<double>(a[betaColumn[i]]) / a[i] : 1.0;
            if (ratio < 1.0 - bound || ratio > 1.0 + bound || !std::isfinite(ratio)) {
                pinned[i] = !std::isfinite(ratio) ? 1.0f
                            : ratio < 1.0         ? 1.0f - bound
                                                  : 1.0f + bound;
                changed = true;
            }
        }
        if (!changed) break;
    }

    betaRatio.assign(elementCount, 1.0f);
    std::vector<double> fitted(n, 0.0);
    for (std::size_t i = 0; i < elementCount; ++i) {
        const bool ownColumn = free[i] && pinned[i] == 0.0f;
        if (free[i]) betaRatio[i] = ownColumn && a[i] != 0.0f ? a[betaColumn[i]] / a[i] : pinned[i];
        for (std::size_t k = 0; k < n; ++k) {
            fitted[k] += static_cast<double>(a[i]) * columns[i * n + k];
            if (ownColumn) fitted[k] += static_cast<double>(a[betaColumn[i]]) * beta[i * n + k];
        }
    }
    amounts.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(elementCount));
    variances.assign(var.begin(), var.begin() + static_cast<std::ptrdiff_t>(elementCount));
    chiSquare = chi2;
    fittedSpectrum.assign(fitted.begin(), fitted.end());
    return 0;
}

}  // namespace assay
