// Plain column spectra: CSV, TSV or blank-separated, with an optional header row.
//   one column:    counts
//   two columns:   channel or energy, counts (a header names the energy unit)
//   more columns:  a header must name the counts column (and may name channel or energy)
#include <algorithm>
#include <cmath>

#include "formats/spectrum_readers.h"
#include "formats/text_lines.h"
#include "formats/input_error.h"

namespace assay::formats {

namespace {

char delimiterOf(std::string_view line) {
    for (char d : {'\t', ';', ','}) {
        if (line.find(d) != std::string_view::npos) return d;
    }
    return ' ';
}

bool allNumbers(const std::vector<std::string_view>& fields) {
    for (std::string_view f : fields) {
        if (!parseNumber(f)) return false;
    }
    return !fields.empty();
}

struct Columns {
    int counts = -1;
    int x = -1;  // channel or energy
    bool xIsEnergy = false;
    bool xIsChannel = false;
    double evPerUnit = 0.0;  // of the energy column; 0 when its header names no unit
};

// eV per unit named in an energy column's header ("energy_keV", "Energy (eV)", "keV"),
// 0 when it names none.
double unitInHeader(std::string name) {
    if (const std::size_t at = name.find("energy"); at != std::string::npos) name.erase(at, 6);
    if (name.find("kev") != std::string::npos) return 1000.0;
    if (name.find("ev") != std::string::npos) return 1.0;
    return 0.0;
}

Columns columnsFromHeader(const std::vector<std::string_view>& names, const std::string& path,
                          int line) {
    Columns c;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string name = lowercase(names[k]);
        const int index = static_cast<int>(k);
        const bool energy = name.find("energy") != std::string::npos || unitInHeader(name) > 0.0;
        if (name.find("count") != std::string::npos || name.find("intens") != std::string::npos ||
            name == "cps") {
            if (c.counts < 0) c.counts = index;
        } else if (energy && !c.xIsEnergy) {
            c.x = index;
            c.xIsEnergy = true;
            c.xIsChannel = false;
            c.evPerUnit = unitInHeader(name);
        } else if (name.find("chan") != std::string::npos && c.x < 0) {
            c.x = index;
            c.xIsChannel = true;
        }
    }
    // Unnamed columns: the counts come last, anything before them is the x column.
    if (names.size() == 1) return Columns{0, -1, false, false, 0.0};
    if (names.size() == 2) {
        if (c.counts < 0) c.counts = c.x == 1 ? 0 : 1;
        if (c.x < 0) c.x = 1 - c.counts;
        return c;
    }
    if (c.counts < 0) failAt(path, line, "no column is named counts");
    return c;
}

}  // namespace

Spectrum readCsv(const std::string& text, const std::string& path) {
    Spectrum s;
    s.path = path;
    s.format = "CSV";

    char delimiter = 0;
    std::size_t fieldCount = 0;
    Columns columns;
    bool columnsKnown = false;
    std::vector<double> xValues;
    std::vector<int> xLines;

    for (const TextLine& line : splitLines(text)) {
        const std::string_view t = trim(line.text);
        if (t.empty() || t.front() == '#' || startsWithNoCase(t, "sep=")) continue;
        if (delimiter == 0) delimiter = delimiterOf(t);
        const std::vector<std::string_view> fields = splitFields(t, delimiter);
        if (!columnsKnown) {
            fieldCount = fields.size();
            if (allNumbers(fields)) {
                if (fieldCount == 1) {
                    columns = Columns{0, -1, false, false, 0.0};
                } else if (fieldCount == 2) {
                    columns = Columns{1, 0, false, false, 0.0};
                } else {
                    failAt(path, line.number,
                           std::to_string(fieldCount) +
                               " columns without a header: name them (for example channel, "
                               "energy_keV, counts)");
                }
            } else {
                columns = columnsFromHeader(fields, path, line.number);
                columnsKnown = true;
                continue;
            }
            columnsKnown = true;
        }
        if (fields.size() != fieldCount) {
            failAt(path, line.number,
                   std::to_string(fields.size()) + " fields where the first row has " +
                       std::to_string(fieldCount));
        }
        s.counts.push_back(checkedCount(fields[static_cast<std::size_t>(columns.counts)], path,
                                        line.number, s.counts.size()));
        if (columns.x >= 0) {
            const std::string_view token = fields[static_cast<std::size_t>(columns.x)];
            const std::optional<double> x = parseNumber(token);
            if (!x || !std::isfinite(*x))
                failAt(path, line.number, "'" + std::string(token) + "' is not a number");
            xValues.push_back(*x);
            xLines.push_back(line.number);
        }
    }
    if (s.counts.empty()) failAt(path, 0, "no channels: the file holds no rows of numbers");
    if (columns.x < 0) {
        s.calibrationProblem = "a single column of counts carries no energy calibration";
        return s;
    }

    // Without a header, whole numbers counting up by one are channel numbers.
    if (!columns.xIsEnergy && !columns.xIsChannel) {
        bool consecutive = true;
        for (std::size_t k = 0; k < xValues.size(); ++k) {
            if (xValues[k] != xValues.front() + static_cast<double>(k) ||
                xValues[k] != std::floor(xValues[k])) {
                consecutive = false;
            }
        }
        columns.xIsChannel = consecutive;
        columns.xIsEnergy = !consecutive;
    }
    if (columns.xIsChannel) {
        for (std::size_t k = 1; k < xValues.size(); ++k) {
            if (xValues[k] != xValues[k - 1] + 1.0) {
                failAt(path, xLines[k],
                       "channel " + exactText(xValues[k]) + " follows " +
                           exactText(xValues[k - 1]) + " (channels must count up by one)");
            }
        }
        s.calibrationProblem = "channel numbers carry no energy calibration";
        return s;
    }
    if (xValues.size() < 2)
        failAt(path, xLines.front(), "one energy value cannot give a calibration");
    if (columns.evPerUnit == 0.0) {
        s.calibrationProblem =
            "the energy column's unit is not named (use a header such as energy_keV or energy_eV)";
        return s;
    }
    const double first = xValues.front(), last = xValues.back();
    const double gain = (last - first) / static_cast<double>(xValues.size() - 1);
    if (!(gain > 0.0)) failAt(path, xLines.back(), "the energies do not increase");
    s.calibration = EnergyCalibration{first * columns.evPerUnit, gain * columns.evPerUnit};
    checkCalibrationRange(*s.calibration, s.counts.size(), path, xLines.back());
    // Programs round energies, often to the eV. Each value may then lie half an eV
    // off its channel's energy, and the line through the rounded first and last
    // values another half eV off: 1 eV in all, or 1 % of a channel when that is
    // more; the relative term absorbs the rounding of decimal text itself. Never
    // more than half a channel, so that no value passes for its neighbour's.
    const double tolerance =
        std::min(0.5 * gain, std::max({0.01 * gain, 1.0 / columns.evPerUnit,
                                       1e-9 * std::max(std::abs(first), std::abs(last))}));
    for (std::size_t k = 0; k < xValues.size(); ++k) {
        const double expected = first + gain * static_cast<double>(k);
        if (std::abs(xValues[k] - expected) > tolerance) {
            failAt(path, xLines[k],
                   "the energies are not evenly spaced: " + exactText(xValues[k]) +
                       " where an even spacing of " + exactText(gain) + " from " +
                       exactText(first) + " puts " + exactText(expected));
        }
    }
    return s;
}

}  // namespace assay::formats
