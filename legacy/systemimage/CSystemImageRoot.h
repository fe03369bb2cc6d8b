#pragma once
// The folder under which one system image publishes its nodes ("image.sysimgInstances.main").
// It keeps the cached list of the nodes below it that have subscribers (CResSysimgBase adds and
// removes them); the list holds each node open and is emptied when the tree tears down.

#include <mutex>
#include <vector>

#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CServerResource.h"

class CSystemImageRoot final : public VREX::CServerResource {
public:
    CSystemImageRoot(const VREX::CResourcePath& path, unsigned int attr);
    ~CSystemImageRoot() override;

    // 0, 0xab020004 when the node is already in the list, or 0xab010004 for a node that has left
    // the tree (a refill took its entry out of the image): once out, nothing could find this
    // root from it to take it out of the list again.
    unsigned int AddSubscribed(VREX::CResource* node);
    // 0, or 0xab020003 when the node is not in the list.
    unsigned int RemoveSubscribed(VREX::CResource* node);
    // The number of nodes in the list, and whether a node is in it.
    unsigned int GetSubscribedCount();
    bool IsSubscribed(VREX::CResource* node);
    // The nodes in the list, each opened for the caller (who closes them).
    std::vector<VREX::CResource*> OpenSubscribed();
    // Takes out of the list every node below top (top itself included): they are leaving the
    // image with top, and the list's opens would keep them alive.
    void RemoveSubscribedBelow(const VREX::CServerResource& top);
    // Takes out of the list every node that has left the tree, under the mutex that AddSubscribed
    // takes: a node that leaves is either refused there or taken out here. The number taken out.
    unsigned int RemoveLeft();

    // Empties the list; TearDownReleases names the opens it gives back.
    unsigned int PrepareTearDownImpl() override;
    void TearDownReleases(std::vector<const VREX::CServerResource*>& held) const override;

private:
    mutable std::mutex mMutex;
    VREX::CResourceSet mSubscribed;  // guarded by mMutex
};

// The nearest image root above node, opened; null when there is none. The walk up takes no
// node's lock (CServerResource::OpenParentUnlocked), so it may run under the image's write lock
// while a reader of a node above holds that node's lock and waits for the image. The caller
// holds node open.
CSystemImageRoot* OpenImageRootAbove(const VREX::CServerResource& node);
