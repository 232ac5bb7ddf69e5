#pragma once
// The message of the library's text error that a call raises.

#include <string>

#include "base/text_error.h"

namespace assay::testing {

template <class Call>
std::string textErrorOf(Call&& call) {
    try {
        call();
    } catch (const TextError& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace assay::testing
