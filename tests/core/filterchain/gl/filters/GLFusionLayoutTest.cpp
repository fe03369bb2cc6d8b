// The GL fusion filters' own members lie in their order (the uniform locations first, the
// pending images, the inner resize and the table texture at their places), their destructors
// release the inner parts in their order, and a run leaves the sender's image that it stretched
// to the other's size sampled linearly.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/filters/GLBlendingFusionFilter.h"
#include "core/filterchain/gl/filters/GLColorNightVisionFusionFilter.h"
#include "core/filterchain/gl/filters/GLFusionResize.h"
#include "core/filterchain/gl/filters/GLPipFusionFilter.h"
#include "core/filterchain/gl/filters/GLThermalFusionFilter.h"
#include "core/filterchain/gl/filters/GLVantixFusionFilter.h"
#include "core/filterchain/gl/filters/detail/TeardownRecord.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/gl/filters/FusionTestRigs.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/PinGetters.h"
#include "tests/support/TestColorLut.h"

namespace quarn::filterChain {

// Reads the addresses of a fusion filter's own members in the order the filter declares them.
struct FusionLayoutTestAccess {
    // The table fusions load their colour table from a pointer to it and answer whether it
    // succeeded.
    static_assert(std::is_same_v<decltype(&GLThermalFusionFilter::createLUT),
                                 bool (GLThermalFusionFilter::*)(ColorLut const*)>);
    static_assert(std::is_same_v<decltype(&GLPipFusionFilter::createLUT),
                                 bool (GLPipFusionFilter::*)(ColorLut const*)>);

    // The table fusions hold their colour table as a GLBuffer of their own; thermal, picture in
    // picture and night vision (and blending, for its CPU-twin resize) hold the inner resize
    // filter and its sink as two members of their own.
    static_assert(std::is_same_v<decltype(GLThermalFusionFilter::lutTexture_), GLBuffer>);
    static_assert(std::is_same_v<decltype(GLPipFusionFilter::lutTexture_), GLBuffer>);
    template <typename F>
    static constexpr bool holdsResizeFilterAndSink() {
        return std::is_same_v<decltype(F::resizeFilter_), std::unique_ptr<ResizeFilter, FilterRelease>> &&
               std::is_same_v<decltype(F::resizeSink_), std::unique_ptr<BufferSinkFilter, FilterRelease>>;
    }
    static void resizeMemberTypes() {
        static_assert(holdsResizeFilterAndSink<GLThermalFusionFilter>());
        static_assert(holdsResizeFilterAndSink<GLPipFusionFilter>());
        static_assert(holdsResizeFilterAndSink<GLColorNightVisionFusionFilter>());
        static_assert(holdsResizeFilterAndSink<GLBlendingFusionFilter>());
    }

    // Vantix runs its resize and its box filter through connectors of their own.
    static_assert(std::is_same_v<decltype(GLVantixFusionFilter::resize_), FilterBufferSinkConnector>);
    static_assert(std::is_same_v<decltype(GLVantixFusionFilter::box_), FilterBufferSinkConnector>);

    // The image the Vantix filter's inner box filter last gave.
    static GLBuffer const* vantixBlur(GLVantixFusionFilter const& f) {
        auto const* box = dynamic_cast<GLFilter const*>(f.box_.getFilter());
        return box != nullptr ? &box->getOutputBuffer() : nullptr;
    }

