#pragma once
// Reading a spectrum file whatever its format, and settling its energy calibration.

#include <string>

#include "cli/formats/spectrum.h"

namespace assay::cli {

// Tells the format apart by content (not by the file name), reads and checks the
// file. Throws InputError naming the file and, where it can, the line.
Spectrum readSpectrumFile(const std::string& path);

// The calibration to analyse with: the file's, with either value replaced by the
// override. Throws InputError naming the file when neither gives one.
EnergyCalibration resolveCalibration(const Spectrum& spectrum, const CalibrationOverride& override);

}  // namespace assay::cli
