/*
 * Each access to a shadow becomes an access to another node: OpenShadowed copies the current path,
 * opens the node there, and the calling method repeats its own operation on what it got. Nothing
 * about the target is kept between calls, so a change made by SetShadow takes effect at the next
 * access. The path is the one piece of state here that changes, and its mutex covers only the
 * copy. The text view builds on the same route and adds a conversion between wide text and UTF-8
 * in each direction.
 */
#include "legacy/resourcetree/CShadowResource.h"

#include <cstring>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/Utf.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/detail/OpenedNode.h"

namespace VREX {

namespace {

// Tells a failed open apart from a shadowed node that was opened and has 0 children.
constexpr unsigned int kNoChildCount = 0xFFFFFFFFu;

}  // namespace

// A shadow keeps no value of its own that a lock would guard, and its reads and writes walk
// the tree to the shadowed node: it runs them without its node lock, so that it never holds
// that lock while the walk takes the locks of other nodes (the order of AddChild is parent,
// then child).
CShadowResource::CShadowResource(const CResourcePath& name, RES_TYPE_T type, unsigned int attr,
                                 const CResourcePath& shadowPath, CResourceTree* tree)
    : CServerResource(name, type, attr | RES_ATTR_NO_LOCK), mTree(tree), mShadowPath(shadowPath) {}

CShadowResource::CShadowResource(const CResourcePath& name, CResourceValue::VALUE_TYPE_T type, unsigned int attr,
                                 const CResourcePath& shadowPath, CResourceTree* tree)
    : CServerResource(name, type, attr | RES_ATTR_NO_LOCK), mTree(tree), mShadowPath(shadowPath) {}

unsigned int CShadowResource::GetShadow(CResourcePath& path) const {
    // The path is copied out under the mutex, so a concurrent SetShadow can't change it halfway
    // through the copy. The mutex isn't recursive: a caller must not already hold it.
    std::scoped_lock guard(mPathMutex);
    path = mShadowPath;
    return ERR_OK;
}

unsigned int CShadowResource::SetShadow(CResourcePath& path) {
    std::scoped_lock guard(mPathMutex);
    mShadowPath = path;
    return ERR_OK;
}

unsigned int CShadowResource::OpenShadowed(CResource** node, const USER_IDENT_T* ident) const {
    if (mTree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    CResourcePath path;
    // Working from a copy means mPathMutex is free again before the tree is walked. A SetShadow
    // that runs during the walk doesn't disturb it, and the walk still ends at the old path.
    GetShadow(path);
    *node = nullptr;
    const unsigned int status = mTree->OpenResource(path, node, ident);
    // An open that reports success without a node is turned into an error, so callers may
    // dereference the node whenever the status is ERR_OK.
    if (status == ERR_OK && *node == nullptr) {
        return ERR_BAD_POINTER;
    }
    return status;
}

unsigned int CShadowResource::OpenChild(const CResourcePath& name, CResource** child, const USER_IDENT_T* ident) {
    detail::OpenedNode shadowed;
    if (const unsigned int status = OpenShadowed(shadowed.out(), ident); status != ERR_OK) {
        return status;
    }
    return shadowed->OpenChild(name, child, ident);
}

unsigned int CShadowResource::OpenChildNamed(std::string_view name, CResource** child, const USER_IDENT_T* ident) {
    // A string_view need not end in a null character, so the name is copied into a string before
    // c_str() is taken.
    return OpenChild(CResourcePath(std::string(name).c_str()), child, ident);
}

unsigned int CShadowResource::OpenChild(CHILD_INDEX_T position, CResource** child, const USER_IDENT_T* ident) {
    detail::OpenedNode shadowed;
    if (const unsigned int status = OpenShadowed(shadowed.out(), ident); status != ERR_OK) {
        return status;
    }
    return shadowed->OpenChild(position, child, ident);
}

unsigned int CShadowResource::OpenChild(unsigned int index, CResource** child, const USER_IDENT_T* ident) {
    detail::OpenedNode shadowed;
    if (const unsigned int status = OpenShadowed(shadowed.out(), ident); status != ERR_OK) {
        return status;
    }
    return shadowed->OpenChild(index, child, ident);
}

unsigned int CShadowResource::GetChildCount() const {
    detail::OpenedNode shadowed;
    if (OpenShadowed(shadowed.out(), nullptr) != ERR_OK) {
        return kNoChildCount;
    }
    return shadowed->GetChildCount();
}

unsigned int CShadowResource::GetImpl(CResourceValue& value) const {
    detail::OpenedNode shadowed;
    // GetImpl is given no caller identity, so the shadowed node is opened and read with a null
    // one, unlike the children, which are opened with the caller's.
    if (const unsigned int status = OpenShadowed(shadowed.out(), nullptr); status != ERR_OK) {
        return status;
    }
    return shadowed->Get(value, nullptr);
}

unsigned int CShadowResource::SetImpl(CResourceValue& value, bool& /*changed*/) {
    detail::OpenedNode shadowed;
    if (const unsigned int status = OpenShadowed(shadowed.out(), nullptr); status != ERR_OK) {
        return status;
    }
    return shadowed->Set(value, RES_WAIT_NONE, 0, nullptr);
}

// The view itself is declared as narrow text whatever the shadowed node holds; SetImpl relies on
// this when it calls GetAscii without looking at the type.
CAsciiToUnicodeResource::CAsciiToUnicodeResource(const CResourcePath& name, unsigned int attr,
                                                 const CResourcePath& shadowPath, CResourceTree* tree)
    : CShadowResource(name, CResourceValue::VALUE_TYPE_ASCII, attr, shadowPath, tree) {}

unsigned int CAsciiToUnicodeResource::GetImpl(CResourceValue& value) const {
    CResourceValue wide;
    // The qualified call picks the base version; a plain GetImpl would come back to this override
    // and recurse.
    if (const unsigned int status = CShadowResource::GetImpl(wide); status != ERR_OK) {
        return status;
    }
    // A shadowed node that holds something other than wide text reads as empty text, not as an
    // error.
    const wchar_t* text = wide.Type() == CResourceValue::VALUE_TYPE_UNICODE ? wide.GetUnicode() : L"";
    const std::size_t length = LengthWChartoUTF8Str(text);
    // The extra element is for the terminator: a length of 5 gives 6 chars, and narrow[5] ends the
    // text.
    std::vector<char> narrow(length + 1, '\0');
    wcstoutf8(narrow.data(), text, narrow.size());
    narrow[length] = '\0';
    return value.Set(static_cast<const char*>(narrow.data()));
}

unsigned int CAsciiToUnicodeResource::SetImpl(CResourceValue& value, bool& /*changed*/) {
    const char* text = value.GetAscii();
    // One wide character per UTF-8 byte is enough, as no sequence decodes to more units than it
    // has bytes: a two-byte letter gets 3 elements and needs 2 with the terminator.
    std::vector<wchar_t> wide(std::strlen(text) + 1, L'\0');
    wutf8towcs(wide.data(), text, wide.size());
    wide.back() = L'\0';
    detail::OpenedNode shadowed;
    if (const unsigned int status = OpenShadowed(shadowed.out(), nullptr); status != ERR_OK) {
        return status;
    }
    return shadowed->Set(CResourceValue(static_cast<const wchar_t*>(wide.data())), RES_WAIT_NONE, 0, nullptr);
}

}  // namespace VREX