    template <typename T>
    static std::uintptr_t at(T const& member) {
        return reinterpret_cast<std::uintptr_t>(&member);
    }
    static std::vector<std::uintptr_t> addresses(GLBlendingFusionFilter const& f) {
        return {at(f.locations_),   at(f.inputIr_),    at(f.inputVisual_),    at(f.output_),
                at(f.pendingIr_), at(f.pendingVisual_),      at(f.blend_),      at(f.previousIr_),     at(f.previousVisual_),
                at(f.useVisualDimensions_), at(f.resizeFilter_), at(f.resizeSink_)};
    }
    static std::vector<std::uintptr_t> addresses(GLThermalFusionFilter const& f) {
        return {at(f.locations_),  at(f.inputLut_),       at(f.inputIr_),     at(f.inputVisual_),
                at(f.output_),     at(f.pendingIr_), at(f.pendingVisual_),         at(f.pendingLut_),  at(f.lutTexture_),
                at(f.resizeFilter_), at(f.resizeSink_), at(f.lutShift_),       at(f.lutWidth_),    at(f.lutHeight_),
                at(f.minSignal_),  at(f.maxSignal_),      at(f.previousIr_),  at(f.previousVisual_),
                at(f.previousLut_), at(f.useVisualDimensions_)};
    }
    static std::vector<std::uintptr_t> addresses(GLPipFusionFilter const& f) {
        return {at(f.locations_),   at(f.inputLut_),       at(f.inputIr_),        at(f.inputVisual_),
                at(f.output_),      at(f.pendingIr_), at(f.pendingVisual_),         at(f.pendingLut_),     at(f.lutTexture_),
                at(f.resizeFilter_), at(f.resizeSink_), at(f.lutShift_),       at(f.lutWidth_),       at(f.lutHeight_),
                at(f.firstX_),      at(f.firstY_),         at(f.lastX_),          at(f.lastY_),
                at(f.previousIr_),  at(f.previousVisual_), at(f.previousLut_),    at(f.useVisualDimensions_),
                at(f.tableMode_)};
    }
    static std::vector<std::uintptr_t> addresses(GLVantixFusionFilter const& f) {
        return {at(f.locations_), at(f.pendingIr_), at(f.pendingVisual_), at(f.resize_), at(f.box_)};
    }
    static std::vector<std::uintptr_t> addresses(GLColorNightVisionFusionFilter const& f) {
        return {at(f.block_),  at(f.block_.hostSignal), at(f.pendingIr_), at(f.pendingVisual_), at(f.bilinearMode_), at(f.minSignal_),
                at(f.factor_), at(f.resizeFilter_), at(f.resizeSink_)};
    }
};

namespace {

// The blending, thermal and picture-in-picture fusions keep their pins as members and give them
// out through no getter; callers find a pin by its name.
static_assert(!quarn::test::hasPinGetter<GLBlendingFusionFilter>);
static_assert(!quarn::test::hasPinGetter<GLThermalFusionFilter>);
static_assert(!quarn::test::hasPinGetter<GLPipFusionFilter>);

using test::glBufferOf;
using test::GlFilterRig;

bool strictlyIncreasing(std::vector<std::uintptr_t> const& addresses) {
    return std::adjacent_find(addresses.begin(), addresses.end(), std::greater_equal<>()) == addresses.end();
}

TEST(GLFusionLayout, OwnMembersLieInTheirOrderWithTheUniformLocationsFirst) {
    EXPECT_TRUE(strictlyIncreasing(FusionLayoutTestAccess::addresses(GLBlendingFusionFilter())));
    EXPECT_TRUE(strictlyIncreasing(FusionLayoutTestAccess::addresses(GLThermalFusionFilter())));
    EXPECT_TRUE(strictlyIncreasing(FusionLayoutTestAccess::addresses(GLPipFusionFilter())));
    EXPECT_TRUE(strictlyIncreasing(FusionLayoutTestAccess::addresses(GLVantixFusionFilter())));
    EXPECT_TRUE(strictlyIncreasing(FusionLayoutTestAccess::addresses(GLColorNightVisionFusionFilter())));
}

// The Vantix filter is a GL filter first and the Vantix interface second; night vision the
// other way round.
TEST(GLFusionLayout, VantixDerivesFromTheGlFilterBeforeItsInterface) {
    GLVantixFusionFilter vantix;
    auto const* vantixGl = static_cast<GLFilter const*>(&vantix);
    auto const* vantixInterface = static_cast<VantixFusionFilter const*>(&vantix);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(vantixGl), reinterpret_cast<std::uintptr_t>(vantixInterface));
    GLColorNightVisionFusionFilter nightVision;
    auto const* nightGl = static_cast<GLFilter const*>(&nightVision);
    auto const* nightInterface = static_cast<ColorNightVisionFusionFilter const*>(&nightVision);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(nightInterface), reinterpret_cast<std::uintptr_t>(nightGl));
}

