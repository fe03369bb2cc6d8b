/*
 * Checks how a CameraSourcePolicy joins a live stream to a thermal image and to the colorizing
 * pipeline. PolicyTestStream stands in where a test needs a chosen format, source filter or
 * running state, while the emulated camera supplies the camera information. The first two tests
 * take real emulator frames, one through a running stream and one replayed by hand into the
 * policy's mux. The others examine what is settled without any frame: refusals, camera name,
 * preferred device, and which filters and pins are linked. Format and running state must be set on
 * a stream before a policy or colorizer is built on it, because construction already reads them.
 */
#include "core/live/streaming/CameraSourcePolicy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/filters/FormatDemuxFilter.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/live/Errors.h"
#include "core/live/emulated/EmulatedCamera.h"
#include "core/live/remote/RemoteControl.h"
#include "core/live/streaming/CameraSourceFilter.h"
#include "core/live/streaming/Stream.h"
#include "quarn/tools/Point.h"
#include "quarn/tools/optional"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/live/support/LiveFrameOracles.h"
#include "tests/core/live/support/LiveFrames.h"
#include "tests/core/live/support/TestEngine.h"
#include "tests/support/Eventually.h"

namespace quarn::live::streaming {
namespace {

using filterChain::DeviceType;

// The refusal test gives this same identity to a TestEngine, so its camera differs from the
// emulated one in the engine and not in the identity.
Identity emulatorPolicyIdentity() {
    Identity identity;
    identity.communicationInterface = CommunicationInterface::emulator;
    identity.deviceId = "C++ EmulatorId: 3";
    return identity;
}

// A stream of a chosen format over the emulated camera (for its camera information), with or
// without a source filter, recording the device type it is told to prefer.
class PolicyTestStream : public Stream {
public:
    // The format gets a 320 x 240 thermal size, so a stream is refused for its size only when a
    // test clears that field. The camera is kept by reference and has to outlive the stream.
    PolicyTestStream(CameraEngine const& camera, StreamingType type, bool withSource = true,
                     filterChain::DataType sourceType = filterChain::DataType::fff)
        : camera_(camera), withSource_(withSource), filter_(sourceType) {
        format_.type = type;
        format_.thermal = Resolution{320, 240};
    }

    StreamFormat getFormat() const override { return format_; }
    // The filter exists in either case; withSource only decides whether callers see it or get
    // null. The pointer refers to a member, so it is valid no longer than the stream.
    filterChain::Filter const* getSourceFilter() const override { return withSource_ ? &filter_ : nullptr; }
    void stop() override { streaming = false; }
    bool isStreaming() const override { return streaming; }
    void setPreferredDeviceType(DeviceType device) override { preferred = device; }
    // Hands a frame to the source filter as the stream's thread would.
    void insertFrame(span<std::uint8_t const> frame) { filter_.insertFrame(frame); }
    double getFrameRate() const override { return 30; }
    double getMinFrameRate() const override { return 1; }
    double getMaxFrameRate() const override { return 60; }
    CameraEngine const& getCamera() const override { return camera_; }

