#pragma once
// libassay's handles and what every export shares: the one place where an
// engine error or an exception becomes a status with its message in the
// handle, and the checks of buffers and spectra the exports make alike.

#ifndef ASSAY_BUILDING
#define ASSAY_BUILDING 1
#endif
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "assay/assay.h"
#include "base/text_error.h"
#include "engine/engine.h"
#include "formats/spectrum_file.h"

struct assay_instrument {
    std::array<double, ASSAY_INSTRUMENT_KEY_COUNT> values{};
    std::vector<float> opticEnergiesEv;
    std::vector<float> sourceEnergiesEv;  // a spectrum source's table
    std::vector<float> sourcePhotons;
    std::vector<float> opticTransmission;
    // assay_instrument_get takes a const handle and still says what it refuses.
    mutable std::string error;
};

struct assay_analyser {
    explicit assay_analyser(assay::Engine e) : engine(std::move(e)) {}
    assay::Engine engine;
    // Set while a call runs: a second call meanwhile, from another thread, is
    // refused with ASSAY_BUSY instead of corrupting the results both touch.
    mutable std::atomic<bool> busy{false};
    // Queries take a const handle and still say what they refuse.
    mutable std::string error;
    // What the host told of its samples: expected, excluded, blank (with its
    // intensity scale) and the family ratio bound, for every identification.
    std::vector<int> expected, excluded;
    std::vector<float> blankCounts;
    double blankOffsetEv = 0.0, blankGainEv = 0.0, blankIntensityScale = 0.0;
    std::optional<double> familyRatioBound;
    std::optional<assay::IdentifyResult> identification;
    // The spectrum the identification was made of, so that a quantification
    // of the same spectrum takes it instead of identifying again.
    std::vector<float> identifiedCounts;
    double identifiedOffsetEv = 0.0, identifiedGainEv = 0.0, identifiedScale = 0.0;
    assay::IdentifyOptions identifiedWith;  // what the host had told it
    std::optional<assay::CalibrationResult> calibration;
    std::optional<assay::QuantifyResult> quantification;
    std::optional<assay::LayersResult> layers;
    std::optional<std::vector<float>> simulated;
    // Refilled fit after fit: a map's pixels reuse its storage.
    assay::FitResult fit;
    bool hasFit = false;
    std::vector<int> fitZ;
};

struct assay_spectrum_file {
    std::optional<assay::formats::Spectrum> spectrum;
    mutable std::string error;  // as the analyser's: its queries are const
};

