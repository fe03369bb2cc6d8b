/*
 * Represents one node of a resource tree kept by a server, turning reads, writes, attribute
 * changes, creation and subscriptions into requests that the tree runs. A typical method calls
 * Checks, copies the path under m_stateMutex, gives RunRequest a lambda around one library call
 * and converts the result code. Attributes from replies are cached and serve the type, support and
 * permission tests until SetAttr drops them. Between Lock and Unlock, writes to children gather in
 * their parent's batch and leave as one request. The open count decides whether a proxy is usable,
 * deletable or, once detached from its tree, due to free itself.
 */
#include "legacy/resourcetree/CClientResource.h"

#include <memory>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceClientLib.h"

namespace VREX {

namespace {

using Lib = CResourceClientLib;
using Subscr = CResource::RES_SUBSCR_T;

// How a node subscription kind travels.
struct NodeKind {
    Subscr type;
    unsigned char transport;         // below the version of the row's upgrade
    unsigned char upgradedTransport; // from that version on
    unsigned char upgradeVersion;    // 0: no upgrade
    unsigned char minimumVersion;    // below it the kind is unsupported
    // Sent beside the transport: 0 for the plain kinds, 1 for the FOREVER kinds and 2 for
    // UDP_5MIN.
    unsigned char kind;
    // Selects the UDP library calls, and makes the tree keep note of the subscription.
    bool udp;
    // False for the four aggregate kinds, which RemoveSubscr refuses with ERR_BAD_DATA.
    bool removable;
};

constexpr unsigned char kLowPrio = CClientResourceTree::kVersionLowPrioQueue;
constexpr unsigned char kAggr = CClientResourceTree::kVersionAggregates;

// QUEUE_LOW_PRIO, for example, travels as transport 1 to a server below kLowPrio and as 4 from
// that version on, while QUEUE_AGGR is 5 throughout but refused below kAggr. Rows are found by
// type, so their order is free; a kind without a row cannot be subscribed. The values are
// positional and must follow the field order of NodeKind.
constexpr NodeKind kNodeKinds[] = {
    {CResource::QUEUE, 1, 1, 0, 0, 0, false, true},
    {CResource::QUEUE_LOW_PRIO, 1, 4, kLowPrio, 0, 0, false, true},
    {CResource::QUEUE_AGGR, 5, 5, 0, kAggr, 0, false, false},
    {CResource::QUEUE_AGGR_LOW_PRIO, 6, 6, 0, kAggr, 0, false, false},
    {CResource::EVENT, 2, 2, 0, 0, 0, false, true},
    {CResource::UDP, 0, 0, 0, 0, 0, true, true},
    {CResource::UDPv2, 3, 3, 0, 0, 0, true, true},
    {CResource::QUEUE_FOREVER, 1, 1, 0, 0, 1, false, true},
    {CResource::QUEUE_FOREVER_LOW_PRIO, 1, 4, kLowPrio, 0, 1, false, true},
    {CResource::QUEUE_AGGR_FOREVER, 5, 5, 0, kAggr, 1, false, false},
    {CResource::QUEUE_AGGR_FOREVER_LOW_PRIO, 6, 6, 0, kAggr, 1, false, false},
    {CResource::EVENT_FOREVER, 2, 2, 0, 0, 1, false, true},
    {CResource::UDP_FOREVER, 0, 0, 0, 0, 1, true, true},
    {CResource::UDP_5MIN, 0, 0, 0, 0, 2, true, true},
    {CResource::UDPv2_FOREVER, 3, 3, 0, 0, 1, true, true},
};

// Null means the kind has no row, which callers must test before using it. A found row is static,
// so the pointer stays valid while a request's lambda uses it.
const NodeKind* FindNodeKind(Subscr type) {
    for (const NodeKind& row : kNodeKinds) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

unsigned char TransportAt(const NodeKind& row, unsigned char version) {
    return row.upgradeVersion != 0 && version >= row.upgradeVersion ? row.upgradedTransport : row.transport;
}

// The identity a request is sent with: a batch identity of the "no identity" user travels as none.
const CResource::USER_IDENT_T* SentIdentity(const CResource::USER_IDENT_T& ident) {
    // The pointer refers to the argument itself, so the caller must keep that identity alive until
    // the request is done; Unlock holds a local copy for this.
    return ident.uid == CClientResource::kNoIdentityUid ? nullptr : &ident;
}

// The first flag set wins, in the order binary, hex, time, kelvin: a node with both the hex and
// the time flag gives the hex hint.
CResourceValue::VALUE_HINT_T HintOf(const ResAttr& attr, bool withKelvin) {
    if (attr.hintBinary) {
        return CResourceValue::VALUE_HINT_BINARY;
    }
    if (attr.hintHex) {
        return CResourceValue::VALUE_HINT_HEX;
    }
    if (attr.hintTime) {
        return CResourceValue::VALUE_HINT_TIME;
    }
    if (withKelvin && attr.hintKelvin) {
        return CResourceValue::VALUE_HINT_KELVIN;
    }
    return CResourceValue::VALUE_HINT_NONE;
}

}  // namespace

// Strips a copy, so the path passed in stays whole for the request that still needs it.
CResourcePath CClientResource::ParentPath(const CResourcePath& path) {
    CResourcePath parent(path);
    parent.StripName();
    return parent;
}

CClientResource::CClientResource(const CResourcePath& path) : m_path(path), m_batchNodes(false) {}

CClientResource::~CClientResource() = default;

// ---- State ----

CResourcePath CClientResource::Path() const {
    // Returns a copy because SetName may replace m_path from another thread. Callers keep the copy
    // in a local variable, since the AsChar pointer they hand to the library must stay valid
    // during the request.
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_path;
}

// All five fields are copied under one lock, so the word of one reply is never paired with the
// owner or type of another.
CClientResource::Attributes CClientResource::CachedAttributes() const {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return Attributes{m_nodeType, m_valueType, m_attrWord, m_ownerUid, m_ownerGid};
}

// A missing tree is reported before a closed proxy. Methods that go on after a 0 use ClientTree()
// without testing it again.
unsigned int CClientResource::Checks() const {
    if (ClientTree() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    return m_openCount.load() == 0 ? ERR_RES_NOT_OPEN : 0;
}

// Replaces the cached type, word and owner with those of a reply. The whole update happens under
// m_stateMutex, which CachedAttributes takes too, so readers see either the old set or the new
// one.
void CClientResource::CacheAttributes(ResAttr& attr) const {
    // Read as a signed byte, so 0xFF becomes -1 and is rejected below together with the values
    // above 9.
    const int type = static_cast<signed char>(attr.type);
    std::lock_guard<std::mutex> guard(m_stateMutex);
    if (type < 0 || type > 9) {
        SysLogExt::PrintF(1, "%s: Invalid type %d, this = 0x%p",
                          "void VREX::CClientResource::CacheAttributes(VREX::ResAttr &) const", type,
                          static_cast<const void*>(this));
        // The word goes back to kNotCached, so the next test asks the server again. The node type
        // and value type keep their earlier values.
        m_attrWord = kNotCached;
        m_ownerUid = 0;
        m_ownerGid = 0;
        return;
    }
    switch (type) {
    // These numbers are value types and are stored as they came, while the node itself becomes
    // RES_TYPE_VALUE. SetName joins the two back into one number.
    case 1: case 2: case 3: case 4: case 7: case 8:
        m_nodeType = RES_TYPE_VALUE;
        m_valueType = static_cast<CResourceValue::VALUE_TYPE_T>(type);
        break;
    // These numbers are node types. The value type gets a fixed INT32, so none is left over from
    // an earlier reply.
    case 5: case 6: case 9:
        m_nodeType = static_cast<RES_TYPE_T>(type);
        m_valueType = CResourceValue::VALUE_TYPE_INT32;
        break;
    default:
        break;  // type 0 changes neither
    }
    m_attrWord = CClientResourceTree::ConvertResAttr(attr);
    m_ownerUid = attr.ownerUid;
    m_ownerGid = attr.ownerGid;
}

// Asks the server on every call, whatever the cache holds, and refreshes the cache from the reply.
// `attr` is written only on success. The request runs without m_stateMutex held, so other threads
// can read the cached attributes meanwhile.
unsigned int CClientResource::ReadAttributes(ResAttr& attr) const {
    CClientResourceTree* tree = ClientTree();
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    const CResourcePath path = Path();
    ResAttr read{};
    const int result = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResReadAttributes(comm, send, recv, path.AsChar(), &read);
    });
    if (result != 0) {
        return CClientResourceTree::ConvertErrcode(result);
    }
    CacheAttributes(read);
    attr = read;
    return 0;
}

// Goes to the server only when no word is cached. `attributes` is filled on failure too, with what
// the cache holds, and Type relies on that.
bool CClientResource::KnownAttributes(Attributes& attributes) const {
    attributes = CachedAttributes();
    if (attributes.word != kNotCached) {
        return true;
    }
    ResAttr attr{};
    if (ReadAttributes(attr) != 0) {
        return false;
    }
    // A successful read can still leave the word uncached, namely when the reply carried a type
    // outside 0 to 9, so the word is tested a second time.
    attributes = CachedAttributes();
    return attributes.word != kNotCached;
}

// False means either that the bit is clear or that the attributes could not be read; the
// Is...Supported tests and their neighbours inherit this.
bool CClientResource::HasAttribute(unsigned int bit) const {
    Attributes attributes;
    return KnownAttributes(attributes) && (attributes.word & bit) != 0;
}

// ---- Attributes and kind ----

unsigned int CClientResource::GetAttr() const {
    Attributes attributes;
    // kNotCached doubles as the failure result, so a caller has to compare with it before testing
    // single bits.
    return KnownAttributes(attributes) ? attributes.word : kNotCached;
}

CResource::RES_TYPE_T CClientResource::Type() const {
    Attributes attributes;
    // The result is ignored on purpose of the return type: after a failed read the answer is the
    // node type cached last.
    KnownAttributes(attributes);
    return attributes.nodeType;
}

// Unlike Type, this passes on the error of a failed read. `type` is not written then, which is why
// the overload without arguments presets it to 0 and returns that.
unsigned int CClientResource::ValueType(CResourceValue::VALUE_TYPE_T& type) const {
    Attributes attributes = CachedAttributes();
    if (attributes.word == kNotCached) {
        ResAttr attr{};
        const unsigned int read = ReadAttributes(attr);
        if (read != 0) {
            return read;
        }
        attributes = CachedAttributes();
    }
    type = attributes.valueType;
    return 0;
}

CResourceValue::VALUE_TYPE_T CClientResource::ValueType() const {
    auto type = static_cast<CResourceValue::VALUE_TYPE_T>(0);
    ValueType(type);
    return type;
}

// 0 is also the answer when the attributes cannot be read, so it does not by itself prove that
// user 0 owns the node. OwnerGID behaves the same way.
unsigned short CClientResource::OwnerUID() const {
    Attributes attributes;
    return KnownAttributes(attributes) ? attributes.ownerUid : 0;
}

unsigned short CClientResource::OwnerGID() const {
    Attributes attributes;
    return KnownAttributes(attributes) ? attributes.ownerGid : 0;
}

unsigned int CClientResource::SetAttr(unsigned int word, RES_RECURSIVE_T recursive, RES_OPERATOR_T op,
                                      const USER_IDENT_T* ident) {
    // The flags of the word are spread over a request record, the record is sent with the
    // recursion and operator choice, and the cache is refilled from the server. The code returned
    // is that of the change; a failed refill is not reported.
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    ResAttr attr{};
    attr.getSupported = (word & RES_ATTR_OWNER_GET) != 0;
    attr.setSupported = (word & RES_ATTR_OWNER_SET) != 0;
    attr.createSupported = (word & RES_ATTR_OWNER_CREATE) != 0;
    attr.deleteSupported = (word & RES_ATTR_OWNER_DELETE) != 0;
    attr.subscrSupported = (word & RES_ATTR_SUBSCR) != 0;
    attr.persistent = (word & RES_ATTR_PERSISTENT) != 0;
    attr.synchronous = (word & RES_ATTR_SYNC) != 0;
    attr.rename = (word & RES_ATTR_RENAME) != 0;
    attr.notifyParent = (word & RES_ATTR_NOTIFY_PARENT) != 0;
    attr.defaultHinted = (word & RES_ATTR_DEFAULT) != 0;
    const CResourcePath path = Path();
    const int result = ClientTree()->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send,
                                                    unsigned char* recv) {
        return lib.ResSetAttributes(comm, send, recv, ident, path.AsChar(), &attr, recursive, op);
    });
    {
        // The word is dropped even after a failed request, so GetAttr below has to fetch the
        // server's present attributes. The lock must end with this block, because GetAttr takes
        // the same mutex and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_attrWord = kNotCached;
    }
    GetAttr();
    return CClientResourceTree::ConvertErrcode(result);
}

