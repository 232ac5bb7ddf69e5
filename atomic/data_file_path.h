#pragma once
// Where the cross-section data file lives: beside the library's own file, so an
// installed library and its data travel together and no caller can redirect it.

#include <string>

namespace assay {

inline constexpr const char* kCrossSectionFileName = "xrayxsct.dat";

// Full path of xrayxsct.dat in the folder this code was loaded from (the shared
// library, or the executable when the code is linked statically, as in tests
// and assay). Code linked into an installed program sits in bin/ while the file
// sits beside the installed library, so there the library folder is used.
const std::string& crossSectionFilePath();

// The choice crossSectionFilePath makes for code in `folder`: the file beside
// the code if it is there, else the one in `folder`/`libraryDirFromProgramDir`
// if that is there, else (for a file yet to come) the one beside the code.
std::string crossSectionFileIn(const std::string& folder,
                               const std::string& libraryDirFromProgramDir);

}  // namespace assay
