#pragma once

// The queue server: a task that offers the message-queue driver of this process over TCP.
//
// Started with the arguments {0, port} it listens (port 0: 24577; 0xFFFF: any free port) on
// the listening address, the loopback address unless the application sets another, and
// makes one connection task "fmqserv_<n>" per accepted client, started with {1, socket}.
// A connection task serves one request after the other: the 568-byte request record, then
// the 4-byte status and exactly the requested output length, then the client's 4-byte
// acknowledgement. A request whose data or output length exceeds 512 bytes is answered with
// status 0x64070001 (and no output when the output length is the fault); the connection goes
// on. The code 0xFFFFFFFF ends it. A query never carries a queue's key to the client.
//
// Network clients create queues within limits, so that they can never take the slots (or the
// memory) that the application's own queues need: one connection's creations may hold at
// most kDefaultQueuesPerConnection queues at once and the creations of all connections
// kDefaultQueuesOfAllConnections (SetRemoteQueueLimits changes both); a create beyond them is
// answered with 0x20000001, as for a full table. Queues stay when their connection closes: the
// application (which alone learns their keys) may use or delete them.
//
// Shutdown() shuts the task's socket down, which ends its body; the task's own thread closes
// the socket, so the number can never be reused under a running accept or receive.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "legacy/platform/FMQDriver.h"
#include "legacy/supervisor/CTaskContainer.h"

namespace VREX {

class CFMQServerTask : public CTaskContainer {
public:
    static constexpr unsigned kDefaultPort = 24577;
    // Port argument of the listening mode: any free port.
    static constexpr unsigned kAnyFreePort = 0xFFFF;
    static constexpr unsigned long long kModeListen = 0;
    static constexpr unsigned long long kModeConnection = 1;
    // Default limits on the queues that network clients create (each at most 1 MiB).
    static constexpr unsigned kDefaultQueuesPerConnection = 16;
    static constexpr unsigned kDefaultQueuesOfAllConnections = 64;
    // The most that all connections may be allowed: half the table stays the application's.
    static constexpr unsigned kMostQueuesOfAllConnections = kFMQMaxQueues / 2;

    CFMQServerTask();
    // Closes the socket if the body did not.
    ~CFMQServerTask() override;

    using CTaskContainer::Init;
    // Returns 0.
    unsigned Unload() override;
    // Forgets the socket (unless the task was started), then the base Init.
    unsigned Init(char* name, unsigned prio, unsigned param, unsigned flags) override;
    // Shuts the socket down both ways (ending the body), then the base Shutdown.
    unsigned Shutdown() override;
    // The port the socket is bound to; 0 while it has none.
    unsigned short GetPort() override;
    unsigned taskbody(unsigned long long* args) override;

    // The IPv4 address to listen on, as dotted text ("0.0.0.0" for all addresses); the
    // loopback address by default. Takes effect at the next start. 0x64070001 for bad text.
    unsigned SetListenAddress(const char* address);
    // The limits on the queues that network clients create: per connection and for all
    // connections together. Connections accepted afterwards (and a connection task's own
    // requests) follow them. 0x64070001 when the share of one connection exceeds the total or
    // the total exceeds kMostQueuesOfAllConnections.
    unsigned SetRemoteQueueLimits(unsigned perConnection, unsigned ofAllConnections);

    // Accepts connections on the listening socket until accept fails; returns 0x640D0000.
    unsigned ManageConnection(int socket);
    // Serves one request: 1 to go on, -1 when the connection ends or fails.
    int ManageCommand(int socket);
    // Receives until `length` bytes arrived, the peer closed or an error; returns the last
    // receive's result.
    int sockrecv(int socket, char* buffer, int length);

    // Connection tasks made so far (names their tasks).
    static std::atomic<unsigned> mulForkCounter;

private:
    unsigned listenAndServe(unsigned port);
    void serveConnection(int socket);
    // Makes `socket` the task's, unless a shutdown came first (then false).
    bool adoptSocket(int socket);
    // Forgets and closes the task's socket.
    void closeSocket();

    std::mutex mSocketMutex;
    int mSocket = -1;                  // guarded by mSocketMutex
    bool mShutdownRequested = false;   // guarded by mSocketMutex
    std::atomic<std::uint32_t> mListenAddress;  // network byte order
    std::atomic<unsigned> mQueuesPerConnection{kDefaultQueuesPerConnection};
    std::atomic<unsigned> mQueuesOfAllConnections{kDefaultQueuesOfAllConnections};
    // Tells this task's creations from those of other connections; never 0.
    const std::uint32_t mConnectionNumber;
};

}  // namespace VREX
