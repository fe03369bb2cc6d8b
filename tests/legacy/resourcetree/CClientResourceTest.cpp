// Client proxies and the client tree's node operations against the scripted peer: the open-proxy list, reads
// with the attribute cache, write batches, instances, subscriptions, permissions, many-node requests and mounts.

#include "legacy/resourcetree/CClientResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "legacy/resourcetree/ResRequests.h"
#include "tests/legacy/resourcetree/ClientTestSupport.h"

namespace VREX {

// Lives outside the unnamed namespace, because a type in there belongs to this translation unit
// alone and no class in a header could name it as a friend.
struct CClientResourceTestAccess {
    // The order of the returned list is the expected member order, so it has to change together
    // with the class. The addresses become integers so that they can be compared as plain numbers.
    static std::vector<std::uintptr_t> FieldAddresses(const CClientResource& p) {
        auto at = [](const auto& field) { return reinterpret_cast<std::uintptr_t>(&field); };
        return {at(p.m_path),      at(p.m_batchNodes), at(p.m_batchValues), at(p.m_batchWaits),
                at(p.m_batchTimeouts), at(p.m_batchIdent), at(p.m_nodeType), at(p.m_valueType),
                at(p.m_attrWord),  at(p.m_openCount),  at(p.m_ownerUid),    at(p.m_ownerGid),
                at(p.m_readLimits), at(p.m_batchOpen), at(p.m_tree),        at(p.m_next)};
    }
};

namespace {

using namespace clienttest;
using V = CResourceValue;
using Ident = CResource::USER_IDENT_T;

// The path a request names (for the requests with a counted or zero-terminated path).
std::string PathOf(const PeerRequest& request) {
    const Bytes& r = request.request;
    switch (request.code()) {
    case 0x41:
    case 0x0C:
    case 0x01:
        // The string constructor stops at the first zero byte, so this form depends on the
        // terminating zero being part of the request.
        return std::string(reinterpret_cast<const char*>(r.data() + 1));  // code, path with its zero
    case 0x45:
    case 0x47:
        // Here the second byte is the length and the text starts at offset 2: 0x47, 2, '.', 'a'
        // gives ".a". A length of 0 gives an empty string, which the root test below relies on.
        return std::string(r.begin() + 2, r.begin() + 2 + r[1]);
    default:
        // Codes not listed above give an empty path, which matches no table row that has a path.
        return std::string();
    }
}

// Each test gets its own peer and a tree connected to it. Tests script replies by request code,
// run node operations, then count or decode what the peer recorded. A later Answer for a code
// takes the place of the earlier one, and tests use that to change the server's mind halfway
// through.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With this default each path check succeeds, so tests can open whatever path they like
        // without declaring it. Tests about absent paths replace it.
        peer.Answer(0x47, PeerAction::Reply({0x48}));
        Connect(12);
    }
    // Runs before the fixture's members are destroyed, so the tree goes away while the peer it is
    // connected to still exists.
    void TearDown() override { delete tree; }

    // Overwrites the tree pointer without freeing it, so a test that reconnects deletes the old
    // tree first. A failed ASSERT leaves only this function; after SetUp, googletest then skips
    // the test body, but a test calling Connect itself would run on.
    void Connect(unsigned char version) {
        tree = new CClientResourceTree;
        tree->SetTimeout(kTestTimeoutMs);
        ASSERT_EQ(tree->Init("127.0.0.1", peer.port(), true), 0u);
        // For 12 no SetVersion call is made, so the default tests run with the version that Init
        // leaves in place.
        if (version != 12) {
            ASSERT_EQ(tree->SetVersion(version), 0u);
        }
    }
    CResource* Open(const char* path) {
        CResource* node = nullptr;
        // EXPECT is used since ASSERT returns without a value and cannot stand in a function that
        // returns one. The path is added to the message because many tests open several nodes.
        EXPECT_EQ(tree->OpenResource(CResourcePath(path), &node, nullptr), 0u) << path;
        return node;
    }
    // Answers attribute reads with the section of the path's entry in the table.
    void AnswerAttributes(std::vector<std::pair<std::string, Attr>> table) {
        // The table is captured by copy because the handler runs on later requests, after this
        // function has returned.
        peer.Answer(0x41, [table](const PeerRequest& request) {
            for (const auto& row : table) {
                if (row.first == PathOf(request)) {
                    return PeerAction::Reply(row.second.Section());
                }
            }
            // Paths outside the table are refused with 0xA0, the code that the tree reports as
            // ERR_RES_NOT_IN_TREE when an open gets it.
            return PeerAction::Reply({0xFF, 0xA0});
        });
    }

    ScriptedResourcePeer peer;
    CClientResourceTree* tree = nullptr;
};


// Path, the four batch sets, batch identity, node type, value type, attribute word, open count, owner ids,
// read limits, batch open, tree and list link.
TEST(ClientResourceLayout, FieldsLieInTheirOrder) {
    const CClientResource proxy(CResourcePath(".a"));
    const std::vector<std::uintptr_t> addresses = CClientResourceTestAccess::FieldAddresses(proxy);
    // Only the relative order is checked. A new member between two listed ones goes unnoticed
    // until it is added to the list too.
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
}

TEST_F(ProxyTest, OpenProxiesAreReusedUntilTheNextSweep) {
    CResource* first = Open(".a");
    CResource* second = Open(".a");
    EXPECT_EQ(first, second);
    // Both opens share one proxy, so its count is 2 while the peer saw a single path check. Each
    // Open therefore needs its own Close.
    EXPECT_TRUE(first->IsResourceOpenCount(2));
    EXPECT_EQ(peer.Count(0x47), 1u);
    EXPECT_EQ(first->Close(), 0u);
    EXPECT_EQ(first->Close(), 0u);
    EXPECT_EQ(first->Close(), ERR_ALREADY_CLOSED);  // the count stays 0
    EXPECT_TRUE(first->IsResourceOpenCount(0));
    CResource* again = Open(".a");
    EXPECT_EQ(again, first);  // closed, still listed, no request
    EXPECT_EQ(peer.Count(0x47), 1u);
    // The count has to be back at 0 here, because the sweep set off by the next open takes only
    // closed proxies.
    again->Close();
    // Texts are compared as they are: the path without its leading dot is another proxy.
    CResource* other = Open("a");
    CResourcePath otherPath;
    tree->GetAbsolutePath(other, otherPath, nullptr);
    EXPECT_STREQ(otherPath.AsChar(), "a");
    EXPECT_EQ(peer.Count(0x47), 2u);
    EXPECT_EQ(tree->FindOpen(CResourcePath(".a")), nullptr);  // the sweep destroyed the closed proxy
    other->Close();

    // A path the server does not have makes no proxy.
    peer.Answer(0x47, PeerAction::Reply({0xFF, 0xA0}));
    CResource* missing = nullptr;
    EXPECT_EQ(tree->OpenResource(CResourcePath(".gone"), &missing, nullptr), ERR_RES_NOT_IN_TREE);
    EXPECT_EQ(missing, nullptr);
    // The root passes the same path check, so the refusal scripted above leaves it without a proxy
    // as well.
    CResource* root = tree->OpenRoot();
    EXPECT_EQ(root, nullptr);
}

TEST_F(ProxyTest, GetReadsAttributesValueAndLimitsInOneRequest) {
    Attr attr;
    attr.word = CResource::RES_ATTR_OWNER_GET | CResource::RES_ATTR_OTHER_GET;
    attr.hint = 2;
    attr.uid = 9;
    // One reply carries three sections in a row: attributes, value, limits. The last four bytes of
    // the limits hold 10, which GetLimits returns as the maximum below.
    peer.Answer(0x0C, PeerAction::Reply(Combined(attr.Section(), Int32Section(5), B({0x46, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 10}))));
    CResource* node = Open(".a");
    // Drops the path check made by Open but keeps the scripted answers, so the count of 1 at the
    // end covers Get and all the attribute questions after it.
    peer.ClearRequests();
    V value;
    ASSERT_EQ(node->Get(value, nullptr), 0u);
    EXPECT_EQ(value.GetInt(), 5);
    EXPECT_EQ(value.Hint(), V::VALUE_HINT_HEX);
    int minimum = -1;
    int maximum = -1;
    EXPECT_EQ(value.GetLimits(minimum, maximum), 0u);
    EXPECT_EQ(maximum, 10);
    // The attributes came with the read.
    EXPECT_TRUE(node->IsGetSupported());
    EXPECT_FALSE(node->IsSetSupported());
    EXPECT_EQ(node->OwnerUID(), 9);
    // Uid 5 is not the owner, 9, so the bits for others decide: they include get but not set.
    const Ident other{5, 0};
    EXPECT_TRUE(node->IsGetAllowed(&other));
    EXPECT_FALSE(node->IsSetAllowed(&other));
    EXPECT_EQ(peer.Requests().size(), 1u);
    node->Close();
}

TEST_F(ProxyTest, GetOfAPathThatWentTriesBothReads) {
    CResource* node = Open(".a");
    // Both the combined read and the plain value read are refused. Get tries the second after the
    // first fails, hence two requests, and reports the path as gone; the proxy itself stays open
    // and still needs its Close.
    peer.Answer(0x0C, PeerAction::Reply({0xFF, 0xA0}));
    peer.Answer(0x01, PeerAction::Reply({0xFF, 0xA0}));
    peer.ClearRequests();
    V value;
    EXPECT_EQ(node->Get(value, nullptr), ERR_RES_NOT_IN_TREE);
    EXPECT_EQ(peer.Requests().size(), 2u);
    node->Close();
}

TEST_F(ProxyTest, OldServersAreReadValueThenLimitsAndAskedForLimitsOnce) {
    // The fixture's tree speaks version 12, so it is replaced. TearDown later frees the new one.
    delete tree;
    Connect(1);
    // Opening under version 1 reads attributes in place of the path check, so without this entry
    // the open would be refused.
    AnswerAttributes({{".a", Attr{}}});
    peer.Answer(0x01, PeerAction::Reply({0x02, 2, 0, 0, 0, 3}));
    // The limits are refused, yet both reads below succeed. The refusal is remembered by the
    // proxy: two Gets send 0x01 twice but 0x45 once.
    peer.Answer(0x45, PeerAction::Reply({0xFF, 0xA1}));
    CResource* node = Open(".a");
    EXPECT_EQ(peer.Count(0x47), 0u);  // an old server is asked for attributes instead
    EXPECT_EQ(peer.Count(0x41), 1u);
    V value;
    ASSERT_EQ(node->Get(value, nullptr), 0u);
    ASSERT_EQ(node->Get(value, nullptr), 0u);
    EXPECT_EQ(value.GetInt(), 3);
    EXPECT_EQ(peer.Count(0x01), 2u);
    EXPECT_EQ(peer.Count(0x45), 1u);
    EXPECT_EQ(peer.Count(0x0C), 0u);
    node->Close();
}

TEST_F(ProxyTest, WritesUseTheVersionsWriteRequest) {
    peer.Answer(0x14, PeerAction::Reply({0x12, 0}));
    peer.Answer(0x11, PeerAction::Reply({0x12, 0}));
    CResource* node = Open(".a.b");
    EXPECT_EQ(node->Set(V(4), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    // The version is looked at on each write, so the same open proxy moves from request 0x14 to
    // 0x11 at once.
    tree->SetVersion(1);
    EXPECT_EQ(node->Set(V(4), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    EXPECT_EQ(peer.Count(0x14), 1u);
    EXPECT_EQ(peer.Count(0x11), 1u);
    // A write from another node reads the source first.
    Attr text;
    text.type = 4;
    AnswerAttributes({{".src", text}});
    peer.Answer(0x01, PeerAction::Reply(B({0x02, 4, "copied", 0})));
    // A source without limits can still be copied; the refusal must not fail the write.
    peer.Answer(0x45, PeerAction::Reply({0xFF, 0xA1}));
    CResource* source = Open(".src");
    EXPECT_EQ(node->Set(*source, CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    const auto writes = peer.Requests(0x11);
    // The first 0x11 is the number 4 written earlier, so the copied text is in the second one.
    ASSERT_EQ(writes.size(), 2u);
    ResWire::WriteDataRequest written;
    ASSERT_EQ(written.Decode(writes[1].request.data(), writes[1].request.size()), 0u);
    EXPECT_STREQ(written.value.GetAscii(), "copied");
    EXPECT_EQ(written.path, ".a.b");
    source->Close();
    node->Close();
}

TEST_F(ProxyTest, AttributesRenamesAndPaths) {
    Attr attr;
    attr.word = CResource::RES_ATTR_OWNER_GET;
    AnswerAttributes({{".top.node", attr}, {".top", attr}});
    peer.Answer(0x43, PeerAction::Reply({0x44, 0}));
    peer.Answer(0x91, PeerAction::Reply({0x92, 0}));
    CResource* node = Open(".top.node");
    const unsigned int word = CResource::RES_ATTR_OWNER_GET | CResource::RES_ATTR_OWNER_SET |
                              CResource::RES_ATTR_PERSISTENT | CResource::RES_ATTR_GROUP_GET;
    EXPECT_EQ(node->SetAttr(word, CResource::RES_RECURSIVE, CResource::RES_OP_SET, nullptr), 0u);
    const auto sets = peer.Requests(0x43);
    ASSERT_EQ(sets.size(), 1u);
    ResWire::SetAttributesRequest set;
    ASSERT_EQ(set.Decode(sets[0].request.data(), sets[0].request.size()), 0u);
    EXPECT_EQ(set.Bits(), word & ~CResource::RES_ATTR_GROUP_GET);  // group and others bits are not sent
    EXPECT_EQ(set.recursive, 1);
    EXPECT_EQ(set.op, 1);
    // Opening used the 0x47 path check, so this one attribute read can only come from SetAttr
    // refreshing the cache after the write.
    EXPECT_EQ(peer.Count(0x41), 1u);  // the cache was read again

    // Only the last level is replaced: ".top.node" becomes ".top.renamed". The request carries the
    // old full path with the bare new name, while the proxy takes the new path, which the calls
    // below build on.
    ASSERT_EQ(node->SetName(CResourcePath("renamed"), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    CResourcePath path;
    ASSERT_EQ(tree->GetAbsolutePath(node, path, nullptr), 0u);
    EXPECT_STREQ(path.AsChar(), ".top.renamed");
    const auto renames = peer.Requests(0x91);
    ASSERT_EQ(renames.size(), 1u);
    ResWire::RenameResourceRequest rename;
    ASSERT_EQ(rename.Decode(renames[0].request.data(), renames[0].request.size()), 0u);
    EXPECT_EQ(rename.path, ".top.node");
    EXPECT_EQ(rename.newName, "renamed");
    EXPECT_EQ(rename.type, 2);

    CResource* parent = nullptr;
    ASSERT_EQ(node->OpenParent(&parent, nullptr), 0u);
    // The levels are counted from the path text: ".top.renamed" has two.
    EXPECT_EQ(tree->GetLevelsDown(node), 2u);
    ASSERT_EQ(tree->GetRelativePath(node, parent, path, nullptr), 0u);
    EXPECT_STREQ(path.AsChar(), ".renamed");  // the base's text taken out
    CResourcePath name;
    node->GetName(name);
    EXPECT_STREQ(name.AsChar(), "renamed");
    EXPECT_EQ(tree->GetAbsolutePath(nullptr, path, nullptr), ERR_BAD_DATA);
    // The error code comes back through the same unsigned result as the level count, so callers
    // have to tell the two apart.
    EXPECT_EQ(tree->GetLevelsDown(nullptr), ERR_BAD_DATA);
    // An invalid type in a record is logged and leaves the cache empty.
    static std::string logged;
    logged.clear();
    const DoPrintFunc previous = InstallDoPrint([](unsigned, const char* line) { logged += line; });
    ResAttr record{};
    record.type = 12;
    static_cast<CClientResource*>(node)->CacheAttributes(record);
    // The former hook goes back before anything is checked, so a failing check cannot leave later
    // tests with this one.
    InstallDoPrint(previous);
    EXPECT_NE(logged.find("Invalid type 12"), std::string::npos);
    // With reads refused, GetAttr can only answer from the cache. Had the bad record left the
    // earlier attributes in place, their word would come back instead of kNotCached.
    peer.Answer(0x41, PeerAction::Reply({0xFF, 0xAA}));
    EXPECT_EQ(node->GetAttr(), CClientResource::kNotCached);
    parent->Close();
    node->Close();
}

TEST_F(ProxyTest, WritesToAnIndexUnderLockGoOutAsOneBatch) {
    Attr index;
    index.type = 6;
    // The parent gets type 6, which is what makes its Lock start a batch; the plain ".a" serves as
    // the contrast at the end of the test.
    AnswerAttributes({{".list.0", index}, {".a", Attr{}}});
    peer.Answer(0x15, PeerAction::Reply({0x12, 0}));
    CResource* parent = Open(".list.0");
    CResource* a = Open(".list.0.a");
    CResource* b = Open(".list.0.b");
    CResource* c = Open(".list.0.c");

    ASSERT_EQ(parent->Lock(), 0u);
    // While the parent is locked, a child's Set only queues the value. Its 0 means queued, not
    // accepted by the server; the request leaves with the parent's Unlock.
    EXPECT_EQ(a->Set(V(1), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    EXPECT_EQ(b->Set(V("two"), CResource::RES_WAIT_EACH, 250, nullptr), 0u);
    EXPECT_EQ(c->Set(V(3.5), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    EXPECT_EQ(peer.Count(0x15) + peer.Count(0x14), 0u);
    EXPECT_EQ(parent->Unlock(), 0u);
    ASSERT_TRUE(parent->Lock() == 0u);
    // The second round writes b alone. Its batch holds exactly one record, which shows that Unlock
    // emptied the queue of the first three.
    EXPECT_EQ(b->Set(V("again"), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    EXPECT_EQ(parent->Unlock(), 0u);

    const auto batches = peer.Requests(0x15);
    ASSERT_EQ(batches.size(), 2u);
    ResWire::WriteDataMultiRequest first;
    ASSERT_EQ(first.Decode(batches[0].request.data(), batches[0].request.size()), 0u);
    EXPECT_EQ(first.parentPath, ".list.0");
    EXPECT_EQ(first.parentType, 6);
    ASSERT_EQ(first.records.size(), 3u);
    // Records carry the name below the parent, not the full path: ".list.0.a" travels as "a" next
    // to the parent path ".list.0". They keep the order in which the values were set.
    EXPECT_EQ(first.records[0].name, "a");
    EXPECT_EQ(first.records[0].value.GetInt(), 1);
    EXPECT_EQ(first.records[1].name, "b");
    EXPECT_STREQ(first.records[1].value.GetAscii(), "two");
    // Wait mode and timeout belong to each record, so the 250 given for b does not spread to its
    // neighbours.
    EXPECT_EQ(first.records[1].wait, 1);
    EXPECT_EQ(first.records[1].timeout, 250u);
    EXPECT_EQ(first.records[2].value.GetDouble(), 3.5);
    ResWire::WriteDataMultiRequest second;
    ASSERT_EQ(second.Decode(batches[1].request.data(), batches[1].request.size()), 0u);
    ASSERT_EQ(second.records.size(), 1u);
    EXPECT_STREQ(second.records[0].value.GetAscii(), "again");
    EXPECT_TRUE(parent->IsResourceOpenCount(1));  // Lock's opens were given back

    // A value node opens no batch: its Unlock has nothing to send.
    CResource* value = Open(".a");
    // Lock succeeds on either kind of node; only the result of Unlock tells that no batch was
    // open.
    ASSERT_EQ(value->Lock(), 0u);
    EXPECT_EQ(value->Unlock(), ERR_BAD_DATA);
    EXPECT_EQ(peer.Count(0x15), 2u);
    for (CResource* node : {parent, a, b, c, value}) {
        node->Close();
    }
}

TEST_F(ProxyTest, InstancesAreCreatedAndDeleted) {
    peer.Answer(0x21, PeerAction::Reply(B({0x22, 0, ".list.3", 0})));
    peer.Answer(0x25, PeerAction::Reply(B({0x22, 0, ".list.named", 0})));
    peer.Answer(0x31, PeerAction::Reply({0x32, 0}));
    CResource* list = Open(".list");
    CResource* created = nullptr;
    // The server picks the name, and the proxy is made from the path in its reply. It comes back
    // already opened once, so the caller owns one Close.
    ASSERT_EQ(list->Create(&created, CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    CResourcePath path;
    tree->GetAbsolutePath(created, path, nullptr);
    EXPECT_STREQ(path.AsChar(), ".list.3");
    EXPECT_TRUE(created->IsResourceOpenCount(1));
    CResource* named = nullptr;
    ASSERT_EQ(list->Create(CResourcePath("named"), &named, CResource::RES_WAIT_EACH, 500, nullptr), 0u);
    EXPECT_EQ(tree->FindOpen(CResourcePath(".list.named")), named);  // in the list, now opened twice
    // Gives back the open that FindOpen added. The one from Create is closed at the end of the
    // test.
    named->Close();

    // A second open makes the count 2, and Delete then refuses on its own without asking the
    // server. Delete needs the caller's open to be the only one.
    created->Open();
    EXPECT_EQ(created->Delete(CResource::RES_WAIT_NONE, 0, nullptr), ERR_RES_NOT_CLOSED);
    EXPECT_EQ(peer.Count(0x31), 0u);
    created->Close();
    ASSERT_EQ(created->Delete(CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    // After Delete the proxy has left the tree but the object stays valid, so a late Get fails
    // with an error instead of touching freed memory. The caller still has to release it with
    // CloseResource.
    EXPECT_EQ(created->GetTree(), nullptr);
    V value;
    EXPECT_EQ(created->Get(value, nullptr), ERR_RES_NOT_IN_TREE);
    EXPECT_EQ(tree->FindOpen(CResourcePath(".list.3")), nullptr);
    CloseResource(&created);  // frees the detached proxy
    EXPECT_EQ(created, nullptr);
    CloseResource(&created);  // nothing to do
    named->Close();
    list->Close();
}

TEST_F(ProxyTest, SubscriptionKindsTranslateByVersion) {
    peer.Answer(0xA0, PeerAction::Reply({0xA1, 0}));
    peer.Answer(0xA2, PeerAction::Reply({0xA3, 0}));
    // One row is one call with the expected result and the transport and kind bytes on the wire.
    // The rows show that a FOREVER kind sends 1 and a 5MIN kind 2, and that an info subscription
    // adds 0x10 to the transport, so QUEUE goes from 1 to 0x11.
    struct Case {
        unsigned char version;
        CResource::RES_SUBSCR_T send;
        CResource::RES_SUBSCR_T reply;
        bool info;
        unsigned int result;
        int transport;  // of the request sent, -1 when none is sent
        int kind;
    };
    // Low priority falls back to the plain queue transport 1 at version 10 and gets its own, 4, at
    // version 11. Aggregation has no such fallback: version 11 gives ERR_UNSUPPORTED. A send kind
    // of NOREPLY or a UDPv2 reply is ERR_BAD_DATA even at version 12.
    const Case cases[] = {
        {12, CResource::QUEUE, CResource::NOREPLY, false, 0, 1, 0},
        {10, CResource::QUEUE_LOW_PRIO, CResource::NOREPLY, false, 0, 1, 0},
        {11, CResource::QUEUE_FOREVER_LOW_PRIO, CResource::QUEUE, false, 0, 4, 1},
        {11, CResource::QUEUE_AGGR, CResource::NOREPLY, false, ERR_UNSUPPORTED, -1, 0},
        {12, CResource::QUEUE_AGGR_FOREVER, CResource::EVENT, false, 0, 5, 1},
        {12, CResource::UDP_5MIN, CResource::NOREPLY, false, 0, 0, 2},
        {12, CResource::UDPv2_FOREVER, CResource::NOREPLY, false, 0, 3, 1},
        {12, CResource::UDP, CResource::UDPv2, false, ERR_BAD_DATA, -1, 0},
        {12, CResource::NOREPLY, CResource::NOREPLY, false, ERR_BAD_DATA, -1, 0},
        {12, CResource::QUEUE, CResource::NOREPLY, true, 0, 0x11, 0},
        {1, CResource::QUEUE, CResource::NOREPLY, true, ERR_UNSUPPORTED, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.send));
        tree->SetVersion(c.version);
        // The proxy from the first round is still listed after its Close, so later rounds reopen
        // it without a request whatever their version is.
        CResource* node = Open(".a");
        peer.ClearRequests();
        const unsigned int result =
            c.info ? node->AddInfoSubscr(c.send, 0x1122334455667788ul, 4000, 17, 99, nullptr)
                   : node->AddSubscr(c.send, 0x1122334455667788ul, 4000, 17, 99, c.reply, 5, 0, nullptr);
        EXPECT_EQ(result, c.result);
        const auto sent = peer.Requests(0xA0);
        ASSERT_EQ(sent.size(), c.transport < 0 ? 0u : 1u);
        if (c.transport >= 0) {
            ResWire::AddSubscrRequest request;
            ASSERT_EQ(request.Decode(sent[0].request.data(), sent[0].request.size()), 0u);
            EXPECT_EQ(request.transport, c.transport);
            EXPECT_EQ(request.kind, c.kind);
            EXPECT_EQ(request.subscriptionId, 17u);
            EXPECT_EQ(request.path, ".a");
            // The UDP form carries a port; the other forms carry a 64-bit handle and the user
            // data. The call passes all of them each time, and the transport decides which are
            // sent.
            if (request.IsUdpForm()) {
                EXPECT_EQ(request.port, 4000);
            } else {
                EXPECT_EQ(request.handle, 0x1122334455667788ull);
                EXPECT_EQ(request.userData, 99u);
            }
        }
        node->Close();
    }
    CResource* node = Open(".a");
    // The tree still has version 1 from the last row. The aggregated kind is refused before
    // anything is sent, so the single 0xA2 request below belongs to the event kind.
    EXPECT_EQ(node->RemoveSubscr(CResource::QUEUE_AGGR, 0, 0, 17, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(node->RemoveSubscr(CResource::EVENT_FOREVER, 0x10, 0, 17, nullptr), 0u);
    const auto removed = peer.Requests(0xA2);
    ASSERT_EQ(removed.size(), 1u);
    ResWire::RemoveSubscrRequest request;
    ASSERT_EQ(request.Decode(removed[0].request.data(), removed[0].request.size()), 0u);
    EXPECT_EQ(request.transport, 2);
    EXPECT_EQ(request.kind, 1);
    node->Close();
}

// Nothing is granted on attributes that could not be read; root may always open and add children.
TEST_F(ProxyTest, PermissionTestsAnswerFalseUntilTheAttributesAreKnown) {
    peer.Answer(0x41, PeerAction::Reply({0xFF, 0xAA}));
    CResource* node = Open(".a");
    const Ident user{5, 0};
    const Ident root{0, 0};
    EXPECT_EQ(node->GetAttr(), CClientResource::kNotCached);
    EXPECT_FALSE(node->IsGetSupported());
    EXPECT_FALSE(node->IsSetSupported());
    EXPECT_FALSE(node->IsSubscrSupported());
    EXPECT_FALSE(node->IsGetAllowed(&user));
    EXPECT_FALSE(node->IsSetAllowed(&root));
    EXPECT_FALSE(node->IsDeleteAllowed(&user));
    EXPECT_FALSE(node->IsOpenChildAllowed(&user));
    EXPECT_TRUE(node->IsOpenChildAllowed(&root));
    EXPECT_TRUE(node->IsAddChildAllowed(&root));
    // Starts with a definite value so that the check below can tell that a failed ValueType leaves
    // the output alone.
    CResourceValue::VALUE_TYPE_T type = CResourceValue::VALUE_TYPE_BOOL;
    EXPECT_EQ(node->ValueType(type), ERR_PERMISSION);
    EXPECT_EQ(type, CResourceValue::VALUE_TYPE_BOOL);

    // Once read: the owner's bits for the owner, the others' bits for everybody else.
    Attr attr;
    attr.word = CResource::RES_ATTR_OWNER_SET | CResource::RES_ATTR_OTHER_GET;
    attr.uid = 5;
    // A failed read is not cached, so the same open proxy picks up these attributes at its next
    // question.
    AnswerAttributes({{".a", attr}});
    const Ident owner{5, 0};
    const Ident stranger{12, 0};
    EXPECT_TRUE(node->IsSetAllowed(&owner));
    // The owner is judged by the owner's bits alone. Others may read this node, but uid 5 may not,
    // since the two sets are not combined.
    EXPECT_FALSE(node->IsGetAllowed(&owner));
    EXPECT_TRUE(node->IsGetAllowed(&stranger));
    EXPECT_FALSE(node->IsSetAllowed(&stranger));
    node->Close();
}

TEST_F(ProxyTest, CountsAreReadEveryTimeAndChildCountNeedsVersion8) {
    Attr attr;
    attr.children = 4;
    // The record stores the open count less one, so 2 here is reported as 3.
    attr.openCountMinus1 = 2;
    attr.subscribers = 6;
    AnswerAttributes({{".a", attr}});
    CResource* node = Open(".a");
    EXPECT_EQ(node->GetChildCount(), 4u);
    EXPECT_EQ(node->GetOpenCount(), 3u);
    EXPECT_EQ(node->GetNumSubscr(), 6u);
    EXPECT_EQ(peer.Count(0x41), 3u);
    tree->SetVersion(7);
    // Below version 8 the child count is given as all ones without asking the server, which is why
    // the request count stays at 3.
    EXPECT_EQ(node->GetChildCount(), 0xFFFFFFFFu);
    EXPECT_EQ(peer.Count(0x41), 3u);
    node->Close();
    // The closed proxy may still be used here because no later open has swept it. The error comes
    // back through the count's own return value.
    EXPECT_EQ(node->GetNumSubscr(), ERR_RES_NOT_OPEN);
}

TEST_F(ProxyTest, ChildrenByPositionAndNumber) {
    // The peer names the child after the mode byte it received, so the resulting path shows which
    // mode was sent.
    peer.Answer(0x53, [](const PeerRequest& request) {
        const std::string name = "n" + std::to_string(request.request[1]);
        return PeerAction::Reply(B({0x54, static_cast<int>(name.size()), name.c_str(), 0}));
    });
    CResource* list = Open(".list");
    CResource* child = nullptr;
    ASSERT_EQ(list->OpenChild(3u, &child, nullptr), 0u);
    CResourcePath path;
    tree->GetAbsolutePath(child, path, nullptr);
    EXPECT_STREQ(path.AsChar(), ".list.n7");  // number 3 travels as mode 7
    CResource* last = nullptr;
    ASSERT_EQ(list->OpenChild(CResource::CHILD_LAST, &last, nullptr), 0u);
    tree->GetAbsolutePath(last, path, nullptr);
    EXPECT_STREQ(path.AsChar(), ".list.n1");
    CResource* sibling = nullptr;
    // Iterate asks with mode 2 and puts the returned name under the parent of the node it is
    // called on, giving ".list.n2" and not a path below ".list.n7".
    ASSERT_EQ(child->Iterate(&sibling, nullptr), 0u);
    tree->GetAbsolutePath(sibling, path, nullptr);
    EXPECT_STREQ(path.AsChar(), ".list.n2");
    // A child number is sent as number plus 4 in one byte. 252 would need 256, so 251 is the
    // highest that fits.
    EXPECT_EQ(tree->OpenResource(list, 252u, &child, nullptr), ERR_UNSUPPORTED);
    tree->SetVersion(7);
    EXPECT_EQ(list->OpenChild(0u, &child, nullptr), ERR_UNSUPPORTED);
    peer.Answer(0x53, PeerAction::Reply({0xFF, 0xA0}));
    // Starts as a valid pointer so that the check for null proves that a failing Iterate clears
    // its output.
    CResource* none = list;
    EXPECT_EQ(sibling->Iterate(&none, nullptr), 0xA0u);  // Iterate's own failure is not converted
    EXPECT_EQ(none, nullptr);
    for (CResource* node : {list, last, sibling}) {
        node->Close();
    }
    // child was also the output of two refused opens, so it is closed through CloseResource, which
    // accepts a null pointer.
    CloseResource(&child);
}

TEST_F(ProxyTest, TreeSubscriptionsTranslateTheirKinds) {
    peer.Answer(0xA4, PeerAction::Reply({0xA5, 0}));
    // Low priority is refused for the whole tree, although the same kind is accepted for a single
    // node.
    EXPECT_EQ(tree->AddSubscr(0x3, CResource::QUEUE_LOW_PRIO, 0, 0, 0, 0, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(peer.Count(0xA4), 0u);
    EXPECT_EQ(tree->AddSubscr(0x3, CResource::EVENT_FOREVER, 0xAABBCCDDEEull, 0, 7, 0, nullptr), 0u);
    const auto sent = peer.Requests(0xA4);
    ASSERT_EQ(sent.size(), 1u);
    ResWire::TreeSubscrRequest request;
    ASSERT_EQ(request.Decode(sent[0].request.data(), sent[0].request.size()), 0u);
    EXPECT_EQ(request.transport, 2);
    EXPECT_EQ(request.kind, 1);
    // The first argument of the call, 0x3, travels in the field that holds the subscription id in
    // node requests.
    EXPECT_EQ(request.subscriptionId, 3u);
    EXPECT_EQ(request.handle, 0xAABBCCDDEEull);
    EXPECT_EQ(request.userData, 7u);

    // Empty sets are enough here, because these calls are turned down for their kind or version
    // before any node matters.
    CResourceSet nodes;
    CResourceValueSet params;
    CResourceValueSet results;
    EXPECT_EQ(tree->AddResourceSubscrs(nodes, CResource::UDP_5MIN, 0, 0, params, 0, results, CResource::NOREPLY, 0,
                                       nullptr),
              ERR_UNSUPPORTED);
    EXPECT_EQ(tree->AddResourceSubscrs(nodes, static_cast<CResource::RES_SUBSCR_T>(1), 0, 0, params, 0, results,
                                       CResource::NOREPLY, 0, nullptr),
              ERR_BAD_DATA);
    tree->SetVersion(6);
    EXPECT_EQ(tree->RemoveResourceSubscrs(nodes, CResource::QUEUE, 0, 0, params, results, nullptr), ERR_UNSUPPORTED);
}

TEST_F(ProxyTest, SubscriptionBatchesGiveOneResultPerNode) {
    CResource* a = Open(".a");
    CResource* b = Open(".b");
    // Each item gives its payload length in the four bytes before the payload. The first payload
    // accepts the subscription, the second refuses it with 0xA0.
    peer.Answer(0xF4, PeerAction::Reply({0xF5, 4, 0, 0, 0, 2, 0xA1, 0, 0xF5, 4, 0, 0, 0, 2, 0xFF, 0xA0}));
    CResourceSet nodes;
    nodes.Add(a);
    // The empty place gets no item in the request but keeps its place in the results. The two
    // replies therefore belong to places 0 and 2, and place 1 is filled with ERR_BAD_POINTER
    // locally.
    nodes.Add(nullptr);
    nodes.Add(b);
    CResourceValueSet ids;
    ids << V(1) << V(2) << V(3);
    CResourceValueSet results;
    ASSERT_EQ(tree->AddResourceSubscrs(nodes, CResource::QUEUE, 5, 0, ids, 6, results, CResource::EVENT, 8, nullptr),
              0u);
    ASSERT_EQ(results.GetValueCount(), 3u);
    const int expected[] = {0, static_cast<int>(ERR_BAD_POINTER), 0xA0};
    for (unsigned i = 0; i < 3; ++i) {
        V* result = nullptr;
        results.GetValueByIndex(i, &result);
        EXPECT_EQ(result->GetInt(), expected[i]) << i;
    }
    const auto batches = peer.Requests(0xF4);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].batch.size(), 2u);
    ResWire::AddSubscrRequest second;
    ASSERT_EQ(second.Decode(batches[0].batch[1].data(), batches[0].batch[1].size()), 0u);
    EXPECT_EQ(second.path, ".b");
    // The second item on the wire takes id 3, not 2: ids are matched by the node's place in the
    // set, not by its place in the request.
    EXPECT_EQ(second.subscriptionId, 3u);
    EXPECT_EQ(second.replyKind, 2);
    EXPECT_EQ(second.replyHandle, 8u);
    a->Close();
    b->Close();
}

TEST_F(ProxyTest, OpenResourcesVerifiesAllPathsInOneRequest) {
    // The zero after each one-byte 0x48 is not counted in the length 1; it fills the item up to an
    // even size.
    peer.Answer(0xF4, PeerAction::Reply({0xF5, 4, 0, 0, 0, 1, 0x48, 0, 0xF5, 4, 0, 0, 0, 2, 0xFF, 0xA0, 0xF5, 4, 0,
                                         0, 0, 1, 0x48, 0}));
    CResourceValueSet paths;
    paths << V(".a") << V(".gone") << V(".c");
    CResourceSet* nodes = nullptr;
    // The call as a whole succeeds although one path is absent. That shows only as a null node in
    // its place, so callers have to check each entry.
    ASSERT_EQ(tree->OpenResources(paths, &nodes, nullptr), 0u);
    ASSERT_EQ(nodes->GetNodeCount(), 3u);
    CResource* a = nullptr;
    CResource* gone = nullptr;
    nodes->GetNodeByIndex(0, &a);
    nodes->GetNodeByIndex(1, &gone);
    EXPECT_EQ(gone, nullptr);
    EXPECT_TRUE(a->IsResourceOpenCount(2));  // once for the caller, once for the set
    EXPECT_EQ(peer.Count(0x47), 0u);
    // Both opens must be given back before Purge can remove the proxy. The set has to be alive for
    // CloseResources, so it is deleted afterwards; once Purge has run, a is no longer valid.
    tree->CloseResources(*nodes);
    delete nodes;
    EXPECT_EQ(tree->Purge(), 0u);
    EXPECT_EQ(tree->FindOpen(CResourcePath(".a")), nullptr);
}

TEST_F(ProxyTest, GetResourcesReadsManyNodesAndFillsTheirCaches) {
    CResource* a = Open(".a");
    CResource* b = Open(".b");
    Attr binary;
    binary.hint = 3;
    binary.word = CResource::RES_ATTR_OWNER_GET;
    // The limits section is a refusal, which leaves the value and the attributes of the item
    // usable.
    const Bytes first = Combined(binary.Section(), Int32Section(5), {0xFF, 0xA1});
    const Bytes second = Combined(Attr{}.Section(), Int32Section(6), {0xFF, 0xA1});
    Bytes reply;
    ResWire::AppendBatchItem(reply, 0xF5, first.data(), first.size());
    ResWire::AppendBatchItem(reply, 0xF5, second.data(), second.size());
    peer.Answer(0xF4, PeerAction::Reply(reply));
    CResourceSet nodes;
    nodes.Add(a);
    nodes.Add(nullptr);  // a node missing from the set is not asked for
    nodes.Add(b);
    CResourceValueSet values;
    CResourceValueSet results;
    ASSERT_EQ(tree->GetResources(nodes, values, results, nullptr), 0u);
    ASSERT_EQ(values.GetValueCount(), 3u);
    V* value = nullptr;
    values.GetValueByIndex(0, &value);
    EXPECT_EQ(value->GetInt(), 5);
    EXPECT_EQ(value->Hint(), V::VALUE_HINT_BINARY);
    values.GetValueByIndex(2, &value);
    EXPECT_EQ(value->GetInt(), 6);
    ASSERT_EQ(results.GetValueCount(), 3u);
    results.GetValueByIndex(1, &value);
    EXPECT_EQ(value->GetInt(), static_cast<int>(ERR_BAD_POINTER));
    ASSERT_EQ(peer.Requests(0xF4).size(), 1u);
    EXPECT_EQ(peer.Requests(0xF4)[0].batch.size(), 2u);
    // With the record emptied, the permission questions below must be answered from the caches
    // that GetResources filled. The false for b is thus a known attribute word without the bit,
    // not a failed read.
    peer.ClearRequests();
    EXPECT_TRUE(a->IsGetSupported());
    EXPECT_FALSE(b->IsGetSupported());
    EXPECT_TRUE(peer.Requests().empty());

    tree->SetVersion(6);
    EXPECT_EQ(tree->GetResources(nodes, values, results, nullptr), ERR_UNSUPPORTED);
    a->Close();
    b->Close();
}

TEST_F(ProxyTest, TheServerBehindANodeIsTheNearestMountPointAbove) {
    Attr entry;
    entry.type = 5;
    Attr mount;
    mount.type = 9;
    // The start node ".m.x.y" has no row, so the answer rests on its ancestors: ".m.x" has type 5
    // and is passed over, ".m" has type 9 and ends the search.
    AnswerAttributes({{".m", mount}, {".m.x", entry}, {".a", entry}});
    // The mount point's value holds the host and then the port, high byte first: 0x5E, 0x8C is
    // 24204.
    peer.Answer(0x0C, PeerAction::Reply(Combined(mount.Section(), B({0x02, 9, "cam", 0, 0x5E, 0x8C, 1}), {0xFF, 0xA1})));
    CResource* deep = Open(".m.x.y");
    CText address;
    unsigned short port = 0;
    CResourcePath mountPath;
    ASSERT_EQ(tree->GetNodeServerAddrPort(static_cast<CClientResource*>(deep), address, port, mountPath, nullptr), 0u);
    EXPECT_STREQ(address.AsChar(), "cam");
    EXPECT_EQ(port, 0x5E8C);
    EXPECT_STREQ(mountPath.AsChar(), ".m");

    // No ancestor of this node is a mount point, so the search reaches the root and the tree's own
    // server address is the answer, with "." as the mount path.
    CResource* plain = Open(".a.b");
    ASSERT_EQ(tree->GetNodeServerAddrPort(static_cast<CClientResource*>(plain), address, port, mountPath, nullptr), 0u);
    EXPECT_STREQ(address.AsChar(), "127.0.0.1");
    EXPECT_EQ(port, peer.port());
    EXPECT_STREQ(mountPath.AsChar(), ".");
    deep->Close();
    plain->Close();
}

// The root is an ancestor like any other: when it cannot be opened, the failure comes back rather
// than this tree's own address.
TEST_F(ProxyTest, TheServerBehindANodeIsNotGuessedWhenTheRootCannotBeOpened) {
    // Opened while the default answer still holds. The refusal scripted next then hits only the
    // root, whose request has an empty path.
    CResource* top = Open(".a");
    peer.Answer(0x47, [](const PeerRequest& request) {
        return PathOf(request).empty() ? PeerAction::Reply({0xFF, 0xA0}) : PeerAction::Reply({0x48});
    });
    CText address;
    unsigned short port = 0;
    CResourcePath mountPath;
    EXPECT_NE(tree->GetNodeServerAddrPort(static_cast<CClientResource*>(top), address, port, mountPath, nullptr), 0u);
    EXPECT_EQ(port, 0);
    // One path check comes from opening ".a", the other from trying the root.
    EXPECT_EQ(peer.Count(0x47), 2u);
    top->Close();
}

TEST_F(ProxyTest, DumpsReloadsAndMountsNameTheNodesPath) {
    peer.Answer(0x61, PeerAction::Reply({0x62, 0}));
    peer.Answer(0x71, PeerAction::Reply({0x72, 0}));
    peer.Answer(0xE0, PeerAction::Reply({0xE1, 0}));
    CResource* node = Open(".cfg");
    EXPECT_EQ(tree->Dump(node, "/tmp/x.rsc", nullptr, CResourceTree::PATH_TYPE_NODE, nullptr, "id",
                         CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                         CResourceTree::GID_FILTER_ONLY, 0x1234),
              0u);
    EXPECT_EQ(tree->Reload(node, "/tmp/x.rsc", CResourceTree::HASH_TYPE_ANY, nullptr, CResourceTree::INFO_TYPE_SILENT,
                           nullptr),
              0u);
    // The overload with a wide-character file name is refused, while the same reload with a narrow
    // name goes through.
    EXPECT_EQ(tree->Reload(node, L"/tmp/x.rsc", CResourceTree::HASH_TYPE_ANY, nullptr,
                           CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_UNSUPPORTED);
    EXPECT_EQ(tree->MountSubtree(node, CResourcePath("sub"), 22136, nullptr), 0u);
    peer.Answer(0xE2, PeerAction::Reply({0xE3, 0}));
    EXPECT_EQ(tree->UnmountSubtree(node, CResourcePath("sub"), nullptr), 0u);
    ASSERT_EQ(peer.Requests(0xE2).size(), 1u);
    // The mount point's path is joined to the name before sending: ".cfg" and "sub" make
    // ".cfg.sub", 8 characters, which is the length byte.
    EXPECT_EQ(wiretest::Hex(peer.Requests(0xE2)[0].request), wiretest::Hex(B({0xE2, 8, ".cfg.sub"})));
    peer.Answer(0x63, PeerAction::Reply({0x64, 0}));
    CResource* child = Open(".cfg.x");
    CResourceSet set;
    set.Add(child);
    // With a node set the dump goes out as request 0x63 with a list of full paths. The check for
    // exactly one 0x61 below shows that it does not use the single-node request as well.
    EXPECT_EQ(tree->Dump(node, "/tmp/set.rsc", &set, CResourceTree::PATH_TYPE_BASE, "CRC32", nullptr,
                         CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_SKIP, nullptr,
                         CResourceTree::GID_FILTER_NONE, 0),
              0u);
    ResWire::DumpSetRequest dumpSet;
    ASSERT_EQ(peer.Requests(0x63).size(), 1u);
    ASSERT_EQ(dumpSet.Decode(peer.Requests(0x63)[0].request.data(), peer.Requests(0x63)[0].request.size()), 0u);
    EXPECT_EQ(dumpSet.rootPath, ".cfg");
    EXPECT_EQ(dumpSet.paths, std::vector<std::string>{".cfg.x"});
    child->Close();

    ResWire::DumpResourceRequest dump;
    const auto dumps = peer.Requests(0x61);
    ASSERT_EQ(dumps.size(), 1u);
    ASSERT_EQ(dump.Decode(dumps[0].request.data(), dumps[0].request.size()), 0u);
    EXPECT_EQ(dump.path, ".cfg");
    // The null hash argument arrives as an empty string.
    EXPECT_EQ(dump.hashId, "");
    EXPECT_EQ(dump.id, "id");
    EXPECT_EQ(dump.gidFilter, 2);
    EXPECT_EQ(dump.gid, 0x1234u);
    ResWire::MountSubtreeRequest mount;
    const auto mounts = peer.Requests(0xE0);
    ASSERT_EQ(mounts.size(), 1u);
    ASSERT_EQ(mount.Decode(mounts[0].request.data(), mounts[0].request.size()), 0u);
    EXPECT_EQ(mount.host, "127.0.0.1");  // this end of the TCP connection
    EXPECT_EQ(mount.port, 22136);

    // A node of another tree is not dumped here.
    ScriptedResourcePeer otherPeer;
    otherPeer.Answer(0x47, PeerAction::Reply({0x48}));
    CClientResourceTree other;
    other.SetTimeout(kTestTimeoutMs);
    ASSERT_EQ(other.Init("127.0.0.1", otherPeer.port(), true), 0u);
    CResource* foreign = nullptr;
    ASSERT_EQ(other.OpenResource(CResourcePath(".cfg"), &foreign, nullptr), 0u);
    // Both trees have a node ".cfg", so the refusal comes from the node's tree and not from its
    // path. A null node is told apart from this with ERR_BAD_DATA.
    EXPECT_EQ(tree->Dump(foreign, "/tmp/x.rsc", nullptr, CResourceTree::PATH_TYPE_NODE, nullptr, nullptr,
                         CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                         CResourceTree::GID_FILTER_NONE, 0),
              ERR_RES_NOT_IN_TREE);
    EXPECT_EQ(tree->Dump(nullptr, "/tmp/x.rsc", nullptr, CResourceTree::PATH_TYPE_NODE, nullptr, nullptr,
                         CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                         CResourceTree::GID_FILTER_NONE, 0),
              ERR_BAD_DATA);
    // Has to come before the end of the scope, where the tree that owns this proxy is destroyed.
    foreign->Close();
    node->Close();
}

}  // namespace
}  // namespace VREX
