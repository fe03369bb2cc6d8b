#include "legacy/platform/FileHelpers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "legacy/platform/detail/DirectoryListing.h"
#include "legacy/platform/detail/WidePath.h"

namespace {

using VREX::detail::DirectoryEntry;
using VREX::detail::isDirectoryEntry;
using VREX::detail::joinPath;
using VREX::detail::kPathBufferSize;
using VREX::detail::kShortPathBufferSize;
using VREX::detail::listDirectory;
using VREX::detail::narrowPath;
using VREX::detail::widePath;

constexpr size_t kCopyBlockSize = 4096;
constexpr mode_t kDirectoryMode = 0700;

enum CopyFailure : int {
    sourceNotOpened = -1,
    targetNotOpened = -2,
    shortWrite = -3,
};

struct FileCloser {
    void operator()(FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The current error number, never 0 (for failures that do not set one).
int lastErrorOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Backslashes become '/', and one trailing '/' is dropped ("/" becomes the empty path, which
// names nothing: every call on it fails with ENOENT).
std::string treePath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Creates one directory; an existing directory is no failure.
int makeDirectory(const std::string& path) {
    if (mkdir(path.c_str(), kDirectoryMode) == 0) {
        return 0;
    }
    const int error = lastErrorOr(EIO);
    return isDirectory(path) ? 0 : error;
}

// Creates the directory of each prefix that ends before a '/' at position 1 or
// later, and the whole path when `last` is set.
int makeDirectories(const std::string& path, bool last) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (const int error = makeDirectory(path.substr(0, slash))) {
            return error;
        }
    }
    return last ? makeDirectory(path) : 0;
}

bool sameFile(FILE* source, const std::string& target) {
    struct stat sourceInfo {};
    struct stat targetInfo {};
    return fstat(fileno(source), &sourceInfo) == 0 && stat(target.c_str(), &targetInfo) == 0 &&
           sourceInfo.st_dev == targetInfo.st_dev && sourceInfo.st_ino == targetInfo.st_ino;
}

// What a copy does when a block is written short.
enum class ShortWrite {
    stop,      // close both files and answer shortWrite
    goOn,      // go on copying; the target's error is answered at the end
};

int copyFile(const std::string& from, const std::string& to, ShortWrite onShortWrite) {
    FileHandle source(std::fopen(from.c_str(), "rb"));
    struct stat sourceInfo {};
    if (!source || fstat(fileno(source.get()), &sourceInfo) != 0) {
        return sourceNotOpened;
    }
    if (S_ISDIR(sourceInfo.st_mode)) {
        errno = EISDIR;
        return sourceNotOpened;
    }
    // Opening the source itself for writing would empty it before it is read.
    if (sameFile(source.get(), to)) {
        errno = EINVAL;
        return targetNotOpened;
    }
    FILE* target = std::fopen(to.c_str(), "wb");
    if (target == nullptr) {
        return targetNotOpened;
    }
    std::vector<char> block(kCopyBlockSize);
    int writeError = 0;
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), source.get());
        if (got > 0 && std::fwrite(block.data(), 1, got, target) != got) {
            writeError = lastErrorOr(EIO);
            if (onShortWrite == ShortWrite::stop) {
                std::fclose(target);
                errno = writeError;
                return shortWrite;
            }
        }
        if (got < block.size()) {
            break;
        }
    }
    int result = 0;
    if (std::ferror(source.get()) != 0 || std::ferror(target) != 0) {
        // The error of the failed write, where later calls may have changed errno.
        result = writeError != 0 ? writeError : lastErrorOr(EIO);
    }
    // Buffered data reaches the file only here: a failure is a failed copy.
    if (std::fclose(target) != 0 && result == 0) {
        result = lastErrorOr(EIO);
    }
    return result;
}

