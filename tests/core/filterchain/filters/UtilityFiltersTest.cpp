// The connector that runs one filter like a function, and the small generic filters: identity,
// fake sink, back buffer and the camera frame converter.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/fff/CameraFrameConverters.h"
#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/filters/BackBufferFilter.h"
#include "core/filterchain/filters/CameraFrameToFffFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/filters/IdentityFilter.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "tests/core/fff/CameraFrameSamples.h"
#include "tests/core/fff/FffTestSupport.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test::linesLoggedBy;
using test::RecordingFilter;

// Each test can identify a buffer by its first pixel alone, because the whole area holds one
// value. Rows are addressed through getData(0, y), so the loop assumes nothing about the distance
// between rows. Most callers below pass the same number as value and frame index, which lets them
// check that both travel together.
CPUBuffer filledBuffer(int width, int height, std::uint16_t value, std::uint64_t frameIndex) {
    CPUBuffer buffer(width, height, PixelType::u16c1);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(buffer.getData(0, y));
        for (int x = 0; x < width; ++x) row[x] = value;
    }
    buffer.setFrameIndex(frameIndex);
    buffer.updateTimeStamp();
    return buffer;
}

// The reference cast throws std::bad_cast when the object is not a Buffer, and the pointer must
// not be null. It reads the first two bytes through a host pointer, so the buffer has to hold
// 16-bit pixels in host memory.
std::uint16_t firstValue(Object const* object) {
    return *reinterpret_cast<std::uint16_t const*>(dynamic_cast<Buffer const&>(*object).getData());
}

TEST(FilterBufferSinkConnector, RefusesUnknownTypeNamesBeforeUsingAnything) {
    struct Case { char const* typeName; char const* message; };
    Case const cases[] = {{"NoSuchFilter", "Unknown filter type: NoSuchFilter"},
                          {"CPUResizeFilterX", "Unknown filter type: CPUResizeFilterX"},
                          {nullptr, "Unknown filter type: <null>"}};
    // A try block is used in place of EXPECT_THROW because the exact text counts, not just the
    // exception type. A null name has to appear in the message as <null>; it must not be read as a
    // string.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            FilterBufferSinkConnector connector(c.typeName);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // The cast picks the Filter* constructor, since a bare nullptr would also convert to the type
    // name one. The next check needs its braces: with parentheses the statement would declare a
    // function called FilterPtr and construct nothing.
    EXPECT_THROW(FilterBufferSinkConnector(static_cast<Filter*>(nullptr)), std::invalid_argument);
    EXPECT_THROW(FilterBufferSinkConnector{FilterPtr()}, std::invalid_argument);
}

// Comparing addresses proves that no copy is made, and ElementsAre with one entry proves a single
// delivery per call. Objects given to receive must show up in received, those given to
// receiveInline in receivedInline; both the filter and the recorder are inline by the time the
// second call is made.
TEST(IdentityFilter, DeliversTheVeryObjectInPlaceWhenItArrivedInPlace) {
    auto identity = test::make<IdentityFilter>();
    RecordingFilter downstream;
    downstream.setInline(true);
    ASSERT_TRUE(identity->getOutputPin()->connect(*downstream.input));
    Object object;
    EXPECT_TRUE(isSuccess(identity->getInputPin()->receive(object)));
    EXPECT_THAT(downstream.received, ElementsAre(&object));
    identity->setInline(true);
    EXPECT_TRUE(isSuccess(identity->getInputPin()->receiveInline(object)));
    EXPECT_THAT(downstream.receivedInline, ElementsAre(&object));

    // Without a connected output the update is a failure, not a silent success. The result names
    // the filter that failed, so a caller at the head of a longer chain can tell where the object
    // got stuck.
    auto unconnected = test::make<IdentityFilter>();
    FilterResult const result = unconnected->getInputPin()->receive(object);
    EXPECT_EQ(result.code, make_error_code(errc::outputPinDisconnected));
    EXPECT_EQ(result.filter, unconnected.get());
}

