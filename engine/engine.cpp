/*
 * Exposes the engine's analyses: peak identification with energy-calibration repair, measurement
 * of standards, quantification of unknowns, line listing, spectrum synthesis, and least-squares
 * fitting of per-element responses. Each entry point checks its arguments first and returns an
 * EngineError before any analysis starts; the analysis itself runs inside `guarded`, and negative
 * codes from the lower routines are turned into messages by errorFromCode. Identification runs on
 * the file's calibration, may search a grid of nearby calibrations, refines from matched peaks,
 * identifies again, and falls back to the file's run when the refined one fits worse.
 * Quantification takes its background from the caller, from a given identification or from its own
 * identify call. The fit entry points share `fitCache_`, whose element responses are rebuilt only
 * when the element list or energy grid changes, so prepareFit must precede a series of fitPrepared
 * calls on one grid.
 */
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "atomic/element.h"
#include "engine/engine_checks.h"
#include "engine/messages.h"
#include "quant/standards_store.h"
#include "quant/unknown_quant.h"
#include "spectrum/amount_fit.h"
#include "spectrum/calibration_refinement.h"
#include "spectrum/fit_statistics.h"

namespace assay {


// Code ranges are tested from the most specific to the most general, because the hundreds-based
// switch below would otherwise claim codes that have their own meaning.
EngineError errorFromCode(int code) {
    // Codes from -1000 down to -1000 - kMaxAtomicNumber carry an atomic number: -1026 gives -1000
    // - (-1026) = 26, the element named in the message.
    if (code <= -1000 && code >= -1000 - kMaxAtomicNumber) {
        return EngineError{EngineStatus::analysisFailed,
                           symbolOf(-1000 - code) +
                               " puts no modelled counts into any channel: its lines lie "
                               "outside the spectrum, below the lowest energy or above the "
                               "tube voltage",
                           code};
    }
    // Tested before the remainder switch, where -1 % 100 == -1 would report an empty spectrum
    // instead.
    if (code == -1) {
        return EngineError{EngineStatus::analysisFailed,
                           "the fit is singular: the lines of two elements cannot be told apart",
                           code};
    }
    // These four are matched whole, since their remainders (-310 % 100 == -10, and so on) would
    // otherwise read as input-check messages.
    switch (code) {
        case -310:
            return EngineError{EngineStatus::invalidArgument, "more analytes than elements", code};
        case -311:
            return EngineError{EngineStatus::invalidArgument, "an analyte is listed twice", code};
        case -312:
            return EngineError{EngineStatus::invalidArgument,
                               "an oxygen ratio is negative, NaN or infinite", code};
        case -313:
            return EngineError{EngineStatus::invalidArgument,
                               "oxygen is bound to an element the data give no atomic weight for",
                               code};
        default:
            break;
    }
    EngineStatus status = EngineStatus::invalidArgument;
    std::string message;
    // C++ remainders keep the sign of the dividend, so -405 % 100 == -5 and -205 % 100 == -5 both
    // give the gain message; only the last two digits choose the text, whatever the hundreds.
    switch (code % 100) {
        case -1:
            message = "the spectrum has no channels";
            break;
        case -2:
            message = "the counts sum to 0 or less";
            break;
        case -5:
            message = "the energy gain must be above 0";
            break;
        case -6:
            message = "the intensity scale must be above 0";
            break;
        case -7:
            message = "the energy offset must be finite";
            break;
        case -8:
            message = "no elements were given";
            break;
        case -9:
            message = "an atomic number is outside 1..103";
            break;
        case -10:
            message = "a mass fraction is not above 0 and at most 1";
            break;
        case -30:
            status = EngineStatus::analysisFailed;
            message = "none of the standard's elements was identified in the spectrum";
            break;
        case -97:
            status = EngineStatus::dataUnavailable;
            message = "the atomic data file xrayxsct.dat is missing, unreadable or damaged";
            break;
        case -98:
            status = EngineStatus::outOfMemory;
            message = "out of memory";
            break;
        // Any code not recognised keeps its number in the message, so it can still be traced.
        default:
            status = EngineStatus::internalError;
            message = "analysis failed with code " + std::to_string(code);
    }
    return EngineError{status, message, code};
}

Engine::Engine(MeasurementConditions conditions) : conditions_(std::move(conditions)) {}

// A failure to build the conditions is returned as is; only the Engine's construction runs under
// `guarded`.
Outcome<Engine> Engine::create(const InstrumentSettings& settings) {
    Outcome<MeasurementConditions> conditions = buildConditions(settings);
    if (!conditions) return conditions.error();
    return guarded<Engine>([&] { return Outcome<Engine>(Engine(std::move(conditions).value())); });
}

namespace {

// The largest distance, in channels of the file's gain, between two linear
// calibrations over channels 0 .. n - 1.
double channelsMoved(double offsetEv, double gainEv, double fileOffsetEv, double fileGainEv,
                     std::size_t n) {
    // An empty spectrum is treated as one channel at 0, so only the offsets are compared.
    const double last = static_cast<double>(n > 0 ? n - 1 : 0);
    const double atFirst = std::fabs(offsetEv - fileOffsetEv);
    const double atLast = std::fabs(offsetEv + gainEv * last - (fileOffsetEv + fileGainEv * last));
    // Two straight lines differ most at one of their ends, so the two endpoints suffice: offsets
    // 10 and 0 eV, gains 10.1 and 10 eV, n = 1001 give 10 at the first and |10 + 10100 - 10000| =
    // 110 at the last, 110 / 10 = 11 channels.
    return std::max(atFirst, atLast) / fileGainEv;
}

// Called only when the refinement did not succeed; the last message covers the remaining status,
// too few separated peaks.
std::string refinementNote(const CalibrationRefinement& r) {
    if (r.status == RefinementStatus::fitsWorse)
        return "the spectrum fits worse on the calibration the peaks gave; the file's "
               "calibration is kept";
    if (r.status == RefinementStatus::singular)
        return "the " + std::to_string(r.peaksUsed) +
               " matched peaks do not fix offset and gain; the file's calibration is kept";
    return "only " + std::to_string(r.separatedPeaks) +
           " well-separated strong peaks match identified lines (" +
           std::to_string(kLeastCalibrationPeaks) + " are needed); the file's calibration is kept";
}

// Calibrations tried when the file's identifies too little: offsets within
// 120 eV, close to the FWHM at Mn K-alpha of a typical SDD (~130-140 eV), in
// steps of 40 eV, so that some trial puts each line within 20 eV (a sixth of a
// FWHM) of its peak near the middle of the spectrum; gains within 1 %.
constexpr double kSearchOffsetsEv[] = {-120.0, -80.0, -40.0, 0.0, 40.0, 80.0, 120.0};
// 7 offsets times 5 gain scales make 35 calibrations; the search skips the file's own, leaving 34
// trials.
constexpr double kSearchGainScales[] = {0.99, 0.995, 1.0, 1.005, 1.01};

// A peak of the run within half a detector width of the element's main line.
bool peakAtMainLine(const IdentificationRun& id, const ElementVerdict& v,
                    const XrayDetector& detector) {
    // The window grows with energy, since it is half of the detector width at the element's main
    // line.
    const double f = detector.fwhmAt(v.mainLineEv);
    return std::any_of(id.peaks.begin(), id.peaks.end(), [&](const PeakRecord& p) {
        return std::fabs(p.energy - v.mainLineEv) < 0.5 * f;
    });
}

// Present elements whose main line no peak sits at, and strong peaks at no
// identified line: both mean the lines were looked for in the wrong places.
std::string misplacedLines(const IdentificationRun& id, const XrayDetector& detector,
                           double gainEv) {
    std::string missing;
    for (const ElementVerdict& v : id.elements) {
        // Elements not present, or with no positive main-line energy (NaN included), are not
        // judged.
        if (!v.present || !(v.mainLineEv > 0.0f)) continue;
        if (!peakAtMainLine(id, v, detector))
            missing += (missing.empty() ? "" : ", ") + symbolOf(v.z);
    }
    int strong = 0, unexplained = 0;
    for (std::size_t p = 0; p < id.peaks.size(); ++p) {
        // Only peaks strong enough to pin their position count toward the second test.
        if (!pinsItsPosition(id.peaks[p], gainEv)) continue;
        ++strong;
        if (!atSharpLine(id, p)) ++unexplained;
    }
    std::string warning;
    if (!missing.empty())
        warning =
            "no peak sits at the main line of " + missing + ": the energy calibration may be wrong";
    // More than half of the strong peaks must be unexplained: with 5 strong and 3 unexplained 6 >
    // 5 warns; with 2 unexplained 4 > 5 does not. Fewer than kLeastCalibrationPeaks strong peaks
    // never warn.
    if (strong >= kLeastCalibrationPeaks && 2 * unexplained > strong) {
        warning += std::string(warning.empty() ? "" : "; ") + std::to_string(unexplained) + " of " +
                   std::to_string(strong) +
                   " strong peaks sit at no identified line: the energy calibration may be wrong";
    }
    return warning;
}

}  // namespace

namespace {

// Returns the first failing check, or nothing when every option is usable; the tests are written
// as !(x > 0) so that NaN fails them.
std::optional<EngineError> checkIdentifyOptions(const IdentifyOptions& options) {
    for (int z : options.expect)
        if (auto bad = checkZ(z, "expected")) return bad;
    for (int z : options.exclude)
        if (auto bad = checkZ(z, "excluded")) return bad;
    if (!options.blankCounts.empty()) {
        // The blank is checked as a spectrum of its own, with an intensity scale of 1 since that
        // field is not part of the blank's options.
        if (auto bad = checkSpectrum(
                {options.blankCounts, options.blankOffsetEv, options.blankGainEv, 1.0}))
            return invalid("blank: " + bad->message);
        if (!(options.blankScale > 0.0) || !std::isfinite(options.blankScale))
            return invalid("blank scale is " + number(options.blankScale) +
                           "; it must be finite and above 0");
    }
    if (options.familyRatioBound &&
        !(*options.familyRatioBound > 1.0 && std::isfinite(*options.familyRatioBound)))
        return invalid("family ratio bound is " + number(*options.familyRatioBound) +
                       "; it must be finite and above 1");
    if (!(options.liveTimeS >= 0.0) || !std::isfinite(options.liveTimeS))
        return invalid("live time is " + number(options.liveTimeS) +
                       " s; it must be finite and not negative");
    // A real time of 0 passes whatever the live time; any positive real time must be at least the
    // live time.
    if (!(options.realTimeS >= 0.0) || !std::isfinite(options.realTimeS) ||
        (options.realTimeS > 0.0 && options.realTimeS < options.liveTimeS))
        return invalid("real time is " + number(options.realTimeS) +
                       " s; it must be finite, not negative and at least the live time (" +
                       number(options.liveTimeS) + " s)");
    return std::nullopt;
}

// Builds the identification settings once per identify call, so every trial and repeated run
// shares the same blank and bounds.
ResponseTestSettings responseSettings(const IdentifyOptions& options,
                                      const XrayDetector& detector) {
    ResponseTestSettings settings;
    settings.expect = options.expect;
    settings.exclude = options.exclude;
    // The blank's own background is taken off once, not at every identification the
    // calibration search and refinement run.
    std::vector<float> blank = options.blankCounts;
    // The blank is scaled on a copy, leaving the caller's options unchanged.
    for (float& v : blank) v = static_cast<float>(v * options.blankScale);
    // With no blank given, settings.blank keeps its default and no blank peaks are taken off.
    if (!blank.empty())
        settings.blank = blankNetPeaks(blank, detector.fwhmRef, options.blankGainEv);
    settings.blankOffsetEv = options.blankOffsetEv;
    settings.blankGainEv = options.blankGainEv;
    // The bound is copied only when set, so the settings' own default stands otherwise.
    if (options.familyRatioBound) settings.familyRatioBound = *options.familyRatioBound;
    settings.liveTimeS = options.liveTimeS;
    settings.realTimeS = options.realTimeS;
    return settings;
}

double reducedChi(const IdentificationRun& x) {
    // Degrees of freedom below 1 are taken as 1: a run with 0 degrees of freedom gives its
    // chi-square itself.
    return x.chiSquare / std::max(x.degreesOfFreedom, 1);
}

// An identification and the calibration it leads to: run on the file's
// calibration, then on a better one where the peaks show it.
struct CalibratedIdentification {
    // The current identification; it is replaced as better calibrations are found.
    IdentificationRun id;
    double idOffsetEv = 0.0, idGainEv = 0.0;  // what `id` ran on
    // Refinement from the current `id`; its status decides whether the result reports a refined
    // calibration.
    CalibrationRefinement refined;
    bool reidentified = false;
    // Holds the run on the file's calibration once `id` has been replaced, so that
    // identifyAgainOnRefined can compare against it and go back to it.
    std::optional<IdentificationRun> fileId;  // kept until a refined one proves better

