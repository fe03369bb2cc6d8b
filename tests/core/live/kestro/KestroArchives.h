#pragma once

// Archives for the accessory camera's tests, made by python3's zipfile (names exactly as
// given, a leading "/" included) or by the zip tool, and checked with unzip -t.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ScratchDirectory.h"

namespace quarn::kestrotest {

using Bytes = std::vector<std::uint8_t>;

enum class ZipMethod { stored, deflated };

struct ArchiveEntry {
    std::string name;
    std::string content;
    ZipMethod method = ZipMethod::deflated;
};

inline void writeArchiveFile(std::string const& path, std::string const& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline Bytes readArchiveFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int runArchiveCommand(std::string const& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The archive of the entries, made by python3's zipfile.
inline Bytes makeArchive(std::vector<ArchiveEntry> const& entries) {
    quarn::testing::ScratchDirectory scratch;
    std::string command = std::string(CALVORA_PYTHON3) + " " + CALVORA_SOURCE_DIR +
                          "/tests/core/live/kestro/tools/make_archive.py " + scratch.file("out.zip");
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string const path = scratch.file("entry" + std::to_string(i));
        writeArchiveFile(path, entries[i].content);
        command += " '" + entries[i].name + "' " + path + (entries[i].method == ZipMethod::stored ? " stored" : " deflated");
    }
    if (runArchiveCommand(command) != 0) throw std::runtime_error("make_archive.py failed");
    return readArchiveFile(scratch.file("out.zip"));
}

enum class ZeroLayout { aliased, distinct };

// An archive written byte by byte: count entries of size zero bytes, deflated, whose directory
// entries all point at one record (aliased) or each at a record of its own (distinct), then the
// given entries, stored.
inline Bytes makeZeroArchive(int count, size_t size, ZeroLayout layout, std::vector<ArchiveEntry> const& entries = {}) {
    quarn::testing::ScratchDirectory scratch;
    std::string command = std::string(CALVORA_PYTHON3) + " " + CALVORA_SOURCE_DIR +
                          "/tests/core/live/kestro/tools/make_zero_archive.py " + scratch.file("out.zip") + " " +
                          std::to_string(count) + " " + std::to_string(size) +
                          (layout == ZeroLayout::aliased ? " aliased" : " distinct");
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string const path = scratch.file("entry" + std::to_string(i));
        writeArchiveFile(path, entries[i].content);
        command += " '" + entries[i].name + "' " + path;
    }
    if (runArchiveCommand(command) != 0) throw std::runtime_error("make_zero_archive.py failed");
    return readArchiveFile(scratch.file("out.zip"));
}

// The archive made by the zip tool from a folder tree of the entries (relative names only).
inline Bytes makeArchiveWithZipTool(std::vector<ArchiveEntry> const& entries) {
    quarn::testing::ScratchDirectory scratch;
    std::string names;
    for (ArchiveEntry const& entry : entries) {
        std::string const path = scratch.file(entry.name);
        runArchiveCommand("mkdir -p \"$(dirname '" + path + "')\"");
        writeArchiveFile(path, entry.content);
        names += " '" + entry.name + "'";
    }
    if (runArchiveCommand("cd " + scratch.path() + " && zip -q -X out.zip" + names) != 0) {
        throw std::runtime_error("zip failed");
    }
    return readArchiveFile(scratch.file("out.zip"));
}

// Whether unzip -t finds every entry of the archive sound.
inline bool unzipTestPasses(Bytes const& archive) {
    quarn::testing::ScratchDirectory scratch;
    writeArchiveFile(scratch.file("t.zip"), std::string(archive.begin(), archive.end()));
    return runArchiveCommand("unzip -tq " + scratch.file("t.zip")) == 0;
}

// Flips one byte of the CRC that the archive records for the entry, in its local header and
// in the central directory alike, so that only the check of the inflated bytes fails.
inline void flipStoredCrc(Bytes& archive, std::string const& name) {
    struct Header {
        std::uint8_t kind;
        size_t crcAt, nameLengthAt, nameAt;
    };
    int flipped = 0;
    for (Header const header : {Header{3, 14, 26, 30}, Header{1, 16, 28, 46}}) {
        for (size_t at = 0; at + header.nameAt <= archive.size(); ++at) {
            if (archive[at] != 'P' || archive[at + 1] != 'K' || archive[at + 2] != header.kind ||
                archive[at + 3] != header.kind + 1) {
                continue;
            }
            size_t const nameLength = archive[at + header.nameLengthAt] | (archive[at + header.nameLengthAt + 1] << 8);
            size_t const nameAt = at + header.nameAt;
            if (nameAt + nameLength <= archive.size() &&
                std::string(archive.begin() + static_cast<long>(nameAt), archive.begin() + static_cast<long>(nameAt + nameLength)) == name) {
                archive[at + header.crcAt] ^= 0x5A;
                ++flipped;
                break;
            }
        }
    }
    if (flipped != 2) throw std::runtime_error("no entry " + name);
}

}  // namespace quarn::kestrotest
