// The CPU affine transform against OpenCV's warpAffine given the output-to-input map in closed
// form, its pins and views of the interpolation, the refusals, and the parameters taken from
// the fusion record of a pipeline's frame.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/cpu/geometry/CPUAffineTransformFilter.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/imageprocessing/InterpolationType.h"
#include "tests/core/filterchain/AlphaFrames.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/FormatlessFactory.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::randomMat;
using test::sameMat;
using AffineRig = test::SinkRig<CPUAffineTransformFilter>;

// Runs the CPU affine filter on generated pictures and holds its output against a reference warp.
// One helper applies a setting to the filter and another turns the same setting into a map, so a
// disagreement lies in the geometry or the sampling, not in the numbers given. Comparisons by hand
// use a fresh rig, while the tests of caching, refusals and stored parameters keep one rig over
// several runs because they depend on what the filter remembers. The fixture at the end puts the
// filter in a pipeline, so a setting can also arrive from a frame.
struct AffineSetting {
    float angle = 0.0f;
    float translateX = 0.0f;
    float translateY = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    int dstWidth = 0;
    int dstHeight = 0;
    InterpolationType interpolation = InterpolationType::linear;
};

// The angle goes in as the rotation about z, with the other two angles at 0 and the z scale at 1,
// so the picture moves only within its own plane. A zero extent is handed on as it is and leaves
// the filter to derive the size.
void applyAffineSetting(CPUAffineTransformFilter& filter, AffineSetting const& s) {
    filter.setAffineTransform(0.0f, 0.0f, s.angle, s.translateX, s.translateY, 0.0f, s.scaleX, s.scaleY, 1.0f);
    filter.setOutputDim(s.dstWidth, s.dstHeight);
    filter.setParameter(Parameter::fromEnum("interpolation", s.interpolation));
}

// Output pixel p shows the input at C + R(−θ) · (S⁻¹ · (a · p − C) + t), built in double and
// warped with the inverse map; the angle is rounded to single precision first.
cv::Mat affineOracle(cv::Mat const& input, AffineSetting const& s) {
    // A zero extent means input extent over scale, cut towards zero: 64 columns at scale 1.25 give
    // 51.2, so 51. The reciprocal is taken in single precision; in double, a product close to a
    // whole number could be cut to a different size.
    int const width = s.dstWidth != 0 ? s.dstWidth : static_cast<int>((1.0f / s.scaleX) * input.cols);
    int const height = s.dstHeight != 0 ? s.dstHeight : static_cast<int>((1.0f / s.scaleY) * input.rows);
    double const theta = static_cast<float>(s.angle * CV_PI / 180.0);
    double const c = std::cos(theta);
    double const sn = std::sin(theta);
    // One ratio, taken from the widths, serves both axes, so a taller output gains border instead
    // of being stretched. With 64 columns shown in 32 at scale 2, a is 2 and a · m00 is 1: the
    // picture is cropped, not enlarged.
    double const a = static_cast<double>(input.cols) / width;
    double const cx = 0.5 * input.cols;
    double const cy = 0.5 * input.rows;
    // R(−θ) · S⁻¹ = [[c / sx, sn / sy], [−sn / sx, c / sy]].
    double const m00 = c / s.scaleX, m01 = sn / s.scaleY, m10 = -sn / s.scaleX, m11 = c / s.scaleY;
    // The offsets keep the centre in place and add the pan turned by −θ but not divided by the
    // scale. A pan therefore counts input pixels: at angle 0 and scale 2, a pan of 3 moves the
    // sampled column by 3, not by 1.5.
    cv::Mat const map = (cv::Mat_<double>(2, 3) << a * m00, a * m01,
                         cx - (m00 * cx + m01 * cy) + (c * s.translateX + sn * s.translateY), a * m10, a * m11,
                         cy - (m10 * cx + m11 * cy) + (-sn * s.translateX + c * s.translateY));
    int const flags = s.interpolation == InterpolationType::nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR;
    cv::Mat out;
    // Without WARP_INVERSE_MAP OpenCV would invert a map that already runs from output to input.
    // The border is 0 in the first channel, which the mask of the general-angle test relies on.
    cv::warpAffine(input, out, map, cv::Size(width, height), flags | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 128, 128));
    return out;
}