    // Saves only the first `id`, the file-calibration run; later replacements must not overwrite
    // it.
    void keepFileId() {
        if (!fileId) fileId = id;
    }
};

// How identification runs on one calibration (false where it cannot take it)
// and refines the calibration from a run's peaks.
using TryRun = std::function<bool(double offsetEv, double gainEv, IdentificationRun&)>;
using Refine =
    std::function<CalibrationRefinement(const IdentificationRun&, double offsetEv, double gainEv)>;

// A file's calibration some FWHMs off leaves the lines beside their peaks, so
// that identification names too little to refine on: the calibrations of a
// grid around the file's are tried, and refinement starts from the one whose
// identification fits best.
void searchCalibration(const SpectrumView& s, const TryRun& tryRun, const Refine& refine,
                       CalibratedIdentification& c) {
    const auto n = static_cast<double>(s.counts.size());
    // A trial must beat the reduced chi-square of the run on the file's calibration to be kept.
    double best = c.id.chiSquare / c.id.degreesOfFreedom;
    double bestOffset = s.offsetEv, bestGain = s.gainEv;
    IdentificationRun trial, kept;
    for (double scale : kSearchGainScales) {
        for (double shift : kSearchOffsetsEv) {
            // The file's own calibration already ran; repeating it would only cost time.
            if (shift == 0.0 && scale == 1.0) continue;
            const double gain = s.gainEv * scale;
            // The gain turns about the middle of the spectrum.
            const double offset = s.offsetEv + shift + (s.gainEv - gain) * 0.5 * n;
            // A trial that tryRun rejects is passed over without ending the search.
            if (!tryRun(offset, gain, trial)) continue;
            const double chi = trial.chiSquare / trial.degreesOfFreedom;
            if (chi < best) {
                best = chi;
                bestOffset = offset;
                bestGain = gain;
                // Swapping hands the best run to `kept` and gives its old buffer to `trial`, to be
                // overwritten by the next attempt without copying.
                std::swap(kept, trial);
            }
        }
    }
    // No trial fitted better, so `c` stays on the file's calibration.
    if (bestOffset == s.offsetEv && bestGain == s.gainEv) return;
    const CalibrationRefinement fromTrial = refine(kept, bestOffset, bestGain);
    // The best trial is adopted only when the peaks it found refine the calibration; otherwise `c`
    // is left exactly as it was.
    if (fromTrial.status != RefinementStatus::refined) return;
    c.refined = fromTrial;
    // Saved before `id` is replaced, so the file-calibration run can still be restored.
    c.keepFileId();
    c.id = std::move(kept);
    c.idOffsetEv = bestOffset;
    c.idGainEv = bestGain;
    c.reidentified = true;
}

// Lines drawn half a channel off already change the fit: identify again, once,
// on the refined calibration and refine from there. A refinement must then
// earn its keep: lines drawn where the peaks put them fit better, or the peaks
// were matched to the wrong lines.
void identifyAgainOnRefined(std::size_t channels, const TryRun& tryRun, const Refine& refine,
                            CalibratedIdentification& c) {
    // Identifies again only when refinement succeeded and moved some point of the spectrum by more
    // than kReidentifyChannels channels from the calibration `id` ran on.
    if (c.refined.status == RefinementStatus::refined &&
        channelsMoved(c.refined.offsetEv, c.refined.gainEv, c.idOffsetEv, c.idGainEv, channels) >
            kReidentifyChannels) {
        IdentificationRun again;
        // If the refined calibration cannot be run, the current identification and refinement
        // stay.
        if (tryRun(c.refined.offsetEv, c.refined.gainEv, again)) {
            c.keepFileId();
            c.id = std::move(again);
            c.reidentified = true;
            // The second refinement starts from the refined calibration; if it fails, the first
            // refinement stands.
            const CalibrationRefinement second = refine(c.id, c.refined.offsetEv, c.refined.gainEv);
            if (second.status == RefinementStatus::refined) c.refined = second;
        }
    }
    // Any replaced run, whether from the search or from here, is compared with the
    // file-calibration run on reduced chi-square; a worse fit restores the file's run.
    if (c.reidentified && c.fileId && reducedChi(c.id) > reducedChi(*c.fileId)) {
        c.id = std::move(*c.fileId);
        c.reidentified = false;
        // Marking fitsWorse makes reportCalibration report the file's calibration and the matching
        // note.
        c.refined.status = RefinementStatus::fitsWorse;
    }
}

// The calibration part of the result: what was refined, how far, and warnings.
void reportCalibration(const CalibratedIdentification& c, const SpectrumView& s,
                       const XrayDetector& detector, IdentifyResult& r) {
    const CalibrationRefinement& refined = c.refined;
    r.fileOffsetEv = s.offsetEv;
    r.fileGainEv = s.gainEv;
    r.reidentified = c.reidentified;
    r.calibrationRefined = refined.status == RefinementStatus::refined;
    // Without a successful refinement the file's calibration is reported, and movedChannels below
    // then comes out as 0.
    r.refinedOffsetEv = r.calibrationRefined ? refined.offsetEv : s.offsetEv;
    r.refinedGainEv = r.calibrationRefined ? refined.gainEv : s.gainEv;
    r.calibrationPeaks = r.calibrationRefined ? refined.peaksUsed : 0;
    r.movedChannels =
        channelsMoved(r.refinedOffsetEv, r.refinedGainEv, s.offsetEv, s.gainEv, s.counts.size());
    // The resolution result is reported only when both the calibration and the resolution were
    // refined.
    if (r.calibrationRefined && refined.resolutionRefined) {
        const double atMn = detector.fwhmAt(static_cast<float>(kMnKaEv));
        // The shift is added to the squared FWHM and clamped at 0 before the root: 130 eV with a
        // shift of 900 eV² gives sqrt(16900 + 900) ≈ 133.4 eV.
        r.refinedFwhmAtMnKaEv = std::sqrt(std::max(atMn * atMn + refined.fwhmSquaredShiftEv2, 0.0));
    }
    if (!r.calibrationRefined) r.calibrationNote = refinementNote(refined);
    // The distance is shown to one decimal: 3.46 channels become round(34.6) / 10 = 3.5.
    if (r.movedChannels > kFarCalibrationChannels) {
        r.calibrationWarning =
            "the peaks put the energy calibration at offset " + number(r.refinedOffsetEv) +
            " eV and gain " + number(r.refinedGainEv) + " eV per channel, " +
            number(std::round(r.movedChannels * 10.0) / 10.0) + " channels from the file's";
    }
    // Judged on the final identification with the gain being reported, and appended to any
    // distance warning.
    const std::string misplaced = misplacedLines(c.id, detector, r.refinedGainEv);
    if (!misplaced.empty())
        r.calibrationWarning += (r.calibrationWarning.empty() ? "" : "; ") + misplaced;
}

// The identification's own part of the result, moved out of `id`.
// Present elements at no peak of their main line and not far above their
// required significance: what they fit is a flaw of the background or of a
// strong neighbour's shape (the valley between Fe K-alpha and K-beta, where the
// background estimate runs low, took Ho L-alpha), not a line. Expected ones stay.
std::vector<ElementVerdict> unpeakedElements(const IdentificationRun& id,
                                             const XrayDetector& detector,
                                             const std::vector<int>& expect) {
    std::vector<ElementVerdict> out;
    for (const ElementVerdict& v : id.elements) {
        // Only present elements with a positive main line and a significance below twice the
        // required one are candidates.
        if (!v.present || !(v.mainLineEv > 0.0f) || !(v.significance < 2.0f * v.requiredSignificance))
            continue;
        // An element the caller expects is never dropped, whatever its peaks.
        if (std::find(expect.begin(), expect.end(), v.z) != expect.end()) continue;
        if (!peakAtMainLine(id, v, detector)) out.push_back(v);
    }
    return out;
}

// Takes `id` by rvalue and moves its vectors into the result; `id` must not be read afterwards.
void reportIdentification(IdentificationRun&& id, IdentifyResult& r) {
    r.background = std::move(id.background);
    r.fitted = std::move(id.fittedSpectrum);
    r.peaks = std::move(id.peaks);
    for (const ElementVerdict& v : id.elements) {
        // Present elements become identified results; every other verdict is kept whole as a
        // possible element.
        if (v.present)
            r.elements.push_back({v.z, v.amount, v.significance, v.detectionLimit, v.familyRatio});
        else
            r.possible.push_back(v);
    }
    r.instrument = std::move(id.instrument);
    r.peakElementZ = std::move(id.peakElementZ);
    r.peakTerm = std::move(id.peakTerm);
    r.reducedChiSquare = id.chiSquare / id.degreesOfFreedom;
}

}  // namespace

Outcome<IdentifyResult> Engine::identify(const SpectrumView& given,
                                         const IdentifyOptions& options) {
    // Spectrum and options are both checked before any copy or analysis.
    if (auto bad = checkSpectrum(given)) return *bad;
    if (auto bad = checkIdentifyOptions(options)) return *bad;
    std::vector<float> storage;
    // `s` is built with `storage` passed in, and `storage` stays in scope for as long as `s` is
    // used.
    const SpectrumView s = withoutNegativeCounts(given, storage);
    return guarded<IdentifyResult>([&]() -> Outcome<IdentifyResult> {
        const XrayDetector& detector = conditions_.detector;
        const ResponseTestSettings settings = responseSettings(options, detector);
        // Runs identification with the given settings, writing into `id`; it throws on failure.
        const auto runWith = [&](const ResponseTestSettings& with, double offsetEv, double gainEv,
                                 IdentificationRun& id) {
            identifyWithResponse(conditions_, candidates_, lineModels_, s.counts,
                                 static_cast<float>(offsetEv), static_cast<float>(gainEv),
                                 static_cast<float>(s.intensityScale), responseWork_, id, with);
        };
        const auto run = [&](double offsetEv, double gainEv, IdentificationRun& id) {
            runWith(settings, offsetEv, gainEv, id);
        };
        // A trial calibration the identification cannot take is passed over.
        const TryRun tryRun = [&](double offsetEv, double gainEv, IdentificationRun& id) {
            try {
                run(offsetEv, gainEv, id);
                return true;
            } catch (const Failure& e) {
                if (e.kind() != ErrorKind::invalidArgument) throw;
                return false;
            }
        };
        // Refinement uses the peak pairs matched under the gain the run used, and also gets the
        // file's gain and channel count.
        const Refine refine = [&](const IdentificationRun& id, double offsetEv, double gainEv) {
            const std::vector<PeakPair> pairs = calibrationPairs(id, gainEv);
            return refineCalibration(pairs, offsetEv, gainEv, s.gainEv, s.counts.size(), detector,
                                     options.refineResolution);
        };
        CalibratedIdentification c;
        // The run on the file's calibration is not wrapped by tryRun, so any failure here ends
        // identify.
        run(s.offsetEv, s.gainEv, c.id);
        c.idOffsetEv = s.offsetEv;
        c.idGainEv = s.gainEv;
        // The first refinement always starts from the file's run, so `c.refined` is set before
        // either later step reads it.
        c.refined = refine(c.id, s.offsetEv, s.gainEv);
        // Spectra with few lines, all explained, are spared the search.
        if (options.searchCalibration && !misplacedLines(c.id, detector, s.gainEv).empty())
            searchCalibration(s, tryRun, refine, c);
        // Runs whether or not the search did, so a refinement from the file's run is also checked
        // and reidentified.
        identifyAgainOnRefined(s.counts.size(), tryRun, refine, c);
        // Once more without the elements named at no peak of their own; they are
        // reported as possible, for want of a resolved peak.
        std::vector<ElementVerdict> unpeaked = unpeakedElements(c.id, detector, settings.expect);
        if (!unpeaked.empty()) {
            ResponseTestSettings without = settings;
            for (const ElementVerdict& v : unpeaked) without.exclude.push_back(v.z);
            // The run repeats on the calibration `c` records, with those elements excluded, and
            // overwrites `c.id`.
            runWith(without, c.idOffsetEv, c.idGainEv, c.id);
            // The dropped elements are added back as not present, with the reason noResolvedPeak
            // and their main line as the line reported.
            for (ElementVerdict& v : unpeaked) {
                v.present = false;
                v.reason = DoubtReason::noResolvedPeak;
                v.lineEv = v.mainLineEv;
                c.id.elements.push_back(v);
            }
        }
        // The calibration is reported first because reportIdentification moves out of `c.id`,
        // which misplacedLines inside reportCalibration still reads.
        IdentifyResult r;
        reportCalibration(c, s, detector, r);
        reportIdentification(std::move(c.id), r);
        return r;
    });
}

// Measures a standard of known composition and returns one coefficient record per component, in
// the order given.
Outcome<CalibrationResult> Engine::calibrate(const SpectrumView& given,
                                             std::span<const StandardComponent> composition) {
    if (auto bad = checkSpectrum(given)) return *bad;
    std::vector<float> storage;
    const SpectrumView s = withoutNegativeCounts(given, storage);
    // Checked after the spectrum, so a bad spectrum is reported first.
    if (composition.empty()) return invalid("the standard's composition is empty");
    if (composition.size() > static_cast<std::size_t>(kMaxAtomicNumber))
        return invalid("the standard lists " + std::to_string(composition.size()) +
                       " elements; there are only " + std::to_string(kMaxAtomicNumber));
    for (const StandardComponent& c : composition) {
        if (auto bad = checkZ(c.z, "standard element")) return *bad;
        // A component must have a fraction above 0; simulate, by contrast, allows 0.
        if (!(c.fraction > 0.0f && c.fraction <= 1.0f))
            return invalid("mass fraction of " + symbolOf(c.z) + " is " + number(c.fraction) +
                           "; it must be above 0 and at most 1");
        // The relative uncertainty may be 0, and must be at most 1.
        if (!(c.uncertainty >= 0.0f && c.uncertainty <= 1.0f))
            return invalid("relative uncertainty of " + symbolOf(c.z) + " is " +
                           number(c.uncertainty) + "; it must be 0 to 1");
    }
    if (auto bad = checkUnique(composition, "standard's composition")) return *bad;

    return guarded<CalibrationResult>([&]() -> Outcome<CalibrationResult> {
        const std::size_t n = composition.size(), channels = s.counts.size();
        std::vector<std::int32_t> z(n);
        std::vector<float> fractions(n), uncertaintyIn(n), lineSums(n), rsd(n), coefficients(n),
            uncertainty(n);
        for (std::size_t i = 0; i < n; ++i) {
            z[i] = composition[i].z;
            fractions[i] = composition[i].fraction;
            uncertaintyIn[i] = composition[i].uncertainty;
        }
        CalibrationResult r;
        r.background.resize(channels);
        r.fitted.resize(channels);
        const auto count = static_cast<std::int32_t>(n);
        // The input and output structs hold raw pointers into these local vectors and into `r`,
        // which must not be resized until measureStandard returns.
        const StandardInput in{channelCountOf(s),
                               s.counts.data(),
                               static_cast<float>(s.offsetEv),
                               static_cast<float>(s.gainEv),
                               static_cast<float>(s.intensityScale),
                               &count,
                               z.data(),
                               fractions.data(),
                               uncertaintyIn.data()};
        const StandardOutput out{r.background.data(), lineSums.data(),    rsd.data(),
                                 coefficients.data(), uncertainty.data(), r.fitted.data()};
        // Any records measureStandard adds here are dropped at the end of the lambda.
        std::vector<StandardRecord> kept;  // the caller keeps the coefficients, not the engine
        const std::int32_t code =
            measureStandard(conditions_, candidates_, lineModels_, kept, in, out, r.report,
                            Enhancement::everyLine);
        // A negative code means failure; `r` is then discarded and the mapped error returned.
        if (code < 0) return errorFromCode(code);
        // The i-th record pairs the i-th component with the i-th entries of every output array.
        for (std::size_t i = 0; i < n; ++i) {
            r.coefficients.push_back(
                {z[i], fractions[i], coefficients[i], rsd[i], uncertainty[i], lineSums[i]});
        }
        return r;
    });
}

// Rebuilds the standards store from coefficient records the caller kept, rejecting the first
// record that fails registration.
Outcome<std::vector<StandardRecord>> standardsFrom(std::span<const CoefficientRecord> coefficients) {
    // The kept coefficients pass the same checks as when they were registered.
    std::vector<StandardRecord> standards;
    for (std::size_t k = 0; k < coefficients.size(); ++k) {
        const CoefficientRecord& c = coefficients[k];
        // Each record is registered on its own, with a count of 1, so the failing index `k` is
        // known exactly.
        const std::int32_t code = registerStandard(standards, 1, &c.z, &c.fraction, &c.coefficient,
                                                   &c.uncertainty, kRegistrationVersion);
        // A non-finite coefficient is rejected even when registration accepted it.
        if (code < 0 || !std::isfinite(c.coefficient)) {
            static constexpr const char* what[] = {"atomic number", "fraction", "coefficient",
                                                   "uncertainty"};
            // Codes from -402 on name the field: -402 gives index 0, the atomic number, and -404
            // gives 2, the coefficient; a non-finite coefficient with no error code also gives 2,
            // and any index outside 0..3 is clamped into it.
            const int index = code < 0 ? -code - 402 : 2;
            return invalid("kept coefficient " + std::to_string(k) + " (" + symbolOf(c.z) +
                           "): bad " + what[std::clamp(index, 0, 3)]);
        }
    }
    return standards;
}

// Chooses the background for quantification and, when an identification supplied it, collects the
// atomic numbers of the identified elements.
std::optional<EngineError> Engine::backgroundFor(const SpectrumView& s,
                                                 std::span<const float> background,
                                                 const QuantifyOptions& options,
                                                 std::vector<float>& out,
                                                 std::vector<int>& identified, bool& lookedFor) {
    // Cleared first, so it is true only when one of the two identification branches below ran.
    lookedFor = false;
    // A given identification is used only when no background was passed; a passed background takes
    // precedence.
    if (background.empty() && options.identified != nullptr) {
        // The identification must match the spectrum's channel count, or its background could not
        // line up channel for channel.
        if (options.identified->background.size() != s.counts.size())
            return invalid("the given identification has " +
                           std::to_string(options.identified->background.size()) +
                           " channels, the spectrum " + std::to_string(s.counts.size()));
        out = options.identified->background;
        for (const IdentifiedElement& e : options.identified->elements) identified.push_back(e.z);
        lookedFor = true;
    } else if (background.empty()) {
        Outcome<IdentifyResult> id = identify(s, options.identification);
        if (!id) return id.error();
        out = std::move(id.value().background);
        for (const IdentifiedElement& e : id->elements) identified.push_back(e.z);
        lookedFor = true;
    } else {
        out.assign(background.begin(), background.end());
    }
    return std::nullopt;
}

// Quantifies the analytes of an unknown against kept coefficients, or without standards when none
// are given.
Outcome<QuantifyResult> Engine::quantify(const SpectrumView& given,
                                         std::span<const Analyte> analytes,
                                         std::span<const CoefficientRecord> coefficients,
                                         std::span<const float> background,
                                         const QuantifyOptions& options) {
    if (auto bad = checkSpectrum(given)) return *bad;
    std::vector<float> storage;
    const SpectrumView s = withoutNegativeCounts(given, storage);
    if (analytes.empty()) return invalid("no analytes were given");
    if (analytes.size() > static_cast<std::size_t>(kMaxAtomicNumber))
        return invalid(std::to_string(analytes.size()) + " analytes were given; there are only " +
                       std::to_string(kMaxAtomicNumber) + " elements");
    for (const Analyte& a : analytes) {
        if (auto bad = checkZ(a.z, "analyte")) return *bad;
        // A ratio of 0 passes; negative, NaN and infinite ratios are rejected.
        if (!(a.oxygenRatio >= 0.0f) || !std::isfinite(a.oxygenRatio))
            return invalid("oxygen ratio of " + symbolOf(a.z) + " is " + number(a.oxygenRatio) +
                           "; it must be finite and at least 0");
    }
    if (auto bad = checkUnique(analytes, "analytes")) return *bad;
    // The bound may be 0 but must stay below 1.
    if (!(options.lineRatioBound >= 0.0f && options.lineRatioBound < 1.0f))
        return invalid("line ratio bound is " + number(options.lineRatioBound) +
                       "; it must be at least 0 and below 1");
    if (auto bad = checkBackground(background, s.counts.size())) return *bad;

    return guarded<QuantifyResult>([&]() -> Outcome<QuantifyResult> {
        // Rebuilt inside `guarded`, so an error thrown while registering is also caught.
        Outcome<std::vector<StandardRecord>> kept = standardsFrom(coefficients);
        if (!kept) return kept.error();
        const std::vector<StandardRecord>& standards = kept.value();
        QuantifyResult r;
        std::vector<int> identified;
        // Fills `r.background` and sets `r.analytesLookedFor`.
        if (auto bad = backgroundFor(s, background, options, r.background, identified,
                                     r.analytesLookedFor))
            return *bad;

        const std::size_t n = analytes.size();
        std::vector<std::int32_t> z(n);
        // Fractions start at 0, which the quantification takes as the usual starting point unless
        // start values replace them.
        std::vector<float> oxygen(n), fractions(n, 0.0f), total(n), lineSums(n), rsdCopy(n),
            amounts(n), rsd(n);
        for (std::size_t i = 0; i < n; ++i) {
            z[i] = analytes[i].z;
            oxygen[i] = analytes[i].oxygenRatio;
        }
        // Start values are optional, but when given there must be exactly one per analyte.
        if (!options.start.empty()) {
            if (options.start.size() != n)
                return invalid(std::to_string(options.start.size()) + " starting fractions for " +
                               std::to_string(n) + " analytes");
            for (std::size_t i = 0; i < n; ++i) {
                // The iterations start from fractions above 0 (0 means "the usual start").
                if (!(options.start[i] >= 0.0f && options.start[i] <= 1.0f))
                    return invalid("starting fraction " + number(options.start[i]) + " of " +
                                   symbolOf(z[i]) + " is outside 0 to 1");
                fractions[i] = options.start[i];
            }
        }
        r.fitted.resize(s.counts.size());
        const auto count = static_cast<std::int32_t>(n);
        // Points into `r.background`, which backgroundFor sized to the spectrum's channel count.
        const UnknownInput in{channelCountOf(s),
                              s.counts.data(),
                              static_cast<float>(s.offsetEv),
                              static_cast<float>(s.gainEv),
                              static_cast<float>(s.intensityScale),
                              r.background.data(),
                              &count,
                              z.data(),
                              oxygen.data()};
        // Starts at 0 for every analyte.
        std::vector<float> spread(n, 0.0f);
        const UnknownOutput out{fractions.data(), total.data(),   lineSums.data(),
                                rsdCopy.data(),   amounts.data(), rsd.data(),
                                r.fitted.data(),  spread.data(),  &r.reducedChiSquare};
        // With no coefficients a fixed model uncertainty is applied, and that same value is
        // reported with every analyte.
        const float model = coefficients.empty() ? kStandardlessModelUncertainty : 0.0f;
        // Normalisation is forced on when no standards were kept, whatever the caller asked for.
        const std::int32_t code = quantifyUnknown(
            conditions_, lineModels_, standards, in, out, &r.iterations, OxygenRule::stoichiometric,
            QuantExtras{IntensitySums::reordered, Enhancement::everyLine, options.lineRatioBound,
                        UncertaintyTerms{true, model}, options.normalise || standards.empty(),
                        &quantFit_, UncalibratedAnalytes::meanOfStore});
        if (code < 0) return errorFromCode(code);
        for (std::size_t i = 0; i < n; ++i) {
            // An analyte counts as found when no identification was made, or when the
            // identification listed it: with identified {26, 29}, analyte 30 is reported as not
            // found.
            const bool found =
                !r.analytesLookedFor ||
                std::find(identified.begin(), identified.end(), z[i]) != identified.end();
            r.analytes.push_back({z[i], fractions[i], total[i], amounts[i], rsd[i], lineSums[i],
                                  found, spread[i], model});
        }
        return r;
    });
}

// Flags each coefficient that lies far from the median of all positive, finite coefficients,
// further than three times its own relative uncertainty.
std::vector<bool> farFromPeers(std::span<const CoefficientRecord> coefficients) {
    std::vector<bool> far(coefficients.size(), false);
    std::vector<double> found;
    for (const CoefficientRecord& c : coefficients) {
        // Zero, negative and non-finite coefficients neither join the median nor get flagged.
        if (c.coefficient > 0.0f && std::isfinite(c.coefficient)) found.push_back(c.coefficient);
    }
    // With fewer than 3 usable coefficients there is no median to judge by, and nothing is
    // flagged.
    if (found.size() < 3) return far;
    std::sort(found.begin(), found.end());
    const std::size_t half = found.size() / 2;
    // An odd count takes the middle value, an even one the mean of the two middles: 1, 2, 3, 4
    // give 2.5.
    const double median =
        found.size() % 2 == 1 ? found[half] : 0.5 * (found[half - 1] + found[half]);
    for (std::size_t i = 0; i < coefficients.size(); ++i) {
        const CoefficientRecord& c = coefficients[i];
        if (!(c.coefficient > 0.0f) || !std::isfinite(c.coefficient)) continue;
        const double deviation = std::fabs(c.coefficient / median - 1.0);
        // A non-finite relative uncertainty counts as 0, so only the deviation limit applies.
        const double rsd = std::isfinite(c.coefficientRsd) ? c.coefficientRsd : 0.0;
        // Both limits must be passed: with median 1.1, a coefficient of 2.0 deviates by 0.818, so
        // with an rsd of 0.1 it is flagged only when kPeerDeviation is below 0.818.
        far[i] = deviation > kPeerDeviation && deviation > 3.0 * rsd;
    }
    return far;
}

// Lists an element's lines above the conditions' lowest energy, each line's strength relative to
// the strongest, strongest first.
Outcome<std::vector<ElementLine>> Engine::elementLines(int z) {
    if (auto bad = checkZ(z, "element")) return *bad;
    return guarded<std::vector<ElementLine>>([&]() -> Outcome<std::vector<ElementLine>> {
        std::vector<ElementLine> lines;
        double strongest = 0.0;
        for (const LineGroup& g : lineModels_.elementGroups(z, conditions_.minEnergyEv, conditions_)) {
            const int shell = g.edge().shell();
            for (int l = 0; l < g.lineCount; ++l) {
                const auto u = static_cast<std::size_t>(l);
                const double counts = static_cast<double>(g.lineFractions[u]) * g.lineIntensities[u];
                // Lines with no positive counts, NaN included, are left out, so that the strongest
                // is always above 0 when any line is kept.
                if (!(counts > 0.0)) continue;
                ElementLine line;
                line.name = g.lineNames[u];
                // The edge's shell picks the family letter: shell 0 gives K, 1 gives L; shells
                // outside 0..6 are clamped into the string.
                line.family = "KLMNOPQ"[std::clamp(shell, 0, 6)];
                line.energyEv = g.lineEnergies[u];
                line.relative = counts;
                strongest = std::max(strongest, counts);
                lines.push_back(std::move(line));
            }
        }
        // Normalised only after every group is read, since the strongest may come from a later
        // group.
        for (ElementLine& line : lines) line.relative /= strongest;
        // The stable sort keeps lines of equal strength in the order the model gave them.
        std::stable_sort(lines.begin(), lines.end(), [](const ElementLine& a, const ElementLine& b) {
            return a.relative > b.relative;
        });
        return lines;
    });
}

// Synthesises a spectrum for a composition; every setting is checked before any synthesis runs.
Outcome<SynthesizedSpectrum> Engine::simulate(std::span<const StandardComponent> composition,
                                              const SynthesisSettings& settings) {
    if (composition.empty()) return invalid("the composition is empty");
    for (const StandardComponent& c : composition) {
        if (auto bad = checkZ(c.z, "element")) return *bad;
        // Unlike calibrate, a fraction of 0 is accepted here.
        if (!(c.fraction >= 0.0f && c.fraction <= 1.0f))
            return invalid("mass fraction of " + symbolOf(c.z) + " is " + number(c.fraction) +
                           "; it must be 0 to 1");
    }
    if (auto bad = checkUnique(composition, "composition")) return *bad;
    if (settings.channelCount < 1 || static_cast<std::size_t>(settings.channelCount) > kMaxChannels)
        return invalid("channel count is " + std::to_string(settings.channelCount) +
                       "; it must be 1 to " + std::to_string(kMaxChannels));
    if (!std::isfinite(settings.energyOffsetEv) || !(settings.energyGainEv > 0.0f) ||
        !std::isfinite(settings.energyGainEv))
        return invalid(
            "energy calibration " + number(settings.energyOffsetEv) + " eV + " +
            number(settings.energyGainEv) +
            " eV per channel: the offset must be finite and the gain finite and above 0");
    if (!(settings.intensityScale > 0.0f) || !std::isfinite(settings.intensityScale) ||
        !(settings.backgroundPeakCounts >= 0.0f) || !std::isfinite(settings.backgroundPeakCounts))
        return invalid("intensity scale and background height must be finite and not negative");
    // Each of these terms must be finite and not negative; an unset Compton broadening is checked
    // as 0.
    const std::pair<const char*, float> detectorTerms[] = {
        {"tail fraction", settings.tailFraction},
        {"tail slope", settings.tailSlopeEv},
        {"shelf fraction", settings.shelfFraction},
        {"tube scatter scale", settings.tubeScatterScale},
        {"Compton broadening", settings.comptonExtraFwhmEv.value_or(0.0f)},
        {"path gas counts", settings.pathGasCounts},
        {"pile-up count rate", settings.pileUpCountRateCps},
        {"pile-up resolving time", settings.pileUpResolvingTimeS}};
    for (const auto& [name, value] : detectorTerms) {
        if (!(value >= 0.0f) || !std::isfinite(value))
            return invalid(std::string(name) + " is " + number(value) +
                           "; it must be finite and not negative");
    }
    for (const FamilyScale& f : settings.familyScales) {
        if (auto bad = checkZ(f.z, "scaled family's")) return *bad;
        // Only shells 0 to 2 may be scaled.
        if (f.shell < 0 || f.shell > 2 || !(f.factor >= 0.0f) || !std::isfinite(f.factor))
            return invalid("family scale of " + symbolOf(f.z) + " shell " +
                           std::to_string(f.shell) + " is " + number(f.factor) +
                           "; the shell must be 0 to 2 and the factor finite and not negative");
    }
    // Tail and shelf together must leave some share of each line in its main peak.
    if (!(settings.tailFraction + settings.shelfFraction < 1.0f))
        return invalid("tail fraction " + number(settings.tailFraction) + " and shelf fraction " +
                       number(settings.shelfFraction) + " must sum to below 1");
    if (settings.tailFraction > 0.0f && !(settings.tailSlopeEv > 0.0f))
        return invalid("a tail fraction of " + number(settings.tailFraction) +
                       " needs a tail slope above 0 eV");
    // First-order pile-up holds for rare pairs only.
    if (!(pileUpShare(settings) <= 0.1 * (1.0 + 1e-6)))
        return invalid("pile-up count rate times resolving time is " +
                       number(static_cast<float>(pileUpShare(settings))) +
                       "; it must be at most 0.1");
    return guarded<SynthesizedSpectrum>([&]() -> Outcome<SynthesizedSpectrum> {
        std::vector<int> z;
        std::vector<float> fractions;
        for (const StandardComponent& c : composition) {
            z.push_back(c.z);
            fractions.push_back(c.fraction);
        }
        return synthesizeSpectrum(conditions_, z, fractions, settings);
    });
}

// Rebuilds the cached element responses unless the cache already holds them for this exact grid
// and element list.
Outcome<void> Engine::refreshFitResponses(std::span<const int> elements, std::size_t channels,
                                          double offsetEv, double gainEv) {
    const auto offset = static_cast<float>(offsetEv);
    const auto gain = static_cast<float>(gainEv);
    const ElementResponses& r = fitCache_.responses;
    // The key compares the float-converted offset and gain, and the element list in order: {26,
    // 29} after {29, 26} triggers a rebuild.
    if (fitCache_.valid && r.channels == channels && r.energyOffsetEv == offset &&
        r.energyGainEv == gain &&
        std::equal(elements.begin(), elements.end(), r.elementZ.begin(), r.elementZ.end()))
        return {};
    // Invalidated before rebuilding, so a throw or failure partway leaves the cache marked
    // unusable, not half-built and valid.
    fitCache_.valid = false;
    const std::vector<int> z(elements.begin(), elements.end());
    std::vector<LineGroup> groups;
    lineModels_.model(z, conditions_.minEnergyEv, conditions_, groups);
    fitCache_.shapes.build(groups, conditions_.detector, offset, gain, channels);
    // A negative code is mapped through errorFromCode, and the cache then stays invalid.
    const int code = fitCache_.shapes.responses(groups, z, z.size(), fitCache_.responses);
    if (code < 0) return errorFromCode(code);
    fitCache_.valid = true;
    return {};
}

namespace {

// Checks the element list for fitting: not empty, at most kMaxAtomicNumber entries, each atomic
// number valid, none repeated.
std::optional<EngineError> checkElementSet(std::span<const int> elements) {
    if (elements.empty()) return invalid("no elements were given to fit");
    if (elements.size() > static_cast<std::size_t>(kMaxAtomicNumber))
        return invalid(std::to_string(elements.size()) + " elements were given; there are only " +
                       std::to_string(kMaxAtomicNumber));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (auto bad = checkZ(elements[i], "element")) return *bad;
        // Each element is compared with all earlier ones; the list is short enough for this
        // pairwise scan.
        for (std::size_t j = 0; j < i; ++j) {
            if (elements[i] == elements[j])
                return invalid(symbolOf(elements[i]) + " is listed twice in the elements");
        }
    }
    return std::nullopt;
}

std::optional<EngineError> checkFitBackground(FitBackground method,
                                              std::span<const float> background, std::size_t n) {
    if (method == FitBackground::given) {
        if (background.size() != n)
            return invalid("the background has " + std::to_string(background.size()) +
                           " channels, the spectrum " + std::to_string(n));
        // A first pass only notes whether every value is finite; the second runs only when one is
        // not, to name the first bad channel.
        bool finite = true;
        for (float v : background) finite &= std::isfinite(v);
        for (std::size_t k = 0; !finite && k < n; ++k) {
            if (!std::isfinite(background[k]))
                return invalid("background channel " + std::to_string(k) + " is not finite");
        }
        return std::nullopt;
    }
    if (method == FitBackground::estimated) {
        if (!background.empty())
            return invalid("a background was given with the estimated-background method");
        return std::nullopt;
    }
    // Any value outside the two methods is rejected with its number.
    return invalid("background method " + std::to_string(static_cast<int>(method)) +
                   " is none of given (0) and estimated (1)");
}

}  // namespace

