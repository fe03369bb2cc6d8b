// The GL gain control against the CPU gain control on the same frames: the table, the scale
// image and the scale parameters equal frame by frame, while the IR image stays on the GPU.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/ParametersObject.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/filters/GLAgcFilter.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "tests/support/FrameFeeder.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {

// Gives the tests sight of two members the output pins cannot show: the host copy, whose frame id
// tells whether an image was read back again, and the internal CPU gain control, whose pins must
// keep their state.
struct GLAgcFilterTestAccess {
    // The host copy of the last IR frame read back.
    static CPUBuffer const& hostCopy(GLAgcFilter const& f) { return f.host_; }
    // The const of the outer filter does not reach through agc_, so the caller gets a mutable
    // reference. It is valid only while the outer filter keeps that object.
    static AgcFilter& internal(GLAgcFilter const& f) { return *f.agc_; }
};

namespace {

using test::DeliveredOutput;
using test::FrameFeeder;
using test::glBufferOf;
using test::matNear;
using test::readBack;

// A gain control with a frame feeder and sinks on its four outputs.
struct GlAgcRig {
    // Each sink is bound to its pin while the rig is constructed, so a rig has all four outputs in
    // use from the first frame on. Tests that need a scale output left open build their own sinks
    // instead.
    explicit GlAgcRig(AgcFilter& agc)
        : lut(*agc.getOutputLutPin(), {}),
          ir(*agc.getOutputIrPin(), {}),
          scale(*agc.getOutputScalePin(), {}),
          parameters(*agc.getOutputScaleParamsPin(), {}) {
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and
        // cannot be used in a constructor. A failed connection is reported, but the test goes on.
        EXPECT_TRUE(feeder.output().connect(*agc.getInputFramePin()));
    }
    // The frame goes in before the image, and a refused frame ends the run with its own result, so
    // the image is then never sent. The rig keeps no reference to the filter: pass the same one it
    // was constructed with.
    FilterResult run(AgcFilter& agc, formats::Frame const& frame, Buffer const& image) {
        FilterResult const framed = feeder.output().deliver(frame);
        if (!isSuccess(framed)) return framed;
        return agc.getInputPin()->receive(image);
    }

    FrameFeeder feeder;
    DeliveredOutput lut, ir, scale, parameters;
};

// A sloped scene with a hot disk that moves with the frame index.
cv::Mat movingHotObject(int frame) {
    // The background rises from 20000 to at most 20000 + 15 * 63 + 9 * 47 = 21368, well below the
    // disk's 29000. The disk's centre moves from (8, 10) at frame 0 to (44, 28) at frame 9, so
    // with radius 5 it stays whole within 64 x 48 for the ten frames used here.
    cv::Mat image(48, 64, CV_16UC1);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) image.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(20000 + 15 * x + 9 * y);
    }
    cv::circle(image, cv::Point(8 + 4 * frame, 10 + 2 * frame), 5, cv::Scalar(29000), cv::FILLED);
    return image;
}

