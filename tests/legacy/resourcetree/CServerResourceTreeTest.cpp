#include "legacy/resourcetree/CServerResourceTree.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CResHashTable.h"
#include "tests/legacy/resourcetree/FakeResourceTree.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;
using servertree_test::AsUser;
using servertree_test::Be32;
using servertree_test::IntAt;
using servertree_test::LeaseClockAt;
using servertree_test::LoginOf;
using servertree_test::Msg;
using servertree_test::Opened;
using servertree_test::TestQueue;
using servertree_test::TestTree;
using servertree_test::TextAt;
using servertree_test::UdpReceiver;
using servertree_test::User;
using VREX::detail::SubscriberLoginScope;

constexpr unsigned int kTreeDefaults = CResource::RES_ATTR_ADD_DEFAULTS;

// The event bit of the next tree datagram on the port; 0 when none came.
std::uint32_t EventOf(UdpReceiver& port) {
    const std::vector<unsigned char> datagram = port.Next();
    return datagram.size() >= 12 ? Be32(datagram, 8) : 0;
}

// ".cam" (entry) with ".cam.lens" (entry) holding ".cam.lens.focus" (int32), all readable by
// everyone, made by root.
class TreeTest : public ::testing::Test {
protected:
    TreeTest() : as_(0, 0) {
        cam = t.Entry(t.root(), "cam");
        lens = t.Entry(cam, "lens");
        focus = t.Value(lens, "focus", CResourceValue(5), kTreeDefaults | CResource::RES_ATTR_OTHER_GET);
    }

    unsigned int Open(const char* path, CResource** node, const CResource::USER_IDENT_T* ident = nullptr) {
        return t.tree.OpenResource(CResourcePath(path), node, ident);
    }
    unsigned int OpenCount() const {
        return t.root()->GetOpenCount() + cam->GetOpenCount() + lens->GetOpenCount() + focus->GetOpenCount();
    }

    AsUser as_;
    mutable TestTree t;
    CServerResource* cam;
    CServerResource* lens;
    CServerResource* focus;
};

TEST_F(TreeTest, OpensNodesByAbsoluteAndRelativePath) {
    Opened openCam(cam);  // a walk from a node needs the node open
    const unsigned int before = OpenCount();
    CResource* node = nullptr;
    ASSERT_EQ(Open(".", &node), ERR_OK);
    EXPECT_EQ(node, t.root());
    node->Close();
    ASSERT_EQ(Open("", &node), ERR_OK);  // the empty path relative to the root
    EXPECT_EQ(node, t.root());
    node->Close();
    ASSERT_EQ(Open(".cam.lens.focus", &node), ERR_OK);
    EXPECT_EQ(node, focus);
    node->Close();
    ASSERT_EQ(t.tree.OpenResource(cam, CResourcePath("lens.focus"), &node, nullptr), ERR_OK);
    EXPECT_EQ(node, focus);
    node->Close();
    ASSERT_EQ(t.tree.OpenResource(cam, CResourcePath(""), &node, nullptr), ERR_OK);
    EXPECT_EQ(node, cam);
    EXPECT_EQ(cam->GetOpenCount(), 2u);
    node->Close();
    // A walk that fails half way leaves nothing open.
    EXPECT_EQ(Open(".cam.lens.zoom", &node), ERR_RES_NO_SUCH_CHILD);
    EXPECT_EQ(Open(".cam.lens.focus.deeper", &node), ERR_UNSUPPORTED);
    EXPECT_EQ(OpenCount(), before);

    CServerResourceTree other;
    EXPECT_EQ(t.tree.OpenResource(nullptr, CResourcePath("a"), &node, nullptr), ERR_BAD_PARAMETER);
    CResource* foreignRoot = other.OpenRoot();
    EXPECT_EQ(t.tree.OpenResource(foreignRoot, CResourcePath("a"), &node, nullptr), ERR_RES_NOT_IN_TREE);
    EXPECT_EQ(t.tree.OpenResource(foreignRoot, CResource::CHILD_FIRST, &node, nullptr), ERR_RES_NOT_IN_TREE);
    EXPECT_EQ(t.tree.OpenResource(nullptr, 0u, &node, nullptr), ERR_BAD_PARAMETER);
    foreignRoot->Close();
    Opened openLens(lens);
    ASSERT_EQ(t.tree.OpenResource(lens, 0u, &node, nullptr), ERR_OK);
    EXPECT_EQ(node, focus);
    node->Close();
    EXPECT_EQ(t.tree.Authenticate("root", "secret"), ERR_UNSUPPORTED);
}

