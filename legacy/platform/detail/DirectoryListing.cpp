/*
 * Lists a directory through opendir and readdir, sorts the result by name and tells which entries
 * are directories. listDirectory gives bare names with the type readdir reported. A caller passes
 * such an entry, with the same directory, to isDirectoryEntry, which builds a full path through
 * joinPath only when it has to ask lstat.
 */
#include "legacy/platform/detail/DirectoryListing.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

namespace VREX::detail {

namespace {

// unique_ptr calls this on every way out of listDirectory, but not for a failed opendir, whose
// handle is null.
struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool isDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

bool listDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    DirHandle dir(opendir(path.c_str()));
    if (!dir) {
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end,
        // so only a zero set before each call tells the two apart.
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                const int error = errno;
                entries.clear();
                errno = error;
                return false;
            }
            break;
        }
        if (!isDotEntry(entry->d_name)) {
            entries.push_back(DirectoryEntry{entry->d_name, entry->d_type});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return true;
}

bool isDirectoryEntry(const std::string& directory, const DirectoryEntry& entry) {
    // Filesystems that do not give the type (DT_UNKNOWN) are asked with lstat: nothing
    // else tells a directory there, and lstat never takes a link for one.
    if (entry.type != DT_UNKNOWN) {
        return entry.type == DT_DIR;
    }
    struct stat info {};
    return lstat(joinPath(directory, entry.name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

}  // namespace VREX::detail
