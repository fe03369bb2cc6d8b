#pragma once
// The nodes a part follows in a published image: each is opened once and, when the image has a
// message queue, subscribed with its message id (its place in the list), so that a change of
// the node reaches the part's Update. A queue subscription ends with its message; Resubscribe
// renews it.

#include <vector>

namespace VREX {
class CResource;
class CServerResource;
}  // namespace VREX

class CSystemImagePart;

namespace sysimg::detail {

class FollowedNodes {
public:
    // A node at a path below a base node.
    struct Place {
        VREX::CServerResource* base;
        const char* path;
    };

    FollowedNodes() = default;
    ~FollowedNodes();
    FollowedNodes(const FollowedNodes&) = delete;
    FollowedNodes& operator=(const FollowedNodes&) = delete;

    // Opens the nodes, message id i for places[i]. The OR of the failed opens (the opened ones
    // are held all the same), else 0.
    unsigned int Open(const std::vector<Place>& places);
    // Subscribes every held node with its message id; the OR of the results.
    unsigned int Subscribe(CSystemImagePart& part);
    // Subscribes one node again; 0x64060000 when nothing is subscribed or the id is not held.
    unsigned int Resubscribe(CSystemImagePart& part, unsigned int id);
    // Unsubscribes what was subscribed and closes every node.
    void Release(CSystemImagePart& part);

    // The node of a message id; null when not held. Not opened for the caller.
    VREX::CResource* Node(unsigned int id) const { return id < mNodes.size() ? mNodes[id] : nullptr; }
    bool Holds() const { return !mNodes.empty(); }

private:
    void CloseAll();

    std::vector<VREX::CResource*> mNodes;  // opened; null where the open failed
    bool mSubscribed = false;
};

}  // namespace sysimg::detail
