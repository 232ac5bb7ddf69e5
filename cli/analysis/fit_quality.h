#pragma once
// How well a fitted spectrum matches the measured one.

#include <vector>

#include "formats/spectrum.h"

namespace assay::cli {

struct FitQuality {
    double reducedChiSquare =
        0.0;  // sum of (measured - fitted)^2 / fitted over the degrees of freedom
    double residualFraction = 0.0;  // sum |measured - fitted| / sum measured
    int channels = 0;               // channels compared
};

// Over the channels from minEnergyEv to maxEnergyEv (the analysed range) where
// the fit is above 0; Poisson variance from the fit, at least 1 count.
FitQuality fitQuality(const std::vector<float>& counts, const std::vector<float>& fitted,
                      const formats::EnergyCalibration& calibration, double minEnergyEv, double maxEnergyEv,
                      int fittedParameters);

}  // namespace assay::cli
