#include "quant/shell_line_sum.h"

namespace assay {

float firstShellLineSum(const std::vector<LineGroup>& groups, int z) {
    int shell = -1;
    float sum = 0.0f;
    for (const LineGroup& g : groups) {
        if (g.element.z != z) continue;
        if (shell < 0) shell = subshellShell(g.edgeIndex);
        if (subshellShell(g.edgeIndex) != shell) continue;
        for (int k = 0; k < g.lineCount; ++k) {
            sum += g.lineIntensities[static_cast<std::size_t>(k)] *
                   g.lineFractions[static_cast<std::size_t>(k)];
        }
    }
    return sum;
}

}  // namespace assay
