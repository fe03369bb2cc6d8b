// The GL dead-pixel filters against the CPU kernels, bit for bit: the damped map over noisy
// frames, the replacement with its threshold (at the first and the last column the pixel itself
// stands for the missing neighbour), and the composite that runs both.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/kernels/ParallelCorrectionKernels.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLDeadPixelMapFilter.h"
#include "core/filterchain/gl/filters/GLDeadPixelRemovalFilter.h"
#include "core/filterchain/gl/filters/GLReplaceDeadPixelsFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/MemberLayout.h"
#include "tests/support/PinGetters.h"

namespace quarn::filterChain {

// Each dead-pixel filter's own members in their order, the first right after the GL filter
// part (whose output buffer is its last field), so no pin pointers or other members lie between.
struct DeadPixelsLayoutTestAccess {
    using MemberPlace = quarn::test::MemberPlace;
    // Each members() list starts from this place, so the order check also covers the step from the
    // base part to the filter's first own field. The output buffer is reached through its public
    // getter, while the fields after it are named directly.
    static MemberPlace glFilterEnd(GLFilter const& f) { return quarn::test::memberPlace("GL filter output", f.getOutputBuffer()); }
    // One overload per filter. The list is written by hand, so a field that is moved, renamed or
    // removed in the filter has to be changed here as well.
    static std::vector<MemberPlace> members(GLReplaceDeadPixelsFilter const& f) {
        return {glFilterEnd(f),
                quarn::test::memberPlace("replaceType", f.replaceType_),
                quarn::test::memberPlace("deadPixelValue", f.deadPixelValue_),
                quarn::test::memberPlace("s_inputImage location", f.inputLocation_),
                quarn::test::memberPlace("s_deadPixelMap location", f.mapLocation_),
                quarn::test::memberPlace("texelWidth location", f.texelWidthLocation_),
                quarn::test::memberPlace("deadPixelValue location", f.deadPixelValueLocation_),
                quarn::test::memberPlace("pending image", f.pendingIr_),
                quarn::test::memberPlace("pending map", f.pendingMap_),
                quarn::test::memberPlace("pending write-back", f.pendingWriteBack_),
                quarn::test::memberPlace("last image frame", f.lastIrFrame_),
                quarn::test::memberPlace("last map frame", f.lastMapFrame_)};
    }
    static std::vector<MemberPlace> members(GLDeadPixelMapFilter const& f) {
        return {glFilterEnd(f),
                quarn::test::memberPlace("highDamping", f.highDamping_),
                quarn::test::memberPlace("mediumDamping", f.mediumDamping_),
                quarn::test::memberPlace("lowDamping", f.lowDamping_),
                quarn::test::memberPlace("noDetectionDamping", f.noDetectionDamping_),
                quarn::test::memberPlace("spatial low threshold", f.spatialLowThreshold_),
                quarn::test::memberPlace("spatial medium threshold", f.spatialMediumThreshold_),
                quarn::test::memberPlace("spatial high threshold", f.spatialHighThreshold_),
                quarn::test::memberPlace("uniform locations", f.locations_),
                quarn::test::memberPlace("previous map", f.previousMap_),
                quarn::test::memberPlace("first-frame flag", f.firstFrame_),
                quarn::test::memberPlace("last frame", f.lastFrame_)};
    }
    static std::vector<MemberPlace> members(GLDeadPixelRemovalFilter const& f) {
        return {glFilterEnd(f), quarn::test::memberPlace("map filter", f.mapFilter_),
                quarn::test::memberPlace("replacement filter", f.replaceFilter_), quarn::test::memberPlace("sink", f.sink_)};
    }
    // The composite shares its two inner filters and owns its sink, which it releases.
    static_assert(std::is_same_v<decltype(GLDeadPixelRemovalFilter::mapFilter_), std::shared_ptr<Filter>>);
    static_assert(std::is_same_v<decltype(GLDeadPixelRemovalFilter::replaceFilter_), std::shared_ptr<Filter>>);
    // The deleter is part of the type of a unique_ptr, so going back to the default deleter stops
    // the compile here instead of changing how the sink is released.
    static_assert(std::is_same_v<decltype(GLDeadPixelRemovalFilter::sink_),
                                 std::unique_ptr<BufferSinkFilter, FilterRelease>>);
};

namespace {

// The pins are reached by name: none of the three filters keeps a pointer to one or gives one out.
static_assert(!quarn::test::hasPinGetter<GLReplaceDeadPixelsFilter>);
static_assert(!quarn::test::hasPinGetter<GLDeadPixelMapFilter>);
static_assert(!quarn::test::hasPinGetter<GLDeadPixelRemovalFilter>);

TEST(GLReplaceDeadPixelsLayout, EachFilterKeepsOnlyItsOwnMembersInTheirOrderAfterTheGlFilterPart) {
    // The filters are default-constructed temporaries without a GL context. They live until the
    // end of the full expression, so the addresses taken from them stay valid while they are
    // compared.
    EXPECT_TRUE(quarn::test::inDeclaredOrder(DeadPixelsLayoutTestAccess::members(GLReplaceDeadPixelsFilter())));
    EXPECT_TRUE(quarn::test::inDeclaredOrder(DeadPixelsLayoutTestAccess::members(GLDeadPixelMapFilter())));
    EXPECT_TRUE(quarn::test::inDeclaredOrder(DeadPixelsLayoutTestAccess::members(GLDeadPixelRemovalFilter())));
}

using test::DeliveredOutput;
using test::GlFilterRig;
using test::glBufferOf;
using test::matNear;
using test::readBack;

// The stride is the Mat's step in bytes, so padded rows are described correctly. Nothing derives
// the pixel type from the Mat: the caller must name the one that matches it.
CPUBufferView deadPixelViewOf(cv::Mat const& image, PixelType pixelType) {
    return CPUBufferView(image.data, static_cast<int>(image.step), image.cols, image.rows, pixelType);
}

// Takes a mutable Mat because the kernels write through the span into the Mat's own memory, and
// the tests then read the result from that Mat.
CPUBufferSpan deadPixelSpanOf(cv::Mat& image, PixelType pixelType) {
    return CPUBufferSpan(image.data, static_cast<int>(image.step), image.cols, image.rows, pixelType);
}

// A sloped background with noise, dead pixels 1000, 50 and 30 counts above it, a 2 × 2 cluster
// and pixels on the borders and in the corners.
cv::Mat deadPixelScene(std::uint32_t seed) {
    // The same seed gives the same scene within one build, but the standard leaves the algorithm
    // of uniform_int_distribution to the library. The scene therefore serves to compare two
    // implementations, not to check fixed noise values.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    cv::Mat scene(48, 64, CV_16UC1);
    for (int y = 0; y < scene.rows; ++y) {
        for (int x = 0; x < scene.cols; ++x) scene.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(3000 + 3 * x + noise(random));
    }
    // The background runs from 2994 to 3195 and the largest raise is 1000, so the 16-bit addition
    // cannot wrap around.
    auto raise = [&](int y, int x, int by) { scene.at<std::uint16_t>(y, x) += static_cast<std::uint16_t>(by); };
    raise(10, 10, 1000);
    raise(20, 30, 50);
    raise(30, 40, 30);
    // Each pixel of this block has one raised neighbour in its row and one in its column, so it
    // stands out from fewer of its neighbours than an isolated dead pixel does.
    for (int y = 5; y < 7; ++y) {
        for (int x = 50; x < 52; ++x) raise(y, x, 400);
    }
    raise(0, 0, 900);
    raise(47, 63, 700);
    raise(24, 0, 300);
    raise(0, 33, 600);
    return scene;
}

// The fields stand in the order of the kernel's arguments, and the cases fill them by position. A
// damping is the weight of the old map value in 32nds. With the defaults, a pixel 1000 above its
// surroundings takes the high damping 6, one 50 above takes 19, one 30 above takes 26, and an
// unflagged pixel takes 24.
struct DeadPixelMapSettings {
    char const* name;
    int high, medium, low, none, spatialLow, spatialMedium, spatialHigh;
};

// Goes through the named parameters instead of the setters, so a renamed parameter shows up here.
// The threshold names carry the prefix dpkSpatial, which the struct fields lack.
void applyDeadPixelSettings(GLDeadPixelMapFilter& filter, DeadPixelMapSettings const& s) {
    filter.setParameter(Parameter("highDamping", s.high));
    filter.setParameter(Parameter("mediumDamping", s.medium));
    filter.setParameter(Parameter("lowDamping", s.low));
    filter.setParameter(Parameter("noDetectionDamping", s.none));
    filter.setParameter(Parameter("dpkSpatialLowThreshold", s.spatialLow));
    filter.setParameter(Parameter("dpkSpatialMediumThreshold", s.spatialMedium));
    filter.setParameter(Parameter("dpkSpatialHighThreshold", s.spatialHigh));
}

// The map is both input and output: the kernel blends the new detection into the values already
// there. Start it at zero and pass the same Mat for each following frame, or it loses step with
// the filter's own previous map.
void cpuDeadPixelMap(cv::Mat const& ir, cv::Mat& map, DeadPixelMapSettings const& s) {
    Parallel_DeadPixelMap const kernel(deadPixelViewOf(ir, PixelType::u16c1), deadPixelSpanOf(map, PixelType::u8c1),
                                       s.high, s.medium, s.low, s.none, s.spatialLow, s.spatialMedium, s.spatialHigh,
                                       ir.rows);
    // With ir.rows as the last constructor argument, the range 0 to 1 covers the whole image in
    // one strip. The kernel is called directly and not through cv::parallel_for_.
    kernel(cv::Range(0, 1));
}

using GLDeadPixelMap = test::GlFilterTest;

// The map's vertex program takes the quad's texture coordinate as vTexCoord at location 1.
TEST_F(GLDeadPixelMap, TheProgramTakesItsTextureCoordinateAsVTexCoord) {
    GLDeadPixelMapFilter filter;
    filter.setGLContext(context);
    ASSERT_TRUE(filter.compileShaders());
    // Attribute locations can be queried only while a context is current, so the guard has to be
    // held until after the query.
    detail::GLContextGuard const current(context.get());
    ASSERT_TRUE(current.active());
    EXPECT_EQ(filter.getShader()->getAttributeLocation("vTexCoord"), 1);
}

TEST_F(GLDeadPixelMap, EqualsTheCpuKernelBitForBitOverTenFrames) {
    DeadPixelMapSettings const cases[] = {{"defaults", 6, 19, 26, 24, 20, 40, 200},
                                          {"changed thresholds and dampings", 3, 11, 29, 17, 12, 33, 150}};
    for (auto const& settings : cases) {
        SCOPED_TRACE(settings.name);
        GlFilterRig<GLDeadPixelMapFilter> rig(context);
        applyDeadPixelSettings(rig.filter, settings);
        // A new filter and a zero map belong together: both sides must begin each case without
        // history, because every later frame builds on the previous map.
        cv::Mat expected = cv::Mat::zeros(48, 64, CV_8UC1);
        for (std::uint32_t frame = 0; frame < 10; ++frame) {
            SCOPED_TRACE(frame);
            // The seed changes the noise from frame to frame while the dead pixels stay in place,
            // so their map values keep rising and the background varies.
            cv::Mat const scene = deadPixelScene(frame + 1);
            auto input = glBufferOf(scene, context);
            cv::Mat const map = rig.run(*input);
            cpuDeadPixelMap(scene, expected, settings);
            // A difference would be carried into the next frame's map, so the test stops at the
            // first frame that differs.
            ASSERT_TRUE(matNear(map, expected, 0.0));
        }
        // With the defaults the value runs 207, 246, 253, 254 and then stays, since (6 × 254 + 26
        // × 255) / 32 truncates to 254 again. A full 255 is not reached, hence the looser bound.
        EXPECT_GT(expected.at<std::uint8_t>(10, 10), 250);  // the scene does flag pixels
    }
}

// A flat frame with one pixel raised by the given amount.
cv::Mat flatWithRaisedPixel(int raise, cv::Size size = {32, 24}) {
    // cv::Size is width first: the default is 32 columns by 24 rows. The raised pixel is at row
    // 12, column 16, so any other size passed in must contain that position.
    cv::Mat image(size, CV_16UC1, cv::Scalar(1000));
    image.at<std::uint16_t>(12, 16) = static_cast<std::uint16_t>(1000 + raise);
    return image;
}

TEST_F(GLDeadPixelMap, OneFrameGivesTheDampedStepsAndACleanFrameDecays) {
    struct Case {
        int raise;
        int expected;
    };
    // From a zero map the result is (32 − damping) × 255 / 32, truncated: 26 × 255 / 32 gives 207,
    // 13 × 255 / 32 gives 103 and 6 × 255 / 32 gives 47. A raise of 0 is not flagged and leaves
    // the map at 0.
    Case const cases[] = {{1000, 207}, {50, 103}, {30, 47}, {0, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.raise);
        // A new filter per case keeps the previous case's map out of the blend.
        GlFilterRig<GLDeadPixelMapFilter> rig(context);
        auto input = glBufferOf(flatWithRaisedPixel(c.raise), context);
        cv::Mat const map = rig.run(*input);
        ASSERT_FALSE(map.empty());
        EXPECT_EQ(map.at<std::uint8_t>(12, 16), c.expected);
        EXPECT_EQ(map.at<std::uint8_t>(12, 15), 0);  // the neighbours stay clean
    }
    // A full map value decays by 24/32 on a clean frame.
    GlFilterRig<GLDeadPixelMapFilter> rig(context);
    // With damping 0 the old value has no weight, so one hot frame takes the pixel straight to 32
    // × 255 / 32 = 255, and the decay can be measured from the full value.
    rig.filter.setHighDamping(0);
    auto hot = glBufferOf(flatWithRaisedPixel(1000), context);
    EXPECT_EQ(rig.run(*hot).at<std::uint8_t>(12, 16), 255);
    auto clean = glBufferOf(flatWithRaisedPixel(0), context);
    // The pixel is no longer flagged and takes the no-detection damping: 24 × 255 / 32 = 191.25,
    // truncated to 191.
    EXPECT_EQ(rig.run(*clean).at<std::uint8_t>(12, 16), 191);
}

TEST_F(GLDeadPixelMap, RestartsFromZeroOnResetAndOnANewSize) {
    GlFilterRig<GLDeadPixelMapFilter> rig(context);
    auto hot = glBufferOf(flatWithRaisedPixel(1000), context);
    EXPECT_EQ(rig.run(*hot).at<std::uint8_t>(12, 16), 207);
    EXPECT_EQ(rig.run(*hot).at<std::uint8_t>(12, 16), 246);  // (6 × 207 + 26 × 255) / 32

    auto larger = glBufferOf(flatWithRaisedPixel(1000, {40, 30}), context);
    // 207 is the value of a first frame: the history of the smaller size does not enter the new
    // map.
    EXPECT_EQ(rig.run(*larger).at<std::uint8_t>(12, 16), 207);

    rig.filter.reset();
    // Without the reset this second run of the larger frame would blend with the 207 already there
    // and give 246.
    EXPECT_EQ(rig.run(*larger).at<std::uint8_t>(12, 16), 207);

    // The same frame again on a clean filter is not drawn again.
    int const deliveries = rig.delivered.count();
    // Sent straight to the pin with the stamp the buffer already has. The runs above go through
    // the rig and count as new frames even with the same buffer, as the step from 207 to 246
    // shows.
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input"))->receive(*larger)));
    // The repeated frame still produces a delivery: the map already computed goes on, so the next
    // filter is not left without input.
    EXPECT_EQ(rig.delivered.count(), deliveries + 1);
    // A second drawing would have blended the frame into its own map and given 246 instead of 207.
    EXPECT_EQ(readBack(*rig.delivered.last()).at<std::uint8_t>(12, 16), 207);
}

// A damping outside 0 … 32 is used as given; the store clamps the update into 0 … 255:
// from a zero map, (−8 × 0 + 40 × 255) / 32 = 318 gives 255, (40 × 0 − 8 × 255) / 32 gives 0.
TEST_F(GLDeadPixelMap, ADampingOutsideTheRangeIsUsedAndItsUpdateClamped) {
    auto hot = glBufferOf(flatWithRaisedPixel(1000), context);
    for (auto const& [damping, expected] : {std::pair{-8, 255}, std::pair{40, 0}}) {
        SCOPED_TRACE(damping);
        GlFilterRig<GLDeadPixelMapFilter> rig(context);
        rig.filter.setHighDamping(damping);
        cv::Mat const map = rig.run(*hot);
        ASSERT_FALSE(map.empty());
        EXPECT_EQ(map.at<std::uint8_t>(12, 16), expected);
        // The neighbour is not flagged, so it takes the no-detection damping over a zero map and
        // stays 0 whatever the high damping is.
        EXPECT_EQ(map.at<std::uint8_t>(12, 15), 0);
    }
}

TEST_F(GLDeadPixelMap, InactiveFilterTakesTheFrameSilentlyAndWrongInputsAreRefused) {
    GlFilterRig<GLDeadPixelMapFilter> rig(context);
    auto input = glBufferOf(flatWithRaisedPixel(1000), context);
    rig.filter.setActive(false);
    // An inactive filter reports success, so the sender sees no error. That nothing was drawn or
    // passed on shows only in the delivery count.
    EXPECT_TRUE(isSuccess(rig.send(*input)));
    EXPECT_EQ(rig.delivered.count(), 0);
    rig.filter.setActive(true);
    auto bytes = glBufferOf(cv::Mat(8, 8, CV_8UC1, cv::Scalar(3)), context);
    EXPECT_EQ(rig.send(*bytes).code, make_error_code(errc::invalidInput));
    // The seven parameters have the indices 0 to 6, which makes 7 the first index out of range
    // below.
    EXPECT_EQ(rig.filter.getParameterCount(), 7);
    Parameter value;
    rig.filter.getParameter("dpkSpatialHighThreshold", value);
    EXPECT_EQ(value.getAsInteger(), 200);
    // An unknown name and a bad index raise different exceptions. The name must be the full
    // parameter name, with its dpk prefix.
    EXPECT_THROW(rig.filter.getParameter("spatialHigh", value), std::invalid_argument);
    EXPECT_THROW(rig.filter.getParameter(7, value), std::out_of_range);
}

// The replacement: an IR image and a map fed to the two pins.
class GLReplaceDeadPixels : public test::GlFilterTest {
protected:
    // Feeds one pair, the map before the image that is to be mended with it. Both stamps are
    // renewed first so that reused buffers count as new frames; tests about repeated frames must
    // call the pins themselves. A refusal of the map is returned at once and the image is then not
    // sent.
    FilterResult send(GLReplaceDeadPixelsFilter& filter, GLBuffer& ir, GLBuffer& map) {
        map.updateTimeStamp();
        FilterResult const mapped = static_cast<InputPin*>(filter.getPin("input DeadPixelMap"))->receive(map);
        if (!isSuccess(mapped)) return mapped;
        ir.updateTimeStamp();
        return static_cast<InputPin*>(filter.getPin("input IR"))->receive(ir);
    }
};

cv::Mat cpuReplacement(cv::Mat const& ir, cv::Mat const& map, std::uint8_t deadPixelValue) {
    // The Mat is allocated without initial values, so what it holds afterwards comes from the
    // kernel alone.
    cv::Mat out(ir.size(), CV_16UC1);
    Parallel_ReplaceDeadPixelsAverage const kernel(deadPixelViewOf(ir, PixelType::u16c1),
                                                   deadPixelViewOf(map, PixelType::u8c1),
                                                   deadPixelSpanOf(out, PixelType::u16c1), deadPixelValue, ir.rows);
    kernel(cv::Range(0, 1));
    return out;
}

// The CPU kernel inside the image; at the first and the last column the missing neighbour is
// the pixel itself.
cv::Mat referenceReplacement(cv::Mat const& ir, cv::Mat const& map, std::uint8_t deadPixelValue) {
    // Unmarked pixels of the two edge columns keep what the kernel wrote, since the loop below
    // rewrites just the marked ones.
    cv::Mat out = cpuReplacement(ir, map, deadPixelValue);
    int const last = ir.cols - 1;
    for (int y = 0; y < ir.rows; ++y) {
        for (int x : {0, last}) {
            // The comparison is strict: with the threshold 205 a map byte of 205 keeps the pixel
            // and 206 replaces it.
            if (map.at<std::uint8_t>(y, x) <= deadPixelValue) continue;
            unsigned const left = ir.at<std::uint16_t>(y, x == 0 ? 0 : x - 1);
            unsigned const right = ir.at<std::uint16_t>(y, x == last ? last : x + 1);
            // The sum can reach 131070, which needs 17 bits, so it is formed in unsigned and
            // narrowed after the division. Both neighbours come from the source image and not from
            // out, so a mended pixel does not influence the one beside it.
            out.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>((left + right) / 2);
        }
    }
    return out;
}

TEST_F(GLReplaceDeadPixels, EqualsTheReferenceBitForBitBordersIncluded) {
    cv::Mat ir(30, 41, CV_16UC1);
    cv::randu(ir, 0, 65536);
    cv::Mat map(30, 41, CV_8UC1);
    // The upper bound of randu is exclusive, so the bytes run from 180 to 255. Of these 76 values
    // the 50 from 206 up mark a dead pixel, which gives plenty of kept pixels as well as dead ones
    // side by side.
    cv::randu(map, 180, 256);
    // Marks both edge columns in every row, so the edge rule is checked on the full height and
    // does not depend on the random bytes.
    for (int y = 0; y < map.rows; ++y) map.at<std::uint8_t>(y, 0) = map.at<std::uint8_t>(y, 40) = 255;
    GlFilterRig<GLReplaceDeadPixelsFilter> rig(context);
    auto irBuffer = glBufferOf(ir, context);
    auto mapBuffer = glBufferOf(map, context);
    ASSERT_TRUE(isSuccess(send(rig.filter, *irBuffer, *mapBuffer)));
    ASSERT_NE(rig.delivered.last(), nullptr);
    // The filter was given no threshold, so 205 here is also a check of its default.
    EXPECT_TRUE(matNear(readBack(*rig.delivered.last()), referenceReplacement(ir, map, 205), 0.0));
}

TEST_F(GLReplaceDeadPixels, ComparesTheMapByteWithTheThresholdAndTruncatesTheMean) {
    // The marked pixel at `column` of a row 0..4; the pixels beside it hold left and right
    // (where the row has them), every other pixel 9.
    struct Case {
        char const* name;
        int column;
        int mapByte;
        int left, centre, right;
        int expected;
    };
    // The mean is truncated: (100 + 201) / 2 = 150.5 gives 150. The pair of 65535 shows that the
    // sum does not overflow 16 bits. In the two edge cases the centre 100 or 201 takes the place
    // of the missing neighbour, and the 0 given for that side is never written.
    Case const cases[] = {{"205 is kept", 2, 205, 100, 7, 201, 7},
                          {"206 is replaced", 2, 206, 100, 7, 201, 150},
                          {"largest values", 2, 255, 65535, 0, 65535, 65535},
                          {"first column averages itself with its right neighbour", 0, 255, 0, 100, 201, 150},
                          {"last column averages its left neighbour with itself", 4, 255, 100, 201, 0, 150}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat ir(3, 5, CV_16UC1, cv::Scalar(9));
        if (c.column > 0) ir.at<std::uint16_t>(1, c.column - 1) = static_cast<std::uint16_t>(c.left);
        ir.at<std::uint16_t>(1, c.column) = static_cast<std::uint16_t>(c.centre);
        if (c.column < 4) ir.at<std::uint16_t>(1, c.column + 1) = static_cast<std::uint16_t>(c.right);
        cv::Mat map = cv::Mat::zeros(3, 5, CV_8UC1);
        map.at<std::uint8_t>(1, c.column) = static_cast<std::uint8_t>(c.mapByte);
        GlFilterRig<GLReplaceDeadPixelsFilter> rig(context);
        auto irBuffer = glBufferOf(ir, context);
        auto mapBuffer = glBufferOf(map, context);
        ASSERT_TRUE(isSuccess(send(rig.filter, *irBuffer, *mapBuffer)));
        EXPECT_EQ(readBack(*rig.delivered.last()).at<std::uint16_t>(1, c.column), c.expected);
    }
}

TEST_F(GLReplaceDeadPixels, UsesTheLatestMapRefusesMismatchedSizesAndCopiesForOtherTypes) {
    cv::Mat ir(4, 6, CV_16UC1, cv::Scalar(10));
    ir.at<std::uint16_t>(2, 3) = 500;
    cv::Mat const marked = [] {
        cv::Mat map = cv::Mat::zeros(4, 6, CV_8UC1);
        map.at<std::uint8_t>(2, 3) = 255;
        return map;
    }();
    GlFilterRig<GLReplaceDeadPixelsFilter> rig(context);
    auto irBuffer = glBufferOf(ir, context);
    auto clean = glBufferOf(cv::Mat::zeros(4, 6, CV_8UC1), context);
    auto markedBuffer = glBufferOf(marked, context);
    // Two maps before the image: the second one is used.
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input DeadPixelMap"))->receive(*clean)));
    ASSERT_TRUE(isSuccess(send(rig.filter, *irBuffer, *markedBuffer)));
    // The clean map would have left 500. The 10 is the mean of the two neighbours, so the marked
    // map was the one applied.
    EXPECT_EQ(readBack(*rig.delivered.last()).at<std::uint16_t>(2, 3), 10);

    auto smaller = glBufferOf(cv::Mat::zeros(4, 5, CV_8UC1), context);
    // The map is one column narrower than the image. The refusal does not spoil the filter: the
    // sends below go through the same one.
    EXPECT_EQ(send(rig.filter, *irBuffer, *smaller).code, make_error_code(errc::invalidInput));
    // A single column is its own left and right neighbour: a dead pixel keeps its value.
    cv::Mat columnImage(4, 1, CV_16UC1, cv::Scalar(10));
    columnImage.at<std::uint16_t>(2, 0) = 500;
    auto column = glBufferOf(columnImage, context);
    auto columnMap = glBufferOf(cv::Mat(4, 1, CV_8UC1, cv::Scalar(255)), context);
    ASSERT_TRUE(isSuccess(send(rig.filter, *column, *columnMap)));
    // Both neighbour positions fall on the pixel itself: (500 + 500) / 2 = 500.
    EXPECT_EQ(readBack(*rig.delivered.last()).at<std::uint16_t>(2, 0), 500);
    EXPECT_EQ(readBack(*rig.delivered.last()).at<std::uint16_t>(0, 0), 10);

    // The type is read when the program is built: a later change keeps the program in use.
    rig.filter.setParameter(Parameter::fromEnum("replaceType", static_cast<PixelReplacementType>(1)));
    ASSERT_TRUE(isSuccess(send(rig.filter, *irBuffer, *markedBuffer)));
    // Renewed stamps make this a new pass, so the 10 comes from the averaging program still in
    // use. A plain copy would have delivered 500.
    EXPECT_EQ(readBack(*rig.delivered.last()).at<std::uint16_t>(2, 3), 10);
    // A filter that never had a program draws nothing: the image passes unchanged.
    GlFilterRig<GLReplaceDeadPixelsFilter> unbuilt(context);
    unbuilt.filter.setParameter(Parameter::fromEnum("replaceType", static_cast<PixelReplacementType>(1)));
    ASSERT_TRUE(isSuccess(send(unbuilt.filter, *irBuffer, *markedBuffer)));
    EXPECT_TRUE(matNear(readBack(*unbuilt.delivered.last()), ir, 0.0));
}

// An in-place delivery is mended in the image the filter reads and that image is delivered: the
// caller's own GL buffer, or the converted image of a host buffer (the filter's own output
// buffer is not what goes on).
TEST_F(GLReplaceDeadPixels, AnInPlaceDeliveryIsMendedInTheImageTheFilterReads) {
    cv::Mat ir(4, 6, CV_16UC1, cv::Scalar(10));
    ir.at<std::uint16_t>(2, 3) = 500;
    cv::Mat expected = ir.clone();
    expected.at<std::uint16_t>(2, 3) = 10;
    cv::Mat marked = cv::Mat::zeros(4, 6, CV_8UC1);
    marked.at<std::uint8_t>(2, 3) = 255;
    for (bool host : {false, true}) {
        SCOPED_TRACE(host ? "host buffer" : "GL buffer");
        GlFilterRig<GLReplaceDeadPixelsFilter> rig(context);
        // In-place work needs both this setting and a delivery through receiveInline, as used for
        // the image below. The map arrives by an ordinary receive because it is just read.
        rig.filter.setInline(true);
        auto map = glBufferOf(marked, context);
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input DeadPixelMap"))->receive(*map)));
        auto glImage = glBufferOf(ir, context);
        CPUBuffer hostImage = test::bufferOf(ir);
        // Casting both branches to Buffer& makes the conditional yield a reference to the chosen
        // object itself, without a copy.
        Buffer& image = host ? static_cast<Buffer&>(hostImage) : static_cast<Buffer&>(*glImage);
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input IR"))->receiveInline(image)));
        auto const* delivered = dynamic_cast<GLBuffer const*>(rig.delivered.last());
        ASSERT_NE(delivered, nullptr);
        EXPECT_NE(delivered, &rig.filter.getOutputBuffer());
        // For the host buffer there is no GL buffer of the caller's to compare with, so that case
        // checks just the type and the content.
        if (!host) {
            EXPECT_EQ(delivered, glImage.get());
        }
        EXPECT_TRUE(matNear(readBack(*delivered), expected, 0.0));
    }
}

// An image mended in place counts as seen under the stamp the copy gave it: delivered again
// with the same map it is not mended a second time, which would average two neighbouring dead
// pixels over their mended values.
TEST_F(GLReplaceDeadPixels, AnImageMendedInPlaceThatComesBackIsNotMendedAgain) {
    cv::Mat ir(1, 4, CV_16UC1);
    ir.at<std::uint16_t>(0, 0) = 10;
    ir.at<std::uint16_t>(0, 1) = 500;
    ir.at<std::uint16_t>(0, 2) = 700;
    ir.at<std::uint16_t>(0, 3) = 20;
    cv::Mat marked = cv::Mat::zeros(1, 4, CV_8UC1);
    marked.at<std::uint8_t>(0, 1) = marked.at<std::uint8_t>(0, 2) = 255;
    GlFilterRig<GLReplaceDeadPixelsFilter> rig(context);
    rig.filter.setInline(true);
    auto map = glBufferOf(marked, context);
    auto image = glBufferOf(ir, context);
    for (int arrival = 0; arrival < 2; ++arrival) {
        SCOPED_TRACE(arrival);
        // The pins are called directly and not through send(), which would renew the stamps and
        // turn the second arrival into a new frame.
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input DeadPixelMap"))->receive(*map)));
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input IR"))->receiveInline(*image)));
        EXPECT_EQ(rig.delivered.last(), image.get());
        cv::Mat const mended = readBack(*image);
        // The first pass gives (10 + 700) / 2 = 355 and (500 + 20) / 2 = 260. A second pass over
        // these would give (10 + 260) / 2 = 135 and (355 + 20) / 2 = 187.
        EXPECT_EQ(mended.at<std::uint16_t>(0, 1), (10 + 700) / 2);
        EXPECT_EQ(mended.at<std::uint16_t>(0, 2), (500 + 20) / 2);
    }
}

using GLDeadPixelRemoval = test::GlFilterTest;

TEST_F(GLDeadPixelRemoval, InlineRunMendsTheCallersBufferAndAPlainRunLeavesItAlone) {
    cv::Mat const scene = deadPixelScene(7);
    cv::Mat map = cv::Mat::zeros(scene.size(), CV_8UC1);
    cpuDeadPixelMap(scene, map, {"defaults", 6, 19, 26, 24, 20, 40, 200});
    // After a single frame a pixel above the high threshold has 207, just over 205, and is mended.
    // One flagged at the medium step has 103 and stays; on a steady scene it would go through 164
    // and 200 and pass the threshold with 222 on the fourth frame.
    cv::Mat const expected = referenceReplacement(scene, map, 205);
    // If the reference changed nothing, a filter that merely passes its input on would satisfy the
    // comparisons below.
    ASSERT_NE(expected.at<std::uint16_t>(10, 10), scene.at<std::uint16_t>(10, 10));

    {
        SCOPED_TRACE("plain");
        GlFilterRig<GLDeadPixelRemovalFilter> rig(context);
        auto input = glBufferOf(scene, context);
        cv::Mat const mended = rig.run(*input);
        EXPECT_TRUE(matNear(mended, expected, 0.0));
        EXPECT_NE(rig.delivered.last(), input.get());
        // The plain run must deliver from another buffer and leave the caller's image as it was.
        EXPECT_TRUE(matNear(readBack(*input), scene, 0.0));
    }
    {
        SCOPED_TRACE("inline");
        GlFilterRig<GLDeadPixelRemovalFilter> rig(context);
        rig.filter.setInline(true);
        auto input = glBufferOf(scene, context);
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input"))->receiveInline(*input)));
        EXPECT_EQ(rig.delivered.last(), input.get());
        EXPECT_TRUE(matNear(readBack(*input), expected, 0.0));
    }
}

// With no context to be had, a frame the composite cannot mend is refused for the frame (errc 2)
// and a u16c1 frame for the context (errc 13); nothing is delivered.
TEST_F(GLDeadPixelRemoval, AFrameItCannotMendIsRefusedBeforeAContextIsLookedFor) {
    // Both buffers are made from the fixture's context before contexts are refused.
    auto floats = glBufferOf(cv::Mat(4, 6, CV_32FC1, cv::Scalar(1.0f)), context);
    auto counts = glBufferOf(cv::Mat(4, 6, CV_16UC1, cv::Scalar(10)), context);
    struct RefusedContexts {
        // The switch is undone in the destructor, so contexts can be had again for later tests
        // however this one ends.
        RefusedContexts() { detail::setRefuseContextsForTesting(true); }
        ~RefusedContexts() { detail::setRefuseContextsForTesting(false); }
    } const refused;
    // With no context given, the filter has to look for one itself, which is the step being
    // refused.
    GlFilterRig<GLDeadPixelRemovalFilter> rig(nullptr);
    FilterResult const refusedFrame = static_cast<InputPin*>(rig.filter.getPin("input"))->receive(*floats);
    FilterResult const refusedContext = static_cast<InputPin*>(rig.filter.getPin("input"))->receive(*counts);
    EXPECT_EQ(refusedFrame.code, make_error_code(errc::invalidInput));
    EXPECT_EQ(refusedContext.code, make_error_code(errc::noOpenGlContext));
    EXPECT_EQ(rig.delivered.count(), 0);
}

TEST_F(GLDeadPixelRemoval, ParametersAnswerFromTheInnerFilters) {
    GLDeadPixelRemovalFilter filter;
    // Nine are the seven of the map filter and two of the replacement filter, which include its
    // threshold.
    EXPECT_EQ(filter.getParameterCount(), 9);
    filter.setParameter(Parameter("lowDamping", 21));
    // The cast selects a parameter of byte type. It is read back below with the matching getter.
    filter.setParameter(Parameter("deadPixelValue", static_cast<unsigned char>(180)));
    Parameter value;
    filter.getParameter("lowDamping", value);
    EXPECT_EQ(value.getAsInteger(), 21);
    filter.getParameter("deadPixelValue", value);
    EXPECT_EQ(value.getAsUnsignedChar(), 180);
    EXPECT_THROW(filter.getParameter("noSuchParameter", value), std::invalid_argument);
    // The composite answers by name only: an index is refused with a logic_error, even 0, although
    // the count is 9.
    EXPECT_THROW(filter.getParameter(0, value), std::logic_error);
}

}  // namespace
}  // namespace quarn::filterChain
