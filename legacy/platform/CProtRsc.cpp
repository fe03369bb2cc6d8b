#include "legacy/platform/CProtRsc.h"

#include <algorithm>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"

namespace VREX {
namespace {

constexpr std::size_t kInitialReaderEntries = 16;  // 15 free slots and the end mark
constexpr int kAccessPriority = 3;

constexpr std::uint64_t kReaderMask = 0xFFFFFFFFu;
constexpr std::uint64_t kUpdaterHolds = std::uint64_t{1} << 32;
constexpr std::uint64_t kUpdaterWaits = std::uint64_t{1} << 33;  // waiting, not yet signalled
constexpr std::uint64_t kGate = kUpdaterHolds | kUpdaterWaits;

int ReadersOf(std::uint64_t state) {
    return static_cast<int>(state & kReaderMask);
}

// Raises the calling thread's priority for the time of a request that may wait, and restores it
// after.
class PriorityBoost {
public:
    PriorityBoost() : mThread(GetCurrentThreadId()), mSaved(GetThreadPriority(mThread)) {
        SetThreadPriority(mThread, kAccessPriority);
    }
    ~PriorityBoost() { SetThreadPriority(mThread, mSaved); }
    std::uint64_t Thread() const { return mThread; }
    PriorityBoost(const PriorityBoost&) = delete;
    PriorityBoost& operator=(const PriorityBoost&) = delete;

private:
    std::uint64_t mThread;
    int mSaved;
};

// The read accesses the calling thread holds, per guard. Entries leave at zero, so the list is
// as short as the number of guards the thread reads at once. The first few live in a plain
// per-thread array in the static TLS block (one load from the thread pointer, no lookup call);
// more guards at once spill into a vector.
struct HeldRead {
    const CProtRsc* guard;
    int count;
};
constexpr int kInlineHeld = 8;
struct ThreadHeldReads {
    HeldRead entries[kInlineHeld];
    int used;  // the overflow is used only while all entries are
};
[[gnu::tls_model("initial-exec")]] thread_local ThreadHeldReads tHeld;
thread_local std::vector<HeldRead> tHeldOverflow;

HeldRead* FindHeld(const CProtRsc* guard) {
    ThreadHeldReads& held = tHeld;
    for (int i = 0; i < held.used; ++i) {
        if (held.entries[i].guard == guard)
            return &held.entries[i];
    }
    if (held.used == kInlineHeld) {
        for (HeldRead& entry : tHeldOverflow) {
            if (entry.guard == guard)
                return &entry;
        }
    }
    return nullptr;
}

void AddHeld(const CProtRsc* guard) {
    ThreadHeldReads& held = tHeld;
    if (held.used < kInlineHeld)
        held.entries[held.used++] = {guard, 1};
    else
        tHeldOverflow.push_back({guard, 1});
}

// Gives back one access of an entry that FindHeld returned.
void DropHeld(HeldRead* entry) {
    if (--entry->count != 0)
        return;
    ThreadHeldReads& held = tHeld;
    if (entry < held.entries || entry >= held.entries + kInlineHeld) {
        *entry = tHeldOverflow.back();
        tHeldOverflow.pop_back();
        return;
    }
    const bool wasFull = held.used == kInlineHeld;
    HeldRead* last = &held.entries[--held.used];
    if (entry != last)
        *entry = *last;
    if (wasFull && !tHeldOverflow.empty()) {
        held.entries[held.used++] = tHeldOverflow.back();
        tHeldOverflow.pop_back();
    }
}

}  // namespace

CProtRsc::CProtRsc() = default;
CProtRsc::~CProtRsc() = default;

unsigned CProtRsc::Init(void* resource) {
    std::scoped_lock guard(mGuard);
    mReadSem.Init(0, 0x7FFFFFFF);
    mWriteSem.Init(0, 0x7FFFFFFF);
    mState = 0;
    mNumWriting = 0;
    mNumReadWaiting = 0;
    mNumWriteWaiting = 0;
    mWriter = 0;
    mpReaders.assign(kInitialReaderEntries, kFreeSlot);
    mpReaders.back() = kEndMark;
    mpResource = resource;
    mInitialized = true;
    return 0;
}

unsigned CProtRsc::ReadAlloc(void** resource) {
    if (!mInitialized)
        return ERR_WRONG_STATE;  // not initialised
    if (HeldRead* held = FindHeld(this); held != nullptr) {
        // Nested: admitted whatever the gate says, as no updater can hold while we read.
        mState.fetch_add(1, std::memory_order_acquire);
        ++held->count;
    } else {
        std::uint64_t state = mState.load(std::memory_order_relaxed);
        do {
            if ((state & kGate) != 0)
                return ReadAllocWaiting(resource);
        } while (!mState.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed));
        AddHeld(this);
    }
    if (resource)
        *resource = Resource();
    return 0;
}

