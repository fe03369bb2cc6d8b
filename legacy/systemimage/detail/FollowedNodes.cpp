/*
 * Keeps an array of opened tree nodes in step with a part's message subscriptions, the slot index
 * doubling as the message id. Opening fills the slots, subscribing covers those that are not null,
 * and releasing unsubscribes before it closes. Failure codes are ORed together, so one failing
 * node does not stop the rest.
 */
#include "legacy/systemimage/detail/FollowedNodes.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImagePart.h"

namespace sysimg::detail {

namespace {

void CloseAll(VREX::CResource** nodes, std::size_t count) {
    for (std::size_t id = 0; id < count; ++id) {
        CSystemImagePart::CheckedClose(&nodes[id]);
    }
}

}  // namespace

unsigned int OpenFollowedNodes(const FollowedPlace* places, VREX::CResource** nodes, std::size_t count) {
    // Slots must be null or hold an open node on entry, because their old contents are closed
    // before anything is opened.
    CloseAll(nodes, count);
    unsigned int failed = ERR_OK;
    for (std::size_t id = 0; id < count; ++id) {
        const FollowedPlace& place = places[id];
        VREX::CResource* node = nullptr;
        VREX::CServerResourceTree* tree = place.base != nullptr ? place.base->GetServerTree() : nullptr;
        const unsigned int status = tree != nullptr
                                        ? tree->OpenResource(place.base, VREX::CResourcePath(place.path), &node, nullptr)
                                        : ERR_RES_NOT_IN_TREE;
        if (status != ERR_OK) {
            node = nullptr;
            failed |= status;
        }
        nodes[id] = node;
    }
    return failed;
}

unsigned int SubscribeFollowedNodes(CSystemImagePart& part, VREX::CResource* const* nodes, std::size_t count,
                                    bool& subscribed) {
    // Set before the results are known, so that a release after a partial failure still
    // unsubscribes the nodes that succeeded.
    subscribed = true;
    unsigned int status = ERR_OK;
    for (std::size_t id = 0; id < count; ++id) {
        if (nodes[id] != nullptr) {
            status |= part.Subscribe(nodes[id], static_cast<unsigned int>(id));
        }
    }
    return status;
}

unsigned int ResubscribeFollowedNode(CSystemImagePart& part, VREX::CResource* const* nodes, std::size_t count,
                                     bool subscribed, unsigned int id) {
    VREX::CResource* node = id < count ? nodes[id] : nullptr;
    return subscribed && node != nullptr ? part.Subscribe(node, id) : ERR_UNSUPPORTED;
}

void ReleaseFollowedNodes(CSystemImagePart& part, VREX::CResource** nodes, std::size_t count, bool& subscribed) {
    // Unsubscribing needs the handles, so it comes before CloseAll clears them; with the flag
    // down, a second release sends no further unsubscriptions.
    if (subscribed) {
        for (std::size_t id = 0; id < count; ++id) {
            if (nodes[id] != nullptr) {
                part.Unsubscribe(nodes[id], static_cast<unsigned int>(id));
            }
        }
        subscribed = false;
    }
    CloseAll(nodes, count);
}

}  // namespace sysimg::detail
