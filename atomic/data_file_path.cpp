#include "atomic/data_file_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>

namespace assay {

namespace {

std::string folderOfLoadedCode() {
    Dl_info info{};
    std::string file;
    if (dladdr(reinterpret_cast<const void*>(&crossSectionFilePath), &info) != 0 &&
        info.dli_fname != nullptr) {
        file = info.dli_fname;
    }
    // The main program may be reported by its bare name; the kernel knows its path.
    if (file.find('/') == std::string::npos) {
        std::array<char, 4096> buffer{};
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (length > 0) file.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

}  // namespace

std::string crossSectionFileIn(const std::string& folder,
                               const std::string& libraryDirFromProgramDir) {
    const std::string beside = folder + "/" + kCrossSectionFileName;
    const std::string inLibraryDir =
        folder + "/" + libraryDirFromProgramDir + "/" + kCrossSectionFileName;
    if (access(beside.c_str(), F_OK) != 0 && access(inLibraryDir.c_str(), F_OK) == 0)
        return inLibraryDir;
    return beside;
}

const std::string& crossSectionFilePath() {
    static const std::string path =
        crossSectionFileIn(folderOfLoadedCode(), ASSAY_LIBRARY_DIR_FROM_PROGRAM_DIR);
    return path;
}

}  // namespace assay
