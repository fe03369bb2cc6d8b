// The client tree's main paths, one body each, run against two servers: the scripted peer, which
// answers from the protocol's reply tables over a small table of nodes, and the project's own
// resource server on loopback. Connect and version, authentication, reads, writes, write batches,
// instances, UDP notifications, disconnect and reconnect.

#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResource.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/ResNotify.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/ResValueCodec.h"
#include "tests/legacy/resourcetree/ClientTestSupport.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"
#include "tests/legacy/resourcetree/RscTestSupport.h"

namespace VREX {
namespace {

using namespace clienttest;
using V = CResourceValue;

// Entries also let others create and delete, because the instance test makes and removes
// .camera.lens without logging in first.
constexpr unsigned kEntryAttr = servertest::kOpenAttr | CResource::RES_ATTR_OTHER_CREATE |
                                CResource::RES_ATTR_OTHER_DELETE;
// Carries no read bit for others, so .camera.secret can be read only on an authenticated
// connection. The scripted peer strips this flag again in AttrOf before it sends the attribute
// word.
constexpr unsigned kRootOnlyAttr = CResource::RES_ATTR_ADD_DEFAULTS;

// The nodes every server of these tests holds.
struct NodeRow {
    // Full path with a leading dot. ServerBackend cuts it at the last dot to find the parent, and
    // ScriptedBackend uses it whole as the map key.
    const char* path;
    V value;
    unsigned attr;
    bool entry = false;
};

// A parent must stand before its children: ServerBackend builds the rows in order and looks up the
// parent among those already made.
std::vector<NodeRow> Nodes() {
    return {
        {".camera", V(), kEntryAttr, true},
        {".camera.gain", V(7), servertest::kOpenAttr},
        {".camera.level", V(2.5), servertest::kOpenAttr},
        {".camera.label", V("front"), servertest::kOpenAttr},
        {".camera.secret", V(41), kRootOnlyAttr},
    };
}

// A server for the client: where it listens, changes made on its own side (which notify its
// subscribers), and what it holds.
class Backend {
public:
    // Virtual because the fixture destroys either server through a pointer to Backend.
    virtual ~Backend() = default;
    virtual unsigned short port() const = 0;
    virtual void ChangeOnServer(const char* path, const V& value) = 0;
    // The value at path; false when there is no such node.
    virtual bool ServerValue(const char* path, V& value) = 0;
};

// The project's resource server on loopback.
class ServerBackend : public Backend {
public:
    ServerBackend() {
        auto& t = server_.tree;
        // The root is entered under the empty string because that is what remains of a top-level
        // path: ".camera" has its last dot at 0, so the parent is "" and the name is "camera". For
        // ".camera.gain" the last dot is at 7, giving ".camera" and "gain".
        std::map<std::string, CServerResource*> made{{"", t.root()}};
        for (const NodeRow& row : Nodes()) {
            const std::string path = row.path;
            const std::size_t dot = path.rfind('.');
            CServerResource* parent = made[path.substr(0, dot)];
            const std::string name = path.substr(dot + 1);
            made[path] = row.entry ? t.Entry(parent, name.c_str(), row.attr)
                                   : t.Value(parent, name.c_str(), row.value, row.attr);
        }
    }
    unsigned short port() const override { return server_.port(); }
    // Sets the value on the server's own tree and not through the client, so a notification that
    // arrives comes from the server's side. The assertion on opening leaves the method early, so a
    // null node is never used.
    void ChangeOnServer(const char* path, const V& value) override {
        CResource* node = nullptr;
        ASSERT_EQ(server_.tree.tree.OpenResource(path, &node, nullptr), 0u);
        EXPECT_EQ(node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr), 0u);
        node->Close();
    }
    bool ServerValue(const char* path, V& value) override {
        // When no value can be read, existence alone decides. A node without a readable value thus
        // still counts as present, which the instance test relies on for entries.
        return rsc_test::ValueAt(server_.tree.tree, path, value) == 0u || rsc_test::Exists(server_.tree.tree, path);
    }

private:
    servertest::LoopbackServer server_;
};

// The scripted peer, answering each request from the protocol's reply tables over a table of
// nodes it keeps.
class ScriptedBackend : public Backend {
public:
    // Fills the table first, then registers one handler per request code. Refusals share one form,
    // 0xFF followed by an error code; 0xA0 stands for a path that is not in the table.
    ScriptedBackend() {
        // The root is not among Nodes(), so it is added here. Its key is "." and not the empty
        // string, which is why Read treats that path separately when it lists children.
        nodes_["."] = Node{V(), servertest::kOpenAttr, true};
        for (const NodeRow& row : Nodes()) {
            nodes_[row.path] = Node{row.value, row.attr, row.entry};
        }
        Answer(0x47, [this](const PeerRequest& r) {
            ResWire::CountedPathRequest request;
            request.code = 0x47;
            return request.Decode(r.request.data(), r.request.size()) == 0 && Find(request.path) != nullptr
                       ? Bytes{0x48}
                       : Bytes{0xFF, 0xA0};
        });
        // Attributes are given out without a permission check, so a client can learn about
        // .camera.secret before it logs in; only reading the value is refused.
        Answer(0x41, [this](const PeerRequest& r) {
            ResWire::ReadAttributesRequest request;
            const Node* node = request.Decode(r.request.data(), r.request.size()) == 0 ? Find(request.path) : nullptr;
            return node != nullptr ? AttrOf(*node).Section() : Bytes{0xFF, 0xA0};
        });
        // Both read codes share Read. The flag chooses between the reply that also carries the
        // attributes and the one with the value alone, and it changes the refusal code.
        Answer(0x0C, [this](const PeerRequest& r) { return Read(r, true); });
        Answer(0x01, [this](const PeerRequest& r) { return Read(r, false); });
        // Write's result decides the reply: 0 becomes the two bytes 0x12, 0, and anything else is
        // passed on after 0xFF. A request that does not decode is answered with 0xA9.
        Answer(0x14, [this](const PeerRequest& r) {
            ResWire::WriteDataExRequest request;
            if (request.Decode(r.request.data(), r.request.size()) != 0) {
                return Bytes{0xFF, 0xA9};
            }
            const unsigned char code = Write(r.connection, request.path, request.value);
            return code == 0 ? Bytes{0x12, 0} : Bytes{0xFF, code};
        });
        Answer(0x15, [this](const PeerRequest& r) {
            ResWire::WriteDataMultiRequest request;
            if (request.Decode(r.request.data(), r.request.size()) != 0) {
                return Bytes{0xFF, 0xA9};
            }
            ResWire::WriteDataMultiReply reply;
            // Records name children relative to the parent, so ".camera" and "gain" give
            // ".camera.gain". A record that fails does not stop the ones after it; its code goes
            // into its own result, in the order of the request.
            for (const auto& record : request.records) {
                ResWire::WriteDataMultiReply::Result result;
                result.code = Write(r.connection, request.parentPath + "." + record.name, record.value);
                // One failed record makes this false for the whole reply, and later successes
                // cannot set it back.
                reply.allWritten = reply.allWritten && result.code == 0;
                reply.results.push_back(result);
            }
            return reply.Encode();
        });
        // One handler serves two request codes, so the code is taken from the request itself
        // before decoding instead of being fixed.
        const auto create = [this](const PeerRequest& r) {
            ResWire::CreateInstanceRequest request;
            request.code = r.code();
            if (request.Decode(r.request.data(), r.request.size()) != 0 || Find(request.parentPath) == nullptr) {
                return Bytes{0xFF, 0xA0};
            }
            const std::string path = request.parentPath + "." + request.name;
            // Taken only after Find has returned, because Find locks the same non-recursive mutex.
            // The check for an existing path and the insertion stay under one lock, so two
            // requests cannot both create the same path.
            std::scoped_lock guard(mutex_);
            if (nodes_.count(path) != 0) {
                return Bytes{0xFF, 0xAD};
            }
            nodes_[path] = Node{V(), kEntryAttr, true};
            ResWire::CreateInstanceReply reply;
            reply.path = path;
            return reply.Encode();
        };
        Answer(0x24, create);
        Answer(0x25, create);
        Answer(0x31, [this](const PeerRequest& r) {
            ResWire::DeleteInstanceRequest request;
            if (request.Decode(r.request.data(), r.request.size()) != 0) {
                return Bytes{0xFF, 0xA9};
            }
            std::scoped_lock guard(mutex_);
            // erase returns the number of removed nodes, so deleting a path that is absent, or was
            // already deleted, is answered with 0xA0.
            return nodes_.erase(request.path) != 0 ? Bytes{0x32, 0} : Bytes{0xFF, 0xA0};
        });
        Answer(0xD0, [this](const PeerRequest& r) {
            // The login is remembered by connection number, so it opens root's nodes to that
            // connection and not to others. A failed attempt changes nothing: it neither grants a
            // login nor takes one away.
            ResWire::AuthHostRequest request;
            if (request.Decode(r.request.data(), r.request.size()) != 0 || request.user != "root" ||
                request.password != servertest::kRootPassword) {
                return Bytes{0xFF, 0xAB};
            }
            std::scoped_lock guard(mutex_);
            authenticated_.insert(r.connection);
            return Bytes{0xD1, 0};
        });
        Answer(0xA0, [this](const PeerRequest& r) {
            ResWire::AddSubscrRequest request;
            // Only the UDP form is accepted, since ChangeOnServer delivers by datagram alone. The
            // subscriptions are a set, so repeating the same path, port and id still leads to one
            // notification.
            if (request.Decode(r.request.data(), r.request.size()) != 0 || !request.IsUdpForm()) {
                return Bytes{0xFF, 0xAA};
            }
            std::scoped_lock guard(mutex_);
            subscriptions_.insert({request.path, {request.port, request.subscriptionId}});
            return Bytes{0xA1, 0};
        });
        Answer(0xA2, [this](const PeerRequest& r) {
            ResWire::RemoveSubscrRequest request;
            if (request.Decode(r.request.data(), r.request.size()) != 0) {
                return Bytes{0xFF, 0xA9};
            }
            std::scoped_lock guard(mutex_);
            // Path, port and id must all match for the subscription to go. Removing one that is
            // not there is still answered as a success.
            subscriptions_.erase({request.path, {request.port, request.subscriptionId}});
            return Bytes{0xA3, 0};
        });
    }

