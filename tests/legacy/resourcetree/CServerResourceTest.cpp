/*
 * Checks how a server resource node guards and changes its state: attributes and rights, the open
 * count, value and limits, the link to its tree, and mount points. The calling thread's identity
 * is set first, because new nodes take their owner from it and a null identity in later calls
 * stands for it. Some nodes stand alone on the stack, while tests that need a tree, a path or
 * children build them in one. Reads and writes of a value need the node held open. Notifications
 * are observed by subscribing a queue, acting on the node, and then draining the queue.
 */
#include "legacy/resourcetree/CServerResource.h"

#include <string>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;
using servertree_test::AsUser;
using servertree_test::IntAt;
using servertree_test::Opened;
using servertree_test::TestQueue;
using servertree_test::TestTree;
using servertree_test::TextAt;
using servertree_test::User;

// Asks for the defaults of the node's kind; further attribute bits are or-ed in beside it.
constexpr unsigned int kAddDefaults = CResource::RES_ATTR_ADD_DEFAULTS;

// Bit 0x80000000 in the argument requests the kind's defaults and does not itself stay in the
// stored attributes. Other bits passed along survive: the index gets 0x08 and ends as 0x0009111B,
// the last digit B being the default 3 plus that 8.
TEST(CServerResource, ConstructionGivesOwnerDefaultsAndDefaultMark) {
    AsUser as(5, 4);
    CServerResource value("v", CResourceValue(0), 0x80000000u);
    EXPECT_EQ(value.GetAttr(), 0x00090033u);
    EXPECT_EQ(value.OwnerUID(), 5);
    EXPECT_EQ(value.OwnerGID(), 4);
    EXPECT_TRUE(value.IsDefaultHinted());
    EXPECT_EQ(value.Type(), CResource::RES_TYPE_VALUE);

    CServerResource entry("e", CResource::RES_TYPE_ENTRY, 0x80001000u);
    EXPECT_EQ(entry.GetAttr(), 0x00011113u);
    CServerResource index("i", CResource::RES_TYPE_INDEX, 0x80000008u);
    EXPECT_EQ(index.GetAttr(), 0x0009111Bu);
    EXPECT_FALSE(entry.IsCached());
    EXPECT_EQ(entry.GetTree(), nullptr);
}

// Every permission test against the table: user 0, the owner (7), a member of the owner's
// group (user 2 is in group 4) and anyone else (9), each with only the bit of its column set
// and with every other bit set.
TEST(CServerResource, PermissionTableDecidesEveryTest) {
    AsUser as(7, 4);
    TestTree t;
    CServerResource* node = t.Entry(t.root(), "n", CResource::RES_ATTR_ADD_DEFAULTS);
    // One row per permission test. The owner's bit is given, and the bits for the group and for
    // others are derived from it by shifting.
    struct Right {
        const char* name;
        unsigned int ownerBit;
        // True where user 0 passes even with the deciding bit cleared.
        bool rootAlways;
        // A pointer to the member function under test, so one loop can run rights that are checked
        // by different methods.
        bool (CServerResource::*test)(const CResource::USER_IDENT_T*) const;
    };
    const Right rights[] = {
        {"get", CResource::RES_ATTR_OWNER_GET, false, &CServerResource::IsGetAllowed},
        {"set", CResource::RES_ATTR_OWNER_SET, false, &CServerResource::IsSetAllowed},
        {"create", CResource::RES_ATTR_OWNER_CREATE, false, &CServerResource::IsCreateAllowed},
        {"delete", CResource::RES_ATTR_OWNER_DELETE, false, &CServerResource::IsDeleteAllowed},
        {"open child", CResource::RES_ATTR_OWNER_GET, true, &CServerResource::IsOpenChildAllowed},
        {"add child", CResource::RES_ATTR_OWNER_SET, true, &CServerResource::IsAddChildAllowed},
    };
    struct Who {
        const char* name;
        unsigned short uid;
        unsigned int shift;  // of the deciding bit above the owner's
    };
    // User 0 has shift 0 although 7 owns the node: for get, set, create and delete, root is judged
    // by the owner's bit and is refused when it is missing.
    const Who users[] = {{"root", 0, 0}, {"owner", 7, 0}, {"group", 2, 4}, {"other", 9, 8}};
    // Four bits each for owner, group and others, matching the shifts 0, 4 and 8.
    const unsigned int allRights = 0xFFFu;
    for (const Right& right : rights) {
        for (const Who& who : users) {
            SCOPED_TRACE(std::string(right.name) + " by " + who.name);
            const auto ident = User(who.uid);
            const unsigned int bit = right.ownerBit << who.shift;
            // The change is made with a null identity, so as user 7, the owner. Passing the tested
            // user here would fail for users 2 and 9, who may not change attributes.
            node->SetAttr(bit, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN, nullptr);
            EXPECT_TRUE((node->*right.test)(&ident));
            // The opposite pattern shows that classes do not fall back on each other: an owner
            // without the owner's bit is refused even though the group and others have theirs.
            node->SetAttr(allRights & ~bit, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN, nullptr);
            EXPECT_EQ((node->*right.test)(&ident), right.rootAlways && who.uid == 0);
        }
    }
    // A null identity is the calling thread's user (the owner here).
    node->SetAttr(CResource::RES_ATTR_OWNER_SET, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN, nullptr);
    EXPECT_TRUE(node->IsSetAllowed(nullptr));
    EXPECT_FALSE(node->IsGetAllowed(nullptr));
}

