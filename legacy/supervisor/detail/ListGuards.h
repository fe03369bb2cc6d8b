#pragma once
// The supervisor's list lock held for one scope.

#include "legacy/platform/ErrList.h"
#include "legacy/supervisor/CSupervisor.h"

namespace VREX {

// Takes the list lock for reading for one scope; ok() tells whether it was taken.
class CSupervisor::ReadGuard {
public:
    explicit ReadGuard(CSupervisor& supervisor) : mSupervisor(supervisor), mResult(supervisor.InternalReadLock()) {}
    ~ReadGuard() {
        if (mResult == ERR_OK)
            mSupervisor.InternalReadUnlock();
    }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    unsigned result() const { return mResult; }
    bool ok() const { return mResult == ERR_OK; }

private:
    CSupervisor& mSupervisor;
    unsigned mResult;
};

// Takes the list lock for writing for one scope. unlock()/relock() give it back and take it
// again while the scope waits for somebody else.
class CSupervisor::WriteGuard {
public:
    explicit WriteGuard(CSupervisor& supervisor)
        : mSupervisor(supervisor), mResult(supervisor.InternalWriteLock()), mHeld(mResult == ERR_OK) {}
    ~WriteGuard() {
        if (mHeld)
            mSupervisor.InternalWriteUnlock();
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    unsigned result() const { return mResult; }
    bool ok() const { return mResult == ERR_OK; }
    void unlock() {
        if (mHeld)
            mSupervisor.InternalWriteUnlock();
        mHeld = false;
    }
    unsigned relock() {
        mResult = mSupervisor.InternalWriteLock();
        mHeld = mResult == ERR_OK;
        return mResult;
    }

private:
    CSupervisor& mSupervisor;
    unsigned mResult;
    bool mHeld;
};

}  // namespace VREX