    // Public so that a test can replace the format, or part of it, before it builds a policy.
    StreamFormat format_;
    // Set directly by the tests: no method here turns it on, and stop() turns it off.
    bool streaming = false;
    // Stays empty until setPreferredDeviceType() is called, which lets a test tell "never told"
    // from any device.
    optional<DeviceType> preferred;

protected:
    // Reports success and drops both callbacks. No frame arrives by itself; a test has to push one
    // through insertFrame().
    std::error_code startImpl(OnImageReceived const&, OnError const&) override { return {}; }
    void setFrameRateImpl(double) override {}

private:
    CameraEngine const& camera_;
    bool withSource_;
    CameraSourceFilter filter_;
};

TEST(CameraSourcePolicy, ColorsEveryLiveFrameOfTheEmulatorIntoABgraPicture) {
    EmulatedCamera camera(emulatorPolicyIdentity());
    ASSERT_FALSE(camera.connect({}, {}));
    Stream& stream = *camera.getStreams().front();
    // Built while the stream is still idle: a stream that already runs is not told the device, as
    // the table of cases in a later test checks.
    image::DynamicColorizer colorizer(image::makeDynamicSourcePolicy<CameraSourcePolicy>(stream), DeviceType::cpu);
    EXPECT_TRUE(colorizer.colorizeFilter->isAutoScale());

    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<int> rendered{0};
    ASSERT_FALSE(stream.start(
        [&] {
            // Rendering happens inside the image callback and before the lock is taken, so the
            // mutex covers only the recording of the outcome.
            filterChain::Buffer const* picture = colorizer.render(false);
            std::scoped_lock const lock(mutex);
            if (picture == nullptr) {
                // Null has to be ruled out first, since the next branch reads through the pointer.
                // That branch also tests the pixel type but reports just the size, so a message of
                // "320 x 240" means the pixel type was wrong.
                failures.push_back("no picture");
            } else if (picture->width != 320 || picture->height != 240 ||
                       picture->pixelType != filterChain::PixelType::u8c4) {
                failures.push_back("picture of " + std::to_string(picture->width) + " x " +
                                   std::to_string(picture->height));
            }
            // Counted for bad pictures too, so that a wrong picture ends the wait normally and is
            // reported by its message instead of by a timeout. Atomic because the wait below reads
            // it without the lock.
            ++rendered;
        },
        [](std::error_code) {}));
    // An EXPECT and not an ASSERT: after a timeout the test must still reach stop(), as the
    // callback refers to locals of this function.
    EXPECT_TRUE(quarn::testing::eventually([&] { return rendered >= 10; }));
    stream.stop();
    std::scoped_lock const lock(mutex);
    // front() is evaluated only when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST(CameraSourcePolicy, FillsTheThermalImageWithTheTemperaturesOfTheOlderLibrary) {
    EmulatedCamera camera(emulatorPolicyIdentity());
    ASSERT_FALSE(camera.connect({}, {}));
    Stream& emulated = *camera.getStreams().front();

    // Copies of the emulator's frames, taken on the frame thread while the sink holds them.
    constexpr std::size_t kPolicyFrames = 20;
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> frames;
    {
        // The inner scope ends the rig before the frames are read further down, where no lock is
        // taken.
        live::livetest::LiveFrameRig rig(emulated);
        rig.sink.onFrame = [&](span<std::uint8_t const> bytes, filterChain::FrameId) {
            std::scoped_lock const lock(mutex);
            // Later frames are dropped, so the list never grows past 20 entries however long the
            // rig runs.
            if (frames.size() < kPolicyFrames) frames.emplace_back(bytes.begin(), bytes.end());
        };
        ASSERT_FALSE(rig.start());
        ASSERT_TRUE(quarn::testing::eventually([&] { return rig.sink.count() >= kPolicyFrames; }));
    }

    // The same frames through the policy's mux, one pipeline run each, in a stream of the
    // emulator's format whose source filter the test feeds.
    PolicyTestStream stream(camera, emulated.getFormat().type);
    // Takes over the whole format, thermal size included, and does so before the policy is built,
    // whose constructor checks it.
    stream.format_ = emulated.getFormat();
    CameraSourcePolicy policy(stream);
    filterChain::GenericPipeline pipeline{"policy frames"};
    auto& mux = policy.setupMuxFilter(pipeline, DeviceType::cpu);
    filterChain::test::RecordingFilter muxed("muxed frames");
    pipeline.addFilter(&muxed);
    pipeline.connect(mux.getOutputPin(), muxed.input);
    // Corners, the centre and a few pixels of the first rows.
    Point const pixels[] = {{0, 0}, {160, 120}, {319, 239}, {77, 4}, {200, 12}, {5, 19}};
    // The first frame fills the empty image; the second is read under the record it left.
    for (std::size_t const index : {kPolicyFrames / 2, kPolicyFrames - 1}) {
        SCOPED_TRACE(::testing::Message() << "frame " << index);
        // The index is 10 in the first round and 19 in the second. The frame must be in the source
        // filter before updateFromSource() runs the pipeline, so that each run reads the frame it
        // is compared with.
        stream.insertFrame(frames[index]);
        filterChain::FilterResult const delivered = pipeline.updateFromSource();
        ASSERT_TRUE(filterChain::isSuccess(delivered)) << delivered.code.message();
        // Opens the same bytes a second time, independently of the pipeline, to get the expected
        // temperatures.
        live::livetest::OpenedLiveFrame older(frames[index]);
        ASSERT_EQ(older.status(), ERR_OK);
        for (Point const pixel : pixels) {
            SCOPED_TRACE(::testing::Message() << "pixel " << pixel.x << ", " << pixel.y);
            double const expected = older.kelvin(pixel.x, pixel.y);
            double const kelvin = policy.getImage().getValueAt(pixel).asKelvin().value;
            // Without this floor, two readings of zero would agree and pass the next check.
            EXPECT_GT(kelvin, 200.0);
            // The tolerance is relative: at 300 K it allows a difference of 3e-7 K.
            EXPECT_LE(std::abs(kelvin - expected), 1e-9 * expected) << kelvin << " vs " << expected;
        }
    }
}

TEST(CameraSourcePolicy, RefusesStreamsItCannotColor) {
    EmulatedCamera camera(emulatorPolicyIdentity());
    PolicyTestStream colorized(camera, StreamingType::colorized);
    try {
        CameraSourcePolicy policy(colorized);
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "Stream format is incompatible with ThermalImage");
    }
    // The same type is accepted in other tests, so here only the emptied thermal size can be the
    // cause of the refusal.
    PolicyTestStream noThermal(camera, StreamingType::fffFusion);
    noThermal.format_.thermal = {};
    // The braces matter: with parentheses the statement would declare a new variable named
    // noThermal instead of building a policy from the stream.
    EXPECT_THROW(CameraSourcePolicy{noThermal}, std::invalid_argument);

