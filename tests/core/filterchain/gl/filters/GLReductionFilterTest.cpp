// The GL reduction filter against OpenCV's reductions of the input as stored (read back).

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLReductionFilter.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {

struct GLReductionLayoutTestAccess {
    template <typename T>
    static std::uintptr_t at(T const& member) {
        return reinterpret_cast<std::uintptr_t>(&member);
    }
    // The members in their order, then the pass block's own.
    static std::vector<std::uintptr_t> members(GLReductionFilter const& f) {
        return {at(f.passes_), at(f.lastPixelType_), at(f.firstStage_), at(f.firstStageSink_), at(f.result_)};
    }
    static std::vector<std::uintptr_t> passBlock(GLReductionFilter const& f) {
        auto const& p = f.passes_;
        return {at(p.inputLocation), at(p.texelWidthLocation), at(p.texelHeightLocation), at(p.buffers),
                at(p.readIndex),     at(p.writeIndex)};
    }
};

namespace {

TEST(GLReductionLayout, PassBlockThenPixelTypeFirstStageSinkAndResult) {
    GLReductionFilter const filter;
    auto const members = GLReductionLayoutTestAccess::members(filter);
    auto const block = GLReductionLayoutTestAccess::passBlock(filter);
    EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
    EXPECT_TRUE(std::is_sorted(block.begin(), block.end()));
}

using test::glBufferOf;
using test::readBack;

class GLReductionRig {
public:
    explicit GLReductionRig(std::shared_ptr<GLContext> const& context) : sink("reduction result") {
        filter.setGLContext(context);
        sink.setInline(true);
        EXPECT_TRUE(filter.getOutputPin()->connect(*sink.input));
    }
    // The delivered values (one, or the pair of minMax); empty when nothing was delivered.
    std::vector<float> run(GLBuffer& input) {
        std::size_t const before = sink.receivedInline.size();
        last = filter.getInputPin()->receive(input);
        if (sink.receivedInline.size() == before) return {};
        auto const* result = dynamic_cast<CPUBuffer const*>(sink.receivedInline.back());
        if (result == nullptr || result->width != 1 || result->height != 1) return {};
        auto const* values = reinterpret_cast<float const*>(result->getData());
        return {values, values + (result->pixelType == PixelType::f32c2 ? 2 : 1)};
    }
    GLReductionFilter filter;
    test::RecordingFilter sink;
    FilterResult last;
};

std::vector<float> openCvReduction(cv::Mat const& image, ReductionType type) {
    double low = 0.0;
    double high = 0.0;
    cv::minMaxLoc(image, &low, &high);
    switch (type) {
        case ReductionType::min: return {static_cast<float>(low)};
        case ReductionType::max: return {static_cast<float>(high)};
        case ReductionType::minMax: return {static_cast<float>(low), static_cast<float>(high)};
        case ReductionType::sum: return {static_cast<float>(cv::sum(image)[0])};
        default: return {static_cast<float>(cv::mean(image)[0])};
    }
}

using GLReductionFilterTest = test::GlFilterTest;

TEST_F(GLReductionFilterTest, EveryKindMatchesOpenCvForEvenAndOddSizes) {
    struct Size2 {
        int width;
        int height;
    };
    for (Size2 size : {Size2{1, 1}, Size2{5, 4}, Size2{6, 4}, Size2{8, 8}, Size2{160, 120}, Size2{641, 480},
                       Size2{640, 480}}) {
        cv::Mat image(size.height, size.width, CV_32FC1);
        cv::RNG(size.width).fill(image, cv::RNG::UNIFORM, -500.0, 1500.0);
        auto input = glBufferOf(image, context);
        cv::Mat const stored = readBack(*input);
        for (auto type : {ReductionType::min, ReductionType::max, ReductionType::minMax, ReductionType::sum,
                          ReductionType::mean}) {
            SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " kind "
                                              << static_cast<int>(type));
            GLReductionRig rig(context);
            rig.filter.setReductionType(type);
            std::vector<float> const actual = rig.run(*input);
            std::vector<float> const expected = openCvReduction(stored, type);
            ASSERT_EQ(actual.size(), expected.size());
            bool const exact = type == ReductionType::min || type == ReductionType::max || type == ReductionType::minMax;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (exact) {
                    EXPECT_EQ(actual[i], expected[i]);
                } else {
                    EXPECT_NEAR(actual[i], expected[i], 1e-3 * std::max(1.0f, std::fabs(expected[i])));
                }
            }
        }
    }
}

