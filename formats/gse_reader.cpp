// GSE/EPICS MCA text spectra of multi-element detectors: "KEY: value" header lines
// (VERSION:, ELEMENTS:, CHANNELS:, LIVE_TIME:, CAL_OFFSET:, CAL_SLOPE: ...), then
// DATA: and one row per channel with a column per detector element.
#include <algorithm>
#include <cmath>
#include <limits>

#include "formats/spectrum_readers.h"
#include "formats/text_lines.h"
#include "formats/input_error.h"

namespace assay::formats {

namespace {

// Far more than any detector array; bounds the columns of a row.
constexpr std::size_t kMaxElements = 1024;

struct KeyLine {
    int line = 0;  // 0: the file has no such line
    std::string_view value;
};

// The keys the analysis needs. The others (VERSION:, DATE:, ROIS:, ROI_n_...,
// TWO_THETA:, ENVIRONMENT: ...) describe the run, not the counts, and are passed over.
struct Header {
    KeyLine elements, channels, realTime, liveTime, offset, slope, quad;
};

KeyLine* keyLineOf(Header& header, const std::string& lowercaseKey) {
    if (lowercaseKey == "elements") return &header.elements;
    if (lowercaseKey == "channels") return &header.channels;
    if (lowercaseKey == "real_time") return &header.realTime;
    if (lowercaseKey == "live_time") return &header.liveTime;
    if (lowercaseKey == "cal_offset") return &header.offset;
    if (lowercaseKey == "cal_slope") return &header.slope;
    if (lowercaseKey == "cal_quad") return &header.quad;
    return nullptr;
}

// Text from the file for a message, cut short: a broken file may hold a huge token.
std::string shown(std::string_view text) {
    constexpr std::size_t kLongest = 40;
    if (text.size() <= kLongest) return std::string(text);
    return std::string(text.substr(0, kLongest)) + "...";
}

std::string countText(std::size_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// Counted from 1, as the columns of the rows are.
std::string elementText(std::size_t e, std::size_t elements) {
    return "element " + std::to_string(e + 1) + " of " + std::to_string(elements);
}

// ELEMENTS: and CHANNELS: hold one whole number from 1 to `most`.
std::size_t wholeNumberOf(const KeyLine& key, const char* name, std::size_t most,
                          const std::string& path) {
    const std::optional<double> value = parseNumber(key.value);
    if (!value || !(*value >= 1.0 && *value <= static_cast<double>(most)) ||
        *value != std::floor(*value)) {
        failAt(path, key.line,
               std::string(name) + ": " + (key.value.empty() ? "(nothing)" : shown(key.value)) +
                   " is not a whole number from 1 to " + std::to_string(most));
    }
    return static_cast<std::size_t>(*value);
}

// A finite number per element.
std::vector<double> perElement(const KeyLine& key, const char* name, std::size_t elements,
                               const std::string& path) {
    const std::vector<std::string_view> tokens = splitNumberList(key.value);
    if (tokens.size() != elements) {
        failAt(path, key.line,
               std::string(name) + ": " + countText(tokens.size(), "value") + " for " +
                   countText(elements, "element"));
    }
    std::vector<double> values;
    values.reserve(elements);
    for (std::size_t e = 0; e < elements; ++e) {
        const std::optional<double> value = parseNumber(tokens[e]);
        if (!value) {
            failAt(path, key.line,
                   std::string(name) + ": '" + shown(tokens[e]) + "' for " +
                       elementText(e, elements) + " is not a number");
        }
        if (!std::isfinite(*value)) {
            failAt(path, key.line,
                   std::string(name) + ": " + shown(tokens[e]) + " for " +
                       elementText(e, elements) + " is not a finite number");
        }
        values.push_back(*value);
    }
    return values;
}

// LIVE_TIME: and REAL_TIME: in seconds; a time of 0 is one the electronics did not
// measure, and is left unset.
std::vector<std::optional<double>> timesOf(const KeyLine& key, const char* name,
                                           std::size_t elements, const std::string& path) {
    std::vector<std::optional<double>> times(elements);
    if (key.line == 0) return times;
    const std::vector<double> values = perElement(key, name, elements, path);
    for (std::size_t e = 0; e < elements; ++e) {
        if (values[e] < 0.0) {
            failAt(path, key.line,
                   std::string(name) + ": " + exactText(values[e]) + " s for " +
                       elementText(e, elements) + " is below 0");
        }
        if (values[e] > kMaxLiveTimeS) {
            failAt(path, key.line,
                   std::string(name) + ": " + exactText(values[e]) + " s for " +
                       elementText(e, elements) + " is more than " + exactText(kMaxLiveTimeS) +
                       " s (about 116 days)");
        }
        if (values[e] > 0.0) times[e] = values[e];
    }
    return times;
}

// A channel's count: a whole number within float range. Negative ones are kept;
// the caller decides what to make of them.
float countOf(std::string_view token, const std::string& path, int line, std::size_t channel,
              std::size_t element, std::size_t elements) {
    const std::optional<double> value = parseNumber(token);
    if (value && *value == std::floor(*value) &&
        std::fabs(*value) <= static_cast<double>(std::numeric_limits<float>::max())) {
        return static_cast<float>(*value);
    }
    // The message is built only here: rows are many, faults are rare.
    // Appended, not a literal + a temporary: GCC 12's Release build mistakes that
    // for an overlapping copy (-Wrestrict).
    std::string where = " in channel ";
    where.append(std::to_string(channel)).append(" of ").append(elementText(element, elements));
    if (value && std::isnan(*value)) failAt(path, line, "NaN count" + where);
    if (value && std::isinf(*value)) failAt(path, line, "infinite count" + where);
    std::string message(value && *value == std::floor(*value) ? "count " : "'");
    message.append(shown(token))
        .append(value && *value == std::floor(*value) ? " is too large" : "' is not a whole number")
        .append(where);
    failAt(path, line, message);
}

double energyEv(const GseElement& element, double channel) {
    const double quadEv = element.quadKev * 1000.0;
    return element.calibration.offsetEv + channel * (element.calibration.gainEv + channel * quadEv);
}

// With a CAL_QUAD: term the channels must still rise in energy, each at least
// kMinGainEv wide, and stay below kMaxEnergyEv: the counts are moved onto a linear
// grid by their energies. "" when they do.
std::string quadraticProblem(const GseElement& element, std::size_t channels) {
    if (element.quadKev == 0.0) return "";
    const double quadEv = element.quadKev * 1000.0;
    const double first = -0.5;
    const double last = static_cast<double>(channels) - 0.5;
    // The channel width (the energy's slope) changes linearly: its ends bound it.
    const double narrowest = std::min(element.calibration.gainEv + 2.0 * quadEv * first,
                                      element.calibration.gainEv + 2.0 * quadEv * last);
    if (!(narrowest > 0.0))
        return "makes the energies fall within the " + std::to_string(channels) + " channels";
    if (!(narrowest >= kMinGainEv)) {
        return "makes channels narrower than " + exactText(kMinGainEv) + " eV within the " +
               std::to_string(channels) + " channels";
    }
    const double top = energyEv(element, last);
    if (!(top <= kMaxEnergyEv)) {
        return "puts the last channel's upper edge at " + exactText(top) + " eV, above " +
               exactText(kMaxEnergyEv) + " eV";
    }
    return "";
}

// Adds an element's counts to `sum`, a spectrum on the linear grid `target`. Each
// channel's counts are spread evenly over its own energy width, and every channel of
// the grid takes the share that its width overlaps: counts are kept, not
// interpolated. Counts beyond either end of the grid are dropped.
void addOnGrid(const GseElement& element, const EnergyCalibration& target,
               std::vector<double>& sum) {
    const std::vector<float>& counts = element.counts;
    if (element.quadKev == 0.0 && element.calibration.offsetEv == target.offsetEv &&
        element.calibration.gainEv == target.gainEv) {
        for (std::size_t i = 0; i < counts.size(); ++i) sum[i] += static_cast<double>(counts[i]);
        return;
    }
    // Positions on the grid: its channel j spans [j, j + 1).
    const auto position = [&](double channel) {
        return (energyEv(element, channel) - target.offsetEv) / target.gainEv + 0.5;
    };
    const auto n = static_cast<double>(sum.size());
    // Each channel's upper edge is the next one's lower edge, so no count is lost
    // or made between them.
    double low = position(-0.5);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (low >= n) break;  // energies rise: the remaining channels lie beyond the grid
        const double high = position(static_cast<double>(i) + 0.5);
        const auto count = static_cast<double>(counts[i]);
        if (count != 0.0 && high > 0.0) {
            if (high > low) {
                const double from = std::max(low, 0.0);
                const double to = std::min(high, n);
                const double perPosition = count / (high - low);
                for (auto j = static_cast<std::size_t>(from);
                     j < sum.size() && static_cast<double>(j) < to; ++j) {
                    const double overlap = std::min(to, static_cast<double>(j + 1)) -
                                           std::max(from, static_cast<double>(j));
                    if (overlap > 0.0) sum[j] += perPosition * overlap;
                }
            } else {
                // A channel so narrow beside the grid's that rounding closed it: its
                // counts go whole to the grid channel where it lies.
                sum[static_cast<std::size_t>(low)] += count;
            }
        }
        low = high;
    }
}

std::optional<double> meanOf(const GseMca& mca, const std::vector<std::size_t>& summed,
                             std::optional<double> GseElement::*which) {
    double total = 0.0;
    for (std::size_t e : summed) {
        const std::optional<double>& t = mca.elements[e].*which;
        if (!t) return std::nullopt;
        total += *t;
    }
    return total / static_cast<double>(summed.size());
}

}  // namespace

GseMca readGseMcaElements(const std::string& text, const std::string& path) {
    const std::vector<TextLine> lines = splitLines(text);

    Header header;
    int dataLine = 0;
    std::size_t firstRow = 0;  // index into `lines`
    std::size_t headerLines = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const TextLine& line = lines[k];
        const std::string_view t = trim(line.text);
        if (t.empty()) continue;
        if (++headerLines > kMaxHeaderLines) {
            failAt(path, line.number,
                   "more than " + std::to_string(kMaxHeaderLines) + " header lines before DATA:");
        }
        const std::size_t colon = t.find(':');
        if (colon == std::string_view::npos) {
            failAt(path, line.number,
                   "'" + shown(t) + "' is no 'KEY: value' line, and no DATA: line came before it");
        }
        const std::string_view name = trim(t.substr(0, colon));
        const std::string key = lowercase(name);
        const std::string_view value = trim(t.substr(colon + 1));
        if (key == "data") {
            // Counts on the DATA: line itself would be one channel lost unnoticed.
            if (!value.empty()) {
                failAt(path, line.number,
                       "DATA: must stand alone on its line, with the counts on the lines below");
            }
            dataLine = line.number;
            firstRow = k + 1;
            break;
        }
        KeyLine* slot = keyLineOf(header, key);
        if (slot == nullptr) continue;
        if (slot->line != 0) {
            failAt(path, line.number,
                   std::string(name) + ": given twice (also on line " + std::to_string(slot->line) +
                       ")");
        }
        *slot = KeyLine{line.number, value};
    }
    if (dataLine == 0) failAt(path, 0, "no DATA: line: the file holds no channels");
    if (header.elements.line == 0) failAt(path, 0, "no ELEMENTS: line before DATA:");
    if (header.offset.line == 0 || header.slope.line == 0) {
        failAt(path, 0,
               std::string("no ") + (header.offset.line == 0 ? "CAL_OFFSET:" : "CAL_SLOPE:") +
                   " line: the elements cannot be summed without their energy calibrations");
    }

