/*
 * Keeps a per-thread chain of recorders, linked from the innermost outwards through mOuter, and
 * enters each noted mutex in all of them.
 */
#include "legacy/resourcetree/TakenNodeLocks.h"

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

namespace {

thread_local TakenNodeLocks* tInnermost = nullptr;

}  // namespace

TakenNodeLocks::TakenNodeLocks() : mOuter(tInnermost) {
    tInnermost = this;
}

TakenNodeLocks::~TakenNodeLocks() {
    // Right only if objects end in reverse order of their making, on the thread that made them.
    tInnermost = mOuter;
}

bool TakenNodeLocks::Took(const CServerResource& node) const {
    const CMutex* mutex = node.LockOwnerAddress();
    return mutex != nullptr && mTaken.count(mutex) != 0;
}

void TakenNodeLocks::Note(const std::shared_ptr<CMutex>& mutex) {
    for (TakenNodeLocks* noting = tInnermost; noting != nullptr; noting = noting->mOuter) {
        // A mutex taken again keeps its first entry.
        noting->mTaken.emplace(mutex.get(), mutex);
    }
}

}  // namespace VREX
