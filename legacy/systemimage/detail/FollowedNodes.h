#pragma once
// The nodes a part follows in a published image, held by the part as an array of handles whose
// slot is the message id: each is opened once and, when the image has a message queue,
// subscribed with its message id, so that a change of the node reaches the part's Update. A
// queue subscription ends with its message; ResubscribeFollowedNode renews it.

#include <cstddef>

namespace VREX {
class CResource;
class CServerResource;
}  // namespace VREX

class CSystemImagePart;

namespace sysimg::detail {

// A node at a path below a base node.
struct FollowedPlace {
    VREX::CServerResource* base;
    const char* path;
};

// Closes what the slots hold and opens nodes[i] at places[i] for i < count. The OR of the
// failed opens (their slots null, the opened ones held all the same), else 0.
unsigned int OpenFollowedNodes(const FollowedPlace* places, VREX::CResource** nodes, std::size_t count);
// Subscribes every held node with its slot as message id; subscribed becomes true. The OR of
// the results.
unsigned int SubscribeFollowedNodes(CSystemImagePart& part, VREX::CResource* const* nodes, std::size_t count,
                                    bool& subscribed);
// Subscribes the node of one message id again; 0x64060000 when nothing is subscribed or the id
// is not held.
unsigned int ResubscribeFollowedNode(CSystemImagePart& part, VREX::CResource* const* nodes, std::size_t count,
                                     bool subscribed, unsigned int id);
// Unsubscribes what was subscribed and closes every node (slots null, subscribed false).
void ReleaseFollowedNodes(CSystemImagePart& part, VREX::CResource** nodes, std::size_t count, bool& subscribed);

}  // namespace sysimg::detail
