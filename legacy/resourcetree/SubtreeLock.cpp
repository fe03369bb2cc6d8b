/*
 * Locks a node and then, depth first, the folders below it, listing each folder so that the work
 * can be undone backwards. The constructor starts the walk and the destructor ends it through
 * Release.
 */
#include "legacy/resourcetree/SubtreeLock.h"

#include "legacy/platform/ErrList.h"

namespace VREX {

namespace {

bool IsFolder(const CResource& node) {
    return node.Type() == CResource::RES_TYPE_ENTRY || node.Type() == CResource::RES_TYPE_INDEX;
}

}  // namespace

SubtreeLock::SubtreeLock(CResource* top) {
    // If top cannot be locked, mpTop stays null and the list empty, so Release has nothing to
    // undo.
    if (top == nullptr || top->Lock() != ERR_OK) {
        return;
    }
    mpTop = top;
    LockBelow(*top);
}

void SubtreeLock::LockBelow(CResource& folder) {
    CResource* child = nullptr;
    if (folder.OpenChild(CResource::CHILD_FIRST, &child, nullptr) != ERR_OK) {
        return;
    }
    while (child != nullptr) {
        CResource* next = nullptr;
        // Must come before the branch below, which may close child. A folder that cannot be locked
        // is closed and its subtree is not entered.
        const unsigned int status = child->Iterate(&next, nullptr);
        if (IsFolder(*child) && child->Lock() == ERR_OK) {
            mFolders.push_back(child);  // stays open while it is locked
            LockBelow(*child);
        } else {
            child->Close();
        }
        child = status == ERR_OK ? next : nullptr;
    }
}

void SubtreeLock::Release() {
    // Parents were pushed before their descendants, so going backwards unlocks children first.
    for (auto folder = mFolders.rbegin(); folder != mFolders.rend(); ++folder) {
        (*folder)->Unlock();
        (*folder)->Close();
    }
    mFolders.clear();
    // top was opened by the caller, so it is unlocked but not closed.
    if (mpTop != nullptr) {
        mpTop->Unlock();
        mpTop = nullptr;
    }
}

}  // namespace VREX
