#pragma once
// Recursive mutexes of the older library: private to one object (nameless) or shared by every
// object of the process that was initialised with the same name.
//
// Results are 32-bit status codes: 0 for success, a status code, or the platform's error
// number where a platform mutex operation fails.

#include <atomic>
#include <memory>

namespace VREX {

// Returned by Unlock() when the lock count shows no lock to give back.
constexpr unsigned kMutexNotLocked = 0xB0010000u;
// Lock(timeout) with this time-out waits without limit; 0 tries once.
constexpr unsigned kMutexInfinite = 0xFFFFFFFFu;

class CMutexDelegate {
public:
    virtual ~CMutexDelegate() = default;
    virtual unsigned Init(const wchar_t* name) = 0;
    virtual unsigned Lock() = 0;
    // 0xFFFFFFFF waits as Lock(); 0 tries once; any other time-out is unsupported.
    virtual unsigned Lock(unsigned timeout) = 0;
    virtual unsigned Unlock() = 0;
    virtual int GetLockCount() = 0;
};

// A recursive mutex shared by every delegate initialised with the same name in the process.
// The entry of a name (and its mutex) goes with the last delegate of that name.
class CMutexLocalNamed final : public CMutexDelegate {
public:
    struct MutexWrapper;

    CMutexLocalNamed();
    ~CMutexLocalNamed() override;
    CMutexLocalNamed(const CMutexLocalNamed&) = delete;
    CMutexLocalNamed& operator=(const CMutexLocalNamed&) = delete;

    unsigned Init(const wchar_t* name) override;
    unsigned Lock() override;
    unsigned Lock(unsigned timeout) override;
    unsigned Unlock() override;
    // The count shared by all delegates of this name.
    int GetLockCount() override;

private:
    MutexWrapper* mWrapper = nullptr;  // shared under the name; owned by the registry
};

// A recursive mutex private to its object.
class CMutexNameless final : public CMutexDelegate {
public:
    CMutexNameless();
    ~CMutexNameless() override;
    CMutexNameless(const CMutexNameless&) = delete;
    CMutexNameless& operator=(const CMutexNameless&) = delete;

    // The name is ignored.
    unsigned Init(const wchar_t* name) override;
    unsigned Lock() override;
    unsigned Lock(unsigned timeout) override;
    unsigned Unlock() override;
    int GetLockCount() override;

private:
    struct PlatformMutex;
    std::unique_ptr<PlatformMutex> mMutex;
    std::atomic<int> mLockCount{0};  // successful locks minus successful unlocks
};

class CMutex final {
public:
    CMutex();
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // A named mutex when name is not null, else a nameless one. Called at most once.
    unsigned Init(const wchar_t* name);
    // Without Init, logs a warning once and makes the mutex nameless.
    unsigned Lock();
    // These need Init (or a first Lock()); without it Lock(timeout) and Unlock return
    // 0x64090000 (wrong state) and GetLockCount returns 0.
    unsigned Lock(unsigned timeout);
    // A thread that does not hold the mutex gets EPERM (logged) and changes nothing; the
    // platform mutex is not asked.
    unsigned Unlock();
    int GetLockCount();

private:
    std::unique_ptr<CMutexDelegate> mDelegate;
};

}  // namespace VREX
