// The GL edge map of edge-stopped up-sampling (four Sobel kernels and their exponential
// weight) against cv::filter2D, and the visual-aided sharpening against the weighted 3 × 3 mean
// evaluated in double on the same edge map.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/GLDCTFilter.h"
#include "core/filterchain/gl/filters/GLSuperResolutionSobelFilter.h"
#include "core/filterchain/gl/filters/GLVisAidedTrilateralSharpFilter.h"
#include "tests/core/filterchain/gl/filters/SobelEdgeOracle.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/GlTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PinGetters.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {

// Reads the sharpening filter's members in the order it declares them, and puts other inner
// stages in place of its Sobel filter and edge sink.
struct GLVisAidedTrilateralSharpFilterTestAccess {
    static std::vector<std::uintptr_t> fieldAddresses(GLVisAidedTrilateralSharpFilter const& f) {
        auto at = [](auto const& field) { return reinterpret_cast<std::uintptr_t>(&field); };
        return {at(f.locations_), at(f.irPin_),  at(f.visualPin_), at(f.output_),      at(f.sobel_),
                at(f.edgeSink_),  at(f.pendingIr_), at(f.pendingVisual_), at(f.alpha_), at(f.scaleFactor_),
                at(f.lastIrFrame_), at(f.lastVisualFrame_)};
    }
    // The waiting pair is held as two plain pointers to the senders' buffers.
    static_assert(std::is_same_v<decltype(GLVisAidedTrilateralSharpFilter::pendingIr_), GLBuffer*>);
    static_assert(std::is_same_v<decltype(GLVisAidedTrilateralSharpFilter::pendingVisual_), GLBuffer*>);
    // The location record is owned apart from the filter; the edge sink is held as a filter.
    static_assert(std::is_same_v<decltype(GLVisAidedTrilateralSharpFilter::locations_),
                                 std::unique_ptr<GLVisAidedTrilateralSharpFilter::UniformLocations>>);
    static_assert(std::is_same_v<decltype(GLVisAidedTrilateralSharpFilter::edgeSink_), FilterPtr>);
    static void replaceInnerStages(GLVisAidedTrilateralSharpFilter& f, FilterPtr sobel,
                                   std::unique_ptr<BufferSinkFilter, FilterRelease> sink) {
        f.sobel_ = std::move(sobel);
        f.edgeSink_ = std::move(sink);
    }
};

// The Sobel filter's own members: its uniform-location record of four int32 first, then alpha
// and the last frame.
struct SobelLayoutTestAccess {
    using Locations = GLSuperResolutionSobelFilter::UniformLocations;
    static_assert(std::is_standard_layout_v<Locations> && sizeof(Locations) == 4 * sizeof(std::int32_t));
    static_assert(std::is_same_v<decltype(Locations::inputImage), std::int32_t>);
    static_assert(std::is_same_v<decltype(Locations::texelHeight), std::int32_t>);
    static_assert(offsetof(Locations, alpha) == sizeof(std::int32_t));
    static_assert(offsetof(Locations, texelWidth) == 2 * sizeof(std::int32_t));
    // The record is owned apart from the filter and freed with it.
    static_assert(std::is_same_v<decltype(GLSuperResolutionSobelFilter::locations_), std::unique_ptr<Locations>>);
    static std::vector<std::uintptr_t> fieldAddresses(GLSuperResolutionSobelFilter const& f) {
        auto at = [](auto const& field) { return reinterpret_cast<std::uintptr_t>(&field); };
        return {at(f.locations_), at(f.alpha_), at(f.lastFrame_)};
    }
    static bool locationsZeroed(GLSuperResolutionSobelFilter const& f) {
        Locations const& l = *f.locations_;
        return l.inputImage == 0 && l.alpha == 0 && l.texelWidth == 0 && l.texelHeight == 0;
    }
};

