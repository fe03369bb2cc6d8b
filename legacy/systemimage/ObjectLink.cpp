#include "legacy/systemimage/ObjectLink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "legacy/platform/SysLog.h"

namespace sysimg::detail {

class LinkState {
public:
    explicit LinkState(void* object) : mpObject(object) {}

    void* Acquire() {
        std::scoped_lock hold(mMutex);
        if (mpObject != nullptr) {
            ++mUses;
        }
        return mpObject;
    }

    void Release() {
        std::scoped_lock hold(mMutex);
        if (--mUses == 0) {
            mIdle.notify_all();
        }
    }

    void Cut() {
        std::unique_lock hold(mMutex);
        mpObject = nullptr;
        // Freeing the object while a use runs would be the very fault the link prevents, so the
        // wait has no end of its own; a use that takes long is logged each time the wait ends.
        constexpr auto kReport = std::chrono::seconds(10);
        while (!mIdle.wait_until(hold, std::chrono::steady_clock::now() + kReport, [this] { return mUses == 0; })) {
            VREX::SysLogExt::PrintF(2, "Closing object waits for %u node access(es) in progress", mUses);
        }
    }

    void Relink(void* object) {
        std::scoped_lock hold(mMutex);
        mpObject = object;
    }

private:
    std::mutex mMutex;
    std::condition_variable mIdle;
    void* mpObject;       // guarded by mMutex
    unsigned int mUses = 0;  // guarded by mMutex
};

std::shared_ptr<LinkState> MakeLinkState(void* object) {
    return std::make_shared<LinkState>(object);
}

void* AcquireLinkUse(LinkState& state) {
    return state.Acquire();
}

void ReleaseLinkUse(LinkState& state) {
    state.Release();
}

void CutLink(LinkState& state) {
    state.Cut();
}

void RelinkLink(LinkState& state, void* object) {
    state.Relink(object);
}

}  // namespace sysimg::detail
