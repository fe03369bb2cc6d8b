// The client tree against the scripted peer: connecting, the version exchange, the request frame, time-outs and
// lost connections, code conversion and the notification socket.

#include "legacy/resourcetree/CClientResourceTree.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResource.h"
#include "legacy/resourcetree/ResNotify.h"
#include "tests/legacy/resourcetree/ClientTestSupport.h"
#include "tests/legacy/resourcetree/TransportTestPeers.h"

namespace VREX {
namespace {

using namespace clienttest;
using testing_peers::FreeUdpPort;
using testing_peers::SendDatagram;
using V = CResourceValue;

// Reduces the recorded requests to their code bytes in the order recorded, so that one comparison
// checks which requests went out, how many and in what sequence.
std::vector<unsigned char> Codes(const std::vector<PeerRequest>& requests) {
    std::vector<unsigned char> codes;
    for (const auto& request : requests) {
        codes.push_back(request.code());
    }
    return codes;
}

// With a kept connection, Init opens the session (0xC0) and exchanges the version (0xF0), each
// Ping is a read of code 0x01, and the tree's destructor ends the session with 0xC2. The inner
// scope destroys the tree while the peer still listens, so the closing request can be checked too.
TEST(ClientResourceTree, KeptConnectionHoldsOneSessionAtTheServersVersion) {
    ScriptedResourcePeer peer;
    peer.Answer(0x01, PeerAction::Reply({0x02, 2, 0, 0, 0, 0}));
    {
        CClientResourceTree tree;
        ASSERT_EQ(tree.SetTimeout(kTestTimeoutMs), 0u);
        ASSERT_EQ(tree.Init("127.0.0.1", peer.port(), true), 0u);
        EXPECT_EQ(tree.GetVersion(), 12);
        EXPECT_EQ(tree.GetProtocol(), ResCommType::KIND_TCP);
        EXPECT_EQ(tree.Ping(), 0u);
        EXPECT_EQ(tree.Ping(), 0u);
        // The client may step down from the server's version but not above it: 13 is refused
        // against 12, while 11 is taken and reported from then on.
        EXPECT_EQ(tree.SetVersion(13), ERR_UNSUPPORTED);
        EXPECT_EQ(tree.SetVersion(11), 0u);
        EXPECT_EQ(tree.GetVersion(), 11);
    }
    // The peer records on its own side of the connection, so the closing request may arrive a
    // little after the destructor has returned. Reading the list without this wait could miss the
    // last code.
    ASSERT_TRUE(peer.WaitForCount(0xC2, 1));
    const auto requests = peer.Requests();
    EXPECT_EQ(Codes(requests), (std::vector<unsigned char>{0xC0, 0xF0, 0x01, 0x01, 0xC2}));
    EXPECT_EQ(peer.Connections(), 1u);
    // The session and version requests go out before the version is known: 8-byte headers.
    EXPECT_EQ(requests[1].frame.size(), 9u);
    // Index 2 is the first Ping, sent once the version is known; its frame carries an item count.
    EXPECT_EQ(requests[2].itemCount, 2);
}

// No session is opened or ended here, so 0xC0 and 0xC2 are absent. The three connections are one
// for the version request in Init and one for each Ping.
TEST(ClientResourceTree, WithoutKeptConnectionEveryRequestConnectsForItself) {
    ScriptedResourcePeer peer;
    peer.Answer(0x01, PeerAction::Reply({0x02, 2, 0, 0, 0, 0}));
    CClientResourceTree tree;
    tree.SetTimeout(kTestTimeoutMs);
    ASSERT_EQ(tree.Init("127.0.0.1", peer.port(), false), 0u);
    EXPECT_EQ(tree.Ping(), 0u);
    EXPECT_EQ(tree.Ping(), 0u);
    EXPECT_EQ(Codes(peer.Requests()), (std::vector<unsigned char>{0xF0, 0x01, 0x01}));
    EXPECT_EQ(peer.Connections(), 3u);
    // A second Init keeps the first server.
    ScriptedResourcePeer other;
    // The call succeeds but ignores the new port: the other peer sees no connection, while the
    // first peer's count rises from 3 to 4.
    EXPECT_EQ(tree.Init("127.0.0.1", other.port(), false), 0u);
    EXPECT_EQ(other.Connections(), 0u);
    EXPECT_EQ(peer.Connections(), 4u);
}

// Tells two states apart. A tree without Init answers ERR_UNINITIALIZED, whereas a tree whose Init
// could not connect counts as initialized and reports the missing connection instead.
TEST(ClientResourceTree, FailuresBeforeAndOutsideAConnection) {
    CClientResourceTree fresh;
    EXPECT_EQ(fresh.SetTimeout(3000), 0u);  // stored only
    EXPECT_EQ(fresh.Ping(), ERR_UNINITIALIZED);
    EXPECT_EQ(fresh.Reinit(nullptr, 0, true), ERR_UNINITIALIZED);
    CResource* node = nullptr;
    EXPECT_EQ(fresh.OpenResource(CResourcePath(".a"), &node, nullptr), ERR_UNINITIALIZED);

    CClientResourceTree refused;
    EXPECT_NE(refused.Init("127.0.0.1", testing_peers::ClosedPort(), true), 0u);
    // Kept connected but never connected: requests report the missing connection.
    EXPECT_EQ(refused.Ping(), ERR_NOHANDLE);
    EXPECT_EQ(refused.DumpInternalSocketStructure(nullptr, 0), ERR_UNSUPPORTED);
    EXPECT_EQ(refused.SetOptimizedLocalAccess(true), ERR_UNSUPPORTED);
}

// The peer stays silent on reads alone, so Init still completes under the same 200 ms limit and
// the time-out falls on the Ping. The bound of ten seconds is a hang guard, not a measure of
// precision.
TEST(ClientResourceTree, SilentServerTimesOut) {
    ScriptedResourcePeer peer;
    peer.Answer(0x01, PeerAction::Silent());
    CClientResourceTree tree;
    tree.SetTimeout(200);
    ASSERT_EQ(tree.Init("127.0.0.1", peer.port(), true), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tree.Ping(), ERR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A server that goes away makes the heartbeat fail, and Reinit connects again.
TEST(ClientResourceTree, LostConnectionFailsUntilReinit) {
    ScriptedResourcePeer peer;
    // The one-time answer is used up by the first Ping; the lasting reply below then serves the
    // Ping that follows Reinit.
    peer.AnswerOnce(0x01, PeerAction::Close());
    peer.Answer(0x01, PeerAction::Reply({0x02, 2, 0, 0, 0, 0}));
    CClientResourceTree tree;
    tree.SetTimeout(kTestTimeoutMs);
    ASSERT_EQ(tree.Init("127.0.0.1", peer.port(), true), 0u);
    EXPECT_EQ(tree.Ping(), ERR_CANT_READ_SOCKET);
    EXPECT_NE(tree.Ping(), 0u);
    // A null host and port 0 mean the server given to Init. The peer's final count of 2, one for
    // Init and one for Reinit, also shows that the failed second Ping did not reconnect by itself.
    EXPECT_EQ(tree.Reinit(nullptr, 0, true), 0u);
    EXPECT_EQ(tree.GetVersion(), 12);
    EXPECT_EQ(tree.Ping(), 0u);
    EXPECT_EQ(peer.Connections(), 2u);
}

// A null certificate and key select a connection through OpenSSL's BIO layer without TLS, so the
// plain scripted peer can answer it. The protocol then reads KIND_BIO rather than KIND_TCP.
TEST(ClientResourceTree, PlainOpenSslConnectionCarriesTheProtocol) {
    ScriptedResourcePeer peer;
    peer.Answer(0x01, PeerAction::Reply({0x02, 2, 0, 0, 0, 0}));
    peer.Answer(0xD0, PeerAction::Reply({0xFF, 0xAB}));
    CClientResourceTree tree;
    tree.SetTimeout(kTestTimeoutMs);
    ASSERT_EQ(tree.Init("127.0.0.1", peer.port(), nullptr, nullptr, "", false, true), 0u);
    EXPECT_EQ(tree.GetProtocol(), ResCommType::KIND_BIO);
    EXPECT_EQ(tree.Ping(), 0u);
    // The scripted reply is 0xFF followed by an error code. 0xAB becomes ERR_PERMISSION in the
    // conversion table tested further down.
    EXPECT_EQ(tree.Authenticate("admin", "wrong"), ERR_PERMISSION);
    const auto reads = peer.Requests(0x01);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(reads[0].hasAddress);
    EXPECT_EQ(reads[0].address, wiretest::Ipv4("127.0.0.1"));
}

// Requests of several threads share one connection and its buffers one at a time.
TEST(ClientResourceTree, RequestsOfManyThreadsRunOneAtATime) {
    ScriptedResourcePeer peer;
    // The path starts after the code byte and ends at its NUL. Skipping ".n" leaves the number,
    // which goes back in the last two bytes, high byte first: 324 becomes 0x01, 0x44. Two bytes
    // are needed because the largest number used is 3 * 100 + 24.
    peer.Answer(0x01, [](const PeerRequest& request) {
        // Each read is answered with the number in its path, so that a mixed-up reply shows.
        const std::string path(reinterpret_cast<const char*>(request.request.data() + 1));
        const int number = std::stoi(path.substr(2));
        return PeerAction::Reply(B({0x02, 2, 0, 0, (number >> 8) & 0xFF, number & 0xFF}));
    });
    peer.Answer(0x41, PeerAction::Reply(Attr{}.Section()));
    peer.Answer(0x45, PeerAction::Reply({0xFF, 0xA1}));
    CClientResourceTree tree;
    tree.SetTimeout(kTestTimeoutMs);
    ASSERT_EQ(tree.Init("127.0.0.1", peer.port(), true), 0u);
    tree.SetVersion(1);  // opening reads attributes, Get reads the plain value
    std::vector<std::thread> threads;
    // Workers count their failures instead of asserting, and the main thread checks the sum after
    // the joins. The counter is atomic because four threads may raise it at once.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // The thread index is captured by value, since the loop changes t while earlier threads
        // still run. Everything else is shared by reference and outlives the threads because of
        // the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const int number = t * 100 + i;
                CResource* node = nullptr;
                const std::string path = ".n" + std::to_string(number);
                if (tree.OpenResource(CResourcePath(path.c_str()), &node, nullptr) != 0) {
                    ++wrong;
                    continue;
                }
                V value;
                if (node->Get(value, nullptr) != 0 || value.GetInt() != number) {
                    ++wrong;
                }
                node->Close();
            }
        });
    }
    // Joining comes before the counter is read and before the tree goes out of scope; destroying a
    // thread that is still joinable would also end the process.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(peer.Connections(), 1u);
}

// Three groups meet in one function: codes from 0xA0 up, which arrive in error replies, the
// negative codes -101 to -106, and values outside the table, which pass through with their bits
// unchanged. So -32 comes out as 0xFFFFFFE0, and 0 stays success.
TEST(ClientResourceTree, ConvertErrcodeFollowsItsTable) {
    const std::pair<int, unsigned int> rows[] = {
        {0xA0, ERR_RES_NOT_IN_TREE}, {0xA1, ERR_UNSUPPORTED},     {0xA4, ERR_UNSUPPORTED},
        {0xA5, 0xAB01000Au},         {0xA6, 0xAB010008u},         {0xA7, ERR_BAD_DATA},
        {0xA8, ERR_RES_WRONG_TYPE},  {0xA9, ERR_BAD_DATA},        {0xAA, ERR_PERMISSION},
        {0xAB, ERR_PERMISSION},      {0xAC, ERR_NOHANDLE},        {0xAD, ERR_RES_NOT_UNIQUE},
        {0xAE, ERR_OUT_OF_MEMORY},   {-101, ERR_UNINITIALIZED},   {-102, ERR_LOOKUP_FAILED},
        {-103, ERR_RES_WRONG_TYPE},  {-104, ERR_BAD_HEADER},      {-105, ERR_BAD_PARAMETER},
        {-106, ERR_TIMEOUT},         {0, 0},                      {-32, 0xFFFFFFE0u},
        {0x640C0000, 0x640C0000u},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CClientResourceTree::ConvertErrcode(row.first), row.second) << row.first;
    }
}

