/*
 * Drives the queue driver on two levels: through the IpcFMQ C calls, and through raw request
 * records handed to FMQ_IOControl. Most tests make an OwnedQueue, whose constructor creates the
 * queue and looks up its id and key, then write and read 32-bit words and compare the results with
 * the queue's reported state. Tests that need a queue without an open event, or a request that
 * must be refused, build the record themselves with createRequest or FMQBuildInputBuffer. FMQ_Init
 * has to run before the first create, so OwnedQueue calls it itself and a test that starts with a
 * raw create does so too.
 */
#include "legacy/platform/FMQDriver.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/IpcFMQ.h"
#include "legacy/platform/OsLayer.h"

namespace {

using namespace VREX;

// A queue made through the C layer, with its event held as its owner holds it.
class OwnedQueue {
public:
    // Uses EXPECT because googletest's ASSERT macros return from the function and cannot be used
    // in a constructor. A failed create therefore doesn't stop the test, and later checks fail as
    // well. The query by name at the end supplies the id and key that write, read, state and the
    // destructor depend on.
    OwnedQueue(const wchar_t* name, unsigned capacity, unsigned messageSize, unsigned threshold = 0) {
        EXPECT_EQ(FMQ_Init(nullptr), 1);
        mEvent = IpcFMQCreateQueue(IpcFMQInit(), name, capacity, messageSize, threshold);
        EXPECT_NE(mEvent, static_cast<HANDLE>(-1));
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(IpcFMQQueryQueueState(1, name, &mState), ERR_OK);
    }
    // Closes the queue with the id and key from construction, then the event, then the handle
    // opened by IpcFMQInit in the constructor.
    ~OwnedQueue() {
        IpcFMQCloseQueue(1, mState.ulQueueID, mState.ulKey);
        FCloseEvent(mEvent);
        IpcFMQCloseHandle();
    }
    // A copy would close the same queue and event a second time.
    OwnedQueue(const OwnedQueue&) = delete;
    OwnedQueue& operator=(const OwnedQueue&) = delete;

