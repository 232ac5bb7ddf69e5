#pragma once
// Every export runs its body through guardedExport so that no C++ exception can
// cross the C boundary: each kind of failure becomes one of the export's codes.

#include <cstdint>
#include <new>

#include "base/text_error.h"

namespace assay {

// The internal-failure codes of one export family, e.g. base 100 for condQuant.
struct FailureCodes {
    std::int32_t internalFailure;  // a text error or anything unforeseen
    std::int32_t outOfMemory;
    std::int32_t dataUnavailable;  // xrayxsct.dat unreadable or without data for an element
};

constexpr FailureCodes failureCodesOf(std::int32_t familyBase) {
    return {-(familyBase + 99), -(familyBase + 98), -(familyBase + 97)};
}

template <class Body>
std::int32_t guardedExport(const FailureCodes& codes, Body&& body) noexcept {
    try {
        return body();
    } catch (const Failure& e) {
        if (e.kind() == ErrorKind::dataUnavailable) return codes.dataUnavailable;
        if (e.kind() == ErrorKind::outOfMemory) return codes.outOfMemory;
        return codes.internalFailure;
    } catch (const std::bad_alloc&) {
        return codes.outOfMemory;
    } catch (...) {
        return codes.internalFailure;
    }
}

}  // namespace assay
