/*
 * Carries out the tree operations that need only the node interface: searching, filling from a
 * master subtree, deleting instances and checking persistence. They walk a node's children as a
 * chain of opened handles, where the next sibling is opened through the current one before that
 * one is given up. The two filling routines call each other: one creates instances, the other
 * fills existing children and hands back to the first wherever creation is supported. Searching
 * and filling skip a child they cannot handle and go on, whereas deletion stops at the first
 * failure. The hash selection stands apart and reads only the end of a file.
 */
#include "legacy/resourcetree/CResourceTree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "legacy/platform/CCrc32.h"
#include "legacy/platform/CHashFunc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceSet.h"

namespace VREX {

namespace {

// Mount points are left out, so DeleteInstances, which descends by this test, does not go through
// a mount.
bool IsContainer(CResource::RES_TYPE_T type) {
    return type == CResource::RES_TYPE_ENTRY || type == CResource::RES_TYPE_INDEX;
}

// Searching and copying do go through mount points, unlike deletion.
bool IsDescendable(CResource::RES_TYPE_T type) {
    return IsContainer(type) || type == CResource::RES_TYPE_MOUNT;
}

// Opens the next sibling of child and closes child; returns the sibling, or null at the end.
CResource* NextSiblingClosing(CResource* child, const CResource::USER_IDENT_T* ident) {
    // The order matters: the sibling is reached through child, so child may be closed only after
    // Iterate. A failing Iterate ends the walk just as the last sibling does, and callers cannot
    // tell the two apart.
    CResource* next = nullptr;
    if (child->Iterate(&next, ident) != ERR_OK) {
        next = nullptr;
    }
    child->Close();
    return next;
}

// The first child of node, opened; null when it has none or cannot be opened.
CResource* FirstChild(CResource* node, const CResource::USER_IDENT_T* ident) {
    CResource* child = nullptr;
    if (node->OpenChild(CResource::CHILD_FIRST, &child, ident) != ERR_OK) {
        return nullptr;
    }
    return child;
}

// unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null when the
// open failed.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Bytes at the end of a ".rsc" file searched for its hash line.
constexpr long kHashTailBytes = 30;

}  // namespace

CResourceTree::~CResourceTree() = default;

unsigned int CResourceTree::CloseResources(CResourceSet& nodes) {
    // An index that yields an error or a null node is passed over, and the remaining nodes are
    // still closed.
    for (unsigned int i = 0; i < nodes.GetNodeCount(); ++i) {
        CResource* node = nullptr;
        if (nodes.GetNodeByIndex(i, &node) == ERR_OK && node != nullptr) {
            node->Close();
        }
    }
    return ERR_OK;
}

unsigned int CResourceTree::FindResources(const CResourcePath& pattern, CResource* start,
                                          MATCH_TYPE_T match, CASE_TYPE_T caseType,
                                          EXACT_TYPE_T exact, CResourceSet** found,
                                          const USER_IDENT_T* ident) {
    // Both checks come before the set is allocated, so an error return leaves nothing to free and
    // does not touch *found.
    if (start == nullptr || found == nullptr) {
        return ERR_BAD_DATA;
    }
    if (start->GetTree() != this) {
        return ERR_RES_NOT_IN_TREE;
    }
    auto* set = new CResourceSet(false);
    // The status can be ignored: FindAndAdd fails only on null arguments, and neither is null
    // here.
    FindAndAdd(pattern, start, match, caseType, exact, set, ident);
    *found = set;
    return ERR_OK;
}

unsigned int CResourceTree::FindAndAdd(const CResourcePath& pattern, CResource* start,
                                       MATCH_TYPE_T match, CASE_TYPE_T caseType,
                                       EXACT_TYPE_T exact, CResourceSet* found,
                                       const USER_IDENT_T* ident) {
    if (start == nullptr || found == nullptr) {
        return ERR_BAD_DATA;
    }
    // Each level folds its own copy, because the recursion passes on the pattern as the caller
    // gave it.
    CText wanted(pattern);
    if (caseType == CASE_INSENSITIVE) {
        wanted.MakeUpper();
    }

    // First pass: the matching direct children, in order.
    for (CResource* child = FirstChild(start, ident); child != nullptr;
         child = NextSiblingClosing(child, ident)) {
        CResourcePath text;
        const unsigned int status = match == MATCH_PATH
                                        ? GetAbsolutePath(child, text, ident)
                                        : child->GetName(text);
        // An unreadable name or path only rules the child out as a match; the second pass still
        // descends into it. The continue runs the loop's step, which closes the child.
        if (status != ERR_OK) {
            continue;
        }
        if (caseType == CASE_INSENSITIVE) {
            text.MakeUpper();
        }
        // Find gives a position, so a match at the very start is 0 and must count. With case
        // ignored, pattern "port" and node "Port1" become "PORT" and "PORT1": containing matches
        // at 0, equality does not.
        const bool matches = exact == EXACT_EQUAL ? text.Compare(wanted) == 0
                                                  : text.Find(wanted.AsChar()) >= 0;
        if (matches) {
            found->Add(child);
        }
    }

    // Second pass: below each child that can have children.
    for (CResource* child = FirstChild(start, ident); child != nullptr;
         child = NextSiblingClosing(child, ident)) {
        // Because matching and descending are separate passes, a level's matches precede
        // everything below it. If a holds a1, b holds b1 and all match, the set receives a, b, a1,
        // b1.
        if (IsDescendable(child->Type())) {
            FindAndAdd(pattern, child, match, caseType, exact, found, ident);
        }
    }
    return ERR_OK;
}

unsigned int CResourceTree::CreateFromMaster(CResource* target, CResource* master,
                                             const USER_IDENT_T* ident) {
    if (target == nullptr || master == nullptr) {
        return ERR_BAD_DATA;
    }
    CResource* child = nullptr;
    const unsigned int opened = master->OpenChild(CResource::CHILD_FIRST, &child, ident);
    // A master whose first child cannot be opened ends here with that status. Past this point the
    // result is ERR_OK, whatever happens to single children.
    if (opened != ERR_OK) {
        return opened;
    }
    for (; child != nullptr; child = NextSiblingClosing(child, ident)) {
        CResourcePath name;
        if (child->GetName(name) != ERR_OK) {
            continue;
        }
        // An index child of the master stands for an instance: a master child "1" makes a node "1"
        // below target, which is then filled from the children of the master's "1". If Create
        // fails, the child is skipped and not looked up as an existing node.
        if (child->Type() == CResource::RES_TYPE_INDEX && target->IsCreateSupported()) {
            CResource* instance = nullptr;
            if (target->Create(name, &instance, CResource::RES_WAIT_NONE, 0, ident) == ERR_OK &&
                instance != nullptr) {
                CopyChildrenFromMaster(instance, child, ident);
                instance->Close();
            }
            continue;
        }
        CResource* targetChild = nullptr;
        if (target->OpenChild(name, &targetChild, nullptr) != ERR_OK || targetChild == nullptr) {
            continue;
        }
        // The master child's type decides here: a value is copied, anything else is walked further
        // with the existing target child as the new target. The status of either step is dropped,
        // so one refused value does not stop the rest.
        if (child->Type() == CResource::RES_TYPE_VALUE) {
            targetChild->Set(*child, CResource::RES_WAIT_NONE, 0, ident);
        } else {
            CreateFromMaster(targetChild, child, ident);
        }
        targetChild->Close();
    }
    return ERR_OK;
}

unsigned int CResourceTree::CopyChildrenFromMaster(CResource* target, CResource* master,
                                                   const USER_IDENT_T* ident) {
    if (target == nullptr || master == nullptr) {
        return ERR_BAD_DATA;
    }
    // Holds target open for the length of the walk, independently of the caller's handle. No
    // return lies between this and the matching Close.
    target->Open();
    for (CResource* child = FirstChild(master, ident); child != nullptr;
         child = NextSiblingClosing(child, ident)) {
        CResourcePath name;
        if (child->GetName(name) != ERR_OK) {
            continue;
        }
        CResource* targetChild = nullptr;
        // A name that target lacks is skipped; this routine creates nothing itself.
        if (target->OpenChild(name, &targetChild, ident) != ERR_OK || targetChild == nullptr) {
            continue;
        }
        // Here the target child's type decides, not the master's as in CreateFromMaster.
        if (targetChild->Type() == CResource::RES_TYPE_VALUE) {
            targetChild->Set(*child, CResource::RES_WAIT_NONE, 0, ident);
        }
        // Creation support is tested first, so a node that can hold instances gets them created
        // from the master's index children; other entries, indexes and mounts only have their
        // existing children filled.
        if (targetChild->IsCreateSupported()) {
            CreateFromMaster(targetChild, child, ident);
        } else if (IsDescendable(targetChild->Type())) {
            CopyChildrenFromMaster(targetChild, child, ident);
        }
        targetChild->Close();
    }
    target->Close();
    return ERR_OK;
}

unsigned int CResourceTree::CreateFromRegistry(CResource* target, CResource* registry,
                                               const USER_IDENT_T* ident) {
    if (target == nullptr || registry == nullptr) {
        return ERR_BAD_DATA;
    }
    CResourcePath path;
    unsigned int status = GetAbsolutePath(target, path, ident);
    if (status != ERR_OK) {
        return status;
    }
    CResource* master = nullptr;
    status = OpenResource(registry, path, &master, ident);
    if (status != ERR_OK) {
        return status;
    }
    if (master == nullptr) {
        return ERR_BAD_DATA;
    }
    // The status is kept so that master is closed on success and failure alike before it is
    // returned.
    status = CreateFromMaster(target, master, ident);
    master->Close();
    return status;
}

unsigned int CResourceTree::DeleteInstances(CResource* node, const USER_IDENT_T* ident) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    unsigned int result = ERR_OK;
    CResource* child = FirstChild(node, ident);
    while (child != nullptr && result == ERR_OK) {
        // The sibling is opened first: a deleted child can no longer lead to it.
        CResource* next = nullptr;
        // On failure next is null, so the walk ends after the current child.
        if (child->Iterate(&next, ident) != ERR_OK) {
            next = nullptr;
        }
        if (child->IsDeleteSupported()) {
            result = child->Delete(CResource::RES_WAIT_NONE, 0, ident);
            // After these three results the handle is freed with delete and must not be closed as
            // well. Only ERR_OK lets the walk go on; the other two end it and are returned.
            if (result == ERR_OK || result == ERR_TIMEOUT || result == ERR_BAD_DATA) {
                // The node has left its tree; the handle owns what remains of it.
                delete child;
            } else {
                child->Close();
                // These three refusals are returned without a log entry; any other failure is
                // logged first.
                if (result != ERR_RES_NOT_CLOSED && result != ERR_RES_NOT_IN_TREE &&
                    result != ERR_UNSUPPORTED) {
                    SysLogExt::PrintF(1, "%s[%p](): Failed to delete node, dangling pointer? 0x%p, err=0x%x",
                                      "virtual ULONG VREX::CResourceTree::DeleteInstances(VREX::CResource *, const CResource::USER_IDENT_T *)",
                                      static_cast<void*>(this), static_cast<void*>(child), result);
                }
            }
        } else {
            // A container that cannot itself be deleted is searched for instances further down,
            // and a failure there ends this level's walk too.
            if (IsContainer(child->Type())) {
                result = DeleteInstances(child, ident);
            }
            child->Close();
        }
        child = next;
    }
    // A walk ended by a failure still holds the sibling it opened.
    if (child != nullptr) {
        child->Close();
    }
    return result;
}

