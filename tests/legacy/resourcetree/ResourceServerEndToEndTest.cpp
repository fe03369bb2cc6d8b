// The project's client against the project's server on loopback, and hand-made frames where the
// client would not send them: sessions, authentication, reads, writes, batches, instances,
// UDP notifications, the forms refused from the network, and a server that stays responsive
// to everyone while one client misbehaves.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResource.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "legacy/resourcetree/ResCInterface.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/detail/PeerLogin.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"
#include "tests/legacy/resourcetree/ScriptedResourcePeer.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SysLogCapture.h"

// A server task answers its port as a 16-bit number.
static_assert(std::is_same_v<decltype(std::declval<VREX::CResourceTCPServerTask&>().GetPort()), unsigned short>);

namespace {

using VREX::CClientResourceTree;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::ResWire::Bytes;
using VREX::ResWire::ByteWriter;
using servertest::kOpenAttr;
using servertest::kRootPassword;
using servertest::LoopbackServer;
using servertest::RawConnection;

constexpr unsigned kEndToEndTimeoutMs = 20000;

class EndToEnd : public ::testing::Test {
protected:
    explicit EndToEnd(const VREX::ResServerSettings& settings = {}) : server(settings) {
        auto& t = server.tree;
        camera = t.Entry(t.root(), "camera", kOpenAttr | CResource::RES_ATTR_OTHER_CREATE |
                                                 CResource::RES_ATTR_OTHER_DELETE);
        t.Value(camera, "gain", CResourceValue(7), kOpenAttr);
        t.Value(camera, "level", CResourceValue(2.5), kOpenAttr);
        t.Value(camera, "label", CResourceValue("front"), kOpenAttr);
        t.Value(camera, "secret", CResourceValue(41), CResource::RES_ATTR_ADD_DEFAULTS);  // root only
    }

    std::unique_ptr<CClientResourceTree> Connect(bool keepConnected = true) {
        auto client = std::make_unique<CClientResourceTree>();
        client->SetTimeout(kEndToEndTimeoutMs);
        EXPECT_EQ(client->Init("127.0.0.1", server.port(), keepConnected), 0u);
        return client;
    }
    int ServerInt(const char* path) {
        CResource* node = nullptr;
        EXPECT_EQ(server.tree.tree.OpenResource(path, &node, nullptr), 0u);
        CResourceValue value;
        node->Get(value, nullptr);
        node->Close();
        return value.GetInt();
    }
    void ServerSet(const char* path, const CResourceValue& value) {
        CResource* node = nullptr;
        ASSERT_EQ(server.tree.tree.OpenResource(path, &node, nullptr), 0u);
        EXPECT_EQ(node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr), 0u);
        node->Close();
    }

    LoopbackServer server;
    CServerResource* camera = nullptr;
};

// A request proper (code first) as bytes.
Bytes Request(std::initializer_list<unsigned> head, const std::string& text = {}, bool zero = true) {
    Bytes bytes;
    for (unsigned b : head) {
        bytes.push_back(static_cast<unsigned char>(b));
    }
    bytes.insert(bytes.end(), text.begin(), text.end());
    if (zero && !text.empty()) {
        bytes.push_back(0);
    }
    return bytes;
}