// Fits the given elements' responses to one spectrum over a given or estimated background, writing
// amounts, uncertainties and the fitted spectrum into `result`.
Outcome<void> Engine::fit(const SpectrumView& s, std::span<const int> elements,
                          FitBackground method, std::span<const float> background,
                          FitResult& result) {
    if (auto bad = checkSpectrum(s)) return *bad;
    if (auto bad = checkElementSet(elements)) return *bad;
    const std::size_t n = s.counts.size();
    if (auto bad = checkFitBackground(method, background, n)) return *bad;
    return guarded<void>([&]() -> Outcome<void> {
        // Reuses the cached responses when this spectrum's grid and elements match the last ones.
        if (Outcome<void> drawn = refreshFitResponses(elements, n, s.offsetEv, s.gainEv); !drawn)
            return drawn;
        FitCache& c = fitCache_;
        c.counts.resize(n);
        bool anyCounts = false;  // the counts are finite (checked): their sum is above 0 iff one is
        // Negative counts are clamped to 0 on the cache's copy; the caller's spectrum is not
        // changed.
        for (std::size_t k = 0; k < n; ++k) {
            const float v = s.counts[k];
            c.counts[k] = v > 0.0f ? v : 0.0f;
            anyCounts |= v > 0.0f;
        }
        // Checked after clamping: a spectrum whose counts are all 0 or negative cannot be fitted.
        if (!anyCounts)
            return EngineError{ErrorKind::invalidArgument, "the counts sum to 0 or less", 0,
                               "counts"};
        // An estimated background is computed from the clamped counts, not the raw ones.
        if (method == FitBackground::given) {
            result.background.assign(background.begin(), background.end());
        } else {
            identificationBackground(conditions_, c.counts, static_cast<float>(s.offsetEv),
                                     static_cast<float>(s.gainEv), result.background);
        }
        result.fitted.resize(n);
        return fitResponsesTo(s, c.counts, result.background, result.fitted, result);
    });
}

