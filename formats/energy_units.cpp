#include "formats/energy_units.h"

#include "formats/text_lines.h"

namespace assay::formats {

std::optional<double> electronVoltsPerUnit(std::string_view unit) {
    const std::string u = lowercase(trim(unit));
    if (u == "ev") return 1.0;
    if (u == "kev") return 1000.0;
    return std::nullopt;
}

}  // namespace assay::formats