// The delete right depends on three things: the node's bits, membership in a tree, and the tree's
// operating mode.
TEST(CServerResource, DeleteRightNeedsATreeAndTearDownGrantsIt) {
    AsUser as(7, 4);
    // The caller owns this node and has the delete bit, so the missing tree is the one reason left
    // for the refusal.
    CServerResource outside("o", CResource::RES_TYPE_ENTRY, kAddDefaults | CResource::RES_ATTR_OWNER_DELETE);
    EXPECT_FALSE(outside.IsDeleteAllowed(nullptr));
    EXPECT_FALSE(outside.IsDeleteSupported());

    TestTree t;
    CServerResource* node = t.Entry(t.root(), "n", kAddDefaults);
    const auto other = User(9);
    EXPECT_FALSE(node->IsDeleteAllowed(&other));
    EXPECT_FALSE(node->IsDeleteSupported());
    // Tear-down mode overrides the bits: user 9 was refused just before, and the node's attributes
    // have not changed since.
    t.tree.SetOperatingMode(CServerResourceTree::OPERATING_MODE_TEARDOWN);
    EXPECT_TRUE(node->IsDeleteAllowed(&other));
    EXPECT_TRUE(node->IsDeleteSupported());
    // The mode belongs to the tree and not to the node, so it is put back before the tree is
    // destroyed at the end of the scope.
    t.tree.SetOperatingMode(CServerResourceTree::OPERATING_MODE_NORMAL);
}