    PolicyTestStream sourceless(camera, StreamingType::fffFusion, false);
    try {
        // Policy and colorizer are built in one expression, so the test does not fix which of them
        // throws for the null source filter.
        image::DynamicColorizer colorizer(image::makeDynamicSourcePolicy<CameraSourcePolicy>(sourceless),
                                          DeviceType::cpu);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Unable to create stream source filter");
    }

    // Simple frames take the camera's name from its remote control: a camera without one is
    // refused with the code of a setting it does not offer, instead of being called through null.
    testing::TestEngine withoutRemote(emulatorPolicyIdentity(), testing::makeEventLog(), "engine");
    PolicyTestStream simple(withoutRemote, StreamingType::fffSimple);
    try {
        CameraSourcePolicy policy(simple);
        ADD_FAILURE() << "no exception";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), remote::make_error_code(remote::errc::propertyNotSupported));
    }
}

TEST(CameraSourcePolicy, TakesTheCameraNameForSimpleFramesAndKeepsARunningStreamsDevice) {
    EmulatedCamera camera(emulatorPolicyIdentity());
    ASSERT_FALSE(camera.connect({}, {}));
    PolicyTestStream simple(camera, StreamingType::fffSimple);
    // No frame is run in this test, so the camera information read next must have been filled in
    // by the constructor.
    CameraSourcePolicy const policy(simple);
    auto const information = policy.getImage().getCameraInformation();
    ASSERT_TRUE(information.has_value());
    EXPECT_EQ(information->modelName, "Simple Emulator");
    EXPECT_EQ(information->serialNumber,
              camera.getRemoteControl()->cameraInformation().getSync().value().serialNumber);

    PolicyTestStream fusion(camera, StreamingType::fffFusion);
    CameraSourcePolicy const fusionPolicy(fusion);
    auto const fusionInformation = fusionPolicy.getImage().getCameraInformation();
    // Fusion frames must not get the name that simple frames take; having no information yet is
    // accepted as well.
    EXPECT_TRUE(!fusionInformation.has_value() || fusionInformation->modelName != "Simple Emulator");

    struct Case {
        char const* name;
        bool streaming;
        optional<DeviceType> expected;
    };
    // An idle stream is told the colorizer's device. A running one must not be told anything, so
    // its expected value is the empty optional.
    Case const cases[] = {{"idle", false, DeviceType::cpu}, {"streaming", true, optional<DeviceType>()}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyTestStream stream(camera, StreamingType::fffFusion);
        // Must come before the colorizer, whose construction decides whether to pass the device
        // on.
        stream.streaming = c.streaming;
        image::DynamicColorizer colorizer(image::makeDynamicSourcePolicy<CameraSourcePolicy>(stream), DeviceType::cpu);
        EXPECT_EQ(stream.preferred, c.expected);
    }
}