// Copies every entry, also after a failure; returns the first failure (0 when none).
int copyTree(const std::string& from, const std::string& to, void (*progress)(const wchar_t*, unsigned long),
             unsigned long arg) {
    std::vector<DirectoryEntry> entries;
    if (!listDirectory(from, entries)) {
        return lastErrorOr(EIO);
    }
    int firstFailure = 0;
    for (const DirectoryEntry& entry : entries) {
        const std::string source = joinPath(from, entry.name);
        const std::string target = joinPath(to, entry.name);
        int result = 0;
        // A link to a folder is not walked (its copy as a file fails): followed, a link to an
        // ancestor would be copied without end.
        if (isDirectoryEntry(from, entry)) {
            // The path as the file copies below it use it ('\' not turned into '/'): converted
            // as _wfmkdir converts, the folder would be made elsewhere than where those files
            // go whenever `to` holds a '\'.
            result = makeDirectories(target, true);
            const int below = copyTree(source, target, progress, arg);
            if (result == 0) {
                result = below;
            }
        } else {
            if (progress != nullptr) {
                progress(widePath(source).c_str(), arg);
            }
            result = copyFile(source, target, ShortWrite::goOn);
        }
        if (firstFailure == 0) {
            firstFailure = result;
        }
    }
    return firstFailure;
}

// Deletes the entries while the directory lists any, then the directory. A directory that
// cannot be listed is removed when it can be (an empty one needs no listing); when that fails
// too, the listing's failure is the one reported.
int deleteTree(const std::string& path) {
    std::vector<DirectoryEntry> entries;
    int listingFailure = 0;
    for (;;) {
        if (!listDirectory(path, entries)) {
            listingFailure = lastErrorOr(EIO);
            break;
        }
        if (entries.empty()) {
            break;
        }
        for (const DirectoryEntry& entry : entries) {
            const std::string child = joinPath(path, entry.name);
            // A link to a folder is unlinked, not walked: deleting through it would empty its
            // target, outside the tree.
            if (isDirectoryEntry(path, entry)) {
                if (const int error = deleteTree(child)) {
                    return error;
                }
            } else if (unlink(child.c_str()) != 0) {
                return lastErrorOr(EIO);
            }
        }
    }
    // Reported: a directory left in place must not pass as deleted. One already gone is no
    // failure.
    if (rmdir(path.c_str()) == 0) {
        return 0;
    }
    const int removeFailure = lastErrorOr(EIO);
    if (removeFailure == ENOENT) {
        return 0;
    }
    return listingFailure != 0 ? listingFailure : removeFailure;
}

// True when `inner` is `outer` or lies below it (both must exist).
bool liesWithin(const std::string& inner, const std::string& outer) {
    std::unique_ptr<char, decltype(&std::free)> innerReal(realpath(inner.c_str(), nullptr), &std::free);
    std::unique_ptr<char, decltype(&std::free)> outerReal(realpath(outer.c_str(), nullptr), &std::free);
    if (!innerReal || !outerReal) {
        return false;
    }
    const std::string innerPath(innerReal.get());
    std::string outerPath(outerReal.get());
    if (innerPath == outerPath) {
        return true;
    }
    if (outerPath.back() != '/') {
        outerPath += '/';
    }
    return innerPath.compare(0, outerPath.size(), outerPath) == 0;
}

// The path itself when it exists, else its nearest existing ancestor.
std::string nearestExisting(std::string path) {
    struct stat info {};
    while (!path.empty() && stat(path.c_str(), &info) != 0) {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) {
            return ".";
        }
        path.resize(slash == 0 ? 1 : slash);
    }
    return path.empty() ? "." : path;
}

// A failed flush is reported: data that never reached storage must not pass as safe.
int syncDescriptor(int fd) {
    return fsync(fd) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

int fdelete(const char* path) {
    if (path == nullptr) {
        return EINVAL;
    }
    return std::remove(path) == 0 ? 0 : lastErrorOr(EIO);
}

int fmove(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        return EINVAL;
    }
    return std::rename(from, to) == 0 ? 0 : lastErrorOr(EIO);
}

unsigned long fsize(const char* path) {
    struct stat info {};
    if (path == nullptr || stat(path, &info) != 0) {
        return 0;
    }
    return static_cast<unsigned long>(info.st_size);
}

unsigned long _wfsize(const wchar_t* path) {
    std::string narrow;
    // A longer path is refused (size 0), not cut: a cut path would size another file.
    return narrowPath(path, kShortPathBufferSize, narrow) ? fsize(narrow.c_str()) : 0;
}