// ---- Tests ----

bool CClientResource::IsSetSupported() const { return HasAttribute(RES_ATTR_OWNER_SET); }
bool CClientResource::IsGetSupported() const { return HasAttribute(RES_ATTR_OWNER_GET); }
bool CClientResource::IsCreateSupported() const { return HasAttribute(RES_ATTR_OWNER_CREATE); }
bool CClientResource::IsDeleteSupported() const { return HasAttribute(RES_ATTR_OWNER_DELETE); }
bool CClientResource::IsSubscrSupported() const { return HasAttribute(RES_ATTR_SUBSCR); }
bool CClientResource::IsNotifyParent() const { return HasAttribute(RES_ATTR_NOTIFY_PARENT); }
bool CClientResource::IsPersistent() const { return HasAttribute(RES_ATTR_PERSISTENT); }
bool CClientResource::IsSync() const { return HasAttribute(RES_ATTR_SYNC); }
bool CClientResource::IsRename() const { return HasAttribute(RES_ATTR_RENAME); }
bool CClientResource::IsDefaultHinted() const { return HasAttribute(RES_ATTR_DEFAULT); }

// Tests exactly one of three bits: the owner's, the group's 4 places higher, or the others' 8
// places higher. For an owner bit of 0x1 these are 0x1, 0x10 and 0x100. The classes are not
// combined, so an owner whose own bit is clear is refused even when the others' bit is set. A null
// `ident` stands for the user that get_user_id gives.
bool CClientResource::Allowed(const USER_IDENT_T* ident, unsigned int ownerBit, bool rootAlways) const {
    const unsigned short uid = ident != nullptr ? ident->uid : get_user_id();
    // Decided before the attributes are looked at, so user 0 passes here even when they cannot be
    // read.
    if (rootAlways && uid == 0) {
        return true;
    }
    Attributes attributes;
    if (!KnownAttributes(attributes)) {
        return false;  // nothing is granted on attributes that could not be read
    }
    unsigned int bit = ownerBit << 8;  // others
    // Without `rootAlways`, user 0 is judged by the owner's bit and is refused when that bit is
    // clear.
    if (uid == 0 || uid == attributes.ownerUid) {
        bit = ownerBit;
    } else if (user_in_group(uid, attributes.ownerGid) != 0) {
        bit = ownerBit << 4;
    }
    return (attributes.word & bit) != 0;
}

