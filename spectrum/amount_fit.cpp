#include "spectrum/amount_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "base/text_error.h"
#include "numeric/least_squares.h"

namespace assay {

namespace {

// kGaussExponent and kGaussHeight rounded to 5 digits, as the classic chain
// draws its lines: the stored record of the classic exports' numbers rests on them.
constexpr double kClassicGaussExponent = 2.7726;
constexpr double kClassicGaussHeight = 0.93944;
constexpr double kTenthOfHeight = 0.1;

// A term below this cannot change any float it is added to: half the smallest
// subnormal float is 2^-150, about 7e-46.
constexpr double kNegligibleTerm = 1e-47;

struct ChannelSpan {
    std::size_t first = 0;
    std::size_t end = 0;  // one past the last channel
};

// trunc(position) limited to [0, n]. NaN counts as 0, so no out-of-range value is
// ever converted to an integer.
std::size_t clampedChannel(double position, std::size_t n) {
    if (!(position > 0.0)) return 0;
    if (position >= static_cast<double>(n)) return n;
    return static_cast<std::size_t>(position);
}

// Channels over which a Gaussian of exponent h centred at energyEv stays at or
// above `level` (0 < level <= 1) of its height, with a channel of margin below
// and two above.
ChannelSpan spanDownTo(double level, double h, double energyEv, double gainEv, double offsetEv,
                       std::size_t n) {
    const double halfRange = std::sqrt(-std::log(level) / h);
    return {clampedChannel((energyEv - halfRange - offsetEv) / gainEv - 1.0, n),
            clampedChannel((energyEv + halfRange - offsetEv) / gainEv + 2.0, n)};
}

// The whole array, less the channels where the line's term is too small to change
// any float. Falls back to the whole array where the calibration or the line is
// not finite, so that such values still propagate.
ChannelSpan wholeArraySpan(double amplitude, double h, double energyEv, double gainEv,
                           double offsetEv, std::size_t n) {
    const double size = std::fabs(amplitude);
    const bool bounded = gainEv > 0.0 && std::isfinite(gainEv) && std::isfinite(offsetEv) &&
                         h > 0.0 && std::isfinite(h) && std::isfinite(energyEv) && size > 0.0 &&
                         std::isfinite(size);
    if (!bounded) return {0, n};
    if (size <= kNegligibleTerm) return {0, 0};
    return spanDownTo(kNegligibleTerm / size, h, energyEv, gainEv, offsetEv, n);
}

void checkLineArrays(const LineGroup& group) {
    const auto count = static_cast<std::size_t>(std::max(group.lineCount, 0));
    if (group.lineEnergies.size() < count || group.lineFractions.size() < count ||
        group.lineIntensities.size() < count) {
        throw TextError("addLineGroupPeaks: line arrays shorter than lineCount");
    }
}

// addLineGroupPeaks, returning the span of channels it may have changed
// (first == end when none).
ChannelSpan drawLineGroup(const LineGroup& group, float fwhmEv, float threshold, float energyGainEv,
                          float energyOffsetEv, std::vector<float>& channels) {
    checkLineArrays(group);
    const std::size_t n = channels.size();
    if (n == 0 || group.lineCount < 1) return {};
    const auto lineCount = static_cast<std::size_t>(group.lineCount);

    const double fwhm = fwhmEv;
    const double gain = energyGainEv;
    const double offset = energyOffsetEv;
    const double h = kClassicGaussExponent / (fwhm * fwhm);
    const double p = kClassicGaussHeight / fwhm * gain;

    double strongest = 0.0;
    for (std::size_t l = 0; l < lineCount; ++l) {
        const double weight = static_cast<double>(group.lineFractions[l]) *
                              static_cast<double>(group.lineIntensities[l]);
        if (weight > strongest) strongest = weight;
    }
    if (!(strongest > 0.0)) return {};
    // Compared with the threshold as it is: a weak group is drawn to a tenth of
    // each line's height rather than to the threshold.
    const double cutoff = kTenthOfHeight * strongest;

    ChannelSpan touched{n, 0};
    for (std::size_t l = 0; l < lineCount; ++l) {
        const double energy = group.lineEnergies[l];
        const double amplitude = static_cast<double>(group.lineFractions[l]) *
                                 static_cast<double>(group.lineIntensities[l]) * p;
        double level = kTenthOfHeight;
        if (!(cutoff < threshold)) {
            level = threshold / amplitude;
            if (level > 1.0) continue;  // the whole peak stays below the threshold
        }
        const ChannelSpan span = level > 0.0
                                     ? spanDownTo(level, h, energy, gain, offset, n)
                                     : wholeArraySpan(amplitude, h, energy, gain, offset, n);
        for (std::size_t k = span.first; k < span.end; ++k) {
            const double distance = offset + static_cast<double>(k) * gain - energy;
            channels[k] =
                static_cast<float>(channels[k] + std::exp(-h * distance * distance) * amplitude);
        }
        if (span.first < span.end) {
            touched.first = std::min(touched.first, span.first);
            touched.end = std::max(touched.end, span.end);
        }
    }
    if (touched.first >= touched.end) return {};
    return touched;
}

// 0.1 sqrt(background) at the channel of the group's first line; 0 where that
// channel is outside the spectrum or its background is not positive.
float peakThreshold(float firstLineEv, float energyOffsetEv, float energyGainEv,
                    const std::vector<float>& background) {
    const double position =
        (static_cast<double>(firstLineEv) - energyOffsetEv) / static_cast<double>(energyGainEv);
    // trunc(position) lies in [0, n) exactly when position lies in (-1, n).
    if (!(position > -1.0 && position < static_cast<double>(background.size()))) return 0.0f;
    const float level = background[static_cast<std::size_t>(std::trunc(position))];
    if (!(level > 0.0f)) return 0.0f;
    return static_cast<float>(0.1 * std::sqrt(static_cast<double>(level)));
}

void copyLine(const LineGroup& from, std::size_t l, float energyEv, float fraction, LineGroup& to) {
    to.outerLevels.push_back(from.outerLevels.size() > l ? from.outerLevels[l] : XrayEdge());
    to.lineNames.push_back(from.lineNames.size() > l ? from.lineNames[l] : std::string());
    to.lineEnergies.push_back(energyEv);
    to.lineFractions.push_back(fraction);
    to.lineIntensities.push_back(from.lineIntensities[l]);
    ++to.lineCount;
}

}  // namespace

void detectedLineGroups(const LineGroup& group, const XrayDetector& detector,
                        std::vector<LineGroup>& out, std::vector<int>* escapeSources) {
    checkLineArrays(group);
    out.assign(1, group);
    if (escapeSources != nullptr) escapeSources->clear();
    if (!detector.escapePeaks || group.lineCount < 1) return;

    LineGroup& photopeaks = out[0];
    LineGroup escapes;
    escapes.element = group.element;
    escapes.edgeIndex = group.edgeIndex;
    const auto lineCount = static_cast<std::size_t>(group.lineCount);
    std::array<float, XrayDetector::kMaxEscapeLines> all{};
    const std::span<float> fractions(all.data(), static_cast<std::size_t>(detector.escapeLineCount()));
    for (std::size_t l = 0; l < lineCount; ++l) {
        const float energy = group.lineEnergies[l];
        double escaped = 0.0;
        detector.escapeFractions(energy, fractions);
        for (int s = 0; s < detector.escapeLineCount(); ++s) {
            const float fraction = fractions[static_cast<std::size_t>(s)];
            const float escapeEnergy =
                energy - detector.escapeLineEnergies[static_cast<std::size_t>(s)];
            if (!(fraction > 0.0f) || !(escapeEnergy > 0.0f)) continue;
            escaped += fraction;
            copyLine(group, l, escapeEnergy, group.lineFractions[l] * fraction, escapes);
            if (escapeSources != nullptr) escapeSources->push_back(static_cast<int>(l));
        }
        photopeaks.lineFractions[l] =
            static_cast<float>(static_cast<double>(group.lineFractions[l]) * (1.0 - escaped));
    }
    if (escapes.lineCount > 0) out.push_back(std::move(escapes));
}

void addDetectedPeaks(const LineGroup& group, const XrayDetector& detector, float threshold,
                      float energyGainEv, float energyOffsetEv, std::vector<float>& channels) {
    checkLineArrays(group);
    if (!detector.escapePeaks) {
        if (group.lineCount > 0) {
            drawLineGroup(group, detector.fwhmAt(group.lineEnergies[0]), threshold, energyGainEv,
                          energyOffsetEv, channels);
        }
        return;
    }
    std::vector<LineGroup> detected;
    detectedLineGroups(group, detector, detected);
    for (const LineGroup& g : detected) {
        if (g.lineCount > 0)
            drawLineGroup(g, detector.fwhmAt(g.lineEnergies[0]), threshold, energyGainEv,
                          energyOffsetEv, channels);
    }
}

void addLineGroupPeaks(const LineGroup& group, float fwhmEv, float threshold, float energyGainEv,
                       float energyOffsetEv, std::vector<float>& channels) {
    drawLineGroup(group, fwhmEv, threshold, energyGainEv, energyOffsetEv, channels);
}

int fitElementAmounts(const std::vector<float>& net, const std::vector<float>& background,
                      float energyOffsetEv, float energyGainEv, const std::vector<int>& elementZ,
                      const std::vector<LineGroup>& groups, const XrayDetector& detector,
                      std::vector<float>& fittedSpectrum, std::vector<float>& amounts,
                      std::vector<float>& variances, float& chiSquare) {
    const std::size_t elementCount = amounts.size();
    if (elementCount > elementZ.size())
        throw TextError("fitElementAmounts: more amounts than elements");
    if (background.size() != net.size()) {
        throw TextError("fitElementAmounts: background and net differ in length");
    }
    const std::size_t n = net.size();

    // One row of n channels per element, built from a scratch row per group that
    // is cleared again over the channels the group touched.
    std::vector<float> response(elementCount * n, 0.0f);
    std::vector<ChannelSpan> rowSpan(elementCount);  // each row is zero outside its span
    std::vector<float> scratch(n, 0.0f);
    std::vector<LineGroup> detected;  // the peaks of one group with escape peaks on
    for (std::size_t i = 0; i < elementCount; ++i) {
        const int z = elementZ[i];
        float* row = response.data() + i * n;
        ChannelSpan& rowTouched = rowSpan[i];
        rowTouched = {n, 0};
        double total = 0.0;
        auto draw = [&](const LineGroup& group) {
            const float firstLineEv = group.lineEnergies[0];
            const float threshold =
                peakThreshold(firstLineEv, energyOffsetEv, energyGainEv, background);
            const ChannelSpan span = drawLineGroup(group, detector.fwhmAt(firstLineEv), threshold,
                                                   energyGainEv, energyOffsetEv, scratch);
            for (std::size_t k = span.first; k < span.end; ++k) {
                row[k] += scratch[k];
                total += scratch[k];
                scratch[k] = 0.0f;
            }
            if (span.first < span.end) {
                rowTouched.first = std::min(rowTouched.first, span.first);
                rowTouched.end = std::max(rowTouched.end, span.end);
            }
        };
        for (const LineGroup& group : groups) {
            if (group.element.z != z || group.lineCount < 1) continue;
            checkLineArrays(group);
            if (!detector.escapePeaks) {
                draw(group);
                continue;
            }
            detectedLineGroups(group, detector, detected);
            for (const LineGroup& g : detected) draw(g);
        }
        if (total <= 0.0) return kNoModelledCountsBase - z;
    }

    std::vector<float> sigma(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double variance = countingVariance(net[k], background[k]);
        sigma[k] = variance > 0.0 ? static_cast<float>(std::sqrt(variance)) : 1.0f;
    }

    if (!linearFit(net, sigma, amounts, variances, chiSquare, response, static_cast<int>(n)))
        return -1;

    // Summed row after row in double (the same sums as channel after channel, but
    // reading the matrix sequentially), then rounded once. A finite amount times
    // a zero entry adds nothing, so only each row's span is visited.
    std::vector<double> fitted(n, 0.0);
    for (std::size_t i = 0; i < elementCount; ++i) {
        const double amount = amounts[i];
        const float* row = response.data() + i * n;
        const ChannelSpan span = std::isfinite(amount) ? rowSpan[i] : ChannelSpan{0, n};
        for (std::size_t k = span.first; k < span.end; ++k)
            fitted[k] += amount * static_cast<double>(row[k]);
    }
    fittedSpectrum.assign(fitted.begin(), fitted.end());
    return 0;
}

bool LineShapes::matches(const std::vector<LineGroup>& groups, float energyOffsetEv,
                         float energyGainEv, std::size_t channels) const {
    if (!built_ || channels != channels_ || energyOffsetEv != energyOffsetEv_ ||
        energyGainEv != energyGainEv_ || groups.size() != groupZ_.size())
        return false;
    std::size_t e = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const LineGroup& group = groups[g];
        if (group.element.z != groupZ_[g] || group.lineCount != lineCounts_[g]) return false;
        for (int l = 0; l < group.lineCount; ++l, ++e) {
            if (group.lineEnergies[static_cast<std::size_t>(l)] != energies_[e]) return false;
        }
    }
    return true;
}

