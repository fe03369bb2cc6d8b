#pragma once
// The resource tree of a resource server on another device, reached over TCP or TLS with the resource-tree
// protocol. Every tree operation becomes one request to the server; nodes are handed out as proxies
// (CClientResource) that the tree keeps in a list and reuses. Change notifications arrive as UDP datagrams and are
// read with WaitForNotify on a thread of the caller's.
//
// Calling order: construct, optionally SetTimeout, Init (once; it must finish before other threads use the tree),
// then requests from any thread. All requests of the tree and its proxies run one at a time under the tree's one
// recursive lock (the request frame: lock, connect when not kept connected, request, disconnect, unlock) and share
// its two buffers. WaitForNotify runs without that lock; Disconnect and the destructor must not run while it
// waits (the caller wakes and stops its waiting thread first).
//
// Results are status codes; the results of the request functions are turned into status codes by ConvertErrcode
// unless an operation says otherwise.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "legacy/platform/CText.h"
#include "legacy/resourcetree/CResourceClientLib.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/ResAttr.h"
#include "legacy/resourcetree/ResCommType.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace VREX {

class CClientResource;
class CMutex;

class CClientResourceTree : public CResourceTree {
public:
    // When set, a connect whose transport has no descriptor reports the last error instead of ERR_NOHANDLE.
    // Nothing in the system sets it.
    static bool mbUseFMP;

    // Protocol versions from which the tree and its proxies use the newer requests.
    static constexpr unsigned char kVersionCombinedRead = 2;   // verify, WriteDataEx, combined reads, info subscr.
    static constexpr unsigned char kVersionBatches = 7;        // GetResources and the subscription batches
    static constexpr unsigned char kVersionChildIndex = 8;     // children by number, GetChildCount
    static constexpr unsigned char kVersionLowPrioQueue = 11;  // transport byte 4 for low-priority queues
    static constexpr unsigned char kVersionAggregates = 12;    // the aggregating subscription kinds

    CClientResourceTree();
    // Disconnects; closed proxies are destroyed, proxies still open are detached (they answer
    // ERR_RES_NOT_IN_TREE from then on) and freed by their last Close.
    ~CClientResourceTree() override;

    // ---- Connection ----

    // Connects (and, with keepConnected, opens a protocol session that stays until Disconnect) and asks for the
    // server's protocol version. The first call stores the arguments; later calls ignore them and reconnect to the
    // stored server. Without keepConnected the tree is left disconnected and every request connects for itself.
    unsigned int Init(const char* address, unsigned short port, bool keepConnected);
    // The same over the OpenSSL transport: TLS with the certificate and key (borrowed; the caller keeps them alive
    // while the tree exists), or a plain connection when either is null. At most 255 characters of the
    // trust-store path are kept.
    unsigned int Init(const char* address, unsigned short port, X509* certificate, EVP_PKEY* key,
                      const char* trustStore, bool strict, bool keepConnected);
    // Reconnects after a transport failure, to a new address or port when given (null and 0 keep them). The
    // result is not converted. ERR_UNINITIALIZED before Init.
    unsigned int Reinit(const char* address, unsigned short port, bool keepConnected);
    // Opens a transport when none is open; the result is not converted.
    unsigned int Connect();
    // Closes the session and the transport, and the notification socket. Returns 0.
    unsigned int Disconnect();

    // Stores the time-out of every request (milliseconds, 0 none) and applies it to an open transport.
    unsigned int SetTimeout(unsigned int milliseconds);
    // The user's password is sent once and never logged.
    unsigned int Authenticate(const char* user, const char* password) override;
    // A read of the root: the heartbeat of a connection.
    unsigned int Ping();

    // The SHA-256 fingerprint (64 lower-case hex digits) of the certificate the server presented when the open
    // TLS connection was made; empty without one.
    std::string GetPeerFingerprint();

    unsigned int GetProtocol() const;
    unsigned char GetVersion() const;
    // A version above the one the server announced is ERR_UNSUPPORTED.
    unsigned int SetVersion(unsigned char version);
    CText GetServerAddr() const;
    unsigned short GetServerPort() const;
    void SetName(const CText& name);
    // Always ERR_UNSUPPORTED.
    unsigned int SetOptimizedLocalAccess(bool enable);
    // 0 for kind 2 (which no transport provides), else ERR_UNSUPPORTED.
    unsigned int DumpInternalSocketStructure(char* buffer, unsigned int size);

    // The tree's lock (nothing before Init).
    void Lock();
    void Unlock();

