// The run every CPU filter follows, through a fake source -> resize -> fake sink chain, and
// the test source and sink themselves.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParametersObject.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/cpu/geometry/CPUResizeFilter.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"
#include "core/filterchain/cpu/utility/CPUFakeSourceFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticOperationType.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

using test::error;
using test::linesLoggedBy;
using test::makeCpuFilter;

struct RunChain {
    RunChain()
        : source(makeCpuFilter<CPUFakeSourceFilter>("FakeSourceFilter")),
          resize(makeCpuFilter<CPUResizeFilter>("ResizeFilter")),
          sink(makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter")) {
        source->setParameter(Parameter("width", 8));
        source->setParameter(Parameter("height", 6));
        source->setParameter(Parameter::fromEnum("pixelType", PixelType::u8c1));
        EXPECT_TRUE(source->getOutputPin()->connect(*resize->getInputPin()));
        EXPECT_TRUE(resize->getOutputPin()->connect(*sink->getInputPin()));
        resize->setScaleFactor(0.5f, 0.5f);
    }

    CPUBuffer const* delivered() const { return dynamic_cast<CPUBuffer const*>(sink->getData()); }

    std::unique_ptr<CPUFakeSourceFilter, FilterRelease> source;
    std::unique_ptr<CPUResizeFilter, FilterRelease> resize;
    std::unique_ptr<CPUFakeSinkFilter, FilterRelease> sink;
};

std::string resizeFailure(char const* message) { return std::string("Filter \"ResizeFilter\" failed: ") + message; }