TEST_F(GLReductionFilterTest, TheFirstMinMaxStageReadsWholeBlocks) {
    cv::Mat image(8, 8, CV_32FC1, cv::Scalar(2.0f));
    image(cv::Rect(3, 5, 2, 2)).setTo(9.0f);  // a block across four pair blocks
    image.at<float>(1, 6) = -4.0f;
    auto input = glBufferOf(image, context);
    GLReductionRig rig(context);
    rig.filter.setReductionType(ReductionType::minMax);
    EXPECT_EQ(rig.run(*input), (std::vector<float>{-4.0f, 9.0f}));
}

TEST_F(GLReductionFilterTest, LargeSumsStayFiniteAlsoInSixteenBitStorage) {
    cv::Mat const image(480, 640, CV_32FC1, cv::Scalar(1000.0f));
    for (bool half : {false, true}) {
        SCOPED_TRACE(half ? "16-bit storage" : "32-bit storage");
        detail::setForceHalfFloatStorageForTesting(half);
        auto input = glBufferOf(image, context);
        GLReductionRig rig(context);
        rig.filter.setReductionType(ReductionType::sum);
        std::vector<float> const sum = rig.run(*input);
        rig.filter.setReductionType(ReductionType::mean);
        std::vector<float> const mean = rig.run(*input);
        detail::setForceHalfFloatStorageForTesting(false);
        ASSERT_EQ(sum.size(), 1u);
        ASSERT_EQ(mean.size(), 1u);
        EXPECT_NEAR(sum[0], 3.072e8f, 3.072e5f);
        EXPECT_NEAR(mean[0], 1000.0f, 1.0f);
    }
}

TEST_F(GLReductionFilterTest, AChangeOfKindRerunsTheFrameAndUndefinedIsRefused) {
    cv::Mat image(6, 4, CV_32FC1);
    cv::RNG(1).fill(image, cv::RNG::UNIFORM, 0.0, 10.0);
    auto input = glBufferOf(image, context);
    GLReductionRig rig(context);
    auto& log = test::LogCapture::instance();
    (void)log.take();
    EXPECT_TRUE(rig.run(*input).empty());
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
    // The refusal writes the filter's error line and nothing else.
    auto const lines = log.take();
    std::vector<test::LogLine> errors;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(errors),
                 [](test::LogLine const& line) { return line.level == "error"; });
    EXPECT_EQ(errors, (std::vector<test::LogLine>{
                          {"error", "Filter \"" + std::string(rig.filter.getName()) + "\" failed: " +
                                        make_error_code(errc::invalidParameter).message()}}));
    rig.filter.setReductionType(ReductionType::min);
    std::vector<float> const low = rig.run(*input);
    EXPECT_EQ(rig.run(*input), low);  // a repeated frame delivers the same result again
    rig.filter.setReductionType(ReductionType::max);
    std::vector<float> const high = rig.run(*input);
    double expectedLow = 0.0;
    double expectedHigh = 0.0;
    cv::minMaxLoc(image, &expectedLow, &expectedHigh);
    EXPECT_EQ(low, std::vector<float>{static_cast<float>(expectedLow)});
    EXPECT_EQ(high, std::vector<float>{static_cast<float>(expectedHigh)});
}

// An image whose remainder cannot be read back is refused with errc 7 and nothing is delivered:
// no result is made of memory that was never read.
TEST_F(GLReductionFilterTest, AnImageThatCannotBeReadBackIsRefused) {
    GLReductionRig rig(context);
    rig.filter.setReductionType(ReductionType::max);
    auto readable = glBufferOf(cv::Mat(3, 5, CV_32FC1, cv::Scalar(4.0f)), context);
    EXPECT_EQ(rig.run(*readable), std::vector<float>{4.0f});
    auto unreadable = test::unreadableGlBufferOf(cv::Mat(3, 5, CV_32FC1, cv::Scalar(9.0f)), context);
    EXPECT_TRUE(rig.run(*unreadable).empty());
    EXPECT_EQ(rig.last.code, make_error_code(errc::executionFailed));
}