// Builds the responses for one element list and grid ahead of many fitPrepared calls on spectra of
// that grid.
Outcome<void> Engine::prepareFit(std::span<const int> elements, std::size_t channels,
                                 double offsetEv, double gainEv) {
    // Only the grid is checked, since no spectrum is given yet.
    if (auto bad = checkGrid(channels, offsetEv, gainEv)) return *bad;
    if (auto bad = checkElementSet(elements)) return *bad;
    return guarded<void>(
        [&] { return refreshFitResponses(elements, channels, offsetEv, gainEv); });
}

// Fits one spectrum with the responses prepareFit built, skipping the spectrum and element checks
// that fit performs.
Outcome<void> Engine::fitPrepared(const SpectrumView& s, std::span<const float> background,
                                  FitResult& result) {
    const ElementResponses& r = fitCache_.responses;
    // The cache must be valid and match this spectrum's channel count, offset and gain, and the
    // background must have as many channels.
    if (!fitCache_.valid || r.channels != s.counts.size() || background.size() != r.channels ||
        r.energyOffsetEv != static_cast<float>(s.offsetEv) ||
        r.energyGainEv != static_cast<float>(s.gainEv))
        return EngineError{ErrorKind::internalError,
                           "a pixel was fitted without its element set prepared on its grid"};
    return guarded<void>([&] {
        fitCache_.fitted.resize(s.counts.size());
        // The counts go in unclamped, so the caller must supply them finite, not negative and not
        // all 0, as fitResponsesTo requires; the fitted spectrum is written to the cache's buffer.
        return fitResponsesTo(s, s.counts, background, fitCache_.fitted, result);
    });
}

