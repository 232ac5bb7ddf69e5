#include "formats/spectrum_file.h"

#include <algorithm>
#include <cmath>

#include "formats/spectrum_readers.h"
#include "formats/text_lines.h"
#include "formats/input_error.h"

namespace assay::formats {

namespace {

enum class Format { Emsa, AmptekMca, Spe, GseMca, Columns, Unknown };

// GSE/EPICS MCA: a VERSION: line first, then an ELEMENTS: line before DATA:. Read line
// by line up to DATA:, not split whole: the header is short, the rows are many.
bool isGseMca(std::string_view text) {
    bool first = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view t = trim(text.substr(start, end - start));
        start = end + 1;
        if (t.empty()) continue;
        if (first) {
            if (!startsWithNoCase(t, "VERSION:")) return false;
            first = false;
            continue;
        }
        if (startsWithNoCase(t, "ELEMENTS:")) return true;
        if (startsWithNoCase(t, "DATA:")) return false;
    }
    return false;
}

Format detectFormat(const std::string& text) {
    bool emsaKeyword = false;
    std::string_view firstLine;
    for (const TextLine& line : splitLines(text)) {
        const std::string_view t = trim(line.text);
        if (t.empty()) continue;
        if (firstLine.empty()) firstLine = t;
        if (startsWithNoCase(t, "#SPECTRUM") || startsWithNoCase(t, "#FORMAT")) emsaKeyword = true;
        if (!t.empty() && t.front() != '#') break;
    }
    if (startsWithNoCase(firstLine, "<<PMCA SPECTRUM>>")) return Format::AmptekMca;
    if (!firstLine.empty() && firstLine.front() == '$') return Format::Spe;
    if (emsaKeyword) return Format::Emsa;
    // Before the columns: the rows below DATA: are plain numbers too.
    if (isGseMca(text)) return Format::GseMca;
    for (const TextLine& line : splitLines(text)) {
        const std::string_view t = trim(line.text);
        if (t.empty() || t.front() == '#') continue;
        // A first row of numbers, or a header followed by one.
        const std::vector<std::string_view> tokens = splitNumberList(t);
        if (!tokens.empty() && parseNumber(tokens.front())) return Format::Columns;
    }
    return Format::Unknown;
}

// One detector element of the file, on its own calibration.
Spectrum oneGseElement(GseMca mca, std::size_t element, const std::string& path) {
    if (element < 1 || element > mca.elements.size()) {
        // Appended: GCC 12's Release build mistakes a literal + a temporary for an
        // overlapping copy (-Wrestrict).
        const std::string count = std::to_string(mca.elements.size());
        std::string message("--detector-element ");
        message.append(std::to_string(element)).append(": the file has ").append(count);
        message.append(" detector elements (1 to ").append(count).append(")");
        failAt(path, 0, message);
    }
    GseMca one;
    one.title = mca.title;
    one.elements.push_back(std::move(mca.elements[element - 1]));
    return sumGseElements(one, path);
}

}  // namespace

std::string calibrationRangeProblem(const EnergyCalibration& c, std::size_t channels) {
    if (!(c.gainEv >= kMinGainEv && c.gainEv <= kMaxEnergyEv)) {
        return "a channel width of " + exactText(c.gainEv) + " eV is outside " +
               exactText(kMinGainEv) + " eV to " + exactText(kMaxEnergyEv) + " eV";
    }
    if (!(std::abs(c.offsetEv) <= kMaxEnergyEv)) {
        return "a first channel at " + exactText(c.offsetEv) + " eV is outside -" +
               exactText(kMaxEnergyEv) + " eV to " + exactText(kMaxEnergyEv) + " eV";
    }
    const double last =
        c.offsetEv + c.gainEv * static_cast<double>(channels > 0 ? channels - 1 : 0);
    if (!(last <= kMaxEnergyEv)) {
        return "the last channel lies at " + exactText(last) + " eV, above " +
               exactText(kMaxEnergyEv) + " eV";
    }
    return "";
}

void checkCalibrationRange(const EnergyCalibration& calibration, std::size_t channels,
                           const std::string& path, int line) {
    const std::string problem = calibrationRangeProblem(calibration, channels);
    if (!problem.empty()) failAt(path, line, "energy calibration out of range: " + problem);
}

