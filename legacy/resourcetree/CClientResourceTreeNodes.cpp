// The node operations of the client resource tree: opening nodes through the open-proxy list, many-node reads and
// subscriptions, paths, the server behind a mount point, and the server's dumps, reloads and mounts.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CClientResource.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CResourceValueSet.h"

namespace VREX {

namespace {

using Lib = CResourceClientLib;
using Subscr = CResource::RES_SUBSCR_T;

// How a tree-wide subscription kind travels: transport byte and kind byte.
struct TreeKind {
    Subscr type;
    // 1 for the queue kinds, 2 for the event kinds and 0 for the UDP kinds.
    unsigned char transport;
    // 0 for the plain kinds, 1 for the _FOREVER kinds and 2 for UDP_5MIN.
    unsigned char kind;
};

// AddSubscr and RemoveSubscr refuse a kind that has no row here before any request goes out, so a
// new kind needs a row. UDP_FOREVER, for example, travels as transport 0 and kind 1.
constexpr TreeKind kTreeKinds[] = {
    {CResource::QUEUE, 1, 0},         {CResource::EVENT, 2, 0},          {CResource::UDP, 0, 0},
    {CResource::QUEUE_FOREVER, 1, 1}, {CResource::EVENT_FOREVER, 2, 1},  {CResource::UDP_FOREVER, 0, 1},
    {CResource::UDP_5MIN, 0, 2},
};

// The result points into the static table, so the request lambdas can go on using it; null means
// the kind has no row.
const TreeKind* FindTreeKind(Subscr type) {
    for (const TreeKind& row : kTreeKinds) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

// These are the kinds whose event bits AddSubscr and RemoveSubscr keep in m_treeUdpMask.
bool IsUdpKind(Subscr type) {
    return type == CResource::UDP || type == CResource::UDP_FOREVER || type == CResource::UDP_5MIN;
}

// The reply kind byte of a reply type; false for a type that has none.
bool ReplyKind(Subscr replyType, unsigned char& replyKind) {
    // An unlisted type leaves replyKind as it was, so the caller must check the returned bool
    // before using the byte.
    switch (replyType) {
    case CResource::NOREPLY: replyKind = 0; return true;
    case CResource::EVENT: replyKind = 2; return true;
    case CResource::QUEUE: replyKind = 1; return true;
    default: return false;
    }
}

}  // namespace

// The cast gives null for a null node as well as for a node of another class, so a single null
// check in the caller covers both.
CClientResource* CClientResourceTree::AsProxy(const CResource* node) {
    return dynamic_cast<CClientResource*>(const_cast<CResource*>(node));
}

// ---- The open-proxy list ----

CClientResource* CClientResourceTree::FindOpen(const CResourcePath& path) {
    // The match is opened while the lock is still held; otherwise a Sweep on another thread could
    // delete a proxy with no opens before the caller got it. A proxy that was closed but not yet
    // swept is found too and comes back into use.
    Lock();
    CClientResource* found = nullptr;
    for (CClientResource* proxy = m_proxies; proxy != nullptr; proxy = proxy->m_next) {
        if (proxy->Path().Compare(path) == 0) {
            found = proxy;
            found->Open();
            break;
        }
    }
    Unlock();
    return found;
}

// Puts the proxy at the head of the list and opens it once on behalf of the caller, who has to
// close it again.
unsigned int CClientResourceTree::AddOpen(CClientResource* proxy) {
    if (proxy == nullptr) {
        return ERR_BAD_DATA;
    }
    Lock();
    proxy->m_tree.store(this);
    proxy->m_next = m_proxies;
    m_proxies = proxy;
    // This comes before the unlock so that no Sweep on another thread meets the new proxy with an
    // open count of zero and deletes it.
    proxy->Open();
    Unlock();
    return 0;
}

// Only unlinks the proxy and does not delete it. An empty list gives ERR_RES_NOT_IN_TREE, while a
// filled list that lacks this proxy gives ERR_NOT_FOUND.
unsigned int CClientResourceTree::Remove(CClientResource* proxy) {
    Lock();
    unsigned int result = ERR_RES_NOT_IN_TREE;
    if (m_proxies != nullptr) {
        result = ERR_NOT_FOUND;
        // link addresses the pointer that leads to the current proxy, be it m_proxies or a
        // predecessor's m_next, so removing the head needs no case of its own.
        for (CClientResource** link = &m_proxies; *link != nullptr; link = &(*link)->m_next) {
            if (*link == proxy) {
                *link = proxy->m_next;
                proxy->m_next = nullptr;
                proxy->m_tree.store(nullptr);
                result = 0;
                break;
            }
        }
    }
    Unlock();
    return result;
}

// Unlinks and deletes the proxies whose open count is zero. Closing a proxy therefore ends the
// caller's right to its pointer: the next sweep, on whatever thread, may free it.
void CClientResourceTree::Sweep() {
    Lock();
    CClientResource** link = &m_proxies;
    // After an unlink, link stays put because it already leads to the next proxy; it advances only
    // past a proxy that is kept. With A open, B closed and C open, B goes and A's m_next leads to
    // C.
    while (*link != nullptr) {
        CClientResource* proxy = *link;
        if (proxy->GetClientOpenCount() == 0) {
            *link = proxy->m_next;
            proxy->m_next = nullptr;
            proxy->m_tree.store(nullptr);
            delete proxy;
        } else {
            link = &proxy->m_next;
        }
    }
    Unlock();
}

unsigned int CClientResourceTree::Purge() {
    Sweep();
    return 0;
}

// Hands out the proxy of path opened once for the caller, either by FindOpen or by AddOpen.
CClientResource* CClientResourceTree::LinkNewProxy(const CResourcePath& path) {
    // The lock spans the lookup and the insertion, so two threads cannot both insert a proxy for
    // one path. Sweep, FindOpen and AddOpen take it again on the same thread, so it has to stay
    // recursive.
    Lock();
    Sweep();
    // Another thread may have made the proxy of this path meanwhile: that one is handed out, as a
    // second proxy of the same node would split its state (a write could miss the batch that
    // the other proxy's lock collects).
    CClientResource* proxy = FindOpen(path);
    if (proxy == nullptr) {
        proxy = CClientResource::NewTreeOwned(path);
        AddOpen(proxy);
    }
    Unlock();
    return proxy;
}

// ---- Opening nodes ----

CResource* CClientResourceTree::OpenRoot() {
    CResource* root = nullptr;
    // The caller gets an opened node and has to close it. Each failure is reduced to null, without
    // its error code.
    return OpenResource(CResourcePath("."), &root, nullptr) == 0 ? root : nullptr;
}

// Looks in the open-proxy list first, then asks the server whether the path can be opened, and
// only then links a proxy for it. On success the node is opened for the caller; on an error *node
// is left unwritten.
unsigned int CClientResourceTree::OpenResource(const CResourcePath& path, CResource** node,
                                               const USER_IDENT_T* ident) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    // A listed path is answered without a request to the server.
    if (CClientResource* known = FindOpen(path)) {
        *node = known;
        return 0;
    }
    // This method does not hold the tree lock during the request, so another thread can link the
    // same path meanwhile. That is why LinkNewProxy searches the list a second time.
    const int result = RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        // Below this version an attribute read takes the place of ResVerify: its status tells
        // whether the path can be opened, and the attributes themselves are dropped.
        if (comm.protocolVersion() < kVersionCombinedRead) {
            ResAttr discarded{};
            return lib.ResReadAttributes(comm, send, recv, path.AsChar(), &discarded);
        }
        return lib.ResVerify(comm, send, recv, ident, path.AsChar());
    });
    if (result != 0) {
        return ConvertErrcode(result);
    }
    *node = LinkNewProxy(path);
    return 0;
}

