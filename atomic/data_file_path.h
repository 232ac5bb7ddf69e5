#pragma once
// Where the cross-section data file lives: beside the library's own file, so an
// installed library and its data travel together and no caller can redirect it.

#include <string>

namespace assay {

inline constexpr const char* kCrossSectionFileName = "xrayxsct.dat";

// Full path of xrayxsct.dat in the folder this code was loaded from (the shared
// library, or the executable when the code is linked statically, as in tests).
const std::string& crossSectionFilePath();

}  // namespace assay
