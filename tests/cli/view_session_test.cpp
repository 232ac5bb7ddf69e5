// What the viewer's page gets from assay view: the engine's answers as JSON,
// on a measured soil, and the page's mistakes named for it.
#include "cli/view/view_session.h"

#include <gtest/gtest.h>

#include <string>

namespace assay::cli {
namespace {

ViewSession& soil() {
    static ViewSession session({ASSAY_TEST_DATA "/profiles/rh-50kv-sdd.toml",
                                {ASSAY_TEST_DATA "/spectra/soil-srm2586.msa"},
                                {}});
    return session;
}

std::vector<std::string> symbols(const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const nlohmann::json& e : list) out.push_back(e.at("symbol"));
    return out;
}

bool holds(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

TEST(ViewSession, CandidatesAtAPeakRankItsElementFirst) {
    // Fe K-L3 at 6.40 keV, Ca K-L3 at 3.69 keV, Pb L3-M5 at 10.55 keV (xraylib).
    for (const auto& [energy, expected] : {std::pair{6400.0, "Fe"}, {3691.0, "Ca"}, {10551.0, "Pb"}}) {
        const nlohmann::json c = soil().candidates(energy, 0).at("candidates");
        ASSERT_FALSE(c.empty()) << energy;
        EXPECT_EQ(c.at(0).at("symbol"), expected) << energy;
        EXPECT_LE(c.size(), 12u);
    }
}

TEST(ViewSession, ExcludingAnElementRefitsWithoutIt) {
    const nlohmann::json plain = soil().identify({{"spectrum", 0}});
    EXPECT_TRUE(holds(symbols(plain.at("elements")), "Zr"));
    EXPECT_EQ(plain.at("fitted").size(), plain.at("background").size());
    const nlohmann::json without = soil().identify({{"spectrum", 0}, {"exclude", {"Zr"}}});
    EXPECT_FALSE(holds(symbols(without.at("elements")), "Zr"));
    EXPECT_TRUE(holds(symbols(without.at("elements")), "Fe"));
}

TEST(ViewSession, LinesAndQuantities) {
    const nlohmann::json fe = soil().lines(26);
    EXPECT_EQ(fe.at("lines").at(0).at("name"), "K-L3");
    const nlohmann::json q = soil().quantify({{"spectrum", 0}, {"analytes", {"Fe", "Ca"}}});
    EXPECT_TRUE(q.at("standardless").get<bool>());
    EXPECT_NEAR(q.at("analytes").at(0).at("fraction").get<double>() +
                    q.at("analytes").at(1).at("fraction").get<double>(),
                1.0, 1e-4);
}

TEST(ViewSession, ThePagesMistakesAreNamed) {
    const struct {
        nlohmann::json body;
        const char* named;
    } cases[] = {
        {{{"spectrum", 3}}, "spectrum 3 is not one of the 1"},
        {{{"spectrum", "x"}}, "spectrum \"x\""},
        {{{"expect", {"Xx"}}}, "\"Xx\" is not an element"},
        {{{"expect", "Fe"}}, "expect must be a list"},
        {{{"expect", {"Fe"}}, {"exclude", {"Fe"}}}, "both expected and excluded: Fe"},
    };
    for (const auto& c : cases) {
        try {
            soil().identify(c.body);
            ADD_FAILURE() << c.body.dump() << " was taken";
        } catch (const ViewRequestError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(soil().quantify({{"analytes", {"Fe", "Fe"}}}), ViewRequestError);
    EXPECT_THROW(soil().candidates(-5.0, 0), ViewRequestError);
}

}  // namespace
}  // namespace assay::cli
