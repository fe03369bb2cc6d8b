/*
 * Manages a client's connection to a resource server: it opens the transport, learns the protocol
 * version, frames requests and receives change notifications over UDP. Init creates the lock and
 * buffers; a request such as Ping then runs between PrepareResCommand and UnprepareResCommand with
 * the lock held, and its raw result goes through ConvertErrcode. DropConnection ends the session
 * and transport, while Disconnect also closes the notification socket. Notifications bypass the
 * request lock but depend on state left by the other paths: Connect records the server address,
 * and NoteUdpSubscription records the ids against which WaitForNotify checks a datagram.
 */
#include "legacy/resourcetree/CClientResourceTree.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "legacy/platform/CMutex.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/CClientResource.h"
#include "legacy/resourcetree/CResourceClientLibBio.h"
#include "legacy/resourcetree/CResourceClientLibSocket.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResNotify.h"
#include "legacy/resourcetree/ResWireBytes.h"

namespace VREX {

bool CClientResourceTree::mbUseFMP = false;

namespace {

// Result of a request before Init: there is no lock and no buffer to run it with.
constexpr int kNotInitialised = -101;

// The subscription id a wake-up of ResWaitForNotify reports.
constexpr unsigned int kWokenId = 0xFFFFFFFFu;

}  // namespace

CClientResourceTree::CClientResourceTree() = default;

CClientResourceTree::~CClientResourceTree() {
    if (m_initialised) {
        Disconnect();
    }
    // BindNotify works without Init, so a socket can exist even when the Disconnect above was
    // skipped.
    if (m_notifySocket >= 0) {
        ::close(m_notifySocket);
        m_notifySocket = -1;
    }
    // The list is taken whole; batches are emptied first, so that no proxy closes another while proxies go.
    std::vector<CClientResource*> proxies;
    {
        Lock();
        // The pointers are copied out because the loops below clear m_next and free proxies, after
        // which the chain can no longer be walked.
        for (CClientResource* proxy = m_proxies; proxy != nullptr; proxy = proxy->m_next) {
            proxies.push_back(proxy);
        }
        m_proxies = nullptr;
        Unlock();
    }
    for (CClientResource* proxy : proxies) {
        proxy->ClearBatch();
    }
    for (CClientResource* proxy : proxies) {
        proxy->m_next = nullptr;
        proxy->m_tree.store(nullptr);
        // A proxy its user still holds stays alive, detached, until its last Close: freed here,
        // the user's next call on it would use freed memory.
        if (proxy->GetClientOpenCount() == 0) {
            delete proxy;
        }
    }
}

// ---- Connection ----

unsigned int CClientResourceTree::Init(const char* address, unsigned short port, bool keepConnected) {
    // The lock and buffers are made once and survive a failed connect, so a second Init goes
    // straight to connecting with the stored address.
    if (!m_initialised) {
        if (address == nullptr) {
            return ERR_BAD_DATA;
        }
        m_sendBuffer.reset(new unsigned char[ResWire::kClientBufferSize]());
        m_recvBuffer.reset(new unsigned char[ResWire::kClientBufferSize]());
        m_lock = std::make_unique<CMutex>();
        m_lock->Init(nullptr);
        m_address = address;
        m_port = port;
        m_keepConnected = keepConnected;
        // Must be set before Connect below, which refuses with ERR_UNINITIALIZED without it, and
        // after the lock and buffers exist, since requests rely on both once the flag is true.
        m_initialised = true;
    }
    Lock();
    const unsigned int connected = Connect();
    if (connected != 0) {
        // Connect can fail with the transport already stored, so it has to be closed here.
        // Disconnect takes the lock a second time, which the recursive lock allows.
        Disconnect();
        Unlock();
        return ConvertErrcode(static_cast<int>(connected));
    }
    unsigned char version = m_comm.protocolVersion();
    const int result = m_transport->ResProtocolVersion(m_comm, m_sendBuffer.get(), m_recvBuffer.get(), version);
    if (result == 0) {
        m_comm.version = version;
    }
    // This becomes the ceiling for SetVersion, so it is taken after the server's answer has been
    // stored.
    m_highestVersion = m_comm.protocolVersion();
    // Without keepConnected the connection served just to learn the version. A failed version
    // request closes a kept connection too; requests then get ERR_NOHANDLE until Init or Reinit
    // succeeds.
    if (result != 0 || !m_keepConnected) {
        Disconnect();
    }
    Unlock();
    return ConvertErrcode(result);
}

unsigned int CClientResourceTree::Init(const char* address, unsigned short port, X509* certificate, EVP_PKEY* key,
                                       const char* trustStore, bool strict, bool keepConnected) {
    // The TLS settings have to be in place before the shared Init runs, because Connect reads them
    // there to choose and build the transport.
    m_useTls = true;
    m_strict = strict;
    m_certificate = certificate;
    m_key = key;
    // Zeroing the whole array first guarantees the terminator, which strncpy leaves out when the
    // text fills its limit. A path of 300 characters is cut to 255, and the last byte stays 0.
    std::memset(m_trustStore, 0, sizeof m_trustStore);
    if (trustStore != nullptr) {
        std::strncpy(m_trustStore, trustStore, sizeof m_trustStore - 1);
    }
    return Init(address, port, keepConnected);
}

unsigned int CClientResourceTree::Reinit(const char* address, unsigned short port, bool keepConnected) {
    if (!m_initialised) {
        return ERR_UNINITIALIZED;
    }
    Lock();
    Disconnect();
    if (address != nullptr) {
        m_address = address;
    }
    if (port != 0) {
        m_port = port;
    }
    m_keepConnected = keepConnected;
    // The version agreed with the former server is forgotten before connecting, as the new address
    // may lead to a server that speaks another one.
    m_comm.version = 0;
    const unsigned int connected = Connect();
    if (connected != 0) {
        Disconnect();
        Unlock();
        return connected;
    }
    unsigned char version = 0;
    const int result = m_transport->ResProtocolVersion(m_comm, m_sendBuffer.get(), m_recvBuffer.get(), version);
    if (result == 0) {
        m_comm.version = version;
    }
    if (result != 0 || !m_keepConnected) {
        Disconnect();
    }
    Unlock();
    return static_cast<unsigned int>(result);
}

// Does nothing when a connection is open. The caller must hold the lock, and after a non-zero
// result must call DropConnection or Disconnect, because some failures leave the transport stored
// and marked connected.
unsigned int CClientResourceTree::Connect() {
    if (!m_initialised) {
        return ERR_UNINITIALIZED;
    }
    if (m_connected) {
        return 0;
    }
    // Held locally until it is open and has a descriptor; an early return destroys it and leaves
    // m_transport untouched.
    std::unique_ptr<CResourceClientLib> transport;
    if (m_useTls) {
        transport = std::make_unique<CResourceClientLibBio>(m_address.AsChar(), m_port, m_certificate, m_key,
                                                            m_trustStore, m_strict);
    } else {
        transport = std::make_unique<CResourceClientLibSocket>(m_address.AsChar(), m_port);
    }
    const std::uint32_t opened = transport->Open();
    if (opened != 0) {
        return opened;
    }
    m_comm.kind = m_useTls ? ResCommType::KIND_BIO : ResCommType::KIND_TCP;
    // Descriptor 0 is a real descriptor; only a negative one means the transport has none.
    if (transport->TmpGetSocket() < 0) {
        return mbUseFMP ? GetLastError() : ERR_NOHANDLE;
    }
    m_transport = std::move(transport);
    unsigned int result = 0;
    // A time-out set while disconnected takes effect here. Zero means none was asked for, so a new
    // transport is left as it is.
    if (m_comm.timeout != 0) {
        result = static_cast<unsigned int>(m_transport->ResSetTimeout(m_comm.timeout));
    }
    // Needs m_transport to be set, and comes before the session so that the address is known even
    // if opening the session fails.
    RecordServerAddress();
    if (m_keepConnected) {
        const int session = m_transport->ResOpenSession(m_comm, m_sendBuffer.get(), m_recvBuffer.get(), 0);
        // The first failure is kept: a time-out that could not be set is not hidden by a good session.
        if (result == 0) {
            result = static_cast<unsigned int>(session);
        }
    }
    // Set even when result is non-zero: DropConnection returns at once without this flag, and the
    // caller's cleanup would then leave the transport open.
    m_connected = true;
    return result;
}

void CClientResourceTree::DropConnection() {
    if (!m_connected) {
        return;
    }
    // The session is closed while the transport still exists, since the closing request travels
    // over it.
    if (m_keepConnected && m_transport) {
        m_transport->ResCloseSession(m_comm, m_sendBuffer.get(), m_recvBuffer.get());
    }
    if (m_transport) {
        m_transport->Close();
        // Clearing the pointer is what lets PrepareResCommand recognise a kept connection that has
        // been closed.
        m_transport.reset();
    }
    m_connected = false;
}

unsigned int CClientResourceTree::Disconnect() {
    Lock();
    DropConnection();
    Unlock();
    if (m_notifySocket >= 0) {
        ::close(m_notifySocket);
        m_notifySocket = -1;
    }
    return 0;
}

// Stores the peer's IPv4 address in network order. On failure or for another address family the
// former address stays. Disconnecting does not clear it either, so a tree that connects per
// request still accepts notifications between requests.
void CClientResourceTree::RecordServerAddress() {
    sockaddr_in peer{};
    unsigned length = sizeof peer;
    if (m_transport->peer_getsockname(m_comm, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET) {
        m_serverAddress.store(peer.sin_addr.s_addr);
    }
}

// Can be called before Init, when Lock does nothing: the value is stored and Connect applies it
// later. On an open transport 0 is passed down as well, which removes an earlier time-out.
unsigned int CClientResourceTree::SetTimeout(unsigned int milliseconds) {
    Lock();
    m_comm.timeout = milliseconds;
    unsigned int result = 0;
    if (m_transport && m_transport->TmpGetSocket() >= 0) {
        result = ConvertErrcode(m_transport->ResSetTimeout(milliseconds));
    }
    Unlock();
    return result;
}

unsigned int CClientResourceTree::Authenticate(const char* user, const char* password) {
    // The kind comes from the latest connect and remains readable after a disconnect, so this
    // check needs no open connection.
    const unsigned int kind = GetProtocol();
    if (kind == ResCommType::KIND_LOCAL || kind == 0x12) {
        return ERR_UNSUPPORTED;
    }
    return ConvertErrcode(RunRequest([&](CResourceClientLib& lib, ResCommType comm, unsigned char* send,
                                         unsigned char* recv) { return lib.ResSendAuth(comm, send, recv, user, password); }));
}

// The value read is thrown away and just the result counts. On a tree that is not kept connected
// this opens a new connection, so it tests whether the server can be reached now.
unsigned int CClientResourceTree::Ping() {
    return ConvertErrcode(RunRequest([](CResourceClientLib& lib, ResCommType comm, unsigned char* send,
                                        unsigned char* recv) {
        lib.ResFlushBuffers(comm);
        CResourceValue scratch;
        return lib.ResReadData(comm, send, recv, nullptr, ".", scratch);
    }));
}

unsigned int CClientResourceTree::GetProtocol() const {
    // Lock is not const, hence the cast; the tree's logical state does not change.
    const_cast<CClientResourceTree*>(this)->Lock();
    const unsigned int kind = m_comm.kind;
    const_cast<CClientResourceTree*>(this)->Unlock();
    return kind;
}

unsigned char CClientResourceTree::GetVersion() const {
    const_cast<CClientResourceTree*>(this)->Lock();
    const unsigned char version = m_comm.protocolVersion();
    const_cast<CClientResourceTree*>(this)->Unlock();
    return version;
}

// With a highest version of 7, asking for 6 succeeds and asking for 8 gives ERR_UNSUPPORTED.
// Before Init the highest is 0, so nothing above 0 is accepted.
unsigned int CClientResourceTree::SetVersion(unsigned char version) {
    Lock();
    unsigned int result = ERR_UNSUPPORTED;
    if (version <= m_highestVersion) {
        m_comm.version = version;
        result = 0;
    }
    Unlock();
    return result;
}

CText CClientResourceTree::GetServerAddr() const { return m_address; }

unsigned short CClientResourceTree::GetServerPort() const { return m_port; }

void CClientResourceTree::SetName(const CText& name) { m_name = name; }

unsigned int CClientResourceTree::SetOptimizedLocalAccess(bool /*enable*/) { return ERR_UNSUPPORTED; }

unsigned int CClientResourceTree::DumpInternalSocketStructure(char* /*buffer*/, unsigned int /*size*/) {
    return GetProtocol() == ResCommType::KIND_LOCAL ? 0 : ERR_UNSUPPORTED;
}

void CClientResourceTree::Lock() {
    if (m_lock) {
        m_lock->Lock();
    }
}

void CClientResourceTree::Unlock() {
    if (m_lock) {
        m_lock->Unlock();
    }
}

// ---- Request frame ----

int CClientResourceTree::PrepareResCommand() {
    if (!m_initialised) {
        return kNotInitialised;
    }
    Lock();
    if (!m_keepConnected) {
        const unsigned int connected = Connect();
        if (connected != 0) {
            // DropConnection rather than Disconnect, so that a failed request leaves the
            // notification socket open.
            DropConnection();
            Unlock();
            return static_cast<int>(connected);
        }
    }
    if (!m_transport) {
        // Kept connected, but the connection was closed: Reinit opens a new one.
        Unlock();
        return static_cast<int>(ERR_NOHANDLE);
    }
    return 0;
}

void CClientResourceTree::UnprepareResCommand() {
    if (!m_keepConnected) {
        // Done before the lock is released, so the next thread finds either a whole connection or
        // none.
        DropConnection();
    }
    Unlock();
}

// ---- Codes ----

unsigned int CClientResourceTree::ConvertErrcode(int result) {
    switch (result) {
    case 0xA0: return ERR_RES_NOT_IN_TREE;
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA4: return ERR_UNSUPPORTED;
    case 0xA5: return ERR_RES_OPERATION_FAILED;
    case 0xA6: return ERR_RES_NO_SUCH_CHILD;
    case 0xA7:
    case 0xA9: return ERR_BAD_DATA;
    case 0xA8: return ERR_RES_WRONG_TYPE;
    case 0xAA:
    case 0xAB: return ERR_PERMISSION;
    case 0xAC: return ERR_NOHANDLE;
    case 0xAD: return ERR_RES_NOT_UNIQUE;
    case 0xAE: return ERR_OUT_OF_MEMORY;
    // The value of kNotInitialised, with which PrepareResCommand answers before Init.
    case -101: return ERR_UNINITIALIZED;
    case -102: return ERR_LOOKUP_FAILED;
    case -103: return ERR_RES_WRONG_TYPE;
    case -104: return ERR_BAD_HEADER;
    case -105: return ERR_BAD_PARAMETER;
    case -106: return ERR_TIMEOUT;
    default: return static_cast<unsigned int>(result);
    }
}

unsigned int CClientResourceTree::ConvertResAttr(ResAttr& attr) {
    struct Flag {
        unsigned char ResAttr::*field;
        unsigned int bit;
    };
    // Pairs a field of the record with its bit in the word. Any non-zero field value sets the bit,
    // so a new flag needs just one more row.
    static const Flag flags[] = {
        {&ResAttr::getSupported, CResource::RES_ATTR_OWNER_GET},
        {&ResAttr::setSupported, CResource::RES_ATTR_OWNER_SET},
        {&ResAttr::createSupported, CResource::RES_ATTR_OWNER_CREATE},
        {&ResAttr::deleteSupported, CResource::RES_ATTR_OWNER_DELETE},
        {&ResAttr::subscrSupported, CResource::RES_ATTR_SUBSCR},
        {&ResAttr::persistent, CResource::RES_ATTR_PERSISTENT},
        {&ResAttr::synchronous, CResource::RES_ATTR_SYNC},
        {&ResAttr::rename, CResource::RES_ATTR_RENAME},
        {&ResAttr::notifyParent, CResource::RES_ATTR_NOTIFY_PARENT},
        {&ResAttr::defaultHinted, CResource::RES_ATTR_DEFAULT},
        {&ResAttr::bit23, 0x800000u},
    };
    unsigned int word = 0;
    for (const Flag& flag : flags) {
        if (attr.*flag.field != 0) {
            word |= flag.bit;
        }
    }
    // Group get, set, create, delete, then others get, set, create, delete: attribute bits 4 to 11.
    for (unsigned int i = 0; i < 8; ++i) {
        // For example, permissions[5], set for others, moves RES_ATTR_GROUP_GET from bit 4 to bit
        // 9, giving 0x200.
        if (attr.permissions[i] != 0) {
            word |= CResource::RES_ATTR_GROUP_GET << i;
        }
    }
    return word;
}

// ---- Notifications ----

void CClientResourceTree::NoteUdpSubscription(const CResourcePath& path, unsigned int subscriptionId, bool added) {
    std::lock_guard<std::mutex> guard(m_subscriptionsMutex);
    const auto key = std::make_pair(std::string(path.AsChar()), subscriptionId);
    if (added) {
        m_udpSubscriptions.insert(key);
    } else {
        m_udpSubscriptions.erase(key);
    }
}

// An id is accepted when a noted subscription has it, or when it is non-zero and all its bits lie
// in the tree-wide mask. With a mask of 0x6 the ids 2, 4 and 6 pass, while 0, 1 and 8 do not.
bool CClientResourceTree::HoldsSubscription(unsigned int subscriptionId) const {
    std::lock_guard<std::mutex> guard(m_subscriptionsMutex);
    for (const auto& subscription : m_udpSubscriptions) {
        if (subscription.second == subscriptionId) {
            return true;
        }
    }
    // A tree-wide notification carries its event bit where a node's carries the subscription id.
    return subscriptionId != 0 && (subscriptionId & ~m_treeUdpMask) == 0;
}

std::string CClientResourceTree::GetPeerFingerprint() {
    if (!m_initialised) {
        return {};
    }
    Lock();
    // Without a kept connection the transport is gone between requests, and the result is then
    // empty.
    std::string fingerprint = m_transport ? m_transport->PeerFingerprint() : std::string();
    Unlock();
    return fingerprint;
}

unsigned int CClientResourceTree::BindNotify(unsigned short port) {
    // The former socket goes first, so that binding the same port again does not collide with the
    // tree's own socket.
    if (m_notifySocket >= 0) {
        ::close(m_notifySocket);
        m_notifySocket = -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        return ERR_CANT_READ_SOCKET;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return ERR_CANT_READ_SOCKET;
    }
    // Stored after the bind has succeeded, so a failure leaves m_notifySocket at -1.
    m_notifySocket = fd;
    m_notifyPort = port;
    return 0;
}

unsigned int CClientResourceTree::WaitForNotify(unsigned short port, unsigned int& id, CResourceValue& value,
                                                int wakeDescriptor) {
    // A socket bound to another port cannot serve this wait, so it is closed and the descriptor
    // goes into ResWaitForNotify as -1.
    if (m_notifySocket >= 0 && m_notifyPort != port) {
        ::close(m_notifySocket);
        m_notifySocket = -1;
    }
    for (;;) {
        // Datagrams carry bool, int32, double and texts; a transparent value here means that
        // the datagram's type was none of those, and then the caller's value keeps its content.
        CResourceValue received;
        received.SetType(CResourceValue::VALUE_TYPE_TRANSPARENT);
        unsigned int receivedId = 0;
        const int result = ResWaitForNotify(&m_notifySocket, port, &receivedId, received, wakeDescriptor);
        if (result == ResWire::kResultUnexpectedReply) {
            // The port is noted on this path too, so that the socket is recognised as matching and
            // kept for the next wait.
            m_notifyPort = port;
            ++m_droppedNotifications;  // malformed
            continue;
        }
        if (result != 0) {
            return ERR_CANT_READ_SOCKET;
        }
        m_notifyPort = port;
        CResourceValue::ORIGINATOR_T sender{};
        received.GetOriginator(sender);
        // A wake-up reads no datagram, so the value keeps its local originator (address 0).
        if (receivedId == kWokenId && sender.address == 0) {
            id = kWokenId;
            return 0;
        }
        // Read anew for each datagram, because a reconnect on another thread may have changed the
        // server while this one waited.
        const std::uint32_t server = m_serverAddress.load();
        if (server == 0 || sender.address != server || !HoldsSubscription(receivedId)) {
            ++m_droppedNotifications;
            continue;
        }
        if (received.Type() != CResourceValue::VALUE_TYPE_TRANSPARENT) {
            value = received;
        }
        // The sender is set even when value kept its former content, so the caller can still tell
        // where the notification came from.
        value.SetOriginator(sender);
        id = receivedId;
        return 0;
    }
}

}  // namespace VREX
