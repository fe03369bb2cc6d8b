#include "legacy/systemimage/detail/CheckedParamPaths.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/detail/RecordBytes.h"
#include "legacy/systemimage/detail/TextDumpRecord.h"

namespace sysimg::detail {

namespace {

// The walks kept by the thread, innermost first through mOuter.
thread_local const CheckedParamPaths* tChecked = nullptr;

// Attributes of the folder the record's text is read into: as the registry's folders.
constexpr unsigned int kScratchFolderAttr = 0x8;

// Non-empty names separated by single dots, without a leading dot: a path that can only lead
// down from the node it is appended to.
bool IsRelativeSteps(const char* text) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    const char* name = text;
    for (const char* c = text;; ++c) {
        if (*c == '.' || *c == '\0') {
            if (c == name) {
                return false;
            }
            if (*c == '\0') {
                return true;
            }
            name = c + 1;
        }
    }
}

// Calls f(text) for the text of every "param" below the entries of a record's text, read into
// a tree of its own.
template <typename F>
void ForEachParam(const char* text, std::size_t length, F f) {
    VREX::CServerResourceTree scratch;
    auto* root = static_cast<VREX::CServerResource*>(scratch.OpenRoot());
    auto* list = new VREX::CServerResource(VREX::CResourcePath("list"), VREX::CResource::RES_TYPE_ENTRY,
                                           kScratchFolderAttr);
    if (root->AddChild(list, nullptr) != ERR_OK) {
        delete list;
        root->Close();
        return;
    }
    list->Open();
    if (scratch.ReloadMemory(list, text, static_cast<unsigned int>(length), 0, VREX::CResourceTree::HASH_TYPE_NONE,
                             nullptr, VREX::CResourceTree::INFO_TYPE_SILENT, nullptr) == ERR_OK) {
        VREX::CResource* entry = nullptr;
        list->OpenChild(VREX::CResource::CHILD_FIRST, &entry, nullptr);
        while (entry != nullptr) {
            VREX::CResource* param = nullptr;
            VREX::CResourceValue value;
            if (entry->OpenChild(VREX::CResourcePath("param"), &param, nullptr) == ERR_OK && param != nullptr) {
                if (param->Get(value, nullptr) == ERR_OK && value.GetAscii() != nullptr) {
                    f(value.GetAscii());
                }
                param->Close();
            }
            VREX::CResource* next = nullptr;
            entry->Iterate(&next, nullptr);
            entry->Close();
            entry = next;
        }
    }
    list->Close();
    root->Close();
}

// The non-empty steps of a path that IsRelativeSteps accepts.
std::vector<std::string> StepsOf(const char* path) {
    std::vector<std::string> steps;
    std::string step;
    for (const char* c = path;; ++c) {
        if (*c == '.' || *c == '\0') {
            steps.push_back(step);
            step.clear();
            if (*c == '\0') {
                break;
            }
        } else {
            step.push_back(*c);
        }
    }
    return steps;
}

// Whether child is still below parent in the tree; no lock is taken. The caller holds child open.
bool IsChildOf(const VREX::CServerResource& child, const VREX::CServerResource& parent) {
    VREX::CServerResource* up = nullptr;
    if (child.OpenParentUnlocked(&up) != ERR_OK) {
        return false;
    }
    const bool same = up == &parent;
    up->Close();
    return same;
}

}  // namespace

bool NamesImageValue(VREX::CServerResourceTree* tree, VREX::CServerResource* image, const char* text) {
    if (tree == nullptr || image == nullptr || !IsRelativeSteps(text)) {
        return false;
    }
    VREX::CResource* named = nullptr;
    if (tree->OpenResource(image, VREX::CResourcePath(text), &named, nullptr) != ERR_OK || named == nullptr) {
        return false;
    }
    const bool isValue = named->Type() == VREX::CResource::RES_TYPE_VALUE;
    named->Close();
    return isValue;
}