// A new rig for each call keeps a matrix or output of an earlier setting out of the result. A run
// that delivers nothing is recorded as a failure and gives an empty matrix, so callers compare
// sizes or pixels without meeting a null pointer.
cv::Mat affineRun(AffineSetting const& s, cv::Mat const& input) {
    AffineRig rig("AffineTransformFilter");
    applyAffineSetting(*rig.filter, s);
    CPUBuffer const* out = rig.run(bufferOf(input));
    EXPECT_TRUE(isSuccess(rig.last));
    // The clone owns its pixels; the rig that produced the buffer is destroyed on return.
    return out != nullptr ? matOf(*out).clone() : cv::Mat();
}

// Exact equality can be asked for because these maps land on whole or half input pixels, up to
// rounding, where the bilinear weights are 0, 0.5 or 1.
TEST(CPUAffineTransform, EqualsWarpAffineExactlyOnWholeAndHalfPixelMaps) {
    cv::Mat const input = randomMat(48, 64, CV_8UC3, 21);
    struct Case {
        char const* name;
        AffineSetting setting;
    };
    // At angle 0 a pan of (5, −3) makes output (x, y) show input (x + 5, y − 3), and a pan of −70
    // puts all 64 columns outside the input, leaving only border. The mirrored cases state their
    // size because a derived one would be negative. Members left out keep their defaults.
    std::vector<Case> cases = {
        {"identity", {}},
        {"pan right and up", {0.0f, 5.0f, -3.0f}},
        {"pan out of the picture", {0.0f, -70.0f, 0.0f}},
        {"quarter turn", {90.0f}},
        {"quarter turn back, panned", {-90.0f, 2.0f, 4.0f}},
        {"half turn", {180.0f}},
        {"scale 2, derived size", {0.0f, 0.0f, 0.0f, 2.0f, 2.0f}},
        {"scale 2, input size", {0.0f, 0.0f, 0.0f, 2.0f, 2.0f, 64, 48}},
        {"width ratio on both axes", {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 64, 64}},
        {"mirrored both ways, input size", {0.0f, 0.0f, 0.0f, -1.0f, -1.0f, 64, 48}},
        {"mirrored across and magnified, panned", {0.0f, 3.0f, 0.0f, -2.0f, 1.0f, 64, 48}},
    };
    for (auto const& kind : {InterpolationType::nearest, InterpolationType::linear}) {
        // The case is taken by copy because the loop writes the interpolation into it.
        for (auto c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == InterpolationType::nearest ? ", nearest" : ", bilinear"));
            c.setting.interpolation = kind;
            cv::Mat const out = affineRun(c.setting, input);
            cv::Mat const expected = affineOracle(input, c.setting);
            // The sizes are settled first: cv::norm in the next message needs two matrices of one
            // size and would throw otherwise.
            ASSERT_EQ(out.size(), expected.size());
            EXPECT_TRUE(sameMat(out, expected)) << cv::norm(out, expected, cv::NORM_INF);
        }
    }
    {
        SCOPED_TRACE("the stated cases, by their pixels");
        // These checks compare with the input's own pixels, so they also catch an error that the
        // filter and the reference share.
        EXPECT_TRUE(sameMat(affineRun({}, input), input));
        cv::Mat const centre = affineRun({0.0f, 0.0f, 0.0f, 2.0f, 2.0f}, input);
        // The ratio a is 64 / 32 = 2 and the inverse scale 0.5, so each output step is one input
        // pixel. The offsets are 32 − 16 = 16 and 24 − 12 = 12, the corner of the rectangle.
        EXPECT_TRUE(sameMat(centre, input(cv::Rect(16, 12, 32, 24)))) << "the centre, unmagnified";
        // The width ratio is 1, so output rows 0 to 47 show the input and rows 48 to 63 fall below
        // it.
        cv::Mat const tall = affineRun({0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 64, 64}, input);
        EXPECT_TRUE(sameMat(tall(cv::Rect(0, 0, 64, 48)), input));
        EXPECT_TRUE(sameMat(tall(cv::Rect(0, 48, 64, 16)), cv::Mat(16, 64, CV_8UC3, cv::Scalar(0, 128, 128))));
        // Scale −1 about the centre (32, 24): output column x shows input column 64 − x.
        cv::Mat const mirrored = affineRun({0.0f, 0.0f, 0.0f, -1.0f, 1.0f, 64, 48}, input);
        cv::Mat flipped;
        // Output columns 1 to 63 show input columns 63 down to 1, which is this flip. Output
        // column 0 would need input column 64, one past the end, so it is border and checked
        // separately.
        cv::flip(input(cv::Rect(1, 0, 63, 48)), flipped, 1);
        EXPECT_TRUE(sameMat(mirrored(cv::Rect(1, 0, 63, 48)), flipped));
        EXPECT_TRUE(sameMat(mirrored(cv::Rect(0, 0, 1, 48)), cv::Mat(48, 1, CV_8UC3, cv::Scalar(0, 128, 128))));
    }
}