TEST(CPUFilterRun, FollowsTheSkipRuleAndReportsEachFailureOnce) {
    {
        SCOPED_TRACE("the same frame twice: the same object, its first time stamp");
        RunChain chain;
        ASSERT_TRUE(isSuccess(chain.source->updateFromSource()));
        CPUBuffer const* first = chain.delivered();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, 4);
        EXPECT_EQ(first->height, 3);
        FrameId const stamped = first->getFrameId();
        EXPECT_FALSE(chain.resize->isDirty());
        ASSERT_TRUE(isSuccess(chain.source->updateFromSource()));
        EXPECT_EQ(chain.delivered(), first);
        EXPECT_EQ(first->getFrameId(), stamped);
    }
    {
        SCOPED_TRACE("a parameter change recomputes the same frame");
        RunChain chain;
        ASSERT_TRUE(isSuccess(chain.source->updateFromSource()));
        chain.resize->setScaleFactorX(1.0f);
        EXPECT_TRUE(chain.resize->isDirty());
        ASSERT_TRUE(isSuccess(chain.source->updateFromSource()));
        EXPECT_EQ(chain.delivered()->width, 8);
        EXPECT_FALSE(chain.resize->isDirty());
    }
    {
        SCOPED_TRACE("an object that is no buffer");
        RunChain chain;
        ParametersObject parameters({});
        FilterResult result;
        auto const lines = linesLoggedBy([&] { result = chain.resize->getInputPin()->receive(parameters); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(result.filter, chain.resize.get());
        EXPECT_EQ(lines, std::vector<test::LogLine>{error(resizeFailure("Invalid input"))});
        EXPECT_EQ(chain.sink->getData(), nullptr);
    }
    {
        SCOPED_TRACE("an unconnected output: errc 5 unlogged, then the same frame skips");
        RunChain chain;
        chain.resize->getOutputPin()->disconnect();
        CPUBuffer input(8, 6, PixelType::u8c1);
        FilterResult result;
        auto const lines = linesLoggedBy([&] { result = chain.resize->getInputPin()->receive(input); });
        EXPECT_EQ(result.code, make_error_code(errc::outputPinDisconnected));
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(chain.resize->getSrcPreviousFrame(), input.getFrameId());
        EXPECT_FALSE(chain.resize->isDirty());
    }
    {
        SCOPED_TRACE("an inactive filter passes its input through the pins");
        RunChain chain;
        chain.resize->setActive(false);
        chain.sink->setInline(true);
        ASSERT_TRUE(isSuccess(chain.source->updateFromSource()));
        ASSERT_NE(chain.delivered(), nullptr);
        EXPECT_EQ(chain.delivered()->width, 8);
        EXPECT_EQ(chain.sink->getInlineData(), chain.sink->getData());
        EXPECT_EQ(chain.resize->getSrcPreviousFrame(), FrameId{});
    }
    {
        SCOPED_TRACE("an in-place buffer is not processed twice");
        RunChain chain;
        chain.resize->setInline(true);
        chain.sink->setInline(true);
        chain.resize->setScaleFactor(2.0f, 2.0f);
        CPUBuffer input(8, 6, PixelType::u8c1);
        ASSERT_TRUE(isSuccess(chain.resize->getInputPin()->receiveInline(input)));
        EXPECT_EQ(chain.sink->getInlineData(), &input);
        EXPECT_EQ(input.width, 16);
        EXPECT_EQ(input.height, 12);
        FrameId const stamped = input.getFrameId();
        ASSERT_TRUE(isSuccess(chain.resize->getInputPin()->receiveInline(input)));
        EXPECT_EQ(input.width, 16);
        EXPECT_EQ(input.getFrameId(), stamped);
    }
    {
        SCOPED_TRACE("an output that cannot be created: errc 24, nothing else changes");
        RunChain chain;
        chain.resize->setScaleFactor(8000.0f, 8000.0f);  // 64000 x 48000 bytes
        CPUBuffer input(8, 6, PixelType::u8c1);
        FilterResult result;
        auto const lines = linesLoggedBy([&] { result = chain.resize->getInputPin()->receive(input); });
        EXPECT_EQ(result.code, make_error_code(errc::cpuBufferCreationFailed));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), error(resizeFailure("Failed to create a CPUBuffer")));
        EXPECT_EQ(chain.resize->getSrcPreviousFrame(), FrameId{});
        EXPECT_TRUE(chain.resize->isDirty());
        EXPECT_EQ(chain.sink->getData(), nullptr);
    }
    {
        SCOPED_TRACE("an inactive filter run directly");
        RunChain chain;
        chain.resize->setActive(false);
        CPUBuffer input(8, 6, PixelType::u8c1);
        FilterResult result;
        auto const lines = linesLoggedBy([&] { result = chain.resize->update(input, *chain.resize->getInputPin()); });
        EXPECT_EQ(result.code, make_error_code(errc::filterInactive));
        EXPECT_EQ(lines, std::vector<test::LogLine>{error(resizeFailure("Filter is inactive"))});
    }
}

// Filters that work in place, for the runs that switch between in place and a copy: the
// common run and the filters with a run of their own alike.
struct InPlaceCase {
    char const* key;
    int cvType;
    std::vector<Parameter> parameters;
    ColorSpaceType colorSpace = ColorSpaceType::undefined;
    // The pin the frames go to, and a second input the filter waits for: before each run
    // it gets one and the same frame, so the pair differs only in the first input.
    char const* pin = "input";
    char const* secondPin = nullptr;
    bool inPipeline = false;
    int secondCvType = -1;  // the second input's type when it is not cvType
};

