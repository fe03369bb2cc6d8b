// The CPU dead-pixel map, replacement and removal filters: the closed-form sequences of an
// isolated pixel, the borders, copy against in place, and the composite against its parts.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/correction/CPUDeadPixelMapFilter.h"
#include "core/filterchain/cpu/correction/CPUDeadPixelRemovalFilter.h"
#include "core/filterchain/cpu/correction/CPUReplaceDeadPixelsFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::randomMat;
using test::sameMat;
using test::SinkRig;

// A flat frame of 1000 with one pixel raised by spike at (8, 6).
cv::Mat deadPixelScene(int spike) {
    cv::Mat frame(12, 16, CV_16UC1, cv::Scalar(1000));
    frame.at<std::uint16_t>(6, 8) = static_cast<std::uint16_t>(1000 + spike);
    return frame;
}

TEST(CPUDeadPixelMapFilter, FollowsTheClosedFormSequences) {
    struct Case {
        char const* name;
        int spike;
        std::vector<int> values;  // the map value at the spot after each frame
        int firstReplaced;        // 1-based frame from which 205 is exceeded
    };
    Case const cases[] = {
        {"high rule", 1000, {207, 246, 253}, 1},
        {"medium rule", 100, {103, 164, 200, 222}, 4},
        {"low rule", 30, {47, 86, 117, 142, 163, 180, 194, 205, 214}, 9},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SinkRig<CPUDeadPixelMapFilter> rig("DeadPixelMapFilter");
        cv::Mat const scene = deadPixelScene(c.spike);
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            CPUBuffer const* map = rig.run(bufferOf(scene, i + 1));
            ASSERT_NE(map, nullptr);
            ASSERT_EQ(map->pixelType, PixelType::u8c1);
            EXPECT_EQ(matOf(*map).at<std::uint8_t>(6, 8), c.values[i]) << i;
            EXPECT_EQ(matOf(*map).at<std::uint8_t>(6, 8) > 205, static_cast<int>(i) + 1 >= c.firstReplaced);
        }
    }

    // A flat field decays by 24/32 per frame (the serial form, from a full map).
    auto filter = test::makeCpuFilter<CPUDeadPixelMapFilter>("DeadPixelMapFilter");
    CPUBuffer const flat = bufferOf(cv::Mat(5, 7, CV_16UC1, cv::Scalar(500)), 1);
    CPUBuffer map = bufferOf(cv::Mat(5, 7, CV_8UC1, cv::Scalar(255)), 1);
    for (int expected : {191, 143, 107}) {
        ASSERT_TRUE(filter->update(&flat, &map));
        EXPECT_EQ(cv::countNonZero(matOf(map) != expected), 0);
    }
    CPUBuffer smaller = bufferOf(cv::Mat(4, 7, CV_8UC1, cv::Scalar(0)), 1);
    EXPECT_FALSE(filter->update(&flat, &smaller));
}

TEST(CPUDeadPixelMapFilter, RestartsOnResetAndSizeAndRefusesWrappingDampings) {
    SinkRig<CPUDeadPixelMapFilter> rig("DeadPixelMapFilter");
    cv::Mat const scene = deadPixelScene(1000);
    CPUBuffer const first = bufferOf(scene, 1);
    ASSERT_NE(rig.run(first), nullptr);
    // Right after a restart the same frame runs again (the cleared flag left it dirty).
    CPUBuffer const* again = rig.run(first);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(matOf(*again).at<std::uint8_t>(6, 8), 246);
    rig.filter->reset();
    EXPECT_EQ(matOf(*rig.run(bufferOf(scene, 2))).at<std::uint8_t>(6, 8), 207);
    // A new size starts from zero as well.
    cv::Mat bigger(14, 16, CV_16UC1, cv::Scalar(1000));
    bigger.at<std::uint16_t>(6, 8) = 2000;
    EXPECT_EQ(matOf(*rig.run(bufferOf(bigger, 3))).at<std::uint8_t>(6, 8), 207);

    for (int damping : {-1, 33}) {
        SinkRig<CPUDeadPixelMapFilter> refused("DeadPixelMapFilter");
        refused.filter->setLowDamping(damping);
        test::LogCapture::instance().take();
        EXPECT_EQ(refused.run(first), nullptr);
        EXPECT_EQ(refused.last.code, make_error_code(errc::invalidParameter));
        auto const lines = test::LogCapture::instance().take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, "Filter \"DeadPixelMapFilter\" failed: Invalid parameter");
    }
}

