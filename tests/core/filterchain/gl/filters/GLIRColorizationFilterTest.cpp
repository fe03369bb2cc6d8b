// The GL colouring of IR frames through a colour table, against the CPU colorization.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/colour/CPUIRColorizationFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/filters/ColorTableTexture.h"
#include "core/filterchain/gl/filters/GLIRColorizationFilter.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/TestColorLut.h"
#include "tests/support/MemberLayout.h"

namespace quarn::filterChain {

// The IR colorization's uniform locations (an owned record) come first, zeroed, then the IR pointer, the colour
// texture (a GLBuffer of the filter's own), the shift, the texture's size, the output size and
// the two flags.
struct GLIRColorizationFilterLayout {
    static_assert(std::is_same_v<decltype(GLIRColorizationFilter::locations_),
                                 std::unique_ptr<GLIRColorizationFilter::Locations>>);
    static_assert(std::is_same_v<decltype(GLIRColorizationFilter::lutTexture_), GLBuffer>);
    static_assert(std::is_same_v<decltype(GLIRColorizationFilter::lutShift_), std::int32_t>);
    static_assert(std::is_same_v<decltype(GLIRColorizationFilter::lutTextureWidth_), std::int32_t>);
    static_assert(std::is_same_v<decltype(GLIRColorizationFilter::lutTextureHeight_), std::int32_t>);

    static std::vector<quarn::test::MemberPlace> members(GLIRColorizationFilter const& f) {
        return {quarn::test::memberPlace("uniform locations", f.locations_),
                quarn::test::memberPlace("IR buffer", f.ir_),
                quarn::test::memberPlace("colour texture", f.lutTexture_),
                quarn::test::memberPlace("shift", f.lutShift_),
                quarn::test::memberPlace("colour texture width", f.lutTextureWidth_),
                quarn::test::memberPlace("colour texture height", f.lutTextureHeight_),
                quarn::test::memberPlace("dstWidth", f.dstWidth_),
                quarn::test::memberPlace("dstHeight", f.dstHeight_),
                quarn::test::memberPlace("useInterpolation", f.useInterpolation_),
                quarn::test::memberPlace("uniforms dirty", f.uniformsDirty_)};
    }
    static bool zeroed(GLIRColorizationFilter const& f) {
        auto const& l = *f.locations_;
        return l.inputImage == 0 && l.lut == 0 && l.shift == 0 && l.textureWidth == 0 && l.textureHeight == 0 &&
               l.texelW == 0 && l.texelH == 0 && l.width == 0 && f.ir_ == nullptr && f.lutShift_ == 0 &&
               f.lutTextureWidth_ == 0 && f.lutTextureHeight_ == 0 && f.uniformsDirty_;
    }
};

// The parameters are reached through the parameter interface only: the table's own getters and
// setters are not public.
template <typename T, typename = void>
struct HasPublicSizeAccessors : std::false_type {};
template <typename T>
struct HasPublicSizeAccessors<T, std::void_t<decltype(std::declval<T&>().getDstWidth()),
                                             decltype(std::declval<T&>().setDstHeight(0)),
                                             decltype(std::declval<T&>().getUseInterpolation())>>
    : std::true_type {};
static_assert(!HasPublicSizeAccessors<GLIRColorizationFilter>::value);

TEST(GLIRColorizationFilterLayoutTest, LocationsComeFirstAndZeroedThenTheFilterState) {
    GLIRColorizationFilter const filter;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLIRColorizationFilterLayout::members(filter)));
    EXPECT_TRUE(GLIRColorizationFilterLayout::zeroed(filter));
}

namespace {

using test::DeliveredOutput;
using test::glBufferOf;
using test::matNear;
using test::readBack;
using test::TestColorLut;

// A seeded 640 × 480 frame that holds every 16-bit value at least once, shuffled.
cv::Mat everyValueIrFrame(std::uint64_t seed) {
    std::vector<std::uint16_t> values(640 * 480);
    cv::RNG random(seed);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = i < 65536 ? static_cast<std::uint16_t>(i) : static_cast<std::uint16_t>(random.uniform(0, 65536));
    }
    for (std::size_t i = values.size() - 1; i > 0; --i) {
        std::swap(values[i], values[static_cast<std::size_t>(random.uniform(0, static_cast<int>(i) + 1))]);
    }
    return cv::Mat(480, 640, CV_16UC1, values.data()).clone();
}