TEST(CameraSourcePolicy, PutsAConversionInFrontOfVisualInputsOrRefusesWithoutOne) {
    EmulatedCamera camera(emulatorPolicyIdentity());
    // The format is one the constructor accepts; only the data type of the source filter differs
    // from the other fusion streams.
    PolicyTestStream visual(camera, StreamingType::fffFusion, true, filterChain::DataType::visual);
    CameraSourcePolicy policy(visual);
    filterChain::OutputPin const* output = &*visual.getSourceFilter()->getOutputPins().begin();
    // The mux names an input after the output that feeds it: an output called "X" is looked up as
    // "input X".
    std::string const muxInput = std::string("input ") + output->getName();
    {
        filterChain::GenericPipeline pipeline{"policy"};
        auto& mux = policy.setupMuxFilter(pipeline, DeviceType::cpu);
        auto const* input = mux.getPin(muxInput.c_str());
        ASSERT_NE(input, nullptr);
        ASSERT_NE(input->getConnected(), nullptr);
        // The chain is followed backwards from the mux input. Were the source linked directly to
        // the mux, the cast would give null and the next line would stop the test.
        auto const* conversion = dynamic_cast<filterChain::ConversionFilter const*>(input->getConnected()->getFilter());
        ASSERT_NE(conversion, nullptr);
        EXPECT_EQ(conversion->getPipeline(), &pipeline);
        EXPECT_EQ(output->getConnected(), conversion->getInputPin());
    }
    // No conversion filter exists for CUDA here.
    filterChain::GenericPipeline pipeline{"policy"};
    try {
        policy.setupMuxFilter(pipeline, DeviceType::gpuCuda);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Unable to create conversion filter");
    }
}

// The demux outputs are added before the mux is linked to the demux: an IR input that accepts
// no device stops the connection at the "IR" output, with "Frame" in place and the mux not yet
// linked.
TEST(CameraSourcePolicy, AddsTheDemuxOutputsBeforeLinkingTheMux) {
    EmulatedCamera camera(emulatorPolicyIdentity());
    PolicyTestStream stream(camera, StreamingType::fffFusion);
    CameraSourcePolicy policy(stream);
    image::ColorizeFilter colorize(DeviceType::cpu);
    filterChain::GenericPipeline pipeline{"policy"};
    pipeline.addFilter(&colorize);
    // Done before connectTo(), so that the connection fails midway and leaves its partial result
    // in the pipeline to be inspected.
    colorize.getInputIrPin()->setDeviceTypes({});
    try {
        policy.connectTo(pipeline, colorize);
        ADD_FAILURE() << "no exception";
    } catch (std::logic_error const& error) {
        // std::invalid_argument is a std::logic_error too, so the text is what tells this failure
        // from a refused argument.
        EXPECT_STREQ(error.what(), "Empty device type range");
    }
    filterChain::FormatDemuxFilter* demux = nullptr;
    for (int index = 0; index < pipeline.getNumFilters(); ++index) {
        // The demux is made inside connectTo(), which threw, so the pipeline is searched for it by
        // type.
        if (auto* found = dynamic_cast<filterChain::FormatDemuxFilter*>(pipeline.getFilter(index))) demux = found;
    }
    ASSERT_NE(demux, nullptr);
    std::vector<std::string> outputs;
    for (filterChain::OutputPin const& pin : demux->getOutputPins()) outputs.emplace_back(pin.getName());
    // Exactly one output: "Frame" was added, and the failure came before "IR" joined it.
    EXPECT_EQ(outputs, std::vector<std::string>{"Frame"});
    EXPECT_EQ(demux->getPin("input")->getConnected(), nullptr);
}

// A colorize filter cleaned up and not made again has no input pins: connecting to it is
// refused as an argument without pins, before its gain control or the pipeline is touched.
TEST(CameraSourcePolicy, RefusesAColorizeFilterWithoutInputPins) {
    EmulatedCamera camera(emulatorPolicyIdentity());
    PolicyTestStream stream(camera, StreamingType::fffFusion);
    CameraSourcePolicy policy(stream);
    image::ColorizeFilter colorize(DeviceType::cpu);
    colorize.cleanupFilters();
    filterChain::GenericPipeline pipeline{"policy"};
    EXPECT_THROW(policy.connectTo(pipeline, colorize), std::invalid_argument);
    // The colorize filter was not added by the test, so a count of zero shows that connectTo()
    // added nothing before it threw.
    EXPECT_EQ(pipeline.getNumFilters(), 0);
}

}  // namespace
}  // namespace quarn::live::streaming
