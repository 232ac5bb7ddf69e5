#pragma once
// Fit of element amounts: each element's modelled lines, drawn as Gaussian peaks
// at the detector resolution (with the detector's escape peaks when it has
// them), form one response spectrum, and the net spectrum is
// fitted as an unconstrained linear combination of these responses.

#include <cstddef>
#include <span>
#include <vector>

#include "atomic/line_group.h"
#include "instrument/xray_detector.h"

namespace assay {

// Return code of fitElementAmounts for an element whose line groups put no counts
// into any channel: kNoModelledCountsBase - Z (for instance -1026 for iron).
inline constexpr int kNoModelledCountsBase = -1000;

// Fits amounts[i] for the elements elementZ[0..K-1], where K = amounts.size();
// entries of elementZ beyond K are ignored, so callers may pass a longer list
// (matrix elements after the fitted ones). Every group in `groups` whose
// element is Z_i and which has lines adds into element i's response. Line
// intensities are used as given (already scaled by the caller).
//
// Returns 0 on success: fittedSpectrum is resized to n = net.size() and holds
// sum_i amounts[i] * response_i; amounts, variances (resized to K) and
// chiSquare hold the fit. Returns kNoModelledCountsBase - Z for the first
// element (in list order) whose responses sum to 0 or less, and -1 when the
// normal equations are singular (some response has no weight in any channel);
// on either failure none of the four outputs is touched.
//
// Unusual inputs never read or write outside the arrays:
// - n = 0: every element has no modelled counts; with K = 0 the fit succeeds
//   with an empty fitted spectrum and chiSquare 0.
// - a background that is not positive (0, negative, NaN) at a group's first line
//   gives that group threshold 0 (drawn over the whole spectrum); channels where
//   net + background + 1 is not positive (or NaN) get sigma 1.
// - an infinite background or net value gives its channel no weight; a response
//   that lies only in such channels makes the system singular (-1), and an
//   infinite net value makes chiSquare NaN.
// - a NaN net value makes chiSquare NaN, and the amounts of the elements whose
//   responses cover its channel NaN (the result is still 0).
// - a gain that is 0, negative, tiny, huge or NaN, or a line beyond the
//   spectrum, draws nothing or NaN; the element then reports no modelled counts
//   or the system is singular.
// Throws TextError("fitElementAmounts: more amounts than elements") when
// K > elementZ.size(), TextError("fitElementAmounts: background and net differ in
// length") on a length mismatch, and the error of addLineGroupPeaks for a
// group whose line arrays are shorter than its lineCount.
int fitElementAmounts(const std::vector<float>& net, const std::vector<float>& background,
                      float energyOffsetEv, float energyGainEv, const std::vector<int>& elementZ,
                      const std::vector<LineGroup>& groups, const XrayDetector& detector,
                      std::vector<float>& fittedSpectrum, std::vector<float>& amounts,
                      std::vector<float>& variances, float& chiSquare);

// Adds the group's lines as Gaussian peaks of the given FWHM (eV) into
// `channels` (channel k at energyOffsetEv + k * energyGainEv). Line l holds
// lineFractions[l] * lineIntensities[l] counts summed over the channels. A
// line whose peak height stays below `threshold` (counts) is not drawn; the
// others are drawn down to the threshold, or down to 10 % of their height when
// a tenth of the group's strongest line is below the threshold. With threshold
// 0 every line covers the whole array (channels where its value would round
// away in float are skipped, which changes no value). Throws
// TextError("addLineGroupPeaks: line arrays shorter than lineCount") for a
// malformed group.
void addLineGroupPeaks(const LineGroup& group, float fwhmEv, float threshold, float energyGainEv,
                       float energyOffsetEv, std::vector<float>& channels);

// The peaks the detector records for `group`: with detector.escapePeaks off,
// the group itself; with it on, the group's photopeaks, each keeping the share
// that does not escape, then (when any line lies above the silicon K edge) one
// group of the silicon escape peaks, line l's escape through silicon line s at
// lineEnergies[l] - escapeLineEnergies[s] with lineFractions[l] times its
// escape fraction. Replaces `out`; the groups keep the source group's element
// and edge.
void detectedLineGroups(const LineGroup& group, const XrayDetector& detector,
                        std::vector<LineGroup>& out);

// addLineGroupPeaks for every group of detectedLineGroups, each at the
// detector's FWHM at its first line.
void addDetectedPeaks(const LineGroup& group, const XrayDetector& detector, float threshold,
                      float energyGainEv, float energyOffsetEv, std::vector<float>& channels);

// The responses of a fixed element list on one channel grid, drawn once and
// fitted to spectrum after spectrum (the pixels of a map). Every line is drawn
// whole (threshold 0), so a response depends on no spectrum's background and a
// cached one gives the same fit as a fresh one.
struct ElementResponses {
    std::vector<int> elementZ;
    std::size_t channels = 0;
    float energyOffsetEv = 0.0f;
    float energyGainEv = 0.0f;
    std::vector<float> rows;  // elementZ.size() rows of `channels`, per unit amount
    std::vector<std::size_t> first;  // row i is zero outside [first[i], end[i])
    std::vector<std::size_t> end;
};

// Draws the responses of `elementZ` from `groups` (as fitElementAmounts does,
// with the detector's escape peaks, but every line whole). Returns 0, or
// kNoModelledCountsBase - Z for the first element whose response sums to 0 or
// less; `out` is then unspecified.
int buildElementResponses(const std::vector<int>& elementZ, const std::vector<LineGroup>& groups,
                          const XrayDetector& detector, float energyOffsetEv, float energyGainEv,
                          std::size_t channels, ElementResponses& out);

// Scratch of fitResponses, kept by the caller so that fit after fit allocates nothing.
struct ResponseFitWorkspace {
    std::vector<double> weight;
    std::vector<double> normal;
    std::vector<double> inverse;
    std::vector<double> rhs;
};

// Weighted least-squares amounts of the responses in net = counts - background,
// each channel weighted by 1 / (counts + 1) (Poisson, counts below 0 as 0), as
// fitElementAmounts weights them. counts and background have r.channels
// values; amounts and variances r.elementZ.size(); `lines` (r.channels) receives
// sum_i amounts[i] * response_i. Returns 0, or -1 when the normal equations are
// singular (outputs then unspecified).
int fitResponses(const ElementResponses& r, std::span<const float> counts,
                 std::span<const float> background, ResponseFitWorkspace& work,
                 std::span<float> amounts, std::span<float> variances, std::span<float> lines);

}  // namespace assay
