// The GL visual-aided super-resolution: its GL path (doublings, visual-aided sharpening and
// back-projection) on ramps, flat and saturated frames, and its CPU path against the CPU
// filter run directly on the same frames.

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/superresolution/CPUVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"
#include "core/filterchain/gl/filters/GLDCTFilter.h"
#include "core/filterchain/gl/filters/GLSuperResolutionSobelFilter.h"
#include "core/filterchain/gl/filters/GLUnitRangeMap.h"
#include "core/filterchain/gl/filters/GLVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/gl/filters/CpuTwinOutput.h"
#include "tests/core/filterchain/gl/filters/HalfFloatStorageScope.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {

// Reads the filter's members in the order it declares them.
struct GLVisualAidedSuperresolutionFilterTestAccess {
    static std::vector<std::uintptr_t> fieldAddresses(GLVisualAidedSuperresolutionFilter const& f) {
        auto at = [](auto const& field) { return reinterpret_cast<std::uintptr_t>(&field); };
        return {at(f.Impl_),           at(f.irPin_),           at(f.visualPin_),        at(f.output_),
                at(f.numIterations_),  at(f.alphaSharp_),      at(f.useTrilateral_),    at(f.pendingIR),
                at(f.irHostBuffer),    at(f.visualHostBuffer), at(f.pendingVisual),     at(f.estimate),
                at(f.conversionFilter), at(f.conversionSink),  at(f.cpuFilter),         at(f.cpuSink),
                at(f.lastIRFrame),     at(f.lastVisualFrame)};
    }
    // The conversion stage is held as the GL filter it is.
    static_assert(std::is_same_v<decltype(GLVisualAidedSuperresolutionFilter::conversionFilter),
                                 std::unique_ptr<GLFilter, FilterRelease>>);
};

namespace {

// The stage lists own their filters; they are prepared in place.
using CompileOwnedList = void (*)(std::vector<std::unique_ptr<GLFilter, FilterRelease>>&,
                                  std::shared_ptr<GLContext> const&);
static_assert(std::is_same_v<decltype(static_cast<CompileOwnedList>(&compileVectorShaders)), CompileOwnedList>);

// The parameters are reached through the parameter interface only: the table's own getters and
// setters are not public.
template <typename T, typename = void>
struct HasPublicParameterAccessors : std::false_type {};
template <typename T>
struct HasPublicParameterAccessors<T, std::void_t<decltype(std::declval<T&>().getNumIterations()),
                                                  decltype(std::declval<T&>().setNumIterations(0)),
                                                  decltype(std::declval<T&>().getAlphaSharp()),
                                                  decltype(std::declval<T&>().setAlphaSharp(0.0f)),
                                                  decltype(std::declval<T&>().getUseTrilateral()),
                                                  decltype(std::declval<T&>().setUseTrilateral(true))>>
    : std::true_type {};
static_assert(!HasPublicParameterAccessors<GLVisualAidedSuperresolutionFilter>::value);

using test::glBufferOf;
using test::matNear;
using test::readBack;

class GLVisualAidedSuperresolutionTest : public test::GlFilterTest {
protected:
    void SetUp() override {
        GlFilterTest::SetUp();
        filter = std::make_unique<GLVisualAidedSuperresolutionFilter>();
        filter->setGLContext(context);
        delivered = std::make_unique<test::DeliveredOutput>(*static_cast<OutputPin*>(filter->getPin("output")));
    }
    cv::Mat run(cv::Mat const& ir, cv::Mat const& visual) {
        auto irBuffer = glBufferOf(ir, context);
        auto visualBuffer = glBufferOf(visual, context);
        EXPECT_TRUE(isSuccess(static_cast<InputPin*>(filter->getPin("input IR"))->receive(*irBuffer)));
        last = static_cast<InputPin*>(filter->getPin("input Visual"))->receive(*visualBuffer);
        return isSuccess(last) && delivered->last() != nullptr ? readBack(*delivered->last()) : cv::Mat();
    }
    void useGlPath(int iterations) {
        filter->setParameter(Parameter("useTrilateral", true));
        filter->setParameter(Parameter("numIterations", iterations));
    }
    static cv::Mat texturedVisual(int rows, int cols) {
        cv::Mat visual(rows, cols, CV_8UC3);
        cv::RNG(rows + cols).fill(visual, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(visual, visual, cv::Size(5, 5), 0.0);
        return visual;
    }
    // 30 × 40 counts around 20,000 in smooth waves of ±5000.
    static cv::Mat wavyIr() {
        cv::Mat ir(30, 40, CV_16UC1);
        for (int y = 0; y < ir.rows; ++y) {
            for (int x = 0; x < ir.cols; ++x) {
                ir.at<std::uint16_t>(y, x) =
                    static_cast<std::uint16_t>(20000.0 + 5000.0 * std::sin(x / 6.0) * std::cos(y / 5.0));
            }
        }
        return ir;
    }
    static cv::Mat rampIr(int rows, int cols, int base = 20000) {
        cv::Mat ir(rows, cols, CV_16UC1);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) ir.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(base + 100 * x);
        }
        return ir;
    }