namespace {

// Both filters reach their pins by name and give them out through no getter of their own.
static_assert(!quarn::test::hasPinGetter<GLSuperResolutionSobelFilter>);
static_assert(!quarn::test::hasPinGetter<GLVisAidedTrilateralSharpFilter>);

TEST(GLSuperResolutionSobelLayout, TheLocationRecordComesFirstThenAlphaAndTheLastFrame) {
    GLSuperResolutionSobelFilter const filter;
    auto const addresses = SobelLayoutTestAccess::fieldAddresses(filter);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    EXPECT_TRUE(SobelLayoutTestAccess::locationsZeroed(filter));
}

using test::glBufferOf;
using test::matNear;
using test::readBack;
using test::sobelEdgeOracle;

// The first channel as the filters read it: a byte normalised to 0 … 1, a float as it is.
cv::Mat sobelFirstChannel(cv::Mat const& image) {
    cv::Mat plane;
    cv::extractChannel(image, plane, 0);
    plane.convertTo(plane, CV_32F, image.depth() == CV_8U ? 1.0 / 255.0 : 1.0);
    return plane;
}

cv::Mat channelOf(cv::Mat const& image, int channel) {
    cv::Mat plane;
    cv::extractChannel(image, plane, channel);
    plane.convertTo(plane, CV_64F);
    return plane;
}

FilterResult sendTo(Filter& filter, char const* pin, GLBuffer& buffer, bool fresh = true) {
    if (fresh) buffer.updateTimeStamp();
    return static_cast<InputPin*>(filter.getPin(pin))->receive(buffer);
}

// A float image of 0 in its left half and 1 in its right half.
cv::Mat stepImage(int rows, int cols) {
    cv::Mat step(rows, cols, CV_32FC1, cv::Scalar(0.0));
    step.colRange(cols / 2, cols).setTo(1.0);
    return step;
}

using GLSuperResolutionSobelFilterTest = test::GlFilterTest;

TEST_F(GLSuperResolutionSobelFilterTest, ConstantImageHasNoEdgesAndAStepHasEdgeTenBesideIt) {
    test::GlFilterRig<GLSuperResolutionSobelFilter> rig(context);
    rig.filter.setAlpha(0.25f);
    auto flat = glBufferOf(cv::Mat(9, 12, CV_32FC1, cv::Scalar(3.5)), context);
    cv::Mat const flatOut = rig.run(*flat);
    ASSERT_EQ(flatOut.type(), CV_32FC2);
    EXPECT_TRUE(matNear(channelOf(flatOut, 0), cv::Mat::zeros(9, 12, CV_64F), 0.0));
    EXPECT_TRUE(matNear(channelOf(flatOut, 1), cv::Mat::ones(9, 12, CV_64F), 0.0));

    cv::Mat step(9, 12, CV_32FC1, cv::Scalar(0.0));
    step.colRange(6, 12).setTo(1.0);
    auto stepInput = glBufferOf(step, context);
    cv::Mat const stepOut = rig.run(*stepInput);
    for (int column : {5, 6}) {
        SCOPED_TRACE(::testing::Message() << "column " << column);
        EXPECT_FLOAT_EQ(stepOut.at<cv::Vec2f>(4, column)[0], 10.0f);
        EXPECT_NEAR(stepOut.at<cv::Vec2f>(4, column)[1], std::exp(-2.5), 1e-6);
    }
    EXPECT_EQ(stepOut.at<cv::Vec2f>(4, 2)[0], 0.0f);
}

// The filter reads its input with nearest filtering for its pass only: the sender's buffer keeps
// the filtering it had, on and off.
TEST_F(GLSuperResolutionSobelFilterTest, TheSendersBufferKeepsItsOwnFilteringAfterAPass) {
    test::GlFilterRig<GLSuperResolutionSobelFilter> rig(context);
    auto input = glBufferOf(stepImage(9, 12), context);
    for (bool const linear : {true, false, true}) {
        SCOPED_TRACE(linear ? "linear" : "nearest");
        input->getRenderProperties()->setUseInterpolation(linear);
        cv::Mat const edges = rig.run(*input);
        ASSERT_FALSE(edges.empty());
        EXPECT_FLOAT_EQ(edges.at<cv::Vec2f>(4, 5)[0], 10.0f) << "read at texel centres";
        EXPECT_EQ(input->getRenderProperties()->getUseInterpolation(), linear);
    }
}

TEST_F(GLSuperResolutionSobelFilterTest, RandomFloatAndColourImagesMatchFilter2D) {
    cv::Mat floats(37, 53, CV_32FC1);
    cv::RNG(71).fill(floats, cv::RNG::UNIFORM, -4.0, 4.0);
    cv::Mat colour(29, 41, CV_8UC3);
    cv::RNG(72).fill(colour, cv::RNG::UNIFORM, 0, 256);
    for (cv::Mat const& image : {floats, colour}) {
        SCOPED_TRACE(::testing::Message() << "type " << image.type());
        test::GlFilterRig<GLSuperResolutionSobelFilter> rig(context);
        rig.filter.setAlpha(0.3f);
        auto input = glBufferOf(image, context);
        cv::Mat const out = rig.run(*input);
        ASSERT_EQ(out.size(), image.size());
        cv::Mat const edge = sobelEdgeOracle(sobelFirstChannel(image));
        double largest = 0.0;
        cv::minMaxLoc(edge, nullptr, &largest);
        cv::Mat weight;
        cv::exp(-0.3 * edge, weight);
        EXPECT_TRUE(matNear(channelOf(out, 0), edge, largest / 512.0));
        EXPECT_TRUE(matNear(channelOf(out, 1), weight, 1e-3));
    }
}

TEST_F(GLSuperResolutionSobelFilterTest, ANewAlphaRedrawsTheSameFrameAndOtherTypesAreRefused) {
    test::GlFilterRig<GLSuperResolutionSobelFilter> rig(context);
    auto input = glBufferOf(stepImage(6, 8), context);
    ASSERT_TRUE(isSuccess(rig.send(*input)));
    rig.filter.setDirty(false);
    rig.filter.setParameter(Parameter("alpha", 1.0f));
    EXPECT_FALSE(rig.filter.isDirty()) << "an unchanged alpha marks nothing";
    rig.filter.setParameter(Parameter("alpha", 0.5f));
    EXPECT_TRUE(rig.filter.isDirty());
    ASSERT_TRUE(isSuccess(sendTo(rig.filter, "input", *input, false)));
    EXPECT_NEAR(readBack(*rig.delivered.last()).at<cv::Vec2f>(2, 3)[1], std::exp(-5.0), 1e-6);

    auto counts = glBufferOf(cv::Mat(6, 8, CV_16UC1, cv::Scalar(7)), context);
    EXPECT_EQ(rig.send(*counts).code, make_error_code(errc::invalidInput));

    Parameter alpha;
    rig.filter.getParameter("alpha", alpha);
    EXPECT_FLOAT_EQ(alpha.getAsFloat(), 0.5f);
    EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>([&] { rig.filter.getParameter(1, alpha); }),
              "Parameter index is out of range, must be within: [0, 1)");
    EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] { rig.filter.setParameter(Parameter("beta", 1.0f)); }),
              "Unsupported parameter name: beta");
    EXPECT_STREQ(rig.filter.getDescription(), "A filter that a applies a sobel filter on the IR data");
}

