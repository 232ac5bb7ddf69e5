#pragma once
// Energy units named in spectrum files.

#include <optional>
#include <string_view>

namespace assay::formats {

// eV per unit for "eV" or "keV" (any case); nothing for any other text.
std::optional<double> electronVoltsPerUnit(std::string_view unit);

}  // namespace assay::formats
