#include "core/live/kestro/CRZip.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <unzip.h>

#include "core/utilities/Logger.h"

namespace quarn {

namespace {

// The bytes of the archive as minizip's memory stream sees them. The archive is only read, so
// limit and grow stay zero. The minizip installed with the system carries no memory
// input/output functions of its own (no fill_memory_filefunc), so the stream below fills its
// 64-bit function table; the 64-bit open and information calls go with that table.
struct CRZipMemoryDescriptor {
    char const* base = nullptr;
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    std::uint64_t offset = 0;
    int grow = 0;
};

voidpf crZipOpen(voidpf opaque, void const*, int mode) {
    // Only reading is offered: a request to write or create has no stream.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    auto* memory = static_cast<CRZipMemoryDescriptor*>(opaque);
    memory->offset = 0;
    return memory;
}

uLong crZipRead(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* memory = static_cast<CRZipMemoryDescriptor*>(stream);
    if (memory->offset >= memory->size) return 0;
    std::uint64_t const count = std::min<std::uint64_t>(size, memory->size - memory->offset);
    std::memcpy(buffer, memory->base + memory->offset, count);
    memory->offset += count;
    return static_cast<uLong>(count);
}

uLong crZipWrite(voidpf, voidpf, void const*, uLong) { return 0; }

ZPOS64_T crZipTell(voidpf, voidpf stream) { return static_cast<CRZipMemoryDescriptor*>(stream)->offset; }

// Moves within the bytes; a target before the start or past the end is refused (-1).
long crZipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* memory = static_cast<CRZipMemoryDescriptor*>(stream);
    std::uint64_t start = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: start = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: start = memory->offset; break;
        case ZLIB_FILEFUNC_SEEK_END: start = memory->size; break;
        default: return -1;
    }
    if (offset > memory->size - start) return -1;
    memory->offset = start + offset;
    return 0;
}

int crZipClose(voidpf, voidpf) { return 0; }

int crZipTestError(voidpf, voidpf) { return 0; }

// a * b + c, at most the largest 64-bit value.
std::uint64_t saturatedMultiplyAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (b != 0 && a > (kMax - c) / b) return kMax;
    return a * b + c;
}

// The entries one archive may still read and the bytes it may still inflate. A charge over
// either refuses the archive for good, logged once. The archive comes from the device: without
// a bound, a few kilobytes that inflate to gigabytes (or a directory of countless entries)
// would exhaust the load's memory and time.
class ArchiveBudget {
public:
    ArchiveBudget() = default;
    explicit ArchiveBudget(std::uint64_t archiveSize)
        : archiveSize_(archiveSize),
          bytesGranted_(saturatedMultiplyAdd(archiveSize, CRZip::kInflatedBytesPerArchiveByte,
                                             CRZip::kFloorInflatedBytes)),
          entriesGranted_(CRZip::kFloorEntries + archiveSize / CRZip::kArchiveBytesPerEntry),
          bytesLeft_(bytesGranted_),
          entriesLeft_(entriesGranted_) {}

    bool chargeEntry() {
        if (exceeded_) return false;
        if (entriesLeft_ == 0) return refuse("entry");
        --entriesLeft_;
        return true;
    }

    bool chargeBytes(std::uint64_t bytes) {
        if (exceeded_) return false;
        if (bytes > bytesLeft_) return refuse("byte");
        bytesLeft_ -= bytes;
        return true;
    }

    bool exceeded() const { return exceeded_; }

private:
    bool refuse(char const* what) {
        exceeded_ = true;
        getLogger()->logWrite(LogLevel::warn, ("Camera file archive refused: over its " + std::string(what) +
                                               " budget (" + std::to_string(bytesGranted_) + " inflated bytes and " +
                                               std::to_string(entriesGranted_) + " entries for " +
                                               std::to_string(archiveSize_) + " archive bytes)")
                                                  .c_str());
        return false;
    }

