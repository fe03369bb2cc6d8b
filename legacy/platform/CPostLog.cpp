// The post log: time-stamped lines appended to "postlog.txt" in the temporary directory.
#include "legacy/platform/SysLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "legacy/platform/OsLayer.h"
#include "legacy/supervisor/AppDirectories.h"

namespace VREX {
namespace {

constexpr const char* kPostLogFileName = "postlog.txt";
constexpr const wchar_t* kPostLogMutexName = L"POSTMutex";
// A file of this size or more starts again empty with the next line.
constexpr off_t kRestartSize = 100001;
constexpr std::size_t kShortLineLimit = 97;
constexpr std::size_t kLongLineLimit = 509;

// The running module's file name after its last "/".
std::wstring moduleName() {
    wchar_t path[256] = {};
    GetModuleFileName(nullptr, path, sizeof(path) / sizeof(path[0]));
    path[sizeof(path) / sizeof(path[0]) - 1] = L'\0';
    const wchar_t* slash = std::wcsrchr(path, L'/');
    return slash ? slash + 1 : path;
}

// Closes a descriptor on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : mFd(fd) {}
    ~FileDescriptor() {
        if (mFd >= 0)
            ::close(mFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

CPostLog::CPostLog() : CPostLog(false) {}

CPostLog::CPostLog(bool longLines) : mLongLines(longLines) {
    mMutex.Init(kPostLogMutexName);
}

CPostLog::~CPostLog() = default;

void CPostLog::Log(const char* format, ...) {
    if (!format)
        return;
    const long now = unixtime(nullptr);
    LOC_TIME_T local{};
    getloctime(now, &local);
    const std::wstring module = moduleName();

    const std::size_t limit = mLongLines ? kLongLineLimit : kShortLineLimit;
    char line[kLongLineLimit + 2] = {};  // the line, its newline and the terminating zero
    int used = std::snprintf(line, limit + 1, "POST %02ld%02ld%02ld %02ld:%02ld:%02ld - %16ls: ",
                             static_cast<long>(local.year), static_cast<long>(local.month),
                             static_cast<long>(local.day), static_cast<long>(local.hour),
                             static_cast<long>(local.minute), static_cast<long>(local.second),
                             module.c_str());
    if (used < 0)
        used = 0;
    std::size_t length = std::min(static_cast<std::size_t>(used), limit);
    if (length < limit) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line + length, limit + 1 - length, format, arguments);
        va_end(arguments);
        length = std::strlen(line);
    }

    if (mMutex.Lock() != 0)
        return;
    line[length] = '\n';
    line[length + 1] = '\0';
    LogToFile(line);
    mMutex.Unlock();
}

void CPostLog::LogToFile(const char* text) {
    if (!text)
        return;
    // Never the root folder: without a temporary folder there is no post log.
    const char* folder = getTmpPath();
    if (!folder || *folder == '\0')
        return;
    const std::string path = std::string(folder) + "/" + kPostLogFileName;
    // A link planted under the post log's name is not followed, a FIFO cannot block the
    // writer, and a new file is readable by its owner only, so other local users cannot read
    // the log in a shared temporary folder.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                               S_IRUSR | S_IWUSR));
    if (file.get() < 0)
        return;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    if (status.st_size >= kRestartSize && ::ftruncate(file.get(), 0) != 0)
        return;
    writeAll(file.get(), text, std::strlen(text));
}

}  // namespace VREX
