#pragma once
// Holds a node's own lock for a scope when the tree does not take it around a set (nodes with
// the no-lock attribute, whose writes reach other nodes of the tree or the image): the value such
// a node stores must not race with a reader, who reads it under the node's lock. Held only around
// the node's own value, never while other nodes or the image are locked. The measurement nodes
// use it too.

#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CServerResource.h"

namespace sysimg::detail {

class StoreLock {
public:
    explicit StoreLock(VREX::CServerResource& node)
        : mpNode((node.GetAttr() & VREX::CResource::RES_ATTR_NO_LOCK) != 0 ? &node : nullptr) {
        if (mpNode != nullptr) {
            mpNode->Lock();
        }
    }
    ~StoreLock() {
        if (mpNode != nullptr) {
            mpNode->Unlock();
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    VREX::CServerResource* mpNode;
};

}  // namespace sysimg::detail