// A plain receive sets just the last object and leaves the in-place one null, while receiveInline
// sets both. The sink reports the addresses of the caller's objects, so a and b have to outlive
// these checks.
TEST(FakeSinkFilter, KeepsTheLastObjectAndTheLastInPlaceObject) {
    auto sink = test::make<FakeSinkFilter>();
    sink->setInline(true);
    Object a;
    Object b;
    EXPECT_TRUE(isSuccess(sink->getInputPin()->receive(a)));
    EXPECT_EQ(sink->getData(), &a);
    EXPECT_EQ(sink->getInlineData(), nullptr);
    EXPECT_TRUE(isSuccess(sink->getInputPin()->receiveInline(b)));
    EXPECT_EQ(sink->getData(), &b);
    EXPECT_EQ(sink->getInlineData(), &b);

    // The device set passed at creation restricts the input pin. An output that offers OpenGL
    // alone has no device in common with a CPU pin, so connect must refuse. The sink serves merely
    // as an owner for the loose pin.
    auto cpuOnly = test::make<FakeSinkFilter>(EnumFlags<DeviceType>(DeviceType::cpu));
    OutputPin glOutput("gl", sink.get(), DeviceType::gpuOpengl, {}, {});
    EXPECT_FALSE(glOutput.connect(*cpuOnly->getInputPin()));
}

// Records, at each delivery, the first value of a buffer or the bytes of a blob: the back
// buffer's slots are overwritten later.
class SnapshotFilter : public RecordingFilter {
public:
    // GL buffers add no entry here, so this list can be shorter than the recorder's list of
    // received objects.
    std::vector<std::uint16_t> values;
    std::vector<std::vector<std::uint8_t>> blobs;

protected:
    // The content is copied while the delivery is under way, and the object is then passed to the
    // base class, which does the usual recording. A GL buffer is excluded because firstValue would
    // read its pixels through a host pointer; it still reaches the base class and is counted
    // there.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override {
        if (auto const* blob = dynamic_cast<BinaryDataObject const*>(&object)) {
            blobs.emplace_back(blob->getBytes().begin(), blob->getBytes().end());
        } else if (dynamic_cast<Buffer const*>(&object) != nullptr && dynamic_cast<GLBuffer const*>(&object) == nullptr) {
            values.push_back(firstValue(&object));
        }
        return RecordingFilter::updateImpl(object, pin);
    }
};

// A back buffer with a recorder behind it.
struct BackBufferSetup {
    // The stream type decides the devices of both pins, so it is set before the output is
    // connected. In the tests below 1 gives host buffers, 2 gives OpenGL buffers and 0 leaves the
    // stream without a device; the connection is expected to succeed in each case.
    explicit BackBufferSetup(unsigned int streamType = 1) {
        filter->setParameter(Parameter("streamType", streamType));
        EXPECT_TRUE(dynamic_cast<OutputPin*>(filter->getPin("output"))->connect(*downstream.input));
    }
    InputPin& input() { return dynamic_cast<InputPin&>(*filter->getPin("input")); }
    // The filter is held by its base type, so the tests reach it through pin and parameter names.
    // FilterRelease, not a plain delete, gives it back.
    std::unique_ptr<Filter, FilterRelease> filter{BackBufferFilter::create()};
    SnapshotFilter downstream;
};

