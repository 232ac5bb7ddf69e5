#pragma once
// The library's return codes in words.

#include <cstdint>
#include <string>

namespace assay::cli {

// "code -1026: Fe puts no modelled counts into any channel ..." for any code of
// specID, stdQuant, loadStdQuant or unkQuant.
std::string explainLibraryCode(std::int32_t code);

}  // namespace assay::cli
