#pragma once
// The command line of assay: subcommands, their options and help texts.

namespace assay::cli {

// Parses the command line, runs the chosen subcommand and returns the exit status.
int runCommandLine(int argc, char** argv);

}  // namespace assay::cli
