#pragma once
// Continuous-background estimate of a spectrum by peak clipping on the
// smoothed, square-root-compressed counts.

#include <vector>

namespace assay {

// Writes the background of input into output[first..last]; no other element of
// output is touched (callers zero-initialise it).
//
//  1. Smooth [first, last] with smoothSavitzkyGolay(input, output, ..., width).
//  2. Take the square root of every smoothed value; negative ones count as 0.
//  3. Clip `passes` times. The clipping half-window is g = trunc(width * f + 0.5)
//     with f = 1 for all but the last eight passes, which each multiply f by
//     0.70711356. Channels are updated in place in ascending order:
//     output[k] = min(output[k], (output[k - g] + output[k + g]) / 2), the two
//     neighbours limited to the range.
//  4. Square the result.
//
// Bad input has these results, chosen so that nothing outside input and output
// is ever read or written:
//  - The range is first clamped to the spectrum, [max(first, 0), min(last, n - 1)],
//    and all four steps use the clamped range. An empty range (first > last,
//    n = 0, or a range wholly outside the spectrum) changes nothing.
//  - width <= 0 means no smoothing and no clipping (g <= 0 is taken as 0): the
//    result is the counts with negative values as 0. A half-window reaching past
//    the whole range clips against the range ends, exactly as g = last - first.
//  - passes <= 0 skips the clipping.
//  - Counts that are NaN or infinite are read as 0; negative counts enter the
//    smoothing as they are.
//  - Counts so large (above about 1e34) that the float filter sum overflows
//    can give an infinite (or, where the sum becomes NaN, zero) background near them.
//  - If output is shorter than input it is first extended with zeros to n.
void estimateBackground(const std::vector<float>& input, std::vector<float>& output, int first,
                        int last, int width, int passes);

}  // namespace assay
