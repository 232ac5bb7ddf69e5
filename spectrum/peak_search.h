#pragma once
// Peak search with a zero-area top-hat filter.

#include <vector>

namespace assay {

// Clears channels and refills it, in ascending order, with the channels where
// the top-hat response of spectrum is a significant local maximum.
//
// The filter has a centre of d = (w / 2) * 2 + 1 channels weighted +1 and e = d / 2
// channels on the left and e + 1 on the right weighted -1 (d is capped at
// (n / 4) * 2 + 1 when above n / 2 and raised to 3). Its response F(t) = 2N - W,
// where N sums the centre and W the whole 2d channels (the Poisson variance of
// F), is computed with running sums for t = 2e .. n - 2e - 2, so the cost is
// linear in n. Channel t is reported when F(t) > 0, F(t)^2 > k^2 W(t),
// F(t) exceeds both neighbouring responses, both neighbours are > 0, and t is
// more than two channels past the previously reported one.
//
// Results on unusual input:
//  - n < 6, or a spectrum too short for the filter (2d + 1 > n): no channels.
//  - w <= 2, negative w included, gives the smallest filter, d = 3; a w larger
//    than the spectrum gives the capped filter.
//  - k enters squared, so its sign is irrelevant; k = NaN reports nothing.
//  - Counts that are NaN or infinite are read as 0. Negative counts enter the
//    sums as they are; where W(t) < 0 the significance test passes whenever
//    F(t) > 0.
void findPeakChannels(const std::vector<float>& spectrum, int w, float k,
                      std::vector<int>& channels);

}  // namespace assay
