// Subscribers of server nodes: who may subscribe, what each kind receives, one-shot removal,
// minimum intervals, excluded subscribers, reply waits and notifications of the parent.
#include "legacy/resourcetree/CServerResource.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/IpcFMQ.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/detail/PeerLogin.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/Eventually.h"

namespace VREX {

// The internal add takes the reply parameter in 32 bits, as the node's own AddSubscr does.
struct CServerResourceTestAccess {
    using AddSubscrInternalForm = unsigned int (CServerResource::*)(
        CServerResource::_messtype_t, CResource::RES_SUBSCR_T, unsigned long, unsigned short, unsigned int,
        unsigned long, CResource::RES_SUBSCR_T, unsigned int, unsigned int);
    // Taking the member's address compares the return type and all nine parameter types at once. A
    // 64-bit reply parameter, say, would give another pointer type and turn this false. An
    // overload of the name would make the address ambiguous and not compile at all.
    static constexpr bool kInternalAddTakesItsForm =
        std::is_same_v<decltype(&CServerResource::AddSubscrInternal), AddSubscrInternalForm>;
};
// Checked while compiling, so a changed signature stops the build here rather than showing up as a
// failed test.
static_assert(CServerResourceTestAccess::kInternalAddTakesItsForm);

}  // namespace VREX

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
using servertree_test::NumberOf;
using servertree_test::Opened;
using servertree_test::TestQueue;
using servertree_test::TestTree;
using servertree_test::TextAt;
using servertree_test::UdpReceiver;
using servertree_test::User;
using VREX::detail::SubscriberLoginScope;

// RES_ATTR_SUBSCR is the bit that lets a node take subscribers. The node "silent" below is created
// without this constant and refuses them with ERR_UNSUPPORTED.
constexpr unsigned int kSubscribable = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR;
// With this wait mode and a timeout of 0, a write returns without waiting for replies, which suits
// the tests that just look at what arrived.
constexpr CResource::RES_WAIT_T kSubscrNoWait = CResource::RES_WAIT_NONE;

// A tree with an int32 node ".cam.gain" and a text node ".cam.label" that accept subscribers,
// both open for the test.
class SubscrTest : public ::testing::Test {
protected:
    SubscrTest() : as_(0, 0) {
        cam = t.Entry(t.root(), "cam", kSubscribable);
        gain = t.Value(cam, "gain", CResourceValue(1), kSubscribable);
        label = t.Value(cam, "label", CResourceValue("x"), kSubscribable);
        // Both nodes stay open for the whole test. The destructor body closes them before the
        // member t, and the tree in it, is destroyed.
        gain->Open();
        label->Open();
    }
    ~SubscrTest() override {
        gain->Close();
        label->Close();
    }

    // Writes with a null identity, so the tests about rights can change a node whatever its owner
    // and read bits say. The return value carries the outcome of the notification pass too, such
    // as ERR_TIMEOUT when a reply stays away.
    unsigned int Write(CServerResource* node, int value, CResource::RES_WAIT_T wait = kSubscrNoWait,
                       unsigned int timeout = 0) {
        return node->Set(CResourceValue(value), wait, timeout, nullptr);
    }

    // Declared before the tree, so it is set up before the nodes are created and goes away after
    // the tree is gone. Reordering these members would change that.
    AsUser as_;
    TestTree t;
    CServerResource* cam;
    CServerResource* gain;
    CServerResource* label;
};

TEST_F(SubscrTest, SubscribingFollowsTheKindRules) {
    struct Case {
        const char* name;
        CServerResource* node;
        CResource::RES_SUBSCR_T kind;
        CResource::RES_SUBSCR_T reply;
        unsigned int expected;
    };
    // Each row pairs a send kind with a reply kind, since it is the combination that is judged: a
    // queue subscriber may ask for an event reply, an event subscriber may not. Aggregation also
    // depends on the node's value type.
    const Case cases[] = {
        {"udp asking a queue reply", gain, CResource::UDP, CResource::QUEUE, ERR_UNSUPPORTED},
        {"udp without reply", gain, CResource::UDP, CResource::NOREPLY, ERR_OK},
        {"event asking an event reply", gain, CResource::EVENT, CResource::EVENT, ERR_UNSUPPORTED},
        {"queue asking an event reply", gain, CResource::QUEUE, CResource::EVENT, ERR_OK},
        {"aggregate of a text", label, CResource::QUEUE_AGGR, CResource::NOREPLY, ERR_UNSUPPORTED},
        {"aggregate of an int32", gain, CResource::QUEUE_AGGR, CResource::NOREPLY, ERR_OK},
    };
    unsigned int param = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own number, 1 to 6, so a refusal comes from the kinds and not from a
        // clash with an earlier row.
        EXPECT_EQ(c.node->AddSubscr(c.kind, 100, 0, ++param, 0, c.reply, 0, 0, nullptr), c.expected);
    }
    // Of the five rows on gain three are accepted: udp without reply, queue with an event reply,
    // and the int32 aggregate. One of those three asks for a reply, and refused rows leave no
    // record.
    EXPECT_EQ(gain->GetNumSubscr(), 3u);
    EXPECT_EQ(gain->GetNumSubscrReply(), 1u);

    EXPECT_EQ(gain->AddSubscr(CResource::QUEUE, 5, 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr), ERR_OK);
    // The same kind, ids and number a second time is refused for a queue. The UDP_5MIN pair below
    // is accepted twice, because there the repeat renews the first request.
    EXPECT_EQ(gain->AddSubscr(CResource::QUEUE, 5, 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
              ERR_RES_DUPLICATE_SUBSCRIBERS);
    EXPECT_EQ(gain->AddSubscr(CResource::UDP_5MIN, 5, 9, 1, 0, CResource::NOREPLY, 0, 0, nullptr), ERR_OK);
    EXPECT_EQ(gain->AddSubscr(CResource::UDP_5MIN, 5, 9, 1, 0, CResource::NOREPLY, 0, 0, nullptr), ERR_OK);
    // The three from the table, the queue subscriber and one UDP_5MIN record make five: the
    // renewal added none.
    EXPECT_EQ(gain->GetNumSubscr(), 5u);
    EXPECT_TRUE(gain->SubscrExists(CResource::UDP_5MIN, 5, 9));
    // For the datagram kinds the second id is the port, and it is part of the match: 9 is found, 8
    // is not.
    EXPECT_FALSE(gain->SubscrExists(CResource::UDP_5MIN, 5, 8));

    EXPECT_EQ(gain->AddInfoSubscr(CResource::EVENT, 5, 0, 1, 0, nullptr), ERR_UNSUPPORTED);
    // Information subscribers accept a queue but refuse an event, even though a plain subscription
    // of the event kind is possible on the same node.
    EXPECT_EQ(gain->AddInfoSubscr(CResource::QUEUE_FOREVER, 5, 0, 1, 0, nullptr), ERR_OK);

    EXPECT_EQ(gain->RemoveSubscr(CResource::QUEUE, 5, 0, 1, nullptr), ERR_OK);
    // The information subscription just made has the same ids and number but the kind
    // QUEUE_FOREVER. A second removal that finds nothing shows that it is not mistaken for the
    // plain one.
    EXPECT_EQ(gain->RemoveSubscr(CResource::QUEUE, 5, 0, 1, nullptr), ERR_RES_SUBSCRIBER_NOT_FOUND);

    CServerResource* silent = t.Value(cam, "silent", CResourceValue(1));
    EXPECT_EQ(silent->AddSubscr(CResource::QUEUE, 5, 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr), ERR_UNSUPPORTED);
    EXPECT_EQ(silent->GetNumSubscr(), 0u);
}

