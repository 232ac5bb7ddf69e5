#include "formats/spectrum_writers.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/input_error.h"
#include "formats/text_lines.h"

namespace assay::formats {

namespace {

std::string number(double value, const char* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string count(float value) {
    return value == std::floor(value) ? number(value, "%.0f") : number(value, "%.6g");
}

double liveTime(const Spectrum& s) { return s.liveTimeS.value_or(0.0); }
// Formats that must give a real time give the live time when the clock time is unknown.
double realTime(const Spectrum& s) { return s.realTimeS.value_or(liveTime(s)); }

void writeEmsa(std::ostream& out, const Spectrum& s, const EnergyCalibration& c) {
    out << "#FORMAT      : EMSA/MAS Spectral Data File\n"
        << "#VERSION     : 1.0\n"
        << "#TITLE       : " << s.title << "\n"
        << "#OWNER       : assay\n"
        << "#NPOINTS     : " << s.counts.size() << "\n"
        << "#NCOLUMNS    : 5\n"
        << "#XUNITS      : eV\n"
        << "#YUNITS      : counts\n"
        << "#DATATYPE    : Y\n"
        << "#XPERCHAN    : " << number(c.gainEv, "%.6g") << "\n"
        << "#OFFSET      : " << number(c.offsetEv, "%.6g") << "\n";
    if (s.liveTimeS) out << "#LIVETIME  -s: " << number(liveTime(s), "%.6g") << "\n";
    if (s.realTimeS) out << "#REALTIME  -s: " << number(realTime(s), "%.6g") << "\n";
    out << "#SPECTRUM    : Spectral Data Starts Here\n";
    for (std::size_t i = 0; i < s.counts.size(); ++i) {
        out << count(s.counts[i]) << (i % 5 == 4 || i + 1 == s.counts.size() ? ",\n" : ", ");
    }
    out << "#ENDOFDATA   : End Of Data and File\n";
}

void writeMca(std::ostream& out, const Spectrum& s, const EnergyCalibration& c) {
    const double lastChannel = static_cast<double>(s.counts.size() - 1);
    out << "<<PMCA SPECTRUM>>\nTAG - live_data\nDESCRIPTION - " << s.title << "\n";
    if (s.liveTimeS) {
        out << "LIVE_TIME - " << number(liveTime(s), "%.6g") << "\nREAL_TIME - "
            << number(realTime(s), "%.6g") << "\n";
    }
    out << "<<CALIBRATION>>\nLABEL - keV\n"
        << "0 " << number(c.offsetEv / 1000.0, "%.9g") << "\n"
        << number(lastChannel, "%.0f") << " "
        << number((c.offsetEv + c.gainEv * lastChannel) / 1000.0, "%.9g") << "\n<<DATA>>\n";
    for (float v : s.counts) out << count(v) << "\n";
    out << "<<END>>\n";
}

void writeSpe(std::ostream& out, const Spectrum& s, const EnergyCalibration& c) {
    out << "$SPEC_ID:\n" << s.title << "\n";
    if (s.liveTimeS)
        out << "$MEAS_TIM:\n"
            << number(liveTime(s), "%.6g") << " " << number(realTime(s), "%.6g") << "\n";
    out << "$DATA:\n0 " << s.counts.size() - 1 << "\n";
    for (float v : s.counts) out << count(v) << "\n";
    out << "$ENER_FIT:\n"
        << number(c.offsetEv / 1000.0, "%.9g") << " " << number(c.gainEv / 1000.0, "%.9g") << "\n";
}

void writeColumns(std::ostream& out, const Spectrum& s, const EnergyCalibration& c,
                  char delimiter) {
    out << "energy_keV" << delimiter << "counts\n";
    for (std::size_t i = 0; i < s.counts.size(); ++i) {
        out << number((c.offsetEv + c.gainEv * static_cast<double>(i)) / 1000.0, "%.6f")
            << delimiter << count(s.counts[i]) << "\n";
    }
}

}  // namespace

std::string formatForFileName(const std::string& path) {
    const std::string ext = lowercase(std::filesystem::path(path).extension().string());
    if (ext == ".mca") return "Amptek MCA";
    if (ext == ".spe") return "ORTEC/IAEA SPE";
    if (ext == ".csv" || ext == ".tsv" || ext == ".txt") return "CSV";
    return "EMSA/MSA";
}

void writeSpectrumFile(const std::string& path, const Spectrum& spectrum) {
    if (!spectrum.calibration || spectrum.counts.empty()) {
        throw InputError(path + ": nothing to write (no channels or no calibration)");
    }
    std::ostringstream text;
    const std::string format = formatForFileName(path);
    const std::string ext = lowercase(std::filesystem::path(path).extension().string());
    if (format == "Amptek MCA") {
        writeMca(text, spectrum, *spectrum.calibration);
    } else if (format == "ORTEC/IAEA SPE") {
        writeSpe(text, spectrum, *spectrum.calibration);
    } else if (format == "CSV") {
        writeColumns(text, spectrum, *spectrum.calibration, ext == ".csv" ? ',' : '\t');
    } else {
        writeEmsa(text, spectrum, *spectrum.calibration);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) failAt(path, 0, "cannot create the file");
    out << text.str();
    out.flush();
    if (!out) failAt(path, 0, "write error");
}

}  // namespace assay::formats
