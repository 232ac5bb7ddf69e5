#include "formats/input_error.h"

namespace assay::formats {

void failAt(const std::string& file, int line, const std::string& problem) {
    if (line > 0) throw InputError(file + ":" + std::to_string(line) + ": " + problem);
    throw InputError(file + ": " + problem);
}

}  // namespace assay::formats