// init() builds the program of the kind that is set (for minMax the first stage's too); a kind
// above 5 has no program.
// compileShaders() builds the program of the kind; the first frame, whose pixel type differs
// from the undefined one the filter starts with, builds it once more, and later frames of the
// same pixel type build nothing.
TEST_F(GLReductionFilterTest, CompileShadersBuildsTheProgramOfTheKindAndTheFirstPixelTypeBuildsItAgain) {
    auto input = glBufferOf(cv::Mat(8, 8, CV_32FC1, cv::Scalar(3.0f)), context);
    auto next = glBufferOf(cv::Mat(8, 8, CV_32FC1, cv::Scalar(4.0f)), context);
    for (auto type : {ReductionType::min, ReductionType::max, ReductionType::minMax, ReductionType::sum,
                      ReductionType::mean}) {
        SCOPED_TRACE(static_cast<int>(type));
        GLReductionRig rig(context);
        rig.filter.setReductionType(type);
        unsigned long const none = detail::programCompilationsForTesting();
        ASSERT_TRUE(rig.filter.compileShaders());
        unsigned long const before = detail::programCompilationsForTesting();
        EXPECT_GT(before, none);
        EXPECT_FALSE(rig.run(*input).empty());
        unsigned long const first = detail::programCompilationsForTesting();
        EXPECT_EQ(first, before + 1);
        EXPECT_FALSE(rig.run(*next).empty());
        EXPECT_EQ(detail::programCompilationsForTesting(), first);
    }
    GLReductionRig undefined(context);
    EXPECT_TRUE(undefined.filter.compileShaders());
    GLReductionRig unknown(context);
    unknown.filter.setReductionType(static_cast<ReductionType>(9));
    EXPECT_FALSE(unknown.filter.compileShaders());
}

// Each pass clears its target before it draws: after an 8 × 8 sum (passes to 4 × 4, 2 × 2 and
// 1 × 1 in the two 4 × 4 buffers, in turn, the first into the second buffer) the buffer of the
// last pass holds the total at the origin and zeros elsewhere, not what the first pass left there.
TEST_F(GLReductionFilterTest, EachPassClearsItsTargetBeforeItDraws) {
    GLReductionRig rig(context);
    rig.filter.setReductionType(ReductionType::sum);
    auto input = glBufferOf(cv::Mat(8, 8, CV_32FC1, cv::Scalar(1.0f)), context);
    EXPECT_EQ(rig.run(*input), (std::vector<float>{64.0f}));
    auto const [first, second] = detail::reductionPassBuffersForTesting(rig.filter);
    cv::Mat const last = readBack(*second);
    ASSERT_EQ(last.size(), cv::Size(4, 4));
    cv::Mat expected(4, 4, CV_32FC1, cv::Scalar(0.0f));
    expected.at<float>(0, 0) = 64.0f;
    EXPECT_TRUE(test::matNear(last, expected, 0.0));
    cv::Mat const middle = readBack(*first);
    expected.setTo(0.0f);
    expected(cv::Rect(0, 0, 2, 2)).setTo(16.0f);
    EXPECT_TRUE(test::matNear(middle, expected, 0.0));
}

// preProcessing renders the pass into the buffer at the write index with the viewport of the
// pass's output (half the region last given to createVertexBuffers).
TEST_F(GLReductionFilterTest, PreProcessingSetsTheViewportOfThePass) {
    GLReductionRig rig(context);
    rig.filter.setReductionType(ReductionType::sum);
    auto input = glBufferOf(cv::Mat(8, 8, CV_32FC1, cv::Scalar(1.0f)), context);
    ASSERT_EQ(rig.run(*input), (std::vector<float>{64.0f}));
    detail::GLContextGuard const current(context.get());
    rig.filter.createVertexBuffers(8, 8, 4, 4);
    glViewport(0, 0, 77, 55);
    rig.filter.preProcessing(input.get(), nullptr, nullptr);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    rig.filter.postProcessing(input.get(), nullptr, nullptr);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 4, 4}));
}

