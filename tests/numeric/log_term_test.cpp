// The secondary-fluorescence sums' ln(1 + x) / x against libm's log1p, over
// every scale the attenuation ratios take and across its switch to the series.
#include "numeric/log_term.h"

#include <gtest/gtest.h>

#include <cmath>

namespace assay {
namespace {

TEST(LogTermFast, AgreesWithLog1pToTwelveDigits) {
    EXPECT_EQ(logTermFast(0.0), 1.0);
    double worst = 0.0;
    for (double decade = -12.0; decade < 300.0; decade += 0.0137) {
        const double x = std::pow(10.0, decade);
        const double want = std::log1p(x) / x;
        worst = std::max(worst, std::abs(logTermFast(x) - want) / want);
    }
    EXPECT_LT(worst, 2e-12);
    for (double x : {0.99999e-4, 1e-4, 1.00001e-4, 0.41421356, 0.41421357, 1.0, 3.0})
        EXPECT_NEAR(logTermFast(x), std::log1p(x) / x, 2e-12) << x;
}

}  // namespace
}  // namespace assay
