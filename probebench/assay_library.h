// The assaycore library, opened by file path on first use and kept open until
// the program ends. Only verQuant is bound; probebench calls nothing else.
#pragma once

#include <cstdint>
#include <string>

namespace probebench {

using VerQuantFunction = std::int32_t (*)(std::int32_t* version);

class AssayLibrary {
  public:
    AssayLibrary() = default;
    ~AssayLibrary();
    AssayLibrary(const AssayLibrary&) = delete;
    AssayLibrary& operator=(const AssayLibrary&) = delete;

    // Opens the library at the first call and returns its verQuant; returns
    // nullptr when it cannot, with the reason in failure().
    VerQuantFunction verQuant();
    const std::string& failure() const { return failure_; }

  private:
    void open();

    void* handle_ = nullptr;
    VerQuantFunction verQuant_ = nullptr;
    std::string failure_;
};

}  // namespace probebench
