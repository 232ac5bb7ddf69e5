#pragma once
// A spectrum drawn as SVG: measured counts on a log scale, the background, the
// fit and labelled element lines.

#include <string>
#include <vector>

#include "cli/analysis/line_labels.h"
#include "formats/spectrum.h"

namespace assay::cli {

struct PlotInput {
    std::string title;
    std::vector<float> counts;
    std::vector<float> background;  // may be empty
    std::vector<float> fitted;      // may be empty
    std::string fitName = "fit";
    formats::EnergyCalibration calibration;
    std::vector<LineLabel> labels;
};

std::string renderSpectrumSvg(const PlotInput& plot);

// Throws InputError naming the file when it cannot be written.
void writeSpectrumSvg(const std::string& path, const PlotInput& plot);

}  // namespace assay::cli
