// The filters between frames and buffers: the demultiplexer, the multiplexer and the frame
// grabber, over stand-in frames whose memory the tests control.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FormatDemuxFilter.h"
#include "core/filterchain/FormatFramegrabberFilter.h"
#include "core/filterchain/FormatMuxFilter.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "tests/core/filterchain/FrameStubs.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using formats::test::BridgeFrame;
using formats::test::makeBridgeFrame;

// A recorder that takes in-place deliveries apart from constant ones.
struct BridgeSink {
    // The flag makes updateInline take the in-place path; without it, in-place deliveries would be
    // handled as ordinary ones and the two lists could not be told apart.
    BridgeSink() { recorder.setInline(true); }
    test::RecordingFilter recorder;
    // For tests that ask whether something arrived, whichever way it was passed.
    std::size_t deliveries() const { return recorder.received.size() + recorder.receivedInline.size(); }
};

// Fills whole rows including any padding, since it runs over stride times height. Values wrap at
// 256: with seed 3, byte 253 becomes 0.
void fillPixels(formats::test::PixelStore& store, std::uint8_t seed) {
    std::uint8_t* data = store.data();
    for (int i = 0; i < store.stride() * store.height(); ++i) data[i] = static_cast<std::uint8_t>(seed + i);
}

// ---- demultiplexer

TEST(FormatDemuxFilter, OutputsArePinsOneToNAfterTheInput) {
    auto demux = test::make<FormatDemuxFilter>();
    EXPECT_TRUE(demux->isInline());
    EXPECT_EQ(demux->getNumPins(), 1);
    EXPECT_EQ(demux->getPin(0), demux->getInputPin());
    OutputPin* frame = demux->addOutput("Frame", DeviceType::undefined, DataType::frameObject);
    // Asks for two device types, but the pin keeps cpu alone. It also shares the input's name, so
    // a lookup of that name below must still find the input.
    OutputPin* both = demux->addOutputPin("input", demux.get(), EnumFlags<DeviceType>(DeviceType::gpuOpengl) | DeviceType::cpu,
                                          {}, EnumFlags<DataType>(DataType::visual) | DataType::ir);
    EXPECT_EQ(both->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::cpu));
    EXPECT_EQ(both->getDataType(), EnumFlags<DataType>());  // the entry, not the pin, holds the data type
    EXPECT_EQ(demux->getNumPins(), 3);
    EXPECT_EQ(demux->getPin(1), frame);
    EXPECT_EQ(demux->getPin(2), both);
    EXPECT_EQ(demux->getPin(3), nullptr);
    EXPECT_EQ(demux->getPin(-1), nullptr);
    EXPECT_EQ(demux->getPin("input"), demux->getInputPin());
    EXPECT_EQ(demux->getPin("Frame"), frame);

    std::vector<test::LogLine> lines;
    lines = test::linesLoggedBy([&] {
        // The exception is caught inside the logged call, so the captured lines are still returned
        // and can be counted.
        try {
            demux->addOutput("X", DeviceType::undefined, DataType::undefined);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_THAT(error.what(), HasSubstr("FormatDemuxFilter::addOutputPin"));
            EXPECT_THAT(std::string(error.what()), ::testing::EndsWith("No data type specified"));
        }
    });
    EXPECT_EQ(lines.size(), 1u);
    // Drops the outputs and leaves the input in place; the pointers frame and both are not used
    // after this.
    demux->clearOutputs();
    EXPECT_EQ(demux->getNumPins(), 1);
    EXPECT_EQ(demux->getPin("Frame"), nullptr);
}

// A demultiplexer with three connected outputs. They are served in the order they are added,
// Frame, IR, Visual, and the failure tests rely on that order to tell who was served before the
// stop.
struct DemuxSetup {
    DemuxSetup() {
        frameOut = demux->addOutput("Frame", DeviceType::undefined, DataType::frameObject);
        irOut = demux->addOutput("IR", DeviceType::cpu, DataType::ir);
        visualOut = demux->addOutput("Visual", DeviceType::cpu, DataType::visual);
        EXPECT_TRUE(frameOut->connect(*frameSink.recorder.input));
        EXPECT_TRUE(irOut->connect(*irSink.recorder.input));
        EXPECT_TRUE(visualOut->connect(*visualSink.recorder.input));
    }
    FilterResult receive(Object const& object) { return demux->getInputPin()->receive(object); }
    // Needs at least one constant delivery, since back() on an empty list is undefined; in-place
    // deliveries are kept in another list and do not show here. The cast throws if the object is
    // no buffer.
    Buffer const& lastIr() const { return dynamic_cast<Buffer const&>(*irSink.recorder.received.back()); }

