#pragma once
// How common each element is, the prior that element identification weighs
// competing explanations of a peak with: its mass fraction in the Earth's
// continental crust (CRC Handbook of Chemistry and Physics, 85th ed., section 14)
// and the least content at which a common engineering alloy contains it on
// purpose (tools/data/alloy_additions.csv names the handbooks).

namespace assay {

// Mass fraction of element z in the crust; 0 for no value or z outside 1..92.
double crustMassFraction(int z);

// The largest deliberate addition of element z to the listed common alloys, as
// the lower end of its range (mass fraction); 0 where no listed alloy adds it.
double alloyMassFraction(int z);

}  // namespace assay
