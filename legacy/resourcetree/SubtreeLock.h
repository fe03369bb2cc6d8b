#pragma once
// The locks of a node and of every folder (entry or index) below it, taken top-down as the
// tree's lock order asks, each folder held open until its lock is given back.
//
// Code that must hold another lock while it opens, reads or makes many nodes of one subtree (a
// system image's write lock while the image's measurement functions take a record) takes the
// subtree's locks first. It then never waits for a node while it holds the other lock, which a
// client reading one of those nodes may be waiting for while it holds the node's folder.

#include <vector>

#include "legacy/resourcetree/CResource.h"

namespace VREX {

class SubtreeLock {
public:
    // Locks top and the folders below it; nothing for null.
    explicit SubtreeLock(CResource* top);
    ~SubtreeLock() { Release(); }
    SubtreeLock(const SubtreeLock&) = delete;
    SubtreeLock& operator=(const SubtreeLock&) = delete;

    // Gives the locks back, the deepest first, and closes the folders; nothing the second time.
    void Release();

private:
    void LockBelow(CResource& folder);

    CResource* mpTop = nullptr;
    std::vector<CResource*> mFolders;  // below top, open and locked, in the order taken
};

}  // namespace VREX