TEST(CServerResource, SetAttrCombinesAsAskedAndOnlyForOwnerOrRoot) {
    AsUser as(2, 4);
    CServerResource node("n", CResourceValue(0), kAddDefaults);
    node.SetAttr(0x00014033u, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN, nullptr);
    struct Case {
        unsigned int attr;
        CResource::RES_OPERATOR_T op;
        unsigned int expected;
    };
    // The cases run on one node and build on each other, so their order matters. From 0x14033,
    // clearing the subscription bit gives 0x10033, setting the persistent bit gives 0x11033,
    // assigning bare defaults drops it again, and the last case sets it once more. Defaults filled
    // in here lack the 0x80000 bit that the constructor adds.
    const Case cases[] = {
        {CResource::RES_ATTR_SUBSCR, CResource::RES_OP_CLEAR, 0x00010033u},
        {CResource::RES_ATTR_PERSISTENT, CResource::RES_OP_SET, 0x00011033u},
        {0x80000000u, CResource::RES_OP_ASSIGN, 0x00010033u},
        {0x80000000u | CResource::RES_ATTR_PERSISTENT, CResource::RES_OP_SET, 0x00011033u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        ASSERT_EQ(node.SetAttr(c.attr, CResource::RES_NOT_RECURSIVE, c.op, nullptr), ERR_OK);
        EXPECT_EQ(node.GetAttr(), c.expected);
    }
    const auto stranger = User(3);
    EXPECT_EQ(node.SetAttr(0, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN, &stranger), ERR_PERMISSION);
    EXPECT_EQ(node.GetAttr(), 0x00011033u);
    const auto root = User(0);
    // Without the defaults request an assignment is taken literally, so 0x10000 disappears as
    // well.
    EXPECT_EQ(node.SetAttr(0x33, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN, &root), ERR_OK);
    EXPECT_EQ(node.GetAttr(), 0x33u);
}

// The defaults request is resolved anew at each node, so a value below an entry also gets the
// value defaults. The entry's resolved bits are or-ed in: 0x11033 with 0x100 gives 0x11133.
TEST(CServerResource, RecursiveSetAttrReachesTheSubtreeWithEachKindsDefaults) {
    AsUser as(0, 0);
    TestTree t;
    CServerResource* entry = t.Entry(t.root(), "e");
    CServerResource* value = t.Value(entry, "v", CResourceValue(1));
    CServerResource* inner = t.Entry(entry, "i");
    Opened open(entry);
    entry->SetAttr(0x80000000u | CResource::RES_ATTR_PERSISTENT, CResource::RES_RECURSIVE, CResource::RES_OP_ASSIGN,
                   nullptr);
    EXPECT_EQ(entry->GetAttr(), 0x00011113u);
    EXPECT_EQ(inner->GetAttr(), 0x00011113u);
    EXPECT_EQ(value->GetAttr(), 0x00011033u | 0x100u);  // its own defaults plus the entry's
}

TEST(CServerResource, GetAndSetCheckRightsTypeAndOpenCount) {
    AsUser as(7, 4);
    CServerResource node("d", CResourceValue(1.5), kAddDefaults);
    CResourceValue out;
    // The caller owns the node and the type matches, so the refusal comes from the open count
    // alone.
    EXPECT_EQ(node.Set(CResourceValue(2.5), CResource::RES_WAIT_NONE, 0, nullptr), ERR_RES_NOT_OPEN);
    EXPECT_EQ(node.Get(out, nullptr), ERR_RES_NOT_OPEN);
    Opened open(&node);
    // An integer is not converted for a node that holds a double.
    EXPECT_EQ(node.Set(CResourceValue(3), CResource::RES_WAIT_NONE, 0, nullptr), ERR_RES_WRONG_TYPE);
    const auto other = User(9);
    // A missing right is answered with ERR_UNSUPPORTED here, whereas SetAttr answers
    // ERR_PERMISSION.
    EXPECT_EQ(node.Set(CResourceValue(2.5), CResource::RES_WAIT_NONE, 0, &other), ERR_UNSUPPORTED);
    EXPECT_EQ(node.Get(out, &other), ERR_UNSUPPORTED);
    // Writes refused for a closed node, a wrong type or a missing right leave the default mark in
    // place, unlike a write refused by the limits.
    EXPECT_TRUE(node.IsDefaultHinted());

    ASSERT_EQ(node.Set(CResourceValue(2.5), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    EXPECT_FALSE(node.IsDefaultHinted());
    ASSERT_EQ(node.Get(out, nullptr), ERR_OK);
    EXPECT_EQ(out.Type(), CResourceValue::VALUE_TYPE_DOUBLE);
    EXPECT_EQ(out.GetDouble(), 2.5);
}

TEST(CServerResource, WriteOutsideTheLimitsLeavesTheValue) {
    AsUser as(7, 4);
    // The arguments are value, minimum and maximum: 5 within 0 to 10, so 11 is the first integer
    // above the range.
    CServerResource node("i", CResourceValue(5, 0, 10), kAddDefaults);
    Opened open(&node);
    EXPECT_EQ(node.Set(CResourceValue(11), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OUT_OF_RANGE);
    CResourceValue out;
    ASSERT_EQ(node.Get(out, nullptr), ERR_OK);
    EXPECT_EQ(out.GetInt(), 5);
    int minimum = 0;
    int maximum = 0;
    // Get hands out the limits together with the value.
    ASSERT_EQ(out.GetLimits(minimum, maximum), ERR_OK);
    EXPECT_EQ(maximum, 10);
    // The refused write counts as a write: the node no longer holds its default.
    EXPECT_FALSE(node.IsDefaultHinted());
}

TEST(CServerResource, CopyFromAFactoryNodeMarksTheDefaultAgain) {
    AsUser as(7, 4);
    CServerResource target("t", CResourceValue(1), kAddDefaults);
    CServerResource source("s", CResourceValue(8), kAddDefaults);
    Opened openTarget(&target);
    Opened openSource(&source);
    // The source still has the caller's group 4, so the copy counts as an ordinary write and
    // clears the mark.
    ASSERT_EQ(target.Set(source, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    EXPECT_FALSE(target.IsDefaultHinted());
    source.SetOwnerGID(2);  // the group "factory"
    ASSERT_EQ(target.Set(source, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    EXPECT_TRUE(target.IsDefaultHinted());
    CResourceValue out;
    target.Get(out, nullptr);
    EXPECT_EQ(out.GetInt(), 8);
}

TEST(CServerResource, CloseBelowZeroAnswersAlreadyClosedAndStaysAtZero) {
    CServerResource node("n", CResourceValue(0), kAddDefaults);
    EXPECT_EQ(node.Open(), ERR_OK);
    EXPECT_EQ(node.Close(), ERR_OK);
    EXPECT_EQ(node.Close(), ERR_ALREADY_CLOSED);
    EXPECT_EQ(node.GetOpenCount(), 0u);
    EXPECT_TRUE(node.IsResourceOpenCount(0));
    VREX::CServerResource* pointer = &node;
    node.Open();
    // Closes the node and nulls the caller's pointer. The node itself is not freed, as it lives on
    // the stack and is read again below.
    VREX::CloseServerResource(&pointer);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(node.GetOpenCount(), 0u);
}

TEST(CServerResource, LimitsChangeNeedsTheSetRightAndNotifies) {
    AsUser as(7, 4);
    TestQueue queue(L"meta");
    ASSERT_EQ(queue.status(), ERR_OK);
    // The node is in no tree: subscriptions on a node work without one. The queue is declared
    // first and therefore outlives the node.
    CServerResource node("n", CResourceValue(5), kAddDefaults | CResource::RES_ATTR_SUBSCR);
    const auto other = User(9);
    EXPECT_EQ(node.SetValueMeta(CResourceValue(0, 0, 9), nullptr), ERR_RES_NOT_OPEN);
    Opened open(&node);
    node.AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 33, 0, CResource::NOREPLY, 0, 0, nullptr);
    EXPECT_EQ(node.SetValueMeta(CResourceValue(0, 0, 9), &other), ERR_UNSUPPORTED);
    ASSERT_EQ(node.SetValueMeta(CResourceValue(0, 0, 9), nullptr), ERR_OK);
    EXPECT_EQ(node.Set(CResourceValue(10), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OUT_OF_RANGE);
    // Exactly one message is expected, so neither the limits change refused for user 9 nor the
    // out-of-range write of 10 may notify.
    const auto messages = queue.Drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].cause, CResource::RES_CAUSE_LIMITS);
    // The 33 given when subscribing comes back in the message, which lets a receiver tell its
    // subscriptions apart.
    EXPECT_EQ(messages[0].param, 33u);
}

// Sync looks up the node's own path below the registry entry, so .cam.gain is filled from
// .registry.cam.gain, and 1 becomes 42.
TEST(CServerResource, SyncCopiesFromTheRegistryAndNeedsATree) {
    AsUser as(0, 0);
    CServerResource outside("o", CResourceValue(0), kAddDefaults);
    Opened openOutside(&outside);
    EXPECT_EQ(outside.Sync(nullptr), ERR_RES_NOT_IN_TREE);

    TestTree t;
    CServerResource* registry = t.Entry(t.root(), "registry");
    CServerResource* registryCam = t.Entry(registry, "cam");
    t.Value(registryCam, "gain", CResourceValue(42));
    CServerResource* cam = t.Entry(t.root(), "cam");
    CServerResource* gain = t.Value(cam, "gain", CResourceValue(1));
    Opened open(gain);
    ASSERT_EQ(gain->Sync(nullptr), ERR_OK);
    CResourceValue out;
    gain->Get(out, nullptr);
    EXPECT_EQ(out.GetInt(), 42);
    // Nothing at the same path below the registry: the open's failure.
    CServerResource* other = t.Value(cam, "other", CResourceValue(1));
    Opened openOther(other);
    EXPECT_EQ(other->Sync(nullptr), ERR_RES_NO_SUCH_CHILD);
}

TEST(CServerResource, PersistentWritesReachTheJournalWithPathAndValue) {
    AsUser as(0, 0);
    TestTree t;
    TestQueue journal(L"journal");
    // This subscription is on the tree, so one queue hears of persistent writes to different
    // nodes. It is made before the nodes are added, and the single message expected below means
    // that adding them reports nothing.
    ASSERT_EQ(t.tree.AddSubscr(CServerResourceTree::EVENT_PERSISTENT, CResource::QUEUE_FOREVER, journal.id(), 0, 0,
                               0, nullptr),
              ERR_OK);
    CServerResource* cam = t.Entry(t.root(), "cam", kAddDefaults | CResource::RES_ATTR_PERSISTENT);
    CServerResource* kept = t.Value(cam, "kept", CResourceValue(1), kAddDefaults | CResource::RES_ATTR_PERSISTENT);
    // Its parent is persistent but the node is not, so its write must stay out of the journal: the
    // attribute counts on the written node itself.
    CServerResource* passing = t.Value(cam, "passing", CResourceValue(1), kAddDefaults);
    Opened openKept(kept);
    Opened openPassing(passing);
    ASSERT_EQ(kept->Set(CResourceValue(17), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    ASSERT_EQ(passing->Set(CResourceValue(18), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    const auto messages = journal.Drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, 4u);
    EXPECT_EQ(messages[0].valueType, CResourceValue::VALUE_TYPE_INT32);
    EXPECT_EQ(messages[0].cause, CResource::RES_CAUSE_SET);
    EXPECT_EQ(messages[0].param, CServerResourceTree::EVENT_PERSISTENT);
    // The path starts at offset 16 and the value at 272, which leaves 256 for the path. A change
    // of the message layout must keep both offsets or adjust them here.
    EXPECT_EQ(TextAt(messages[0], 16), ".cam.kept");
    EXPECT_EQ(IntAt(messages[0], 272), 17);
}

TEST(CServerResource, MountPointOperationsCheckKindAndReference) {
    AsUser as(0, 0);
    TestTree t;
    CServerResource* value = t.Value(t.root(), "v", CResourceValue(1));
    CServerResource* mount = t.Add(t.root(), new CServerResource("m", 0x111Bu, nullptr));
    EXPECT_EQ(mount->Type(), CResource::RES_TYPE_MOUNT);
    VREX::CClientResourceTree* client = nullptr;
    Opened openValue(value);
    // The value node is open, so the kind of node is what fails here; the mount point below is of
    // the right kind but still closed.
    EXPECT_EQ(value->GetMntPt(&client, nullptr), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(mount->GetMntPt(&client, nullptr), ERR_RES_NOT_OPEN);
    Opened openMount(mount);
    // A mount point without a client tree refers to nothing: bad data, for opens as well.
    EXPECT_EQ(mount->GetMntPt(&client, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(mount->GetMntPt(nullptr, nullptr), ERR_BAD_DATA);  // no place for the answer
    CResource* child = nullptr;
    EXPECT_EQ(mount->OpenChild(CResourcePath("x"), &child, nullptr), ERR_BAD_DATA);
    CResource* through = nullptr;
    EXPECT_EQ(t.tree.OpenResource(CResourcePath(".m.x"), &through, nullptr), ERR_BAD_DATA);
    // The one count is that of openMount: the failed opens through the mount point must give back
    // whatever they took.
    EXPECT_EQ(mount->GetOpenCount(), 1u);
}

// A mount point owns the client tree it refers to. Mounting the tree it already holds keeps
// that tree, and mounting none leaves no reference to the tree it let go: either way nothing
// is left pointing at freed memory (AddressSanitizer checks the later uses and the frees).
TEST(CServerResource, MountingAgainKeepsNoReferenceToAFreedTree) {
    AsUser as(0, 0);
    TestTree t;
    CServerResource* mount = t.Add(t.root(), new CServerResource("m", 0x111Bu, nullptr));
    Opened openMount(mount);
    // The test does not delete this tree, because the mount point takes ownership once SetMntPt
    // succeeds.
    auto* client = new VREX::CClientResourceTree();
    ASSERT_EQ(mount->SetMntPt(client, nullptr), ERR_OK);
    ASSERT_EQ(mount->SetMntPt(client, nullptr), ERR_OK);
    VREX::CClientResourceTree* held = nullptr;
    ASSERT_EQ(mount->GetMntPt(&held, nullptr), ERR_OK);
    EXPECT_EQ(held, client);
    // Reads through the pointer after the second mount, which would touch freed memory if mounting
    // the same tree again had released it.
    EXPECT_EQ(held->GetServerPort(), client->GetServerPort());
    // Mounting none releases the tree, so client and held must not be dereferenced from here on.
    EXPECT_EQ(mount->SetMntPt(nullptr, nullptr), ERR_OK);
    EXPECT_EQ(mount->GetMntPt(&held, nullptr), ERR_BAD_DATA);
}

}  // namespace
