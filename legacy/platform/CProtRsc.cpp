#include "legacy/platform/CProtRsc.h"

#include <algorithm>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"

namespace VREX {
namespace {

constexpr std::size_t kInitialReaderEntries = 16;  // 15 free slots and the end mark
constexpr int kAccessPriority = 3;

// Raises the calling thread's priority for the time of a request and restores it after.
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

}  // namespace

CProtRsc::CProtRsc() = default;
CProtRsc::~CProtRsc() = default;

unsigned CProtRsc::Init(void* resource) {
    std::scoped_lock guard(mGuard);
    mReadSem.Init(0, 0x7FFFFFFF);
    mWriteSem.Init(0, 0x7FFFFFFF);
    mNumReading = 0;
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
    PriorityBoost boost;
    const std::uint64_t caller = boost.Thread();
    if (!mInitialized)
        return ERR_WRONG_STATE;  // not initialised
    std::unique_lock guard(mGuard);
    // With no read access held the caller cannot hold one.
    const bool nested = mWriter == caller || (mNumReading > 0 && FindReader(caller));
    if (!nested) {
        while (mWriter != 0 || mNumWriteWaiting >= 1) {
            ++mNumReadWaiting;
            guard.unlock();
            mReadSem.P(CSemaphore::kInfinite);
            guard.lock();
        }
    }
    ++mNumReading;
    AddReader(caller);
    if (!nested && mNumReadWaiting != 0) {
        // Each admitted reader admits the next.
        mReadSem.V();
        --mNumReadWaiting;
    }
    if (resource)
        *resource = mpResource;
    return 0;
}

unsigned CProtRsc::ReadDealloc() {
    if (!mInitialized)
        return ERR_WRONG_STATE;  // not initialised
    std::unique_lock guard(mGuard);
    if (mNumReading >= 1) {
        --mNumReading;
        RemoveReader(GetCurrentThreadId());
    }
    if (mNumReading == 0 && mWriter == 0 && mNumWriteWaiting >= 1) {
        mWriteSem.V();
        --mNumWriteWaiting;
    }
    return 0;
}

unsigned CProtRsc::UpdateAlloc(void** resource) {
    PriorityBoost boost;
    const std::uint64_t caller = boost.Thread();
    if (!mInitialized)
        return ERR_WRONG_STATE;  // not initialised
    std::unique_lock guard(mGuard);
    if (mWriter != caller) {
        while (mWriter != 0 || mNumReading >= 1) {
            ++mNumWriteWaiting;
            guard.unlock();
            mWriteSem.P(CSemaphore::kInfinite);
            guard.lock();
        }
        mWriter = caller;
    }
    ++mNumWriting;
    if (resource)
        *resource = mpResource;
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
        if (mNumWriteWaiting >= 1 && mNumReading == 0) {
            mWriteSem.V();
            --mNumWriteWaiting;
        } else if (mNumReadWaiting != 0) {
            mReadSem.V();
            --mNumReadWaiting;
        }
    }
    return 0;
}

int CProtRsc::GetNumReading() const {
    return mNumReading;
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
