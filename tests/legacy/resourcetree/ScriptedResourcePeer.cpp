/*
 * Plays the server end of the resource protocol on a loopback TCP socket, answering from a script
 * that a test can change while connections are open. One acceptor thread takes connections and
 * starts a serving thread for each; that thread reads a frame, records it, picks an action and
 * carries it out until the connection ends. The scripts, the recorded requests and the connection
 * list are shared by these threads and the test's own, under one mutex. Destruction wakes the
 * blocked threads and joins them before the descriptors they use are closed. Two separate helpers
 * send a UDP datagram and find a UDP port.
 */
#include "tests/legacy/resourcetree/ScriptedResourcePeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResRequests.h"
#include "tests/support/Eventually.h"

namespace VREX {
namespace testing_peers {

namespace {

// A stream may deliver fewer bytes than asked for, so the loop goes on until size is reached. A
// size of 0 succeeds without touching the socket, which lets a frame with an empty body through.
// End of stream gives false even when part of the data has arrived.
bool ReadAll(int fd, unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::recv(fd, data + done, size - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// MSG_NOSIGNAL turns a write to a connection the client has closed into an error return; otherwise
// SIGPIPE would end the test process. The caller is not told of a failure.
void WriteAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return;
        }
        done += static_cast<std::size_t>(sent);
    }
}

}  // namespace

// A frame whose body did not decode has neither a request nor a batch, so it is scripted and
// counted under code 0.
unsigned char PeerRequest::code() const {
    if (!request.empty()) {
        return request[0];
    }
    return batch.empty() ? 0 : ScriptedResourcePeer::kBatch;
}

PeerAction PeerAction::Reply(Bytes body) { return {Kind::reply, std::move(body)}; }
PeerAction PeerAction::Raw(Bytes bytes) { return {Kind::raw, std::move(bytes)}; }
PeerAction PeerAction::Close() { return {Kind::close, {}}; }
PeerAction PeerAction::Silent() { return {Kind::silent, {}}; }

// Works on a copy, so the action it is called on can still be used without closing.
PeerAction PeerAction::AndClose() const {
    PeerAction action = *this;
    action.closeAfter = true;
    return action;
}

ScriptedResourcePeer::ScriptedResourcePeer(unsigned char version) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The zeroed address leaves the port 0, so the system picks one; getsockname reads it back
    // below.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 || ::pipe(m_stopPipe) != 0) {
        throw std::runtime_error("cannot start the scripted peer");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The standing answers are in place before the acceptor starts, so even the first connection
    // finds them. A test replaces one by calling Answer again with the same code.
    Answer(ResWire::kProtocolVersionRequest, PeerAction::Reply({0xF1, version}));
    Answer(ResWire::kOpenSession, PeerAction::Reply({0xC1}));
    Answer(ResWire::kCloseSession, PeerAction::Close());
    m_acceptor = std::thread([this] { acceptLoop(); });
}

ScriptedResourcePeer::~ScriptedResourcePeer() {
    std::vector<std::thread> servers;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Set under the lock together with the shutdowns: a connection accepted after this point
        // is closed by acceptLoop, not given a thread that nothing would wake.
        m_stopping = true;
        // shutdown wakes a thread blocked in recv but leaves the descriptor open, since serve
        // closes its own.
        for (int fd : m_connections) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    const char stop = 1;
    (void)!::write(m_stopPipe[1], &stop, 1);
    // Once the acceptor has ended, no thread can be added to m_servers, so the list taken below is
    // complete.
    m_acceptor.join();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        servers.swap(m_servers);
    }
    // Joined without the mutex, because serve takes it on its way out and would otherwise deadlock
    // with this loop.
    for (auto& server : servers) {
        server.join();
    }
    ::close(m_listener);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

void ScriptedResourcePeer::Answer(unsigned char code, PeerAction action) {
    Answer(code, [action](const PeerRequest&) { return action; });
}

void ScriptedResourcePeer::Answer(unsigned char code, Responder responder) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_standing[code] = std::move(responder);
}

void ScriptedResourcePeer::AnswerOnce(unsigned char code, PeerAction action) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_once[code].push_back(std::move(action));
}

std::vector<PeerRequest> ScriptedResourcePeer::Requests() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

std::vector<PeerRequest> ScriptedResourcePeer::Requests(unsigned char code) const {
    std::vector<PeerRequest> found;
    for (auto& request : Requests()) {
        if (request.code() == code) {
            found.push_back(request);
        }
    }
    return found;
}