    // Row 60 of a fourfold enlargement of rampIr(·, ·, base) under a flat visual frame: away
    // from the borders, pixel x of the fourfold grid lies at (x + 0.5) / 4 − 0.5.
    static void expectFourfoldRamp(cv::Mat const& out, double base, double tolerance) {
        ASSERT_EQ(out.size(), cv::Size(160, 120));
        for (int x = 8; x < 152; ++x) {
            double const expected = base + 100.0 * ((x + 0.5) / 4.0 - 0.5);
            EXPECT_NEAR(out.at<std::uint16_t>(60, x), expected, tolerance) << "column " << x;
        }
    }

    std::unique_ptr<GLVisualAidedSuperresolutionFilter> filter;
    std::unique_ptr<test::DeliveredOutput> delivered;
    FilterResult last;
};

// The output, in the filter's own output buffer, is 2^n times the IR frame. A visual frame of
// any size is resized to each doubled estimate exactly: for 133 × 69 the plain ratios 80 / 133
// and 60 / 69 in single precision, times the sides, fall just short of 80 and 60.
TEST_F(GLVisualAidedSuperresolutionTest, TheGlPathDoublesPerIterationAndZeroIterationsGiveTheIrFrame) {
    cv::Mat const ir = rampIr(30, 40);
    struct Case {
        int iterations;
        cv::Size visual;
        cv::Size size;
    };
    Case const cases[] = {{2, cv::Size(160, 120), cv::Size(160, 120)},
                          {3, cv::Size(160, 120), cv::Size(320, 240)},
                          {0, cv::Size(160, 120), cv::Size(40, 30)},
                          {1, cv::Size(133, 69), cv::Size(80, 60)}};
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.iterations << " iterations, visual " << c.visual);
        useGlPath(c.iterations);
        cv::Mat const out = run(ir, texturedVisual(c.visual.height, c.visual.width));
        ASSERT_EQ(out.type(), CV_16UC1);
        EXPECT_EQ(out.size(), c.size);
        EXPECT_EQ(delivered->last(), &filter->getOutputBuffer());
        if (c.iterations == 0) {
            EXPECT_TRUE(matNear(out, ir, 0.0));
        }
    }
}

TEST_F(GLVisualAidedSuperresolutionTest, FlatFramesStayFlatAndRampsUnderAFlatVisualStayRamps) {
    useGlPath(2);
    cv::Mat const flat(30, 40, CV_16UC1, cv::Scalar(23456));
    cv::Mat const flatOut = run(flat, texturedVisual(120, 160));
    EXPECT_TRUE(matNear(flatOut, cv::Mat(120, 160, CV_16UC1, cv::Scalar(23456)), 0.0));

    expectFourfoldRamp(run(rampIr(30, 40), cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(128))), 20000.0, 2.0);
}