unsigned int CClientResourceTree::OpenResource(CResource* base, const CResourcePath& path, CResource** node,
                                               const USER_IDENT_T* ident) {
    CClientResource* proxy = AsProxy(base);
    // The full path is built by appending to the base's path, so a base that is no proxy of this
    // kind and a path whose type is not 1 are refused before anything is sent.
    if (proxy == nullptr || path.Type() != 1) {
        return ERR_BAD_DATA;
    }
    return OpenResource(Append(proxy->Path(), path), node, ident);
}

// Gets the child's name from the server, then opens the joined path like any other node. The child
// may vanish between these two steps, in which case the error of the open comes back.
unsigned int CClientResourceTree::OpenChildBySelector(CResource* parent, unsigned char selector, CResource** node,
                                                      const USER_IDENT_T* ident) {
    CClientResource* proxy = AsProxy(parent);
    if (proxy == nullptr || node == nullptr) {
        return ERR_BAD_DATA;
    }
    const CResourcePath path = proxy->Path();
    char* name = nullptr;
    const int result = RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResIterate(comm, send, recv, ident, path.AsChar(), selector, &name);
    });
    if (result != 0) {
        return ConvertErrcode(result);
    }
    // The name arrives as an array that this side must free; the guard releases it after the path
    // has been built from it, whether or not the open succeeds.
    const std::unique_ptr<char[]> owned(name);
    return OpenResource(Append(path, CResourcePath(name)), node, ident);
}

