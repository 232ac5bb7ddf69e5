#include "interface/export_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace assay {
namespace {

TEST(ExportGuard, EveryFailureBecomesItsFamilyCode) {
    const FailureCodes codes = failureCodesOf(300);
    EXPECT_EQ(guardedExport(codes, [] { return 7; }), 7);
    EXPECT_EQ(guardedExport(codes, []() -> int { throw TextError("interp: Bad xa input"); }), -399);
    EXPECT_EQ(guardedExport(codes, []() -> int { throw DataFileError("XrayXsectTable: x"); }), -397);
    EXPECT_EQ(guardedExport(codes, []() -> int { throw std::bad_alloc(); }), -398);
    EXPECT_EQ(guardedExport(codes, []() -> int { throw 42; }), -399);
    EXPECT_EQ(guardedExport(codes, []() -> int { throw std::logic_error("x"); }), -399);
    EXPECT_EQ(guardedExport(codes,
                          [] {
                              std::vector<int> v;
                              return v.at(3);
                          }),
              -399);
}

}  // namespace
}  // namespace assay