bool CClientResource::IsGetAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_GET, false);
}
bool CClientResource::IsSetAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_SET, false);
}
bool CClientResource::IsCreateAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_CREATE, false);
}
bool CClientResource::IsDeleteAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_DELETE, false);
}
// Opening a child rests on this node's get right and adding one on its set right. Both let user 0
// through at once, unlike the four tests above.
bool CClientResource::IsOpenChildAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_GET, true);
}
bool CClientResource::IsAddChildAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_SET, true);
}

bool CClientResource::IsResourceOpenCount(unsigned int count) const {
    return static_cast<unsigned int>(m_openCount.load()) == count;
}

// ---- Open count ----

unsigned int CClientResource::Open() {
    // Needs no tree and cannot fail. Every Open has to be matched by one Close, or Delete will
    // refuse the proxy.
    ++m_openCount;
    return 0;
}

// The mark is what later lets Close delete a detached proxy, so only an object allocated with new
// may carry it.
CClientResource* CClientResource::NewTreeOwned(const CResourcePath& path) {
    auto* proxy = new CClientResource(path);
    proxy->m_treeOwned = true;
    return proxy;
}

unsigned int CClientResource::Close() {
    // Read first: once the count is 0, an attached proxy may be destroyed by its tree at any moment.
    // Only a proxy that the tree allocated and then detached frees itself.
    const bool freesItself = ClientTree() == nullptr && m_treeOwned;
    int count = m_openCount.load();
    // When the exchange fails, compare_exchange_weak loads the present count into `count`, so each
    // round tests a fresh number. If another thread took the count from 1 to 0 in between, this
    // call ends with ERR_ALREADY_CLOSED instead of storing -1.
    do {
        if (count <= 0) {
            return ERR_ALREADY_CLOSED;
        }
    } while (!m_openCount.compare_exchange_weak(count, count - 1));
    // `count` still holds the number before the decrement, so 1 means that this call brought it to
    // 0. A caller must not touch the proxy after its last Close.
    if (freesItself && count == 1) {
        delete this;  // no tree will sweep it any more
    }
    return 0;
}

