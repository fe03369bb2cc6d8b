/*
 * Writes a file so that an unfinished write can be undone. Open comes first, then Write and
 * WriteZeros, then Commit; a target destroyed without Commit is discarded. How it is undone
 * depends on what Open left behind: a pending file is handed to CFileFormat, an appended file is
 * cut at the recorded offset, and a newly created one is deleted.
 */
#include "legacy/fileformats/CWriteTarget.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "legacy/fileformats/CFileFormat.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/FileHelpers.h"

namespace VREX {

namespace {

const char* TargetPathText(const CText& path) {
    return path.AsChar() != nullptr ? path.AsChar() : "";
}

// Opens an existing file for reading and writing, or creates it exclusively; `created` tells
// which.
FILE* OpenForAppend(const char* path, bool& created) {
    created = false;
    // "r+b" neither creates nor empties the file. Only a missing file leads on to creation; other
    // errors, such as denied access, are returned as null.
    FILE* file = std::fopen(path, "r+b");
    if (file != nullptr || errno != ENOENT) {
        return file;
    }
    // O_EXCL makes `created` certain: Discard deletes a created file, so one made by someone else
    // must not count as ours.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Someone made it in between: append to theirs.
        return errno == EEXIST ? std::fopen(path, "r+b") : nullptr;
    }
    file = ::fdopen(fd, "r+b");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(path);
        return nullptr;
    }
    created = true;
    return file;
}

}  // namespace

CWriteTarget::~CWriteTarget() {
    Discard();
}

unsigned int CWriteTarget::Open(const CText& path, OVERWRITE_T overwrite) {
    // Must precede the new path and mode, because Discard uses the old ones to undo an uncommitted
    // write.
    Discard();
    mPath = path;
    mMode = overwrite;
    if (overwrite != OVERWRITE_APPEND) {
        return CFileFormat::WOpenCheckHandle(path, &mPendingPath, overwrite, &mFile);
    }
    mFile = OpenForAppend(TargetPathText(path), mCreated);
    if (mFile == nullptr) {
        return ERR_CANT_OPEN_FILE_FOR_WRITING;
    }
    if (::fseeko(mFile, 0, SEEK_END) != 0 || (mAppendStart = ::ftello(mFile)) < 0) {
        mAppendStart = 0;
        Discard();
        return ERR_CANT_READ_FILE;
    }
    return ERR_OK;
}

unsigned int CWriteTarget::Write(const void* data, std::size_t size) {
    if (mFile == nullptr) {
        return ERR_CANT_WRITE_FILE;
    }
    // fwrite buffers, so a full disk may show up only in Commit.
    if (size > 0 && std::fwrite(data, 1, size, mFile) != size) {
        return ERR_CANT_WRITE_FILE;
    }
    return ERR_OK;
}

unsigned int CWriteTarget::WriteZeros(std::size_t count) {
    static const unsigned char kZeros[16] = {};
    while (count > 0) {
        // 40 zeros go out as 16, 16 and 8.
        const std::size_t chunk = count < sizeof(kZeros) ? count : sizeof(kZeros);
        if (const unsigned int status = Write(kZeros, chunk); status != ERR_OK) {
            return status;
        }
        count -= chunk;
    }
    return ERR_OK;
}

unsigned int CWriteTarget::Commit() {
    if (mFile == nullptr) {
        return ERR_CANT_WRITE_FILE;
    }
    if (!mPendingPath.IsEmpty()) {
        // The members are cleared before the hand-over, so a later Discard cannot touch the file
        // again, whatever CommitPending returns.
        FILE* file = mFile;
        mFile = nullptr;
        const CText pending = mPendingPath;
        mPendingPath = "";
        return CFileFormat::CommitPending(file, pending, mPath);
    }
    // Synced while still open, so that a failure can be undone.
    if (FSyncFile(mFile) != 0) {
        Discard();
        return ERR_CANT_WRITE_FILE;
    }
    const int closed = std::fclose(mFile);
    mFile = nullptr;
    if (closed != 0) {
        // The data reached the file before the close failed; nothing is left to undo safely.
        return ERR_CANT_WRITE_FILE;
    }
    mCreated = false;
    return ERR_OK;
}

void CWriteTarget::Discard() {
    if (mFile == nullptr) {
        return;
    }
    if (!mPendingPath.IsEmpty()) {
        CFileFormat::DiscardPending(mFile, mPendingPath);
        mPendingPath = "";
        mFile = nullptr;
        return;
    }
    if (mMode == OVERWRITE_APPEND && !mCreated) {
        // Whatever is still buffered must not reach the file after the cut.
        __fpurge(mFile);
        // Removes bytes that had already left the buffer: 300 appended to a file of 1000 are cut
        // back to 1000.
        const int ignored = ::ftruncate(fileno(mFile), static_cast<off_t>(mAppendStart));
        (void)ignored;
        std::fclose(mFile);
    } else {
        // A file this write created (OVERWRITE_NEVER, or an append to a missing file).
        __fpurge(mFile);
        std::fclose(mFile);
        ::unlink(TargetPathText(mPath));
    }
    mFile = nullptr;
    mCreated = false;
}

}  // namespace VREX