TEST(CPUDeadPixelMapFilter, TheSerialFormRefusesBuffersThatDoNotPair) {
    SinkRig<CPUDeadPixelMapFilter> rig("DeadPixelMapFilter");
    CPUBuffer const input = bufferOf(deadPixelScene(1000), 1);
    CPUBuffer map(16, 12, PixelType::u8c1, Buffer::Flag::zeroFill);
    ASSERT_TRUE(rig.filter->update(&input, &map));
    EXPECT_EQ(matOf(map).at<std::uint8_t>(6, 8), 207);

    CPUBuffer narrow(15, 12, PixelType::u8c1, Buffer::Flag::zeroFill);
    CPUBuffer words(16, 12, PixelType::u16c1, Buffer::Flag::zeroFill);
    CPUBuffer const floats = bufferOf(cv::Mat(12, 16, CV_32FC1, cv::Scalar(1)), 2);
    struct Case {
        char const* name;
        CPUBuffer const* input;
        CPUBuffer* map;
    };
    for (auto const& c : {Case{"no input", nullptr, &map}, Case{"no map", &input, nullptr},
                          Case{"a narrower map", &input, &narrow}, Case{"a 16-bit map", &input, &words},
                          Case{"a float input", &floats, &map}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(rig.filter->update(c.input, c.map));
    }
    rig.filter->setHighDamping(33);
    EXPECT_FALSE(rig.filter->update(&input, &map)) << "a damping that would wrap the byte";
    EXPECT_EQ(matOf(map).at<std::uint8_t>(6, 8), 207);
}

struct ReplaceRig : SinkRig<CPUReplaceDeadPixelsFilter> {
    ReplaceRig() : SinkRig<CPUReplaceDeadPixelsFilter>("ReplaceDeadPixelsFilter") {}
    CPUBuffer* feed(CPUBuffer const& ir, CPUBuffer const& map) {
        (void)run(map, "input DeadPixelMap");
        if (!isSuccess(last)) return nullptr;
        return run(ir, "input IR");
    }
};

TEST(CPUReplaceDeadPixelsFilter, BordersCopyAgainstInPlaceAndSizeRefusals) {
    cv::Mat const ir = (cv::Mat_<std::uint16_t>(1, 6) << 10, 20, 100, 200, 50, 60);
    cv::Mat const marks = (cv::Mat_<std::uint8_t>(1, 6) << 255, 0, 206, 206, 0, 255);
    ReplaceRig rig;
    // Nothing until both halves of the frame are there, in either order.
    // The pending half is held by reference: both live until the frame is done.
    CPUBuffer const irFrame = bufferOf(ir, 1);
    CPUBuffer const marksFrame = bufferOf(marks, 1);
    EXPECT_EQ(rig.run(irFrame, "input IR"), nullptr);
    EXPECT_TRUE(isSuccess(rig.last));
    CPUBuffer const* out = rig.run(marksFrame, "input DeadPixelMap");
    ASSERT_NE(out, nullptr);
    cv::Mat const copied = (cv::Mat_<std::uint16_t>(1, 6) << 20, 20, 110, 75, 50, 50);
    EXPECT_TRUE(sameMat(matOf(*out), copied));

    // In place the row is rewritten left to right: column 3 sees the new column 2.
    rig.filter->setInline(true);
    CPUBuffer own = bufferOf(ir, 2);
    CPUBuffer const marksAgain = bufferOf(marks, 2);
    (void)rig.run(marksAgain, "input DeadPixelMap");
    EXPECT_EQ(rig.runInPlace(own, "input IR"), &own);
    cv::Mat const inPlace = (cv::Mat_<std::uint16_t>(1, 6) << 20, 20, 110, 80, 50, 50);
    EXPECT_TRUE(sameMat(matOf(own), inPlace));

    // A float image delivered in place is mended in place in its 16-bit conversion, which is
    // delivered; the float buffer itself is left as it was.
    cv::Mat floats;
    ir.convertTo(floats, CV_32F);
    CPUBuffer floatIr = bufferOf(floats, 3);
    CPUBuffer const marksThird = bufferOf(marks, 3);
    (void)rig.run(marksThird, "input DeadPixelMap");
    CPUBuffer const* converted = rig.runInPlace(floatIr, "input IR");
    ASSERT_NE(converted, nullptr);
    EXPECT_NE(converted, out) << "not the filter's own output buffer";
    EXPECT_NE(converted, &floatIr);
    EXPECT_EQ(converted->pixelType, PixelType::u16c1);
    EXPECT_TRUE(sameMat(matOf(*converted), inPlace));
    EXPECT_TRUE(sameMat(matOf(floatIr), floats));

    // replaceType other than average: the image unchanged, copied.
    ReplaceRig other;
    other.filter->setReplaceType(static_cast<PixelReplacementType>(3));
    test::LogCapture::instance().take();
    out = other.feed(irFrame, marksFrame);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sameMat(matOf(*out), ir));
    EXPECT_TRUE(test::LogCapture::instance().take().front().message == "Unknown replacement type");

    struct Refused {
        char const* name;
        cv::Mat ir, map;
    };
    Refused const refusals[] = {
        {"narrower map", cv::Mat(3, 6, CV_16UC1, cv::Scalar(1)), cv::Mat(3, 5, CV_8UC1, cv::Scalar(0))},
        {"shorter map", cv::Mat(3, 6, CV_16UC1, cv::Scalar(1)), cv::Mat(2, 6, CV_8UC1, cv::Scalar(0))},
        {"one column", cv::Mat(3, 1, CV_16UC1, cv::Scalar(1)), cv::Mat(3, 1, CV_8UC1, cv::Scalar(0))},
        {"map not u8c1", cv::Mat(3, 6, CV_16UC1, cv::Scalar(1)), cv::Mat(3, 6, CV_16UC1, cv::Scalar(0))},
    };
    for (auto const& r : refusals) {
        SCOPED_TRACE(r.name);
        ReplaceRig refused;
        CPUBuffer const refusedIr = bufferOf(r.ir, 1);
        CPUBuffer const refusedMap = bufferOf(r.map, 1);
        EXPECT_EQ(refused.feed(refusedIr, refusedMap), nullptr);
        EXPECT_EQ(refused.last.code, make_error_code(errc::invalidInput));
    }
    // update called without a map.
    ReplaceRig direct;
    EXPECT_EQ(direct.filter->update(irFrame, nullptr, nullptr).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(direct.deliveries(), 0);
}

TEST(CPUReplaceDeadPixelsFilter, AFrameMendedInPlaceKeepsTheIdItArrivedWith) {
    // The filter records the image's id before it renews the stamp of a frame mended in
    // place, so the frame it hands on counts as a new frame when it comes back.
    cv::Mat const ir = (cv::Mat_<std::uint16_t>(1, 6) << 10, 20, 100, 30, 50, 60);
    cv::Mat const marks = (cv::Mat_<std::uint8_t>(1, 6) << 0, 0, 255, 0, 0, 0);
    ReplaceRig rig;
    rig.filter->setInline(true);
    CPUBuffer own = bufferOf(ir, 1);
    CPUBuffer const marksFrame = bufferOf(marks, 1);
    FrameId const arrived = own.getFrameId();
    (void)rig.run(marksFrame, "input DeadPixelMap");
    ASSERT_EQ(rig.runInPlace(own, "input IR"), &own);
    EXPECT_EQ(matOf(own).at<std::uint16_t>(0, 2), 25);
    EXPECT_EQ(rig.filter->getSrcPreviousFrameIR(), arrived);
    ASSERT_NE(own.getFrameId(), arrived);

    // The same buffer back with a new value under the same map: it is mended again.
    matOf(own).at<std::uint16_t>(0, 2) = 900;
    (void)rig.run(marksFrame, "input DeadPixelMap");
    ASSERT_EQ(rig.runInPlace(own, "input IR"), &own);
    EXPECT_EQ(matOf(own).at<std::uint16_t>(0, 2), 25);
}

TEST(CPUDeadPixelRemovalFilter, EqualsTheMapAndReplacementRunSeparately) {
    cv::Mat scene = randomMat(24, 32, CV_16UC1, 3) / 64 + 1000;
    scene.at<std::uint16_t>(5, 9) = 9000;
    scene.at<std::uint16_t>(10, 10) = 200;
    // The parts by hand, frame by frame.
    SinkRig<CPUDeadPixelMapFilter> map("DeadPixelMapFilter");
    ReplaceRig replace;
    SinkRig<CPUDeadPixelRemovalFilter> removal("DeadPixelRemovalFilter");
    SinkRig<CPUDeadPixelRemovalFilter> inPlace("DeadPixelRemovalFilter");
    inPlace.filter->setInline(true);
    for (std::uint64_t frame = 1; frame <= 3; ++frame) {
        CPUBuffer const input = bufferOf(scene, frame);
        CPUBuffer const* mapped = map.run(input);
        ASSERT_NE(mapped, nullptr);
        CPUBuffer const mapCopy = *mapped;
        CPUBuffer const* expected = replace.feed(input, mapCopy);
        ASSERT_NE(expected, nullptr);
        EXPECT_NE(matOf(*expected).at<std::uint16_t>(5, 9), 9000);

        CPUBuffer const* out = removal.run(input);
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out, &input);
        EXPECT_TRUE(sameMat(matOf(*out), matOf(*expected)));
        EXPECT_TRUE(sameMat(matOf(input), scene));

        CPUBuffer own = bufferOf(scene, frame);
        EXPECT_EQ(inPlace.runInPlace(own), &own);
        EXPECT_TRUE(sameMat(matOf(own), matOf(*expected)));
    }
    // Parameters by name reach the inner filters.
    Parameter value("deadPixelValue", 100);
    removal.filter->setParameter(value);
    Parameter read;
    removal.filter->getParameter("deadPixelValue", read);
    EXPECT_EQ(read.getAsInteger(), 100);
    EXPECT_EQ(removal.run(bufferOf(cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)), 9)), nullptr);
    EXPECT_EQ(removal.last.code, make_error_code(errc::invalidInput));
}

}  // namespace
}  // namespace quarn::filterChain