    std::unique_ptr<FormatDemuxFilter, FilterRelease> demux = test::make<FormatDemuxFilter>();
    OutputPin* frameOut;
    OutputPin* irOut;
    OutputPin* visualOut;
    BridgeSink frameSink;
    BridgeSink irSink;
    BridgeSink visualSink;
};

TEST(FormatDemuxFilter, CpuOutputsPointIntoTheFrameAndAttachAgainOnlyWhenTheMemoryOrIdentityChanges) {
    DemuxSetup setup;
    auto frame = makeBridgeFrame(8, 4);
    // Different seeds give the infrared and visual memory different contents.
    fillPixels(frame->pixels->store, 3);
    fillPixels(frame->fusion->store, 9);
    ASSERT_TRUE(isSuccess(setup.receive(*frame)));
    EXPECT_THAT(setup.frameSink.recorder.received, ElementsAre(frame.get()));
    ASSERT_EQ(setup.irSink.recorder.received.size(), 1u);
    // Held by reference because the next round compares its address with the object delivered
    // then.
    Buffer const& ir = setup.lastIr();
    // Equal addresses show that the output points at the frame's own memory and holds no copy.
    EXPECT_EQ(ir.getData(), frame->pixels->store.data());
    EXPECT_EQ(ir.pixelType, PixelType::u16c1);
    EXPECT_EQ(ir.getFrameId(), frame->pixels->frameId);
    auto const& visual = dynamic_cast<Buffer const&>(*setup.visualSink.recorder.received.back());
    EXPECT_EQ(visual.getData(), frame->fusion->store.data());
    EXPECT_EQ(visual.pixelType, PixelType::u8c3);
    EXPECT_EQ(visual.colorSpace, ColorSpaceType::ycbcrJfif);

    // The same frame again: the unchanged buffer goes out in place, nothing is attached.
    ASSERT_TRUE(isSuccess(setup.receive(*frame)));
    // The constant list stays at one entry while the in-place list gains one, which is how an
    // unchanged buffer differs from a newly attached one.
    EXPECT_EQ(setup.irSink.recorder.received.size(), 1u);
    ASSERT_EQ(setup.irSink.recorder.receivedInline.size(), 1u);
    EXPECT_EQ(setup.irSink.recorder.receivedInline[0], &ir);

    // The pixels move under the same identity: attached again, never left on freed memory.
    frame->pixels->store.move();
    ASSERT_TRUE(isSuccess(setup.receive(*frame)));
    ASSERT_EQ(setup.irSink.recorder.received.size(), 2u);
    EXPECT_EQ(setup.lastIr().getData(), frame->pixels->store.data());
    std::uint16_t first = 0;
    // Copying the bytes out avoids reading a 16-bit value through a byte pointer, and it touches
    // the memory, so a pointer left on the old block would be caught.
    std::memcpy(&first, setup.lastIr().getData(), sizeof first);  // read under ASan
    EXPECT_EQ(first, frame->pixels->getPixeldata()[0]);

    // A new identity over the same memory is attached again as well.
    frame->pixels->frameId = FrameId{{}, 2};
    ASSERT_TRUE(isSuccess(setup.receive(*frame)));
    // One entry each for the first frame, the moved memory and the new identity; the unchanged
    // round added none.
    EXPECT_EQ(setup.irSink.recorder.received.size(), 3u);
    EXPECT_EQ(setup.lastIr().getFrameId(), frame->pixels->frameId);
}

