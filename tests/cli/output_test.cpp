// The SVG plot, the text table and the words of identification verdicts.
#include <gtest/gtest.h>

#include "cli/analysis/identification_text.h"
#include "cli/analysis/line_labels.h"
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

// A loser of two explanations of one peak names the line that lost and the
// line that won it: the pairs identification meets on real spectra.
TEST(IdentificationText, ExplainedLineNamesBothLines) {
    const struct {
        int loser, winner;
        float lineEv;
        const char* text;
    } cases[] = {
        {63, 25, 5846.0f, "L-alpha explained by Mn K-alpha"},
        {33, 72, 10544.0f, "K-alpha explained by Hf L-gamma"},
        {20, 50, 3692.0f, "K-alpha explained by Sn L-beta"},
        {24, 23, 5415.0f, "K-alpha explained by V K-beta"},
    };
    for (const auto& c : cases) {
        ElementVerdict v;
        v.z = c.loser;
        v.reason = DoubtReason::explainedByOtherLine;
        v.lineEv = c.lineEv;
        v.explainedByZ = c.winner;
        EXPECT_EQ(reasonText(v, {}), c.text);
    }
    EXPECT_EQ(lineWordsNear(26, 7058.0), "K-beta");
    EXPECT_EQ(lineWordsNear(0, 7058.0), "");
}

}  // namespace
}  // namespace assay::cli
