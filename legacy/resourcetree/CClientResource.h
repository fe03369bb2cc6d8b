#pragma once
// The node object a client resource tree hands out for a node of a remote server. A proxy holds the node's
// absolute path, its own open count, a cache of the node's attributes as last read, and a write batch: writes to
// its children collected between Lock and Unlock and sent as one request. Every other operation is a request run
// in the tree's request frame; its result is converted with CClientResourceTree::ConvertErrcode unless stated.
//
// Only the tree makes and destroys proxies (a proxy's Create asks the tree). A proxy that its tree detached (by
// Delete, or because the tree went while it was open) answers every operation that needs the server with
// ERR_RES_NOT_IN_TREE; one the tree allocated frees itself at its last Close. A proxy made with the public
// constructor belongs to whoever made it and is never freed by Close.
//
// Until the attributes have been read successfully, every test that depends on them (the support tests and the
// permission tests) answers false: a failed read never grants anything.

#include <atomic>
#include <mutex>

#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "legacy/resourcetree/ResAttr.h"

namespace VREX {

class CClientResourceTree;

class CClientResource : public CResource {
public:
    // The attribute word of an empty cache.
    static constexpr unsigned int kNotCached = 0xFFFFFFFFu;
    // A batch identity with this user id is sent as no identity.
    static constexpr unsigned short kNoIdentityUid = 6;

    explicit CClientResource(const CResourcePath& path);
    ~CClientResource() override;

    unsigned int Set(const CResourceValue& value, RES_WAIT_T wait, unsigned int timeout,
                     const USER_IDENT_T* ident) override;
    unsigned int Set(const CResource& source, RES_WAIT_T wait, unsigned int timeout,
                     const USER_IDENT_T* ident) override;
    unsigned int Get(CResourceValue& value, const USER_IDENT_T* ident) const override;

    unsigned int Create(CResource** node, RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) override;
    unsigned int Create(const CResourcePath& name, CResource** node, RES_WAIT_T wait, unsigned int timeout,
                        const USER_IDENT_T* ident) override;
    unsigned int Delete(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) override;
    unsigned int DeleteAll(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) override;

    bool IsSetSupported() const override;
    bool IsSetAllowed(const USER_IDENT_T* ident) const override;
    bool IsAddChildAllowed(const USER_IDENT_T* ident) const override;
    bool IsGetSupported() const override;
    bool IsGetAllowed(const USER_IDENT_T* ident) const override;
    bool IsOpenChildAllowed(const USER_IDENT_T* ident) const override;
    bool IsCreateSupported() const override;
    bool IsCreateAllowed(const USER_IDENT_T* ident) const override;
    bool IsDeleteSupported() const override;
    bool IsDeleteAllowed(const USER_IDENT_T* ident) const override;
    bool IsSubscrSupported() const override;
    bool IsNotifyParent() const override;
    bool IsPersistent() const override;
    bool IsSync() const override;
    bool IsRename() const override;
    bool IsDefaultHinted() const override;
    bool IsResourceOpenCount(unsigned int count) const override;

    // The cached word, read first when the cache is empty; kNotCached when that read fails.
    unsigned int GetAttr() const override;
    unsigned int SetAttr(unsigned int attr, RES_RECURSIVE_T recursive, RES_OPERATOR_T op,
                         const USER_IDENT_T* ident) override;
    RES_TYPE_T Type() const override;
    CResourceValue::VALUE_TYPE_T ValueType() const override;
    unsigned int ValueType(CResourceValue::VALUE_TYPE_T& type) const override;
    unsigned short OwnerUID() const override;
    unsigned short OwnerGID() const override;

    unsigned int Open() override;
    // Never destroys an attached proxy; ERR_ALREADY_CLOSED (count stays 0) when not open.
    unsigned int Close() override;
    // The server's open count (always read); 0 when the read fails.
    unsigned int GetOpenCount() const override;

    unsigned int OpenChild(const CResourcePath& name, CResource** child, const USER_IDENT_T* ident) override;
    unsigned int OpenChild(CHILD_INDEX_T position, CResource** child, const USER_IDENT_T* ident) override;
    unsigned int OpenChild(unsigned int index, CResource** child, const USER_IDENT_T* ident) override;
    unsigned int Iterate(CResource** sibling, const USER_IDENT_T* ident) const override;
    unsigned int OpenParent(CResource** parent, const USER_IDENT_T* ident) const override;
    unsigned int SetName(const CResourcePath& name, RES_WAIT_T wait, unsigned int timeout,
                         const USER_IDENT_T* ident) override;
    unsigned int GetName(CResourcePath& name) const override;
    // 0xFFFFFFFF below protocol version 8; else always read, 0 when the read fails.
    unsigned int GetChildCount() const override;

