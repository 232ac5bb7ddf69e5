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
    float observed = 0.0f;
    float matrix = 0.0f;
    for (std::size_t i = 0; i < elementZ.size(); ++i) {
        out << "   " << std::setw(2) << Element(elementZ[i]).symbol();
        out.precision(4);
        out << "   percent " << std::setw(8) << fractions[i] * 100.0f;
        if (i < fittedCount) {
            out << "   coeff " << coefficients[i] << "   rsd "
                << std::sqrt(variances[i]) / std::fabs(coefficients[i]);
            observed += fractions[i];
        } else {
            out << "               "
                << "             ";
            matrix += fractions[i];
        }
        out << std::endl;
    }
    out << "sums    observed " << 100.0f * observed << "    matrix " << 100.0f * matrix
        << "    total " << 100.0f * (observed + matrix) << std::endl;
}

}  // namespace assay
