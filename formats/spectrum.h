#pragma once
// One spectrum as read from a file, with the energy calibration the file gives.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace assay::formats {

// Far more channels than any detector has; keeps sizes within the library's int32.
inline constexpr std::size_t kMaxChannels = 1u << 20;
// Lines besides the counts a spectrum file may hold (headers, comments).
inline constexpr std::size_t kMaxHeaderLines = 1u << 16;

// Channel energies the analysis accepts: far beyond any X-ray tube, yet well
// within the single-precision numbers the library computes with.
inline constexpr double kMaxEnergyEv = 1e7;
inline constexpr double kMinGainEv = 1e-3;

// Far longer than any measurement (about 116 days); keeps the live-time scaling
// of intensities within single precision.
inline constexpr double kMaxLiveTimeS = 1e7;

// Channel i (counted from the first value in the file) lies at offsetEv + i * gainEv.
struct EnergyCalibration {
    double offsetEv = 0.0;
    double gainEv = 0.0;
};

struct Spectrum {
    std::string path;
    std::string format;  // "EMSA/MSA", "Amptek MCA", "ORTEC/IAEA SPE", "GSE/EPICS MCA", "CSV"
    std::string title;
    std::vector<float> counts;
    std::optional<EnergyCalibration> calibration;
    std::string calibrationProblem;  // why `calibration` is empty
    std::optional<double> liveTimeS;
    // Clock time of the measurement; unset when the file gives none, or one
    // shorter than the live time (no detector counts longer than it measures).
    std::optional<double> realTimeS;
    // Channels the file gave a negative count; they hold 0 in `counts`.
    std::size_t negativeChannels = 0;
};

// Values given on the command line that replace the file's calibration.
struct CalibrationOverride {
    std::optional<double> offsetEv;
    std::optional<double> gainEv;
};

}  // namespace assay::formats