TEST(FormatDemuxFilter, FailuresStopTheOutputsAfterThem) {
    std::vector<test::LogLine> lines;
    {
        DemuxSetup setup;
        // A buffer is a valid object but not a frame, so the input has to refuse it.
        CPUBuffer notAFrame(2, 2, PixelType::u8c1);
        FilterResult result;
        lines = test::linesLoggedBy([&] { result = setup.receive(notAFrame); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(result.filter, setup.demux.get());
        // The frame output comes first and still got nothing, so the object is checked before any
        // output is served.
        EXPECT_EQ(setup.frameSink.deliveries(), 0u);
        EXPECT_FALSE(lines.empty());
    }
    {
        // No fusion data: the visual output fails, those before it have delivered, the one after is not served.
        DemuxSetup setup;
        // Added after the three from the setup, so it comes behind the visual output that is about
        // to fail.
        OutputPin* late = setup.demux->addOutput("late", DeviceType::undefined, DataType::frameObject);
        BridgeSink lateSink;
        ASSERT_TRUE(late->connect(*lateSink.recorder.input));
        auto frame = makeBridgeFrame(4, 4, false);
        FilterResult const result = setup.receive(*frame);
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        // This failure names no filter, unlike the wrong object above, whose result points at the
        // demultiplexer.
        EXPECT_EQ(result.filter, nullptr);
        EXPECT_EQ(setup.frameSink.deliveries(), 1u);
        EXPECT_EQ(setup.irSink.deliveries(), 1u);
        EXPECT_EQ(lateSink.deliveries(), 0u);
    }
    // Each row is one output setting and the result it must give. A default errc stands for
    // success, because only a frame object can go out without a device type among these rows.
    struct Case { DeviceType device; DataType type; errc expected; };
    for (Case const c : {Case{DeviceType::cpu, DataType::fff, errc::invalidParameter},
                         Case{DeviceType::undefined, DataType::ir, errc::executionFailed},
                         Case{DeviceType::undefined, DataType::frameObject, errc{}}}) {
        auto demux = test::make<FormatDemuxFilter>();
        BridgeSink sink;
        ASSERT_TRUE(demux->addOutput("out", c.device, c.type)->connect(*sink.recorder.input));
        auto frame = makeBridgeFrame(4, 4);
        FilterResult const result = demux->getInputPin()->receive(*frame);
        if (c.expected == errc{}) {
            EXPECT_TRUE(isSuccess(result));
        } else {
            EXPECT_EQ(result.code, make_error_code(c.expected));
        }
    }
    {
        // An unconnected output is skipped; the outputs after it are served.
        auto demux = test::make<FormatDemuxFilter>();
        demux->addOutput("loose", DeviceType::cpu, DataType::ir);
        BridgeSink sink;
        ASSERT_TRUE(demux->addOutput("Frame", DeviceType::undefined, DataType::frameObject)->connect(*sink.recorder.input));
        auto frame = makeBridgeFrame(4, 4);
        EXPECT_TRUE(isSuccess(demux->getInputPin()->receive(*frame)));
        EXPECT_EQ(sink.deliveries(), 1u);
        // With no outputs at all there is nothing to serve, and that counts as success.
        auto empty = test::make<FormatDemuxFilter>();
        EXPECT_TRUE(isSuccess(empty->getInputPin()->receive(*frame)));
    }
}

// ---- multiplexer

// A format that records what it was asked to load, over one bridge frame.
class MuxFormat : public test::FakeFormat {
public:
    std::error_code loadFffFast(span<std::uint8_t const> bytes, FrameId id) override {
        // The bytes are copied because a span does not own them. Recording comes before the error
        // check, so refused loads are counted too.
        fffLoads.emplace_back(bytes.begin(), bytes.end());
        loadedIds.push_back(id);
        if (fffError) return fffError;
        ensureFrame();
        return {};
    }
    std::error_code loadNOP(Size irSize, quarn::optional<Size> visualSize) override {
        test::FakeFormat::loadNOP(irSize, visualSize);
        // Counts the empty frames asked for, so a test can see when the multiplexer had to make
        // one for its target.
        ++nops;
        ensureFrame();
        return {};
    }
    std::error_code parseCalibrationData(span<std::uint8_t const> text) override {
        calibrations.emplace_back(text.begin(), text.end());
        return {};
    }
    // Makes the frame on the first call and keeps it for later ones, so its address and its
    // counters hold across loads. It is public so that a test can have a frame before anything is
    // loaded.
    void ensureFrame() {
        if (!owned) owned = makeBridgeFrame(2, 2);
        frame = owned.get();
        loaded = true;
    }

    // Owns the frame that the inherited frame pointer refers to, so it must live as long as the
    // format is in use.
    std::unique_ptr<BridgeFrame> owned;
    std::vector<std::vector<std::uint8_t>> fffLoads;
    std::vector<FrameId> loadedIds;
    std::vector<std::vector<std::uint8_t>> calibrations;
    // A default error code means success; a test sets another value to make loadFffFast refuse.
    std::error_code fffError;
    int nops = 0;
};

// Each call stamps a new time, so two blobs differ in identity even with equal bytes and index;
// sending the same object twice is what counts as a repeat.
BinaryDataObject muxBlob(std::vector<std::uint8_t> bytes, std::uint64_t index) {
    BinaryDataObject object(std::move(bytes));
    object.setFrameId(FrameId{FrameId::Clock::now(), index});
    return object;
}

TEST(FormatMuxFilter, DeliversEachCompleteSetOnceAndLoadsRepeatedObjectsOnce) {
    // Declared before the multiplexer, which loads into it, so that it is destroyed after it.
    MuxFormat format;
    FormatMuxFilter mux(format);
    InputPin* fff = mux.addInput("input fff", DataType::fff);
    InputPin* calibration = mux.addInput("input calibration", DataType::calibration);
    BridgeSink sink;
    ASSERT_TRUE(mux.getOutputPin()->connect(*sink.recorder.input));
    EXPECT_EQ(mux.getNumPins(), 3);
    EXPECT_EQ(mux.getPin(1), fff);  // ascending data type
    EXPECT_EQ(mux.getPin(2), calibration);

    BinaryDataObject const first = muxBlob({1, 2}, 1);
    BinaryDataObject const text = muxBlob({'c'}, 1);
    EXPECT_TRUE(isSuccess(fff->receive(first)));
    // The data is loaded as soon as it arrives, but nothing goes out until calibration has arrived
    // as well.
    EXPECT_EQ(format.fffLoads.size(), 1u);
    EXPECT_EQ(sink.deliveries(), 0u);
    EXPECT_TRUE(isSuccess(calibration->receive(text)));
    ASSERT_EQ(sink.recorder.receivedInline.size(), 1u);
    // The sink gets the format's own frame, in place, and not a copy of it.
    EXPECT_EQ(sink.recorder.receivedInline[0], format.owned.get());
    EXPECT_EQ(format.calibrations.size(), 1u);

    // The same fff object again is not loaded but counts; the set waits for calibration.
    EXPECT_TRUE(isSuccess(fff->receive(first)));
    EXPECT_EQ(format.fffLoads.size(), 1u);
    // The repeated object opens a new set without a load; the delivery count stays at 1 until the
    // calibration completes that set.
    EXPECT_EQ(sink.deliveries(), 1u);
    EXPECT_TRUE(isSuccess(calibration->receive(text)));
    EXPECT_EQ(format.calibrations.size(), 1u);
    EXPECT_EQ(sink.deliveries(), 2u);

    // A second input of a data type replaces the first.
    InputPin* again = mux.addInput("input fff 2", DataType::fff);
    EXPECT_EQ(mux.getNumPins(), 3);
    // The replaced input can no longer be found, and the total stays at three pins. The pointer
    // fff is not used from here on.
    EXPECT_EQ(mux.getPin("input fff"), nullptr);
    EXPECT_EQ(mux.getPin("input fff 2"), again);
}

TEST(FormatMuxFilter, RefusalsAreResultsAndLeaveTheInputToBeTriedAgain) {
    std::vector<test::LogLine> lines;
    // Built without a format, so it accepts inputs but has nowhere to load their data.
    FormatMuxFilter orphan;
    InputPin* orphanInput = orphan.addInput("in", DataType::fff);
    lines = test::linesLoggedBy([&] {
        EXPECT_EQ(orphanInput->receive(muxBlob({1}, 1)).code, make_error_code(errc::invalidParameter));
    });
    // Contains allows other lines beside this one.
    EXPECT_THAT(lines, Contains(test::error(
                           "[virtual quarn::filterChain::FilterResult quarn::filterChain::FormatMuxFilter::updateImpl("
                           "const quarn::filterChain::Object &, const quarn::filterChain::InputPin &)]: No target Format")));

    MuxFormat format;
    FormatMuxFilter mux(format);
    InputPin* fff = mux.addInput("in", DataType::fff);
    BridgeSink sink;
    ASSERT_TRUE(mux.getOutputPin()->connect(*sink.recorder.input));
    CPUBuffer notBinary(2, 2, PixelType::u8c1);
    lines = test::linesLoggedBy([&] { EXPECT_EQ(fff->receive(notBinary).code, make_error_code(errc::executionFailed)); });
    EXPECT_THAT(lines, Contains(test::error(
                           "[virtual quarn::filterChain::FilterResult quarn::filterChain::FormatMuxFilter::updateImpl("
                           "const quarn::filterChain::Object &, const quarn::filterChain::InputPin &)]: Invalid FFF data")));
    EXPECT_EQ(format.nops, 1);  // the empty frame made for the target

    // From here the format refuses every fff load until the error is cleared again.
    format.fffError = std::make_error_code(std::errc::bad_message);
    BinaryDataObject const blob = muxBlob({7}, 5);
    // The format's own error code comes back unchanged.
    EXPECT_EQ(fff->receive(blob).code, format.fffError);
    format.fffError = {};
    EXPECT_TRUE(isSuccess(fff->receive(blob)));  // the same object is loaded again after a refusal
    // The refused try and the repeated one make two loads; the pixel buffer above was turned away
    // before it reached loadFffFast.
    EXPECT_EQ(format.fffLoads.size(), 2u);

    // It names the multiplexer as its owner but was never added to it, so its data arrives there
    // under a pin that the multiplexer does not know.
    InputPin stranger("stranger", &mux, {}, {}, {});
    EXPECT_EQ(stranger.receive(blob).code, make_error_code(errc::invalidInputPin));
}

TEST(FormatMuxFilter, OverwriteTimestampStampsInfraredButNotVisualInputs) {
    MuxFormat format;
    // Makes the 2 by 2 frame up front, so the pixel inputs have something to write into and their
    // size matches it.
    format.ensureFrame();
    FormatMuxFilter mux(format);
    mux.setParameter(Parameter("overwriteTimestamp", true));
    EXPECT_TRUE(mux.getOverwriteTimestamp());
    InputPin* ir = mux.addInput("ir", DataType::ir);
    InputPin* visual = mux.addInput("visual", DataType::visual);
    BridgeSink sink;
    ASSERT_TRUE(mux.getOutputPin()->connect(*sink.recorder.input));

    CPUBuffer irPixels(2, 2, PixelType::u16c1);
    // An age of 30 seconds lets the check tell the buffer's own time from the moment of
    // processing.
    irPixels.setFrameId(FrameId{FrameId::Clock::now() - std::chrono::seconds(30), 4});
    auto const before = std::chrono::system_clock::now();
    ASSERT_TRUE(isSuccess(ir->receive(irPixels)));
    auto const after = std::chrono::system_clock::now();
    auto& basic = *format.owned->basic;
    EXPECT_EQ(basic.stamps, 1);
    // The times before and after the call, less 30 seconds, bracket the expected stamp, with one
    // second of slack on both sides. Stamping with the current time would miss the upper bound by
    // about 29 seconds.
    EXPECT_GE(basic.creationTime, std::chrono::time_point_cast<std::chrono::microseconds>(before - std::chrono::seconds(31)));
    EXPECT_LE(basic.creationTime, std::chrono::time_point_cast<std::chrono::microseconds>(after - std::chrono::seconds(29)));
    EXPECT_EQ(format.owned->pixels->setCalls, 1);

    CPUBuffer visualPixels(2, 2, PixelType::u8c3);
    visualPixels.setFrameId(FrameId{FrameId::Clock::now(), 4});
    ASSERT_TRUE(isSuccess(visual->receive(visualPixels)));
    // The visual input writes its pixels once but leaves the stamp count at the 1 from the
    // infrared input.
    EXPECT_EQ(basic.stamps, 1);
    EXPECT_EQ(format.owned->fusion->setCalls, 1);
}

// ---- frame grabber

struct GrabberSetup {
    GrabberSetup() {
        grabber->setInline(true);  // in-place deliveries reach its in-place update
        // getPin returns the base type, so the cast gives access to connect and throws if the pin
        // has the other direction.
        EXPECT_TRUE(dynamic_cast<OutputPin&>(*grabber->getPin("output Buffer")).connect(*bufferSink.recorder.input));
        EXPECT_TRUE(dynamic_cast<OutputPin&>(*grabber->getPin("output Format")).connect(*frameSink.recorder.input));
    }
    InputPin& bufferIn() { return dynamic_cast<InputPin&>(*grabber->getPin("input Buffer")); }
    InputPin& frameIn() { return dynamic_cast<InputPin&>(*grabber->getPin("input Format")); }

    std::unique_ptr<FormatFramegrabberFilter, FilterRelease> grabber = test::make<FormatFramegrabberFilter>();
    BridgeSink bufferSink;
    BridgeSink frameSink;
};

// Each byte depends on its row and column: with seed 1, row 2 and byte 3 it is 1 + 32 + 3 = 36.
// Rows are placed by the stride, so padding is left unwritten, and the index gives each buffer its
// own identity.
CPUBuffer grabberPixels(int width, int height, PixelType type, std::uint8_t seed, std::uint64_t index) {
    CPUBuffer buffer(width, height, type);
    for (int row = 0; row < height; ++row) {
        for (int i = 0; i < width * buffer.getBytesPerPixel(); ++i) {
            buffer.getData()[row * buffer.stride + i] = static_cast<std::uint8_t>(seed + row * 16 + i);
        }
    }
    buffer.setFrameId(FrameId{{}, index});
    return buffer;
}

TEST(FormatFramegrabberFilter, ParametersOfItsFixedTable) {
    auto grabber = test::make<FormatFramegrabberFilter>();
    EXPECT_EQ(grabber->getParameterCount(), 5);
    EXPECT_TRUE(grabber->getParameter("isBlocking").getAsBoolean());
    EXPECT_EQ(grabber->getParameter("numBuffers").getAsInteger(), 2);
    // Just past the end and just before the start: with five parameters the valid numbers are 0 to
    // 4.
    for (int index : {5, -1}) {
        try {
            grabber->getParameter(index);
            ADD_FAILURE() << index;
        } catch (std::out_of_range const& error) {
            EXPECT_STREQ(error.what(), "Parameter index is out of range, must be within: [0, 5)");
        }
    }
    EXPECT_THROW(grabber->getParameter("speed"), std::invalid_argument);
    try {
        grabber->setParameter(Parameter("formatType", 4u));
        ADD_FAILURE();
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "Format type must be one of: DataType::ir or DataType::visual");
    }
    // Cleared so that the check below shows the new format type to be what marks the filter dirty.
    grabber->setDirty(false);
    grabber->setParameter(Parameter("formatType", 2u));
    EXPECT_EQ(grabber->getFormatType(), DataType::ir);
    EXPECT_TRUE(grabber->isDirty());
    grabber->setParameter(Parameter("streamType", 2));
    // One parameter switches both buffer pins together, so input and output keep the same device
    // type.
    EXPECT_EQ(grabber->getPin("input Buffer")->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::gpuOpengl));
    EXPECT_EQ(grabber->getPin("output Buffer")->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::gpuOpengl));
}