// The program keeps its values between clean passes: a new frame on a clean filter draws with
// what the program holds; a new alpha or a new size marks the filter dirty and sends them again.
TEST_F(GLSuperResolutionSobelFilterTest, UniformsAreSentOnlyWhileDirty) {
    test::GlFilterRig<GLSuperResolutionSobelFilter> rig(context);
    auto input = glBufferOf(stepImage(6, 8), context);
    ASSERT_TRUE(isSuccess(rig.send(*input)));
    GLuint const program = rig.filter.getShader()->getProgram();
    {
        test::CurrentContext const current(*context);
        EXPECT_EQ(test::uniformValue(program, "alpha"), 1.0f);
        test::plantUniformValue(program, "alpha", 3.0f);
    }
    ASSERT_FALSE(rig.filter.isDirty());
    ASSERT_TRUE(isSuccess(rig.send(*input)));  // a new frame: a pass on a clean filter
    EXPECT_NEAR(readBack(*rig.delivered.last()).at<cv::Vec2f>(2, 3)[1], std::exp(-30.0), 1e-12)
        << "drawn with the alpha the program holds";

    rig.filter.setAlpha(0.5f);
    ASSERT_TRUE(isSuccess(rig.send(*input)));
    EXPECT_NEAR(readBack(*rig.delivered.last()).at<cv::Vec2f>(2, 3)[1], std::exp(-5.0), 1e-6);
    {
        test::CurrentContext const current(*context);
        EXPECT_EQ(test::uniformValue(program, "alpha"), 0.5f);
        test::plantUniformValue(program, "texelWidth", 0.0f);
    }
    auto widerInput = glBufferOf(stepImage(6, 10), context);
    ASSERT_TRUE(isSuccess(rig.send(*widerInput)));
    EXPECT_FLOAT_EQ(readBack(*rig.delivered.last()).at<cv::Vec2f>(2, 4)[0], 10.0f) << "the new size's texel";
    test::CurrentContext const current(*context);
    EXPECT_EQ(test::uniformValue(program, "texelWidth"), 1.0f / 10.0f);
}