void LineShapes::build(const std::vector<LineGroup>& groups, const XrayDetector& detector,
                       float energyOffsetEv, float energyGainEv, std::size_t channels) {
    built_ = false;
    shapes_.clear();
    values_.clear();
    groupZ_.clear();
    lineCounts_.clear();
    energies_.clear();
    const double gain = energyGainEv, offset = energyOffsetEv;
    std::vector<LineGroup> detected;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const LineGroup& group = groups[g];
        groupZ_.push_back(group.element.z);
        lineCounts_.push_back(group.lineCount);
        checkLineArrays(group);
        for (int l = 0; l < group.lineCount; ++l)
            energies_.push_back(group.lineEnergies[static_cast<std::size_t>(l)]);
        if (group.lineCount < 1) continue;
        // Each line carries its index as its intensity, so that the escape peaks
        // detectedLineGroups makes of it tell which line they came from.
        LineGroup tagged = group;
        for (int l = 0; l < group.lineCount; ++l)
            tagged.lineIntensities[static_cast<std::size_t>(l)] = static_cast<float>(l);
        detectedLineGroups(tagged, detector, detected);
        for (const LineGroup& d : detected) {
            if (d.lineCount < 1) continue;
            const double fwhm = detector.fwhmAt(d.lineEnergies[0]);
            const double h = kClassicGaussExponent / (fwhm * fwhm);
            const double p = kClassicGaussHeight / fwhm * gain;
            for (std::size_t l = 0; l < static_cast<std::size_t>(d.lineCount); ++l) {
                const double amplitude = static_cast<double>(d.lineFractions[l]) * p;
                const double energy = d.lineEnergies[l];
                if (!(amplitude > 0.0) || !std::isfinite(amplitude) || !std::isfinite(energy) ||
                    !(gain > 0.0) || !std::isfinite(gain))
                    continue;
                const ChannelSpan span = spanDownTo(kShapeLevel, h, energy, gain, offset, channels);
                if (span.first >= span.end) continue;
                shapes_.push_back({g, static_cast<std::size_t>(d.lineIntensities[l]), span.first,
                                   span.end, values_.size()});
                for (std::size_t k = span.first; k < span.end; ++k) {
                    const double distance = offset + static_cast<double>(k) * gain - energy;
                    values_.push_back(
                        static_cast<float>(std::exp(-h * distance * distance) * amplitude));
                }
            }
        }
    }
    energyOffsetEv_ = energyOffsetEv;
    energyGainEv_ = energyGainEv;
    channels_ = channels;
    built_ = true;
}

