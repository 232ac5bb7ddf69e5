// The SVG plot and the text table.
#include <gtest/gtest.h>

#include "cli/output/svg_plot.h"
#include "cli/output/text_table.h"

namespace assay::cli {
namespace {

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

PlotInput onePeak() {
    PlotInput p;
    p.title = "a <b> & c";
    p.counts.assign(200, 10.0f);
    p.counts[100] = 5000.0f;
    p.background.assign(200, 8.0f);
    p.fitted = p.counts;
    p.calibration = {0.0, 20.0};
    return p;
}

TEST(SvgPlot, CrowdedLabelsYieldToStrongerOnes) {
    PlotInput p = onePeak();
    // Appended, not "L" + std::string: that trips GCC 12's false -Wrestrict at -O3.
    const auto name = [](int k) { return std::string("L").append(std::to_string(k)); };
    // Six names on one line: five positions near it, so the weakest is left out.
    for (int k = 0; k < 6; ++k) p.labels.push_back({26, name(k), 2000.0, 1.0 / (k + 1)});
    p.labels.push_back({26, "outside", 99000.0, 1.0});
    const std::string svg = renderSpectrumSvg(p);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(countOf(svg, std::string(">").append(name(k)).append("</text>")), 1u) << k;
    EXPECT_EQ(countOf(svg, ">L5</text>"), 0u);
    EXPECT_EQ(countOf(svg, ">outside<"), 0u);
    EXPECT_NE(svg.find(">a &lt;b&gt; &amp; c</text>"), std::string::npos);
    EXPECT_EQ(countOf(svg, "<polyline fill=\"none\" stroke=\"#"),
              3u + 5u);  // three curves, five leaders
}

TEST(SvgPlot, WithoutFitOrBackgroundDrawsTheSpectrumOnly) {
    PlotInput p = onePeak();
    p.background.clear();
    p.fitted.clear();
    const std::string svg = renderSpectrumSvg(p);
    EXPECT_EQ(countOf(svg, "<polyline"), 1u);
    EXPECT_EQ(countOf(svg, ">background<"), 0u);
    EXPECT_NE(svg.find(">10k</text>"), std::string::npos);  // decades up to above the peak
}

TEST(TextTable, AlignsColumnsByDisplayWidth) {
    TextTable t;
    t.addColumn("El", TextTable::Align::Left);
    t.addColumn("± %", TextTable::Align::Right);
    t.addRow({"Fe", "1.5"});
    t.addRow({"Mo", "12.25"});
    EXPECT_EQ(t.render(""), "El    ± %\n---------\nFe    1.5\nMo  12.25\n");
    EXPECT_EQ(csvRow({"a,b", "say \"hi\"", "plain"}), "\"a,b\",\"say \"\"hi\"\"\",plain\n");
}

}  // namespace
}  // namespace assay::cli
