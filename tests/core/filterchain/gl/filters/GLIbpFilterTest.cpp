// The GL iterative back-projection against the iterations computed on the host at the input
// size and its CPU twin CPUIbpFilter (away from the borders at the input size, area reduction
// when enlarging), in place and out of place, with a change of kernel between runs and
// installed kernel pairs.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/superresolution/CPUIbpFilter.h"
#include "tests/core/filterchain/cpu/superresolution/IbpFilterAccess.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/GLIbpFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/gl/filters/CpuTwinOutput.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {

struct GLIbpLayoutTestAccess {
    template <typename T>
    static std::uintptr_t at(T const& member) {
        return reinterpret_cast<std::uintptr_t>(&member);
    }
    static std::vector<std::uintptr_t> members(GLIbpFilter const& f) {
        return {at(f.filtersCreated_),    at(f.inputResize_),       at(f.differenceResize_),
                at(f.subtractionFilter_), at(f.subtractionSink_),   at(f.additionFilter_),
                at(f.additionSink_),      at(f.forwardConvolution_), at(f.inverseConvolution_),
                at(f.averaging_),         at(f.estimate_)};
    }
    // The last images of the forward convolution and of the averaging stage (empty when the
    // stage drew none).
    static GLBuffer const& blurred(GLIbpFilter& f) { return outputOf(f.forwardConvolution_); }
    static GLBuffer const& averaged(GLIbpFilter& f) { return outputOf(f.averaging_); }
    static GLBuffer const& outputOf(FilterBufferSinkConnector& stage) {
        return dynamic_cast<GLFilter&>(*stage.getFilter()).getOutputBuffer();
    }
    // The current estimate is a buffer the filter does not own.
    static_assert(std::is_same_v<decltype(GLIbpFilter::estimate_), GLBuffer*>);
};

