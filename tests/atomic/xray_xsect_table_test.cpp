#include "atomic/xray_xsect_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "atomic/atomic_database.h"
#include "base/text_error.h"

namespace assay {
namespace {

// Builds cross-section files byte by byte so that each damage can be placed exactly.
class FileBytes {
  public:
    void i32(std::int32_t v) { raw(&v, 4); }
    void i64(std::int64_t v) { raw(&v, 8); }
    void f32(float v) { raw(&v, 4); }
    std::size_t size() const { return bytes_.size(); }
    void patchI64(std::size_t at, std::int64_t v) { std::memcpy(&bytes_[at], &v, 8); }
    void patchI32(std::size_t at, std::int32_t v) { std::memcpy(&bytes_[at], &v, 4); }
    void truncate(std::size_t n) { bytes_.resize(n); }
    std::span<const unsigned char> bytes() const { return bytes_; }
    std::string write(const std::string& name) const {
        const auto path = std::filesystem::path(::testing::TempDir()) / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes_.data()),
                  static_cast<std::streamsize>(bytes_.size()));
        return path.string();
    }

  private:
    void raw(const void* p, std::size_t n) {  // the test machine is little-endian
        const auto* b = static_cast<const unsigned char*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<unsigned char> bytes_;
};

// Scatter: ln s1 = 2, ln s2 = 1 everywhere. Photo: an edge at 1000 eV, ln tau
// 3 below and 5 above (a jump of e^2).
const float kLnEdge = static_cast<float>(std::log(1000.0));
const std::vector<float> kPhotoLnE{static_cast<float>(std::log(100.0)), kLnEdge, kLnEdge,
                                   static_cast<float>(std::log(1e5))};
const std::vector<float> kPhotoLnTau{3, 3, 5, 5};

void writeBlock(FileBytes& f) {
    f.i32(2);
    for (double e : {100.0, 1e5}) {
        f.f32(static_cast<float>(std::log(e)));
        f.f32(2);
        f.f32(0);
        f.f32(1);
        f.f32(0);
    }
    f.i32(4);
    for (std::size_t k = 0; k < 4; ++k) {
        f.f32(kPhotoLnE[k]);
        f.f32(kPhotoLnTau[k]);
        f.f32(0);
    }
}

// A file with maxZ records; every element shares one block. positionAsRelative
// stores the block offset in the relative field instead of the position field.
FileBytes fileWithMaxZ(int maxZ, bool positionAsRelative = false) {
    FileBytes f;
    f.i32(maxZ);
    const std::int64_t blockAt = 4 + 24 * static_cast<std::int64_t>(maxZ + 1);
    for (int k = 0; k <= maxZ; ++k) {
        f.i32(positionAsRelative ? static_cast<std::int32_t>(blockAt) : 0);
        f.i32(0);
        f.i64(positionAsRelative ? 0 : blockAt);
        f.i32(0);
        f.i32(0);
    }
    writeBlock(f);
    return f;
}

std::vector<float> values(std::span<const float> column) {
    return {column.begin(), column.end()};
}

std::string failureOf(int z, const std::string& path) {
    try {
        XrayXsectTable t(Element(z), path);
    } catch (const DataFileError& e) {
        return e.what();
    }
    return "loaded";
}

TEST(XrayXsectTableFile, LoadsEveryElementUpToMaxZ) {
    const std::string path = fileWithMaxZ(92).write("maxz92.dat");
    EXPECT_EQ(failureOf(1, path), "loaded");
    EXPECT_EQ(failureOf(92, path), "loaded");
    EXPECT_EQ(failureOf(93, path), "XrayXsectTable: element not in database");
    XrayXsectTable t(Element(26), path);
    EXPECT_EQ(t.element.z, 26);
    EXPECT_EQ(t.scatterPointCount, 2);
    EXPECT_EQ(t.photoPointCount, 4);
    EXPECT_EQ(values(t.photoLnEnergy), kPhotoLnE);
}

TEST(XrayXsectTableFile, AbsoluteAndRelativeOffsetsReachTheSameBlock) {
    XrayXsectTable a(Element(5), fileWithMaxZ(10, false).write("abs.dat"));
    XrayXsectTable b(Element(5), fileWithMaxZ(10, true).write("rel.dat"));
    EXPECT_EQ(values(a.photoLnXsect), values(b.photoLnXsect));
    EXPECT_EQ(values(a.incoherentLnXsect), values(b.incoherentLnXsect));
}

// The whole file is checked when it is read, so damage in the block every
// element shares is reported for the first element, H, whatever is asked for.
TEST(XrayXsectTableFile, DamagedFilesGiveTheirMessages) {
    const std::string noDataFe = "XrayXsectTable: no data in file xrayxsct.dat for element Fe";
    const std::string noDataH = "XrayXsectTable: no data in file xrayxsct.dat for element H";
    const std::size_t feRecord = 4 + 24 * 26;
    const std::size_t blockAt = 4 + 24 * 31;

    FileBytes empty;
    FileBytes threeBytes;
    threeBytes.i32(0);
    threeBytes.truncate(3);
    FileBytes shortTable = fileWithMaxZ(30);
    shortTable.truncate(4 + 24 * 10);
    FileBytes hugeMaxZ = fileWithMaxZ(30);
    hugeMaxZ.patchI32(0, std::numeric_limits<std::int32_t>::max());
    FileBytes negativeMaxZ = fileWithMaxZ(30);
    negativeMaxZ.patchI32(0, -1);
    FileBytes pastEnd = fileWithMaxZ(30);
    pastEnd.patchI64(feRecord + 8, 1 << 20);
    FileBytes hugePosition = fileWithMaxZ(30);
    hugePosition.patchI64(feRecord + 8, std::numeric_limits<std::int64_t>::max());
    FileBytes negativePosition = fileWithMaxZ(30);
    negativePosition.patchI64(feRecord + 8, -8);
    FileBytes cutBlock = fileWithMaxZ(30);
    cutBlock.truncate(cutBlock.size() - 5);
    FileBytes negativeCount = fileWithMaxZ(30);
    negativeCount.patchI32(blockAt, -1);
    FileBytes hugeCount = fileWithMaxZ(30);
    hugeCount.patchI32(blockAt, std::numeric_limits<std::int32_t>::max());
    FileBytes hugePhotoCount = fileWithMaxZ(30);
    hugePhotoCount.patchI32(blockAt + 4 + 40, 1 << 28);

    const struct {
        const char* name;
        const FileBytes& file;
        std::string message;
    } cases[] = {
        {"empty", empty, "XrayXsectTable: error reading file xrayxsct.dat (maxZ)"},
        {"three bytes", threeBytes, "XrayXsectTable: error reading file xrayxsct.dat (maxZ)"},
        {"short table", shortTable, "XrayXsectTable: error reading file xrayxsct.dat (pointers)"},
        {"huge maxZ", hugeMaxZ, "XrayXsectTable: error reading file xrayxsct.dat (pointers)"},
        {"negative maxZ", negativeMaxZ, "XrayXsectTable: element not in database"},
        {"position past end", pastEnd, noDataFe},
        {"huge position", hugePosition, noDataFe},
        {"negative position", negativePosition, noDataFe},
        {"cut block", cutBlock, noDataH},
        {"negative count", negativeCount, noDataH},
        {"huge count", hugeCount, noDataH},
        {"huge photo count", hugePhotoCount, noDataH},
    };
    int k = 0;
    for (const auto& c : cases) {
        const std::string path = c.file.write("damaged" + std::to_string(k++) + ".dat");
        EXPECT_EQ(failureOf(26, path), c.message) << c.name;
        EXPECT_EQ(failureOf(1, path), c.message) << c.name << ", asking for H";
    }
    EXPECT_EQ(failureOf(26, "/nonexistent/xrayxsct.dat"),
              "XrayXsectTable: couldn't open file xrayxsct.dat");
}

TEST(XrayXsectTableFile, OnlyRegularFilesAreRead) {
    // A pipe without a writer would block a reader for ever.
    const auto dir = std::filesystem::path(::testing::TempDir()) / "xsect-not-regular";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder");
    const std::string pipe = (dir / "pipe.dat").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {pipe, (dir / "folder").string(), std::string("/dev/zero")}) {
        EXPECT_EQ(failureOf(26, path), "XrayXsectTable: xrayxsct.dat is not a regular file")
            << path;
    }
}

