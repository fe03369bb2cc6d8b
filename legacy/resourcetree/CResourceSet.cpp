/*
 * Keeps opened nodes in a doubly linked list, with a count and a cursor that must change together
 * with the links. Additions end up in Add, whether they come from a caller, a constructor or the
 * recursive AddSubtree, and Add takes the open that the entry owns. Remove unlinks a single entry,
 * while FreeEntries drops the whole list for Init, RemoveAll and the destructor, closing nodes or
 * not as they ask. Without the unique check a node can have several entries, each with its own
 * open. Lookups compare pointers, except GetNodeByName, which compares paths.
 */
#include "legacy/resourcetree/CResourceSet.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceTree.h"

namespace VREX {

CResourceSet::CResourceSet(bool keepOpen) : mKeepOpen(keepOpen) {}

CResourceSet::CResourceSet(CResource* node) {
    AddSubtree(node);
}

CResourceSet::CResourceSet(CResourceTree* tree, const char* const* paths) {
    if (tree == nullptr || paths == nullptr) {
        return;
    }
    for (const char* const* path = paths; *path != nullptr; ++path) {
        CResource* node = nullptr;
        // A skipped path leaves no gap: if the second of three paths does not open, the third node
        // gets index 1, so positions in the set need not match positions in the list.
        if (tree->OpenResource(CResourcePath(*path), &node, nullptr) != ERR_OK || node == nullptr) {
            continue;
        }
        Add(node);     // the set takes its own open
        node->Close(); // and gives back the one of OpenResource
    }
}

CResourceSet::CResourceSet(CResourceSet* other) {
    if (other == nullptr) {
        return;
    }
    // Without this, a cursor left midway by earlier iteration would cut off the copy. Copying a
    // backward set stores its nodes in reverse, and the new set then walks forward through them.
    other->ResetIteration();
    CResource* node = nullptr;
    while (other->Iterate(&node) == ERR_OK) {
        Add(node);
    }
}

CResourceSet::~CResourceSet() {
    // The keep-open choice counts only here; Remove and the plain RemoveAll close nodes even in
    // such a set.
    FreeEntries(!mKeepOpen);
}

void CResourceSet::Init() {
    FreeEntries(false);
    mOrder = ITERATION_ORDER_FORWARD;
    mUniqueCheck = false;
}

unsigned int CResourceSet::AddSubtree(CResource* node) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    CResource* child = nullptr;
    // A node whose first child cannot be opened is treated as having none, so the result is still
    // ERR_OK.
    if (node->OpenChild(CResource::CHILD_FIRST, &child, nullptr) != ERR_OK) {
        child = nullptr;
    }
    while (child != nullptr) {
        Add(child);  // a duplicate refused by the unique check is simply skipped
        const CResource::RES_TYPE_T type = child->Type();
        if (type == CResource::RES_TYPE_ENTRY || type == CResource::RES_TYPE_INDEX) {
            AddSubtree(child);
        }
        CResource* next = nullptr;
        // The next sibling is fetched while the child is still open, because the step starts from
        // the child.
        if (child->Iterate(&next, nullptr) != ERR_OK) {
            next = nullptr;
        }
        // Gives back the open of this walk. An added child stays open through the one Add took.
        child->Close();
        child = next;
    }
    return ERR_OK;
}

unsigned int CResourceSet::Add(CResource* node) {
    // Tested before Open, so a refused node gains no open that nobody would close. Null is
    // compared like any pointer: with the check on, a second null entry is refused.
    if (mUniqueCheck && Contains(node)) {
        return ERR_SET_DUPLICATE;
    }
    if (node != nullptr) {
        node->Open();
    }
    auto* entry = new NodeWrapper{node, nullptr, mTail};
    if (mTail != nullptr) {
        mTail->next = entry;
    } else {
        mHead = entry;
        // Only an addition to an empty set moves the cursor. Once iteration has reached its end,
        // later additions are not seen until ResetIteration. In a backward set the cursor also
        // starts on the first node added, so after adding A and B a walk without a reset gives A
        // alone.
        mCursor = entry;
    }
    mTail = entry;
    ++mCount;
    return ERR_OK;
}

unsigned int CResourceSet::Remove(CResource* node) {
    NodeWrapper* entry = Find(node);
    if (entry == nullptr) {
        return ERR_SET_NOT_IN_SET;
    }
    // Must happen while the entry's links are intact, since the entry is deleted below.
    if (mCursor == entry) {
        mCursor = IsForward() ? entry->next : entry->prev;
    }
    if (entry->prev != nullptr) {
        entry->prev->next = entry->next;
    } else {
        mHead = entry->next;
    }
    if (entry->next != nullptr) {
        entry->next->prev = entry->prev;
    } else {
        mTail = entry->prev;
    }
    --mCount;
    if (entry->node != nullptr) {
        entry->node->Close();
    }
    delete entry;
    return ERR_OK;
}

