#pragma once
// The start-up framework's process-wide state. Written by the initialisation on the start
// thread (before other threads use the supervisor) and by the event loop's thread; the fields
// other threads read are atomic or guarded by a mutex of their own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "legacy/platform/CFileList.h"
#include "legacy/platform/CQueue.h"
#include "legacy/platform/CText.h"
#include "legacy/platform/Events.h"
#include "legacy/supervisor/CSupervisor.h"

namespace VREX {

class CServerResource;

namespace supervisor_detail {

// One entry of the port register.
struct MappedPort {
    std::string name;  // up to ten characters
    unsigned short port;
    unsigned order;
};

struct SupervisorState {
    std::mutex settingsMutex;
    SupervisorSettings settings;  // guarded by settingsMutex

    CText mLocalTreeName;
    std::unique_ptr<CQueue> mpQueue;
    std::atomic<std::uint32_t> queueId{CQueue::kNoQueue};
    CSupvFactory* mpFactory = nullptr;
    std::atomic<CSupervisor::STATE_T> meState{CSupervisor::UNINITIALIZED};
    HANDLE mhStartupEvent = 0;
    HANDLE mhProgressEvent = 0;
    HANDLE mhChildDiedEvent = 0;
    HANDLE mhSigTermEvent = 0;
    bool mbPortRegistered = false;
    SupvItem* mpDefaultItems = nullptr;
    // Opened while the tree exists; closed before it is destroyed.
    CServerResource* mpRegistry = nullptr;
    CResource* mpCurrentItemNum = nullptr;
    CResource* mpCurrentItemName = nullptr;
    std::atomic<unsigned short> musLocalTreePort{0xFFFF};
    std::atomic<unsigned short> musServerTreePort{0xFFFF};
    std::atomic<unsigned short> musRootPort{CSupervisor::kDefaultRootPort};
    unsigned mulTreeStat = 1;
    CText mServerAddr;
    CText mServerUser;
    CText mServerPasswd;  // never logged
    std::atomic<std::int64_t> mlThreadId{-1};
    std::atomic<unsigned> mlCurrentItemNum{0};
    std::mutex itemsMutex;
    CFileList mPreRemovedItems;  // guarded by itemsMutex

    // The queue the event loop answered last, kept attached.
    std::mutex replyMutex;
    std::unique_ptr<CQueue> replyQueue;  // guarded by replyMutex

    std::mutex portMutex;
    std::vector<MappedPort> mpMappedPorts;  // guarded by portMutex; descending order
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