// Blocks that start one word apart overlap almost entirely; decoding each would
// multiply the file's floats, so the file is refused instead.
TEST(XrayXsectTableFile, OverlappingBlocksAreRefused) {
    const int maxZ = kMaxAtomicNumber;
    const std::int64_t regionAt = 4 + 24 * static_cast<std::int64_t>(maxZ + 1);
    FileBytes f;
    f.i32(maxZ);
    for (int k = 0; k <= maxZ; ++k) {
        f.i32(0);
        f.i32(0);
        f.i64(regionAt + 4 * k);
        f.i32(0);
        f.i32(0);
    }
    // Read from any word on, the 1s parse as one scatter knot and one photo knot.
    for (int k = 0; k < maxZ + 10; ++k) f.i32(1);
    const std::string path = f.write("overlapping.dat");
    EXPECT_EQ(failureOf(1, path).rfind("XrayXsectTable: no data in file xrayxsct.dat", 0), 0u);

    // The same blocks one at a time are fine.
    FileBytes single = fileWithMaxZ(1);
    single.truncate(4 + 24 * 2);
    for (int k = 0; k < 10; ++k) single.i32(1);
    EXPECT_EQ(failureOf(1, single.write("single-ones.dat")), "loaded");
}

// Bytes already in memory go through the same checks as the file.
TEST(XrayXsectTableFile, BytesInMemoryAreReadAsTheFile) {
    FileBytes f = fileWithMaxZ(92);
    auto database = std::make_shared<const AtomicDatabase>(f.bytes());
    const XrayXsectTable t(Element(92), database);
    EXPECT_EQ(values(t.photoLnEnergy), kPhotoLnE);
    EXPECT_FLOAT_EQ(t.photoXsect(100.0f), std::exp(3.0f));

    f.truncate(f.size() - 1);
    try {
        AtomicDatabase damaged(f.bytes());
        ADD_FAILURE() << "a truncated block was accepted";
    } catch (const DataFileError& e) {
        EXPECT_STREQ(e.what(), "XrayXsectTable: no data in file xrayxsct.dat for element H");
    }
}

