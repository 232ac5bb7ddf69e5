// Element lists typed on the command line.
#include "cli/analysis/composition.h"

#include <gtest/gtest.h>

#include "formats/input_error.h"
#include "input_error_of.h"

namespace assay::cli {

using namespace assay::formats;
namespace {

TEST(Composition, ReadsSymbolsInAnyCaseWithBlanks) {
    const auto c =
        parseComposition("Fe=0.70, cr = 0.18,NI=0.12", "--composition", FractionRule::AboveZero);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].z, 26);
    EXPECT_DOUBLE_EQ(c[0].value, 0.70);
    EXPECT_EQ(c[1].z, 24);
    EXPECT_EQ(c[2].z, 28);
    EXPECT_EQ(parseElementList("Fe,Cr,Ni", "--analytes"), (std::vector<int>{26, 24, 28}));
    const auto zero = parseComposition("Fe=0.9,Cu=0", "--composition", FractionRule::ZeroOrAbove);
    EXPECT_EQ(zero[1].value, 0.0);
}

// A certificate's rounding past 1 (up to 1e-3) is scaled away; a sum below 1 stays.
TEST(Composition, RoundingPastOneIsNormalised) {
    const auto c = parseComposition("Fe=0.70002,Cr=0.18,Ni=0.12", "--composition",
                                    FractionRule::AboveZero);
    EXPECT_NEAR(c[0].value + c[1].value + c[2].value, 1.0, 1e-12);
    EXPECT_NEAR(c[1].value, 0.18 / 1.00002, 1e-12);
    const auto below = parseComposition("Fe=0.7,Cr=0.18", "--composition", FractionRule::AboveZero);
    EXPECT_DOUBLE_EQ(below[0].value, 0.7);
}

TEST(Composition, BadEntriesNameTheOptionAndTheEntry) {
    struct Case {
        const char* text;
        FractionRule rule;
        const char* message;
    };
    const Case cases[] = {
        {"Xx=0.1", FractionRule::AboveZero, "--composition: unknown element symbol 'Xx'"},
        {"Fe=70", FractionRule::AboveZero,
         "--composition: the mass fraction of Fe is 70; give mass fractions above 0"},
        {"Fe=-0.1", FractionRule::ZeroOrAbove, "--composition: the mass fraction of Fe is -0.1"},
        {"Fe=0", FractionRule::AboveZero, "--composition: the mass fraction of Fe is 0"},
        {"Fe=0", FractionRule::ZeroOrAbove, "--composition: the mass fractions add up to 0"},
        {"Fe=nan", FractionRule::AboveZero, "--composition: 'nan' for Fe is not a number"},
        {"Fe=abc", FractionRule::AboveZero, "--composition: 'abc' for Fe is not a number"},
        {"Fe", FractionRule::AboveZero, "--composition: 'Fe' needs a value, as in Fe=0.70"},
        {"Fe=0.5,fe=0.2", FractionRule::AboveZero, "--composition: Fe is listed twice"},
        {"Fe=0.7,Cr=0.5", FractionRule::AboveZero,
         "--composition: the mass fractions add up to 1.2, more than 1"},
        {"Fe=0.7,,Cr=0.1", FractionRule::AboveZero, "--composition: empty entry"},
        // Values just beyond a limit keep the digits that show it.
        {"Fe=1.0011", FractionRule::AboveZero,
         "--composition: the mass fraction of Fe is 1.0011; give mass fractions above 0"},
        {"Fe=0.5006,Cr=0.5006", FractionRule::AboveZero,
         "--composition: the mass fractions add up to 1.0012, more than 1"},
        {"Fe=1e400", FractionRule::AboveZero, "--composition: '1e400' for Fe is too large"},
        {"  ", FractionRule::AboveZero, "--composition: no elements given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string message =
            errorOf([&] { parseComposition(c.text, "--composition", c.rule); });
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
    EXPECT_EQ(errorOf([] { parseElementList("Fe,Qq", "--analytes"); }),
              "--analytes: unknown element symbol 'Qq'");
    EXPECT_EQ(errorOf([] { parseElementList("Fe,Cr,Fe", "--analytes"); }),
              "--analytes: Fe is listed twice");
}

TEST(Composition, OxygenRatiosBelongToAnalytes) {
    const auto r = parseOxygenRatios("Si=2,Al=1.5", "--oxygen", {14, 13});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].z, 13);
    EXPECT_DOUBLE_EQ(r[1].value, 1.5);
    EXPECT_EQ(errorOf([] { parseOxygenRatios("Ca=1", "--oxygen", {14}); }),
              "--oxygen: Ca is not among the analytes");
    EXPECT_EQ(errorOf([] { parseOxygenRatios("Si=-2", "--oxygen", {14}); }),
              "--oxygen: the oxygen ratio of Si cannot be negative");
}

}  // namespace
}  // namespace assay::cli