int LineShapes::responses(const std::vector<LineGroup>& groups, const std::vector<int>& elementZ,
                          std::size_t count, ElementResponses& out) const {
    const std::size_t n = channels_;
    out.elementZ.assign(elementZ.begin(), elementZ.begin() + static_cast<std::ptrdiff_t>(count));
    out.channels = n;
    out.energyOffsetEv = energyOffsetEv_;
    out.energyGainEv = energyGainEv_;
    out.rows.assign(count * n, 0.0f);
    out.first.assign(count, n);
    out.end.assign(count, 0);
    for (const Shape& shape : shapes_) {
        const LineGroup& group = groups[shape.group];
        std::size_t i = 0;
        while (i < count && elementZ[i] != group.element.z) ++i;
        if (i == count) continue;
        const double intensity = group.lineIntensities[shape.line];
        float* row = out.rows.data() + i * n;
        const float* value = values_.data() + shape.at;
        for (std::size_t k = shape.first; k < shape.end; ++k)
            row[k] = static_cast<float>(row[k] + intensity * value[k - shape.first]);
        out.first[i] = std::min(out.first[i], shape.first);
        out.end[i] = std::max(out.end[i], shape.end);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const float* row = out.rows.data() + i * n;
        double total = 0.0;
        for (std::size_t k = out.first[i]; k < out.end[i]; ++k) total += row[k];
        if (!(total > 0.0)) return kNoModelledCountsBase - elementZ[i];
    }
    return 0;
}

