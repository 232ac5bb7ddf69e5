#include "quant/composition_intensities.h"

#include <iostream>

#include "model/line_kernels.h"
#include "numeric/log_term.h"

namespace assay {

namespace {
// Compared in double: a certified fraction of 0.0001 held as a float lies just
// below 0.0001 and must not be enhanced.
constexpr double kLeastEnhancedFraction = 0.0001;
constexpr double kLeastEnhancedRatio =
    100.0;  // enhanced element at least 1/100 of the exciting one
}  // namespace

float sampleAttenuation(const std::vector<XrayXsectTable>& tables,
                        const std::vector<float>& composition, float energyEv) {
    double total = 0.0;
    for (float c : composition) total += c;
    double mu = 0.0;
    for (std::size_t j = 0; j < tables.size() && j < composition.size(); ++j) {
        mu += static_cast<double>(tables[j].totalAttenuation(energyEv)) * composition[j] / total;
    }
    return static_cast<float>(mu);
}

void computeLineIntensities(const LineModel& model, const std::vector<float>& composition,
                            std::vector<LineGroup>& groups) {
    groups.clear();
    if (composition.size() != model.elementZ.size()) {
        std::cout << "Bad Element list   " << composition.size() << "  " << model.elementZ.size()
                  << '\n'
                  << std::flush;
        return;
    }
    buildEmptyGroups(model.edges, groups);
    const std::vector<float>& grid = model.gridEnergies;
    const std::vector<float>& excitation = model.gridIntensities;
    const std::size_t n = grid.size();

    // The matrix attenuation on the grid from the model's per-element values:
    // the same sum sampleAttenuation forms, without evaluating the splines again.
    double total = 0.0;
    for (float c : composition) total += c;
    std::vector<float> mu(n);
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::size_t e = 0; e < composition.size(); ++e) {
            sum += static_cast<double>(model.attenuationOnGrid[e][i]) * composition[e] / total;
        }
        mu[i] = static_cast<float>(sum);
    }
    // The matrix attenuation at every line energy, reused by all three excitations:
    // the sum sampleAttenuation forms, from the model's per-element values.
    std::vector<std::vector<float>> lineMu(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const std::vector<float>& perElement : model.attenuationAtLines[g]) {
            double sum = 0.0;
            for (std::size_t e = 0; e < perElement.size() && e < composition.size(); ++e)
                sum += static_cast<double>(perElement[e]) * composition[e] / total;
            lineMu[g].push_back(static_cast<float>(sum));
        }
    }
    auto elementOf = [&](std::size_t g) { return static_cast<std::size_t>(model.groupElement[g]); };

    std::vector<double> inLogs;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        const std::size_t a = elementOf(j);
        const float ca = composition[a];
        if (!(ca > 0.0f)) continue;
        LineGroup& exciting = groups[j];
        const std::vector<float>& tau = model.tauOnGrid[j];
        for (int k = 0; k < exciting.lineCount; ++k) {
            const auto uk = static_cast<std::size_t>(k);
            const float lineEv = exciting.lineEnergies[uk];
            const float muK = lineMu[j][uk];
            exciting.lineIntensities[uk] +=
                primaryIntensity(exciting, tau, ca, grid, excitation, muK, mu, model.sin1,
                                 model.sin2, model.geometryFactor);
            inLogs.clear();
            bool logsReady = false;
            for (std::size_t l = j + 1; l < groups.size(); ++l) {
                LineGroup& enhanced = groups[l];
                if (enhanced.edge().edgeEnergy() > lineEv) continue;
                const std::size_t b = elementOf(l);
                const float cb = composition[b];
                const double cbWide = cb;
                if (!(cbWide >= kLeastEnhancedFraction && kLeastEnhancedRatio * cbWide >= ca))
                    continue;
                const float tauAtLine = model.enhancementTau[j][uk * groups.size() + l];
                if (!logsReady) {
                    secondaryInLogs(exciting, grid, muK, mu, model.sin1, inLogs);
                    logsReady = true;
                }
                for (int m = 0; m < enhanced.lineCount; ++m) {
                    const auto um = static_cast<std::size_t>(m);
                    enhanced.lineIntensities[um] += secondaryIntensityFromLogs(
                        enhanced, tauAtLine, cb, exciting, k, tau, ca, excitation, lineMu[l][um],
                        muK, mu, inLogs, model.sin1, model.sin2, model.geometryFactor);
                }
            }
        }
        const XrayEdge source = exciting.edge();
        for (std::size_t q = j + 1; q < groups.size(); ++q) {
            LineGroup& target = groups[q];
            if (!(source.vacancyTransfer(target.edge()) > 0.0f)) continue;
            for (int k = 0; k < target.lineCount; ++k) {
                const auto uk = static_cast<std::size_t>(k);
                target.lineIntensities[uk] +=
                    cascadeIntensity(target, tau, source, ca, grid, excitation, lineMu[q][uk], mu,
                                     model.sin1, model.sin2, model.geometryFactor);
            }
        }
    }

    weighByDetection(model, groups);
}

}  // namespace assay

namespace assay {

namespace {

// a . b over n terms in four partial sums, which breaks the chain of dependent
// additions that a single sum would wait on.
double dot(const double* a, const double* b, std::size_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

GroupTables::GroupTables(const LineModel& model) {
    buildEmptyGroups(model.edges, emptyGroups);
    const std::size_t groups = emptyGroups.size();
    const std::vector<float>& grid = model.gridEnergies;
    for (std::size_t g = 0; g < groups; ++g) {
        const LineGroup& group = emptyGroups[g];
        const float edgeEv = group.edge().edgeEnergy();
        std::size_t count = 0;
        while (count < grid.size() && grid[count] >= edgeEv) ++count;
        gridCount.push_back(count);
        lineStart.push_back(lineCount);
        lineCount += static_cast<std::size_t>(group.lineCount);
        std::vector<double> w(count);
        for (std::size_t i = 0; i < count && g < model.tauOnGrid.size(); ++i)
            w[i] = static_cast<double>(model.tauOnGrid[g][i]) * model.gridIntensities[i];
        weight.push_back(std::move(w));
        groupFactor.push_back(excitationFactor(group.element.z, group.edgeIndex));
    }
    cascadeFactor.assign(groups * groups, 0.0);
    for (std::size_t j = 0; j < groups; ++j) {
        const XrayEdge source = emptyGroups[j].edge();
        for (std::size_t q = j + 1; q < groups; ++q) {
            const XrayEdge target = emptyGroups[q].edge();
            if (source.vacancyTransfer(target) > 0.0f)
                cascadeFactor[j * groups + q] = assay::cascadeFactor(source, target);
        }
    }
}

CompositionIntensities::CompositionIntensities(const LineModel& model, Enhancement enhancement)
    : model_(model), enhancement_(enhancement), tables_(model) {
    std::size_t reciprocals = 0;
    for (std::size_t g = 0; g < tables_.emptyGroups.size(); ++g) {
        for (int k = 0; k < tables_.emptyGroups[g].lineCount; ++k) {
            reciprocalStart_.push_back(reciprocals);
            reciprocals += tables_.gridCount[g];
        }
    }
    const std::size_t n = model.gridEnergies.size(), lines = tables_.lineCount;
    mu_.resize(n);
    lineMu_.resize(lines);
    reciprocal_.resize(reciprocals);
    loggedWeight_.resize(n);
    plainDot_.resize(lines);
    plainFor_.resize(lines);
}

// The depth integral of secondary fluorescence for flat line `own` (its
// reciprocals) excited by the line whose logged weights loggedWeight_ holds, of
// exciting group j: the logged part plus the outgoing log term times the plain
// sum, which is the same for every line of group j and so formed once.
double CompositionIntensities::secondarySum(std::size_t own, std::size_t j, std::size_t count,
                                            const double* w, double muK) {
    const double* r = &reciprocal_[reciprocalStart_[own]];
    const double lOut = logTermFast(lineMu_[own] / model_.sin2 / muK);
    double& plain = plainDot_[own];
    if (plainFor_[own] != j) {
        plain = dot(w, r, count);
        plainFor_[own] = j;
    }
    return dot(loggedWeight_.data(), r, count) + lOut * plain;
}

// Vacancies the exciting line leaves in subshell l (L1, say) move by
// Coster-Kronig transitions to the lower subshells q of the element (L3) and
// fluoresce there, as the beam's own do (cascadeFactor): the secondary
// fluorescence of q's lines from l's vacancies. Without it an element excited
// mostly by the matrix's lines (Mo L in steel) came out 11 to 14 % low
// against fisx.
void CompositionIntensities::passOnSecondaryVacancies(std::vector<LineGroup>& groups,
                                                      std::size_t j, std::size_t l,
                                                      std::size_t count, const double* w,
                                                      double muK, double perVacancy) {
    const std::size_t groupCount = groups.size();
    for (std::size_t q = l + 1; q < groupCount; ++q) {
        const double factor = tables_.cascadeFactor[l * groupCount + q];
        if (!(factor > 0.0)) continue;
        LineGroup& target = groups[q];
        for (int m = 0; m < target.lineCount; ++m) {
            const std::size_t own = tables_.lineStart[q] + static_cast<std::size_t>(m);
            target.lineIntensities[static_cast<std::size_t>(m)] +=
                static_cast<float>(secondarySum(own, j, count, w, muK) * perVacancy * factor);
        }
    }
}

void CompositionIntensities::compute(const std::vector<float>& composition,
                                     std::vector<LineGroup>& groups) {
    const LineModel& model = model_;
    if (composition.size() != model.elementZ.size()) {
        groups.clear();
        return;
    }
    groups = tables_.emptyGroups;  // reuses the groups' storage once their shapes match
    const std::size_t groupCount = groups.size();
    const std::size_t n = model.gridEnergies.size();
    double total = 0.0;
    for (float c : composition) total += c;
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::size_t e = 0; e < composition.size(); ++e)
            sum += static_cast<double>(model.attenuationOnGrid[e][i]) * composition[e] / total;
        mu_[i] = sum;
    }
    const double sin1 = model.sin1;
    const double sin2 = model.sin2;
    for (std::size_t g = 0; g < groupCount; ++g) {
        const std::size_t count = tables_.gridCount[g];
        for (int k = 0; k < groups[g].lineCount; ++k) {
            const std::size_t line = tables_.lineStart[g] + static_cast<std::size_t>(k);
            double sum = 0.0;
            const std::vector<float>& perElement =
                model.attenuationAtLines[g][static_cast<std::size_t>(k)];
            for (std::size_t e = 0; e < perElement.size() && e < composition.size(); ++e)
                sum += static_cast<double>(perElement[e]) * composition[e] / total;
            lineMu_[line] = sum;
            const double q = sin1 / sin2 * sum;
            double* r = &reciprocal_[reciprocalStart_[line]];
            for (std::size_t i = 0; i < count; ++i) r[i] = 1.0 / (q + mu_[i]);
        }
    }

    const double geometry = model.geometryFactor;
    std::fill(plainFor_.begin(), plainFor_.end(), groupCount);
    for (std::size_t j = 0; j < groupCount; ++j) {
        const auto a = static_cast<std::size_t>(model.groupElement[j]);
        const double ca = composition[a];
        if (!(ca > 0.0)) continue;
        LineGroup& exciting = groups[j];
        const std::size_t count = tables_.gridCount[j];
        const double* w = tables_.weight[j].data();
        for (int k = 0; k < exciting.lineCount; ++k) {
            const auto uk = static_cast<std::size_t>(k);
            const std::size_t line = tables_.lineStart[j] + uk;
            exciting.lineIntensities[uk] +=
                static_cast<float>(dot(w, &reciprocal_[reciprocalStart_[line]], count) *
                                   tables_.groupFactor[j] * ca * geometry);
            const double muK = lineMu_[line];
            if (!(static_cast<float>(muK) > 0.0f)) continue;
            const double excitingFactor =
                static_cast<double>(exciting.lineFractions[uk]) * tables_.groupFactor[j];
            const float lineEv = exciting.lineEnergies[uk];
            bool logsReady = false;
            for (std::size_t l = j + 1; l < groupCount; ++l) {
                LineGroup& enhanced = groups[l];
                if (enhanced.edge().edgeEnergy() > lineEv) continue;
                const double cb = composition[static_cast<std::size_t>(model.groupElement[l])];
                if (!(cb > 0.0)) continue;
                if (enhancement_ == Enhancement::classicThresholds &&
                    !(cb >= kLeastEnhancedFraction && kLeastEnhancedRatio * cb >= ca))
                    continue;
                if (!logsReady) {
                    const double toX = 1.0 / (sin1 * muK);
                    double* logged = loggedWeight_.data();
                    const double* mu = mu_.data();
                    for (std::size_t i = 0; i < count; ++i)
                        logged[i] = logTermFast(mu[i] * toX) * w[i];
                    logsReady = true;
                }
                const double tauAtLine = model.enhancementTau[j][uk * groupCount + l];
                const double common =
                    excitingFactor * tables_.groupFactor[l] * tauAtLine * cb * ca * geometry * 0.5 / muK;
                for (int m = 0; m < enhanced.lineCount; ++m) {
                    const auto um = static_cast<std::size_t>(m);
                    enhanced.lineIntensities[um] += static_cast<float>(
                        secondarySum(tables_.lineStart[l] + um, j, count, w, muK) * common);
                }
                if (enhancement_ == Enhancement::everyLine)
                    passOnSecondaryVacancies(
                        groups, j, l, count, w, muK,
                        excitingFactor * tauAtLine * cb * ca * geometry * 0.5 / muK);
            }
        }
        for (std::size_t q = j + 1; q < groupCount; ++q) {
            const double factor = tables_.cascadeFactor[j * groupCount + q];
            if (!(factor > 0.0)) continue;
            LineGroup& target = groups[q];
            for (int k = 0; k < target.lineCount; ++k) {
                const std::size_t line = tables_.lineStart[q] + static_cast<std::size_t>(k);
                target.lineIntensities[static_cast<std::size_t>(k)] += static_cast<float>(
                    dot(w, &reciprocal_[reciprocalStart_[line]], count) * factor * ca * geometry);
            }
        }
    }
    weighByDetection(model, groups);
}

}  // namespace assay
