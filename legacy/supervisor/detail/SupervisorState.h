#pragma once
// The start-up framework's process-wide state that CSupervisor does not hold as members.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "legacy/platform/CQueue.h"
#include "legacy/supervisor/CSupervisor.h"

namespace VREX {

namespace supervisor_detail {

// What the start-up framework keeps beside CSupervisor's own members: the application's
// settings, the id of the supervisor's queue (read by any thread) and the queue the event loop
// answered last.
struct SupervisorState {
    std::mutex settingsMutex;
    SupervisorSettings settings;  // guarded by settingsMutex

    std::atomic<std::uint32_t> queueId{CQueue::kNoQueue};

    // The queue the event loop answered last, kept attached.
    std::mutex replyMutex;
    std::unique_ptr<CQueue> replyQueue;  // guarded by replyMutex

    // The names of tasks that DeleteTask took off the task list but that are still ending: their
    // thread runs their own Unload and destructor once their holders let go. Entered while the
    // list's write lock is held, so that such a task is either listed or here until it is gone
    // (or until its Unload fails and it is left undeleted). Tasks taken off by RemoveTask never
    // ran or are deleted by the caller that removed them, so none of them is counted here.
    std::mutex endingMutex;
    std::multiset<std::string> endingTasks;  // guarded by endingMutex

    // True from the start of the unload's tear-down (set under the list's write lock) to its
    // end: a task listed after it was set is not told to end before the libraries go (see
    // CSupervisor::IsUnloading).
    std::atomic<bool> unloading{false};
    // True from the unload's first try at deleting the tree to its end (set under the list's
    // write lock, read by Start under the read lock): Start then refuses a task, so that no task
    // starts after the unload's last look for running tasks and runs on while the plug-ins and
    // the queue go.
    std::atomic<bool> startsRefused{false};
};

// Made once and never destroyed: task threads may still read it while the process ends.
SupervisorState& State();

// A level-4 line when the supervisor is in debug mode.
void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The supervisor's subfolder: "appcore.d" for the root supervisor ("."), else name + ".d".
std::string Subfolder(const char* name);
// A file name of the journal folder: the plain name for the root, else made with the pattern
// ("default__%s.rsc") from the name.
std::string SupervisorFileName(const char* name, const char* rootName, const char* pattern);

}  // namespace supervisor_detail
}  // namespace VREX