Spectrum readSpectrumFile(const std::string& path, std::optional<std::size_t> detectorElement) {
    const std::string text = readTextFile(path);
    // Counted before the lines are split: a file of millions of lines would
    // otherwise be taken apart whole before its channels were found too many.
    const auto lineCount = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (lineCount > kMaxChannels + kMaxHeaderLines)
        failAt(path, 0,
               std::to_string(lineCount) + " lines: more than the " +
                   std::to_string(kMaxChannels) + " channels assay reads and their header");
    if (text.find('\0') != std::string::npos) {
        failAt(path, 0,
               "unknown spectrum format (binary data); expected EMSA/MSA, Amptek .mca, "
               "ORTEC/IAEA .spe, GSE/EPICS MCA or CSV/TSV text");
    }
    Spectrum s;
    switch (detectFormat(text)) {
        case Format::Emsa:
            s = readEmsa(text, path);
            break;
        case Format::AmptekMca:
            s = readAmptekMca(text, path);
            break;
        case Format::Spe:
            s = readSpe(text, path);
            break;
        case Format::GseMca:
            s = detectorElement ? oneGseElement(readGseMcaElements(text, path), *detectorElement, path)
                                : readGseMca(text, path);
            break;
        case Format::Columns:
            s = readCsv(text, path);
            break;
        case Format::Unknown:
            failAt(path, 0,
                   text.empty()
                       ? "empty file"
                       : "unknown spectrum format; expected EMSA/MSA (#FORMAT ...), Amptek .mca "
                         "(<<PMCA SPECTRUM>>), ORTEC/IAEA .spe ($SPEC_ID:), GSE/EPICS MCA "
                         "(VERSION:/ELEMENTS:) or CSV/TSV columns");
    }
    if (detectorElement && s.format != "GSE/EPICS MCA")
        failAt(path, 0,
               std::string("--detector-element picks one element of a GSE/EPICS MCA file; "
                           "this is ")
                   .append(s.format));
    if (s.counts.empty()) failAt(path, 0, "no channels");
    if (s.counts.size() > kMaxChannels) {
        failAt(path, 0,
               "wrong number of channels: " + std::to_string(s.counts.size()) + " is more than " +
                   std::to_string(kMaxChannels));
    }
    if (s.liveTimeS && *s.liveTimeS > kMaxLiveTimeS) {
        failAt(path, 0,
               "a live time of " + exactText(*s.liveTimeS) + " s is more than " +
                   exactText(kMaxLiveTimeS) + " s (about 116 days)");
    }
    if (s.realTimeS && (!s.liveTimeS || *s.realTimeS < *s.liveTimeS || !std::isfinite(*s.realTimeS)))
        s.realTimeS.reset();
    // A negative count is no number of photons: analysed as 0, and counted so that the
    // user is told.
    for (float& c : s.counts) {
        if (c < 0.0f) {
            c = 0.0f;
            ++s.negativeChannels;
        }
    }
    double total = 0.0;
    for (float c : s.counts) total += c;
    if (!(total > 0.0)) failAt(path, 0, "every channel is 0: the spectrum holds no counts");
    return s;
}

void checkCalibrationOverride(const CalibrationOverride& override) {
    if (override.gainEv && !(*override.gainEv > 0.0)) {
        throw InputError("--gain-ev must be above 0, not " + exactText(*override.gainEv));
    }
    if (override.gainEv && !(*override.gainEv >= kMinGainEv && *override.gainEv <= kMaxEnergyEv)) {
        throw InputError("--gain-ev " + exactText(*override.gainEv) + " is outside " +
                         exactText(kMinGainEv) + " to " + exactText(kMaxEnergyEv) +
                         " eV per channel");
    }
    if (override.offsetEv && !(std::abs(*override.offsetEv) <= kMaxEnergyEv)) {
        throw InputError("--offset-ev " + exactText(*override.offsetEv) + " is outside -" +
                         exactText(kMaxEnergyEv) + " to " + exactText(kMaxEnergyEv) + " eV");
    }
}

EnergyCalibration resolveCalibration(const Spectrum& spectrum,
                                     const CalibrationOverride& override) {
    checkCalibrationOverride(override);
    if (spectrum.calibration) {
        EnergyCalibration c = *spectrum.calibration;
        if (override.offsetEv) c.offsetEv = *override.offsetEv;
        if (override.gainEv) c.gainEv = *override.gainEv;
        // The file's values and the replacements may be fine alone yet not together.
        checkCalibrationRange(c, spectrum.counts.size(), spectrum.path, 0);
        return c;
    }
    if (override.offsetEv && override.gainEv) {
        const EnergyCalibration c{*override.offsetEv, *override.gainEv};
        checkCalibrationRange(c, spectrum.counts.size(), spectrum.path, 0);
        return c;
    }
    failAt(spectrum.path, 0,
           "no energy calibration (" + spectrum.calibrationProblem +
               "); give --offset-ev and --gain-ev");
}

}  // namespace assay::formats
