#include "core/live/kestro/CRZip.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <unzip.h>

namespace quarn {

namespace {

// The bytes of the archive as minizip's memory stream sees them. The archive is only read, so
// limit and grow stay zero.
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

}  // namespace

struct CRZip::Impl {
    unzFile handle = nullptr;
    CRZipMemoryDescriptor memory;
    bool endOfList = false;

    // Reads the current entry whole; empty when it cannot be opened, inflated or checked, or
    // when it exceeds the size cap.
    optional<UnzippedFile> readCurrentEntry() {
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
                if (entry.data.size() + static_cast<std::size_t>(read) > kMaxEntrySize) {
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
    unzipCloseFile();
    Impl_->memory = CRZipMemoryDescriptor{};
    Impl_->endOfList = false;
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
    return unzGetGlobalInfo64(Impl_->handle, &global) == UNZ_OK && global.number_entry != 0;
}

optional<UnzippedFile> CRZip::unzipNextFile() {
    if (Impl_->handle == nullptr) return {};
    while (!Impl_->endOfList) {
        optional<UnzippedFile> entry = Impl_->readCurrentEntry();
        bool const more = Impl_->advance();
        if (entry) return entry;
        if (!more) break;
    }
    return {};
}

bool CRZip::unzipGoToFirstFile() {
    if (Impl_->handle == nullptr || unzGoToFirstFile(Impl_->handle) != UNZ_OK) return false;
    Impl_->endOfList = false;
    return true;
}

bool CRZip::unzipCloseFile() {
    if (Impl_->handle == nullptr) return true;
    int const closed = unzClose(Impl_->handle);
    Impl_->handle = nullptr;
    return closed == UNZ_OK;
}

}  // namespace quarn
