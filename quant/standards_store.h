#pragma once
// Registration of calibration coefficients in the standards store.

#include <cstdint>
#include <vector>

#include "quant/standard_record.h"

namespace assay {

// Checks version (-406), n (-401) and then every element in order: atomic
// number (-402), fraction in [0, 1] (-403), coefficient >= 0 and finite (-404),
// uncertainty in [0, 1] (-405). On success appends one record holding the
// elements whose fraction and coefficient are above 0, and returns 0; a rejected
// call stores nothing.
std::int32_t registerStandard(std::vector<StandardRecord>& store, std::int32_t standardCount,
                              const std::int32_t* standardZ, const float* standardFractions,
                              const float* coefficients, const float* coefficientUncertainty,
                              std::int32_t version);

}  // namespace assay
