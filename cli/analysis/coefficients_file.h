#pragma once
// The calibration coefficients a user keeps: a JSON file with the standard's
// name and composition, the coefficients and the instrument they belong to.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cli/profile/instrument_profile.h"
#include "engine/engine.h"

namespace assay::cli {

struct KeptCoefficients {
    std::string standardName;
    std::string spectrumPath;
    std::vector<CoefficientRecord> elements;
    std::string instrumentName;
    std::array<float, kConditionCount> conditions{};
    double intensityScale = 0.0;
    // Files written before the detector could be set hold none: theirs was the classic one.
    DetectorSettings detector;
    // The models the coefficients were measured with. Files written before these
    // were recorded hold none: theirs were the defaults (classic tube and
    // efficiency, no optic).
    TubeModel tubeModel = TubeModel::classic;
    std::optional<float> targetThicknessUm;
    std::string opticFile;      // empty: no optic
    std::string opticChecksum;  // opticChecksum() of its table
    // What excited the sample; files written before sources other than the
    // tube hold none: theirs was the tube. A table spectrum is kept as its checksum.
    SourceSettings source;
    float detectorAzimuthDeg = 90.0f;
    std::string sourceChecksum;
};

// The coefficients of a calibration with everything the profile says of the instrument.
KeptCoefficients coefficientsToKeep(std::string standardName, std::string spectrumPath,
                                    std::vector<CoefficientRecord> elements,
                                    const InstrumentProfile& profile);

// A checksum of an optic's table as read (FNV-1a, 64 bits, over the float values):
// the same table from a renamed or reformatted file gives the same text. "" for no optic.
std::string opticChecksum(const OpticSettings& optic);

// Why coefficients cannot be kept for quant (an identified element's coefficient
// not finite, or its uncertainty outside 0 to 1), or "" when they can.
std::string unusableCoefficients(const std::vector<CoefficientRecord>& elements);

// Throws InputError naming the file when unusableCoefficients finds fault or
// the file cannot be written.
void saveCoefficients(const std::string& path, const KeptCoefficients& kept,
                      const InstrumentProfile& profile);

// Throws InputError naming the file for unreadable files, broken JSON,
// missing or mistyped entries and values quant cannot use.
KeptCoefficients loadCoefficients(const std::string& path);

// Throws InputError naming the file and every setting that differs.
void checkSameInstrument(const KeptCoefficients& kept, const InstrumentProfile& profile,
                         const std::string& path);

// The models that differ between the coefficients' instrument and the profile
// (tube model and target, detector efficiency, optic), each in words; quant
// warns of them but goes on: the same instrument may be described better later.
std::vector<std::string> modelDifferences(const KeptCoefficients& kept,
                                          const InstrumentProfile& profile);

// Reads coefficient files for this profile: each is checked to come from the
// same instrument, and a warning names every model it was calibrated with
// that differs from the profile's.
std::vector<KeptCoefficients> loadCoefficientFiles(const std::vector<std::string>& paths,
                                                   const InstrumentProfile& profile);

}  // namespace assay::cli