TEST(GLFusionTeardown, EachFusionReleasesItsInnerPartsInItsOrder) {
    struct Case {
        char const* name;
        std::function<void()> makeAndDestroy;
        std::vector<std::string> released;
    };
    Case const cases[] = {
        {"thermal", [] { GLThermalFusionFilter{}; },
         {"LUT texture", "resize filter", "resize sink", "uniform locations"}},
        {"picture in picture", [] { GLPipFusionFilter{}; },
         {"resize sink", "resize filter", "LUT texture", "uniform locations"}},
        // The box connector, then the resize connector, as members in reverse order (the layout
        // above pins the resize connector before the box connector); the locations last.
        {"Vantix", [] { GLVantixFusionFilter{}; }, {"uniform locations"}},
        {"night vision", [] { GLColorNightVisionFusionFilter{}; }, {"resize sink", "resize filter", "uniform block"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        detail::setRecordTeardownsForTesting(true);
        c.makeAndDestroy();
        detail::setRecordTeardownsForTesting(false);
        EXPECT_EQ(detail::recordedTeardownsForTesting(), c.released);
    }
}

// The image a fusion stretches to the other's size (the visual image, or with
// "useVisualDimensions" the colourised IR image of blending and Vantix) is left sampled
// linearly, whatever its sampling before and although the cubic inner resize reads it at
// nearest.
using GLFusionSampling = test::GlFilterTest;

TEST_F(GLFusionSampling, TheStretchedSenderImageIsLeftSampledLinearly) {
    cv::Mat const small = test::randomMat(12, 16, CV_8UC3, 5);
    cv::Mat const large = test::randomMat(24, 32, CV_8UC3, 6);
    cv::Mat signal(12, 16, CV_16UC1);
    cv::RNG(7).fill(signal, cv::RNG::UNIFORM, 1000, 60000);
    auto const lut = test::smoothTestColorLut();
    struct Case {
        char const* name;
        bool useVisual;
        // Sends one set; the buffer the fusion stretched.
        std::function<GLBuffer*(GLBuffer& colourIr, GLBuffer& signalIr, GLBuffer& visual)> run;
    };
    auto const send = [](Filter& filter, char const* pin, Object const& object) {
        return static_cast<InputPin*>(filter.getPin(pin))->receive(object);
    };
    auto const pair = [&](auto& rig, GLBuffer& ir, GLBuffer& visual, bool useVisual) -> GLBuffer* {
        rig.filter.setParameter(Parameter("useVisualDimensions", useVisual));
        EXPECT_TRUE(isSuccess(rig.send(ir, "input IR")));
        EXPECT_TRUE(isSuccess(rig.send(visual, "input Visual")));
        EXPECT_GE(rig.delivered.count(), 1);
        return useVisual ? &ir : &visual;
    };
    Case const cases[] = {
        {"blending", false,
         [&](GLBuffer& ir, GLBuffer&, GLBuffer& visual) {
             GlFilterRig<GLBlendingFusionFilter> rig(context);
             return pair(rig, ir, visual, false);
         }},
        {"blending", true,
         [&](GLBuffer& ir, GLBuffer&, GLBuffer& visual) {
             GlFilterRig<GLBlendingFusionFilter> rig(context);
             return pair(rig, ir, visual, true);
         }},
        {"Vantix", false,
         [&](GLBuffer& ir, GLBuffer&, GLBuffer& visual) {
             GlFilterRig<GLVantixFusionFilter> rig(context);
             return pair(rig, ir, visual, false);
         }},
        {"Vantix", true,
         [&](GLBuffer& ir, GLBuffer&, GLBuffer& visual) {
             GlFilterRig<GLVantixFusionFilter> rig(context);
             return pair(rig, ir, visual, true);
         }},
        {"picture in picture without a table", false,
         [&](GLBuffer& ir, GLBuffer&, GLBuffer& visual) {
             GlFilterRig<GLPipFusionFilter> rig(context);
             return pair(rig, ir, visual, false);
         }},
        {"night vision", false,
         [&](GLBuffer&, GLBuffer& ir, GLBuffer& visual) {
             GlFilterRig<GLColorNightVisionFusionFilter> rig(context);
             return pair(rig, ir, visual, false);
         }},
        {"thermal", false,
         [&](GLBuffer&, GLBuffer& ir, GLBuffer& visual) {
             GlFilterRig<GLThermalFusionFilter> rig(context);
             EXPECT_TRUE(isSuccess(send(rig.filter, "input LUT", *lut)));
             return pair(rig, ir, visual, false);
         }},
    };
    for (auto const& c : cases) {
        for (bool const before : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (c.useVisual ? ", visual size" : ", IR size")
                                              << (before ? ", linear before" : ", nearest before"));
            auto colourIr = glBufferOf(small, context, ColorSpaceType::ycbcrJfif);
            auto signalIr = glBufferOf(signal, context);
            auto visual = glBufferOf(large, context, ColorSpaceType::ycbcrJfif);
            for (GLBuffer* buffer : {colourIr.get(), visual.get()}) {
                buffer->getRenderProperties()->setUseInterpolation(before);
            }
            GLBuffer* stretched = c.run(*colourIr, *signalIr, *visual);
            EXPECT_TRUE(stretched->getRenderProperties()->getUseInterpolation());
        }
    }
}

// The Vantix filter's blurred visual image is sampled linearly too.
TEST_F(GLFusionSampling, VantixLeavesItsBlurredImageSampledLinearly) {
    for (bool const useVisual : {false, true}) {
        SCOPED_TRACE(useVisual ? "visual size" : "IR size");
        auto ir = glBufferOf(test::randomMat(12, 16, CV_8UC3, 5), context, ColorSpaceType::ycbcrJfif);
        auto visual = glBufferOf(test::randomMat(24, 32, CV_8UC3, 6), context, ColorSpaceType::ycbcrJfif);
        GlFilterRig<GLVantixFusionFilter> rig(context);
        rig.filter.setUseVisualDimensions(useVisual);
        ASSERT_TRUE(isSuccess(rig.send(*ir, "input IR")));
        ASSERT_TRUE(isSuccess(rig.send(*visual, "input Visual")));
        ASSERT_EQ(rig.delivered.count(), 1);
        GLBuffer const* blur = FusionLayoutTestAccess::vantixBlur(rig.filter);
        ASSERT_NE(blur, nullptr);
        EXPECT_TRUE(blur->getRenderProperties()->getUseInterpolation());
    }
}

// Without "useVisualDimensions", thermal, picture in picture and night vision draw at the IR
// size and stretch a larger visual image over it by linear sampling, with no inner resize (a
// resize that fails shows that none runs): each output pixel of a 2 × 2 reduction is the mean
// of its four visual pixels, as OpenCV's linear resize gives.
TEST_F(GLFusionSampling, WithoutVisualDimensionsTheVisualImageIsStretchedBySamplingNotResized) {
    struct ResizeFails {
        ResizeFails() { detail::setFailFusionResizeForTesting(true); }
        ~ResizeFails() { detail::setFailFusionResizeForTesting(false); }
    } const resizeFails;
    cv::Mat const visual = test::randomMat(24, 32, CV_8UC3, 31);
    cv::Mat const colourIr = test::randomMat(12, 16, CV_8UC3, 32);
    cv::Mat signal(12, 16, CV_16UC1);
    cv::RNG(33).fill(signal, cv::RNG::UNIFORM, 1000, 60000);
    cv::Mat expected;
    cv::resize(visual, expected, colourIr.size(), 0.0, 0.0, cv::INTER_LINEAR);
    auto const lut = test::smoothTestColorLut();
    auto visualGl = glBufferOf(visual, context, ColorSpaceType::ycbcrJfif);
    auto colourIrGl = glBufferOf(colourIr, context, ColorSpaceType::ycbcrJfif);
    auto signalGl = glBufferOf(signal, context);
    {
        SCOPED_TRACE("thermal, an empty interval");
        GlFilterRig<GLThermalFusionFilter> rig(context);
        rig.filter.setSignalValue(1, 0);
        EXPECT_TRUE(test::matNear(test::fusionGlOutput<GLThermalFusionFilter>(rig, lut.get(), *signalGl, *visualGl),
                            expected, 1));
    }
    {
        SCOPED_TRACE("picture in picture without a table, an empty rectangle");
        GlFilterRig<GLPipFusionFilter> rig(context);
        EXPECT_TRUE(test::matNear(test::fusionGlOutput<GLPipFusionFilter>(rig, nullptr, *colourIrGl, *visualGl),
                            expected, 1));
    }
    {
        SCOPED_TRACE("night vision, blend 0");
        GlFilterRig<GLColorNightVisionFusionFilter> rig(context);
        rig.filter.setBlending(0.0f);
        EXPECT_TRUE(test::matNear(test::fusionGlOutput<GLColorNightVisionFusionFilter>(rig, nullptr, *signalGl, *visualGl),
                            expected, 1));
    }
}

}  // namespace
}  // namespace quarn::filterChain
