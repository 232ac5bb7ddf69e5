#include "simulation/spectrum_synthesis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "atomic/scattering.h"
#include "base/failure.h"
#include "base/physical_constants.h"
#include "instrument/probe_window.h"
#include "model/line_model.h"
#include "model/source_spectrum.h"
#include "quant/composition_intensities.h"
#include "spectrum/amount_fit.h"

namespace assay {

namespace {

// Scattered tube continuum as seen by the detector: zero at 0 and at the tube
// voltage, largest at a third of it.
double backgroundShape(double energyEv, double maxEnergyEv) {
    if (!(maxEnergyEv > 0.0) || energyEv <= 0.0 || energyEv >= maxEnergyEv) return 0.0;
    const double x = energyEv / maxEnergyEv;
    return 6.75 * x * (1.0 - x) * (1.0 - x);
}

// exp(a) erfc(b) without overflow where erfc(b) underflows: above b = 5 the
// asymptotic series of erfc (Abramowitz & Stegun 7.1.23) joins the exponents.
double expTimesErfc(double a, double b) {
    if (b < 5.0) return std::exp(a) * std::erfc(b);
    const double b2 = b * b;
    return std::exp(a - b2) / (b * std::sqrt(std::numbers::pi)) *
           (1.0 - 0.5 / b2 + 0.75 / (b2 * b2));
}

struct Channels {
    double offsetEv, gainEv;
    std::vector<float>& out;
    double energy(std::size_t i) const { return offsetEv + static_cast<double>(i) * gainEv; }
};

// One photopeak of `area` counts as the detector records it: a Gaussian, and with
// tails on the hypermet's exponential tail and flat shelf, each convolved with the
// Gaussian (Phillips & Marlow 1976, Nucl. Instrum. Methods 137, 525; the form of
// Van Gysel, Lemberge & Van Espen 2003, X-Ray Spectrom. 32, 139).
void drawPeak(const Channels& ch, double energyEv, double area, double fwhmEv,
              const SynthesisSettings& s) {
    if (!(area > 0.0) || !(fwhmEv > 0.0) || !(energyEv > 0.0)) return;
    const double tail = s.tailSlopeEv > 0.0f ? s.tailFraction : 0.0;
    const double shelf = s.shelfFraction;
    const double sigma = fwhmEv / kFwhmPerSigma;
    const double gauss = area * (1.0 - tail - shelf);
    const double beta = s.tailSlopeEv;
    const double h = kGaussExponent / (fwhmEv * fwhmEv);
    const double height = gauss * kGaussHeight / fwhmEv * ch.gainEv;
    const std::size_t n = ch.out.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double x = ch.energy(i) - energyEv;
        if (x > 3.0 * fwhmEv) break;
        double v = 0.0;
        if (x > -3.0 * fwhmEv) v += height * std::exp(-h * x * x);
        if (tail > 0.0)
            v += area * tail / (2.0 * beta) * ch.gainEv *
                 expTimesErfc(
                     x / beta + sigma * sigma / (2.0 * beta * beta),
                     x / (std::numbers::sqrt2 * sigma) + sigma / (std::numbers::sqrt2 * beta));
        if (shelf > 0.0 && ch.energy(i) > 0.0)
            v += area * shelf / (2.0 * energyEv) * ch.gainEv *
                 std::erfc(x / (std::numbers::sqrt2 * sigma));
        ch.out[i] += static_cast<float>(v);
    }
}

// The group's photopeaks and silicon escapes, each line's energy times
// `energyFactor` before it reaches the detector, widened by extraFwhmEv.
void drawGroup(const Channels& ch, const LineGroup& group, const XrayDetector& detector,
               const SynthesisSettings& s, double energyFactor = 1.0, double extraFwhmEv = 0.0) {
    LineGroup shifted = group;
    for (float& e : shifted.lineEnergies) e = static_cast<float>(e * energyFactor);
    std::vector<LineGroup> detected;
    detectedLineGroups(shifted, detector, detected);
    for (const LineGroup& d : detected) {
        for (int l = 0; l < d.lineCount; ++l) {
            const auto u = static_cast<std::size_t>(l);
            const double e = d.lineEnergies[u];
            const double fwhm = detector.fwhmAt(static_cast<float>(std::max(e, 1.0)));
            drawPeak(ch, e, static_cast<double>(d.lineFractions[u]) * d.lineIntensities[u],
                     std::hypot(fwhm, extraFwhmEv), s);
        }
    }
}

// The source's lines scattered once in a thick sample. Per line of I0 photons
// reaching the sample, the yield integrated over depth is
//   I0 Omega (dsigma/dOmega) / (mu(E) + mu(E') sin1 / sin2)
// (the depth integral of Sherman's primary-fluorescence derivation, Sherman 1955,
// Spectrochim. Acta 7, 283, with scattering in place of fluorescence), with the
// sample's mass-weighted differential cross section at the geometry's angle,
// coherent (Rayleigh, E' = E) or incoherent (Compton, E' from Compton 1923), for
// the source's polarisation and the detector's azimuth (atomic/scattering.h).
void drawTubeScatter(const Channels& ch, const MeasurementConditions& c, const LineModel& model,
                     const std::vector<float>& fractions, const SynthesisSettings& s) {
    const std::vector<LineGroup> anode = sourceLines(c);
    const double theta = std::numbers::pi / 180.0 * (180.0 - c.incidenceAngleDeg - c.exitAngleDeg);
    const std::size_t elements = std::min(model.tables.size(), fractions.size());
    auto attenuation = [&](float e) {
        double sum = 0.0;
        for (std::size_t a = 0; a < elements; ++a)
            sum += static_cast<double>(fractions[a]) * model.tables[a].totalAttenuation(e);
        return sum;
    };
    auto dcs = [&](float e, int part) {
        double sum = 0.0;
        for (std::size_t a = 0; a < elements; ++a) {
            const int z = model.elementZ[a];
            const double x = part == 1 ? rayleighDcs(z, e, theta, c.source.detectorAzimuthDeg,
                                                     c.source.polarisation)
                                       : comptonDcs(z, e, theta, c.source.detectorAzimuthDeg,
                                                    c.source.polarisation);
            sum += static_cast<double>(fractions[a]) * x;
        }
        return sum;
    };
    // The Compton peak's Doppler width: each element's, weighted by its share of the scatter.
    auto dopplerFwhm = [&](float e) {
        if (s.comptonExtraFwhmEv) return static_cast<double>(*s.comptonExtraFwhmEv);
        double width = 0.0, weight = 0.0;
        for (std::size_t a = 0; a < elements; ++a) {
            const int z = model.elementZ[a];
            const double w = static_cast<double>(fractions[a]) *
                             comptonDcs(z, e, theta, c.source.detectorAzimuthDeg, 0.0);
            width += w * comptonDopplerFwhmEv(z, e, theta);
            weight += w;
        }
        return weight > 0.0 ? width / weight : 0.0;
    };
    for (const LineGroup& g : anode) {
        if (g.lineCount < 1) continue;
        // What reaches the sample: filter, optic, path and window of the primary beam.
        std::vector<float> atSample(g.lineIntensities.begin(), g.lineIntensities.end());
        applyFilter(g.lineEnergies, atSample, c.hasFilter, c.filterElement, c.filterThicknessUm);
        for (int part = 1; part <= 2; ++part) {
            LineGroup scattered = g;
            const double e0 = g.lineEnergies[0];
            const double factor = part == 1 ? 1.0 : comptonEnergy(e0, theta) / e0;
            for (int l = 0; l < g.lineCount; ++l) {
                const auto u = static_cast<std::size_t>(l);
                const float e = g.lineEnergies[u];
                const auto out = static_cast<float>(e * factor);
                double i0 = atSample[u];
                if (!c.optic.empty()) i0 *= c.optic.at(e);
                if (c.medium.density > 0.0f) i0 *= c.medium.primaryTransmission(e);
                if (c.window.massThickness > 0.0f)
                    i0 *= c.window.transmission(e, 1.0f / model.sin1);
                const double mu = attenuation(e) + attenuation(out) * model.sin1 / model.sin2;
                const double yield = mu > 0.0 ? c.solidAngleSr * dcs(e, part) / mu : 0.0;
                scattered.lineIntensities[u] =
                    static_cast<float>(s.tubeScatterScale * s.intensityScale * i0 * yield *
                                       detectedFraction(model, out));
            }
            drawGroup(ch, scattered, c.detector, s, factor,
                      part == 2 ? dopplerFwhm(static_cast<float>(e0)) : 0.0);
        }
    }
}

// The K lines of the path gas's elements above neon, pathGasCounts shared by mass fraction.
void drawPathGas(const Channels& ch, const MeasurementConditions& c, const SynthesisSettings& s) {
    if (!(c.medium.density > 0.0f)) return;
    double total = 0.0;
    for (std::size_t a = 0; a < c.medium.elements.size(); ++a)
        if (c.medium.elements[a].z > 10) total += c.medium.massFractions[a];
    if (!(total > 0.0)) return;
    for (std::size_t a = 0; a < c.medium.elements.size(); ++a) {
        if (c.medium.elements[a].z <= 10) continue;
        LineGroup g{XrayEdge(c.medium.elements[a], 0)};
        for (float& v : g.lineIntensities)
            v = static_cast<float>(s.pathGasCounts * c.medium.massFractions[a] / total);
        drawGroup(ch, g, c.detector, s);
    }
}

}  // namespace