    // The two halves of the request frame. PrepareResCommand takes the lock and connects when the tree is not
    // kept connected; on failure it has released everything again and returns the unconverted cause (-101
    // before Init, ERR_NOHANDLE without a connection). UnprepareResCommand disconnects when needed and unlocks.
    int PrepareResCommand();
    void UnprepareResCommand();
    // Runs call(transport, comm, sendBuffer, recvBuffer) inside the request frame; the unconverted result.
    template <typename Call>
    int RunRequest(Call&& call);

    // Request and transport results as status codes; anything not in the table passes unchanged.
    static unsigned int ConvertErrcode(int result);
    // The attribute word a node's attribute record stands for.
    static unsigned int ConvertResAttr(ResAttr& attr);

    // Waits for one notification datagram on the UDP port (bound on all local addresses), or until wakeDescriptor
    // (when 0 or more) becomes readable: then id is 0xFFFFFFFF and 0 is returned. Only a datagram from the server
    // this tree last connected to, carrying a subscription id this tree holds, is handed out; others, and
    // malformed ones, are dropped, counted, and the wait goes on. ERR_CANT_READ_SOCKET when the socket fails.
    unsigned int WaitForNotify(unsigned short port, unsigned int& id, CResourceValue& value, int wakeDescriptor);
    // Makes the notification socket and binds it to the UDP port on all local addresses, so that a port that
    // cannot be bound is known before anything waits on it; WaitForNotify on the same port uses this socket.
    // 0, or ERR_CANT_READ_SOCKET when the socket cannot be made or bound (then no socket is kept).
    unsigned int BindNotify(unsigned short port);
    // How many datagrams WaitForNotify has dropped.
    unsigned int GetDroppedNotifications() const { return m_droppedNotifications.load(); }

    // ---- Nodes ----

    CResource* OpenRoot() override;
    unsigned int OpenResource(const CResourcePath& path, CResource** node, const USER_IDENT_T* ident) override;
    unsigned int OpenResource(CResource* base, const CResourcePath& path, CResource** node,
                              const USER_IDENT_T* ident) override;
    unsigned int OpenResource(CResource* parent, CHILD_INDEX_T position, CResource** node,
                              const USER_IDENT_T* ident) override;
    unsigned int OpenResource(CResource* parent, unsigned int index, CResource** node,
                              const USER_IDENT_T* ident) override;
    unsigned int OpenResources(const CResourceValueSet& paths, CResourceSet** nodes,
                               const USER_IDENT_T* ident) override;
    unsigned int GetResources(const CResourceSet& nodes, CResourceValueSet& values, CResourceValueSet& results,
                              const USER_IDENT_T* ident) override;
    unsigned int GetAbsolutePath(const CResource* node, CResourcePath& path, const USER_IDENT_T* ident) override;
    unsigned int GetRelativePath(const CResource* node, const CResource* base, CResourcePath& path,
                                 const USER_IDENT_T* ident) override;
    unsigned int GetLevelsDown(CResource* node) override;

    // The proxy of the list whose path equals the text exactly, opened once more; null when none.
    CClientResource* FindOpen(const CResourcePath& path);
    // Links the proxy to this tree at the head of the list and opens it. Returns 0.
    unsigned int AddOpen(CClientResource* proxy);
    // Unlinks the proxy and detaches it: ERR_RES_NOT_IN_TREE for an empty list, ERR_NOT_FOUND when it is not in
    // the list.
    unsigned int Remove(CClientResource* proxy);
    // Destroys every proxy of the list whose open count is 0. Returns 0.
    unsigned int Purge();
    // The server that really holds the node: the nearest mount point above it (its host, port and path), else
    // this tree's server with the mount path ".".
    unsigned int GetNodeServerAddrPort(const CClientResource* node, CText& address, unsigned short& port,
                                       CResourcePath& mountPath, const USER_IDENT_T* ident);

    // ---- Subscriptions ----

