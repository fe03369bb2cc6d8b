#include "legacy/systemimage/detail/FollowedNodes.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImagePart.h"

namespace sysimg::detail {

FollowedNodes::~FollowedNodes() {
    CloseAll();
}

void FollowedNodes::CloseAll() {
    for (VREX::CResource* node : mNodes) {
        if (node != nullptr) {
            node->Close();
        }
    }
    mNodes.clear();
}

unsigned int FollowedNodes::Open(const std::vector<Place>& places) {
    CloseAll();
    unsigned int failed = ERR_OK;
    for (const Place& place : places) {
        VREX::CResource* node = nullptr;
        VREX::CServerResourceTree* tree = place.base != nullptr ? place.base->GetServerTree() : nullptr;
        const unsigned int status = tree != nullptr
                                        ? tree->OpenResource(place.base, VREX::CResourcePath(place.path), &node, nullptr)
                                        : ERR_RES_NOT_IN_TREE;
        if (status != ERR_OK) {
            node = nullptr;
            failed |= status;
        }
        mNodes.push_back(node);
    }
    return failed;
}

unsigned int FollowedNodes::Subscribe(CSystemImagePart& part) {
    mSubscribed = true;
    unsigned int status = ERR_OK;
    for (unsigned int id = 0; id < mNodes.size(); ++id) {
        if (mNodes[id] != nullptr) {
            status |= part.Subscribe(mNodes[id], id);
        }
    }
    return status;
}

unsigned int FollowedNodes::Resubscribe(CSystemImagePart& part, unsigned int id) {
    VREX::CResource* node = Node(id);
    return mSubscribed && node != nullptr ? part.Subscribe(node, id) : ERR_UNSUPPORTED;
}

void FollowedNodes::Release(CSystemImagePart& part) {
    if (mSubscribed) {
        for (unsigned int id = 0; id < mNodes.size(); ++id) {
            if (mNodes[id] != nullptr) {
                part.Unsubscribe(mNodes[id], id);
            }
        }
        mSubscribed = false;
    }
    CloseAll();
}

}  // namespace sysimg::detail