// Gives the server's count plus one, so a node the server counts as 0 yields 1, and 0 is left to
// mean that the read failed.
unsigned int CClientResource::GetOpenCount() const {
    ResAttr attr{};
    return ReadAttributes(attr) == 0 ? attr.openCount + 1u : 0u;
}

// 0xFFFFFFFF means that the server's version is too old to tell. 0 means no children, a proxy
// without a tree or a failed read.
unsigned int CClientResource::GetChildCount() const {
    CClientResourceTree* tree = ClientTree();
    if (tree != nullptr && tree->GetVersion() < CClientResourceTree::kVersionChildIndex) {
        return 0xFFFFFFFFu;
    }
    ResAttr attr{};
    return ReadAttributes(attr) == 0 ? attr.childCount : 0u;
}

unsigned int CClientResource::GetNumSubscr() const {
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    ResAttr attr{};
    return ReadAttributes(attr) == 0 ? attr.numSubscr : 0u;
}

unsigned int CClientResource::GetNumSubscrReply() const { return 0; }

// The outcome of the request is dropped: the caller gets 0 whether or not it was sent or
// succeeded.
unsigned int CClientResource::DumpSubscr() const {
    if (Checks() != 0) {
        return 0;
    }
    const CResourcePath path = Path();
    ClientTree()->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResSendDebugCommand(comm, send, recv, nullptr, path.AsChar(), 0x10);
    });
    return 0;
}

