#pragma once
// Readers of the supported spectrum file formats. Each takes the file's text
// (already read) and its path for messages, checks everything it reads and
// throws InputError naming the file and line of the first problem.

#include <string>

#include "formats/spectrum.h"

namespace assay::formats {

// What is wrong with a calibration of `channels` channels ("a channel width of
// inf eV ..."), or "" when its energies lie within the ranges above.
std::string calibrationRangeProblem(const EnergyCalibration& calibration, std::size_t channels);

// Throws InputError "file:line: energy calibration out of range: ..." for a
// calibration that calibrationRangeProblem finds fault with.
void checkCalibrationRange(const EnergyCalibration& calibration, std::size_t channels,
                           const std::string& path, int line);

// EMSA/MSA (ISO 22029): #NPOINTS, #XPERCHAN, #OFFSET, #XUNITS, #SPECTRUM ... #ENDOFDATA.
Spectrum readEmsa(const std::string& text, const std::string& path);

// Amptek MCA: <<PMCA SPECTRUM>>, <<CALIBRATION>>, <<DATA>> ... <<END>>.
Spectrum readAmptekMca(const std::string& text, const std::string& path);

// ORTEC/IAEA ASCII SPE: $SPEC_ID:, $DATA: first last, $ENER_FIT: or $MCA_CAL:.
Spectrum readSpe(const std::string& text, const std::string& path);

// Plain columns: counts; or channel or energy, then counts; optional header row.
Spectrum readCsv(const std::string& text, const std::string& path);

}  // namespace assay::formats
