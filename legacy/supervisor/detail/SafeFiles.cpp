#include "legacy/supervisor/detail/SafeFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "legacy/platform/SysLog.h"

namespace VREX::supervisor_detail {

namespace {

namespace fs = std::filesystem;

bool ownedByUsOrRoot(const struct stat& info) {
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

bool writableByOthers(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// No level of the absolute path is a symbolic link.
bool noLinkOnTheWay(const fs::path& absolute) {
    fs::path walked;
    for (const fs::path& part : absolute) {
        walked /= part;
        struct stat info {};
        if (::lstat(walked.c_str(), &info) != 0)
            return false;
        if (S_ISLNK(info.st_mode))
            return false;
    }
    return true;
}

fs::path absolutePath(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error).lexically_normal();
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
        absolute = absolute.parent_path();  // "conf/" names "conf"
    return error ? fs::path() : absolute;
}

}  // namespace

bool IsTrustedFolder(const std::string& folder) {
    const fs::path absolute = absolutePath(folder);
    struct stat info {};
    if (absolute.empty() || ::lstat(absolute.c_str(), &info) != 0)
        return false;  // nothing there: nothing to load, nothing to report
    const bool trusted =
        S_ISDIR(info.st_mode) && ownedByUsOrRoot(info) && !writableByOthers(info) && noLinkOnTheWay(absolute);
    if (!trusted)
        SysLogExt::PrintF(2, "Configuration folder '%s' refused: it must belong to this user or root, be writable "
                             "by its owner only and have no symbolic link in its path",
                          absolute.c_str());
    return trusted;
}

bool IsTrustedFile(const std::string& file) {
    const fs::path absolute = absolutePath(file);
    struct stat info {};
    if (absolute.empty() || ::lstat(absolute.c_str(), &info) != 0)
        return false;
    if (!IsTrustedFolder(absolute.parent_path().string()))
        return false;
    const bool trusted = S_ISREG(info.st_mode) && ownedByUsOrRoot(info) && !writableByOthers(info);
    if (!trusted)
        SysLogExt::PrintF(2, "Configuration file '%s' refused: it must be a plain file of this user or root, "
                             "writable by its owner only",
                          absolute.c_str());
    return trusted;
}

bool MakeOwnerOnlyFolder(const std::string& base, const std::string& relative) {
    fs::path current = absolutePath(base);
    if (current.empty())
        return false;
    for (const fs::path& part : fs::path(relative).lexically_normal()) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            SysLogExt::PrintF(2, "Folder '%s' refused: it leaves '%s'", relative.c_str(), base.c_str());
            return false;
        }
        current /= part;
        if (::mkdir(current.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            SysLogExt::PrintF(2, "Cannot make folder '%s', errno=%d", current.c_str(), errno);
            return false;
        }
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
            SysLogExt::PrintF(2, "Folder '%s' refused: it is not a folder of this user", current.c_str());
            return false;
        }
        if ((info.st_mode & 07777) != S_IRWXU && ::chmod(current.c_str(), S_IRWXU) != 0) {
            SysLogExt::PrintF(2, "Cannot make folder '%s' owner-only, errno=%d", current.c_str(), errno);
            return false;
        }
    }
    return true;
}

std::vector<std::string> SortedFileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && !it->is_symlink(error))
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());  // byte-wise
    return names;
}

}  // namespace VREX::supervisor_detail
