#pragma once
// A resource node that the holder has opened once, closed when the holder goes.

#include "legacy/resourcetree/CResource.h"

namespace VREX {
namespace detail {

class OpenedNode {
public:
    OpenedNode() = default;
    // Takes over one open of node (may be null).
    explicit OpenedNode(CResource* node) : mNode(node) {}
    ~OpenedNode() { reset(); }
    OpenedNode(const OpenedNode&) = delete;
    OpenedNode& operator=(const OpenedNode&) = delete;

    // Where an operation that opens a node stores it; a node held before is closed first.
    CResource** out() {
        reset();
        return &mNode;
    }
    CResource* get() const { return mNode; }
    CResource* operator->() const { return mNode; }
    explicit operator bool() const { return mNode != nullptr; }
    // Closes the node held, if any, and holds node instead.
    void reset(CResource* node = nullptr) {
        if (mNode != nullptr) {
            mNode->Close();
        }
        mNode = node;
    }
    // Gives up the node without closing it.
    CResource* release() {
        CResource* node = mNode;
        mNode = nullptr;
        return node;
    }

private:
    CResource* mNode = nullptr;
};

}  // namespace detail
}  // namespace VREX
