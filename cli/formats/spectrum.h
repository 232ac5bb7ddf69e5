#pragma once
// One spectrum as read from a file, with the energy calibration the file gives.

#include <optional>
#include <string>
#include <vector>

namespace assay::cli {

// Channel i (counted from the first value in the file) lies at offsetEv + i * gainEv.
struct EnergyCalibration {
    double offsetEv = 0.0;
    double gainEv = 0.0;
};

struct Spectrum {
    std::string path;
    std::string format;  // "EMSA/MSA", "Amptek MCA", "ORTEC/IAEA SPE", "CSV"
    std::string title;
    std::vector<float> counts;
    std::optional<EnergyCalibration> calibration;
    std::string calibrationProblem;  // why `calibration` is empty
    std::optional<double> liveTimeS;
};

// Values given on the command line that replace the file's calibration.
struct CalibrationOverride {
    std::optional<double> offsetEv;
    std::optional<double> gainEv;
};

}  // namespace assay::cli