CResourceTree* CClientResource::GetTree() const { return ClientTree(); }

// ---- Values ----

unsigned int CClientResource::Get(CResourceValue& value, const USER_IDENT_T* ident) const {
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    CClientResourceTree* tree = ClientTree();
    const CResourcePath path = Path();
    // From this version on, one request brings attributes, data and limits, and refreshes the
    // attribute cache on the way. If it fails for whatever reason, the separate reads below are
    // tried, and the error the caller sees is theirs.
    if (tree->GetVersion() >= CClientResourceTree::kVersionCombinedRead) {
        ResAttr attr{};
        const int combined = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send,
                                                  unsigned char* recv) {
            return lib.ResReadAttrDataLimits(comm, send, recv, ident, path.AsChar(), &attr, value);
        });
        if (combined == 0) {
            value.SetHint(HintOf(attr, true));
            CacheAttributes(attr);
            return 0;
        }
    }
    const int read = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResReadData(comm, send, recv, ident, path.AsChar(), value);
    });
    if (read != 0) {
        return CClientResourceTree::ConvertErrcode(read);
    }
    // The data has already been read, so a failure here does not fail the Get. It only stops this
    // proxy from asking for limits in later calls that come this way.
    if (m_readLimits.load()) {
        const int limits = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send,
                                                unsigned char* recv) {
            return lib.ResReadLimits(comm, send, recv, ident, path.AsChar(), value);
        });
        if (limits != 0) {
            m_readLimits.store(false);  // the node has none: never asked again
        }
    }
    return 0;
}

unsigned int CClientResource::Set(const CResourceValue& value, RES_WAIT_T wait, unsigned int timeout,
                                  const USER_IDENT_T* ident) {
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    CClientResourceTree* tree = ClientTree();
    const CResourcePath path = Path();
    // The path splits into the parent, used to find an open proxy, and the bare name, under which
    // that proxy batches the write.
    CResourcePath name(path);
    name.StripPath();
    // A parent that is locked collects the writes of its children, so it is asked before anything
    // is sent. If it is not open or has no batch open, the write goes to the server directly.
    if (CClientResource* parent = tree->FindOpen(ParentPath(path))) {
        unsigned int batched = 0;
        const bool inBatch = parent->CacheLockedChildValue(name, value, wait, timeout, ident, batched);
        // Closed before the result is looked at, so the proxy obtained from FindOpen is given back
        // on both ways out.
        parent->Close();
        if (inBatch) {
            // A 0 here says only that the write was queued. The server sees the value at the
            // parent's Unlock, whose result covers the whole batch.
            return batched;
        }
    }
    const int result = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        // The version is taken from the connection that carries this request, and it selects the
        // older or the extended write call.
        if (comm.protocolVersion() < CClientResourceTree::kVersionCombinedRead) {
            return lib.ResWriteData(comm, send, recv, ident, path.AsChar(), value, wait, timeout);
        }
        return lib.ResWriteDataEx(comm, send, recv, ident, path.AsChar(), value, wait, timeout);
    });
    return CClientResourceTree::ConvertErrcode(result);
}

// Reads the source and writes the value here, using the same identity for both. A failed read
// returns before anything is written.
unsigned int CClientResource::Set(const CResource& source, RES_WAIT_T wait, unsigned int timeout,
                                  const USER_IDENT_T* ident) {
    CResourceValue value;
    // A transparent source that is not a client proxy needs the value set up as a transparent copy
    // before Get fills it; other sources get an untouched value.
    if (source.ValueType() == CResourceValue::VALUE_TYPE_TRANSPARENT &&
        dynamic_cast<const CClientResource*>(&source) == nullptr) {
        value.SetType(CResourceValue::VALUE_TYPE_TRANSPARENT);
        value.SetCopyType(CResourceValue::COPY_TYPE_COPY);
    }
    const unsigned int read = source.Get(value, ident);
    if (read != 0) {
        return read;
    }
    return Set(value, wait, timeout, ident);
}

// ---- The write batch ----

bool CClientResource::CacheLockedChildValue(const CResourcePath& name, const CResourceValue& value,
                                            RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident,
                                            unsigned int& result) {
    // Returning true means that the write was dealt with here, even when `result` holds an error,
    // so Set must not send it as well. False means that no batch is open. The mutex is held
    // throughout, so Unlock cannot send the batch while a write is half added.
    std::lock_guard<std::mutex> guard(m_batchMutex);
    if (!m_batchOpen) {
        return false;
    }
    CResource* child = nullptr;
    // The child is opened before anything is added, so a failure leaves the lists unchanged and of
    // equal length.
    result = OpenChild(name, &child, nullptr);
    if (result != 0) {
        return true;
    }
    // The batch travels with a single identity. A write without one leaves an identity given
    // earlier in force.
    if (ident != nullptr) {
        m_batchIdent = *ident;  // the last write's identity wins
    }
    // The four lists run in parallel: the same position in each describes one write, so they must
    // always grow and be emptied together.
    m_batchNodes.Add(child);
    m_batchValues.AddVal(value);
    m_batchWaits << CResourceValue(static_cast<int>(wait));
    m_batchTimeouts << CResourceValue(timeout);
    child->Close();
    return true;
}

// Resets the identity to the value that SentIdentity turns into null, so the next batch does not
// inherit it. It takes m_batchMutex itself and must not be called with that mutex held.
void CClientResource::ClearBatch() {
    std::lock_guard<std::mutex> guard(m_batchMutex);
    m_batchNodes.RemoveAll();
    m_batchValues.RemoveAll();
    m_batchWaits.RemoveAll();
    m_batchTimeouts.RemoveAll();
    m_batchIdent.uid = kNoIdentityUid;
    m_batchIdent.address = 0;
}

unsigned int CClientResource::Lock() {
    // Asked before the mutex is taken, because it may need a request to the server. Only entry and
    // index nodes collect writes; on any other node Lock merely counts one more open.
    const RES_TYPE_T type = Type();
    if (type == RES_TYPE_ENTRY || type == RES_TYPE_INDEX) {
        std::lock_guard<std::mutex> guard(m_batchMutex);
        m_batchOpen = true;
    }
    // Done for every kind of node, since Unlock closes once regardless of the kind. While a batch
    // is collected, this open also keeps Checks satisfied when OpenChild is called for the
    // children.
    Open();
    return 0;
}

unsigned int CClientResource::Unlock() {
    // This value stands when nothing was batched, so Unlock returns ERR_BAD_DATA after a Lock
    // without child writes, and also for nodes that do not collect.
    int result = static_cast<int>(ERR_BAD_DATA);  // an empty batch is not sent
    {
        // Held during the request as well, so no write can join a batch that is being sent. A
        // child write that waited here then finds m_batchOpen false and goes to the server on its
        // own.
        std::lock_guard<std::mutex> guard(m_batchMutex);
        m_batchOpen = false;
        CClientResourceTree* tree = ClientTree();
        if (tree == nullptr && m_batchNodes.GetNodeCount() != 0) {
            result = static_cast<int>(ERR_RES_NOT_IN_TREE);
        } else if (m_batchNodes.GetNodeCount() != 0) {
            const USER_IDENT_T ident = m_batchIdent;
            result = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
                return lib.ResWriteDataMulti(comm, send, recv, SentIdentity(ident), this, m_batchNodes,
                                             m_batchValues, m_batchWaits, m_batchTimeouts);
            });
        }
    }
    // Comes after the block because ClearBatch locks m_batchMutex again. The batch is emptied
    // after a failed request too, so nothing is kept for another attempt.
    ClearBatch();
    Close();  // the open of Lock; may be the last one of a detached proxy
    return static_cast<unsigned int>(result);
}

// ---- Instances ----

unsigned int CClientResource::CreateInstance(const CResourcePath* name, CResource** node, RES_WAIT_T wait,
                                             unsigned int timeout, const USER_IDENT_T* ident) {
    // Shared by both Create overloads. The arguments are checked before the request, so a null
    // `node` does not leave an instance on the server that nobody holds.
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    CClientResourceTree* tree = ClientTree();
    const CResourcePath path = Path();
    char* created = nullptr;
    const int result = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        // A given name selects the named request. In both cases the library reports the new node's
        // path through `created`, and the proxy is built from that text.
        if (name != nullptr) {
            return lib.ResCreateNamedInstance(comm, send, recv, ident, path.AsChar(), name->AsChar(), wait, timeout,
                                              &created);
        }
        return lib.ResCreateInstance(comm, send, recv, ident, path.AsChar(), wait, timeout, &created);
    });
    if (result != 0) {
        return CClientResourceTree::ConvertErrcode(result);
    }
    // Takes over the library's text at once, so it is released with array delete on every way out,
    // even when making the proxy throws.
    const std::unique_ptr<char[]> owned(created);
    CClientResource* proxy = NewTreeOwned(CResourcePath(created));
    tree->AddOpen(proxy);
    *node = proxy;
    return 0;
}

unsigned int CClientResource::Create(CResource** node, RES_WAIT_T wait, unsigned int timeout,
                                     const USER_IDENT_T* ident) {
    return CreateInstance(nullptr, node, wait, timeout, ident);
}

unsigned int CClientResource::Create(const CResourcePath& name, CResource** node, RES_WAIT_T wait,
                                     unsigned int timeout, const USER_IDENT_T* ident) {
    return CreateInstance(&name, node, wait, timeout, ident);
}

