#pragma once
// The abstract node of a resource tree. Every node that code reaches through a tree is a
// CResource: an in-process server node or a proxy that forwards each operation to a remote
// server. Callers never know which one they hold.
//
// Open and close: every operation that hands out a node (OpenChild, Iterate, OpenParent,
// Create, a tree's OpenResource, a set's entries) has opened it once for the receiver, who
// calls Close() exactly once when done. Close() on a node that is not open answers
// ERR_ALREADY_CLOSED and leaves the count at 0.
//
// Lock order: a node's lock may be held while its tree's lock is taken, never the reverse.
//
// Results are 32-bit status codes (0 for success) unless another type is given.

#include <atomic>
#include <cstddef>

#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {

class CResourceTree;

class CResource {
public:
    // Node kinds, returned by Type().
    enum RES_TYPE_T : unsigned int {
        RES_TYPE_VALUE = 0,  // holds a typed value, has no children
        RES_TYPE_ENTRY = 5,  // a container of named children; creates numbered instances
        RES_TYPE_INDEX = 6,  // one instance of an entry
        RES_TYPE_MOUNT = 9,  // the subtree of another server is reached below it
    };

    // How a change waits for the subscribers that reply.
    enum RES_WAIT_T : unsigned int {
        RES_WAIT_NONE = 0,  // notify and return
        RES_WAIT_EACH = 1,  // wait for each reply before notifying the next subscriber
        RES_WAIT_ALL = 2,   // notify all, then wait for all replies together
    };

    // Position of a child; a server node treats every non-zero value as CHILD_LAST.
    enum CHILD_INDEX_T : unsigned int {
        CHILD_FIRST = 0,
        CHILD_LAST = 1,
    };

    enum RES_RECURSIVE_T : unsigned int {
        RES_NOT_RECURSIVE = 0,  // the node only
        RES_RECURSIVE = 1,      // the node and, for entries and indexes, its whole subtree
    };

    // How SetAttr combines the given bits with the attribute word.
    enum RES_OPERATOR_T : unsigned int {
        RES_OP_ASSIGN = 0,  // the word becomes the given bits
        RES_OP_SET = 1,     // the given bits are set
        RES_OP_CLEAR = 2,   // the given bits are cleared
    };

    // Why subscribers are notified.
    enum RES_TRIGGER_CAUSE_T : unsigned int {
        RES_CAUSE_SET = 0,
        RES_CAUSE_CREATED = 1,
        RES_CAUSE_DELETED = 2,
        RES_CAUSE_LIMITS = 3,
    };

    // How a subscriber is reached, and how it replies. Adding RES_SUBSCR_FOREVER_BIT to a kind
    // makes the subscription lasting; without it a node subscription ends after the first
    // notification pass.
    enum RES_SUBSCR_T : unsigned int {
        QUEUE = 0,                          // a message to a named message queue
        QUEUE_LOW_PRIO = 5,                 // as QUEUE, marked as low priority
        QUEUE_AGGR = 6,                     // added to the tree's aggregate for the receiver
        QUEUE_AGGR_LOW_PRIO = 7,            // as QUEUE_AGGR
        EVENT = 8,                          // an event object is set
        UDP = 9,                            // a datagram in the basic layout
        NOREPLY = 10,                       // as reply kind: no reply; as send kind: like UDP
        UDPv2 = 11,                         // a datagram in the extended layout
        QUEUE_FOREVER = 256,
        QUEUE_FOREVER_LOW_PRIO = 261,
        QUEUE_AGGR_FOREVER = 262,
        QUEUE_AGGR_FOREVER_LOW_PRIO = 263,
        EVENT_FOREVER = 264,
        UDP_FOREVER = 265,
        UDP_5MIN = 266,                     // UDP with a 300 s lease (its renewal: SubscriptionLease.h)
        UDPv2_FOREVER = 267,
    };
    static constexpr unsigned int RES_SUBSCR_FOREVER_BIT = 256;

    // The identity on whose behalf an operation runs. Where an operation takes a
    // const USER_IDENT_T*, null stands for the calling thread (get_user_id(), get_group_id()).
    struct USER_IDENT_T {
        unsigned short uid;    // 0 is the user "root"
        unsigned int address;  // IPv4 address of the requesting peer, network byte order; 0 locally
    };

    // The 512-byte notification message. The first four words are shared by every layout
    // (message kind, value type, cause, and the subscriber's parameter or the tree's event
    // bit); the rest is laid out by the kind of message. Integers are in host byte order and
    // every byte not written is 0.
    struct SubscrMsg {
        unsigned int kind;
        unsigned int valueType;
        unsigned int cause;
        unsigned int param;
        unsigned char data[496];
    };

