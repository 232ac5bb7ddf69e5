#pragma once
// Readers of the supported spectrum file formats. Each takes the file's text
// (already read) and its path for messages, checks everything it reads and
// throws InputError naming the file and line of the first problem.

#include <optional>
#include <string>
#include <vector>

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

// One detector element of a GSE/EPICS MCA file, as the file gives it.
struct GseElement {
    std::vector<float> counts;      // as written: negative counts are kept
    EnergyCalibration calibration;  // CAL_OFFSET: and CAL_SLOPE:, in eV
    // CAL_QUAD:, in keV per channel squared: channel ch lies at
    // offset + slope * ch + quad * ch^2 keV.
    double quadKev = 0.0;
    std::optional<double> liveTimeS, realTimeS;  // unset when the file gives none, or 0
};

// A GSE/EPICS MCA text file of a multi-element detector: VERSION:, ELEMENTS:,
// CHANNELS:, LIVE_TIME:, REAL_TIME:, CAL_OFFSET:, CAL_SLOPE:, CAL_QUAD: (a value per
// element), then DATA: and one row per channel with a column per element.
struct GseMca {
    std::vector<GseElement> elements;
    std::string title;  // the files name no sample: empty unless a caller sets one
};

// Every element as written, each checked: ELEMENTS: values on every per-element
// line, finite numbers, times of 0 or more, slopes above 0, energies that rise
// over the channels, a whole number per element in every row, CHANNELS: rows.
GseMca readGseMcaElements(const std::string& text, const std::string& path);

// The elements that hold counts, summed on the linear grid (CAL_OFFSET:, CAL_SLOPE:)
// of the first of them: every element's channels are moved onto it through the
// element's own calibration, CAL_QUAD: included, each count shared among the grid's
// channels its energy width overlaps. Counts beyond the grid's ends are dropped.
// Live and real time: the means over the elements summed, when each gives one.
Spectrum sumGseElements(const GseMca& mca, const std::string& path);

// sumGseElements of readGseMcaElements: what readSpectrumFile gives for such a file.
Spectrum readGseMca(const std::string& text, const std::string& path);

// Plain columns: counts; or channel or energy, then counts; optional header row.
Spectrum readCsv(const std::string& text, const std::string& path);

}  // namespace assay::formats