unsigned int CClientResourceTree::OpenResource(CResource* parent, CHILD_INDEX_T position, CResource** node,
                                               const USER_IDENT_T* ident) {
    // CHILD_FIRST becomes selector 0, any other position selector 1.
    return OpenChildBySelector(parent, position != CResource::CHILD_FIRST ? 1 : 0, node, ident);
}

unsigned int CClientResourceTree::OpenResource(CResource* parent, unsigned int index, CResource** node,
                                               const USER_IDENT_T* ident) {
    // Index i travels as selector i + 4, clear of the selectors 0 and 1 that the positional
    // overload sends. Index 251 gives 255, the largest byte; 252 would wrap to 0 and ask for the
    // first child instead.
    if (index > 251 || GetVersion() < kVersionChildIndex) {
        return ERR_UNSUPPORTED;
    }
    return OpenChildBySelector(parent, static_cast<unsigned char>(index + 4), node, ident);
}

// Verifies all paths in one request and then builds a set of opened proxies in the same order.
// With nodes null it only verifies and returns the status of the request.
unsigned int CClientResourceTree::OpenResources(const CResourceValueSet& paths, CResourceSet** nodes,
                                                const USER_IDENT_T* ident) {
    CResourceValueSet results;
    const int result = RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResVerifyMulti(comm, send, recv, ident, paths, results);
    });
    if (nodes == nullptr || result != 0) {
        return ConvertErrcode(result);
    }
    const unsigned int count = paths.GetValueCount();
    // Answers and paths are paired by position, so a differing count is refused before a set is
    // created.
    if (results.GetValueCount() != count) {
        return ERR_BAD_DATA;
    }
    // The set is allocated here and passed to the caller, who has to release it.
    auto* set = new CResourceSet(false);
    *nodes = set;
    // One lock covers the whole loop, so that each lookup and insertion stay together as in
    // LinkNewProxy. A path listed twice gets one proxy, which its second occurrence finds and
    // opens again.
    Lock();
    for (unsigned int i = 0; i < count; ++i) {
        CResourceValue* verified = nullptr;
        CResourceValue* path = nullptr;
        results.GetValueByIndex(i, &verified);
        paths.GetValueByIndex(i, &path);
        // A path that failed still takes a place in the set, so entry i always belongs to path i:
        // if B is refused among A, B and C, the set holds A, null, C.
        if (verified == nullptr || verified->GetInt() != 0 || path == nullptr) {
            set->Add(nullptr);
            continue;
        }
        const CResourcePath text(path->GetAscii());
        CClientResource* proxy = FindOpen(text);
        if (proxy == nullptr) {
            proxy = CClientResource::NewTreeOwned(text);
            AddOpen(proxy);
        }
        set->Add(proxy);
    }
    // The sweep waits until the paths have been looked up, so that closed proxies still in the
    // list are reused instead of being deleted and built anew.
    Sweep();
    Unlock();
    return 0;
}

