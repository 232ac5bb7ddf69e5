#include "quant/layered_quant.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "atomic/element.h"
#include "base/failure.h"
#include "numeric/least_squares.h"
#include "quant/layered_intensities.h"
#include "spectrum/amount_fit.h"

namespace assay {

namespace {

constexpr int kMaxSpectrumFits = 8;
constexpr int kMaxSteps = 80;
constexpr double kDifferenceStep = 1e-4;  // forward differences, in the logarithm of an unknown
constexpr double kLongestStep = 1.0;      // in the logarithm of an unknown
constexpr double kSettled = 1e-4;         // largest change of a logarithm that ends the steps
// ... and the spectrum fits: 0.1 %, a tenth of the best counting uncertainty of a thickness.
constexpr double kSettledFits = 1e-3;
// Relative, on every intensity: the spread of single elements between
// independent FP codes once one bulk standard calibrates them (scripts/
// cross-model-measurements.py: calibrated minors within 3 to 5 %); a stack
// carries a bulk calibration into other geometries.
constexpr double kRsdFloor = 0.03;
constexpr double kSaturatedShare = 0.99;
constexpr double kOutlier = 3.0;  // sigmas
constexpr int kReweightings = 6;
// Bounds of the unknowns' logarithms: mass thickness and areal density in g/cm2
// (0.1 ng/cm2 to 1 kg/cm2), a fraction from 1e-7 to 2.
constexpr double kLeastMass = -23.0, kMostMass = 7.0;
constexpr double kLeastFraction = -16.0, kMostFraction = 0.7;
// Where the fits start: about a micrometre, and an unknown layer's analytes alike.
constexpr double kStartMass = 1e-4;

struct Unknown {
    std::size_t layer = 0;
    std::size_t element = 0;  // for an analyte
    bool thickness = false;   // ln(mass thickness); else ln(areal density) or ln(fraction)
};

class Problem {
  public:
    Problem(const LineModel& model, const std::vector<StackLayer>& stack,
            const LayeredMeasurement& in)
        : model_(model), stack_(stack), in_(in), intensities_(model) {
        for (std::size_t l = 0; l < stack.size(); ++l) {
            const StackLayer& layer = stack[l];
            if (layer.thicknessUnknown && layer.analytes.empty()) unknowns_.push_back({l, 0, true});
            // Of a layer of given thickness, the analytes' fractions sum to 1: the
            // first one's is the reference the others' logarithms are taken to.
            const std::size_t first = layer.thicknessUnknown ? 0 : 1;
            for (std::size_t a = first; a < layer.analytes.size(); ++a)
                unknowns_.push_back({l, layer.analytes[a], false});
        }
        topEv_ = in.offsetEv + in.gainEv * static_cast<double>(in.net.size());
    }

    const std::vector<Unknown>& unknowns() const { return unknowns_; }

    std::vector<double> start() const {
        std::vector<double> theta;
        for (const Unknown& u : unknowns_) {
            const StackLayer& layer = stack_[u.layer];
            const double n = static_cast<double>(layer.analytes.size());
            theta.push_back(u.thickness || layer.thicknessUnknown ? std::log(kStartMass / std::max(n, 1.0))
                                                                : 0.0);
        }
        return theta;
    }

    void clamp(std::vector<double>& theta) const {
        for (std::size_t p = 0; p < theta.size(); ++p) {
            const bool mass = unknowns_[p].thickness || stack_[unknowns_[p].layer].thicknessUnknown;
            theta[p] = mass ? std::clamp(theta[p], kLeastMass, kMostMass)
                            : std::clamp(theta[p], kLeastFraction, kMostFraction);
        }
    }

    std::vector<SampleLayer> layersAt(const std::vector<double>& theta) const {
        std::vector<SampleLayer> layers;
        for (const StackLayer& s : stack_)
            layers.push_back({s.fractions, s.massThicknessGCm2});
        for (std::size_t p = 0; p < unknowns_.size(); ++p) {
            const Unknown& u = unknowns_[p];
            SampleLayer& layer = layers[u.layer];
            if (u.thickness) {
                layer.massThicknessGCm2 = std::exp(theta[p]);
                continue;
            }
            layer.fractions[u.element] = std::exp(theta[p]);  // areal density or fraction
        }
        for (std::size_t l = 0; l < layers.size(); ++l) {
            const StackLayer& s = stack_[l];
            if (s.analytes.empty()) continue;
            std::vector<double>& f = layers[l].fractions;
            if (!s.thicknessUnknown) f[s.analytes[0]] = 1.0;
            // The analytes' masses with the oxygen they bind.
            double sum = 0.0, oxygen = 0.0;
            for (std::size_t e : s.analytes) {
                sum += f[e];
                if (!s.oxygenPerMass.empty()) oxygen += f[e] * s.oxygenPerMass[e];
            }
            for (std::size_t e : s.analytes) f[e] /= sum + oxygen;
            if (oxygen > 0.0) f[s.oxygen] = oxygen / (sum + oxygen);
            if (s.thicknessUnknown) layers[l].massThicknessGCm2 = sum + oxygen;
        }
        return layers;
    }

