#pragma once
// Puts a local resource tree on the network: a listener task accepts TCP connections, and each
// connection is served by a task of its own ("tcpserver_<n>"), registered with the supervisor.
// A connection carries one request and is closed after its reply, unless its first request
// opens a session (0xC0): then it serves requests until the peer closes it, sends 0xC2, or
// stays silent for longer than the idle time-out.
//
// Identity. Every request runs for the connection's identity: the socket's real peer address
// and the user the connection has authenticated as (request 0xD0), else the unprivileged
// listener user (2, group 4); a client on 127.0.0.1 gets ResServerSettings::loopbackUid/Gid.
// The user and address items of a request never change it. A login counts for its connection
// only, until 300 s after it was made (a new login of the same account renews it; a login as
// another account replaces it), and ends at once when its account is removed from the user
// table, also when the account's slot is given to another account, and when its connection
// closes: the connection then has the rights of one that never logged in. What the client
// subscribed to over datagrams under a login ends with that login.
//
// Use (the supervisor does this at start-up):
//
//     auto* server = new CResourceTCPServerTask();
//     server->Init(name, 0, 0, 0);                  // takes the supervisor's local tree
//     server->SetSettings(settings);                // before Start
//     CSupervisor().AddTask(server, CLibContainer::INITED);
//     unsigned long long args[4] = {0, port};       // mode 0: listener; 0 means 22136, 0xFFFF any
//     CSupervisor().Start(name, args);
//     ...
//     server->Shutdown();                           // closes every connection; the task then ends
//
// Once started a task belongs to its thread, which destroys it when its body has ended.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/resourcetree/CResourceServerTask.h"

namespace VREX {

namespace detail {
class PeerLogin;
class ServerConnections;
}

class CResourceTCPServerTask : public CResourceServerTask {
public:
    // Who has authenticated on this task's connection, and as whom.
    struct HOST_ENTRY_T {
        std::uint32_t address;  // IPv4, network byte order
        std::int64_t expiry;    // seconds of GetMonotonicTime(); live while after now
        std::uint16_t uid;
        std::uint16_t gid;
        // The login and the account it proved, shared with what the client subscribed to under
        // it; entry 0 and free entries: none.
        std::shared_ptr<detail::PeerLogin> login;
    };
    static constexpr unsigned kHostEntries = 10;
    // How long a login lasts after it was made, in seconds.
    static constexpr std::int64_t kLoginSeconds = 300;

    static constexpr unsigned short kDefaultPort = 22136;
    static constexpr unsigned short kAnyPortParameter = 0xFFFF;
    // Modes of the start parameters (word 0).
    static constexpr unsigned long long kModeListener = 0;  // word 1: port in its low 16 bits
    static constexpr unsigned long long kModeSession = 1;   // word 1: socket, word 2: peer address
    static constexpr unsigned long long kModeConnection = 2;  // as kModeSession, before any request
    // ManageCommand: the connection became a session.
    static constexpr long kSessionOpened = 0x7FFFFFFF;
    static constexpr unsigned kErrNoLocalTree = 0xA0010000u;
    static constexpr std::size_t kRequestBufferSize = 2048;

    // Numbers the connection tasks; used by the listener thread only.
    static std::atomic<unsigned> mulForkCounter;

    CResourceTCPServerTask();
    ~CResourceTCPServerTask() override;

    // The container's Init, the tree (one set with SetTree beforehand, else the supervisor's local
    // tree; none: 0xA0010000), the buffers, the host table and the wake-up descriptor.
    unsigned Init(char* name, unsigned prio, unsigned param, unsigned flags) override;
    unsigned Unload() override;
    // A running task ends: the listener stops accepting, closes every connection it handed out
    // and waits for their tasks; a connection task closes its connection. The task must not be
    // used after this call. A stopped or never started task: the container's Shutdown.
    unsigned Shutdown() override;
    // True on a thread that serves a network connection (a connection task's thread): a change
    // made there comes from a client over the network.
    static bool ServingNetworkPeer();
    // The local port of the task's socket; 0 when it has none.
    unsigned short GetPort() override;
    unsigned taskbody(unsigned long long* params) override;

    unsigned ManageConnection(int listenSocket);
    long ManageCommand(int socket, unsigned int peerAddress);
    // Sets the thread's ids and the requests' login (SetLogin) from the connection's live login
    // whose account still exists, else the ids of a connection that never logged in (the
    // loopback identity of the settings for 127.0.0.1, the listener's otherwise) and no login;
    // ERR_OK only for a live login. A login found ended is ended for good.
    unsigned CheckHostAuth(unsigned int address);
    unsigned AuthHost(unsigned char* request, unsigned int length, unsigned int address);
    // Logs the connection in as the account slot `user` holds now.
    unsigned AddToHostAuth(unsigned int address, unsigned short user, unsigned short group);
    unsigned OpenSession(unsigned char* request, unsigned int length, int socket, unsigned int address);
    int CloseSession(unsigned char* request, unsigned int length, int socket, unsigned int address);

    // The connections of a listener (for the listener's own connection tasks).
    const std::shared_ptr<detail::ServerConnections>& Connections() const { return mConnections; }

private:
    friend struct CResourceTCPServerTaskTestAccess;

    // The login of this connection's address: renews a live one of the same account, else
    // ends and replaces a live one (the latest login counts), else takes an expired entry;
    // ERR_NOHANDLE when none is free.
    unsigned AddLogin(unsigned int address, unsigned short user, unsigned short group, unsigned long long account);
    // Ends every login of the connection (it closes) and empties their entries.
    void EndLogins();
    unsigned ListenerBody(unsigned short portParameter);
    void ServeConnection(int socket, unsigned int peerAddress, bool session);
    // Hands an accepted connection to a task of its own; false when none could be started.
    bool StartConnectionTask(int socket, unsigned int peerAddress);
    // Reads exactly size bytes of the current request frame: before the frame's first byte the
    // connection may be silent for the idle time-out; from that byte on, the whole frame (header
    // and body) must arrive within it (logged when it does not). size, 0 when the peer closed,
    // went silent, ran out of time or the task is woken to end, -1 on a failure.
    long ReadExactly(int socket, unsigned char* buffer, std::size_t size);
    // Starts the current frame's clock at its first byte.
    void StartFrameClock();
    // How long a wait for the current frame's next bytes may last (poll's milliseconds; -1
    // without a time-out).
    int WaitLimitMs() const;
    bool SendAll(int socket, const unsigned char* data, std::size_t size);
    bool SendReply(int socket);
    bool WakeRequested();
    // The listener's pause before it tries a socket again: false when the task is to end.
    bool PauseBeforeRetry();

    std::vector<HOST_ENTRY_T> mHosts;
    unsigned long long mMode = kModeListener;
    std::vector<unsigned char> mRequest;   // the request buffer
    std::vector<unsigned char> mInbox;     // bytes received ahead of the current read
    std::size_t mInboxStart = 0;
    std::size_t mInboxEnd = 0;
    std::atomic<int> mSocket{-1};
    int mWakeFd = -1;                      // eventfd: written to end the task
    bool mSession = false;
    bool mFrameStarted = false;                           // a byte of the current frame has come
    std::chrono::steady_clock::time_point mFrameDeadline;  // by when all of it must have come
    std::shared_ptr<detail::ServerConnections> mConnections;
};

}  // namespace VREX