std::vector<InPlaceCase> inPlaceCases() {
    using Case = InPlaceCase;
    return {
        {"2DDenoiseFilter", CV_16UC1, {}},
        {"ArithmeticConstantFilter", CV_16UC1,
         {Parameter::fromEnum("arithmeticOperation", ArithmeticOperationType::add), Parameter("value", 5.0f)}},
        {"BlackAndWhiteFilter", CV_8UC3, {}},
        {"ClaheFilter", CV_16UC1, {}},
        {"ConversionFilter", CV_8UC3, {Parameter::fromEnum("conversionType", ConversionType::ycbcr601ToRgb)},
         ColorSpaceType::ycbcr601},
        {"ConvolutionFilter", CV_32FC1, {}},
        {"EndianSwapFilter", CV_16UC1, {}},
        {"IbpFilter", CV_32FC1, {}},
        {"ImageStabilizationFilter", CV_16UC1, {}},
        {"LensDistortionFilter", CV_16UC1, {Parameter("k", 0.25f)}},
        {"LfsrFilter", CV_16UC1, {}},
        {"ResizeFilter", CV_16UC1, {Parameter("scaleFactorX", 2.0f), Parameter("scaleFactorY", 2.0f)}},
        {"TemporalRowColumnNoiseSuppressionFilter", CV_32FC1, {}},
        {"ThresholdFilter", CV_16UC1, {}},
        {"VBM4DDenoiseFilter", CV_16UC1, {}},
        // Filters with a run of their own. Without a map the lens correction passes the frame
        // unchanged; without a frame model the overlay draws nothing: their result is the frame.
        {"LensCorrectionFilter", CV_16UC1, {}},
        {"NoiseFilter", CV_16UC1, {}},
        {"OverlayFilter", CV_8UC3, {Parameter("enableLogo", false)}, ColorSpaceType::rgb, "input", nullptr, true},
        {"ArithmeticFilter", CV_32FC1, {Parameter::fromEnum("arithmeticOperation", ArithmeticOperationType::add)},
         ColorSpaceType::undefined, "input 1", "input 2"},
        // Only a map value of 255 marks a dead pixel: none lies next to another, so a frame
        // mended twice (it comes back in place under a new stamp) keeps its values.
        {"ReplaceDeadPixelsFilter", CV_16UC1, {Parameter("deadPixelValue", 254)}, ColorSpaceType::undefined,
         "input IR", "input DeadPixelMap", false, CV_8UC1},
    };
}

// A frame run in place and then pushed again through the copying update: the filter knows
// that frame (it recorded the id the in-place run left on it), so it computes nothing and
// delivers its copying output, which must hold that frame's result, not an older frame's.
TEST(CPUFilterRun, AFrameRunInPlaceThenPushedForACopyGetsItsInPlaceResult) {
    using Case = InPlaceCase;
    auto check = [](Case const& c) {
        test::SinkRig<Filter> rig(c.key);
        ASSERT_NE(rig.filter, nullptr);
        GenericPipeline pipeline("in place, then a copy");  // leaves before the filter goes
        if (c.inPipeline) pipeline.addFilter(rig.filter.get());
        for (Parameter const& parameter : c.parameters) rig.filter->setParameter(parameter);
        int const secondType = c.secondCvType >= 0 ? c.secondCvType : c.cvType;
        CPUBuffer second = test::bufferOf(test::randomMat(24, 32, secondType, 3), 3, c.colorSpace);
        auto pairUp = [&] {
            if (c.secondPin != nullptr) EXPECT_EQ(rig.run(second, c.secondPin), nullptr);
        };
        CPUBuffer earlier = test::bufferOf(test::randomMat(24, 32, c.cvType, 1), 1, c.colorSpace);
        pairUp();
        ASSERT_NE(rig.run(earlier, c.pin), nullptr);

        rig.filter->setInline(true);
        CPUBuffer frame = test::bufferOf(test::randomMat(24, 32, c.cvType, 2), 2, c.colorSpace);
        pairUp();
        ASSERT_EQ(rig.runInPlace(frame, c.pin), &frame);
        cv::Mat const result = test::matOf(frame).clone();

        rig.filter->setInline(false);
        pairUp();
        CPUBuffer const* out = rig.run(frame, c.pin);
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out, &frame);
        EXPECT_TRUE(test::sameMat(test::matOf(*out), result));
        EXPECT_EQ(out->getFrameIndex(), 2u);
    };
    for (Case const& c : inPlaceCases()) {
        SCOPED_TRACE(c.key);
        check(c);
    }
}

