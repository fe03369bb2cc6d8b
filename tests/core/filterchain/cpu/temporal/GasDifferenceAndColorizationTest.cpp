// The CPU gas detector by thresholded difference (against an OpenCV composition of the same
// steps, the range threshold, the run's cases and refusals, and a plume on a jittered noisy
// sequence) and the gas colorization filter (the colour rules, the pairing of its inputs).

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <limits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/temporal/CPUGasColorizationFilter.h"
#include "core/filterchain/cpu/temporal/CPUGasDetectionDifferenceFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/GasSequence.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::SinkRig;

using GasDifferenceRig = SinkRig<CPUGasDetectionDifferenceFilter>;
using GasColorRig = SinkRig<CPUGasColorizationFilter>;

// A null delivery becomes an empty Mat, so a caller tests with empty() before it reads pixels. The
// clone owns its pixels, so later runs of the same rig cannot change a result that a test still
// holds.
cv::Mat gasDifferenceOutputOf(CPUBuffer const* delivered) {
    return delivered != nullptr ? matOf(*delivered).clone() : cv::Mat();
}

// An empty Mat counts as false, so a run that delivered nothing cannot pass for one that delivered
// zeros. A NaN compares unequal to 0 and makes the result false too.
bool gasDifferenceAllZero(cv::Mat const& m) { return !m.empty() && cv::countNonZero(m != 0) == 0; }

// The detector's steps without damping or stabilization, by OpenCV.
cv::Mat gasDifferenceOracle(cv::Mat const& current, cv::Mat const& reference, int winSize, float sigma,
                            float sensitivity) {
    double low = 0;
    double high = 0;
    // The range is taken over the whole current frame, including the border that the difference
    // below leaves out.
    cv::minMaxLoc(current, &low, &high);
    cv::Mat difference(current.size(), CV_32F, cv::Scalar(0));
    // For winSize 7, first is 3, and a 160 x 120 frame gives a 150 x 110 area: columns 3 to 152
    // and rows 3 to 112. The border outside it, 3 pixels at the left and top and 7 at the right
    // and bottom, keeps a difference of 0 before the blur.
    int const first = (winSize - 1) / 2;
    cv::Rect const area(first, first, current.cols - winSize - first, current.rows - winSize - first);
    difference(area) = current(area) - reference(area);
    cv::Mat smoothed;
    cv::GaussianBlur(difference, smoothed, cv::Size(winSize, winSize), sigma, sigma, cv::BORDER_REFLECT_101);
    double largest = 0;
    // The magnitude is measured before the threshold and includes negative differences, so a
    // strong drop can set the scale even though its own pixels are zeroed below.
    cv::minMaxLoc(cv::abs(smoothed), nullptr, &largest);
    float const bound = static_cast<float>(high - low) / 1000.0f + sensitivity;
    // The comparison is strict, so a value equal to the bound stays. With a positive bound every
    // negative value goes to 0.
    smoothed.setTo(0, smoothed < bound);
    // A largest magnitude of 0 would divide by zero, so two identical frames are scaled by 1 and
    // stay 0.
    return smoothed * (largest > 0 ? 255.0 / largest : 1.0);
}

// The second frame's output of a new filter without damping or stabilization.
cv::Mat gasDifferenceOfPlainPair(cv::Mat const& reference, cv::Mat const& current) {
    GasDifferenceRig rig("GasDetectionDifferenceFilter");
    // Edge factor 0 and stabilization off leave the steps that gasDifferenceOracle composes.
    // Window, sigma and sensitivity stay at the filter's defaults.
    rig.filter->setEdgeFactor(0);
    rig.filter->setUseStabilization(false);
    // The first frame only fills the history, so its output is dropped; the second is compared
    // with it.
    rig.run(bufferOf(reference, 1));
    return gasDifferenceOutputOf(rig.run(bufferOf(current, 2)));
}

TEST(CPUGasDetectionDifferenceFilter, MatchesTheOpenCvStepsAndTheRangeThreshold) {
    // A current frame of range exactly 5000 (970 … 5970; the bright pixel in both frames):
    // the threshold is 25. Patches of the difference at 24.99, 25.01, 60 and -30.
    cv::Mat reference(120, 160, CV_32F, cv::Scalar(1000));
    // This pixel sets the maximum at 5970, and the -30 patch sets the minimum at 970, so the bound
    // is 5000 / 1000 + 20 = 25. It is the same in both frames and lies outside the oracle's
    // difference area, so it adds no difference of its own.
    reference.at<float>(119, 159) = 5970;
    cv::Mat current = reference.clone();
    current(cv::Rect(10, 10, 30, 30)) += 24.99f;
    current(cv::Rect(60, 10, 30, 30)) += 25.01f;
    current(cv::Rect(110, 10, 30, 30)) += 60.0f;
    current(cv::Rect(10, 60, 30, 30)) -= 30.0f;

    cv::Mat const out = gasDifferenceOfPlainPair(reference, current);
    ASSERT_FALSE(out.empty());
    // The arguments 7, 1.5 and 20 have to match the filter's defaults, because
    // gasDifferenceOfPlainPair sets none of them.
    EXPECT_LT(cv::norm(out, gasDifferenceOracle(current, reference, 7, 1.5f, 20.0f), cv::NORM_INF), 1e-3);
    // The probed points lie more than 3 pixels inside their patches, so the 7 x 7 blur sees a flat
    // area there and leaves the value unchanged up to rounding.
    EXPECT_EQ(out.at<float>(25, 25), 0.0f) << "24.99 lies below 25";
    // The patch of 60 is the largest magnitude, so the scale is 255 / 60 and 25.01 becomes about
    // 106.29.
    EXPECT_NEAR(out.at<float>(25, 75), 25.01f * 255.0f / 60.0f, 1e-2);
    EXPECT_NEAR(out.at<float>(25, 125), 255.0f, 1e-3);
    EXPECT_EQ(out.at<float>(75, 25), 0.0f) << "negative differences never pass";

    // A textured pair with the defaults (damping, stabilization): finite, within 0 … 255.
    cv::Mat const texture = test::randomMat(120, 160, CV_32F, 4);
    GasDifferenceRig textured("GasDetectionDifferenceFilter");
    textured.run(bufferOf(texture, 1));
    cv::Mat const damped = gasDifferenceOutputOf(textured.run(bufferOf(texture + 80.0f, 2)));
    ASSERT_FALSE(damped.empty());
    // checkRange rejects NaN and infinity as well, and its upper limit is exclusive, so the added
    // 1e-3 lets 255 itself pass along with small rounding errors.
    EXPECT_TRUE(cv::checkRange(damped, true, nullptr, 0.0, 255.0 + 1e-3));
}

// An infinite sample makes the largest magnitude infinite: the scale 255 / M is 0, so the
// infinite pixels become NaN and all others 0.
TEST(CPUGasDetectionDifferenceFilter, AnInfiniteMaximumScalesByZero) {
    cv::Mat const reference(60, 80, CV_32F, cv::Scalar(1000));
    cv::Mat current = reference.clone();
    current(cv::Rect(10, 10, 20, 20)) += 60.0f;
    // The blur spreads this sample over its neighbours, so the test asks for at least one NaN
    // rather than an exact count.
    current.at<float>(40, 50) = std::numeric_limits<float>::infinity();
    cv::Mat const out = gasDifferenceOfPlainPair(reference, current);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(std::isnan(out.at<float>(40, 50)));
    // NaN is unequal to itself, so this mask is 0 exactly at the NaN pixels.
    cv::Mat const finite = out == out;
    EXPECT_GT(cv::countNonZero(~finite), 0);
    // The patch raised by 60 must end at 0 too. A leftover infinity would be neither 0 nor NaN and
    // would make the count fall short.
    cv::Mat zeroOrNan = (out == 0) | ~finite;
    EXPECT_EQ(cv::countNonZero(zeroOrNan), out.rows * out.cols);
}

TEST(CPUGasDetectionDifferenceFilter, RunCasesAndRefusals) {
    cv::Mat const scene = test::randomMat(96, 128, CV_32F, 5);
    cv::Mat const warmer = scene + 100.0f;
    struct Case {
        char const* name;
        int delay;
        int winSize;
        bool repeat;             // the second frame repeats the first one's pixels
        errc refusal;            // success: the run computes
        bool secondZero;
    };
    // Window 97 is one more than the 96 rows of the scene. The two cases with delay 0 or below
    // expect zeros although the second frame is 100 warmer, while delay 1 with the same frames
    // expects a detection.
    for (Case const c : {Case{"warm-up then detection", 1, 7, false, errc{}, false},
                         Case{"identical frames", 1, 7, true, errc{}, true},
                         Case{"delay 0", 0, 7, false, errc{}, true},
                         Case{"negative delay counts as 0", -2, 7, false, errc{}, true},
                         Case{"even winSize", 1, 8, false, errc::invalidParameter, false},
                         Case{"winSize 0", 1, 0, false, errc::invalidParameter, false},
                         Case{"winSize above the smaller side", 1, 97, false, errc::invalidParameter, false}}) {
        SCOPED_TRACE(c.name);
        GasDifferenceRig rig("GasDetectionDifferenceFilter");
        rig.filter->setDelay(c.delay);
        rig.filter->setWinSize(c.winSize);
        rig.filter->setEdgeFactor(0);
        rig.filter->setUseStabilization(false);
        cv::Mat const first = gasDifferenceOutputOf(rig.run(bufferOf(scene, 1)));
        if (c.refusal != errc{}) {
            EXPECT_TRUE(first.empty());
            EXPECT_EQ(rig.last.code, make_error_code(c.refusal));
            // Nothing entered the history: with a good window the next frame warms up.
            rig.filter->setWinSize(7);
            // Had the refused scene been stored, the warmer frame would show a difference of 100;
            // an output of zeros shows that it was treated as a first frame.
            EXPECT_TRUE(gasDifferenceAllZero(gasDifferenceOutputOf(rig.run(bufferOf(warmer, 2)))));
            continue;
        }
        EXPECT_TRUE(gasDifferenceAllZero(first));
        cv::Mat const out = gasDifferenceOutputOf(rig.run(bufferOf(c.repeat ? scene : warmer, 2)));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(gasDifferenceAllZero(out), c.secondZero);
    }

    // A u8c1 frame is refused.
    GasDifferenceRig rig("GasDetectionDifferenceFilter");
    cv::Mat bytes;
    scene.convertTo(bytes, CV_8U, 0.2);
    EXPECT_EQ(rig.run(bufferOf(bytes, 1)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
}

TEST(CPUGasDetectionDifferenceFilter, FindsAPlumeOfSixtyCountsOnAJitteredNoisySequence) {
    quarn::testing::gas::GasSequenceOptions options;
    options.frames = 4;
    auto const sequence = quarn::testing::gas::makeGasSequence(2025, options);
    GasDifferenceRig rig("GasDetectionDifferenceFilter");
    int const winSize = rig.filter->getWinSize();
    rig.run(bufferOf(sequence.frames[0], 1));
    // The square reaches winSize pixels to each side, for example 15 x 15 for a window of 7. It
    // shrinks the mask to a core and widens it to a surround, so the blurred rim of the plume
    // counts neither as a miss nor as a false detection.
    cv::Mat const square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * winSize + 1, 2 * winSize + 1));
    for (std::size_t k = 1; k < sequence.frames.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "frame " << k);
        // The frames must go in sequence order, since each one is compared with an earlier one.
        // Frames after the first comparison only have to deliver an output.
        cv::Mat const out = gasDifferenceOutputOf(rig.run(bufferOf(sequence.frames[k], k + 1)));
        ASSERT_FALSE(out.empty());
        // Frame k against frame k - 1: the plume appears in frame 1 and flickers after it.
        if (k > 1) continue;
        cv::Mat const detected = out != 0;
        cv::Mat core;
        cv::Mat near;
        cv::erode(sequence.masks[k], core, square);
        cv::dilate(sequence.masks[k], near, square);
        int const coreHits = cv::countNonZero(detected & core);
        int const falsePositives = cv::countNonZero(detected & ~near);
        std::cout << "[ difference ] frame " << k << ": plume core detected " << coreHits << " of "
                  << cv::countNonZero(core) << ", detections away from the plume " << falsePositives << "\n";
        // The integer arithmetic rounds the 90 percent limit down: a core of 205 pixels needs 184
        // hits.
        EXPECT_GE(coreHits, cv::countNonZero(core) * 9 / 10);
        EXPECT_EQ(falsePositives, 0);
    }
}

// One pixel of input 1 and one gas value through the filter: the output pixel.
cv::Vec4b gasColorOf(GasColorType type, cv::Vec4b pixel, float gas, float saturation = 2.0f) {
    GasColorRig rig("GasColorizationFilter");
    rig.filter->setColorType(type);
    rig.filter->setSaturation(saturation);
    CPUBuffer const image = bufferOf(cv::Mat(2, 3, CV_8UC4, cv::Scalar(pixel[0], pixel[1], pixel[2], pixel[3])), 1);
    CPUBuffer const map = bufferOf(cv::Mat(2, 3, CV_32F, cv::Scalar(gas)), 1);
    // The first input alone delivers nothing; the output comes with the run that completes the
    // pair.
    EXPECT_EQ(rig.run(image, "input 1"), nullptr);
    CPUBuffer const* out = rig.run(map, "input 2");
    EXPECT_NE(out, nullptr);
    // ASSERT_NE needs a function returning void, so the check above is an EXPECT_NE and this
    // return keeps a null result from being dereferenced.
    if (out == nullptr) return {};
    EXPECT_EQ(out->pixelType, PixelType::u8c4);
    return matOf(*out).at<cv::Vec4b>(1, 2);
}

TEST(CPUGasColorizationFilter, PaintsByTheColourRules) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The colour channels differ, so the expected values show which one was used: painted results
    // carry 100 in the third place where the input has 130.
    cv::Vec4b const pixel(100, 120, 130, 0);
    struct Case {
        GasColorType type;
        cv::Vec4b in;
        float gas;
        cv::Vec4b expected;
    };
    // With saturation 2 a gas value of 10 counts as 20: greenMagenta goes to 100 - 20 = 80 and 120
    // + 20 = 140. Gray clamps 250 + 20 = 270 to 255 and 100 - 120 = -20 to 0. NaN gives the colour
    // of a zero gas value. Painted pixels get alpha 255 whatever the input had, while type 5
    // returns the pixel with its alpha of 0.
    for (Case const c : {Case{GasColorType::green, pixel, 10.0f, {100, 150, 100, 255}},
                         Case{GasColorType::green, pixel, -10.0f, {60, 110, 60, 255}},
                         Case{GasColorType::greenMagenta, pixel, 10.0f, {80, 140, 80, 255}},
                         Case{GasColorType::greenMagenta, pixel, -100.0f, {255, 0, 255, 255}},
                         Case{GasColorType::gray, {250, 0, 0, 7}, 10.0f, {255, 255, 255, 255}},
                         Case{GasColorType::gray, pixel, -60.0f, {0, 0, 0, 255}},
                         Case{GasColorType::green, pixel, nan, {100, 120, 100, 255}},
                         Case{GasColorType::gray, pixel, std::numeric_limits<float>::infinity(), {255, 255, 255, 255}},
                         Case{static_cast<GasColorType>(5), pixel, 10.0f, pixel}}) {
        SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(c.type) << " gas " << c.gas);
        EXPECT_EQ(gasColorOf(c.type, c.in, c.gas), c.expected);
    }
}

