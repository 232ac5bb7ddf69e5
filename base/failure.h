#pragma once
// The one error type thrown inside the library folders: what kind of failure,
// the setting or argument at fault, and the message for a person. The engine's
// boundary (guarded) turns it into an EngineError; the adapters translate that
// once: statuses in capi/, exit codes in cli/, classic codes in interface/.

#include <stdexcept>
#include <string>
#include <utility>

namespace assay {

enum class ErrorKind {
    ok = 0,
    invalidArgument,  // a value the caller passed is out of range or inconsistent
    dataUnavailable,  // the atomic data file is missing, unreadable or damaged
    outOfMemory,
    analysisFailed,  // the input is valid but cannot be analysed (no peaks, singular fit, ...)
    internalError,   // a fault of this library: a broken invariant
};

class Failure : public std::runtime_error {
  public:
    Failure(ErrorKind kind, const std::string& message, std::string setting = {},
            int legacyCode = 0)
        : std::runtime_error(message),
          kind_(kind),
          setting_(std::move(setting)),
          legacyCode_(legacyCode) {}
    ErrorKind kind() const noexcept { return kind_; }
    const std::string& setting() const noexcept { return setting_; }
    // The code the classic entry points give for the same failure, or 0.
    int legacyCode() const noexcept { return legacyCode_; }

  private:
    ErrorKind kind_;
    std::string setting_;
    int legacyCode_;
};

}  // namespace assay
