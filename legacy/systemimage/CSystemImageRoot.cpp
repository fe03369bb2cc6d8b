/*
 * Keeps the list of nodes subscribed under an image root, and finds that root from a node below
 * it. After construction each member function here works under mMutex, so a walk by index sees a
 * list that the others cannot change meanwhile. Nodes enter through AddSubscribed and leave
 * singly, by subtree, once they have no tree, or all together at tear-down and destruction. The
 * parent walks open each node they step to and must close it or hand it on.
 */
#include "legacy/systemimage/CSystemImageRoot.h"

#include "legacy/platform/ErrList.h"

CSystemImageRoot::CSystemImageRoot(const VREX::CResourcePath& path, unsigned int attr)
    : VREX::CServerResource(path, RES_TYPE_ENTRY, attr) {
    mSubscribed.SetUniqueCheck(true);
}

CSystemImageRoot::~CSystemImageRoot() {
    std::scoped_lock hold(mMutex);
    mSubscribed.RemoveAll();
}

unsigned int CSystemImageRoot::AddSubscribed(VREX::CResource* node) {
    std::scoped_lock hold(mMutex);
    // A null node skips the tree test and goes on to the list, whose status is then the answer.
    if (node != nullptr && node->GetTree() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    return mSubscribed.Add(node);
}

unsigned int CSystemImageRoot::RemoveSubscribed(VREX::CResource* node) {
    std::scoped_lock hold(mMutex);
    return mSubscribed.Remove(node);
}

unsigned int CSystemImageRoot::GetSubscribedCount() {
    std::scoped_lock hold(mMutex);
    return mSubscribed.GetNodeCount();
}

bool CSystemImageRoot::IsSubscribed(VREX::CResource* node) {
    std::scoped_lock hold(mMutex);
    for (unsigned int i = 0; i < mSubscribed.GetNodeCount(); ++i) {
        VREX::CResource* member = nullptr;
        if (mSubscribed.GetNodeByIndex(i, &member) == ERR_OK && member == node) {
            return true;
        }
    }
    return false;
}

std::vector<VREX::CResource*> CSystemImageRoot::OpenSubscribed() {
    std::scoped_lock hold(mMutex);
    std::vector<VREX::CResource*> nodes;
    for (unsigned int i = 0; i < mSubscribed.GetNodeCount(); ++i) {
        VREX::CResource* member = nullptr;
        if (mSubscribed.GetNodeByIndex(i, &member) == ERR_OK && member != nullptr) {
            // Opened while the mutex is still held, so no member can leave the list between being
            // read and being opened. The caller has to close each node it gets.
            member->Open();
            nodes.push_back(member);
        }
    }
    return nodes;
}

namespace {

// Whether top is node or lies above it; the walk takes no lock. The caller holds node open.
bool IsAtOrBelow(const VREX::CServerResource& node, const VREX::CServerResource& top) {
    if (&node == &top) {
        return true;
    }
    VREX::CServerResource* up = nullptr;
    if (node.OpenParentUnlocked(&up) != ERR_OK) {
        return false;
    }
    // The next parent is opened before the current one is closed. With node A below B below top C:
    // B is opened, C is opened, B is closed, and the loop stops with C still open.
    while (up != nullptr && up != &top) {
        VREX::CServerResource* next = nullptr;
        const unsigned int status = up->OpenParentUnlocked(&next);
        up->Close();
        up = status == ERR_OK ? next : nullptr;
    }
    // Null means the walk passed the topmost node or a parent could not be opened; both count as
    // not below.
    if (up == nullptr) {
        return false;
    }
    up->Close();
    return true;
}

}  // namespace

void CSystemImageRoot::RemoveSubscribedBelow(const VREX::CServerResource& top) {
    std::scoped_lock hold(mMutex);
    // Members are gathered first and removed afterwards, because removing during the walk would
    // change the count and positions the index relies on.
    std::vector<VREX::CResource*> leaving;
    for (unsigned int i = 0; i < mSubscribed.GetNodeCount(); ++i) {
        VREX::CResource* member = nullptr;
        if (mSubscribed.GetNodeByIndex(i, &member) == ERR_OK) {
            // Null members and those that are not server resources fail the cast and stay in the
            // list.
            const auto* node = dynamic_cast<const VREX::CServerResource*>(member);
            if (node != nullptr && IsAtOrBelow(*node, top)) {
                leaving.push_back(member);
            }
        }
    }
    for (VREX::CResource* member : leaving) {
        mSubscribed.Remove(member);
    }
}

unsigned int CSystemImageRoot::RemoveLeft() {
    std::scoped_lock hold(mMutex);
    std::vector<VREX::CResource*> left;
    for (unsigned int i = 0; i < mSubscribed.GetNodeCount(); ++i) {
        VREX::CResource* member = nullptr;
        if (mSubscribed.GetNodeByIndex(i, &member) == ERR_OK && member != nullptr && member->GetTree() == nullptr) {
            left.push_back(member);
        }
    }
    for (VREX::CResource* member : left) {
        mSubscribed.Remove(member);
    }
    // The number of members found without a tree; the results of the removals do not change it.
    return static_cast<unsigned int>(left.size());
}

// The search starts at the parent, so a node that is itself a root is not its own answer. The root
// comes back open, for the caller to close.
CSystemImageRoot* OpenImageRootAbove(const VREX::CServerResource& node) {
    VREX::CServerResource* up = nullptr;
    if (node.OpenParentUnlocked(&up) != ERR_OK) {
        return nullptr;
    }
    while (up != nullptr) {
        if (auto* root = dynamic_cast<CSystemImageRoot*>(up)) {
            return root;
        }
        VREX::CServerResource* next = nullptr;
        const unsigned int status = up->OpenParentUnlocked(&next);
        up->Close();
        up = status == ERR_OK ? next : nullptr;
    }
    return nullptr;
}

unsigned int CSystemImageRoot::PrepareTearDownImpl() {
    std::scoped_lock hold(mMutex);
    mSubscribed.RemoveAll();
    return ERR_OK;
}

void CSystemImageRoot::TearDownReleases(std::vector<const VREX::CServerResource*>& held) const {
    std::scoped_lock hold(mMutex);
    for (unsigned int i = 0; i < mSubscribed.GetNodeCount(); ++i) {
        VREX::CResource* member = nullptr;
        if (mSubscribed.GetNodeByIndex(i, &member) == ERR_OK) {
            if (const auto* node = dynamic_cast<const VREX::CServerResource*>(member)) {
                // Appended to what held already contains, and not opened, unlike in
                // OpenSubscribed.
                held.push_back(node);
            }
        }
    }
}
