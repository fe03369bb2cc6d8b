#pragma once

// A reader of one zip archive held in memory, over minizip with memory input/output
// functions of our own: every read and seek stays inside the archive's bytes, and writes are
// refused. Entries are read whole, one after the other, in the order of the archive's
// directory.
//
// The work of one archive is bounded by its size: each opened archive has one budget of entries
// read and of bytes inflated, a floor that every genuine archive fits plus a share for each byte
// of the archive. Rewinding does not renew it. An archive that goes over its budget is refused:
// the read that went over and every later one give nothing (logged once), until another archive
// is opened. Entries whose records (local header and compressed data) overlap another entry's are
// refused too: a genuine archive stores each entry once, and a directory whose entries alias one
// record would make a few bytes inflate over and over.
//
// The caller keeps the archive's bytes alive and unchanged while the reader uses them. A
// reader is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/optional"

namespace quarn {

// One entry read from an archive: its path as stored, and its uncompressed bytes.
struct UnzippedFile {
    std::string name;
    std::vector<std::uint8_t> data;
};

class CRZip {
public:
    // An entry whose uncompressed bytes would exceed this many is skipped like one that fails
    // to inflate, so one entry cannot take the load's memory.
    static constexpr std::size_t kMaxEntrySize = 8u * 1024u * 1024u;
    // The budget of one archive: the bytes every archive may inflate whatever its size and the
    // bytes each archive byte adds; the entries every archive may read and the archive bytes that
    // earn one more.
    static constexpr std::uint64_t kFloorInflatedBytes = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kInflatedBytesPerArchiveByte = 64;
    static constexpr std::uint64_t kFloorEntries = 256;
    static constexpr std::uint64_t kArchiveBytesPerEntry = 64;

    CRZip();
    // Closes the archive if one is open.
    ~CRZip();
    CRZip(CRZip const&) = delete;
    CRZip& operator=(CRZip const&) = delete;

    // Opens the archive held in data (closing one opened before) with a new budget; true when it
    // opened and holds at least one entry.
    bool unzipOpenFileFromMemory(char const* data, std::size_t size);
    // Reads the current entry whole and moves to the next one. An entry that fails to inflate,
    // fails its CRC check, exceeds kMaxEntrySize or overlaps another is skipped. Empty at the end
    // of the list (until unzipGoToFirstFile), without an open archive, when the archive's
    // directory cannot be followed further, or once the archive has gone over its budget.
    optional<UnzippedFile> unzipNextFile();
    // Rewinds to the first entry; false without an open archive.
    bool unzipGoToFirstFile();
    // Closes the archive; true when none was open or closing succeeded.
    bool unzipCloseFile();
    // Whether the archive opened last went over its budget (and was refused).
    bool overBudget() const;

private:
    struct Impl;
    propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn
