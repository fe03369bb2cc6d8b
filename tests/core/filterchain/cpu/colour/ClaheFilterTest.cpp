// The CPU CLAHE filter against a python3 oracle written from the algorithm's description, and
// its refusals, padded rows, bounds and a sanity check against cv::createCLAHE.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/cpu/colour/CPUClaheFilter.h"
#include "core/filterchain/cpu/correction/CPUImageStabilizationFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::sameMat;
using test::SinkRig;

// A seeded texture: a ramp across the frame plus noise, spanning [low, high] exactly.
cv::Mat claheTexture(int rows, int cols, int type, int low, int high, std::uint64_t seed) {
    // The noise field is reproducible because the generator is built from the seed on every call,
    // so two calls with equal arguments give the same frame.
    cv::Mat noise(rows, cols, CV_32FC1);
    cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat texture(rows, cols, type);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // The ramp weight stays below 0.6, since x + y is at most rows + cols - 2, and the
            // noise adds at most 0.4, so the sum stays below 1. Scaling by high - low + 1 and
            // flooring therefore gives an offset from 0 to high - low: with low 10 and high 240, a
            // ramp of 0.5 gives floor(115.5) = 115 and a pixel of 125.
            double const ramp = 0.6 * (x + y) / double(rows + cols) + 0.4 * noise.at<float>(y, x);
            double const value = low + std::floor(ramp * (high - low + 1));
            if (type == CV_8UC1) texture.at<std::uint8_t>(y, x) = cv::saturate_cast<std::uint8_t>(value);
            else texture.at<std::uint16_t>(y, x) = cv::saturate_cast<std::uint16_t>(value);
        }
    }
    // The two opposite corners are pinned because the random values alone need not reach either
    // end. Tests that pass the range to the filter or compare against it rely on both extremes
    // being present.
    texture(cv::Rect(0, 0, 1, 1)).setTo(cv::Scalar(low));
    texture(cv::Rect(cols - 1, rows - 1, 1, 1)).setTo(cv::Scalar(high));
    return texture;
}

// The order of the fields matters, as the tests fill this with plain brace lists. The bin count is
// signed so that a negative count can be handed to the setter.
struct ClaheSettings {
    int regionsX;
    int regionsY;
    int bins;
    float clipLimit;
};

void applyClaheSettings(CPUClaheFilter& filter, ClaheSettings const& s) {
    filter.setRegionX(s.regionsX);
    filter.setRegionY(s.regionsY);
    filter.setNumBins(s.bins);
    filter.setCliplimit(s.clipLimit);
}

// Runs one frame through a fresh rig, so nothing from an earlier frame can affect the result. The
// clone gives the caller pixels that do not depend on the rig, which is destroyed on return. A
// fatal assertion cannot be used in a function that returns a value, so a missing output is
// recorded as a failure and comes back as an empty matrix.
cv::Mat claheOut(cv::Mat const& frame, ClaheSettings const& s) {
    SinkRig<CPUClaheFilter> rig("ClaheFilter");
    applyClaheSettings(*rig.filter, s);
    CPUBuffer const* out = rig.run(bufferOf(frame, 1));
    EXPECT_NE(out, nullptr);
    return out != nullptr ? matOf(*out).clone() : cv::Mat();
}

TEST(CPUClaheFilter, MatchesTheOracleAndStaysWithinTheFrameRange) {
    struct Case {
        char const* name;
        int rows, cols, type, low, high;
        ClaheSettings settings;
    };
    // The region sizes in the names follow from the frame and the region counts: 183 columns in 3
    // regions are 61 wide, and 10 rows in 2 regions are 5 high. Both divisions must come out even,
    // or the filter refuses the frame.
    Case const cases[] = {
        {"u8 16x12 regions, 255 bins, 2.5", 24, 32, CV_8UC1, 10, 240, {2, 2, 255, 2.5f}},
        {"u8 16x12 regions, 0 bins, 0.5", 24, 32, CV_8UC1, 0, 255, {2, 2, 0, 0.5f}},
        {"u8 16x12 regions, 64 bins, 0", 24, 32, CV_8UC1, 30, 200, {2, 2, 64, 0.0f}},
        {"u8 61x5 regions, 64 bins, 0.5", 10, 183, CV_8UC1, 5, 250, {3, 2, 64, 0.5f}},
        {"u8 16x12 regions, 255 bins, 255", 36, 64, CV_8UC1, 0, 255, {4, 3, 255, 255.0f}},
        {"u16 16x12 regions, 64 bins, 255", 24, 32, CV_16UC1, 1000, 40000, {2, 2, 64, 255.0f}},
        {"u16 16x12 regions, 255 bins, 0.5", 36, 64, CV_16UC1, 20000, 21000, {4, 3, 255, 0.5f}},
        {"u16 61x5 regions, 255 bins, 2.5", 10, 183, CV_16UC1, 0, 65535, {3, 2, 255, 2.5f}},
        {"u16 61x5 regions, 0 bins, 0", 10, 183, CV_16UC1, 500, 9000, {3, 2, 0, 0.0f}},
        {"u16 identity at 1.0", 24, 32, CV_16UC1, 100, 60000, {2, 2, 255, 1.0f}},
    };
    // All cases go into a single request, one line each, so the oracle runs once. The frames are
    // kept because the second loop has to filter the same pixels that the oracle was given.
    std::ostringstream request;
    std::vector<cv::Mat> frames;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Case const& c = cases[i];
        frames.push_back(claheTexture(c.rows, c.cols, c.type, c.low, c.high, 40 + i));
        // Nine significant digits are enough for a float to survive the trip through text, so the
        // oracle works with the same clip limit as the filter.
        request.precision(9);
        request << "frame " << c.cols << ' ' << c.rows << ' ' << c.settings.regionsX << ' ' << c.settings.regionsY
                << ' ' << c.settings.bins << ' ' << c.settings.clipLimit;
        // Widening to 32-bit integers lets one read serve both pixel types, and keeps 8-bit pixels
        // from being printed as characters.
        cv::Mat wide;
        frames.back().convertTo(wide, CV_32S);
        for (int k = 0; k < static_cast<int>(wide.total()); ++k) request << ' ' << wide.at<int>(k);
        request << '\n';
    }
    std::istringstream lines(test::runPythonOracle("clahe_oracle.py", request.str()));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Case const& c = cases[i];
        SCOPED_TRACE(c.name);
        // The answers are read in the order the cases were written, so each iteration has to
        // consume its own line, or the later cases would be compared with the wrong result.
        std::vector<double> const expected = test::pythonOracleLine(lines, "out");
        cv::Mat const out = claheOut(frames[i], c.settings);
        // The sizes must agree before the loop below indexes both by pixel. This also stops the
        // case when the filter delivered nothing and the output is empty.
        ASSERT_EQ(expected.size(), out.total());
        cv::Mat wide;
        out.convertTo(wide, CV_64F);
        int mismatches = 0;
        // The comparison is exact, with no tolerance: doubles hold 8-bit and 16-bit values without
        // rounding. Counting the mismatches gives one failure per case instead of one per pixel.
        for (int k = 0; k < static_cast<int>(out.total()); ++k) mismatches += wide.at<double>(k) != expected[k];
        EXPECT_EQ(mismatches, 0);
        double low = 0, high = 0, outLow = 0, outHigh = 0;
        cv::minMaxLoc(frames[i], &low, &high);
        cv::minMaxLoc(out, &outLow, &outHigh);
        EXPECT_GE(outLow, low);
        EXPECT_LE(outHigh, high);
    }
}

TEST(CPUClaheFilter, PaddedRowsInPlaceAndOutOfPlaceGiveThePackedResult) {
    ClaheSettings const settings{3, 2, 255, 2.5f};
    cv::Mat const frame = claheTexture(10, 183, CV_16UC1, 0, 65535, 7);
    CPUBuffer padded = bufferOf(frame, 1);
    // 183 two-byte pixels fill 366 bytes, so a larger stride proves that the rows really end in
    // padding. Without it the test would compare packed with packed.
    ASSERT_GT(padded.stride, 183 * 2);
    CPUBuffer packed(183, 10, PixelType::u16c1, Buffer::Flag::noPadding);
    ASSERT_EQ(packed.stride, 183 * 2);
    copyData(padded.getData(), padded.stride, packed.getData(), packed.stride, 183, 10);
    // The packed buffer was filled by hand and gets the same frame index that the padded one
    // received from bufferOf.
    packed.setFrameIndex(1);

    SinkRig<CPUClaheFilter> packedRig("ClaheFilter");
    applyClaheSettings(*packedRig.filter, settings);
    CPUBuffer const* fromPacked = packedRig.run(packed);
    ASSERT_NE(fromPacked, nullptr);
    cv::Mat const expected = matOf(*fromPacked).clone();

    EXPECT_TRUE(sameMat(claheOut(frame, settings), expected));

    SinkRig<CPUClaheFilter> inPlace("ClaheFilter");
    applyClaheSettings(*inPlace.filter, settings);
    inPlace.filter->setInline(true);
    // An index different from the 1 used so far shows that the in-place run keeps the buffer's own
    // index. This run comes last because it overwrites the padded input.
    padded.setFrameIndex(9);
    CPUBuffer* moved = inPlace.runInPlace(padded);
    ASSERT_EQ(moved, &padded);
    EXPECT_TRUE(sameMat(matOf(padded), expected));
    EXPECT_EQ(padded.getFrameIndex(), 9u);
}

TEST(CPUClaheFilter, RefusedFramesFailWithNothingDeliveredOrChanged) {
    SinkRig<CPUClaheFilter> rig("ClaheFilter");
    // The status of each refusal, straight from clahe, with the pixels untouched.
    struct Status {
        char const* name;
        std::uint32_t width, height, regionsX, regionsY;
        std::uint16_t minimum, maximum;
        std::int32_t expected;
    };
    // Each row is built to break one rule. 34 pixels divide evenly into 17 regions, so that
    // refusal comes from the region count and not from the division. Zero regions must be refused
    // before the count is used as a divisor.
    Status const statuses[] = {
        {"17 regions across", 34, 16, 17, 2, 0, 9, CPUClaheFilter::tooManyRegionsX},
        {"17 regions down", 16, 34, 2, 17, 0, 9, CPUClaheFilter::tooManyRegionsY},
        {"width 15 in 2 regions", 15, 16, 2, 2, 0, 9, CPUClaheFilter::widthNotDivisible},
        {"height 15 in 2 regions", 16, 15, 2, 2, 0, 9, CPUClaheFilter::heightNotDivisible},
        {"flat", 16, 16, 2, 2, 9, 9, CPUClaheFilter::flatImage},
        {"one region across", 16, 16, 1, 2, 0, 9, CPUClaheFilter::tooFewRegions},
        {"no region down", 16, 16, 2, 0, 0, 9, CPUClaheFilter::tooFewRegions},
    };
    for (auto const& s : statuses) {
        SCOPED_TRACE(s.name);
        std::vector<std::uint16_t> pixels(std::size_t{s.width} * s.height, 5);
        // In the flat row this leaves 9, 9 and then fives, so the pixels themselves are not flat:
        // the refusal follows from the equal minimum and maximum passed in.
        pixels[0] = s.minimum;
        pixels[1] = s.maximum;
        std::vector<std::uint16_t> const before = pixels;
        EXPECT_EQ(rig.filter->clahe(pixels.data(), s.width, s.height, s.minimum, s.maximum, s.regionsX, s.regionsY,
                                    255, 2.0f),
                  s.expected);
        EXPECT_EQ(pixels, before);
    }

    // Through the filter: errc 7, nothing delivered, the input unchanged in place.
    struct Frame {
        char const* name;
        cv::Mat pixels;
    };
    // No settings are applied to this rig, so these frames run with the filter's defaults. 642 / 8
    // and 20 / 8 both leave a remainder, while the other side of each frame, 16, divides evenly.
    Frame const frames[] = {
        {"flat", cv::Mat(16, 16, CV_8UC1, cv::Scalar(77))},
        {"642 wide in 8 regions", claheTexture(16, 642, CV_8UC1, 0, 255, 3)},
        {"height 20 in 8 regions", claheTexture(20, 16, CV_16UC1, 0, 999, 4)},
    };
    for (auto const& f : frames) {
        SCOPED_TRACE(f.name);
        for (bool inPlace : {false, true}) {
            rig.filter->setInline(inPlace);
            CPUBuffer input = bufferOf(f.pixels, 3);
            // Earlier messages are taken out first, so that the last one read after the run
            // belongs to this run.
            test::LogCapture::instance().take();
            CPUBuffer const* out = inPlace ? rig.runInPlace(input) : rig.run(input);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(rig.last.code, make_error_code(errc::executionFailed));
            EXPECT_TRUE(sameMat(matOf(input), f.pixels));
            auto const logged = test::LogCapture::instance().take();
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(logged.back().message, "Filter \"ClaheFilter\" failed: Filter execution failed");
        }
    }
    // The count covers all six runs above, three frames both out of place and in place.
    EXPECT_EQ(rig.deliveries(), 0);
    EXPECT_TRUE(rig.filter->isDirty());

    // A float frame is refused for its pixel type, with a different code from the frames above,
    // whose type is accepted but whose size or content is not.
    rig.filter->setInline(false);
    EXPECT_EQ(rig.run(bufferOf(cv::Mat(16, 16, CV_32FC1, cv::Scalar(1.0f)), 4)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
}

TEST(CPUClaheFilter, NegativeBinCountsAndRegionMapsPast32BitsAreRefusedAndTheEdgesWork) {
    cv::Mat const full = claheTexture(32, 32, CV_8UC1, 0, 255, 11);
    double low = 0, high = 0;
    // The direct calls below pass 0 and 255 as the range, so the frame must really span it.
    cv::minMaxLoc(full, &low, &high);
    ASSERT_EQ(low, 0.0);
    ASSERT_EQ(high, 255.0);
    {
        SinkRig<CPUClaheFilter> rig("ClaheFilter");
        applyClaheSettings(*rig.filter, {2, 2, -1, 2.0f});
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.run(bufferOf(full, 1)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        auto const logged = test::LogCapture::instance().take();
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back().message, "Filter \"ClaheFilter\" failed: Invalid parameter");
    }
    {
        // 16 × 16 regions of 2^24 bins: a 32-bit entry count wraps to 0. A clip limit of 1.0
        // builds no map, so that frame passes through unchanged with success.
        struct ManyBins {
            float clipLimit;
            std::int32_t status;
            bool delivered;
        };
        for (ManyBins const& c : {ManyBins{2.0f, CPUClaheFilter::tooManyBins, false},
                                  ManyBins{1.0f, CPUClaheFilter::success, true}}) {
            SCOPED_TRACE(c.clipLimit);
            SinkRig<CPUClaheFilter> rig("ClaheFilter");
            // The direct call works on the pixels in place, so it gets a copy and the original
            // stays available for comparison. The pixels must be unchanged in both cases, once
            // because of the refusal and once because a limit of 1.0 leaves the image as it is.
            cv::Mat pixels = full.clone();
            EXPECT_EQ(rig.filter->clahe(pixels.ptr<std::uint8_t>(), 32, 32, 0, 255, 16, 16, 1u << 24, c.clipLimit),
                      c.status);
            EXPECT_TRUE(sameMat(pixels, full));
            applyClaheSettings(*rig.filter, {16, 16, 1 << 24, c.clipLimit});
            CPUBuffer const* out = rig.run(bufferOf(full, 1));
            ASSERT_EQ(out != nullptr, c.delivered);
            if (out != nullptr) {
                EXPECT_TRUE(sameMat(matOf(*out), full));
            }
        }
    }
    // One bin over the full 8-bit range is one bin: every pixel maps to the maximum.
    cv::Mat const oneBin = claheOut(full, {2, 2, 1, 255.0f});
    EXPECT_TRUE(sameMat(oneBin, cv::Mat(32, 32, CV_8UC1, cv::Scalar(255))));
    // Bin counts up to and past the 16-bit range, and 0 bins as 128.
    cv::Mat const wide = claheTexture(32, 32, CV_16UC1, 0, 65535, 12);
    // Cut to 16 bits, these counts would become 0, 1 and 0. The check is that a frame is
    // delivered, not what its pixels are.
    for (int bins : {65536, 65537, 1 << 20}) {
        SCOPED_TRACE(bins);
        cv::Mat const manyBins = claheOut(wide, {2, 2, bins, 3.0f});
        ASSERT_FALSE(manyBins.empty());
    }
    EXPECT_TRUE(sameMat(claheOut(wide, {2, 2, 0, 3.0f}), claheOut(wide, {2, 2, 128, 3.0f})));
    // +∞ never clips, as a limit at the region's pixel count does not.
    EXPECT_TRUE(sameMat(claheOut(wide, {2, 2, 255, std::numeric_limits<float>::infinity()}),
                        claheOut(wide, {2, 2, 255, 255.0f})));
}

TEST(CPUClaheFilter, TheRegionMapFollowsParameterChangesBetweenFrames) {
    cv::Mat const frame = claheTexture(48, 64, CV_16UC1, 300, 50000, 21);
    SinkRig<CPUClaheFilter> rig("ClaheFilter");
    // The map size goes from 4 × 4 × 64 = 1024 entries up to 8 × 4 × 255 = 8160, back to 1024 and
    // down to 128. Returning to the first settings shows whether anything from the larger map
    // lingers.
    ClaheSettings const sequence[] = {{4, 4, 64, 2.0f}, {8, 4, 255, 2.0f}, {4, 4, 64, 2.0f}, {2, 2, 32, 0.5f}};
    std::uint64_t index = 1;
    for (auto const& s : sequence) {
        applyClaheSettings(*rig.filter, s);
        CPUBuffer const* out = rig.run(bufferOf(frame, index++));
        ASSERT_NE(out, nullptr);
        // The reference comes from a new filter with the same settings, so state carried over from
        // the previous frame would show up as a difference.
        EXPECT_TRUE(sameMat(matOf(*out), claheOut(frame, s)));
    }
}

TEST(CPUClaheFilter, IsCloseToOpenCvClaheOnAFullRangeTexture) {
    // The two clip rules differ where most bins are clipped, so the limit here cuts only the
    // fuller bins; the mappings then differ mainly by OpenCV's rounding against truncation.
    cv::Mat const frame = claheTexture(480, 640, CV_8UC1, 0, 255, 5);
    float const clip = 3.0f;
    // 256 bins match OpenCV's histogram for 8-bit images. Each of the 8 × 8 regions has 80 × 60 =
    // 4800 pixels, or 18.75 per bin on average, so a limit of 3 clips bins above roughly 56
    // pixels.
    cv::Mat const ours = claheOut(frame, {8, 8, 256, clip});
    cv::Mat reference;
    // The size is the number of tiles in each direction, not their size in pixels. 640 and 480
    // both divide by 8, so OpenCV does not have to extend the frame.
    cv::createCLAHE(clip, cv::Size(8, 8))->apply(frame, reference);
    cv::Mat difference;
    cv::absdiff(ours, reference, difference);
    // The bound is on the mean over the frame, in grey levels out of 255, so single pixels may
    // differ by more.
    EXPECT_LT(cv::mean(difference)[0], 3.0);
}

TEST(CPUClaheFilter, TheCpuTypeNamesCreateTheClasses) {
    FilterPtr clahe(FilterFactory::instance().create("CPUClaheFilter", nullptr));
    // The cast gives null both for an object of another class and for a null pointer, so a failed
    // creation fails here too.
    EXPECT_NE(dynamic_cast<CPUClaheFilter*>(clahe.get()), nullptr);
    FilterPtr stabilization(FilterFactory::instance().create("CPUImageStabilizationFilter", nullptr));
    EXPECT_NE(dynamic_cast<CPUImageStabilizationFilter*>(stabilization.get()), nullptr);
}

}  // namespace
}  // namespace quarn::filterChain