TEST_F(EndToEnd, ClientReadsWritesAndAuthenticatesForItsOwnSession) {
    auto client = Connect();
    EXPECT_EQ(client->GetVersion(), 12);
    CResource* gain = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera.gain"), &gain, nullptr), 0u);
    CResourceValue value;
    ASSERT_EQ(gain->Get(value, nullptr), 0u);
    EXPECT_EQ(value.GetInt(), 7);
    EXPECT_EQ(gain->Set(CResourceValue(9), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    EXPECT_EQ(ServerInt(".camera.gain"), 9);
    EXPECT_EQ(gain->Set(CResourceValue(1.0), CResource::RES_WAIT_NONE, 0, nullptr), ERR_RES_WRONG_TYPE);
    gain->Close();

    // Not authenticated, loopback is no one special. A refused plain read reaches the client as
    // 0xA1, "unsupported".
    CResource* secret = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera.secret"), &secret, nullptr), 0u);
    EXPECT_EQ(secret->Get(value, nullptr), ERR_UNSUPPORTED);
    {
        // A refused login is answered, not logged: the name a client sends never reaches the log.
        quarn::testing::SysLogCapture log;
        EXPECT_EQ(client->Authenticate("root", "wrong"), ERR_PERMISSION);
        EXPECT_EQ(client->Authenticate("nobody", kRootPassword), ERR_PERMISSION);
        EXPECT_EQ(log.count("nobody"), 0);
        EXPECT_EQ(log.count("root"), 0);
    }
    EXPECT_EQ(secret->Get(value, nullptr), ERR_UNSUPPORTED);
    EXPECT_EQ(client->Authenticate("root", kRootPassword), 0u);
    ASSERT_EQ(secret->Get(value, nullptr), 0u);
    EXPECT_EQ(value.GetInt(), 41);
    secret->Close();

    // Another connection from the same address has not authenticated.
    auto other = Connect();
    CResource* otherSecret = nullptr;
    ASSERT_EQ(other->OpenResource(CResourcePath(".camera.secret"), &otherSecret, nullptr), 0u);
    EXPECT_EQ(otherSecret->Get(value, nullptr), ERR_UNSUPPORTED);
    otherSecret->Close();
}

// A login is bound to its account: once the account is removed, its connection has the rights of
// one that never logged in, also when the next account added takes the same slot (and user id).
TEST_F(EndToEnd, ALoginEndsWithItsAccountAndNeverPassesToTheAccountGivenItsSlot) {
    unsigned short alice = 0;
    unsigned short aliceGroup = 0;
    ASSERT_EQ(add_user("alice", "alice-password", &alice, &aliceGroup), 1);
    // Readable by the account in alice's slot only (the owner's group has no members).
    CServerResource* own = server.tree.Value(camera, "own", CResourceValue(17), CResource::RES_ATTR_ADD_DEFAULTS);
    own->SetOwnerUID(alice);
    own->SetOwnerGID(9);

    auto aliceClient = Connect();
    ASSERT_EQ(aliceClient->Authenticate("alice", "alice-password"), 0u);
    CResource* ownOfAlice = nullptr;
    ASSERT_EQ(aliceClient->OpenResource(CResourcePath(".camera.own"), &ownOfAlice, nullptr), 0u);
    CResourceValue value;
    ASSERT_EQ(ownOfAlice->Get(value, nullptr), 0u);

    // Alice's account is removed (as the deletion of her stored account does) and bob's added.
    ASSERT_EQ(remove_user("alice", "alice-password"), 1);
    unsigned short bob = 0;
    unsigned short bobGroup = 0;
    ASSERT_EQ(add_user("bob", "bob-password", &bob, &bobGroup), 1);
    ASSERT_EQ(bob, alice);  // the same slot

    EXPECT_EQ(ownOfAlice->Get(value, nullptr), ERR_UNSUPPORTED);
    // What a connection that never logged in may do, it still may.
    CResource* gain = nullptr;
    ASSERT_EQ(aliceClient->OpenResource(CResourcePath(".camera.gain"), &gain, nullptr), 0u);
    EXPECT_EQ(gain->Get(value, nullptr), 0u);
    gain->Close();
    EXPECT_EQ(aliceClient->Authenticate("alice", "alice-password"), ERR_PERMISSION);
    EXPECT_EQ(ownOfAlice->Get(value, nullptr), ERR_UNSUPPORTED);
    // Bob's own login reads it, on a connection of his or on hers: the latest login counts.
    auto bobClient = Connect();
    ASSERT_EQ(bobClient->Authenticate("bob", "bob-password"), 0u);
    CResource* ownOfBob = nullptr;
    ASSERT_EQ(bobClient->OpenResource(CResourcePath(".camera.own"), &ownOfBob, nullptr), 0u);
    ASSERT_EQ(ownOfBob->Get(value, nullptr), 0u);
    EXPECT_EQ(value.GetInt(), 17);
    ownOfBob->Close();
    ASSERT_EQ(aliceClient->Authenticate("bob", "bob-password"), 0u);
    EXPECT_EQ(ownOfAlice->Get(value, nullptr), 0u);
    ownOfAlice->Close();
    EXPECT_EQ(remove_user("bob", "bob-password"), 1);
}

// What a client subscribed to under its login ends with that login: once the account is
// removed (its slot then given to another account), its connection logs in as another account,
// or the connection closes, nothing more of the node or of the tree reaches the client's port,
// and the node's records go with its next change. A subscription made without a login (the
// witness, whose datagram closes each round) goes on.
TEST_F(EndToEnd, WhatAClientSubscribedToUnderALoginEndsWithIt) {
    enum class Ending { accountRemoved, otherLogin, connectionClosed };
    struct Case {
        const char* name;
        Ending ending;
    };
    const Case cases[] = {{"account removed, its slot given to another", Ending::accountRemoved},
                          {"login as another account", Ending::otherLogin},
                          {"connection closed", Ending::connectionClosed}};
    using Datagram = std::pair<std::uint32_t, std::uint32_t>;  // message kind, subscription number
    constexpr std::uint32_t kNodeNotify = 1;
    constexpr std::uint32_t kTreeNotify = 4;
    constexpr std::uint32_t kWitness = 99;
    servertree_test::UdpReceiver port;
    const auto next = [&]() -> std::optional<Datagram> {
        const std::vector<unsigned char> datagram = port.Next();
        if (datagram.size() < 12) {
            return std::nullopt;
        }
        return Datagram{servertree_test::Be32(datagram, 0), servertree_test::Be32(datagram, 8)};
    };
    auto witness = Connect();
    CResource* gain = nullptr;
    ASSERT_EQ(witness->OpenResource(CResourcePath(".camera.gain"), &gain, nullptr), 0u);
    ASSERT_EQ(gain->AddSubscr(CResource::UDP_FOREVER, 0, port.port(), kWitness, 0, CResource::NOREPLY, 0, 0, nullptr),
              0u);
    gain->Close();
    const std::uint32_t witnessOnly = server.connections();

    std::uint32_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const std::uint32_t lease = round * 10 + 1;
        const std::uint32_t lasting = round * 10 + 2;
        unsigned short alice = 0;
        unsigned short group = 0;
        ASSERT_EQ(add_user("alice", "alice-password", &alice, &group), 1);
        // Readable by the account in alice's slot only (the owner's group has no members).
        const std::string name = "own" + std::to_string(round);
        CServerResource* own = server.tree.Value(camera, name.c_str(), CResourceValue(0),
                                                 CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR);
        own->SetOwnerUID(alice);
        own->SetOwnerGID(9);
        auto client = Connect();
        ASSERT_EQ(client->Authenticate("alice", "alice-password"), 0u);
        CResource* node = nullptr;
        ASSERT_EQ(client->OpenResource(CResourcePath((".camera." + name).c_str()), &node, nullptr), 0u);
        ASSERT_EQ(node->AddSubscr(CResource::UDP_5MIN, 0, port.port(), lease, 0, CResource::NOREPLY, 0, 0, nullptr),
                  0u);
        ASSERT_EQ(node->AddSubscr(CResource::UDP_FOREVER, 0, port.port(), lasting, 0, CResource::NOREPLY, 0, 0,
                                  nullptr),
                  0u);
        node->Close();
        ASSERT_EQ(client->AddSubscr(VREX::CServerResourceTree::EVENT_PERSISTENT, CResource::UDP_FOREVER, 0,
                                    port.port(), 0, 0, nullptr),
                  0u);
        const auto change = [&](int value) {
            ServerSet((".camera." + name).c_str(), CResourceValue(value));
            server.tree.tree.CallSubscr(VREX::CServerResourceTree::EVENT_PERSISTENT, CResource::RES_CAUSE_SET, own,
                                        nullptr);
        };

        // While the login lasts, the node's and the tree's changes reach the client.
        change(1);
        std::set<Datagram> told;
        while (told.size() < 3) {
            const std::optional<Datagram> datagram = next();
            ASSERT_TRUE(datagram.has_value());
            told.insert(*datagram);
        }
        EXPECT_EQ(told, (std::set<Datagram>{{kNodeNotify, lease},
                                            {kNodeNotify, lasting},
                                            {kTreeNotify, VREX::CServerResourceTree::EVENT_PERSISTENT}}));

        unsigned short bob = 0;
        switch (c.ending) {
        case Ending::accountRemoved:
            ASSERT_EQ(remove_user("alice", "alice-password"), 1);
            ASSERT_EQ(add_user("bob", "bob-password", &bob, &group), 1);
            ASSERT_EQ(bob, alice);
            break;
        case Ending::otherLogin:
            ASSERT_EQ(add_user("bob", "bob-password", &bob, &group), 1);
            ASSERT_EQ(client->Authenticate("bob", "bob-password"), 0u);
            break;
        case Ending::connectionClosed:
            client->Disconnect();
            ASSERT_TRUE(quarn::testing::eventually([&] { return server.connections() == witnessOnly; }));
            break;
        }
        for (int value = 2; value < 7; ++value) {
            change(value);
        }
        EXPECT_EQ(own->GetNumSubscr(), 0u);
        ServerSet(".camera.gain", CResourceValue(static_cast<int>(round)));
        for (std::optional<Datagram> datagram = next(); datagram != Datagram{kNodeNotify, kWitness};
             datagram = next()) {
            ASSERT_TRUE(datagram.has_value());
            ADD_FAILURE() << "kind " << datagram->first << ", number " << datagram->second << " after the login ended";
        }
        client.reset();
        if (c.ending != Ending::accountRemoved) {
            EXPECT_EQ(remove_user("alice", "alice-password"), 1);
        }
        if (bob != 0) {
            EXPECT_EQ(remove_user("bob", "bob-password"), 1);
        }
    }
}

// A client that reconnects and logs in again makes its subscriptions anew (its earlier ones ended
// with its earlier login) and hears of the next change, for every kind it subscribes a node with;
// another client at the same address, logged in as another account, neither cancels nor renews
// them, and the client itself cancels them.
TEST_F(EndToEnd, AClientLoggedInAgainSubscribesAnewAndOnlyItCancelsItsSubscriptions) {
    unsigned short alice = 0;
    unsigned short bob = 0;
    unsigned short group = 0;
    ASSERT_EQ(add_user("alice", "alice-password", &alice, &group), 1);
    ASSERT_EQ(add_user("bob", "bob-password", &bob, &group), 1);
    CServerResource* watched =
        server.tree.Value(camera, "watched", CResourceValue(0), kOpenAttr | CResource::RES_ATTR_SUBSCR);
    const CResource::RES_SUBSCR_T kinds[] = {CResource::UDP_FOREVER, CResource::UDPv2_FOREVER, CResource::UDP_5MIN};
    servertree_test::UdpReceiver port;
    const auto subscribeAll = [&](CClientResourceTree& client) {
        CResource* node = nullptr;
        EXPECT_EQ(client.OpenResource(CResourcePath(".camera.watched"), &node, nullptr), 0u);
        unsigned int number = 0;
        for (const CResource::RES_SUBSCR_T kind : kinds) {
            EXPECT_EQ(node->AddSubscr(kind, 0, port.port(), ++number, 0, CResource::NOREPLY, 0, 0, nullptr), 0u)
                << "kind " << kind;
        }
        node->Close();
    };
    const auto toldOfAChange = [&](int value) {
        ServerSet(".camera.watched", CResourceValue(value));
        std::set<std::uint32_t> told;
        for (std::size_t i = 0; i < std::size(kinds); ++i) {
            told.insert(servertree_test::NumberOf(port.Next()));
        }
        return told;
    };
    const std::set<std::uint32_t> all{1, 2, 3};
    const std::uint32_t before = server.connections();

    auto first = Connect();
    ASSERT_EQ(first->Authenticate("alice", "alice-password"), 0u);
    subscribeAll(*first);
    EXPECT_EQ(toldOfAChange(1), all);
    first->Disconnect();
    ASSERT_TRUE(quarn::testing::eventually([&] { return server.connections() == before; }));

    auto again = Connect();
    ASSERT_EQ(again->Authenticate("alice", "alice-password"), 0u);
    subscribeAll(*again);
    EXPECT_EQ(toldOfAChange(2), all);

    auto other = Connect();
    ASSERT_EQ(other->Authenticate("bob", "bob-password"), 0u);
    CResource* node = nullptr;
    ASSERT_EQ(other->OpenResource(CResourcePath(".camera.watched"), &node, nullptr), 0u);
    unsigned int number = 0;
    for (const CResource::RES_SUBSCR_T kind : kinds) {
        EXPECT_NE(node->RemoveSubscr(kind, 0, port.port(), ++number, nullptr), 0u) << "kind " << kind;
    }
    EXPECT_NE(node->AddSubscr(CResource::UDP_5MIN, 0, port.port(), 3, 0, CResource::NOREPLY, 0, 0, nullptr), 0u);
    node->Close();
    other.reset();  // its login ends with its connection
    EXPECT_EQ(toldOfAChange(3), all);

    // The client's removal of a datagram subscription names no layout: it cancels the basic ones.
    ASSERT_EQ(again->OpenResource(CResourcePath(".camera.watched"), &node, nullptr), 0u);
    EXPECT_EQ(node->RemoveSubscr(CResource::UDP_FOREVER, 0, port.port(), 1, nullptr), 0u);
    EXPECT_EQ(node->RemoveSubscr(CResource::UDP_5MIN, 0, port.port(), 3, nullptr), 0u);
    node->Close();
    EXPECT_EQ(watched->GetNumSubscr(), 1u);
    again.reset();
    EXPECT_EQ(remove_user("alice", "alice-password"), 1);
    EXPECT_EQ(remove_user("bob", "bob-password"), 1);
}

// The account given a removed account's slot belongs to its own group only: the groups the
// removed account was made a member of lend it no right.
TEST_F(EndToEnd, TheAccountGivenARemovedAccountsSlotHasNoneOfItsGroups) {
    unsigned short alice = 0;
    unsigned short group = 0;
    ASSERT_EQ(add_user("alice", "alice-password", &alice, &group), 1);
    ASSERT_EQ(add_user_to_group(alice, 3), 1);  // "calib", by this thread (root)
    // Readable by its owner, "shell", and the members of "calib".
    CServerResource* calibration =
        server.tree.Value(camera, "calibration", CResourceValue(5), CResource::RES_ATTR_ADD_DEFAULTS);
    calibration->SetOwnerUID(1);
    calibration->SetOwnerGID(3);
    auto aliceClient = Connect();
    ASSERT_EQ(aliceClient->Authenticate("alice", "alice-password"), 0u);
    EXPECT_EQ(servertest::ReadThrough(*aliceClient, ".camera.calibration"), 0u);

    ASSERT_EQ(remove_user("alice", "alice-password"), 1);
    unsigned short bob = 0;
    ASSERT_EQ(add_user("bob", "bob-password", &bob, &group), 1);
    ASSERT_EQ(bob, alice);
    auto bobClient = Connect();
    ASSERT_EQ(bobClient->Authenticate("bob", "bob-password"), 0u);
    EXPECT_EQ(servertest::ReadThrough(*bobClient, ".camera.calibration"), ERR_UNSUPPORTED);
    EXPECT_EQ(servertest::ReadThrough(*bobClient, ".camera.gain"), 0u);
    EXPECT_EQ(remove_user("bob", "bob-password"), 1);
}

TEST_F(EndToEnd, EveryRequestOnItsOwnConnectionWithoutASession) {
    auto client = Connect(false);
    CResource* label = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera.label"), &label, nullptr), 0u);
    EXPECT_EQ(label->Set(CResourceValue("rear"), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    CResourceValue value;
    ASSERT_EQ(label->Get(value, nullptr), 0u);
    EXPECT_STREQ(value.GetAscii(), "rear");
    label->Close();
}

TEST_F(EndToEnd, BatchReadsInstancesAndChildren) {
    auto client = Connect();
    CResource* gain = nullptr;
    CResource* level = nullptr;
    CResource* cam = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera.gain"), &gain, nullptr), 0u);
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera.level"), &level, nullptr), 0u);
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera"), &cam, nullptr), 0u);
    {
        VREX::CResourceSet nodes;
        nodes.Add(gain);
        nodes.Add(level);
        VREX::CResourceValueSet values;
        VREX::CResourceValueSet results;
        ASSERT_EQ(client->GetResources(nodes, values, results, nullptr), 0u);
        ASSERT_EQ(values.GetValueCount(), 2u);
        CResourceValue* read = nullptr;
        values.GetValueByIndex(0, &read);
        EXPECT_EQ(read->GetInt(), 7);
        values.GetValueByIndex(1, &read);
        EXPECT_DOUBLE_EQ(read->GetDouble(), 2.5);
    }
    EXPECT_EQ(cam->GetChildCount(), 4u);
    CResource* first = nullptr;
    ASSERT_EQ(cam->OpenChild(CResource::CHILD_FIRST, &first, nullptr), 0u);
    CResourcePath name;
    first->GetName(name);
    EXPECT_STREQ(name.AsChar(), "gain");
    first->Close();

    CResource* created = nullptr;
    ASSERT_EQ(cam->Create(CResourcePath("lens"), &created, CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    CResourcePath path;
    client->GetAbsolutePath(created, path, nullptr);
    EXPECT_STREQ(path.AsChar(), ".camera.lens");
    EXPECT_EQ(cam->GetChildCount(), 5u);
    EXPECT_EQ(created->Delete(CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    created->Close();
    EXPECT_EQ(cam->GetChildCount(), 4u);
    gain->Close();
    level->Close();
    cam->Close();
}

// A top-level node's parent is the empty path, which the server opens as its root: the parent's
// children are the root's, and a child's path is the top-level node's own.
TEST_F(EndToEnd, TheParentOfATopLevelNodeIsTheRootUnderTheEmptyPath) {
    auto client = Connect();
    CResource* cam = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera"), &cam, nullptr), 0u);
    CResource* parent = nullptr;
    ASSERT_EQ(cam->OpenParent(&parent, nullptr), 0u);
    CResourcePath path;
    ASSERT_EQ(client->GetAbsolutePath(parent, path, nullptr), 0u);
    EXPECT_STREQ(path.AsChar(), "");
    EXPECT_EQ(parent->GetChildCount(), server.tree.root()->GetChildCount());
    CResource* first = nullptr;
    ASSERT_EQ(parent->OpenChild(CResource::CHILD_FIRST, &first, nullptr), 0u);
    EXPECT_EQ(first, cam);  // ".camera", the proxy already open
    first->Close();
    parent->Close();
    cam->Close();
}

TEST_F(EndToEnd, TheBestChildOfARemoteNodeTellsNoChildFromARefusal) {
    auto& t = server.tree;
    t.Entry(camera, "empty", kOpenAttr);
    CServerResource* closed =
        t.Entry(camera, "closed", CResource::RES_ATTR_OWNER_GET | CResource::RES_ATTR_OWNER_SET);  // root only
    t.Value(closed, "abc", CResourceValue(1), kOpenAttr);
    auto client = Connect();
    struct Case { const char* path; unsigned int status; };
    const Case cases[] = {{".camera.empty", ERR_BAD_DATA}, {".camera.closed", ERR_PERMISSION}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CResource* parent = nullptr;
        ASSERT_EQ(client->OpenResource(CResourcePath(c.path), &parent, nullptr), 0u);
        CResource* child = nullptr;
        EXPECT_EQ(res_open_best_child(parent, CResourcePath("abd"), &child), c.status);
        parent->Close();
    }
}

TEST_F(EndToEnd, UdpNotificationsReachTheSubscribingClient) {
    auto client = Connect();
    int wake[2] = {-1, -1};
    ASSERT_EQ(::pipe(wake), 0);
    const unsigned short port = VREX::testing_peers::FreeUdpPort();
    unsigned int id = 0;
    CResourceValue value;
    ASSERT_EQ(::write(wake[1], "w", 1), 1);  // a first wait, woken at once, binds the socket
    ASSERT_EQ(client->WaitForNotify(port, id, value, wake[0]), 0u);
    char byte = 0;
    ASSERT_EQ(::read(wake[0], &byte, 1), 1);

    CResource* gain = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera.gain"), &gain, nullptr), 0u);
    ASSERT_EQ(gain->AddSubscr(CResource::UDP_5MIN, 0, port, 42, 0, CResource::NOREPLY, 0, 0, nullptr), 0u);
    ServerSet(".camera.gain", CResourceValue(123));
    ASSERT_EQ(client->WaitForNotify(port, id, value, wake[0]), 0u);
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(value.GetInt(), 123);
    EXPECT_EQ(gain->RemoveSubscr(CResource::UDP_5MIN, 0, port, 42, nullptr), 0u);
    gain->Close();
    client->Disconnect();
    ::close(wake[0]);
    ::close(wake[1]);
}

TEST_F(EndToEnd, FormsThatOnlyAClientInThisProcessCouldUseAreRefused) {
    auto client = Connect();
    CResource* gain = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera.gain"), &gain, nullptr), 0u);
    EXPECT_EQ(gain->AddSubscr(CResource::QUEUE_FOREVER, 12, 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
              ERR_PERMISSION);
    EXPECT_EQ(gain->AddSubscr(CResource::EVENT, 12, 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr), ERR_PERMISSION);
    EXPECT_EQ(client->AddSubscr(0x1, CResource::QUEUE, 5, 0, 0, 0, nullptr), ERR_PERMISSION);
    EXPECT_EQ(client->Dump(gain, "out.rsc", nullptr, VREX::CResourceTree::PATH_TYPE_BASE, nullptr, nullptr,
                           VREX::CResourceTree::PERSISTENCE_ALL, VREX::CResourceTree::DEFAULT_WRITE, nullptr,
                           VREX::CResourceTree::GID_FILTER_NONE, 0),
              ERR_PERMISSION);
    EXPECT_EQ(client->Reload(gain, "in.rsc", VREX::CResourceTree::HASH_TYPE_NONE, nullptr,
                             VREX::CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_PERMISSION);
    CResource* cam = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera"), &cam, nullptr), 0u);
    EXPECT_EQ(client->MountSubtree(cam, CResourcePath("elsewhere"), server.port(), nullptr), ERR_PERMISSION);
    cam->Close();
    gain->Close();
}

TEST_F(EndToEnd, IdentityComesFromTheConnectionNotFromTheRequest) {
    // A user item claiming root from loopback changes nothing.
    RawConnection raw(server.port());
    ASSERT_TRUE(raw.connected());
    const Bytes userItem{0xF2, 0x02, 0x00, 0x00};
    ASSERT_TRUE(raw.SendRequest(Request({0x01}, ".camera.secret"), userItem, 1));
    EXPECT_EQ(raw.ReadReply(), (Bytes{0xFF, 0xA1}));

    // An address item naming another host does not redirect notifications.
    servertree_test::UdpReceiver receiver;
    RawConnection subscriber(server.port());
    Bytes subscribe{0xA0, 0, 0, 0, 9};
    ByteWriter w(subscribe);
    w.be16(receiver.port());
    w.u8(1);
    w.u8(0);
    w.u8(12);
    w.bytes(".camera.gain", 12);
    const Bytes addressItem{0xF3, 0x04, 127, 0, 0, 2};
    ASSERT_TRUE(subscriber.SendRequest(subscribe, addressItem, 1));
    EXPECT_EQ(subscriber.ReadReply(), (Bytes{0xA1, 0}));
    ServerSet(".camera.gain", CResourceValue(5));
    const std::vector<unsigned char> datagram = receiver.Next();
    ASSERT_GE(datagram.size(), 16u);
    EXPECT_EQ(servertree_test::Be32(datagram, 8), 9u);
}

TEST_F(EndToEnd, ConnectionsServeOneRequestUnlessTheyOpenASession) {
    RawConnection single(server.port());
    ASSERT_TRUE(single.SendRequest({0xF0}));
    ASSERT_TRUE(single.SendRequest({0xF0}));
    EXPECT_EQ(single.ReadReply(), (Bytes{0xF1, 0x0C}));
    EXPECT_TRUE(single.Closed());  // the second request is never read

    RawConnection session(server.port());
    ASSERT_TRUE(session.SendRequest({0xC0, 0x00}));
    EXPECT_EQ(session.Read(9), (Bytes{0xFE, 0, 0, 0, 0, 0, 0, 1, 0xC1}));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(session.SendRequest({0xF0}));
        EXPECT_EQ(session.ReadReply(), (Bytes{0xF1, 0x0C}));
    }
    // A batch of three verifications: three 0xF5 items in order, each padded to even length.
    Bytes batch;
    for (const char* path : {".camera", ".x", ".camera.gain"}) {
        Bytes verify{0x47, static_cast<unsigned char>(std::strlen(path))};
        verify.insert(verify.end(), path, path + std::strlen(path));
        VREX::ResWire::AppendBatchItem(batch, 0xF4, verify.data(), verify.size());
    }
    ASSERT_TRUE(session.SendRequest({}, batch, 3));
    EXPECT_EQ(session.ReadReply(), (Bytes{0xF5, 0x04, 0, 0, 0, 1, 0x48, 0,     //
                                          0xF5, 0x04, 0, 0, 0, 2, 0xFF, 0xA0,  //
                                          0xF5, 0x04, 0, 0, 0, 1, 0x48, 0}));
    // A body longer than the request buffer is read into a buffer of its own.
    const std::string longText(2990, 'q');
    ASSERT_TRUE(session.SendRequest(Request({0x11, 0x04}, std::string(".camera.label\0", 14) + longText)));
    EXPECT_EQ(session.ReadReply(), (Bytes{0x12, 0}));
    ASSERT_TRUE(session.SendRequest({0xC2}));
    EXPECT_EQ(session.Read(9), (Bytes{0xFE, 0, 0, 0, 0, 0, 0, 1, 0xC3}));
    EXPECT_TRUE(session.Closed());
}

TEST_F(EndToEnd, MalformedFramesCloseTheConnection) {
    RawConnection badMarker(server.port());
    ASSERT_TRUE(badMarker.Send({0xAB, 0, 0, 0, 0, 0, 0, 1, 0xF0}));
    EXPECT_TRUE(badMarker.Closed());
    // A body longer than the server takes is refused before anything is allocated for it.
    RawConnection huge(server.port());
    ASSERT_TRUE(huge.Send({0xFE, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(huge.Closed());
    // An item that runs past the body is answered with 0xA9.
    RawConnection shortItem(server.port());
    ASSERT_TRUE(shortItem.SendRequest({0xF4, 0x04, 0, 0, 0, 40, 0x47}, {}, 1));
    EXPECT_EQ(shortItem.ReadReply(), (Bytes{0xFF, 0xA9}));
    // A frame without a request is not answered, and it ends the connection, a session too.
    for (const Bytes& items : {Bytes{}, Bytes{0xF2, 0x02, 0, 0}}) {
        RawConnection session(server.port());
        ASSERT_TRUE(session.SendRequest({0xC0, 0x00}));
        ASSERT_EQ(session.Read(9), (Bytes{0xFE, 0, 0, 0, 0, 0, 0, 1, 0xC1}));
        ASSERT_TRUE(session.SendRequest({}, items, items.empty() ? 0 : 1));
        EXPECT_TRUE(session.Closed());
    }
}

class IdleEndToEnd : public EndToEnd {
protected:
    static VREX::ResServerSettings ShortIdle() {
        VREX::ResServerSettings settings;
        settings.idleTimeoutMs = 300;
        return settings;
    }
    IdleEndToEnd() : EndToEnd(ShortIdle()) {}
};

TEST_F(IdleEndToEnd, SilentClientsAreClosedAndStallNobody) {
    RawConnection silent(server.port());
    RawConnection silentSession(server.port());
    ASSERT_TRUE(silentSession.SendRequest({0xC0, 0x00}));
    EXPECT_EQ(silentSession.Read(9).size(), 9u);
    // Others are served at once while the silent ones wait for their time-out.
    auto client = Connect();
    CResource* gain = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".camera.gain"), &gain, nullptr), 0u);
    CResourceValue value;
    EXPECT_EQ(gain->Get(value, nullptr), 0u);
    gain->Close();
    EXPECT_TRUE(silent.Closed());
    EXPECT_TRUE(silentSession.Closed());
}

class TrickleEndToEnd : public EndToEnd {
protected:
    static VREX::ResServerSettings FewSlots() {
        VREX::ResServerSettings settings;
        settings.idleTimeoutMs = 600;
        settings.maxConnections = 4;
        return settings;
    }
    TrickleEndToEnd() : EndToEnd(FewSlots()) {}
};

// Peers that send their frames a byte at a time, each byte a little before the idle time-out,
// are closed once a frame has taken the idle time-out from its first byte: they hold no
// connection slot for long, and a later client is served.
TEST_F(TrickleEndToEnd, PeersThatTrickleTheirFramesDoNotHoldTheConnections) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<int> closed{0};
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 4; ++i) {
        tricklers.emplace_back([&] {
            RawConnection trickler(server.port());
            // A frame that announces a body of 1000 bytes, sent one byte every 400 ms.
            Bytes frame{0xFE, 0, 0, 0, 0, 0, 0x03, 0xE8};
            frame.resize(frame.size() + 1000, 0x47);
            for (std::size_t sent = 0; sent < frame.size() && !stop; ++sent) {
                const bool delivered = trickler.Send({frame[sent]});
                if (sent == 0) {
                    ++started;
                }
                if (!delivered || trickler.Closed(400)) {
                    ++closed;
                    return;
                }
            }
        });
    }
    // The four take every slot first (connections are accepted in order); a fifth client is
    // then turned away until a slot comes free. A hang guard bounds the wait: without the
    // frame's own time-out the tricklers would keep their slots for as long as they like.
    EXPECT_TRUE(quarn::testing::eventually([&] { return started.load() == 4; }));
    const bool served = quarn::testing::eventually(
        [&] {
            RawConnection client(server.port());
            if (client.SendRequest({0xF0}) && client.ReadReply() == Bytes{0xF1, 0x0C}) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // paces the attempts
            return false;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(served);
    EXPECT_TRUE(quarn::testing::eventually([&] { return closed.load() == 4; }, std::chrono::seconds(60)));
    stop = true;
    for (std::thread& trickler : tricklers) {
        trickler.join();
    }
}

// A server whose clients may dump and reload files of the application's directory, which
// holds the application's own "app.rsc": its ".app" node, which only the application reads.
struct FilesDirectory {
    quarn::testing::ScratchDirectory files;
};

class FilesEndToEnd : protected FilesDirectory, public EndToEnd {
protected:
    static VREX::ResServerSettings WithFiles(const std::string& directory) {
        VREX::ResServerSettings settings;
        settings.fileDirectory = directory;
        return settings;
    }
    FilesEndToEnd() : EndToEnd(WithFiles(files.path())) {
        auto& t = server.tree;
        auto* app = t.Entry(t.root(), "app");
        t.Value(app, "key", CResourceValue(41));  // the application's alone
        auto* open = t.Entry(t.root(), "public", kOpenAttr);  // everyone may add below it
        t.Value(open, "shown", CResourceValue(3), kOpenAttr);
        t.Value(open, "pin", CResourceValue(4), CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OTHER_SET);
        CResource* node = nullptr;
        EXPECT_EQ(t.tree.OpenResource(".app", &node, nullptr), 0u);
        EXPECT_EQ(t.tree.Dump(node, AppFile().c_str(), nullptr, VREX::CResourceTree::PATH_TYPE_NODE, "CRC32", nullptr,
                              VREX::CResourceTree::PERSISTENCE_ALL, VREX::CResourceTree::DEFAULT_WRITE, nullptr,
                              VREX::CResourceTree::GID_FILTER_NONE, 0),
                  0u);
        node->Close();
    }
    std::string AppFile() const { return files / "app.rsc"; }
    static std::string Text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    unsigned ReloadApp(CClientResourceTree& client, CResource* node) {
        return client.Reload(node, "app.rsc", VREX::CResourceTree::HASH_TYPE_ANY, nullptr,
                             VREX::CResourceTree::INFO_TYPE_SILENT, nullptr);
    }
    unsigned DumpTo(CClientResourceTree& client, CResource* node, const char* file, const char* id = nullptr) {
        return client.Dump(node, file, nullptr, VREX::CResourceTree::PATH_TYPE_NODE, "CRC32", id,
                           VREX::CResourceTree::PERSISTENCE_ALL, VREX::CResourceTree::DEFAULT_WRITE, nullptr,
                           VREX::CResourceTree::GID_FILTER_NONE, 0);
    }
};

TEST_F(FilesEndToEnd, AClientThatHasNotLoggedInNeitherReloadsNorDumpsFiles) {
    auto client = Connect();
    CResource* open = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".public"), &open, nullptr), 0u);
    servertree_test::LogCapture log;
    // The application's file reloaded below a node the client may add to, to be read there.
    EXPECT_EQ(ReloadApp(*client, open), ERR_PERMISSION);
    CResource* copied = nullptr;
    EXPECT_NE(server.tree.tree.OpenResource(".public.key", &copied, nullptr), 0u);
    // The application's file replaced by a dump of values the client may set.
    const std::string before = Text(AppFile());
    EXPECT_EQ(DumpTo(*client, open, "app.rsc"), ERR_PERMISSION);
    EXPECT_EQ(Text(AppFile()), before);
    EXPECT_TRUE(log.Contains("ReloadResource refused: the client (user 2) has not authenticated"));
    EXPECT_TRUE(log.Contains("DumpResource refused: the client (user 2) has not authenticated"));
    open->Close();
}

TEST_F(FilesEndToEnd, ALoggedInUserDumpsAndReloadsWithinItsRights) {
    unsigned short uid = 0;
    unsigned short gid = 0;
    ASSERT_EQ(add_user("files-user", "files-password", &uid, &gid), 1);
    auto client = Connect();
    ASSERT_EQ(client->Authenticate("files-user", "files-password"), 0u);
    CResource* open = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".public"), &open, nullptr), 0u);
    // The dump holds the values the user may read; one it may not read is written as unreadable, with
    // the refusal and nothing of the value.
    EXPECT_EQ(DumpTo(*client, open, "public.rsc"), 0u);
    const std::string dumped = Text(files / "public.rsc");
    EXPECT_NE(dumped.find("\r\n.shown int32 3\r\n"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("\r\n.pin unreadable 0x64060000\r\n"), std::string::npos) << dumped;
    EXPECT_EQ(dumped.find("int32 4"), std::string::npos) << dumped;
    // The application's file reloads where the user may add, as values the user cannot read.
    EXPECT_EQ(ReloadApp(*client, open), 0u);
    EXPECT_EQ(ServerInt(".public.key"), 41);
    CResource* key = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".public.key"), &key, nullptr), 0u);
    CResourceValue value;
    EXPECT_EQ(key->Get(value, nullptr), ERR_UNSUPPORTED);
    key->Close();
    open->Close();
    EXPECT_EQ(remove_user("files-user", "files-password"), 1);
}

// A dump request carries its id as a text: an empty one asks for no id line.
TEST_F(FilesEndToEnd, ADumpHasAnIdLineOnlyForAnIdGiven) {
    auto client = Connect();
    ASSERT_EQ(client->Authenticate("root", kRootPassword), 0u);
    CResource* open = nullptr;
    ASSERT_EQ(client->OpenResource(CResourcePath(".public"), &open, nullptr), 0u);
    struct Case { const char* id; const char* head; };
    const Case cases[] = {{"", "#\r\n# Generated at "}, {"camera 7", "\r\n# ID camera 7\r\n#\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(DumpTo(*client, open, "id.rsc", c.id), 0u);
        const std::string dumped = Text(files / "id.rsc");
        EXPECT_NE(dumped.find(c.head), std::string::npos) << dumped;
        EXPECT_EQ(dumped.find("# ID") != std::string::npos, *c.id != '\0') << dumped;
    }
    open->Close();
}

TEST_F(EndToEnd, ShutdownClosesOpenSessions) {
    RawConnection session(server.port());
    ASSERT_TRUE(session.SendRequest({0xC0, 0x00}));
    ASSERT_EQ(session.Read(9).size(), 9u);
    server.Stop();
    EXPECT_TRUE(session.Closed());
}

}  // namespace