    // In the order the header gives them, so that the first fault is named first.
    const std::size_t elementCount = wholeNumberOf(header.elements, "ELEMENTS", kMaxElements, path);
    const std::size_t declaredChannels =  // 0: no CHANNELS: line
        header.channels.line == 0 ? std::size_t{0}
                                  : wholeNumberOf(header.channels, "CHANNELS", kMaxChannels, path);
    const std::vector<std::optional<double>> realTimes =
        timesOf(header.realTime, "REAL_TIME", elementCount, path);
    const std::vector<std::optional<double>> liveTimes =
        timesOf(header.liveTime, "LIVE_TIME", elementCount, path);
    const std::vector<double> offsets = perElement(header.offset, "CAL_OFFSET", elementCount, path);
    const std::vector<double> slopes = perElement(header.slope, "CAL_SLOPE", elementCount, path);
    for (std::size_t e = 0; e < elementCount; ++e) {
        if (!(slopes[e] > 0.0)) {
            failAt(path, header.slope.line,
                   "CAL_SLOPE: " + exactText(slopes[e]) + " keV per channel for " +
                       elementText(e, elementCount) + " must be above 0");
        }
    }
    std::vector<double> quads(elementCount, 0.0);
    if (header.quad.line != 0) quads = perElement(header.quad, "CAL_QUAD", elementCount, path);

