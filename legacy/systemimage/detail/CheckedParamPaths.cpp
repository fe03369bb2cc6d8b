#include "legacy/systemimage/detail/CheckedParamPaths.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/detail/RecordBytes.h"
#include "legacy/systemimage/detail/TextDumpRecord.h"

namespace sysimg::detail {

namespace {

// The verdicts of the thread, innermost first through mOuter.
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
                if (mVerdicts.count(path) == 0) {
                    mVerdicts.emplace(path, NamesImageValue(tree, image, path));
                }
            });
        }
    }
    tChecked = this;
}

CheckedParamPaths::~CheckedParamPaths() {
    tChecked = mOuter;
}

std::optional<bool> CheckedParamPaths::VerdictOf(const char* path) {
    if (tChecked == nullptr || path == nullptr) {
        return std::nullopt;
    }
    const auto found = tChecked->mVerdicts.find(path);
    if (found == tChecked->mVerdicts.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace sysimg::detail
