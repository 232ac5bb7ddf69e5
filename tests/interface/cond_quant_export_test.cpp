// condQuant through the shared library's C entry point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "assaycore.h"
#include "interface/condition_arrays.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Case {
    int index;
    float value;
    int32_t code;
};

TEST(CondQuantExport, EveryCheckReturnsItsCode) {
    const Case cases[] = {
        {0, 0.99f, -100},  {0, 104.0f, -100}, {0, kNaN, -100},   {0, -5.0f, -100},
        {0, 3e9f, -100},   {0, 103.5f, 0},    {0, 26.9f, 0},     {1, 0.0f, -101},
        {1, kNaN, -101},   {1, 1e6f, 0},      {2, 0.0f, -102},   {2, 90.0f, 0},
        {2, 90.01f, -102}, {3, 0.0f, -103},   {3, 90.0f, 0},     {3, kNaN, -103},
        {4, -0.01f, -104}, {4, 0.0f, 0},      {5, 103.5f, -105}, {5, -0.5f, -105},
        {5, 103.0f, 0},    {5, 0.5f, 0},      {6, -1.0f, -106},  {7, 0.0f, 0},
        {7, 90.0f, 0},     {7, -0.1f, -107},  {8, 90.5f, -108},  {8, 0.0f, 0},
        {9, 0.0f, -109},   {9, kNaN, -109},   {10, kNaN, 0},     {10, 5.9f, 0},
        {10, -3.0f, 0},    {11, -1.0f, -111}, {12, kNaN, -112},  {13, kNaN, 0},
        {13, 1.7f, 0},     {14, -1.0f, -114}, {14, 0.0f, 0},     {15, -1.0f, -115},
        {15, kNaN, -115},  {15, 0.0f, 0},
    };
    for (const Case& c : cases) {
        auto values = assay::testing::validConditions();
        values[static_cast<std::size_t>(c.index)] = c.value;
        EXPECT_EQ(condQuant(values.data()), c.code) << "index " << c.index << " value " << c.value;
    }
}

TEST(CondQuantExport, TheFirstFailingCheckWins) {
    auto values = assay::testing::validConditions();
    values[1] = 0.0f;
    values[9] = 0.0f;
    EXPECT_EQ(condQuant(values.data()), -101);
    values[5] = 0.5f;
    values[6] = -1.0f;
    values[1] = 30.0f;
    EXPECT_EQ(condQuant(values.data()), -106);  // tested even without a filter
}

TEST(CondQuantExport, VersionIsNine) {
    int32_t version = 0;
    EXPECT_EQ(verQuant(&version), 0);
    EXPECT_EQ(version, 9);
}

}  // namespace