TEST_F(GLVisualAidedSuperresolutionTest, TheOutputReducedByBlockMeansReproducesTheIrFrame) {
    useGlPath(2);
    cv::Mat const ir = wavyIr();
    cv::Mat const out = run(ir, texturedVisual(120, 160));
    ASSERT_FALSE(out.empty());
    cv::Mat reduced;
    cv::resize(out, reduced, ir.size(), 0.0, 0.0, cv::INTER_AREA);
    double low = 0.0;
    double high = 0.0;
    cv::minMaxLoc(ir, &low, &high);
    cv::Mat irFloat;
    cv::Mat reducedFloat;
    ir.convertTo(irFloat, CV_64F);
    reduced.convertTo(reducedFloat, CV_64F);
    cv::Rect const interior(2, 2, 36, 26);
    // One back-projection step a doubling leaves part of the sharpening's change: within 2 %
    // (the largest deviation is recorded as a test property).
    double const largest = cv::norm(reducedFloat(interior), irFloat(interior), cv::NORM_INF);
    RecordProperty("largestDeviationOfRange", std::to_string(largest / (high - low)));
    EXPECT_LE(largest, 0.02 * (high - low));
}

// The GL path has no CPU twin of its own; the CPU filter's trilateral path enlarges the same
// frames fourfold by other means (trilateral up-sampling, no per-doubling back-projection).
// Their largest and mean differences over the interior are recorded as test properties
// (--gtest_output=xml); the mean stays within 1 % of the frame's range: both give one picture.
TEST_F(GLVisualAidedSuperresolutionTest, TheGlPathStaysNearTheCpuTrilateralPath) {
    useGlPath(2);
    cv::Mat const ir = wavyIr();
    cv::Mat const visual = texturedVisual(120, 160);
    cv::Mat const out = run(ir, visual);
    ASSERT_FALSE(out.empty());

    test::SinkRig<CPUVisualAidedSuperresolutionFilter> cpu("VisualAidedSuperresolutionFilter", "output");
    cpu.filter->setUseTrilateral(true);
    cpu.filter->setNumIterations(2);
    CPUBuffer const irHost = test::bufferOf(ir);
    CPUBuffer const visualHost = test::bufferOf(visual);
    ASSERT_TRUE(isSuccess(cpu.input("input IR").receive(irHost)));
    cv::Mat const expected = test::cpuTwinOutput(cpu.run(visualHost, "input Visual"));
    ASSERT_EQ(expected.size(), out.size());

    cv::Rect const interior(8, 8, out.cols - 16, out.rows - 16);
    cv::Mat difference;
    cv::absdiff(out(interior), expected(interior), difference);
    double largest = 0.0;
    cv::minMaxLoc(difference, nullptr, &largest);
    double const mean = cv::mean(difference)[0];
    double low = 0.0;
    double high = 0.0;
    cv::minMaxLoc(ir, &low, &high);
    RecordProperty("largestDifferenceCounts", std::to_string(largest));
    RecordProperty("meanDifferenceCounts", std::to_string(mean));
    RecordProperty("rangeCounts", std::to_string(high - low));
    EXPECT_LT(mean, 0.01 * (high - low));
}

TEST_F(GLVisualAidedSuperresolutionTest, SaturatedCountsAreHeldAndANewAlphaSharpChangesThePicture) {
    useGlPath(1);
    cv::Mat ir(30, 40, CV_16UC1, cv::Scalar(1000));
    ir.colRange(20, 40).setTo(65535);
    cv::Mat const visual = texturedVisual(60, 80);
    cv::Mat const saturated = run(ir, visual);
    ASSERT_FALSE(saturated.empty());
    EXPECT_EQ(saturated.at<std::uint16_t>(30, 70), 65535) << "held, not wrapped";

    cv::Mat textured(30, 40, CV_16UC1);
    cv::RNG(9).fill(textured, cv::RNG::UNIFORM, 1000, 9000);
    cv::Mat const before = run(textured, visual);
    filter->setParameter(Parameter("alphaSharp", 0.5f));
    cv::Mat const after = run(textured, visual);
    ASSERT_FALSE(after.empty());
    EXPECT_GT(cv::norm(before, after, cv::NORM_INF), 0.0);
}

