#pragma once
// A resource node opened for the holder and closed when the holder goes.

#include "legacy/resourcetree/CResource.h"

namespace VREX::supervisor_detail {

class OpenNode {
public:
    OpenNode() = default;
    ~OpenNode() {
        if (mNode != nullptr) {
            mNode->Close();
        }
    }
    OpenNode(const OpenNode&) = delete;
    OpenNode& operator=(const OpenNode&) = delete;

    // Where an open operation stores the node.
    CResource** out() { return &mNode; }
    CResource* get() const { return mNode; }

private:
    CResource* mNode = nullptr;
};

}  // namespace VREX::supervisor_detail
