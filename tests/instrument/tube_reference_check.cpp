// Compares the published tube model with an independent code of the same
// published model (PyMca's Ebel tube, written to CSV by
// write_ebel_tube_reference.py): the continuum's level and shape over energy
// and the K-alpha lines, absolute and against the continuum, for each tube.
//
// Both codes take Ebel's constants; what may differ is atomic data: the
// anode's and the window's photoabsorption (tables agree within a few per
// cent away from edges, where the two codes' grids differ) and the K
// fluorescence yield (ours 2 % below PyMca's for Rh). PyMca also keeps only
// the four strongest K lines and folds the rest (K-N, about 2.4 % for Rh) into
// them, which raises its K-alpha by that much. Hence the tolerances: continuum
// level and shape within 3 % away from the anode's edges; K-alpha, and all K
// lines together, within 5 %. The classic constants fail both (the continuum's
// shape by 55 % at 2 keV).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "instrument/xray_tube.h"

namespace {

constexpr double kContinuumTolerance = 0.03;
constexpr double kLineTolerance = 0.05;
constexpr double kLowestEnergyKev = 2.0;    // below, the window leaves < 1e-3 of the beam
constexpr double kEdgeMarginKev = 0.5;      // continuum points this close to an edge are skipped
constexpr double kLineReferenceKev = 10.0;  // continuum energy the lines are measured against

struct Tube {
    std::string anode;
    float kv = 0, electronDeg = 0, takeoffDeg = 0, windowMm = 0, targetUm = 0;
    std::vector<std::pair<double, double>> continuum;  // keV, photons / (s sr mA keV)
    std::map<std::string, double> lines;               // "KL3" -> photons / (s sr mA)
};

double ours(const assay::XrayTube& tube, double kev) {
    const auto ev = static_cast<float>(kev * 1000.0);
    return tube.continuumIntensity(ev) *
           std::exp(-static_cast<double>(tube.windowTable.totalAttenuation(ev)) *
                    tube.windowMassThickness);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REFERENCE_CSV\n", argv[0]);
        return 2;
    }
    std::ifstream csv(argv[1]);
    std::string line;
    if (!std::getline(csv, line)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::map<std::string, Tube> tubes;
    std::vector<std::string> order;
    while (std::getline(csv, line)) {
        std::istringstream row(line);
        std::string field;
        std::vector<std::string> f;
        while (std::getline(row, field, ',')) f.push_back(field);
        if (f.size() != 10) continue;
        if (!tubes.count(f[0])) order.push_back(f[0]);
        Tube& t = tubes[f[0]];
        t.anode = f[1];
        t.kv = std::stof(f[2]);
        t.electronDeg = std::stof(f[3]);
        t.takeoffDeg = std::stof(f[4]);
        t.windowMm = std::stof(f[5]);
        t.targetUm = std::stof(f[6]);
        if (f[7] == "continuum") {
            t.continuum.emplace_back(std::stod(f[8]), std::stod(f[9]));
        } else if (f[7].rfind("line:", 0) == 0) {
            t.lines[f[7].substr(5)] = std::stod(f[9]);
        }
    }
    if (order.empty()) {
        std::fprintf(stderr, "no reference tubes\n");
        return 1;
    }

    bool pass = true;
    for (const std::string& name : order) {
        const Tube& t = tubes[name];
        const bool transmission = t.targetUm > 0.0f;
        const assay::XrayTube tube(assay::Element(t.anode), t.kv, t.electronDeg,
                                   transmission ? -t.takeoffDeg : t.takeoffDeg, t.windowMm,
                                   t.targetUm, assay::TubeModel::published);
        std::vector<assay::XrayEdge> edges;
        tube.anodeEdges(edges);

        // Level: the median ratio; shape: each point's ratio against the median.
        std::vector<double> ratios;
        std::vector<double> energies;
        for (const auto& [kev, reference] : t.continuum) {
            bool nearEdge = false;
            for (const assay::XrayEdge& edge : edges)
                nearEdge = nearEdge || std::fabs(edge.edgeEnergy() * 0.001 - kev) < kEdgeMarginKev;
            if (kev < kLowestEnergyKev || nearEdge || !(reference > 0.0)) continue;
            ratios.push_back(ours(tube, kev) / reference);
            energies.push_back(kev);
        }
        if (ratios.size() < 10) {
            std::fprintf(stderr, "%s: only %zu continuum points\n", name.c_str(), ratios.size());
            return 1;
        }
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        const double level = sorted[sorted.size() / 2];
        double worstShape = 0.0, worstAt = 0.0;
        for (std::size_t k = 0; k < ratios.size(); ++k) {
            const double d = std::fabs(ratios[k] / level - 1.0);
            if (d > worstShape) {
                worstShape = d;
                worstAt = energies[k];
            }
        }
        const bool continuumOk =
            std::fabs(level - 1.0) <= kContinuumTolerance && worstShape <= kContinuumTolerance;
        std::printf(
            "%-6s %s %2.0f kV %s: continuum level %+.2f %%, shape within %.2f %% "
            "(worst at %.2f keV, %zu points)%s\n",
            name.c_str(), t.anode.c_str(), static_cast<double>(t.kv),
            transmission ? "transmission" : "reflection", 100.0 * (level - 1.0), 100.0 * worstShape,
            worstAt, ratios.size(), continuumOk ? "" : "  FAIL");
        pass = pass && continuumOk;

        // K-alpha: absolute and against the continuum at kLineReferenceKev.
        if (!t.lines.count("KL3")) continue;
        std::vector<assay::LineGroup> groups;
        tube.characteristicLines(groups);
        double ourKa = 0.0, ourK = 0.0;
        for (const assay::LineGroup& g : groups) {
            for (int j = 0; j < g.lineCount; ++j) {
                const auto uj = static_cast<std::size_t>(j);
                const double v = static_cast<double>(g.lineIntensities[uj]) * g.lineFractions[uj];
                if (g.lineNames[uj].rfind("K-", 0) == 0) ourK += v;
                if (g.lineNames[uj] == "K-L2" || g.lineNames[uj] == "K-L3") ourKa += v;
            }
        }
        double referenceK = 0.0;
        for (const auto& [lineName, value] : t.lines) referenceK += value;
        const double referenceKa =
            t.lines.at("KL3") + (t.lines.count("KL2") ? t.lines.at("KL2") : 0.0);
        double referenceContinuum = 0.0;
        for (const auto& [kev, value] : t.continuum)
            if (std::fabs(kev - kLineReferenceKev) < 1e-6) referenceContinuum = value;
        const double continuumRatio = ours(tube, kLineReferenceKev) / referenceContinuum;
        const double ka = ourKa / referenceKa - 1.0;
        const double kaRelative = (ourKa / referenceKa) / continuumRatio - 1.0;
        const double k = ourK / referenceK - 1.0;
        const bool linesOk = std::fabs(ka) <= kLineTolerance &&
                             std::fabs(kaRelative) <= kLineTolerance &&
                             std::fabs(k) <= kLineTolerance;
        std::printf(
            "%-6s K-alpha %+.2f %% (against the continuum at %.0f keV %+.2f %%), "
            "all K lines %+.2f %%%s\n",
            name.c_str(), 100.0 * ka, kLineReferenceKev, 100.0 * kaRelative, 100.0 * k,
            linesOk ? "" : "  FAIL");
        pass = pass && linesOk;
    }
    return pass ? 0 : 1;
}
