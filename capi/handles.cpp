/*
 * Converts engine errors and exceptions into C statuses, with the message stored in a handle's
 * error text. It also builds the refusal texts for null pointers and short buffers, and turns the
 * caller's C structures (spectrum, simulation settings, kept coefficients) into engine types.
 * knowledgeOf gathers what the host told the analyser into identification options.
 * identificationOf compares a spectrum and those options with what the analyser last identified
 * with, so a stored identification can be reused. The fail overloads are noexcept, which lets
 * guardedCall call them from its catch handlers.
 */
#include "capi/handles.h"

#include <algorithm>

namespace assay::capi {

// A value outside the listed enumerators falls past the switch and becomes ASSAY_INTERNAL_ERROR.
assay_status statusOf(EngineStatus s) {
    switch (s) {
        case EngineStatus::ok:
            return ASSAY_OK;
        case EngineStatus::invalidArgument:
            return ASSAY_INVALID_ARGUMENT;
        case EngineStatus::dataUnavailable:
            return ASSAY_DATA_UNAVAILABLE;
        case EngineStatus::outOfMemory:
            return ASSAY_OUT_OF_MEMORY;
        case EngineStatus::analysisFailed:
            return ASSAY_ANALYSIS_FAILED;
        case EngineStatus::internalError:
            return ASSAY_INTERNAL_ERROR;
    }
    return ASSAY_INTERNAL_ERROR;
}

// A null `where` just drops the message. If the assignment throws, the text is cleared rather than
// left half-set. The status comes back either way.
assay_status fail(std::string* where, assay_status status, const char* message) noexcept {
    if (where != nullptr) {
        try {
            *where = message;
        } catch (...) {
            where->clear();
        }
    }
    return status;
}

assay_status fail(std::string* where, const EngineError& e) noexcept {
    const assay_status status = statusOf(e.status);
    // The engine's out-of-memory error has no text (making one could fail);
    // the status's name is short enough to need no allocation.
    return fail(where, status, e.message.empty() ? assay_status_name(status) : e.message.c_str());
}

// For example "z is null while count is 3": `pointer` and `countName` are argument names, not
// values.
std::string nullWhile(const char* pointer, const char* countName, size_t count) {
    return std::string(pointer) + " is null while " + countName + " is " + std::to_string(count);
}

// The null check comes before the capacity check. A null buffer with size 0 passes, since nothing
// would be written. With size 2, a null buffer is reported as null, and capacity 1 gives "capacity
// 1 is less than the 2 peaks".
std::string bufferProblem(const void* buffer, const char* name, size_t capacity, size_t size,
                          const char* what) {
    if (buffer == nullptr && size > 0)
        return std::string(name) + " is null while there are " + std::to_string(size) + " " + what;
    if (capacity < size)
        return "capacity " + std::to_string(capacity) + " is less than the " +
               std::to_string(size) + " " + what;
    return {};
}

// The blank applies only while blankCounts is non-empty. Its scale is the ratio of the two
// intensity scales: spectrum 2.0 over blank 0.5 gives 4.0.
IdentifyOptions knowledgeOf(const assay_analyser& a, const SpectrumView& spectrum) {
    IdentifyOptions o;
    o.expect = a.expected;
    o.exclude = a.excluded;
    o.familyRatioBound = a.familyRatioBound;
    if (!a.blankCounts.empty()) {
        o.blankCounts = a.blankCounts;
        o.blankOffsetEv = a.blankOffsetEv;
        o.blankGainEv = a.blankGainEv;
        o.blankScale = spectrum.intensityScale / a.blankIntensityScale;
    }
    return o;
}

// Four-iterator std::equal also compares lengths, so a spectrum with a different channel count
// never matches. Floating values are compared exactly.
const IdentifyResult* identificationOf(const assay_analyser& a, const SpectrumView& s,
                                       const IdentifyOptions& k) {
    const IdentifyOptions& was = a.identifiedWith;
    const bool same = a.identification && s.offsetEv == a.identifiedOffsetEv &&
                      s.gainEv == a.identifiedGainEv && s.intensityScale == a.identifiedScale &&
                      std::equal(s.counts.begin(), s.counts.end(), a.identifiedCounts.begin(),
                                 a.identifiedCounts.end()) &&
                      k.expect == was.expect && k.exclude == was.exclude &&
                      k.blankCounts == was.blankCounts && k.blankScale == was.blankScale &&
                      k.familyRatioBound == was.familyRatioBound;
    return same ? &*a.identification : nullptr;
}

// Null counts with channel_count 0 is accepted as an empty spectrum.
std::optional<SpectrumView> viewOf(const assay_spectrum* s, std::string& error) {
    if (s == nullptr) {
        error = "spectrum is null";
        return std::nullopt;
    }
    if (s->counts == nullptr && s->channel_count > 0) {
        error =
            "spectrum counts are null while channel_count is " + std::to_string(s->channel_count);
        return std::nullopt;
    }
    return SpectrumView{
        {s->counts, s->channel_count}, s->offset_ev, s->gain_ev, s->intensity_scale};
}

// `coefficients` is only read when count is above 0. Each double is narrowed to float.
std::vector<assay::CoefficientRecord> keptCoefficients(const assay_coefficient* coefficients,
                                                       size_t count) {
    std::vector<assay::CoefficientRecord> kept;
    kept.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const assay_coefficient& c = coefficients[i];
        kept.push_back({c.z, static_cast<float>(c.fraction), static_cast<float>(c.coefficient),
                        static_cast<float>(c.coefficient_rsd), static_cast<float>(c.uncertainty),
                        static_cast<float>(c.line_sum)});
    }
    return kept;
}

// The limit, 2^24, also keeps synthesisOf's int conversion of channel_count in range, so callers
// check this first.
std::string simulationProblem(const assay_simulation& settings) {
    if (settings.channel_count > (std::size_t{1} << 24))
        return "channel_count " + std::to_string(settings.channel_count) + " is above 16777216";
    return {};
}

// Any nonzero poisson_noise turns noise on.
SynthesisSettings synthesisOf(const assay_simulation& settings) {
    SynthesisSettings s;
    s.channelCount = static_cast<int>(settings.channel_count);
    s.energyOffsetEv = static_cast<float>(settings.offset_ev);
    s.energyGainEv = static_cast<float>(settings.gain_ev);
    s.intensityScale = static_cast<float>(settings.intensity_scale);
    s.backgroundPeakCounts = static_cast<float>(settings.background_counts);
    s.seed = settings.seed;
    s.poissonNoise = settings.poisson_noise != 0;
    return s;
}

}  // namespace assay::capi