unsigned int CClientResourceTree::GetResources(const CResourceSet& nodes, CResourceValueSet& values,
                                               CResourceValueSet& results, const USER_IDENT_T* ident) {
    if (GetVersion() < kVersionBatches) {
        return ERR_UNSUPPORTED;
    }
    // An empty values set is filled with one int32 0 for each node, so three nodes give three
    // entries; a set the caller has filled is passed on as it is.
    if (values.GetValueCount() == 0) {
        for (unsigned int i = 0; i < nodes.GetNodeCount(); ++i) {
            values << CResourceValue(0);
        }
    }
    CResourceValueSet attributes;
    const int result = RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResReadDataMulti(comm, send, recv, ident, nodes, attributes, values, results);
    });
    if (result != 0) {
        return ConvertErrcode(result);
    }
    for (unsigned int i = 0; i < values.GetValueCount(); ++i) {
        CResource* node = nullptr;
        // OpenResources puts null into its sets for refused paths, so a null entry is normal here
        // and is passed over.
        if (nodes.GetNodeByIndex(i, &node) != ERR_OK || node == nullptr) {
            continue;
        }
        CResourceValue* block = nullptr;
        unsigned int status = attributes.GetValueByIndex(i, &block);
        char* data = nullptr;
        unsigned int length = 0;
        unsigned int revision = 0;
        if (status == ERR_OK) {
            status = block == nullptr ? ERR_BAD_POINTER
                                      : block->GetTransparent(&data, length, revision,
                                                              CResourceValue::COPY_TYPE_REFERENCE);
        }
        // Only a whole attribute record is read as one.
        if (status == ERR_OK && (data == nullptr || length != sizeof(ResAttr))) {
            status = ERR_BAD_DATA;
        }
        // A bad attribute record costs only this node its hint and its attribute cache. The loop
        // goes on, and the call still returns 0 because the request itself succeeded.
        if (status != ERR_OK) {
            CResourcePath name;
            node->GetName(name);
            CResourcePath path;
            GetAbsolutePath(node, path, nullptr);
            SysLogExt::PrintF(1, "%s: Failed to read attributes for '%s', err:0x%x",
                              "virtual ULONG VREX::CClientResourceTree::GetResources(const VREX::CResourceSet &, "
                              "VREX::CResourceValueSet &, VREX::CResourceValueSet &, const CResource::USER_IDENT_T *)",
                              path.AsChar(), status);
            continue;
        }
        ResAttr attr{};
        // The bytes are copied because data need not be aligned for a ResAttr, and because it may
        // point into a block that lives only as long as attributes.
        std::memcpy(&attr, data, sizeof attr);
        CResourceValue* value = nullptr;
        values.GetValueByIndex(i, &value);
        if (value != nullptr) {
            // The first flag set wins, in the order binary, hex, time: a node with both the hex
            // and the time flag gets VALUE_HINT_HEX.
            value->SetHint(attr.hintBinary   ? CResourceValue::VALUE_HINT_BINARY
                           : attr.hintHex    ? CResourceValue::VALUE_HINT_HEX
                           : attr.hintTime   ? CResourceValue::VALUE_HINT_TIME
                                             : CResourceValue::VALUE_HINT_NONE);
        }
        // A node of another class (one a caller opened in another tree) gets no attribute cache:
        // writing proxy fields into it would corrupt the object.
        if (CClientResource* proxy = AsProxy(node)) {
            proxy->CacheAttributes(attr);
        }
    }
    return 0;
}

// ---- Paths ----

unsigned int CClientResourceTree::GetAbsolutePath(const CResource* node, CResourcePath& path,
                                                  const USER_IDENT_T* /*ident*/) {
    // The answer comes from the proxy itself without a request, which is why no identity is
    // needed.
    CClientResource* proxy = AsProxy(node);
    if (proxy == nullptr) {
        return ERR_BAD_DATA;
    }
    path = proxy->Path();
    return 0;
}

