/*
 * Builds the parts of a read's reply that list children or describe a mount, and checks names and
 * failure codes for the task that answers requests. Both section builders fill a local buffer and
 * append it to out only once it is complete, so a returned error code leaves out untouched. The
 * caller can then send an error reply without undoing anything.
 */
#include "legacy/resourcetree/detail/ServerTaskSupport.h"

#include <algorithm>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/ResValueCodec.h"

namespace VREX {
namespace detail {

unsigned char OpenFailureCode(unsigned int status, bool memoryCode) {
    if (status == ERR_PERMISSION) {
        return static_cast<unsigned char>(ERR_REPLY_PERMISSION_DENIED);
    }
    if (status == ERR_OUT_OF_MEMORY && memoryCode) {
        return kReplyOutOfMemory;
    }
    return static_cast<unsigned char>(ERR_REPLY_PATH_NOT_FOUND);
}

unsigned char AppendChildList(CResourceTree& tree, CResource* node, unsigned char type, std::uint32_t maxSize,
                              const CResource::USER_IDENT_T* ident, ResWire::Bytes& out) {
    if (!node->IsOpenChildAllowed(ident)) {
        return static_cast<unsigned char>(ERR_REPLY_PERMISSION_DENIED);
    }
    ResWire::Bytes section{ResWire::kValueSectionMark, type};
    OpenedNode child;
    // A failed open counts as having no children, so the reply is a valid empty list instead of an
    // error.
    if (tree.OpenResource(node, CResource::CHILD_FIRST, child.out(), ident) != ERR_OK || !child) {
        section.push_back(0);
        out.insert(out.end(), section.begin(), section.end());
        return 0;
    }
    // Stops at maxSize, so a huge directory cannot grow the buffer much past the limit: the
    // overshoot is one name at most.
    while (child && section.size() < maxSize) {
        CResourcePath name;
        child->GetName(name);
        section.insert(section.end(), name.AsChar(), name.AsChar() + name.GetLength());
        section.push_back(0);
        OpenedNode next;
        // The next node is opened from the current one, so child must stay open until Iterate has
        // returned; release() then moves the pointer over without closing it.
        if (child->Iterate(next.out(), ident) != ERR_OK) {
            next.reset();
        }
        child.reset();
        if (next) {
            *child.out() = next.release();
        }
    }
    // A child left over means the loop stopped early. With maxSize 8, "ab" and "cd" fill 2 + 3 + 3
    // = 8 bytes and pass, while a third child fails.
    if (child || section.size() > maxSize) {
        return static_cast<unsigned char>(ERR_REPLY_OPERATION_FAILED);
    }
    out.insert(out.end(), section.begin(), section.end());
    return 0;
}

unsigned char AppendMountSection(CResource* node, std::uint32_t maxSize, const CResource::USER_IDENT_T* ident,
                                 ResWire::Bytes& out) {
    auto* serverNode = dynamic_cast<CServerResource*>(node);
    CClientResourceTree* mounted = nullptr;
    if (serverNode == nullptr || serverNode->GetMntPt(&mounted, ident) != ERR_OK || mounted == nullptr) {
        return static_cast<unsigned char>(ERR_REPLY_OPERATION_FAILED);
    }
    ResWire::MountPoint mount;
    // A null text must become "", since a std::string cannot be assigned from a null pointer.
    mount.host = mounted->GetServerAddr().AsChar() != nullptr ? mounted->GetServerAddr().AsChar() : "";
    mount.port = mounted->GetServerPort();
    mount.kind = static_cast<unsigned char>(mounted->GetProtocol());
    ResWire::Bytes section{ResWire::kValueSectionMark, ResWire::kTypeMount};
    ResWire::AppendMountPoint(section, mount);
    if (section.size() > maxSize) {
        return static_cast<unsigned char>(ERR_REPLY_OPERATION_FAILED);
    }
    out.insert(out.end(), section.begin(), section.end());
    return 0;
}

bool IsContainedRelativeName(const std::string& name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    // Uses <= so that a trailing slash is seen: "a/" gives "a", then start 2 equals the size and
    // yields an empty part, which is refused. "a/b" ends with start 4 > 3.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    for (const char c : name) {
        // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative where
        // char is signed.
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace detail
}  // namespace VREX
