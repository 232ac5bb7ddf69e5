#pragma once
// The 27 diagram lines of the K, L and M series and their relative emission
// rates as functions of Z.

#include <array>
#include <string>

#include "atomic/xray_edge.h"

namespace assay {

inline constexpr int kCatalogueLineCount = 27;

// Index-aligned: siegbahnLineNames[k] and iupacLineNames[k] name line k.
extern const std::array<std::string, kCatalogueLineCount> siegbahnLineNames;
extern const std::array<std::string, kCatalogueLineCount> iupacLineNames;

// Relative rate of the catalogue line that fills a vacancy in subshell
// vacancyIndex of `element` from subshell `source`, with its IUPAC name in
// `name`. 0 (name untouched) for a pair that is not in the catalogue. Rates are
// relative to the strongest line of the vacancy; a fit may give 0 or less.
float transitionRate(const Element& element, int vacancyIndex, const XrayEdge& source,
                     std::string& name);

}  // namespace assay
