// EMSA/MSA text spectra (ISO 22029).
#include <cctype>
#include <cmath>
#include <map>

#include "formats/energy_units.h"
#include "formats/spectrum_readers.h"
#include "formats/text_lines.h"
#include "formats/input_error.h"

namespace assay::formats {

namespace {

struct Keyword {
    std::string value;
    int line = 0;
};

// "#LIVETIME  -s: 100." gives name "LIVETIME" and value "100.".
bool splitKeyword(std::string_view text, std::string& name, std::string& value) {
    if (text.empty() || text.front() != '#') return false;
    text.remove_prefix(1);
    const std::size_t colon = text.find(':');
    const std::string_view left = text.substr(0, colon);
    std::size_t end = 0;
    while (end < left.size() && left[end] != ' ' && left[end] != '\t' && left[end] != '-') ++end;
    name.assign(left.substr(0, end));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    value =
        colon == std::string_view::npos ? std::string() : std::string(trim(text.substr(colon + 1)));
    return true;
}

double headerNumber(const Keyword& k, const std::string& name, const std::string& path) {
    const std::optional<double> v = parseNumber(k.value);
    if (!v || !std::isfinite(*v))
        failAt(path, k.line, "#" + name + " '" + k.value + "' is not a number");
    return *v;
}

}  // namespace

Spectrum readEmsa(const std::string& text, const std::string& path) {
    Spectrum s;
    s.path = path;
    s.format = "EMSA/MSA";
    const std::vector<TextLine> lines = splitLines(text);

    std::map<std::string, Keyword> header;
    std::size_t i = 0;
    bool dataStarts = false;
    for (; i < lines.size(); ++i) {
        const std::string_view t = trim(lines[i].text);
        if (t.empty()) continue;
        std::string name, value;
        if (!splitKeyword(t, name, value)) {
            failAt(path, lines[i].number, "expected a #KEYWORD line before #SPECTRUM");
        }
        if (name == "SPECTRUM") {
            dataStarts = true;
            ++i;
            break;
        }
        header.emplace(name, Keyword{value, lines[i].number});
    }
    if (!dataStarts) failAt(path, 0, "no #SPECTRUM line: the file ends before its data");

    const auto npointsAt = header.find("NPOINTS");
    if (npointsAt == header.end()) failAt(path, 0, "no #NPOINTS keyword");
    const double npoints = headerNumber(npointsAt->second, "NPOINTS", path);
    const int npointsLine = npointsAt->second.line;
    if (npoints != std::floor(npoints)) {
        failAt(path, npointsLine,
               "#NPOINTS " + npointsAt->second.value + " is not a whole number of channels");
    }
    if (npoints < 1.0)
        failAt(path, npointsLine, "#NPOINTS must be above 0, not " + exactText(npoints));
    if (npoints > static_cast<double>(kMaxChannels)) {
        failAt(path, npointsLine,
               "#NPOINTS " + exactText(npoints) + " is more than the " +
                   std::to_string(kMaxChannels) + " channels assay reads");
    }

    bool pairs = false;
    if (const auto it = header.find("DATATYPE"); it != header.end()) {
        const std::string type = lowercase(it->second.value);
        if (type == "xy") {
            pairs = true;
        } else if (type != "y") {
            failAt(path, it->second.line,
                   "#DATATYPE must be Y or XY, not '" + it->second.value + "'");
        }
    }

    std::vector<double> xValues;
    bool ended = false;
    int lastLine = 0;
    for (; i < lines.size(); ++i) {
        const std::string_view t = trim(lines[i].text);
        const int number = lines[i].number;
        lastLine = number;
        if (t.empty()) continue;
        if (t.front() == '#') {
            std::string name, value;
            splitKeyword(t, name, value);
            if (name == "ENDOFDATA") {
                ended = true;
                break;
            }
            failAt(path, number, "keyword #" + name + " inside the data (is #ENDOFDATA missing?)");
        }
        const std::vector<std::string_view> tokens = splitNumberList(t);
        if (pairs && tokens.size() % 2 != 0) failAt(path, number, "XY data needs x, y pairs");
        for (std::size_t k = 0; k < tokens.size(); ++k) {
            if (pairs && k % 2 == 0) {
                const std::optional<double> x = parseNumber(tokens[k]);
                if (!x || !std::isfinite(*x)) {
                    failAt(path, number, "'" + std::string(tokens[k]) + "' is not an energy");
                }
                xValues.push_back(*x);
                continue;
            }
            s.counts.push_back(checkedCount(tokens[k], path, number, s.counts.size()));
        }
    }
    if (!ended) failAt(path, lastLine, "the file ends without #ENDOFDATA (truncated?)");
    const auto expected = static_cast<std::size_t>(npoints);
    if (s.counts.size() != expected) {
        failAt(path, npointsAt->second.line,
               "wrong number of channels: #NPOINTS says " + std::to_string(expected) +
                   " but the data hold " + std::to_string(s.counts.size()));
    }

    if (const auto it = header.find("TITLE"); it != header.end()) s.title = it->second.value;
    if (const auto it = header.find("LIVETIME"); it != header.end()) {
        const double live = headerNumber(it->second, "LIVETIME", path);
        if (live > 0.0) s.liveTimeS = live;
    }
    if (const auto it = header.find("REALTIME"); it != header.end()) {
        const double real = headerNumber(it->second, "REALTIME", path);
        if (real > 0.0) s.realTimeS = real;
    }

    const auto unitsAt = header.find("XUNITS");
    const auto gainAt = header.find("XPERCHAN");
    const auto offsetAt = header.find("OFFSET");
    std::optional<double> evPerUnit;
    if (unitsAt != header.end()) {
        evPerUnit = electronVoltsPerUnit(unitsAt->second.value);
        if (!evPerUnit) {
            s.calibrationProblem = "#XUNITS '" + unitsAt->second.value + "' (line " +
                                   std::to_string(unitsAt->second.line) + ") is neither eV nor keV";
            return s;
        }
    }
    if (gainAt != header.end()) {
        const double gain = headerNumber(gainAt->second, "XPERCHAN", path);
        if (!(gain > 0.0)) failAt(path, gainAt->second.line, "#XPERCHAN must be above 0");
        const double offset =
            offsetAt != header.end() ? headerNumber(offsetAt->second, "OFFSET", path) : 0.0;
        if (offsetAt == header.end()) {
            s.calibrationProblem = "#XPERCHAN without #OFFSET";
        } else if (!evPerUnit) {
            s.calibrationProblem = "no #XUNITS: the unit of #XPERCHAN and #OFFSET is unknown";
        } else {
            s.calibration = EnergyCalibration{offset * *evPerUnit, gain * *evPerUnit};
            checkCalibrationRange(*s.calibration, s.counts.size(), path, gainAt->second.line);
        }
        return s;
    }
    if (pairs && xValues.size() >= 2) {
        if (!evPerUnit) {
            s.calibrationProblem = "no #XUNITS: the unit of the x values is unknown";
            return s;
        }
        const double gain =
            (xValues.back() - xValues.front()) / static_cast<double>(xValues.size() - 1);
        if (!(gain > 0.0)) failAt(path, 0, "the x values of the XY data do not increase");
        for (std::size_t k = 0; k < xValues.size(); ++k) {
            const double expectedX = xValues.front() + gain * static_cast<double>(k);
            if (std::abs(xValues[k] - expectedX) > 0.5 * gain) {
                failAt(path, 0,
                       "the x values of the XY data are not evenly spaced (channel " +
                           std::to_string(k) + ")");
            }
        }
        s.calibration = EnergyCalibration{xValues.front() * *evPerUnit, gain * *evPerUnit};
        checkCalibrationRange(*s.calibration, s.counts.size(), path, 0);
        return s;
    }
    s.calibrationProblem = "no #XPERCHAN and #OFFSET";
    return s;
}

}  // namespace assay::formats
