#include "atomic/data_file_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace assay {
namespace {

namespace fs = std::filesystem;

// Installations in a temporary folder, bin/ for programs and lib/ for the
// library: where code in one of them looks for the data file.
TEST(CrossSectionFile, BesideTheCodeElseInTheInstalledLibraryFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> filesIn;
        const char* codeIn;
        const char* expectedIn;
    };
    const Case cases[] = {
        {"both_there", {"bin", "lib"}, "bin", "bin"},
        {"program_of_an_installation", {"lib"}, "bin", "lib"},
        {"installed_library", {"lib"}, "lib", "lib"},
        // A library whose file comes later must look where the file will be put.
        {"no_file_yet_program", {}, "bin", "bin"},
        {"no_file_yet_library", {}, "lib", "lib"},
    };
    const fs::path top = fs::temp_directory_path() /
                         std::string("assay-data-path-").append(std::to_string(getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = top / c.name;
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib");
        for (const std::string& folder : c.filesIn)
            std::ofstream(root / folder / kCrossSectionFileName) << "data";
        const std::string chosen = crossSectionFileIn((root / c.codeIn).string(), "../lib");
        EXPECT_EQ(fs::path(chosen).lexically_normal(), root / c.expectedIn / kCrossSectionFileName);
    }
    fs::remove_all(top);
}

}  // namespace
}  // namespace assay
