// The CPU lens correction filter: zero and constant maps against cv::remap, the fraction
// bits, clamped sample points, the skip rule in place, the refusals and the frame before a map.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/correction/CPULensCorrectionFilter.h"
#include "core/image/DetectorMap.h"
#include "legacy/platform/CMap.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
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
using LensRig = SinkRig<CPULensCorrectionFilter>;

// An LCF map of rows × points grid points, every x element x and every y element y.
std::vector<std::uint16_t> constantLcfMap(int rows, int points, std::uint16_t x, std::uint16_t y) {
    std::vector<std::uint16_t> map(static_cast<std::size_t>(rows * points * 2));
    for (std::size_t i = 0; i < map.size(); i += 2) {
        map[i] = x;
        map[i + 1] = y;
    }
    return map;
}

TEST(CPULensCorrectionFilter, ZeroAndConstantMapsAgainstRemap) {
    // A smooth scene: cv::remap's 1/32 weights then stay within one count of the exact ones.
    cv::Mat source(120, 160, CV_16UC1);
    for (int y = 0; y < source.rows; ++y) {
        for (int x = 0; x < source.cols; ++x) source.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(1000 + 40 * x + 20 * y + (x * y) % 7);
    }
    {
        LensRig rig("LensCorrectionFilter");
        auto const zero = constantLcfMap(3, 4, 0, 0);
        rig.filter->setLcfMap(zero.data(), 8, 3, 10);
        FrameId const set = rig.filter->getLcfMap()->getFrameId();
        CPUBuffer const* out = rig.run(bufferOf(source, 1));
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(sameMat(matOf(*out), source));
        // Each processed frame expands the map anew and renews the map's time stamp after it.
        FrameId const expanded = rig.filter->getLcfMap()->getFrameId();
        EXPECT_NE(expanded, set);
        ASSERT_NE(rig.run(bufferOf(source, 2)), nullptr);
        FrameId const updated = rig.filter->getLcfMap()->getFrameId();
        EXPECT_NE(updated, expanded);
        // The stamp is the update's bookkeeping: a direct expansion leaves the map's id alone.
        CPUBuffer const small = bufferOf(source(cv::Rect(0, 0, 40, 30)).clone(), 3);
        ASSERT_TRUE(rig.filter->createLcfMap(&small));
        EXPECT_EQ(rig.filter->getLcfMap()->getFrameId(), updated);
        EXPECT_EQ(rig.filter->getExpandedMap(0).width, 40);
    }
    // 0xFC00 at 10 bits is -1.0: a displacement of -160 / 240 pixels; 0 fraction bits read 10.
    for (std::uint8_t bits : {10, 0}) {
        LensRig rig("LensCorrectionFilter");
        auto const shifted = constantLcfMap(3, 4, 0xFC00, 0);
        rig.filter->setLcfMap(shifted.data(), 8, 3, bits);
        CPUBuffer const* out = rig.run(bufferOf(source, 1));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(rig.filter->getNbrFractionBits(), 10);
        EXPECT_FLOAT_EQ(CPULensCorrectionFilter::mapInToFloat(0xFC00, bits), -1.0f);
        cv::Mat mapX(source.size(), CV_32FC1);
        cv::Mat mapY(source.size(), CV_32FC1);
        float const shift = static_cast<float>(160.0 / 240.0);
        for (int y = 0; y < source.rows; ++y) {
            for (int x = 0; x < source.cols; ++x) {
                mapX.at<float>(y, x) = static_cast<float>(x) - shift;
                mapY.at<float>(y, x) = static_cast<float>(y);
            }
        }
        cv::Mat expected;
        cv::remap(source, expected, mapX, mapY, cv::INTER_LINEAR);
        cv::Rect const interior(2, 2, source.cols - 4, source.rows - 4);
        cv::Mat difference;
        cv::absdiff(matOf(*out)(interior), expected(interior), difference);
        double maximum = 0;
        cv::minMaxLoc(difference, nullptr, &maximum);
        EXPECT_LE(maximum, 1.0);
        // Set back to 0, the count reads 10 again once the next frame is processed.
        rig.filter->setParameter(Parameter("nbrFractionBits", static_cast<unsigned char>(0)));
        ASSERT_NE(rig.run(bufferOf(source, 2)), nullptr);
        EXPECT_EQ(rig.filter->getNbrFractionBits(), 10);
    }
}

