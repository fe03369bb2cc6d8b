/*
 * Walks the entries of one directory, held in memory as a listing taken by Scan, and reports on
 * the entry under the cursor. The constructor splits the path into directory and pattern, scans
 * and steps to the first match, so a new object is already positioned; FindNext moves on and Reset
 * scans again. The cursor is index_ together with atEnd_, and the current-entry calls reach the
 * entry through Current(), which gives null when there is none. Times and sizes are asked from the
 * file system at each call, so they can be newer than the listing.
 */
#include "legacy/platform/CDirectory.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fnmatch.h>
#include <sys/stat.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/detail/DirectoryListing.h"

namespace VREX {

namespace {

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// examined does not.
bool isDirectoryPath(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

CDirectory::CDirectory(const CText& path) {
    std::string directory = path.AsChar();
    if (directory.empty() || directory[0] != '/') {
        directory.insert(0, "./");
    }
    // Every trailing separator goes: a path of separators only names no directory.
    while (!directory.empty() && isSeparator(directory.back())) {
        directory.pop_back();
    }
    // A last component that is not a directory is the pattern, when a separator
    // after the first character sets it apart ("/name" stays a directory path).
    const size_t separator = directory.find_last_of("/\\");
    if (separator != std::string::npos && separator > 0 && !isDirectoryPath(directory)) {
        pattern_ = directory.substr(separator + 1).c_str();
        directory.resize(separator);
    }
    directory_ = directory.c_str();
    Scan();
    FindNext();
}

CDirectory::~CDirectory() {
    FreeMpList();
}

void CDirectory::Scan() {
    FreeMpList();
    entryCount_ = detail::listDirectory(directory_.AsChar(), entries_) ? static_cast<int32_t>(entries_.size()) : -1;
    // From -1 the next FindNext starts at entry 0; until it is called, no entry is current.
    index_ = -1;
    atEnd_ = true;
}

int CDirectory::FindNext() {
    const char* pattern = pattern_.AsChar();
    const bool all = *pattern == '\0';
    for (int64_t i = index_ + 1; i < static_cast<int64_t>(entries_.size()); ++i) {
        const std::string& name = entries_[static_cast<size_t>(i)].name;
        if (name == "." || name == "..") {
            continue;
        }
        if (all || fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0) {
            index_ = i;
            atEnd_ = false;
            return 0;
        }
    }
    // The index rests past the last entry, so further calls return 1 again until Reset.
    index_ = static_cast<int64_t>(entries_.size());
    atEnd_ = true;
    return 1;
}

int CDirectory::Reset() {
    Scan();
    return FindNext();
}

bool CDirectory::IsValid() const {
    // entryCount_ keeps its value after FreeMpList, so there it is atEnd_ that makes this false.
    return entryCount_ > 0 && !atEnd_;
}

const detail::DirectoryEntry* CDirectory::Current() const {
    if (!IsValid() || index_ < 0 || index_ >= static_cast<int64_t>(entries_.size())) {
        return nullptr;
    }
    return &entries_[static_cast<size_t>(index_)];
}

// Needs a current entry: callers test Current() for null before they call this.
std::string CDirectory::CurrentFullPath() const {
    return detail::joinPath(directory_.AsChar(), Current()->name);
}

uint32_t CDirectory::GetCurrentFile(CText& name) const {
    const detail::DirectoryEntry* entry = Current();
    if (entry == nullptr) {
        name = "";
        return ERR_WRONG_STATE;
    }
    name = entry->name.c_str();
    return ERR_OK;
}

uint32_t CDirectory::GetCurrentPath(CText& path) const {
    const detail::DirectoryEntry* entry = Current();
    if (entry == nullptr) {
        path = "";
        return ERR_WRONG_STATE;
    }
    std::string directory = directory_.AsChar();
    if (directory.compare(0, 2, "./") == 0) {
        directory.erase(0, 2);
    }
    path = detail::joinPath(directory, entry->name).c_str();
    return ERR_OK;
}

bool CDirectory::IsDirectory() const {
    const detail::DirectoryEntry* entry = Current();
    return entry != nullptr && detail::isDirectoryEntry(directory_.AsChar(), *entry);
}

int64_t CDirectory::GetCurrentWriteTime() const {
    struct stat info {};
    if (Current() == nullptr || stat(CurrentFullPath().c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.st_mtime);
}

int64_t CDirectory::GetFileSize() const {
    struct stat info {};
    if (Current() == nullptr || stat(CurrentFullPath().c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

uint32_t CDirectory::GetFileSizeLow() const {
    const detail::DirectoryEntry* entry = Current();
    struct stat info {};
    if (entry == nullptr) {
        std::fprintf(stderr, "Error (%d) when reading file=%s size\n", EINVAL, "");
        return 0;
    }
    if (stat(CurrentFullPath().c_str(), &info) != 0) {
        std::fprintf(stderr, "Error (%d) when reading file=%s size\n", errno, entry->name.c_str());
        return 0;
    }
    // A size of 5 GiB (5368709120) gives 1073741824 here, the same as a size of 1 GiB.
    return static_cast<uint32_t>(static_cast<uint64_t>(info.st_size) & 0xFFFFFFFFu);
}

void CDirectory::FreeMpList() {
    entries_.clear();
    // clear() alone would keep the vector's capacity.
    entries_.shrink_to_fit();
    // The walk ends with the entries (IsValid() false): the current-entry calls would
    // otherwise read entries that are gone.
    index_ = -1;
    atEnd_ = true;
}

}  // namespace VREX
