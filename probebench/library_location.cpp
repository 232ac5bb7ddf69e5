#include "probebench/library_location.h"

#include <system_error>

namespace probebench {

namespace {

// Both set by the build: the library's file name and the install layout's
// library directory relative to its program directory.
constexpr const char* kLibraryFileName = ASSAY_LIBRARY_FILE_NAME;
constexpr const char* kLibraryDirFromProgramDir = ASSAY_LIBRARY_DIR_FROM_PROGRAM_DIR;

bool isFile(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

std::optional<std::filesystem::path> assayLibraryPath() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return std::nullopt;

    const std::filesystem::path programDir = program.parent_path();
    const std::filesystem::path besideProgram = programDir / kLibraryFileName;
    if (isFile(besideProgram)) return besideProgram;

    const std::filesystem::path installed =
        (programDir / kLibraryDirFromProgramDir / kLibraryFileName).lexically_normal();
    if (isFile(installed)) return installed;
    return besideProgram;
}

}  // namespace probebench
