// The filters between frames and buffers: the demultiplexer, the multiplexer and the frame
// grabber, over frames of the default format.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/filters/BackBufferFilter.h"
#include "core/filterchain/filters/FormatDemuxFilter.h"
#include "core/filterchain/filters/FormatFramegrabberFilter.h"
#include "core/filterchain/filters/FormatMuxFilter.h"
#include "core/formats/BasicData.h"
#include "core/formats/Format.h"
#include "core/formats/FormatError.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"
#include "core/utilities/DateTime.h"
#include "tests/core/filterchain/AlphaFrames.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A recorder that takes in-place deliveries apart from constant ones.
struct BridgeSink {
    BridgeSink() { recorder.setInline(true); }
    test::RecordingFilter recorder;
    // Adds both lists, so a test can count arrivals without depending on whether the sender
    // delivered in place.
    std::size_t deliveries() const { return recorder.received.size() + recorder.receivedInline.size(); }
};

// The pixel rows of a host buffer, without their padding.
std::vector<std::uint8_t> bridgeRowsOf(Buffer const& buffer) {
    std::vector<std::uint8_t> rows;
    // The true argument asks for the waiting form, so a copy still running into the buffer is
    // finished before its bytes are read.
    std::uint8_t const* data = buffer.getData(true);
    // A buffer without readable host memory gives an empty vector instead of a failure.
    if (data == nullptr) return rows;
    std::size_t const rowBytes = static_cast<std::size_t>(buffer.width) * buffer.getBytesPerPixel();
    for (int y = 0; y < buffer.height; ++y) {
        // Rows start stride bytes apart but only rowBytes of each are kept. With a width of 4,
        // three bytes per pixel and a stride of 16, row 2 starts at byte 32 and 12 bytes are
        // taken, leaving 4 bytes of padding behind. The cast makes the product pointer-sized
        // before it is added. Dropping the padding lets buffers with different strides compare
        // equal.
        std::uint8_t const* row = data + static_cast<std::ptrdiff_t>(y) * buffer.stride;
        rows.insert(rows.end(), row, row + rowBytes);
    }
    return rows;
}

// Notes the infrared pixels of each frame at the moment it arrives.
class FramePixelsAtDelivery : public GenericFilter {
public:
    FramePixelsAtDelivery() {
        // In-place deliveries then arrive at updateInlineImpl. Both update methods end in note, so
        // a frame is recorded the same way whichever path it takes.
        setInline(true);
        input = addInputPin("input", this, {}, {}, {});
    }
    char const* getDescription() const override { return "notes the pixels of arriving frames"; }
    void release() override { delete this; }

    InputPin* input;
    std::vector<std::vector<std::uint8_t>> seen;

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override { return note(object); }
    FilterResult updateInlineImpl(Object& object, InputPin const&) override { return note(object); }

private:
    // Copies the pixels instead of keeping the frame's address, because the tests change the same
    // frame later and a stored pointer would show the later contents. Anything that is not a
    // frame, or a frame without pixel data, is refused and leaves seen as it was.
    FilterResult note(Object const& object) {
        auto const* frame = dynamic_cast<formats::Frame const*>(&object);
        if (frame == nullptr || frame->getPixeldata() == nullptr) return FilterResult{make_error_code(errc::invalidInput)};
        seen.push_back(bridgeRowsOf(frame->getPixeldata()->getPixelData()));
        return {};
    }
};

// ---- demultiplexer

TEST(FormatDemuxFilter, OutputsArePinsOneToNAfterTheInput) {
    auto demux = test::make<FormatDemuxFilter>();
    EXPECT_TRUE(demux->isInline());
    EXPECT_EQ(demux->getNumPins(), 1);
    EXPECT_EQ(demux->getPin(0), demux->getInputPin());
    OutputPin* frame = demux->addOutput("Frame", DeviceType::undefined, DataType::frameObject);
    // This output deliberately shares the name "input" with the input pin, and it asks for two
    // device types and two data types at once. The checks below show that the pin keeps cpu alone
    // and that a lookup by that name still finds the input pin.
    OutputPin* both = demux->addOutputPin("input", demux.get(), EnumFlags<DeviceType>(DeviceType::gpuOpengl) | DeviceType::cpu,
                                          {}, EnumFlags<DataType>(DataType::visual) | DataType::ir);
    EXPECT_EQ(both->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::cpu));
    EXPECT_EQ(both->getDataType(), EnumFlags<DataType>());  // the entry, not the pin, holds the data type
    EXPECT_EQ(demux->getNumPins(), 3);
    EXPECT_EQ(demux->getPin(1), frame);
    EXPECT_EQ(demux->getPin(2), both);
    // With one input and two outputs the valid indices are 0 to 2. An index past either end gives
    // null, and so does a null name.
    EXPECT_EQ(demux->getPin(3), nullptr);
    EXPECT_EQ(demux->getPin(-1), nullptr);
    EXPECT_EQ(demux->getPin("input"), demux->getInputPin());
    EXPECT_EQ(demux->getPin("Frame"), frame);
    EXPECT_EQ(demux->getPin(static_cast<char const*>(nullptr)), nullptr);

    std::vector<test::LogLine> lines;
    lines = test::linesLoggedBy([&] {
        // The exception is caught inside the lambda so that linesLoggedBy can return normally with
        // the lines. The refusal has to be both thrown and logged, in exactly one line.
        try {
            demux->addOutput("X", DeviceType::undefined, DataType::undefined);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_THAT(error.what(), HasSubstr("FormatDemuxFilter::addOutputPin"));
            EXPECT_THAT(std::string(error.what()), ::testing::EndsWith("No data type specified"));
        }
    });
    EXPECT_EQ(lines.size(), 1u);
    demux->clearOutputs();
    EXPECT_EQ(demux->getNumPins(), 1);
    EXPECT_EQ(demux->getPin("Frame"), nullptr);
}

