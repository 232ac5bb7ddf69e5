#pragma once
// Reading a spectrum file whatever its format, and settling its energy calibration.

#include <cstddef>
#include <optional>
#include <string>

#include "formats/spectrum.h"

namespace assay::formats {

// Tells the format apart by content (not by the file name), reads and checks the
// file. Throws InputError naming the file and, where it can, the line.
// detectorElement (counted from 1): of a multi-element GSE/EPICS MCA file, that
// detector element alone instead of the sum; an error for any other format.
Spectrum readSpectrumFile(const std::string& path,
                          std::optional<std::size_t> detectorElement = std::nullopt);

// Throws InputError naming the option when a value given on the command line
// cannot be a calibration (a gain of 0 or below, values out of range).
void checkCalibrationOverride(const CalibrationOverride& override);

// The calibration to analyse with: the file's, with either value replaced by the
// override. Throws InputError naming the file when neither gives one or
// their energies are out of range.
EnergyCalibration resolveCalibration(const Spectrum& spectrum, const CalibrationOverride& override);

}  // namespace assay::formats
