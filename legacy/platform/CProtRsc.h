#pragma once
// A reader/writer guard around one shared object: many readers or one updater. Waiting updaters
// are preferred to new readers; a thread that already reads, or the updater itself, nests
// further requests without waiting.
//
// Callers pair every ReadAlloc with one ReadDealloc and every UpdateAlloc with one
// UpdateDealloc, on the same thread. A thread holding read access must not ask for update
// access (it would wait for itself).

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
    unsigned ReadDealloc();
    unsigned UpdateDealloc();

    // Counters, read without the guard (informative).
    int GetNumReading() const;
    int GetNumWriting() const;
    int GetNumReadWaiting() const;
    int GetNumWriteWaiting() const;

    // Steps on the table of read accesses, without the guard.
    bool FindReader(std::uint64_t thread) const;
    void AddReader(std::uint64_t thread);
    void RemoveReader(std::uint64_t thread);

private:
    static constexpr std::uint64_t kFreeSlot = 0;
    static constexpr std::uint64_t kEndMark = ~std::uint64_t{0};

    std::mutex mGuard;                      // guards every field below
    std::atomic<bool> mInitialized{false};  // set by Init
    CSemaphore mReadSem;   // readers wait on it
    CSemaphore mWriteSem;  // updaters wait on it
    // The counters change only under mGuard; they are atomic so that the unguarded
    // getters are well defined.
    std::atomic<int> mNumReading{0};   // read accesses held, nested ones counted each
    std::atomic<int> mNumWriting{0};   // update accesses held by the writer, nested ones each
    std::vector<std::uint64_t> mpReaders;  // thread id per read access held; 0 free; end mark last
    std::uint64_t mWriter = 0;             // thread holding update access; 0 when none
    std::atomic<int> mNumReadWaiting{0};   // readers waiting on mReadSem, not yet signalled
    std::atomic<int> mNumWriteWaiting{0};  // updaters waiting on mWriteSem, not yet signalled
    void* mpResource = nullptr;
};

}  // namespace VREX