TEST(XrayXsectTableFile, TablesAreViewsThatKeepTheirDatabase) {
    auto database = std::make_shared<const AtomicDatabase>(fileWithMaxZ(92).write("shared.dat"));
    const XrayXsectTable a(Element(5), database);
    const XrayXsectTable b(Element(80), database);
    // Every element shares one block in this file, and it is held once.
    EXPECT_EQ(a.photoLnEnergy.data(), b.photoLnEnergy.data());
    EXPECT_EQ(a.scatterLnEnergy.data(), b.scatterLnEnergy.data());
    database.reset();
    EXPECT_EQ(values(b.photoLnEnergy), kPhotoLnE);
    EXPECT_FLOAT_EQ(b.photoXsect(100.0f), std::exp(3.0f));
}

TEST(XrayXsectTableLookup, ValuesEdgesAndNonPositiveEnergies) {
    XrayXsectTable t(Element(26), fileWithMaxZ(30).write("lookup.dat"));
    for (float e : {0.0f, -5.0f}) {
        EXPECT_EQ(t.photoXsect(e), 0.0f);
        EXPECT_EQ(t.scatterXsect1(e), 0.0f);
        EXPECT_EQ(t.scatterXsect2(e), 0.0f);
        EXPECT_EQ(t.totalAttenuation(e), 0.0f);
    }
    EXPECT_FLOAT_EQ(t.photoXsect(100.0f), std::exp(3.0f));
    EXPECT_FLOAT_EQ(t.scatterXsect1(100.0f), std::exp(2.0f));
    EXPECT_FLOAT_EQ(t.scatterXsect2(5000.0f), std::exp(1.0f));
    const float below = t.photoXsect(1000.0f);
    const float above = t.photoXsect(1000.5f);
    EXPECT_FLOAT_EQ(below, std::exp(3.0f));
    EXPECT_FLOAT_EQ(above / below, std::exp(2.0f));
    EXPECT_FLOAT_EQ(t.totalAttenuation(2000.0f), std::exp(5.0f) + std::exp(2.0f) + std::exp(1.0f));
}

TEST(XrayXsectTableLookup, PlaceholderHasNoData) {
    XrayXsectTable t;
    EXPECT_EQ(t.element.z, 1);
    EXPECT_EQ(t.photoPointCount, 0);
    EXPECT_EQ(t.totalAttenuation(1000.0f), 0.0f);
}

}  // namespace
}  // namespace assay

namespace assay {
namespace {

// The shipped data file: iron's K edge sits exactly at the edge table's energy.
TEST(XrayXsectTableData, IronKEdgeJump) {
    const XrayXsectTable iron(Element(26));
    const float below = iron.photoXsect(7112.0f);
    const float above = iron.photoXsect(std::nextafter(7112.0f, 1e9f) + 0.01f);
    EXPECT_NEAR(above / below, 7.9f, 0.1f);
    EXPECT_NEAR(iron.totalAttenuation(10000.0f), 170.7f, 1.0f);
    EXPECT_NO_THROW(XrayXsectTable(Element(103)));
}

// Every table, in every thread, looks into the one database read from the file.
TEST(XrayXsectTableData, OneSharedDatabaseForAllThreads) {
    std::vector<const float*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < seen.size(); ++k) {
        threads.emplace_back(
            [&seen, k] { seen[k] = XrayXsectTable(Element(26)).photoLnEnergy.data(); });
    }
    for (std::thread& t : threads) t.join();
    const XrayXsectTable iron(Element(26));
    for (const float* p : seen) EXPECT_EQ(p, iron.photoLnEnergy.data());
    EXPECT_EQ(AtomicDatabase::shared().get(), AtomicDatabase::shared().get());
}

}  // namespace
}  // namespace assay
