#include "core/formats/alpha/RootDirectory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/formats/alpha/systemimage.h"
#include "core/utilities/FileSystem.h"
#include "core/utilities/Logger.h"
#include "core/utilities/Paths.h"

namespace quarn::formats::alpha {

namespace {

// The private root of the process, made on first use and removed at exit when nothing was left
// in it (the older library's own sub-folders are removed first when they are empty). The
// library's folders ("bin", "inc", "tmp", "system/maps") are never rooted in the shared
// temporary directory itself: any local user could plant files there that the library then
// reads or runs, or find the files it leaves there.
class PrivateRootDirectory {
public:
    static PrivateRootDirectory const& instance() {
        static PrivateRootDirectory const directory;
        return directory;
    }

    PrivateRootDirectory(PrivateRootDirectory const&) = delete;
    PrivateRootDirectory& operator=(PrivateRootDirectory const&) = delete;

    ~PrivateRootDirectory() {
        if (path_.empty()) return;
        // The folders that SysImg::setRootDirectory names, deepest first.
        for (char const* folder : {"tmp", "bin", "inc", "system/maps", "system"}) ::rmdir((path_ + folder).c_str());
        ::rmdir(path_.c_str());
    }

    // Ends with a separator; empty when no directory could be made.
    std::string const& path() const { return path_; }

private:
    PrivateRootDirectory() {
        std::string base = filesystem::toUtf8(filesystem::getTempDirectory());
        if (base.empty()) base = filesystem::getExecutableDirectory();
        if (base.empty()) return;
        std::string pattern = filesystem::enforceEndingSlash(base, filesystem::PathFormat::slash) + "calvora-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            std::string const line = "Cannot make a private root directory under " + base + ": " + std::strerror(errno);
            getLogger()->logWrite(LogLevel::error, line.c_str());
            return;
        }
        path_ = filesystem::enforceEndingSlash(std::string(name.data()), filesystem::PathFormat::slash);
    }

    std::string path_;
};

}  // namespace

void initRootDirectory(std::string const& path) {
    if (path.empty()) {
        SysImg::setRootDirectory(PrivateRootDirectory::instance().path());
    } else {
        SysImg::setRootDirectory(filesystem::enforceEndingSlash(path, filesystem::PathFormat::slash));
    }
}

}  // namespace quarn::formats::alpha
