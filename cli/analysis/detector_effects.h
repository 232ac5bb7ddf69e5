#pragma once
// The detector effects assay simulate may draw beside the lines.

namespace assay::cli {

// What a real detector adds to the lines, all off by default.
struct DetectorEffects {
    double pileUpRateCps = 0.0;  // input count rate; 0: no pile-up
    double pileUpResolvingTimeNs = 500.0;
    bool tails = false;       // low-energy tails and shelf of every photopeak
    bool scatter = false;     // the tube's lines scattered by the sample
    double pathGasCps = 0.0;  // counts per second in the path gas's K lines
};

// Tail sizes drawn with DetectorEffects::tails: illustrative values of the order
// a silicon drift detector shows, not fitted to a particular one.
inline constexpr float kTailFraction = 0.01f;
inline constexpr float kTailSlopeEv = 150.0f;
inline constexpr float kShelfFraction = 0.002f;

}  // namespace assay::cli