    // Tree-wide events (the mask travels as the subscription id); QUEUE, EVENT and the UDP kinds only.
    unsigned int AddSubscr(unsigned int eventMask, RES_SUBSCR_T sendType, unsigned long sendId,
                           unsigned short sendId2, unsigned long thread, unsigned int restoreAddress,
                           const USER_IDENT_T* ident) override;
    unsigned int RemoveSubscr(unsigned int eventMask, RES_SUBSCR_T sendType, unsigned long sendId,
                              unsigned short sendId2, const USER_IDENT_T* ident) override;
    unsigned int AddResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType, unsigned long sendId,
                                    unsigned short sendId2, const CResourceValueSet& params, unsigned long subscrId,
                                    CResourceValueSet& results, RES_SUBSCR_T replyType, unsigned int replyParam,
                                    const USER_IDENT_T* ident) override;
    unsigned int RemoveResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType, unsigned long sendId,
                                       unsigned short sendId2, const CResourceValueSet& params,
                                       CResourceValueSet& results, const USER_IDENT_T* ident) override;

    // ---- Files and mounts (the server writes and reads on its own side) ----

    unsigned int Dump(CResource* node, const char* fileName, CResourceSet* nodes, PATH_TYPE_T pathType,
                      const char* hashId, const char* id, PERSISTENCE_T persistence, DEFAULT_T defaults,
                      const USER_IDENT_T* ident, GID_FILTER_T gidFilter, unsigned int gidMask) override;
    using CResourceTree::Dump;
    unsigned int Reload(CResource* node, const char* fileName, HASH_TYPE_T hashType, const char* prefix,
                        INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    // The other forms: ERR_UNSUPPORTED.
    unsigned int Reload(CResource* node, const char* fileName, unsigned int flags, HASH_TYPE_T hashType,
                        const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const wchar_t* fileName, unsigned int flags, HASH_TYPE_T hashType,
                        const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const wchar_t* fileName, HASH_TYPE_T hashType, const char* prefix,
                        INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    // Asks the server to mount, below the node under that name, the tree the caller serves on port.
    unsigned int MountSubtree(CResource* node, const CResourcePath& name, unsigned short port,
                              const USER_IDENT_T* ident);
    unsigned int UnmountSubtree(CResource* node, const CResourcePath& path, const USER_IDENT_T* ident);
    // Asks the server to print its aggregates; returns 0.
    unsigned int DumpAggregates() override;

    // ---- Used by the proxies ----

    // Records a UDP subscription of the node at path (added or removed), so that WaitForNotify accepts its id.
    void NoteUdpSubscription(const CResourcePath& path, unsigned int subscriptionId, bool added);

private:
    // Closes the session and the transport (not the notification socket).
    void DropConnection();
    // Remembers the address of the server at the other end of the open transport.
    void RecordServerAddress();
    bool HoldsSubscription(unsigned int subscriptionId) const;
    // Makes a proxy for the path, or takes the one the list already has; opened once for the caller.
    CClientResource* LinkNewProxy(const CResourcePath& path);
    // Destroys the closed proxies of the list.
    void Sweep();
    // The proxy of this class the node is, or null.
    static CClientResource* AsProxy(const CResource* node);
    unsigned int OpenChildBySelector(CResource* parent, unsigned char selector, CResource** node,
                                     const USER_IDENT_T* ident);
    // The request of a subscription batch, after the version and kind checks shared by add and remove.
    unsigned int TranslateBatchKinds(RES_SUBSCR_T sendType, unsigned char& transport, unsigned char& kind) const;

    bool m_initialised = false;
    bool m_connected = false;
    bool m_keepConnected = false;
    ResCommType m_comm;                                    // guarded by the lock once it exists
    CText m_address;
    unsigned short m_port = 0;
    std::unique_ptr<CMutex> m_lock;
    std::unique_ptr<CResourceClientLib> m_transport;
    int m_notifySocket = -1;
    unsigned short m_notifyPort = 0;
    std::unique_ptr<unsigned char[]> m_sendBuffer;
    std::unique_ptr<unsigned char[]> m_recvBuffer;
    CClientResource* m_proxies = nullptr;                  // newest first; guarded by the lock
    CText m_name;
    unsigned char m_highestVersion = 0;
    bool m_useTls = false;
    bool m_strict = true;
    X509* m_certificate = nullptr;
    EVP_PKEY* m_key = nullptr;
    char m_trustStore[256] = {};

    // What WaitForNotify accepts: datagrams from this server address (network order; 0 before the first
    // connection) with the ids of the subscriptions below.
    std::atomic<std::uint32_t> m_serverAddress{0};
    mutable std::mutex m_subscriptionsMutex;
    std::set<std::pair<std::string, unsigned int>> m_udpSubscriptions;  // guarded by m_subscriptionsMutex
    unsigned int m_treeUdpMask = 0;                                      // guarded by m_subscriptionsMutex
    std::atomic<unsigned int> m_droppedNotifications{0};
};

template <typename Call>
int CClientResourceTree::RunRequest(Call&& call) {
    const int prepared = PrepareResCommand();
    if (prepared != 0) {
        return prepared;
    }
    struct Frame {
        CClientResourceTree* tree;
        ~Frame() { tree->UnprepareResCommand(); }
    } frame{this};
    return call(*m_transport, m_comm, m_sendBuffer.get(), m_recvBuffer.get());
}

}  // namespace VREX