// The reverse: a frame computed for a copy and then pushed again in place. The filter knows
// its id, but the frame itself was never changed: it must leave processed (its time stamp
// renewed), not as it arrived, unprocessed, as a success. It takes the copy's result rather
// than being computed again, so filters that keep a history of frames (a window, running sums,
// a generator's state) do not take the same frame twice and give the copy's result as well.
TEST(CPUFilterRun, AFrameComputedForACopyThenPushedInPlaceIsProcessed) {
    for (InPlaceCase const& c : inPlaceCases()) {
        SCOPED_TRACE(c.key);
        test::SinkRig<Filter> rig(c.key);
        ASSERT_NE(rig.filter, nullptr);
        GenericPipeline pipeline("a copy, then in place");  // leaves before the filter goes
        if (c.inPipeline) pipeline.addFilter(rig.filter.get());
        for (Parameter const& parameter : c.parameters) rig.filter->setParameter(parameter);
        int const secondType = c.secondCvType >= 0 ? c.secondCvType : c.cvType;
        CPUBuffer second = test::bufferOf(test::randomMat(24, 32, secondType, 3), 3, c.colorSpace);
        auto pairUp = [&] {
            if (c.secondPin != nullptr) EXPECT_EQ(rig.run(second, c.secondPin), nullptr);
        };
        CPUBuffer frame = test::bufferOf(test::randomMat(24, 32, c.cvType, 2), 2, c.colorSpace);
        pairUp();
        CPUBuffer const* out = rig.run(frame, c.pin);
        ASSERT_NE(out, nullptr);
        cv::Mat const copied = test::matOf(*out).clone();
        FrameId const arrived = frame.getFrameId();

        rig.filter->setInline(true);
        pairUp();
        ASSERT_EQ(rig.runInPlace(frame, c.pin), &frame);
        EXPECT_NE(frame.getFrameId(), arrived);
        EXPECT_TRUE(test::sameMat(test::matOf(frame), copied));
    }
}

// The address space this process has mapped, in bytes (0 when it cannot be read).
rlim_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            rlim_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// A filter whose run fails for a 4096 x 4096 frame when the address space has only headroom
// bytes left above what is mapped once that frame exists.
struct LostResultCase {
    char const* key;
    int cvType;
    // The small frame runs in place first and then arrives for a copy, so the output holds its
    // result filled from the frame rather than computed into it.
    bool inPlaceFirst;
    rlim_t headroom;
    std::vector<Parameter> parameters = {};
    // Both frames are textured, of one padded size (4040 x 4096): the output keeps its size
    // and type through the failure, which overwrites it before it fails.
    bool sameShape = false;
};

// Runs a small frame through the filter, then a 4096 x 4096 one in the capped address space,
// then the small frame again: 0 when the large frame fails with errc 24 and the small one then
// gets its own result again, else a code that says what happened. With sameShape the first
// frame is of the failing frame's size, and its result must come again pixel for pixel.
int runAFailureAfterTheOutputWasMadeAnew(LostResultCase const& c) {
    test::SinkRig<Filter> rig(c.key);
    if (!rig.filter) return 10;
    for (Parameter const& parameter : c.parameters) rig.filter->setParameter(parameter);
    int const rows = c.sameShape ? 4096 : 24;
    int const columns = c.sameShape ? 4040 : 32;
    CPUBuffer small = test::bufferOf(test::randomMat(rows, columns, c.cvType, 4), 1);
    if (c.inPlaceFirst) {
        rig.filter->setInline(true);
        if (rig.runInPlace(small) != &small) return 15;
        rig.filter->setInline(false);
    }
    // Twice: a filter may stay dirty after its first frame (the dead-pixel map does), and the
    // frame is to be the one the filter would answer from its output.
    cv::Mat result;
    for (int run = 0; run < 2; ++run) {
        CPUBuffer const* out = rig.run(small);
        if (out == nullptr) return 11;
        result = test::matOf(*out).clone();
    }
    CPUBuffer const large = test::bufferOf(
        c.sameShape ? test::randomMat(rows, columns, c.cvType, 5) : cv::Mat(4096, 4096, c.cvType, cv::Scalar(1000)),
        2);
    rlimit saved{};
    if (::getrlimit(RLIMIT_AS, &saved) != 0) return 12;
    rlim_t const mapped = mappedBytes();
    if (mapped == 0) return 13;
    rlimit cap = saved;
    cap.rlim_cur = mapped + c.headroom;
    if (::setrlimit(RLIMIT_AS, &cap) != 0) return 14;
    CPUBuffer const* failed = rig.run(large);
    ::setrlimit(RLIMIT_AS, &saved);
    if (failed != nullptr) return 1;
    if (rig.last.code != make_error_code(errc::cpuBufferCreationFailed)) return 2;
    CPUBuffer const* again = rig.run(small);
    if (again == nullptr) return 3;
    if (again->width != columns || again->height != rows) return 4;  // the large frame's unwritten or emptied output
    if (c.sameShape && !test::sameMat(test::matOf(*again), result)) return 5;  // the failed frame's pixels
    return 0;
}

