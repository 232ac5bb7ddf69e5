// assay: the command-line host of the assaycore engine.
#include "cli/command_line.h"

int main(int argc, char** argv) { return assay::cli::runCommandLine(argc, argv); }