namespace {

// The flag first, the two resize stages, the subtraction filter and sink, the addition filter
// and sink, the two convolution stages, the averaging stage, then the estimate: destroyed in the
// reverse order.
TEST(GLIbpFilterLayout, MembersLieInTheirOrder) {
    GLIbpFilter const filter;
    auto const addresses = GLIbpLayoutTestAccess::members(filter);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
}

using test::glBufferOf;
using test::matNear;
using test::readBack;

cv::Mat ibpTestImage(int rows, int cols) {
    cv::Mat image(rows, cols, CV_32FC1);
    cv::RNG(rows * 100 + cols).fill(image, cv::RNG::UNIFORM, 1000.0, 9000.0);
    cv::GaussianBlur(image, image, cv::Size(3, 3), 0.0);
    return image;
}

// What CPUIbpFilter delivers for the image at the factor, iterations and kernel type.
cv::Mat cpuIbpOf(cv::Mat const& image, float factor, int iterations, IbpKernelType kernel) {
    test::SinkRig<CPUIbpFilter> twin("IbpFilter");
    twin.filter->setScaleFactor(factor);
    twin.filter->setNumIterations(iterations);
    twin.filter->setKernelType(kernel);
    return test::cpuTwinOutput(twin.run(test::bufferOf(image)));
}

// 10^-3 of the largest magnitude of the expected picture.
double ibpTolerance(cv::Mat const& expected) {
    double largest = 0.0;
    cv::minMaxLoc(cv::abs(expected), nullptr, &largest);
    return largest * 1e-3;
}

using GLIbpFilterTest = test::GlFilterTest;

// The same-size iterations on the host: X = L; X += K⁻¹ ∗ (L − K ∗ X), each convolution with
// the edge pixels repeated.
cv::Mat sameSizeIbpOf(cv::Mat const& image, int iterations, quarn::span<float const> forward,
                      quarn::span<float const> inverse) {
    int const side = forward.size() == 25 ? 5 : 7;
    cv::Mat const k(side, side, CV_32FC1, const_cast<float*>(forward.data()));
    cv::Mat const kInverse(side, side, CV_32FC1, const_cast<float*>(inverse.data()));
    cv::Mat estimate = image.clone();
    for (int i = 0; i < iterations; ++i) {
        cv::Mat projected;
        cv::filter2D(estimate, projected, CV_32F, k, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        cv::Mat correction;
        cv::filter2D(image - projected, correction, CV_32F, kInverse, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        estimate += correction;
    }
    return estimate;
}

// Every pixel, near the borders too, is convolved with edge pixels repeated; away from the
// borders (where the CPU filter copies its source instead) the CPU filter gives the same.
TEST_F(GLIbpFilterTest, SameSizeRunsConvolveEveryPixelAndFollowAKernelChange) {
    cv::Mat const image = ibpTestImage(30, 44);
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLIbpFilter> rig(context);
    for (IbpKernelType kernel : {IbpKernelType::kernel7x7, IbpKernelType::kernel5x5}) {
        SCOPED_TRACE(::testing::Message() << "kernel type " << static_cast<int>(kernel));
        rig.filter.setKernelType(kernel);
        cv::Mat const expected = sameSizeIbpOf(image, 2, rig.filter.getForwardKernel(), rig.filter.getInverseKernel());
        cv::Mat const actual = rig.run(*input);
        EXPECT_TRUE(matNear(actual, expected, ibpTolerance(expected)));
        EXPECT_GT(cv::norm(actual, image, cv::NORM_INF), 1.0) << "the estimate is sharpened";
        // Two iterations of two convolutions carry a border's difference 4 half-kernels in.
        int const margin = 4 * (kernel == IbpKernelType::kernel7x7 ? 3 : 2);
        cv::Rect const interior(margin, margin, image.cols - 2 * margin, image.rows - 2 * margin);
        cv::Mat const cpu = cpuIbpOf(image, 1.0f, 2, kernel);
        EXPECT_TRUE(matNear(actual(interior), cpu(interior), ibpTolerance(cpu)));
    }
}

// With float textures filtered by the texture unit (the averaging stage's block means) and
// without (the area pass).
TEST_F(GLIbpFilterTest, EnlargingRunsMatchTheCpuFilterAndShrinkTheResidual) {
    cv::Mat const image = ibpTestImage(24, 32);
    auto input = glBufferOf(image, context);
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "float-linear filtering hidden" : "float-linear filtering");
        detail::setHideFloatLinearFilteringForTesting(hidden);
        double previousResidual = INFINITY;
        for (int iterations : {1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << iterations << " iterations");
            test::GlFilterRig<GLIbpFilter> rig(context);
            rig.filter.setScaleFactor(2.0f);
            rig.filter.setNumIterations(iterations);
            cv::Mat const actual = rig.run(*input);
            ASSERT_EQ(actual.size(), cv::Size(64, 48));
            cv::Mat const expected = cpuIbpOf(image, 2.0f, iterations, IbpKernelType::kernel7x7);
            EXPECT_TRUE(matNear(actual, expected, ibpTolerance(expected)));

            // The estimate blurred by the point-spread kernel and reduced by area approaches
            // the observation.
            cv::Mat blurred;
            cv::filter2D(actual, blurred, CV_32F,
                         cv::Mat(7, 7, CV_32FC1, const_cast<float*>(IbpFilterAccess::kernel7x7())), cv::Point(-1, -1),
                         0.0, cv::BORDER_REPLICATE);
            cv::Mat reduced;
            cv::resize(blurred, reduced, image.size(), 0.0, 0.0, cv::INTER_AREA);
            double const residual = cv::norm(reduced, image, cv::NORM_L2);
            EXPECT_LT(residual, previousResidual);
            previousResidual = residual;
        }
    }
    detail::setHideFloatLinearFilteringForTesting(false);
}

// At twice the size the averaging stage gives the mean of each 2 × 2 block of the blurred
// estimate, not one of its texels; without float-linear filtering it draws nothing (the area
// pass reduces instead), and at other factors neither.
TEST_F(GLIbpFilterTest, TheAveragingStageTakesTheBlockMeansAtTwiceTheSize) {
    cv::Mat const image = ibpTestImage(9, 14);
    auto input = glBufferOf(image, context);
    struct Case {
        float factor;
        bool hidden;
        bool averaged;
    };
    for (Case const c : {Case{2.0f, false, true}, Case{2.0f, true, false}, Case{1.5f, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "factor " << c.factor << (c.hidden ? ", float-linear hidden" : ""));
        detail::setHideFloatLinearFilteringForTesting(c.hidden);
        test::GlFilterRig<GLIbpFilter> rig(context);
        rig.filter.setScaleFactor(c.factor);
        rig.filter.setNumIterations(1);
        EXPECT_FALSE(rig.run(*input).empty());
        detail::setHideFloatLinearFilteringForTesting(false);
        GLBuffer const& averaged = GLIbpLayoutTestAccess::averaged(rig.filter);
        ASSERT_EQ(!averaged.isEmpty(), c.averaged);
        if (!c.averaged) continue;
        cv::Mat const blurred = readBack(GLIbpLayoutTestAccess::blurred(rig.filter));
        ASSERT_EQ(blurred.size(), cv::Size(28, 18));
        cv::Mat means;
        cv::resize(blurred, means, image.size(), 0.0, 0.0, cv::INTER_AREA);
        EXPECT_TRUE(matNear(readBack(averaged), means, ibpTolerance(means)));
    }
}

TEST_F(GLIbpFilterTest, ZeroIterationsGiveTheCopyOrTheEnlargedInput) {
    cv::Mat const image = ibpTestImage(12, 18);
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLIbpFilter> same(context);
    same.filter.setNumIterations(0);
    EXPECT_TRUE(matNear(same.run(*input), image, 0.0));

    test::GlFilterRig<GLIbpFilter> enlarging(context);
    enlarging.filter.setNumIterations(0);
    enlarging.filter.setScaleFactor(1.5f);
    cv::Mat expected;
    cv::resize(image, expected, cv::Size(27, 18), 0.0, 0.0, cv::INTER_LINEAR);
    EXPECT_TRUE(matNear(enlarging.run(*input), expected, ibpTolerance(expected)));
}

TEST_F(GLIbpFilterTest, AnInPlaceRunEqualsANormalRunAndLandsInTheCallersBuffer) {
    cv::Mat const image = ibpTestImage(20, 26);
    auto normalInput = glBufferOf(image, context);
    test::GlFilterRig<GLIbpFilter> normal(context);
    cv::Mat const expected = normal.run(*normalInput);
    ASSERT_FALSE(expected.empty());

    auto inPlaceInput = glBufferOf(image, context, ColorSpaceType::rgb);
    test::GlFilterRig<GLIbpFilter> inPlace(context);
    inPlace.filter.setInline(true);
    ASSERT_TRUE(isSuccess(inPlace.filter.getInputPin()->receiveInline(*inPlaceInput)));
    EXPECT_EQ(inPlace.delivered.last(), inPlaceInput.get());
    EXPECT_TRUE(matNear(readBack(*inPlaceInput), expected, 0.0));
    EXPECT_EQ(inPlaceInput->colorSpace, ColorSpaceType::rgb) << "the caller's label stays";
}

// A factor near 1 that keeps the size still enlarges: an in-place run leaves the caller's
// observation as it came and delivers the estimate from the filter's own buffer.
TEST_F(GLIbpFilterTest, AnInPlaceEnlargementThatKeepsTheSizeLeavesTheCallersBuffer) {
    cv::Mat const image = ibpTestImage(20, 20);
    auto caller = glBufferOf(image, context);
    test::GlFilterRig<GLIbpFilter> rig(context);
    rig.filter.setParameter(Parameter("scaleFactor", 1.04f));
    rig.filter.setInline(true);
    ASSERT_TRUE(isSuccess(rig.filter.getInputPin()->receiveInline(*caller)));
    ASSERT_NE(rig.delivered.last(), nullptr);
    EXPECT_NE(rig.delivered.last(), caller.get());
    EXPECT_EQ(rig.delivered.last()->width, 20);
    EXPECT_TRUE(matNear(readBack(*caller), image, 0.0)) << "the observation stays";
}

// The input pin declares f32c1 only. A u16c1 buffer handed to it in place is run through its
// f32c1 conversion; the caller's buffer keeps its type and counts, and the estimate comes from
// the filter's own buffer.
TEST_F(GLIbpFilterTest, ACountsBufferRunInPlaceStaysAsTheCallerGaveIt) {
    test::GlFilterRig<GLIbpFilter> rig(context);
    EXPECT_EQ(rig.filter.getInputPin()->getPixelTypes(), EnumFlags<PixelType>(PixelType::f32c1));

    cv::Mat counts;
    ibpTestImage(20, 26).convertTo(counts, CV_16UC1);
    auto floats = glBufferOf(cv::Mat_<float>(counts), context);
    test::GlFilterRig<GLIbpFilter> normal(context);
    cv::Mat const expected = normal.run(*floats);
    ASSERT_FALSE(expected.empty());

    auto caller = glBufferOf(counts, context);
    rig.filter.setInline(true);
    ASSERT_TRUE(isSuccess(rig.filter.getInputPin()->receiveInline(*caller)));
    EXPECT_EQ(caller->pixelType, PixelType::u16c1);
    EXPECT_TRUE(matNear(readBack(*caller), counts, 0.0));
    ASSERT_NE(rig.delivered.last(), nullptr);
    EXPECT_NE(rig.delivered.last(), caller.get());
    EXPECT_TRUE(matNear(readBack(*rig.delivered.last()), expected, 0.0));
}

// A skipped inline run (the frame seen before, nothing changed) delivers the last estimate in
// the caller's buffer, also when that is another buffer of the same frame, not the frame as it
// arrived.
TEST_F(GLIbpFilterTest, ASkippedInPlaceRunDeliversTheLastEstimate) {
    cv::Mat const image = ibpTestImage(20, 26);
    auto first = glBufferOf(image, context);
    auto repeated = glBufferOf(image, context);
    repeated->setFrameId(first->getFrameId());
    test::GlFilterRig<GLIbpFilter> rig(context);
    rig.filter.setInline(true);
    ASSERT_TRUE(isSuccess(rig.filter.getInputPin()->receiveInline(*first)));
    cv::Mat const estimate = readBack(*first);
    ASSERT_GT(cv::norm(estimate, image, cv::NORM_INF), 1.0) << "the estimate is sharpened";
    ASSERT_TRUE(isSuccess(rig.filter.getInputPin()->receiveInline(*repeated)));
    EXPECT_EQ(rig.delivered.last(), repeated.get());
    EXPECT_TRUE(matNear(readBack(*repeated), estimate, 0.0));
    EXPECT_EQ(repeated->getFrameId(), first->getFrameId());
}

TEST_F(GLIbpFilterTest, InstalledKernelPairsAreUsedAndBadOnesRefused) {
    cv::Mat const image = ibpTestImage(16, 20);
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLIbpFilter> rig(context);
    EXPECT_EQ(rig.filter.setPsfKernel(IbpFilterAccess::kernel5x5(), nullptr, KernelType::kernel5x5).code,
              make_error_code(errc::invalidInput));
    float const small[9] = {};
    EXPECT_EQ(rig.filter.setPsfKernel(small, small, KernelType::kernel3x3).code,
              make_error_code(errc::notImplemented));

    // The custom choice before any pair is installed has no kernels.
    rig.filter.setKernelType(IbpKernelType::custom);
    EXPECT_EQ(rig.send(*input).code, make_error_code(errc::executionFailed));

    ASSERT_TRUE(isSuccess(rig.filter.setPsfKernel(IbpFilterAccess::kernel5x5(), IbpFilterAccess::inverseKernel5x5(),
                                                  KernelType::kernel5x5)));
    cv::Mat const expected =
        sameSizeIbpOf(image, 2, quarn::span<float const>(IbpFilterAccess::kernel5x5()), quarn::span<float const>(IbpFilterAccess::inverseKernel5x5()));
    EXPECT_TRUE(matNear(rig.run(*input), expected, ibpTolerance(expected)));

    // Another pair under the same custom choice applies to the next frame, the last one again
    // (received as it is, not stamped anew) included.
    ASSERT_TRUE(isSuccess(rig.filter.setPsfKernel(IbpFilterAccess::kernel7x7(), IbpFilterAccess::inverseKernel7x7(),
                                                  KernelType::kernel7x7)));
    ASSERT_TRUE(isSuccess(rig.filter.getInputPin()->receive(*input)));
    cv::Mat const sevenBySeven =
        sameSizeIbpOf(image, 2, quarn::span<float const>(IbpFilterAccess::kernel7x7()), quarn::span<float const>(IbpFilterAccess::inverseKernel7x7()));
    ASSERT_NE(rig.delivered.last(), nullptr);
    EXPECT_TRUE(matNear(readBack(*rig.delivered.last()), sevenBySeven, ibpTolerance(sevenBySeven)));
}

TEST_F(GLIbpFilterTest, WrongInputsAndFactorsAreRefused) {
    test::GlFilterRig<GLIbpFilter> rig(context);
    auto colour = glBufferOf(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)), context);
    EXPECT_EQ(rig.send(*colour).code, make_error_code(errc::invalidInput));
    auto image = glBufferOf(ibpTestImage(8, 8), context);
    rig.filter.setScaleFactor(-2.0f);
    EXPECT_EQ(rig.send(*image).code, make_error_code(errc::invalidParameter));
    EXPECT_EQ(rig.delivered.count(), 0);
}