TEST(BackBufferFilter, DeliversTheCopyMadeNumBuffersMinusOneUpdatesEarlierAfterUnwrittenSlots) {
    // 0 stands for a slot not yet written: a zeroed buffer of the first input's size. The test
    // tree's sanitizer starts every new heap block as 0xBE bytes, so a slot left unzeroed reads
    // 0xBEBE here rather than passing on a heap that happens to be zero.
    struct Case { int numBuffers; std::vector<std::uint16_t> delivered; };
    // Each update writes one slot and hands on the next one in the ring. With two slots, input 1
    // goes to slot 0 and the empty slot 1 is delivered; input 2 goes to slot 1 and slot 0 comes
    // out, giving 0, 1, 2, 3. With three slots, two empty ones come out before slot 0 returns with
    // input 1, giving 0, 0, 1, 2.
    Case const cases[] = {{2, {0, 1, 2, 3}}, {3, {0, 0, 1, 2}}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.numBuffers);
        BackBufferSetup setup;
        setup.filter->setParameter(Parameter("numBuffers", c.numBuffers));
        std::vector<CPUBuffer> inputs;
        // The vector is filled completely before the first receive, so no reallocation can move a
        // buffer whose address is compared below.
        for (std::uint16_t value = 1; value <= 4; ++value) inputs.push_back(filledBuffer(6, 3, value, value));
        for (auto& input : inputs) EXPECT_TRUE(isSuccess(setup.input().receive(input)));
        ASSERT_EQ(setup.downstream.received.size(), 4u);
        for (Object const* object : setup.downstream.received) {
            EXPECT_NE(object, &inputs[0]);  // copies, not the arriving buffers
            auto const& delivered = dynamic_cast<Buffer const&>(*object);
            EXPECT_EQ(delivered.width, 6);
            EXPECT_EQ(delivered.height, 3);
        }
        EXPECT_EQ(setup.downstream.values, c.delivered);
        // filledBuffer gave pixels and frame index the same number, and an unwritten slot reports
        // 0 for both. One expected list therefore also proves that the index is delayed along with
        // the pixels and is not taken from the arriving buffer.
        EXPECT_EQ(std::vector<std::uint64_t>(setup.downstream.frameIndices),
                  std::vector<std::uint64_t>(c.delivered.begin(), c.delivered.end()));
    }
}

// Slots are recognised by their address. With the default of two, the inputs a, b and c are
// written to slots 0, 1 and 0, while slots 1, 0 and 1 are delivered.
TEST(BackBufferFilter, SlotsAreReusedAndRemadeWhenTheStreamChanges) {
    BackBufferSetup setup;
    CPUBuffer a = filledBuffer(6, 3, 1, 1);
    CPUBuffer b = filledBuffer(6, 3, 2, 2);
    CPUBuffer c = filledBuffer(6, 3, 3, 3);
    setup.input().receive(a);
    setup.input().receive(b);
    setup.input().receive(c);
    ASSERT_EQ(setup.downstream.received.size(), 3u);
    Object const* slot = setup.downstream.received[1];  // slot 0, A's copy, later C's

    // A larger buffer is taken by the same slots.
    CPUBuffer large = filledBuffer(12, 5, 4, 4);
    setup.input().receive(large);
    // The fourth update writes the large input to slot 1 and hands on slot 0. Seeing the same
    // address as in the second delivery shows that a change of size does not remake the ring.
    EXPECT_EQ(setup.downstream.received.back(), slot);
    EXPECT_EQ(dynamic_cast<Buffer const&>(*slot).width, 6);  // slot 0 still holds C's copy

    // A new slot count restarts the ring: the next update hands on an unwritten slot.
    setup.filter->setDirty(false);
    // Counts below 2 are ignored, and 2 is the count already in use. None of them may set the
    // dirty flag cleared above.
    for (int ignored : {1, 0, -3, 2}) {
        setup.filter->setParameter(Parameter("numBuffers", ignored));
        EXPECT_FALSE(setup.filter->isDirty()) << ignored;
    }
    setup.filter->setParameter(Parameter("numBuffers", 3));
    EXPECT_TRUE(setup.filter->isDirty());
    // The fresh ring of three writes slot 0 and hands on slot 1, which is still zero. The delivery
    // before this one had the value 3, so the 0 cannot be left over from the old ring.
    setup.input().receive(a);
    EXPECT_EQ(setup.downstream.values.back(), 0u);
}

// Clearing the devices of "input" by hand (not through "streamType") remakes the slots on the
// device they had, and they go on being written: the stream is not dropped while reporting
// success.
TEST(BackBufferFilter, KeepsCopyingAfterTheInputPinLosesItsDevice) {
    BackBufferSetup setup;
    std::vector<CPUBuffer> inputs;
    for (std::uint16_t value = 1; value <= 4; ++value) inputs.push_back(filledBuffer(4, 2, value, value));
    EXPECT_TRUE(isSuccess(setup.input().receive(inputs[0])));
    EXPECT_TRUE(isSuccess(setup.input().receive(inputs[1])));
    setup.filter->getPin("input")->setDeviceTypes({});
    EXPECT_TRUE(isSuccess(setup.input().receive(inputs[2])));  // remade: an unwritten slot
    EXPECT_TRUE(isSuccess(setup.input().receive(inputs[3])));
    // Inputs 1 and 2 give 0 and 1 as usual. Input 3 meets remade slots: it is written to slot 0
    // and the empty slot 1 comes out. Input 4 then brings slot 0 back with the value 3. If the
    // remade slots were no longer written, the last value would be 0 although receive reports
    // success.
    EXPECT_EQ(setup.downstream.values, (std::vector<std::uint16_t>{0, 1, 0, 3}));
}

TEST(BackBufferFilter, StreamTypeSetsBothPinsAndGlStreamsGetGlSlots) {
    BackBufferSetup setup(2);
    EXPECT_EQ(setup.filter->getPin("input")->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::gpuOpengl));
    EXPECT_EQ(setup.filter->getPin("output")->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::gpuOpengl));
    EXPECT_EQ(setup.filter->getParameter("streamType").getAsUnsignedInteger(), 2u);
    EXPECT_EQ(setup.filter->getParameter(0).getType(), Parameter::TYPE_UNSIGNED_INTEGER);
    CPUBuffer a = filledBuffer(4, 4, 1, 1);
    CPUBuffer b = filledBuffer(4, 4, 2, 2);
    // Host buffers are sent into a GL stream on purpose, and their results are not checked, since
    // filling a GL slot depends on a context. What is checked is that two deliveries happen and
    // that both objects are GL buffers.
    setup.input().receive(a);
    setup.input().receive(b);
    // The GL slots need a context; without one they still are GL buffers of the stream.
    EXPECT_EQ(setup.downstream.received.size(), 2u);
    for (Object const* object : setup.downstream.received) {
        EXPECT_NE(dynamic_cast<GLBuffer const*>(object), nullptr);
    }
}

TEST(BackBufferFilter, BlobSlotsStartAsZeroBytesAndCopyEachBlob) {
    BackBufferSetup setup;
    // The data type of the input decides whether the slots hold blobs or buffers. It has to be set
    // before the first object arrives, because slots that already exist are not remade when it
    // changes.
    setup.filter->getPin("input")->setDataType(DataType::fff);
    std::vector<BinaryDataObject> blobs;
    blobs.emplace_back(std::vector<std::uint8_t>(100, 0x11));
    blobs.emplace_back(std::vector<std::uint8_t>(100, 0x22));
    blobs.emplace_back(std::vector<std::uint8_t>(300, 0x33));  // larger than the slots were made for
    blobs.emplace_back(std::vector<std::uint8_t>(10, 0x44));
    for (std::uint64_t i = 0; i < blobs.size(); ++i) blobs[i].setFrameIndex(i + 1);
    for (auto& blob : blobs) EXPECT_TRUE(isSuccess(setup.input().receive(blob)));
    ASSERT_EQ(setup.downstream.blobs.size(), 4u);
    EXPECT_EQ(setup.downstream.blobs[0], std::vector<std::uint8_t>(100, 0));
    // Blob i comes out one update later, at position i + 1, and carries frame index i + 1. The
    // third blob shows that a slot made for 100 bytes can take 300. The fourth is there to push
    // the third out of the ring and is not delivered itself.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto const expected = blobs[i].getBytes();
        EXPECT_EQ(setup.downstream.blobs[i + 1], std::vector<std::uint8_t>(expected.begin(), expected.end()));
        EXPECT_EQ(setup.downstream.frameIndices[i + 1], i + 1);
    }
}

TEST(BackBufferFilter, ASmallerBlobIsDeliveredWithItsOwnBytesOnly) {
    // The 40-byte blob lands in a slot that held a 100-byte one: it must not come out with
    // that earlier frame's bytes behind its own.
    BackBufferSetup setup;
    setup.filter->setParameter(Parameter("numBuffers", 2));
    setup.filter->getPin("input")->setDataType(DataType::fff);
    std::vector<BinaryDataObject> blobs;
    for (auto [size, value] : {std::pair<std::size_t, std::uint8_t>{100, 0x11}, {100, 0x22}, {40, 0x33}, {100, 0x44}}) {
        blobs.emplace_back(std::vector<std::uint8_t>(size, value));
    }
    for (auto& blob : blobs) EXPECT_TRUE(isSuccess(setup.input().receive(blob)));
    ASSERT_EQ(setup.downstream.blobs.size(), 4u);
    // With two slots, the blobs of 0x11 and 0x22 fill slots 0 and 1, and the 40 bytes of 0x33 then
    // overwrite slot 0. The fourth update writes slot 1 and hands on slot 0, so the short blob is
    // the fourth delivery. Comparing whole vectors checks the length as well as the bytes.
    EXPECT_EQ(setup.downstream.blobs[3], std::vector<std::uint8_t>(40, 0x33));
}

TEST(BackBufferFilter, ABinaryStreamWithoutADeviceIsRefused) {
    BackBufferSetup setup(0);
    setup.filter->getPin("input")->setDataType(DataType::fff);
    BinaryDataObject blob(std::vector<std::uint8_t>(8, 1));
    // The second round shows that a refusal leaves nothing behind that would let the next blob
    // through. Unlike a buffer stream without a device, which throws, this one returns an error
    // result and logs a line with the filter's name and the error text.
    for (int i = 0; i < 2; ++i) {
        FilterResult result;
        auto const lines = linesLoggedBy([&] { result = setup.input().receive(blob); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidParameter));
        EXPECT_EQ(result.filter, setup.filter.get());
        EXPECT_THAT(lines, Contains(test::error(std::string("Filter \"BackBufferFilter\" failed: ") +
                                                result.code.message())));
    }
    EXPECT_THAT(setup.downstream.received, IsEmpty());
}

