#pragma once
// The amount fit with the beta-to-alpha ratio of chosen elements left free within
// a bound. Modelled Kb/Ka (and Lb/La) ratios carry the errors of the transition
// rates and of the matrix absorption between the two energies; where a minor
// element's line sits under a major's beta lines, a few per cent on the major's
// ratio moves the minor by tens of per cent.

#include <vector>

#include "atomic/line_group.h"
#include "instrument/xray_detector.h"

namespace assay {

// Whether a line of `group` belongs to its element's beta part, given the
// element's analytical shell: for K, lines from the M shell and beyond; for L
// (elements without excited K lines), every line of the L1 and L2 groups.
bool isBetaLine(const LineGroup& group, int line, bool kShellAnalysed);

// fitElementAmounts, except that every element i with freed[i] gets two
// responses: its alpha part and its beta part (isBetaLine), the beta amount held
// within (1 - bound, 1 + bound) times the alpha amount. Outside the bound the
// ratio is pinned to the nearer limit and the fit repeated. amounts[i] and
// variances[i] are the alpha part's (the whole pattern's for elements not freed);
// betaRatio[i] (resized to K) the fitted beta amount over the alpha amount, 1
// where not freed. Lines are drawn over the whole spectrum. Returns the codes of
// fitElementAmounts; bound must lie in (0, 1).
int fitAmountsWithFreeRatios(const std::vector<float>& net, const std::vector<float>& background,
                             float energyOffsetEv, float energyGainEv,
                             const std::vector<int>& elementZ, const std::vector<LineGroup>& groups,
                             const XrayDetector& detector, const std::vector<bool>& freed,
                             float bound, std::vector<float>& fittedSpectrum,
                             std::vector<float>& amounts, std::vector<float>& variances,
                             float& chiSquare, std::vector<float>& betaRatio);

}  // namespace assay