std::unique_ptr<TestColorLut> randomIrTable(std::size_t entries, int shift, std::uint64_t seed) {
    auto lut = std::make_unique<TestColorLut>();
    lut->allocateLut(entries);
    lut->setLutShift(shift);
    if (entries > 0) {
        cv::Mat bytes(1, static_cast<int>(entries * 3), CV_8UC1, lut->getLut().data());
        cv::RNG(seed).fill(bytes, cv::RNG::UNIFORM, 0, 256);
    }
    lut->updateTimeStamp();
    return lut;
}

CPUBuffer irHostBuffer(cv::Mat const& ir) {
    CPUBuffer host(ir.cols, ir.rows, PixelType::u16c1);
    ir.copyTo(cv::Mat(ir.rows, ir.cols, CV_16UC1, host.getData(0, 0, true), static_cast<std::size_t>(host.stride)));
    host.updateTimeStamp();
    return host;
}

// The colouring of the CPU filter, the reference.
cv::Mat cpuColorized(cv::Mat const& ir, ColorLut const& lut) {
    CPUIRColorizationFilter filter;
    FakeSinkFilter sink;
    EXPECT_TRUE(filter.getOutputPin()->connect(*sink.getInputPin()));
    CPUBuffer const host = irHostBuffer(ir);
    EXPECT_TRUE(isSuccess(filter.getInputLutPin()->receive(lut)));
    EXPECT_TRUE(isSuccess(filter.getInputIrPin()->receive(host)));
    Object const* out = sink.getInlineData() != nullptr ? sink.getInlineData() : sink.getData();
    auto const* buffer = dynamic_cast<CPUBuffer const*>(out);
    if (buffer == nullptr) return {};
    cv::Mat image;
    EXPECT_TRUE(buffer->download(image));
    return image;
}

FilterResult colorizeOnGl(GLIRColorizationFilter& filter, GLBuffer const& ir, ColorLut const& lut) {
    FilterResult const table = filter.getInputLutPin()->receive(lut);
    if (!isSuccess(table)) return table;
    return filter.getInputIrPin()->receive(ir);
}

class GLIRColorizationFilterTest : public test::GlFilterTest {
protected:
    void TearDown() override {
        detail::setColorLutTextureWidthCapForTesting(0);
        test::GlFilterTest::TearDown();
    }
};

TEST_F(GLIRColorizationFilterTest, ColoursEveryValueAsTheCpuFilterByteForByte) {
    struct Case {
        std::size_t entries;
        int shift;
        int widthCap;  // 0: the context's largest width
    };
    Case const cases[] = {{65536, 0, 0},    {65536, 2, 0},    {65536, 4, 0},   {16384, 2, 0},
                          {65536, 0, 25},   {65536, 0, 1000}, {16384, 2, 25},  {4096, 4, 1000},
                          // Every signal shifted to 0: entry 0 everywhere, as the CPU colours.
                          {65536, 17, 0},   {1, 20, 0}};
    cv::Mat const ir = everyValueIrFrame(67);
    auto input = glBufferOf(ir, context);
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.entries << " entries, shift " << c.shift << ", cap " << c.widthCap);
        detail::setColorLutTextureWidthCapForTesting(c.widthCap);
        auto lut = randomIrTable(c.entries, c.shift, 1000 + c.shift);
        GLIRColorizationFilter filter;
        filter.setGLContext(context);
        DeliveredOutput delivered(*filter.getOutputPin());
        ASSERT_TRUE(isSuccess(colorizeOnGl(filter, *input, *lut)));
        ASSERT_NE(delivered.last(), nullptr);
        EXPECT_EQ(delivered.last()->colorSpace, ColorSpaceType::rgb);
        EXPECT_EQ(delivered.last()->pixelType, PixelType::u8c3);
        EXPECT_TRUE(matNear(readBack(*delivered.last()), cpuColorized(ir, *lut), 0));
    }
}

