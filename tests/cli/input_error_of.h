#pragma once
// The message of the InputError that a call raises, or "" when it raises none.

#include <functional>
#include <string>

#include "formats/input_error.h"

namespace assay::cli {

inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const formats::InputError& e) {
        return e.what();
    }
    return "";
}

}  // namespace assay::cli
