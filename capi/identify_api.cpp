// libassay's identification: assay_identify and the queries of its result.
#include <algorithm>
#include <cmath>

#include "atomic/element.h"
#include "capi/handles.h"

using namespace assay::capi;

extern "C" {

// Passing no options keeps the search flags as knowledgeOf's IdentifyOptions leaves them.
ASSAY_C_API assay_status assay_identify(assay_analyser* a, const assay_spectrum* spectrum) {
    return assay_identify_with(a, spectrum, nullptr);
}

ASSAY_C_API assay_status assay_identify_with(assay_analyser* a, const assay_spectrum* spectrum,
                                             const assay_identify_options* options) {
    return analyserCall(a, [&] {
        // The old result is dropped first, so any refusal or failure below leaves queries
        // answering ASSAY_NO_RESULT instead of with a stale result.
        a->identification.reset();
        // viewOf writes its reason straight into the handle's error text, which is why only the
        // status is returned here.
        const auto view = viewOf(spectrum, a->error);
        if (!view) return ASSAY_INVALID_ARGUMENT;
        // Expected, excluded, blank and ratio bound come from the set_* calls and apply to every
        // identification.
        assay::IdentifyOptions chosen = knowledgeOf(*a, *view);
        if (options != nullptr) {
            // Only 0 and 1 are accepted, and `to` is written only then. A value of 2 gives
            // "search_calibration is 2: must be 0 or 1". search_calibration is checked first, so
            // its error wins when both flags are bad.
            const auto flag = [&](int32_t value, const char* name, bool& to) {
                if (value != 0 && value != 1) {
                    fail(&a->error, ASSAY_INVALID_ARGUMENT,
                         (std::string(name) + " is " + std::to_string(value) + ": must be 0 or 1")
                             .c_str());
                    return false;
                }
                to = value == 1;
                return true;
            };
            if (!flag(options->search_calibration, "search_calibration",
                      chosen.searchCalibration) ||
                !flag(options->refine_resolution, "refine_resolution", chosen.refineResolution))
                return ASSAY_INVALID_ARGUMENT;
        }
        auto result = a->engine.identify(*view, chosen);
        // fail maps the engine's status and takes its message, or the status name when the message
        // is empty.
        if (!result) return fail(&a->error, result.error());
        a->identification = std::move(result).value();
        // The spectrum's counts, calibration and scale are kept with the options so that
        // identificationOf can later recognise this same spectrum and reuse the result.
        a->identifiedCounts.assign(view->counts.begin(), view->counts.end());
        a->identifiedOffsetEv = view->offsetEv;
        a->identifiedGainEv = view->gainEv;
        a->identifiedScale = view->intensityScale;
        // chosen is moved only after its last use, the engine call above.
        a->identifiedWith = std::move(chosen);
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_identified_counts(const assay_analyser* a, size_t* peak_count,
                                                 size_t* element_count) {
    return analyserCall(a, [&] {
        // Both pointers are checked before the result, so a null pointer is reported even when no
        // identification exists.
        if (peak_count == nullptr) return refuse(*a, ASSAY_INVALID_ARGUMENT, "peak_count is null");
        if (element_count == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, "element_count is null");
        if (!a->identification) return refuse(*a, ASSAY_NO_RESULT, kNoIdentification);
        *peak_count = a->identification->peaks.size();
        *element_count = a->identification->elements.size();
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_identified_peaks(const assay_analyser* a, assay_peak* peaks,
                                                size_t capacity) {
    return analyserCall(a, [&] {
        if (!a->identification) return refuse(*a, ASSAY_NO_RESULT, kNoIdentification);
        // The capacity needed is the peak_count from assay_identified_counts. A short or null
        // buffer is refused without anything being written.
        return copyOut(*a, a->identification->peaks, peaks, capacity, "peaks", "peaks",
                       [](const assay::PeakRecord& p) {
                           return assay_peak{p.energy, p.fwhm, p.intensity};
                       });
    });
}

ASSAY_C_API assay_status assay_identified_elements(const assay_analyser* a,
                                                   assay_element_amount* elements,
                                                   size_t capacity) {
    return analyserCall(a, [&] {
        if (!a->identification) return refuse(*a, ASSAY_NO_RESULT, kNoIdentification);
        // Only Z and amount are copied. The significance and detection limit come out through
        // assay_identified_verdicts.
        return copyOut(*a, a->identification->elements, elements, capacity, "elements", "elements",
                       [](const assay::IdentifiedElement& e) {
                           return assay_element_amount{e.z, e.amount};
                       });
    });
}

namespace {

assay_element_verdict presentVerdict(const assay::IdentifiedElement& e) {
    // A present element has no doubt to explain, so line energy is 0.0 and the explaining element
    // is 0.
    return {e.z, e.amount, e.significance, e.detectionLimit, ASSAY_PRESENT, 0.0, 0};
}

assay_element_verdict possibleVerdict(const assay::ElementVerdict& v) {
    // The reason is cast to its int value, which the static_assert below keeps equal to the C
    // constant.
    return {
        v.z,      v.amount,      v.significance, v.detectionLimit, static_cast<int32_t>(v.reason),
        v.lineEv, v.explainedByZ};
}

// The C enums follow the engine's order; a change there must show here.
static_assert(static_cast<int>(assay::DoubtReason::notSignificant) == ASSAY_NOT_SIGNIFICANT &&
              static_cast<int>(assay::DoubtReason::noResolvedPeak) == ASSAY_NO_RESOLVED_PEAK);
static_assert(static_cast<int>(assay::InstrumentTermKind::rayleigh) == ASSAY_LINE_RAYLEIGH &&
              static_cast<int>(assay::InstrumentTermKind::tail) == ASSAY_LINE_TAIL &&
              static_cast<int>(assay::InstrumentTermKind::blank) == ASSAY_LINE_BLANK);

// Atomic numbers from a caller, checked: `what` names the list in messages.
assay_status elementList(assay_analyser& a, const int32_t* z, size_t count, const char* what,
                         std::vector<int>& to) {
    // A null z with count 0 gives an empty list, which clears the stored one. A count above
    // kMaxAtomicNumber is refused before any entry is read.
    if (z == nullptr && count > 0)
        return refuse(a, ASSAY_INVALID_ARGUMENT, nullWhile("z", "count", count));
    if (count > static_cast<size_t>(assay::kMaxAtomicNumber))
        return refuse(a, ASSAY_INVALID_ARGUMENT,
                      std::to_string(count) + " " + what + " elements; there are only " +
                          std::to_string(assay::kMaxAtomicNumber));
    // The list is built locally, so on any refusal `to` keeps its old contents.
    std::vector<int> list;
    for (size_t i = 0; i < count; ++i) {
        // The first out-of-range entry is reported by index: entry 2 holding 0 gives "expected
        // element 2 is Z 0".
        if (z[i] < 1 || z[i] > assay::kMaxAtomicNumber)
            return refuse(a, ASSAY_INVALID_ARGUMENT,
                          std::string(what) + " element " + std::to_string(i) + " is Z " +
                              std::to_string(z[i]) + ": atomic numbers run from 1 to " +
                              std::to_string(assay::kMaxAtomicNumber));
        list.push_back(z[i]);
    }
    to = std::move(list);
    return ASSAY_OK;
}

// An element both expected and excluded: refused, naming it; the lists stay as they were.
assay_status checkNoOverlap(assay_analyser& a, const std::vector<int>& expected,
                            const std::vector<int>& excluded) {
    // Each expected Z is searched for in the excluded list, and the first clash is reported. Both
    // lists hold at most kMaxAtomicNumber entries, which bounds the quadratic search.
    for (int z : expected)
        if (std::find(excluded.begin(), excluded.end(), z) != excluded.end())
            return refuse(a, ASSAY_INVALID_ARGUMENT,
                          "Z " + std::to_string(z) + " would be both expected and excluded");
    return ASSAY_OK;
}

}  // namespace

ASSAY_C_API assay_status assay_identified_verdict_counts(const assay_analyser* a,
                                                         size_t* element_count,
                                                         size_t* present_count,
                                                         size_t* instrument_line_count) {
    return analyserCall(a, [&] {
        if (element_count == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, "element_count is null");
        if (present_count == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, "present_count is null");
        if (instrument_line_count == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, "instrument_line_count is null");
        if (!a->identification) return refuse(*a, ASSAY_NO_RESULT, kNoIdentification);
        *present_count = a->identification->elements.size();
        *element_count = *present_count + a->identification->possible.size();
        *instrument_line_count = a->identification->instrument.size();
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_identified_verdicts(const assay_analyser* a,
                                                   assay_element_verdict* verdicts,
                                                   size_t capacity) {
    return analyserCall(a, [&] {
        if (!a->identification) return refuse(*a, ASSAY_NO_RESULT, kNoIdentification);
        const auto& present = a->identification->elements;
        const auto& possible = a->identification->possible;
        // The whole list must fit before any entry is written, so a refused call leaves the buffer
        // untouched.
        const std::size_t total = present.size() + possible.size();
        if (auto why = bufferProblem(verdicts, "verdicts", capacity, total, "fitted elements");
            !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        std::size_t k = 0;
        // Present elements come first, then possible ones. assay_identified_family_ratios uses the
        // same order, so verdict i owns ratios 3i to 3i+2.
        for (const auto& e : present) verdicts[k++] = presentVerdict(e);
        for (const auto& v : possible) verdicts[k++] = possibleVerdict(v);
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_identified_instrument_lines(const assay_analyser* a,
                                                           assay_instrument_line* lines,
                                                           size_t capacity) {
    return analyserCall(a, [&] {
        if (!a->identification) return refuse(*a, ASSAY_NO_RESULT, kNoIdentification);
        return copyOut(*a, a->identification->instrument, lines, capacity, "lines",
                       "instrument lines", [](const assay::InstrumentTerm& t) {
                           // The kind goes out as the int that the static_assert above ties to the
                           // C line constants.
                           return assay_instrument_line{static_cast<int32_t>(t.kind), t.z,
                                                        t.energyEv, t.counts};
                       });
    });
}

ASSAY_C_API assay_status assay_identified_reduced_chi_square(const assay_analyser* a,
                                                             double* reduced_chi_square) {
    return analyserCall(a, [&] {
        if (reduced_chi_square == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, "reduced_chi_square is null");
        if (!a->identification) return refuse(*a, ASSAY_NO_RESULT, kNoIdentification);
        *reduced_chi_square = a->identification->reducedChiSquare;
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_identified_calibration(const assay_analyser* a,
                                                      assay_calibration_refinement* calibration) {
    return analyserCall(a, [&] {
        if (calibration == nullptr)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, "calibration is null");
        if (!a->identification) return refuse(*a, ASSAY_NO_RESULT, kNoIdentification);
        const assay::IdentifyResult& id = *a->identification;
        *calibration = {id.refinedOffsetEv,
                        id.refinedGainEv,
                        id.refinedFwhmAtMnKaEv,
                        id.movedChannels,
                        id.calibrationRefined ? 1 : 0,
                        id.reidentified ? 1 : 0,
                        id.calibrationPeaks};
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_identified_calibration_text(const assay_analyser* a,
                                                           assay_calibration_text which, char* text,
                                                           size_t capacity, size_t* length) {
    return analyserCall(a, [&] {
        // The enum is read as its stored int, so any value a C caller passes can be compared and
        // refused, such as 7 with a message naming 7.
        const int whichValue = passedValue(which);
        if (whichValue != ASSAY_CALIBRATION_NOTE && whichValue != ASSAY_CALIBRATION_WARNING)
            return refuse(*a, ASSAY_INVALID_ARGUMENT,
                          "calibration text " + std::to_string(whichValue) +
                              " is none of ASSAY_CALIBRATION_NOTE and ASSAY_CALIBRATION_WARNING");
        // The kind is checked before the result, so a bad kind is reported even when nothing is
        // identified.
        if (!a->identification) return refuse(*a, ASSAY_NO_RESULT, kNoIdentification);
        const std::string& from = whichValue == ASSAY_CALIBRATION_NOTE
                                      ? a->identification->calibrationNote
                                      : a->identification->calibrationWarning;
        // A null text with capacity 0 returns just the length. The caller then passes a capacity
        // of at least length + 1 for the NUL.
        return copyText(*a, from, text, capacity, length);
    });
}

ASSAY_C_API assay_status assay_analyser_set_expected(assay_analyser* a, const int32_t* z,
                                                     size_t count) {
    return analyserCall(a, [&] {
        std::vector<int> list;
        // The list is checked for range before overlap, and a.expected changes only after both
        // checks pass.
        if (auto s = elementList(*a, z, count, "expected", list); s != ASSAY_OK) return s;
        if (auto s = checkNoOverlap(*a, list, a->excluded); s != ASSAY_OK) return s;
        a->expected = std::move(list);
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_analyser_set_excluded(assay_analyser* a, const int32_t* z,
                                                     size_t count) {
    return analyserCall(a, [&] {
        std::vector<int> list;
        if (auto s = elementList(*a, z, count, "excluded", list); s != ASSAY_OK) return s;
        // The overlap is checked against the current expected list. Setting expected to {26} and
        // then excluded to {26} is refused, and excluded stays as it was.
        if (auto s = checkNoOverlap(*a, a->expected, list); s != ASSAY_OK) return s;
        a->excluded = std::move(list);
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_analyser_set_blank(assay_analyser* a, const assay_spectrum* blank) {
    return analyserCall(a, [&] {
        if (blank == nullptr) {
            // Clearing only the counts is enough: knowledgeOf ignores the blank's offset, gain and
            // scale while the counts are empty.
            a->blankCounts.clear();
            return ASSAY_OK;
        }
        const auto view = viewOf(blank, a->error);
        // The prefixed text is built from a->error before fail reassigns it, and its c_str lives
        // until the end of the statement.
        if (!view) return fail(&a->error, ASSAY_INVALID_ARGUMENT, ("blank: " + a->error).c_str());
        // Its counts are checked with the spectrum at each identification; its
        // scale here, as the ratio of the two scales sets the blank's height.
        if (!(view->intensityScale > 0.0) || !std::isfinite(view->intensityScale))
            return refuse(*a, ASSAY_INVALID_ARGUMENT,
                          "blank: intensity_scale is " + std::to_string(view->intensityScale) +
                              "; it must be finite and above 0");
        // The counts are copied, so the caller's array may change or be freed after this call.
        a->blankCounts.assign(view->counts.begin(), view->counts.end());
        a->blankOffsetEv = view->offsetEv;
        a->blankGainEv = view->gainEv;
        a->blankIntensityScale = view->intensityScale;
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_analyser_set_family_ratio_bound(assay_analyser* a, double bound) {
    return analyserCall(a, [&] {
        // 0.0 restores the engine's default bound.
        if (bound == 0.0) {
            a->familyRatioBound.reset();
            return ASSAY_OK;
        }
        // The negated test also refuses NaN, and isfinite refuses infinity. So 1.0 and -2.0 are
        // refused, while 1.5 is kept.
        if (!(bound > 1.0) || !std::isfinite(bound))
            return refuse(*a, ASSAY_INVALID_ARGUMENT,
                          "family ratio bound is " + std::to_string(bound) +
                              ": a factor either way, finite and above 1 (0: the default)");
        a->familyRatioBound = bound;
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_identified_family_ratios(const assay_analyser* a, double* ratios,
                                                        size_t capacity) {
    return analyserCall(a, [&] {
        if (!a->identification) return refuse(*a, ASSAY_NO_RESULT, kNoIdentification);
        const auto& present = a->identification->elements;
        const auto& possible = a->identification->possible;
        // Three ratios per fitted element: 2 present and 1 possible need 9 doubles.
        const std::size_t total = 3 * (present.size() + possible.size());
        if (auto why = bufferProblem(ratios, "ratios", capacity, total,
                                     "family ratios (3 per fitted element)");
            !why.empty())
            return refuse(*a, ASSAY_INVALID_ARGUMENT, why);
        std::size_t k = 0;
        // The ratios are written in verdict order: present elements' triples first, then possible
        // ones'.
        for (const auto& e : present)
            for (float r : e.familyRatio) ratios[k++] = r;
        for (const auto& v : possible)
            for (float r : v.familyRatio) ratios[k++] = r;
        return ASSAY_OK;
    });
}

// Unlike copyOut, a short buffer is not refused: `count` always gets the full total and only
// min(capacity, total) lines are written. A null `lines` with capacity 0 therefore asks for the
// count alone.
ASSAY_C_API assay_status assay_element_lines(assay_analyser* a, int32_t z, assay_line* lines,
                                             size_t capacity, size_t* count) {
    return analyserCall(a, [&] {
        if (count == nullptr) return refuse(*a, ASSAY_INVALID_ARGUMENT, "count is null");
        if (lines == nullptr && capacity > 0)
            return refuse(*a, ASSAY_INVALID_ARGUMENT, "lines is null with a capacity above 0");
        auto found = a->engine.elementLines(z);
        // Z is checked by the engine, whose error is passed on before `count` is written.
        if (!found) return fail(&a->error, found.error());
        const std::vector<assay::ElementLine>& all = found.value();
        *count = all.size();
        for (size_t i = 0; i < std::min(capacity, all.size()); ++i) {
            const assay::ElementLine& l = all[i];
            assay_line out{};
            // string::copy writes no NUL. The zeroed `out`, with one byte held back, supplies it,
            // and longer names are cut to fit.
            l.name.copy(out.name, sizeof out.name - 1);
            out.family = l.family;
            out.energy_ev = l.energyEv;
            out.relative = l.relative;
            lines[i] = out;
        }
        return ASSAY_OK;
    });
}

}  // extern "C"