    unsigned short port() const override { return peer_.port(); }
    // Stores the value and copies out the matching receivers under the lock, then sends after
    // releasing it, so requests are not held up by the socket. Paths must match exactly: a
    // subscription to .camera hears nothing of a change to .camera.gain.
    void ChangeOnServer(const char* path, const V& value) override {
        std::vector<std::pair<unsigned short, std::uint32_t>> receivers;
        {
            std::scoped_lock guard(mutex_);
            nodes_[path].value = value;
            for (const auto& subscription : subscriptions_) {
                if (subscription.first == path) {
                    receivers.push_back(subscription.second);
                }
            }
        }
        for (const auto& receiver : receivers) {
            testing_peers::SendDatagram(
                "127.0.0.1", receiver.first,
                ResWire::EncodeNotification(ResWire::NotifyLayout::basic, 1, receiver.second, 0, value));
        }
    }
    // For an entry this returns true with the empty value stored for it, so callers that only ask
    // about existence look at the result alone.
    bool ServerValue(const char* path, V& value) override {
        std::scoped_lock guard(mutex_);
        const auto found = nodes_.find(path);
        if (found == nodes_.end()) {
            return false;
        }
        value = found->second.value;
        return true;
    }

private:
    struct Node {
        V value;
        unsigned attr = 0;
        bool entry = false;
    };

    // Wraps a function that returns reply bytes into the action the peer expects. The function is
    // captured by copy because the handler is called long after this method has returned.
    void Answer(unsigned char code, std::function<Bytes(const PeerRequest&)> reply) {
        peer_.Answer(code, [reply](const PeerRequest& request) { return PeerAction::Reply(reply(request)); });
    }
    // Takes mutex_ itself, so a caller must not already hold it. The pointer stays usable after
    // the lock is gone because a map does not move its nodes: adding or erasing other paths leaves
    // it valid, and only erasing this path ends it.
    const Node* Find(const std::string& path) {
        std::scoped_lock guard(mutex_);
        const auto found = nodes_.find(path);
        return found != nodes_.end() ? &found->second : nullptr;
    }
    static Attr AttrOf(const Node& node) {
        Attr attr;
        attr.type = static_cast<unsigned char>(node.entry ? CResource::RES_TYPE_ENTRY : CResource::RES_TYPE_VALUE);
        // The flag that asks for default attributes is meant for creating nodes, so it is kept out
        // of the word a client sees.
        attr.word = node.attr & ~CResource::RES_ATTR_ADD_DEFAULTS;
        return attr;
    }
    // Only root may touch a node whose others' bits are clear.
    bool Allowed(unsigned connection, const Node& node, unsigned otherBit) {
        // Locks for the login table, so this too must be called without mutex_ held. The node's
        // own bit is tested first; a login matters only when that bit is clear.
        std::scoped_lock guard(mutex_);
        return (node.attr & otherBit) != 0 || authenticated_.count(connection) != 0;
    }
    // Checks in a fixed order: an undecodable request or unknown path gives 0xA0, then a missing
    // right gives a refusal, and only then is the value put together.
    Bytes Read(const PeerRequest& r, bool combined) {
        ResWire::ReadDataRequest request;
        request.code = r.code();
        const Node* node = request.Decode(r.request.data(), r.request.size()) == 0 ? Find(request.path) : nullptr;
        if (node == nullptr) {
            return Bytes{0xFF, 0xA0};
        }
        if (!Allowed(r.connection, *node, CResource::RES_ATTR_OTHER_GET)) {
            // The refusal code depends on the request: 0xAA for the combined read, 0xA1 for the
            // plain one.
            return Bytes{0xFF, static_cast<unsigned char>(combined ? 0xAA : 0xA1)};
        }
        Bytes value;
        if (node->entry) {
            // An entry reads as the names of its children.
            value = {0x02, static_cast<unsigned char>(CResource::RES_TYPE_ENTRY)};
            std::vector<std::string> names;
            // The root already ends in a dot, so its prefix is "." itself; appending another would
            // give ".." and match nothing. For ".camera" the prefix is ".camera.".
            const std::string prefix = request.path == "." ? "." : request.path + ".";
            std::scoped_lock guard(mutex_);
            for (const auto& other : nodes_) {
                // Keeps direct children only. With prefix ".camera.", ".camera.gain" yields
                // "gain", while a path with a further dot after the prefix is a grandchild and is
                // passed over. The length test drops the root's own key, which equals its prefix.
                if (other.first.size() > prefix.size() && other.first.compare(0, prefix.size(), prefix) == 0 &&
                    other.first.find('.', prefix.size()) == std::string::npos) {
                    names.push_back(other.first.substr(prefix.size()));
                }
            }
            ResWire::AppendChildNames(value, names);
        } else {
            ResWire::AppendValueSection(value, static_cast<unsigned char>(node->value.Type()), node->value);
        }
        // The combined reply is built from the same attribute section that request 0x41 returns,
        // together with the value; the plain reply is the value section alone.
        return combined ? Combined(AttrOf(*node).Section(), value, {0xFF, 0xA1}) : value;
    }
    // 0, or the protocol's error code.
    unsigned char Write(unsigned connection, const std::string& path, const V& value) {
        // The order of checks decides which error a client sees: a missing node gives 0xA0, a
        // missing right 0xAA, and a different type 0xA8. A double written to the integer
        // .camera.gain therefore ends in 0xA8 and leaves the old value in place.
        const Node* node = Find(path);
        if (node == nullptr) {
            return 0xA0;
        }
        if (!Allowed(connection, *node, CResource::RES_ATTR_OTHER_SET)) {
            return 0xAA;
        }
        if (node->value.Type() != value.Type()) {
            return 0xA8;
        }
        // Locked only here because Find and Allowed each take the mutex themselves; holding it
        // from the start would deadlock.
        std::scoped_lock guard(mutex_);
        nodes_[path].value = value;
        return 0;
    }