    // Attribute word. Permission bits: get, set, create and delete for the owner, the owner's
    // group and everyone else.
    static constexpr unsigned int RES_ATTR_OWNER_GET = 0x00000001u;
    static constexpr unsigned int RES_ATTR_OWNER_SET = 0x00000002u;
    static constexpr unsigned int RES_ATTR_OWNER_CREATE = 0x00000004u;
    static constexpr unsigned int RES_ATTR_OWNER_DELETE = 0x00000008u;
    static constexpr unsigned int RES_ATTR_GROUP_GET = 0x00000010u;
    static constexpr unsigned int RES_ATTR_GROUP_SET = 0x00000020u;
    static constexpr unsigned int RES_ATTR_GROUP_CREATE = 0x00000040u;
    static constexpr unsigned int RES_ATTR_GROUP_DELETE = 0x00000080u;
    static constexpr unsigned int RES_ATTR_OTHER_GET = 0x00000100u;
    static constexpr unsigned int RES_ATTR_OTHER_SET = 0x00000200u;
    static constexpr unsigned int RES_ATTR_OTHER_CREATE = 0x00000400u;
    static constexpr unsigned int RES_ATTR_OTHER_DELETE = 0x00000800u;
    static constexpr unsigned int RES_ATTR_PERSISTENT = 0x00001000u;   // saved in journal and dumps
    static constexpr unsigned int RES_ATTR_SYNC = 0x00002000u;         // value copied from ".registry"
    static constexpr unsigned int RES_ATTR_SUBSCR = 0x00004000u;       // accepts subscribers
    static constexpr unsigned int RES_ATTR_SILENT = 0x00008000u;       // changes notify nobody
    static constexpr unsigned int RES_ATTR_RENAME = 0x00010000u;       // may be renamed
    static constexpr unsigned int RES_ATTR_INDEX_FROM_ONE = 0x00020000u;
    static constexpr unsigned int RES_ATTR_NOTIFY_PARENT = 0x00040000u;
    static constexpr unsigned int RES_ATTR_DEFAULT = 0x00080000u;      // holds its factory value
    static constexpr unsigned int RES_ATTR_OWN_LOCK = 0x00100000u;
    static constexpr unsigned int RES_ATTR_DELETED = 0x00200000u;      // deleted and created again
    static constexpr unsigned int RES_ATTR_NO_LOCK = 0x00400000u;
    static constexpr unsigned int RES_ATTR_STORE_READBACK = 0x02000000u;
    // In an argument only: add the default bits of the node's kind. Never stored.
    static constexpr unsigned int RES_ATTR_ADD_DEFAULTS = 0x80000000u;

    CResource() = default;
    CResource(const CResource&) = delete;
    CResource& operator=(const CResource&) = delete;
    virtual ~CResource();

    // Values.
    virtual unsigned int Set(const CResourceValue& value, RES_WAIT_T wait, unsigned int timeout,
                             const USER_IDENT_T* ident) = 0;
    virtual unsigned int Set(const CResource& source, RES_WAIT_T wait, unsigned int timeout,
                             const USER_IDENT_T* ident) = 0;
    virtual unsigned int Get(CResourceValue& value, const USER_IDENT_T* ident) const = 0;

    // Instances.
    virtual unsigned int Create(CResource** node, RES_WAIT_T wait, unsigned int timeout,
                                const USER_IDENT_T* ident) = 0;
    virtual unsigned int Create(const CResourcePath& name, CResource** node, RES_WAIT_T wait,
                                unsigned int timeout, const USER_IDENT_T* ident) = 0;
    virtual unsigned int Delete(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) = 0;
    virtual unsigned int DeleteAll(RES_WAIT_T wait, unsigned int timeout,
                                   const USER_IDENT_T* ident) = 0;

    // Capabilities (attribute bits) and rights (decided with the identity).
    virtual bool IsSetSupported() const = 0;
    virtual bool IsSetAllowed(const USER_IDENT_T* ident) const = 0;
    virtual bool IsAddChildAllowed(const USER_IDENT_T* ident) const = 0;
    virtual bool IsGetSupported() const = 0;
    virtual bool IsGetAllowed(const USER_IDENT_T* ident) const = 0;
    virtual bool IsOpenChildAllowed(const USER_IDENT_T* ident) const = 0;
    virtual bool IsCreateSupported() const = 0;
    virtual bool IsCreateAllowed(const USER_IDENT_T* ident) const = 0;
    virtual bool IsDeleteSupported() const = 0;
    virtual bool IsDeleteAllowed(const USER_IDENT_T* ident) const = 0;
    virtual bool IsSubscrSupported() const = 0;
    virtual bool IsNotifyParent() const = 0;
    virtual bool IsPersistent() const = 0;
    virtual bool IsSync() const = 0;
    virtual bool IsRename() const = 0;
    virtual bool IsDefaultHinted() const = 0;
    // True when the open count equals count.
    virtual bool IsResourceOpenCount(unsigned int count) const = 0;

