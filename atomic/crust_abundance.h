#pragma once
// How common each element is: its mass fraction in the Earth's continental crust
// (CRC Handbook of Chemistry and Physics, 85th ed., section 14), the prior that
// element identification weighs competing explanations of a peak with.

namespace assay {

// Mass fraction of element z in the crust; 0 for no value or z outside 1..92.
double crustMassFraction(int z);

}  // namespace assay