unsigned int CClientResourceTree::GetRelativePath(const CResource* node, const CResource* base, CResourcePath& path,
                                                  const USER_IDENT_T* /*ident*/) {
    CClientResource* proxy = AsProxy(node);
    CClientResource* baseProxy = AsProxy(base);
    if (proxy == nullptr || baseProxy == nullptr) {
        return ERR_BAD_DATA;
    }
    // path holds the node's full path before the base is taken off, so after a failed Subtract it
    // must not be taken for a relative one.
    path = proxy->Path();
    return path.Subtract(baseProxy->Path());
}

unsigned int CClientResourceTree::GetLevelsDown(CResource* node) {
    CClientResource* proxy = AsProxy(node);
    return proxy == nullptr ? ERR_BAD_DATA : proxy->Path().GetLevelsDown();
}

unsigned int CClientResourceTree::GetNodeServerAddrPort(const CClientResource* node, CText& address,
                                                        unsigned short& port, CResourcePath& mountPath,
                                                        const USER_IDENT_T* ident) {
    // Climbs from the node towards the root until an ancestor is a mount point, whose value names
    // the server behind it. A node three levels down with no mount above it costs three opens, the
    // last one of the root, before this tree's own address is returned.
    CResourcePath path;
    const unsigned int known = GetAbsolutePath(node, path, ident);
    if (known != 0) {
        return known;
    }
    for (;;) {
        if (path.GetLevelsDown() == 0) {
            address = m_address;
            port = m_port;
            mountPath = ".";
            return 0;
        }
        // Going to the parent before the first test means that a node which is itself a mount
        // point is reported under the server that holds it, not the one behind it.
        path = CClientResource::ParentPath(path);
        // The root is opened too (a top-level node's parent path is empty, which the server opens
        // as its root): a lost connection or a refusal then comes back instead of this tree's
        // own address.
        CResource* ancestor = nullptr;
        const unsigned int opened = OpenResource(path, &ancestor, ident);
        if (opened != 0) {
            return opened;
        }
        if (ancestor->Type() != CResource::RES_TYPE_MOUNT) {
            // Each ancestor is closed before the climb goes on, or its proxy would stay in the
            // list for good.
            ancestor->Close();
            continue;
        }
        // "host:PORT", the port in hexadecimal, perhaps followed by the transport ("/tcp").
        CResourceValue value;
        const unsigned int read = ancestor->Get(value, ident);
        const std::string text = read == 0 ? value.GetAscii() : "";
        ancestor->Close();
        const std::size_t colon = text.find(':');
        char* end = nullptr;
        const char* portText = colon != std::string::npos ? text.c_str() + colon + 1 : "";
        // strtoul stops at the first character that is no hex digit, so "host:1F90/tcp" yields
        // 0x1F90, which is port 8080.
        const unsigned long number = std::strtoul(portText, &end, 16);
        // end equal to portText means that no digit followed the colon. The outputs are written
        // only after this check, so a failure leaves them unchanged.
        if (read != 0 || colon == std::string::npos || end == portText) {
            return ERR_BAD_DATA;
        }
        address = text.substr(0, colon).c_str();
        port = static_cast<unsigned short>(number & 0xFFFFu);
        mountPath = path;
        return 0;
    }
}

// ---- Subscriptions ----

unsigned int CClientResourceTree::AddSubscr(unsigned int eventMask, RES_SUBSCR_T sendType, unsigned long sendId,
                                            unsigned short sendId2, unsigned long thread,
                                            unsigned int /*restoreAddress*/, const USER_IDENT_T* ident) {
    // The kind is looked up before the request, so an unknown one sends nothing.
    const TreeKind* row = FindTreeKind(sendType);
    if (row == nullptr) {
        return ERR_BAD_DATA;
    }
    const int result = RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResAddTreeSubscriber(comm, send, recv, ident, eventMask, row->transport, row->kind, sendId,
                                        sendId2, thread);
    });
    // The event bits are recorded only after the server has accepted the subscription, and the
    // mutex is taken after the request so that it is not held during the exchange. Masks add up:
    // 0x1 followed by 0x4 leaves 0x5.
    if (result == 0 && IsUdpKind(sendType)) {
        std::lock_guard<std::mutex> guard(m_subscriptionsMutex);
        m_treeUdpMask |= eventMask;
    }
    return ConvertErrcode(result);
}