    // Attributes and kind.
    virtual unsigned int GetAttr() const = 0;
    virtual unsigned int SetAttr(unsigned int attr, RES_RECURSIVE_T recursive, RES_OPERATOR_T op,
                                 const USER_IDENT_T* ident) = 0;
    virtual RES_TYPE_T Type() const = 0;
    virtual CResourceValue::VALUE_TYPE_T ValueType() const = 0;
    virtual unsigned int ValueType(CResourceValue::VALUE_TYPE_T& type) const = 0;
    virtual unsigned short OwnerUID() const = 0;
    virtual unsigned short OwnerGID() const = 0;

    // Open count.
    virtual unsigned int Open() = 0;
    virtual unsigned int Close() = 0;
    virtual unsigned int GetOpenCount() const = 0;

    // Navigation; every node handed out is opened for the caller.
    virtual unsigned int OpenChild(const CResourcePath& name, CResource** child,
                                   const USER_IDENT_T* ident) = 0;
    virtual unsigned int OpenChild(CHILD_INDEX_T position, CResource** child,
                                   const USER_IDENT_T* ident) = 0;
    virtual unsigned int OpenChild(unsigned int index, CResource** child,
                                   const USER_IDENT_T* ident) = 0;
    // The next sibling.
    virtual unsigned int Iterate(CResource** sibling, const USER_IDENT_T* ident) const = 0;
    virtual unsigned int OpenParent(CResource** parent, const USER_IDENT_T* ident) const = 0;
    virtual unsigned int SetName(const CResourcePath& name, RES_WAIT_T wait, unsigned int timeout,
                                 const USER_IDENT_T* ident) = 0;
    virtual unsigned int GetName(CResourcePath& name) const = 0;
    virtual unsigned int GetChildCount() const = 0;

    // Subscriptions.
    virtual unsigned int AddSubscr(RES_SUBSCR_T sendType, unsigned long sendId,
                                   unsigned short sendId2, unsigned int sendParam,
                                   unsigned long subscrId, RES_SUBSCR_T replyType,
                                   unsigned int replyParam, unsigned int minIntervalMs,
                                   const USER_IDENT_T* ident) = 0;
    virtual unsigned int AddInfoSubscr(RES_SUBSCR_T sendType, unsigned long sendId,
                                       unsigned short sendId2, unsigned int sendParam,
                                       unsigned long subscrId, const USER_IDENT_T* ident) = 0;
    virtual unsigned int RemoveSubscr(RES_SUBSCR_T sendType, unsigned long sendId,
                                      unsigned short sendId2, unsigned int sendParam,
                                      const USER_IDENT_T* ident) = 0;
    virtual unsigned int GetNumSubscr() const = 0;
    virtual unsigned int GetNumSubscrReply() const = 0;
    virtual unsigned int DumpSubscr() const = 0;

    // Whether the node has an entry in its tree's path cache; the cache keeps it up to date.
    // Storing the mark always succeeds: 0.
    virtual unsigned int SetCached(bool cached);
    virtual bool IsCached();

    // The tree the node belongs to, null when none.
    virtual CResourceTree* GetTree() const = 0;

    // Bracket a group of operations on the node.
    virtual unsigned int Lock() = 0;
    virtual unsigned int Unlock() = 0;

    // How a subscriber dump shows a send kind; null for kinds without a name.
    static const char* SubscrTypeText(RES_SUBSCR_T kind);
    // How a subscriber dump shows a reply kind ("QUEUE", "EVENT", "UDP", "NOREPLY"); null for
    // other kinds.
    static const char* ReplyTypeText(RES_SUBSCR_T kind);

private:
    // Set and read by the path cache and the tree on different threads.
    std::atomic<bool> cached{false};
};

static_assert(sizeof(CResource::SubscrMsg) == 512, "a notification message is 512 bytes");
static_assert(offsetof(CResource::SubscrMsg, data) == 16, "the message body starts at byte 16");
static_assert(sizeof(CResource::USER_IDENT_T) == 8, "an identity is a user id and an address");

}  // namespace VREX
