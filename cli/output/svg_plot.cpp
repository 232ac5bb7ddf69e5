#include "cli/output/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "formats/input_error.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

constexpr double kWidth = 1000, kHeight = 560;
constexpr double kLeft = 80, kRight = 24, kTop = 56, kBottom = 56;
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;
constexpr double kLabelSpacingPx = 12;
constexpr double kCharWidthPx = 6.6;        // of the 11 px label font, on average
constexpr double kLegendCharWidthPx = 7.2;  // of the 12 px legend font

std::size_t codePoints(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char ch : text) count += (ch & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

// A "nice" tick step (1, 2 or 5 times a power of ten) giving about `target` ticks.
double tickStep(double span, int target) {
    const double raw = span / target;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10.0 * power;
}

// Tick label in keV with as many decimals as the step needs.
std::string keV(double energyEv, double stepEv) {
    const int decimals = stepEv >= 1000.0 ? 0 : stepEv >= 100.0 ? 1 : 2;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, energyEv / 1000.0);
    return buffer;
}

std::string decadeLabel(int exponent) {
    static const char* const kNames[] = {"1",    "10", "100", "1k",   "10k",
                                         "100k", "1M", "10M", "100M", "1G"};
    if (exponent >= 0 && exponent < 10) return kNames[exponent];
    return "1e" + std::to_string(exponent);
}

struct Scale {
    double e0, e1, logMax;
    double x(double energyEv) const { return kLeft + (energyEv - e0) / (e1 - e0) * kPlotW; }
    // Counts below 1 sit on the bottom axis.
    double y(double counts) const {
        const double v = std::log10(std::max(counts, 1.0));
        return kTop + kPlotH - v / logMax * kPlotH;
    }
};

std::string polyline(const std::vector<float>& values, const EnergyCalibration& c, const Scale& s,
                     std::size_t last, const std::string& style) {
    std::ostringstream out;
    out << "<polyline fill=\"none\" " << style << " points=\"";
    for (std::size_t i = 0; i <= last && i < values.size(); ++i) {
        out << num(s.x(c.offsetEv + c.gainEv * static_cast<double>(i))) << ","
            << num(s.y(values[i])) << " ";
    }
    out << "\"/>\n";
    return out.str();
}

}  // namespace