unsigned int CClientResource::Delete(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) {
    CClientResourceTree* tree = ClientTree();
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    // Exactly one open, the caller's own, is allowed. With 2, somebody else still uses the proxy;
    // a count of 0 is refused with the same code.
    if (m_openCount.load() != 1) {
        return ERR_RES_NOT_CLOSED;
    }
    const CResourcePath path = Path();
    const int result = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResDeleteInstance(comm, send, recv, ident, path.AsChar(), wait, timeout);
    });
    if (result != 0) {
        return CClientResourceTree::ConvertErrcode(result);
    }
    // Reached only after the server has deleted the instance, so a refused request leaves the
    // proxy in the tree. This object is not used after the call.
    return tree->Remove(this);
}

// Sends the same single request as Delete, under the same open-count condition; it does not walk
// the children itself.
unsigned int CClientResource::DeleteAll(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) {
    return Delete(wait, timeout, ident);
}

// ---- Navigation ----

unsigned int CClientResource::OpenChild(const CResourcePath& name, CResource** child, const USER_IDENT_T* ident) {
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    // The name is taken relative to this node: it is appended to the present path, and the tree
    // opens the result.
    return ClientTree()->OpenResource(Append(Path(), name), child, ident);
}

// Here and in the next overload the tree receives the proxy itself with a position or number,
// since the child's name is not known yet.
unsigned int CClientResource::OpenChild(CHILD_INDEX_T position, CResource** child, const USER_IDENT_T* ident) {
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    return ClientTree()->OpenResource(this, position, child, ident);
}

unsigned int CClientResource::OpenChild(unsigned int index, CResource** child, const USER_IDENT_T* ident) {
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    return ClientTree()->OpenResource(this, index, child, ident);
}

unsigned int CClientResource::Iterate(CResource** sibling, const USER_IDENT_T* ident) const {
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    if (sibling == nullptr) {
        return ERR_BAD_DATA;
    }
    CClientResourceTree* tree = ClientTree();
    const CResourcePath path = Path();
    char* name = nullptr;
    const int result = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResIterate(comm, send, recv, ident, path.AsChar(), 2, &name);
    });
    if (result != 0) {
        *sibling = nullptr;
        return static_cast<unsigned int>(result);
    }
    // Owns the library's text while the sibling's path is put together and opened.
    const std::unique_ptr<char[]> owned(name);
    // The answer is a name relative to the parent, so it is joined to the parent's path: starting
    // from b under a, an answer of c opens c under a.
    return tree->OpenResource(Append(ParentPath(path), CResourcePath(name)), sibling, ident);
}

unsigned int CClientResource::OpenParent(CResource** parent, const USER_IDENT_T* ident) const {
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    return ClientTree()->OpenResource(ParentPath(Path()), parent, ident);
}

unsigned int CClientResource::SetName(const CResourcePath& name, RES_WAIT_T wait, unsigned int timeout,
                                      const USER_IDENT_T* ident) {
    CClientResourceTree* tree = ClientTree();
    // Only the tree is required here; unlike most requests, a rename also goes out for a proxy
    // that is not open.
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    const CResourcePath path = Path();
    // The server checks the flattened type: a value node's value type, else its node type.
    const RES_TYPE_T nodeType = Type();
    // A node of type 5 sends 5, while a value node whose value type is 3 sends 3. Both numbers
    // come from the cached attributes, or from a read when nothing is cached.
    const char type = static_cast<char>(nodeType != RES_TYPE_VALUE ? static_cast<unsigned int>(nodeType)
                                                                   : static_cast<unsigned int>(ValueType()));
    const int result = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        return lib.ResRenameResource(comm, send, recv, ident, path.AsChar(), name.AsChar(), type, wait, timeout);
    });
    if (result == 0) {
        // The proxy takes the new name only after the server accepted it. The name replaces the
        // last part of the path, so the node stays under the same parent.
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_path = Append(ParentPath(path), name);
    }
    return CClientResourceTree::ConvertErrcode(result);
}

// Works on the caller's copy of the path, so it needs neither a tree nor an open proxy and sends
// nothing.
unsigned int CClientResource::GetName(CResourcePath& name) const {
    name = Path();
    name.StripPath();
    return 0;
}

unsigned int CClientResource::GetAbsName(CResourcePath& path) const {
    path = Path();
    return 0;
}

// ---- Subscriptions ----