namespace assay::capi {

assay_status statusOf(EngineStatus s);

// Stores the message where the caller can read it; never throws.
assay_status fail(std::string* where, assay_status status, const char* message) noexcept;
assay_status fail(std::string* where, const EngineError& e) noexcept;

// Runs `body` with the handle's error text as the place for messages.
template <class Body>
assay_status guardedCall(std::string* error, Body&& body) noexcept {
    try {
        if (error != nullptr) error->clear();
        return body();
    } catch (const assay::DataFileError& e) {
        return fail(error, ASSAY_DATA_UNAVAILABLE, e.what());
    } catch (const std::bad_alloc&) {
        return fail(error, ASSAY_OUT_OF_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return fail(error, ASSAY_INTERNAL_ERROR, e.what());
    } catch (...) {
        return fail(error, ASSAY_INTERNAL_ERROR, "unknown failure");
    }
}

// guardedCall for an analyser's call: refused with ASSAY_BUSY, without
// touching the handle (its text belongs to the running call), while another
// call on it runs; a null analyser is ASSAY_INVALID_ARGUMENT.
template <class Body>
assay_status analyserCall(const assay_analyser* a, Body&& body) noexcept {
    if (a == nullptr) return ASSAY_INVALID_ARGUMENT;
    if (a->busy.exchange(true, std::memory_order_acquire)) return ASSAY_BUSY;
    const assay_status status = guardedCall(&a->error, std::forward<Body>(body));
    a->busy.store(false, std::memory_order_release);
    return status;
}

// A refused call: the status, with the reason in the handle's error text.
template <class Handle>
assay_status refuse(const Handle& h, assay_status status, const std::string& why) noexcept {
    return fail(&h.error, status, why.c_str());
}

std::string nullWhile(const char* pointer, const char* countName, size_t count);

// Why a copy of `size` results (`what`) into `buffer` (the argument `name`) of
// `capacity` entries is refused; empty when it is not.
std::string bufferProblem(const void* buffer, const char* name, size_t capacity, size_t size,
                          const char* what);

// A text into the caller's buffer with its NUL, as the header describes for
// the file's and the calibration's texts: text null and capacity 0 ask for the
// length only; a refused copy writes nothing.
template <class Handle>
assay_status copyText(const Handle& h, const std::string& from, char* text, size_t capacity,
                      size_t* length) {
    if (length != nullptr) *length = from.size();
    if (text == nullptr && capacity == 0) return ASSAY_OK;
    if (text == nullptr)
        return refuse(h, ASSAY_INVALID_ARGUMENT,
                      "text is null with capacity " + std::to_string(capacity));
    if (capacity <= from.size())
        return refuse(h, ASSAY_INVALID_ARGUMENT,
                      "capacity " + std::to_string(capacity) + " leaves no room for " +
                          std::to_string(from.size()) + " characters and the NUL");
    std::copy(from.begin(), from.end(), text);
    text[from.size()] = '\0';
    return ASSAY_OK;
}

// A result list into the caller's buffer `to` (the argument `name`) of
// `capacity` entries, each converted to its C form; refused as bufferProblem
// says, writing nothing.
template <class Handle, class From, class To, class Convert>
assay_status copyOut(const Handle& h, const std::vector<From>& from, To* to, size_t capacity,
                     const char* name, const char* what, Convert&& convert) {
    if (auto why = bufferProblem(to, name, capacity, from.size(), what); !why.empty())
        return refuse(h, ASSAY_INVALID_ARGUMENT, why);
    std::transform(from.begin(), from.end(), to, convert);
    return ASSAY_OK;
}

template <class Handle, class T>
assay_status copyOut(const Handle& h, const std::vector<T>& from, T* to, size_t capacity,
                     const char* name, const char* what) {
    return copyOut(h, from, to, capacity, name, what, [](const T& v) { return v; });
}

// The value a C caller passed for an enum parameter. C lets any int through, and
// reading a C++ enum outside its values' range is undefined, so its bytes are
// read as the int it is stored as (C's enums of these values are int-sized).
template <class Enum>
int passedValue(const Enum& value) {
    static_assert(sizeof(Enum) == sizeof(int));
    int v = 0;
    std::memcpy(&v, &value, sizeof v);
    return v;
}

// The engine's view of a caller's spectrum; nullopt (and why in `error`) when
// its pointers disagree with its sizes.
std::optional<SpectrumView> viewOf(const assay_spectrum* s, std::string& error);

// What the host told the analyser of its samples (expected, excluded, the
// blank scaled to this spectrum, the family ratio bound), for every
// identification it runs, also the one inside a quantification.
IdentifyOptions knowledgeOf(const assay_analyser& a, const SpectrumView& spectrum);

// Why the caller's simulation settings cannot be taken, or "".
std::string simulationProblem(const assay_simulation& settings);
// The caller's simulation settings as the engine takes them.
SynthesisSettings synthesisOf(const assay_simulation& settings);

// The caller's kept coefficients as the engine takes them.
std::vector<CoefficientRecord> keptCoefficients(const assay_coefficient* coefficients,
                                                size_t count);

// The analyser's last identification when it was made of this very spectrum
// (counts, calibration, scale) with this knowledge; else null.
const IdentifyResult* identificationOf(const assay_analyser& a, const SpectrumView& spectrum,
                                       const IdentifyOptions& knowledge);

// Why a query found nothing to give: the analysis that makes it has not run,
// or its last run failed and kept nothing.
inline constexpr const char* kNoIdentification =
    "no identification result: call assay_identify first (a failed one keeps none)";
inline constexpr const char* kNoCalibration =
    "no calibration result: call assay_calibrate first (a failed one keeps none)";
inline constexpr const char* kNoQuantification =
    "no quantification result: call assay_quantify first (a failed one keeps none)";

}  // namespace assay::capi