SynthesizedSpectrum synthesizeSpectrum(const MeasurementConditions& conditions,
                                       const std::vector<int>& elementZ,
                                       const std::vector<float>& massFractions,
                                       const SynthesisSettings& settings) {
    const auto n = static_cast<std::size_t>(settings.channelCount > 0 ? settings.channelCount : 0);
    SynthesizedSpectrum out{
        std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), {}};

    LineModel model;
    std::vector<LineGroup> groups;
    buildLineModel(elementZ, conditions.minEnergyEv, conditions, groups, model);
    // The engine's own physics: enhancement by every line, with the vacancies
    // it makes passed on by Coster-Kronig transitions.
    if (settings.layers.empty())
        CompositionIntensities(model, Enhancement::everyLine).compute(massFractions, groups);
    else if (!LayeredIntensities(model).compute(settings.layers, groups))
        throw Failure(ErrorKind::invalidArgument, "the layers do not describe a stack of the "
                                                  "simulated elements");
    scaleLineIntensities(groups, settings.intensityScale);
    for (const FamilyScale& f : settings.familyScales) {
        for (LineGroup& g : groups) {
            if (g.element.z != f.z || std::min(subshellShell(g.edgeIndex), 2) != f.shell) continue;
            for (float& v : g.lineIntensities) v *= f.factor;
        }
    }
    const bool tails = settings.tailFraction > 0.0f || settings.shelfFraction > 0.0f;
    const Channels ch{settings.energyOffsetEv, settings.energyGainEv, out.lines};
    for (const LineGroup& g : groups) {
        if (g.lineCount < 1) continue;
        if (tails) {
            drawGroup(ch, g, conditions.detector, settings);
        } else {
            addDetectedPeaks(g, conditions.detector, 0.0f, settings.energyGainEv,
                             settings.energyOffsetEv, out.lines);
        }
    }
    if (settings.tubeScatterScale > 0.0f)
        drawTubeScatter(ch, conditions, model, massFractions, settings);
    if (settings.pathGasCounts > 0.0f) drawPathGas(ch, conditions, settings);

    for (std::size_t i = 0; i < n; ++i) {
        const double e = settings.energyOffsetEv + static_cast<double>(i) * settings.energyGainEv;
        out.background[i] = static_cast<float>(settings.backgroundPeakCounts *
                                               backgroundShape(e, conditions.tube.maxEnergyEv));
    }
    // Pile-up: a photon arriving within the resolving time tau of the one before
    // is recorded with it as one event at the sum of their energies. For Poisson
    // arrivals at rate R a share p = R tau of the photons start such a pair (to
    // first order; Knoll, Radiation Detection and Measurement, 4th ed., on pile-up;
    // Statham 2008, Microsc. Microanal. 14, 1), so of N photons with spectrum S
    //   S' = (1 - 2p) S + p (S * S) / N,
    // S * S the self-convolution over energy.
    const double p = pileUpShare(settings);
    if (p > 0.0) {
        std::vector<double> clean(n);
        double total = 0.0;
        std::size_t top = 0;
        for (std::size_t i = 0; i < n; ++i) {
            clean[i] = static_cast<double>(out.lines[i]) + out.background[i];
            total += clean[i];
            if (clean[i] > 0.0) top = i + 1;
        }
        out.pileUp.assign(n, 0.0f);
        const double shift = settings.energyOffsetEv / settings.energyGainEv;
        if (total > 0.0 && shift > -0.5 * static_cast<double>(n)) {
            const auto s0 = static_cast<long long>(std::llround(shift));
            std::vector<double> sum(n, 0.0);
            for (std::size_t i = 0; i < top; ++i) {
                if (!(clean[i] > 0.0)) continue;
                for (std::size_t j = 0; j < top; ++j) {
                    const long long k = static_cast<long long>(i + j) + s0;
                    if (k >= static_cast<long long>(n)) break;
                    if (k >= 0) sum[static_cast<std::size_t>(k)] += clean[i] * clean[j];
                }
            }
            for (std::size_t i = 0; i < n; ++i)
                out.pileUp[i] = static_cast<float>(p * sum[i] / total);
        }
        const auto keep = static_cast<float>(1.0 - 2.0 * p);
        for (std::size_t i = 0; i < n; ++i) {
            out.lines[i] *= keep;
            out.background[i] *= keep;
        }
    }

    std::mt19937 generator(settings.seed);
    for (std::size_t i = 0; i < n; ++i) {
        double expected = static_cast<double>(out.lines[i]) + out.background[i];
        if (!out.pileUp.empty()) expected += out.pileUp[i];
        if (settings.poissonNoise && expected > 0.0) {
            std::poisson_distribution<long long> poisson(expected);
            out.counts[i] = static_cast<float>(poisson(generator));
        } else {
            out.counts[i] = static_cast<float>(expected);
        }
    }
    return out;
}

}  // namespace assay
