#pragma once
// The one error type of the spectrum readers (and of assay's other inputs): a
// message for the user that already names the file (and line) at fault.

#include <stdexcept>
#include <string>

namespace assay::formats {

class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "file:line: problem", or "file: problem" when line is 0.
[[noreturn]] void failAt(const std::string& file, int line, const std::string& problem);

}  // namespace assay::formats