unsigned int CClientResourceTree::RemoveSubscr(unsigned int eventMask, RES_SUBSCR_T sendType, unsigned long sendId,
                                               unsigned short sendId2, const USER_IDENT_T* ident) {
    const TreeKind* row = FindTreeKind(sendType);
    if (row == nullptr) {
        return ERR_BAD_DATA;
    }
    const int result = RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResRemoveTreeSubscriber(comm, send, recv, ident, eventMask, row->transport, row->kind, sendId,
                                           sendId2);
    });
    // A failed removal keeps the bits, as the server has not confirmed it. Removing 0x1 from a
    // mask of 0x5 leaves 0x4.
    if (result == 0 && IsUdpKind(sendType)) {
        std::lock_guard<std::mutex> guard(m_subscriptionsMutex);
        m_treeUdpMask &= ~eventMask;
    }
    return ConvertErrcode(result);
}

// Unlike the tree-wide calls, the batch calls do not take UDP kinds: these give ERR_UNSUPPORTED,
// while a value that is no subscription kind gives ERR_BAD_DATA. On an error both output bytes
// stay unwritten.
unsigned int CClientResourceTree::TranslateBatchKinds(RES_SUBSCR_T sendType, unsigned char& transport,
                                                      unsigned char& kind) const {
    // The version is tested first, so a server without batches gives ERR_UNSUPPORTED whatever the
    // kind.
    if (GetVersion() < kVersionBatches) {
        return ERR_UNSUPPORTED;
    }
    switch (sendType) {
    case CResource::QUEUE: transport = 1; kind = 0; return 0;
    case CResource::EVENT: transport = 2; kind = 0; return 0;
    case CResource::QUEUE_FOREVER: transport = 1; kind = 1; return 0;
    case CResource::EVENT_FOREVER: transport = 2; kind = 1; return 0;
    case CResource::UDP:
    case CResource::UDP_FOREVER:
    case CResource::UDP_5MIN: return ERR_UNSUPPORTED;
    default: return ERR_BAD_DATA;
    }
}

unsigned int CClientResourceTree::AddResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType,
                                                     unsigned long sendId, unsigned short /*sendId2*/,
                                                     const CResourceValueSet& params, unsigned long subscrId,
                                                     CResourceValueSet& results, RES_SUBSCR_T replyType,
                                                     unsigned int replyParam, const USER_IDENT_T* ident) {
    unsigned char transport = 0;
    unsigned char kind = 0;
    const unsigned int translated = TranslateBatchKinds(sendType, transport, kind);
    if (translated != 0) {
        return translated;
    }
    unsigned char replyKind = 0;
    // Both kinds are translated before the request, so a bad reply type leaves the server without
    // a half-made subscription.
    if (!ReplyKind(replyType, replyKind)) {
        return ERR_BAD_DATA;
    }
    return ConvertErrcode(RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResAddSubscriberMulti(comm, send, recv, ident, nodes, kind, params, transport, sendId, subscrId,
                                         replyKind, replyParam, results);
    }));
}

unsigned int CClientResourceTree::RemoveResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType,
                                                        unsigned long sendId, unsigned short /*sendId2*/,
                                                        const CResourceValueSet& params,
                                                        CResourceValueSet& results, const USER_IDENT_T* ident) {
    unsigned char transport = 0;
    unsigned char kind = 0;
    // The removal is sent with the same transport and kind bytes as AddResourceSubscrs used for
    // this sendType.
    const unsigned int translated = TranslateBatchKinds(sendType, transport, kind);
    if (translated != 0) {
        return translated;
    }
    return ConvertErrcode(RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResRemoveSubscriberMulti(comm, send, recv, ident, nodes, kind, params, transport, sendId,
                                            results);
    }));
}

// ---- Files and mounts ----