TEST_F(SubscrTest, SubscribingNeedsTheRightToRead) {
    // With the others' read bit cleared, reading needs the owner, here 7, or the group, here 4.
    // User 9 counts as neither, while user 2 stands for a member of the group.
    gain->SetAttr(CResource::RES_ATTR_OTHER_GET, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_CLEAR, nullptr);
    gain->SetOwnerUID(7);
    gain->SetOwnerGID(4);
    const auto other = User(9);
    const auto member = User(2);
    EXPECT_EQ(gain->AddSubscr(CResource::QUEUE, 5, 0, 1, 0, CResource::NOREPLY, 0, 0, &other), ERR_UNSUPPORTED);
    EXPECT_EQ(gain->AddInfoSubscr(CResource::QUEUE, 5, 0, 1, 0, &other), ERR_UNSUPPORTED);
    EXPECT_EQ(gain->AddSubscr(CResource::QUEUE, 5, 0, 1, 0, CResource::NOREPLY, 0, 0, &member), ERR_OK);
    // The right is checked before the record is looked up: the answer is ERR_UNSUPPORTED although
    // a matching subscription exists, and the count below shows that it survived.
    EXPECT_EQ(gain->RemoveSubscr(CResource::QUEUE, 5, 0, 1, &other), ERR_UNSUPPORTED);
    EXPECT_EQ(gain->GetNumSubscr(), 1u);
}

// The dump shows every subscriber, newest first. A send or reply kind without a name leaves out
// its text and line end, not the start of its line.
TEST_F(SubscrTest, DumpShowsEachSubscriberAndLeavesUnnamedKindsBlank) {
    TestQueue queue(L"dq");
    ASSERT_EQ(queue.status(), ERR_OK);
    // An id meant to belong to no queue. Subscribing does not check that the queue exists, and the
    // dump then shows the id without a queue name in brackets.
    const unsigned long missingQueue = 0x7777;
    ASSERT_EQ(gain->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 0x21, 5, CResource::QUEUE, 7, 1500, nullptr),
              ERR_OK);
    ASSERT_EQ(gain->AddSubscr(CResource::QUEUE, missingQueue, 0, 0x22, 0, static_cast<CResource::RES_SUBSCR_T>(4), 0,
                              0, nullptr),
              ERR_OK);
    ASSERT_EQ(gain->AddSubscr(static_cast<CResource::RES_SUBSCR_T>(3), 40, 0x1F, 0x23, 0, CResource::NOREPLY, 0, 0,
                              nullptr),
              ERR_OK);

    // DumpSubscr prints to standard output and returns just a status, so the text has to be
    // captured around the call. The capture ends before the expectations, so that their own output
    // cannot mix with it.
    testing::internal::CaptureStdout();
    const unsigned int status = gain->DumpSubscr();
    const std::string dump = testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 0u);
    // The three blocks stand in reverse order of the AddSubscr calls. SendId appears with decimal
    // digits, hence to_string: the id 40 shows as 0x40, while 0x1F in SendId2 shows as 0x1f. The
    // minimum interval is given in milliseconds and shown in seconds, so 1500 becomes 1.500 and 0
    // becomes 0.0.
    const std::string expected =
        "=== subscribers to \".cam.gain\":\n"
        "SubscrType: RES_NOTIFY\n"
        "SendType:   ReplyType:  NOREPLY\n"
        "SendId:     0x40\nSendId2:    0x1f\nSendParam:  0x23\nReplyParam: 0x0\n"
        "SubscrId:   0x00000000\nLastNotify: 0.0\nMinInterval: 0.0\n===\n"
        "SubscrType: RES_NOTIFY\n"
        "SendType:   QUEUE\n"
        "ReplyType:  SendId:     0x" + std::to_string(missingQueue) + "\nSendId2:    0x0\nSendParam:  0x22\n"
        "ReplyParam: 0x0\nSubscrId:   0x00000000\nLastNotify: 0.0\nMinInterval: 0.0\n===\n"
        "SubscrType: RES_NOTIFY\n"
        "SendType:   QUEUE_FOREVER\n"
        "ReplyType:  QUEUE\n"
        "SendId:     0x" + std::to_string(queue.id()) + " (dq)\nSendId2:    0x0\nSendParam:  0x21\n"
        "ReplyParam: 0x7\nSubscrId:   0x00000005\nLastNotify: 0.0\nMinInterval: 1.500\n===\n";
    EXPECT_EQ(dump, expected);
}

TEST_F(SubscrTest, QueueSubscribersReceiveTheNotificationOnce) {
    TestQueue queue(L"q1");
    ASSERT_EQ(queue.status(), ERR_OK);
    gain->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 11, 0, CResource::NOREPLY, 0, 0, nullptr);
    gain->AddSubscr(CResource::QUEUE_FOREVER_LOW_PRIO, queue.id(), 0, 12, 0, CResource::NOREPLY, 0, 0, nullptr);
    label->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 13, 0, CResource::NOREPLY, 0, 0, nullptr);
    ASSERT_EQ(Write(gain, 77), ERR_OK);
    ASSERT_EQ(label->Set(CResourceValue("hello"), kSubscrNoWait, 0, nullptr), ERR_OK);
    // Both writes ran their passes before this point, so the queue holds gain's two messages first
    // and label's one after them.
    const auto messages = queue.Drain();
    ASSERT_EQ(messages.size(), 3u);
    // Newest subscriber first.
    EXPECT_EQ(messages[0].kind, 0x80000001u);
    EXPECT_EQ(messages[0].param, 12u);
    // The ordinary subscriber gets the plain kind 1. The low-priority one above got the same kind
    // with the top bit set, 0x80000001.
    EXPECT_EQ(messages[1].kind, 1u);
    EXPECT_EQ(messages[1].valueType, CResourceValue::VALUE_TYPE_INT32);
    EXPECT_EQ(messages[1].cause, CResource::RES_CAUSE_SET);
    EXPECT_EQ(messages[1].param, 11u);
    // The value starts at byte 16 of a queue message, for numbers and text alike.
    EXPECT_EQ(IntAt(messages[1], 16), 77);
    EXPECT_EQ(messages[2].valueType, CResourceValue::VALUE_TYPE_ASCII);
    EXPECT_EQ(TextAt(messages[2], 16), "hello");
}

