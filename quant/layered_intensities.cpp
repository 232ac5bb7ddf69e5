#include "quant/layered_intensities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "model/line_kernels.h"
#include "numeric/log_term.h"

namespace assay {

namespace {

// Exciting lines closer than this (relative energy) share one secondary sum.
constexpr double kBunchWidth = 0.015;

// Gauss-Legendre nodes for the emission-angle integral in s = -ln u over
// [0, kLastS]: beyond it (u below 1e-7) a layer's share has fallen below 1e-7
// of the integral. Three-point rules on panels of 8/3 (Abramowitz & Stegun 25.4.29):
// stacks cut from one material meet the thick sample within 2e-4 (tested) with
// as few as four panels.
constexpr std::size_t kPanels = 6;
constexpr double kLastS = 16.0;
struct AngleNode {
    double u = 0.0;       // cosine of the emission angle
    double weight = 0.0;  // ds
};
std::array<AngleNode, 3 * kPanels> angleNodes() {
    const double half = 0.5 * kLastS / static_cast<double>(kPanels);
    const std::array<double, 3> x{-std::sqrt(0.6), 0.0, std::sqrt(0.6)};
    const std::array<double, 3> w{5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
    std::array<AngleNode, 3 * kPanels> nodes{};
    for (std::size_t p = 0; p < kPanels; ++p) {
        const double mid = (2.0 * static_cast<double>(p) + 1.0) * half;
        for (std::size_t k = 0; k < 3; ++k)
            nodes[3 * p + k] = {std::exp(-(mid + half * x[k])), half * w[k]};
    }
    return nodes;
}
const std::array<AngleNode, 3 * kPanels> kAngles = angleNodes();

// The integral of exp(-x z) over a layer's mass depth z in [0, m]: (1 - e^(-xm)) / x,
// 1 / x for an infinitely deep one; x >= 0.
double slab(double x, double m) {
    if (std::isinf(m)) return 1.0 / x;
    const double t = x * m;
    if (t < 1e-12) return m;
    return -std::expm1(-t) / x;
}

// slab(x, m) given decay = exp(-x m), which the sums form as products of
// per-energy and per-angle factors (exp(-(a + c) m) = exp(-a m) exp(-c m)): one
// exponential per energy and one per angle instead of one per pair.
double slabFrom(double x, double m, double decay) {
    if (std::isinf(m)) return 1.0 / x;
    const double t = x * m;
    if (t < 1e-3) return m * (1.0 - t * (0.5 - t / 6.0));  // 1 - decay keeps too few digits
    return (1.0 - decay) / x;
}

// The integral over [0, m] of exp(-p z - q (m - z)): a photon made at depth z
// with weight exp(-p z) that leaves through the layer's bottom face.
double throughBottom(double p, double q, double m) {
    if (std::isinf(m)) return 0.0;
    const double lo = std::min(p, q);
    return std::exp(-lo * m) * slab(std::max(p, q) - lo, m);
}

// (slab(p) - slab(r)) / (r - p), kept accurate where r and p nearly meet.
double slabDifference(double p, double r, double m) {
    if (std::isinf(m)) return 1.0 / (p * r);
    if (std::fabs(r - p) > 1e-3 * std::max(p, r)) return (slab(p, m) - slab(r, m)) / (r - p);
    const double x = 0.5 * (p + r);
    const double t = x * m;
    if (t < 1e-3) return m * m * (0.5 - t / 3.0 + t * t / 8.0);
    const double e = std::exp(-t);
    return ((1.0 - e) - t * e) / (x * x);  // -d slab / dx at the midpoint
}

// Where c and x meet within this (relative), (slab(p) - slab(q)) / (c - x) is
// taken from the derivative; elsewhere the difference keeps 7 digits or more.
bool nearlyEqual(double c, double x) { return std::fabs(c - x) <= 1e-9 * (c + x); }
constexpr double kNear = 0.0;  // marks an inverse not taken (no true inverse is 0)

bool infinite(const SampleLayer& layer) { return std::isinf(layer.massThicknessGCm2); }

}  // namespace

LayeredIntensities::LayeredIntensities(const LineModel& model)
    : model_(model), tables_(model) {
    const std::size_t groups = tables_.emptyGroups.size();
    const std::vector<float>& grid = model.gridEnergies;
    // Bunches: each group's lines from the highest energy down.
    const auto edgeBetween = [&](float low, float high) {
        return std::any_of(model.edges.begin(), model.edges.end(), [&](const XrayEdge& e) {
            return e.edgeEnergy() > low && e.edgeEnergy() <= high;
        });
    };
    for (std::size_t g = 0; g < groups; ++g) {
        bunchStart_.push_back(bunches_.size());
        const LineGroup& group = tables_.emptyGroups[g];
        std::vector<std::size_t> order(static_cast<std::size_t>(group.lineCount));
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return group.lineEnergies[x] > group.lineEnergies[y];
        });
        for (std::size_t k : order) {
            const float e = group.lineEnergies[k];
            const double f = group.lineFractions[k];
            if (!(f > 0.0) || !(e > 0.0f)) continue;
            if (bunches_.empty() || bunches_.back().group != g ||
                e < (1.0 - kBunchWidth) * bunches_.back().energyEv ||
                edgeBetween(e, bunches_.back().energyEv))
                bunches_.push_back({g, {}, {}, 0.0, e});
            Bunch& b = bunches_.back();
            b.lines.push_back(tables_.lineStart[g] + k);
            b.weights.push_back(f);
            b.fraction += f;
        }
    }
    bunchStart_.push_back(bunches_.size());
    weighted_.resize(grid.size());
    down_.resize(kAngles.size());
    angleDecay_.resize(kAngles.size());
    up_.resize(kAngles.size());
}

