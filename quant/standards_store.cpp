#include "quant/standards_store.h"

#include <cmath>

namespace assay {

std::int32_t registerStandard(std::vector<StandardRecord>& store, std::int32_t standardCount,
                              const std::int32_t* standardZ, const float* standardFractions,
                              const float* coefficients, const float* coefficientUncertainty,
                              std::int32_t version) {
    if (version < 0) return -406;
    if (standardCount <= 0) return -401;
    StandardRecord record;
    for (std::int32_t i = 0; i < standardCount; ++i) {
        const std::int32_t z = standardZ[i];
        const float fraction = standardFractions[i];
        const float coefficient = coefficients[i];
        const float uncertainty = coefficientUncertainty[i];
        if (z < 1 || z > kMaxAtomicNumber) return -402;
        if (!(fraction >= 0.0f && fraction <= 1.0f)) return -403;
        // An infinite coefficient would turn every later average into infinity.
        if (!(coefficient >= 0.0f) || std::isinf(coefficient)) return -404;
        if (!(uncertainty >= 0.0f && uncertainty <= 1.0f)) return -405;
        if (fraction > 0.0f && coefficient > 0.0f) {
            record.elements.emplace_back(z);
            record.fractions.push_back(fraction);
            record.coefficients.push_back(coefficient);
            record.uncertainties.push_back(uncertainty);
        }
    }
    store.push_back(std::move(record));
    return 0;
}

}  // namespace assay