// Under 16-bit float storage raw counts above 2048 would lose integer steps: the frame is
// refined on its own range and still keeps its values.
TEST_F(GLVisualAidedSuperresolutionTest, HighCountsUnderHalfFloatStorageKeepTheirValues) {
    test::HalfFloatStorageScope const half;
    ASSERT_TRUE(GLUnitRangeMap::halfFloatStorage(context));
    useGlPath(2);
    cv::Mat const flat(30, 40, CV_16UC1, cv::Scalar(61001));
    EXPECT_TRUE(matNear(run(flat, texturedVisual(120, 160)), cv::Mat(120, 160, CV_16UC1, cv::Scalar(61001)), 0.0));

    // About 2^-11 of the 3900-count range per stored value, over a few stages.
    expectFourfoldRamp(run(rampIr(30, 40, 60000), cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(128))), 60000.0,
                       2.0 + 3900.0 / 1024.0);
}

TEST_F(GLVisualAidedSuperresolutionTest, AnInnerStageWithoutAnImageEndsTheRunWithNothingDelivered) {
    useGlPath(2);
    detail::setWithholdSobelEdgesForTesting(true);
    cv::Mat const out = run(rampIr(30, 40), texturedVisual(120, 160));
    detail::setWithholdSobelEdgesForTesting(false);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(last.code, make_error_code(errc::executionFailed));
    EXPECT_EQ(delivered->count(), 0);
}

// An inner stage that fails ends the run with its own error: a doubling wider than the largest
// texture is refused by the resize stage with errc 3.
TEST_F(GLVisualAidedSuperresolutionTest, AFailingInnerStageEndsTheRunWithItsOwnError) {
    GLBuffer probe;
    probe.setContext(context);
    int const largest = probe.getMaxWidth();
    ASSERT_GT(largest, 0);
    useGlPath(1);
    cv::Mat const out = run(cv::Mat(1, largest / 2 + 1, CV_16UC1, cv::Scalar(1000)), texturedVisual(2, 64));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(last.code, make_error_code(errc::invalidParameter));
    EXPECT_EQ(delivered->count(), 0);
}

// A new IR frame with the same visual frame is refined as itself: inside the run the visual
// stages deliver their earlier images again, and the sharpening runs on the new estimate alone.
TEST_F(GLVisualAidedSuperresolutionTest, ANewIrFrameWithTheSameVisualFrameGivesThatFramesPicture) {
    useGlPath(2);
    auto visual = glBufferOf(texturedVisual(120, 160), context);
    auto first = glBufferOf(rampIr(30, 40), context);
    auto second = glBufferOf(wavyIr(), context);
    auto* irPin = static_cast<InputPin*>(filter->getPin("input IR"));
    auto* visualPin = static_cast<InputPin*>(filter->getPin("input Visual"));
    for (GLBuffer const* ir : {first.get(), second.get()}) {
        ASSERT_TRUE(isSuccess(irPin->receive(*ir)));
        ASSERT_TRUE(isSuccess(visualPin->receive(*visual)));
    }
    cv::Mat const out = readBack(*delivered->last());
    SetUp();
    useGlPath(2);
    EXPECT_TRUE(matNear(out, run(wavyIr(), texturedVisual(120, 160)), 0.0));
}

TEST_F(GLVisualAidedSuperresolutionTest, TheCpuPathEqualsTheCpuFilterByteForByte) {
    cv::Mat ir(24, 32, CV_16UC1);
    cv::RNG(11).fill(ir, cv::RNG::UNIFORM, 2000, 6000);
    cv::Mat const visual = texturedVisual(96, 128);
    cv::Mat const out = run(ir, visual);
    ASSERT_FALSE(out.empty());

    test::SinkRig<CPUVisualAidedSuperresolutionFilter> twin("VisualAidedSuperresolutionFilter", "output");
    CPUBuffer const irHost = test::bufferOf(ir);
    CPUBuffer const visualHost = test::bufferOf(visual);
    ASSERT_TRUE(isSuccess(twin.input("input IR").receive(irHost)));
    cv::Mat const expected = test::cpuTwinOutput(twin.run(visualHost, "input Visual"));
    EXPECT_TRUE(matNear(out, expected, 0.0));
}

