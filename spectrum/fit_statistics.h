#pragma once
// How well a fitted spectrum matches the measured one: the one definition of
// the reduced chi-square every analysis reports.

#include <span>

namespace assay {

struct FitStatistics {
    double chiSquare = 0.0;         // sum of (measured - fitted)^2 / max(fitted, 1)
    int channels = 0;               // channels compared
    double reducedChiSquare = 0.0;  // chiSquare over channels less the fitted parameters; 0
                                    // when there are no more channels than parameters
    double residualFraction = 0.0;  // sum |measured - fitted| / sum measured
};

// Over the channels whose energy offsetEv + i gainEv lies from lowEv to highEv
// (the analysed range) and where the fit is above 0; Poisson variance from the
// fit, at least 1 count.
FitStatistics fitStatistics(std::span<const float> counts, std::span<const float> fitted,
                            double offsetEv, double gainEv, double lowEv, double highEv,
                            int fittedParameters);

}  // namespace assay