    std::uint64_t archiveSize_ = 0;
    std::uint64_t bytesGranted_ = 0;
    std::uint64_t entriesGranted_ = 0;
    std::uint64_t bytesLeft_ = 0;
    std::uint64_t entriesLeft_ = 0;
    bool exceeded_ = false;
};

// The fixed part of a local file header, before its name and extra field.
constexpr std::uint64_t kLocalHeaderSize = 30;

// Where one entry's record lies in the archive (its local header, name, extra field and
// compressed data: [begin, end)), and where its directory entry lies.
struct EntryRecord {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    ZPOS64_T directoryPosition = 0;
};

// Locates the current entry's record without inflating it (the entry is opened raw, which only
// checks its local header). False when its local header cannot be read.
bool locateCurrentRecord(unzFile handle, EntryRecord& record) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(handle, &method, &level, 1) != UNZ_OK) return false;
    ZPOS64_T const dataStart = unzGetCurrentFileZStreamPos64(handle);
    int const localExtra = unzGetLocalExtrafield(handle, nullptr, 0);
    unzCloseCurrentFile(handle);
    if (localExtra < 0) return false;
    std::uint64_t const headerBytes = kLocalHeaderSize + info.size_filename + static_cast<std::uint64_t>(localExtra);
    if (dataStart < headerBytes) return false;
    record.begin = dataStart - headerBytes;
    record.end = dataStart + std::min<std::uint64_t>(info.compressed_size,
                                                     std::numeric_limits<std::uint64_t>::max() - dataStart);
    record.directoryPosition = unzGetOffset64(handle);
    return true;
}

// The directory positions of the entries whose records overlap another entry's record. Walks
// the whole directory (each of its entries takes at least 46 archive bytes) and leaves the
// handle at the first entry.
std::unordered_set<ZPOS64_T> findOverlappingEntries(unzFile handle) {
    std::vector<EntryRecord> records;
    for (int moved = unzGoToFirstFile(handle); moved == UNZ_OK; moved = unzGoToNextFile(handle)) {
        EntryRecord record;
        if (locateCurrentRecord(handle, record)) records.push_back(record);
    }
    unzGoToFirstFile(handle);
    std::sort(records.begin(), records.end(),
              [](EntryRecord const& a, EntryRecord const& b) { return a.begin < b.begin; });
    // In start order the records fall into runs, each record of a run starting before the
    // furthest end of those before it in the run. In a run of two or more, every record overlaps
    // another: a later one overlaps the record reaching furthest before it, and the first
    // overlaps the second.
    std::unordered_set<ZPOS64_T> overlapping;
    std::size_t runStart = 0;
    std::uint64_t runEnd = 0;
    auto const closeRun = [&](std::size_t runStop) {
        if (runStop - runStart < 2) return;
        for (std::size_t i = runStart; i < runStop; ++i) overlapping.insert(records[i].directoryPosition);
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > runStart && records[i].begin >= runEnd) {
            closeRun(i);
            runStart = i;
            runEnd = 0;
        }
        runEnd = std::max(runEnd, records[i].end);
    }
    closeRun(records.size());
    return overlapping;
}

}  // namespace

struct CRZip::Impl {
    unzFile handle = nullptr;
    CRZipMemoryDescriptor memory;
    bool endOfList = false;
    ArchiveBudget budget;
    std::unordered_set<ZPOS64_T> overlapping;  // directory positions of refused entries

