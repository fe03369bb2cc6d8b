#pragma once
// Holds a node's lock for a scope, or until Release, also when the scope is left by an
// exception, so that the node is never left locked. Nothing for null, or when the lock cannot
// be taken.

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"

namespace VREX {

class NodeLock {
public:
    explicit NodeLock(CResource* node) : mpNode(node != nullptr && node->Lock() == ERR_OK ? node : nullptr) {}
    ~NodeLock() { Release(); }
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

    void Release() {
        if (mpNode != nullptr) {
            mpNode->Unlock();
            mpNode = nullptr;
        }
    }

private:
    CResource* mpNode;
};

}  // namespace VREX