double LayeredIntensities::bunchMu(const Bunch& bunch, std::size_t layer) const {
    double sum = 0.0;
    for (std::size_t m = 0; m < bunch.lines.size(); ++m)
        sum += bunch.weights[m] * lineMu_[layer][bunch.lines[m]];
    return sum / bunch.fraction;
}

double LayeredIntensities::bunchTau(const Bunch& bunch, std::size_t enhanced) const {
    const std::size_t groups = tables_.emptyGroups.size();
    const std::vector<float>& tau = model_.enhancementTau[bunch.group];
    double sum = 0.0;
    for (std::size_t m = 0; m < bunch.lines.size(); ++m) {
        const std::size_t k = bunch.lines[m] - tables_.lineStart[bunch.group];
        sum += bunch.weights[m] * tau[k * groups + enhanced];
    }
    return sum / bunch.fraction;
}

void LayeredIntensities::prepare(std::span<const SampleLayer> stack) {
    const std::size_t layers = stack.size();
    const std::size_t n = model_.gridEnergies.size();
    const std::size_t lines = tables_.lineStart.empty() ? 0
                                                 : tables_.lineStart.back() +
                                                       static_cast<std::size_t>(
                                                           tables_.emptyGroups.back().lineCount);
    const double sin1 = model_.sin1;
    const double sin2 = model_.sin2;
    for (auto* v : {&a_, &beamIn_, &decay_, &lineMu_, &lineOut_}) v->resize(layers);
    std::vector<double>& depthIn = depthIn_;
    std::vector<double>& depthOut = depthOut_;
    depthIn.assign(n, 0.0);
    depthOut.assign(lines, 0.0);
    for (std::size_t l = 0; l < layers; ++l) {
        const std::vector<double>& f = stack[l].fractions;
        const double m = stack[l].massThicknessGCm2;
        a_[l].resize(n);
        beamIn_[l].resize(n);
        decay_[l].resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            double mu = 0.0;
            for (std::size_t e = 0; e < f.size(); ++e)
                mu += f[e] * model_.attenuationOnGrid[e][i];
            a_[l][i] = mu / sin1;
            beamIn_[l][i] = std::exp(-depthIn[i]);
            decay_[l][i] = infinite(stack[l]) ? 0.0 : std::exp(-a_[l][i] * m);
            if (!infinite(stack[l])) depthIn[i] += mu * m / sin1;
        }
        lineMu_[l].resize(lines);
        lineOut_[l].resize(lines);
        for (std::size_t g = 0; g < tables_.emptyGroups.size(); ++g) {
            for (int k = 0; k < tables_.emptyGroups[g].lineCount; ++k) {
                const std::size_t line = tables_.lineStart[g] + static_cast<std::size_t>(k);
                const std::vector<float>& perElement =
                    model_.attenuationAtLines[g][static_cast<std::size_t>(k)];
                double mu = 0.0;
                for (std::size_t e = 0; e < f.size() && e < perElement.size(); ++e)
                    mu += f[e] * perElement[e];
                lineMu_[l][line] = mu;
                lineOut_[l][line] = std::exp(-depthOut[line]);
                if (!infinite(stack[l])) depthOut[line] += mu * m / sin2;
            }
        }
    }
}

