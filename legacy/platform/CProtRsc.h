#pragma once
// A reader/writer guard around one shared object: many readers or one updater. Waiting updaters
// are preferred to new readers; a thread that already reads, or the updater itself, nests
// further requests without waiting.
//
// Callers pair every ReadAlloc with one ReadDealloc and every UpdateAlloc with one
// UpdateDealloc, on the same thread. A thread holding read access must not ask for update
// access (it would wait for itself).
//
// An uncontended read takes no mutex: the reader count and the two gate bits (an updater holds,
// an updater waits) share one atomic word, and each thread keeps its own
// record of the read accesses it holds, so that it knows without a search whether it nests.
// Everything else (waiting, waking, update access) runs under mGuard; the gate bits change only
// there.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "legacy/platform/CSemaphore.h"

namespace VREX {

class CProtRsc final {
public:
    CProtRsc();
    ~CProtRsc();
    CProtRsc(const CProtRsc&) = delete;
    CProtRsc& operator=(const CProtRsc&) = delete;

    // Makes the guard usable around `resource` (not owned). Returns 0.
    unsigned Init(void* resource);

    // Each obtains access, stores the protected object in *resource and returns 0; before
    // Init they return 0x64090000 (wrong state) and touch nothing.
    unsigned ReadAlloc(void** resource);
    unsigned UpdateAlloc(void** resource);
    // Each gives back one access of the calling thread and returns 0 (0x64090000 before Init).
    // A read count already at zero (another thread gave the access back) is not lowered.
    unsigned ReadDealloc();
    unsigned UpdateDealloc();

    // Counters, read without the guard (informative).
    int GetNumReading() const;
    int GetNumWriting() const;
    int GetNumReadWaiting() const;
    int GetNumWriteWaiting() const;

    // Steps on a table of reader thread ids (0 free, all bits set the end mark), callable
    // alone, without the guard. The guard itself finds nesting through the per-thread record
    // and does not fill this table (FindReader is false for a thread reading through the
    // guard): keeping it would take mGuard on every read, which the uncontended read avoids.
    bool FindReader(std::uint64_t thread) const;
    void AddReader(std::uint64_t thread);
    void RemoveReader(std::uint64_t thread);

private:
    static constexpr std::uint64_t kFreeSlot = 0;
    static constexpr std::uint64_t kEndMark = ~std::uint64_t{0};

    unsigned ReadAllocWaiting(void** resource);
    void ReadDeallocForeign();
    bool TryTakeUpdate();
    void PublishGate();
    void WakeUpdaterIfFree();
    void* Resource() const { return mpResource; }

    std::mutex mGuard;                      // guards every plain field below and the gate bits
    std::atomic<bool> mInitialized{false};  // set by Init
    CSemaphore mReadSem;   // readers wait on it
    CSemaphore mWriteSem;  // updaters wait on it
    // Read accesses held (nested ones counted each) in the low 32 bits; the gate bits above.
    std::atomic<std::uint64_t> mState{0};
    std::atomic<int> mNumWriting{0};       // update accesses held by the writer; changed under mGuard
    std::uint64_t mWriter = 0;             // thread holding update access; 0 when none
    std::atomic<int> mNumReadWaiting{0};   // readers waiting on mReadSem, not yet signalled
    std::atomic<int> mNumWriteWaiting{0};  // updaters waiting on mWriteSem, not yet signalled
    std::vector<std::uint64_t> mpReaders;  // the standalone table (see FindReader)
    void* mpResource = nullptr;
};

}  // namespace VREX
