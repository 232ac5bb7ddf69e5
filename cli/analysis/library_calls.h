#pragma once
// The tool's calls into libassaycore through its C entry points. Each checks the
// returned code and turns a failure into an InputError that names the file and
// says what the code means.

#include <string>
#include <vector>

#include "cli/analysis/composition.h"
#include "cli/formats/spectrum.h"
#include "cli/profile/instrument_profile.h"

namespace assay::cli {

// condQuant with the profile's 16 values.
void installConditions(const InstrumentProfile& profile);

// The profile's intensity scale, in proportion to the spectrum's live time when
// both the profile and the file give one.
float intensityScaleFor(const InstrumentProfile& profile, const Spectrum& spectrum);

struct Peak {
    float energyEv = 0.0f;
    float intensity = 0.0f;
    float fwhmEv = 0.0f;
};

struct IdentifiedElement {
    int z = 0;
    float amount = 0.0f;
};

struct Identification {
    std::vector<float> background;
    std::vector<float> fitted;  // background plus the fitted element lines
    std::vector<Peak> peaks;
    std::vector<IdentifiedElement> elements;
};

Identification identifyElements(const Spectrum& spectrum, const EnergyCalibration& calibration,
                                float scale);

struct StandardElement {
    int z = 0;
    float fraction = 0.0f;
    float coefficient = 0.0f;  // 0 when the element was not identified
    float coefficientRsd = 1.0f;
    float uncertainty = 1.0f;
    float lineSum = 0.0f;
};

struct Calibration {
    std::string report;  // what the library printed
    std::vector<float> background;
    std::vector<float> fitted;
    std::vector<StandardElement> elements;  // in the order of the composition
};

// stdQuant; the library keeps the coefficients for later quantifications.
Calibration calibrateOnStandard(const Spectrum& spectrum, const EnergyCalibration& calibration,
                                float scale, const std::vector<ElementValue>& composition,
                                float uncertaintyIn);

// loadStdQuant with kept coefficients; `source` names them in messages.
void loadStandard(const std::vector<StandardElement>& elements, const std::string& source);

struct AnalyteResult {
    int z = 0;
    float fraction = 0.0f;
    float totalUncertainty = 0.0f;  // relative
    float amount = 0.0f;
    float amountRsd = 0.0f;
    float lineSum = 0.0f;
};

struct Quantification {
    std::vector<AnalyteResult> analytes;
    std::vector<float> fitted;
};

// unkQuant with the background of `background` (as specID gives it).
Quantification quantify(const Spectrum& spectrum, const EnergyCalibration& calibration, float scale,
                        const std::vector<float>& background, const std::vector<int>& analytes,
                        const std::vector<ElementValue>& oxygenRatios);

}  // namespace assay::cli
