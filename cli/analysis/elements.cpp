#include "cli/analysis/elements.h"

#include "atomic/element.h"
#include "formats/text_lines.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

std::optional<int> atomicNumberOf(std::string_view symbol) {
    const std::string wanted = lowercase(trim(symbol));
    for (int z = 1; z <= kMaxAtomicNumber; ++z) {
        if (lowercase(elementSymbols[static_cast<std::size_t>(z)]) == wanted) return z;
    }
    return std::nullopt;
}

std::string symbolOf(int z) {
    if (z < 1 || z > kMaxAtomicNumber) return "Z=" + std::to_string(z);
    return elementSymbols[static_cast<std::size_t>(z)];
}

}  // namespace assay::cli