// The uniforms are sent while the filter is dirty or after a vertex refresh: a frame of the size
// of the last pass changes nothing and sends nothing, while frames of other sizes (whose passes
// mark the filter dirty) reduce with their own texel sizes.
TEST_F(GLReductionFilterTest, UniformsAreSentOnlyWhileDirtyAndEverySizeReducesRight) {
    GLReductionRig rig(context);
    rig.filter.setReductionType(ReductionType::sum);
    for (cv::Size size : {cv::Size(6, 4), cv::Size(8, 8), cv::Size(160, 120), cv::Size(6, 4), cv::Size(12, 8)}) {
        cv::Mat image(size, CV_32FC1);
        cv::RNG(size.width).fill(image, cv::RNG::UNIFORM, 0.0, 100.0);
        auto input = glBufferOf(image, context);
        std::vector<float> const sum = rig.run(*input);
        ASSERT_EQ(sum.size(), 1u);
        EXPECT_NEAR(sum[0], cv::sum(readBack(*input))[0], 1e-3 * sum[0]) << size;
    }
    // One pass of 6 × 4: a second frame of that size sends no texel width.
    auto first = glBufferOf(cv::Mat(4, 6, CV_32FC1, cv::Scalar(1.0f)), context);
    auto second = glBufferOf(cv::Mat(4, 6, CV_32FC1, cv::Scalar(2.0f)), context);
    ASSERT_FALSE(rig.run(*first).empty());
    detail::GLContextGuard const current(context.get());
    GLuint const program = rig.filter.getShader()->getProgram();
    GLint const texelWidth = glGetUniformLocation(program, "texelWidth");
    glUseProgram(program);
    glUniform1f(texelWidth, 0.125f);
    glUseProgram(0);
    ASSERT_FALSE(rig.run(*second).empty());
    GLfloat sent = 0.0f;
    glGetUniformfv(program, texelWidth, &sent);
    EXPECT_EQ(sent, 0.125f);
}

// The first min-max stage is a custom filter named "Reduction filter" whose output an inline
// sink named "Reduction sink filter" keeps; a stage that fails is logged under its name, and the
// reduction then answers errc 7.
TEST_F(GLReductionFilterTest, TheFirstStageAndItsSinkAreNamedAndAFailingStageIsLoggedByName) {
    GLReductionRig rig(context);
    rig.filter.setReductionType(ReductionType::minMax);
    auto const [stage, sink] = detail::reductionFirstStageForTesting(rig.filter);
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(sink, nullptr);
    EXPECT_STREQ(stage->getName(), "Reduction filter");
    EXPECT_STREQ(sink->getName(), "Reduction sink filter");
    EXPECT_TRUE(sink->isInline());

    auto input = glBufferOf(cv::Mat(8, 8, CV_32FC1, cv::Scalar(2.0f)), context);
    stage->setActive(false);
    std::vector<test::LogLine> const lines = test::linesLoggedBy([&] { EXPECT_TRUE(rig.run(*input).empty()); });
    EXPECT_EQ(rig.last.code, make_error_code(errc::executionFailed));
    test::LogLine const failed = test::error("Filter \"Reduction filter\" failed: Filter is inactive");
    EXPECT_NE(std::find(lines.begin(), lines.end(), failed), lines.end());
    stage->setActive(true);
    EXPECT_EQ(rig.run(*input), (std::vector<float>{2.0f, 2.0f}));
}

// Two frames with the same frame index give results with different FrameIds, so a filter after
// the reduction that skips a FrameId it has seen (here a copying buffer sink) takes both.
TEST_F(GLReductionFilterTest, EachNewFrameGivesAResultANewFrameId) {
    GLReductionFilter filter;
    filter.setGLContext(context);
    filter.setReductionType(ReductionType::max);
    BufferSinkFilter sink;
    ASSERT_TRUE(filter.getOutputPin()->connect(*sink.getInputPin()));
    for (float value : {5.0f, 7.0f}) {
        auto input = glBufferOf(cv::Mat(6, 4, CV_32FC1, cv::Scalar(value)), context);
        input->setFrameIndex(1);
        ASSERT_TRUE(isSuccess(filter.getInputPin()->receive(*input)));
        auto const* result = dynamic_cast<CPUBuffer const*>(sink.getBuffer());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(*reinterpret_cast<float const*>(result->getData()), value);
    }
}

}  // namespace
}  // namespace quarn::filterChain