TEST_F(SubscrTest, TextToAQueueOfShortMessagesIsCut) {
    // Messages of this queue hold 64 bytes. The text starts at byte 16, which leaves 48, and its
    // terminator takes one, so at most 47 bytes of text arrive.
    TestQueue queue(L"short", 8, 64);
    ASSERT_EQ(queue.status(), ERR_OK);
    label->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr);
    // The text ends within the 64 bytes, before a character that does not fit whole.
    const struct {
        std::string text;
        std::string received;
    } cases[] = {
        {std::string(100, 'z'), std::string(47, 'z')},
        {std::string(46, 'z') + "\xC3\xA9zz", std::string(46, 'z')},
        {std::string(45, 'z') + "\xE2\x82\xAC", std::string(45, 'z')},
        {std::string(45, 'z') + "\xC3\xA9", std::string(45, 'z') + "\xC3\xA9"},
    };
    // The second text has 46 letters and a two-byte character, 48 bytes, so that character is
    // dropped whole. The third has 45 and a three-byte character, again 48. The last has 45 and
    // two, exactly 47, and arrives complete.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(label->Set(CResourceValue(c.text.c_str()), kSubscrNoWait, 0, nullptr), ERR_OK);
        // Taking the message in each round keeps the cases apart; the lasting subscription then
        // serves the next text.
        const auto message = queue.Next();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(TextAt(*message, 16), c.received);
    }
}

TEST_F(SubscrTest, EventUdpAndInformationSubscribersReceiveTheirForm) {
    const HANDLE event = FCreateEvent(nullptr, 0, 0, nullptr);
    UdpReceiver basic;
    UdpReceiver extended;
    UdpReceiver lease;
    TestQueue info(L"info");
    gain->AddSubscr(CResource::EVENT_FOREVER, event, 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr);
    // For datagram kinds the first id is the address and the second the port. The number, here 21
    // to 23, comes back in the datagram and tells the subscriptions apart.
    gain->AddSubscr(CResource::UDP_FOREVER, UdpReceiver::address(), basic.port(), 21, 0, CResource::NOREPLY, 0, 0,
                    nullptr);
    gain->AddSubscr(CResource::UDPv2_FOREVER, UdpReceiver::address(), extended.port(), 22, 0, CResource::NOREPLY, 0,
                    0, nullptr);
    // The lasting kind of network cameras receives the basic layout too.
    gain->AddSubscr(CResource::UDP_5MIN, UdpReceiver::address(), lease.port(), 23, 0, CResource::NOREPLY, 0, 0,
                    nullptr);
    gain->AddInfoSubscr(CResource::QUEUE_FOREVER, info.id(), 0, 24, 0, nullptr);
    ASSERT_EQ(Write(gain, -5), ERR_OK);

    EXPECT_EQ(FWaitForSingleObject(event, 5000), VREX::kWaitObject0);
    const auto b = basic.Next();
    // The basic datagram has a fixed 512 bytes of big-endian words: the message kind at 0, the
    // value type at 4, the subscriber's number at 8 and the value at 12.
    ASSERT_EQ(b.size(), 512u);
    EXPECT_EQ(Be32(b, 0), 1u);
    EXPECT_EQ(Be32(b, 4), CResourceValue::VALUE_TYPE_INT32);
    EXPECT_EQ(Be32(b, 8), 21u);
    EXPECT_EQ(static_cast<int>(Be32(b, 12)), -5);
    const auto x = extended.Next();
    // The extended datagram has 1020 bytes and also carries the cause, at 16. That moves the
    // number to 20 and the value to 24, so a reader has to know which layout it asked for.
    ASSERT_EQ(x.size(), 1020u);
    EXPECT_EQ(Be32(x, 4), 4098u);
    EXPECT_EQ(Be32(x, 16), CResource::RES_CAUSE_SET);
    EXPECT_EQ(Be32(x, 20), 22u);
    EXPECT_EQ(static_cast<int>(Be32(x, 24)), -5);
    const auto l = lease.Next();
    ASSERT_EQ(l.size(), 512u);
    EXPECT_EQ(Be32(l, 8), 23u);
    const auto i = info.Next();
    ASSERT_TRUE(i.has_value());
    // An information subscriber is told of the same write under kind 9, where an ordinary queue
    // subscriber gets kind 1.
    EXPECT_EQ(i->kind, 9u);
    EXPECT_EQ(i->param, 24u);
    FCloseEvent(event);
}

TEST_F(SubscrTest, AggregatedSubscribersFillTheTreesAggregate) {
    TestQueue queue(L"aggr");
    gain->AddSubscr(CResource::QUEUE_AGGR_FOREVER, queue.id(), 0, 31, 0, CResource::NOREPLY, 0, 0, nullptr);
    ASSERT_EQ(Write(gain, 5), ERR_OK);
    ASSERT_EQ(Write(gain, 6), ERR_OK);
    // The writes have filled the aggregate but sent nothing: the queue stays empty until
    // SendAggregates runs.
    EXPECT_FALSE(queue.Next().has_value());
    ASSERT_EQ(t.tree.SendAggregates(true), ERR_OK);
    const auto message = queue.Next();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->kind, 14u);
    // Entries are 16 bytes long and start at byte 16: the number at +0, the value type at +4, the
    // value at +8. The first entry thus has its value at 24, the second its number at 32 and its
    // value at 40. Both writes are kept in order, not merged into the latest.
    EXPECT_EQ(IntAt(*message, 16), 31);
    EXPECT_EQ(IntAt(*message, 20), CResourceValue::VALUE_TYPE_INT32);
    EXPECT_EQ(IntAt(*message, 24), 5);
    EXPECT_EQ(IntAt(*message, 32), 31);
    EXPECT_EQ(IntAt(*message, 40), 6);
    // The third entry would start at 48. Its type field, at 52, is zero.
    EXPECT_EQ(IntAt(*message, 48 + 4), 0);  // no third entry
}

