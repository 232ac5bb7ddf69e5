#pragma once
// The engine's exception boundary, kept apart so outcome.h stays small.

#include <exception>
#include <new>

#include "base/text_error.h"

namespace assay {

template <class T, class Body>
Outcome<T> guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const Failure& e) {
        try {
            return EngineError{e.kind(), e.what(), e.legacyCode(), e.setting()};
        } catch (...) {
        }
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& e) {
        try {
            return EngineError{EngineStatus::internalError, e.what(), 0};
        } catch (...) {
        }
    } catch (...) {
        try {
            return EngineError{EngineStatus::internalError, "unknown failure", 0};
        } catch (...) {
        }
    }
    // Out of memory: an error without a message needs no allocation.
    return EngineError{EngineStatus::outOfMemory, {}, 0};
}

}  // namespace assay
