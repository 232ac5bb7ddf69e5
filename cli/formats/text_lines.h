#pragma once
// assay reads with the shared readers of formats/, as libassay does.

#include "formats/text_lines.h"

namespace assay::cli {
using namespace assay::formats;
}  // namespace assay::cli
