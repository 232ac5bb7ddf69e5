#pragma once
// Element lists typed on the command line: "Fe=0.70,Cr=0.18", "Fe,Cr,Ni", "Si=2,Al=1.5".

#include <optional>
#include <string>
#include <vector>

#include "quant/oxide_forms.h"

namespace assay::cli {

struct ElementValue {
    int z = 0;
    double value = 0.0;
};

enum class FractionRule {
    AboveZero,    // a standard's certified fractions (calibration rejects 0)
    ZeroOrAbove,  // a simulated sample may list an element at 0
};

// Mass fractions: each in 0..1 (by `rule`), no element twice, summing to at
// most 1. Throws InputError naming `option` and the faulty entry.
std::vector<ElementValue> parseComposition(const std::string& text, const std::string& option,
                                           FractionRule rule);

// Symbols without values, no element twice.
std::vector<int> parseElementList(const std::string& text, const std::string& option);

// Oxygen atoms bound per atom (Si=2 for SiO2, Al=1.5 for Al2O3): 0 or above,
// each element among `analytes`.
std::vector<ElementValue> parseOxygenRatios(const std::string& text, const std::string& option,
                                            const std::vector<int>& analytes);

// The form each analyte is reported in with --oxides, in the analytes' order:
// the default form (defaultOxideForm) unless `text` ("Fe=FeO,Mn=MnO2") chooses
// another; "S=S" reports an element as itself; nothing for an element without
// a default form. Every chosen element must be an analyte and its oxide's cation.
std::vector<std::optional<OxideForm>> parseOxideForms(const std::string& text,
                                                      const std::string& option,
                                                      const std::vector<int>& analytes);

}  // namespace assay::cli