    // The measured elements' modelled counts (lines in the spectrum's range) of
    // the stack, emitted in layer `only` alone when it is set.
    void counts(const std::vector<SampleLayer>& layers, std::vector<double>& out,
                std::ptrdiff_t only = -1) {
        if (!intensities_.compute(layers, groups_, only))
            throw Failure(ErrorKind::internalError, "the layer model refused its own stack");
        out.assign(in_.measured, 0.0);
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            const auto e = static_cast<std::size_t>(model_.groupElement[g]);
            if (e >= in_.measured) continue;
            const LineGroup& group = groups_[g];
            for (int k = 0; k < group.lineCount; ++k) {
                const auto uk = static_cast<std::size_t>(k);
                const double ev = group.lineEnergies[uk];
                if (ev < in_.lowestEv || ev > topEv_) continue;
                out[e] += static_cast<double>(group.lineFractions[uk]) * group.lineIntensities[uk] *
                          in_.intensityScale;
            }
        }
    }

    const std::vector<LineGroup>& groups() const { return groups_; }

    // Moves the start toward the measured intensities as if every layer were a
    // thin film (intensity in proportion to mass): an unknown whose layer's
    // elements appear in no other layer is scaled by their measured over
    // modelled intensity. A thick layer's start stays short of it.
    void startNearer(std::vector<double>& theta, const std::vector<double>& measured,
                     const std::vector<double>& modelled) const {
        const auto ownRatio = [&](std::size_t layer, std::size_t e) -> double {
            if (e >= in_.measured || !(modelled[e] > 0.0) || !(measured[e] > 0.0)) return 0.0;
            for (std::size_t l = 0; l < stack_.size(); ++l) {
                const bool present = stack_[l].fractions[e] > 0.0 ||
                                     std::find(stack_[l].analytes.begin(), stack_[l].analytes.end(),
                                               e) != stack_[l].analytes.end();
                if (l != layer && present) return 0.0;
            }
            return measured[e] / (in_.calibration[e] * modelled[e]);
        };
        for (std::size_t p = 0; p < unknowns_.size(); ++p) {
            const Unknown& u = unknowns_[p];
            if (!stack_[u.layer].thicknessUnknown) continue;
            double logSum = 0.0;
            int count = 0;
            const auto take = [&](std::size_t e) {
                const double ratio = ownRatio(u.layer, e);
                if (ratio > 0.0) {
                    logSum += std::log(ratio);
                    ++count;
                }
            };
            if (u.thickness) {
                for (std::size_t e = 0; e < in_.measured; ++e)
                    if (stack_[u.layer].fractions[e] > 0.0) take(e);
            } else {
                take(u.element);
            }
            if (count > 0) theta[p] += logSum / count;
        }
        clamp(theta);
    }