// The subtraction and addition filters do not exist until createFilters(), which makes them
// once; they keep their results in inline sinks named after them, and the addition filter is
// set inline too.
TEST(GLIbpFilterStages, CreateFiltersMakesTheNamedArithmeticFiltersOnce) {
    GLIbpFilter filter;
    auto const none = detail::ibpArithmeticFiltersForTesting(filter);
    EXPECT_EQ(none.subtraction, nullptr);
    EXPECT_EQ(none.subtractionSink, nullptr);
    EXPECT_EQ(none.addition, nullptr);
    EXPECT_EQ(none.additionSink, nullptr);
    filter.createFilters();
    auto const made = detail::ibpArithmeticFiltersForTesting(filter);
    ASSERT_NE(made.subtraction, nullptr);
    ASSERT_NE(made.addition, nullptr);
    filter.createFilters();
    auto const again = detail::ibpArithmeticFiltersForTesting(filter);
    EXPECT_EQ(again.subtraction, made.subtraction);
    EXPECT_EQ(again.addition, made.addition);
    struct Case {
        ArithmeticFilter* filter;
        BufferSinkFilter* sink;
        char const* name;
        char const* sinkName;
        bool filterInline;
    };
    for (Case const& c : {Case{made.subtraction, made.subtractionSink, "Subtraction filter", "Subtraction sink filter",
                               false},
                          Case{made.addition, made.additionSink, "Addition filter", "Addition sink filter", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.sink, nullptr);
        EXPECT_STREQ(c.filter->getName(), c.name);
        EXPECT_STREQ(c.sink->getName(), c.sinkName);
        EXPECT_TRUE(c.sink->isInline());
        EXPECT_EQ(c.filter->isInline(), c.filterInline);
    }
}

// reset() clears the initialised mark as well as asking for a new init.
TEST_F(GLIbpFilterTest, ResetClearsTheInitialisedMark) {
    struct Probe : GLIbpFilter {
        using GLFilter::isInitialized;
        using GLFilter::isReinitializeRequested;
    } filter;
    filter.setGLContext(context);
    ASSERT_TRUE(filter.compileShaders());
    ASSERT_TRUE(filter.isInitialized());
    filter.reset();
    EXPECT_FALSE(filter.isInitialized());
    EXPECT_TRUE(filter.isReinitializeRequested());
}

TEST_F(GLIbpFilterTest, AFilterGivenNoContextMakesItsOwn) {
    auto image = glBufferOf(ibpTestImage(12, 10), context);
    test::GlFilterRig<GLIbpFilter> reference(context);
    cv::Mat const expected = reference.run(*image);

    GLIbpFilter filter;
    ASSERT_FALSE(filter.getGLContext());
    test::DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
    ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receive(*image)));
    ASSERT_TRUE(filter.getGLContext());
    EXPECT_NE(filter.getGLContext().get(), context.get());
    ASSERT_NE(delivered.last(), nullptr);
    EXPECT_TRUE(matNear(readBack(*delivered.last()), expected, 0));
}

}  // namespace
}  // namespace quarn::filterChain
