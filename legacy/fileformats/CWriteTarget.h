#pragma once
// The target file of one write, under an overwrite rule, so that a failed write never costs the
// file it was to replace or extend:
// - OVERWRITE_NEVER creates the file exclusively; a failed write deletes it again.
// - OVERWRITE_REPLACE and OVERWRITE_UPDATE write a pending file beside the target and rename it
//   over the target only when it is complete (CFileFormat::WOpenCheckHandle); a failed write
//   deletes the pending file and leaves the target as it was.
// - OVERWRITE_APPEND opens the file (creating it when absent) and writes at its end; a failed
//   write cuts the file back to its earlier length, or deletes it when the write created it.
// Whatever is neither committed nor discarded is discarded by the destructor.

#include <cstdint>
#include <cstdio>

#include "legacy/fileformats/FileFormatTypes.h"
#include "legacy/platform/CText.h"

namespace VREX {

class CWriteTarget {
public:
    CWriteTarget() = default;
    ~CWriteTarget();
    CWriteTarget(const CWriteTarget&) = delete;
    CWriteTarget& operator=(const CWriteTarget&) = delete;

    // 0, or the status of the open (WOpenCheckHandle's, or for appending 0x64010005 when the
    // file cannot be opened and 0x6401000A when its end cannot be found).
    unsigned int Open(const CText& path, OVERWRITE_T overwrite);
    // The open file, for writers that stream through the C library (null when not open).
    FILE* File() const { return mFile; }
    // Writes all bytes; 0x64010009 when they are not all written.
    unsigned int Write(const void* data, std::size_t size);
    // Writes `count` zero bytes (padding).
    unsigned int WriteZeros(std::size_t count);
    // Makes the written file the result (see above); 0x64010009 when that fails, in which case
    // the write has been undone.
    unsigned int Commit();
    // Undoes the write.
    void Discard();

private:
    FILE* mFile = nullptr;
    OVERWRITE_T mMode = OVERWRITE_NEVER;
    CText mPath;
    CText mPendingPath;
    std::int64_t mAppendStart = 0;  // length of the file before an append
    bool mCreated = false;          // the append made the file
};

}  // namespace VREX