// Every count of fraction bits divides by 2^bits, beyond 16 too: one element, and on a constant
// map the serial expansion and the filter's own both give value / 2^bits × 48 / 240.
TEST(CPULensCorrectionFilter, FractionBitsBeyondSixteenDivideByTheirPower) {
    struct Case {
        std::uint8_t bits;
        std::uint16_t element;
        double value;  // element / 2^bits, the element read as a signed 16-bit number
    };
    Case const cases[] = {{16, 0x4000, 0.25},       {17, 0x4000, 0.125},         {20, 0xC000, -1.0 / 64.0},
                          {24, 0x0001, 1.0 / 16777216.0}, {31, 0x8000, -1.0 / 65536.0}};
    cv::Mat const scene = randomMat(30, 48, CV_16UC1, 4);
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << int{c.bits} << " bits");
        EXPECT_EQ(CPULensCorrectionFilter::mapInToFloat(c.element, c.bits), static_cast<float>(c.value));

        LensRig rig("LensCorrectionFilter");
        auto const map = constantLcfMap(3, 4, c.element, c.element);
        rig.filter->setLcfMap(map.data(), 8, 3, c.bits);
        ASSERT_NE(rig.run(bufferOf(scene, 1)), nullptr);
        float const expected = static_cast<float>(c.value) * static_cast<float>(48.0 / 240.0);
        CPUBuffer const image = bufferOf(scene, 2);
        for (int component = 0; component < 2; ++component) {
            CPUBuffer serial;
            rig.filter->expandMap(&image, dynamic_cast<CPUBuffer const*>(rig.filter->getLcfMap()), c.bits, component,
                                  &serial);
            CPUBuffer const& kernel = rig.filter->getExpandedMap(component);
            // The bilinear weights of equal corners add up to 1 within a rounding step.
            double const tolerance = std::abs(expected) * 1e-6;
            EXPECT_LE(cv::norm(matOf(serial) - expected, cv::NORM_INF), tolerance) << "expandMap, " << component;
            EXPECT_LE(cv::norm(matOf(kernel) - expected, cv::NORM_INF), tolerance) << "kernel, " << component;
        }
    }
}

TEST(CPULensCorrectionFilter, PushedSamplesStayInsideAndInPlaceRunsOnce) {
    cv::Mat const source = randomMat(40, 60, CV_16UC1, 2);
    LensRig rig("LensCorrectionFilter");
    // About +2048 and -2048 (times 60 / 240) at 4 fraction bits: far outside the frame.
    auto map = constantLcfMap(3, 3, 0x7FFF, 0x8000);
    rig.filter->setLcfMap(map.data(), 6, 3, 4);
    CPUBuffer const* out = rig.run(bufferOf(source, 1));
    ASSERT_NE(out, nullptr);
    // Every sample clamps to the top-right corner.
    EXPECT_EQ(cv::countNonZero(matOf(*out) != source.at<std::uint16_t>(0, 59)), 0);

    auto const shifted = constantLcfMap(3, 3, 0x0400, 0);  // one grid unit: 0.25 pixels
    rig.filter->setLcfMap(shifted.data(), 6, 3, 10);
    rig.filter->setInline(true);
    CPUBuffer own = bufferOf(source, 2);
    ASSERT_EQ(rig.runInPlace(own), &own);
    cv::Mat const once = matOf(own).clone();
    EXPECT_FALSE(sameMat(once, source));
    ASSERT_EQ(rig.runInPlace(own), &own);
    EXPECT_TRUE(sameMat(matOf(own), once));
}

// The grid coordinate of the last row and column is exactly the last weighted grid line: with 33
// grid rows and points on a 1080 × 1080 frame, 1079 · 31 / 1079 is 31, where 1079 times a
// rounded step 31 / 1079 falls short of it and would blend in line 30. Line 30 holds -1.0 and every
// other line 0, so the last row of the y map and the last column of the x map must be exactly 0.
TEST(CPULensCorrectionFilter, TheLastPixelSitsOnTheLastWeightedGridLine) {
    constexpr int kGrid = 33;
    constexpr int kSize = 1080;
    std::vector<std::uint16_t> map(static_cast<std::size_t>(kGrid * kGrid * 2), 0);
    for (int i = 0; i < kGrid; ++i) {
        map[static_cast<std::size_t>((30 * kGrid + i) * 2 + 1)] = 0xFC00;  // y of every point of grid row 30
        map[static_cast<std::size_t>((i * kGrid + 30) * 2)] = 0xFC00;      // x of grid point 30 in every row
    }
    LensRig rig("LensCorrectionFilter");
    rig.filter->setLcfMap(map.data(), 2 * kGrid, kGrid, 10);
    ASSERT_NE(rig.run(bufferOf(cv::Mat(kSize, kSize, CV_16UC1, cv::Scalar(500)), 1)), nullptr);
    cv::Mat const xMap = matOf(rig.filter->getExpandedMap(0));
    cv::Mat const yMap = matOf(rig.filter->getExpandedMap(1));
    EXPECT_EQ(cv::countNonZero(yMap.row(kSize - 1)), 0);
    EXPECT_EQ(cv::countNonZero(xMap.col(kSize - 1)), 0);
    // One row and column earlier line 30 keeps a weight of about 0.029 (1078 · 31 / 1079 ≈ 30.971),
    // times the scale 1080 / 240.
    EXPECT_NEAR(yMap.at<float>(kSize - 2, 0), -0.029f * 4.5f, 0.005f);
    EXPECT_NEAR(xMap.at<float>(0, kSize - 2), -0.029f * 4.5f, 0.005f);
}

// A detector map file of width × height fixed-point values 100 + x + 10 · y, 5 fraction bits,
// written by the platform's map writer.
std::vector<unsigned char> detectorMapFile(int width, int height) {
    VREX::CVrexRect rect;
    rect.Set(0, 0, width - 1, height - 1);
    VREX::CMap map(7, rect, 5);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) EXPECT_EQ(map.Set(x, y, static_cast<unsigned short>(100 + x + 10 * y)), ERR_OK);
    }
    char* bytes = nullptr;
    unsigned length = 0;
    EXPECT_EQ(map.Write(&bytes, length), ERR_OK);
    std::unique_ptr<char[]> const owned(bytes);
    return std::vector<unsigned char>(bytes, bytes + length);
}

TEST(CPULensCorrectionFilter, TakesTheMapOfADetectorMap) {
    LensRig rig("LensCorrectionFilter");
    image::DetectorMap empty;
    EXPECT_THROW(rig.filter->setLcfMap(empty), std::invalid_argument) << "a map without values";
    EXPECT_EQ(rig.filter->getLcfMap(), nullptr);
    EXPECT_EQ(rig.filter->getLcfWidth(), 0);

    image::DetectorMap map;
    std::vector<unsigned char> const file = detectorMapFile(4, 3);
    ASSERT_TRUE(map.load(quarn::span<unsigned char const>(file.data(), file.size())));
    rig.filter->setDirty(false);
    rig.filter->setLcfMap(map);
    EXPECT_EQ(rig.filter->getLcfWidth(), 4);
    EXPECT_EQ(rig.filter->getLcfHeight(), 3);
    EXPECT_EQ(rig.filter->getNbrFractionBits(), 5);
    EXPECT_TRUE(rig.filter->isDirty());
    auto const* held = dynamic_cast<CPUBuffer const*>(rig.filter->getLcfMap());
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->pixelType, PixelType::u16c1);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(matOf(*held).at<std::uint16_t>(y, x), 100 + x + 10 * y) << x << ", " << y;
    }

    // A map the filter cannot hold leaves the stored size and the held map as they were.
    std::uint16_t const one = 0;
    EXPECT_THROW(rig.filter->setLcfMap(&one, 65536, 32768, 13), std::invalid_argument);
    EXPECT_EQ(rig.filter->getLcfWidth(), 4);
    EXPECT_EQ(rig.filter->getLcfHeight(), 3);
    EXPECT_EQ(rig.filter->getNbrFractionBits(), 5);
    EXPECT_EQ(rig.filter->getLcfMap(), held);
}

// A row of an odd number of elements holds width / 2 grid points: its last element is never
// read, so a 9-wide map corrects as the 8-wide map without it.
TEST(CPULensCorrectionFilter, AnOddWidthLeavesTheLastElementOfEachRowUnused) {
    cv::Mat const source = randomMat(10, 12, CV_16UC1, 3);
    std::vector<std::uint16_t> even(8 * 3);
    for (std::size_t i = 0; i < even.size(); ++i) even[i] = static_cast<std::uint16_t>(0x0100 * (i % 5));
    std::vector<std::uint16_t> odd;
    for (std::size_t row = 0; row < 3; ++row) {
        odd.insert(odd.end(), even.begin() + static_cast<std::ptrdiff_t>(row * 8),
                   even.begin() + static_cast<std::ptrdiff_t>(row * 8 + 8));
        odd.push_back(0x7FFF);
    }
    LensRig evenRig("LensCorrectionFilter");
    evenRig.filter->setLcfMap(even.data(), 8, 3, 10);
    CPUBuffer const* expected = evenRig.run(bufferOf(source, 1));
    ASSERT_NE(expected, nullptr);
    LensRig oddRig("LensCorrectionFilter");
    oddRig.filter->setLcfMap(odd.data(), 9, 3, 10);
    CPUBuffer const* out = oddRig.run(bufferOf(source, 1));
    ASSERT_NE(out, nullptr) << oddRig.last.code.message();
    EXPECT_TRUE(sameMat(matOf(*out), matOf(*expected)));
}

