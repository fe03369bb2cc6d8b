/*
 * Tests the path of a frame from a camera stream into the filter chain, and the argument checks in
 * front of it. The stream tests call the public operations of a fake stream and look at whether
 * its counters and fields changed. The source filter tests put a recording sink behind the filter:
 * frames go in by insertFrame or handOverFrame, wait inside the filter, and reach the sink while
 * updateFromSource runs. Frame ids and buffer addresses tell a new frame from a repeated one and a
 * copy from a delivery in place. The last test runs insertion and delivery on two threads at once.
 */
#include "core/live/streaming/CameraSourceFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/filterchain/BinaryDataObject.h"
#include "core/live/Errors.h"
#include "core/live/Identity.h"
#include "core/live/remote/Battery.h"
#include "core/live/remote/Calibration.h"
#include "core/live/streaming/Stream.h"
#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/live/support/TestEngine.h"
#include "tests/support/VirtualSlot.h"

namespace quarn::live::streaming {
namespace {

using filterChain::FilterResult;

// Refusals carry the full signature of the refusing function in front of the message. The tests
// compare the whole text, so a changed parameter type or namespace has to be followed here.
std::string const startSignature =
    "[std::error_code quarn::live::streaming::Stream::start(const quarn::live::streaming::OnImageReceived &, const "
    "quarn::live::streaming::OnError &)]: ";
std::string const rateSignature = "[void quarn::live::streaming::Stream::setFrameRate(const double)]: ";

class StreamChecks : public ::testing::Test {
protected:
    testing::TestEngine engine{Identity{}, testing::makeEventLog(), "engine"};
    // The reference is initialised from the engine, so it must stay declared after it: members are
    // initialised in declaration order.
    testing::TestStream& stream = engine.addStream({StreamingType::fffFusion, Resolution{320, 240}, {}});
};

TEST_F(StreamChecks, StartRefusesEmptyCallbacksBeforeStarting) {
    struct Case {
        OnImageReceived onImage;
        OnError onError;
        std::string message;
    };
    // With both callbacks empty the image callback is the one reported, which fixes the order of
    // the two checks.
    Case const cases[] = {
        {nullptr, nullptr, "onImageReceived must be provided"},
        {nullptr, [](std::error_code) {}, "onImageReceived must be provided"},
        {[] {}, nullptr, "onError must be provided"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        quarn::import::testing::CapturedLog log;
        try {
            stream.start(c.onImage, c.onError);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_EQ(e.what(), startSignature + c.message);
        }
        EXPECT_TRUE(log.contains("[error] " + startSignature + c.message));
    }
    // No refused call got as far as the fake's start operation, so a missing callback cannot leave
    // a stream half started.
    EXPECT_EQ(stream.starts, 0);

    // A default error_code converts to false, so EXPECT_FALSE here means that the start succeeded.
    EXPECT_FALSE(stream.start([] {}, [](std::error_code) {}));
    EXPECT_TRUE(stream.isStreaming());
    stream.startResult = make_error_code(errc::alreadyStreaming);
    EXPECT_EQ(stream.start([] {}, [](std::error_code) {}), make_error_code(errc::alreadyStreaming));
    // The second call had valid callbacks and was counted too: its error came from the stream's
    // own start operation and was passed through unchanged.
    EXPECT_EQ(stream.starts, 2);
}

TEST_F(StreamChecks, SetFrameRateAcceptsOnlyRatesWithinTheLimits) {
    stream.minRate = 1.0;
    stream.maxRate = 60.0;
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double rate;
        char const* refusal;  // null: accepted
    };
    // Both limits are inclusive. nextafter gives the closest double outside a limit, so a
    // tolerance in the comparison would show up. NaN compares false with every number and would
    // slip through a pair of plain range comparisons, hence its own message.
    Case const cases[] = {
        {1.0, nullptr},
        {60.0, nullptr},
        {30.0, nullptr},
        {std::nextafter(1.0, 0.0), "Cannot set frame rate below minimum"},
        {-infinity, "Cannot set frame rate below minimum"},
        {std::nextafter(60.0, 100.0), "Cannot set frame rate above maximum"},
        {infinity, "Cannot set frame rate above maximum"},
        {nan, "Frame rate is not a number"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.rate);
        // A marker that no accepted call could leave behind, because it lies below the minimum of
        // 1. If it is still there after a refusal, nothing was written.
        stream.rate = -5;
        if (c.refusal == nullptr) {
            stream.setFrameRate(c.rate);
            EXPECT_EQ(stream.rate, c.rate);
            continue;
        }
        // Created before the call, so that the line logged on refusal is captured.
        quarn::import::testing::CapturedLog log;
        try {
            stream.setFrameRate(c.rate);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_EQ(e.what(), rateSignature + c.refusal);
        }
        EXPECT_TRUE(log.contains(rateSignature + c.refusal));
        EXPECT_EQ(stream.rate, -5);
    }
    // The limits are read anew on every call.
    stream.maxRate = 200.0;
    // 120 would have been refused under the former maximum of 60.
    stream.setFrameRate(120.0);
    EXPECT_EQ(stream.rate, 120.0);
}

TEST(StreamingType, PrintsNamedValuesAndNumbersForTheRest) {
    struct Case {
        StreamingType value;
        char const* text;
    };
    // The unnamed values include 0 and 5, which lies among the small numbers a flag type could
    // combine. 0x80000000 has the top bit set and must print as 2147483648, so the number may not
    // pass through a signed 32-bit type.
    Case const cases[] = {
        {StreamingType::thermalMono16, "StreamingType::thermalMono16"},
        {StreamingType::colorized, "StreamingType::colorized"},
        {StreamingType::visualSource, "StreamingType::visualSource"},
        {StreamingType::fffFusion, "StreamingType::fffFusion"},
        {StreamingType::metadata, "StreamingType::metadata"},
        {static_cast<StreamingType>(5), "unknown StreamingType 5"},
        {static_cast<StreamingType>(0), "unknown StreamingType 0"},
        {static_cast<StreamingType>(0x80000000u), "unknown StreamingType 2147483648"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(to_string(c.value), c.text);
    }
}

// The printers of the live enumerations write an unknown value in decimal whatever base the
// stream is in, and leave that base as they found it.
TEST(StreamingType, PrintsUnknownValuesOfTheLiveEnumerationsInDecimal) {
    struct Case {
        std::function<void(std::ostream&)> print;
        char const* text;
    };
    using remote::Battery;
    using remote::Calibration;
    // Each entry wraps its printer in a function because the enumerations are different types. The
    // negative entries check that the sign survives, for example -26 and not a large unsigned
    // number; 0x300 is 768 in decimal.
    Case const cases[] = {
        {[](std::ostream& os) { os << static_cast<StreamingType>(0x300); }, "unknown StreamingType 768"},
        {[](std::ostream& os) { os << static_cast<CommunicationInterface>(3); }, "unknown CommunicationInterface 3"},
        {[](std::ostream& os) { os << static_cast<CameraType>(-26); }, "unknown CameraType -26"},
        {[](std::ostream& os) { os << static_cast<Battery::ChargingState>(11); }, "unknown ChargingState 11"},
        {[](std::ostream& os) { os << static_cast<Calibration::ShutterState>(26); }, "unknown ShutterState 26"},
        {[](std::ostream& os) { os << static_cast<Calibration::NucState>(-16); }, "unknown NucState -16"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream os;
        // The stream is put into hexadecimal with prefix first. A printer that ignored this would
        // write 0x300 for the first case; one that switched to decimal without restoring it would
        // make the trailing 255 come out as 255 instead of 0xff.
        os << std::hex << std::showbase;
        c.print(os);
        os << ' ' << 255;
        EXPECT_EQ(os.str(), std::string(c.text) + " 0xff");
    }
}

// Records what the pipeline delivers: a copy of the bytes, where they lay, and the frame id.
class FrameSink : public filterChain::GenericFilter {
public:
    struct Delivery {
        std::vector<std::uint8_t> bytes;
        // Kept for comparison only. The filter reuses its buffers, so the bytes at this address
        // may have changed or gone by the time a test looks at the record.
        std::uint8_t const* address;
        filterChain::FrameId id;
    };

    FrameSink() {
        input = addInputPin("input", this, {}, {}, filterChain::DataType::fff);
        setName("FrameSink");
    }
    char const* getDescription() const override { return "records frames"; }
    // Valid only for a sink created with new. The sink inside SourceAndSink is a plain member and
    // ends through its destructor instead.
    void release() override { delete this; }

    filterChain::InputPin* input = nullptr;
    std::vector<Delivery> deliveries;
    // Returned from each update after the frame has been recorded or checked. The default value
    // counts as success; a test sets an error here to make the delivery fail.
    FilterResult answer;
    std::function<void(filterChain::BinaryDataObject const&)> check;  // instead of recording

protected:
    FilterResult updateImpl(filterChain::Object const& object, filterChain::InputPin const&) override {
        // The reference form of dynamic_cast throws std::bad_cast if anything but binary data
        // arrives, so a wrong object cannot be recorded as an empty frame.
        auto const& binary = dynamic_cast<filterChain::BinaryDataObject const&>(object);
        // With a check set, nothing is copied or stored, which keeps a run over thousands of
        // frames from piling them up in memory.
        if (check) {
            check(binary);
            return answer;
        }
        auto const bytes = binary.getBytes();
        // The bytes are copied now because the object refers to a buffer that a later insert may
        // overwrite.
        deliveries.push_back({{bytes.begin(), bytes.end()}, bytes.data(), binary.getFrameId()});
        return answer;
    }
};

struct SourceAndSink {
    CameraSourceFilter source{filterChain::DataType::fff};
    FrameSink sink;
    SourceAndSink() {
        // Both members exist by the time the constructor body connects them. EXPECT is used since
        // the fatal ASSERT macros contain a return statement that a constructor does not allow.
        EXPECT_TRUE(dynamic_cast<filterChain::OutputPin*>(source.getPin("output"))->connect(*sink.input));
    }

    void insert(std::vector<std::uint8_t> const& frame) { source.insertFrame(frame); }
};

std::vector<std::uint8_t> frameOf(std::size_t size, std::uint8_t fill) { return std::vector<std::uint8_t>(size, fill); }

TEST(CameraSourceFilter, IsASourceWithOneOutputPin) {
    CameraSourceFilter filter(filterChain::DataType::fff);
    EXPECT_STREQ(filter.getName(), "CameraSourceFilter");
    EXPECT_STREQ(filter.getDescription(), "Camera source filter");
    EXPECT_EQ(filter.getType(), filterChain::FilterType::source);
    EXPECT_EQ(filter.getDeviceType(), filterChain::DeviceType::undefined);
    // Fatal, like the null check on the pin, because the lines after it use the pin directly.
    ASSERT_EQ(filter.getNumPins(), 1);
    auto const* pin = dynamic_cast<filterChain::OutputPin const*>(filter.getPin(0));
    ASSERT_NE(pin, nullptr);
    EXPECT_STREQ(pin->getName(), "output");
    EXPECT_EQ(pin->getDataType(), filterChain::DataType::fff);
    EXPECT_TRUE(pin->getDeviceTypes().empty());
    EXPECT_TRUE(pin->getPixelTypes().empty());

    filterChain::FilterPtr owned(new CameraSourceFilter(filterChain::DataType::ir));  // ends through release()
}

// The filter's own table: getDeviceType (GenericFilter's), the destructor's two entries, then
// getDescription, updateFromSource, updateImpl and release in that order.
TEST(CameraSourceFilter, KeepsItsVirtualOperationsInTheirOrder) {
    // updateImpl is protected, so the test body cannot name it. A derived class can, provided it
    // forms the member pointer through its own name, as &Probe::updateImpl does.
    struct Probe : CameraSourceFilter {
        using CameraSourceFilter::CameraSourceFilter;
        static std::ptrdiff_t updateImplSlot() { return quarn::test::virtualSlot(&Probe::updateImpl); }
    };
    // Slots count from 0, and the two destructor entries take 1 and 2, so the next operation sits
    // at 3. A virtual function added or moved ahead of these shifts the numbers and breaks callers
    // built against the old table.
    EXPECT_EQ(quarn::test::virtualSlot(&CameraSourceFilter::getDeviceType), 0);
    EXPECT_EQ(quarn::test::virtualSlot(&CameraSourceFilter::getDescription), 3);
    EXPECT_EQ(quarn::test::virtualSlot(&CameraSourceFilter::updateFromSource), 4);
    EXPECT_EQ(Probe::updateImplSlot(), 5);
    EXPECT_EQ(quarn::test::virtualSlot(&CameraSourceFilter::release), 6);
}

TEST(CameraSourceFilter, HandsOverTheOldestWaitingFrameOrTheLastOneAgain) {
    // One action on the chain: either an insert or an update with the delivery expected from it.
    // The expected fields are ignored for an insert.
    struct Step {
        int insertFill;    // a 64-byte frame of this byte; -1: update instead
        int expectedFill;  // the delivered frame's byte; -1: nothing delivered
        std::uint64_t expectedIndex;
    };
    struct Case {
        char const* name;
        std::vector<Step> steps;
    };
    // Each case inserts its nth frame filled with n, so fill and frame index agree. At most two
    // frames wait: after inserts 1, 2 and 3 the first is gone, and the updates deliver 2, then 3,
    // then 3 again. The index still counts the dropped frame. In the last case 4 is waiting when 5
    // arrives, so both fit and come out in order.
    Case const cases[] = {
        {"update before any insert", {{-1, -1, 0}, {-1, -1, 0}}},
        {"one frame, then the same again", {{1, 0, 0}, {-1, 1, 1}, {-1, 1, 1}}},
        {"three inserts drop the first", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {-1, 2, 2}, {-1, 3, 3}, {-1, 3, 3}}},
        {"insert between updates",
         {{1, 0, 0},
          {-1, 1, 1},
          {2, 0, 0},
          {-1, 2, 2},
          {3, 0, 0},
          {4, 0, 0},
          {-1, 3, 3},
          {5, 0, 0},
          {-1, 4, 4},
          {-1, 5, 5},
          {-1, 5, 5}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh chain per case, so that the frame indices start at 1 again.
        SourceAndSink chain;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            auto const& step = c.steps[i];
            if (step.insertFill >= 0) {
                chain.insert(frameOf(64, static_cast<std::uint8_t>(step.insertFill)));
                continue;
            }
            // Compared after the update to tell a repeated delivery from none. An update with
            // nothing to deliver must still report success.
            auto const before = chain.sink.deliveries.size();
            EXPECT_TRUE(filterChain::isSuccess(chain.source.updateFromSource()));
            if (step.expectedFill < 0) {
                EXPECT_EQ(chain.sink.deliveries.size(), before);
                continue;
            }
            ASSERT_EQ(chain.sink.deliveries.size(), before + 1);
            auto const& delivered = chain.sink.deliveries.back();
            EXPECT_EQ(delivered.bytes, frameOf(64, static_cast<std::uint8_t>(step.expectedFill)));
            EXPECT_EQ(delivered.id.frameIndex, step.expectedIndex);
            // A repeated index marks a repeated frame. The entire id has to match, so the filter
            // may not stamp a frame anew each time it sends it.
            if (before > 0 && chain.sink.deliveries[before - 1].id.frameIndex == step.expectedIndex) {
                EXPECT_EQ(delivered.id, chain.sink.deliveries[before - 1].id);  // the same id, time stamp too
            }
        }
    }
}

TEST(CameraSourceFilter, DeliversFromTwoReusedBuffersAndCutsStorageForSmallerFrames) {
    SourceAndSink chain;
    std::set<std::uint8_t const*> addresses;
    for (int i = 0; i < 20; ++i) {
        auto const frame = frameOf(1000, static_cast<std::uint8_t>(i));
        chain.insert(frame);
        chain.source.updateFromSource();
        ASSERT_EQ(chain.sink.deliveries.size(), static_cast<std::size_t>(i + 1));
        // insertFrame copies, so the caller is free to reuse or destroy its vector right after the
        // call.
        EXPECT_NE(chain.sink.deliveries.back().address, frame.data());
        addresses.insert(chain.sink.deliveries.back().address);
    }
    EXPECT_LE(addresses.size(), 2u);  // delivered in place, from the buffers the filter keeps

    // The spent 1000-byte buffer takes the 100-byte frame and gives its storage back: the
    // bytes move to a new, smaller block.
    auto const previous = chain.sink.deliveries.back().address;
    // A 1000-byte buffer is more than twice as large as a 100-byte frame needs, since 2 * 100 =
    // 200, and so it is cut down.
    chain.insert(frameOf(100, 7));
    chain.source.updateFromSource();
    EXPECT_EQ(chain.sink.deliveries.back().bytes, frameOf(100, 7));
    EXPECT_NE(chain.sink.deliveries.back().address, previous);

    // A buffer within twice the frame's size keeps its storage.
    auto const small = chain.sink.deliveries.back().address;
    // Here the buffer holds 100 bytes and the limit is 2 * 60 = 120, so the storage stays and the
    // address with it. The equal address also shows that the buffer just delivered is the one that
    // takes the next frame.
    chain.insert(frameOf(60, 8));
    chain.source.updateFromSource();
    EXPECT_EQ(chain.sink.deliveries.back().bytes, frameOf(60, 8));
    EXPECT_EQ(chain.sink.deliveries.back().address, small);

    // An empty frame is a frame like the others: it is delivered with no bytes and does not count
    // as nothing waiting. The previous delivery had 60 bytes, so an empty last record proves that
    // this one arrived.
    chain.insert({});
    chain.source.updateFromSource();
    EXPECT_TRUE(chain.sink.deliveries.back().bytes.empty());
}

// A frame handed over is delivered from the producer's own storage, not a copy, with the id
// that the next insert would have had; copied and handed-over frames share one id sequence.
TEST(CameraSourceFilter, DeliversAHandedOverFrameInPlaceWithItsId) {
    SourceAndSink chain;
    chain.insert(frameOf(32, 1));
    chain.source.updateFromSource();
    std::vector<std::uint8_t> frame = frameOf(48, 2);
    // Remembered before the call, because handOverFrame takes the storage out of the vector and
    // leaves other storage in its place.
    std::uint8_t const* const storage = frame.data();
    chain.source.handOverFrame(frame);
    EXPECT_NE(frame.data(), storage) << "the producer holds other storage now";
    chain.source.updateFromSource();
    chain.source.updateFromSource();  // the same frame again
    // What the exchanged vector contains is of no interest to the producer; assign replaces it all
    // before the next hand-over.
    frame.assign(16, 3);
    chain.source.handOverFrame(frame);
    chain.source.updateFromSource();
    // The four records are the copied frame with index 1, the handed-over frame with index 2
    // twice, and the second handed-over frame with index 3.
    ASSERT_EQ(chain.sink.deliveries.size(), 4u);
    auto const& handedOver = chain.sink.deliveries[1];
    EXPECT_EQ(handedOver.bytes, frameOf(48, 2));
    EXPECT_EQ(handedOver.address, storage);
    EXPECT_EQ(handedOver.id.frameIndex, 2u);
    EXPECT_EQ(chain.sink.deliveries[2].id, handedOver.id);
    EXPECT_EQ(chain.sink.deliveries[3].bytes, frameOf(16, 3));
    EXPECT_EQ(chain.sink.deliveries[3].id.frameIndex, 3u);
}

TEST(CameraSourceFilter, OffersAFrameAgainAfterAFailedDelivery) {
    SourceAndSink chain;
    chain.insert(frameOf(16, 1));
    // The sink records a frame before it returns this answer, so the failed attempt appears in the
    // list as well. The second member names the filter that failed, and the source has to pass it
    // on rather than put itself there.
    chain.sink.answer = {filterChain::make_error_code(filterChain::errc::executionFailed), &chain.sink};
    auto const failed = chain.source.updateFromSource();
    EXPECT_EQ(failed.code, filterChain::make_error_code(filterChain::errc::executionFailed));
    EXPECT_EQ(failed.filter, &chain.sink);

    chain.sink.answer = {};
    EXPECT_TRUE(filterChain::isSuccess(chain.source.updateFromSource()));
    // One record from the failed attempt and one from the retry. Equal bytes and an equal id show
    // that the frame stayed with the filter and was not numbered anew.
    ASSERT_EQ(chain.sink.deliveries.size(), 2u);
    EXPECT_EQ(chain.sink.deliveries[1].bytes, frameOf(16, 1));
    EXPECT_EQ(chain.sink.deliveries[1].id, chain.sink.deliveries[0].id);

    // Without a connected pin the delivery fails, and nothing is lost either.
    CameraSourceFilter alone(filterChain::DataType::fff);
    alone.insertFrame(frameOf(4, 1));
    EXPECT_EQ(alone.updateFromSource().code, filterChain::make_error_code(filterChain::errc::outputPinDisconnected));
}

TEST(CameraSourceFilter, RefusesInputUpdates) {
    SourceAndSink chain;
    quarn::import::testing::CapturedLog log;
    auto const object = filterChain::BinaryDataObject(std::vector<std::uint8_t>{1, 2});
    auto const result = chain.source.update(object, *chain.sink.input);
    EXPECT_EQ(result.code, filterChain::make_error_code(filterChain::errc::sourceFilterNotUpdatable));
    // Unlike a failed delivery, which names the sink, this refusal comes from the source itself.
    EXPECT_EQ(result.filter, &chain.source);
    EXPECT_TRUE(
        log.contains("Filter \"CameraSourceFilter\" failed: Cannot update or deliver to source filters - "
                     "Source filters must be updated via updateFromSource()"));
    EXPECT_TRUE(chain.sink.deliveries.empty());
}

TEST(CameraSourceFilter, DeliversWholeFramesWhileAnotherThreadInserts) {
    constexpr int frameCount = 10000;
    constexpr std::size_t frameSize = 4096;
    SourceAndSink chain;
    std::uint64_t lastIndex = 0;
    std::size_t delivered = 0;
    std::size_t torn = 0;
    std::size_t backwards = 0;
    // Runs inside updateFromSource on the thread of the test, so the counters it changes can be
    // plain variables. Only the producing flag is shared with the other thread directly.
    chain.sink.check = [&](filterChain::BinaryDataObject const& object) {
        auto const bytes = object.getBytes();
        auto const index = object.getFrameIndex();
        // Frame n is filled with the byte of n - 1.
        auto const expected = static_cast<std::uint8_t>(index - 1);
        // A frame mixed from two inserts would contain a byte other than the expected one. The
        // fill wraps at 256: frame 257 is filled with 0 again, like frame 1.
        if (bytes.size() != frameSize ||
            std::any_of(bytes.begin(), bytes.end(), [expected](std::uint8_t b) { return b != expected; })) {
            ++torn;
        }
        // An equal index is allowed, because the filter repeats the last frame when no newer one
        // is waiting.
        if (index < lastIndex) ++backwards;
        lastIndex = index;
        ++delivered;
    };
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        std::vector<std::uint8_t> frame(frameSize);
        for (int i = 0; i < frameCount; ++i) {
            std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(i));
            chain.source.insertFrame(frame);
        }
        // Set after the last insert, so once the loop reads false the final frame is already in
        // the filter.
        producing = false;
    });
    // A hang guard only, far above a sanitizer run on a loaded machine.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // The end of production is not enough to stop: up to two frames may still wait, so the loop
    // goes on until the last index has arrived. The check in the body must stay non-fatal, since
    // returning early would destroy a joinable thread and terminate the program.
    while ((producing || lastIndex < frameCount) && std::chrono::steady_clock::now() < deadline) {
        EXPECT_TRUE(filterChain::isSuccess(chain.source.updateFromSource()));
    }
    producer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    // The newest frame is never the one dropped, so the last index equals the number of inserts.
    // The number of deliveries is not fixed, because frames may be skipped or repeated.
    EXPECT_EQ(lastIndex, static_cast<std::uint64_t>(frameCount));
    EXPECT_GT(delivered, 0u);
}

}  // namespace
}  // namespace quarn::live::streaming