unsigned int CClientResourceTree::Dump(CResource* node, const char* fileName, CResourceSet* nodes,
                                       PATH_TYPE_T pathType, const char* hashId, const char* id,
                                       PERSISTENCE_T persistence, DEFAULT_T defaults, const USER_IDENT_T* ident,
                                       GID_FILTER_T gidFilter, unsigned int gidMask) {
    CClientResource* proxy = AsProxy(node);
    if (proxy == nullptr) {
        return ERR_BAD_DATA;
    }
    // Only the path is sent, and the server of this tree would look it up among its own nodes; a
    // proxy of another tree could thus name a different node there.
    if (proxy->ClientTree() != this) {
        return ERR_RES_NOT_IN_TREE;
    }
    const CResourcePath path = proxy->Path();
    return ConvertErrcode(RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        // With a node set the dump goes through ResDumpSet, which gets the set besides the path;
        // without one, ResDump gets the path alone.
        if (nodes != nullptr) {
            return lib.ResDumpSet(comm, send, recv, ident, path.AsChar(), nodes, fileName, pathType, hashId, id,
                                  persistence, defaults, gidFilter, gidMask);
        }
        return lib.ResDump(comm, send, recv, ident, path.AsChar(), fileName, pathType, hashId, id, persistence,
                           defaults, gidFilter, gidMask);
    }));
}

unsigned int CClientResourceTree::Reload(CResource* node, const char* fileName, HASH_TYPE_T hashType,
                                         const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) {
    CClientResource* proxy = AsProxy(node);
    if (proxy == nullptr) {
        return ERR_BAD_DATA;
    }
    // As in Dump, a path taken from another tree must not reach this tree's server, where the
    // reload could hit the wrong node.
    if (proxy->ClientTree() != this) {
        return ERR_RES_NOT_IN_TREE;
    }
    const CResourcePath path = proxy->Path();
    return ConvertErrcode(RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResReload(comm, send, recv, ident, path.AsChar(), fileName, static_cast<unsigned char>(hashType),
                             prefix, static_cast<unsigned char>(info));
    }));
}

// This overload and the two wide-character ones below refuse the call without sending anything.
unsigned int CClientResourceTree::Reload(CResource*, const char*, unsigned int, HASH_TYPE_T, const char*,
                                         INFO_TYPE_T, const USER_IDENT_T*) {
    return ERR_UNSUPPORTED;
}

unsigned int CClientResourceTree::Reload(CResource*, const wchar_t*, unsigned int, HASH_TYPE_T, const char*,
                                         INFO_TYPE_T, const USER_IDENT_T*) {
    return ERR_UNSUPPORTED;
}

unsigned int CClientResourceTree::Reload(CResource*, const wchar_t*, HASH_TYPE_T, const char*, INFO_TYPE_T,
                                         const USER_IDENT_T*) {
    return ERR_UNSUPPORTED;
}

unsigned int CClientResourceTree::MountSubtree(CResource* node, const CResourcePath& name, unsigned short port,
                                               const USER_IDENT_T* ident) {
    CResourcePath path;
    GetAbsolutePath(node, path, ident);
    return ConvertErrcode(RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResMountSubtree(comm, send, recv, ident, path.AsChar(), name.AsChar(), port);
    }));
}

unsigned int CClientResourceTree::UnmountSubtree(CResource* node, const CResourcePath& path,
                                                 const USER_IDENT_T* ident) {
    // The mount point is the node's own path with path appended, sent as a single path, whereas
    // MountSubtree sends the node's path and the name separately.
    CResourcePath mountPoint;
    GetAbsolutePath(node, mountPoint, ident);
    mountPoint.Append(path);
    return ConvertErrcode(RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResUnmountSubtree(comm, send, recv, ident, mountPoint.AsChar());
    }));
}

unsigned int CClientResourceTree::DumpAggregates() {
    // The command goes out with an empty path and no identity. Its outcome is dropped, so the 0
    // returned does not show that the server carried it out.
    RunRequest([](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResSendDebugCommand(comm, send, recv, nullptr, "", 0x11);
    });
    return 0;
}

}  // namespace VREX