TEST_F(SubscrTest, OneShotSubscribersGoAfterOnePassLastingOnesStay) {
    TestQueue queue(L"once");
    gain->AddSubscr(CResource::QUEUE, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr);
    gain->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 2, 0, CResource::NOREPLY, 0, 0, nullptr);
    // An all-ones subscriber id ends even a lasting subscription after one pass.
    gain->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 3, CServerResource::kOneShotSubscrId,
                    CResource::NOREPLY, 0, 0, nullptr);
    Write(gain, 2);
    // All three are told in the first pass, the one-shot ones included, since removal follows
    // delivery. What remains is number 2.
    EXPECT_EQ(queue.Drain().size(), 3u);
    EXPECT_EQ(gain->GetNumSubscr(), 1u);
    Write(gain, 3);
    const auto second = queue.Drain();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].param, 2u);
}

TEST_F(SubscrTest, MinimumIntervalHoldsBackNotificationsUntilItPassed) {
    TestQueue queue(L"interval");
    // The interval is the last number before the identity, in milliseconds.
    gain->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 1000, nullptr);
    const auto start = std::chrono::steady_clock::now();
    Write(gain, 2);
    // A subscriber that was never told has no earlier time to measure from, so the first write
    // goes through at once and starts the interval.
    EXPECT_EQ(queue.Drain().size(), 1u);
    Write(gain, 3);
    EXPECT_EQ(queue.Drain().size(), 0u);
    // Each try writes again, because it is a notification pass that checks whether the interval is
    // over.
    EXPECT_TRUE(quarn::testing::eventually([&] {
        Write(gain, 4);
        return !queue.Drain().empty();
    }));
    // The start was taken before the first write, so it lies no later than the first notification.
    // A second one at least 1000 ms after that is at least 1000 ms after the start as well,
    // however slow the machine is.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // A forced pass ignores the interval.
    gain->CallSubscr(CResource::RES_CAUSE_SET, CResourceValue(9), kSubscrNoWait, 0, CServerResource::kNoExcludeId,
                     CServerResource::kNoExcludeId2, CServerResource::NOTIFY_ON, true);
    // The loop above ended right after a delivery, so an unforced pass at this point would still
    // fall within the interval and send nothing.
    EXPECT_EQ(queue.Drain().size(), 1u);
}

TEST_F(SubscrTest, TheSubscriberThatCausedAChangeIsNotToldAndKeepsItsOneShot) {
    TestQueue queue(L"cause");
    gain->AddSubscr(CResource::QUEUE, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr);
    // The first flag covers the node's own subscribers, the second those of the parent. The
    // queue's id is given as the one to leave out, as a subscriber that makes the change itself
    // would do.
    ASSERT_EQ(gain->Set(CResourceValue(5), CServerResource::NOTIFY_ON, CServerResource::NOTIFY_ON, kSubscrNoWait, 0,
                        queue.id(), CServerResource::kNoExcludeId2, nullptr),
              ERR_OK);
    EXPECT_TRUE(queue.Drain().empty());
    // Being left out does not use up the one-shot: the record is still there and is spent by the
    // next write, which excludes nobody.
    EXPECT_EQ(gain->GetNumSubscr(), 1u);
    Write(gain, 6);
    EXPECT_EQ(queue.Drain().size(), 1u);
    EXPECT_EQ(gain->GetNumSubscr(), 0u);
    // NOTIFY_OFF writes without telling anyone.
    gain->AddSubscr(CResource::QUEUE, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr);
    // Here the first flag is off, so the node's own subscriber hears nothing although no id is
    // excluded.
    gain->Set(CResourceValue(7), CServerResource::NOTIFY_OFF, CServerResource::NOTIFY_ON, kSubscrNoWait, 0,
              CServerResource::kNoExcludeId, CServerResource::kNoExcludeId2, nullptr);
    EXPECT_TRUE(queue.Drain().empty());
}

TEST_F(SubscrTest, NotificationsClimbToTheParentOnlyWhenAsked) {
    TestQueue queue(L"parent");
    cam->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 50, 0, CResource::NOREPLY, 0, 0, nullptr);
    Write(gain, 1);
    // The subscriber sits on cam, and gain does not yet have the attribute that passes its changes
    // upward.
    EXPECT_TRUE(queue.Drain().empty());
    // The attribute belongs to the child that changes, not to the parent that has the subscribers.
    gain->SetAttr(CResource::RES_ATTR_NOTIFY_PARENT, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
    Write(gain, 2);
    const auto messages = queue.Drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].param, 50u);
    // The parent's subscriber gets its own number, 50, together with the child's value, 2.
    EXPECT_EQ(IntAt(messages[0], 16), 2);
    // The second flag is off for this write, which overrides the attribute set on the node: the
    // parent is not told.
    gain->Set(CResourceValue(3), CServerResource::NOTIFY_ON, CServerResource::NOTIFY_OFF, kSubscrNoWait, 0,
              CServerResource::kNoExcludeId, CServerResource::kNoExcludeId2, nullptr);
    EXPECT_TRUE(queue.Drain().empty());
}

TEST_F(SubscrTest, IndexNotificationsCarryTheIndexName) {
    TestQueue queue(L"index");
    // The owner-create right is what lets the test add an index below the list.
    CServerResource* list = t.Entry(t.root(), "list", kSubscribable | CResource::RES_ATTR_OWNER_CREATE);
    Opened openList(list);
    CResource* created = nullptr;
    ASSERT_EQ(list->Create(CResourcePath("first"), &created, kSubscrNoWait, 0, nullptr), ERR_OK);
    auto* index = static_cast<CServerResource*>(created);
    index->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr);
    // The pass is given 12345, but the text checked below is the index's name: for an index the
    // name takes the place of the value handed in.
    index->CallSubscr(CResource::RES_CAUSE_SET, CResourceValue(12345), kSubscrNoWait, 0, CServerResource::kNoExcludeId,
                      CServerResource::kNoExcludeId2, CServerResource::NOTIFY_ON, false);
    const auto message = queue.Next();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(TextAt(*message, 16), "first");
    created->Close();
}