// A run that fails after its output was made anew for another size, or emptied, or written
// over at its own size, leaves no result of the last frame in the output: that frame, arriving again, is computed instead of
// answered with the unwritten output as a success. The common run and filters with a run of
// their own alike, and an output filled from an in-place result as well as one computed into.
// The failure needs a real allocation failure: it happens in a child with a capped address
// space, where the sanitizer's allocator is told to answer null as the system allocator would.
TEST(CPUFilterRun, AFailureAfterTheOutputWasMadeAnewForgetsTheLastFrame) {
    rlim_t const mib = rlim_t{1} << 20;
    // The u16c1 output (32 MiB) fits, the float working image made after it does not.
    rlim_t const afterTheOutput = 48 * mib;
    LostResultCase const cases[] = {
        {"LensDistortionFilter", CV_16UC1, false, afterTheOutput},
        {"NoiseFilter", CV_16UC1, false, afterTheOutput},
        {"LensDistortionFilter", CV_16UC1, true, afterTheOutput},
        // The u8c1 map (16 MiB) cannot be made.
        {"DeadPixelMapFilter", CV_16UC1, false, 8 * mib},
        // The copy of a frame of a new size (64 MiB) cannot be made. A small motion keeps the
        // kernel bank quick to make.
        {"MotionDeblurringFilter", CV_32FC1, false, 32 * mib, {Parameter("maxMotion", 2.0f)}},
        // The output takes the frame's copy at its own size; the packed copy of its padded
        // rows (16 MiB) cannot be made.
        {"ClaheFilter", CV_8UC1, false, 8 * mib, {}, true},
    };
    char const* options = std::getenv("ASAN_OPTIONS");
    std::string const saved = options != nullptr ? options : "";
    ::setenv("ASAN_OPTIONS", (saved + ":allocator_may_return_null=1").c_str(), 1);
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (LostResultCase const& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.inPlaceFirst ? ", in place first" : ""));
        EXPECT_EXIT(std::exit(runAFailureAfterTheOutputWasMadeAnew(c)), ::testing::ExitedWithCode(0), "");
    }
    GTEST_FLAG_SET(death_test_style, style);
    if (options != nullptr) {
        ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
}

TEST(CPUFakeSource, DeliversOneZeroFilledBufferUntilItsShapeChanges) {
    RunChain chain;
    chain.source->getOutputPin()->disconnect();
    ASSERT_TRUE(chain.source->getOutputPin()->connect(*chain.sink->getInputPin()));
    chain.sink->setInline(true);
    auto& source = *chain.source;
    source.setParameter(Parameter("width", 640));
    source.setParameter(Parameter("height", 480));
    source.setParameter(Parameter::fromEnum("pixelType", PixelType::u8c4));

    ASSERT_TRUE(isSuccess(source.updateFromSource()));
    auto const* first = dynamic_cast<CPUBuffer const*>(chain.sink->getInlineData());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 640);
    EXPECT_EQ(first->height, 480);
    EXPECT_EQ(first->pixelType, PixelType::u8c4);
    EXPECT_EQ(cv::countNonZero(test::matOf(*first).reshape(1)), 0);
    FrameId const firstId = first->getFrameId();
    ASSERT_TRUE(isSuccess(source.updateFromSource()));
    EXPECT_EQ(chain.sink->getInlineData(), first);
    EXPECT_EQ(first->getFrameId(), firstId);

    FilterResult result;
    source.setParameter(Parameter("width", 0));
    auto const lines = linesLoggedBy([&] { result = source.updateFromSource(); });
    EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), error("Filter \"FakeSourceFilter\" failed: Filter execution failed"));
    source.setParameter(Parameter("width", 640));
    ASSERT_TRUE(isSuccess(source.updateFromSource()));
    EXPECT_NE(first->getFrameId(), firstId);

    auto const direct = linesLoggedBy([&] { result = source.update(*first, *chain.sink->getInputPin()); });
    EXPECT_EQ(result.code, make_error_code(errc::sourceFilterNotUpdatable));
    EXPECT_EQ(direct.size(), 1u);
}