TEST(CPUAffineTransform, StaysWithinOneLevelOfWarpAffineForGeneralAnglesAndZooms) {
    cv::Mat input;
    // The blur keeps neighbouring pixels close in value, so a small shift in where a sample falls
    // changes the result little. On raw noise the same shift could cost many levels.
    cv::GaussianBlur(randomMat(120, 160, CV_8UC3, 5), input, cv::Size(9, 9), 0);
    AffineSetting const settings[] = {
        {10.0f, 0.0f, 0.0f, 1.2f, 1.2f, 160, 120},
        {-33.3f, 7.5f, -2.25f, 0.7f, 0.8f},
        {47.0f, -3.0f, 11.0f, 1.5f, 1.25f, 200, 90},
    };
    for (auto const& s : settings) {
        SCOPED_TRACE(s.angle);
        cv::Mat const out = affineRun(s, input);
        cv::Mat const expected = affineOracle(input, s);
        ASSERT_EQ(out.size(), expected.size());
        // Where a sample mixes the input with the border colour, a sub-pixel step of the map
        // moves the value by many levels: those pixels are left out (pixels whose source lies
        // within one pixel of the input's edge).
        cv::Mat inside;
        cv::Mat shrunk;
        // Eroding a white picture against a black outside clears its outermost ring, one pixel
        // wide with the default 3 × 3 kernel. After the warp, a pixel stays at 255 only if it was
        // sampled from the white that is left.
        cv::erode(cv::Mat(input.size(), CV_8UC3, cv::Scalar::all(255)), shrunk, cv::Mat(), cv::Point(-1, -1), 1,
                  cv::BORDER_CONSTANT, cv::Scalar::all(0));
        // Channel 0 is used because its border value is 0, so output pixels that look outside the
        // input are cleared in the mask as well.
        cv::extractChannel(affineOracle(shrunk, s), inside, 0);
        cv::Mat difference;
        cv::absdiff(out, expected, difference);
        difference.setTo(cv::Scalar::all(0), inside != 255);
        // A mask that hid nearly everything would let the level check pass on nothing, so more
        // than a quarter of the output must have been compared.
        EXPECT_GT(cv::countNonZero(inside == 255), out.total() / 4);
        EXPECT_LE(cv::norm(difference, cv::NORM_INF), 1.0);
    }
}

// Both halves run the same input buffer. The first needs the repeated run to be skipped; the
// second needs a changed parameter alone to force a new computation.
TEST(CPUAffineTransform, RebuildsTheMatrixForANewOutputSizeAndSkipsAnUnchangedInput) {
    cv::Mat const input = randomMat(48, 64, CV_8UC3, 9);
    CPUBuffer const buffer = bufferOf(input);
    AffineRig rig("AffineTransformFilter");
    applyAffineSetting(*rig.filter, {30.0f, 1.0f, 2.0f, 1.1f, 1.1f, 64, 48});
    CPUBuffer const* first = rig.run(buffer);
    ASSERT_NE(first, nullptr);
    // The id is kept by value because an equal pointer proves little: a recomputed frame could
    // have been written into the same buffer.
    auto const stamp = first->getFrameId();
    EXPECT_EQ(rig.run(buffer), first);
    EXPECT_FALSE(first->getFrameId() != stamp) << "delivered again without a computation";

    // The map depends on the output width, whose ratio goes from 64 / 64 = 1 to 64 / 96 = 2/3. A
    // matrix kept from the first run would sample other places and fail the comparison.
    rig.filter->setParameter(Parameter("dstWidth", 96));
    CPUBuffer const* wider = rig.run(buffer);
    ASSERT_NE(wider, nullptr);
    EXPECT_TRUE(sameMat(matOf(*wider), affineRun({30.0f, 1.0f, 2.0f, 1.1f, 1.1f, 96, 48}, input)))
        << "equal to a fresh filter's output";
}

