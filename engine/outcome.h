#pragma once
// What an engine call returns: a value, or a typed error with a message that
// names the bad value. The engine never throws to its caller.

#include <optional>
#include <string>
#include <utility>

#include "base/failure.h"

namespace assay {

// The engine's statuses are the library's error kinds (base/failure.h).
using EngineStatus = ErrorKind;

struct EngineError {
    EngineStatus status = EngineStatus::internalError;
    std::string message;
    int legacyCode = 0;  // the code the classic entry points give for the same failure, or 0
    // The setting or argument at fault, by the instrument schema's keyword
    // ("tube_voltage_kv") or the argument's name; empty when none is.
    std::string setting = {};
};

template <class T>
class Outcome {
  public:
    Outcome(T value) : value_(std::move(value)) {}            // NOLINT: implicit by design
    Outcome(EngineError error) : error_(std::move(error)) {}  // NOLINT

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    const EngineError& error() const { return error_; }

  private:
    std::optional<T> value_;
    EngineError error_{EngineStatus::ok, {}, 0};
};

// The outcome of a call whose results go into the caller's storage: success,
// or the error.
template <>
class Outcome<void> {
  public:
    Outcome() = default;                                                     // success
    Outcome(EngineError error) : error_(std::move(error)), failed_(true) {}  // NOLINT
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const EngineError& error() const { return error_; }

  private:
    EngineError error_{EngineStatus::ok, {}, 0};
    bool failed_ = false;
};

// Runs `body` and turns every exception into an EngineError.
template <class T, class Body>
Outcome<T> guarded(Body&& body) noexcept;

}  // namespace assay

#include "engine/outcome_guard.h"
