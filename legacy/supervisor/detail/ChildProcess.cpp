#include "legacy/supervisor/detail/ChildProcess.h"

#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "legacy/platform/SysLog.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/supervisor/CSupervisor.h"

extern char** environ;

namespace VREX::supervisor_detail {

namespace {

// Never destroyed: a reaper thread may still use it while the process ends.
struct ChildEvents {
    std::mutex mutex;
    HANDLE childDied = 0;  // guarded by mutex
};

ChildEvents& childEvents() {
    static ChildEvents* events = new ChildEvents;
    return *events;
}

void notifyChildDied() {
    ChildEvents& events = childEvents();
    std::scoped_lock guard(events.mutex);
    if (events.childDied != 0)
        FSetEvent(events.childDied);
}

// Waits for the one child; waitpid of that id only, so other children of the application are
// left to their own waiters.
void reap(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    notifyChildDied();
}

// The real path of a folder, or empty when it does not exist.
std::string realFolder(const std::string& folder) {
    if (folder.empty())
        return std::string();
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool below(const std::string& path, const std::string& folder) {
    if (folder.empty())
        return false;
    if (folder == "/")
        return path.size() > 1;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

void SetChildDiedEvent(HANDLE event) {
    ChildEvents& events = childEvents();
    std::scoped_lock guard(events.mutex);
    events.childDied = event;
}

std::vector<std::string> SplitAtWhiteSpace(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& argv) {
    // Everything the child needs exists before it does.
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t child = -1;
    const int failed = ::posix_spawn(&child, path.c_str(), nullptr, nullptr, arguments.data(), envp.data());
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    try {
        std::thread(reap, child).detach();
    } catch (const std::system_error&) {
        // No thread for the reaper: wait here rather than leave a zombie behind.
        SysLogExt::PrintF(2, "No thread to reap process %d; waiting for it", static_cast<int>(child));
        reap(child);
    }
    return child;
}

bool IsInCodeFolder(const std::string& path, std::string& resolved) {
    resolved = realFolder(path);
    if (!resolved.empty()) {
        std::vector<std::string> folders{getBinaryPath()};
        for (const std::string& folder : CSupervisor::GetSettings().codeFolders)
            folders.push_back(folder);
        for (const std::string& folder : folders) {
            if (below(resolved, realFolder(folder)))
                return true;
        }
    }
    SysLogExt::PrintF(2, "Refused to run '%s': it lies outside the configured code folders", path.c_str());
    return false;
}

}  // namespace VREX::supervisor_detail