::testing::AssertionResult sameTables(Object const* a, Object const* b) {
    // A dynamic_cast of a null pointer gives null, so a sink that has received nothing ends up as
    // "no table" and not as a crash.
    auto const* first = dynamic_cast<ColorLut const*>(a);
    auto const* second = dynamic_cast<ColorLut const*>(b);
    if (first == nullptr || second == nullptr) return ::testing::AssertionFailure() << "no table";
    auto const x = first->getConstLut();
    auto const y = second->getConstLut();
    // The sizes are compared first, which keeps memcmp within both tables. The comparison is by
    // bytes, without tolerance: one differing entry is a failure.
    if (x.size() != y.size() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) != 0) {
        return ::testing::AssertionFailure() << "tables differ";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameScaleParameters(Object const* a, Object const* b) {
    // Compares the two lists position by position, so the same parameters in another order count
    // as different.
    auto const* first = dynamic_cast<ParametersObject const*>(a);
    auto const* second = dynamic_cast<ParametersObject const*>(b);
    if (first == nullptr || second == nullptr) return ::testing::AssertionFailure() << "no parameters";
    auto const x = first->getParameters();
    auto const y = second->getParameters();
    if (x.size() != y.size()) return ::testing::AssertionFailure() << "counts differ";
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The name is wrapped in a std::string so that characters are compared and not pointers.
        // Type and size come before the bytes, so memcmp reads no further than either value
        // reaches, and a parameter of size 0 is settled without touching its pointer.
        if (std::string(x[i].getName()) != y[i].getName() || x[i].getType() != y[i].getType() ||
            x[i].getSize() != y[i].getSize() ||
            (x[i].getSize() > 0 && std::memcmp(x[i].getAsPointer(), y[i].getAsPointer(), x[i].getSize()) != 0)) {
            return ::testing::AssertionFailure() << "parameter " << x[i].getName() << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

class GLAgc : public test::GlFilterTest {
protected:
    // A fatal assertion in here keeps gtest from running the test body, so the tests may
    // dereference frame without checking it again.
    void SetUp() override {
        GlFilterTest::SetUp();
        format = formats::FormatFactory::instance().createDefault();
        // The result converts to false on success. The size is width by height and has to agree
        // with the 48 rows and 64 columns of movingHotObject().
        ASSERT_FALSE(format->loadNOP(Size{64, 48}, {}));
        frame = format->getFrame();
        ASSERT_NE(frame, nullptr);
        gl.setGLContext(context);
    }

    std::unique_ptr<formats::Format> format;
    // Borrowed from format and not freed here. Members are destroyed in reverse order, so gl is
    // gone before the format from which the frame came.
    formats::Frame* frame = nullptr;
    GLAgcFilter gl;
};

// One filter of each kind lives through all ten frames, so a difference that builds up from one
// frame to the next is caught as well as one within a single frame. The disk moves each time,
// which keeps the frames from being repeats.
TEST_F(GLAgc, EqualsTheCpuGainControlFrameByFrameAndPassesTheGlImageOn) {
    auto cpu = FilterFactory::instance().create<AgcFilter>(DeviceType::cpu, "reference");
    ASSERT_TRUE(cpu);
    GlAgcRig glRig(gl);
    GlAgcRig cpuRig(*cpu);
    for (int index = 0; index < 10; ++index) {
        SCOPED_TRACE(index);
        cv::Mat const image = movingHotObject(index);
        auto glImage = glBufferOf(image, context);
        CPUBuffer cpuImage;
        cpuImage.assign(CPUBuffer(CPUBufferView(image)));
        cpuImage.updateTimeStamp();
        ASSERT_TRUE(isSuccess(glRig.run(gl, *frame, *glImage)));
        ASSERT_TRUE(isSuccess(cpuRig.run(*cpu, *frame, cpuImage)));
        // Compares addresses, not pixels: the sink must have received the very buffer that was
        // sent. An image read back and uploaded again would have equal pixels and still fail.
        EXPECT_EQ(glRig.ir.lastObject(), glImage.get());
        EXPECT_TRUE(sameTables(glRig.lut.lastObject(), cpuRig.lut.lastObject()));
        auto const* glScale = dynamic_cast<Buffer const*>(glRig.scale.lastObject());
        auto const* cpuScale = dynamic_cast<Buffer const*>(cpuRig.scale.lastObject());
        // Fatal, because both pointers are dereferenced below; a missing delivery and an object
        // that is no buffer both give null here.
        ASSERT_NE(glScale, nullptr);
        ASSERT_NE(cpuScale, nullptr);
        // The tolerance is 0, so each pixel of the scale image must be equal.
        EXPECT_TRUE(matNear(readBack(*glScale), readBack(*cpuScale), 0.0));
        EXPECT_TRUE(sameScaleParameters(glRig.parameters.lastObject(), cpuRig.parameters.lastObject()));
    }
}

TEST_F(GLAgc, AnInactiveCpuGainControlPassesTheGlImageItselfOn) {
    auto cpu = FilterFactory::instance().create<AgcFilter>(DeviceType::cpu, "inactive");
    ASSERT_TRUE(cpu);
    GlAgcRig rig(*cpu);
    // Switched off only after the rig has connected the pins, so the missing table below comes
    // from the inactive filter and not from an open connection.
    cpu->setActive(false);
    auto glImage = glBufferOf(movingHotObject(0), context);
    ASSERT_TRUE(isSuccess(rig.run(*cpu, *frame, *glImage)));
    EXPECT_EQ(rig.ir.lastObject(), glImage.get()) << "the image as received, not its CPU copy";
    EXPECT_EQ(rig.lut.lastObject(), nullptr) << "no table was made";
}

// The same unchanged buffer is sent three times. The host copy's frame id stands for the
// read-back: it is noted after the second run and must still be the same after the third. The
// scale pins have no sinks, and the runs must succeed all the same.
TEST_F(GLAgc, ReadsARepeatedFrameBackOnceAndDeliversOnlyIrAndTableWithoutScaleSinks) {
    FrameFeeder feeder;
    ASSERT_TRUE(feeder.output().connect(*gl.getInputFramePin()));
    DeliveredOutput lut(*gl.getOutputLutPin(), {});
    DeliveredOutput ir(*gl.getOutputIrPin(), {});
    auto image = glBufferOf(movingHotObject(0), context);
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(isSuccess(feeder.output().deliver(*frame)));
        ASSERT_TRUE(isSuccess(gl.getInputPin()->receive(*image)));
    }
    FrameId const readBackFrame = GLAgcFilterTestAccess::hostCopy(gl).getFrameId();
    ASSERT_TRUE(isSuccess(feeder.output().deliver(*frame)));
    ASSERT_TRUE(isSuccess(gl.getInputPin()->receive(*image)));
    EXPECT_EQ(GLAgcFilterTestAccess::hostCopy(gl).getFrameId(), readBackFrame);  // not read back again
    // Skipping the read-back must not skip the delivery: three images received, three tables and
    // three images passed on.
    EXPECT_EQ(lut.count(), 3);
    EXPECT_EQ(ir.count(), 3);
}

// The image is converted and checked before the filter looks for a context: without any
// context an image that cannot be made a GL image is refused as input.
TEST_F(GLAgc, WithoutAnyContextAnImageThatCannotBeConvertedIsRefusedAsInput) {
    // A filter of its own, because the fixture's gl has already been given a context in SetUp().
    GLAgcFilter fresh;
    GlAgcRig rig(fresh);
    CPUBuffer counts;
    counts.assign(CPUBuffer(CPUBufferView(movingHotObject(0))));
    counts.updateTimeStamp();
    // The refusal is switched outside the filter and would outlast this test. It is therefore
    // lifted right after the run, with no assertion in between that could return early and leave
    // it on for the tests that follow.
    detail::setRefuseContextsForTesting(true);
    FilterResult const result = rig.run(fresh, *frame, counts);
    detail::setRefuseContextsForTesting(false);
    // The error code shows the order of the checks: the image is judged first, so the answer is
    // about the input although no context could have been had either.
    EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
    EXPECT_EQ(fresh.getGLContext(), nullptr);
    EXPECT_EQ(rig.lut.count(), 0);
}

// The internal filter's outputs stay as they are: its scale outputs are not switched off while
// this filter's scale outputs are not connected.
TEST_F(GLAgc, LeavesTheInternalScaleOutputsActiveWhileItsOwnAreUnconnected) {
    FrameFeeder feeder;
    ASSERT_TRUE(feeder.output().connect(*gl.getInputFramePin()));
    DeliveredOutput lut(*gl.getOutputLutPin(), {});
    DeliveredOutput ir(*gl.getOutputIrPin(), {});
    auto image = glBufferOf(movingHotObject(0), context);
    ASSERT_TRUE(isSuccess(feeder.output().deliver(*frame)));
    ASSERT_TRUE(isSuccess(gl.getInputPin()->receive(*image)));
    EXPECT_EQ(lut.count(), 1);
    // Asked after a run and not before it, since it is in handling an image that the filter could
    // have switched the pins off.
    EXPECT_TRUE(GLAgcFilterTestAccess::internal(gl).getOutputScalePin()->isActive());
    EXPECT_TRUE(GLAgcFilterTestAccess::internal(gl).getOutputScaleParamsPin()->isActive());
}

// The CPU rig has its scale sinks from the first frame and serves as the reference. The GL filter
// gets its own only at index 3, and what it then delivers must equal the reference at once, not a
// scale left over from an earlier frame.
TEST_F(GLAgc, DeliversTheCurrentScaleWhenItsOutputsAreConnectedAfterRunsWithoutThem) {
    auto cpu = FilterFactory::instance().create<AgcFilter>(DeviceType::cpu, "reference");
    ASSERT_TRUE(cpu);
    GlAgcRig cpuRig(*cpu);
    FrameFeeder feeder;
    ASSERT_TRUE(feeder.output().connect(*gl.getInputFramePin()));
    DeliveredOutput lut(*gl.getOutputLutPin(), {});
    DeliveredOutput ir(*gl.getOutputIrPin(), {});
    // Held by pointer because a DeliveredOutput takes its pin on construction, and these two must
    // not do so before index 3.
    std::unique_ptr<DeliveredOutput> scale;
    std::unique_ptr<DeliveredOutput> parameters;
    int constexpr connectedFrom = 3;
    for (int index = 0; index < connectedFrom + 2; ++index) {
        SCOPED_TRACE(index);
        if (index == connectedFrom) {
            // The empty flags are spelled out with their type, since make_unique cannot deduce an
            // argument from bare braces.
            scale = std::make_unique<DeliveredOutput>(*gl.getOutputScalePin(), EnumFlags<DeviceType>{});
            parameters = std::make_unique<DeliveredOutput>(*gl.getOutputScaleParamsPin(), EnumFlags<DeviceType>{});
        }
        cv::Mat const image = movingHotObject(index);
        auto glImage = glBufferOf(image, context);
        CPUBuffer cpuImage;
        cpuImage.assign(CPUBuffer(CPUBufferView(image)));
        cpuImage.updateTimeStamp();
        ASSERT_TRUE(isSuccess(feeder.output().deliver(*frame)));
        ASSERT_TRUE(isSuccess(gl.getInputPin()->receive(*glImage)));
        ASSERT_TRUE(isSuccess(cpuRig.run(*cpu, *frame, cpuImage)));
        EXPECT_TRUE(sameTables(lut.lastObject(), cpuRig.lut.lastObject()));
        // Until index 3 both sink pointers are null, so the checks below must not be reached; the
        // tables above are compared on every frame.
        if (index < connectedFrom) continue;
        // One delivery for each frame since the connection: 1 at index 3 and 2 at index 4. Nothing
        // from the earlier frames is delivered late.
        EXPECT_EQ(scale->count(), index - connectedFrom + 1);
        EXPECT_EQ(parameters->count(), index - connectedFrom + 1);
        auto const* glScale = dynamic_cast<Buffer const*>(scale->lastObject());
        auto const* cpuScale = dynamic_cast<Buffer const*>(cpuRig.scale.lastObject());
        ASSERT_NE(glScale, nullptr);
        ASSERT_NE(cpuScale, nullptr);
        EXPECT_TRUE(matNear(readBack(*glScale), readBack(*cpuScale), 0.0));
        EXPECT_TRUE(sameScaleParameters(parameters->lastObject(), cpuRig.parameters.lastObject()));
    }
}

// The readable image comes first so that a table exists which could wrongly be passed on for the
// unreadable one.
TEST_F(GLAgc, AnImageThatCannotBeReadBackFailsAndPassesNoEarlierTableOff) {
    GlAgcRig rig(gl);
    auto readable = glBufferOf(movingHotObject(0), context);
    ASSERT_TRUE(isSuccess(rig.run(gl, *frame, *readable)));
    auto unreadable = test::unreadableGlBufferOf(movingHotObject(1), context);
    // Sent twice because a repeated frame is not read back again: the first failure must not make
    // the second attempt look like a repeat that is already in hand.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        FilterResult const result = rig.run(gl, *frame, *unreadable);
        EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
        // The result names the outer filter as the one that failed, not the gain control inside
        // it.
        EXPECT_EQ(result.filter, &gl);
    }
    // Both counts stay at the single delivery of the readable image.
    EXPECT_EQ(rig.lut.count(), 1);
    EXPECT_EQ(rig.ir.count(), 1);
}

TEST_F(GLAgc, RefusesColourImagesAndForwardsItsParametersToTheCpuGainControl) {
    GlAgcRig rig(gl);
    auto colour = glBufferOf(cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)), context);
    EXPECT_EQ(rig.run(gl, *frame, *colour).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(rig.lut.count(), 0);

    // The indices run from 0 to 32, so the lookup of index 32 below reads the last parameter.
    EXPECT_EQ(gl.getParameterCount(), 33);
    gl.setParameter(Parameter("numBins", 2048.0f));
    // Set by name and then read in two ways, through the getter and through a Parameter, which
    // must agree on the one value.
    EXPECT_EQ(gl.getNumBins(), 2048.0f);
    Parameter value;
    gl.getParameter("numBins", value);
    EXPECT_EQ(value.getAsFloat(), 2048.0f);
    gl.getParameter(32, value);
    EXPECT_STREQ(value.getName(), "agcMode");
}

}  // namespace
}  // namespace quarn::filterChain