// A proxy still open when its tree goes is detached, answers without a server, and frees itself at its last Close.
TEST(ClientResourceTree, DestructionDetachesProxiesStillOpen) {
    ScriptedResourcePeer peer;
    peer.Answer(0x47, PeerAction::Reply({0x48}));
    auto tree = std::make_unique<CClientResourceTree>();
    tree->SetTimeout(kTestTimeoutMs);
    ASSERT_EQ(tree->Init("127.0.0.1", peer.port(), true), 0u);
    CResource* kept = nullptr;
    CResource* closed = nullptr;
    ASSERT_EQ(tree->OpenResource(CResourcePath(".a"), &kept, nullptr), 0u);
    ASSERT_EQ(tree->OpenResource(CResourcePath(".b"), &closed, nullptr), 0u);
    // This proxy is closed while the tree still exists, and its pointer is not used again. The
    // other one stays open across the reset, which is the case under test.
    closed->Close();
    tree.reset();
    V value;
    EXPECT_EQ(kept->GetTree(), nullptr);
    EXPECT_EQ(kept->Get(value, nullptr), ERR_RES_NOT_IN_TREE);
    EXPECT_EQ(kept->Close(), 0u);  // the last close frees it (checked by the leak sanitizer)
}

// A proxy its user made with the constructor is the user's: Close never frees it, with or without a tree.
TEST(ClientResourceTree, ProxiesMadeByTheirUserAreNeverFreedByClose) {
    // This proxy never joins a tree, so Open and Close do no more than move its count from 0 to 1
    // and back. A further Close finds nothing open and says so.
    CClientResource onStack(CResourcePath(".a"));
    EXPECT_EQ(onStack.Open(), 0u);
    EXPECT_EQ(onStack.Close(), 0u);
    EXPECT_EQ(onStack.GetClientOpenCount(), 0);
    EXPECT_EQ(onStack.Close(), ERR_ALREADY_CLOSED);

    ScriptedResourcePeer peer;
    CClientResourceTree tree;
    tree.SetTimeout(kTestTimeoutMs);
    ASSERT_EQ(tree.Init("127.0.0.1", peer.port(), true), 0u);
    auto owned = std::make_unique<CClientResource>(CResourcePath(".b"));
    // AddOpen counts as an open, and Remove detaches the proxy without undoing it. That is why the
    // Close below succeeds instead of returning ERR_ALREADY_CLOSED.
    ASSERT_EQ(tree.AddOpen(owned.get()), 0u);
    ASSERT_EQ(tree.Remove(owned.get()), 0u);  // detached
    EXPECT_EQ(owned->Close(), 0u);
    EXPECT_EQ(owned->GetClientOpenCount(), 0);  // still alive: freed by its unique_ptr
}