    unsigned int AddSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                           unsigned int sendParam, unsigned long subscrId, RES_SUBSCR_T replyType,
                           unsigned int replyParam, unsigned int minIntervalMs, const USER_IDENT_T* ident) override;
    unsigned int AddInfoSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                               unsigned int sendParam, unsigned long subscrId, const USER_IDENT_T* ident) override;
    unsigned int RemoveSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                              unsigned int sendParam, const USER_IDENT_T* ident) override;
    unsigned int GetNumSubscr() const override;
    unsigned int GetNumSubscrReply() const override;
    unsigned int DumpSubscr() const override;

    CResourceTree* GetTree() const override;
    // On an entry or index, opens the write batch: Set on a direct child goes into the batch until Unlock sends
    // the batch as one request (result not converted; ERR_BAD_DATA for an empty batch). Lock opens the proxy
    // once more and Unlock closes it.
    unsigned int Lock() override;
    unsigned int Unlock() override;

    // The whole path. Returns 0.
    unsigned int GetAbsName(CResourcePath& path) const;
    // The proxy's own open count.
    int GetClientOpenCount() const { return m_openCount.load(); }
    // Fills the attribute cache from a record (an invalid type is logged and leaves the cache empty).
    void CacheAttributes(ResAttr& attr) const;
    // The path without its last name: a top-level node's parent is the empty path, which the server opens
    // as its root; the root itself has none (empty path too).
    static CResourcePath ParentPath(const CResourcePath& path);
    // The tree this proxy belongs to, or null when detached.
    CClientResourceTree* ClientTree() const { return m_tree.load(); }

private:
    friend class CClientResourceTree;

    // The attribute cache as one snapshot.
    struct Attributes {
        RES_TYPE_T nodeType = RES_TYPE_VALUE;
        CResourceValue::VALUE_TYPE_T valueType = CResourceValue::VALUE_TYPE_INT32;
        unsigned int word = kNotCached;
        unsigned short ownerUid = 0;
        unsigned short ownerGid = 0;
    };

    // ERR_RES_NOT_IN_TREE when detached, ERR_RES_NOT_OPEN when not open, else 0.
    unsigned int Checks() const;
    CResourcePath Path() const;
    Attributes CachedAttributes() const;
    // One attribute read that fills the cache; the converted failure, with attr untouched.
    unsigned int ReadAttributes(ResAttr& attr) const;
    // The cache, read first when it is empty; false when the attributes are not known.
    bool KnownAttributes(Attributes& attributes) const;
    // The attribute word is known and has the bit.
    bool HasAttribute(unsigned int bit) const;
    // The owner/group/others permission test of Algorithms for the bits (owner bit, group bit, others bit).
    bool Allowed(const USER_IDENT_T* ident, unsigned int ownerBit, bool rootAlways) const;
    // Adds a write of the child named name to the batch when it is open (false when it is not); result receives
    // the status of adding it.
    bool CacheLockedChildValue(const CResourcePath& name, const CResourceValue& value, RES_WAIT_T wait,
                               unsigned int timeout, const USER_IDENT_T* ident, unsigned int& result);
    unsigned int AddSubscrInternal(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                                   unsigned int sendParam, unsigned long subscrId, RES_SUBSCR_T replyType,
                                   unsigned int replyParam, unsigned int minIntervalMs, unsigned char infoBits,
                                   const USER_IDENT_T* ident);
    unsigned int CreateInstance(const CResourcePath* name, CResource** node, RES_WAIT_T wait, unsigned int timeout,
                                const USER_IDENT_T* ident);
    // Empties the batch (its nodes are closed).
    void ClearBatch();
    // A proxy that the tree allocates: once detached, its last Close frees it.
    static CClientResource* NewTreeOwned(const CResourcePath& path);

    // The fields in their order: path, write batch, attribute cache and open count, read limits, batch open,
    // tree and list link; the locks and the ownership mark follow.
    CResourcePath m_path;  // guarded by m_stateMutex
    CResourceSet m_batchNodes;
    CResourceValueSet m_batchValues;
    CResourceValueSet m_batchWaits;
    CResourceValueSet m_batchTimeouts;
    USER_IDENT_T m_batchIdent{kNoIdentityUid, 0};
    // The attribute cache: node type, value type, word, and with the open count between them the owner ids;
    // guarded by m_stateMutex and read as one snapshot (CachedAttributes).
    mutable RES_TYPE_T m_nodeType = RES_TYPE_VALUE;
    mutable CResourceValue::VALUE_TYPE_T m_valueType = CResourceValue::VALUE_TYPE_INT32;
    mutable unsigned int m_attrWord = kNotCached;
    std::atomic<int> m_openCount{0};
    mutable unsigned short m_ownerUid = 0;
    mutable unsigned short m_ownerGid = 0;
    mutable std::atomic<bool> m_readLimits{true};
    bool m_batchOpen = false;  // guarded by m_batchMutex
    std::atomic<CClientResourceTree*> m_tree{nullptr};
    CClientResource* m_next = nullptr;  // the tree's list; changed only by the tree under its lock

    // A proxy is shared between threads (the tree's FindOpen reads the path while SetName rewrites
    // it; GetResources fills the cache from the caller's thread): without these locks a reader
    // could see a torn or freed text.
    mutable std::mutex m_stateMutex;  // guards the path and the attribute cache; never held across a call
    std::mutex m_batchMutex;          // guards the batch; may be held while the tree's lock is taken
    bool m_treeOwned = false;         // set before the proxy is shared, never changed

    friend struct CClientResourceTestAccess;
};

// Closes the node *node points to (when not null) and clears the pointer.
void CloseResource(CResource** node);

}  // namespace VREX
