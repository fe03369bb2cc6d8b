#include "quarn/tools/BackBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn {

// The types of a back buffer's fields, in their order.
struct BackBufferTestAccess {
    template <typename T, std::size_t N>
    struct Fields {
        using Frames = BackBuffer<T, N>;
        using type = std::tuple<decltype(Frames::newestId_), decltype(Frames::spent_), decltype(Frames::filled_),
                                decltype(Frames::mutex_)>;
    };
};

}  // namespace quarn

namespace {

using quarn::filterChain::FrameId;
using Frames = quarn::BackBuffer<std::string>;

std::function<void(std::string&)> write(std::string text) {
    return [text = std::move(text)](std::string& buffer) { buffer = text; };
}

// What one withNewest call sees: the value and its frame index, or nothing.
std::pair<std::string, std::uint64_t> seeNewest(Frames& frames) {
    std::pair<std::string, std::uint64_t> seen{"(nothing)", 0};
    frames.withNewest([&](const std::string& value, FrameId id) { seen = {value, id.frameIndex}; });
    return seen;
}

// The newest id, the spent buffers and the filled buffers (both deques of buffers), the mutex.
static_assert(std::is_same_v<quarn::BackBufferTestAccess::Fields<std::string, 2>::type,
                             std::tuple<FrameId, std::deque<Frames::Buffer>, std::deque<Frames::Buffer>, std::mutex>>);

TEST(BackBuffer, DeliversWaitingFramesThenTheNewestAgain) {
    Frames frames;
    EXPECT_FALSE(frames.popNewest().has_value());
    EXPECT_TRUE(frames.insert(write("A")));
    EXPECT_TRUE(frames.insert(write("B")));
    EXPECT_EQ(seeNewest(frames), std::make_pair(std::string("A"), std::uint64_t{1}));
    EXPECT_EQ(seeNewest(frames), std::make_pair(std::string("B"), std::uint64_t{2}));
    EXPECT_EQ(seeNewest(frames), std::make_pair(std::string("B"), std::uint64_t{2}));
    EXPECT_EQ(seeNewest(frames), std::make_pair(std::string("B"), std::uint64_t{2}));
    frames.insert(write("C"));
    EXPECT_EQ(seeNewest(frames), std::make_pair(std::string("C"), std::uint64_t{3}));
}

TEST(BackBuffer, DropsTheOldestFrameWhenTheConsumerFallsBehind) {
    Frames frames;
    frames.insert(write("A"));
    frames.insert(write("B"));
    frames.insert(write("C"));
    EXPECT_EQ(seeNewest(frames), std::make_pair(std::string("B"), std::uint64_t{2}));
    EXPECT_EQ(seeNewest(frames), std::make_pair(std::string("C"), std::uint64_t{3}));
}

// The buffer the consumer returned last is filled first (it is the one most likely still in
// the cache); the producer sees the old contents of the buffer it is given.
TEST(BackBuffer, TheLastReturnedBufferIsReusedFirst) {
    Frames frames;
    frames.insert(write("A"));
    frames.insert(write("B"));
    auto a = frames.popNewest();
    auto b = frames.popNewest();
    ASSERT_TRUE(a.has_value() && b.has_value());
    frames.pushSpent(std::move(*a));
    frames.pushSpent(std::move(*b));
    std::vector<std::string> reused;
    const auto note = [&](std::string& buffer) { reused.push_back(buffer); };
    frames.insert(note);
    frames.insert(note);
    EXPECT_EQ(reused, (std::vector<std::string>{"B", "A"}));
}

// A frame handed over by exchange is the frame delivered, with the id an insert would have
// given it, and its bytes are not copied. The producer gets back what insert would have filled:
// the buffer returned last, else the pool's empty spare, else the oldest waiting frame.
TEST(BackBuffer, ExchangeQueuesTheProducersOwnStorage) {
    using Bytes = std::vector<std::uint8_t>;
    quarn::BackBuffer<Bytes> frames;
    Bytes frame(1000, 1);
    const std::uint8_t* const storage = frame.data();
    EXPECT_TRUE(frames.exchange(frame));
    EXPECT_TRUE(frame.empty()) << "the first buffer of the pool";
    const std::uint8_t* delivered = nullptr;
    frames.withNewest([&](const Bytes& bytes, FrameId id) {
        delivered = bytes.data();
        EXPECT_EQ(bytes, Bytes(1000, 1));
        EXPECT_EQ(id.frameIndex, 1u);
    });
    EXPECT_EQ(delivered, storage);

    frame.assign(10, 2);
    frames.exchange(frame);
    EXPECT_EQ(frame, Bytes(1000, 1)) << "the buffer returned last";
    frame.assign(30, 3);
    frames.exchange(frame);
    EXPECT_TRUE(frame.empty()) << "the pool's spare";
    frame.assign(40, 4);
    frames.exchange(frame);
    EXPECT_EQ(frame, Bytes(10, 2)) << "the oldest waiting frame, dropped";
    for (std::uint8_t expected : {3, 4, 4}) {
        frames.withNewest([&](const Bytes& bytes, FrameId id) {
            EXPECT_EQ(bytes, Bytes(expected * 10u, expected));
            EXPECT_EQ(id.frameIndex, expected);
        });
    }
}

TEST(BackBuffer, FrameIdCarriesTheInsertTime) {
    Frames frames;
    const auto before = FrameId::Clock::now();
    frames.insert(write("A"));
    const auto after = FrameId::Clock::now();
    const auto buffer = frames.popNewest();
    ASSERT_TRUE(buffer.has_value());
    EXPECT_GE(buffer->id.timeStamp, before);
    EXPECT_LE(buffer->id.timeStamp, after);
}

TEST(BackBuffer, FailedFillInsertsNoFrame) {
    Frames frames;
    EXPECT_THROW(frames.insert([](std::string&) { throw std::runtime_error("camera gone"); }),
                 std::runtime_error);
    // The pool's spare buffer never held a frame and must not be handed out as one.
    EXPECT_FALSE(frames.popNewest().has_value());
    frames.insert(write("A"));
    EXPECT_EQ(seeNewest(frames), std::make_pair(std::string("A"), std::uint64_t{1}));
}

TEST(BackBuffer, ConsumerExceptionDropsOnlyThatBuffer) {
    Frames frames;
    frames.insert(write("A"));
    EXPECT_THROW(frames.withNewest([](const std::string&, FrameId) { throw std::runtime_error("bad"); }),
                 std::runtime_error);
    EXPECT_EQ(seeNewest(frames), std::make_pair(std::string("(nothing)"), std::uint64_t{0}));
    frames.insert(write("B"));
    EXPECT_EQ(seeNewest(frames), std::make_pair(std::string("B"), std::uint64_t{2}));
}

// A producer and a consumer at full speed: every frame seen is whole (all bytes equal
// to its index), and frame indices never go backwards.
TEST(BackBuffer, ProducerAndConsumerNeverSeeATornOrOlderFrame) {
    quarn::BackBuffer<std::vector<std::uint8_t>> frames;
    constexpr int frameCount = 3000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 1; i <= frameCount; ++i) {
            frames.insert([i](std::vector<std::uint8_t>& buffer) {
                buffer.assign(4096, static_cast<std::uint8_t>(i));
            });
        }
        done = true;
    });
    std::uint64_t lastIndex = 0;
    bool whole = true;
    bool ordered = true;
    auto check = [&](const std::vector<std::uint8_t>& buffer, FrameId id) {
        ordered = ordered && id.frameIndex >= lastIndex;
        lastIndex = id.frameIndex;
        for (std::uint8_t byte : buffer) {
            whole = whole && byte == static_cast<std::uint8_t>(id.frameIndex);
        }
    };
    while (!done) {
        frames.withNewest(check);
    }
    producer.join();
    frames.withNewest(check);
    frames.withNewest(check);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(lastIndex, static_cast<std::uint64_t>(frameCount));
}

}  // namespace
