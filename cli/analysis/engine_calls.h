#pragma once
// The tool's analyses through the engine. Each turns an engine error into an
// InputError that names the spectrum file and what was wrong.

#include <optional>
#include <string>
#include <vector>

#include "cli/analysis/composition.h"
#include "formats/spectrum.h"
#include "cli/profile/instrument_profile.h"
#include "engine/engine.h"

namespace assay::cli {

// The profile's intensity scale, in proportion to the spectrum's live time when
// both the profile and the file give one, and to its incident flux i0 when
// given (over the profile's analysis.i0, or per unit of flux without one).
float intensityScaleFor(const InstrumentProfile& profile, const formats::Spectrum& spectrum,
                        std::optional<double> i0 = std::nullopt);

// What the user knows of the sample and the instrument beyond the spectrum:
// as IdentifyOptions' expect, exclude, blank and family ratio bound.
struct SampleKnowledge {
    std::vector<int> expect, exclude;
    std::optional<formats::Spectrum> blank;
    formats::EnergyCalibration blankCalibration;
    std::optional<double> familyRatioBound;
};

// Also refines the spectrum's energy calibration (and with refineResolution the
// detector's width) from the identified peaks; see IdentifyResult.
IdentifyResult identifyElements(Engine& engine, const formats::Spectrum& spectrum,
                                const formats::EnergyCalibration& calibration, float scale,
                                bool refineResolution = false,
                                const SampleKnowledge& knowledge = {});

struct Calibration {
    std::string report;  // the "Std Fit Result:" text of the fit
    std::vector<float> background;
    std::vector<float> fitted;
    std::vector<CoefficientRecord> elements;  // in the order of the composition
};

// Every element of the composition gets the same relative uncertainty `uncertaintyIn`.
Calibration calibrateOnStandard(Engine& engine, const formats::Spectrum& spectrum,
                                const formats::EnergyCalibration& calibration, float scale,
                                const std::vector<ElementValue>& composition, float uncertaintyIn);

// The same on a layered standard, every layer given in full.
Calibration calibrateOnLayeredStandard(Engine& engine, const formats::Spectrum& spectrum,
                                       const formats::EnergyCalibration& calibration, float scale,
                                       const std::vector<LayerDescription>& stack, float uncertaintyIn);

// The report of a calibration as text, line by line as the calibration fit gives it.
std::string standardReportText(const StandardReport& report);

// Identifies the spectrum's elements for the background and for the analytes'
// `identified` flags, then quantifies with `coefficients` (empty: standardless).
// lineRatioBound and normalise: those of QuantifyOptions.
QuantifyResult quantify(Engine& engine, const formats::Spectrum& spectrum,
                        const formats::EnergyCalibration& calibration, float scale,
                        const std::vector<int>& analytes,
                        const std::vector<ElementValue>& oxygenRatios,
                        const std::vector<CoefficientRecord>& coefficients,
                        float lineRatioBound = 0.0f, bool normalise = true,
                        const SampleKnowledge& knowledge = {});

// Thicknesses and unknown compositions of a layered sample, over the
// identification's background (see Engine::quantifyLayers).
LayersResult quantifyLayers(Engine& engine, const formats::Spectrum& spectrum,
                            const formats::EnergyCalibration& calibration, float scale,
                            const std::vector<LayerDescription>& stack,
                            const std::vector<CoefficientRecord>& coefficients,
                            const SampleKnowledge& knowledge = {});

}  // namespace assay::cli
