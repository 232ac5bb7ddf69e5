#pragma once
// Element identification that fits the whole detector response: the candidate
// elements' lines and escapes together with the instrument's own terms (tube
// anode lines scattered by Rayleigh and Compton, the beam-path gas, pile-up sums
// and low-energy tails), non-negative least squares over the background, and a
// statistical test per element.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "instrument/measurement_conditions.h"
#include "model/line_model_cache.h"
#include "numeric/nonnegative_least_squares.h"
#include "spectrum/identification.h"
#include "spectrum/peak_fit.h"

namespace assay {

// Why an element that the fit used is not reported as present.
enum class DoubtReason {
    none,
    notSignificant,        // removing it does not worsen the fit significantly
    belowDetectionLimit,   // its main line stays under 3 sigma of what lies beneath it
    missingLine,           // a line its model says must be visible is not there
    explainedByOtherLine,  // each of its lines is explained better by another term
    noResolvedPeak,        // where it leads, the spectrum shows no peak of the detector's width
};

enum class InstrumentTermKind { rayleigh, compton, pathGas, escape, pileUp, tail, blank };

struct ElementVerdict {
    int z = 0;
    bool present = false;
    DoubtReason reason = DoubtReason::none;
    float amount = 0.0f;                // times the pure element's modelled lines
    float significance = 0.0f;          // sqrt of the scaled chi-square rise on removal
    float detectionLimit = 0.0f;        // amount whose main line equals 3 sigma beneath it
    float requiredSignificance = 0.0f;  // what the element's prior asks of it
    // Per family (K, L, M): fitted counts over the model's at the element's
    // amount; 0 for a family outside the fitted range.
    std::array<float, 3> familyRatio{};
    float mainLineEv = 0.0f;
    float lineEv = 0.0f;       // the line a doubt is about (missing or explained), else 0
    int explainedByZ = 0;      // for explainedByOtherLine: element, or 0
    int explainedByTerm = -1;  // or index into instrument terms
};

struct InstrumentTerm {
    InstrumentTermKind kind = InstrumentTermKind::rayleigh;
    int z = 0;              // anode, gas or escaping element's Z; 0 for pile-up and tails
    float energyEv = 0.0f;  // strongest line of the term
    float counts = 0.0f;    // in the fitted range
};

// One identification with the detector response at one energy calibration;
// the engine runs several and reports the best as an IdentifyResult.
struct IdentificationRun {
    std::vector<float> background;
    std::vector<float> fittedSpectrum;  // background plus every present term
    std::vector<PeakRecord> peaks;
    std::vector<int> peakElementZ;  // element each peak is attributed to, 0 for none
    std::vector<int> peakTerm;      // or instrument term index, -1 for none
    // Per attributed peak: the fitted model's peak nearest to it, fitted as the
    // search fits measured peaks, so that both carry the same estimator's bias;
    // all zero when the peak is unattributed or the model has no peak nearby.
    std::vector<PeakRecord> peakModel;
    std::vector<ElementVerdict> elements;  // present ones first, then possible ones
    std::vector<InstrumentTerm> instrument;
    double chiSquare = 0.0;
    int degreesOfFreedom = 0;
};

// Tunable thresholds of the element test.
struct ResponseTestSettings {
    // Scaled chi-square rise an element's removal must cause, as the square root
    // of a likelihood-ratio statistic with one parameter (Wilks 1938): 5 sigma for
    // one test among the ~80 candidate elements, one more for peak-shape misfit,
    // which on measured pure metals reaches 5.8 sigma beside strong peaks.
    double minSignificance = 6.0;
    double detectionSigmas = 3.0;
    // A line the model predicts at twice the detection limit must show at least
    // this share of its predicted counts.
    double leastObservedShare = 0.4;
    // How far (a factor either way) an element's K, L and M families may leave
    // the modelled ratio to its main family, and its L subshells each other's:
    // below 1/bound they cannot go, towards the bound a penalty holds them.
    double familyRatioBound = 3.0;
    double subshellRatioBound = 1.5;
    // The spectrum's live and real time in s (0: unknown), which bound the
    // pile-up by its count rate and dead time.
    double liveTimeS = 0.0;
    double realTimeS = 0.0;
    // Weigh each element by how common it is (the crust's abundance); the
    // elements in `expect` count as common, those in `exclude` are never fitted.
    bool usePrior = true;
    std::vector<int> expect, exclude;
    // The peaks of a measured blank on the same instrument (an empty holder, a
    // plastic) as blankNetPeaks gives them, scaled to this spectrum's live
    // time, channel i at blankOffsetEv + i blankGainEv: they are the
    // instrument's, never a sample element's. Empty: none.
    std::vector<float> blank;
    double blankOffsetEv = 0.0, blankGainEv = 0.0;
};

// A line as the detector records it: a photopeak or a silicon escape of
// line `source` of its group, `area` counts at the group's intensities.
struct DetectedLine {
    double energyEv = 0.0, fwhmEv = 0.0, area = 0.0;
    std::size_t source = 0;
    bool escape = false;
    int part = 0;  // for an element's line, which part of its lines it belongs to
};

// Each element's lines as the detector records them at unit intensity scale,
// kept while the conditions they were made under stay: an element's pure
// lines depend on nothing else.
struct DetectedLineCache {
    float maxEnergyEv = 0.0f, fwhmRef = 0.0f, minEnergyEv = 0.0f;
    std::vector<std::vector<DetectedLine>> byZ;  // index Z; empty: not made yet
};

// Buffers kept between spectra.
struct ResponseWorkspace {
    DetectedLineCache detectedLines;
    std::vector<float> columns;  // column-major over the fitted range
    std::vector<double> gram, rhs, x, xTrial, xNext, xStart;
    std::vector<double> weighted;  // one column times the weights, per channel
    std::vector<unsigned char> use;
    std::vector<std::uint64_t> masks;            // per column: its non-zero channel blocks
    std::vector<unsigned char> noUnblendedPeak;  // per element column
    std::vector<std::size_t> lineMaxima, lineMaximaStart;  // per element column
    NonNegativeWorkspace solver;
    RemovalProbe probe;
};

// A measured blank's counts (at least 0) less its own background, found as
// identification finds a spectrum's: the peaks ResponseTestSettings::blank takes.
std::vector<float> blankNetPeaks(std::span<const float> blank, float fwhmRefEv, double gainEv);

// Fills result; throws Failure (invalidArgument, naming the setting) for a
// spectrum it cannot take: no channels, no counts, a bad calibration or scale.
void identifyWithResponse(const MeasurementConditions& conditions, CandidateCache& candidates,
                          LineModelCache& lineModels, std::span<const float> counts,
                          float energyOffsetEv, float energyGainEv, float intensityScale,
                          ResponseWorkspace& work, IdentificationRun& result,
                          const ResponseTestSettings& settings = {});

}  // namespace assay
