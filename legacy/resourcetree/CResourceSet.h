#pragma once
// An ordered set of opened resource nodes. Each node in the set has been opened once for the
// set, and the set closes it once when its entry goes (unless the set was made to keep its
// nodes open). A cursor walks the set forward or backward. The set has no lock: it belongs to
// one thread at a time.

#include "legacy/resourcetree/CResourceValueSet.h"

namespace VREX {

class CResource;
class CResourcePath;
class CResourceTree;

class CResourceSet {
public:
    enum ITERATION_ORDER_T : unsigned int {
        ITERATION_ORDER_FORWARD = 0,   // from the head along next
        ITERATION_ORDER_BACKWARD = 1,  // from the tail along previous (so is any value but 0)
    };

    // An empty set; with keepOpen, destruction frees the entries without closing their nodes.
    explicit CResourceSet(bool keepOpen = false);
    // Every node below the given one (AddSubtree).
    explicit CResourceSet(CResource* node);
    // The nodes at the given paths of the tree, in order; paths that do not open are skipped.
    // The list ends with a null text.
    CResourceSet(CResourceTree* tree, const char* const* paths);
    // The nodes of another set, in that set's iteration order from its start (which leaves its
    // cursor at its end).
    explicit CResourceSet(CResourceSet* other);
    CResourceSet(const CResourceSet&) = delete;
    CResourceSet& operator=(const CResourceSet&) = delete;
    // Closes the nodes, except when the set keeps them open.
    virtual ~CResourceSet();

    // Empties the set without closing its nodes; order and unique check return to their
    // defaults.
    void Init();

    // Adds every node below the given one, not the node itself: depth first, parents before
    // their children, descending into entries and indexes only. A null node: ERR_BAD_DATA.
    unsigned int AddSubtree(CResource* node);
    // Opens the node (when not null) and appends it. With the unique check a node already in
    // the set is refused with ERR_SET_DUPLICATE. The first node added becomes the cursor.
    unsigned int Add(CResource* node);
    // Removes the first entry holding the node and closes the node. Not in the set:
    // ERR_SET_NOT_IN_SET. When the cursor was on that entry it moves on to the entry
    // iteration would have reached next.
    unsigned int Remove(CResource* node);
    // Closes every node and frees every entry.
    unsigned int RemoveAll();
    // The same; with withoutClosing the nodes keep their opens.
    unsigned int RemoveAll(bool withoutClosing);

    unsigned int GetNodeCount() const { return mCount; }
    // The node at index from the head, whatever the iteration order. Not opened for the caller.
    unsigned int GetNodeByIndex(unsigned int index, CResource** node) const;
    // The first node whose absolute path equals path exactly, with its position from the head.
    // Not opened for the caller. None: ERR_SET_NOT_IN_SET.
    unsigned int GetNodeByName(const CResourcePath& path, CResource** node,
                               unsigned int& position) const;

    // Puts the cursor on the head (forward) or the tail (backward).
    void ResetIteration();
    // Gives the cursor's node (not opened for the caller) and moves the cursor on. At the end:
    // ERR_SET_END_OF_ITERATION.
    unsigned int Iterate(CResource** node);
    // Moves the cursor past the first entry holding the node, so that iteration continues
    // after it. Not in the set: ERR_BAD_DATA.
    unsigned int SetIterationPoint(CResource* node);
    void SetIterationOrder(ITERATION_ORDER_T order) { mOrder = order; }
    ITERATION_ORDER_T GetIterationOrder() const { return mOrder; }
    // Applies to later additions only.
    void SetUniqueCheck(bool check) { mUniqueCheck = check; }
    bool GetUniqueCheck() const { return mUniqueCheck; }

    // A new value set (the caller owns it) with the value of each node from the head. The set
    // is always handed out, with one value per node (the default int32 0 where a node cannot
    // be read); the result is the first read failure, else 0.
    unsigned int Get(CResourceValueSet** values) const;
    // Writes the values into the nodes, pairing from the ends: from the tail backwards each
    // node takes the last remaining value (CResourceValueSet::MoveLast). Written values leave
    // the value set; the first failure is returned at once with the value that failed still
    // in the set. Nodes at the front that find no value stay unchanged.
    unsigned int Set(CResourceValueSet* values);

private:
    struct NodeWrapper {
        CResource* node = nullptr;
        NodeWrapper* next = nullptr;
        NodeWrapper* prev = nullptr;
    };

    bool Contains(const CResource* node) const;
    NodeWrapper* Find(const CResource* node) const;
    bool IsForward() const { return mOrder == ITERATION_ORDER_FORWARD; }
    void FreeEntries(bool closeNodes);

    NodeWrapper* mHead = nullptr;
    NodeWrapper* mTail = nullptr;
    NodeWrapper* mCursor = nullptr;  // the entry the next Iterate returns; null at the end
    unsigned int mCount = 0;
    ITERATION_ORDER_T mOrder = ITERATION_ORDER_FORWARD;
    bool mUniqueCheck = false;
    bool mKeepOpen = false;
};

}  // namespace VREX
