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

// The Poisson variance the amount fits weigh a channel by: net + background + 1
// (the counts, kept above 0 for an empty channel); not positive (or NaN) where
// the inputs are damaged, and the fits then use 1.
inline double countingVariance(float net, float background) {
    return static_cast<double>(net) + static_cast<double>(background) + 1.0;
}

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
// With escapeSources, also the index in `group` of each escape line's source line.
void detectedLineGroups(const LineGroup& group, const XrayDetector& detector,
                        std::vector<LineGroup>& out, std::vector<int>* escapeSources = nullptr);

// addLineGroupPeaks for every group of detectedLineGroups, each at the
// detector's FWHM at its first line.
void addDetectedPeaks(const LineGroup& group, const XrayDetector& detector, float threshold,
                      float energyGainEv, float energyOffsetEv, std::vector<float>& channels);

// The responses of a fixed element list on one channel grid, fitted to
// spectrum after spectrum (the pixels of a map).
struct ElementResponses {
    std::vector<int> elementZ;
    std::size_t channels = 0;
    float energyOffsetEv = 0.0f;
    float energyGainEv = 0.0f;
    std::vector<float> rows;         // elementZ.size() rows of `channels`
    std::vector<std::size_t> first;  // row i is zero outside [first[i], end[i])
    std::vector<std::size_t> end;
};

// Every line of a set of groups as the detector records it (photopeak and
// escape peaks, at the FWHM fitElementAmounts gives its group), drawn once per
// unit intensity on one channel grid for one detector. An element's response
// is then the sum of its lines' shapes times their current intensities, which
// change with the composition in a quantification but not the shapes. Lines
// are drawn down to kShapeLevel of their height, below what a float of the
// peak resolves, so unlike fitElementAmounts no background sets a threshold
// and a response drawn from kept shapes equals a freshly drawn one.
class LineShapes {
  public:
    static constexpr double kShapeLevel = 1e-7;

    // Whether the shapes were drawn for groups of these elements, line counts
    // and energies on this grid.
    bool matches(const std::vector<LineGroup>& groups, float energyOffsetEv, float energyGainEv,
                 std::size_t channels) const;
    // Throws the error of detectedLineGroups for a malformed group.
    void build(const std::vector<LineGroup>& groups, const XrayDetector& detector,
               float energyOffsetEv, float energyGainEv, std::size_t channels);
    // The responses of elementZ[0..count) from `groups` (those the shapes were
    // built for, with their current intensities) into `out`, reusing its storage.
    // Returns 0, or kNoModelledCountsBase - Z for the first element whose
    // response sums to 0 or less.
    int responses(const std::vector<LineGroup>& groups, const std::vector<int>& elementZ,
                  std::size_t count, ElementResponses& out) const;

  private:
    struct Shape {
        std::size_t group = 0;
        std::size_t line = 0;  // the source line in its group (escapes keep their parent's)
        std::size_t first = 0;
        std::size_t end = 0;
        std::size_t at = 0;  // offset of value `first` in values_
    };
    std::vector<Shape> shapes_;
    std::vector<float> values_;
    std::vector<int> groupZ_;
    std::vector<int> lineCounts_;
    std::vector<float> energies_;
    float energyOffsetEv_ = 0.0f;
    float energyGainEv_ = 0.0f;
    std::size_t channels_ = 0;
    bool built_ = false;
};

// Scratch of the fits over responses, kept by the caller so that fit after fit
// allocates nothing.
struct ResponseFitWorkspace {
    std::vector<double> weight;
    std::vector<double> net;
    std::vector<double> normal;
    std::vector<double> inverse;
    std::vector<double> rhs;
};

// Weighted least-squares amounts of the responses in net = counts - background,
// each channel weighted by 1 / (counts + 1) (Poisson, counts below 0 as 0), as
// fitElementAmounts weights them. counts and background have r.channels
// values; amounts and variances r.elementZ.size(); `lines` (r.channels) receives
// sum_i amounts[i] * response_i. False when the normal equations are singular
// (outputs then unspecified).
[[nodiscard]] bool fitResponses(const ElementResponses& r, std::span<const float> counts,
                                std::span<const float> background, ResponseFitWorkspace& work,
                                std::span<float> amounts, std::span<float> variances,
                                std::span<float> lines);

// fitElementAmounts with the same contract and weights, its responses summed
// from line shapes kept between calls (LineShapes) instead of drawn: the
// quantification of spectrum after spectrum of one grid draws no line again.
class CachedAmountFit {
  public:
    int fit(const std::vector<float>& net, const std::vector<float>& background,
            float energyOffsetEv, float energyGainEv, const std::vector<int>& elementZ,
            const std::vector<LineGroup>& groups, const XrayDetector& detector,
            std::vector<float>& fittedSpectrum, std::vector<float>& amounts,
            std::vector<float>& variances, float& chiSquare);

  private:
    LineShapes shapes_;
    ElementResponses responses_;
    ResponseFitWorkspace work_;
    std::vector<float> lines_;
};

}  // namespace assay
