#include "probebench/assay_library.h"

#include <dlfcn.h>

#include "probebench/library_location.h"

namespace probebench {

namespace {

// dlerror's text, without the file name it usually starts with.
std::string loadFailureReason(const std::string& path) {
    const char* text = dlerror();
    std::string reason = text ? text : "unknown reason";
    const std::string prefix = path + ": ";
    if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    return reason;
}

}  // namespace

AssayLibrary::~AssayLibrary() {
    if (handle_) dlclose(handle_);
}

VerQuantFunction AssayLibrary::verQuant() {
    if (!verQuant_ && failure_.empty()) open();
    return verQuant_;
}

void AssayLibrary::open() {
    const auto path = assayLibraryPath();
    if (!path) {
        failure_ =
            "Cannot load the assaycore library: the location of the probebench program "
            "file is unknown";
        return;
    }
    handle_ = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        failure_ = "Cannot load the assaycore library " + path->string() + ": " +
                   loadFailureReason(path->string());
        return;
    }
    // POSIX guarantees that an address from dlsym converts to a function pointer.
    void* symbol = dlsym(handle_, "verQuant");
    if (!symbol) {
        failure_ = "The library " + path->string() + " has no function verQuant";
        return;
    }
    verQuant_ = reinterpret_cast<VerQuantFunction>(symbol);
}

}  // namespace probebench
