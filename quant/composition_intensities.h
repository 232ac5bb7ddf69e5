#pragma once
// Line intensities of a sample of known composition under the current line
// model: primary, secondary (enhancement) and cascade excitation in the
// attenuating matrix of the whole sample.

#include <vector>

#include "atomic/line_group.h"
#include "atomic/xray_xsect_table.h"
#include "model/line_model.h"

namespace assay {

// Mass attenuation (cm2/g) of the composition at energyEv; fractions are
// normalised by their sum.
float sampleAttenuation(const std::vector<XrayXsectTable>& tables,
                        const std::vector<float>& composition, float energyEv);

// One group per edge of the model that has lines, with the intensity of every
// line for the composition (one fraction per model element, not normalised).
// A composition of the wrong length prints "Bad Element list   " and gives no
// groups.
void computeLineIntensities(const LineModel& model, const std::vector<float>& composition,
                            std::vector<LineGroup>& groups);

}  // namespace assay
