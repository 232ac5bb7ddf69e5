#pragma once
// The line model: the excitable edges of a list of elements as LineGroups whose
// line intensities are those of the pure element under the current conditions,
// and the working state that composition intensities are computed from.

#include <vector>

#include "atomic/line_group.h"
#include "atomic/xray_edge.h"
#include "atomic/xray_xsect_table.h"
#include "instrument/measurement_conditions.h"

namespace assay {

struct LineModel {
    std::vector<int> elementZ;      // as given; the element index of every other part
    std::vector<XrayEdge> edges;    // descending edge energy, ties by descending Z
    std::vector<int> groupElement;  // element index of each group with lines
    XrayTube tube;
    PathMedium medium;
    ProbeWindow window;
    XrayDetector detector{280.0f, 25.0f, 1.0f, 0.1f};
    float sin1 = 1.0f;  // incidence, at least 1e-6
    float sin2 = 1.0f;  // exit, at least 1e-6
    float geometryFactor = 0.0f;
    std::vector<float> gridEnergies;     // eV, descending
    std::vector<float> gridIntensities;  // excitation reaching the sample
    std::vector<XrayXsectTable> tables;  // one per element, same order
    // Per element, its photo cross section and total attenuation at every grid energy.
    std::vector<std::vector<float>> photoOnGrid;
    std::vector<std::vector<float>> attenuationOnGrid;
    // What every composition's intensities need and no composition changes, per
    // group with lines (in group order): the photo-absorption of its subshell on
    // the grid, and per line every element's total attenuation at its energy.
    std::vector<std::vector<float>> tauOnGrid;
    std::vector<std::vector<std::vector<float>>> attenuationAtLines;  // [group][line][element]
    std::vector<std::vector<float>> detectedAtLines;                  // [group][line]
    // Photo-absorption of a later group l's subshell at line k of group j, for
    // the enhancement of l by j: [j][k * groups + l], 0 where l's edge lies above the line.
    std::vector<std::vector<float>> enhancementTau;
};

// The edges of `edges` that have lines, as groups with all intensities 0.
void buildEmptyGroups(const std::vector<XrayEdge>& edges, std::vector<LineGroup>& groups);

// Rebuilds `model` for the elements under `conditions` and fills `groups` with
// their pure-element line intensities (primary plus Coster-Kronig cascade, times
// detector efficiency and the detector-side gas and window transmissions).
void buildLineModel(const std::vector<int>& elementZ, float minEdgeEnergyEv,
                    const MeasurementConditions& conditions, std::vector<LineGroup>& groups,
                    LineModel& model);

// Detector efficiency times the gas and window transmission on the way out.
float detectedFraction(const LineModel& model, float lineEnergyEv);

// Multiplies every line intensity by the fraction of its photons that is detected.
void weighByDetection(const LineModel& model, std::vector<LineGroup>& groups);

// Multiplies every line intensity by factor (the caller's intensity scale).
void scaleLineIntensities(std::vector<LineGroup>& groups, float factor);

}  // namespace assay
