#include "quant/standards_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace assay {
namespace {

struct Input {
    std::vector<std::int32_t> z{26, 24, 8};
    std::vector<float> fractions{0.7f, 0.2f, 0.1f};
    std::vector<float> coefficients{1.2f, 0.9f, 0.0f};
    std::vector<float> uncertainties{0.01f, 0.02f, 1.0f};
    std::int32_t count = 3;
    std::int32_t version = 9;

    std::int32_t registerIn(std::vector<StandardRecord>& store) const {
        return registerStandard(store, count, z.data(), fractions.data(), coefficients.data(),
                                uncertainties.data(), version);
    }
};

TEST(RegisterStandard, KeepsElementsWithFractionAndCoefficient) {
    std::vector<StandardRecord> store;
    ASSERT_EQ(Input{}.registerIn(store), 0);
    ASSERT_EQ(store.size(), 1u);
    ASSERT_EQ(store[0].elements.size(), 2u);  // oxygen has no coefficient
    EXPECT_EQ(store[0].elements[1].z, 24);
    EXPECT_EQ(store[0].coefficients[0], 1.2f);

    Input zeros;
    zeros.fractions = {0.0f, 0.0f, 0.0f};
    ASSERT_EQ(zeros.registerIn(store), 0);
    ASSERT_EQ(store.size(), 2u);
    EXPECT_TRUE(store[1].elements.empty());
}

TEST(RegisterStandard, ChecksInOrderAndStoresNothingOnFailure) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        void (*change)(Input&, float, float);
        std::int32_t code;
    };
    const Case cases[] = {
        {"version -1 with n 0",
         [](Input& in, float, float) {
             in.version = -1;
             in.count = 0;
         },
         -406},
        {"n 0", [](Input& in, float, float) { in.count = 0; }, -401},
        {"Z 0", [](Input& in, float, float) { in.z[1] = 0; }, -402},
        {"Z 104", [](Input& in, float, float) { in.z[2] = 104; }, -402},
        {"fraction 1.5", [](Input& in, float, float) { in.fractions[0] = 1.5f; }, -403},
        {"fraction NaN", [](Input& in, float n, float) { in.fractions[2] = n; }, -403},
        {"coefficient -1", [](Input& in, float, float) { in.coefficients[1] = -1.0f; }, -404},
        {"coefficient NaN", [](Input& in, float n, float) { in.coefficients[0] = n; }, -404},
        {"coefficient inf", [](Input& in, float, float i) { in.coefficients[0] = i; }, -404},
        {"uncertainty 1.1", [](Input& in, float, float) { in.uncertainties[2] = 1.1f; }, -405},
        {"uncertainty NaN", [](Input& in, float n, float) { in.uncertainties[0] = n; }, -405},
        // The first element's problem wins over a later element's.
        {"bad fraction before bad Z",
         [](Input& in, float, float) {
             in.fractions[0] = -1.0f;
             in.z[2] = 0;
         },
         -403},
    };
    for (const Case& c : cases) {
        Input in;
        c.change(in, nan, inf);
        std::vector<StandardRecord> store;
        EXPECT_EQ(in.registerIn(store), c.code) << c.what;
        EXPECT_TRUE(store.empty()) << c.what;
    }
}

}  // namespace
}  // namespace assay