// The cached responses fitted to counts (finite, not negative, not all 0) over
// background, the spectrum's fit written to `fitted`.
Outcome<void> Engine::fitResponsesTo(const SpectrumView& s, std::span<const float> counts,
                                     std::span<const float> background, std::span<float> fitted,
                                     FitResult& result) {
    FitCache& c = fitCache_;
    const std::size_t n = counts.size(), m = c.responses.elementZ.size();
    // Amounts are reported in the order of the cached element list.
    result.z.assign(c.responses.elementZ.begin(), c.responses.elementZ.end());
    result.amounts.resize(m);
    result.uncertainties.resize(m);
    c.variances.resize(m);
    c.lines.resize(n);
    // A false return means the system could not be solved, as when two elements' responses cannot
    // be separated.
    if (!fitResponses(c.responses, counts, background, c.work, result.amounts, c.variances,
                      c.lines))
        return EngineError{ErrorKind::analysisFailed,
                           "the fit is singular: the lines of two elements cannot be told apart"};
    // The responses are drawn per unit of modelled intensity; the spectrum's
    // scale turns amounts of counts back into amounts of the pure element's lines.
    const double scale = s.intensityScale;
    // Amounts and their standard deviations are divided by the intensity scale: an amount of 5000
    // with variance 400 at scale 2 gives 2500 ± 10. A negative variance is clamped to 0 before the
    // root.
    for (std::size_t i = 0; i < m; ++i) {
        result.amounts[i] = static_cast<float>(result.amounts[i] / scale);
        result.uncertainties[i] = static_cast<float>(
            std::sqrt(std::max(static_cast<double>(c.variances[i]), 0.0)) / scale);
    }
    // The fitted spectrum is the background plus the sum of the fitted element lines, channel by
    // channel.
    for (std::size_t k = 0; k < n; ++k) fitted[k] = background[k] + c.lines[k];
    // The reduced chi-square covers the analysed energy range only, with one fitted parameter per
    // element.
    result.reducedChiSquare =
        fitStatistics(counts, fitted, s.offsetEv, s.gainEv, conditions_.minEnergyEv,
                      analysedTopEv(conditions_), static_cast<int>(m))
            .reducedChiSquare;
    return {};
}

}  // namespace assay
