#include "atomic/element.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text_error_message.h"

namespace assay {
namespace {

TEST(Element, AtomicNumberRangeIsOneTo103) {
    EXPECT_EQ(Element(1).z, 1);
    EXPECT_EQ(Element(103).z, 103);
    EXPECT_EQ(Element().z, 1);
    for (int bad : {0, 104, -5}) {
        EXPECT_EQ(testing::textErrorOf([&] { Element e(bad); }), "Atomic number <1 or >103") << bad;
    }
}

TEST(Element, SymbolMustMatchExactly) {
    EXPECT_EQ(Element(std::string("Fe")).z, 26);
    for (const char* bad : {"fe", "FE", "Fe ", "", " ", "Xx"}) {
        EXPECT_EQ(testing::textErrorOf([&] { Element e{std::string(bad)}; }),
                  "Atomic symbol invalid")
            << '"' << bad << '"';
    }
}

TEST(Element, EverySymbolRoundTrips) {
    for (int z = 1; z <= kMaxAtomicNumber; ++z) {
        EXPECT_EQ(Element(Element(z).symbol()).z, z);
    }
}

TEST(Element, TableValues) {
    EXPECT_EQ(Element(26).symbol(), "Fe");
    EXPECT_EQ(Element(103).symbol(), "Lr");
    EXPECT_EQ(Element().symbol(), "H");
    EXPECT_EQ(elementSymbols[0], " ");
    EXPECT_EQ(Element(14).atomicWeight(), 28.0855f);
    EXPECT_EQ(Element(14).density(), 2.32f);
    EXPECT_EQ(Element(101).atomicWeight(), 0.0f);
    EXPECT_EQ(Element(85).density(), 0.0f);
    EXPECT_EQ(Element(100).atomicWeight(), 257.095f);
    EXPECT_EQ(Element(92).density(), 18.92f);
}

}  // namespace
}  // namespace assay
