#pragma once

// A reader of one zip archive held in memory, over minizip with memory input/output
// functions of our own: every read and seek stays inside the archive's bytes, and writes are
// refused. Entries are read whole, one after the other, in the order of the archive's
// directory.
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
    // to inflate.
    static constexpr std::size_t kMaxEntrySize = 8u * 1024u * 1024u;

    CRZip();
    // Closes the archive if one is open.
    ~CRZip();
    CRZip(CRZip const&) = delete;
    CRZip& operator=(CRZip const&) = delete;

    // Opens the archive held in data (closing one opened before); true when it opened and holds
    // at least one entry.
    bool unzipOpenFileFromMemory(char const* data, std::size_t size);
    // Reads the current entry whole and moves to the next one. An entry that fails to inflate,
    // fails its CRC check or exceeds kMaxEntrySize is skipped. Empty at the end of the list
    // (until unzipGoToFirstFile), without an open archive, or when the archive's directory
    // cannot be followed further.
    optional<UnzippedFile> unzipNextFile();
    // Rewinds to the first entry; false without an open archive.
    bool unzipGoToFirstFile();
    // Closes the archive; true when none was open or closing succeeded.
    bool unzipCloseFile();

private:
    struct Impl;
    propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn
