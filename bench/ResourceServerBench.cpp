// The resource server on loopback, driven by the project's client:
// - ServerReadInt: one client reading one int32 node (a combined read in a session), against a
//   raw TCP round trip of the same request and reply byte counts to a thread that only reads
//   and writes bytes;
// - ConcurrentClients: 50 clients, each reading and writing its own node for two seconds; every
//   request must be answered (counters "failed" and "requests_per_s").
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/LoopbackResourceServer.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceTCPServerTask.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/supervisor/CSupervisor.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;

// No subscription bit, as nothing here subscribes. The server is started without a password
// argument and Connect does not log in, so the clients depend on the get and set bits for others.
constexpr unsigned kOpen = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OTHER_GET |
                           CResource::RES_ATTR_OTHER_SET;
// Sets both the number of load nodes and the number of client threads, so each client finds a node
// of its own.
constexpr int kClients = 50;
constexpr unsigned kClientTimeoutMs = 20000;

// A tree with ".camera.gain" and ".load.n<i>" served on a port the system picks.
class Server : public calvora_bench::LoopbackResourceServer {
public:
    Server()
        : LoopbackResourceServer("bench_ressrv", [](CServerResource* root) {
              // As in any entry here, the node is attached to its parent before it is opened and
              // filled, and closed at the end.
              auto* camera = new CServerResource("camera", CResource::RES_TYPE_ENTRY, kOpen);
              root->AddChild(camera, nullptr);
              camera->Open();
              camera->AddChild(new CServerResource("gain", CResourceValue(7), kOpen), nullptr);
              camera->Close();
              auto* load = new CServerResource("load", CResource::RES_TYPE_ENTRY, kOpen);
              root->AddChild(load, nullptr);
              load->Open();
              // Makes n0 to n49, each starting at 0; client i of ConcurrentClients opens
              // .load.n<i>.
              for (int i = 0; i < kClients; ++i) {
                  load->AddChild(new CServerResource(("n" + std::to_string(i)).c_str(), CResourceValue(0), kOpen),
                                 nullptr);
              }
              load->Close();
          }) {}
};

// The result of Init is not passed on; callers go by the status of OpenResource.
std::unique_ptr<VREX::CClientResourceTree> Connect(unsigned short port) {
    auto client = std::make_unique<VREX::CClientResourceTree>();
    client->SetTimeout(kClientTimeoutMs);
    client->Init("127.0.0.1", port, true);
    return client;
}

void ServerReadInt_ours(benchmark::State& state) {
    Server server;
    auto client = Connect(server.port);
    CResource* gain = nullptr;
    // Opened once and kept open, so the loop times the read alone, without open and close.
    const unsigned opened = client->OpenResource(CResourcePath(".camera.gain"), &gain, nullptr);
    if (opened != 0 || gain == nullptr) {
        state.SkipWithError(("open failed: " + std::to_string(opened)).c_str());
        return;
    }
    CResourceValue value;
    for (auto _ : state) {
        if (gain->Get(value, nullptr) != 0) {
            state.SkipWithError("read failed");
            // Leaves the loop instead of returning, so that the resource is still closed below.
            break;
        }
        benchmark::DoNotOptimize(value.GetInt());
    }
    // The resource came from the client, so it is closed before the client is destroyed; the
    // client in turn goes before the server.
    gain->Close();
    client.reset();
}
BENCHMARK(ServerReadInt_ours)->Name("ServerReadInt/ours")->UseRealTime();

// The bytes of one read of ".camera.gain" at protocol version 12: header and items (18), the
// request (0x0C, the path with its zero, the copy-type byte); the reply: header (8), the
// combined reply's head (8), attributes (41), the value (6) and "no limits" (2).
constexpr std::size_t kRequestBytes = 18 + 1 + 13 + 1;
// The sums are 33 bytes for the request and 65 for the reply. The 13 in the request is the 12
// characters of ".camera.gain" and its zero, so another path changes it.
constexpr std::size_t kReplyBytes = 8 + 8 + 41 + 6 + 2;

// TCP is a byte stream, and one recv may return less than was sent: of 33 bytes, 20 may come first
// and 13 in the next call. False means the peer closed the connection or recv failed, even if part
// of the data had arrived.
bool ReadAll(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::recv(fd, buffer + done, size - done, 0);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void ServerReadInt_anchor(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind lets the system pick one. getsockname then writes the chosen
    // port back into the same struct, which connect uses below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The listener is already listening when this thread starts, so the connect below succeeds
    // even if it comes before accept.
    std::thread peer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        // TCP_NODELAY is set on both ends, so that neither of these small messages is held back to
        // wait for an acknowledgement.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        unsigned char request[kRequestBytes];
        // Only the first byte is set, the rest are zero; neither side looks at the contents, only
        // the byte counts matter.
        unsigned char reply[kReplyBytes] = {0xFE};
        // Ends when the client closes its socket, as recv then returns 0.
        while (ReadAll(fd, request, sizeof request)) {
            ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    unsigned char request[kRequestBytes] = {0xFE};
    unsigned char reply[kReplyBytes];
    for (auto _ : state) {
        ::send(fd, request, sizeof request, MSG_NOSIGNAL);
        if (!ReadAll(fd, reply, sizeof reply)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    ::close(fd);
    // Has to follow the close of fd: with the connection still open, the peer would stay in recv
    // and the join would not return.
    peer.join();
    ::close(listener);
}
BENCHMARK(ServerReadInt_anchor)->Name("ServerReadInt/anchor")->UseRealTime();

void ConcurrentClients(benchmark::State& state) {
    Server server;
    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    for (auto _ : state) {
        std::vector<std::thread> clients;
        // One deadline for all threads, taken before the first is started, so connecting and
        // opening come out of the same two seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (int i = 0; i < kClients; ++i) {
            // The index is captured by value, as the loop changes it while the threads run.
            clients.emplace_back([&, i] {
                auto client = Connect(server.port);
                CResource* node = nullptr;
                if (client->OpenResource(CResourcePath(("." "load.n" + std::to_string(i)).c_str()), &node, nullptr) != 0) {
                    // A client that cannot open its node counts as one failure and sends nothing
                    // more.
                    failed.fetch_add(1);
                    return;
                }
                CResourceValue value;
                // The clock is checked before each request, so one already under way at the
                // deadline is still finished and counted. Even n write and odd n read: 0 is
                // written, then read, then 2 is written.
                for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
                    const unsigned status = n % 2 == 0 ? node->Set(CResourceValue(n), CResource::RES_WAIT_NONE, 0, nullptr)
                                                       : node->Get(value, nullptr);
                    (status == 0 ? answered : failed).fetch_add(1);
                }
                node->Close();
            });
        }
        for (std::thread& client : clients) {
            client.join();
        }
    }
    // The library divides the count by the elapsed time, which is wall time because of
    // UseRealTime. It includes thread start, connecting and joining.
    state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(answered.load()), benchmark::Counter::kIsRate);
    state.counters["answered"] = static_cast<double>(answered.load());
    state.counters["failed"] = static_cast<double>(failed.load());
    // The joins above have ended all the clients, so the totals are final here. A single failure
    // is enough to mark the run as an error.
    if (failed.load() != 0) {
        state.SkipWithError("requests were refused or not answered");
    }
}
// One iteration already lasts two seconds, so the count is fixed at one instead of being left to
// the library to choose.
BENCHMARK(ConcurrentClients)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
