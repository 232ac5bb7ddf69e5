#include "cli/analysis/fit_quality.h"

#include <algorithm>
#include <cmath>

namespace assay::cli {

FitQuality fitQuality(const std::vector<float>& counts, const std::vector<float>& fitted,
                      const formats::EnergyCalibration& calibration, double minEnergyEv, double maxEnergyEv,
                      int fittedParameters) {
    FitQuality q;
    double chi = 0.0, residual = 0.0, total = 0.0;
    const std::size_t n = std::min(counts.size(), fitted.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double e = calibration.offsetEv + calibration.gainEv * static_cast<double>(i);
        if (e < minEnergyEv || e > maxEnergyEv || !(fitted[i] > 0.0f)) continue;
        const double d = static_cast<double>(counts[i]) - fitted[i];
        chi += d * d / std::max(1.0, static_cast<double>(fitted[i]));
        residual += std::abs(d);
        total += counts[i];
        ++q.channels;
    }
    const int freedom = q.channels - fittedParameters;
    q.reducedChiSquare = freedom > 0 ? chi / freedom : 0.0;
    q.residualFraction = total > 0.0 ? residual / total : 0.0;
    return q;
}

}  // namespace assay::cli
