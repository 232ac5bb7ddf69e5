#include "spectrum/fit_statistics.h"

#include <algorithm>
#include <cmath>

namespace assay {

FitStatistics fitStatistics(std::span<const float> counts, std::span<const float> fitted,
                            double offsetEv, double gainEv, double lowEv, double highEv,
                            int fittedParameters) {
    FitStatistics q;
    double residual = 0.0, total = 0.0;
    const std::size_t n = std::min(counts.size(), fitted.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double e = offsetEv + gainEv * static_cast<double>(i);
        if (!(e >= lowEv && e <= highEv && fitted[i] > 0.0f)) continue;
        const double d = static_cast<double>(counts[i]) - fitted[i];
        q.chiSquare += d * d / std::max(1.0, static_cast<double>(fitted[i]));
        residual += std::abs(d);
        total += counts[i];
        ++q.channels;
    }
    const int freedom = q.channels - fittedParameters;
    q.reducedChiSquare = freedom > 0 ? q.chiSquare / freedom : 0.0;
    q.residualFraction = total > 0.0 ? residual / total : 0.0;
    return q;
}

}  // namespace assay