    // Reads the current entry whole; empty when it overlaps another, cannot be opened, inflated
    // or checked, exceeds the size cap or takes the archive over its budget.
    optional<UnzippedFile> readCurrentEntry() {
        if (!budget.chargeEntry()) return {};
        if (overlapping.count(unzGetOffset64(handle)) != 0) return {};
        if (unzOpenCurrentFile(handle) != UNZ_OK) return {};
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            unzCloseCurrentFile(handle);
            return {};
        }
        UnzippedFile entry;
        entry.name.assign(info.size_filename, ' ');
        if (unzGetCurrentFileInfo64(handle, &info, entry.name.data(), static_cast<uLong>(entry.name.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            unzCloseCurrentFile(handle);
            return {};
        }
        std::array<std::uint8_t, 4096> step{};
        int read = 0;
        bool tooLarge = false;
        do {
            step.fill(0);
            read = unzReadCurrentFile(handle, step.data(), static_cast<unsigned>(step.size()));
            if (read > 0) {
                if (entry.data.size() + static_cast<std::size_t>(read) > kMaxEntrySize ||
                    !budget.chargeBytes(static_cast<std::uint64_t>(read))) {
                    tooLarge = true;
                    break;
                }
                entry.data.insert(entry.data.end(), step.begin(), step.begin() + read);
            }
        } while (read > 0);
        // Closing reports a CRC mismatch of an entry read to its end.
        int const closed = unzCloseCurrentFile(handle);
        if (tooLarge || read < 0 || (closed != UNZ_OK)) return {};
        return entry;
    }

    // Moves to the next entry; false when there is none to read any more (the end of the list,
    // or a directory that cannot be followed).
    bool advance() {
        int const moved = unzGoToNextFile(handle);
        if (moved != UNZ_OK) endOfList = true;
        return moved == UNZ_OK;
    }
};

CRZip::CRZip() : Impl_(std::make_unique<Impl>()) {}

CRZip::~CRZip() { unzipCloseFile(); }

bool CRZip::unzipOpenFileFromMemory(char const* data, std::size_t size) {
    // An archive opened before is closed first, so its minizip handle is not leaked.
    unzipCloseFile();
    Impl_->memory = CRZipMemoryDescriptor{};
    Impl_->endOfList = false;
    Impl_->budget = ArchiveBudget(size);
    Impl_->overlapping.clear();
    // No bytes to read: the memory stream would read through a null pointer.
    if (data == nullptr) return false;
    Impl_->memory.base = data;
    Impl_->memory.size = size;

    zlib_filefunc64_def functions{};
    functions.zopen64_file = &crZipOpen;
    functions.zread_file = &crZipRead;
    functions.zwrite_file = &crZipWrite;
    functions.ztell64_file = &crZipTell;
    functions.zseek64_file = &crZipSeek;
    functions.zclose_file = &crZipClose;
    functions.zerror_file = &crZipTestError;
    functions.opaque = &Impl_->memory;
    Impl_->handle = unzOpen2_64("__notused__", &functions);
    if (Impl_->handle == nullptr) return false;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(Impl_->handle, &global) != UNZ_OK || global.number_entry == 0) return false;
    Impl_->overlapping = findOverlappingEntries(Impl_->handle);
    return true;
}

optional<UnzippedFile> CRZip::unzipNextFile() {
    if (Impl_->handle == nullptr) return {};
    // An entry that cannot be read is passed over here, not answered with nothing: the load
    // reads until nothing comes, and a damaged entry must not end its search for the
    // calibration entries after it.
    while (!Impl_->endOfList) {
        optional<UnzippedFile> entry = Impl_->readCurrentEntry();
        if (Impl_->budget.exceeded()) {
            Impl_->endOfList = true;
            return {};
        }
        bool const more = Impl_->advance();
        if (entry) return entry;
        if (!more) break;
    }
    return {};
}

bool CRZip::unzipGoToFirstFile() {
    if (Impl_->handle == nullptr || Impl_->budget.exceeded() || unzGoToFirstFile(Impl_->handle) != UNZ_OK) return false;
    Impl_->endOfList = false;
    return true;
}

bool CRZip::unzipCloseFile() {
    if (Impl_->handle == nullptr) return true;
    int const closed = unzClose(Impl_->handle);
    Impl_->handle = nullptr;
    return closed == UNZ_OK;
}

bool CRZip::overBudget() const { return Impl_->budget.exceeded(); }

}  // namespace quarn