TEST_F(SubscrTest, WaitEachEndsWithTimeoutWhenAReplyNeverComesAndStopsThePass) {
    TestQueue silent(L"silent");
    TestQueue replies(L"replies");
    TestQueue later(L"later");
    // Newest first: "silent" is told before "later".
    gain->AddSubscr(CResource::QUEUE_FOREVER, later.id(), 0, 2, 0, CResource::NOREPLY, 0, 0, nullptr);
    // The reply queue exists, so the wait can begin, but nobody posts to it. The whole 200 ms have
    // to run out.
    gain->AddSubscr(CResource::QUEUE_FOREVER, silent.id(), 0, 1, 0, CResource::QUEUE,
                    static_cast<unsigned int>(replies.id()), 0, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Write(gain, 8, CResource::RES_WAIT_EACH, 200), ERR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    const auto told = silent.Drain();
    // The request is a separate message of kind 2 that follows the notification. A subscriber that
    // wants to reply must read both.
    ASSERT_EQ(told.size(), 2u);  // the notification and the reply request
    EXPECT_EQ(told[1].kind, 2u);
    // The timeout ends the pass, so subscribers after the silent one in the order miss this
    // change.
    EXPECT_TRUE(later.Drain().empty());
    // The write itself stands.
    CResourceValue out;
    // The value is stored before the pass starts, and a failed wait does not take it back. An
    // error from such a write therefore does not mean that the node kept its old value.
    gain->Get(out, nullptr);
    EXPECT_EQ(out.GetInt(), 8);
}

// A reply queue whose event is gone can never wake its reader: the pass does not wait for it.
TEST_F(SubscrTest, WaitEachDoesNotWaitOnAReplyQueueWhoseEventIsGone) {
    TestQueue inbox(L"inbox");
    const unsigned driver = IpcFMQInit();
    const HANDLE event = IpcFMQCreateQueue(driver, L"orphan", 8, 64, 0);
    ASSERT_NE(event, static_cast<HANDLE>(-1));
    VREX::FMQ_QUEUE_STATE_T state{};
    // The state gives the queue's id and key. The subscription needs the id as its reply
    // parameter, and closing the queue at the end needs both.
    ASSERT_EQ(IpcFMQQueryQueueState(driver, L"orphan", &state), ERR_OK);
    FCloseEvent(event);  // the queue stays, its event does not
    gain->AddSubscr(CResource::QUEUE, inbox.id(), 0, 1, 0, CResource::QUEUE, state.ulQueueID, 0, nullptr);
    // A minute's timeout makes the difference plain: the pass must come back with the queue's own
    // error, not ERR_TIMEOUT after 60 s.
    EXPECT_EQ(Write(gain, 5, CResource::RES_WAIT_EACH, 60000), VREX::FMQ_ERR_NO_EVENT);
    EXPECT_EQ(inbox.Drain().size(), 2u);  // the notification and the reply request
    IpcFMQCloseQueue(driver, state.ulQueueID, state.ulKey);
    IpcFMQCloseHandle();
}

TEST_F(SubscrTest, WaitEachReturnsOnceTheSubscriberReplied) {
    for (const CResource::RES_SUBSCR_T replyKind : {CResource::QUEUE, CResource::EVENT}) {
        SCOPED_TRACE(replyKind);
        TestQueue inbox(L"inbox");
        TestQueue replies(L"replies");
        // The one-shot kind leaves no record behind, so the second round starts with no subscriber
        // from the first.
        gain->AddSubscr(CResource::QUEUE, inbox.id(), 0, 1, 0, replyKind, static_cast<unsigned int>(replies.id()), 0,
                        nullptr);
        // The subscriber needs its own thread and must be started before the write, because the
        // write blocks until the reply has come.
        auto subscriber = std::async(std::launch::async, [&] {
            // The first message is the notification and is dropped; the second is the request,
            // which SendReply needs in order to know whom to answer and how.
            inbox.Next(30000);
            auto request = inbox.Next(30000);
            return request ? CServerResource::SendReply(*request) : ERR_TIMEOUT;
        });
        EXPECT_EQ(Write(gain, 9, CResource::RES_WAIT_EACH, 30000), ERR_OK);
        // Setting this process's reply event answers what setting it answered (1).
        EXPECT_EQ(subscriber.get(), replyKind == CResource::EVENT ? 1u : ERR_OK);
    }
}

// A write hands its node lock to the notification pass, which releases it before it delivers
// and waits: the subscriber reads the node (under that lock) from its own thread before it
// replies.
TEST_F(SubscrTest, AWriteWaitingForItsSubscriberLeavesTheNodeFreeToRead) {
    TestQueue inbox(L"inbox");
    TestQueue replies(L"replies");
    ASSERT_EQ(gain->AddSubscr(CResource::QUEUE, inbox.id(), 0, 1, 0, CResource::QUEUE,
                              static_cast<unsigned int>(replies.id()), 0, nullptr),
              ERR_OK);
    auto subscriber = std::async(std::launch::async, [&] {
        inbox.Next(30000);
        auto request = inbox.Next(30000);
        CResourceValue seen;
        // This read needs the node's lock while the writer is still waiting. If the lock were held
        // during the wait, the read would block, no reply would go out and the write would end in
        // ERR_TIMEOUT.
        const unsigned int read = gain->Get(seen, nullptr);
        const unsigned int replied = request ? CServerResource::SendReply(*request) : ERR_TIMEOUT;
        // The value is returned as -1 when the read fails, which cannot be confused with the
        // expected 9.
        return std::make_pair(read == ERR_OK ? seen.GetInt() : -1, replied);
    });
    // The hang guard: a pass that kept the lock would time out here.
    EXPECT_EQ(Write(gain, 9, CResource::RES_WAIT_EACH, 30000), ERR_OK);
    // Seeing 9, not the initial 1, shows that the new value is in place before subscribers are
    // told.
    EXPECT_EQ(subscriber.get(), std::make_pair(9, static_cast<unsigned int>(ERR_OK)));
}

TEST_F(SubscrTest, WaitAllWaitsForEveryEventReply) {
    TestQueue first(L"first");
    TestQueue second(L"second");
    // The reply parameter is 0 for both: with event replies the pass supplies the event, and the
    // request carries what SendReply needs to set it.
    gain->AddSubscr(CResource::QUEUE, first.id(), 0, 1, 0, CResource::EVENT, 0, 0, nullptr);
    gain->AddSubscr(CResource::QUEUE, second.id(), 0, 2, 0, CResource::EVENT, 0, 0, nullptr);
    auto replier = [](TestQueue& inbox) {
        inbox.Next(30000);
        auto request = inbox.Next(30000);
        return request ? CServerResource::SendReply(*request) : ERR_TIMEOUT;
    };
    // Each inbox has its own thread, so the two replies may come in either order. If the pass
    // missed either one, the write would end in ERR_TIMEOUT.
    auto a = std::async(std::launch::async, replier, std::ref(first));
    auto b = std::async(std::launch::async, replier, std::ref(second));
    EXPECT_EQ(Write(gain, 9, CResource::RES_WAIT_ALL, 30000), ERR_OK);
    EXPECT_EQ(a.get(), 1u);
    EXPECT_EQ(b.get(), 1u);
}

// A subscriber whose notification could not be sent got no reply event from the pass: the
// pass neither waits for nor closes the event the subscriber named as its own.
TEST_F(SubscrTest, WaitAllLeavesTheSubscribersOwnEventAlone) {
    const HANDLE own = FCreateEvent(nullptr, 0, 0, nullptr);
    ASSERT_NE(own, 0u);
    const unsigned long missingQueue = 0x7777;
    // Subscribing succeeds although the queue does not exist; it is the later send that fails.
    ASSERT_EQ(gain->AddSubscr(CResource::QUEUE, missingQueue, 0, 1, 0, CResource::EVENT,
                              static_cast<unsigned int>(own), 0, nullptr),
              ERR_OK);
    // The failed send is not reported, and the answer is ERR_OK rather than ERR_TIMEOUT, so the
    // pass did not wait for this subscriber.
    EXPECT_EQ(Write(gain, 9, CResource::RES_WAIT_ALL, 50), ERR_OK);
    // Setting, waiting and closing must all still work on the handle. Had the pass closed it,
    // these calls would fail or hit some other object that had got the same handle.
    EXPECT_EQ(FSetEvent(own), 1);
    EXPECT_EQ(FWaitForSingleObject(own, 0), 0u);
    EXPECT_EQ(FCloseEvent(own), 1);
}

TEST_F(SubscrTest, InhibitedSynchronousSubscriptionsSendNoRequestAndDoNotWait) {
    TestQueue inbox(L"inbox");
    TestQueue replies(L"replies");
    gain->AddSubscr(CResource::QUEUE_FOREVER, inbox.id(), 0, 1, 0, CResource::QUEUE,
                    static_cast<unsigned int>(replies.id()), 0, nullptr);
    // The switch is static and so holds for every node in the process. It is turned off right
    // after the write, and the write is checked with EXPECT, not ASSERT, so that a failure cannot
    // leave it on for later tests.
    CServerResource::InhibitSynchronousSubscriptions(true);
    EXPECT_EQ(Write(gain, 3, CResource::RES_WAIT_EACH, 0), ERR_OK);
    CServerResource::InhibitSynchronousSubscriptions(false);
    // The single message is the notification. With a timeout of 0 the write could not have waited
    // for a reply in any case.
    EXPECT_EQ(inbox.Drain().size(), 1u);
}

// A subscription made under a login that has ended counts for nothing: the client, logged in
// anew (or reconnected), makes the same subscription again (address, port, number and kind) and
// is told of the next change, for every kind a network client subscribes a node with.
TEST_F(SubscrTest, ARecordOfAnEndedLoginCountsForNothing) {
    const CResource::RES_SUBSCR_T kinds[] = {CResource::UDP_FOREVER, CResource::UDPv2_FOREVER, CResource::UDP_5MIN,
                                             CResource::UDP, CResource::UDPv2};
    // One receiver serves all rounds. The number goes up with each kind, so a datagram left from
    // an earlier round would not pass for the current one.
    UdpReceiver port;
    unsigned int number = 0;
    for (const CResource::RES_SUBSCR_T kind : kinds) {
        SCOPED_TRACE(static_cast<unsigned int>(kind));
        ++number;
        const auto subscribe = [&](const std::shared_ptr<VREX::detail::PeerLogin>& login) {
            // The subscription is tied to the login that is in scope while AddSubscr runs, so the
            // scope has to enclose the call.
            const SubscriberLoginScope scope(login);
            return gain->AddSubscr(kind, UdpReceiver::address(), port.port(), number, 0, CResource::NOREPLY, 0, 0,
                                   nullptr);
        };
        const auto first = LoginOf(0);
        ASSERT_EQ(subscribe(first), ERR_OK);
        first->End();
        const auto again = LoginOf(0);
        EXPECT_EQ(subscribe(again), ERR_OK);
        // For UDP_5MIN a repeated request succeeds even when the old record still counts, so
        // success alone proves little. The count of one shows that the ended login's record was
        // replaced, not kept beside the new one.
        EXPECT_EQ(gain->GetNumSubscr(), 1u);
        ASSERT_EQ(Write(gain, static_cast<int>(number)), ERR_OK);
        EXPECT_EQ(NumberOf(port.Next()), number);
        again->End();
        ASSERT_EQ(Write(gain, 0), ERR_OK);
        // UDP and UDPv2 are one-shot and went with the write before. For the lasting kinds it is
        // this write that finds the login ended and drops the record.
        EXPECT_EQ(gain->GetNumSubscr(), 0u);
    }
}

// A change reaches a subscriber only while it may read the node: once the right it subscribed
// with is taken away, whichever way, its subscriptions of every kind end unsent. A witness on
// another node, told after the node, shows that nothing came before it.
TEST_F(SubscrTest, ASubscriptionEndsWithTheRightToReadTheNode) {
    init_user_list();
    unsigned short alice = 0;
    unsigned short aliceGroup = 0;
    // The account must exist in the user list for its group membership to be added and taken away
    // below.
    ASSERT_EQ(add_user("alice", "alice-password", &alice, &aliceGroup), 1);
    constexpr unsigned short kGroup = 7;
    enum class Through { owner, group, others };
    struct Case {
        const char* name;
        Through through;
        std::function<void(CServerResource&)> revoke;
    };
    // Builds a revocation that clears one read bit. An ASSERT inside it leaves just the lambda, so
    // the check that alice can no longer read, made after each revocation, is what confirms the
    // outcome for the test.
    const auto clear = [](unsigned int bit) {
        return [bit](CServerResource& node) {
            ASSERT_EQ(node.SetAttr(bit, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_CLEAR, nullptr), ERR_OK);
        };
    };
    const Case cases[] = {
        {"removed from the node's group", Through::group,
         [&](CServerResource&) { ASSERT_EQ(remove_user_from_group(alice, kGroup), 1); }},
        {"the group's read bit cleared", Through::group, clear(CResource::RES_ATTR_GROUP_GET)},
        {"the node given another group", Through::group, [](CServerResource& node) { node.SetOwnerGID(9); }},
        {"the node given another owner", Through::owner, [](CServerResource& node) { node.SetOwnerUID(1); }},
        {"the owner's read bit cleared", Through::owner, clear(CResource::RES_ATTR_OWNER_GET)},
        {"the others' read bit cleared", Through::others, clear(CResource::RES_ATTR_OTHER_GET)},
    };
    const CResource::USER_IDENT_T asAlice = User(alice, UdpReceiver::address());
    UdpReceiver port;
    TestQueue queue(L"revoked");
    const HANDLE event = FCreateEvent(nullptr, 0, 0, nullptr);
    CServerResource* witness = t.Value(cam, "witness", CResourceValue(0), kSubscribable);
    const Opened heldWitness(witness);
    // The witness subscribes without alice's identity and on a node the cases leave alone, so no
    // revocation touches it.
    ASSERT_EQ(witness->AddSubscr(CResource::UDP_FOREVER, UdpReceiver::address(), port.port(), 99, 0,
                                 CResource::NOREPLY, 0, 0, nullptr),
              ERR_OK);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const std::string name = "n" + std::to_string(round);
        // The others' read bit is added for that case alone. On the other nodes it would let alice
        // go on reading after her owner or group right was gone, and nothing would be revoked.
        CServerResource* node = t.Value(
            cam, name.c_str(), CResourceValue(0),
            kSubscribable | (c.through == Through::others ? CResource::RES_ATTR_OTHER_GET : 0u));
        const Opened held(node);
        // Alice owns the node just in the owner cases and joins the group just in the group cases.
        // Each node thus gives her a single way to read, and the revocation removes exactly that.
        node->SetOwnerUID(c.through == Through::owner ? alice : 1);
        node->SetOwnerGID(kGroup);
        if (c.through == Through::group) {
            ASSERT_EQ(add_user_to_group(alice, kGroup), 1);
        }
        const auto datagram = [&](CResource::RES_SUBSCR_T kind, unsigned int number) {
            return node->AddSubscr(kind, UdpReceiver::address(), port.port(), number, 0, CResource::NOREPLY, 0, 0,
                                   &asAlice);
        };
        ASSERT_EQ(datagram(CResource::UDP_FOREVER, 1), ERR_OK);
        ASSERT_EQ(datagram(CResource::UDPv2_FOREVER, 2), ERR_OK);
        ASSERT_EQ(datagram(CResource::UDP_5MIN, 3), ERR_OK);
        // The information subscription has number 4 and the same port, so it counts among the
        // datagrams expected below.
        ASSERT_EQ(node->AddInfoSubscr(CResource::UDP_FOREVER, UdpReceiver::address(), port.port(), 4, 0, &asAlice),
                  ERR_OK);
        ASSERT_EQ(node->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 5, 0, CResource::NOREPLY, 0, 0, &asAlice),
                  ERR_OK);
        ASSERT_EQ(node->AddSubscr(CResource::EVENT_FOREVER, event, 0, 6, 0, CResource::NOREPLY, 0, 0, &asAlice),
                  ERR_OK);
        ASSERT_EQ(node->AddSubscr(CResource::QUEUE_AGGR_FOREVER, queue.id(), 0, 7, 0, CResource::NOREPLY, 0, 0,
                                  &asAlice),
                  ERR_OK);

        // While the right holds, every kind is told.
        ASSERT_EQ(Write(node, 1), ERR_OK);
        // A set, since the order among the node's own subscribers is not the point here. Three
        // plain subscriptions and the information one make four datagrams.
        std::set<std::uint32_t> told;
        for (int i = 0; i < 4; ++i) {
            told.insert(NumberOf(port.Next()));
        }
        EXPECT_EQ(told, (std::set<std::uint32_t>{1, 2, 3, 4}));
        EXPECT_TRUE(queue.Next().has_value());
        EXPECT_EQ(FWaitForSingleObject(event, 0), VREX::kWaitObject0);
        // The aggregate must be flushed while the right holds. Otherwise this entry would still be
        // waiting and would confuse the check after the revocation.
        ASSERT_EQ(t.tree.SendAggregates(true), ERR_OK);
        EXPECT_TRUE(queue.Next().has_value());

        c.revoke(*node);
        CResourceValue value;
        // Confirms that the revocation really cost alice the right to read, so that the silence
        // below has the cause under test.
        EXPECT_NE(node->Get(value, &asAlice), ERR_OK);
        ASSERT_EQ(Write(node, 2), ERR_OK);
        // Written after the node and sent to the same port: a datagram from the node would have
        // arrived first, and the next number would not be 99. This avoids waiting for a silence to
        // last.
        ASSERT_EQ(witness->Set(CResourceValue(round), kSubscrNoWait, 0, nullptr), ERR_OK);
        EXPECT_EQ(NumberOf(port.Next()), 99u);
        // The successful wait above reset the event, so a timeout here means that it was not set
        // again.
        EXPECT_EQ(FWaitForSingleObject(event, 0), VREX::kWaitTimeout);
        ASSERT_EQ(t.tree.SendAggregates(true), ERR_OK);
        EXPECT_FALSE(queue.Next().has_value());
        // The write after the revocation removed all seven records, not merely skipped them.
        EXPECT_EQ(node->GetNumSubscr(), 0u);
        // Not checked, since alice may not be a member any more, or never was in this round. It
        // keeps the group right from reaching the next case's node, which has the same group.
        remove_user_from_group(alice, kGroup);
    }
    FCloseEvent(event);
    EXPECT_EQ(remove_user("alice", "alice-password"), 1);
    deinit_user_list();
}

