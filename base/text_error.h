#pragma once
// The library's internal failure signal: a message worded as "Routine: problem".
// Exports translate it into a return code; it never reaches the host.

#include <stdexcept>
#include <string>

namespace assay {

class TextError : public std::runtime_error {
  public:
    explicit TextError(const std::string& message) : std::runtime_error(message) {}
    explicit TextError(const char* message) : std::runtime_error(message) {}
    const char* message() const noexcept { return what(); }
};

// The cross-section data file is missing, unreadable or lacks an element.
// Kept apart from other text errors so that exports can report it with a code of its own.
class DataFileError : public TextError {
  public:
    using TextError::TextError;
};

}  // namespace assay
