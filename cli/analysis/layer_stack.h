#pragma once
// A layered sample's description (assay quant --layers FILE.toml): the layers
// from the surface down, each a [[layer]] table:
//   composition = "Zn=1"        mass fractions; or analytes = "Zn,Ni" for unknown ones
//   oxides = true               with analytes: each bound as its usual oxide (SiO2, ...)
//   density_g_cm3 = 7.14
//   thickness_um = "unknown"    a number, "unknown" or "infinite" (the last layer only)

#include <string>
#include <vector>

#include "engine/engine.h"

namespace assay::cli {

// Throws InputError naming the file, the line and the key at fault.
std::vector<LayerDescription> loadLayerStack(const std::string& path);

}  // namespace assay::cli
