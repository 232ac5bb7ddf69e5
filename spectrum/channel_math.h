#pragma once
// Safe arithmetic shared by the spectrum routines: reading counts that may be
// NaN or infinite, converting floating-point channel positions to int indices
// without undefined behaviour, and storing double results as floats.

#include <cmath>
#include <limits>

namespace assay {

// A count as the spectrum routines read it: NaN and infinities count as 0, so a
// single broken channel cannot poison running sums, fits or the background.
inline float finiteCountOrZero(float count) { return std::isfinite(count) ? count : 0.0f; }

// True when v is finite and inside the float range.
inline bool fitsFloat(double v) {
    return std::isfinite(v) &&
           std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

// v rounded to float after clamping into [-FLT_MAX, FLT_MAX]; NaN gives 0.
float clampedFloat(double v);

// trunc(value) raised to at least lo and then limited to at most hi, all in
// floating point, so no out-of-range double is ever converted to int. NaN counts
// as lo. With lo > hi the result is hi (raising comes first).
int truncatedIndex(double value, int lo, int hi);

// The peak-search width in channels: the detector resolution in channels plus
// one, trunc(fwhmEv / gainEv + 1), kept in [0, INT_MAX]. A tiny gain gives
// INT_MAX instead of overflowing; a NaN quotient gives 0.
int peakSearchWidth(double fwhmEv, double gainEv);

// The channel holding energyEv on the calibration offsetEv + i * gainEv:
// trunc((energyEv - offsetEv) / gainEv), raised to lo, then limited to hi.
int channelAtEnergy(double energyEv, double offsetEv, double gainEv, int lo, int hi);

}  // namespace assay
