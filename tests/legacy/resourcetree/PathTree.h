#pragma once
// A server tree that tests build by paths, for tests that install a tree as a supervisor's own:
// the entries along a path are made as needed, and every node belongs to the tree. Tests may
// derive from it to see what the tree is asked to reload.

#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"

namespace resourcetree_test {

class PathTree : public VREX::CServerResourceTree {
public:
    PathTree() : VREX::CServerResourceTree(nullptr) {}

    // The entry at a path such as "a.b" or ".a.b", made with the entries above it when missing;
    // the root for "" and ".". Not left open. Null when a node cannot be added.
    VREX::CServerResource* Entry(const std::string& path) { return Walk(path, nullptr); }

    // A value node at the path, below entries made as needed; not left open.
    VREX::CServerResource* Value(const std::string& path, const VREX::CResourceValue& value) {
        return Walk(path, &value);
    }

    // Writes the value to the node at the path, opened for the write; the node's answer.
    unsigned int Write(const std::string& path, const VREX::CResourceValue& value) {
        VREX::CResource* node = nullptr;
        const unsigned int opened = OpenResource(VREX::CResourcePath(path.c_str()), &node, nullptr);
        if (opened != ERR_OK) {
            return opened;
        }
        const unsigned int written = node->Set(value, VREX::CResource::RES_WAIT_NONE, 0, nullptr);
        node->Close();
        return written;
    }

    // The open references held on the nodes below the root, added up (each is opened once to
    // be looked at, which is not counted).
    unsigned int OpensBelowRoot() {
        VREX::CResource* root = OpenRoot();
        const unsigned int opens = OpensBelow(*root);
        root->Close();
        return opens;
    }

private:
    VREX::CServerResource* Walk(const std::string& path, const VREX::CResourceValue* value) {
        VREX::CResource* node = OpenRoot();
        std::size_t pos = path.empty() || path[0] != '.' ? 0 : 1;
        while (node != nullptr && pos < path.size()) {
            const std::size_t dot = path.find('.', pos);
            const std::string name = path.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
            pos = dot == std::string::npos ? path.size() : dot + 1;
            const bool last = pos >= path.size();
            VREX::CResource* child = nullptr;
            if (node->OpenChild(VREX::CResourcePath(name.c_str()), &child, nullptr) != ERR_OK) {
                auto* made = last && value != nullptr
                                 ? new VREX::CServerResource(VREX::CResourcePath(name.c_str()), *value,
                                                             VREX::CResource::RES_ATTR_ADD_DEFAULTS)
                                 : new VREX::CServerResource(VREX::CResourcePath(name.c_str()),
                                                             VREX::CResource::RES_TYPE_ENTRY,
                                                             VREX::CResource::RES_ATTR_ADD_DEFAULTS);
                if (static_cast<VREX::CServerResource*>(node)->AddChild(made, nullptr) != ERR_OK) {
                    delete made;
                } else {
                    node->OpenChild(VREX::CResourcePath(name.c_str()), &child, nullptr);
                }
            }
            node->Close();
            node = child;
        }
        if (node != nullptr) {
            node->Close();  // the tree keeps it
        }
        return static_cast<VREX::CServerResource*>(node);
    }

    static unsigned int OpensBelow(VREX::CResource& node) {
        unsigned int opens = 0;
        for (unsigned int i = 0; i < node.GetChildCount(); ++i) {
            VREX::CResource* child = nullptr;
            if (node.OpenChild(i, &child, nullptr) != ERR_OK) {
                continue;
            }
            opens += child->GetOpenCount() - 1 + OpensBelow(*child);
            child->Close();
        }
        return opens;
    }
};

}  // namespace resourcetree_test
