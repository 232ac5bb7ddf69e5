#pragma once
// Gaussian fit of each found peak through a parabola in log counts.

#include <vector>

namespace assay {

struct PeakRecord {
    float energy = 0.0f;     // eV
    float fwhm = 0.0f;       // eV
    float intensity = 0.0f;  // height * fwhm * 0.5322335 / gain: half the Gaussian area in counts
};

// Resizes records to channels.size() and overwrites every record: record m
// describes the peak at channels[m] of the net spectrum, on the calibration
// energy = offset + channel * gain (eV).
//
// Around channel ch the w channels ch - w/2 .. ch - w/2 + w - 1 are fitted with
// y = a0 + a1 x + a2 x^2 by linearFit, where x is the channel's energy minus
// E_c = offset + ch * gain and y = ln(net) for net > 0, else 0 (unit sigma).
// Then energy = E_c - a1 / (2 a2); for a2 < 0, fwhm = 2.35482 sqrt(-1 / (2 a2))
// and intensity = e^D * fwhm * 0.5322335 / gain with D = a0 - a1^2 / (4 a2) the
// vertex value (e^D taken as 0 when D >= 69); for a2 > 0, fwhm = w * gain and
// intensity = 0.
//
// Degenerate fits. Channels of the window outside the spectrum are left out.
// When fewer than three channels remain, when no channel of the window has
// net counts > 0, when linearFit reports a singular system, when a2 is exactly
// 0, or when any of the three results is not a finite float, the record is
//     energy = offset + ch * gain, fwhm = max(w, 0) * gain, intensity = 0,
// the two products clamped into the float range. So every record is finite;
// w <= 2 (including w <= 0) always gives this record, as does a channel outside
// the spectrum.
//
// Other input: gain not finite or <= 0, or offset not finite, gives all-zero
// records without fitting. Net counts that are NaN or infinite are read as 0.
void fitPeaks(const std::vector<float>& net, float gain, float offset,
              const std::vector<int>& channels, int w, std::vector<PeakRecord>& records);

}  // namespace assay