// The sharpening of an IR image by the weighted 3 × 3 mean, weights exp(−alpha × (E − E_min))
// of the visual edge map, in double.
cv::Mat sharpenedOracle(cv::Mat const& ir, cv::Mat const& edge, double alpha) {
    cv::Mat result(ir.size(), CV_64F);
    cv::Mat single;
    auto clampedAt = [](cv::Mat const& m, int y, int x) {
        return m.at<double>(std::clamp(y, 0, m.rows - 1), std::clamp(x, 0, m.cols - 1));
    };
    cv::Mat irDouble;
    ir.convertTo(irDouble, CV_64F);
    for (int y = 0; y < ir.rows; ++y) {
        for (int x = 0; x < ir.cols; ++x) {
            double smallest = INFINITY;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) smallest = std::min(smallest, clampedAt(edge, y + j, x + i));
            double sum = 0.0;
            double weights = 0.0;
            for (int j = -1; j <= 1; ++j) {
                for (int i = -1; i <= 1; ++i) {
                    double const w = std::exp(-alpha * (clampedAt(edge, y + j, x + i) - smallest));
                    sum += w * clampedAt(irDouble, y + j, x + i);
                    weights += w;
                }
            }
            result.at<double>(y, x) = sum / weights;
        }
    }
    result.convertTo(single, CV_32F);
    return single;
}

class GLVisAidedTrilateralSharpFilterTest : public test::GlFilterTest {
protected:
    void SetUp() override {
        GlFilterTest::SetUp();
        filter.setGLContext(context);
    }
    cv::Mat run(GLBuffer& ir, GLBuffer& visual) {
        EXPECT_TRUE(isSuccess(sendTo(filter, "input IR", ir)));
        last = sendTo(filter, "input Visual", visual);
        return isSuccess(last) && delivered.last() != nullptr ? readBack(*delivered.last()) : cv::Mat();
    }
    static cv::Mat randomIr(int rows, int cols, int seed) {
        cv::Mat ir(rows, cols, CV_32FC1);
        cv::RNG(seed).fill(ir, cv::RNG::UNIFORM, 100.0, 5000.0);
        return ir;
    }

    GLVisAidedTrilateralSharpFilter filter;
    test::DeliveredOutput delivered{*static_cast<OutputPin*>(filter.getPin("output"))};
    FilterResult last;
};

