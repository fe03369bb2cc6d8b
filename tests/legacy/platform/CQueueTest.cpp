#include "legacy/platform/CQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/IpcFMQ.h"

namespace {

using namespace VREX;

// Bounded waits that must succeed: generous, so that only a hang fails the test.
constexpr unsigned kLongMs = 30000;

class CQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(FMQ_Init(nullptr), 1); }
};

std::vector<unsigned> message(unsigned size, unsigned first) {
    std::vector<unsigned> words(size / sizeof(unsigned), first ^ 0x5A5A5A5Au);
    words[0] = first;
    return words;
}

TEST_F(CQueueTest, TakesCapacityMessagesAndGivesThemBackInOrder) {
    CQueue q;
    ASSERT_EQ(q.Init(L"cap20", 20, 512, 0), ERR_OK);
    EXPECT_EQ(q.GetMessageSize(), 512u);
    for (unsigned i = 0; i < 20; ++i) {
        auto m = message(512, i);
        ASSERT_EQ(q.Send(m.data(), 512), ERR_OK) << i;
    }
    auto extra = message(512, 99);
    EXPECT_EQ(q.Send(extra.data(), 512), FMQ_ERR_FULL);

    std::vector<unsigned> buffer(128);
    for (unsigned i = 0; i < 20; ++i) {
        ASSERT_EQ(q.Receive(buffer.data(), 0, 0, 512), ERR_OK);
        EXPECT_EQ(buffer, message(512, i));
    }
    EXPECT_EQ(q.Receive(buffer.data(), 0, 0, 512), FMQ_ERR_EMPTY);
    EXPECT_EQ(buffer, std::vector<unsigned>(128, 0));
    EXPECT_EQ(q.Delete(), ERR_OK);
}

