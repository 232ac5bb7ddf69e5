#pragma once
// Refines a spectrum's energy calibration (offset and gain, and on request the
// detector's width) from the strong peaks that identification attributed to
// lines: each measured peak is set against the peak its term's model draws.

#include <span>

#include "spectrum/peak_fit.h"
#include "spectrum/response_identification.h"

namespace assay {

enum class RefinementStatus {
    refined,
    tooFewPeaks,  // fewer than kLeastCalibrationPeaks well-separated matched peaks
    singular,     // the matched peaks do not fix offset and gain (or the fit diverged)
    fitsWorse,    // identified on the refined calibration, the spectrum fits worse
};

// Peaks closer than this many detector FWHMs count as one for the least number.
inline constexpr double kSeparationFwhms = 1.0;
inline constexpr int kLeastCalibrationPeaks = 3;

struct CalibrationRefinement {
    RefinementStatus status = RefinementStatus::tooFewPeaks;
    double offsetEv = 0.0;  // the given ones unless refined
    double gainEv = 0.0;
    // Added to every FWHM^2 of the detector (eV^2): both resolution laws are a
    // constant plus a term in E, and the constant is the electronic noise.
    double fwhmSquaredShiftEv2 = 0.0;
    bool resolutionRefined = false;
    bool gainRefined = false;  // false: the peaks span too little to fix it; only the offset moved
    int peaksMatched = 0;      // strong attributed peaks with a modelled peak
    int peaksUsed = 0;         // left after outliers
    int separatedPeaks = 0;    // of those, at least kSeparationFwhms apart
};

// One measured peak with the attributed term's modelled peak (both on the
// calibration offsetEv + channel * gainEv).
struct PeakPair {
    PeakRecord measured;
    PeakRecord model;
};

// Whether peak p of `id` is attributed to a sharp line: an element's, the
// anode's Rayleigh scatter, the path gas or an escape. Compton, pile-up and
// tails draw counts beside any peak and fix no position.
bool atSharpLine(const IdentificationRun& id, std::size_t p);

// Whether the peak's counts alone fix its position to a fifth of a channel.
bool pinsItsPosition(const PeakRecord& peak, double gainEv);

// The pairs a refinement can use: per peak, the attributed element line or
// instrument line (Rayleigh, path gas, escape) whose modelled peak was found;
// Compton, pile-up and tails have no sharp position and are left out. Peaks too
// weak to fix a position to a fifth of a channel, or of a width unlike their
// model's, are left out too.
std::vector<PeakPair> calibrationPairs(const IdentificationRun& id, double gainEv);

// Weighted Gauss-Newton fit of offset and gain (and the FWHM^2 shift when
// refineResolution) to the pairs, for a spectrum of channelCount channels whose
// peaks were found on offsetEv + channel * gainEv. When the pairs span too
// little to fix the gain, it is held at heldGainEv and only the offset moves.
// Gives the given calibration back, with the status saying why, when the pairs
// cannot fix it.
CalibrationRefinement refineCalibration(std::span<const PeakPair> pairs, double offsetEv,
                                        double gainEv, double heldGainEv, std::size_t channelCount,
                                        const XrayDetector& detector, bool refineResolution);

}  // namespace assay