    ScriptedResourcePeer peer_;
    // Needed because the test's thread calls ChangeOnServer and ServerValue while the peer answers
    // requests. It is not recursive, so a method that holds it must not call Find or Allowed.
    std::mutex mutex_;
    std::map<std::string, Node> nodes_;                                                      // guarded by mutex_
    std::set<unsigned> authenticated_;                                                       // guarded by mutex_
    // Each element is the path, then the receiver's port and the subscription id that is sent back
    // in the notification.
    std::set<std::pair<std::string, std::pair<unsigned short, std::uint32_t>>> subscriptions_;  // guarded by mutex_
};

enum class Server { scripted, project };

class ClientPaths : public ::testing::TestWithParam<Server> {
protected:
    // Builds a fresh server for each test, so changes made by one test never reach the next. The
    // timeout is set before Init so that it is in place when the connection is made.
    void SetUp() override {
        if (GetParam() == Server::scripted) {
            backend = std::make_unique<ScriptedBackend>();
        } else {
            backend = std::make_unique<ServerBackend>();
        }
        tree.SetTimeout(kTestTimeoutMs);
        ASSERT_EQ(tree.Init("127.0.0.1", backend->port(), true), 0u);
    }
    // Ends the connection while the backend is still there to serve it.
    void TearDown() override { tree.Disconnect(); }

