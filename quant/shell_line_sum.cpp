#include "quant/shell_line_sum.h"

namespace assay {

double firstShellLineSum(const std::vector<LineGroup>& groups, int z) {
    int shell = -1;
    double sum = 0.0;
    for (const LineGroup& g : groups) {
        if (g.element.z != z) continue;
        if (shell < 0) shell = subshellShell(g.edgeIndex);
        if (subshellShell(g.edgeIndex) != shell) continue;
        for (int k = 0; k < g.lineCount; ++k) {
            sum += static_cast<double>(g.lineIntensities[static_cast<std::size_t>(k)]) *
                   g.lineFractions[static_cast<std::size_t>(k)];
        }
    }
    return sum;
}

}  // namespace assay