  private:
    const LineModel& model_;
    const std::vector<StackLayer>& stack_;
    const LayeredMeasurement& in_;
    LayeredIntensities intensities_;
    std::vector<Unknown> unknowns_;
    std::vector<LineGroup> groups_;
    double topEv_ = 0.0;
};

// The intensity equations: (calibration x modelled - measured) / sigma per measured element.
struct Equations {
    std::vector<double> measured, sigma;
    const std::vector<double>* calibration = nullptr;
    void residuals(const std::vector<double>& modelled, std::vector<double>& r) const {
        r.resize(measured.size());
        for (std::size_t e = 0; e < measured.size(); ++e)
            r[e] = ((*calibration)[e] * modelled[e] - measured[e]) / sigma[e];
    }
};

double squares(const std::vector<double>& r) {
    double s = 0.0;
    for (double v : r) s += v * v;
    return s;
}

struct Fit {
    std::vector<double> theta;
    std::vector<double> residuals;
    std::vector<double> jacobian;  // residual e, unknown p at e * P + p
    double chiSquare = 0.0;
};

void jacobianAt(Problem& problem, const Equations& eq, Fit& fit, const std::vector<double>& r0) {
    const std::size_t p = fit.theta.size(), n = r0.size();
    fit.jacobian.assign(n * p, 0.0);
    std::vector<double> modelled, r;
    for (std::size_t q = 0; q < p; ++q) {
        std::vector<double> shifted = fit.theta;
        shifted[q] += kDifferenceStep;
        problem.counts(problem.layersAt(shifted), modelled);
        eq.residuals(modelled, r);
        for (std::size_t e = 0; e < n; ++e)
            fit.jacobian[e * p + q] = (r[e] - r0[e]) / kDifferenceStep;
    }
}

// (J'J + lambda diag(J'J)) delta = -J'r; false when singular.
bool stepOf(const Fit& fit, const std::vector<double>& r, double lambda, std::vector<double>& delta) {
    const std::size_t p = fit.theta.size(), n = r.size();
    std::vector<double> a(p * p, 0.0);
    delta.assign(p, 0.0);
    for (std::size_t e = 0; e < n; ++e) {
        const double* row = &fit.jacobian[e * p];
        for (std::size_t i = 0; i < p; ++i) {
            delta[i] -= row[i] * r[e];
            for (std::size_t j = 0; j < p; ++j) a[i * p + j] += row[i] * row[j];
        }
    }
    for (std::size_t i = 0; i < p; ++i) a[i * p + i] *= 1.0 + lambda;
    for (std::size_t i = 0; i < p; ++i) a[i * p + i] += 1e-300;
    if (!choleskyDecompose(a.data(), static_cast<int>(p))) return false;
    choleskySolve(a.data(), static_cast<int>(p), delta.data());
    return true;
}

void scaleRow(Fit& fit, std::size_t e, double factor) {
    const std::size_t p = fit.theta.size();
    for (std::size_t q = 0; q < p; ++q) fit.jacobian[e * p + q] *= factor;
}

void scaleRows(Fit& fit, const std::vector<double>& from, const std::vector<double>& to) {
    for (std::size_t e = 0; e < from.size(); ++e) scaleRow(fit, e, from[e] / to[e]);
}

// Broyden's rank-one update of the Jacobian after a step d that changed the
// residuals by dr (Broyden, Math. Comp. 19 (1965) 577): no evaluations.
void broydenUpdate(Fit& fit, const std::vector<double>& d, const std::vector<double>& dr) {
    const std::size_t p = d.size();
    double dd = 0.0;
    for (double v : d) dd += v * v;
    if (!(dd > 0.0)) return;
    for (std::size_t e = 0; e < dr.size(); ++e) {
        double predicted = 0.0;
        for (std::size_t q = 0; q < p; ++q) predicted += fit.jacobian[e * p + q] * d[q];
        const double miss = (dr[e] - predicted) / dd;
        for (std::size_t q = 0; q < p; ++q) fit.jacobian[e * p + q] += miss * d[q];
    }
}

// Levenberg-Marquardt from fit.theta, the Jacobian by differences at the start
// (unless `differenced` says fit.jacobian holds one for these residuals) and
// where an updated one fails, else by Broyden's update; leaves the residuals
// and the Jacobian at the result.
void minimise(Problem& problem, const Equations& eq, Fit& fit, bool differenced) {
    std::vector<double> modelled, r, trial, rTrial, delta, d, dr;
    problem.counts(problem.layersAt(fit.theta), modelled);
    eq.residuals(modelled, r);
    fit.chiSquare = squares(r);
    double lambda = 1e-3;
    // A Jacobian kept from the last minimisation (its rows rescaled to the new
    // sigmas) serves where the unknowns start: no evaluations for it.
    if (!differenced || fit.jacobian.size() != r.size() * fit.theta.size())
        jacobianAt(problem, eq, fit, r);
    bool fresh = true;
    for (int step = 0; step < kMaxSteps; ++step) {
        bool better = false;
        double largest = 0.0;
        // An updated Jacobian gets two tries before it is differenced anew.
        for (int tries = 0; lambda < 1e12 && (fresh || tries < 2); ++tries) {
            if (!stepOf(fit, r, lambda, delta)) {
                lambda *= 10.0;
                continue;
            }
            // At most a factor e per step: a long step can land where every
            // line is saturated or gone, where no gradient leads back.
            double longest = 0.0;
            for (double v : delta) longest = std::max(longest, std::fabs(v));
            const double shorten = longest > kLongestStep ? kLongestStep / longest : 1.0;
            trial = fit.theta;
            for (std::size_t q = 0; q < trial.size(); ++q) trial[q] += shorten * delta[q];
            problem.clamp(trial);
            problem.counts(problem.layersAt(trial), modelled);
            eq.residuals(modelled, rTrial);
            const double chi = squares(rTrial);
            if (chi <= fit.chiSquare) {
                d.resize(trial.size());
                dr.resize(r.size());
                largest = 0.0;
                for (std::size_t q = 0; q < trial.size(); ++q) {
                    d[q] = trial[q] - fit.theta[q];
                    largest = std::max(largest, std::fabs(d[q]));
                }
                for (std::size_t e = 0; e < r.size(); ++e) dr[e] = rTrial[e] - r[e];
                fit.theta = trial;
                r = rTrial;
                fit.chiSquare = chi;
                lambda = std::max(lambda * 0.1, 1e-12);
                better = true;
                break;
            }
            lambda *= 10.0;
        }
        if (!better) {
            if (fresh) break;
            jacobianAt(problem, eq, fit, r);
            fresh = true;
            continue;
        }
        if (largest < kSettled) break;
        broydenUpdate(fit, d, dr);
        fresh = false;
    }
    fit.residuals = r;
}

// The inverse of J'J (the unknowns' covariance in units of the residuals); empty when singular.
std::vector<double> covarianceOf(const Fit& fit, std::size_t equations) {
    const std::size_t p = fit.theta.size();
    std::vector<double> a(p * p, 0.0);
    for (std::size_t e = 0; e < equations; ++e)
        for (std::size_t i = 0; i < p; ++i)
            for (std::size_t j = 0; j < p; ++j)
                a[i * p + j] += fit.jacobian[e * p + i] * fit.jacobian[e * p + j];
    if (!choleskyDecompose(a.data(), static_cast<int>(p))) return {};
    std::vector<double> inverse(p * p, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        std::vector<double> column(p, 0.0);
        column[j] = 1.0;
        choleskySolve(a.data(), static_cast<int>(p), column.data());
        for (std::size_t i = 0; i < p; ++i) inverse[i * p + j] = column[i];
    }
    return inverse;
}

// The measured elements' amounts over the stack's groups (scaled here);
// Failure when the fit cannot be made.
void fitAmounts(const LineModel& model, const XrayDetector& detector,
                const std::vector<float>& net, const std::vector<float>& background,
                const LayeredMeasurement& in, std::vector<LineGroup>& groups,
                std::vector<float>& fitted, std::vector<float>& amounts,
                std::vector<float>& variances, float& chiSquare) {
    scaleLineIntensities(groups, static_cast<float>(in.intensityScale));
    amounts.assign(in.measured, 0.0f);
    const int code = fitElementAmounts(net, background, static_cast<float>(in.offsetEv),
                                       static_cast<float>(in.gainEv), model.elementZ, groups,
                                       detector, fitted, amounts, variances, chiSquare);
    if (code <= kNoModelledCountsBase)
        throw Failure(ErrorKind::analysisFailed,
                      "the stack as fitted so far leaves no counts of " +
                          Element(kNoModelledCountsBase - code).symbol() +
                          " in the spectrum; check the layers above it");
    if (code < 0)
        throw Failure(ErrorKind::analysisFailed,
                      "the spectrum fit of the stack's elements is singular");
}

}  // namespace