    // The caller closes the returned node. On failure the test is marked as failed but goes on,
    // and the result is null.
    CResource* Open(const char* path) {
        CResource* node = nullptr;
        EXPECT_EQ(tree.OpenResource(CResourcePath(path), &node, nullptr), 0u) << path;
        return node;
    }
    // Opens, reads and closes within one call, so no handle is left behind. If the node cannot be
    // opened or read, the failure is recorded and an empty value is usually what the caller
    // compares.
    V Get(const char* path) {
        CResource* node = Open(path);
        V value;
        if (node != nullptr) {
            EXPECT_EQ(node->Get(value, nullptr), 0u) << path;
            node->Close();
        }
        return value;
    }
    // Looks at the server directly, past the client, so it shows what really arrived there and not
    // what the client believes it sent.
    V OnServer(const char* path) {
        V value;
        EXPECT_TRUE(backend->ServerValue(path, value)) << path;
        return value;
    }

    std::unique_ptr<Backend> backend;  // outlives the tree's connection
    CClientResourceTree tree;
};

TEST_P(ClientPaths, ConnectAgreesOnTheServersVersion) {
    EXPECT_EQ(tree.GetVersion(), ResWire::kProtocolVersion);
    EXPECT_EQ(tree.Ping(), 0u);
    // A version above the newest one this protocol code knows must be turned down.
    EXPECT_EQ(tree.SetVersion(ResWire::kProtocolVersion + 1), ERR_UNSUPPORTED);
    // A version chosen by hand holds for this connection, and the ping shows that it still works.
    // The Reinit below must then bring back the agreed version.
    ASSERT_EQ(tree.SetVersion(7), 0u);
    EXPECT_EQ(tree.Ping(), 0u);
    // A new connection asks again.
    ASSERT_EQ(tree.Reinit(nullptr, 0, true), 0u);
    EXPECT_EQ(tree.GetVersion(), ResWire::kProtocolVersion);
}

TEST_P(ClientPaths, OnlyAnAuthenticatedSessionReadsRootsNodes) {
    // Opening succeeds without a login; only the read is refused. The same handle is kept through
    // the whole test.
    CResource* secret = Open(".camera.secret");
    V value;
    EXPECT_EQ(secret->Get(value, nullptr), ERR_UNSUPPORTED);
    EXPECT_EQ(tree.Authenticate("root", "wrong"), ERR_PERMISSION);
    EXPECT_EQ(tree.Authenticate("nobody", servertest::kRootPassword), ERR_PERMISSION);
    // Repeats the read after two failed logins, to show that neither of them raised the session's
    // rights.
    EXPECT_EQ(secret->Get(value, nullptr), ERR_UNSUPPORTED);
    EXPECT_EQ(tree.Authenticate("root", servertest::kRootPassword), 0u);
    // The handle opened before the login now reads the value, so the rights follow the session and
    // not the moment of opening.
    ASSERT_EQ(secret->Get(value, nullptr), 0u);
    EXPECT_EQ(value.GetInt(), 41);
    secret->Close();
}

TEST_P(ClientPaths, ReadsAndWritesValuesOfEachType) {
    EXPECT_EQ(Get(".camera.gain").GetInt(), 7);
    EXPECT_DOUBLE_EQ(Get(".camera.level").GetDouble(), 2.5);
    EXPECT_STREQ(Get(".camera.label").GetAscii(), "front");

    CResource* gain = Open(".camera.gain");
    EXPECT_EQ(gain->Set(V(9), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    // The node holds an integer and 1.0 is a double. The write must fail without converting, and
    // the server check below still finds the 9 from the write before.
    EXPECT_EQ(gain->Set(V(1.0), CResource::RES_WAIT_NONE, 0, nullptr), ERR_RES_WRONG_TYPE);
    gain->Close();
    CResource* label = Open(".camera.label");
    EXPECT_EQ(label->Set(V("rear door"), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    label->Close();
    EXPECT_EQ(OnServer(".camera.gain").GetInt(), 9);
    EXPECT_STREQ(OnServer(".camera.label").GetAscii(), "rear door");
    // Reads back through the client as well, so an old 7 kept on the client's side would show up
    // here.
    EXPECT_EQ(Get(".camera.gain").GetInt(), 9);

    CResource* missing = nullptr;
    EXPECT_EQ(tree.OpenResource(CResourcePath(".camera.none"), &missing, nullptr), ERR_RES_NOT_IN_TREE);
}

TEST_P(ClientPaths, WritesUnderTheParentsLockGoOutAsOneBatch) {
    CResource* camera = Open(".camera");
    CResource* gain = Open(".camera.gain");
    CResource* label = Open(".camera.label");
    // From here on, writes to children of .camera are held back. The two Set calls report success
    // although nothing has reached the server yet.
    ASSERT_EQ(camera->Lock(), 0u);
    EXPECT_EQ(gain->Set(V(3), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    EXPECT_EQ(label->Set(V("batched"), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    EXPECT_EQ(OnServer(".camera.gain").GetInt(), 7);  // nothing sent before Unlock
    // Unlock sends the held writes, so its result is where a failure to deliver them would appear.
    // Both values must be on the server once it returns.
    EXPECT_EQ(camera->Unlock(), 0u);
    EXPECT_EQ(OnServer(".camera.gain").GetInt(), 3);
    EXPECT_STREQ(OnServer(".camera.label").GetAscii(), "batched");
    for (CResource* node : {camera, gain, label}) {
        node->Close();
    }
}

TEST_P(ClientPaths, CreatesAndDeletesNamedInstances) {
    CResource* camera = Open(".camera");
    CResource* created = nullptr;
    ASSERT_EQ(camera->Create(CResourcePath("lens"), &created, CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    CResourcePath path;
    // The instance was created by its bare name, so its full path shows that it was placed below
    // .camera.
    tree.GetAbsolutePath(created, path, nullptr);
    EXPECT_STREQ(path.AsChar(), ".camera.lens");
    V value;
    EXPECT_TRUE(backend->ServerValue(".camera.lens", value));
    CResource* twice = nullptr;
    // Creating the same name again must fail; the test does not fix which error it gives.
    EXPECT_NE(camera->Create(CResourcePath("lens"), &twice, CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    EXPECT_EQ(created->Delete(CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    // Deleting removes the instance from the server but does not release the client's handle,
    // which is closed separately.
    CloseResource(&created);
    EXPECT_FALSE(backend->ServerValue(".camera.lens", value));
    camera->Close();
}

TEST_P(ClientPaths, UdpNotificationsReachTheSubscriber) {
    int wake[2] = {-1, -1};
    ASSERT_EQ(::pipe(wake), 0);
    const unsigned short port = testing_peers::FreeUdpPort();
    unsigned int id = 0;
    V value;
    ASSERT_EQ(::write(wake[1], "w", 1), 1);  // a first wait, woken at once, binds the socket
    ASSERT_EQ(tree.WaitForNotify(port, id, value, wake[0]), 0u);
    char byte = 0;
    // Takes the wake byte out of the pipe again. Left there, it would also end the next wait at
    // once, before any notification had come.
    ASSERT_EQ(::read(wake[0], &byte, 1), 1);

    CResource* gain = Open(".camera.gain");
    ASSERT_EQ(gain->AddSubscr(CResource::UDP_5MIN, 0, port, 42, 0, CResource::NOREPLY, 0, 0, nullptr), 0u);
    // The change is made before the wait begins. Since the first wait already bound the port, the
    // datagram is queued there until WaitForNotify picks it up.
    backend->ChangeOnServer(".camera.gain", V(123));
    ASSERT_EQ(tree.WaitForNotify(port, id, value, wake[0]), 0u);
    // The id is the 42 given when subscribing, so a receiver with several subscriptions on one
    // port can tell them apart.
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(value.GetInt(), 123);
    EXPECT_EQ(gain->RemoveSubscr(CResource::UDP_5MIN, 0, port, 42, nullptr), 0u);
    gain->Close();
    ::close(wake[0]);
    ::close(wake[1]);
}

TEST_P(ClientPaths, DisconnectedTreeFailsUntilReinit) {
    EXPECT_EQ(Get(".camera.gain").GetInt(), 7);
    EXPECT_EQ(tree.Disconnect(), 0u);
    EXPECT_NE(tree.Ping(), 0u);
    // With a null host and port 0, Reinit goes back to the address and port given to Init.
    ASSERT_EQ(tree.Reinit(nullptr, 0, true), 0u);
    EXPECT_EQ(tree.Ping(), 0u);
    EXPECT_EQ(Get(".camera.gain").GetInt(), 7);
}

// Runs every test body once per server, so a difference between the scripted replies and the real
// server shows as a failure in one of the two.
INSTANTIATE_TEST_SUITE_P(Servers, ClientPaths, ::testing::Values(Server::scripted, Server::project),
                         [](const ::testing::TestParamInfo<Server>& info) {
                             // The name becomes the last part of the test's name, as in
                             // Servers/ClientPaths.DisconnectedTreeFailsUntilReinit/ScriptedPeer,
                             // and may hold only letters, digits and underscores.
                             return info.param == Server::scripted ? "ScriptedPeer" : "ProjectServer";
                         });

}  // namespace
}  // namespace VREX