std::string renderSpectrumSvg(const PlotInput& p) {
    const EnergyCalibration& c = p.calibration;
    const std::size_t n = p.counts.size();
    std::size_t last = n ? n - 1 : 0;
    while (last > 0 && !(p.counts[last] > 0.0f)) --last;
    last = std::min(n ? n - 1 : 0, last + std::max<std::size_t>(2, n / 40));
    double peak = 1.0;
    for (std::size_t i = 0; i <= last && i < n; ++i) {
        peak = std::max({peak, static_cast<double>(p.counts[i]),
                         i < p.fitted.size() ? static_cast<double>(p.fitted[i]) : 0.0});
    }
    Scale s{std::min(0.0, c.offsetEv), c.offsetEv + c.gainEv * static_cast<double>(last), 0.0};
    if (!(s.e1 > s.e0)) s.e1 = s.e0 + c.gainEv;
    // A decade and a half above the highest peak leaves room for the line labels.
    s.logMax = std::max(1.0, std::ceil(std::log10(peak * 30.0)));

    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" viewBox=\"0 0 " << kWidth << " " << kHeight
        << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<defs><clipPath id=\"plot\"><rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\""
        << kPlotW << "\" height=\"" << kPlotH << "\"/></clipPath></defs>\n"
        << "<text x=\"" << kLeft << "\" y=\"30\" font-size=\"16\" font-weight=\"bold\">"
        << escape(p.title) << "</text>\n";

    // Grid and axes.
    const double step = tickStep((s.e1 - s.e0) / 1000.0, 10) * 1000.0;
    svg << "<g font-size=\"12\" fill=\"#333\">\n";
    for (double e = std::ceil(s.e0 / step) * step; e <= s.e1 + 1e-9; e += step) {
        const double x = s.x(e);
        svg << "<line x1=\"" << num(x) << "\" y1=\"" << kTop << "\" x2=\"" << num(x) << "\" y2=\""
            << kTop + kPlotH << "\" stroke=\"#e4e4e4\"/>\n<text x=\"" << num(x) << "\" y=\""
            << kTop + kPlotH + 18 << "\" text-anchor=\"middle\">" << keV(e, step) << "</text>\n";
    }
    for (int k = 0; k <= static_cast<int>(s.logMax); ++k) {
        const double y = s.y(std::pow(10.0, k));
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << num(y) << "\" x2=\"" << kLeft + kPlotW
            << "\" y2=\"" << num(y) << "\" stroke=\"#e4e4e4\"/>\n<text x=\"" << kLeft - 8
            << "\" y=\"" << num(y + 4) << "\" text-anchor=\"end\">" << decadeLabel(k)
            << "</text>\n";
    }
    svg << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kPlotW << "\" height=\""
        << kPlotH << "\" fill=\"none\" stroke=\"#333\"/>\n"
        << "<text x=\"" << kLeft + kPlotW / 2 << "\" y=\"" << kHeight - 14
        << "\" text-anchor=\"middle\" font-size=\"13\">Energy (keV)</text>\n"
        << "<text transform=\"translate(22," << kTop + kPlotH / 2
        << ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">Counts per channel (log "
           "scale)</text>\n</g>\n";

    // Data.
    svg << "<g clip-path=\"url(#plot)\">\n"
        << polyline(p.counts, c, s, last, "stroke=\"#777\" stroke-width=\"0.8\"");
    if (!p.background.empty()) {
        svg << polyline(p.background, c, s, last,
                        "stroke=\"#1f77b4\" stroke-width=\"1.4\" stroke-dasharray=\"6 3\"");
    }
    if (!p.fitted.empty())
        svg << polyline(p.fitted, c, s, last, "stroke=\"#d62728\" stroke-width=\"1.3\"");
    svg << "</g>\n";

    // Legend geometry first: labels keep clear of it.
    std::size_t longestName = std::string("background").size();
    if (!p.fitted.empty()) longestName = std::max(longestName, codePoints(p.fitName));
    const auto hasKind = [&](LabelKind kind) {
        return std::any_of(p.labels.begin(), p.labels.end(),
                           [&](const LineLabel& l) { return l.kind == kind; });
    };
    const bool possibleLines = hasKind(LabelKind::possible);
    const bool instrumentLines = hasKind(LabelKind::instrument);
    if (possibleLines) longestName = std::max(longestName, std::string("possible element").size());
    if (instrumentLines) longestName = std::max(longestName, std::string("instrument line").size());
    const double legendWidth = 56 + kLegendCharWidthPx * static_cast<double>(longestName);
    const double lx = kLeft + kPlotW - legendWidth, ly = kTop + 12;
    const int entries = 1 + (p.background.empty() ? 0 : 1) + (p.fitted.empty() ? 0 : 1) +
                        (possibleLines ? 1 : 0) + (instrumentLines ? 1 : 0);
    const double legendHeight = 6 + 18 * entries;

    // Element lines: a tick above the spectrum and the name. Stronger lines are
    // placed first; a weaker one whose name finds no free room near its line is left out.
    struct Box {
        double x0, x1, y0, y1;
        bool overlaps(const Box& o) const {
            return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
        }
    };
    std::vector<Box> taken = {{lx - 10, lx - 10 + legendWidth, ly - 6, ly - 6 + legendHeight}};
    const auto curveTop = [&](double xFrom, double xTo) {
        double top = 1.0;
        for (std::size_t i = 0; i <= last && i < n; ++i) {
            const double xi = s.x(c.offsetEv + c.gainEv * static_cast<double>(i));
            if (xi < xFrom || xi > xTo) continue;
            top = std::max({top, static_cast<double>(p.counts[i]),
                            i < p.fitted.size() ? static_cast<double>(p.fitted[i]) : 0.0});
        }
        return top;
    };
    std::vector<const LineLabel*> order;
    for (const LineLabel& label : p.labels) order.push_back(&label);
    std::stable_sort(order.begin(), order.end(),
                     [](const LineLabel* a, const LineLabel* b) { return a->weight > b->weight; });
    svg << "<g font-size=\"11\" fill=\"#1a1a1a\">\n";
    for (const LineLabel* label : order) {
        if (label->energyEv < s.e0 || label->energyEv > s.e1) continue;
        const double x = s.x(label->energyEv);
        const double yOwn = s.y(curveTop(x - 3, x + 3)) - 4;
        const double textLength = kCharWidthPx * static_cast<double>(codePoints(label->text)) + 4;
        for (double shift :
             {0.0, kLabelSpacingPx, -kLabelSpacingPx, 2 * kLabelSpacingPx, -2 * kLabelSpacingPx}) {
            const double labelX = x + shift;
            if (labelX < kLeft + 8 || labelX > kLeft + kPlotW - 8) continue;
            const double base = std::min(yOwn - 8, s.y(curveTop(labelX - 9, labelX + 9)) - 6);
            const Box box{labelX - 6, labelX + 6, base - 13 - textLength, base - 11};
            if (box.y0 < kTop + 2) continue;
            if (std::any_of(taken.begin(), taken.end(),
                            [&](const Box& t) { return t.overlaps(box); }))
                continue;
            taken.push_back(box);
            const char* colour = label->kind == LabelKind::present    ? "#2ca02c"
                                 : label->kind == LabelKind::possible ? "#ff7f0e"
                                                                      : "#7f7f7f";
            svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1\" points=\""
                << num(x) << "," << num(yOwn) << " " << num(x) << "," << num(base - 4) << " "
                << num(labelX) << "," << num(base - 10) << "\"/>\n<text transform=\"translate("
                << num(labelX + 4) << "," << num(base - 13) << ") rotate(-90)\""
                << (label->kind == LabelKind::present ? "" : " fill=\"" + std::string(colour) + "\"")
                << ">"
                << escape(label->text) << "</text>\n";
            break;
        }
    }
    svg << "</g>\n";

    // Legend.
    svg << "<g font-size=\"12\">\n<rect x=\"" << lx - 10 << "\" y=\"" << ly - 6 << "\" width=\""
        << legendWidth << "\" height=\"" << legendHeight
        << "\" fill=\"white\" fill-opacity=\"0.85\" stroke=\"#bbb\"/>\n";
    double row = ly + 6;
    const auto entry = [&](const std::string& style, const std::string& name) {
        svg << "<line x1=\"" << lx << "\" y1=\"" << row << "\" x2=\"" << lx + 28 << "\" y2=\""
            << row << "\" " << style << "/>\n<text x=\"" << lx + 36 << "\" y=\"" << row + 4 << "\">"
            << escape(name) << "</text>\n";
        row += 18;
    };
    entry("stroke=\"#777\" stroke-width=\"1.5\"", "measured");
    if (!p.background.empty())
        entry("stroke=\"#1f77b4\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\"", "background");
    if (!p.fitted.empty()) entry("stroke=\"#d62728\" stroke-width=\"1.5\"", p.fitName);
    if (possibleLines) entry("stroke=\"#ff7f0e\" stroke-width=\"1.5\"", "possible element");
    if (instrumentLines) entry("stroke=\"#7f7f7f\" stroke-width=\"1.5\"", "instrument line");
    svg << "</g>\n</svg>\n";
    return svg.str();
}

void writeSpectrumSvg(const std::string& path, const PlotInput& plot) {
    std::ofstream out(path, std::ios::trunc);
    if (!out) failAt(path, 0, "cannot create the plot file");
    out << renderSpectrumSvg(plot);
    out.flush();
    if (!out) failAt(path, 0, "write error");
}

}  // namespace assay::cli
