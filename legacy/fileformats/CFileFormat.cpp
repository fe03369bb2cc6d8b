/*
 * Recognises image formats by their first bytes, creates the matching reader/writer object, and
 * gives the format classes a shared way to write a file without damaging an existing one. A writer
 * opens its stream with WOpenCheckHandle, writes to it, then ends with CommitPending, which
 * renames the pending file over the target, or DiscardPending, which drops it. OVERWRITE_NEVER
 * skips the pending file and creates the target directly. Failures are reported as ERR_ codes.
 */
#include "legacy/fileformats/CFileFormat.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "legacy/fileformats/CAFFfileFormat.h"
#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CJPEGfileFormat.h"
#include "legacy/fileformats/CPNGfileFormat.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/FileHelpers.h"

namespace VREX {

namespace {

// Both GetFileFormat overloads demand this many bytes, so a 63-byte input counts as truncated even
// when its signature matches.
constexpr unsigned int kSignatureBytes = 64;

const char* FormatPathText(const CText& path) {
    return path.AsChar() != nullptr ? path.AsChar() : "";
}

// Reads up to four bytes without a length check, so callers must have made sure they exist.
FILEFORMAT_T Classify(const unsigned char* bytes, unsigned int& status) {
    status = ERR_OK;
    if (std::memcmp(bytes, "FFF\0", 4) == 0) {
        return FILEFORMAT_FFF;
    }
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
        return FILEFORMAT_JPEG;
    }
    if (std::memcmp(bytes, "AFF\0", 4) == 0) {
        return FILEFORMAT_AFF;
    }
    // The hex escape stops at P, which is no hex digit, so the literal holds the four bytes 89 50
    // 4E 47.
    if (std::memcmp(bytes, "\x89PNG", 4) == 0) {
        return FILEFORMAT_PNG;
    }
    status = ERR_UNSUPPORTED;
    return FILEFORMAT_NONE;
}

// The folder part of a path, separator included ("" for a bare name), and the rest.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    // "/a/b.fff" gives "/a/" and "b.fff"; "b.fff" gives "" and "b.fff"; "/a/" leaves the name
    // empty.
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file under a name no other file has, in the target's folder, so that the rename over
// the target stays on one file system. Names are tried in a fixed order; an existing file is
// never opened.
FILE* CreatePendingFile(const std::string& target, std::string& pending) {
    // Shared by all threads of the process; the atomic step gives each attempt its own number, and
    // the process id in the stem keeps processes apart.
    static std::atomic<unsigned long> counter{0};
    constexpr std::size_t kNameChars = 64;
    constexpr int kAttempts = 100;
    std::string folder;
    std::string name;
    SplitPath(target, folder, name);
    if (name.empty()) {
        errno = EISDIR;
        return nullptr;
    }
    // For target "/a/b.fff", process 42 and counter 0 the result is "/a/.b.fff.42-0.tmp". The name
    // is cut to 64 bytes to leave room for the additions within the file system's name limit.
    const std::string stem = folder + "." + name.substr(0, kNameChars) + "." + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        pending = stem + std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FILE* file = ::fdopen(fd, "wb");
            if (file == nullptr) {
                ::close(fd);
                ::unlink(pending.c_str());
            }
            return file;
        }
        // Only a name collision is worth another number; other errors, such as a missing folder,
        // would repeat on each attempt.
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

bool Exists(const std::string& path) {
    struct stat info {};
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

CFileFormat::~CFileFormat() = default;

// The base versions refuse, so a format class overrides just the operations it supports.
unsigned int CFileFormat::ReadFile(CImageBuffer&, const CText&, unsigned int) {
    return ERR_UNSUPPORTED;
}

unsigned int CFileFormat::ReadFile(CImageBuffer&, const char*, unsigned int, unsigned int) {
    return ERR_UNSUPPORTED;
}

unsigned int CFileFormat::WriteFile(const CImageBuffer&, const CText&, OVERWRITE_T) {
    return ERR_UNSUPPORTED;
}

unsigned int CFileFormat::WriteFile(const CImageBuffer&, char**, unsigned int&) {
    return ERR_UNSUPPORTED;
}

FILEFORMAT_T CFileFormat::GetFileFormat(const CText& path, unsigned int& status) {
    FILE* file = std::fopen(FormatPathText(path), "rb");
    if (file == nullptr) {
        status = ERR_CANT_OPEN_FILE_FOR_READING;
        return FILEFORMAT_NONE;
    }
    unsigned char bytes[kSignatureBytes];
    const std::size_t got = std::fread(bytes, 1, sizeof(bytes), file);
    std::fclose(file);
    if (got < sizeof(bytes)) {
        status = ERR_FILE_TRUNCATED;
        return FILEFORMAT_NONE;
    }
    return Classify(bytes, status);
}

FILEFORMAT_T CFileFormat::GetFileFormat(const char* data, unsigned int size, unsigned int& status) {
    if (data == nullptr || size < kSignatureBytes) {
        status = ERR_FILE_TRUNCATED;
        return FILEFORMAT_NONE;
    }
    return Classify(reinterpret_cast<const unsigned char*>(data), status);
}

// The caller owns the returned object. status is written only when null is returned.
CFileFormat* CFileFormat::GetFileObject(FILEFORMAT_T format, unsigned int& status) {
    CFileFormat* object = nullptr;
    // The range tests rely on the enumerators' order: a new value placed between the two bounds is
    // handled by this class.
    if (format >= FILEFORMAT_FFF && format <= FILEFORMAT_FFF_CSQ) {
        object = new (std::nothrow) CFFFfileFormat();
    } else if (format >= FILEFORMAT_JPEG && format <= FILEFORMAT_JPEG_DIFF_PNG) {
        object = new (std::nothrow) CJPEGfileFormat();
    } else if (format == FILEFORMAT_PNG || format == FILEFORMAT_PNG_NO_IR) {
        object = new (std::nothrow) CPNGfileFormat();
    } else if (format == FILEFORMAT_AFF) {
        object = new (std::nothrow) CAFFfileFormat();
    } else {
        status = ERR_UNSUPPORTED_TYPE;
        return nullptr;
    }
    if (object == nullptr) {
        status = ERR_OUT_OF_MEMORY;
    }
    return object;
}

// On success the caller owns the stream, and pendingPath tells how it was opened: empty for the
// target itself, otherwise the file to be renamed.
unsigned int CFileFormat::WOpenCheckHandle(const CText& path, CText* pendingPath, OVERWRITE_T overwrite, FILE** file) {
    if (file == nullptr) {
        return ERR_BAD_POINTER;
    }
    *file = nullptr;
    const std::string target = FormatPathText(path);
    if (overwrite == OVERWRITE_NEVER) {
        if (pendingPath != nullptr) {
            *pendingPath = "";
        }
        // O_EXCL makes the existence check and the creation one step, so no other process can slip
        // a file in between.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            return errno == EEXIST ? ERR_DUPLICATE_FILENAME : ERR_CANT_OPEN_FILE_FOR_WRITING;
        }
        *file = ::fdopen(fd, "wb");
        if (*file == nullptr) {
            ::close(fd);
            ::unlink(target.c_str());
            return ERR_CANT_OPEN_FILE_FOR_WRITING;
        }
        return ERR_OK;
    }
    if (pendingPath == nullptr) {
        return ERR_BAD_POINTER;
    }
    // OVERWRITE_REPLACE accepts a missing target; the other modes that get here need one to exist.
    if (overwrite != OVERWRITE_REPLACE && !Exists(target)) {
        return ERR_CANT_OPEN_FILE_FOR_WRITING;
    }
    std::string pending;
    *file = CreatePendingFile(target, pending);
    if (*file == nullptr) {
        return ERR_CANT_OPEN_FILE_FOR_WRITING;
    }
    *pendingPath = pending.c_str();
    return ERR_OK;
}

unsigned int CFileFormat::WOpenCheckFile(const CText& path, CText* pendingPath, OVERWRITE_T overwrite, FILE** file) {
    return WOpenCheckHandle(path, pendingPath, overwrite, file);
}

// Closes the stream on success and failure alike, so the caller must not use it afterwards.
unsigned int CFileFormat::CommitPending(FILE* file, const CText& pendingPath, const CText& path) {
    const std::string pending = FormatPathText(pendingPath);
    const std::string target = FormatPathText(path);
    // The data must be synced before the rename; otherwise a crash could leave the target name on
    // incomplete contents.
    bool ok = file != nullptr && FSyncFile(file) == 0;
    struct stat info {};
    // The new file takes over the old one's permissions: mode 0100644 masked with 07777 gives
    // 0644. This needs the descriptor, so it comes before fclose. Without an old target the
    // creation mode stays.
    if (ok && ::stat(target.c_str(), &info) == 0) {
        ok = ::fchmod(fileno(file), info.st_mode & 07777) == 0;
    }
    // Closing comes first in the condition's effect whatever ok says, and a failed close counts as
    // a failed write, which stops the rename.
    if (file != nullptr && std::fclose(file) != 0) {
        ok = false;
    }
    // Until this rename succeeds the old target is untouched, so a failure costs only the pending
    // file.
    ok = ok && ::rename(pending.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(pending.c_str());
        return ERR_CANT_WRITE_FILE;
    }
    std::string folder;
    std::string name;
    SplitPath(target, folder, name);
    FSyncDirectory(folder.empty() ? "." : folder.c_str());  // the rename itself; best effort
    return ERR_OK;
}

void CFileFormat::DiscardPending(FILE* file, const CText& pendingPath) {
    if (file != nullptr) {
        std::fclose(file);
    }
    // An empty path means the stream was opened on the target itself, so there is no pending file
    // to remove.
    if (!pendingPath.IsEmpty()) {
        ::unlink(FormatPathText(pendingPath));
    }
}

}  // namespace VREX
