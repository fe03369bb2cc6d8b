#include "legacy/platform/CMutex.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <pthread.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"

namespace VREX {
namespace {

// A recursive pthread mutex that knows its owner; Lock(0) reports EBUSY from the platform as
// it stands.
class RecursiveMutex {
public:
    // Returns 0 or the platform's error number.
    int create() {
        pthread_mutexattr_t attributes;
        int result = pthread_mutexattr_init(&attributes);
        if (result != 0)
            return result;
        result = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        if (result == 0)
            result = pthread_mutex_init(&mMutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
        mCreated = result == 0;
        return result;
    }
    ~RecursiveMutex() {
        if (mCreated)
            pthread_mutex_destroy(&mMutex);
    }
    int lock() { return noteOwner(pthread_mutex_lock(&mMutex)); }
    int tryLock() { return noteOwner(pthread_mutex_trylock(&mMutex)); }
    // Called by the owner only (ownedByCaller). `last` is true when this unlock gives up
    // the outermost lock: the owner is forgotten before the mutex is free.
    int unlock(bool last) {
        if (last)
            mOwner.store(std::thread::id(), std::memory_order_relaxed);
        return pthread_mutex_unlock(&mMutex);
    }
    // Only the owner itself can see its own id here: it alone stores it, and it clears it
    // before it unlocks for the last time.
    bool ownedByCaller() const { return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    int noteOwner(int result) {
        if (result == 0)
            mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return result;
    }

    pthread_mutex_t mMutex{};
    bool mCreated = false;
    std::atomic<std::thread::id> mOwner{};
};

// Lock(timeout) shared by both delegates: infinite waits, 0 tries once, others are unsupported.
unsigned lockWithTimeout(RecursiveMutex& mutex, std::atomic<int>& count, unsigned timeout) {
    int result = 0;
    if (timeout == kMutexInfinite)
        result = mutex.lock();
    else if (timeout == 0)
        result = mutex.tryLock();
    else
        return ERR_UNSUPPORTED;
    if (result != 0)
        return static_cast<unsigned>(result);
    count.fetch_add(1);
    return 0;
}

unsigned lockForever(RecursiveMutex& mutex, std::atomic<int>& count) {
    const int result = mutex.lock();
    if (result != 0)
        return static_cast<unsigned>(result);
    count.fetch_add(1);
    return 0;
}

unsigned unlockFailed(int result) {
    SysLogExt::PrintF(1, "Unlock failed. ret = %d, err = %d", result, static_cast<int>(GetLastError()));
    return static_cast<unsigned>(result);
}

unsigned unlockCounted(RecursiveMutex& mutex, std::atomic<int>& count) {
    if (count.load() < 1)
        return kMutexNotLocked;
    // Another thread cannot give the lock back. It is refused as the platform would refuse
    // it (EPERM), without touching the owner's count or calling the platform.
    if (!mutex.ownedByCaller())
        return unlockFailed(EPERM);
    // Lowered before the unlock so that the next holder never sees our lock counted.
    const bool last = count.fetch_sub(1) == 1;
    const int result = mutex.unlock(last);
    if (result != 0) {
        count.fetch_add(1);
        return unlockFailed(result);
    }
    return 0;
}

}  // namespace

// ---- named mutexes ------------------------------------------------------------------------

struct CMutexLocalNamed::MutexWrapper {
    RecursiveMutex mutex;
    std::atomic<int> lockCount{0};  // of all delegates of the name
    int refCount = 0;               // delegates using the wrapper; guarded by registryMutex()
};

namespace {

using NamedMutexMap = std::map<std::wstring, CMutexLocalNamed::MutexWrapper*>;

// The registry lock exists from load time (constant initialisation), so constructions on
// several threads at once are safe.
std::mutex gRegistryMutex;

// Never destroyed: named mutexes inside other static objects may still be released while
// the process exits.
NamedMutexMap& namedMutexes() {
    static NamedMutexMap* map = new NamedMutexMap();
    return *map;
}

}  // namespace

CMutexLocalNamed::CMutexLocalNamed() = default;

CMutexLocalNamed::~CMutexLocalNamed() {
    std::scoped_lock guard(gRegistryMutex);
    if (!mWrapper)
        return;
    if (--mWrapper->refCount == 0) {
        NamedMutexMap& map = namedMutexes();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it->second == mWrapper) {
                map.erase(it);
                break;
            }
        }
        delete mWrapper;
    }
    mWrapper = nullptr;
}

unsigned CMutexLocalNamed::Init(const wchar_t* name) {
    if (!name)
        return ERR_BAD_PARAMETER;
    if (mWrapper)
        return ERR_WRONG_STATE;
    std::scoped_lock guard(gRegistryMutex);
    NamedMutexMap& map = namedMutexes();
    const auto found = map.find(name);
    if (found != map.end()) {
        mWrapper = found->second;
        ++mWrapper->refCount;
        return 0;
    }
    auto* wrapper = new (std::nothrow) MutexWrapper();
    if (!wrapper)
        return ERR_NOHANDLE;
    if (wrapper->mutex.create() != 0) {
        delete wrapper;
        return ERR_NOHANDLE;
    }
    wrapper->refCount = 1;
    map.emplace(name, wrapper);
    mWrapper = wrapper;
    return 0;
}

unsigned CMutexLocalNamed::Lock() {
    if (!mWrapper)
        return ERR_WRONG_STATE;
    return lockForever(mWrapper->mutex, mWrapper->lockCount);
}

unsigned CMutexLocalNamed::Lock(unsigned timeout) {
    if (!mWrapper)
        return ERR_WRONG_STATE;
    return lockWithTimeout(mWrapper->mutex, mWrapper->lockCount, timeout);
}

unsigned CMutexLocalNamed::Unlock() {
    if (!mWrapper)
        return ERR_WRONG_STATE;
    return unlockCounted(mWrapper->mutex, mWrapper->lockCount);
}

int CMutexLocalNamed::GetLockCount() {
    return mWrapper ? mWrapper->lockCount.load() : 0;
}

// ---- nameless mutexes ---------------------------------------------------------------------

struct CMutexNameless::PlatformMutex : RecursiveMutex {};

CMutexNameless::CMutexNameless() = default;
CMutexNameless::~CMutexNameless() = default;

unsigned CMutexNameless::Init(const wchar_t*) {
    if (mMutex)
        return ERR_WRONG_STATE;
    auto mutex = std::unique_ptr<PlatformMutex>(new (std::nothrow) PlatformMutex());
    if (!mutex || mutex->create() != 0)
        return ERR_NOHANDLE;
    mMutex = std::move(mutex);
    return 0;
}

unsigned CMutexNameless::Lock() {
    if (!mMutex)
        return ERR_WRONG_STATE;
    return lockForever(*mMutex, mLockCount);
}

unsigned CMutexNameless::Lock(unsigned timeout) {
    if (!mMutex)
        return ERR_WRONG_STATE;
    return lockWithTimeout(*mMutex, mLockCount, timeout);
}

unsigned CMutexNameless::Unlock() {
    if (!mMutex)
        return ERR_WRONG_STATE;
    return unlockCounted(*mMutex, mLockCount);
}

int CMutexNameless::GetLockCount() {
    return mLockCount.load();
}

// ---- the mutex object -----------------------------------------------------------------------

CMutex::CMutex() = default;
CMutex::~CMutex() = default;

unsigned CMutex::Init(const wchar_t* name) {
    if (mDelegate)
        return ERR_WRONG_STATE;
    if (name)
        mDelegate = std::make_unique<CMutexLocalNamed>();
    else
        mDelegate = std::make_unique<CMutexNameless>();
    return mDelegate->Init(name);
}

unsigned CMutex::Lock() {
    if (!mDelegate) {
        SysLogExt::PrintF(3, "Using uninitialized mutex! Using default initiation. Please fix!");
        auto nameless = std::make_unique<CMutexNameless>();
        nameless->Init(nullptr);
        mDelegate = std::move(nameless);
    }
    return mDelegate->Lock();
}

unsigned CMutex::Lock(unsigned timeout) {
    return mDelegate ? mDelegate->Lock(timeout) : ERR_WRONG_STATE;
}

unsigned CMutex::Unlock() {
    return mDelegate ? mDelegate->Unlock() : ERR_WRONG_STATE;
}

int CMutex::GetLockCount() {
    return mDelegate ? mDelegate->GetLockCount() : 0;
}

}  // namespace VREX