// The CPU filter comes from the factory when the filter is made and, if the factory gives none
// then, when init() runs: a filter made while the factory had none runs the CPU path once it
// has one; without one the CPU path is not implemented.
TEST_F(GLVisualAidedSuperresolutionTest, TheCpuFilterMissingAtConstructionIsMadeByInitElseTheCpuPathIsNotImplemented) {
    cv::Mat const irCounts(12, 16, CV_16UC1, cv::Scalar(5));
    cv::Mat const visualImage(12, 16, CV_8UC3, cv::Scalar::all(5));
    auto ir = glBufferOf(irCounts, context);
    auto visual = glBufferOf(visualImage, context);
    for (bool const factoryRecovers : {false, true}) {
        SCOPED_TRACE(factoryRecovers ? "the factory gives one after construction" : "the factory gives none");
        detail::setFailCpuVisualAidedCreationForTesting(true);
        GLVisualAidedSuperresolutionFilter late;
        if (factoryRecovers) detail::setFailCpuVisualAidedCreationForTesting(false);
        late.setGLContext(context);
        test::DeliveredOutput output(*static_cast<OutputPin*>(late.getPin("output")));
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(late.getPin("input IR"))->receive(*ir)));
        FilterResult const result = static_cast<InputPin*>(late.getPin("input Visual"))->receive(*visual);
        detail::setFailCpuVisualAidedCreationForTesting(false);
        if (!factoryRecovers) {
            EXPECT_EQ(result.code, make_error_code(errc::notImplemented));
            EXPECT_EQ(output.count(), 0);
            continue;
        }
        ASSERT_TRUE(isSuccess(result));
        ASSERT_EQ(output.count(), 1);
        test::SinkRig<CPUVisualAidedSuperresolutionFilter> twin("VisualAidedSuperresolutionFilter", "output");
        CPUBuffer const irHost = test::bufferOf(irCounts);
        CPUBuffer const visualHost = test::bufferOf(visualImage);
        ASSERT_TRUE(isSuccess(twin.input("input IR").receive(irHost)));
        EXPECT_TRUE(matNear(readBack(*output.last()), test::cpuTwinOutput(twin.run(visualHost, "input Visual")), 0.0));
    }
}

// The CPU path reads the pair back to the host: a frame that cannot be read (its buffer has lost
// its context) ends the run with errc 7, rather than running the CPU filter on the host copy of
// an earlier pair and delivering that result as this pair's.
TEST_F(GLVisualAidedSuperresolutionTest, AFrameThatCannotBeReadBackEndsTheCpuRunWithNothingDelivered) {
    ASSERT_FALSE(run(rampIr(12, 16), texturedVisual(48, 64)).empty());
    ASSERT_EQ(delivered->count(), 1);

    auto ir = glBufferOf(rampIr(12, 16, 30000), context);
    auto visual = glBufferOf(texturedVisual(48, 64), context);
    visual->setContext(nullptr);
    ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter->getPin("input IR"))->receive(*ir)));
    FilterResult const refused = static_cast<InputPin*>(filter->getPin("input Visual"))->receive(*visual);
    visual->setContext(context);
    EXPECT_EQ(refused.code, make_error_code(errc::executionFailed));
    EXPECT_EQ(delivered->count(), 1);
}

