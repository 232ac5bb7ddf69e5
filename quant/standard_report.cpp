#include "quant/standard_report.h"

#include <cmath>
#include <iomanip>
#include <ostream>

#include "atomic/element.h"

namespace assay {

void printStandardReport(std::ostream& out, const std::vector<int>& elementZ,
                         const std::vector<float>& fractions, std::size_t fittedCount,
                         const std::vector<float>& coefficients,
                         const std::vector<float>& variances) {
    out << "Std Fit Result:" << std::endl;
    // Sums and percentages in double: hosts read these digits.
    double observed = 0.0;
    double matrix = 0.0;
    for (std::size_t i = 0; i < elementZ.size(); ++i) {
        out << "   " << std::setw(2) << Element(elementZ[i]).symbol();
        out.precision(4);
        out << "   percent " << std::setw(8) << static_cast<double>(fractions[i]) * 100.0;
        if (i < fittedCount) {
            out << "   coeff " << coefficients[i] << "   rsd "
                << std::sqrt(static_cast<double>(variances[i])) /
                       std::fabs(static_cast<double>(coefficients[i]));
            observed += fractions[i];
        } else {
            out << "               "
                << "             ";
            matrix += fractions[i];
        }
        out << std::endl;
    }
    out << "sums    observed " << 100.0 * observed << "    matrix " << 100.0 * matrix
        << "    total " << 100.0 * (observed + matrix) << std::endl;
}

}  // namespace assay
