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

}  // namespace
}  // namespace assay
