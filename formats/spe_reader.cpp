// ORTEC/IAEA ASCII SPE spectra ($SPEC_ID:, $DATA:, $ENER_FIT:, $MCA_CAL:).
#include <cmath>
#include <map>

#include "formats/energy_units.h"
#include "formats/spectrum_readers.h"
#include "formats/text_lines.h"
#include "formats/input_error.h"

namespace assay::formats {

namespace {

struct Block {
    int line = 0;  // of the $KEY: line
    std::vector<TextLine> content;
};

std::vector<double> numbersOf(const TextLine& line, const std::string& path, const std::string& key,
                              std::string* trailingWord = nullptr) {
    std::vector<double> values;
    const std::vector<std::string_view> tokens = splitNumberList(line.text);
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const std::optional<double> v = parseNumber(tokens[k]);
        if (v && std::isfinite(*v)) {
            values.push_back(*v);
        } else if (trailingWord != nullptr && k + 1 == tokens.size()) {
            *trailingWord = std::string(tokens[k]);
        } else {
            failAt(path, line.number,
                   "$" + key + " '" + std::string(tokens[k]) + "' is not a number");
        }
    }
    return values;
}

}  // namespace

Spectrum readSpe(const std::string& text, const std::string& path) {
    Spectrum s;
    s.path = path;
    s.format = "ORTEC/IAEA SPE";

    std::map<std::string, Block> blocks;
    Block* current = nullptr;
    for (const TextLine& line : splitLines(text)) {
        const std::string_view t = trim(line.text);
        if (t.empty()) continue;
        if (t.front() == '$') {
            const std::size_t colon = t.find(':');
            if (colon == std::string_view::npos)
                failAt(path, line.number, "a $KEY line must end with ':'");
            const std::string key(t.substr(1, colon - 1));
            current = &blocks.emplace(key, Block{line.number, {}}).first->second;
            continue;
        }
        if (current == nullptr) failAt(path, line.number, "text before the first $KEY: line");
        current->content.push_back({line.number, t});
    }

    if (const auto it = blocks.find("SPEC_ID"); it != blocks.end() && !it->second.content.empty()) {
        s.title = std::string(it->second.content.front().text);
    }
    if (const auto it = blocks.find("MEAS_TIM");
        it != blocks.end() && !it->second.content.empty()) {
        const std::vector<double> times = numbersOf(it->second.content.front(), path, "MEAS_TIM");
        if (!times.empty() && times.front() > 0.0) s.liveTimeS = times.front();
        if (times.size() > 1 && times[1] > 0.0) s.realTimeS = times[1];
    }

    const auto dataAt = blocks.find("DATA");
    if (dataAt == blocks.end()) failAt(path, 0, "no $DATA: section");
    const Block& data = dataAt->second;
    if (data.content.empty()) failAt(path, data.line, "$DATA: needs a 'first last' channel line");
    const int rangeLine = data.content.front().number;
    const std::vector<double> range = numbersOf(data.content.front(), path, "DATA");
    if (range.size() != 2 || range[0] != std::floor(range[0]) || range[1] != std::floor(range[1]) ||
        range[0] < 0.0) {
        failAt(path, rangeLine,
               "$DATA: needs 'first last' channel numbers, whole and from 0, not '" +
                   std::string(data.content.front().text) + "'");
    }
    if (range[1] < range[0]) {
        failAt(path, rangeLine,
               "$DATA: needs 'first last' channel numbers, first <= last, not " +
                   exactText(range[0]) + " " + exactText(range[1]));
    }
    if (range[1] - range[0] + 1.0 > static_cast<double>(kMaxChannels)) {
        failAt(path, rangeLine,
               "$DATA: " + exactText(range[0]) + " to " + exactText(range[1]) + " are " +
                   exactText(range[1] - range[0] + 1.0) + " channels, more than the " +
                   std::to_string(kMaxChannels) + " assay reads");
    }
    // Far above any detector; keeps channel numbers exact in whole-number arithmetic.
    constexpr double kMaxChannelNumber = 2147483647.0;
    if (range[1] > kMaxChannelNumber) {
        failAt(path, rangeLine,
               "$DATA: the last channel " + exactText(range[1]) + " is beyond " +
                   exactText(kMaxChannelNumber));
    }
    const auto first = static_cast<long>(range[0]);
    const auto expected = static_cast<std::size_t>(range[1] - range[0]) + 1;
    for (std::size_t k = 1; k < data.content.size(); ++k) {
        for (std::string_view token : splitNumberList(data.content[k].text)) {
            s.counts.push_back(checkedCount(token, path, data.content[k].number, s.counts.size()));
        }
    }
    if (s.counts.size() != expected) {
        failAt(path, rangeLine,
               "wrong number of channels: $DATA: says " + std::to_string(expected) + " (" +
                   std::to_string(first) + " to " + std::to_string(static_cast<long>(range[1])) +
                   ") but " + std::to_string(s.counts.size()) + " values follow");
    }

    // E(channel) = a + b channel + c channel^2, in keV unless the file names a unit.
    std::vector<double> coefficients;
    double evPerUnit = 1000.0;
    int calibrationLine = 0;
    if (const auto it = blocks.find("MCA_CAL"); it != blocks.end()) {
        calibrationLine = it->second.line;
        if (it->second.content.size() < 2)
            failAt(path, calibrationLine, "$MCA_CAL: needs a count and the coefficients");
        std::string unit;
        coefficients = numbersOf(it->second.content[1], path, "MCA_CAL", &unit);
        if (!unit.empty()) {
            const std::optional<double> perUnit = electronVoltsPerUnit(unit);
            if (!perUnit)
                failAt(path, it->second.content[1].number,
                       "$MCA_CAL: unit '" + unit + "' is neither keV nor eV");
            evPerUnit = *perUnit;
        }
    } else if (const auto fit = blocks.find("ENER_FIT"); fit != blocks.end()) {
        calibrationLine = fit->second.line;
        if (fit->second.content.empty())
            failAt(path, calibrationLine, "$ENER_FIT: needs 'offset gain'");
        coefficients = numbersOf(fit->second.content.front(), path, "ENER_FIT");
    } else {
        s.calibrationProblem = "no $ENER_FIT: or $MCA_CAL: section";
        return s;
    }
    if (coefficients.size() < 2)
        failAt(path, calibrationLine, "the energy calibration needs an offset and a gain");
    const double a = coefficients[0], b = coefficients[1];
    const double c = coefficients.size() > 2 ? coefficients[2] : 0.0;
    const double last = static_cast<double>(first) + static_cast<double>(expected - 1);
    if (!(b > 0.0)) failAt(path, calibrationLine, "the energy calibration's gain must be above 0");
    if (std::abs(c) * last * last > 0.5 * b) {
        s.calibrationProblem = "the calibration (line " + std::to_string(calibrationLine) +
                               ") is quadratic; the analysis needs a linear one";
        return s;
    }
    const double firstChannel = static_cast<double>(first);
    s.calibration =
        EnergyCalibration{(a + b * firstChannel + c * firstChannel * firstChannel) * evPerUnit,
                          (b + c * (2.0 * firstChannel + 1.0)) * evPerUnit};
    checkCalibrationRange(*s.calibration, s.counts.size(), path, calibrationLine);
    return s;
}

}  // namespace assay::formats
