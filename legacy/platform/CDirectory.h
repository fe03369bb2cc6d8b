#pragma once

// CDirectory: the entries of one directory, optionally filtered by a wildcard
// pattern, visited in byte order of their names.

#include <cstdint>
#include <string>
#include <vector>

#include "legacy/platform/CText.h"

namespace VREX {

namespace detail {

// One entry of a directory as the listing reads it (see detail/DirectoryListing.h).
struct DirectoryEntry {
    std::string name;
    unsigned char type;  // the platform's entry type (DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN, ...)
};

}  // namespace detail

class CDirectory {
public:
    // `path` names a directory, or a directory and a wildcard pattern as its
    // last component ("logs/*.TXT"). A relative path is taken from "./".
    explicit CDirectory(const CText& path);
    ~CDirectory();
    CDirectory(const CDirectory&) = delete;
    CDirectory& operator=(const CDirectory&) = delete;

    // Moves to the next entry that matches the pattern (shell wildcards,
    // ignoring case): 0 when there is one, else 1 (and the end is reached).
    int FindNext();
    // Scans the directory again and moves to the first matching entry (as FindNext).
    int Reset();
    // True while positioned on an entry.
    bool IsValid() const;

    // The current entry; these fail (ERR_WRONG_STATE, an empty text, false or -1)
    // when IsValid() is false.
    uint32_t GetCurrentFile(CText& name) const;
    // The directory (without a leading "./"), '/', and the entry's name.
    uint32_t GetCurrentPath(CText& path) const;
    bool IsDirectory() const;
    // Modification time in seconds since 1970; -1 when it cannot be had.
    int64_t GetCurrentWriteTime() const;
    // Size in bytes; -1 when it cannot be had.
    int64_t GetFileSize() const;
    // The low 32 bits of the size; 0, with a message on the standard error
    // stream, when it cannot be had.
    uint32_t GetFileSizeLow() const;

    // Frees the entries of the last scan.
    void FreeMpList();

private:
    void Scan();
    const detail::DirectoryEntry* Current() const;
    std::string CurrentFullPath() const;

    std::vector<detail::DirectoryEntry> entries_;
    int64_t index_ = -1;       // the current entry; -1 before the first
    int32_t entryCount_ = -1;  // -1 when the directory could not be read
    CText pattern_;            // empty: every entry
    CText directory_;
    bool atEnd_ = true;
};

}  // namespace VREX
