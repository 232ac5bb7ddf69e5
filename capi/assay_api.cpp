// The modern C interface: opaque handles over the engine. Every function checks
// its pointers, converts, calls the engine and keeps the result or the error
// text in the handle. No exception leaves this file. Here: the analyses
// (calibrate, quantify, fit, simulate) and their results; the instrument's
// exports are in instrument_api.cpp, identification's in identify_api.cpp,
// the spectrum files' in spectrum_file_api.cpp, the layered samples' in
// layers_api.cpp.

#define ASSAY_BUILDING 1
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "atomic/element.h"
#include "capi/handles.h"
#include "engine/block_analysis.h"

using namespace assay::capi;

namespace {

using assay::EngineError;
using assay::EngineStatus;

// How many elements there are, for lists longer than that: the atomic data's count.
constexpr auto kElements = static_cast<size_t>(assay::kMaxAtomicNumber);
std::string elementCount() { return std::to_string(assay::kMaxAtomicNumber); }

// Why the caller's analytes and kept coefficients cannot be read, or "".
std::string analytesProblem(const int32_t* analytes, size_t analyteCount,
                            const assay_coefficient* coefficients, size_t coefficientCount) {
    if (analyteCount > 0 && analytes == nullptr)
        return nullWhile("analytes", "analyte_count", analyteCount);
    if (coefficientCount > 0 && coefficients == nullptr)
        return nullWhile("coefficients", "coefficient_count", coefficientCount);
    if (analyteCount > kElements)
        return "analyte_count " + std::to_string(analyteCount) +
               ": more analytes than there are elements (" + elementCount() + ")";
    return {};
}

// The caller's analytes and kept coefficients as the engine takes them.
std::vector<assay::Analyte> analyteList(const int32_t* analytes, const double* oxygenRatios,
                                        size_t count) {
    std::vector<assay::Analyte> list;
    for (size_t i = 0; i < count; ++i)
        list.push_back({analytes[i], oxygenRatios ? static_cast<float>(oxygenRatios[i]) : 0.0f});
    return list;
}

// The caller's block, background and result arrays as the engine takes them;
// an empty string, or why they cannot be.
std::string blockOf(const assay_block* in, const assay_block_background* bg, size_t perPixel,
                    double totalLimit, const assay_block_results* out, assay::BlockView& block,
                    assay::BlockBackground& background, assay::BlockOutputs& outputs) {
    if (in == nullptr) return "block is null";
    if (!(totalLimit >= 0.0))
        return "total_limit is " + std::to_string(totalLimit) + "; 0 for none";
    if (out == nullptr) return "results is null";
    if (in->count_type < ASSAY_COUNTS_UINT16 || in->count_type > ASSAY_COUNTS_FLOAT64)
        return "count_type " + std::to_string(in->count_type) +
               " is none of assay_count_type's 0 to 3";
    block.counts = in->counts;
    block.type = static_cast<assay::CountType>(in->count_type);
    block.rows = in->rows;
    block.columns = in->columns;
    block.channels = in->channels;
    block.rowStride = in->row_stride;
    block.columnStride = in->column_stride;
    block.channelStride = in->channel_stride;
    block.offsetEv = in->offset_ev;
    block.gainEv = in->gain_ev;
    block.intensityScale = in->intensity_scale;
    const size_t pixels = in->rows * in->columns;
    if (in->rows != 0 && pixels / in->rows != in->columns) return "rows x columns overflow";
    if (in->live_time_s != nullptr) block.liveTimeS = {in->live_time_s, pixels};
    if (in->i0 != nullptr) block.i0 = {in->i0, pixels};
    if (bg != nullptr) {
        if (bg->counts != nullptr) background.counts = {bg->counts, in->channels};
        if (bg->channel_count > 0 && bg->channels == nullptr)
            return nullWhile("background channels", "channel_count", bg->channel_count);
        if (bg->channel_count > 0) background.channels = {bg->channels, bg->channel_count};
        background.reference = bg->reference;
    }
    if (out->values == nullptr) return "results' values are null";
    if (out->status == nullptr) return "results' status is null";
    const size_t values = pixels * perPixel;
    if (perPixel != 0 && values / perPixel != pixels) return "rows x columns x count overflow";
    outputs.values = {out->values, values};
    outputs.status = {out->status, pixels};
    if (out->spreads != nullptr) outputs.spreads = {out->spreads, values};
    if (out->reduced_chi_square != nullptr)
        outputs.reducedChiSquare = {out->reduced_chi_square, pixels};
    if (out->residual_fraction != nullptr)
        outputs.residualFraction = {out->residual_fraction, pixels};
    return {};
}

// The counts of refused pixels and the first one's reason, for the caller.
void reportFailures(const assay::BlockOutputs& outputs, assay_block_results* out) {
    out->failed = outputs.failed;
    const std::string& why = outputs.firstFailure.message;
    const size_t n = outputs.failed == 0 ? 0 : std::min(why.size(), sizeof out->first_failure - 1);
    std::memcpy(out->first_failure, why.data(), n);
    out->first_failure[n] = '\0';
}

constexpr const char* kNoFit = "no fit result: call assay_fit first (a failed one keeps none)";

// Each assay_channel_result's name and the analysis that fills it.
constexpr std::array<std::array<const char*, 2>, ASSAY_LAYERS_FITTED + 1> kChannelResults{{
    {"ASSAY_IDENTIFY_BACKGROUND", "assay_identify"},
    {"ASSAY_IDENTIFY_FITTED", "assay_identify"},
    {"ASSAY_CALIBRATION_BACKGROUND", "assay_calibrate"},
    {"ASSAY_CALIBRATION_FITTED", "assay_calibrate"},
    {"ASSAY_QUANTIFY_BACKGROUND", "assay_quantify"},
    {"ASSAY_QUANTIFY_FITTED", "assay_quantify"},
    {"ASSAY_SIMULATED_COUNTS", "assay_simulate"},
    {"ASSAY_FIT_BACKGROUND", "assay_fit"},
    {"ASSAY_FIT_FITTED", "assay_fit"},
    {"ASSAY_LAYERS_BACKGROUND", "assay_quantify_layers"},
    {"ASSAY_LAYERS_FITTED", "assay_quantify_layers"},
}};

// The per-channel result `which` of the last analysis of its kind, or null.
const std::vector<float>* channelsOf(const assay_analyser& a, assay_channel_result which) {
    switch (which) {
        case ASSAY_IDENTIFY_BACKGROUND:
            return a.identification ? &a.identification->background : nullptr;
        case ASSAY_IDENTIFY_FITTED:
            return a.identification ? &a.identification->fitted : nullptr;
        case ASSAY_CALIBRATION_BACKGROUND:
            return a.calibration ? &a.calibration->background : nullptr;
        case ASSAY_CALIBRATION_FITTED:
            return a.calibration ? &a.calibration->fitted : nullptr;
        case ASSAY_QUANTIFY_BACKGROUND:
            return a.quantification ? &a.quantification->background : nullptr;
        case ASSAY_QUANTIFY_FITTED:
            return a.quantification ? &a.quantification->fitted : nullptr;
        case ASSAY_SIMULATED_COUNTS:
            return a.simulated ? &*a.simulated : nullptr;
        case ASSAY_FIT_BACKGROUND:
            return a.hasFit ? &a.fit.background : nullptr;
        case ASSAY_FIT_FITTED:
            return a.hasFit ? &a.fit.fitted : nullptr;
        case ASSAY_LAYERS_BACKGROUND:
            return a.layers ? &a.layers->background : nullptr;
        case ASSAY_LAYERS_FITTED:
            return a.layers ? &a.layers->fitted : nullptr;
    }
    return nullptr;
}

// Whether `which` is an assay_channel_result; refused in the handle's text
// when not. Takes the caller's value by reference: a copy of an out-of-range
// enum value is itself undefined, so it is read as the int the caller passed.
bool knownChannels(const assay_analyser& a, const assay_channel_result& which,
                   assay_status& status) {
    const int whichValue = passedValue(which);
    if (whichValue >= ASSAY_IDENTIFY_BACKGROUND && whichValue <= ASSAY_LAYERS_FITTED) return true;
    status =
        refuse(a, ASSAY_INVALID_ARGUMENT,
               "channel result " + std::to_string(whichValue) +
                   " is none of assay_channel_result's 0 to " + std::to_string(ASSAY_LAYERS_FITTED));
    return false;
}

// The channels a known `which` names, or null with the refusal in the handle's text.
const std::vector<float>* channelsAsked(const assay_analyser& a, assay_channel_result which,
                                        assay_status& status) {
    const std::vector<float>* v = channelsOf(a, which);
    if (v == nullptr) {
        const auto& [name, analysis] = kChannelResults[static_cast<std::size_t>(which)];
        status = refuse(a, ASSAY_NO_RESULT,
                        std::string("no ") + name + " channels: call " + analysis +
                            " first (a failed one keeps none)");
    }
    return v;
}

}  // namespace

