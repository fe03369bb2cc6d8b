#include "legacy/resourcetree/CResourceSubscrTimeoutTask.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/supervisor/CSupervisor.h"

namespace VREX {

namespace {

// The wait of an aggregate time-out, which the tree gives as 0xFFFFFFFF when none is due.
int WaitFor(unsigned int timeoutMs) {
    return timeoutMs > 0x7FFFFFFFu ? -1 : static_cast<int>(timeoutMs);
}

}  // namespace

CResourceSubscrTimeoutTask::~CResourceSubscrTimeoutTask() {
    Unload();
}

unsigned CResourceSubscrTimeoutTask::Init(char* name, unsigned prio, unsigned param, unsigned flags) {
    mWaitMs.store(-1);
    if (mRefreshEvent.load() == 0) {
        mRefreshEvent.store(FCreateEvent(nullptr, 0, 0, nullptr));
    }
    return CTaskContainer::Init(name, prio, param, flags);
}

unsigned CResourceSubscrTimeoutTask::Unload() {
    const HANDLE event = mRefreshEvent.exchange(0);
    if (event != 0) {
        FCloseEvent(event);
    }
    return ERR_OK;
}

void CResourceSubscrTimeoutTask::SetTree(CServerResourceTree* tree) {
    std::scoped_lock guard(mTreeMutex);
    mpTree = tree;
}

unsigned CResourceSubscrTimeoutTask::Refresh() {
    FSetEvent(mRefreshEvent.load());
    return ERR_OK;
}

unsigned CResourceSubscrTimeoutTask::taskbody(unsigned long long* /*args*/) {
    // However the body ends, its tree forgets it: the task is destroyed after its body, and a
    // tree still holding it would wake the freed task at its next aggregated change.
    struct ForgetOnEnd {
        CResourceSubscrTimeoutTask& task;
        ~ForgetOnEnd() {
            std::scoped_lock guard(task.mTreeMutex);
            if (task.mpTree != nullptr) {
                task.mpTree->SetTimeoutTask(nullptr);
            }
        }
    } forget{*this};
    CServerResourceTree* tree = nullptr;
    {
        std::scoped_lock guard(mTreeMutex);
        tree = mpTree;
    }
    if (tree == nullptr) {
        tree = dynamic_cast<CServerResourceTree*>(CSupervisor().GetLocalResourceTree());
    }
    for (;;) {
        HANDLE events[2] = {GetStopEvent(), mRefreshEvent.load()};
        const int wait = mWaitMs.load();
        const DWORD woken = FWaitForMultipleObjects(2, events, 0, wait < 0 ? kInfiniteWait : static_cast<DWORD>(wait));
        if (woken == kWaitTimeout) {
            if (tree == nullptr) {
                mWaitMs.store(-1);
                continue;
            }
            const unsigned sent = tree->SendAggregates(false);
            mWaitMs.store(sent == kRetrySoon ? kRetryWaitMs : WaitFor(tree->GetAggregatesTimeout()));
        } else if (woken == kWaitObject0 + 1) {
            mWaitMs.store(tree != nullptr ? WaitFor(tree->GetAggregatesTimeout()) : -1);
        } else if (woken == kWaitObject0) {
            if (StopReceived() == kTaskMustEnd) {
                return ERR_OK;
            }
        } else if (woken == kWaitFailed) {
            // The events are gone: nothing can wake the task any more.
            return ERR_NOHANDLE;
        }
    }
}

}  // namespace VREX