struct DemuxSetup {
    // The demultiplexer is made by its member initializer before this body runs. The order of the
    // three addOutput calls matters: outputs are served in that order, and the failure test counts
    // on frame and infrared coming before visual.
    DemuxSetup() {
        frameOut = demux->addOutput("Frame", DeviceType::undefined, DataType::frameObject);
        irOut = demux->addOutput("IR", DeviceType::cpu, DataType::ir);
        visualOut = demux->addOutput("Visual", DeviceType::cpu, DataType::visual);
        EXPECT_TRUE(frameOut->connect(*frameSink.recorder.input));
        EXPECT_TRUE(irOut->connect(*irSink.recorder.input));
        EXPECT_TRUE(visualOut->connect(*visualSink.recorder.input));
    }
    FilterResult receive(Object const& object) { return demux->getInputPin()->receive(object); }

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
    std::unique_ptr<formats::Format> format = test::alphaFormat(test::alphaFff(8, 4, 1), toFrameIdNow(1));
    formats::Frame& frame = *format->getFrame();
    ASSERT_TRUE(isSuccess(setup.receive(frame)));
    // The frame output hands on the very frame that came in, so the address is compared and not
    // the contents.
    EXPECT_THAT(setup.frameSink.recorder.received, ElementsAre(&frame));
    ASSERT_EQ(setup.irSink.recorder.received.size(), 1u);
    // This reference is to the output's own buffer object, which stays the same object through all
    // later updates. The checks further down read new addresses, identities and pixels through it
    // without fetching it again.
    auto const& ir = dynamic_cast<Buffer const&>(*setup.irSink.recorder.received[0]);
    // Equal addresses prove that the output is a view of the frame's memory and that no pixels
    // were copied.
    EXPECT_EQ(ir.getData(), reinterpret_cast<std::uint8_t const*>(frame.getPixeldata()->getPixeldata()));
    EXPECT_EQ(ir.pixelType, PixelType::u16c1);
    EXPECT_EQ(ir.getFrameId(), frame.getPixeldata()->getFrameId());
    EXPECT_EQ(bridgeRowsOf(ir), bridgeRowsOf(test::alphaIrPixels(8, 4, 1)));
    ASSERT_EQ(setup.visualSink.recorder.received.size(), 1u);
    auto const& visual = dynamic_cast<Buffer const&>(*setup.visualSink.recorder.received[0]);
    EXPECT_EQ(visual.getData(), frame.getFusionData()->getVisualPixeldata());
    EXPECT_EQ(visual.pixelType, PixelType::u8c3);
    EXPECT_EQ(visual.colorSpace, ColorSpaceType::ycbcrJfif);
    EXPECT_EQ(bridgeRowsOf(visual), bridgeRowsOf(test::alphaVisualPixels(8, 4, 1)));

    // The same frame again: the unchanged buffer goes out in place, nothing is attached.
    ASSERT_TRUE(isSuccess(setup.receive(frame)));
    // The constant list still holds the single entry from the first update, while the in-place
    // list gains one. An attached buffer goes out as a constant delivery and a reused one goes out
    // in place, so the two list sizes tell which happened.
    EXPECT_EQ(setup.irSink.recorder.received.size(), 1u);
    EXPECT_THAT(setup.irSink.recorder.receivedInline, ElementsAre(&ir));

    // The format stores new pixels under the same identity in a new block and frees the old one:
    // the output is attached again and never read from the freed block (ASan keeps freed blocks
    // out of reuse, so the block always moves there).
    std::uint8_t const* const oldMemory = ir.getData();
    CPUBuffer replacement = test::alphaIrPixels(8, 4, 2);
    // Keeping the old identity means that the memory address is the only sign of the change, so a
    // check of the identity alone would miss it.
    replacement.setFrameId(frame.getPixeldata()->getFrameId());
    ASSERT_FALSE(frame.getPixeldata()->setPixelData(replacement));
    ASSERT_EQ(frame.getPixeldata()->getFrameId(), ir.getFrameId());
    // The allocator may hand back the same address for the new block. If the block moved, the
    // buffer is attached again and the constant list grows from 1 to 2. If it did not move, the
    // list stays at 1 and the old view already shows the new pixels. The pixel comparison below
    // has to hold either way.
    bool const moved = reinterpret_cast<std::uint8_t const*>(frame.getPixeldata()->getPixeldata()) != oldMemory;
    ASSERT_TRUE(isSuccess(setup.receive(frame)));
    EXPECT_EQ(setup.irSink.recorder.received.size(), moved ? 2u : 1u);
    EXPECT_EQ(ir.getData(), reinterpret_cast<std::uint8_t const*>(frame.getPixeldata()->getPixeldata()));
    EXPECT_EQ(bridgeRowsOf(ir), bridgeRowsOf(replacement));

    // A new image under a new identity is attached again as well.
    ASSERT_FALSE(format->loadFffFast(test::alphaFff(8, 4, 3), toFrameIdNow(7)));
    ASSERT_TRUE(isSuccess(setup.receive(*format->getFrame())));
    EXPECT_EQ(ir.getFrameId(), format->getFrame()->getPixeldata()->getFrameId());
    EXPECT_EQ(bridgeRowsOf(ir), bridgeRowsOf(test::alphaIrPixels(8, 4, 3)));
    EXPECT_EQ(bridgeRowsOf(visual), bridgeRowsOf(test::alphaVisualPixels(8, 4, 3)));
}

TEST(FormatDemuxFilter, FailuresStopTheOutputsAfterThem) {
    std::unique_ptr<formats::Format> format = test::alphaFormat(test::alphaFff(4, 4, 1), toFrameIdNow(1));
    formats::Frame& frame = *format->getFrame();
    {
        DemuxSetup setup;
        CPUBuffer notAFrame(2, 2, PixelType::u8c1);
        FilterResult result;
        std::vector<test::LogLine> const lines = test::linesLoggedBy([&] { result = setup.receive(notAFrame); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        // A refused input is reported with the demultiplexer as the failing filter, and it is
        // refused before any output has been served.
        EXPECT_EQ(result.filter, setup.demux.get());
        EXPECT_EQ(setup.frameSink.deliveries(), 0u);
        EXPECT_FALSE(lines.empty());
    }
    {
        // No fusion data: the visual output fails, those before it have delivered, the one after is not served.
        DemuxSetup setup;
        OutputPin* late = setup.demux->addOutput("late", DeviceType::undefined, DataType::frameObject);
        BridgeSink lateSink;
        ASSERT_TRUE(late->connect(*lateSink.recorder.input));
        // The false argument leaves the fusion data out of the image, which is confirmed below
        // before the frame is sent.
        std::unique_ptr<formats::Format> infraredOnly =
            test::alphaFormat(test::alphaFff(4, 4, 1, false), toFrameIdNow(2));
        ASSERT_EQ(infraredOnly->getFrame()->getFusionData(), nullptr);
        FilterResult const result = setup.receive(*infraredOnly->getFrame());
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        // Unlike the refusal of an object that is not a frame, this failure names no filter.
        EXPECT_EQ(result.filter, nullptr);
        // The outputs run in the order Frame, IR, Visual, late. The first two have each delivered
        // once when Visual fails, and the failure ends the update before late is reached.
        EXPECT_EQ(setup.frameSink.deliveries(), 1u);
        EXPECT_EQ(setup.irSink.deliveries(), 1u);
        EXPECT_EQ(lateSink.deliveries(), 0u);
    }
    struct Case { DeviceType device; DataType type; errc expected; };
    // An fff output on the cpu and an infrared output without a device type both fail, but with
    // different codes. A frame output needs no device type. The zero value errc{} stands for
    // success in this table.
    for (Case const c : {Case{DeviceType::cpu, DataType::fff, errc::invalidParameter},
                         Case{DeviceType::undefined, DataType::ir, errc::executionFailed},
                         Case{DeviceType::undefined, DataType::frameObject, errc{}}}) {
        auto demux = test::make<FormatDemuxFilter>();
        BridgeSink sink;
        ASSERT_TRUE(demux->addOutput("out", c.device, c.type)->connect(*sink.recorder.input));
        // The second pass shows that a failed output is not left in a state that makes the next
        // update appear to succeed.
        for (int update = 0; update < 2; ++update) {
            FilterResult const result = demux->getInputPin()->receive(frame);
            if (c.expected == errc{}) {
                EXPECT_TRUE(isSuccess(result));
            } else {
                EXPECT_EQ(result.code, make_error_code(c.expected));
            }
        }
    }
    {
        // An unconnected output is skipped; the outputs after it are served.
        auto demux = test::make<FormatDemuxFilter>();
        // Adding the unconnected output first makes the test meaningful: the Frame output behind
        // it is served only if the missing connection is not treated as a failure.
        demux->addOutput("loose", DeviceType::cpu, DataType::ir);
        BridgeSink sink;
        ASSERT_TRUE(demux->addOutput("Frame", DeviceType::undefined, DataType::frameObject)->connect(*sink.recorder.input));
        EXPECT_TRUE(isSuccess(demux->getInputPin()->receive(frame)));
        EXPECT_EQ(sink.deliveries(), 1u);
        // Without any outputs there is nothing to do, and that counts as success.
        auto empty = test::make<FormatDemuxFilter>();
        EXPECT_TRUE(isSuccess(empty->getInputPin()->receive(frame)));
    }
}

// ---- multiplexer

// Calibration text that sets the object emissivity.
constexpr char kMuxEmissivityRow[] = ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.emissivity double 0.5\n";

BinaryDataObject muxBlob(std::vector<std::uint8_t> bytes, FrameId frameId) {
    BinaryDataObject object(std::move(bytes));
    // The identity is set explicitly because the multiplexer uses it to tell a repeated object
    // from a new one and gives it to the image it loads.
    object.setFrameId(frameId);
    return object;
}

BinaryDataObject muxCalibration(FrameId frameId) {
    std::string const text = kMuxEmissivityRow;
    // The string ends at the literal's terminator, so the blob holds the text with its line break
    // but without a trailing zero byte.
    return muxBlob(std::vector<std::uint8_t>(text.begin(), text.end()), frameId);
}

// Expected log lines begin with the full signature of updateImpl. Changing its namespace, return
// type or parameters changes that prefix, and this constant must then follow.
constexpr char kMuxSignature[] =
    "[virtual quarn::filterChain::FilterResult quarn::filterChain::FormatMuxFilter::updateImpl("
    "const quarn::filterChain::Object &, const quarn::filterChain::InputPin &)]: ";

// A set is complete when every input has received an object since the last delivery, and the frame
// goes out at that moment. With two inputs the delivery count runs 0 after fff, 1 after
// calibration, 1 after fff again, 2 after calibration again, and stays at 2 when a new fff object
// opens the third set.
TEST(FormatMuxFilter, DeliversEachCompleteSetOnceAndLoadsRepeatedObjectsOnce) {
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    FormatMuxFilter mux(*format);
    InputPin* fff = mux.addInput("input fff", DataType::fff);
    InputPin* calibration = mux.addInput("input calibration", DataType::calibration);
    BridgeSink sink;
    ASSERT_TRUE(mux.getOutputPin()->connect(*sink.recorder.input));
    // Three pins are the output and the two inputs. The inputs begin at index 1.
    EXPECT_EQ(mux.getNumPins(), 3);
    EXPECT_EQ(mux.getPin(1), fff);  // ascending data type
    EXPECT_EQ(mux.getPin(2), calibration);
    EXPECT_EQ(mux.getPin(static_cast<char const*>(nullptr)), nullptr);

    FrameId const firstId = toFrameIdNow(1);
    BinaryDataObject const first = muxBlob(test::alphaFff(6, 4, 1), firstId);
    BinaryDataObject const text = muxCalibration(toFrameIdNow(1));
    EXPECT_TRUE(isSuccess(fff->receive(first)));
    formats::Frame* frame = format->getFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getPixeldata()->getFrameId(), firstId);
    EXPECT_EQ(bridgeRowsOf(frame->getPixeldata()->getPixelData()), bridgeRowsOf(test::alphaIrPixels(6, 4, 1)));
    // The starting value must differ from 0.5, or the check after the calibration would pass even
    // if the text had been ignored.
    ASSERT_NE(frame->getBasicData()->getEmissivity(), 0.5);
    EXPECT_EQ(sink.deliveries(), 0u);
    EXPECT_TRUE(isSuccess(calibration->receive(text)));
    // The frame is delivered in place, and it is the format's own frame and not a copy.
    EXPECT_THAT(sink.recorder.receivedInline, ElementsAre(frame));
    EXPECT_DOUBLE_EQ(frame->getBasicData()->getEmissivity(), 0.5);
    // The calibrated frame has an identity of its own.
    FrameId const calibratedId = frame->getPixeldata()->getFrameId();
    ASSERT_NE(calibratedId, firstId);

    // The same fff object again is not loaded (the frame keeps the calibrated identity) but
    // counts; the set waits for calibration.
    EXPECT_TRUE(isSuccess(fff->receive(first)));
    // Loading the image again would have put firstId back, so the unchanged calibrated identity
    // proves that the load was skipped.
    EXPECT_EQ(frame->getPixeldata()->getFrameId(), calibratedId);
    EXPECT_EQ(sink.deliveries(), 1u);
    EXPECT_TRUE(isSuccess(calibration->receive(text)));
    EXPECT_EQ(sink.deliveries(), 2u);

    // A new fff object is loaded.
    FrameId const secondId = toFrameIdNow(2);
    EXPECT_TRUE(isSuccess(fff->receive(muxBlob(test::alphaFff(6, 4, 2), secondId))));
    // The frame is fetched from the format again, so the check does not rely on a load keeping the
    // earlier frame object.
    EXPECT_EQ(format->getFrame()->getPixeldata()->getFrameId(), secondId);
    EXPECT_EQ(bridgeRowsOf(format->getFrame()->getPixeldata()->getPixelData()),
              bridgeRowsOf(test::alphaIrPixels(6, 4, 2)));
    EXPECT_EQ(sink.deliveries(), 2u);

    // A second input of a data type replaces the first.
    InputPin* again = mux.addInput("input fff 2", DataType::fff);
    EXPECT_EQ(mux.getNumPins(), 3);
    EXPECT_EQ(mux.getPin("input fff"), nullptr);
    EXPECT_EQ(mux.getPin("input fff 2"), again);
}

// A back buffer's blob slot carries the identity of the blob it holds: a multiplexer behind it
// loads each frame with that frame's index and time stamp, not with the slot's (frame index 0
// and the time the slot was made, which would be stamped as the image's creation time).
TEST(BackBufferFilter, AMultiplexerBehindItLoadsEachBlobWithItsOwnIdentity) {
    std::unique_ptr<Filter, FilterRelease> backBuffer{BackBufferFilter::create()};
    backBuffer->setParameter(Parameter("streamType", 1u));
    auto* input = dynamic_cast<InputPin*>(backBuffer->getPin("input"));
    input->setDataType(DataType::fff);
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    FormatMuxFilter mux(*format);
    InputPin* fff = mux.addInput("input fff", DataType::fff);
    BridgeSink sink;
    ASSERT_TRUE(mux.getOutputPin()->connect(*sink.recorder.input));
    ASSERT_TRUE(dynamic_cast<OutputPin*>(backBuffer->getPin("output"))->connect(*fff));

    std::vector<FrameId> ids;
    for (int seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        // The identity is stored before the update is judged, so ids[seed - 1] belongs to this
        // seed even in the first round, which leaves the loop body early.
        ids.push_back(toFrameIdNow(static_cast<std::uint64_t>(seed)));
        FilterResult const result = input->receive(muxBlob(test::alphaFff(6, 4, seed), ids.back()));
        if (seed == 1) {
            // The first update hands on an unwritten slot: zero bytes the multiplexer refuses.
            EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
            continue;
        }
        ASSERT_TRUE(isSuccess(result));
        formats::Frame* frame = format->getFrame();
        ASSERT_NE(frame, nullptr);
        // The back buffer runs one update behind. Seed 2 brings out the blob of seed 1 with
        // ids[0], and seed 3 brings out the blob of seed 2 with ids[1]. Both the identity and the
        // pixels must come from that earlier blob.
        EXPECT_EQ(frame->getPixeldata()->getFrameId(), ids[static_cast<std::size_t>(seed - 2)]);
        EXPECT_EQ(bridgeRowsOf(frame->getPixeldata()->getPixelData()),
                  bridgeRowsOf(test::alphaIrPixels(6, 4, seed - 1)));
    }
    // Three updates give two deliveries, because the refused first slot never reaches the sink.
    EXPECT_EQ(sink.deliveries(), 2u);
}

TEST(FormatMuxFilter, RefusalsAreResultsAndLeaveTheInputToBeTriedAgain) {
    std::vector<test::LogLine> lines;
    // Built without a format, this multiplexer accepts an input pin, and the missing target shows
    // up as a failed result only when an object arrives.
    FormatMuxFilter orphan;
    InputPin* orphanInput = orphan.addInput("in", DataType::fff);
    lines = test::linesLoggedBy([&] {
        EXPECT_EQ(orphanInput->receive(muxBlob({1}, toFrameIdNow(1))).code, make_error_code(errc::invalidParameter));
    });
    EXPECT_THAT(lines, Contains(test::error(std::string(kMuxSignature) + "No target Format")));

    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    FormatMuxFilter mux(*format);
    InputPin* fff = mux.addInput("in", DataType::fff);
    BridgeSink sink;
    ASSERT_TRUE(mux.getOutputPin()->connect(*sink.recorder.input));
    // A pixel buffer is an object of the wrong kind for an fff input, which expects binary data.
    CPUBuffer notBinary(2, 2, PixelType::u8c1);
    lines = test::linesLoggedBy([&] { EXPECT_EQ(fff->receive(notBinary).code, make_error_code(errc::executionFailed)); });
    EXPECT_THAT(lines, Contains(test::error(std::string(kMuxSignature) + "Invalid FFF data")));
    // The target had no frame: an empty 1 x 1 one was made for it.
    ASSERT_NE(format->getFrame(), nullptr);
    EXPECT_EQ(format->getFrame()->getPixeldata()->width(), 1);

    // Bytes the format refuses, by an error code or by throwing, are a failed result; good bytes
    // under the same identity are then loaded, since the refused object was not recorded.
    FrameId const frameId = toFrameIdNow(5);
    // One bad input is three arbitrary bytes, the other a real image that has lost its last 20
    // bytes. Both are sent under the identity that the good image uses afterwards.
    std::vector<std::uint8_t> truncated = test::alphaFff(4, 2, 1);
    truncated.resize(truncated.size() - 20);
    for (std::vector<std::uint8_t> const& bad : {std::vector<std::uint8_t>{'n', 'o', 't'}, truncated}) {
        FilterResult refused;
        lines = test::linesLoggedBy([&] { refused = fff->receive(muxBlob(bad, frameId)); });
        EXPECT_FALSE(isSuccess(refused));
        EXPECT_EQ(refused.filter, &mux);
        ASSERT_FALSE(lines.empty());
        // The refusal's own line must come first in the log. Only its fixed beginning is compared,
        // because the two inputs need not fail with the same message.
        EXPECT_THAT(lines[0].message, HasSubstr("Load FFF failed: ")) << refused.code.message();
    }
    // If a refused object had been recorded as loaded, this one would be skipped as a repeat and
    // the width would not become 4. The count of 1 below also shows that neither refusal delivered
    // anything.
    EXPECT_TRUE(isSuccess(fff->receive(muxBlob(test::alphaFff(4, 2, 1), frameId))));
    EXPECT_EQ(format->getFrame()->getPixeldata()->width(), 4);
    EXPECT_EQ(sink.deliveries(), 1u);

    // This pin names the multiplexer as its filter but was never added through addInput, so an
    // object received on it is rejected.
    InputPin stranger("stranger", &mux, {}, {}, {});
    EXPECT_EQ(stranger.receive(muxBlob({7}, frameId)).code, make_error_code(errc::invalidInputPin));
}

// A format with a frame that refuses every fff image and calibration text by an error code.
class RefusingFormat : public test::FakeFormat {
public:
    // The format starts with a frame, so an update goes on to the load or parse call that refuses,
    // without a frame having to be made first.
    RefusingFormat() { frame = &fakeFrame; }
    std::error_code loadFffFast(span<std::uint8_t const>, FrameId) override {
        return formats::make_error_code(formats::errc::invalidFileFormat);
    }
    std::error_code parseCalibrationData(span<std::uint8_t const>) override {
        return formats::make_error_code(formats::errc::invalidPixelData);
    }
    test::FakeFrame fakeFrame;
};

TEST(FormatMuxFilter, RefusedPixelsAndCalibrationAreFilterFailuresWhileARefusedFffLoadIsLoggedByItsLineAlone) {
    std::unique_ptr<formats::Format> alpha = test::alphaFormat(test::alphaFff(4, 4, 1), toFrameIdNow(1));
    RefusingFormat refusing;
    FormatMuxFilter pixelMux(*alpha);
    FormatMuxFilter byteMux(refusing);
    // The size matches the 4 x 4 image, which leaves the pixel type as the reason for the refusal.
    CPUBuffer wrongType(4, 4, PixelType::u8c1);  // neither infrared nor visual pixels
    wrongType.setFrameId(toFrameIdNow(2));
    BinaryDataObject const bytes = muxBlob({1, 2, 3}, toFrameIdNow(3));

    struct Case {
        FormatMuxFilter* mux;
        DataType type;
        Object const* object;
        char const* line;    // the refusal's own line, before the code's message
        bool filterFailure;  // also logged as a failure of the multiplexer
    };
    Case const cases[] = {
        {&pixelMux, DataType::ir, &wrongType, "Set IR data failed: ", true},
        {&pixelMux, DataType::visual, &wrongType, "Set visual data failed: ", true},
        {&byteMux, DataType::calibration, &bytes, "Parse calibration data failed: ", true},
        {&byteMux, DataType::fff, &bytes, "Load FFF failed: ", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        // Two cases share each multiplexer, so by the second case it has two inputs. That does not
        // disturb the test, because the refusal comes before a complete set would matter.
        InputPin* input = c.mux->addInput("in", c.type);
        FilterResult result;
        std::vector<test::LogLine> const lines = test::linesLoggedBy([&] { result = input->receive(*c.object); });
        ASSERT_FALSE(isSuccess(result));
        EXPECT_EQ(result.filter, c.mux);
        // Both expected lines end in the message of the returned code, so they are built from the
        // result and not from fixed text.
        std::string const message = result.code.message();
        EXPECT_THAT(lines, Contains(test::error(std::string(kMuxSignature) + c.line + message)));
        // Three of the refusals are logged twice, once by their own line and once as a general
        // filter failure. The fff refusal must lack the second line, although its result still
        // names the multiplexer.
        test::LogLine const failure = test::error("Filter \"FormatMuxFilter\" failed: " + message);
        if (c.filterFailure) {
            EXPECT_THAT(lines, Contains(failure));
        } else {
            EXPECT_THAT(lines, ::testing::Not(Contains(failure)));
        }
    }
}

// A format whose fff loading succeeds but leaves it without a frame.
class FrameDroppingFormat : public test::FakeFormat {
public:
    FrameDroppingFormat() { frame = &fakeFrame; }
    std::error_code loadFffFast(span<std::uint8_t const>, FrameId) override {
        // Clearing the pointer while returning an empty error code means that the code alone
        // cannot reveal the problem. The multiplexer has to look at the frame again after the
        // load.
        frame = nullptr;
        return {};
    }
    test::FakeFrame fakeFrame;
};

TEST(FormatMuxFilter, AnUnreadableBufferOrALoadThatLeavesNoFrameFailsWithoutAnException) {
    std::unique_ptr<formats::Format> alpha = test::alphaFormat(test::alphaFff(4, 3, 1), toFrameIdNow(1));
    FrameDroppingFormat dropping;
    FormatMuxFilter pixelMux(*alpha);
    FormatMuxFilter byteMux(dropping);
    // Size and pixel type are right for the 4 x 3 infrared image, with a stride of 8 for four
    // pixels of two bytes. What fails is reading the pixels, not an earlier check of their form.
    test::InertBuffer unreadable(4, 3, 8, PixelType::u16c1);
    unreadable.setFrameId(toFrameIdNow(2));
    BinaryDataObject const bytes = muxBlob({1, 2, 3}, toFrameIdNow(3));
    struct Case {
        char const* name;
        FormatMuxFilter* mux;
        DataType type;
        Object const* object;
    };
    Case const cases[] = {
        {"infrared buffer that cannot be read", &pixelMux, DataType::ir, &unreadable},
        {"fff load that leaves no frame", &byteMux, DataType::fff, &bytes},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        InputPin* input = c.mux->addInput("in", c.type);
        // Each case has a multiplexer of its own, so each output is connected once and the sink
        // counts the deliveries of that case alone.
        BridgeSink sink;
        ASSERT_TRUE(c.mux->getOutputPin()->connect(*sink.recorder.input));
        FilterResult result;
        EXPECT_NO_THROW(result = input->receive(*c.object));
        EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
        EXPECT_EQ(result.filter, c.mux);
        EXPECT_EQ(sink.deliveries(), 0u);
    }
}

TEST(FormatMuxFilter, OverwriteTimestampGivesFffAndInfraredInputsTheWallClockTimeOfTheirStamp) {
    std::unique_ptr<formats::Format> format = test::alphaFormat(test::alphaFff(4, 4, 1), toFrameIdNow(1));
    FormatMuxFilter mux(*format);
    mux.setParameter(Parameter("overwriteTimestamp", true));
    EXPECT_TRUE(mux.getOverwriteTimestamp());
    InputPin* fff = mux.addInput("fff", DataType::fff);
    InputPin* ir = mux.addInput("ir", DataType::ir);
    InputPin* visual = mux.addInput("visual", DataType::visual);
    BridgeSink sink;
    ASSERT_TRUE(mux.getOutputPin()->connect(*sink.recorder.input));

    // The object is stamped `age` before now; its creation time then stands within the wall-clock
    // span of stamping and receiving, moved back by that age.
    std::uint64_t index = 1;
    auto const expectStampedAgo = [&](std::chrono::seconds age, Object& object, InputPin& input) {
        auto const before = std::chrono::system_clock::now();
        // The raised index gives the object a new identity, so it is loaded and not skipped as a
        // repeat. The age is taken off the stamp, not off the time of the call.
        object.setFrameId(FrameId{FrameId::Clock::now() - age, ++index});
        ASSERT_TRUE(isSuccess(input.receive(object)));
        auto const after = std::chrono::system_clock::now();
        formats::BasicData const& basic = *format->getFrame()->getBasicData();
        auto const created = basic.getImageCreationTimePoint();
        // For an age of 30 s and a call lasting 5 ms, the creation time must lie between 30.001 s
        // before the start and 29.994 s before it. The extra millisecond at both ends leaves room
        // for rounding to microseconds and for clocks that are read at slightly different moments.
        EXPECT_GE(created, std::chrono::time_point_cast<std::chrono::microseconds>(before - age - std::chrono::milliseconds(1)));
        EXPECT_LE(created, std::chrono::time_point_cast<std::chrono::microseconds>(after - age + std::chrono::milliseconds(1)));
        // The time zone offset is replaced together with the time, so the pair describes the local
        // time of this machine.
        EXPECT_EQ(basic.getImageCreationTimeZoneOffset(), quarn::optional<std::chrono::minutes>(timezone::getCurrentTimezoneOffset()));
    };

    // The identity can stay empty here because expectStampedAgo sets one before the blob is sent.
    BinaryDataObject image = muxBlob(test::alphaFff(4, 4, 2), {});
    expectStampedAgo(std::chrono::seconds(30), image, *fff);
    CPUBuffer irPixels = test::alphaIrPixels(4, 4, 3);
    // An age of 90 s, unlike the 30 s before, makes sure that a creation time left over from the
    // fff image falls outside the allowed span.
    expectStampedAgo(std::chrono::seconds(90), irPixels, *ir);
    EXPECT_EQ(bridgeRowsOf(format->getFrame()->getPixeldata()->getPixelData()), bridgeRowsOf(irPixels));

    // A visual input leaves the creation time alone.
    auto const stamped = format->getFrame()->getBasicData()->getImageCreationTimePoint();
    CPUBuffer visualPixels = test::alphaVisualPixels(4, 4, 4);
    // A stamp 300 s old lies well before the stored time, so using it by mistake would visibly
    // move the creation time.
    visualPixels.setFrameId(FrameId{FrameId::Clock::now() - std::chrono::seconds(300), ++index});
    FilterResult const visualResult = visual->receive(visualPixels);
    ASSERT_TRUE(isSuccess(visualResult)) << visualResult.code.message();
    EXPECT_EQ(format->getFrame()->getBasicData()->getImageCreationTimePoint(), stamped);
    EXPECT_EQ(bridgeRowsOf(format->getFrame()->getFusionData()->getVisualData()), bridgeRowsOf(visualPixels));
}

// ---- frame grabber

struct GrabberSetup {
    GrabberSetup() {
        grabber->setInline(true);  // in-place deliveries reach its in-place update
        // Casting to a reference throws if the pin is missing or of the wrong kind, so a renamed
        // pin stops the test here and not through a null pointer later. The two input helpers work
        // the same way.
        EXPECT_TRUE(dynamic_cast<OutputPin&>(*grabber->getPin("output Buffer")).connect(*bufferSink.recorder.input));
        EXPECT_TRUE(dynamic_cast<OutputPin&>(*grabber->getPin("output Format")).connect(*frameSink.input));
    }
    InputPin& bufferIn() { return dynamic_cast<InputPin&>(*grabber->getPin("input Buffer")); }
    InputPin& frameIn() { return dynamic_cast<InputPin&>(*grabber->getPin("input Format")); }

    std::unique_ptr<FormatFramegrabberFilter, FilterRelease> grabber = test::make<FormatFramegrabberFilter>();
    BridgeSink bufferSink;
    FramePixelsAtDelivery frameSink;
};

TEST(FormatFramegrabberFilter, ParametersOfItsFixedTable) {
    auto grabber = test::make<FormatFramegrabberFilter>();
    EXPECT_EQ(grabber->getParameterCount(), 5);
    EXPECT_TRUE(grabber->getParameter("isBlocking").getAsBoolean());
    EXPECT_EQ(grabber->getParameter("numBuffers").getAsInteger(), 2);
    // With five parameters the valid indices are 0 to 4, so 5 and -1 are the nearest values
    // outside. An unknown name raises a different exception type than a bad index.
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
    // The flag is cleared first so that the later isDirty check can be credited to the change of
    // format type.
    grabber->setDirty(false);
    grabber->setParameter(Parameter("formatType", 2u));
    EXPECT_EQ(grabber->getFormatType(), DataType::ir);
    EXPECT_TRUE(grabber->isDirty());
    // One setting changes the device type of both buffer pins, which keeps the incoming and
    // outgoing side alike.
    grabber->setParameter(Parameter("streamType", 2));
    EXPECT_EQ(grabber->getPin("input Buffer")->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::gpuOpengl));
    EXPECT_EQ(grabber->getPin("output Buffer")->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::gpuOpengl));
}