// A table that keeps its FrameId under another shift is uploaded again at the size that shift
// needs: the texture made for the earlier shift holds too few entries, and reading it would
// look up colours outside it.
TEST_F(GLIRColorizationFilterTest, ATableKeepingItsFrameIdUnderAnotherShiftIsUploadedAgain) {
    cv::Mat const ir = everyValueIrFrame(71);
    auto first = glBufferOf(ir, context);
    auto second = glBufferOf(ir, context);
    second->setFrameId(nextFrameId(first->getFrameId()));
    detail::setColorLutTextureWidthCapForTesting(1000);
    auto lut = randomIrTable(65536, 4, 72);
    GLIRColorizationFilter filter;
    filter.setGLContext(context);
    DeliveredOutput delivered(*filter.getOutputPin());
    ASSERT_TRUE(isSuccess(colorizeOnGl(filter, *first, *lut)));
    ASSERT_NE(delivered.last(), nullptr);
    EXPECT_TRUE(matNear(readBack(*delivered.last()), cpuColorized(ir, *lut), 0));
    FrameId const kept = lut->getFrameId();
    lut->setLutShift(0);
    ASSERT_EQ(lut->getFrameId(), kept);
    ASSERT_TRUE(isSuccess(colorizeOnGl(filter, *second, *lut)));
    ASSERT_EQ(delivered.count(), 2);
    EXPECT_TRUE(matNear(readBack(*delivered.last()), cpuColorized(ir, *lut), 0));
}

// A filter that was given no context makes its own through the context factory for its first
// IR frame, not the IR buffer's, and colours there as anywhere.
TEST_F(GLIRColorizationFilterTest, AFilterGivenNoContextMakesItsOwn) {
    cv::Mat ir(48, 64, CV_16UC1);
    cv::RNG(11).fill(ir, cv::RNG::UNIFORM, 0, 65536);
    auto input = glBufferOf(ir, context);
    auto lut = randomIrTable(16384, 2, 12);
    GLIRColorizationFilter filter;
    DeliveredOutput delivered(*filter.getOutputPin());
    ASSERT_TRUE(isSuccess(colorizeOnGl(filter, *input, *lut)));
    ASSERT_TRUE(filter.getGLContext());
    EXPECT_NE(filter.getGLContext().get(), context.get());
    ASSERT_NE(delivered.last(), nullptr);
    EXPECT_TRUE(matNear(readBack(*delivered.last()), cpuColorized(ir, *lut), 0));
}

TEST_F(GLIRColorizationFilterTest, TableShorterThanTheSignalReachesIsRefused) {
    auto input = glBufferOf(everyValueIrFrame(3), context);
    // Too short for the shift, or a shift outside 0 to 31 (no shift at all).
    for (auto [entries, shift] :
         {std::pair<std::size_t, int>{4095, 4}, {65535, 0}, {0, 0}, {65536, 32}, {65536, -1}}) {
        SCOPED_TRACE(::testing::Message() << entries << " entries, shift " << shift);
        auto lut = randomIrTable(entries, shift, 5);
        GLIRColorizationFilter filter;
        filter.setGLContext(context);
        DeliveredOutput delivered(*filter.getOutputPin());
        EXPECT_EQ(colorizeOnGl(filter, *input, *lut).code, make_error_code(errc::invalidInput));
        EXPECT_EQ(delivered.count(), 0);
    }
}

// The colouring steps in the order the interface calls them, open to the test.
struct ColorizationSteps : GLIRColorizationFilter {
    using GLIRColorizationFilter::applyLUT;
    using GLIRColorizationFilter::setIrPixels;
};