TEST_F(GLVisualAidedSuperresolutionTest, WrongInputsAreRefusedAndNotKept) {
    auto floats = glBufferOf(cv::Mat(12, 16, CV_32FC1, cv::Scalar(5.0)), context);
    EXPECT_EQ(static_cast<InputPin*>(filter->getPin("input IR"))->receive(*floats).code,
              make_error_code(errc::invalidInput));
    auto visual = glBufferOf(cv::Mat(12, 16, CV_8UC3, cv::Scalar::all(5)), context);
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(filter->getPin("input Visual"))->receive(*visual)));
    EXPECT_EQ(delivered->count(), 0);
    // An object on a pin that is not one of the filter's is ignored: no error, nothing kept.
    auto counts = glBufferOf(cv::Mat(12, 16, CV_16UC1, cv::Scalar(5)), context);
    GLDCTFilter other;
    EXPECT_TRUE(isSuccess(filter->update(*counts, *static_cast<InputPin*>(other.getPin("input")))));
    EXPECT_EQ(delivered->count(), 0);
    EXPECT_STREQ(filter->getDescription(), "A filter performs superresolution on an image using the visual image");
}

// The IR frame enters the GL path through the conversion stage: a custom filter "Conversion
// filter" running the counts-to-float program into an f32c1 image that its inline sink,
// "Conversion sink filter", keeps; the counts arrive unscaled.
TEST_F(GLVisualAidedSuperresolutionTest, TheIrFrameEntersAsRawCountsThroughTheCustomConversionStage) {
    auto const [conversion, sink] = detail::visualAidedConversionStageForTesting(*filter);
    ASSERT_NE(conversion, nullptr);
    ASSERT_NE(sink, nullptr);
    EXPECT_NE(dynamic_cast<GLCustomFilter*>(conversion), nullptr);
    EXPECT_STREQ(conversion->getName(), "Conversion filter");
    EXPECT_STREQ(sink->getName(), "Conversion sink filter");
    EXPECT_TRUE(sink->isInline());

    useGlPath(0);
    cv::Mat ir = wavyIr();
    ir.at<std::uint16_t>(0, 0) = 65535;
    ir.at<std::uint16_t>(1, 0) = 0;
    EXPECT_TRUE(matNear(run(ir, texturedVisual(120, 160)), ir, 0.0));
    Parameter fragment("fragmentShader", std::string());
    conversion->getParameter("fragmentShader", fragment);
    EXPECT_EQ(fragment.getAsString(), std::string(fConvertCounts16uC1To32fC1Fragment));
    Parameter outputType("outputPixelType", 0);
    conversion->getParameter("outputPixelType", outputType);
    EXPECT_EQ(outputType.getAsInteger(), static_cast<int>(PixelType::f32c1));
    auto const* observation = dynamic_cast<GLBuffer const*>(sink->getInlineBuffer());
    ASSERT_NE(observation, nullptr);
    ASSERT_EQ(observation->pixelType, PixelType::f32c1);
    cv::Mat counts;
    ir.convertTo(counts, CV_32FC1);
    EXPECT_TRUE(matNear(readBack(*observation), counts, 0.0));
}

// compileShaders() builds every stage of the GL path ahead, the anti-aliasing passes with their
// programs alone; the first pair sets the conversion stage's output type and gives each
// anti-aliasing pass its uniforms, which builds those stages once more, and the next pair builds
// nothing.
TEST_F(GLVisualAidedSuperresolutionTest, CompileShadersBuildsEveryStageAndTheFirstPairTheConversionAndAntiAliasingAgain) {
    useGlPath(1);
    ASSERT_TRUE(filter->compileShaders());
    detail::setRecordProgramCompilationsForTesting(true);
    EXPECT_FALSE(run(rampIr(6, 8), texturedVisual(12, 16)).empty());
    std::vector<std::string> const first = detail::recordedProgramCompilationsForTesting();
    detail::setRecordProgramCompilationsForTesting(true);
    EXPECT_FALSE(run(rampIr(6, 8, 1), texturedVisual(12, 16)).empty());
    std::vector<std::string> const second = detail::recordedProgramCompilationsForTesting();
    detail::setRecordProgramCompilationsForTesting(false);
    EXPECT_EQ(first, (std::vector<std::string>{"Conversion filter", "Antialiasing filter", "Antialiasing filter"}));
    EXPECT_TRUE(second.empty());
}