CheckedParamPaths::CheckedParamPaths(CSystemImageContainer& container, CSystemImage::SYSIMG_TYPE_T type,
                                     const VREX::CResourceValue& record)
    : mOuter(tChecked) {
    VREX::CServerResourceTree* tree = container.GetResourceTree();
    VREX::CServerResource* image = container.GetSystemImage(type).GetTopNode();
    RecordBytes bytes;
    if (tree != nullptr && image != nullptr && bytes.Read(record) == ERR_OK && bytes.revision() >= 100 &&
        bytes.revision() <= 199 && bytes.size() >= kTextRecordHead) {
        const auto* text = reinterpret_cast<const char*>(bytes.data() + kTextRecordHead);
        const std::size_t length = RecordTextLength(bytes.data(), bytes.size());
        // Text the part refuses is not read at all.
        if (length != 0 && IsContainedText(text, length)) {
            ForEachParam(text, length, [&](const char* path) {
                if (mWalks.count(path) == 0 && IsRelativeSteps(path)) {
                    mWalks.emplace(path, WalkDown(*image, path));
                }
            });
            mTree = tree;
        }
    }
    tChecked = this;
}

CheckedParamPaths::~CheckedParamPaths() {
    tChecked = mOuter;
    bool left = false;
    for (auto& [path, walk] : mWalks) {
        for (VREX::CServerResource* node : walk.reached) {
            left = left || node->GetServerTree() == nullptr;
            node->Close();
        }
    }
    // Entries the insert took out while the walks held them go now, not at the next removal.
    if (left && mTree != nullptr) {
        mTree->DestroyDetached();
    }
}

CheckedParamPaths::Walk CheckedParamPaths::WalkDown(VREX::CServerResource& image, const char* path) {
    Walk walk;
    walk.steps = StepsOf(path);
    image.Open();
    walk.reached.push_back(&image);
    for (const std::string& name : walk.steps) {
        VREX::CResource* child = nullptr;
        if (walk.reached.back()->OpenChild(VREX::CResourcePath(name.c_str()), &child, nullptr) != ERR_OK ||
            child == nullptr) {
            break;
        }
        auto* server = dynamic_cast<VREX::CServerResource*>(child);
        if (server == nullptr) {
            child->Close();
            break;
        }
        walk.reached.push_back(server);
    }
    return walk;
}

void CheckedParamPaths::ImageLocked() {
    mTaken.emplace();
}

bool CheckedParamPaths::Judge(const Walk& walk) const {
    VREX::CServerResource* node = walk.reached.front();
    node->Open();
    for (std::size_t i = 0; i < walk.steps.size(); ++i) {
        VREX::CServerResource* next = nullptr;
        if (mTaken && mTaken->Took(*node)) {
            // The thread took this node's lock under the image lock: its children may have changed.
            VREX::CResource* child = nullptr;
            if (node->OpenChild(VREX::CResourcePath(walk.steps[i].c_str()), &child, nullptr) == ERR_OK &&
                child != nullptr) {
                next = dynamic_cast<VREX::CServerResource*>(child);
                if (next == nullptr) {
                    child->Close();
                }
            }
        } else if (i + 1 < walk.reached.size() && walk.reached[i] == node && IsChildOf(*walk.reached[i + 1], *node)) {
            next = walk.reached[i + 1];
            next->Open();
        }
        node->Close();
        if (next == nullptr) {
            return false;
        }
        node = next;
    }
    const bool isValue = node->Type() == VREX::CResource::RES_TYPE_VALUE;
    node->Close();
    return isValue;
}

std::optional<bool> CheckedParamPaths::VerdictOf(const char* path) {
    if (tChecked == nullptr || path == nullptr) {
        return std::nullopt;
    }
    const auto found = tChecked->mWalks.find(path);
    if (found == tChecked->mWalks.end()) {
        return std::nullopt;
    }
    return tChecked->Judge(found->second);
}

}  // namespace sysimg::detail