// Sets up a connected tree whose notification socket is already bound when a test body starts. The
// tests send datagrams before they wait, and a datagram sent to an unbound port would be lost.
class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer.Answer(0x47, PeerAction::Reply({0x48}));
        peer.Answer(0xA0, PeerAction::Reply({0xA1, 0}));
        peer.Answer(0xA2, PeerAction::Reply({0xA3, 0}));
        peer.Answer(0xA4, PeerAction::Reply({0xA5, 0}));
        tree.SetTimeout(kTestTimeoutMs);
        ASSERT_EQ(tree.Init("127.0.0.1", peer.port(), true), 0u);
        ASSERT_EQ(::pipe(wake), 0);
        port = FreeUdpPort();
        // A first wait woken at once binds the notification socket.
        Wake();
        unsigned int id = 0;
        V value;
        // A wait ended through the pipe returns 0 like a delivered notification; the id of all
        // ones tells the two apart.
        ASSERT_EQ(tree.WaitForNotify(port, id, value, wake[0]), 0u);
        ASSERT_EQ(id, 0xFFFFFFFFu);
        char byte = 0;
        // The wait leaves the byte in the pipe. It has to be read here, or the next wait would
        // return at once as woken.
        ASSERT_EQ(::read(wake[0], &byte, 1), 1);
    }
    void TearDown() override {
        ::close(wake[0]);
        ::close(wake[1]);
    }
    void Wake() { ASSERT_EQ(::write(wake[1], "w", 1), 1); }
    static Bytes Datagram(unsigned int id, int number) {
        return ResWire::EncodeNotification(ResWire::NotifyLayout::basic, 1, id, 0, V(number));
    }

    // The peer is declared before the tree and so destroyed after it, which leaves the tree a live
    // server for its closing request.
    ScriptedResourcePeer peer;
    CClientResourceTree tree;
    // TearDown also runs when SetUp stops early; closing -1 then merely fails with EBADF.
    int wake[2] = {-1, -1};
    unsigned short port = 0;
};

