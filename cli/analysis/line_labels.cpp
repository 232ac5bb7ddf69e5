// Line energies come from the library's own atomic tables, so that the labels
// sit where the model puts the lines.
#include "cli/analysis/line_labels.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "atomic/line_catalogue.h"
#include "atomic/line_group.h"

namespace assay::cli {

namespace {

// "Ka1" -> "Kα": Greek letter, no index.
std::string displayName(const std::string& iupac) {
    for (std::size_t k = 0; k < iupacLineNames.size(); ++k) {
        if (iupacLineNames[k] != iupac) continue;
        const std::string& s = siegbahnLineNames[k];
        if (s.size() < 2) return s;
        std::string greek;
        switch (s[1]) {
            case 'a':
                greek = "α";
                break;
            case 'b':
                greek = "β";
                break;
            case 'g':
                greek = "γ";
                break;
            case 'l':
                greek = "ℓ";
                break;
            case 'n':
                greek = "η";
                break;
            case 'z':
                greek = "ζ";
                break;
            default:
                return s;
        }
        return s.substr(0, 1) + greek;
    }
    return iupac;
}

constexpr int kEdgeK = 0, kEdgeL2 = 2, kEdgeL3 = 3, kEdgeM5 = 8;
// Lines below this share of their group are too weak to name a peak.
constexpr float kNamedLineShare = 0.02f;

// "K-L3" -> "K-alpha": the Siegbahn family and Greek letter in words.
std::string lineWords(const std::string& iupac) {
    static constexpr std::pair<char, const char*> kLetters[] = {
        {'a', "alpha"}, {'b', "beta"}, {'g', "gamma"}, {'l', "ell"}, {'n', "eta"}, {'z', "zeta"}};
    for (std::size_t k = 0; k < iupacLineNames.size(); ++k) {
        if (iupacLineNames[k] != iupac) continue;
        const std::string& s = siegbahnLineNames[k];
        for (const auto& [letter, word] : kLetters)
            if (s.size() >= 2 && s[1] == letter) return s.substr(0, 1) + "-" + word;
        return s;
    }
    return iupac;
}
constexpr double kBetaRank = 0.1;

}  // namespace

std::vector<LineLabel> elementLineLabels(const std::vector<int>& zs,
                                         const std::vector<double>& weights, double minEnergyEv,
                                         double maxEnergyEv, double excitationEv) {
    std::vector<LineLabel> labels;
    for (std::size_t m = 0; m < zs.size(); ++m) {
        const int z = zs[m];
        const double weight = m < weights.size() ? weights[m] : 1.0;
        if (z < 1 || z > kMaxAtomicNumber) continue;
        for (int edge : {kEdgeK, kEdgeL3, kEdgeL2, kEdgeM5}) {
            const XrayEdge vacancy(Element(z), edge);
            if (!(vacancy.edgeEnergy() > 0.0f) || vacancy.edgeEnergy() >= excitationEv) continue;
            const LineGroup group(vacancy);
            if (group.lineCount == 0) continue;
            // The strongest line of the group, and for K the strongest from the M shell (Kβ).
            std::vector<std::size_t> order(static_cast<std::size_t>(group.lineCount));
            for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return group.lineFractions[a] > group.lineFractions[b];
            });
            std::vector<std::size_t> chosen = {order.front()};
            if (edge == kEdgeK) {
                for (std::size_t k : order) {
                    if (group.outerLevels[k].shell() == 2) {
                        chosen.push_back(k);
                        break;
                    }
                }
            }
            for (std::size_t k : chosen) {
                const double e = group.lineEnergies[k];
                if (e < minEnergyEv || e > maxEnergyEv) continue;
                // Where names crowd, an α line of a minor element matters more than a β line of a
                // major one.
                const bool beta = (edge == kEdgeK && k != order.front()) || edge == kEdgeL2;
                labels.push_back({z, group.element.symbol() + " " + displayName(group.lineNames[k]),
                                  e, weight * group.lineFractions[k] * (beta ? kBetaRank : 1.0)});
            }
        }
    }
    std::sort(labels.begin(), labels.end(),
              [](const LineLabel& a, const LineLabel& b) { return a.energyEv < b.energyEv; });
    return labels;
}

std::string lineWordsNear(int z, double energyEv) {
    if (z < 1 || z > kMaxAtomicNumber) return "";
    std::string best;
    double bestDistance = INFINITY;
    for (int edge = kEdgeK; edge <= kEdgeM5; ++edge) {
        const XrayEdge vacancy(Element(z), edge);
        if (!(vacancy.edgeEnergy() > 0.0f)) continue;
        const LineGroup group(vacancy);
        for (std::size_t k = 0; k < static_cast<std::size_t>(group.lineCount); ++k) {
            const double distance = std::fabs(group.lineEnergies[k] - energyEv);
            if (group.lineFractions[k] >= kNamedLineShare && distance < bestDistance) {
                bestDistance = distance;
                best = lineWords(group.lineNames[k]);
            }
        }
    }
    return best;
}

}  // namespace assay::cli