// Primary and cascade excitation of every line emitted in `layer`.
void LayeredIntensities::addPrimary(std::span<const SampleLayer> stack, std::size_t layer,
                                    std::vector<LineGroup>& groups) {
    const std::size_t groupCount = groups.size();
    const double m = stack[layer].massThicknessGCm2;
    const double sin2 = model_.sin2;
    const double scale = model_.geometryFactor / static_cast<double>(model_.sin1);
    const std::vector<double>& a = a_[layer];
    const std::vector<double>& in = beamIn_[layer];
    // Photons of the flat line `line` (in group `target`) per vacancy made in
    // group g's subshell by the beam in this layer.
    const auto depthSum = [&](std::size_t g, std::size_t line) {
        const double b = lineMu_[layer][line] / sin2;
        const double outDecay = std::isinf(m) ? 0.0 : std::exp(-b * m);
        const std::vector<double>& w = tables_.weight[g];
        const std::vector<double>& decay = decay_[layer];
        double sum = 0.0;
        for (std::size_t i = 0; i < tables_.gridCount[g]; ++i)
            sum += w[i] * in[i] * slabFrom(a[i] + b, m, decay[i] * outDecay);
        return sum * lineOut_[layer][line];
    };
    for (std::size_t g = 0; g < groupCount; ++g) {
        const double c = stack[layer].fractions[static_cast<std::size_t>(model_.groupElement[g])];
        if (!(c > 0.0)) continue;
        for (int k = 0; k < groups[g].lineCount; ++k) {
            const std::size_t line = tables_.lineStart[g] + static_cast<std::size_t>(k);
            groups[g].lineIntensities[static_cast<std::size_t>(k)] +=
                static_cast<float>(depthSum(g, line) * tables_.groupFactor[g] * c * scale);
        }
        for (std::size_t q = g + 1; q < groupCount; ++q) {
            const double factor = tables_.cascadeFactor[g * groupCount + q];
            if (!(factor > 0.0)) continue;
            for (int k = 0; k < groups[q].lineCount; ++k) {
                const std::size_t line = tables_.lineStart[q] + static_cast<std::size_t>(k);
                groups[q].lineIntensities[static_cast<std::size_t>(k)] +=
                    static_cast<float>(depthSum(g, line) * factor * c * scale);
            }
        }
    }
}