TEST(CPUAffineTransform, HasItsOwnPinsAndTwoViewsOfTheInterpolation) {
    AffineRig rig("AffineTransformFilter");
    CPUAffineTransformFilter& filter = *rig.filter;
    EXPECT_EQ(filter.getNumPins(), 2);
    EXPECT_EQ(filter.getPin(0), filter.getPin("input"));
    EXPECT_EQ(filter.getPin(1), filter.getPin("output"));
    EXPECT_EQ(filter.getPin(2), nullptr);
    EXPECT_EQ(filter.getPin("output IR"), nullptr);
    EXPECT_STREQ(filter.getName(), "AffineTransformFilter");
    EXPECT_STREQ(filter.getDescription(), "A CPU affine transform filter");

    // The boolean and the enum must follow each other in both directions. Storing false sets the
    // kind to 1, and storing cubic makes the boolean read true again.
    filter.setUseInterpolation(false);
    EXPECT_FALSE(filter.useInterpolation());
    EXPECT_FALSE(filter.getParameter("useInterpolation").getAsBoolean());
    EXPECT_EQ(static_cast<int>(filter.getParameter("interpolation").getAsEnum()), 1);
    filter.setParameter(Parameter::fromEnum("interpolation", InterpolationType::cubic));
    EXPECT_TRUE(filter.getParameter("useInterpolation").getAsBoolean());
    filter.setParameter(Parameter("useInterpolation", false));
    EXPECT_EQ(static_cast<int>(filter.getParameter("interpolation").getAsEnum()), 1);

    // The setter takes any number, so the kind has to be resolved when a frame is run. The rest of
    // the filter is still at its defaults here, which is why the reference gets an empty setting.
    filter.setParameter(Parameter::fromEnum("interpolation", static_cast<InterpolationType>(42)));
    EXPECT_EQ(static_cast<int>(filter.getParameter("interpolation").getAsEnum()), 42) << "stored unchecked";
    cv::Mat const input = randomMat(48, 64, CV_8UC3, 4);
    CPUBuffer const* out = rig.run(bufferOf(input));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sameMat(matOf(*out), affineOracle(input, {})) ) << "an unknown kind resamples bilinearly";

    // Each axis gets a different number, so swapped arguments would show. The getters and the
    // named parameters must read the same stored values.
    filter.setScale(2.0f, 3.0f, 4.0f);
    filter.setRotation(1.0f, 2.0f, 3.0f);
    filter.setTranslation(4.0f, 5.0f, 6.0f);
    EXPECT_EQ(filter.getScaleZ(), 4.0f);
    EXPECT_EQ(filter.getRotationY(), 2.0f);
    EXPECT_EQ(filter.getTranslationZ(), 6.0f);
    EXPECT_EQ(filter.getParameter("scaleY").getAsFloat(), 3.0f);
    EXPECT_EQ(filter.getParameter("angleX").getAsFloat(), 1.0f);

    filter.setActive(false);
    CPUBuffer const passed = bufferOf(input);
    // The buffer goes to the pin directly, and the sink must hold its very address. The scale and
    // rotation set above would have produced a different picture had the filter still computed.
    EXPECT_TRUE(isSuccess(filter.getInputPin()->receive(passed)));
    EXPECT_EQ(rig.sink->received.back(), &passed) << "an inactive filter passes its input on";
}

