#include "legacy/systemimage/ObjectLink.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "legacy/platform/SysLog.h"

namespace sysimg::detail {

thread_local ThreadLinkUses tLinkUses;
std::atomic<bool> gLinkBarrier{false};

namespace {

// Every thread's uses, for the cuts to look through.
class UseRegistry {
public:
    // Never destroyed: threads that end after the process's statics are gone still leave it.
    static UseRegistry& instance() {
        static UseRegistry* const registry = new UseRegistry;
        return *registry;
    }
    void Add(ThreadLinkUses* uses) {
        std::scoped_lock hold(mMutex);
        mThreads.push_back(uses);
    }
    void Remove(ThreadLinkUses* uses) {
        std::scoped_lock hold(mMutex);
        mThreads.erase(std::remove(mThreads.begin(), mThreads.end(), uses), mThreads.end());
    }
    // Whether any thread notes a use of state.
    bool Notes(const LinkState* state) {
        std::scoped_lock hold(mMutex);
        for (const ThreadLinkUses* uses : mThreads) {
            for (const LinkUseSlot& slot : uses->slots) {
                if (slot.load(std::memory_order_acquire) == state) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    std::mutex mMutex;
    std::vector<ThreadLinkUses*> mThreads;  // guarded by mMutex
};

// Lists the thread's slots from its first use until the thread ends.
class ThreadListing {
public:
    ThreadListing() {
        UseRegistry::instance().Add(&tLinkUses);
        tLinkUses.listed = true;
    }
    ~ThreadListing() {
        tLinkUses.ending = true;
        tLinkUses.listed = false;
        UseRegistry::instance().Remove(&tLinkUses);
    }
    ThreadListing(const ThreadListing&) = delete;
    ThreadListing& operator=(const ThreadListing&) = delete;
};

// Lists the calling thread once; false when it cannot be (it ends, or memory ran out).
bool ListThisThread() noexcept {
    if (tLinkUses.ending) {
        return false;
    }
    try {
        thread_local const ThreadListing listing;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return tLinkUses.listed;
}

// The barrier was granted and has since been refused: uses fence their notes from then on, and
// cuts wait for the notes taken without a fence before it to reach them. Set before
// gLinkBarrier is cleared.
std::atomic<bool> gBarrierFailed{false};

// Decides once, before the first link is made, whether uses may skip their fence: this process
// may make every thread's memory accesses visible at once (the kernel's expedited private
// membarrier: offered, registered and run once here, so that a system-call filter that refuses
// any of them leaves the uses fencing themselves).
void DecideBarrier() {
    static const bool decided = [] {
        const long commands = ::syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        const bool available = commands >= 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                               ::syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
                               ::syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
        gLinkBarrier.store(available, std::memory_order_seq_cst);
        return available;
    }();
    static_cast<void>(decided);
}

// Makes every thread's earlier stores visible to the caller's later loads; false when the
// system refuses.
bool ProcessBarrier() {
    if (::syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) {
        return true;
    }
    // Registered once for the process (and kept across fork); registered again should the
    // system have forgotten it.
    ::syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0);
    return ::syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace

class LinkWaiter {
public:
    std::mutex mutex;
    // Only waited on, a pause at a time (a cut looks again after each): a waiting cut blocks on
    // a futex like any other lock wait, which is what tests that hold a use observe.
    std::condition_variable never;
};

LinkState::LinkState(void* object) : mpObject(object), mpWaiter(std::make_unique<LinkWaiter>()) {
    DecideBarrier();
}

LinkState::~LinkState() = default;

void* LinkState::AcquireOtherwise(LinkUseSlot*& slot) noexcept {
    ThreadLinkUses& uses = tLinkUses;
    if ((uses.listed || ListThisThread()) && uses.top < ThreadLinkUses::kSlots) {
        // Fenced whether or not cuts use the barrier: this road is taken without one, or rarely.
        return NoteUse<true>(uses, slot);
    }
    mCounted.fetch_add(1, std::memory_order_seq_cst);
    if (mCut.load(std::memory_order_seq_cst)) {
        mCounted.fetch_sub(1, std::memory_order_release);
        return nullptr;
    }
    slot = nullptr;
    return mpObject.load(std::memory_order_relaxed);
}

bool LinkState::InUse() const {
    return mCounted.load(std::memory_order_acquire) != 0 || UseRegistry::instance().Notes(this);
}

void LinkState::Cut() {
    mCut.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (gLinkBarrier.load(std::memory_order_seq_cst) && !ProcessBarrier()) {
        // From here on the uses fence their notes; notes taken without a fence meanwhile are
        // waited for below.
        gBarrierFailed.store(true, std::memory_order_seq_cst);
        gLinkBarrier.store(false, std::memory_order_seq_cst);
        VREX::SysLogExt::PrintF(1, "Closing object: the process barrier was refused; node accesses fence from now on");
    }
    if (gBarrierFailed.load(std::memory_order_seq_cst)) {
        // A use that noted itself without a fence and read the link whole has its note on its
        // way to this thread (stores reach every thread within far less than this).
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!InUse()) {
        return;
    }
    // Uses are single accesses: the cut looks again after short pauses, growing to a
    // millisecond. Freeing the object while a use runs would be the very fault the link
    // prevents, so the wait has no end of its own; a use that takes long is logged every ten
    // seconds.
    constexpr auto kReport = std::chrono::seconds(10);
    constexpr auto kLongestPause = std::chrono::microseconds(1000);
    auto pause = std::chrono::microseconds(20);
    auto report = std::chrono::steady_clock::now() + kReport;
    std::unique_lock hold(mpWaiter->mutex);
    while (InUse()) {
        mpWaiter->never.wait_for(hold, pause);
        pause = std::min(pause * 2, kLongestPause);
        if (std::chrono::steady_clock::now() >= report) {
            VREX::SysLogExt::PrintF(2, "Closing object waits for node accesses in progress");
            report += kReport;
        }
    }
}

void LinkState::Relink(void* object) {
    mpObject.store(object, std::memory_order_relaxed);
    // Published by the release: a use that finds the link whole finds this object.
    mCut.store(false, std::memory_order_release);
}

}  // namespace sysimg::detail