// The depth and angle integral of secondary fluorescence for photons of the
// exciting bunch made in layer `source` (beam weights in weighted_) and
// absorbed in layer `target`, whose own line leaves with attenuation b (over
// sin2): sum over E of tau I T(E) times the integral over s = -ln u.
double LayeredIntensities::secondaryIntegral(std::span<const SampleLayer> stack,
                                             std::size_t source, std::size_t target,
                                             const std::vector<double>& muK, double b) {
    const std::size_t count = tables_.gridCount[bunchGroup_];
    const std::vector<double>& a = a_[source];
    const std::vector<double>& decay = decay_[source];
    const double ms = stack[source].massThicknessGCm2;
    const double mk = muK[source];
    if (source == target) {
        double sum = 0.0;
        if (std::isinf(ms)) {
            // The thick sample's closed form: 1 / ((A + B) mu_k) (L(A / mu_k) + L(B / mu_k)).
            const double outLog = logTermFast(b / mk);
            for (std::size_t i = 0; i < count; ++i)
                sum += weighted_[i] / ((a[i] + b) * mk) * (logTermFast(a[i] / mk) + outLog);
            return sum;
        }
        // Within a finite layer: the two orders of the depths, (slab(A + B) -
        // slab(A + c)) / (c - B) + (slab(A + B) - slab(B + c)) / (c - A), from
        // the tables of slab(A + c) and 1 / (c - A) the bunch's source layer shares.
        const std::size_t nodes = kAngles.size();
        if (!sameReady_) {
            slabAc_.resize(count * nodes);
            inverseCA_.resize(count * nodes);
            for (std::size_t i = 0; i < count; ++i) {
                for (std::size_t q = 0; q < nodes; ++q) {
                    const double c = mk / kAngles[q].u;
                    slabAc_[i * nodes + q] = slabFrom(a[i] + c, ms, decay[i] * angleDecay_[q]);
                    inverseCA_[i * nodes + q] = nearlyEqual(c, a[i]) ? kNear : 1.0 / (c - a[i]);
                }
            }
            sameReady_ = true;
        }
        const double outDecay = std::exp(-b * ms);
        std::array<double, kAngles.size()> slabBc{}, inverseCB{};
        for (std::size_t q = 0; q < nodes; ++q) {
            const double c = mk / kAngles[q].u;
            slabBc[q] = slabFrom(b + c, ms, outDecay * angleDecay_[q]);
            inverseCB[q] = nearlyEqual(c, b) ? kNear : 1.0 / (c - b);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const double ab = slabFrom(a[i] + b, ms, decay[i] * outDecay);
            const double* ac = &slabAc_[i * nodes];
            const double* ca = &inverseCA_[i * nodes];
            double angles = 0.0;
            for (std::size_t q = 0; q < nodes; ++q) {
                const double c = mk / kAngles[q].u;
                const double deeper = inverseCB[q] != kNear ? (ab - ac[q]) * inverseCB[q]
                                                            : slabDifference(a[i] + b, a[i] + c, ms);
                const double shallower = ca[q] != kNear ? (ab - slabBc[q]) * ca[q]
                                                        : slabDifference(a[i] + b, b + c, ms);
                angles += kAngles[q].weight * (deeper + shallower);
            }
            sum += weighted_[i] * angles;
        }
        return sum;
    }
    const bool deeper = target > source;
    std::vector<double>& depth = deeper ? down_ : up_;
    bool& ready = deeper ? downReady_ : upReady_;
    if (!ready) {
        for (std::size_t q = 0; q < kAngles.size(); ++q) {
            const double c = mk / kAngles[q].u;
            const double e = angleDecay_[q];
            double sum = 0.0;
            if (deeper) {
                // throughBottom(a, c, m) = (exp(-a m) - exp(-c m)) / (c - a).
                for (std::size_t i = 0; i < count; ++i)
                    sum += weighted_[i] * (nearlyEqual(c, a[i]) ? ms * decay[i]
                                                                : (decay[i] - e) / (c - a[i]));
            } else {
                for (std::size_t i = 0; i < count; ++i)
                    sum += weighted_[i] * slabFrom(a[i] + c, ms, decay[i] * e);
            }
            depth[q] = sum;
        }
        ready = true;
    }
    const std::size_t lo = std::min(source, target) + 1, hi = std::max(source, target);
    const double mt = stack[target].massThicknessGCm2;
    double sum = 0.0;
    for (std::size_t q = 0; q < kAngles.size(); ++q) {
        const double u = kAngles[q].u;
        double path = 0.0;
        for (std::size_t p = lo; p < hi; ++p) path += muK[p] * stack[p].massThicknessGCm2;
        const double c = muK[target] / u;
        const double own = deeper ? slab(b + c, mt) : throughBottom(b, c, mt);
        sum += kAngles[q].weight * depth[q] * std::exp(-path / u) * own;
    }
    return sum;
}