    GseMca mca;
    mca.elements.resize(elementCount);
    std::size_t channels = 0;
    for (std::size_t k = firstRow; k < lines.size(); ++k) {
        const std::string_view t = trim(lines[k].text);
        if (t.empty()) continue;
        if (channels >= kMaxChannels) {
            failAt(path, lines[k].number,
                   "wrong number of channels: more than the " + std::to_string(kMaxChannels) +
                       " assay reads");
        }
        const std::vector<std::string_view> tokens = splitNumberList(t);
        if (tokens.size() != elementCount) {
            failAt(path, lines[k].number,
                   countText(tokens.size(), "value") + " in channel " + std::to_string(channels) +
                       " where ELEMENTS: says " + std::to_string(elementCount));
        }
        for (std::size_t e = 0; e < elementCount; ++e) {
            mca.elements[e].counts.push_back(
                countOf(tokens[e], path, lines[k].number, channels, e, elementCount));
        }
        ++channels;
    }
    if (channels == 0) failAt(path, dataLine, "DATA: is followed by no channels");
    if (declaredChannels != 0 && declaredChannels != channels) {
        failAt(path, header.channels.line,
               "wrong number of channels: CHANNELS: says " + std::to_string(declaredChannels) +
                   " but the data hold " + std::to_string(channels));
    }

