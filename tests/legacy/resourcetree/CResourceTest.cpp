#include "legacy/resourcetree/CResource.h"

#include <type_traits>

#include <gtest/gtest.h>

#include "tests/legacy/resourcetree/FakeResourceTree.h"
#include "tests/support/VirtualSlot.h"

namespace {

using VREX::CResource;
using resourcetree_test::FakeNode;

// The cache mark and its query are the node's own operations; the query is not const, and
// storing the mark answers a status as every operation without a type of its own does.
static_assert(std::is_same_v<decltype(&CResource::IsCached), bool (CResource::*)()>);
static_assert(std::is_same_v<decltype(&CResource::SetCached), unsigned int (CResource::*)(bool)>);

// Both are virtual, in their place after the subscriber dump and before the tree.
TEST(CResource, TheCacheMarkTakesTheSlotsAfterTheSubscriberDump) {
    using quarn::test::virtualSlot;
    const auto dump = virtualSlot(&CResource::DumpSubscr);
    EXPECT_EQ(virtualSlot(&CResource::SetCached), dump + 1);
    EXPECT_EQ(virtualSlot(&CResource::IsCached), dump + 2);
    EXPECT_EQ(virtualSlot(&CResource::GetTree), dump + 3);
}

TEST(CResource, IsCachedIsFalseUntilTheCacheSetsIt) {
    FakeNode node("n", CResource::RES_TYPE_VALUE);
    EXPECT_FALSE(node.IsCached());
    EXPECT_EQ(node.SetCached(true), 0u);
    EXPECT_TRUE(node.IsCached());
    EXPECT_EQ(node.SetCached(false), 0u);
    EXPECT_FALSE(node.IsCached());
}

TEST(CResource, SubscriptionKindsHaveTheirDumpTexts) {
    struct Case {
        unsigned int kind;
        const char* send;   // null: unnamed
        const char* reply;  // null: no reply text
    };
    const Case cases[] = {
        {0, "QUEUE", "QUEUE"},
        {5, "QUEUE (low prio)", nullptr},
        {6, "QUEUE_AGGR", nullptr},
        {7, "QUEUE_AGGR (low prio)", nullptr},
        {8, "EVENT", "EVENT"},
        {9, "UDP", "UDP"},
        {10, "NOREPLY", "NOREPLY"},
        {11, "UDPv2", nullptr},
        {256, "QUEUE_FOREVER", nullptr},
        {261, "QUEUE_FOREVER (low prio)", nullptr},
        {262, "QUEUE_AGGR_FOREVER", nullptr},
        {263, "QUEUE_AGGR_FOREVER (low prio)", nullptr},
        {264, "EVENT_FOREVER", nullptr},
        {265, "UDP_FOREVER", nullptr},
        {266, "UDP_5MIN", nullptr},
        {267, "UDPv2_FOREVER", nullptr},
        {1, nullptr, nullptr},
        {12, nullptr, nullptr},
        {257, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto kind = static_cast<CResource::RES_SUBSCR_T>(c.kind);
        const char* send = CResource::SubscrTypeText(kind);
        const char* reply = CResource::ReplyTypeText(kind);
        if (c.send == nullptr) {
            EXPECT_EQ(send, nullptr);
        } else {
            ASSERT_NE(send, nullptr);
            EXPECT_STREQ(send, c.send);
        }
        if (c.reply == nullptr) {
            EXPECT_EQ(reply, nullptr);
        } else {
            ASSERT_NE(reply, nullptr);
            EXPECT_STREQ(reply, c.reply);
        }
    }
}

}  // namespace