// A UDP_5MIN subscription lasts 300 s after the request that made or last renewed it; then the
// next change drops it unsent. A lasting witness, told after it, shows that it was not told.
TEST_F(SubscrTest, AFiveMinuteLeaseEndsUnlessRenewed) {
    LeaseClockAt clock(1000);
    UdpReceiver port;
    // The witness subscribes first and is therefore told last, after the lease under test.
    ASSERT_EQ(gain->AddSubscr(CResource::UDP_FOREVER, UdpReceiver::address(), port.port(), 9, 0, CResource::NOREPLY,
                              0, 0, nullptr),
              ERR_OK);
    ASSERT_EQ(gain->AddSubscr(CResource::UDP_5MIN, UdpReceiver::address(), port.port(), 5, 0, CResource::NOREPLY, 0,
                              0, nullptr),
              ERR_OK);
    // Returns the number of the first datagram: 5 while the lease lives, 9 once it is gone. In the
    // first case the witness's datagram is read as well, so that it is not taken for the next
    // round's first.
    const auto toldFirst = [&](int value) {
        EXPECT_EQ(Write(gain, value), ERR_OK);
        const std::uint32_t first = NumberOf(port.Next());
        if (first == 5) {
            EXPECT_EQ(NumberOf(port.Next()), 9u);
        }
        return first;
    };
    // Made at 1000, the lease runs to 1300, so 1299 is the last second in which it is still told.
    clock.Set(1299);
    EXPECT_EQ(toldFirst(1), 5u);
    ASSERT_EQ(gain->AddSubscr(CResource::UDP_5MIN, UdpReceiver::address(), port.port(), 5, 0, CResource::NOREPLY, 0,
                              0, nullptr),
              ERR_OK);
    // The renewal at 1299 moved the end to 1599. Without it the lease would have ended at 1300 and
    // this write would reach just the witness.
    clock.Set(1598);
    EXPECT_EQ(toldFirst(2), 5u);
    // At exactly 300 s after the renewal the lease is over: the limit itself no longer counts.
    clock.Set(1599);
    EXPECT_EQ(toldFirst(3), 9u);
    EXPECT_EQ(gain->GetNumSubscr(), 1u);
    // A lease run out counts for nothing: the same subscription is made anew.
    EXPECT_EQ(gain->AddSubscr(CResource::UDP_5MIN, UdpReceiver::address(), port.port(), 5, 0, CResource::NOREPLY, 0,
                              0, nullptr),
              ERR_OK);
    EXPECT_EQ(toldFirst(4), 5u);
}