// Each case first runs a good frame, so there is an earlier output that a refusal could spoil, and
// only then applies the bad setting.
TEST(CPUAffineTransform, RefusesUnusableInputsAndTransformsBeforeReshapingAnything) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        char const* name;
        AffineSetting setting;
        int type;
        errc expected;
    };
    // Scale 0 and the infinite scale come with a stated size, so the scale itself must be refused
    // and not a derived extent. The negative scale has no stated size and would derive −24 rows.
    // For 24 rows, scale 30 derives 0.8, cut to 0, and 32 columns at 1e-9 derive about 3.2e10,
    // above the int range. The last case needs 60000 · 20000 · 3 = 3.6e9 bytes.
    Case const cases[] = {
        {"u16c1 input", {}, CV_16UC1, errc::invalidInput},
        {"f32c1 input", {}, CV_32FC1, errc::invalidInput},
        {"scale 0", {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 32, 32}, CV_8UC3, errc::invalidParameter},
        {"negative scale", {0.0f, 0.0f, 0.0f, 1.0f, -1.0f}, CV_8UC3, errc::invalidParameter},
        {"infinite scale", {0.0f, 0.0f, 0.0f, inf, 1.0f, 32, 32}, CV_8UC3, errc::invalidParameter},
        {"NaN angle", {nan}, CV_8UC3, errc::invalidParameter},
        {"infinite pan", {0.0f, inf}, CV_8UC3, errc::invalidParameter},
        {"NaN pan", {0.0f, 0.0f, nan}, CV_8UC3, errc::invalidParameter},
        {"one column given", {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1, 32}, CV_8UC3, errc::invalidParameter},
        {"negative height given", {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 32, -5}, CV_8UC3, errc::invalidParameter},
        {"one row derived", {0.0f, 0.0f, 0.0f, 1.0f, 30.0f}, CV_8UC3, errc::invalidParameter},
        {"beyond the int range", {0.0f, 0.0f, 0.0f, 1e-9f, 1.0f}, CV_8UC3, errc::invalidParameter},
        {"an output beyond 2 GiB", {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 60000, 20000}, CV_8UC3,
         errc::cpuBufferCreationFailed},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AffineRig rig("AffineTransformFilter");
        CPUBuffer const good = bufferOf(randomMat(24, 32, CV_8UC3, 1));
        CPUBuffer const* before = rig.run(good);
        ASSERT_NE(before, nullptr);
        cv::Mat const kept = matOf(*before).clone();
        applyAffineSetting(*rig.filter, c.setting);
        // The index 2 marks this as a new frame, so the run cannot be answered with the output of
        // the good one.
        std::vector<test::LogLine> const lines =
            test::linesLoggedBy([&] { EXPECT_EQ(rig.run(bufferOf(randomMat(24, 32, c.type, 2), 2)), nullptr); });
        EXPECT_EQ(rig.last.code, make_error_code(c.expected));
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, which leaves room for others logged before it.
        EXPECT_EQ(lines.back().message, std::string("Filter \"AffineTransformFilter\" failed: ") +
                                            make_error_code(c.expected).message());
        // In the excepted case the failing step is the creation of the output itself, so the
        // earlier pixels are not compared.
        if (c.expected != errc::cpuBufferCreationFailed) {
            EXPECT_TRUE(sameMat(matOf(*before), kept)) << "the last output is untouched";
        }
        // A filter that stays dirty will try the setting again at the next run instead of treating
        // it as done.
        if (c.expected != errc::invalidInput) {
            EXPECT_TRUE(rig.filter->isDirty());
        }
    }
}

// A pipeline whose published format holds one alpha frame with a fusion record.
class AffineInAPipeline : public ::testing::Test {
protected:
    // The record is reached by a raw pointer that lives as long as the format, so a test can
    // change it after the pipeline has been given the format.
    void SetUp() override {
        format = test::alphaFormat(test::alphaFff(64, 48, 3), FrameId{});
        fusion = format->getFrame()->getFusionData();
        ASSERT_NE(fusion, nullptr);
        fusion->setRotateDeg(12.5f);
        fusion->setXpanVal(-6);
        fusion->setYpanVal(9);
        fusion->setZoomFactor(1.25f);
        pipeline.addFilter(rig.filter.get());
        pipeline.setFormat(format.get());
        rig.filter->setParameter(Parameter("useParamsFromImage", true));
    }
    // The rig is declared after the pipeline and so destroyed before it; removing the filter here
    // keeps the pipeline from holding a pointer to a dead filter.
    void TearDown() override { pipeline.removeFilter(rig.filter.get()); }

    std::unique_ptr<formats::Format> format;
    formats::Fusiondata* fusion = nullptr;
    GenericPipeline pipeline{"affine pipeline"};
    AffineRig rig{"AffineTransformFilter"};
    cv::Mat const input = randomMat(48, 64, CV_8UC3, 17);
};

