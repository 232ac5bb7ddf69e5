#pragma once
// Oxide forms for reporting a result as oxides, as geochemistry and cement
// analysis do: the composition of one formula unit, cations and oxygen atoms.

#include <optional>
#include <string>
#include <string_view>

namespace assay {

struct OxideForm {
    int z = 0;        // the cation
    int cations = 1;  // cation atoms per formula unit: 2 in Fe2O3
    int oxygens = 1;  // oxygen atoms per formula unit: 3 in Fe2O3
};

// The form an element is reported in unless the user chooses another; nothing
// for elements usually reported as elements (halogens, noble gases, noble metals).
std::optional<OxideForm> defaultOxideForm(int z);

// "Fe2O3", "MgO": the cation, then O, counts of 1 left out.
std::string oxideFormula(const OxideForm& form);

// A formula as oxideFormula writes it (also "Fe2O3" with counts of 1 written
// out, "Fe1O1"); nothing for anything else. Counts run from 1 to 99.
std::optional<OxideForm> parseOxideFormula(std::string_view formula);

// Oxygen atoms per cation atom: the oxygen ratio the quantification binds.
double oxygenPerCation(const OxideForm& form);

// Mass fraction of the oxide that holds `elementFraction` of its cation:
// w * (A n + A_O m) / (A n). 0 for an element without an atomic weight.
double oxideFraction(double elementFraction, const OxideForm& form);

}  // namespace assay