TEST(FormatFramegrabberFilter, BufferToFrameDownloadsStraightOnlyForTheFramesOwnPixelTypeAndSize) {
    GrabberSetup setup;
    std::unique_ptr<formats::Format> format = test::alphaFormat(test::alphaFff(4, 3, 1), toFrameIdNow(1));
    formats::Frame& frame = *format->getFrame();
    CPUBuffer pixels = test::alphaIrPixels(4, 3, 9);
    pixels.setFrameId(toFrameIdNow(1));
    // A round takes two steps: the buffer is received and held, and the copy runs when the frame
    // arrives.
    EXPECT_TRUE(isSuccess(setup.bufferIn().receive(pixels)));  // waits for a frame
    EXPECT_EQ(setup.frameIn().receiveInline(frame).code, make_error_code(errc::invalidParameter));  // no format type

    setup.grabber->setFormatType(DataType::ir);
    setup.grabber->setIsBlocking(false);
    // The address is remembered to show later that the pixels were written into the existing block
    // and that no new one was put in its place.
    std::uint16_t* const memory = frame.getPixeldata()->getPixeldata();
    // In this direction the frame is written to, so it must arrive in place. Received as a
    // constant object, it is refused.
    EXPECT_EQ(setup.frameIn().receive(frame).code, make_error_code(errc::invalidInput));  // a constant frame
    EXPECT_TRUE(isSuccess(setup.bufferIn().receive(pixels)));
    // Neither of the two failed rounds has delivered anything, and the buffer now waiting is not
    // passed on before its frame arrives.
    EXPECT_EQ(setup.bufferSink.deliveries(), 0u);
    ASSERT_TRUE(isSuccess(setup.frameIn().receiveInline(frame)));
    // Straight into the frame's memory, and complete when the frame went on, although asynchronous
    // transfers were asked for.
    EXPECT_EQ(frame.getPixeldata()->getPixeldata(), memory);
    EXPECT_THAT(setup.frameSink.seen, ElementsAre(bridgeRowsOf(pixels)));
    // The buffer came in as a constant object, so it also leaves through the constant path, as the
    // same object.
    EXPECT_THAT(setup.bufferSink.recorder.received, ElementsAre(&pixels));

    // The same buffer again copies nothing but delivers both: a change made to the frame stays.
    memory[0] = 7;
    EXPECT_TRUE(isSuccess(setup.bufferIn().receive(pixels)));
    ASSERT_TRUE(isSuccess(setup.frameIn().receiveInline(frame)));
    EXPECT_EQ(frame.getPixeldata()->getPixeldata()[0], 7);
    EXPECT_EQ(setup.bufferSink.deliveries(), 2u);
    EXPECT_EQ(setup.frameSink.seen.size(), 2u);

    // Another pixel type of the same size goes through setPixelData, which refuses it: nothing is
    // delivered, and the same buffer is tried again rather than passed off as copied.
    CPUBuffer bytes(4, 3, PixelType::u8c1);
    bytes.setFrameId(toFrameIdNow(2));
    // If the first failure had recorded the buffer as copied, the second attempt would skip the
    // copy and report success. Both attempts must fail with the code from the format's own error
    // set, under the name of the grabber.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_TRUE(isSuccess(setup.bufferIn().receive(bytes)));
        FilterResult const result = setup.frameIn().receiveInline(frame);
        EXPECT_EQ(result.code, make_error_code(formats::errc::invalidPixelFormat));
        EXPECT_EQ(result.filter, setup.grabber.get());
    }
    EXPECT_EQ(setup.bufferSink.deliveries(), 2u);
    // The mark from the previous round is still there, so the refused buffer did not touch the
    // frame's pixels.
    EXPECT_EQ(frame.getPixeldata()->getPixeldata()[0], 7);
}

