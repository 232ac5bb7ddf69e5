#include "numeric/interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/text_error_message.h"

namespace assay {
namespace {

TEST(Interp, DescendingTableMatchesItsReverse) {
    const float up[] = {1, 2, 4, 8};
    const float upY[] = {10, 20, 0, -8};
    const float down[] = {8, 4, 2, 1};
    const float downY[] = {-8, 0, 20, 10};
    for (float x : {-3.0f, 1.0f, 1.5f, 2.0f, 3.0f, 7.9f, 8.0f, 12.0f}) {
        EXPECT_FLOAT_EQ(interp(x, up, upY, 4), interp(x, down, downY, 4)) << x;
    }
    EXPECT_FLOAT_EQ(interp(3.0f, up, upY, 4), 10.0f);
}

TEST(Interp, ExtrapolatesAlongEndIntervals) {
    const float xa[] = {0, 1, 2};
    const float ya[] = {0, 1, 3};
    EXPECT_FLOAT_EQ(interp(-1.0f, xa, ya, 3), -1.0f);
    EXPECT_FLOAT_EQ(interp(4.0f, xa, ya, 3), 7.0f);
}

TEST(Interp, RepeatedOrSinglePointAbscissaeThrow) {
    const float xa[] = {1, 1, 2};
    const float ya[] = {0, 1, 2};
    EXPECT_EQ(testing::textErrorOf([&] { interp(0.5f, xa, ya, 1); }), "interp: Bad xa input");
    EXPECT_EQ(testing::textErrorOf([&] { interp(0.5f, xa, ya, 2); }), "interp: Bad xa input");
    EXPECT_EQ(testing::textErrorOf([&] { interp(0.5f, xa, ya, 0); }), "interp: Bad xa input");
    EXPECT_FLOAT_EQ(interp(1.5f, xa, ya, 3), 1.5f);
}

TEST(Splint, DegenerateTables) {
    const std::vector<float> empty;
    EXPECT_EQ(Splint(empty, empty, empty, 3.0f), 0.0f);
    const std::vector<float> one{2.0f}, oneY{5.0f}, oneD{7.0f};
    EXPECT_EQ(Splint(one, oneY, oneD, -100.0f), 5.0f);
    const std::vector<float> dup{1, 1}, dupY{1, 2}, dupD{0, 0};
    EXPECT_EQ(testing::textErrorOf([&] { Splint(dup, dupY, dupD, 1.0f); }),
              "Splint: Zero input interval");
}

TEST(Splint, KnotsAndLinearLimit) {
    const std::vector<float> xa{0, 1, 3, 4}, ya{1, 2, -1, 5}, y2{0.5f, -2, 3, 0};
    for (std::size_t k = 0; k < xa.size(); ++k) EXPECT_FLOAT_EQ(Splint(xa, ya, y2, xa[k]), ya[k]);
    const std::vector<float> zero(4, 0.0f);
    EXPECT_FLOAT_EQ(Splint(xa, ya, zero, 2.0f), 0.5f);
    EXPECT_FLOAT_EQ(Splint(xa, ya, zero, 5.0f), 11.0f);  // end interval extended
    // Curvature: the cubic term of one interval, value at its midpoint.
    const std::vector<float> x2{0, 2}, y0{0, 0}, d2{1, 1};
    EXPECT_FLOAT_EQ(Splint(x2, y0, d2, 1.0f), -0.5f);
}

TEST(NearestIndex, TiesGoToTheSmallerAbscissa) {
    const std::vector<float> up{0, 2, 4, 6};
    const std::vector<float> down{6, 4, 2, 0};
    EXPECT_EQ(nearestIndex(up, 3.0f), 1);
    EXPECT_EQ(nearestIndex(down, 3.0f), 2);  // the entry 2 in either order
    EXPECT_EQ(nearestIndex(up, 3.1f), 2);
    EXPECT_EQ(nearestIndex(up, -5.0f), 0);
    EXPECT_EQ(nearestIndex(up, 50.0f), 3);
    EXPECT_EQ(nearestIndex(down, 50.0f), 0);
    EXPECT_EQ(nearestIndex(std::vector<float>{}, 1.0f), 0);
    EXPECT_EQ(nearestIndex(std::vector<float>{9.0f}, 1.0f), 0);
}

// A log-log table with one edge at 1000 eV: below it ln value 1, above it 3.
struct EdgeTable {
    float edgeLn = static_cast<float>(std::log(1000.0));
    std::vector<float> lnE{static_cast<float>(std::log(100.0)), edgeLn, edgeLn,
                           static_cast<float>(std::log(10000.0))};
    std::vector<float> lnV{1, 1, 3, 3};
    std::vector<float> d2{0, 0, 0, 0};
};

TEST(LogSplint, EdgeEnergyReadsBelowAndJustAboveReadsAbove) {
    EdgeTable t;
    EXPECT_FLOAT_EQ(logSplint(t.lnE, t.lnV, t.d2, 1000.0f), std::exp(1.0f));
    EXPECT_FLOAT_EQ(logSplint(t.lnE, t.lnV, t.d2, 1000.1f), std::exp(3.0f));
    EXPECT_FLOAT_EQ(logSplint(t.lnE, t.lnV, t.d2, 999.9f), std::exp(1.0f));
    EXPECT_FLOAT_EQ(logSplint(t.lnE, t.lnV, t.d2, 100.0f), std::exp(1.0f));
}

TEST(LogSplint, NonPositiveEnergyAndEmptyTableGiveZero) {
    EdgeTable t;
    EXPECT_EQ(logSplint(t.lnE, t.lnV, t.d2, 0.0f), 0.0f);
    EXPECT_EQ(logSplint(t.lnE, t.lnV, t.d2, -3.0f), 0.0f);
    const std::vector<float> empty;
    EXPECT_EQ(logSplint(empty, empty, empty, 500.0f), 0.0f);
}

}  // namespace
}  // namespace assay