// Secondary fluorescence by the exciting bunch's photons made in layer `source`,
// with the Coster-Kronig transfer of the vacancies they make.
void LayeredIntensities::addSecondary(std::span<const SampleLayer> stack, const Bunch& bunch,
                                      std::size_t source, std::ptrdiff_t onlyLayer,
                                      std::vector<LineGroup>& groups) {
    const std::size_t j = bunch.group;
    const double ca = stack[source].fractions[static_cast<std::size_t>(model_.groupElement[j])];
    if (!(ca > 0.0)) return;
    const std::size_t layers = stack.size();
    muK_.resize(layers);
    for (std::size_t p = 0; p < layers; ++p) muK_[p] = bunchMu(bunch, p);
    if (!(muK_[source] > 0.0)) return;
    bunchGroup_ = j;
    downReady_ = upReady_ = sameReady_ = false;
    const double ms = stack[source].massThicknessGCm2;
    for (std::size_t q = 0; q < kAngles.size(); ++q)
        angleDecay_[q] = std::isinf(ms) ? 0.0 : std::exp(-muK_[source] / kAngles[q].u * ms);
    for (std::size_t i = 0; i < tables_.gridCount[j]; ++i)
        weighted_[i] = tables_.weight[j][i] * beamIn_[source][i];
    const std::size_t groupCount = groups.size();
    const double sin2 = model_.sin2;
    const double exciting = bunch.fraction * tables_.groupFactor[j] * ca * 0.5 *
                            model_.geometryFactor / static_cast<double>(model_.sin1);
    for (std::size_t l = j + 1; l < groupCount; ++l) {
        if (groups[l].edge().edgeEnergy() > bunch.energyEv) continue;
        const double tau = bunchTau(bunch, l);
        if (!(tau > 0.0)) continue;
        const auto b = static_cast<std::size_t>(model_.groupElement[l]);
        for (std::size_t m = 0; m < layers; ++m) {
            if (onlyLayer >= 0 && m != static_cast<std::size_t>(onlyLayer)) continue;
            const double cb = stack[m].fractions[b];
            if (!(cb > 0.0)) continue;
            const double perVacancy = exciting * tau * cb;
            // Line k of group q from vacancies in l: directly (q = l) or moved by Coster-Kronig.
            // The integral is smooth in the outgoing attenuation: each bunch of
            // q's lines takes it once, at its members' mean.
            const auto add = [&](std::size_t q, double factor) {
                for (std::size_t n = bunchStart_[q]; n < bunchStart_[q + 1]; ++n) {
                    const Bunch& out = bunches_[n];
                    const double v =
                        secondaryIntegral(stack, source, m, muK_, bunchMu(out, m) / sin2);
                    for (std::size_t line : out.lines)
                        groups[q].lineIntensities[line - tables_.lineStart[q]] +=
                            static_cast<float>(v * lineOut_[m][line] * perVacancy * factor);
                }
            };
            add(l, tables_.groupFactor[l]);
            for (std::size_t q = l + 1; q < groupCount; ++q) {
                const double factor = tables_.cascadeFactor[l * groupCount + q];
                if (factor > 0.0) add(q, factor);
            }
        }
    }
}

bool LayeredIntensities::compute(std::span<const SampleLayer> stack,
                                 std::vector<LineGroup>& groups, std::ptrdiff_t onlyLayer) {
    const std::size_t elements = model_.elementZ.size();
    bool valid = !stack.empty() && onlyLayer < static_cast<std::ptrdiff_t>(stack.size());
    for (std::size_t l = 0; l < stack.size() && valid; ++l) {
        const double m = stack[l].massThicknessGCm2;
        valid = stack[l].fractions.size() == elements && m > 0.0 &&
                (std::isfinite(m) || (std::isinf(m) && l + 1 == stack.size()));
    }
    if (!valid) {
        groups.clear();
        return false;
    }
    groups = tables_.emptyGroups;
    prepare(stack);
    for (std::size_t l = 0; l < stack.size(); ++l)
        if (onlyLayer < 0 || static_cast<std::size_t>(onlyLayer) == l) addPrimary(stack, l, groups);
    for (const Bunch& bunch : bunches_)
        for (std::size_t l = 0; l < stack.size(); ++l)
            addSecondary(stack, bunch, l, onlyLayer, groups);
    weighByDetection(model_, groups);
    return true;
}

}  // namespace assay