// A buffer whose pixels cannot be read fails the copy as an execution failure, whether it goes
// straight into the frame's memory (its own size) or through a host copy (another size): no
// exception leaves the filter, and nothing is delivered.
TEST(FormatFramegrabberFilter, ABufferThatCannotBeReadFailsTheCopyWithoutAnException) {
    GrabberSetup setup;
    setup.grabber->setFormatType(DataType::ir);
    std::unique_ptr<formats::Format> format = test::alphaFormat(test::alphaFff(4, 3, 1), toFrameIdNow(1));
    formats::Frame& frame = *format->getFrame();
    for (int width : {4, 2}) {
        SCOPED_TRACE(width);
        // Width 4 matches the frame and takes the direct path, while width 2 goes through the host
        // copy. The stride is two bytes per pixel, so 8 and 4. Using the width as the index gives
        // the two buffers different identities.
        test::InertBuffer unreadable(width, 3, width * 2, PixelType::u16c1);
        unreadable.setFrameId(toFrameIdNow(static_cast<std::uint64_t>(width)));
        FilterResult result;
        // The update is called directly, without the pins. The cast selects the form that takes a
        // constant buffer as the source.
        EXPECT_NO_THROW(result = setup.grabber->update(static_cast<Buffer const&>(unreadable), frame));
        EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
        EXPECT_EQ(result.filter, setup.grabber.get());
    }
    EXPECT_EQ(setup.bufferSink.deliveries(), 0u);
    EXPECT_TRUE(setup.frameSink.seen.empty());
}