    for (std::size_t e = 0; e < elementCount; ++e) {
        GseElement& element = mca.elements[e];
        element.calibration = EnergyCalibration{offsets[e] * 1000.0, slopes[e] * 1000.0};
        element.quadKev = quads[e];
        element.liveTimeS = liveTimes[e];
        element.realTimeS = realTimes[e];
        const std::string problem = calibrationRangeProblem(element.calibration, channels);
        if (!problem.empty()) {
            failAt(path, header.slope.line,
                   "energy calibration of " + elementText(e, elementCount) +
                       " out of range: " + problem);
        }
        const std::string bent = quadraticProblem(element, channels);
        if (!bent.empty()) {
            failAt(path, header.quad.line,
                   "CAL_QUAD: " + exactText(quads[e]) + " for " + elementText(e, elementCount) +
                       " " + bent);
        }
    }
    return mca;
}

Spectrum sumGseElements(const GseMca& mca, const std::string& path) {
    if (mca.elements.empty()) failAt(path, 0, "no detector elements");
    const std::size_t elementCount = mca.elements.size();
    const std::size_t channels = mca.elements.front().counts.size();
    if (channels == 0) failAt(path, 0, "no channels");

    // Dead elements (every count 0) add nothing, and their calibrations and times,
    // often left at defaults, must not set the grid or the live time of the sum.
    std::vector<std::size_t> summed;
    for (std::size_t e = 0; e < elementCount; ++e) {
        const GseElement& element = mca.elements[e];
        if (element.counts.size() != channels) {
            failAt(path, 0,
                   elementText(e, elementCount) + " holds " +
                       countText(element.counts.size(), "channel") + ", element 1 " +
                       std::to_string(channels));
        }
        const std::string problem = calibrationRangeProblem(element.calibration, channels);
        if (!problem.empty()) {
            failAt(path, 0,
                   "energy calibration of " + elementText(e, elementCount) +
                       " out of range: " + problem);
        }
        const std::string bent = quadraticProblem(element, channels);
        if (!bent.empty()) {
            failAt(path, 0,
                   "CAL_QUAD: " + exactText(element.quadKev) + " for " +
                       elementText(e, elementCount) + " " + bent);
        }
        if (std::any_of(element.counts.begin(), element.counts.end(),
                        [](float c) { return c != 0.0f; })) {
            summed.push_back(e);
        }
    }
    // Nothing to sum: the zeros of the first element, which readSpectrumFile refuses
    // as a spectrum without counts.
    if (summed.empty()) summed.push_back(0);

    Spectrum s;
    s.path = path;
    s.format = "GSE/EPICS MCA";
    s.title = mca.title;
    // The linear terms only: the analysis needs a linear grid, and addOnGrid maps
    // every element, the first included, through its CAL_QUAD: term onto it.
    s.calibration = mca.elements[summed.front()].calibration;
    checkCalibrationRange(*s.calibration, channels, path, 0);

    std::vector<double> sum(channels, 0.0);
    for (std::size_t e : summed) addOnGrid(mca.elements[e], *s.calibration, sum);
    s.counts.resize(channels);
    for (std::size_t j = 0; j < channels; ++j) {
        if (!(std::fabs(sum[j]) <= static_cast<double>(std::numeric_limits<float>::max()))) {
            failAt(path, 0,
                   "the elements' counts in channel " + std::to_string(j) +
                       " sum to more than single precision holds");
        }
        s.counts[j] = static_cast<float>(sum[j]);
    }
    s.liveTimeS = meanOf(mca, summed, &GseElement::liveTimeS);
    s.realTimeS = meanOf(mca, summed, &GseElement::realTimeS);
    return s;
}

Spectrum readGseMca(const std::string& text, const std::string& path) {
    return sumGseElements(readGseMcaElements(text, path), path);
}

}  // namespace assay::formats