TEST(CPUGasColorizationFilter, AColourTypeWithoutARuleCopiesThePixelsOfACallersRows) {
    // Caller memory with padded rows whose last row ends at its last pixel: whole strides
    // copied from it would run past its end.
    int const width = 5;
    int const height = 3;
    int const rowBytes = width * 4;
    int const stride = rowBytes + 64;
    cv::Mat const pixels = test::randomMat(height, width, CV_8UC4, 122);
    // Rows of 20 bytes with a stride of 84 need 84 * 2 + 20 = 188 bytes, not 252. The filler 0xAB
    // marks the padding, so padding taken for pixels would show up in the comparison.
    std::vector<std::uint8_t> memory(static_cast<std::size_t>(stride) * (height - 1) + rowBytes, 0xAB);
    for (int y = 0; y < height; ++y) {
        std::copy(pixels.ptr(y), pixels.ptr(y) + rowBytes, memory.begin() + static_cast<std::ptrdiff_t>(y) * stride);
    }
    CPUBuffer image;
    ASSERT_TRUE(image.attach(static_cast<void const*>(memory.data()), stride, width, height, PixelType::u8c4));
    image.updateTimeStamp();
    image.setFrameIndex(1);

    GasColorRig rig("GasColorizationFilter");
    rig.filter->setColorType(static_cast<GasColorType>(5));
    EXPECT_EQ(rig.run(image, "input 1"), nullptr);
    // The gas value is 10 rather than 0, so a colour rule applied by mistake would change the
    // pixels.
    CPUBuffer const* out = rig.run(bufferOf(cv::Mat(height, width, CV_32F, cv::Scalar(10)), 1), "input 2");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cv::norm(matOf(*out), pixels, cv::NORM_INF), 0.0);
}

TEST(CPUGasColorizationFilter, PairsItsInputsAndRefusesWhatDoesNotFit) {
    CPUBuffer const image = bufferOf(cv::Mat(4, 6, CV_8UC4, cv::Scalar(100, 120, 130, 0)), 1, ColorSpaceType::rgb);
    CPUBuffer const map = bufferOf(cv::Mat(4, 6, CV_32F, cv::Scalar(10)), 1);
    CPUBuffer const largerMap = bufferOf(cv::Mat(5, 8, CV_32F, cv::Scalar(10)), 2);
    CPUBuffer const smallerMap = bufferOf(cv::Mat(3, 6, CV_32F, cv::Scalar(10)), 3);
    CPUBuffer const thermal = bufferOf(cv::Mat(4, 6, CV_16U, cv::Scalar(5)), 4);

    GasColorRig rig("GasColorizationFilter");
    // Either order computes once both are there; a larger map is read at the image's size.
    EXPECT_EQ(rig.run(map, "input 2"), nullptr);
    // Waiting for the other input is a success without a delivery, not an error.
    EXPECT_TRUE(isSuccess(rig.last));
    CPUBuffer const* out = rig.run(image, "input 1");
    ASSERT_NE(out, nullptr);
    // This is the green result for gas 10 at saturation 2, reached here with the filter's default
    // settings.
    EXPECT_EQ(matOf(*out).at<cv::Vec4b>(3, 5), cv::Vec4b(100, 150, 100, 255));
    EXPECT_EQ(out->colorSpace, ColorSpaceType::undefined) << "the output's own, which no run sets";
    EXPECT_EQ(rig.run(largerMap, "input 2"), nullptr);
    // The larger map alone computed nothing, so the earlier image was no longer held. Image index
    // 5 pairs with map index 2, so the indices need not agree.
    ASSERT_NE(rig.run(bufferOf(matOf(image), 5), "input 1"), nullptr);
    EXPECT_EQ(rig.deliveries(), 2);

    // A refused image leaves no image held: the next map computes nothing.
    EXPECT_EQ(rig.run(thermal, "input 1"), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    // This map now waits in its slot, and the smaller one sent next takes its place.
    EXPECT_EQ(rig.run(map, "input 2"), nullptr);
    EXPECT_TRUE(isSuccess(rig.last));

    // A map smaller than the image: refused, and both slots emptied.
    EXPECT_EQ(rig.run(smallerMap, "input 2"), nullptr);
    EXPECT_EQ(rig.run(image, "input 1"), nullptr);
    // The sizes are judged when the pair is complete: 3 rows of map cannot cover 4 rows of image.
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    // Had the image been kept after the refusal, this fitting map would have completed a pair and
    // delivered.
    EXPECT_EQ(rig.run(map, "input 2"), nullptr);
    EXPECT_TRUE(isSuccess(rig.last));
    EXPECT_EQ(rig.deliveries(), 2);

    // Another filter's pin.
    EXPECT_EQ(rig.filter->update(image, *rig.sink->input).code, make_error_code(errc::invalidInputPin));
}

}  // namespace
}  // namespace quarn::filterChain
