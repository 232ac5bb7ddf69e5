#pragma once
// Writing spectra in the formats the readers take, chosen by the file's extension.

#include <string>

#include "formats/spectrum.h"

namespace assay::formats {

// .mca Amptek, .spe ORTEC/IAEA, .csv/.tsv/.txt columns, anything else EMSA/MSA.
std::string formatForFileName(const std::string& path);

// Writes `spectrum` (counts, calibration, title, live time) to `path` in the
// format its name selects. Throws InputError when the file cannot be written.
void writeSpectrumFile(const std::string& path, const Spectrum& spectrum);

}  // namespace assay::formats
