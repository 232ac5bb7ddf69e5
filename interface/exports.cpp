// The six C entry points. Each is a thin shell: it forwards to the library's C++
// code through guardedCall, which turns every exception into a return code.

#define ASSAYCORE_BUILDING 1
#include "assaycore.h"
#include "interface/export_codes.h"
#include "interface/export_guard.h"
#include "interface/analysis_state.h"
#include "interface/cond_quant.h"
#include "quant/standards_store.h"

using namespace assay;

extern "C" {

ASSAY_API int32_t ASSAY_CALL verQuant(int32_t* version) {
    *version = ASSAYCORE_INTERFACE_VERSION;
    return 0;
}

ASSAY_API int32_t ASSAY_CALL condQuant(const float* conditionsArray) {
    return guardedCall(failureCodesOf(kCondQuantFamily),
                       [&] { return applyConditions(analysisState(), conditionsArray); });
}

ASSAY_API int32_t ASSAY_CALL specID(int32_t, const float*, int32_t, float, float, float, float*,
                                    int32_t*, float*, float*, float*, int32_t*, int32_t*, float*,
                                    float*) {
    return guardedCall(failureCodesOf(kSpecIdFamily),
                       [] { return notAvailableCode(kSpecIdFamily); });
}

ASSAY_API int32_t ASSAY_CALL unkQuant(int32_t, const float*, int32_t, float, float, float,
                                      const float*, const int32_t*, const int32_t*, const float*,
                                      float*, float*, float*, float*, float*, float*, float*) {
    return guardedCall(failureCodesOf(kUnkQuantFamily),
                       [] { return notAvailableCode(kUnkQuantFamily); });
}

ASSAY_API int32_t ASSAY_CALL loadStdQuant(int32_t standardCount, const int32_t* standardZ,
                                          const float* standardFractions,
                                          const float* coefficients,
                                          const float* coefficientUncertainty, int32_t version) {
    return guardedCall(failureCodesOf(kLoadStdQuantFamily), [&] {
        return registerStandard(analysisState().standards, standardCount, standardZ,
                                standardFractions, coefficients, coefficientUncertainty, version);
    });
}

ASSAY_API int32_t ASSAY_CALL stdQuant(int32_t, const float*, int32_t, float, float, float, float*,
                                      const int32_t*, const int32_t*, const void*, const float*,
                                      const float*, float*, float*, float*, float*, float*) {
    return guardedCall(failureCodesOf(kStdQuantFamily),
                       [] { return notAvailableCode(kStdQuantFamily); });
}

}  // extern "C"