// compileShaders() builds stage by stage: every doubling, then every visual resize, reduction,
// residual enlargement, sharpening, subtraction and addition, then the filter's own program,
// the conversion stage, and every anti-aliasing pass of the visual frame and then of the
// estimate.
TEST_F(GLVisualAidedSuperresolutionTest, CompileShadersBuildsTheStagesOneStageAfterAnother) {
    // The passes that map a frame onto the unit range (where floats are kept in 16 bits) are
    // built with the conversion stage.
    GLUnitRangeMap unitRange;
    detail::setRecordProgramCompilationsForTesting(true);
    compileVectorShaders(unitRange.glStages(), context);
    std::vector<std::string> const unitRangeStages = detail::recordedProgramCompilationsForTesting();
    useGlPath(2);
    detail::setRecordProgramCompilationsForTesting(true);
    bool const built = filter->compileShaders();
    detail::setRecordProgramCompilationsForTesting(false);
    ASSERT_TRUE(built);
    std::vector<std::string> const recorded = detail::recordedProgramCompilationsForTesting();
    ASSERT_FALSE(recorded.empty());
    std::string const resize = recorded.front();
    std::vector<std::string> expected;
    auto const append = [&expected](std::vector<std::string> const& names, int times) {
        for (int i = 0; i < times; ++i) expected.insert(expected.end(), names.begin(), names.end());
    };
    append({resize}, 4 * 2);
    append({"Sobel filter", "Vis aided trilateral filter"}, 2);
    append({"Subtraction filter"}, 2);
    append({"Addition filter"}, 2);
    append({"VisualAidedSuperresolutionFilter", "Conversion filter"}, 1);
    append(unitRangeStages, 1);
    append({"Antialiasing filter"}, 2 * 2);
    EXPECT_EQ(recorded, expected);
}

// A source handed to convertToUShort is the caller's: it keeps its own filtering after the pass.
TEST_F(GLVisualAidedSuperresolutionTest, ConvertToUShortLeavesTheSourcesFilteringAsItWas) {
    ASSERT_TRUE(filter->compileShaders());
    cv::Mat const values = (cv::Mat_<float>(1, 3) << 1.0f, 2.0f, 40000.0f);
    auto source = glBufferOf(values, context);
    source->getRenderProperties()->setUseInterpolation(true);
    filter->convertToUShort(source.get());
    cv::Mat expected;
    values.convertTo(expected, CV_16UC1);
    EXPECT_TRUE(matNear(readBack(filter->getOutputBuffer()), expected, 0));
    EXPECT_TRUE(source->getRenderProperties()->getUseInterpolation());
}

// A float estimate as counts in the output buffer: rounded halves to even (the estimate of a
// flat scene lies a hair below its counts in places, FlatFramesStayFlat… above), held to
// 0 … 65535, at the estimate's size; a null source draws nothing.
TEST_F(GLVisualAidedSuperresolutionTest, ConvertToUShortRoundsAndHoldsTheCounts) {
    static_assert(std::is_same_v<decltype(filter->convertToUShort(nullptr)), void>);
    ASSERT_TRUE(filter->compileShaders());
    float const values[] = {0.4f, 1.5f, 2.5f, 40000.6f, 70000.0f, -3.0f};
    std::uint16_t const counts[] = {0, 2, 2, 40001, 65535, 0};
    cv::Mat estimate(1, 6, CV_32FC1, const_cast<float*>(values));
    auto source = glBufferOf(estimate, context);
    filter->convertToUShort(source.get());
    GLBuffer const* converted = &filter->getOutputBuffer();
    EXPECT_EQ(converted->pixelType, PixelType::u16c1);
    {
        detail::GLContextGuard const current(context.get());
        ASSERT_TRUE(current.active());
        ASSERT_NE(filter->getShader(), nullptr);
        EXPECT_EQ(glGetFragDataLocation(filter->getShader()->getProgram(), "outPixel"), 0);
    }
    EXPECT_TRUE(matNear(readBack(*converted), cv::Mat(1, 6, CV_16UC1, const_cast<std::uint16_t*>(counts)), 0.0));
    filter->convertToUShort(nullptr);
    EXPECT_TRUE(matNear(readBack(*converted), cv::Mat(1, 6, CV_16UC1, const_cast<std::uint16_t*>(counts)), 0.0));
}

