// The six C entry points. Each is a thin shell: it forwards to the library's C++
// code through guardedExport, which turns every exception into a return code.

#define ASSAYCORE_BUILDING 1
#include <algorithm>
#include <iostream>
#include <mutex>

#include "assaycore.h"
#include "interface/analysis_state.h"
#include "interface/cond_quant.h"
#include "interface/export_codes.h"
#include "interface/export_guard.h"
#include "quant/standard_quant.h"
#include "quant/standard_report.h"
#include "quant/standards_store.h"
#include "quant/unknown_quant.h"
#include "spectrum/identification.h"

using namespace assay;

namespace {

// The analysis state is one per process; calls from several threads take turns
// instead of corrupting it. A host that calls from one thread never waits.
std::mutex stateMutex;

template <class Body>
std::int32_t serialised(std::int32_t familyBase, Body&& body) noexcept {
    return guardedExport(failureCodesOf(familyBase), [&] {
        const std::lock_guard<std::mutex> lock(stateMutex);
        return body();
    });
}

}  // namespace

extern "C" {

ASSAY_API int32_t ASSAY_CALL verQuant(int32_t* version) {
    *version = ASSAYCORE_INTERFACE_VERSION;
    return 0;
}

ASSAY_API int32_t ASSAY_CALL condQuant(const float* conditionsArray) {
    return guardedExport(failureCodesOf(kCondQuantFamily),
                         [&] { return applyConditions(analysisState(), conditionsArray); });
}

ASSAY_API int32_t ASSAY_CALL specID(int32_t channelCount, const float* counts, int32_t /*reserved*/,
                                    float energyOffset, float energyGain, float intensityScale,
                                    float* background, int32_t* peakCount, float* peakEnergies,
                                    float* peakIntensities, float* peakWidths,
                                    int32_t* elementCount, int32_t* elementZ, float* elementAmounts,
                                    float* fittedSpectrum) {
    return serialised(kSpecIdFamily, [&] {
        AnalysisState& state = analysisState();
        ClassicIdentification id;
        const int32_t code =
            identifyElements(state.conditions, state.candidates, state.lineModels, channelCount,
                             counts, energyOffset, energyGain, intensityScale, id);
        if (code < 0) return code;
        std::copy(id.background.begin(), id.background.end(), background);
        std::copy(id.fittedSpectrum.begin(), id.fittedSpectrum.end(), fittedSpectrum);
        *peakCount = static_cast<int32_t>(id.peaks.size());
        for (std::size_t m = 0; m < id.peaks.size(); ++m) {
            peakEnergies[m] = id.peaks[m].energy;
            peakIntensities[m] = id.peaks[m].intensity;
            peakWidths[m] = id.peaks[m].fwhm;
        }
        *elementCount = static_cast<int32_t>(id.elementZ.size());
        std::copy(id.elementZ.begin(), id.elementZ.end(), elementZ);
        std::copy(id.amounts.begin(), id.amounts.end(), elementAmounts);
        return code;
    });
}

ASSAY_API int32_t ASSAY_CALL unkQuant(int32_t channelCount, const float* counts,
                                      int32_t /*reserved*/, float energyOffset, float energyGain,
                                      float intensityScale, const float* background,
                                      const int32_t* analyteCount, const int32_t* analyteZ,
                                      const float* oxygenRatio, float* fractions,
                                      float* totalUncertainty, float* lineSums,
                                      float* amountRsdCopy, float* amounts, float* amountRsd,
                                      float* fittedSpectrum) {
    return serialised(kUnkQuantFamily, [&] {
        const UnknownInput in{channelCount, counts,       energyOffset, energyGain, intensityScale,
                              background,   analyteCount, analyteZ,     oxygenRatio};
        const UnknownOutput out{fractions, totalUncertainty, lineSums,      amountRsdCopy,
                                amounts,   amountRsd,        fittedSpectrum};
        AnalysisState& state = analysisState();
        return quantifyUnknown(state.conditions, state.lineModels, state.standards, in, out);
    });
}

ASSAY_API int32_t ASSAY_CALL loadStdQuant(int32_t standardCount, const int32_t* standardZ,
                                          const float* standardFractions, const float* coefficients,
                                          const float* coefficientUncertainty, int32_t version) {
    return serialised(kLoadStdQuantFamily, [&] {
        return registerStandard(analysisState().standards, standardCount, standardZ,
                                standardFractions, coefficients, coefficientUncertainty, version);
    });
}

ASSAY_API int32_t ASSAY_CALL stdQuant(int32_t channelCount, const float* counts,
                                      int32_t /*reserved*/, float energyOffset, float energyGain,
                                      float intensityScale, float* background,
                                      const int32_t* standardCount, const int32_t* standardZ,
                                      const void* /*reserved2*/, const float* standardFractions,
                                      const float* uncertaintyIn, float* lineSums,
                                      float* coefficientRsd, float* coefficients,
                                      float* coefficientUncertainty, float* fittedSpectrum) {
    return serialised(kStdQuantFamily, [&] {
        const StandardInput in{channelCount,   counts,        energyOffset, energyGain,
                               intensityScale, standardCount, standardZ,    standardFractions,
                               uncertaintyIn};
        const StandardOutput out{
            background,    lineSums, coefficientRsd, coefficients, coefficientUncertainty,
            fittedSpectrum};
        AnalysisState& state = analysisState();
        StandardReport report;
        const int32_t code = measureStandard(state.conditions, state.candidates, state.lineModels,
                                             state.standards, in, out, report);
        if (code == 0) {
            printStandardReport(std::cout, report.elementZ, report.fractions, report.fittedCount,
                                report.coefficients, report.variances);
        }
        return code;
    });
}

}  // extern "C"
