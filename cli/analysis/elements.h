#pragma once
// Element symbols as the user types them.

#include <optional>
#include <string>
#include <string_view>

namespace assay::cli {

// Atomic number of a symbol, in any letter case ("fe", "Fe", "FE"); nothing
// for a text that is no element symbol.
std::optional<int> atomicNumberOf(std::string_view symbol);

// "Fe" for 26; "Z=0" style text outside 1..103.
std::string symbolOf(int z);

}  // namespace assay::cli
