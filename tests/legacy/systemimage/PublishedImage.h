#pragma once
// A system image published in a server tree (a container made with the tree, initialised with
// InitStandalone), with reads and writes of its nodes by absolute path. The test thread acts
// as user 0.

#include <memory>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace sitest {

// The image's own node, which "image.sysimg" shadows.
inline const std::string kPublishedImage = "image.sysimgInstances.main.";

class PublishedImage {
public:
    PublishedImage() : container(std::make_unique<CSystemImageContainer>(&tree)) {}
    ~PublishedImage() { container.reset(); }  // the image goes before its tree
    PublishedImage(const PublishedImage&) = delete;
    PublishedImage& operator=(const PublishedImage&) = delete;

    unsigned int init() { return container->InitStandalone(); }
    CSystemImage& image() { return container->GetCurrentSysimg(); }

    // The node at an absolute path, opened; null when there is none.
    VREX::CResource* open(const std::string& path) {
        VREX::CResource* node = nullptr;
        return tree.OpenResource(VREX::CResourcePath(path.c_str()), &node, nullptr) == ERR_OK ? node : nullptr;
    }
    bool exists(const std::string& path) { return withNode(path, [](VREX::CResource&) { return 0u; }) != ERR_NOT_FOUND; }
    // The names of the node's children in order; empty when there is no such node.
    std::vector<std::string> childNames(const std::string& path) {
        std::vector<std::string> names;
        withNode(path, [&names](VREX::CResource& node) {
            VREX::CResource* child = nullptr;
            node.OpenChild(VREX::CResource::CHILD_FIRST, &child, nullptr);
            while (child != nullptr) {
                VREX::CResourcePath name;
                child->GetName(name);
                names.emplace_back(name.AsChar());
                VREX::CResource* next = nullptr;
                child->Iterate(&next, nullptr);
                child->Close();
                child = next;
            }
            return 0u;
        });
        return names;
    }
    unsigned int children(const std::string& path) {
        unsigned int count = 0;
        withNode(path, [&count](VREX::CResource& node) {
            count = node.GetChildCount();
            return 0u;
        });
        return count;
    }
    VREX::CResourceValue read(const std::string& path, unsigned int& status) {
        VREX::CResourceValue value;
        status = withNode(path, [&value](VREX::CResource& node) { return node.Get(value, nullptr); });
        return value;
    }
    unsigned int write(const std::string& path, const VREX::CResourceValue& value) {
        return withNode(path, [&value](VREX::CResource& node) {
            return node.Set(value, VREX::CResource::RES_WAIT_NONE, 0, nullptr);
        });
    }

    servertree_test::AsUser user{0, 0};
    VREX::CServerResourceTree tree;
    std::unique_ptr<CSystemImageContainer> container;

private:
    // f(node) on the opened node; 0x640D0000 when there is none.
    template <typename F>
    unsigned int withNode(const std::string& path, F f) {
        VREX::CResource* node = open(path);
        if (node == nullptr) {
            return ERR_NOT_FOUND;
        }
        const unsigned int status = f(*node);
        node->Close();
        return status;
    }
};

}  // namespace sitest