// A first read access of the thread while an updater holds or waits: the updater's own reads
// nest, everybody else waits until the gate opens.
unsigned CProtRsc::ReadAllocWaiting(void** resource) {
    PriorityBoost boost;
    const std::uint64_t caller = boost.Thread();
    std::unique_lock guard(mGuard);
    const bool nested = mWriter == caller;
    if (!nested) {
        while ((mState.load() & kGate) != 0) {
            ++mNumReadWaiting;
            guard.unlock();
            mReadSem.P(CSemaphore::kInfinite);
            guard.lock();
        }
    }
    // The gate changes only under mGuard, so it is still open (or we nest).
    mState.fetch_add(1, std::memory_order_acquire);
    AddHeld(this);
    if (!nested && mNumReadWaiting != 0) {
        // Each admitted reader admits the next.
        mReadSem.V();
        --mNumReadWaiting;
    }
    if (resource)
        *resource = Resource();
    return 0;
}

unsigned CProtRsc::ReadDealloc() {
    if (!mInitialized)
        return ERR_WRONG_STATE;  // not initialised
    HeldRead* held = FindHeld(this);
    if (held == nullptr) {
        ReadDeallocForeign();
        return 0;
    }
    DropHeld(held);
    // Lowered only from 1 up: another thread may already have given this access back, and a
    // count taken below zero would wrap into the gate bits and shut out every later request.
    std::uint64_t before = mState.load(std::memory_order_relaxed);
    do {
        if (ReadersOf(before) == 0) {
            std::scoped_lock guard(mGuard);
            WakeUpdaterIfFree();
            return 0;
        }
    } while (!mState.compare_exchange_weak(before, before - 1, std::memory_order_release,
                                           std::memory_order_relaxed));
    if (ReadersOf(before) == 1 && (before & kUpdaterWaits) != 0) {
        std::scoped_lock guard(mGuard);
        WakeUpdaterIfFree();
    }
    return 0;
}

// A give-back by a thread that holds no read access here: the count falls all the same, not
// below zero.
void CProtRsc::ReadDeallocForeign() {
    std::scoped_lock guard(mGuard);
    std::uint64_t state = mState.load();
    while (ReadersOf(state) >= 1 && !mState.compare_exchange_weak(state, state - 1)) {
    }
    WakeUpdaterIfFree();
}

unsigned CProtRsc::UpdateAlloc(void** resource) {
    PriorityBoost boost;
    const std::uint64_t caller = boost.Thread();
    if (!mInitialized)
        return ERR_WRONG_STATE;  // not initialised
    std::unique_lock guard(mGuard);
    if (mWriter != caller) {
        while (mWriter != 0 || !TryTakeUpdate()) {
            // Registered as waiting before the readers are counted again, so that the last
            // reader to leave sees the gate closed and wakes us; one that left before the gate
            // closed could not, so the test is made once more before waiting. Whoever signals
            // us takes us off the count, and we register anew should we have to wait again.
            ++mNumWriteWaiting;
            PublishGate();
            if (mWriter == 0 && TryTakeUpdate()) {
                --mNumWriteWaiting;
                break;
            }
            guard.unlock();
            mWriteSem.P(CSemaphore::kInfinite);
            guard.lock();
        }
        mWriter = caller;
        PublishGate();
    }
    ++mNumWriting;
    if (resource)
        *resource = Resource();
    return 0;
}

