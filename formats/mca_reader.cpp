// Amptek MCA text spectra (<<PMCA SPECTRUM>>).
#include <cmath>

#include "formats/energy_units.h"
#include "formats/spectrum_readers.h"
#include "formats/text_lines.h"
#include "formats/input_error.h"

namespace assay::formats {

namespace {

struct CalibrationPoint {
    double channel = 0.0;
    double energy = 0.0;
};

bool isSection(std::string_view t) {
    return t.size() >= 4 && t.substr(0, 2) == "<<" && t.substr(t.size() - 2) == ">>";
}

std::string sectionName(std::string_view t) { return std::string(trim(t.substr(2, t.size() - 4))); }

// "KEY - value" header lines; false when the line has no " - ".
bool splitHeader(std::string_view t, std::string& key, std::string& value) {
    const std::size_t dash = t.find(" - ");
    if (dash == std::string_view::npos) return false;
    key = std::string(trim(t.substr(0, dash)));
    value = std::string(trim(t.substr(dash + 3)));
    return true;
}

// Least-squares line through the points, checked to be a line within half a channel.
EnergyCalibration fitLine(const std::vector<CalibrationPoint>& points, double evPerUnit,
                          const std::string& path, int sectionLine) {
    double sc = 0, se = 0, scc = 0, sce = 0;
    for (const auto& p : points) {
        sc += p.channel;
        se += p.energy;
        scc += p.channel * p.channel;
        sce += p.channel * p.energy;
    }
    const auto n = static_cast<double>(points.size());
    const double det = n * scc - sc * sc;
    if (!(std::abs(det) > 0.0))
        failAt(path, sectionLine, "the calibration points all lie on one channel");
    const double gain = (n * sce - sc * se) / det;
    const double offset = (se - gain * sc) / n;
    // Huge points overflow the sums; say so rather than that the energies do not increase.
    if (!std::isfinite(gain) || !std::isfinite(offset)) {
        failAt(path, sectionLine,
               "energy calibration out of range: the points give a channel width of " +
                   exactText(gain * evPerUnit) + " eV");
    }
    if (!(gain > 0.0))
        failAt(path, sectionLine, "the calibration energies do not increase with channel");
    for (const auto& p : points) {
        if (std::abs(offset + gain * p.channel - p.energy) > 0.5 * gain) {
            failAt(path, sectionLine, "the calibration points do not lie on a straight line");
        }
    }
    return {offset * evPerUnit, gain * evPerUnit};
}

}  // namespace

Spectrum readAmptekMca(const std::string& text, const std::string& path) {
    Spectrum s;
    s.path = path;
    s.format = "Amptek MCA";
    const std::vector<TextLine> lines = splitLines(text);

    std::string section;
    int calibrationLine = 0, dataLine = 0, lastLine = 0;
    bool sawData = false, ended = false;
    std::optional<double> evPerUnit;
    std::string unitText;
    std::vector<CalibrationPoint> points;

    for (const TextLine& line : lines) {
        const std::string_view t = trim(line.text);
        lastLine = line.number;
        if (t.empty()) continue;
        if (isSection(t)) {
            section = sectionName(t);
            if (section == "END") {
                if (!sawData) failAt(path, line.number, "<<END>> without <<DATA>>");
                ended = true;
                break;
            }
            if (section == "DATA") {
                sawData = true;
                dataLine = line.number;
            }
            if (section == "CALIBRATION") calibrationLine = line.number;
            continue;
        }
        if (section.empty()) failAt(path, line.number, "text before <<PMCA SPECTRUM>>");
        if (section == "PMCA SPECTRUM") {
            std::string key, value;
            if (!splitHeader(t, key, value)) continue;
            if (key == "DESCRIPTION") s.title = value;
            if (key == "LIVE_TIME") {
                const std::optional<double> live = parseNumber(value);
                if (!live || !std::isfinite(*live))
                    failAt(path, line.number, "LIVE_TIME is not a number");
                if (*live > 0.0) s.liveTimeS = *live;
            }
            if (key == "REAL_TIME") {
                const std::optional<double> real = parseNumber(value);
                if (!real || !std::isfinite(*real))
                    failAt(path, line.number, "REAL_TIME is not a number");
                if (*real > 0.0) s.realTimeS = *real;
            }
        } else if (section == "CALIBRATION") {
            std::string key, value;
            if (splitHeader(t, key, value)) {
                if (key == "LABEL") {
                    unitText = value;
                    evPerUnit = electronVoltsPerUnit(value);
                }
                continue;
            }
            const std::vector<std::string_view> fields = splitNumberList(t);
            // Parsed only once there are two fields: optionals made by a conditional
            // expression make GCC 12 at -Os warn that they may be read uninitialised.
            std::optional<double> ch, e;
            if (fields.size() == 2) {
                ch = parseNumber(fields[0]);
                e = parseNumber(fields[1]);
            }
            if (!ch || !e || !std::isfinite(*ch) || !std::isfinite(*e)) {
                failAt(path, line.number, "a calibration point must be 'channel energy'");
            }
            points.push_back({*ch, *e});
        } else if (section == "DATA") {
            for (std::string_view token : splitNumberList(t)) {
                s.counts.push_back(checkedCount(token, path, line.number, s.counts.size()));
            }
        }
        // Other sections (<<ROI>>, instrument settings) do not concern the analysis.
    }
    if (!sawData) failAt(path, 0, "no <<DATA>> section");
    if (!ended) failAt(path, lastLine, "the file ends without <<END>> (truncated?)");
    if (s.counts.empty()) failAt(path, dataLine, "the <<DATA>> section holds no channels");

    if (calibrationLine == 0) {
        s.calibrationProblem = "no <<CALIBRATION>> section";
    } else if (!evPerUnit) {
        s.calibrationProblem =
            unitText.empty() ? "the <<CALIBRATION>> section has no 'LABEL - keV' (or eV) line"
                             : "the calibration unit '" + unitText + "' is neither keV nor eV";
    } else if (points.size() < 2) {
        s.calibrationProblem =
            "the <<CALIBRATION>> section needs at least two 'channel energy' points";
    } else {
        s.calibration = fitLine(points, *evPerUnit, path, calibrationLine);
        checkCalibrationRange(*s.calibration, s.counts.size(), path, calibrationLine);
    }
    return s;
}

}  // namespace assay::formats