TEST(FormatFramegrabberFilter, BufferToFrameDownloadsStraightOnlyForTheFramesOwnPixelTypeAndSize) {
    GrabberSetup setup;
    auto frame = makeBridgeFrame(4, 3);
    CPUBuffer const pixels = grabberPixels(4, 3, PixelType::u16c1, 1, 1);
    // No format type yet: the first copy is refused.
    EXPECT_TRUE(isSuccess(setup.bufferIn().receive(pixels)));  // waits for a frame
    // The buffer is already waiting, so the frame completes the pair and the copy is tried; only
    // then does the missing format type show.
    EXPECT_EQ(setup.frameIn().receiveInline(*frame).code, make_error_code(errc::invalidParameter));

    setup.grabber->setFormatType(DataType::ir);
    // Remembered to show later that the pixels were written into the existing memory and no new
    // block was put in its place.
    std::uint8_t const* memory = frame->pixels->store.data();
    // In this direction the frame is written to, so one delivered as constant is refused.
    EXPECT_EQ(setup.frameIn().receive(*frame).code, make_error_code(errc::invalidInput));  // a constant frame
    EXPECT_TRUE(isSuccess(setup.bufferIn().receive(pixels)));
    // The failed rounds so far must not have passed the buffer on.
    EXPECT_EQ(setup.bufferSink.deliveries(), 0u);
    ASSERT_TRUE(isSuccess(setup.frameIn().receiveInline(*frame)));
    EXPECT_EQ(frame->pixels->setCalls, 0);
    EXPECT_EQ(frame->pixels->store.data(), memory);
    // Eight bytes are the first row: four pixels of two bytes each.
    EXPECT_EQ(std::memcmp(memory, pixels.getData(), 8), 0);
    // A copy into the frame is followed by one recalculation; the rounds below that copy nothing
    // leave this count alone.
    EXPECT_EQ(frame->basic->recalcs, 1);
    // Each object leaves the way it came in: the buffer as constant, the frame in place.
    EXPECT_THAT(setup.bufferSink.recorder.received, ElementsAre(&pixels));
    EXPECT_THAT(setup.frameSink.recorder.receivedInline, ElementsAre(frame.get()));

    // The same buffer again copies nothing but delivers both.
    setup.bufferIn().receive(pixels);
    ASSERT_TRUE(isSuccess(setup.frameIn().receiveInline(*frame)));
    EXPECT_EQ(frame->basic->recalcs, 1);
    EXPECT_EQ(setup.bufferSink.deliveries(), 2u);

    // Another pixel type goes through setPixelData, which refuses it; the copy is tried again.
    CPUBuffer const bytes = grabberPixels(4, 3, PixelType::u8c1, 5, 2);
    setup.bufferIn().receive(bytes);
    // The error from setPixelData is handed back as it is, and neither sink gets a delivery for
    // the failed round.
    EXPECT_EQ(setup.frameIn().receiveInline(*frame).code, std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(frame->pixels->setCalls, 1);
    EXPECT_EQ(setup.bufferSink.deliveries(), 2u);
    setup.bufferIn().receive(bytes);
    setup.frameIn().receiveInline(*frame);
    // The count rises for the same buffer, so a refused copy is not remembered as done.
    EXPECT_EQ(frame->pixels->setCalls, 2);

    // Another size of the right type goes through setPixelData as well, and is taken.
    CPUBuffer const larger = grabberPixels(6, 5, PixelType::u16c1, 7, 3);
    setup.bufferIn().receive(larger);
    ASSERT_TRUE(isSuccess(setup.frameIn().receiveInline(*frame)));
    EXPECT_EQ(frame->pixels->setCalls, 3);
    EXPECT_EQ(frame->pixels->width(), 6);
    // The first download and this larger one make two; the refused copies in between caused no
    // recalculation.
    EXPECT_EQ(frame->basic->recalcs, 2);
}

TEST(FormatFramegrabberFilter, FrameToBufferUploadsTheVisualPixels) {
    GrabberSetup setup;
    setup.grabber->setCopyDirection(FormatFramegrabberFilter::CopyDirection::frameToBuffer);
    setup.grabber->setParameter(Parameter("formatType", 8u));
    // The upload may still be running when the call returns, so the test has to wait before it
    // reads the buffer.
    setup.grabber->setIsBlocking(false);
    auto frame = makeBridgeFrame(4, 2);
    fillPixels(frame->fusion->store, 11);
    // Starts without a size or type of its own; the upload gives it those of the frame's visual
    // pixels.
    CPUBuffer target;
    EXPECT_EQ(setup.bufferIn().receive(target).code, make_error_code(errc::invalidInput));  // constant, but written
    // The frame is only read in this direction, so a constant delivery is enough.
    EXPECT_TRUE(isSuccess(setup.frameIn().receive(*frame)));
    ASSERT_TRUE(isSuccess(setup.bufferIn().receiveInline(target)));
    target.getData(true);  // the asynchronous upload completes
    EXPECT_EQ(target.width, 4);
    EXPECT_EQ(target.pixelType, PixelType::u8c3);
    for (int row = 0; row < 2; ++row) {
        // A row holds 4 pixels of 3 bytes, so 12 bytes. The frame's rows follow each other without
        // padding, while the buffer's rows are found by its stride.
        EXPECT_EQ(std::memcmp(target.getData() + row * target.stride, frame->fusion->store.data() + row * 12, 12), 0);
    }
    EXPECT_THAT(setup.bufferSink.recorder.receivedInline, ElementsAre(&target));
    EXPECT_THAT(setup.frameSink.recorder.received, ElementsAre(frame.get()));
}

}  // namespace
}  // namespace quarn::filterChain
