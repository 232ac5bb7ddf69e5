#pragma once
// The classic chain's failures: a message worded as "Routine: problem", which
// the classic exports translate into a return code and the engine into an
// EngineError. Both are Failures (base/failure.h).

#include <string>

#include "base/failure.h"

namespace assay {

class TextError : public Failure {
  public:
    explicit TextError(const std::string& message, ErrorKind kind = ErrorKind::internalError)
        : Failure(kind, message) {}
    const char* message() const noexcept { return what(); }
};

// The cross-section data file is missing, unreadable or lacks an element.
// Kept apart from other text errors so that exports can report it with a code of its own.
class DataFileError : public TextError {
  public:
    explicit DataFileError(const std::string& message)
        : TextError(message, ErrorKind::dataUnavailable) {}
};

}  // namespace assay