namespace {

int copyNamed(const wchar_t* from, const wchar_t* to, ShortWrite onShortWrite) {
    std::string narrowFrom;
    if (!narrowPath(from, kPathBufferSize, narrowFrom)) {
        return sourceNotOpened;
    }
    std::string narrowTo;
    if (!narrowPath(to, kPathBufferSize, narrowTo)) {
        return targetNotOpened;
    }
    return copyFile(narrowFrom, narrowTo, onShortWrite);
}

}  // namespace

int _wfcopy(const wchar_t* from, const wchar_t* to) {
    return copyNamed(from, to, ShortWrite::stop);
}

int _wfcopyOVWR(const wchar_t* from, const wchar_t* to) {
    return copyNamed(from, to, ShortWrite::goOn);
}

int FSyncDirectory(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const Descriptor directory(open(path, O_RDONLY | O_CLOEXEC));
    return directory.get() < 0 ? -1 : syncDescriptor(directory.get());
}

int FSyncFno(int fd) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return syncDescriptor(fd);
}

int FSyncFile(FILE* f) {
    if (f == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int fd = fileno(f);
    // A failed fflush is reported: the stream's buffered bytes never reached the file.
    if (fd < 0 || std::fflush(f) != 0) {
        return -1;
    }
    return syncDescriptor(fd);
}

int FSyncPath(const char* path) {
    return FSyncDirectory(path);
}

int _wfmkdir(const wchar_t* path) {
    std::string narrow;
    // A longer path is refused, not cut: a cut path would make another folder.
    if (!narrowPath(path, kShortPathBufferSize, narrow)) {
        return lastErrorOr(EINVAL);
    }
    // The first failure is returned: a folder that could not be made must not pass as made.
    return makeDirectories(treePath(narrow), true);
}

int _wfcreatedir(const wchar_t* path, int last) {
    std::string narrow;
    if (!narrowPath(path, kPathBufferSize, narrow)) {
        return lastErrorOr(EINVAL);
    }
    return makeDirectories(treePath(narrow), last != 0);
}

int _wfdeletedir(const wchar_t* path) {
    std::string narrow;
    if (!narrowPath(path, kPathBufferSize, narrow)) {
        return lastErrorOr(EINVAL);
    }
    return deleteTree(narrow);
}

int _wfdeletepath(const wchar_t* path, int isDirectory) {
    std::string narrow;
    if (!narrowPath(path, kPathBufferSize, narrow)) {
        return lastErrorOr(EINVAL);
    }
    std::string current = treePath(narrow);
    const int removed = isDirectory != 0 ? rmdir(current.c_str()) : unlink(current.c_str());
    if (removed != 0) {
        return lastErrorOr(EIO);
    }
    for (size_t slash = current.rfind('/'); slash != std::string::npos; slash = current.rfind('/')) {
        current.resize(slash);
        if (rmdir(current.c_str()) != 0) {
            return lastErrorOr(EIO);
        }
    }
    return 0;
}

int _wfcopydir(const wchar_t* from, const wchar_t* to) {
    return _wfcopydir2(from, to, nullptr, 0);
}

int _wfcopydir2(const wchar_t* from, const wchar_t* to, void (*progress)(const wchar_t* path, unsigned long arg),
                unsigned long arg) {
    std::string narrowFrom;
    std::string narrowTo;
    if (!narrowPath(from, kPathBufferSize, narrowFrom) || !narrowPath(to, kPathBufferSize, narrowTo)) {
        return lastErrorOr(EINVAL);
    }
    struct stat source {};
    if (stat(narrowFrom.c_str(), &source) != 0) {
        return lastErrorOr(ENOENT);
    }
    if (!S_ISDIR(source.st_mode)) {
        return ENOTDIR;
    }
    // A target inside the source would be copied into itself without end.
    if (liesWithin(nearestExisting(narrowTo), narrowFrom)) {
        return EINVAL;
    }
    // Failures are returned (the first of them): a partial copy must not pass as complete.
    // The target folder is not made here: each file goes to `to` + "/" + its name, and only a
    // folder entry makes its target path (with `to` when that is missing).
    return copyTree(narrowFrom, narrowTo, progress, arg);
}

}  // extern "C"
