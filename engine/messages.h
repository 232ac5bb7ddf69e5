#pragma once
// How the engine words its refusals: numbers with enough digits to show the
// bad value, and the error for a value the caller passed.

#include <sstream>
#include <string>
#include <utility>

#include "engine/outcome.h"

namespace assay {

inline std::string number(double value) {
    std::ostringstream out;
    out.precision(9);
    out << value;
    return out.str();
}

inline EngineError invalid(std::string message) {
    return EngineError{EngineStatus::invalidArgument, std::move(message), 0};
}

}  // namespace assay