unsigned CProtRsc::UpdateDealloc() {
    if (!mInitialized)
        return ERR_WRONG_STATE;  // not initialised
    std::unique_lock guard(mGuard);
    if (mNumWriting >= 1)
        --mNumWriting;
    if (mNumWriting == 0) {
        mWriter = 0;
        if (mNumWriteWaiting >= 1 && ReadersOf(mState.load()) == 0) {
            mWriteSem.V();
            --mNumWriteWaiting;
        } else if (mNumReadWaiting != 0) {
            mReadSem.V();
            --mNumReadWaiting;
        }
        PublishGate();
    }
    return 0;
}

// Takes update access when nobody reads. Under mGuard, with mWriter 0.
bool CProtRsc::TryTakeUpdate() {
    std::uint64_t state = mState.load();
    while (ReadersOf(state) == 0) {
        if (mState.compare_exchange_weak(state, state | kUpdaterHolds, std::memory_order_acquire))
            return true;
    }
    return false;
}

// Sets the gate bits from mWriter and the updaters waiting (a signalled updater no longer
// counts: until it has tested again, new readers may come first). Under mGuard.
void CProtRsc::PublishGate() {
    std::uint64_t gate = 0;
    if (mWriter != 0)
        gate |= kUpdaterHolds;
    if (mNumWriteWaiting >= 1)
        gate |= kUpdaterWaits;
    std::uint64_t state = mState.load();
    while (!mState.compare_exchange_weak(state, (state & ~kGate) | gate)) {
    }
}

// Signals one waiting updater once nobody reads or updates. Under mGuard.
void CProtRsc::WakeUpdaterIfFree() {
    if (ReadersOf(mState.load()) == 0 && mWriter == 0 && mNumWriteWaiting >= 1) {
        mWriteSem.V();
        --mNumWriteWaiting;
        PublishGate();
    }
}

int CProtRsc::GetNumReading() const {
    return ReadersOf(mState.load());
}

int CProtRsc::GetNumWriting() const {
    return mNumWriting;
}

int CProtRsc::GetNumReadWaiting() const {
    return mNumReadWaiting;
}

int CProtRsc::GetNumWriteWaiting() const {
    return mNumWriteWaiting;
}

bool CProtRsc::FindReader(std::uint64_t thread) const {
    for (const std::uint64_t entry : mpReaders) {
        if (entry == kEndMark)
            break;
        if (entry == thread)
            return true;
    }
    return false;
}

void CProtRsc::AddReader(std::uint64_t thread) {
    if (mpReaders.empty()) {
        mpReaders.assign(kInitialReaderEntries, kFreeSlot);
        mpReaders.back() = kEndMark;
    }
    const auto endMark = mpReaders.end() - 1;
    const auto freeSlot = std::find(mpReaders.begin(), endMark, kFreeSlot);
    if (freeSlot != endMark) {
        *freeSlot = thread;
        return;
    }
    // Full: twice the slots (2n + 2 entries for n slots), earlier ids kept in place.
    const std::size_t slots = mpReaders.size() - 1;
    mpReaders.back() = thread;  // index n
    mpReaders.resize(2 * slots + 2, kFreeSlot);
    mpReaders.back() = kEndMark;
}

void CProtRsc::RemoveReader(std::uint64_t thread) {
    if (mpReaders.empty())
        return;
    const auto endMark = mpReaders.end() - 1;  // the end mark is always the last entry
    const auto found = std::find(mpReaders.begin(), endMark, thread);
    if (found != endMark)
        *found = kFreeSlot;
}

}  // namespace VREX