// Another client at the same address, who may read the node, neither cancels a subscription
// made under a login nor renews it (which would bind it to its own login): the subscription
// stays the first client's and goes on after the other's login ends. Another login of the same
// account renews and cancels it.
TEST_F(SubscrTest, AnotherClientAtTheSameAddressNeitherCancelsNorTakesOverASubscription) {
    init_user_list();
    unsigned short alice = 0;
    unsigned short bob = 0;
    unsigned short group = 0;
    ASSERT_EQ(add_user("alice", "alice-password", &alice, &group), 1);
    ASSERT_EQ(add_user("bob", "bob-password", &bob, &group), 1);
    // Others may read this node, so when a stranger is turned away below, the reason is whose
    // subscription it is and not a missing right to read.
    CServerResource* shared =
        t.Value(cam, "shared", CResourceValue(0), kSubscribable | CResource::RES_ATTR_OTHER_GET);
    const Opened held(shared);
    UdpReceiver port;
    const unsigned long address = UdpReceiver::address();
    const CResource::USER_IDENT_T asAlice = User(alice, static_cast<unsigned int>(address));
    const auto add = [&](CResource::RES_SUBSCR_T kind, unsigned int number, const CResource::USER_IDENT_T* ident) {
        return shared->AddSubscr(kind, address, port.port(), number, 0, CResource::NOREPLY, 0, 0, ident);
    };
    const auto aliceLogin = LoginOf(alice);
    {
        // Both subscriptions are bound to alice's first login. The scope ends right after them, so
        // later calls do not run under it.
        const SubscriberLoginScope scope(aliceLogin);
        ASSERT_EQ(add(CResource::UDP_5MIN, 1, &asAlice), ERR_OK);
        ASSERT_EQ(add(CResource::UDP_FOREVER, 2, &asAlice), ERR_OK);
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
    int round = 0;
    for (const Intruder& intruder : intruders) {
        SCOPED_TRACE(intruder.name);
        {
            const SubscriberLoginScope scope(intruder.login);
            // The stranger uses the exact kind, address, port and number, and is still told that
            // there is no such subscription. The answer is not ERR_UNSUPPORTED, because the right
            // to read is there.
            EXPECT_EQ(shared->RemoveSubscr(CResource::UDP_FOREVER, address, port.port(), 2, &intruder.ident),
                      ERR_RES_SUBSCRIBER_NOT_FOUND);
            EXPECT_EQ(shared->RemoveSubscr(CResource::UDP_5MIN, address, port.port(), 1, &intruder.ident),
                      ERR_RES_SUBSCRIBER_NOT_FOUND);
            // For its own client this repeat would be a renewal. For another it is a duplicate,
            // and the lease keeps its first login.
            EXPECT_EQ(add(CResource::UDP_5MIN, 1, &intruder.ident), ERR_RES_DUPLICATE_SUBSCRIBERS);
        }
        if (intruder.login != nullptr) {
            // Had the refused renewal bound the lease to this login after all, ending it would
            // drop the lease at the next write, and the count and the numbers below would show it.
            intruder.login->End();
        }
        ASSERT_EQ(Write(shared, ++round), ERR_OK);
        // Two datagrams are read into a set, as both must come but their order does not matter.
        std::set<std::uint32_t> told{NumberOf(port.Next())};
        told.insert(NumberOf(port.Next()));
        EXPECT_EQ(told, (std::set<std::uint32_t>{1, 2}));
        EXPECT_EQ(shared->GetNumSubscr(), 2u);
    }
    // Alice's first login is still running here, so what follows shows two live logins of one
    // account sharing its subscriptions.
    const auto aliceAgain = LoginOf(alice);
    {
        const SubscriberLoginScope scope(aliceAgain);
        EXPECT_EQ(add(CResource::UDP_5MIN, 1, &asAlice), ERR_OK);
        EXPECT_EQ(shared->RemoveSubscr(CResource::UDP_FOREVER, address, port.port(), 2, &asAlice), ERR_OK);
    }
    // The lease now hangs on the second login, because the renewal moved it there, so ending the
    // first must not stop it.
    aliceLogin->End();
    ASSERT_EQ(Write(shared, ++round), ERR_OK);
    EXPECT_EQ(NumberOf(port.Next()), 1u);  // renewed under the second login, which lasts
    {
        const SubscriberLoginScope scope(aliceAgain);
        EXPECT_EQ(shared->RemoveSubscr(CResource::UDP_5MIN, address, port.port(), 1, &asAlice), ERR_OK);
    }
    EXPECT_EQ(shared->GetNumSubscr(), 0u);
    EXPECT_EQ(remove_user("alice", "alice-password"), 1);
    EXPECT_EQ(remove_user("bob", "bob-password"), 1);
    deinit_user_list();
}

// No fixture is needed: SendReply is static and works from the request alone.
TEST(SendReply, RefusesWhatItCannotAnswer) {
    Msg request{};
    request.kind = 1;
    // The message is zeroed apart from its kind. Kind 1 is a notification, and just a reply
    // request can be answered.
    EXPECT_EQ(CServerResource::SendReply(request), ERR_BAD_DATA);
    request.kind = CServerResource::RES_REPLY_REQUEST;
    const unsigned int eventKind = CResource::EVENT;
    // Any id but this process's own will do. An event is set through a handle of the process that
    // owns it, so an event reply for another process is refused.
    const std::uint64_t otherProcess = GetCurrentProcessId() + 1;
    // In a request the reply kind lies at byte 16 and the asking process's id at byte 32. The
    // fields are copied in by offset, which has to follow the layout that SendReply reads.
    std::memcpy(reinterpret_cast<char*>(&request) + 16, &eventKind, sizeof eventKind);
    std::memcpy(reinterpret_cast<char*>(&request) + 32, &otherProcess, sizeof otherProcess);
    EXPECT_EQ(CServerResource::SendReply(request), ERR_UNSUPPORTED);
    const unsigned int udpKind = CResource::UDP;
    std::memcpy(reinterpret_cast<char*>(&request) + 16, &udpKind, sizeof udpKind);
    // Everything but the reply kind is as before, so the change from ERR_UNSUPPORTED to
    // ERR_BAD_DATA comes from the kind: a datagram is no way to reply.
    EXPECT_EQ(CServerResource::SendReply(request), ERR_BAD_DATA);
}

}  // namespace