// Objects the slots cannot take, and a buffer stream without slots, leave the update as
// exceptions.
TEST(BackBufferFilter, ThrowsForTheWrongKindOfObjectAndWithoutASlot) {
    // Turns the outcome of a call into a string, so that one table can hold both kinds of
    // exception. A bad_cast becomes a fixed word because the text of its what() is left to the
    // library; a logic_error is compared by its own text. Other exception types pass through and
    // fail the test.
    auto const message = [](auto const& run) -> std::string {
        try {
            run();
        } catch (std::bad_cast const&) {
            return "bad_cast";
        } catch (std::logic_error const& error) {
            return error.what();
        }
        return "no exception";
    };
    struct Case {
        char const* name;
        unsigned int streamType;
        EnumFlags<DataType> dataTypes;
        bool blob;
        char const* expected;
    };
    Case const cases[] = {
        {"buffer stream without a device: no slots", 0, {}, false, "backbuffer is nullptr"},
        {"a blob on a buffer stream", 1, {}, true, "bad_cast"},
        {"a buffer on a binary stream", 1, DataType::fff, false, "bad_cast"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BackBufferSetup setup(c.streamType);
        setup.filter->getPin("input")->setDataType(c.dataTypes);
        BinaryDataObject blob(std::vector<std::uint8_t>(8, 1));
        CPUBuffer buffer = filledBuffer(2, 2, 1, 1);
        // The cast gives both branches the common type Object, without which the conditional
        // expression would not compile.
        Object& object = c.blob ? static_cast<Object&>(blob) : buffer;
        // The call is repeated to show that an exception leaves no state behind that changes the
        // next outcome.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(message([&] { setup.input().receive(object); }), c.expected);
        EXPECT_THAT(setup.downstream.received, IsEmpty());
    }

    // Slots made for buffers are kept when the same devices start carrying blobs.
    BackBufferSetup setup;
    CPUBuffer buffer = filledBuffer(2, 2, 1, 1);
    EXPECT_TRUE(isSuccess(setup.input().receive(buffer)));
    // Just the data type changes here, so the buffer slots stay. Clearing the pin's devices, as an
    // earlier test does, makes the filter build new ones.
    setup.filter->getPin("input")->setDataType(DataType::fff);
    BinaryDataObject blob(std::vector<std::uint8_t>(8, 1));
    // The helper catches bad_cast and logic_error, so this text has to arrive in a logic_error. A
    // std::bad_variant_access derives directly from std::exception and would escape the helper.
    EXPECT_EQ(message([&] { setup.input().receive(blob); }), "Bad variant access");
}

TEST(BackBufferFilter, ParametersOfItsFixedTable) {
    auto filter = test::make<BackBufferFilter>();
    Parameter parameter;
    // Index 2 is the first one past the table of two parameters, and the message must state the
    // half-open range. Bad names are reported differently, as invalid_argument. In the call after
    // this block nullptr selects the overload that takes a name, as it does not convert to an
    // integer index.
    try {
        filter->getParameter(2, parameter);
        ADD_FAILURE() << "no exception";
    } catch (std::out_of_range const& error) {
        EXPECT_STREQ(error.what(), "Parameter index is out of range, must be within: [0, 2)");
    }
    EXPECT_THROW(filter->getParameter(nullptr, parameter), std::invalid_argument);
    EXPECT_THROW(filter->setParameter(Parameter("other", 1)), std::invalid_argument);
    EXPECT_EQ(filter->getParameter("numBuffers").getAsInteger(), 2);
    EXPECT_TRUE(isSuccess(filter->waitForFinish()));

    // Inactive: "input" forwards the object unchanged.
    BackBufferSetup setup;
    setup.filter->setActive(false);
    CPUBuffer buffer = filledBuffer(2, 2, 1, 1);
    EXPECT_TRUE(isSuccess(setup.input().receive(buffer)));
    // The first update already delivers, and it delivers the caller's own object. No slot and no
    // delay are involved while the filter is inactive.
    EXPECT_THAT(setup.downstream.received, ElementsAre(&buffer));
}

// A camera frame converter with a recorder behind it.
struct CameraFrameSetup {
    // Both members are initialised before this body runs, although they are declared further down,
    // so the pins can be connected here.
    CameraFrameSetup() { EXPECT_TRUE(filter->getOutputPin()->connect(*downstream.input)); }
    FilterResult receive(BinaryDataObject const& frame) { return filter->getInputPin()->receive(frame); }
    // At least one delivery must have happened, since back() on an empty vector is undefined. The
    // bytes are copied out of the recorded object, so it must still be alive; an object of another
    // kind makes the cast throw.
    std::vector<std::uint8_t> lastDelivered() const {
        auto bytes = dynamic_cast<BinaryDataObject const&>(*downstream.received.back()).getBytes();
        return {bytes.begin(), bytes.end()};
    }
    std::unique_ptr<CameraFrameToFffFilter, FilterRelease> filter = test::make<CameraFrameToFffFilter>();
    RecordingFilter downstream;
};

// The bytes are taken by value and moved into the object, so a caller that passes a named vector
// keeps its own copy.
BinaryDataObject frameObject(std::vector<std::uint8_t> bytes, std::uint64_t index) {
    BinaryDataObject object(std::move(bytes));
    object.setFrameIndex(index);
    return object;
}

// The expected bytes come from calling the builder functions directly with the same frame and
// size. The test therefore checks that the filter picks the right builder and passes its result on
// unchanged, not whether the FFF content itself is right.
TEST(CameraFrameToFffFilter, DeliversTheBuildersBytesForTheCameraFramesOfTheGenerator) {
    quarn::testing::ScratchDirectory scratch;
    std::istringstream lines(ffftest::runGenerator({"cases", scratch.path()}));
    std::string kind;
    int cases = 0;
    std::uint64_t index = 0;
    // A case line reads as name, width, height, camera file and pixel file. For other lines
    // getline drops the rest, with kind as scratch space. Fields are split at white space, so the
    // scratch path must not contain any.
    while (lines >> kind) {
        if (kind != "case") {
            std::getline(lines, kind);
            continue;
        }
        std::string name, camera, pixels;
        int width = 0, height = 0;
        lines >> name >> width >> height >> camera >> pixels;
        SCOPED_TRACE(name);
        ++cases;
        auto const cameraBytes = ffftest::readBytes(camera);
        auto const pixelBytes = ffftest::readBytes(pixels);
        struct Road { CameraFrameFormat format; ffftest::Bytes frame; fff::FrameResult expected; };
        Road const roads[] = {
            {CameraFrameFormat::fcamFrame, ffftest::fcamFrame(pixelBytes, cameraBytes), {}},
            {CameraFrameFormat::mono16Uncompressed, ffftest::uncompressedFrame(pixelBytes, cameraBytes), {}},
        };
        for (auto const& road : roads) {
            auto const expected =
                road.format == CameraFrameFormat::fcamFrame
                    ? fff::createFffFromFcamFrame(road.frame, width, height, {})
                    : fff::createFffFromMono16Uncompressed(road.frame, width, height, {});
            // A new filter and recorder for each frame keep the delivery count at one and rule out
            // a result kept from the frame before.
            CameraFrameSetup setup;
            setup.filter->setFrameFormat(road.format);
            setup.filter->setFrameWidth(width);
            setup.filter->setFrameHeight(height);
            FilterResult const result = setup.receive(frameObject(road.frame, ++index));
            // The builder's pair has three outcomes. False must become executionFailed, true with
            // no bytes is a success that delivers nothing, and true with bytes must be delivered
            // along with the frame index of the input.
            if (!expected.first) {
                EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
            } else if (expected.second.empty()) {
                EXPECT_TRUE(isSuccess(result));
                EXPECT_THAT(setup.downstream.received, IsEmpty());
            } else {
                ASSERT_TRUE(isSuccess(result));
                ASSERT_EQ(setup.downstream.received.size(), 1u);
                EXPECT_EQ(setup.lastDelivered(), expected.second);
                EXPECT_EQ(setup.downstream.received.back()->getFrameIndex(), index);
            }
        }
    }
    // Guards against a generator that prints no case lines, with which the loop would pass without
    // checking anything.
    EXPECT_GT(cases, 2);
}

TEST(CameraFrameToFffFilter, ConvertsAFrameOnceAndAgainAfterAParameterChange) {
    ffftest::Bytes const pixels(4 * 3 * 2, 0x10);
    // The 24 bytes are 4 by 3 pixels of two bytes each.
    auto const stream = ffftest::encodeJpegLs(ffftest::Bytes(4 * 3 * 2, 0x08), 4, 3, 14);
    quarn::testing::ScratchDirectory scratch;
    std::istringstream lines(ffftest::runGenerator({"cases", scratch.path()}));
    std::string word, camera;
    // The first four reads discard the word case, the name, the width and the height. This relies
    // on the generator's output starting with a case line.
    lines >> word >> word >> word >> word >> camera;  // the first case's camera image
    auto const frameBytes = ffftest::compressedFrame(stream, ffftest::readBytes(camera));
    auto const kept = fff::createFffFromMono16Compressed(frameBytes, fff::Compression::keepCompressed, {});
    auto const decoded = fff::createFffFromMono16Compressed(frameBytes, fff::Compression::decompress, {});
    ASSERT_TRUE(kept.first && decoded.first);
    // If both modes gave the same bytes, the comparisons below could not tell whether the changed
    // parameter had any effect.
    ASSERT_NE(kept.second, decoded.second);

    CameraFrameSetup setup;
    setup.filter->setFrameFormat(CameraFrameFormat::mono16Compressed);
    auto const frame = frameObject(frameBytes, 1);
    ASSERT_TRUE(isSuccess(setup.receive(frame)));
    Object const* delivered = setup.downstream.received.back();
    // A successful conversion clears the dirty flag. The same frame sent again is still delivered,
    // through the same output object and with the same bytes.
    EXPECT_FALSE(setup.filter->isDirty());
    ASSERT_TRUE(isSuccess(setup.receive(frame)));
    EXPECT_EQ(setup.downstream.received.size(), 2u);
    EXPECT_EQ(setup.downstream.received.back(), delivered);
    EXPECT_EQ(setup.lastDelivered(), kept.second);

    // The frame stays the same and just the parameter changes. The decoded bytes must come out
    // now; a filter that went by the frame alone would hand on the compressed result again.
    setup.filter->setParameter(Parameter("useFffDecompression", true));
    ASSERT_TRUE(isSuccess(setup.receive(frame)));
    EXPECT_EQ(setup.lastDelivered(), decoded.second);
    setup.filter->setDirty(false);
    // The width was not set before in this test, and setting it to 0 must not mark the filter as
    // changed, since that would call for a needless conversion.
    setup.filter->setFrameWidth(0);
    EXPECT_FALSE(setup.filter->isDirty());
}

TEST(CameraFrameToFffFilter, FailuresAreResultsNotExceptions) {
    struct Case {
        char const* name;
        CameraFrameFormat format;
        int width;
        int height;
        bool buffer;
        errc expected;
        char const* logged;  // the builder's text, when it threw
    };
    // The order of the filter's checks shows in the errors. A buffer gives invalidInput even
    // though the format is undefined, so the kind of object is looked at before the format. A
    // missing width gives invalidInput for an fcam frame but executionFailed for an uncompressed
    // one.
    Case const cases[] = {
        {"no frame format", CameraFrameFormat::undefined, 4, 3, false, errc::executionFailed, nullptr},
        {"a buffer", CameraFrameFormat::undefined, 4, 3, true, errc::invalidInput, nullptr},
        {"fcam without a width", CameraFrameFormat::fcamFrame, 0, 3, false, errc::invalidInput, nullptr},
        {"uncompressed without a width", CameraFrameFormat::mono16Uncompressed, 0, 3, false, errc::executionFailed,
         nullptr},
        {"uncompressed frame too short", CameraFrameFormat::mono16Uncompressed, 4, 3, false, errc::executionFailed,
         "Too many elements"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CameraFrameSetup setup;
        setup.filter->setFrameFormat(c.format);
        setup.filter->setFrameWidth(c.width);
        setup.filter->setFrameHeight(c.height);
        auto const frame = frameObject(ffftest::Bytes(40, 0), 1);
        CPUBuffer buffer = filledBuffer(2, 2, 0, 1);
        for (int attempt = 0; attempt < 2; ++attempt) {  // a failed frame is tried again
            FilterResult result;
            auto const logged = linesLoggedBy([&] {
                result = c.buffer ? setup.filter->getInputPin()->receive(buffer) : setup.receive(frame);
            });
            EXPECT_EQ(result.code, make_error_code(c.expected));
            // The dirty flag stays set after a failure. Together with the second attempt giving
            // the same error, this shows that a failed frame is not mistaken for one already
            // converted.
            EXPECT_TRUE(setup.filter->isDirty());
            if (c.logged != nullptr) {
                EXPECT_THAT(logged, Contains(::testing::Field(&test::LogLine::message, HasSubstr(c.logged))));
            }
        }
        EXPECT_THAT(setup.downstream.received, IsEmpty());
    }
}

}  // namespace
}  // namespace quarn::filterChain