TEST_F(TreeTest, PathsAndLevels) {
    CResourcePath path;
    ASSERT_EQ(t.tree.GetAbsolutePath(focus, path, nullptr), ERR_OK);
    EXPECT_STREQ(path.AsChar(), ".cam.lens.focus");
    ASSERT_EQ(t.tree.GetRelativePath(focus, cam, path, nullptr), ERR_OK);
    EXPECT_STREQ(path.AsChar(), ".lens.focus");
    ASSERT_EQ(t.tree.GetRelativePath(focus, focus, path, nullptr), ERR_OK);
    EXPECT_STREQ(path.AsChar(), ".");
    ASSERT_EQ(t.tree.GetRelativePath(focus, t.root(), path, nullptr), ERR_OK);
    EXPECT_STREQ(path.AsChar(), ".cam.lens.focus");
    EXPECT_EQ(t.tree.GetRelativePath(nullptr, cam, path, nullptr), ERR_BAD_PARAMETER);
    EXPECT_EQ(t.tree.GetAbsolutePath(nullptr, path, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(t.tree.GetLevelsDown(t.root()), 0u);
    EXPECT_EQ(t.tree.GetLevelsDown(focus), 3u);
    EXPECT_EQ(t.tree.GetLevelsDown(nullptr), ERR_BAD_PARAMETER);
}

// A node of another kind that names this tree as its own has no server links to follow: the
// walk from it, its levels and its paths are refused rather than read as a server node's.
TEST_F(TreeTest, NodesOfAnotherKindThatClaimThisTreeAreRefused) {
    resourcetree_test::FakeNode stranger("s", CResource::RES_TYPE_ENTRY);
    stranger.add(resourcetree_test::Value("v", 1));
    stranger.setTree(&t.tree);
    stranger.Open();
    CResource* node = nullptr;
    CResourcePath path;
    EXPECT_EQ(t.tree.OpenResource(&stranger, CResourcePath("v"), &node, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(t.tree.GetLevelsDown(&stranger), ERR_BAD_DATA);
    EXPECT_EQ(t.tree.GetAbsolutePath(&stranger, path, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(t.tree.GetRelativePath(&stranger, cam, path, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(stranger.totalOpens(), 1u);
    // Nor is it handed back to this tree to dump, which would start the same dump again and
    // again: the file stays empty.
    quarn::testing::ScratchDirectory dir;
    const std::string file = dir / "stranger.rsc";
    EXPECT_EQ(t.tree.Dump(t.root(), &stranger, file.c_str(), nullptr, CServerResourceTree::PATH_TYPE_NODE, "NONE",
                          nullptr, CServerResourceTree::PERSISTENCE_ALL, CServerResourceTree::DEFAULT_WRITE, nullptr,
                          CServerResourceTree::GID_FILTER_NONE, 0),
              ERR_OK);
    std::FILE* written = std::fopen(file.c_str(), "rb");
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(std::fgetc(written), EOF);
    std::fclose(written);
    stranger.Close();
}

TEST_F(TreeTest, PathCacheHasSixtyFiveThousandBucketsAndFindsTheSameNodes) {
    ASSERT_EQ(t.tree.SetCache(true), ERR_OK);
    EXPECT_TRUE(t.tree.CacheActive());
    testing::internal::CaptureStdout();
    t.tree.Info();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 65536);

    CResource* node = nullptr;
    ASSERT_EQ(Open(".cam.lens.focus", &node), ERR_OK);  // walks, and caches what it opened
    node->Close();
    EXPECT_TRUE(focus->IsCached());
    ASSERT_EQ(Open(".cam.lens.focus", &node), ERR_OK);
    EXPECT_EQ(node, focus);
    EXPECT_EQ(focus->GetOpenCount(), 1u);
    node->Close();
    {
        Opened openCam(cam);
        ASSERT_EQ(t.tree.OpenResource(cam, CResourcePath("lens.focus"), &node, nullptr), ERR_OK);
        EXPECT_EQ(node, focus);
        node->Close();
    }
    t.tree.SetCache(false);
    EXPECT_FALSE(focus->IsCached());
}

// Two paths whose hashes select one bucket of the 2^16: each open caches the node it walked to
// and evicts the other, and both opens find their own node.
TEST_F(TreeTest, PathCacheKeepsTheLastOfTwoPathsThatShareABucket) {
    const auto bucketOf = [](const std::string& key) {
        return VREX::CResHashTable::Hash(key.c_str(), static_cast<unsigned int>(key.size()), 0) & 0xFFFFu;
    };
    const std::string first = "n0";
    std::string second;
    for (int i = 1; second.empty(); ++i) {
        const std::string name = "n" + std::to_string(i);
        if (bucketOf("cam.lens." + name) == bucketOf("cam.lens." + first)) {
            second = name;
        }
    }
    CServerResource* a = t.Value(lens, first.c_str(), CResourceValue(1));
    CServerResource* b = t.Value(lens, second.c_str(), CResourceValue(2));
    t.tree.SetCache(true);
    for (int round = 0; round < 2; ++round) {
        for (CServerResource* node : {a, b}) {
            CResourcePath path;
            t.tree.GetAbsolutePath(node, path, nullptr);
            CResource* opened = nullptr;
            ASSERT_EQ(Open(path.AsChar(), &opened), ERR_OK);
            EXPECT_EQ(opened, node);
            opened->Close();
            EXPECT_TRUE(node->IsCached());
            EXPECT_FALSE((node == a ? b : a)->IsCached());
        }
    }
    EXPECT_EQ(a->GetOpenCount() + b->GetOpenCount(), 0u);
}

// A cached node is handed out only to an identity that could have walked to it.
TEST_F(TreeTest, PathCacheNeverBypassesTheRightsOnTheWay) {
    t.tree.SetCache(true);
    CResource* node = nullptr;
    ASSERT_EQ(Open(".cam.lens.focus", &node), ERR_OK);
    node->Close();
    ASSERT_TRUE(focus->IsCached());
    // Nobody but the owner may open the children of ".cam.lens" any more.
    lens->SetAttr(CResource::RES_ATTR_OTHER_GET, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_CLEAR, nullptr);
    lens->SetOwnerUID(7);
    lens->SetOwnerGID(4);
    const auto other = User(9);
    Opened openCam(cam);
    EXPECT_TRUE(focus->IsGetAllowed(&other));
    EXPECT_EQ(Open(".cam.lens.focus", &node, &other), ERR_PERMISSION);
    EXPECT_EQ(t.tree.OpenResource(cam, CResourcePath("lens.focus"), &node, &other), ERR_PERMISSION);
    EXPECT_EQ(focus->GetOpenCount(), 0u);
    const auto owner = User(7);
    ASSERT_EQ(Open(".cam.lens.focus", &node, &owner), ERR_OK);
    node->Close();
}

// Every identity, given or the calling thread's, gets from the cache what a walk gives it.
TEST_F(TreeTest, CachedOpensAnswerAsWalksDo) {
    // ".cam.lens" lets only its owner (7) and group (4) open its children; ".cam.secret" is
    // readable by its owner only.
    lens->SetAttr(CResource::RES_ATTR_OTHER_GET, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_CLEAR, nullptr);
    lens->SetOwnerUID(7);
    lens->SetOwnerGID(4);
    CServerResource* secret = t.Value(cam, "secret", CResourceValue(1), kTreeDefaults);
    secret->SetOwnerUID(7);
    struct Case {
        unsigned short threadUser;
        bool identityGiven;  // else the calling thread's
        unsigned short uid;
    };
    const Case cases[] = {{9, false, 0}, {0, true, 9}, {0, true, 7}, {0, true, 2}, {2, false, 0}, {0, false, 0}};
    const char* const paths[] = {".cam.lens.focus", ".cam.secret", ".cam.lens", ".cam"};
    const auto openAll = [&](const Case& c) {
        AsUser as(c.threadUser, 0);
        const auto given = User(c.uid);
        std::vector<unsigned int> results;
        for (const char* path : paths) {
            CResource* node = nullptr;
            results.push_back(Open(path, &node, c.identityGiven ? &given : nullptr));
            if (results.back() == ERR_OK) {
                node->Close();
            }
        }
        return results;
    };
    const unsigned int before = OpenCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "thread user " << c.threadUser << ", given " << c.identityGiven
                                        << " uid " << c.uid);
        t.tree.SetCache(false);
        const std::vector<unsigned int> walked = openAll(c);
        t.tree.SetCache(true);
        openAll(Case{0, false, 0});  // root walks to every node, which caches them all
        ASSERT_TRUE(focus->IsCached());
        ASSERT_TRUE(secret->IsCached());
        EXPECT_EQ(openAll(c), walked);
        EXPECT_EQ(OpenCount(), before);
        EXPECT_EQ(secret->GetOpenCount(), 0u);
    }
}

TEST_F(TreeTest, PathCacheForgetsDeletedAndRenamedNodes) {
    t.tree.SetCache(true);
    auto* index = t.Add(lens, new CServerResource("7", CResource::RES_TYPE_INDEX,
                                                   kTreeDefaults | CResource::RES_ATTR_OWNER_DELETE));
    t.Value(index, "v", CResourceValue(1));
    CResource* node = nullptr;
    ASSERT_EQ(Open(".cam.lens.7.v", &node), ERR_OK);
    node->Close();
    ASSERT_EQ(Open(".cam.lens.7", &node), ERR_OK);
    ASSERT_EQ(node->SetName(CResourcePath("8"), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    CResource* stale = nullptr;
    EXPECT_EQ(Open(".cam.lens.7.v", &stale), ERR_RES_NO_SUCH_CHILD);
    EXPECT_EQ(Open(".cam.lens.7", &stale), ERR_RES_NO_SUCH_CHILD);
    CResource* moved = nullptr;
    ASSERT_EQ(Open(".cam.lens.8.v", &moved), ERR_OK);
    moved->Close();
    ASSERT_EQ(node->Delete(CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    EXPECT_EQ(Open(".cam.lens.8.v", &stale), ERR_RES_NO_SUCH_CHILD);
    EXPECT_EQ(Open(".cam.lens.8", &stale), ERR_RES_NO_SUCH_CHILD);
    node->Close();
    delete node;
}

TEST_F(TreeTest, TreeSubscriptionsJoinAndLeaveByEventBits) {
    EXPECT_EQ(t.tree.RemoveSubscr(1, CResource::QUEUE, 5, 0, nullptr), ERR_RES_SUBSCRIBER_NOT_FOUND);
    const HANDLE event = FCreateEvent(nullptr, 0, 0, nullptr);
    ASSERT_EQ(t.tree.AddSubscr(0x01, CResource::EVENT_FOREVER, event, 0, 0, 0, nullptr), ERR_OK);
    ASSERT_EQ(t.tree.AddSubscr(0x04, CResource::EVENT_FOREVER, event, 0, 0, 0, nullptr), ERR_OK);
    t.tree.CallSubscr(0x04, CResource::RES_CAUSE_SET, nullptr, nullptr);
    EXPECT_EQ(FWaitForSingleObject(event, 0), VREX::kWaitObject0);
    ASSERT_EQ(t.tree.RemoveSubscr(0x04, CResource::EVENT_FOREVER, event, 0, nullptr), ERR_OK);
    t.tree.CallSubscr(0x04, CResource::RES_CAUSE_SET, nullptr, nullptr);
    EXPECT_EQ(FWaitForSingleObject(event, 0), VREX::kWaitTimeout);
    t.tree.CallSubscr(0x01, CResource::RES_CAUSE_SET, nullptr, nullptr);
    EXPECT_EQ(FWaitForSingleObject(event, 0), VREX::kWaitObject0);
    ASSERT_EQ(t.tree.RemoveSubscr(0x01, CResource::EVENT_FOREVER, event, 0, nullptr), ERR_OK);
    EXPECT_EQ(t.tree.RemoveSubscr(0x01, CResource::EVENT_FOREVER, event, 0, nullptr), ERR_RES_SUBSCRIBER_NOT_FOUND);
    FCloseEvent(event);
}

// Tree subscribers hear of changes anywhere, so an identity that may not read the root can
// neither join nor leave them.
TEST_F(TreeTest, TreeSubscriptionsNeedTheRightToReadTheRoot) {
    t.root()->SetAttr(CResource::RES_ATTR_OTHER_GET, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_CLEAR, nullptr);
    t.root()->SetOwnerUID(7);
    t.root()->SetOwnerGID(4);
    const auto stranger = User(9);
    const HANDLE event = FCreateEvent(nullptr, 0, 0, nullptr);
    EXPECT_EQ(t.tree.AddSubscr(0x01, CResource::EVENT_FOREVER, event, 0, 0, 0, &stranger), ERR_UNSUPPORTED);
    t.tree.CallSubscr(0x01, CResource::RES_CAUSE_SET, nullptr, nullptr);
    EXPECT_EQ(FWaitForSingleObject(event, 0), VREX::kWaitTimeout);
    ASSERT_EQ(t.tree.AddSubscr(0x01, CResource::EVENT_FOREVER, event, 0, 0, 0, nullptr), ERR_OK);
    EXPECT_EQ(t.tree.RemoveSubscr(0x01, CResource::EVENT_FOREVER, event, 0, &stranger), ERR_UNSUPPORTED);
    t.tree.CallSubscr(0x01, CResource::RES_CAUSE_SET, nullptr, nullptr);
    EXPECT_EQ(FWaitForSingleObject(event, 0), VREX::kWaitObject0);
    EXPECT_EQ(t.tree.RemoveSubscr(0x01, CResource::EVENT_FOREVER, event, 0, nullptr), ERR_OK);
    FCloseEvent(event);
}

// Old values too large for a restore-point message are kept whole: whatever the order in which
// the messages of one node's changes are taken (two writers' deliveries may cross), each
// receiver gets the value kept for its own message.
TEST_F(TreeTest, EachRestorePointMessageTakesTheOldValueKeptForIt) {
    TestQueue queue(L"restoreq");
    ASSERT_EQ(t.tree.AddSubscr(CServerResourceTree::EVENT_RESTORE_POINT, CResource::QUEUE_FOREVER, queue.id(), 0, 0, 0,
                               nullptr),
              ERR_OK);
    const std::string first(300, '1');
    const std::string second(300, '2');
    for (const std::string& old : {first, second}) {
        const CResourceValue value(old.c_str());
        t.tree.CallSubscr(CServerResourceTree::EVENT_RESTORE_POINT, CResource::RES_CAUSE_SET, focus, &value);
    }
    const auto messages = queue.Drain();
    ASSERT_EQ(messages.size(), 2u);
    CResourceValue taken;
    taken.SetCopyType(CResourceValue::COPY_TYPE_COPY);
    ASSERT_TRUE(t.tree.TakeRestoreValue(messages[1], taken));
    EXPECT_EQ(std::string(taken.GetAscii()), second);
    ASSERT_TRUE(t.tree.TakeRestoreValue(messages[0], taken));
    EXPECT_EQ(std::string(taken.GetAscii()), first);
    EXPECT_FALSE(t.tree.TakeRestoreValue(messages[0], taken));
    EXPECT_EQ(t.tree.KeptRestoreValues(), 0u);
}

TEST_F(TreeTest, TreeNotificationsComeInFullAndShortForms) {
    TestQueue queue(L"treeq");
    UdpReceiver udp;
    t.tree.AddSubscr(0x01 | 0x02, CResource::QUEUE_FOREVER, queue.id(), 0, 0, 0, nullptr);
    t.tree.AddSubscr(0x02, CResource::UDP_5MIN, UdpReceiver::address(), udp.port(), 0, 0, nullptr);
    const CResourceValue value(3.25);
    t.tree.CallSubscr(0x01, CResource::RES_CAUSE_SET, focus, &value);
    const CResourceValue deletedPath(".cam.old");
    t.tree.CallSubscr(0x01, CResource::RES_CAUSE_DELETED, focus, &deletedPath);
    t.tree.CallSubscr(0x02, CResource::RES_CAUSE_CREATED, focus, nullptr);
    const auto messages = queue.Drain();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].kind, 4u);
    EXPECT_EQ(messages[0].valueType, CResourceValue::VALUE_TYPE_DOUBLE);
    EXPECT_EQ(messages[0].param, 0x01u);
    EXPECT_EQ(TextAt(messages[0], 16), ".cam.lens.focus");
    double carried = 0;
    std::memcpy(&carried, reinterpret_cast<const char*>(&messages[0]) + 272, sizeof carried);
    EXPECT_EQ(carried, 3.25);
    EXPECT_EQ(messages[1].cause, CResource::RES_CAUSE_DELETED);
    EXPECT_EQ(messages[1].valueType, 0u);
    EXPECT_EQ(TextAt(messages[1], 16), ".cam.old");
    EXPECT_EQ(messages[2].valueType, CResourceValue::VALUE_TYPE_ASCII);  // the short form
    EXPECT_EQ(messages[2].cause, 0u);
    EXPECT_EQ(TextAt(messages[2], 16), "focus");
    const auto datagram = udp.Next();
    ASSERT_EQ(datagram.size(), 512u);
    EXPECT_EQ(Be32(datagram, 0), 4u);
    EXPECT_EQ(Be32(datagram, 4), 4u);
    EXPECT_EQ(Be32(datagram, 8), 0x02u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(datagram.data()) + 12), "focus");
}

// A tree subscription made under a login that has ended counts for nothing: the same receiver
// and kind subscribing again gets a new record with its own events alone, never the old
// record's events.
TEST_F(TreeTest, ATreeRecordOfAnEndedLoginCountsForNothing) {
    UdpReceiver port;
    const unsigned long address = UdpReceiver::address();
    const auto first = LoginOf(0);
    {
        const SubscriberLoginScope scope(first);
        ASSERT_EQ(t.tree.AddSubscr(0x02, CResource::UDP_FOREVER, address, port.port(), 0, 0, nullptr), ERR_OK);
    }
    first->End();
    const auto again = LoginOf(0);
    {
        const SubscriberLoginScope scope(again);
        ASSERT_EQ(t.tree.AddSubscr(0x04, CResource::UDP_FOREVER, address, port.port(), 0, 0, nullptr), ERR_OK);
    }
    t.tree.CallSubscr(0x02, CResource::RES_CAUSE_SET, focus, nullptr);
    t.tree.CallSubscr(0x04, CResource::RES_CAUSE_SET, focus, nullptr);
    EXPECT_EQ(EventOf(port), 0x04u);
    again->End();
}

// Tree subscribers hear of changes anywhere only while they may read the root: once the right
// they subscribed with is taken away, their records end unsent. A witness on the same port, told
// of another event afterwards, shows that nothing came before it.
TEST_F(TreeTest, TreeSubscriptionsEndWithTheRightToReadTheRoot) {
    init_user_list();
    unsigned short alice = 0;
    unsigned short aliceGroup = 0;
    ASSERT_EQ(add_user("alice", "alice-password", &alice, &aliceGroup), 1);
    constexpr unsigned short kGroup = 7;
    CServerResource* root = t.root();
    struct Case {
        const char* name;
        std::function<void()> grant;
        std::function<void()> revoke;
    };
    const Case cases[] = {
        {"the others' read bit cleared",
         [&] { root->SetAttr(CResource::RES_ATTR_OTHER_GET, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr); },
         [&] {
             root->SetAttr(CResource::RES_ATTR_OTHER_GET, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_CLEAR, nullptr);
         }},
        {"removed from the root's group",
         [&] {
             root->SetOwnerGID(kGroup);
             ASSERT_EQ(add_user_to_group(alice, kGroup), 1);
         },
         [&] { ASSERT_EQ(remove_user_from_group(alice, kGroup), 1); }},
        {"the root given another owner", [&] { root->SetOwnerUID(alice); }, [&] { root->SetOwnerUID(0); }},
    };
    UdpReceiver port;
    const unsigned long address = UdpReceiver::address();
    const CResource::USER_IDENT_T asAlice = User(alice, static_cast<unsigned int>(address));
    ASSERT_EQ(t.tree.AddSubscr(0x04, CResource::UDP, address, port.port(), 0, 0, nullptr), ERR_OK);  // the witness
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root->SetAttr(CResource::RES_ATTR_OTHER_GET, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_CLEAR, nullptr);
        c.grant();
        ASSERT_EQ(t.tree.AddSubscr(0x02, CResource::UDP_FOREVER, address, port.port(), 0, 0, &asAlice), ERR_OK);
        ASSERT_EQ(t.tree.AddSubscr(0x02, CResource::UDP_5MIN, address, port.port(), 0, 0, &asAlice), ERR_OK);
        t.tree.CallSubscr(0x02, CResource::RES_CAUSE_SET, focus, nullptr);
        EXPECT_EQ(EventOf(port), 0x02u);
        EXPECT_EQ(EventOf(port), 0x02u);

        c.revoke();
        t.tree.CallSubscr(0x02, CResource::RES_CAUSE_SET, focus, nullptr);
        t.tree.CallSubscr(0x04, CResource::RES_CAUSE_SET, focus, nullptr);
        EXPECT_EQ(EventOf(port), 0x04u);
        // Ended: the right given back does not bring them back.
        c.grant();
        t.tree.CallSubscr(0x02, CResource::RES_CAUSE_SET, focus, nullptr);
        t.tree.CallSubscr(0x04, CResource::RES_CAUSE_SET, focus, nullptr);
        EXPECT_EQ(EventOf(port), 0x04u);
        c.revoke();
    }
    root->SetAttr(CResource::RES_ATTR_OTHER_GET, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
    EXPECT_EQ(remove_user("alice", "alice-password"), 1);
    deinit_user_list();
}

// A UDP_5MIN tree subscription lasts 300 s after the request that made it: making it again
// adds nothing to its time. Once over, the next change drops it unsent, and the next request
// makes a new record with a lease of its own.
TEST_F(TreeTest, AFiveMinuteTreeLeaseRunsFromTheRecordsMaking) {
    LeaseClockAt clock(1000);
    UdpReceiver port;
    const unsigned long address = UdpReceiver::address();
    ASSERT_EQ(t.tree.AddSubscr(0x04, CResource::UDP_FOREVER, address, port.port(), 0, 0, nullptr), ERR_OK);
    ASSERT_EQ(t.tree.AddSubscr(0x02, CResource::UDP_5MIN, address, port.port(), 0, 0, nullptr), ERR_OK);
    const auto toldFirst = [&] {
        t.tree.CallSubscr(0x02, CResource::RES_CAUSE_SET, focus, nullptr);
        t.tree.CallSubscr(0x04, CResource::RES_CAUSE_SET, focus, nullptr);
        const std::uint32_t first = EventOf(port);
        if (first == 0x02) {
            EXPECT_EQ(EventOf(port), 0x04u);
        }
        return first;
    };
    clock.Set(1299);
    EXPECT_EQ(toldFirst(), 0x02u);
    ASSERT_EQ(t.tree.AddSubscr(0x02, CResource::UDP_5MIN, address, port.port(), 0, 0, nullptr), ERR_OK);
    clock.Set(1300);
    EXPECT_EQ(toldFirst(), 0x04u);
    EXPECT_EQ(t.tree.RemoveSubscr(0x02, CResource::UDP_5MIN, address, port.port(), nullptr),
              ERR_RES_SUBSCRIBER_NOT_FOUND);
    ASSERT_EQ(t.tree.AddSubscr(0x02, CResource::UDP_5MIN, address, port.port(), 0, 0, nullptr), ERR_OK);
    clock.Set(1599);
    EXPECT_EQ(toldFirst(), 0x02u);
    clock.Set(1600);
    EXPECT_EQ(toldFirst(), 0x04u);
}

// A UDP_5MIN tree subscription made under a login lasts as long as the login, which ends with its
// client's connection: a live client keeps it past 300 s, a departed one's ends with the login.
TEST_F(TreeTest, AFiveMinuteTreeSubscriptionMadeUnderALoginLastsWhileTheLoginDoes) {
    LeaseClockAt clock(1000);
    UdpReceiver port;
    const unsigned long address = UdpReceiver::address();
    ASSERT_EQ(t.tree.AddSubscr(0x04, CResource::UDP_FOREVER, address, port.port(), 0, 0, nullptr), ERR_OK);
    const auto login = LoginOf(0);
    {
        const SubscriberLoginScope scope(login);
        ASSERT_EQ(t.tree.AddSubscr(0x02, CResource::UDP_5MIN, address, port.port(), 0, 0, nullptr), ERR_OK);
    }
    const auto toldFirst = [&] {
        t.tree.CallSubscr(0x02, CResource::RES_CAUSE_SET, focus, nullptr);
        t.tree.CallSubscr(0x04, CResource::RES_CAUSE_SET, focus, nullptr);
        const std::uint32_t first = EventOf(port);
        if (first == 0x02) {
            EXPECT_EQ(EventOf(port), 0x04u);
        }
        return first;
    };
    clock.Set(1300);
    EXPECT_EQ(toldFirst(), 0x02u);
    clock.Set(1000 + 10 * 300);
    EXPECT_EQ(toldFirst(), 0x02u);
    login->End();
    EXPECT_EQ(toldFirst(), 0x04u);

    // A record made without a login keeps its 300 s when a login adds to it later.
    clock.Set(5000);
    ASSERT_EQ(t.tree.AddSubscr(0x02, CResource::UDP_5MIN, address, port.port(), 0, 0, nullptr), ERR_OK);
    const auto later = LoginOf(0);
    {
        const SubscriberLoginScope scope(later);
        ASSERT_EQ(t.tree.AddSubscr(0x02, CResource::UDP_5MIN, address, port.port(), 0, 0, nullptr), ERR_OK);
    }
    clock.Set(5299);
    EXPECT_EQ(toldFirst(), 0x02u);
    clock.Set(5300);
    EXPECT_EQ(toldFirst(), 0x04u);
}

// Another client at the same address neither cancels a tree subscription made under a login
// nor adds to it (which would bind it to its own login).
TEST_F(TreeTest, AnotherClientAtTheSameAddressNeitherCancelsNorTakesOverATreeSubscription) {
    init_user_list();
    unsigned short alice = 0;
    unsigned short bob = 0;
    unsigned short group = 0;
    ASSERT_EQ(add_user("alice", "alice-password", &alice, &group), 1);
    ASSERT_EQ(add_user("bob", "bob-password", &bob, &group), 1);
    UdpReceiver port;
    const unsigned long address = UdpReceiver::address();
    const CResource::USER_IDENT_T asAlice = User(alice, static_cast<unsigned int>(address));
    const auto aliceLogin = LoginOf(alice);
    {
        const SubscriberLoginScope scope(aliceLogin);
        ASSERT_EQ(t.tree.AddSubscr(0x02, CResource::UDP_FOREVER, address, port.port(), 0, 0, &asAlice), ERR_OK);
    }
    struct Intruder {
        const char* name;
        std::shared_ptr<VREX::detail::PeerLogin> login;
        CResource::USER_IDENT_T ident;
    };
    const Intruder intruders[] = {
        {"another account's login", LoginOf(bob), User(bob, static_cast<unsigned int>(address))},
        {"no login", nullptr, User(2, static_cast<unsigned int>(address))},
    };
    for (const Intruder& intruder : intruders) {
        SCOPED_TRACE(intruder.name);
        {
            const SubscriberLoginScope scope(intruder.login);
            EXPECT_EQ(t.tree.RemoveSubscr(0x02, CResource::UDP_FOREVER, address, port.port(), &intruder.ident),
                      ERR_RES_SUBSCRIBER_NOT_FOUND);
            EXPECT_EQ(t.tree.AddSubscr(0x04, CResource::UDP_FOREVER, address, port.port(), 0, 0, &intruder.ident),
                      ERR_RES_DUPLICATE_SUBSCRIBERS);
        }
        if (intruder.login != nullptr) {
            intruder.login->End();
        }
        t.tree.CallSubscr(0x04, CResource::RES_CAUSE_SET, focus, nullptr);
        t.tree.CallSubscr(0x02, CResource::RES_CAUSE_SET, focus, nullptr);
        EXPECT_EQ(EventOf(port), 0x02u);
    }
    {
        const SubscriberLoginScope scope(aliceLogin);
        EXPECT_EQ(t.tree.RemoveSubscr(0x02, CResource::UDP_FOREVER, address, port.port(), &asAlice), ERR_OK);
    }
    EXPECT_EQ(remove_user("alice", "alice-password"), 1);
    EXPECT_EQ(remove_user("bob", "bob-password"), 1);
    deinit_user_list();
}

// A full queue with blocking delivery is tried again while the tree stays usable: the
// delivery does not sleep under the tree's lock.
TEST_F(TreeTest, BlockingDeliveryWaitsForRoomWithoutHoldingTheTreeLock) {
    TestQueue queue(L"full", 1);
    ASSERT_EQ(t.tree.AddSubscr(0x01 | CServerResourceTree::DELIVERY_BLOCKING, CResource::QUEUE_FOREVER, queue.id(),
                               0, 0, 0, nullptr),
              ERR_OK);
    t.tree.CallSubscr(0x01, CResource::RES_CAUSE_SET, nullptr, nullptr);  // fills the queue
    std::promise<void> delivering;
    auto delivery = std::async(std::launch::async, [this, &delivering] {
        delivering.set_value();
        t.tree.CallSubscr(0x01, CResource::RES_CAUSE_CREATED, nullptr, nullptr);
    });
    delivering.get_future().wait();
    // The tree's lock is free while the delivery waits for room: the subscription is added
    // while the delivery still waits, since nothing has made room yet.
    EXPECT_EQ(t.tree.AddSubscr(0x08, CResource::EVENT, 1, 0, 0, 0, nullptr), ERR_OK);
    EXPECT_EQ(delivery.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_TRUE(queue.Next(30000).has_value());
    delivery.get();
    EXPECT_TRUE(queue.Next(30000).has_value());  // the second notification got its room
}

// A restore-point record that has ended (here its lease) no longer makes its address a
// restore-point client: nobody would take the old values kept for it.
TEST_F(TreeTest, AnEndedRestorePointRecordNamesNoClient) {
    LeaseClockAt clock(1000);
    const unsigned int clientAddress = 0x0A00000Bu;
    ASSERT_EQ(t.tree.AddSubscr(CServerResourceTree::EVENT_RESTORE_POINT, CResource::UDP_5MIN, 0x7F000001u, 9, 0,
                               clientAddress, nullptr),
              ERR_OK);
    const auto client = User(0, clientAddress);
    clock.Set(1299);
    EXPECT_TRUE(t.tree.IsRestorePointIdent(&client));
    clock.Set(1300);
    EXPECT_FALSE(t.tree.IsRestorePointIdent(&client));
}

TEST_F(TreeTest, RestorePointClientsGetTheOldValueBeforeAChange) {
    TestQueue queue(L"restore");
    const unsigned int clientAddress = 0x0A00000Bu;
    EXPECT_FALSE(t.tree.IsRestorePointIdent(nullptr));
    t.tree.AddSubscr(CServerResourceTree::EVENT_RESTORE_POINT, CResource::QUEUE_FOREVER, queue.id(), 0, 0,
                     clientAddress, nullptr);
    const auto client = User(0, clientAddress);
    const auto someoneElse = User(0, 0x0A00000Cu);
    EXPECT_TRUE(t.tree.IsRestorePointIdent(&client));
    EXPECT_FALSE(t.tree.IsRestorePointIdent(&someoneElse));
    Opened open(focus);
    ASSERT_EQ(focus->Set(CResourceValue(6), CResource::RES_WAIT_NONE, 0, &someoneElse), ERR_OK);
    EXPECT_TRUE(queue.Drain().empty());
    ASSERT_EQ(focus->Set(CResourceValue(7), CResource::RES_WAIT_NONE, 0, &client), ERR_OK);
    const auto messages = queue.Drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].param, CServerResourceTree::EVENT_RESTORE_POINT);
    EXPECT_EQ(IntAt(messages[0], 272), 6);
}

// A value node that notes the value each write replaces, under the node's lock.
class ReplacedValues : public CServerResource {
public:
    ReplacedValues(const char* name, int value) : CServerResource(name, CResourceValue(value), kTreeDefaults) {}
    unsigned int SetImpl(CResourceValue& value, bool& changed) override {
        replaced.push_back(StoredValue().GetInt());
        return CServerResource::SetImpl(value, changed);
    }
    std::vector<int> replaced;  // guarded by the node's lock
};

// The restore point keeps the value the client's write replaced. Another client's write that
// lands while the restore-point client's write is on its way (here: while its report waits for
// room in a full queue) comes before it or after it, never between the old value read and the
// write: a replay then never undoes a write that was made before the client's change.
TEST_F(TreeTest, ARestorePointKeepsTheValueTheClientsWriteReplaced) {
    auto* gain = static_cast<ReplacedValues*>(t.Add(lens, new ReplacedValues("gain", 1)));
    TestQueue queue(L"restore", 1);
    const unsigned int clientAddress = 0x0A00000Bu;
    ASSERT_EQ(t.tree.AddSubscr(CServerResourceTree::EVENT_RESTORE_POINT | CServerResourceTree::DELIVERY_BLOCKING,
                               CResource::QUEUE_FOREVER, queue.id(), 0, 0, clientAddress, nullptr),
              ERR_OK);
    const auto client = User(0, clientAddress);
    const auto someoneElse = User(0, 0x0A00000Cu);
    Msg filler{};
    ASSERT_EQ(queue.queue().Send(reinterpret_cast<unsigned*>(&filler), sizeof filler), ERR_OK);  // no room left
    Opened open(gain);
    auto clientWrite = std::async(std::launch::async, [&] {
        AsUser as(0, 0);
        return gain->Set(CResourceValue(3), CResource::RES_WAIT_NONE, 0, &client);
    });
    // The client's report waits for room.
    ASSERT_TRUE(quarn::testing::eventually([&] {
        bool settled = true;
        t.tree.LostNotifications(queue.id(), settled);
        return !settled;
    }));
    ASSERT_EQ(gain->Set(CResourceValue(2), CResource::RES_WAIT_NONE, 0, &someoneElse), ERR_OK);
    ASSERT_TRUE(queue.Next(30000).has_value());  // the filler: room for the report
    const auto report = queue.Next(30000);
    ASSERT_EQ(clientWrite.get(), ERR_OK);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(gain->replaced.size(), 2u);
    const int replacedByClient = gain->replaced[0] == 1 && gain->replaced[1] == 3 ? 1 : 2;
    EXPECT_EQ(IntAt(*report, 272), replacedByClient)
        << "the client's write replaced " << replacedByClient << ", the restore point keeps " << IntAt(*report, 272);
}

TEST_F(TreeTest, AggregatesSendWhenFullOrDue) {
    TestQueue queue(L"aggr");
    EXPECT_EQ(t.tree.GetAggregatesTimeout(), 0xFFFFFFFFu);
    Msg message{};
    message.valueType = CResourceValue::VALUE_TYPE_INT32;
    for (int i = 0; i < 30; ++i) {
        std::memcpy(reinterpret_cast<char*>(&message) + 16, &i, sizeof i);
        ASSERT_EQ(t.tree.AddValueToAggregate(CResource::QUEUE_AGGR_FOREVER, &message, 100 + i, queue.id(), 0, 1, 2,
                                             500),
                  ERR_OK);
    }
    EXPECT_EQ(t.tree.GetAggregatesTimeout(), 2500u);  // never sent: its interval
    EXPECT_FALSE(queue.Next().has_value());
    int last = 30;
    std::memcpy(reinterpret_cast<char*>(&message) + 16, &last, sizeof last);
    ASSERT_EQ(t.tree.AddValueToAggregate(CResource::QUEUE_AGGR_FOREVER, &message, 130, queue.id(), 0, 1, 2, 500),
              ERR_OK);
    const auto sent = queue.Next();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->kind, 14u);
    EXPECT_EQ(IntAt(*sent, 16 + 30 * 16), 130);
    EXPECT_EQ(IntAt(*sent, 16 + 30 * 16 + 8), 30);
    EXPECT_EQ(t.tree.GetAggregatesTimeout(), 0xFFFFFFFFu);
    // Another entry is due the interval after the send; a smaller interval takes over.
    ASSERT_EQ(t.tree.AddValueToAggregate(CResource::QUEUE_AGGR_FOREVER, &message, 131, queue.id(), 0, 1, 0, 200),
              ERR_OK);
    EXPECT_LE(t.tree.GetAggregatesTimeout(), 200u);
    EXPECT_EQ(t.tree.SendAggregates(false), ERR_OK);
    EXPECT_TRUE(quarn::testing::eventually([&] {
        t.tree.SendAggregates(false);
        return queue.Next().has_value();
    }));
    testing::internal::CaptureStdout();
    t.tree.DumpAggregates();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "=== aggregate sendid 0x" +
                                                          [&] {
                                                              char hex[32];
                                                              std::snprintf(hex, sizeof hex, "%lx", queue.id());
                                                              return std::string(hex);
                                                          }() +
                                                          "sendid2 0x0\n");
}

}  // namespace
