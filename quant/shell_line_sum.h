#pragma once

#include <vector>

#include "atomic/line_group.h"

namespace assay {

// Sum of intensity x fraction over the lines of element z's groups in the same
// principal shell as its first group (the highest modelled edge: K when the K
// edge is modelled, else L, ...). 0 when z has no group.
double firstShellLineSum(const std::vector<LineGroup>& groups, int z);

}  // namespace assay
