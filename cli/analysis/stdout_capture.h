#pragma once
// The library prints stdQuant's report on standard output; the tool captures it
// so that its own output (a table, JSON or CSV) stays in one piece.

#include <functional>
#include <string>

namespace assay::cli {

// Runs `call` with file descriptor 1 sent to a temporary file and returns what
// was written there. Standard output, and std::cout's number format (which the
// library changes), are restored afterwards, also when `call` throws.
std::string captureStandardOutput(const std::function<void()>& call);

}  // namespace assay::cli