TEST(FormatFramegrabberFilter, FrameToBufferCopiesAgainWhenTheFrameChangesUnderTheSameBuffer) {
    GrabberSetup setup;
    // The roles are now reversed: the frame is the source and may be constant, while the buffer is
    // written and must arrive in place. Here the frame is sent first and the buffer then starts
    // the copy.
    setup.grabber->setCopyDirection(FormatFramegrabberFilter::CopyDirection::frameToBuffer);
    setup.grabber->setParameter(Parameter("formatType", 8u));
    setup.grabber->setIsBlocking(false);
    std::unique_ptr<formats::Format> format = test::alphaFormat(test::alphaFff(4, 2, 1), toFrameIdNow(1));
    // The target starts without size or pixel type, and the copy has to give it both.
    CPUBuffer target;
    EXPECT_EQ(setup.bufferIn().receive(target).code, make_error_code(errc::invalidInput));  // constant, but written
    EXPECT_TRUE(isSuccess(setup.frameIn().receive(*format->getFrame())));
    ASSERT_TRUE(isSuccess(setup.bufferIn().receiveInline(target)));
    EXPECT_EQ(target.pixelType, PixelType::u8c3);
    EXPECT_EQ(bridgeRowsOf(target), bridgeRowsOf(test::alphaVisualPixels(4, 2, 1)));  // waits for the copy
    EXPECT_THAT(setup.bufferSink.recorder.receivedInline, ElementsAre(&target));
    EXPECT_EQ(setup.frameSink.seen.size(), 1u);

    // Neither side changed: nothing is copied, so a mark made in the buffer stays.
    std::uint8_t const mark = static_cast<std::uint8_t>(target.getData()[0] + 1);
    target.getData()[0] = mark;
    EXPECT_TRUE(isSuccess(setup.frameIn().receive(*format->getFrame())));
    ASSERT_TRUE(isSuccess(setup.bufferIn().receiveInline(target)));
    EXPECT_EQ(target.getData(true)[0], mark);
    // Skipping the copy does not skip the delivery: the frame sink has now been served twice.
    EXPECT_EQ(setup.frameSink.seen.size(), 2u);

    // The format loads a new image while the same buffer comes back: the buffer is written again.
    ASSERT_FALSE(format->loadFffFast(test::alphaFff(4, 2, 2), toFrameIdNow(2)));
    EXPECT_TRUE(isSuccess(setup.frameIn().receive(*format->getFrame())));
    ASSERT_TRUE(isSuccess(setup.bufferIn().receiveInline(target)));
    EXPECT_EQ(bridgeRowsOf(target), bridgeRowsOf(test::alphaVisualPixels(4, 2, 2)));

    // A frame without visual pixels comes with the same unchanged buffer: it is refused rather
    // than passed on with the pixels of the frame before as its copy.
    test::FakeFrame withoutPixels;
    // The counts are taken just before the round, so the comparison at the end does not depend on
    // how many deliveries the earlier steps made.
    std::size_t const buffersBefore = setup.bufferSink.recorder.receivedInline.size();
    std::size_t const framesBefore = setup.frameSink.seen.size();
    // Receiving this frame succeeds because it is merely held. The missing pixels are noticed when
    // the buffer arrives and the copy is due.
    EXPECT_TRUE(isSuccess(setup.frameIn().receive(withoutPixels)));
    FilterResult const refused = setup.bufferIn().receiveInline(target);
    EXPECT_EQ(refused.code, make_error_code(errc::invalidInput));
    EXPECT_EQ(refused.filter, setup.grabber.get());
    // Neither output has delivered: the refusal holds back the frame as well as the buffer, so no
    // consumer sees one without the other.
    EXPECT_EQ(setup.bufferSink.recorder.receivedInline.size(), buffersBefore);
    EXPECT_EQ(setup.frameSink.seen.size(), framesBefore);
}

}  // namespace
}  // namespace quarn::filterChain
