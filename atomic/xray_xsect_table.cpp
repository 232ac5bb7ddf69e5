#include "atomic/xray_xsect_table.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>

#include "atomic/data_file_path.h"
#include "base/text_error.h"
#include "numeric/interpolation.h"

namespace assay {

namespace {

static_assert(std::numeric_limits<float>::is_iec559, "the data file holds IEEE-754 floats");

constexpr std::int64_t kPositionRecordBytes = 24;

template <class T>
T fromLittleEndian(const unsigned char* bytes) {
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    U value = 0;
    for (std::size_t k = 0; k < sizeof(T); ++k) value |= static_cast<U>(bytes[k]) << (8 * k);
    return std::bit_cast<T>(value);
}

// Reads exactly `count` bytes at the current position; false on a short read.
bool readBytes(std::ifstream& file, unsigned char* out, std::int64_t count) {
    file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    return file.good() && file.gcount() == static_cast<std::streamsize>(count);
}

// Reads a knot count and checks that the rest of the file can hold that many knots,
// so a damaged count can neither allocate without bound nor read past the end.
bool readCount(std::ifstream& file, std::int64_t fileSize, std::int64_t knotBytes,
               std::int32_t& count) {
    unsigned char raw[4];
    if (!readBytes(file, raw, 4)) return false;
    count = fromLittleEndian<std::int32_t>(raw);
    const std::int64_t here = file.tellg();
    return count >= 0 && here >= 0 && count <= (fileSize - here) / knotBytes;
}

// Reads a knot count and then that many knots of one float per column, in
// column order; false on a bad count or a short read.
bool readKnots(std::ifstream& file, std::int64_t fileSize,
               std::initializer_list<std::vector<float>*> columns, std::int32_t& count) {
    const auto knotBytes = static_cast<std::int64_t>(4 * columns.size());
    std::int32_t n = 0;
    if (!readCount(file, fileSize, knotBytes, n)) return false;
    std::vector<unsigned char> block(static_cast<std::size_t>(n) *
                                     static_cast<std::size_t>(knotBytes));
    if (!readBytes(file, block.data(), static_cast<std::int64_t>(block.size()))) return false;
    std::size_t offset = 0;
    for (std::vector<float>* column : columns) {
        column->resize(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            (*column)[i] = fromLittleEndian<float>(
                block.data() + i * static_cast<std::size_t>(knotBytes) + offset);
        }
        offset += 4;
    }
    count = n;
    return true;
}

}  // namespace

XrayXsectTable::XrayXsectTable(const Element& elementToLoad)
    : XrayXsectTable(elementToLoad, crossSectionFilePath()) {}

XrayXsectTable::XrayXsectTable(const Element& elementToLoad, const std::string& filePath) {
    std::ifstream file(filePath, std::ios::binary);
    if (!file.is_open()) throw DataFileError("XrayXsectTable: couldn't open file xrayxsct.dat");

    file.seekg(0, std::ios::end);
    const std::int64_t fileSize = file.tellg();
    file.seekg(0, std::ios::beg);

    unsigned char raw[kPositionRecordBytes];
    if (fileSize < 4 || !readBytes(file, raw, 4)) {
        throw DataFileError("XrayXsectTable: error reading file xrayxsct.dat (maxZ)");
    }
    const std::int32_t maxZ = fromLittleEndian<std::int32_t>(raw);
    // The whole position table must be there, whatever element is asked for.
    const std::int64_t recordCount = maxZ < 0 ? 0 : static_cast<std::int64_t>(maxZ) + 1;
    if (recordCount > (fileSize - 4) / kPositionRecordBytes) {
        throw DataFileError("XrayXsectTable: error reading file xrayxsct.dat (pointers)");
    }
    const std::int32_t z = elementToLoad.z;
    if (z < 1 || z > maxZ) throw DataFileError("XrayXsectTable: element not in database");

    const std::string noData =
        "XrayXsectTable: no data in file xrayxsct.dat for element " + elementToLoad.symbol();
    file.seekg(4 + static_cast<std::int64_t>(z) * kPositionRecordBytes);
    if (!readBytes(file, raw, kPositionRecordBytes)) throw DataFileError(noData);
    const std::int64_t relativeOffset = fromLittleEndian<std::int32_t>(raw);
    const std::int64_t position = fromLittleEndian<std::int64_t>(raw + 8);
    // Bounded before adding, so a hostile position cannot overflow the sum.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 2;
    if (position > kLimit || position < -kLimit) throw DataFileError(noData);
    const std::int64_t blockStart = position + relativeOffset;
    if (blockStart < 0 || blockStart > fileSize) throw DataFileError(noData);
    file.seekg(blockStart);

    XrayXsectTable loaded;
    loaded.element = elementToLoad;
    if (!readKnots(file, fileSize,
                   {&loaded.scatterLnEnergy, &loaded.scatterLnXsect1, &loaded.scatterSecondDeriv1,
                    &loaded.scatterLnXsect2, &loaded.scatterSecondDeriv2},
                   loaded.scatterPointCount) ||
        !readKnots(file, fileSize,
                   {&loaded.photoLnEnergy, &loaded.photoLnXsect, &loaded.photoSecondDeriv},
                   loaded.photoPointCount)) {
        throw DataFileError(noData);
    }
    *this = std::move(loaded);
}

float XrayXsectTable::photoXsect(float energyEv) const {
    return logSplint(photoLnEnergy, photoLnXsect, photoSecondDeriv, energyEv);
}

namespace {

float edgeFreeXsect(const std::vector<float>& lnEnergy, const std::vector<float>& lnXsect,
                    const std::vector<float>& secondDeriv, float energyEv) {
    if (energyEv <= 0.0f || lnEnergy.empty()) return 0.0f;
    const float u = static_cast<float>(std::log(static_cast<double>(energyEv)));
    return static_cast<float>(
        std::exp(static_cast<double>(Splint(lnEnergy, lnXsect, secondDeriv, u))));
}

}  // namespace

float XrayXsectTable::scatterXsect1(float energyEv) const {
    return edgeFreeXsect(scatterLnEnergy, scatterLnXsect1, scatterSecondDeriv1, energyEv);
}

float XrayXsectTable::scatterXsect2(float energyEv) const {
    return edgeFreeXsect(scatterLnEnergy, scatterLnXsect2, scatterSecondDeriv2, energyEv);
}

float XrayXsectTable::totalAttenuation(float energyEv) const {
    if (energyEv <= 0.0f) return 0.0f;
    const double sum = static_cast<double>(photoXsect(energyEv)) + scatterXsect2(energyEv) +
                       scatterXsect1(energyEv);
    return static_cast<float>(sum);
}

}  // namespace assay