// The one zoom value must reach both scales, and the whole-number pans arrive as floats. The
// output size is derived from the zoom as well: 64 × 48 at 1.25 gives 51 × 38.
TEST_F(AffineInAPipeline, TakesRotationPansAndZoomFromTheFrame) {
    CPUBuffer const* out = rig.run(bufferOf(input));
    ASSERT_NE(out, nullptr);
    CPUAffineTransformFilter const& filter = *rig.filter;
    EXPECT_EQ(filter.getRotationZ(), 12.5f);
    EXPECT_EQ(filter.getTranslationX(), -6.0f);
    EXPECT_EQ(filter.getTranslationY(), 9.0f);
    EXPECT_EQ(filter.getScaleX(), 1.25f);
    EXPECT_EQ(filter.getScaleY(), 1.25f);
    EXPECT_TRUE(sameMat(matOf(*out), affineRun({12.5f, -6.0f, 9.0f, 1.25f, 1.25f}, input))) << "as set by hand";

    // The record is changed in place, without telling the pipeline or the filter. The next buffer
    // has the same pixels but another index, since an unchanged input would be skipped and the
    // record not read.
    fusion->setRotateDeg(-4.0f);
    out = rig.run(bufferOf(input, 2));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(filter.getRotationZ(), -4.0f) << "read again for every computed frame";
    EXPECT_TRUE(sameMat(matOf(*out), affineRun({-4.0f, -6.0f, 9.0f, 1.25f, 1.25f}, input)));
}

// The flag that asks for the frame's parameters stays on from SetUp, so each case tests the
// fallback and not a switched-off feature.
TEST_F(AffineInAPipeline, KeepsTheStoredValuesWithoutAFrameOrFusionRecord) {
    AffineSetting const stored{7.0f, 1.0f, 2.0f, 0.9f, 0.9f};
    cv::Mat const expected = affineRun(stored, input);
    auto const withoutFusion = test::alphaFormat(test::alphaFff(64, 48, 3, false), FrameId{});
    test::FakeFormat frameless;
    struct Case {
        char const* name;
        formats::Format const* format;
        bool inPipeline;
    };
    // The first case keeps the format whose record says 12.5 degrees. Reading 7 afterwards shows
    // that a filter outside the pipeline does not reach it.
    Case const cases[] = {{"no pipeline", format.get(), false},
                          {"no frame", &frameless, true},
                          {"no fusion record", withoutFusion.get(), true}};
    std::uint64_t index = 10;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.inPipeline) pipeline.removeFilter(rig.filter.get());
        pipeline.setFormat(c.format);
        applyAffineSetting(*rig.filter, stored);
        // A new index for each case forces a computation, so no case can pass on the output of the
        // one before.
        CPUBuffer const* out = rig.run(bufferOf(input, ++index));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(rig.filter->getRotationZ(), 7.0f);
        EXPECT_EQ(rig.filter->getScaleX(), 0.9f);
        EXPECT_TRUE(sameMat(matOf(*out), expected));
        // The filter goes back in for the cases that follow and for TearDown, which removes it.
        if (!c.inPipeline) pipeline.addFilter(rig.filter.get());
    }
}

// No format is ever set here, so asking for the frame's parameters makes the pipeline build a
// default one, which the factory object prevents while it is in scope.
TEST(CPUAffineTransform, APipelineThatCannotMakeItsDefaultFormatFailsTheRun) {
    testing::FormatlessFactory const formatless;
    AffineRig rig{"AffineTransformFilter"};
    GenericPipeline pipeline{"affine pipeline without a default format"};
    pipeline.addFilter(rig.filter.get());
    rig.filter->setParameter(Parameter("useParamsFromImage", true));
    CPUBuffer const input = bufferOf(randomMat(48, 64, CV_8UC3, 17));
    // The exception passes through the run to the caller instead of becoming an error code, and
    // the sink must have received nothing by then.
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { (void)rig.run(input); }), "Could not create Format");
    EXPECT_EQ(rig.deliveries(), 0);
    pipeline.removeFilter(rig.filter.get());
}

}  // namespace
}  // namespace quarn::filterChain