namespace VREX {
struct CResourceTCPServerTaskTestAccess {
    static std::vector<CResourceTCPServerTask::HOST_ENTRY_T>& Hosts(CResourceTCPServerTask& task) {
        return task.mHosts;
    }
    // Ends a task body run on a thread of the test's own, as Shutdown ends a started one.
    static void Wake(CResourceTCPServerTask& task) {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(task.mWakeFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
};
}  // namespace VREX

namespace {

// The login table of one connection task, called as its connection would, for an address other
// than loopback (a number only: nothing is sent). A login lasts 300 s, ends with its account, and
// leaves the thread with the listener's ids (2, group 4), whatever the login had set.
TEST(HostAuthentication, ALoginLastsItsTimeOrItsAccountAndThenLeavesTheListenersIds) {
    init_user_list();
    unsigned short uid = 0;
    unsigned short gid = 0;
    ASSERT_EQ(add_user("carol", "carol-password", &uid, &gid), 1);
    servertree_test::TestTree tree;
    VREX::CResourceTCPServerTask task;
    task.SetTree(&tree.tree);
    char name[] = "tcpserver_hostauth";
    ASSERT_EQ(task.Init(name, 0, 0, 0), 0u);
    const servertree_test::AsUser listener(2, 4);
    in_addr remote{};
    ASSERT_EQ(::inet_pton(AF_INET, "10.1.2.3", &remote), 1);
    const auto login = [&] {
        for (auto& entry : VREX::CResourceTCPServerTaskTestAccess::Hosts(task)) {
            if (entry.address == remote.s_addr) {
                return &entry;
            }
        }
        return static_cast<VREX::CResourceTCPServerTask::HOST_ENTRY_T*>(nullptr);
    };

    const auto& loopbackEntry = VREX::CResourceTCPServerTaskTestAccess::Hosts(task).at(0);
    EXPECT_EQ(loopbackEntry.address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(loopbackEntry.expiry, 0x7FFFFFFF);

    ASSERT_EQ(task.AddToHostAuth(remote.s_addr, uid, gid), 0u);
    ASSERT_EQ(task.CheckHostAuth(remote.s_addr), 0u);
    EXPECT_EQ(get_user_id(), uid);
    EXPECT_EQ(get_group_id(), gid);
    ASSERT_NE(login(), nullptr);
    EXPECT_NEAR(static_cast<double>(login()->expiry - GetMonotonicTime()), 300.0, 1.0);
    login()->expiry = GetMonotonicTime();  // the 300 s are over
    EXPECT_NE(task.CheckHostAuth(remote.s_addr), 0u);
    EXPECT_EQ(get_user_id(), 2);
    EXPECT_EQ(get_group_id(), 4);

    ASSERT_EQ(task.AddToHostAuth(remote.s_addr, uid, gid), 0u);
    ASSERT_EQ(task.CheckHostAuth(remote.s_addr), 0u);
    ASSERT_EQ(remove_user("carol", "carol-password"), 1);
    EXPECT_NE(task.CheckHostAuth(remote.s_addr), 0u);
    EXPECT_EQ(get_user_id(), 2);
    EXPECT_EQ(get_group_id(), 4);
    task.Unload();
    deinit_user_list();
}

// A full table takes a new login only into an entry whose time lies before now: one that ends
// this very second is not yet free.
TEST(HostAuthentication, AnEntryEndingThisSecondIsNotTakenOver) {
    init_user_list();
    unsigned short uid = 0;
    unsigned short gid = 0;
    ASSERT_EQ(add_user("carol", "carol-password", &uid, &gid), 1);
    servertree_test::TestTree tree;
    VREX::CResourceTCPServerTask task;
    task.SetTree(&tree.tree);
    char name[] = "tcpserver_hostfull";
    ASSERT_EQ(task.Init(name, 0, 0, 0), 0u);
    const servertree_test::AsUser listener(2, 4);
    auto& hosts = VREX::CResourceTCPServerTaskTestAccess::Hosts(task);
    ASSERT_GE(hosts.size(), 3u);
    for (std::size_t i = 1; i < hosts.size(); ++i) {
        hosts[i].address = htonl(0x0A000000u + static_cast<unsigned>(i));
        hosts[i].expiry = GetMonotonicTime() + 1000;
    }
    const unsigned int newcomer = htonl(0x0A0000FFu);
    unsigned status = 0;
    for (;;) {  // until the clock stays on one second across the call
        const long now = GetMonotonicTime();
        hosts[1].expiry = now;
        status = task.AddToHostAuth(newcomer, uid, gid);
        if (GetMonotonicTime() == now) {
            break;
        }
        hosts[1].address = htonl(0x0A000001u);
    }
    EXPECT_EQ(status, ERR_NOHANDLE);
    EXPECT_EQ(hosts[1].address, htonl(0x0A000001u));
    hosts[1].expiry = GetMonotonicTime() - 1;  // over: now the entry is free
    EXPECT_EQ(task.AddToHostAuth(newcomer, uid, gid), 0u);
    EXPECT_EQ(hosts[1].address, newcomer);
    task.Unload();
    deinit_user_list();
}

// A client's subscription made under a login (a request served as its connection serves it)
// lasts as long as the login: once its 300 s are over, the next change drops it unsent.
TEST(HostAuthentication, WhatALoginSubscribedToEndsWhenItsTimeIsOver) {
    init_user_list();
    unsigned short uid = 0;
    unsigned short gid = 0;
    ASSERT_EQ(add_user("carol", "carol-password", &uid, &gid), 1);
    servertree_test::TestTree tree;
    CServerResource* watched = tree.Value(tree.root(), "watched", CResourceValue(0), kOpenAttr);
    const servertree_test::Opened held(watched);
    VREX::CResourceTCPServerTask task;
    task.SetTree(&tree.tree);
    char name[] = "tcpserver_subscribed";
    ASSERT_EQ(task.Init(name, 0, 0, 0), 0u);
    const servertree_test::AsUser listener(2, 4);
    const unsigned int loopback = htonl(INADDR_LOOPBACK);
    servertree_test::UdpReceiver port;

    ASSERT_EQ(task.AddToHostAuth(loopback, uid, gid), 0u);
    ASSERT_EQ(task.CheckHostAuth(loopback), 0u);
    VREX::ResWire::AddSubscrRequest request;
    request.subscriptionId = 5;
    request.port = port.port();
    request.kind = 1;  // lasting
    request.path = ".watched";
    Bytes bytes;
    ASSERT_EQ(request.Encode(bytes), 0u);
    const CResource::USER_IDENT_T ident{get_user_id(), loopback};
    ASSERT_EQ(task.ProcessData(bytes.data(), static_cast<unsigned int>(bytes.size()), &ident), 2u);
    EXPECT_EQ(task.ReplyContent(), (Bytes{0xA1, 0x00}));
    ASSERT_EQ(watched->Set(CResourceValue(1), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    const std::vector<unsigned char> told = port.Next();
    ASSERT_GE(told.size(), 12u);
    EXPECT_EQ(servertree_test::Be32(told, 8), 5u);

    for (auto& entry : VREX::CResourceTCPServerTaskTestAccess::Hosts(task)) {
        if (entry.address == loopback && entry.login != nullptr) {
            entry.login->SetExpiry(GetMonotonicTime());  // the 300 s are over
        }
    }
    ASSERT_EQ(watched->Set(CResourceValue(2), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    EXPECT_EQ(watched->GetNumSubscr(), 0u);
    task.Unload();
    deinit_user_list();
}

TEST(ListenAddress, TheServerListensOnTheAddressSetAndRefusesOneThatDoesNotParse) {
    VREX::ResServerSettings loopback;
    loopback.listenAddress = "127.0.0.1";
    LoopbackServer server(loopback);
    EXPECT_TRUE(RawConnection(server.port()).connected());

    // An address that does not parse never becomes "every interface".
    for (const char* address : {"127.0.0.300", "localhost", "::1"}) {
        SCOPED_TRACE(address);
        VREX::ResServerSettings settings;
        settings.listenAddress = address;
        VREX::CResourceTCPServerTask listener;
        char name[] = "ressrv_bad_address";
        ASSERT_EQ(listener.Init(name, 0, 0, 0), 0u);
        listener.SetSettings(settings);
        unsigned long long args[4] = {VREX::CResourceTCPServerTask::kModeListener,
                                      VREX::CResourceTCPServerTask::kAnyPortParameter, 0, 0};
        EXPECT_EQ(listener.taskbody(args), ERR_BAD_PARAMETER);
        EXPECT_EQ(listener.GetPort(), 0u);
        listener.Unload();
    }
}

// A listener that cannot have a socket (no descriptor is free) tries again after its pause and
// listens once one is free again.
TEST(ListenerRetries, ASocketThatCannotBeHadIsTriedAgainUntilOneIs) {
    quarn::testing::SysLogCapture log;
    servertree_test::TestTree tree;
    VREX::CResourceTCPServerTask listener;
    listener.SetTree(&tree.tree);
    char name[] = "ressrv_no_socket";
    ASSERT_EQ(listener.Init(name, 0, 0, 0), 0u);
    unsigned long long args[4] = {VREX::CResourceTCPServerTask::kModeListener,
                                  VREX::CResourceTCPServerTask::kAnyPortParameter, 0, 0};
    {
        // A first run that stops at its address: the sanitizers' type checks of the body's
        // objects are made while descriptors are free (they need some).
        VREX::ResServerSettings unparsed;
        unparsed.listenAddress = "none";
        listener.SetSettings(unparsed);
        ASSERT_EQ(listener.taskbody(args), ERR_BAD_PARAMETER);
        ASSERT_EQ(listener.taskbody(args), ERR_BAD_PARAMETER);  // and a body that follows another
        listener.SetSettings(VREX::ResServerSettings{});
    }
    std::atomic<unsigned> result{0xFFFFFFFFu};
    std::promise<void> go;
    // The thread is made while descriptors are still free; its body starts once none is.
    std::thread body([&, started = go.get_future()]() mutable {
        started.wait();
        result = listener.taskbody(args);
    });
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, static_cast<rlim_t>(probe) + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers{probe};
    for (int fd = ::dup(probe); fd >= 0; fd = ::dup(probe)) {
        fillers.push_back(fd);
    }
    go.set_value();
    const bool refused = quarn::testing::eventually([&] { return log.count("socket failed") > 0; });
    for (const int fd : fillers) {
        ::close(fd);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(quarn::testing::eventually([&] { return listener.GetPort() != 0; }));
    VREX::CResourceTCPServerTaskTestAccess::Wake(listener);
    body.join();
    EXPECT_EQ(result.load(), ERR_OK);
    listener.Unload();
}

}  // namespace
