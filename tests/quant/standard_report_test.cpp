#include "quant/standard_report.h"

#include <gtest/gtest.h>

#include <sstream>

namespace assay {
namespace {

TEST(StandardReport, IronWithUnidentifiedOxygen) {
    std::ostringstream out;
    printStandardReport(out, {26, 8}, {0.7f, 0.3f}, 1, {1.234f}, {0.0001f});
    EXPECT_EQ(out.str(),
              "Std Fit Result:\n"
              "   Fe   percent       70   coeff 1.234   rsd 0.008104\n"
              "    O   percent       30                            \n"
              "sums    observed 70    matrix 30    total 100\n");
    EXPECT_EQ(out.precision(), 4);
}

TEST(StandardReport, PercentagesAndSumsAreFormedInDouble) {
    // 0.10125f times 100 in float rounds to 10.1249..., printed "10.12".
    std::ostringstream out;
    printStandardReport(out, {24, 26, 8}, {0.10125f, 0.63215f, 0.26660f}, 2, {1.0f, 1.0f},
                        {0.0f, 0.0f});
    EXPECT_EQ(out.str(),
              "Std Fit Result:\n"
              "   Cr   percent    10.13   coeff 1   rsd 0\n"
              "   Fe   percent    63.21   coeff 1   rsd 0\n"
              "    O   percent    26.66                            \n"
              "sums    observed 73.34    matrix 26.66    total 100\n");
}

}  // namespace
}  // namespace assay