    // Takes the words by value so that a test can pass a braced list. The driver gets the length
    // in bytes: {5} is a 4-byte message, {1, 0} one of 8 bytes.
    unsigned write(std::vector<std::uint32_t> words) const {
        return IpcFMQWriteQueue(1, id(), words.data(), static_cast<unsigned>(words.size() * 4), key());
    }
    // The vector's size on entry is the requested length, so the caller sizes it first: two words
    // ask for 8 bytes. The vector is never resized, whatever the message's length.
    unsigned read(std::vector<std::uint32_t>& words) const {
        return IpcFMQReadQueue(1, id(), words.data(), static_cast<unsigned>(words.size() * 4), key());
    }
    // Asks the driver anew on each call, so the counts are current.
    FMQ_QUEUE_STATE_T state() const {
        FMQ_QUEUE_STATE_T state{};
        EXPECT_EQ(IpcFMQQueryQueueStateById(1, id(), &state), ERR_OK);
        return state;
    }
    unsigned id() const { return mState.ulQueueID; }
    unsigned key() const { return mState.ulKey; }

private:
    HANDLE mEvent = static_cast<HANDLE>(-1);
    // Snapshot from construction. Only its id and key are used later; its counts go stale with the
    // first write.
    FMQ_QUEUE_STATE_T mState{};
};

// The parameters are, in order, capacity, message size and discard threshold. The number of words
// sets the request's data length, so a shorter list makes a request that lacks the later
// parameters.
FMQ_REQUEST_T createRequest(const wchar_t* name, std::vector<std::uint32_t> parameters) {
    FMQ_REQUEST_T request{};
    FMQBuildInputBuffer(&request, name, 0, parameters.data(), static_cast<unsigned>(parameters.size() * 4), 0, 0);
    return request;
}

TEST(FMQDriver, DiscardThresholdCompactsOutDiscardableMessagesInOrder) {
    // Messages written and read first move the ring's indexes, so that the held messages wrap
    // around its end.
    for (std::uint32_t passedThrough : {0u, 3u}) {
        SCOPED_TRACE(passedThrough);
        OwnedQueue q(L"discard1", 5, 8, 3);
        std::vector<std::uint32_t> message(2);
        for (std::uint32_t i = 0; i < passedThrough; ++i) {
            ASSERT_EQ(q.write({100 + i, 0}), ERR_OK);
            ASSERT_EQ(q.read(message), ERR_OK);
        }
        ASSERT_EQ(q.write({1, 0}), ERR_OK);
        // The flag sits in the message's first word, next to the number that identifies the
        // message.
        ASSERT_EQ(q.write({kFMQDiscardable | 2, 0}), ERR_OK);
        ASSERT_EQ(q.write({3, 0}), ERR_OK);
        EXPECT_EQ(q.state().ulDiscardableCount, 1u);

        // At the threshold: the discardable message goes, the others keep their order.
        ASSERT_EQ(q.write({4, 0}), ERR_OK);
        // Three were held, one was discarded and one was added: 3 - 1 + 1 = 3.
        EXPECT_EQ(q.state().lCount, 3);
        EXPECT_EQ(q.state().ulDiscardableCount, 0u);
        ASSERT_EQ(q.write({5, 0}), ERR_OK);  // the ring goes on after the compaction
        // The missing 2 shows which message was discarded, and the sequence shows that the
        // compaction kept the order.
        for (std::uint32_t expected : {1u, 3u, 4u, 5u}) {
            ASSERT_EQ(q.read(message), ERR_OK);
            EXPECT_EQ(message[0], expected);
        }
        EXPECT_EQ(q.read(message), FMQ_ERR_EMPTY);
    }
}

TEST(FMQDriver, AtThresholdWithoutDiscardablesADiscardableWriteIsDropped) {
    OwnedQueue q(L"discard2", 5, 8, 3);
    for (std::uint32_t i = 1; i <= 3; ++i)
        ASSERT_EQ(q.write({i, 0}), ERR_OK);
    // The writer is told ERR_OK although nothing is stored; only the unchanged count shows the
    // drop.
    EXPECT_EQ(q.write({kFMQDiscardable | 9, 0}), ERR_OK);
    EXPECT_EQ(q.state().lCount, 3);
    EXPECT_EQ(q.write({4, 0}), ERR_OK);  // an ordinary message still goes in
    EXPECT_EQ(q.state().lCount, 4);
}

TEST(FMQDriver, ReadClearsTheDiscardBitOnlyWhenTheQueueDiscards) {
    struct Case { unsigned threshold; std::uint32_t expectedFirstWord; };
    // One message stays below the threshold of 2, so the changed word comes from the read and not
    // from a discard. With threshold 0 the flag reaches the reader untouched.
    const Case cases[] = {{2, 7u}, {0, kFMQDiscardable | 7u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        OwnedQueue q(L"discard3", 4, 8, c.threshold);
        ASSERT_EQ(q.write({kFMQDiscardable | 7, 0}), ERR_OK);
        // The discardable count is kept even when the threshold is 0.
        EXPECT_EQ(q.state().ulDiscardableCount, 1u);
        std::vector<std::uint32_t> message(2);
        ASSERT_EQ(q.read(message), ERR_OK);
        EXPECT_EQ(message[0], c.expectedFirstWord);
        EXPECT_EQ(q.state().ulDiscardableCount, 0u);
    }
}

TEST(FMQDriver, EmptyReadZeroesTheBufferAndShortWritesLeaveNoStaleBytes) {
    // Capacity 1 makes every write reuse the same slot, so leftovers of an earlier message would
    // show.
    OwnedQueue q(L"ring1", 1, 16);
    // A nonzero fill makes the zeroing by the failed read visible.
    std::vector<std::uint32_t> message(4, 0xDEADBEEF);
    EXPECT_EQ(q.read(message), FMQ_ERR_EMPTY);
    EXPECT_EQ(message, std::vector<std::uint32_t>(4, 0));

    ASSERT_EQ(q.write({0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}), ERR_OK);
    ASSERT_EQ(q.read(message), ERR_OK);
    ASSERT_EQ(q.write({5}), ERR_OK);  // same slot, a quarter of the size
    ASSERT_EQ(q.read(message), ERR_OK);
    // Only 4 of the 16 bytes were written; the other 12 must read as zero, not as the 0xAA bytes
    // of the message before.
    EXPECT_EQ(message, (std::vector<std::uint32_t>{5, 0, 0, 0}));
}

TEST(FMQDriver, ReadReportsTheLargerOfMessageSizeAndRequestedLength) {
    OwnedQueue q(L"ring2", 2, 16);
    ASSERT_EQ(q.write({1, 2, 3, 4}), ERR_OK);
    ASSERT_EQ(q.write({5, 6, 7, 8}), ERR_OK);
    FMQ_REQUEST_T request{};
    FMQBuildInputBuffer(&request, nullptr, q.id(), nullptr, 0, q.key(), 0);
    std::uint32_t small[2] = {};
    unsigned returned = 0;
    // The 8-byte buffer gets the first two words, yet the reported length is max(16, 8) = 16. The
    // unread half is lost with the message: the next read starts at the second message.
    ASSERT_EQ(FMQ_IOControl(0, FMQ_OP_READ, &request, sizeof request, small, sizeof small, &returned), 1);
    EXPECT_EQ(small[0], 1u);
    EXPECT_EQ(small[1], 2u);
    EXPECT_EQ(returned, 16u);
    std::uint32_t large[8] = {};
    ASSERT_EQ(FMQ_IOControl(0, FMQ_OP_READ, &request, sizeof request, large, sizeof large, &returned), 1);
    EXPECT_EQ(large[3], 8u);
    // Here the request is the larger one: max(16, 32) = 32, although the message holds only 16
    // bytes.
    EXPECT_EQ(returned, 32u);
}

TEST(FMQDriver, OperationsByIdNeedTheKeyExceptTheQuery) {
    OwnedQueue q(L"keyed", 2, 8);
    const unsigned wrongKey = q.key() + 1;
    const std::uint32_t message[2] = {1, 2};
    std::uint32_t buffer[2] = {9, 9};
    EXPECT_EQ(IpcFMQWriteQueue(1, q.id(), message, sizeof message, wrongKey), FMQ_ERR_WRONG_KEY);
    EXPECT_EQ(GetLastError(), FMQ_ERR_WRONG_KEY);
    EXPECT_EQ(IpcFMQReadQueue(1, q.id(), buffer, sizeof buffer, wrongKey), FMQ_ERR_WRONG_KEY);
    EXPECT_EQ(buffer[0], 0u);  // a failed read zeroes the output
    EXPECT_EQ(IpcFMQCloseQueue(1, q.id(), wrongKey), FMQ_ERR_WRONG_KEY);
    // The key is right here, so the answer depends on the id alone.
    EXPECT_EQ(IpcFMQReadQueue(1, kFMQMaxQueues, buffer, sizeof buffer, q.key()), FMQ_ERR_NOT_FOUND);

    FMQ_QUEUE_STATE_T state{};
    // Also shows that the refused close left the queue in place.
    ASSERT_EQ(IpcFMQQueryQueueStateById(1, q.id(), &state), ERR_OK);
    EXPECT_EQ(state.ulKey, q.key());
    EXPECT_EQ(state.ulMsgSize, 8u);
    // Compares the whole name field, so the zero padding behind the name is checked too.
    EXPECT_EQ(std::memcmp(state.name, L"keyed\0\0\0", sizeof state.name), 0);
}

// The driver remembers where it found a queue's event: that must follow the event as it is
// closed and opened again by name, and as other names come and go.
TEST(FMQDriver, WritesAndReadsFollowTheQueuesEventAcrossItsCloseAndReopen) {
    ASSERT_EQ(FMQ_Init(nullptr), 1);
    // Two words are enough: four messages of 4 bytes, with the threshold left out. No OwnedQueue
    // here, since it would hold the event open from the start.
    FMQ_REQUEST_T create = createRequest(L"rebind", {4, 4});
    ASSERT_EQ(FMQ_IOControl(0, FMQ_OP_CREATE, &create, sizeof create, nullptr, 0, nullptr), 1);
    FMQ_QUEUE_STATE_T state{};
    ASSERT_EQ(IpcFMQQueryQueueState(1, L"rebind", &state), ERR_OK);
    const unsigned message = 7;
    const auto write = [&] { return IpcFMQWriteQueue(1, state.ulQueueID, &message, sizeof message, state.ulKey); };
    const auto read = [&] {
        unsigned buffer = 0;
        return IpcFMQReadQueue(1, state.ulQueueID, &buffer, sizeof buffer, state.ulKey);
    };

    EXPECT_EQ(write(), FMQ_ERR_NO_EVENT);  // nobody opened the event yet
    // The driver finds the event by name: "FMQEv" followed by the queue's name.
    const HANDLE first = FCreateEvent(nullptr, 0, 0, L"FMQEvrebind");
    ASSERT_EQ(write(), ERR_OK);
    EXPECT_EQ(FWaitForSingleObject(first, 0), kWaitObject0);
    ASSERT_EQ(read(), ERR_OK);
    FCloseEvent(first);
    EXPECT_EQ(write(), FMQ_ERR_NO_EVENT);

    const HANDLE second = FCreateEvent(nullptr, 0, 0, L"FMQEvrebind");
    const HANDLE unrelated = FCreateEvent(nullptr, 0, 0, L"FMQEvother");
    ASSERT_EQ(write(), ERR_OK);
    // Closing another event between two writes must not disturb the remembered place of this
    // queue's event.
    FCloseEvent(unrelated);
    ASSERT_EQ(write(), ERR_OK);
    EXPECT_EQ(FWaitForSingleObject(second, 0), kWaitObject0);
    // A read that leaves a message sets the event again; the one that empties the queue takes it.
    ASSERT_EQ(read(), ERR_OK);
    // Two messages were written and one read, so one is left and the event is set again although
    // the wait before had taken it.
    EXPECT_EQ(FWaitForSingleObject(second, 0), kWaitObject0);
    ASSERT_EQ(write(), ERR_OK);
    ASSERT_EQ(read(), ERR_OK);
    ASSERT_EQ(read(), ERR_OK);
    // The write makes two messages and the first read leaves one, which sets the event; the second
    // read empties the queue and clears it.
    EXPECT_EQ(FWaitForSingleObject(second, 0), kWaitTimeout);
    // Four writes succeeded and four reads followed, so the write refused for want of an event
    // stored nothing.
    EXPECT_EQ(read(), FMQ_ERR_EMPTY);

    FCloseEvent(second);
    EXPECT_EQ(write(), FMQ_ERR_NO_EVENT);
    EXPECT_EQ(IpcFMQCloseQueue(1, state.ulQueueID, state.ulKey), ERR_OK);
}

TEST(FMQDriver, CreateRefusesBadParametersAndLeavesTheTableUnchanged) {
    OwnedQueue existing(L"taken", 2, 8);
    struct Case { const char* what; FMQ_REQUEST_T request; unsigned expected; };
    // The size cases sit on the edge: 513 is one byte over the message limit, and "c4" asks for
    // one 512-byte message more than kFMQMaxQueueBytes holds. In "c2" the product of count and
    // size does not fit in 32 bits.
    const Case cases[] = {
        {"name in use", createRequest(L"taken", {2, 8, 0}), FMQ_ERR_EXISTS},
        {"message size above 512", createRequest(L"c1", {2, 513, 0}), FMQ_ERR_MSG_TOO_LARGE},
        {"ring too large", createRequest(L"c2", {0xFFFFFFFF, 512, 0}), FMQ_ERR_NO_SLOT},
        {"one message above the limit", createRequest(L"c4", {static_cast<std::uint32_t>(kFMQMaxQueueBytes / 512 + 1), 512, 0}), FMQ_ERR_NO_SLOT},
        {"message size missing", createRequest(L"c3", {2}), ERR_BAD_PARAMETER},
        {"no name", createRequest(L"", {2, 8, 0}), ERR_BAD_PARAMETER},
    };
    // Copies the case because FMQ_IOControl is given a pointer to a request it may change, and the
    // table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FMQ_IOControl(0, FMQ_OP_CREATE, &c.request, sizeof c.request, nullptr, 0, nullptr), 0);
        EXPECT_EQ(GetLastError(), c.expected);
    }
    FMQ_QUEUE_STATE_T state{};
    for (const wchar_t* name : {L"c1", L"c2", L"c3", L"c4"})
        EXPECT_EQ(IpcFMQQueryQueueState(1, name, &state), FMQ_ERR_NOT_FOUND);
    EXPECT_EQ(IpcFMQQueryQueueState(1, L"taken", &state), ERR_OK);
    EXPECT_EQ(state.ulQueueID, existing.id());

    // The counterpart of "c4": exactly kFMQMaxQueueBytes / 512 messages are accepted, so the limit
    // itself is allowed.
    OwnedQueue largest(L"largest", static_cast<unsigned>(kFMQMaxQueueBytes / 512), 512);
    EXPECT_EQ(largest.state().ulMsgSize, 512u);
}

TEST(FMQDriver, TheThresholdAboveTheCapacityMeansNoDiscarding) {
    // Threshold 3 can't be reached with two slots; the driver stores it as 0, the value for no
    // discarding.
    OwnedQueue q(L"thresh", 2, 8, 3);
    EXPECT_EQ(q.state().ulDiscardThreshold, 0u);
}

TEST(FMQDriver, VersionIsTwoAndUnknownCodesDoNothing) {
    unsigned version = 0;
    EXPECT_EQ(IpcFMQQueryVersion(1, &version), ERR_OK);
    EXPECT_EQ(version, kFMQDriverVersion);
    FMQ_REQUEST_T request{};
    std::uint32_t out = 0x55;
    // An unknown code counts as success and leaves the output as it was.
    EXPECT_EQ(FMQ_IOControl(0, 7, &request, sizeof request, &out, sizeof out, nullptr), 1);
    EXPECT_EQ(out, 0x55u);
    // A version request without room for the answer fails with a last error of its own, so that
    // the queue server does not send a stale 0 (success) for it.
    SetLastError(ERR_OK);
    // Offers 2 bytes where the version takes 4.
    EXPECT_EQ(FMQ_IOControl(0, FMQ_OP_VERSION, &request, sizeof request, &out, 2, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);
}

TEST(FMQDriver, AnOperationNeedsOnlyTheRequestAndOutputItUses) {
    // Create, write and delete give no output, and the version reads no request.
    ASSERT_EQ(FMQ_Init(nullptr), 1);
    std::uint32_t version = 0;
    EXPECT_EQ(FMQ_IOControl(0, FMQ_OP_VERSION, nullptr, 0, &version, sizeof version, nullptr), 1);
    EXPECT_EQ(version, kFMQDriverVersion);
    {
        OwnedQueue q(L"noout", 2, 8);
        const std::uint32_t message[2] = {5, 6};
        FMQ_REQUEST_T write{};
        FMQBuildInputBuffer(&write, nullptr, q.id(), message, sizeof message, q.key(), 0);
        // The output pointer is null while its length says 4: a write must not look at either.
        EXPECT_EQ(FMQ_IOControl(0, FMQ_OP_WRITE, &write, sizeof write, nullptr, 4, nullptr), 1);
        EXPECT_EQ(q.state().lCount, 1);
    }
    FMQ_REQUEST_T create = createRequest(L"noout2", {2, 8, 0});
    EXPECT_EQ(FMQ_IOControl(0, FMQ_OP_CREATE, &create, sizeof create, nullptr, 4, nullptr), 1);
    FMQ_QUEUE_STATE_T state{};
    ASSERT_EQ(IpcFMQQueryQueueState(1, L"noout2", &state), ERR_OK);
    // Deleting needs only id and key in the record, so the name and data stay empty.
    FMQ_REQUEST_T remove{};
    FMQBuildInputBuffer(&remove, nullptr, state.ulQueueID, nullptr, 0, state.ulKey, 0);
    EXPECT_EQ(FMQ_IOControl(0, FMQ_OP_DELETE, &remove, sizeof remove, nullptr, 4, nullptr), 1);
    EXPECT_EQ(IpcFMQQueryQueueState(1, L"noout2", &state), FMQ_ERR_NOT_FOUND);

    // A request or output the operation would go through must be there.
    FMQ_REQUEST_T request{};
    std::uint32_t out[16] = {};
    struct Case { const char* what; unsigned code; FMQ_REQUEST_T* in; void* out; };
    const Case cases[] = {
        {"create without request", FMQ_OP_CREATE, nullptr, out},
        {"delete without request", FMQ_OP_DELETE, nullptr, out},
        {"query without request", FMQ_OP_QUERY, nullptr, out},
        {"read without request", FMQ_OP_READ, nullptr, out},
        {"write without request", FMQ_OP_WRITE, nullptr, out},
        {"query without output", FMQ_OP_QUERY, &request, nullptr},
        {"read without output", FMQ_OP_READ, &request, nullptr},
        {"version without output", FMQ_OP_VERSION, &request, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the error left by the previous case, so that each case has to set its own.
        SetLastError(ERR_OK);
        // The lengths stay at full size even where a pointer is null, so the missing pointer alone
        // causes the refusal.
        EXPECT_EQ(FMQ_IOControl(0, c.code, c.in, sizeof request, c.out, sizeof out, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);
    }
}

TEST(FMQBuildInputBuffer, CutsTheNameAndRefusesDataBeyondTheField) {
    FMQ_REQUEST_T request;
    // Starts from 0xFF bytes so that a field the builder failed to set would not pass by being
    // zero already.
    std::memset(&request, 0xFF, sizeof request);
    const std::uint32_t data[2] = {7, 8};
    // Success returns the pointer passed in, and refusal returns null. Eleven letters go in and
    // the first eight are kept.
    ASSERT_EQ(FMQBuildInputBuffer(&request, L"ABCDEFGHIJK", 3, data, sizeof data, 4, 5), &request);
    EXPECT_EQ(std::memcmp(request.name, L"ABCDEFGH", sizeof request.name), 0);
    EXPECT_EQ(request.ulQueueID, 3u);
    EXPECT_EQ(request.ulKey, 4u);
    EXPECT_EQ(request.ulUserValue, 5u);
    EXPECT_EQ(request.ulDataLength, sizeof data);

    std::vector<unsigned char> big(kFMQMaxData + 1);
    EXPECT_EQ(FMQBuildInputBuffer(&request, L"x", 0, big.data(), static_cast<unsigned>(big.size()), 0, 0), nullptr);
    EXPECT_EQ(FMQBuildInputBuffer(nullptr, L"x", 0, nullptr, 0, 0, 0), nullptr);
    // 130 words are 520 bytes, over the 512-byte limit. The error names the size, though this test
    // has made no queue to write to.
    const std::uint32_t words[130] = {};
    EXPECT_EQ(IpcFMQWriteQueue(1, 0, words, sizeof words, 0), FMQ_ERR_MSG_TOO_LARGE);
}

}  // namespace