unsigned int CResourceTree::Dump(CResource* /*base*/, CResource* /*node*/, const char* /*fileName*/,
                                 CResourceSet* /*nodes*/, PATH_TYPE_T /*pathType*/,
                                 const char* /*hashId*/, const char* /*id*/,
                                 PERSISTENCE_T /*persistence*/, DEFAULT_T /*defaults*/,
                                 const USER_IDENT_T* /*ident*/, GID_FILTER_T /*gidFilter*/,
                                 unsigned int /*gidMask*/) {
    return ERR_UNSUPPORTED;
}

unsigned int CResourceTree::IsPersistentToRoot(CResource* node) {
    if (node == nullptr || !node->IsPersistent()) {
        return 0;
    }
    CResource* parent = nullptr;
    // When no parent can be opened, node counts as the top of the tree. A persistent leaf below a
    // non-persistent entry gives 0, since the recursion stops at that entry.
    if (node->OpenParent(&parent, nullptr) != ERR_OK || parent == nullptr) {
        return 1;
    }
    const unsigned int result = IsPersistentToRoot(parent);
    parent->Close();
    return result;
}

CHashFunc* CResourceTree::GetHashFunc(const wchar_t* fileName) {
    if (fileName == nullptr) {
        return nullptr;
    }
    std::unique_ptr<std::FILE, FileCloser> file(_wfopen(fileName, L"rb"));
    if (!file) {
        return nullptr;
    }
    char tail[kHashTailBytes + 1] = {};
    std::size_t length = 0;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(file.get());
        // A 1000-byte file is read from offset 970, a 10-byte file from 0. If ftell fails, size is
        // -1, nothing is read and the default hash is chosen.
        const long from = size > kHashTailBytes ? size - kHashTailBytes : 0;
        if (size >= 0 && std::fseek(file.get(), from, SEEK_SET) == 0) {
            length = std::fread(tail, 1, kHashTailBytes, file.get());
        }
    }
    // The hash line must lie within the first 29 bytes of the tail, which leaves room for the
    // identifier that follows "# ".
    const std::size_t searched = std::min<std::size_t>(length, kHashTailBytes - 1);
    // Ends the text for StrToNew. With all 30 bytes read this overwrites the last one, at index
    // 29; a 10-byte file is ended at index 10 and loses nothing.
    tail[searched] = '\0';
    static constexpr char kMarker[] = "# CRC";
    const char* end = tail + searched;
    // Searching a range rather than a string means a zero byte in the file does not cut the search
    // short. The -1 leaves the marker's own terminator out of the comparison.
    const char* marker = std::search(static_cast<const char*>(tail), end, kMarker,
                                     kMarker + sizeof(kMarker) - 1);
    if (marker != end) {
        // Skips "# ", so the name handed over starts at "CRC" and runs to the terminator set
        // above.
        return CHashFunc::StrToNew(marker + 2);
    }
    // Also reached for an empty file or one whose end could not be read; only a failed open gives
    // null before this point.
    return new CCrc32(CCrc32::kStandardPolynomial, false);
}

}  // namespace VREX