// On the CPU path host frames and GL frames pair alike: a host IR frame replaces a GL one
// waiting before it and pairs with a GL visual frame; the same pair again is not run again.
TEST_F(GLVisualAidedSuperresolutionTest, HostAndGlFramesPairAlikeAndARepeatedPairIsNotRunAgain) {
    cv::Mat stale(24, 32, CV_16UC1);
    cv::RNG(12).fill(stale, cv::RNG::UNIFORM, 2000, 6000);
    cv::Mat ir(24, 32, CV_16UC1);
    cv::RNG(13).fill(ir, cv::RNG::UNIFORM, 2000, 6000);
    cv::Mat const visual = texturedVisual(96, 128);
    auto staleBuffer = glBufferOf(stale, context);
    CPUBuffer const irHost = test::bufferOf(ir);
    auto visualBuffer = glBufferOf(visual, context);
    auto& irPin = *static_cast<InputPin*>(filter->getPin("input IR"));
    auto& visualPin = *static_cast<InputPin*>(filter->getPin("input Visual"));
    ASSERT_TRUE(isSuccess(irPin.receive(*staleBuffer)));
    ASSERT_TRUE(isSuccess(irPin.receive(irHost)));
    ASSERT_TRUE(isSuccess(visualPin.receive(*visualBuffer)));
    ASSERT_EQ(delivered->count(), 1);

    test::SinkRig<CPUVisualAidedSuperresolutionFilter> twin("VisualAidedSuperresolutionFilter", "output");
    CPUBuffer const visualHost = test::bufferOf(visual);
    ASSERT_TRUE(isSuccess(twin.input("input IR").receive(irHost)));
    EXPECT_TRUE(matNear(readBack(*delivered->last()), test::cpuTwinOutput(twin.run(visualHost, "input Visual")), 0.0));

    FrameId const first = delivered->last()->getFrameId();
    ASSERT_TRUE(isSuccess(irPin.receive(irHost)));
    ASSERT_TRUE(isSuccess(visualPin.receive(*visualBuffer)));
    EXPECT_EQ(delivered->count(), 2);
    EXPECT_EQ(delivered->last()->getFrameId(), first) << "the previous output, not a new run";
}

// One back-projection step: a flat estimate of 90 against a flat observation of 100 at half its
// size gets the enlarged residual 10 added; an index without stages gives nothing.
TEST_F(GLVisualAidedSuperresolutionTest, TheBackProjectionAddsTheEnlargedResidualToTheEstimate) {
    useGlPath(1);
    ASSERT_TRUE(filter->compileShaders());
    auto low = glBufferOf(cv::Mat(6, 8, CV_32FC1, cv::Scalar(100.0f)), context);
    auto high = glBufferOf(cv::Mat(12, 16, CV_32FC1, cv::Scalar(90.0f)), context);
    GLBuffer* estimate = filter->backprojection(low.get(), high.get(), 0);
    ASSERT_NE(estimate, nullptr);
    EXPECT_TRUE(matNear(readBack(*estimate), cv::Mat(12, 16, CV_32FC1, cv::Scalar(100.0f)), 1e-3));
    EXPECT_EQ(filter->backprojection(low.get(), high.get(), 1), nullptr);
    EXPECT_EQ(filter->backprojection(nullptr, high.get(), 0), nullptr);
}

// The private part, the pins, the three parameters, the waiting IR frame, the two host frames,
// the waiting visual frame, the estimate, the conversion stage and its sink, the CPU filter and
// its sink, and the two frame ids lie in this order: the destructor releases the CPU sink and
// filter, the conversion sink and filter, the host frames, then the private part.
TEST(GLVisualAidedSuperresolutionLayout, MembersLieInTheirOrder) {
    GLVisualAidedSuperresolutionFilter const filter;
    auto const addresses = GLVisualAidedSuperresolutionFilterTestAccess::fieldAddresses(filter);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
}

}  // namespace
}  // namespace quarn::filterChain
