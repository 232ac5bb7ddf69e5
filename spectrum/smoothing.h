#pragma once
// Quadratic Savitzky-Golay smoothing of one channel range of a spectrum.

#include <vector>

namespace assay {

// Smooths input over the range [max(first, 0), min(last, n - 1)] (n =
// input.size()) with a quadratic Savitzky-Golay filter of half-width
// m = min(width, 41) / 2 and writes output[i] for every i in that range; no
// other element of output is touched. Near the range ends the filter reads the
// end channel in place of channels beyond it, so nothing outside the range is
// read either. The sum is accumulated in float with k ascending, then divided
// by the filter's norm.
//
// Width 0, 1 or 2 (m = 0 or 1) copies the range unchanged; a negative width
// does the same. Widths above 41 smooth with 41 points.
// An empty range (first > last after clamping, or n = 0) changes nothing.
// Counts that are NaN or infinite are read as 0.
// If output is shorter than input it is first extended with zeros to n.
// input and output may be the same vector: the range is read from a copy.
void smoothSavitzkyGolay(const std::vector<float>& input, std::vector<float>& output, int first,
                         int last, int width);

}  // namespace assay
