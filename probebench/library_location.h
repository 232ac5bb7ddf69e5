// Where probebench looks for the assaycore library.
//
// One fixed rule, no configuration: the library file lies beside the program's
// own executable (the build tree puts both into build/out/). An installed
// program lives in <prefix>/bin and its library in <prefix>/lib, so when no file
// lies beside the executable the library directory of the install layout,
// relative to the executable, is used instead.
#pragma once

#include <filesystem>
#include <optional>

namespace probebench {

// The library file to load, or nothing when the program's own file cannot be
// determined. When neither place holds the file, the place beside the
// executable is returned so that the failure names it.
std::optional<std::filesystem::path> assayLibraryPath();

}  // namespace probebench