extern "C" {

ASSAY_C_API int32_t assay_api_version(void) { return ASSAY_API_VERSION; }

ASSAY_C_API const char* assay_status_name(assay_status status) {
    switch (status) {
        case ASSAY_OK:
            return "ok";
        case ASSAY_INVALID_ARGUMENT:
            return "invalid argument";
        case ASSAY_DATA_UNAVAILABLE:
            return "atomic data unavailable";
        case ASSAY_OUT_OF_MEMORY:
            return "out of memory";
        case ASSAY_ANALYSIS_FAILED:
            return "analysis failed";
        case ASSAY_NO_RESULT:
            return "no result";
        case ASSAY_INTERNAL_ERROR:
            return "internal error";
        case ASSAY_BUSY:
            return "analyser busy: it is in a call on another thread (one analyser per thread)";
    }
    return "unknown status";
}

// Waits for a call still running on another thread, so that it never runs on
// freed memory; a call begun after this one is the host's fault.
ASSAY_C_API void assay_analyser_destroy(assay_analyser* analyser) {
    if (analyser == nullptr) return;
    while (analyser->busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    delete analyser;
}

ASSAY_C_API const char* assay_analyser_error(const assay_analyser* analyser) {
    return analyser == nullptr ? "analyser is null" : analyser->error.c_str();
}

ASSAY_C_API assay_status assay_calibrate(assay_analyser* a, const assay_spectrum* spectrum,
                                         const int32_t* z, const double* fractions,
                                         const double* uncertainties, size_t count) {
    return analyserCall(a, [&] {
        a->calibration.reset();
        const auto view = viewOf(spectrum, a->error);
        if (!view) return ASSAY_INVALID_ARGUMENT;
        if (count > 0 && z == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, nullWhile("z", "count", count));
        if (count > 0 && fractions == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, nullWhile("fractions", "count", count));
        std::vector<assay::StandardComponent> composition;
        if (count > kElements)
            return refuse(*a, ASSAY_INVALID_ARGUMENT,
                          "count " + std::to_string(count) +
                              ": a standard of more elements than there are (" + elementCount() +
                              ")");
        for (size_t i = 0; i < count; ++i) {
            composition.push_back({z[i], static_cast<float>(fractions[i]),
                                   uncertainties ? static_cast<float>(uncertainties[i]) : 0.0f});
        }
        auto result = a->engine.calibrate(*view, composition);
        if (!result) return fail(&a->error, result.error());
        a->calibration = std::move(result).value();
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_calibration_count(const assay_analyser* a, size_t* count) {
    return analyserCall(a, [&] {
        if (count == nullptr) return refuse(*a, ASSAY_INVALID_ARGUMENT, "count is null");
        if (!a->calibration) return refuse(*a, ASSAY_NO_RESULT, kNoCalibration);
        *count = a->calibration->coefficients.size();
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_calibration_coefficients(const assay_analyser* a,
                                                        assay_coefficient* out, size_t capacity) {
    return analyserCall(a, [&] {
        if (!a->calibration) return refuse(*a, ASSAY_NO_RESULT, kNoCalibration);
        const auto& from = a->calibration->coefficients;
        if (auto why = bufferProblem(out, "coefficients", capacity, from.size(), "coefficients");
            !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        for (std::size_t i = 0; i < from.size(); ++i) {
            out[i] = {from[i].z,           from[i].fraction,
                      from[i].coefficient, from[i].coefficientRsd,
                      from[i].uncertainty, from[i].lineSum};
        }
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_quantify(assay_analyser* a, const assay_spectrum* spectrum,
                                        const int32_t* analytes, const double* oxygen_ratios,
                                        size_t analyte_count, const assay_coefficient* coefficients,
                                        size_t coefficient_count, const float* background) {
    return analyserCall(a, [&] {
        a->quantification.reset();
        const auto view = viewOf(spectrum, a->error);
        if (!view) return ASSAY_INVALID_ARGUMENT;
        if (std::string why =
                analytesProblem(analytes, analyte_count, coefficients, coefficient_count);
            !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        const std::vector<assay::Analyte> list =
            analyteList(analytes, oxygen_ratios, analyte_count);
        const std::vector<assay::CoefficientRecord> kept =
            keptCoefficients(coefficients, coefficient_count);
        std::span<const float> bg;
        if (background != nullptr) bg = {background, view->counts.size()};
        assay::QuantifyOptions chosen;
        chosen.identification = knowledgeOf(*a, *view);
        // A spectrum just identified, told the same, is not identified again.
        chosen.identified = identificationOf(*a, *view, chosen.identification);
        auto result = a->engine.quantify(*view, list, kept, bg, chosen);
        if (!result) return fail(&a->error, result.error());
        a->quantification = std::move(result).value();
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_quantity_count(const assay_analyser* a, size_t* count) {
    return analyserCall(a, [&] {
        if (count == nullptr) return refuse(*a, ASSAY_INVALID_ARGUMENT, "count is null");
        if (!a->quantification) return refuse(*a, ASSAY_NO_RESULT, kNoQuantification);
        *count = a->quantification->analytes.size();
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_quantities(const assay_analyser* a, assay_quantity* out,
                                          size_t capacity) {
    return analyserCall(a, [&] {
        if (!a->quantification) return refuse(*a, ASSAY_NO_RESULT, kNoQuantification);
        const auto& from = a->quantification->analytes;
        if (auto why = bufferProblem(out, "quantities", capacity, from.size(), "analytes");
            !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        const bool looked = a->quantification->analytesLookedFor;
        for (std::size_t i = 0; i < from.size(); ++i) {
            out[i] = {from[i].z,
                      from[i].fraction,
                      from[i].totalUncertainty,
                      from[i].amount,
                      from[i].amountRsd,
                      from[i].lineSum,
                      looked ? (from[i].identified ? 1 : 0) : -1};
        }
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_fit(assay_analyser* a, const assay_spectrum* spectrum,
                                   const int32_t* z, size_t count, assay_background_method method,
                                   const float* background) {
    return analyserCall(a, [&] {
        a->hasFit = false;
        const auto view = viewOf(spectrum, a->error);
        if (!view) return ASSAY_INVALID_ARGUMENT;
        if (count > 0 && z == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, nullWhile("z", "count", count));
        if (count > kElements)
            return fail(&a->error, ASSAY_INVALID_ARGUMENT,
                        ("a fit of " + std::to_string(count) + " elements; there are only " +
                         elementCount())
                            .c_str());
        assay::FitBackground how = assay::FitBackground::given;
        const int methodValue = passedValue(method);
        if (methodValue == ASSAY_BACKGROUND_GIVEN) {
            if (background == nullptr)
                return fail(&a->error, ASSAY_INVALID_ARGUMENT,
                            "background is null with ASSAY_BACKGROUND_GIVEN");
        } else if (methodValue == ASSAY_BACKGROUND_ESTIMATED) {
            if (background != nullptr)
                return fail(&a->error, ASSAY_INVALID_ARGUMENT,
                            "a background was given with ASSAY_BACKGROUND_ESTIMATED");
            how = assay::FitBackground::estimated;
        } else {
            return fail(&a->error, ASSAY_INVALID_ARGUMENT,
                        ("background method " + std::to_string(methodValue) +
                         " is none of ASSAY_BACKGROUND_GIVEN and ASSAY_BACKGROUND_ESTIMATED")
                            .c_str());
        }
        a->fitZ.assign(z, z + count);
        std::span<const float> bg;
        if (background != nullptr) bg = {background, view->counts.size()};
        if (auto done = a->engine.fit(*view, a->fitZ, how, bg, a->fit); !done)
            return fail(&a->error, done.error());
        a->hasFit = true;
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_fit_count(const assay_analyser* a, size_t* count) {
    return analyserCall(a, [&] {
        if (count == nullptr) return refuse(*a, ASSAY_INVALID_ARGUMENT, "count is null");
        if (!a->hasFit) return refuse(*a, ASSAY_NO_RESULT, kNoFit);
        *count = a->fit.amounts.size();
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_fit_amounts(const assay_analyser* a, double* amounts,
                                           double* uncertainties, size_t capacity,
                                           double* reduced_chi_square) {
    return analyserCall(a, [&] {
        if (!a->hasFit) return refuse(*a, ASSAY_NO_RESULT, kNoFit);
        const std::size_t m = a->fit.amounts.size();
        // Either array may be null; one that is given must hold every element.
        if ((amounts != nullptr || uncertainties != nullptr) && capacity < m)
            return refuse(*a, ASSAY_INVALID_ARGUMENT,
                          "capacity " + std::to_string(capacity) + " is less than the " +
                              std::to_string(m) + " fitted elements");
        for (std::size_t i = 0; i < m; ++i) {
            if (amounts != nullptr) amounts[i] = a->fit.amounts[i];
            if (uncertainties != nullptr) uncertainties[i] = a->fit.uncertainties[i];
        }
        if (reduced_chi_square != nullptr) *reduced_chi_square = a->fit.reducedChiSquare;
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_fit_block(assay_analyser* a, const assay_block* block,
                                         const int32_t* z, size_t count,
                                         const assay_block_background* background,
                                         double total_limit, assay_block_results* results) {
    return analyserCall(a, [&] {
        if (count > 0 && z == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, nullWhile("z", "count", count));
        if (count > kElements)
            return refuse(*a, ASSAY_INVALID_ARGUMENT,
                          "count " + std::to_string(count) + ": more elements than there are (" +
                              elementCount() + ")");
        assay::BlockView view;
        assay::BlockBackground bg;
        assay::BlockOutputs outputs;
        if (std::string why =
                blockOf(block, background, count, total_limit, results, view, bg, outputs);
            !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        const std::vector<int> elements(z, z + count);
        if (auto done = assay::fitBlock(a->engine, view, elements, bg, total_limit, outputs); !done)
            return fail(&a->error, done.error());
        a->hasFit = false;  // the pixels' fits are not kept
        reportFailures(outputs, results);
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_quantify_block(assay_analyser* a, const assay_block* block,
                                              const int32_t* analytes, const double* oxygen_ratios,
                                              size_t analyte_count,
                                              const assay_coefficient* coefficients,
                                              size_t coefficient_count,
                                              const assay_block_background* background,
                                              double total_limit, assay_block_results* results) {
    return assay_quantify_block_from(a, block, analytes, oxygen_ratios, analyte_count,
                                     coefficients, coefficient_count, background, nullptr,
                                     total_limit, results);
}

ASSAY_C_API assay_status assay_quantify_block_from(
    assay_analyser* a, const assay_block* block, const int32_t* analytes,
    const double* oxygen_ratios, size_t analyte_count, const assay_coefficient* coefficients,
    size_t coefficient_count, const assay_block_background* background, const double* start,
    double total_limit, assay_block_results* results) {
    return analyserCall(a, [&] {
        if (std::string why =
                analytesProblem(analytes, analyte_count, coefficients, coefficient_count);
            !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        assay::BlockView view;
        assay::BlockBackground bg;
        assay::BlockOutputs outputs;
        if (std::string why =
                blockOf(block, background, analyte_count, total_limit, results, view, bg, outputs);
            !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        const std::vector<assay::Analyte> list =
            analyteList(analytes, oxygen_ratios, analyte_count);
        const std::vector<assay::CoefficientRecord> kept =
            keptCoefficients(coefficients, coefficient_count);
        std::vector<float> from;
        if (start != nullptr) {
            for (size_t i = 0; i < analyte_count; ++i) {
                if (!(start[i] >= 0.0 && start[i] <= 1.0))
                    return refuse(*a, ASSAY_INVALID_ARGUMENT,
                                  "start[" + std::to_string(i) + "] = " + std::to_string(start[i]) +
                                      " is outside 0 to 1");
                from.push_back(static_cast<float>(start[i]));
            }
        }
        if (auto done = assay::quantifyBlock(a->engine, view, list, kept, bg, total_limit, outputs,
                                             from);
            !done)
            return fail(&a->error, done.error());
        a->quantification.reset();  // the pixels' results are not kept
        reportFailures(outputs, results);
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_simulate(assay_analyser* a, const int32_t* z,
                                        const double* fractions, size_t count,
                                        const assay_simulation* settings) {
    return analyserCall(a, [&] {
        a->simulated.reset();
        if (settings == nullptr) return refuse(*a, ASSAY_INVALID_ARGUMENT, "settings is null");
        if (count > 0 && z == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, nullWhile("z", "count", count));
        if (count > 0 && fractions == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, nullWhile("fractions", "count", count));
        if (count > kElements)
            return refuse(*a, ASSAY_INVALID_ARGUMENT,
                          "count " + std::to_string(count) + ": more elements than there are (" +
                              elementCount() + ")");
        if (std::string why = simulationProblem(*settings); !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        std::vector<assay::StandardComponent> composition;
        for (size_t i = 0; i < count; ++i)
            composition.push_back({z[i], static_cast<float>(fractions[i]), 0.0f});
        const assay::SynthesisSettings s = synthesisOf(*settings);
        auto result = a->engine.simulate(composition, s);
        if (!result) return fail(&a->error, result.error());
        a->simulated = std::move(result).value().counts;
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_channel_count(const assay_analyser* a, assay_channel_result which,
                                             size_t* count) {
    return analyserCall(a, [&] {
        assay_status status = ASSAY_OK;
        if (!knownChannels(*a, which, status)) return status;
        if (count == nullptr) return refuse(*a, ASSAY_INVALID_ARGUMENT, "count is null");
        const std::vector<float>* v = channelsAsked(*a, which, status);
        if (v != nullptr) *count = v->size();
        return status;
    });
}

ASSAY_C_API assay_status assay_channels(const assay_analyser* a, assay_channel_result which,
                                        float* values, size_t capacity) {
    return analyserCall(a, [&] {
        assay_status status = ASSAY_OK;
        if (!knownChannels(*a, which, status)) return status;
        const std::vector<float>* v = channelsAsked(*a, which, status);
        return v == nullptr ? status : copyOut(*a, *v, values, capacity, "values", "channels");
    });
}

}  // extern "C"