TEST_F(GLVisAidedTrilateralSharpFilterTest, AConstantVisualImageGivesTheBoxMeanOfTheIrImage) {
    cv::Mat const ir = randomIr(24, 32, 3);
    auto irBuffer = glBufferOf(ir, context);
    auto visual = glBufferOf(cv::Mat(24, 32, CV_8UC3, cv::Scalar(90, 20, 200)), context);
    cv::Mat expected;
    cv::blur(ir, expected, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    EXPECT_TRUE(matNear(run(*irBuffer, *visual), expected, 5000.0 * 1e-5));
}

TEST_F(GLVisAidedTrilateralSharpFilterTest, AFullContrastStepAveragesTheColumnFurtherFromIt) {
    cv::Mat const ir = randomIr(12, 16, 5);
    cv::Mat step(12, 16, CV_8UC3, cv::Scalar::all(0));
    step.colRange(8, 16).setTo(cv::Scalar::all(255));
    auto irBuffer = glBufferOf(ir, context);
    auto visual = glBufferOf(step, context);
    cv::Mat const out = run(*irBuffer, *visual);
    ASSERT_FALSE(out.empty());
    for (int y = 1; y < 11; ++y) {
        for (auto [column, further] : {std::pair{7, 6}, std::pair{8, 9}}) {
            double const mean =
                (ir.at<float>(y - 1, further) + ir.at<float>(y, further) + ir.at<float>(y + 1, further)) / 3.0;
            EXPECT_NEAR(out.at<float>(y, column), mean, 0.05) << "row " << y << " column " << column;
        }
    }
}

TEST_F(GLVisAidedTrilateralSharpFilterTest, TexturedVisualImagesMatchTheWeightedMeanAndStayFiniteForHugeAlpha) {
    cv::Mat const ir = randomIr(20, 28, 7);
    cv::Mat texture(20, 28, CV_8UC3);
    cv::RNG(8).fill(texture, cv::RNG::UNIFORM, 0, 256);
    auto irBuffer = glBufferOf(ir, context);
    auto visual = glBufferOf(texture, context);
    cv::Mat const edge = sobelEdgeOracle(sobelFirstChannel(texture));

    cv::Mat const moderate = run(*irBuffer, *visual);
    EXPECT_TRUE(matNear(moderate, sharpenedOracle(ir, edge, 7.0), 5000.0 * 1e-4));

    filter.setAlpha(1e4f);
    cv::Mat const extreme = run(*irBuffer, *visual);
    ASSERT_FALSE(extreme.empty());
    EXPECT_TRUE(cv::checkRange(extreme)) << "a window of strong edges divides 0 by 0";
    cv::Mat const expected = sharpenedOracle(ir, edge, 1e4);
    // Each value is the IR value at the window's smallest edge, where that edge is clear of the
    // next by more than the float error of the edge map.
    int compared = 0;
    for (int y = 0; y < ir.rows; ++y) {
        for (int x = 0; x < ir.cols; ++x) {
            std::vector<double> window;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    window.push_back(edge.at<double>(std::clamp(y + j, 0, ir.rows - 1),
                                                     std::clamp(x + i, 0, ir.cols - 1)));
            std::sort(window.begin(), window.end());
            auto const firstAbove = std::upper_bound(window.begin(), window.end(), window[0] + 1e-9);
            if (firstAbove != window.end() && *firstAbove - window[0] < 1e-3) continue;
            ++compared;
            EXPECT_NEAR(extreme.at<float>(y, x), expected.at<float>(y, x), 0.5) << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_GT(compared, ir.total() / 2);
}

// A clean filter runs a pass only when both frames are new: a new IR frame with the same visual
// frame delivers the previous output again; a dirty mark runs the pair.
TEST_F(GLVisAidedTrilateralSharpFilterTest, APassNeedsBothFramesNewOrADirtyMark) {
    auto visual = glBufferOf(cv::Mat(10, 14, CV_8UC3, cv::Scalar::all(40)), context);
    auto first = glBufferOf(cv::Mat(10, 14, CV_32FC1, cv::Scalar(100.0)), context);
    auto second = glBufferOf(cv::Mat(10, 14, CV_32FC1, cv::Scalar(700.0)), context);
    ASSERT_FALSE(run(*first, *visual).empty());
    ASSERT_TRUE(isSuccess(sendTo(filter, "input IR", *second)));
    ASSERT_TRUE(isSuccess(sendTo(filter, "input Visual", *visual, false)));
    EXPECT_NEAR(readBack(*delivered.last()).at<float>(5, 5), 100.0f, 1e-3);
    filter.setAlpha(6.0f);
    ASSERT_TRUE(isSuccess(sendTo(filter, "input IR", *second, false)));
    ASSERT_TRUE(isSuccess(sendTo(filter, "input Visual", *visual, false)));
    EXPECT_NEAR(readBack(*delivered.last()).at<float>(5, 5), 700.0f, 1e-3);

    // The same pair again: delivered again without a pass.
    int const deliveries = delivered.count();
    ASSERT_TRUE(isSuccess(sendTo(filter, "input IR", *second, false)));
    ASSERT_TRUE(isSuccess(sendTo(filter, "input Visual", *visual, false)));
    EXPECT_EQ(delivered.count(), deliveries + 1);
    EXPECT_FALSE(filter.isDirty());
}

TEST_F(GLVisAidedTrilateralSharpFilterTest, DifferentSizesCountsAndUnknownPinsAreRefused) {
    auto ir = glBufferOf(cv::Mat(12, 16, CV_32FC1, cv::Scalar(1.0)), context);
    auto largeVisual = glBufferOf(cv::Mat(24, 32, CV_8UC3, cv::Scalar::all(1)), context);
    ASSERT_TRUE(isSuccess(sendTo(filter, "input IR", *ir)));
    // The refusal is logged once, as the filter's failure.
    auto const lines = test::linesLoggedBy([&] {
        EXPECT_EQ(sendTo(filter, "input Visual", *largeVisual).code, make_error_code(errc::invalidInput));
    });
    EXPECT_EQ(lines, std::vector<test::LogLine>{
                         test::error("Filter \"VisAidedTrilateralSharpFilter\" failed: Invalid input")});
    auto counts = glBufferOf(cv::Mat(12, 16, CV_16UC1, cv::Scalar(1)), context);
    EXPECT_EQ(sendTo(filter, "input IR", *counts).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(delivered.count(), 0);
    // A frame handed in through a pin of another filter is refused.
    GLSuperResolutionSobelFilter stranger;
    EXPECT_EQ(filter.update(*ir, *static_cast<InputPin*>(stranger.getPin("input"))).code,
              make_error_code(errc::invalidInputPin));

    auto floatVisual = glBufferOf(cv::Mat(12, 16, CV_32FC1, cv::Scalar(0.5)), context);
    EXPECT_FALSE(run(*ir, *floatVisual).empty()) << "a float visual image is taken";
    EXPECT_EQ(filter.trilateral(nullptr, floatVisual.get()).code, make_error_code(errc::invalidInput));

    // The visual pin declares colour images only: an output that offers nothing but floats does
    // not connect to it, although the update takes a float image delivered to it.
    auto* visualPin = static_cast<InputPin*>(filter.getPin("input Visual"));
    EXPECT_EQ(visualPin->getPixelTypes(), EnumFlags<PixelType>(PixelType::u8c3));
    GLDCTFilter floatSource;
    EXPECT_FALSE(static_cast<OutputPin*>(floatSource.getPin("output"))->connect(*visualPin));
}

TEST_F(GLVisAidedTrilateralSharpFilterTest, ParametersAndTheInactivePassage) {
    EXPECT_STREQ(filter.getDescription(), "An OpenGL trilateral upsample filter");
    EXPECT_EQ(filter.getParameterCount(), 2);
    filter.setDirty(false);
    filter.setParameter(Parameter("scaleFactor", 2.0f));
    EXPECT_TRUE(filter.isDirty());
    Parameter value;
    filter.getParameter(1, value);
    EXPECT_FLOAT_EQ(value.getAsFloat(), 2.0f);
    EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] { filter.setParameter(Parameter("gamma", 1.0f)); }),
              "Unsupported parameter name: gamma");

    filter.setActive(false);
    auto ir = glBufferOf(cv::Mat(4, 4, CV_32FC1, cv::Scalar(3.0)), context);
    ASSERT_TRUE(isSuccess(sendTo(filter, "input IR", *ir)));
    ASSERT_EQ(delivered.count(), 1);
    EXPECT_EQ(readBack(*delivered.last()).at<float>(1, 1), 3.0f);
}

// An inner stage that notes its own destruction.
template <typename Stage>
class NotedStage final : public Stage {
public:
    NotedStage(std::vector<std::string>& log, char const* name) : log_(log), name_(name) {}
    ~NotedStage() override { log_.push_back(name_); }

private:
    std::vector<std::string>& log_;
    char const* name_;
};

// The uniform locations, the three pins, the Sobel filter, its edge sink, the waiting pair,
// alpha, scaleFactor and the two frame ids lie in this order; the destructor releases the
// Sobel filter first, then the edge sink.
TEST(GLVisAidedTrilateralSharpFilterLayout, MembersLieInTheirOrderAndTheSobelFilterGoesBeforeItsSink) {
    {
        GLVisAidedTrilateralSharpFilter const filter;
        auto const addresses = GLVisAidedTrilateralSharpFilterTestAccess::fieldAddresses(filter);
        EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    }
    std::vector<std::string> released;
    auto filter = std::make_unique<GLVisAidedTrilateralSharpFilter>();
    GLVisAidedTrilateralSharpFilterTestAccess::replaceInnerStages(
        *filter, FilterPtr(new NotedStage<GLSuperResolutionSobelFilter>(released, "Sobel filter")),
        std::unique_ptr<BufferSinkFilter, FilterRelease>(new NotedStage<BufferSinkFilter>(released, "edge sink")));
    filter.reset();
    EXPECT_EQ(released, (std::vector<std::string>{"Sobel filter", "edge sink"}));
}

TEST(GLSuperResolutionFactoryTest, TheFiltersAreMadeByTheirClassNames) {
    for (char const* key : {"GLSuperResolutionSobelFilter", "GLVisAidedTrilateralSharpFilter"}) {
        FilterPtr filter(FilterFactory::instance().create(key, nullptr));
        ASSERT_TRUE(filter) << key;
        EXPECT_NE(dynamic_cast<GLFilter*>(filter.get()), nullptr) << key;
    }
}

}  // namespace
}  // namespace quarn::filterChain
