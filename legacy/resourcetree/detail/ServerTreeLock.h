#pragma once
// Holds the server tree's recursive mutex for one scope.

#include "legacy/platform/CMutex.h"
#include "legacy/resourcetree/CServerResourceTree.h"

namespace VREX {

class CServerResourceTree::TreeLock {
public:
    explicit TreeLock(CMutex& mutex) : mMutex(mutex) { mMutex.Lock(); }
    ~TreeLock() { mMutex.Unlock(); }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

private:
    CMutex& mMutex;
};

}  // namespace VREX
