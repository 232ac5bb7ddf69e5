#pragma once
// How an identification reads: names of the instrument's terms, why an element
// is only possible, and the labels of a plot of it.

#include <string>
#include <vector>

#include "cli/analysis/line_labels.h"
#include "engine/engine.h"

namespace assay::cli {

// "tube Compton scatter", "Si escape", ...
const char* kindName(InstrumentTermKind kind);
// The JSON key: "compton", "escape", ...
const char* kindKey(InstrumentTermKind kind);
// "tube Rayleigh scatter (Rh)", "Si escape of Fe"
std::string termLabel(const InstrumentTerm& t);
// Why a fitted element is only possible, in words.
std::string reasonText(const ElementVerdict& v, const std::vector<InstrumentTerm>& terms);

// The present elements' labels, then each possible element at its main line
// ("Pd?") and each instrument term at its energy, both ranked below every
// present element's lines.
std::vector<LineLabel> identificationPlotLabels(const IdentifyResult& id,
                                                const std::vector<LineLabel>& presentLabels);

}  // namespace assay::cli
