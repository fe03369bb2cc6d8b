#pragma once
// One open of a server node, taken by code that keeps the node's address (a part of a system
// image, or another node) for as long as it keeps it.
//
// The tree deletes a node only when its deleter holds the only open of it and no node below it
// is open; anyone else's deletion of a held node, or of a node above it, is refused
// (ERR_RES_NOT_CLOSED) until the hold is given back. So a held node cannot be deleted while its
// holder may use it, and the holder never reaches freed memory through it.
//
// A node that holds other nodes gives its holds back when its subtree is torn down
// (PrepareTearDownImpl) and names them for the deletion's checks (TearDownReleases), so that a
// subtree holding its own nodes can still be deleted whole.
//
// A hold is taken and given back by its holder alone, where nothing else uses it (when the
// holder is made or loaded, unloaded or torn down); it has no lock of its own.

#include <type_traits>
#include <utility>
#include <vector>

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

template <class T = CServerResource>
class HeldNode {
public:
    HeldNode() = default;
    // Opens node once for the holder; nothing for null.
    explicit HeldNode(T* node) : mpNode(node) {
        static_assert(std::is_base_of_v<CResource, T>, "a held node is a resource node");
        if (mpNode != nullptr) {
            mpNode->Open();
        }
    }
    ~HeldNode() { Release(); }
    HeldNode(HeldNode&& other) noexcept : mpNode(std::exchange(other.mpNode, nullptr)) {}
    HeldNode& operator=(HeldNode&& other) noexcept {
        if (this != &other) {
            Release();
            mpNode = std::exchange(other.mpNode, nullptr);
        }
        return *this;
    }
    HeldNode(const HeldNode&) = delete;
    HeldNode& operator=(const HeldNode&) = delete;

    // The node; null when nothing is held.
    T* get() const { return mpNode; }
    T* operator->() const { return mpNode; }
    explicit operator bool() const { return mpNode != nullptr; }

    // Closes the node; from here on nothing is held.
    void Release() {
        if (T* node = std::exchange(mpNode, nullptr); node != nullptr) {
            node->Close();
        }
    }
    // Hands the open over to the caller, who closes it; from here on nothing is held.
    T* Take() { return std::exchange(mpNode, nullptr); }
    // Names the held node once in held (TearDownReleases); nothing when none is held or it is
    // not a server node.
    void NameIn(std::vector<const CServerResource*>& held) const {
        if (const auto* node = dynamic_cast<const CServerResource*>(mpNode); node != nullptr) {
            held.push_back(node);
        }
    }

private:
    T* mpNode = nullptr;
};

}  // namespace VREX