namespace {

// The weighted normal equations of work.net and work.weight over the responses.
bool solveResponses(const ElementResponses& r, ResponseFitWorkspace& work,
                    std::span<float> amounts, std::span<float> variances, std::span<float> lines) {
    const std::size_t n = r.channels, m = r.elementZ.size();
    work.normal.assign(m * m, 0.0);
    work.inverse.assign(m * m, 0.0);
    work.rhs.assign(m, 0.0);
    // Rows are zero outside their spans, so each product runs over the overlap only.
    for (std::size_t i = 0; i < m; ++i) {
        const float* ri = r.rows.data() + i * n;
        double b = 0.0;
        for (std::size_t k = r.first[i]; k < r.end[i]; ++k)
            b += work.weight[k] * ri[k] * work.net[k];
        work.rhs[i] = b;
        for (std::size_t j = 0; j <= i; ++j) {
            const float* rj = r.rows.data() + j * n;
            const std::size_t from = std::max(r.first[i], r.first[j]);
            const std::size_t to = std::min(r.end[i], r.end[j]);
            double a = 0.0;
            for (std::size_t k = from; k < to; ++k)
                a += work.weight[k] * static_cast<double>(ri[k]) * rj[k];
            work.normal[i * m + j] = a;
            work.normal[j * m + i] = a;
        }
    }
    // The normal matrix of a weighted fit is symmetric positive definite unless singular.
    const int mi = static_cast<int>(m);
    if (!choleskyDecompose(work.normal.data(), mi)) return false;
    choleskySolve(work.normal.data(), mi, work.rhs.data());
    // The variances are the diagonal of the inverse normal matrix, column by column.
    for (std::size_t i = 0; i < m; ++i) {
        double* column = work.inverse.data() + i * m;
        column[i] = 1.0;
        choleskySolve(work.normal.data(), mi, column);
        variances[i] = static_cast<float>(column[i]);
        amounts[i] = static_cast<float>(work.rhs[i]);
    }
    std::fill(lines.begin(), lines.end(), 0.0f);
    for (std::size_t i = 0; i < m; ++i) {
        const float* ri = r.rows.data() + i * n;
        const double a = work.rhs[i];
        for (std::size_t k = r.first[i]; k < r.end[i]; ++k)
            lines[k] = static_cast<float>(lines[k] + a * ri[k]);
    }
    return true;
}

}  // namespace

