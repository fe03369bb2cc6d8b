#pragma once

// A scripted resource server on loopback for the client tests: it reads request frames as a server does, records
// each one, and answers from the replies a test gives it, byte for byte. Session, version and close requests have
// standing answers like a server's; an unknown request is answered 0xFF 0xA6.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "legacy/resourcetree/ResWireBytes.h"

namespace VREX {
namespace testing_peers {

using ResWire::Bytes;

// One request frame as the peer received it.
struct PeerRequest {
    Bytes frame;                 // header, items and request, as sent
    unsigned char itemCount = 0;
    bool hasUser = false;
    std::uint16_t userId = 0;
    bool hasAddress = false;
    std::uint32_t address = 0;   // network order
    Bytes request;               // the request proper, code first (empty in a batch)
    std::vector<Bytes> batch;    // the requests of the 0xF4 items
    unsigned int connection = 0; // which connection it came on, from 1

    // The request code, or 0xF4 for a batch.
    unsigned char code() const;
};

// What the peer does with a request.
struct PeerAction {
    enum class Kind { reply, raw, close, silent };
    Kind kind = Kind::reply;
    Bytes bytes;
    bool closeAfter = false;  // the connection is closed once the answer is sent

    // The same answer, then the connection closed.
    PeerAction AndClose() const;

    // The body in a reply frame.
    static PeerAction Reply(Bytes body);
    // Bytes sent as they are (for malformed frames).
    static PeerAction Raw(Bytes bytes);
    // The connection is closed without an answer.
    static PeerAction Close();
    // No answer; the connection stays open.
    static PeerAction Silent();
};

class ScriptedResourcePeer {
public:
    using Responder = std::function<PeerAction(const PeerRequest&)>;
    static constexpr unsigned char kBatch = 0xF4;

    explicit ScriptedResourcePeer(unsigned char version = 12);
    ~ScriptedResourcePeer();
    ScriptedResourcePeer(const ScriptedResourcePeer&) = delete;
    ScriptedResourcePeer& operator=(const ScriptedResourcePeer&) = delete;

    unsigned short port() const { return m_port; }

    // The standing answer to requests with this code (kBatch: batches).
    void Answer(unsigned char code, PeerAction action);
    void Answer(unsigned char code, Responder responder);
    // An answer used once, before the standing one; several are used in order.
    void AnswerOnce(unsigned char code, PeerAction action);

    std::vector<PeerRequest> Requests() const;
    std::vector<PeerRequest> Requests(unsigned char code) const;
    std::size_t Count(unsigned char code) const;
    void ClearRequests();
    unsigned int Connections() const;
    // Waits until count requests with the code have arrived; false after the deadline.
    bool WaitForCount(unsigned char code, std::size_t count) const;

private:
    void acceptLoop();
    void serve(int connection, unsigned int number);
    PeerAction actionFor(const PeerRequest& request);

    int m_listener = -1;
    int m_stopPipe[2] = {-1, -1};
    unsigned short m_port = 0;
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    std::map<unsigned char, Responder> m_standing;             // guarded by m_mutex
    std::map<unsigned char, std::deque<PeerAction>> m_once;    // guarded by m_mutex
    std::vector<PeerRequest> m_requests;                       // guarded by m_mutex
    std::vector<int> m_connections;                            // guarded by m_mutex
    std::vector<std::thread> m_servers;                        // guarded by m_mutex
    unsigned int m_connectionCount = 0;                        // guarded by m_mutex
    bool m_stopping = false;                                   // guarded by m_mutex
};

// Sends one UDP datagram from the local address `from` (port chosen by the system) to 127.0.0.1:port.
void SendDatagram(const char* from, unsigned short port, const Bytes& datagram);
// A UDP port on loopback that is free at the time of the call.
unsigned short FreeUdpPort();

}  // namespace testing_peers
}  // namespace VREX