unsigned int CClientResource::AddSubscrInternal(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                                                unsigned int sendParam, unsigned long subscrId,
                                                RES_SUBSCR_T replyType, unsigned int replyParam,
                                                unsigned int minIntervalMs, unsigned char infoBits,
                                                const USER_IDENT_T* ident) {
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    CClientResourceTree* tree = ClientTree();
    const unsigned char version = tree->GetVersion();
    const NodeKind* row = FindNodeKind(sendType);
    if (row == nullptr) {
        return ERR_BAD_DATA;
    }
    // Refused without a request: an aggregate kind on a server below kAggr ends here.
    if (version < row->minimumVersion) {
        return ERR_UNSUPPORTED;
    }
    // The reply kinds use the same numbers as the QUEUE and EVENT transports, 1 and 2. Any other
    // kind is refused here, even for a UDP subscription, which does not send its reply settings.
    unsigned char replyKind = 0;
    switch (replyType) {
    case NOREPLY: replyKind = 0; break;
    case EVENT: replyKind = 2; break;
    case QUEUE: replyKind = 1; break;
    default: return ERR_BAD_DATA;
    }
    // The extra bits are laid over the transport number: a QUEUE subscription with 0x10 travels as
    // 0x11. The table's numbers stay below 0x10, so the two do not overlap.
    const unsigned char transport = static_cast<unsigned char>(TransportAt(*row, version) | infoBits);
    const CResourcePath path = Path();
    const int result = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        // The two calls use different arguments. UDP sends sendParam and sendId2 and leaves out
        // sendId, subscrId and the reply settings; the other call sends those and leaves out
        // sendId2.
        if (row->udp) {
            return lib.ResAddUDPSubscriber(comm, send, recv, ident, path.AsChar(), row->kind, transport, sendParam,
                                           sendId2, minIntervalMs);
        }
        return lib.ResAddSubscriber(comm, send, recv, ident, path.AsChar(), row->kind, sendParam, transport, sendId,
                                    subscrId, replyKind, replyParam, minIntervalMs);
    });
    // The tree is told only about UDP subscriptions that the server accepted. RemoveSubscr reports
    // the end of one in the same way, with false.
    if (result == 0 && row->udp) {
        tree->NoteUdpSubscription(path, sendParam, true);
    }
    return CClientResourceTree::ConvertErrcode(result);
}

unsigned int CClientResource::AddSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                                        unsigned int sendParam, unsigned long subscrId, RES_SUBSCR_T replyType,
                                        unsigned int replyParam, unsigned int minIntervalMs,
                                        const USER_IDENT_T* ident) {
    return AddSubscrInternal(sendType, sendId, sendId2, sendParam, subscrId, replyType, replyParam, minIntervalMs, 0,
                             ident);
}

unsigned int CClientResource::AddInfoSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                                            unsigned int sendParam, unsigned long subscrId,
                                            const USER_IDENT_T* ident) {
    CClientResourceTree* tree = ClientTree();
    // A missing tree is let through, so that AddSubscrInternal reports it as ERR_RES_NOT_IN_TREE
    // rather than as an unsupported call.
    if (tree != nullptr && tree->GetVersion() < CClientResourceTree::kVersionCombinedRead) {
        return ERR_UNSUPPORTED;
    }
    return AddSubscrInternal(sendType, sendId, sendId2, sendParam, subscrId, NOREPLY, 0, 0, 0x10, ident);
}

unsigned int CClientResource::RemoveSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                                           unsigned int sendParam, const USER_IDENT_T* ident) {
    const unsigned int checked = Checks();
    if (checked != 0) {
        return checked;
    }
    const NodeKind* row = FindNodeKind(sendType);
    // An unknown kind and a known kind that cannot be removed give the same error, before any
    // request is made.
    if (row == nullptr || !row->removable) {
        return ERR_BAD_DATA;
    }
    CClientResourceTree* tree = ClientTree();
    const unsigned char transport = TransportAt(*row, tree->GetVersion());
    const CResourcePath path = Path();
    const int result = tree->RunRequest([&](Lib& lib, ResCommType comm, unsigned char* send, unsigned char* recv) {
        if (row->udp) {
            // No transport number is sent here, so UDP and UDPv2 subscriptions with equal
            // parameters are removed by the same request.
            return lib.ResRemoveUDPSubscriber(comm, send, recv, ident, path.AsChar(), row->kind, sendParam, sendId2);
        }
        return lib.ResRemoveSubscriber(comm, send, recv, ident, path.AsChar(), row->kind, sendParam, transport,
                                       sendId);
    });
    if (result == 0 && row->udp) {
        tree->NoteUdpSubscription(path, sendParam, false);
    }
    return CClientResourceTree::ConvertErrcode(result);
}

// Accepts a null argument and a null node. The caller's pointer is cleared after the Close, which
// may have destroyed the object, so a second call with the same variable does nothing.
void CloseResource(CResource** node) {
    if (node != nullptr && *node != nullptr) {
        (*node)->Close();
        *node = nullptr;
    }
}

}  // namespace VREX