bool fitResponses(const ElementResponses& r, std::span<const float> counts,
                  std::span<const float> background, ResponseFitWorkspace& work,
                  std::span<float> amounts, std::span<float> variances, std::span<float> lines) {
    const std::size_t n = r.channels;
    work.weight.resize(n);
    work.net.resize(n);
    // The normal equations read weights and net counts only where a response is
    // drawn; on a map pixel that is a fraction of the channels.
    std::size_t from = n, to = 0;
    for (std::size_t i = 0; i < r.first.size(); ++i) {
        from = std::min(from, r.first[i]);
        to = std::max(to, r.end[i]);
    }
    for (std::size_t k = from; k < to; ++k) {
        work.weight[k] = 1.0 / (std::max(static_cast<double>(counts[k]), 0.0) + 1.0);
        work.net[k] = static_cast<double>(counts[k]) - static_cast<double>(background[k]);
    }
    return solveResponses(r, work, amounts, variances, lines);
}

int CachedAmountFit::fit(const std::vector<float>& net, const std::vector<float>& background,
                         float energyOffsetEv, float energyGainEv, const std::vector<int>& elementZ,
                         const std::vector<LineGroup>& groups, const XrayDetector& detector,
                         std::vector<float>& fittedSpectrum, std::vector<float>& amounts,
                         std::vector<float>& variances, float& chiSquare) {
    const std::size_t count = amounts.size();
    if (count > elementZ.size()) throw TextError("fitElementAmounts: more amounts than elements");
    if (background.size() != net.size())
        throw TextError("fitElementAmounts: background and net differ in length");
    const std::size_t n = net.size();
    if (!shapes_.matches(groups, energyOffsetEv, energyGainEv, n))
        shapes_.build(groups, detector, energyOffsetEv, energyGainEv, n);
    if (const int code = shapes_.responses(groups, elementZ, count, responses_); code < 0)
        return code;
    work_.weight.resize(n);
    work_.net.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        // fitElementAmounts' weights: 1 where the variance is not positive.
        const double variance = countingVariance(net[k], background[k]);
        work_.weight[k] = variance > 0.0 ? 1.0 / variance : 1.0;
        work_.net[k] = net[k];
    }
    lines_.resize(n);
    variances.resize(count);
    // solveResponses writes amounts and variances only once the system is solved.
    if (!solveResponses(responses_, work_, amounts, variances, lines_)) return -1;
    double chi = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double d = work_.net[k] - lines_[k];
        chi += work_.weight[k] * d * d;
    }
    chiSquare = static_cast<float>(chi);
    fittedSpectrum.assign(lines_.begin(), lines_.end());
    return 0;
}

}  // namespace assay
