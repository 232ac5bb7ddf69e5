#include "atomic/atomic_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <type_traits>

#include "atomic/data_file_path.h"
#include "base/text_error.h"

namespace assay {

namespace {

static_assert(std::numeric_limits<float>::is_iec559, "the data file holds IEEE-754 floats");

constexpr std::int64_t kPositionRecordBytes = 24;
constexpr std::int64_t kScatterColumns = 5;
constexpr std::int64_t kPhotoColumns = 3;
// The shipped file is about 160 KB; anything far larger is not a cross-section
// file, and its size alone must not decide how much is allocated.
constexpr std::int64_t kMaxFileBytes = 64 << 20;

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// The whole file. Only a regular file is read: a FIFO or a device could block
// or never end. O_NONBLOCK keeps the open itself from waiting for a FIFO writer;
// the type is then checked on the opened file, so it cannot change in between.
std::vector<unsigned char> readRegularFile(const std::string& filePath) {
    const FileDescriptor file(::open(filePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) throw DataFileError("XrayXsectTable: couldn't open file xrayxsct.dat");
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw DataFileError("XrayXsectTable: xrayxsct.dat is not a regular file");
    }
    const std::int64_t size = status.st_size;
    if (size < 0 || size > kMaxFileBytes) {
        throw DataFileError("XrayXsectTable: file xrayxsct.dat is too large");
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw DataFileError("XrayXsectTable: error reading file xrayxsct.dat");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

template <class T>
T fromLittleEndian(const unsigned char* bytes) {
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    U value = 0;
    for (std::size_t k = 0; k < sizeof(T); ++k) value |= static_cast<U>(bytes[k]) << (8 * k);
    return std::bit_cast<T>(value);
}

// Where one block's columns landed in the storage.
struct DecodedBlock {
    std::size_t first = 0;
    std::size_t scatterCount = 0;
    std::size_t photoCount = 0;
};

class FileParser {
  public:
    explicit FileParser(std::span<const unsigned char> bytes)
        : bytes_(bytes), size_(static_cast<std::int64_t>(bytes.size())) {}

    std::int64_t size() const { return size_; }

    // False when the value would reach past the end.
    bool int32At(std::int64_t at, std::int32_t& value) const {
        if (at < 0 || at > size_ - 4) return false;
        value = fromLittleEndian<std::int32_t>(bytes_.data() + at);
        return true;
    }
    std::int64_t int64At(std::int64_t at) const {  // caller has checked the bounds
        return fromLittleEndian<std::int64_t>(bytes_.data() + at);
    }

    // Reads a knot count at `at` and checks that the rest of the file can hold
    // that many knots, so a damaged count can neither allocate without bound nor
    // read past the end; advances `at` past the count.
    bool knotCount(std::int64_t& at, std::int64_t knotBytes, std::int64_t& count) const {
        std::int32_t n = 0;
        if (!int32At(at, n)) return false;
        at += 4;
        count = n;
        return n >= 0 && count <= (size_ - at) / knotBytes;
    }

    // Appends `count` knots of `columns` floats at `at`, one column after another.
    void appendColumns(std::int64_t at, std::int64_t count, std::int64_t columns,
                       std::vector<float>& out) const {
        for (std::int64_t c = 0; c < columns; ++c) {
            for (std::int64_t i = 0; i < count; ++i) {
                out.push_back(fromLittleEndian<float>(bytes_.data() + at + 4 * (i * columns + c)));
            }
        }
    }

  private:
    std::span<const unsigned char> bytes_;
    std::int64_t size_;
};

}  // namespace

// The temporary vector lives until the delegated constructor has copied what it keeps.
AtomicDatabase::AtomicDatabase(const std::string& filePath)
    : AtomicDatabase(std::span<const unsigned char>(readRegularFile(filePath))) {}

AtomicDatabase::AtomicDatabase(std::span<const unsigned char> fileBytes) {
    if (static_cast<std::uint64_t>(fileBytes.size()) > static_cast<std::uint64_t>(kMaxFileBytes)) {
        throw DataFileError("XrayXsectTable: file xrayxsct.dat is too large");
    }
    const FileParser file(fileBytes);

    std::int32_t fileMaxZ = 0;
    if (!file.int32At(0, fileMaxZ)) {
        throw DataFileError("XrayXsectTable: error reading file xrayxsct.dat (maxZ)");
    }
    // The whole position table must be there, including records no element uses.
    const std::int64_t recordCount = fileMaxZ < 0 ? 0 : static_cast<std::int64_t>(fileMaxZ) + 1;
    if (recordCount > (file.size() - 4) / kPositionRecordBytes) {
        throw DataFileError("XrayXsectTable: error reading file xrayxsct.dat (pointers)");
    }
    // Records past the last element there is cannot be asked for.
    const std::int32_t lastZ = std::clamp<std::int32_t>(fileMaxZ, 0, kMaxAtomicNumber);

    // Elements may share a block, which is then decoded once. Distinct blocks
    // must not overlap, which bounds the decoded floats by the file size.
    std::map<std::int64_t, DecodedBlock> decoded;
    std::vector<const DecodedBlock*> blockOf(static_cast<std::size_t>(lastZ) + 1, nullptr);
    for (std::int32_t z = 1; z <= lastZ; ++z) {
        const DataFileError noData("XrayXsectTable: no data in file xrayxsct.dat for element " +
                                   Element(z).symbol());
        const std::int64_t record = 4 + static_cast<std::int64_t>(z) * kPositionRecordBytes;
        std::int32_t relativeOffset = 0;
        if (!file.int32At(record, relativeOffset)) throw noData;
        const std::int64_t position = file.int64At(record + 8);
        // Bounded before adding, so a hostile position cannot overflow the sum.
        constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 2;
        if (position > kLimit || position < -kLimit) throw noData;
        const std::int64_t blockStart = position + relativeOffset;
        if (blockStart < 0 || blockStart > file.size()) throw noData;

        if (auto known = decoded.find(blockStart); known != decoded.end()) {
            blockOf[static_cast<std::size_t>(z)] = &known->second;
            continue;
        }
        std::int64_t at = blockStart;
        std::int64_t scatterCount = 0;
        if (!file.knotCount(at, 4 * kScatterColumns, scatterCount)) throw noData;
        const std::int64_t scatterAt = at;
        at += scatterCount * 4 * kScatterColumns;
        std::int64_t photoCount = 0;
        if (!file.knotCount(at, 4 * kPhotoColumns, photoCount)) throw noData;
        const std::int64_t floats = kScatterColumns * scatterCount + kPhotoColumns * photoCount;
        if (floats > file.size() / 4 - static_cast<std::int64_t>(storage_.size())) throw noData;

        DecodedBlock block{storage_.size(), static_cast<std::size_t>(scatterCount),
                           static_cast<std::size_t>(photoCount)};
        file.appendColumns(scatterAt, scatterCount, kScatterColumns, storage_);
        file.appendColumns(at, photoCount, kPhotoColumns, storage_);
        blockOf[static_cast<std::size_t>(z)] = &decoded.emplace(blockStart, block).first->second;
    }

    // The storage is complete, so the views can be taken now and stay valid.
    elements_.resize(blockOf.size());
    const std::span<const float> all(storage_);
    for (std::size_t z = 1; z < blockOf.size(); ++z) {
        const DecodedBlock& b = *blockOf[z];
        std::size_t next = b.first;
        auto take = [&](std::size_t n) {
            const std::span<const float> column = all.subspan(next, n);
            next += n;
            return column;
        };
        ElementXsects& e = elements_[z];
        e.scatterLnEnergy = take(b.scatterCount);
        e.coherentLnXsect = take(b.scatterCount);
        e.coherentSecondDeriv = take(b.scatterCount);
        e.incoherentLnXsect = take(b.scatterCount);
        e.incoherentSecondDeriv = take(b.scatterCount);
        e.photoLnEnergy = take(b.photoCount);
        e.photoLnXsect = take(b.photoCount);
        e.photoSecondDeriv = take(b.photoCount);
    }
}

const AtomicDatabase::ElementXsects& AtomicDatabase::crossSections(const Element& element) const {
    if (element.z < 1 || static_cast<std::size_t>(element.z) >= elements_.size()) {
        throw DataFileError("XrayXsectTable: element not in database");
    }
    return elements_[static_cast<std::size_t>(element.z)];
}

std::shared_ptr<const AtomicDatabase> AtomicDatabase::shared() {
    // Not std::call_once: a failed load must leave the next use free to retry,
    // and holding the lock while loading keeps concurrent first uses to one read.
    static std::mutex loading;
    static std::shared_ptr<const AtomicDatabase> loaded;
    const std::lock_guard<std::mutex> lock(loading);
    if (!loaded) loaded = std::make_shared<const AtomicDatabase>(crossSectionFilePath());
    return loaded;
}

}  // namespace assay
