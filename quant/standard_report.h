#pragma once
// The "Std Fit Result:" report of a calibration.

#include <cstddef>
#include <ostream>
#include <vector>

namespace assay {

// One line per element: the first fittedCount with coefficient and relative
// standard deviation, the rest as matrix; then the sums. Each line is flushed;
// the stream's precision is left at 4.
void printStandardReport(std::ostream& out, const std::vector<int>& elementZ,
                         const std::vector<float>& fractions, std::size_t fittedCount,
                         const std::vector<float>& coefficients,
                         const std::vector<float>& variances);

}  // namespace assay