TEST(CPUFakeSource, HandWrittenParameterTableAnswersWithItsFixedTexts) {
    auto source = makeCpuFilter<CPUFakeSourceFilter>("FakeSourceFilter");
    EXPECT_EQ(source->getParameterCount(), 3);
    Parameter p;
    source->getParameter(2, p);
    EXPECT_STREQ(p.getName(), "pixelType");
    EXPECT_EQ(p.getType(), Parameter::TYPE_ENUM);
    EXPECT_EQ(static_cast<int>(p.getAsEnum()), 16);
    source->getParameter("height", p);
    EXPECT_EQ(p.getType(), Parameter::TYPE_INTEGER);
    EXPECT_EQ(p.getAsInteger(), 480);

    using quarn::testing::thrownMessage;
    std::string const range = "Parameter index is out of range, must be within: [0, 3)";
    EXPECT_EQ(thrownMessage<std::out_of_range>([&] { source->getParameter(-1, p); }), range);
    EXPECT_EQ(thrownMessage<std::out_of_range>([&] { source->getParameter(3, p); }), range);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { source->getParameter(static_cast<char const*>(nullptr), p); }),
              "Parameter name is empty");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { source->getParameter("depth", p); }),
              "Unsupported parameter name: depth");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { source->setParameter(Parameter("depth", 3)); }),
              "Unsupported parameter name: depth");
    EXPECT_EQ(source->getWidth(), 640);
}

TEST(CPUFakeSink, RecordsEveryObjectAndCopiesCpuBuffers) {
    auto sink = makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter");
    EXPECT_EQ(sink->getDeviceType(), DeviceType::cpu);
    EXPECT_STREQ(sink->getName(), "FakeSinkFilter");

    ParametersObject parameters({});
    ASSERT_TRUE(isSuccess(sink->getInputPin()->receive(parameters)));
    EXPECT_EQ(sink->getData(), &parameters);
    EXPECT_EQ(sink->getCopy(), nullptr);

    sink->setInline(true);
    CPUBuffer buffer = test::bufferOf(test::randomMat(5, 7, CV_8UC3, 3), 42, ColorSpaceType::rgb);
    ASSERT_TRUE(isSuccess(sink->getInputPin()->receiveInline(buffer)));
    EXPECT_EQ(sink->getData(), &buffer);
    EXPECT_EQ(sink->getInlineData(), &buffer);
    EXPECT_EQ(sink->getCopy(), nullptr);

    ASSERT_TRUE(isSuccess(sink->getInputPin()->receive(buffer)));
    EXPECT_EQ(sink->getData(), &buffer);
    EXPECT_EQ(sink->getInlineData(), nullptr);
    ASSERT_NE(sink->getCopy(), nullptr);
    EXPECT_NE(sink->getCopy(), &buffer);
    EXPECT_TRUE(test::sameMat(test::matOf(*sink->getCopy()), test::matOf(buffer)));
    EXPECT_EQ(sink->getCopy()->colorSpace, ColorSpaceType::rgb);
    EXPECT_EQ(sink->getCopy()->getFrameIndex(), 42u);
    EXPECT_FALSE(sink->isDirty());
}

}  // namespace
}  // namespace quarn::filterChain