StackFit fitKnownStack(const LineModel& model, const XrayDetector& detector,
                       const std::vector<SampleLayer>& stack, const LayeredMeasurement& in) {
    StackFit fit;
    LayeredIntensities intensities(model);
    if (!intensities.compute(stack, fit.groups))
        throw Failure(ErrorKind::internalError, "the layer model refused a checked stack");
    const std::vector<float> net(in.net.begin(), in.net.end());
    const std::vector<float> background(in.background.begin(), in.background.end());
    fitAmounts(model, detector, net, background, in, fit.groups, fit.fitted, fit.amounts,
               fit.variances, fit.chiSquare);
    return fit;
}

LayeredResult solveLayers(const LineModel& model, const XrayDetector& detector,
                          const std::vector<StackLayer>& stack, const LayeredMeasurement& in) {
    Problem problem(model, stack, in);
    const std::size_t unknownCount = problem.unknowns().size();
    const std::vector<float> net(in.net.begin(), in.net.end());
    const std::vector<float> background(in.background.begin(), in.background.end());
    Fit fit{problem.start(), {}, {}, 0.0};
    Equations eq;
    eq.calibration = &in.calibration;
    LayeredResult result;
    std::vector<double> modelled;
    std::vector<float> variances;
    float chiSquare = 0.0f;
    const double rel2 = kRsdFloor * kRsdFloor + in.modelRsd * in.modelRsd;
    for (int pass = 0; pass < kMaxSpectrumFits; ++pass) {
        ++result.iterations;
        const std::vector<SampleLayer> layers = problem.layersAt(fit.theta);
        problem.counts(layers, modelled);
        std::vector<LineGroup> groups = problem.groups();
        fitAmounts(model, detector, net, background, in, groups, result.fitted, result.amounts,
                   variances, chiSquare);
        const std::vector<double> oldSigma = eq.sigma;
        eq.measured.assign(in.measured, 0.0);
        eq.sigma.assign(in.measured, 0.0);
        result.amountRsd.assign(in.measured, 1.0f);
        for (std::size_t e = 0; e < in.measured; ++e) {
            const double y = result.amounts[e] * modelled[e];
            const double counting = variances[e] * modelled[e] * modelled[e];
            const double spread = in.calibrationSpread[e];
            eq.measured[e] = y;
            eq.sigma[e] = std::sqrt(counting + (rel2 + spread * spread) * std::max(y, 0.0) * std::max(y, 0.0));
            if (!(eq.sigma[e] > 0.0)) eq.sigma[e] = 1.0;
            if (result.amounts[e] > 0.0f)
                result.amountRsd[e] = static_cast<float>(std::sqrt(variances[e]) / result.amounts[e]);
        }
        if (pass == 0) problem.startNearer(fit.theta, eq.measured, modelled);
        const std::vector<double> before = fit.theta;
        // An element whose intensity the stack cannot meet within kOutlier
        // sigmas (a line the model or the spectrum gets wrong) gets its sigma
        // widened by the square of its distance in kOutlier, so that the further
        // it lies, the less it pulls the others' solution (a redescending
        // reweighting), and is reported.
        result.disagreeing.clear();
        // The residuals' derivatives are the model's over sigma: a kept Jacobian
        // holds at the same unknowns with its rows rescaled.
        const bool kept = oldSigma.size() == in.measured && !fit.jacobian.empty();
        if (kept) scaleRows(fit, oldSigma, eq.sigma);
        for (int round = 0; round < kReweightings; ++round) {
            minimise(problem, eq, fit, kept || round > 0);
            bool widened = false;
            for (std::size_t e = 0; e < in.measured; ++e) {
                const double over = std::fabs(fit.residuals[e]) / kOutlier;
                if (over <= 1.001) continue;
                eq.sigma[e] *= over * over;
                scaleRow(fit, e, 1.0 / (over * over));
                widened = true;
                if (std::find(result.disagreeing.begin(), result.disagreeing.end(), e) ==
                    result.disagreeing.end())
                    result.disagreeing.push_back(e);
            }
            if (!widened) break;
        }
        double change = 0.0;
        for (std::size_t p = 0; p < unknownCount; ++p)
            change = std::max(change, std::fabs(fit.theta[p] - before[p]));
        if (change < kSettledFits) break;
    }
    const std::size_t freedom = in.measured > unknownCount ? in.measured - unknownCount : 0;
    result.misfit = freedom > 0 ? fit.chiSquare / static_cast<double>(freedom) : 0.0;
    result.reducedChiSquare =
        chiSquare / std::max(1.0, static_cast<double>(net.size()) - static_cast<double>(in.measured));
    jacobianAt(problem, eq, fit, fit.residuals);
    std::vector<double> covariance = covarianceOf(fit, in.measured);
    const double widen = std::max(1.0, result.misfit);
    const auto cov = [&](std::size_t i, std::size_t j) {
        return covariance.empty() ? INFINITY : covariance[i * unknownCount + j] * widen;
    };

    const std::vector<SampleLayer> layers = problem.layersAt(fit.theta);
    for (std::size_t l = 0; l < stack.size(); ++l) {
        SolvedLayer solved;
        solved.massThicknessGCm2 = layers[l].massThicknessGCm2;
        solved.fractions = layers[l].fractions;
        solved.fractionSigmas.assign(solved.fractions.size(), 0.0);
        solved.arealSigmas.assign(solved.fractions.size(), 0.0);
        std::vector<std::size_t> mine;
        for (std::size_t p = 0; p < unknownCount; ++p)
            if (problem.unknowns()[p].layer == l) mine.push_back(p);
        const StackLayer& s = stack[l];
        if (s.thicknessUnknown && s.analytes.empty()) {
            solved.massThicknessSigma = solved.massThicknessGCm2 * std::sqrt(cov(mine[0], mine[0]));
            for (std::size_t e = 0; e < solved.fractions.size(); ++e)
                solved.arealSigmas[e] = solved.fractions[e] * solved.massThicknessSigma;
        } else if (!s.analytes.empty()) {
            // c_a = e^theta_a / sum_b e^theta_b (areal densities m_a = e^theta_a when
            // the thickness M = sum m_a is unknown; the first analyte's theta is 0
            // when it is given): d c_a / d theta_b = c_a (delta_ab - c_b).
            // With bound oxygen k per unit analyte mass, c_b counts as c_b (1 + k_b).
            const double mass = solved.massThicknessGCm2;
            const auto elementOf = [&](std::size_t p) { return problem.unknowns()[p].element; };
            const auto withOxygen = [&](std::size_t e) {
                return 1.0 + (s.oxygenPerMass.empty() ? 0.0 : s.oxygenPerMass[e]);
            };
            const auto share = [&](std::size_t p) {
                return solved.fractions[elementOf(p)] * withOxygen(elementOf(p));
            };
            for (std::size_t e : s.analytes) {
                const double c = solved.fractions[e];
                double var = 0.0;
                for (std::size_t x : mine)
                    for (std::size_t y : mine)
                        var += c * ((elementOf(x) == e) - share(x)) * c *
                               ((elementOf(y) == e) - share(y)) * cov(x, y);
                solved.fractionSigmas[e] = std::sqrt(var);
            }
            if (s.thicknessUnknown) {
                double massVar = 0.0;
                for (std::size_t a : mine)
                    for (std::size_t b : mine)
                        massVar += std::exp(fit.theta[a] + fit.theta[b]) *
                                   withOxygen(elementOf(a)) * withOxygen(elementOf(b)) * cov(a, b);
                solved.massThicknessSigma = std::sqrt(massVar);
                for (std::size_t a : mine)
                    solved.arealSigmas[elementOf(a)] =
                        solved.fractions[elementOf(a)] * mass * std::sqrt(cov(a, a));
            } else if (std::isfinite(mass)) {
                for (std::size_t e : s.analytes) solved.arealSigmas[e] = solved.fractionSigmas[e] * mass;
            }
        }
        result.layers.push_back(std::move(solved));
    }

    // Lines the solved unknown layers give nearly as strongly as if they were
    // infinitely thick: those say little of the thickness.
    for (std::size_t l = 0; l < stack.size(); ++l) {
        if (!stack[l].thicknessUnknown || !std::isfinite(layers[l].massThicknessGCm2)) continue;
        std::vector<SampleLayer> down(layers.begin(), layers.begin() + static_cast<std::ptrdiff_t>(l) + 1);
        const double mass = down[l].massThicknessGCm2;
        std::vector<double> thick, atMass;
        down[l].massThicknessGCm2 = INFINITY;
        problem.counts(down, thick, static_cast<std::ptrdiff_t>(l));
        down[l].massThicknessGCm2 = mass;
        problem.counts(down, atMass, static_cast<std::ptrdiff_t>(l));
        for (std::size_t e = 0; e < in.measured; ++e) {
            if (!(layers[l].fractions[e] > 0.0) || !(thick[e] > 0.0) ||
                atMass[e] < kSaturatedShare * thick[e])
                continue;
            double lo = std::log(mass) - 30.0, hi = std::log(mass);
            for (int step = 0; step < 40; ++step) {
                const double mid = 0.5 * (lo + hi);
                down[l].massThicknessGCm2 = std::exp(mid);
                problem.counts(down, atMass, static_cast<std::ptrdiff_t>(l));
                (atMass[e] < kSaturatedShare * thick[e] ? lo : hi) = mid;
            }
            result.layers[l].saturated.push_back({e, std::exp(hi)});
        }
    }
    return result;
}

}  // namespace assay
