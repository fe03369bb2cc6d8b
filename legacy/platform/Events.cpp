#include "legacy/platform/Events.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"

namespace VREX {
namespace {

// One call of FWaitForMultipleObjects. Shared by the waiting thread and by every registration
// that names it; freed when the last of them lets go.
struct MultiWaitObject {
    std::mutex mutex;
    std::condition_variable done;
    // Wait for all: events not yet counted. Wait for any: index of the event that ended the
    // wait, -1 until then.
    int status = 0;            // guarded by mutex
    bool StillWaiting = true;  // guarded by mutex
    int refCount = 1;          // guarded by mutex
    bool WaitAll = false;

    // True while the waiting thread still waits and the wait is not complete yet.
    bool wantsEvents() const { return StillWaiting && (WaitAll ? status > 0 : status < 0); }
    bool complete() const { return WaitAll ? status == 0 : status >= 0; }

    // Counts one event for this wait. Caller holds mutex and has checked wantsEvents().
    void count(std::uint32_t index) {
        if (WaitAll)
            --status;
        else
            status = static_cast<int>(index);
        done.notify_one();
    }
};

// Gives back one reference to a wait object; frees it at 0. Takes the object's mutex.
void releaseWait(MultiWaitObject* wait) {
    bool last = false;
    {
        std::scoped_lock guard(wait->mutex);
        last = --wait->refCount == 0;
    }
    if (last)
        delete wait;
}

struct MultiWaitEntry {
    MultiWaitObject* wait;
    std::uint32_t index;  // of the event in the waiting caller's handle array
};

struct EventObject {
    std::condition_variable setCondition;  // single-event waiters sleep on it
    std::mutex mutex;
    bool State = false;                        // guarded by mutex
    bool AutoReset = true;                     // guarded by mutex
    int refCount = 1;                          // guarded by the registry's mutex
    std::deque<MultiWaitEntry> registrations;  // guarded by mutex
};

using EventMap = std::unordered_map<HANDLE, std::unique_ptr<EventObject>>;

// The process-wide registry: handles, names and every event's reference count.
struct Registry {
    std::mutex gEventMapMutex;
    EventMap gEventMap;                                          // guarded by gEventMapMutex
    std::map<std::wstring, HANDLE, std::less<>> gNamedEventMap;  // guarded by gEventMapMutex
    std::uint32_t gEventCounter = 0;                             // guarded by gEventMapMutex
    // Counts the changes of gNamedEventMap: a name bound at one version is bound to the same
    // event for as long as the version stays.
    std::uint64_t namesVersion = 1;  // guarded by gEventMapMutex
};

// Never destroyed: events may still be used by code that runs while the process exits.
Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

// Looks a handle up and takes a reference for the time of a call; null when invalid.
EventObject* acquireEvent(Registry& reg, HANDLE handle) {
    const auto found = reg.gEventMap.find(handle);
    if (found == reg.gEventMap.end())
        return nullptr;
    ++found->second->refCount;
    return found->second.get();
}

// Drops one reference; at 0 the handle goes and the event is destroyed, giving back its
// registrations. Caller holds reg.gEventMapMutex.
void FReleaseEvent(Registry& reg, EventMap::iterator found) {
    if (--found->second->refCount > 0)
        return;
    std::unique_ptr<EventObject> event = std::move(found->second);
    reg.gEventMap.erase(found);
    // No call is in progress on the event, so only finished waits can still be registered.
    for (const MultiWaitEntry& entry : event->registrations)
        releaseWait(entry.wait);
}

void FReleaseEvent(Registry& reg, HANDLE handle) {
    const auto found = reg.gEventMap.find(handle);
    if (found != reg.gEventMap.end())
        FReleaseEvent(reg, found);
}

// Drops a reference the caller holds to the event of that handle.
void releaseEvent(Registry& reg, HANDLE handle, EventObject& event) {
    std::scoped_lock guard(reg.gEventMapMutex);
    // Only the last reference needs the handle's entry.
    if (event.refCount > 1)
        --event.refCount;
    else
        FReleaseEvent(reg, handle);
}

// Holds a reference to one event for the time of a call.
class EventReference {
public:
    EventReference(Registry& reg, HANDLE handle) : mRegistry(reg), mHandle(handle) {
        std::scoped_lock guard(reg.gEventMapMutex);
        mEvent = acquireEvent(reg, handle);
    }
    ~EventReference() {
        if (mEvent)
            releaseEvent(mRegistry, mHandle, *mEvent);
    }
    EventReference(const EventReference&) = delete;
    EventReference& operator=(const EventReference&) = delete;