// A table applied without an accepted IR frame before it (none yet, or the last one refused) is
// refused with errc 2 and nothing is drawn; the next accepted frame is coloured.
TEST_F(GLIRColorizationFilterTest, ATableWithoutAnAcceptedIrFrameIsRefused) {
    ColorizationSteps filter;
    filter.setGLContext(context);
    auto lut = randomIrTable(65536, 0, 7);
    EXPECT_EQ(filter.applyLUT(*lut).code, make_error_code(errc::invalidInput));
    auto colour = glBufferOf(cv::Mat(4, 6, CV_8UC3, cv::Scalar::all(5)), context);
    EXPECT_EQ(filter.setIrPixels(*colour).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(filter.applyLUT(*lut).code, make_error_code(errc::invalidInput));
    EXPECT_TRUE(filter.getOutputBuffer().isEmpty());

    auto ir = glBufferOf(cv::Mat(4, 6, CV_16UC1, cv::Scalar(9)), context);
    ASSERT_TRUE(isSuccess(filter.setIrPixels(*ir)));
    ASSERT_TRUE(isSuccess(filter.applyLUT(*lut)));
    EXPECT_EQ(filter.getOutputBuffer().width, 6);
}

TEST_F(GLIRColorizationFilterTest, ResampledColouringFollowsBilinearResizeOfTheSignal) {
    cv::Mat ir(240, 320, CV_16UC1);
    cv::RNG(11).fill(ir, cv::RNG::UNIFORM, 0, 65536);
    cv::GaussianBlur(ir, ir, cv::Size(0, 0), 6.0);
    auto input = glBufferOf(ir, context);
    auto lut = test::smoothTestColorLut();

    GLIRColorizationFilter filter;
    filter.setGLContext(context);
    DeliveredOutput delivered(*filter.getOutputPin());
    filter.setParameter(Parameter("dstWidth", 640));
    filter.setParameter(Parameter("dstHeight", 480));
    ASSERT_TRUE(isSuccess(colorizeOnGl(filter, *input, *lut)));
    cv::Mat resized;
    cv::resize(ir, resized, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
    EXPECT_TRUE(matNear(readBack(*delivered.last()), cpuColorized(resized, *lut), 1));

    // Identity geometry through the resampling program reproduces the input exactly.
    filter.setParameter(Parameter("dstWidth", 320));
    filter.setParameter(Parameter("dstHeight", 240));
    ASSERT_TRUE(isSuccess(colorizeOnGl(filter, *input, *lut)));
    EXPECT_TRUE(matNear(readBack(*delivered.last()), cpuColorized(ir, *lut), 0));

    // A width alone keeps the input's height.
    filter.setParameter(Parameter("dstHeight", 0));
    filter.setParameter(Parameter("dstWidth", 160));
    ASSERT_TRUE(isSuccess(colorizeOnGl(filter, *input, *lut)));
    EXPECT_EQ(delivered.last()->width, 160);
    EXPECT_EQ(delivered.last()->height, 240);

    // A frame of another size through the same program and table is sampled by its own size:
    // 160 × 120 kept at 160 wide reproduces it.
    cv::Mat const small = ir(cv::Rect(40, 30, 160, 120)).clone();
    auto smallInput = glBufferOf(small, context);
    ASSERT_TRUE(isSuccess(colorizeOnGl(filter, *smallInput, *lut)));
    EXPECT_TRUE(matNear(readBack(*delivered.last()), cpuColorized(small, *lut), 0));
}

TEST_F(GLIRColorizationFilterTest, ParametersFollowTheirTable) {
    GLIRColorizationFilter filter;
    EXPECT_EQ(filter.getParameterCount(), 3);
    Parameter parameter;
    try {
        filter.getParameter(3, parameter);
        ADD_FAILURE() << "index 3 accepted";
    } catch (std::out_of_range const& error) {
        EXPECT_STREQ(error.what(), "Parameter index is out of range, must be within: [0, 3)");
    }
    EXPECT_THROW(filter.setParameter(Parameter("dstDepth", 1)), std::invalid_argument);
    filter.setDirty(false);
    filter.setParameter(Parameter("dstWidth", 0));  // unchanged
    EXPECT_FALSE(filter.isDirty());
    filter.setParameter(Parameter("useInterpolation", true));
    EXPECT_TRUE(filter.isDirty());
    EXPECT_TRUE(filter.getParameter("useInterpolation").getAsBoolean());
}

TEST_F(GLIRColorizationFilterTest, InactiveFilterPassesIrOnAndIgnoresTables) {
    GLIRColorizationFilter filter;
    filter.setGLContext(context);
    DeliveredOutput delivered(*filter.getOutputPin());
    filter.setActive(false);
    auto input = glBufferOf(everyValueIrFrame(1), context);
    auto lut = randomIrTable(65536, 0, 2);
    ASSERT_TRUE(isSuccess(colorizeOnGl(filter, *input, *lut)));
    EXPECT_EQ(delivered.last(), input.get());
}

}  // namespace
}  // namespace quarn::filterChain
