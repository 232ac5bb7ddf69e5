#pragma once
// Runs a program as a user would, capturing its standard output, standard error
// and exit status.

#include <filesystem>
#include <string>
#include <vector>

namespace assay::cli::testing {

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// `program` with `args` in the folder `workdir`.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workdir);

}  // namespace assay::cli::testing