    EventObject* get() const { return mEvent; }

private:
    Registry& mRegistry;
    HANDLE mHandle;
    EventObject* mEvent = nullptr;
};

// Sets the event and hands it to waiters. Caller holds event.mutex.
void FSetEventInternal(EventObject& event) {
    event.State = true;
    if (event.AutoReset) {
        // The first registered wait that still wants an event takes it; stale registrations
        // (finished or completed waits) are dropped on the way.
        while (!event.registrations.empty()) {
            const MultiWaitEntry entry = event.registrations.front();
            event.registrations.pop_front();
            bool taken = false;
            bool last = false;
            {
                std::scoped_lock guard(entry.wait->mutex);
                last = --entry.wait->refCount == 0;
                if (entry.wait->wantsEvents()) {
                    event.State = false;
                    entry.wait->count(entry.index);
                    taken = true;
                }
            }
            if (last)
                delete entry.wait;
            if (taken)
                return;
        }
        event.setCondition.notify_one();
        return;
    }
    for (const MultiWaitEntry& entry : event.registrations) {
        bool last = false;
        {
            std::scoped_lock guard(entry.wait->mutex);
            last = --entry.wait->refCount == 0;
            if (entry.wait->wantsEvents())
                entry.wait->count(entry.index);
        }
        if (last)
            delete entry.wait;
    }
    event.registrations.clear();
    event.setCondition.notify_all();
}

// Drops the registrations of waits that have ended. A wait whose mutex is busy is kept for a
// later cleaning: the step never waits for another wait's mutex. Caller holds event.mutex.
void dropFinishedRegistrations(EventObject& event) {
    for (auto it = event.registrations.begin(); it != event.registrations.end();) {
        bool finished = false;
        bool last = false;
        if (std::unique_lock guard(it->wait->mutex, std::try_to_lock); guard.owns_lock()) {
            finished = !it->wait->StillWaiting;
            if (finished)
                last = --it->wait->refCount == 0;
        }
        if (!finished) {
            ++it;
            continue;
        }
        if (last)
            delete it->wait;
        it = event.registrations.erase(it);
    }
}

// Deadlines on the monotonic clock: with the wall clock, setting the time forward or back would
// cut waits short or stretch them without bound.
using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(DWORD timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Waits until the event is set (taking it when auto-reset). Caller holds lock on event.mutex.
DWORD UnlockedWaitForEvent(EventObject& event, std::unique_lock<std::mutex>& lock, DWORD timeoutMs) {
    const auto isSet = [&event] { return event.State; };
    if (!event.State) {
        if (timeoutMs == 0)
            return kWaitTimeout;
        if (timeoutMs == kInfiniteWait)
            event.setCondition.wait(lock, isSet);
        else if (!event.setCondition.wait_until(lock, deadlineAfter(timeoutMs), isSet))
            return kWaitTimeout;
    }
    if (event.AutoReset)
        event.State = false;
    return kWaitObject0;
}

DWORD invalidHandle() {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
}

}  // namespace
}  // namespace VREX

using namespace VREX;

extern "C" int FInitEventEmulation() {
    Registry& reg = registry();
    std::scoped_lock guard(reg.gEventMapMutex);
    reg.gEventCounter = 0;
    return 0;
}

extern "C" void FExitEventEmulation() {}

extern "C" HANDLE FCreateEvent(void* /*attributes*/, BOOL manualReset, BOOL initialState, const wchar_t* name) {
    Registry& reg = registry();
    std::scoped_lock guard(reg.gEventMapMutex);
    if (name) {
        const auto named = reg.gNamedEventMap.find(std::wstring_view(name));
        if (named != reg.gNamedEventMap.end()) {
            ++reg.gEventMap.at(named->second)->refCount;
            SetLastError(kErrorAlreadyExists);
            return named->second;
        }
    }
    auto event = std::make_unique<EventObject>();
    event->AutoReset = !manualReset;
    if (initialState) {
        std::scoped_lock eventGuard(event->mutex);
        FSetEventInternal(*event);
    }
    // Handle 0 is never issued, and a handle in use is never issued again.
    HANDLE handle = reg.gEventCounter == 0 ? 1 : reg.gEventCounter;
    reg.gEventCounter = static_cast<std::uint32_t>(handle + 1);
    while (handle == 0 || reg.gEventMap.count(handle) != 0) {
        handle = reg.gEventCounter;
        reg.gEventCounter = static_cast<std::uint32_t>(handle + 1);
    }
    EventObject* created = event.get();
    reg.gEventMap.emplace(handle, std::move(event));
    if (name) {
        reg.gNamedEventMap.emplace(name, handle);
        ++reg.namesVersion;
        ++created->refCount;  // the name's
    }
    SetLastError(0);
    return handle;
}

HANDLE VREX::FOpenNamedEvent(const wchar_t* name, NamedEventCache& cache) {
    Registry& reg = registry();
    std::scoped_lock guard(reg.gEventMapMutex);
    if (cache.namesVersion != reg.namesVersion) {
        const auto named = reg.gNamedEventMap.find(std::wstring_view(name));
        cache.handle = named == reg.gNamedEventMap.end() ? 0 : named->second;
        cache.namesVersion = reg.namesVersion;
    }
    if (cache.handle == 0)
        return 0;
    // A bound name holds a reference, so the event is in the map.
    ++reg.gEventMap.at(cache.handle)->refCount;
    return cache.handle;
}

extern "C" BOOL FSetEvent(HANDLE handle) {
    EventReference ref(registry(), handle);
    if (!ref.get()) {
        SysLogExt::PrintF(2, "%s() ERROR_INVALID_HANDLE %ju", "int FSetEvent(HANDLE)", static_cast<uintmax_t>(handle));
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    std::scoped_lock guard(ref.get()->mutex);
    FSetEventInternal(*ref.get());
    return 1;
}

extern "C" BOOL FResetEvent(HANDLE handle) {
    EventReference ref(registry(), handle);
    if (!ref.get()) {
        SysLogExt::PrintF(2, "%s() ERROR_INVALID_HANDLE", "int FResetEvent(HANDLE)");
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    std::scoped_lock guard(ref.get()->mutex);
    ref.get()->State = false;
    return 1;
}

extern "C" BOOL FCloseEvent(HANDLE handle) {
    Registry& reg = registry();
    std::scoped_lock guard(reg.gEventMapMutex);
    const auto found = reg.gEventMap.find(handle);
    if (found == reg.gEventMap.end()) {
        SysLogExt::PrintF(2, "%s() ERROR_INVALID_HANDLE (%ju)", "BOOL FCloseEvent(HANDLE)",
                          static_cast<uintmax_t>(handle));
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    // Only the caller and the name hold it: the name goes with the last opener.
    if (found->second->refCount == 2) {
        for (auto it = reg.gNamedEventMap.begin(); it != reg.gNamedEventMap.end(); ++it) {
            if (it->second == handle) {
                reg.gNamedEventMap.erase(it);
                ++reg.namesVersion;
                FReleaseEvent(reg, found);
                break;
            }
        }
    }
    FReleaseEvent(reg, found);
    return 1;
}

extern "C" DWORD FWaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    EventReference ref(registry(), handle);
    if (!ref.get()) {
        SysLogExt::PrintF(2, "%s() ERROR_INVALID_HANDLE (%ju)", "DWORD FWaitForSingleObject(HANDLE, DWORD)",
                          static_cast<uintmax_t>(handle));
        return invalidHandle();
    }
    std::unique_lock lock(ref.get()->mutex);
    return UnlockedWaitForEvent(*ref.get(), lock, timeoutMs);
}

extern "C" DWORD FWaitForMultipleObjects(DWORD count, HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
    // Refused: with no handle a wait for any could never end (without a time-out it hangs for
    // ever), and a handle named twice would count once or twice per set, as its event resets
    // itself or not.
    if (count == 0 || !handles || std::unordered_set<HANDLE>(handles, handles + count).size() != count) {
        SetLastError(kErrorInvalidParameter);
        return kWaitFailed;
    }
    Registry& reg = registry();
    std::vector<EventObject*> events(count, nullptr);
    {
        std::scoped_lock guard(reg.gEventMapMutex);
        for (DWORD i = 0; i < count; ++i) {
            events[i] = acquireEvent(reg, handles[i]);
            if (events[i])
                continue;
            for (DWORD j = 0; j < i; ++j)
                FReleaseEvent(reg, handles[j]);
            SysLogExt::PrintF(2, "%s() ERROR_INVALID_HANDLE (%jd)",
                              "DWORD FWaitForMultipleObjects(DWORD, HANDLE *, BOOL, DWORD)",
                              static_cast<intmax_t>(handles[i]));
            return invalidHandle();
        }
    }

    auto* wait = new MultiWaitObject();
    wait->WaitAll = waitAll != 0;
    wait->status = wait->WaitAll ? static_cast<int>(count) : -1;

    // Registration takes each event's mutex and then the wait's own, never the reverse, so it
    // cannot deadlock with threads setting events that already hold a registration of it.
    for (DWORD i = 0; i < count; ++i) {
        EventObject& event = *events[i];
        std::scoped_lock eventGuard(event.mutex);
        dropFinishedRegistrations(event);
        std::scoped_lock waitGuard(wait->mutex);
        if (!wait->wantsEvents())
            break;  // completed meanwhile by a set of an event registered earlier
        if (event.State) {
            if (event.AutoReset)
                event.State = false;
            wait->count(i);
            if (!wait->WaitAll)
                break;
        } else {
            event.registrations.push_back({wait, i});
            ++wait->refCount;
        }
    }

    bool completed = false;
    int status = 0;
    {
        std::unique_lock lock(wait->mutex);
        const auto isComplete = [wait] { return wait->complete(); };
        if (timeoutMs == kInfiniteWait) {
            wait->done.wait(lock, isComplete);
            completed = true;
        } else if (timeoutMs == 0) {
            completed = wait->complete();
        } else {
            completed = wait->done.wait_until(lock, deadlineAfter(timeoutMs), isComplete);
        }
        // From here on no set counts this wait any more; its registrations are stale.
        wait->StillWaiting = false;
        status = wait->status;
    }
    releaseWait(wait);

    {
        std::scoped_lock guard(reg.gEventMapMutex);
        for (DWORD i = 0; i < count; ++i)
            FReleaseEvent(reg, handles[i]);
    }
    return completed ? static_cast<DWORD>(status) : kWaitTimeout;
}