TEST_F(NotifyTest, OnlyTheServersDatagramsForHeldSubscriptionsArrive) {
    CResource* node = nullptr;
    ASSERT_EQ(tree.OpenResource(CResourcePath(".a.b"), &node, nullptr), 0u);
    ASSERT_EQ(node->AddSubscr(CResource::UDP_5MIN, 0, port, 42, 0, CResource::NOREPLY, 0, 0, nullptr), 0u);

    // The three unwanted datagrams go first, so a single wait has to drop them and carry on to the
    // fourth. The dropped count then proves that they were seen and not just overtaken.
    SendDatagram("127.0.0.2", port, Datagram(42, 1));  // another sender
    SendDatagram("127.0.0.1", port, Datagram(7, 2));   // an id this tree does not hold
    SendDatagram("127.0.0.1", port, Bytes{0, 0, 0, 1, 0});  // malformed
    SendDatagram("127.0.0.1", port, Datagram(42, 5));
    unsigned int id = 0;
    V value;
    ASSERT_EQ(tree.WaitForNotify(port, id, value, wake[0]), 0u);
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(value.GetInt(), 5);
    EXPECT_EQ(tree.GetDroppedNotifications(), 3u);

    // A tree-wide subscription's datagram carries its event bit; a removed subscription's id is dropped.
    ASSERT_EQ(tree.AddSubscr(0x4, CResource::UDP_5MIN, 0, port, 0, 0, nullptr), 0u);
    // From here id 42 is no longer held, so the datagram with value 6 raises the dropped count
    // from 3 to 4, and the wait returns the one for event bit 0x4.
    ASSERT_EQ(node->RemoveSubscr(CResource::UDP_5MIN, 0, port, 42, nullptr), 0u);
    SendDatagram("127.0.0.1", port, Datagram(42, 6));
    SendDatagram("127.0.0.1", port, Datagram(4, 7));
    ASSERT_EQ(tree.WaitForNotify(port, id, value, wake[0]), 0u);
    EXPECT_EQ(id, 4u);
    EXPECT_EQ(value.GetInt(), 7);
    EXPECT_EQ(tree.GetDroppedNotifications(), 4u);
    node->Close();
}

// A datagram of a type that datagrams do not carry (as one for a transparent node) arrives with
// its id and sender, and leaves the caller's value as it was.
TEST_F(NotifyTest, ADatagramOfAnotherTypeLeavesTheValueAsItWas) {
    CResource* node = nullptr;
    ASSERT_EQ(tree.OpenResource(CResourcePath(".a.b"), &node, nullptr), 0u);
    ASSERT_EQ(node->AddSubscr(CResource::UDP_5MIN, 0, port, 42, 0, CResource::NOREPLY, 0, 0, nullptr), 0u);
    V transparent;
    transparent.SetType(V::VALUE_TYPE_TRANSPARENT);
    SendDatagram("127.0.0.1", port, ResWire::EncodeNotification(ResWire::NotifyLayout::basic, 1, 42, 0, transparent));
    unsigned int id = 0;
    // Starts with recognisable text, so that an overwritten value or a changed type would show.
    V value("kept");
    ASSERT_EQ(tree.WaitForNotify(port, id, value, wake[0]), 0u);
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(value.Type(), V::VALUE_TYPE_ASCII);
    EXPECT_STREQ(value.GetAscii(), "kept");
    V::ORIGINATOR_T sender{};
    value.GetOriginator(sender);
    EXPECT_EQ(sender.address, htonl(INADDR_LOOPBACK));
    node->Close();
}

// The subscription names the first port, yet its datagram is accepted on the second: what counts
// is the held id and the sender, not the port named when subscribing.
TEST_F(NotifyTest, AnotherPortBindsANewSocket) {
    ASSERT_EQ(tree.AddSubscr(0x1, CResource::UDP, 0, port, 0, 0, nullptr), 0u);
    const unsigned short second = FreeUdpPort();
    // As in SetUp, a wait that is woken at once binds the socket for the new port before anything
    // is sent to it.
    Wake();
    unsigned int id = 0;
    V value;
    ASSERT_EQ(tree.WaitForNotify(second, id, value, wake[0]), 0u);
    ASSERT_EQ(id, 0xFFFFFFFFu);
    char byte = 0;
    ASSERT_EQ(::read(wake[0], &byte, 1), 1);
    SendDatagram("127.0.0.1", second, Datagram(1, 9));
    ASSERT_EQ(tree.WaitForNotify(second, id, value, wake[0]), 0u);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(value.GetInt(), 9);
}

}  // namespace
}  // namespace VREX