// Whether F's setLcfMapImpl can be called from outside the filter.
template <typename F, typename = void>
struct MapImplCallable : std::false_type {};
template <typename F>
struct MapImplCallable<F, std::void_t<decltype(std::declval<F&>().setLcfMapImpl(nullptr, 1, 1, 0))>>
    : std::true_type {};

TEST(CPULensCorrectionFilter, RefusalsAndTheFrameBeforeAMap) {
    cv::Mat const source = randomMat(10, 12, CV_16UC1, 1);
    struct Refused {
        char const* name;
        int width, height;
    };
    for (auto const& r : {Refused{"one row", 8, 1}, Refused{"one point", 2, 3}, Refused{"one point and a half", 3, 3}}) {
        SCOPED_TRACE(r.name);
        LensRig rig("LensCorrectionFilter");
        std::vector<std::uint16_t> const map(static_cast<std::size_t>(r.width * r.height), 0);
        rig.filter->setLcfMap(map.data(), r.width, r.height, 10);
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.run(bufferOf(source, 1)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        auto const lines = test::LogCapture::instance().take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, "Filter \"LensCorrectionFilter\" failed: Invalid parameter");
    }
    LensRig rig("LensCorrectionFilter");
    std::uint16_t const one = 0;
    EXPECT_THROW(rig.filter->setLcfMap(&one, 70000, 70000, 10), std::invalid_argument);
    EXPECT_THROW(rig.filter->setLcfMap(&one, 0, 1, 10), std::invalid_argument);
    EXPECT_THROW(rig.filter->setLcfMap(nullptr, 4, 3, 10), std::invalid_argument);
    EXPECT_EQ(rig.filter->getLcfMap(), nullptr);
    EXPECT_EQ(rig.filter->getLcfWidth(), 0);
    // The map is set through the interface only, which keeps "lcfWidth" and "lcfHeight" with it.
    EXPECT_FALSE(MapImplCallable<CPULensCorrectionFilter>::value);

    // Before any map: a copy, with one warning.
    test::LogCapture::instance().take();
    CPUBuffer const* out = rig.run(bufferOf(source, 1));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sameMat(matOf(*out), source));
    ASSERT_NE(rig.run(bufferOf(source, 2)), nullptr);
    int warnings = 0;
    for (auto const& line : test::LogCapture::instance().take()) warnings += line.level == "warning" ? 1 : 0;
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(rig.run(bufferOf(cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)), 3)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));

    // The pin's types at the time of the run count: narrowed to f32c1, it refuses a u16c1 frame.
    rig.input().setPixelTypes(PixelType::f32c1);
    EXPECT_EQ(rig.run(bufferOf(source, 4)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    rig.input().setPixelTypes(EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1);
    EXPECT_NE(rig.run(bufferOf(source, 5)), nullptr);
}

// A u16c1 frame of 2^30 bytes fits a buffer, its f32c1 maps (2^31 bytes each) do not: the run
// is refused with errc 24 before anything is resampled, and stays refused for that frame; a
// frame whose maps fit is corrected afterwards.
TEST(CPULensCorrectionFilter, RefusesAFrameWhoseMapsCannotBeCreated) {
    LensRig rig("LensCorrectionFilter");
    auto const map = constantLcfMap(3, 4, 0x0400, 0);
    rig.filter->setLcfMap(map.data(), 8, 3, 10);
    CPUBuffer large;  // never written: the refusal reads none of it
    ASSERT_TRUE(large.create(32768, 16384, PixelType::u16c1, {}));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.run(large), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::cpuBufferCreationFailed));
        auto const lines = test::LogCapture::instance().take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, "Filter \"LensCorrectionFilter\" failed: Failed to create a CPUBuffer");
        EXPECT_TRUE(rig.filter->isDirty());
    }
    EXPECT_EQ(rig.deliveries(), 0);

    cv::Mat const source = randomMat(10, 12, CV_16UC1, 5);
    CPUBuffer const* out = rig.run(bufferOf(source, 1));
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(sameMat(matOf(*out), source));
    EXPECT_EQ(rig.filter->getExpandedMap(0).width, 12);
    EXPECT_EQ(rig.filter->getExpandedMap(1).height, 10);
}

}  // namespace
}  // namespace quarn::filterChain