unsigned int CResourceSet::RemoveAll() {
    FreeEntries(true);
    return ERR_OK;
}

unsigned int CResourceSet::RemoveAll(bool withoutClosing) {
    FreeEntries(!withoutClosing);
    return ERR_OK;
}

unsigned int CResourceSet::GetNodeByIndex(unsigned int index, CResource** node) const {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    // Guarantees that the walk stays inside the list: the largest index, mCount - 1, takes mCount
    // - 1 steps and ends on the tail.
    if (index >= mCount) {
        return ERR_SET_NO_SUCH_INDEX;
    }
    const NodeWrapper* entry = mHead;
    for (unsigned int i = 0; i < index; ++i) {
        entry = entry->next;
    }
    *node = entry->node;
    return ERR_OK;
}

unsigned int CResourceSet::GetNodeByName(const CResourcePath& path, CResource** node,
                                         unsigned int& position) const {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    unsigned int index = 0;
    // The index advances in the loop header, so entries passed over by continue still count. A
    // match behind one null entry has position 1.
    for (const NodeWrapper* entry = mHead; entry != nullptr; entry = entry->next, ++index) {
        if (entry->node == nullptr) {
            continue;
        }
        CResourceTree* tree = entry->node->GetTree();
        if (tree == nullptr) {
            continue;
        }
        CResourcePath nodePath;
        if (tree->GetAbsolutePath(entry->node, nodePath, nullptr) != ERR_OK) {
            continue;
        }
        if (nodePath.Compare(path) == 0) {
            *node = entry->node;
            position = index;
            return ERR_OK;
        }
    }
    return ERR_SET_NOT_IN_SET;
}

void CResourceSet::ResetIteration() {
    // Changing the iteration order does not move the cursor, so call this after SetIterationOrder
    // to walk the whole set.
    mCursor = IsForward() ? mHead : mTail;
}

unsigned int CResourceSet::Iterate(CResource** node) {
    if (mCursor == nullptr) {
        return ERR_SET_END_OF_ITERATION;
    }
    if (node != nullptr) {
        *node = mCursor->node;
    }
    mCursor = IsForward() ? mCursor->next : mCursor->prev;
    return ERR_OK;
}

unsigned int CResourceSet::SetIterationPoint(CResource* node) {
    NodeWrapper* entry = Find(node);
    if (entry == nullptr) {
        return ERR_BAD_DATA;
    }
    // On the last entry in the current direction this leaves the cursor null, and the next Iterate
    // reports the end.
    mCursor = IsForward() ? entry->next : entry->prev;
    return ERR_OK;
}

unsigned int CResourceSet::Get(CResourceValueSet** values) const {
    if (values == nullptr) {
        return ERR_BAD_DATA;
    }
    auto* result = new CResourceValueSet();
    unsigned int status = ERR_OK;
    for (const NodeWrapper* entry = mHead; entry != nullptr; entry = entry->next) {
        unsigned int added = ERR_OK;
        if (entry->node != nullptr) {
            added = result->Add(entry->node);
        } else {
            // Keep the values paired with the nodes: a default value stands in.
            result->AddVal(CResourceValue());
            added = ERR_BAD_DATA;
        }
        // Keeps the first failure while the loop goes on, so later nodes are still read and cannot
        // overwrite the status.
        if (status == ERR_OK) {
            status = added;
        }
    }
    *values = result;
    return status;
}

unsigned int CResourceSet::Set(CResourceValueSet* values) {
    if (values == nullptr) {
        return ERR_BAD_DATA;
    }
    // With nodes A, B, C and values 1, 2, C takes 2, B takes 1 and A is not touched. With more
    // values than nodes, the surplus at the front stays in the value set and the result is still
    // ERR_OK.
    for (NodeWrapper* entry = mTail; entry != nullptr && values->GetValueCount() > 0;
         entry = entry->prev) {
        const unsigned int status = values->MoveLast(entry->node);
        if (status != ERR_OK) {
            return status;
        }
    }
    return ERR_OK;
}

bool CResourceSet::Contains(const CResource* node) const {
    return Find(node) != nullptr;
}

CResourceSet::NodeWrapper* CResourceSet::Find(const CResource* node) const {
    for (NodeWrapper* entry = mHead; entry != nullptr; entry = entry->next) {
        if (entry->node == node) {
            return entry;
        }
    }
    return nullptr;
}

// The successor is read before the entry is deleted. Resetting all four members leaves an empty
// set that can be filled again; order, unique check and keep-open setting are not touched here.
void CResourceSet::FreeEntries(bool closeNodes) {
    NodeWrapper* entry = mHead;
    while (entry != nullptr) {
        NodeWrapper* next = entry->next;
        if (closeNodes && entry->node != nullptr) {
            entry->node->Close();
        }
        delete entry;
        entry = next;
    }
    mHead = nullptr;
    mTail = nullptr;
    mCursor = nullptr;
    mCount = 0;
}

}  // namespace VREX