std::size_t ScriptedResourcePeer::Count(unsigned char code) const { return Requests(code).size(); }

void ScriptedResourcePeer::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_requests.clear();
}

// Counts connections accepted since the start; one that closes is not subtracted.
unsigned int ScriptedResourcePeer::Connections() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_connectionCount;
}

// A request is recorded before it is answered, so true does not mean that the client has its reply
// yet.
bool ScriptedResourcePeer::WaitForCount(unsigned char code, std::size_t count) const {
    return quarn::testing::eventually([&] { return Count(code) >= count; });
}

void ScriptedResourcePeer::acceptLoop() {
    for (;;) {
        // The stop pipe is polled beside the listener so that the destructor can end a wait that
        // has no timeout.
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stopping) {
            ::close(connection);
            return;
        }
        m_connections.push_back(connection);
        const unsigned int number = ++m_connectionCount;
        m_servers.emplace_back([this, connection, number] { serve(connection, number); });
    }
}

// One-time answers go first, in order: with A and B queued and S standing, four requests get A, B,
// S, S.
PeerAction ScriptedResourcePeer::actionFor(const PeerRequest& request) {
    Responder responder;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto once = m_once.find(request.code());
        if (once != m_once.end() && !once->second.empty()) {
            PeerAction action = once->second.front();
            once->second.pop_front();
            return action;
        }
        auto standing = m_standing.find(request.code());
        if (standing != m_standing.end()) {
            responder = standing->second;
        }
    }
    if (!responder) {
        return PeerAction::Reply({ResWire::kErrorReplyCode, 0xA6});
    }
    // Called without the mutex, so a responder may itself call Requests, Count or Answer on this
    // peer.
    return responder(request);
}

void ScriptedResourcePeer::serve(int connection, unsigned int number) {
    for (;;) {
        PeerRequest request;
        request.connection = number;
        request.frame.resize(ResWire::kBaseHeaderSize);
        ResWire::FrameHeader header;
        // A connection that ends inside a frame, or a header that does not decode, ends the loop
        // with nothing recorded.
        if (!ReadAll(connection, request.frame.data(), request.frame.size()) ||
            ResWire::DecodeFrameHeader(request.frame.data(), request.frame.size(), header) != 0) {
            break;
        }
        request.frame.resize(ResWire::kBaseHeaderSize + header.bodyLength);
        if (!ReadAll(connection, request.frame.data() + ResWire::kBaseHeaderSize, header.bodyLength)) {
            break;
        }
        ResWire::RequestFrame frame;
        // A body that does not decode is still recorded and answered, with only its raw frame and
        // connection number filled in.
        if (ResWire::DecodeRequestBody(header, request.frame.data() + ResWire::kBaseHeaderSize, header.bodyLength,
                                       frame) == 0) {
            request.itemCount = header.itemCount;
            request.hasUser = frame.hasUser;
            request.userId = frame.userId;
            request.hasAddress = frame.hasAddress;
            request.address = frame.address;
            request.request.assign(frame.request.data, frame.request.data + frame.request.size);
            for (const auto& item : frame.batch) {
                request.batch.emplace_back(item.data, item.data + item.size);
            }
        }
        {
            // Recorded before the answer goes out, so a client that has its reply can count on
            // finding the request here.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_requests.push_back(request);
        }
        const PeerAction action = actionFor(request);
        if (action.kind == PeerAction::Kind::close) {
            break;
        }
        // A silent action matches neither branch: nothing is written and the loop waits for the
        // next frame.
        if (action.kind == PeerAction::Kind::reply) {
            WriteAll(connection, ResWire::EncodeReplyFrame(action.bytes));
        } else if (action.kind == PeerAction::Kind::raw) {
            WriteAll(connection, action.bytes);
        }
        if (action.closeAfter) {
            break;
        }
    }
    // Unlisting and closing share one lock. The system may reuse a closed descriptor number, and
    // the destructor must not shut down a stranger's socket through a stale entry.
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (*it == connection) {
            m_connections.erase(it);
            break;
        }
    }
    ::close(connection);
}

void SendDatagram(const char* from, unsigned short port, const Bytes& datagram) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    // The bind fixes the sender address the receiver will see, so it has to be one this machine
    // owns. A short send counts as a failure too.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target) !=
            static_cast<ssize_t>(datagram.size())) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot send the datagram");
    }
    ::close(fd);
}

// Binds to port 0, reads back the system's choice and closes the socket, so that the caller can
// bind that port itself.
unsigned short FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free UDP port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace testing_peers
}  // namespace VREX
