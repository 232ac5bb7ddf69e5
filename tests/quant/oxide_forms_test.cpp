#include "quant/oxide_forms.h"

#include <gtest/gtest.h>

#include "atomic/element.h"

namespace assay {
namespace {

TEST(OxideForms, FormulasReadAndWriteBothWays) {
    struct Case {
        const char* formula;
        OxideForm form;
    };
    const Case cases[] = {{"SiO2", {14, 1, 2}},  {"Fe2O3", {26, 2, 3}}, {"FeO", {26, 1, 1}},
                          {"MnO2", {25, 1, 2}},  {"U3O8", {92, 3, 8}},  {"K2O", {19, 2, 1}},
                          {"P2O5", {15, 2, 5}}};
    for (const Case& c : cases) {
        const auto parsed = parseOxideFormula(c.formula);
        ASSERT_TRUE(parsed.has_value()) << c.formula;
        EXPECT_EQ(parsed->z, c.form.z) << c.formula;
        EXPECT_EQ(parsed->cations, c.form.cations) << c.formula;
        EXPECT_EQ(parsed->oxygens, c.form.oxygens) << c.formula;
        EXPECT_EQ(oxideFormula(c.form), c.formula);
    }
    EXPECT_EQ(parseOxideFormula("Fe1O1")->cations, 1);
    for (const char* bad : {"", "fe2o3", "Fe2", "Xx2O3", "O2", "Fe2O3x", "Fe0O", "Fe2O100",
                            "Fe02O3", "FeCl3", "Fe2 O3"})
        EXPECT_FALSE(parseOxideFormula(bad).has_value()) << bad;
}

TEST(OxideForms, DefaultsFollowTheReportingConvention) {
    EXPECT_EQ(oxideFormula(*defaultOxideForm(26)), "Fe2O3");  // total iron as ferric
    EXPECT_EQ(oxideFormula(*defaultOxideForm(13)), "Al2O3");
    EXPECT_EQ(oxideFormula(*defaultOxideForm(11)), "Na2O");
    EXPECT_FALSE(defaultOxideForm(17).has_value());  // chlorine: reported as the element
    EXPECT_FALSE(defaultOxideForm(8).has_value());
    EXPECT_DOUBLE_EQ(oxygenPerCation(*defaultOxideForm(13)), 1.5);
}

TEST(OxideForms, OxideFractionAddsTheBoundOxygen) {
    // Pure quartz: the Si share A(Si) / (A(Si) + 2 * 15.999) is all of the oxide.
    const double si = Element(14).atomicWeight();
    EXPECT_NEAR(oxideFraction(si / (si + 2.0 * 15.999), {14, 1, 2}), 1.0, 1e-12);
    // The same iron as FeO or Fe2O3: 1 + 15.999 / A or 1 + 1.5 * 15.999 / A.
    const double fe = Element(26).atomicWeight();
    EXPECT_NEAR(oxideFraction(0.5, {26, 1, 1}), 0.5 * (1.0 + 15.999 / fe), 1e-12);
    EXPECT_NEAR(oxideFraction(0.5, {26, 2, 3}), 0.5 * (1.0 + 1.5 * 15.999 / fe), 1e-12);
    EXPECT_EQ(oxideFraction(0.5, {101, 1, 1}), 0.0);  // no atomic weight in the data
}

}  // namespace
}  // namespace assay
