#include "core/utilities/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utilities/Paths.h"
#include "core/utilities/detail/FileDescriptor.h"
#include "core/utilities/detail/SystemError.h"

namespace quarn::filesystem {
namespace {

using quarn::detail::FileDescriptor;
using quarn::detail::lastSystemError;

struct DirectoryCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

template <typename Buffer>
Result<Buffer> readWholeFile(std::string const& path) {
    FileDescriptor file(::open(toPath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return lastSystemError();
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return lastSystemError();
    }
    if (S_ISDIR(status.st_mode)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    Buffer buffer(static_cast<std::size_t>(status.st_size), 0);
    // A file that ends early (a sysfs attribute announces 4096 bytes and delivers a few) keeps
    // the buffer's size with the missing tail zero. A read that fails is reported: its bytes
    // would otherwise pass for the file's content.
    std::size_t done = 0;
    while (done < buffer.size()) {
        auto const n = ::read(file.get(), buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastSystemError();
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return successResult(std::move(buffer));
}

// The platform's answer to "which file is running": false when the path does not fit
// into the buffer or cannot be had at all.
bool platformExecutablePath(char* buffer, std::size_t size) {
    auto const n = ::readlink("/proc/self/exe", buffer, size);
    if (n < 0 || static_cast<std::size_t>(n) >= size) {
        return false;
    }
    buffer[n] = '\0';
    return true;
}

// The type of an entry as the listing gives it. Filesystems that do not say (DT_UNKNOWN)
// are asked with lstat, as nothing else tells a directory there ("." and ".." would not be
// directories and deleteDirectory would not descend); lstat, so that a link to a directory
// is never taken for a directory.
bool isDirectoryEntry(dirent const& entry, std::string const& entryPath) {
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type == DT_DIR;
    }
    struct stat status {};
    return ::lstat(toPath(entryPath).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether there is a directory entry of that name at all. Removal asks this rather than
// `exists`, so that dangling symbolic links and unreadable files can be removed too.
bool entryExists(std::string const& path) {
    struct stat status {};
    return ::lstat(toPath(path).c_str(), &status) == 0;
}

}  // namespace

std::string getExecutableFile() {
    constexpr std::size_t bufferSize = 1024;
    char path[bufferSize];
    if (!platformExecutablePath(path, bufferSize)) {
        return {};
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    return toUtf8(std::string(resolved ? resolved.get() : path));
}

std::string getExecutableDirectory() { return splitPath(getExecutableFile()).first; }

std::string getTempDirectory() {
    for (char const* name : {"TMPDIR", "TMP", "TEMP"}) {
        char const* value = std::getenv(name);
        // An empty value is passed over: as a directory it would put temporary files into
        // the working directory.
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

Result<std::vector<char>> readFile(std::string const& path) { return readWholeFile<std::vector<char>>(path); }

Result<std::vector<std::uint8_t>> readFileU8(std::string const& path) {
    return readWholeFile<std::vector<std::uint8_t>>(path);
}

Result<std::string> readFileString(std::string const& path) { return readWholeFile<std::string>(path); }

namespace {

// Writes all bytes and closes the file.
std::error_code writeAllAndClose(FileDescriptor& file, span<std::uint8_t const> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        auto const n = ::write(file.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastSystemError();
        }
        done += static_cast<std::size_t>(n);
    }
    // A failed close is reported: a deferred write error (NFS, quota) would otherwise pass
    // for a file written whole.
    return file.close();
}

// The folder that holds the path, opened so that the new file can be made, renamed and removed
// relative to it: the new file's name then only has to fit as a name, however long the whole path
// is. O_PATH asks for no right on the folder beyond what reaching it takes.
int openFolderOf(std::string const& path) {
    auto const slash = path.find_last_of('/');
    std::string const folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return ::open(toPath(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A new file in the folder, made exclusively so that no other writer shares it (a file or link
// already at that name is never opened). It is named "<name>.partial-<pid>-<n>" after the path's
// file name, so that a listing shows what it is for. A name near the file system's limit leaves
// no room for that suffix: the new file is then named by the suffix alone, ".partial-<pid>-<n>",
// which fits wherever the path's own name does.
int createFileIn(int folder, std::string const& name, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    bool ownName = false;
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string const suffix = ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        temporary = (ownName ? std::string() : name) + suffix;
        fd = ::openat(folder, toPath(temporary).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            break;
        }
        if (errno == ENAMETOOLONG && !ownName) {
            ownName = true;
        } else if (errno != EEXIST) {
            break;
        }
    }
    return fd;
}

}  // namespace

std::error_code writeFile(std::string const& path, span<std::uint8_t const> data) {
    FileDescriptor file(::open(toPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) {
        return lastSystemError();
    }
    return writeAllAndClose(file, data);
}

std::error_code replaceFile(std::string const& path, span<std::uint8_t const> data) {
    ReplacingFile file(path);
    if (auto const failure = file.write(data)) {
        return failure;
    }
    return file.commit();
}

ReplacingFile::ReplacingFile(std::string path)
    : path_(std::move(path)), name_(path_.substr(path_.find_last_of('/') + 1)) {}

ReplacingFile::~ReplacingFile() { discard(); }

std::error_code ReplacingFile::open() {
    if (fd_ < 0 && !failure_) {
        folder_ = openFolderOf(path_);
        if (folder_ >= 0) {
            fd_ = createFileIn(folder_, name_, temporary_);
        }
        if (fd_ < 0) {
            failure_ = lastSystemError();
            temporary_.clear();
            discard();
        }
    }
    return failure_;
}

std::error_code ReplacingFile::write(span<std::uint8_t const> data) {
    if (auto const failure = open()) {
        return failure;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        auto const n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure_ = lastSystemError();
            discard();
            return failure_;
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code ReplacingFile::commit() {
    if (auto const failure = open()) {
        return failure;
    }
    // close reports the write errors that the file system deferred.
    if (::close(std::exchange(fd_, -1)) != 0 ||
        ::renameat(folder_, toPath(temporary_).c_str(), folder_, toPath(name_).c_str()) != 0) {
        failure_ = lastSystemError();
        discard();
        return failure_;
    }
    temporary_.clear();  // it is the path now
    discard();           // closes the folder
    failure_ = std::make_error_code(std::errc::bad_file_descriptor);  // committed: nothing more to write
    return {};
}

void ReplacingFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlinkat(folder_, toPath(temporary_).c_str(), 0);
        temporary_.clear();
    }
    if (folder_ >= 0) {
        ::close(folder_);
        folder_ = -1;
    }
}

// Asked with an access check rather than by opening: opening a FIFO for reading blocks until a
// writer comes, and a process out of descriptors would find every file missing.
bool exists(std::string const& path) { return ::faccessat(AT_FDCWD, toPath(path).c_str(), R_OK, AT_EACCESS) == 0; }

std::error_code deleteFile(std::string const& path) {
    if (!entryExists(path)) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (std::remove(toPath(path).c_str()) != 0) {
        return std::make_error_code(std::errc::io_error);
    }
    return {};
}

std::error_code deleteEmptyDirectory(std::string const& path) { return deleteFile(path); }

std::error_code deleteDirectory(std::string const& path) {
    auto listing = getFilesInDirectory(path);
    if (auto ec = listing.error()) {
        return ec;
    }
    for (auto const& entry : listing.value()) {
        std::error_code ec;
        if (entry.isDirectory) {
            if (entry.name == "." || entry.name == "..") {
                continue;
            }
            ec = deleteDirectory(entry.path);
        } else {
            ec = deleteFile(entry.path);
        }
        if (ec) {
            return ec;
        }
    }
    if (!entryExists(path)) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return deleteFile(path);
}

Result<std::vector<FileInfo>> getFilesInDirectory(std::string const& path) {
    DirectoryHandle directory(::opendir(toPath(path).c_str()));
    if (!directory) {
        return lastSystemError();
    }
    std::vector<FileInfo> entries;
    for (;;) {
        errno = 0;
        dirent const* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return lastSystemError();
            }
            break;
        }
        FileInfo info;
        info.name = toUtf8(std::string(entry->d_name));
        info.path = path + "/" + info.name;
        struct stat status {};
        if (::stat(toPath(info.path).c_str(), &status) == 0) {
            info.size = static_cast<std::int64_t>(status.st_size);
            info.lastModified = std::chrono::system_clock::from_time_t(status.st_mtime);
        }
        info.isDirectory = isDirectoryEntry(*entry, info.path);
        entries.push_back(std::move(info));
    }
    return successResult(std::move(entries));
}

}  // namespace quarn::filesystem