TEST_F(CQueueTest, TimedReceiveOnAnEmptyQueueTimesOutAfterItsTime) {
    CQueue q;
    ASSERT_EQ(q.Init(L"timed", 4, 8, 0), ERR_OK);
    unsigned buffer[2] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(q.Receive(buffer, CQueue::kWait, 100, sizeof buffer), ERR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    q.Delete();
}

TEST_F(CQueueTest, ReceiveWithoutLimitReturnsTheMessageOfALaterWrite) {
    CQueue q;
    ASSERT_EQ(q.Init(L"nolimit", 4, 8, 0), ERR_OK);
    unsigned buffer[2] = {};
    std::atomic<unsigned> result{0xFFFFFFFFu};
    std::thread reader([&] { result = q.Receive(buffer, CQueue::kWait, 0, sizeof buffer); });
    CQueue writer;
    EXPECT_EQ(writer.Attach(q.GetQueueID()), ERR_OK);
    unsigned m[2] = {42, 43};
    const unsigned sent = writer.Send(m, sizeof m);
    EXPECT_EQ(sent, ERR_OK);
    if (sent != ERR_OK)
        q.Send(m, sizeof m);  // the reader waits without limit: let it go
    reader.join();
    EXPECT_EQ(result.load(), ERR_OK);
    EXPECT_EQ(buffer[0], 42u);
    q.Delete();
}

TEST_F(CQueueTest, SeveralWritersLoseNothingAndKeepEachWritersOrder) {
    constexpr unsigned kWriters = 4;
    constexpr unsigned kPerWriter = 200;
    CQueue q;
    ASSERT_EQ(q.Init(L"manyw", 16, 8, 0), ERR_OK);
    std::vector<std::thread> writers;
    for (unsigned w = 0; w < kWriters; ++w) {
        writers.emplace_back([&q, w] {
            CQueue mine;
            ASSERT_EQ(mine.Attach(L"manyw"), ERR_OK);
            for (unsigned i = 0; i < kPerWriter; ++i) {
                unsigned m[2] = {w, i};
                unsigned result;
                while ((result = mine.Send(m, sizeof m)) == FMQ_ERR_FULL)
                    std::this_thread::yield();
                ASSERT_EQ(result, ERR_OK);
            }
        });
    }
    std::vector<unsigned> next(kWriters, 0);
    bool complete = true;
    for (unsigned n = 0; complete && n < kWriters * kPerWriter; ++n) {
        unsigned m[2] = {};
        const unsigned result = q.Receive(m, CQueue::kWait, kLongMs, sizeof m);
        complete = result == ERR_OK && m[0] < kWriters;
        if (!complete) {
            ADD_FAILURE() << "message " << n << ": result " << result << ", writer " << m[0];
            q.Delete();  // writers still waiting for room give up
            break;
        }
        EXPECT_EQ(m[1], next[m[0]]++);
    }
    for (auto& t : writers)
        t.join();
    if (!complete)
        return;
    unsigned m[2];
    EXPECT_EQ(q.Receive(m, 0, 0, sizeof m), FMQ_ERR_EMPTY);
    q.Delete();
}

TEST_F(CQueueTest, SeveralReadersOfOneQueueAllWakeForTheirMessages) {
    constexpr unsigned kReaders = 3;
    constexpr unsigned kMessages = 300;
    constexpr unsigned kStop = 0xFFFFFFFFu;
    CQueue q;
    ASSERT_EQ(q.Init(L"manyr", 8, 4, 0), ERR_OK);
    std::vector<std::vector<unsigned>> received(kReaders);
    std::vector<std::thread> readers;
    for (unsigned r = 0; r < kReaders; ++r) {
        readers.emplace_back([&q, &received, r] {
            for (;;) {
                unsigned m = 0;
                ASSERT_EQ(q.Receive(&m, CQueue::kWait, kLongMs, sizeof m), ERR_OK);
                if (m == kStop)
                    return;
                received[r].push_back(m);
            }
        });
    }
    CQueue writer;
    ASSERT_EQ(writer.Attach(L"manyr"), ERR_OK);
    // Waits for room, but not beyond the deadline: readers that failed take nothing more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
    auto send = [&](unsigned m) {
        unsigned result;
        while ((result = writer.Send(&m, sizeof m)) == FMQ_ERR_FULL && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(result, ERR_OK);
    };
    for (unsigned i = 0; i < kMessages; ++i)
        send(i);
    for (unsigned r = 0; r < kReaders; ++r)
        send(kStop);
    for (auto& t : readers)
        t.join();
    std::set<unsigned> all;
    for (const auto& mine : received)
        all.insert(mine.begin(), mine.end());
    EXPECT_EQ(all.size(), kMessages);
    q.Delete();
}

TEST_F(CQueueTest, ALiveNameIsRefusedAndReplacedOnceItsOwnerIsGone) {
    unsigned oldKey = 0;
    {
        CQueue owner;
        ASSERT_EQ(owner.Init(L"dupname", 4, 4, 0), ERR_OK);
        oldKey = owner.GetKey();
        unsigned m = 1;
        ASSERT_EQ(owner.Send(&m, sizeof m), ERR_OK);
        CQueue second;
        EXPECT_EQ(second.Init(L"dupname", 4, 4, 0), kErrorAlreadyExists);
        EXPECT_EQ(second.GetHandle(), CQueue::kNoEvent);
    }
    // The owner left the queue in the table, but without its event nobody can write to it.
    CQueue stale;
    ASSERT_EQ(stale.Attach(L"dupname"), ERR_OK);
    unsigned m = 2;
    EXPECT_EQ(stale.Send(&m, sizeof m), FMQ_ERR_NO_EVENT);

    CQueue replacement;
    ASSERT_EQ(replacement.Init(L"dupname", 4, 4, 0), ERR_OK);
    unsigned buffer = 0;
    EXPECT_EQ(replacement.Receive(&buffer, 0, 0, sizeof buffer), FMQ_ERR_EMPTY);
    EXPECT_NE(replacement.GetKey(), oldKey);
    EXPECT_EQ(replacement.QueueValid(), 1u);
    EXPECT_EQ(stale.QueueValid(), 0u);  // its key belongs to the replaced queue
    replacement.Delete();
}

TEST_F(CQueueTest, AnAttachedQueueSendsButCannotReceive) {
    CQueue owner;
    ASSERT_EQ(owner.Init(L"attach", 4, 8, 0), ERR_OK);
    CQueue byId;
    CQueue byName;
    ASSERT_EQ(byId.Attach(owner.GetQueueID()), ERR_OK);
    ASSERT_EQ(byName.Attach(L"attach"), ERR_OK);
    for (const CQueue* user : {&byId, &byName}) {
        EXPECT_EQ(user->GetQueueID(), owner.GetQueueID());
        EXPECT_EQ(user->GetKey(), owner.GetKey());
        EXPECT_EQ(user->GetMessageSize(), 8u);
        EXPECT_EQ(user->GetHandle(), CQueue::kNoEvent);
    }
    // Detach does nothing: the handle stays bound and the queue stays.
    EXPECT_EQ(byId.Detach(), ERR_OK);
    EXPECT_EQ(byId.GetQueueID(), owner.GetQueueID());
    EXPECT_EQ(byId.GetKey(), owner.GetKey());
    unsigned m[2] = {3, 4};
    EXPECT_EQ(byId.Send(m, sizeof m), ERR_OK);
    unsigned buffer[2] = {};
    EXPECT_EQ(byId.Receive(buffer, CQueue::kWait, 10, sizeof buffer), ERR_NOHANDLE);
    EXPECT_EQ(owner.Receive(buffer, 0, 0, sizeof buffer), ERR_OK);
    EXPECT_EQ(buffer[1], 4u);
    EXPECT_EQ(byName.QueueValid(), 1u);

    ASSERT_EQ(owner.Delete(), ERR_OK);
    EXPECT_EQ(owner.GetHandle(), CQueue::kNoEvent);
    EXPECT_EQ(byName.QueueValid(), 0u);
    EXPECT_EQ(byName.Send(m, sizeof m), FMQ_ERR_NOT_FOUND);
    EXPECT_EQ(CQueue().Attach(L"nosuchq"), FMQ_ERR_NOT_FOUND);

    // An owner that attaches elsewhere gives its event back: the queue it made is then one
    // whose owner is gone, and its name can be made again.
    CQueue first;
    ASSERT_EQ(first.Init(L"reattach", 4, 8, 0), ERR_OK);
    ASSERT_EQ(first.Attach(L"reattach"), ERR_OK);
    EXPECT_EQ(first.GetHandle(), CQueue::kNoEvent);
    CQueue second;
    EXPECT_EQ(second.Init(L"reattach", 4, 8, 0), ERR_OK);
    second.Delete();
}

TEST_F(CQueueTest, NamesAreCutToEightCharacters) {
    CQueue owner;
    ASSERT_EQ(owner.Init(L"ABCDEFGHIJ", 2, 4, 0), ERR_OK);
    CQueue user;
    ASSERT_EQ(user.Attach(L"ABCDEFGHxyz"), ERR_OK);
    EXPECT_EQ(user.GetQueueID(), owner.GetQueueID());
    wchar_t name[9];
    std::wmemset(name, L'?', 9);
    ASSERT_EQ(owner.GetQueueName(name), ERR_OK);
    EXPECT_EQ(std::wstring(name), L"ABCDEFGH");
    CQueue clash;
    EXPECT_EQ(clash.Init(L"ABCDEFGH-other", 2, 4, 0), kErrorAlreadyExists);
    owner.Delete();
}

TEST_F(CQueueTest, RefusesMessagesAbove512BytesANamelessQueueAndASecondInit) {
    // An empty name selects no queue by name, so the queue in slot 0 (there is one once a
    // queue was made: a queue takes the first free slot) is neither found nor replaced by it.
    CQueue keeper;
    ASSERT_EQ(keeper.Init(L"keeper", 2, 4, 0), ERR_OK);
    FMQ_QUEUE_STATE_T first{};
    ASSERT_EQ(IpcFMQQueryQueueStateById(1, 0, &first), ERR_OK);
    FMQ_QUEUE_STATE_T state{};
    EXPECT_EQ(IpcFMQQueryQueueState(1, L"", &state), FMQ_ERR_NOT_FOUND);
    // A queue the driver refuses to make is reported as not found.
    EXPECT_EQ(CQueue().Init(L"", 2, 4, 0), FMQ_ERR_NOT_FOUND);
    ASSERT_EQ(IpcFMQQueryQueueStateById(1, 0, &state), ERR_OK);
    EXPECT_EQ(state.ulKey, first.ulKey);
    keeper.Delete();
    CQueue tooLarge;
    EXPECT_EQ(tooLarge.Init(L"big", 2, 513, 0), FMQ_ERR_NOT_FOUND);
    EXPECT_EQ(tooLarge.GetHandle(), CQueue::kNoEvent);
    // The event of the refused queue went with it: the name can be used.
    CQueue q;
    ASSERT_EQ(q.Init(L"big", 2, 512, 0), ERR_OK);
    std::vector<unsigned> m(129, 1);
    EXPECT_EQ(q.Send(m.data(), 516), FMQ_ERR_MSG_TOO_LARGE);
    EXPECT_EQ(q.Init(L"big2", 2, 4, 0), ERR_WRONG_STATE);
    q.Delete();
    // The refused second Init left q holding the first queue's event, so Delete gave it back
    // and the name can be made again.
    CQueue again;
    EXPECT_EQ(again.Init(L"big", 2, 4, 0), ERR_OK);
    again.Delete();
}

// A driver whose version was never asked counts as version 1: Receive then resets the queue's
// event after its read. A read that fails for another reason than an empty queue ends Receive
// at once and leaves the event alone. The version is class-wide and never forgotten once
// asked, so the case runs in a fresh process of this program.
int failedReadOfAnOldDriver() {
    if (FMQ_Init(nullptr) != 1)
        return 2;
    // Attached first, the driver handle is made without asking the version.
    CQueue early;
    CQueue owner;
    unsigned m = 1;
    unsigned buffer = 0;
    if (early.Attach(L"nosuchq") != FMQ_ERR_NOT_FOUND || owner.Init(L"oldver", 4, 4, 0) != ERR_OK ||
        owner.Send(&m, sizeof m) != ERR_OK || owner.Send(&m, sizeof m) != ERR_OK ||
        owner.Receive(&buffer, 0, 0, sizeof buffer) != ERR_OK)
        return 2;
    // The read left a message and the event set; the version-1 Receive reset it.
    if (FWaitForSingleObject(owner.GetHandle(), 0) != kWaitTimeout)
        return 3;
    CQueue other;
    if (owner.Send(&m, sizeof m) != ERR_OK || other.Attach(L"oldver") != ERR_OK || other.Delete() != ERR_OK)
        return 2;
    if (owner.Receive(&buffer, 0, 0, sizeof buffer) != FMQ_ERR_NOT_FOUND)
        return 4;
    return FWaitForSingleObject(owner.GetHandle(), 0) == kWaitObject0 ? 0 : 1;
}

TEST(CQueueOldDriver, AFailedReadLeavesTheEventAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(failedReadOfAnOldDriver()), testing::ExitedWithCode(0), "");
}

TEST_F(CQueueTest, EmptyDropsEveryMessage) {
    CQueue q;
    ASSERT_EQ(q.Init(L"empty", 4, 4, 0), ERR_OK);
    for (unsigned i = 0; i < 3; ++i)
        ASSERT_EQ(q.Send(&i, sizeof i), ERR_OK);
    EXPECT_EQ(q.Empty(), ERR_OK);
    unsigned buffer = 0;
    EXPECT_EQ(q.Receive(&buffer, CQueue::kWait, 20, sizeof buffer), ERR_TIMEOUT);
    q.Delete();
}

}  // namespace
