// The CPU video super-resolution filter: sizes and rings, the history rules, the refusals,
// thread-count independence, instance independence and the gain over bicubic enlargement.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"
#include "core/filterchain/cpu/superresolution/CPUVideoSuperresolutionFilter.h"
#include "core/imageprocessing/detail/CpuFeatures.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/cpu/VsrQualitySequence.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::SinkRig;
using VideoSrRig = SinkRig<CPUVideoSuperresolutionFilter>;

// A textured frame moving by `shift` pixels to the right.
cv::Mat vsrMovingFrame(int width, int height, int shift) {
    cv::Mat frame(height, width, CV_32FC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float const u = static_cast<float>(x + shift);
            frame.at<float>(y, x) = 1000.0f + 300.0f * std::sin(0.45f * u) * std::cos(0.3f * y) +
                                    static_cast<float>((x * 7 + y * 13 + shift * 3) % 23) * 4.0f;
        }
    }
    return frame;
}

// Runs the filter on the frames, returning a copy of every delivered output.
std::vector<cv::Mat> vsrRunSequence(VideoSrRig& rig, std::vector<cv::Mat> const& frames) {
    std::vector<cv::Mat> outputs;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        CPUBuffer const input = bufferOf(frames[i], i + 1);
        CPUBuffer const* out = rig.run(input);
        EXPECT_NE(out, nullptr) << i;
        outputs.push_back(out != nullptr ? matOf(*out).clone() : cv::Mat());
    }
    return outputs;
}

std::vector<cv::Mat> vsrSequence(int width, int height, int count) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) frames.push_back(vsrMovingFrame(width, height, i));
    return frames;
}

// A second sequence for the instance tests: moving the other way at half the contrast.
std::vector<cv::Mat> vsrOtherSequence(int width, int height, int count) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) frames.push_back(vsrMovingFrame(width, height, 10 - 2 * i) * 0.5f);
    return frames;
}

// The outputs of a fresh filter on the frames.
std::vector<cv::Mat> vsrSoloRun(bool fullComplexity, std::vector<cv::Mat> const& frames) {
    VideoSrRig rig("VideoSuperresolutionFilter");
    rig.filter->setFullComplexity(fullComplexity);
    return vsrRunSequence(rig, frames);
}

bool vsrSameOutputs(std::vector<cv::Mat> const& a, std::vector<cv::Mat> const& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!test::sameMat(a[i], b[i])) return false;
    }
    return true;
}

TEST(CPUVideoSuperresolutionFilter, SizesRingsAndHistory) {
    VideoSrRig rig("VideoSuperresolutionFilter");
    ASSERT_TRUE(rig.filter);
    rig.filter->setUseDeblurring(false);
    cv::Mat const first = vsrMovingFrame(160, 120, 0);
    CPUBuffer const input = bufferOf(first, 1);
    CPUBuffer const* out = rig.run(input);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 480);
    EXPECT_EQ(out->height, 360);
    EXPECT_EQ(out->pixelType, PixelType::f32c1);
    EXPECT_EQ(rig.filter->sampleRingForTesting().width, 480);
    EXPECT_EQ(rig.filter->sampleRingForTesting().height, 1440);
    // The first frame pools itself alone, and its range is the frame's own.
    double minimum = 0.0;
    double maximum = 0.0;
    cv::minMaxLoc(first, &minimum, &maximum);
    EXPECT_EQ(rig.filter->frameCountForTesting(), 1);
    EXPECT_FLOAT_EQ(rig.filter->smoothedMinForTesting(), static_cast<float>(minimum));
    EXPECT_FLOAT_EQ(rig.filter->smoothedMaxForTesting(), static_cast<float>(maximum));

    // The same FrameId delivers the same output again without computing.
    cv::Mat const result = matOf(*out).clone();
    EXPECT_EQ(rig.run(input), out);
    EXPECT_TRUE(test::sameMat(matOf(*out), result));
    EXPECT_EQ(rig.filter->frameCountForTesting(), 1);

    // The ring fills and wraps after maxFrames frames.
    for (int i = 1; i < 4; ++i) {
        CPUBuffer const next = bufferOf(vsrMovingFrame(160, 120, i), i + 1);
        ASSERT_NE(rig.run(next), nullptr);
    }
    EXPECT_EQ(rig.filter->frameCountForTesting(), 4);
    EXPECT_EQ(rig.filter->ringIndexForTesting(), 0);

    // A parameter change, and a size change, restart the history.
    rig.filter->setSearchWinSize(12.0f);
    CPUBuffer const afterChange = bufferOf(vsrMovingFrame(160, 120, 5), 6);
    ASSERT_NE(rig.run(afterChange), nullptr);
    EXPECT_EQ(rig.filter->frameCountForTesting(), 1);
    CPUBuffer const again = bufferOf(vsrMovingFrame(160, 120, 6), 7);
    ASSERT_NE(rig.run(again), nullptr);
    EXPECT_EQ(rig.filter->frameCountForTesting(), 2);
    CPUBuffer const smaller = bufferOf(vsrMovingFrame(80, 60, 6), 8);
    CPUBuffer const* resized = rig.run(smaller);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->width, 240);
    EXPECT_EQ(rig.filter->frameCountForTesting(), 1);
}

// allocateBuffers sizes the rings at maxFrames slices of the output and the weights at one;
// getDestArea is the slice of the frame the ring index names.
TEST(CPUVideoSuperresolutionFilter, AllocateBuffersAndTheCurrentRingSlice) {
    struct Case {
        int maxFrames;
        int frames;  // run before the slice is taken
        int expectedIndex;
    };
    Case const cases[] = {{4, 1, 1}, {4, 4, 0}, {3, 2, 2}, {1, 3, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "maxFrames " << c.maxFrames << ", frames " << c.frames);
        VideoSrRig rig("VideoSuperresolutionFilter");
        rig.filter->setMaxFrames(c.maxFrames);
        ASSERT_TRUE(isSuccess(rig.filter->allocateBuffers(480, 360, true)));
        EXPECT_EQ(rig.filter->sampleRingForTesting().width, 480);
        EXPECT_EQ(rig.filter->sampleRingForTesting().height, 360 * c.maxFrames);
        for (int i = 0; i < c.frames; ++i) {
            CPUBuffer const frame = bufferOf(vsrMovingFrame(160, 120, i), i + 1);
            ASSERT_NE(rig.run(frame), nullptr);
        }
        ASSERT_EQ(rig.filter->ringIndexForTesting(), c.expectedIndex);
        CPUBuffer ring(480, 360 * c.maxFrames, PixelType::f32c1);
        CPUBufferSpan const slice = rig.filter->getDestArea(ring);
        EXPECT_EQ(slice.width, 480);
        EXPECT_EQ(slice.height, 360);
        EXPECT_EQ(slice.stride, ring.stride);
        EXPECT_EQ(slice.getData(), ring.getData() + static_cast<std::ptrdiff_t>(c.expectedIndex) * 360 * ring.stride);
    }

    // New memory asked for zero-filled comes zeroed.
    VideoSrRig rig("VideoSuperresolutionFilter");
    ASSERT_TRUE(isSuccess(rig.filter->allocateBuffers(33, 17, true)));
    cv::Mat const samples = matOf(rig.filter->sampleRingForTesting());
    EXPECT_EQ(samples.rows, 17 * 4);
    EXPECT_EQ(cv::countNonZero(samples), 0);
}

TEST(CPUVideoSuperresolutionFilter, ConstantInputGivesTheBicubicEnlargement) {
    VideoSrRig rig("VideoSuperresolutionFilter");
    cv::Mat const flat(20, 24, CV_16UC1, cv::Scalar(1234));
    CPUBuffer const input = bufferOf(flat, 1);
    CPUBuffer const* out = rig.run(input);
    ASSERT_NE(out, nullptr);
    cv::Mat floatFlat;
    flat.convertTo(floatFlat, CV_32F);
    cv::Mat bicubic;
    cv::resize(floatFlat, bicubic, cv::Size(72, 60), 0, 0, cv::INTER_CUBIC);
    EXPECT_LE(cv::norm(matOf(*out), bicubic, cv::NORM_INF), 1e-3);
}

TEST(CPUVideoSuperresolutionFilter, FactorTwoAndAHalfBackProjectsOnTwoByTwoCells) {
    VideoSrRig rig("VideoSuperresolutionFilter");
    rig.filter->setScaleFactor(2.5f);
    rig.filter->setUseDeblurring(false);
    cv::Mat const frame = vsrMovingFrame(30, 20, 0);
    CPUBuffer const input = bufferOf(frame, 1);
    CPUBuffer const* out = rig.run(input);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 75);
    EXPECT_EQ(out->height, 50);
    // The back-projected slice 0: each 2 × 2 cell at (2i, 2j) averages to the frame's pixel.
    cv::Mat const slice = matOf(rig.filter->sampleRingForTesting()).rowRange(0, 50);
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 30; ++j) {
            float const mean = (slice.at<float>(2 * i, 2 * j) + slice.at<float>(2 * i, 2 * j + 1) +
                                slice.at<float>(2 * i + 1, 2 * j) + slice.at<float>(2 * i + 1, 2 * j + 1)) *
                               0.25f;
            EXPECT_NEAR(mean, frame.at<float>(i, j), 0.05f) << i << ',' << j;
        }
    }
}

// The fast path through its members with the buffers the caller hands them: two frames of a
// moving sequence, each enlarged bicubically into the caller's output and pooled by
// videoSuperResolution, give what the filter delivers for them.
TEST(CPUVideoSuperresolutionFilter, TheFastPathWorksOnTheBuffersItIsGiven) {
    std::vector<cv::Mat> const frames = vsrSequence(40, 30, 2);
    VideoSrRig rig("VideoSuperresolutionFilter");
    rig.filter->setUseDeblurring(false);
    std::vector<cv::Mat> const delivered = vsrRunSequence(rig, frames);

    auto direct = test::makeCpuFilter<CPUVideoSuperresolutionFilter>("VideoSuperresolutionFilter");
    direct->setUseDeblurring(false);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        CPUBuffer const input = bufferOf(frames[i], i + 1);
        CPUBuffer output(120, 90, PixelType::f32c1);
        cv::Mat enlarged = matOf(output);
        cv::resize(frames[i], enlarged, enlarged.size(), 0, 0, cv::INTER_CUBIC);
        ASSERT_TRUE(isSuccess(direct->videoSuperResolution(input, output, i == 0)));
        EXPECT_TRUE(test::sameMat(matOf(output), delivered[i]));
    }
}

// The fast path's match limit is 0.2 · range² with the square formed first, in single
// precision. The frame's brightest pixel, far from the top-left reference block, sets the range;
// a scene and that pixel are chosen so that the block's nearest candidate lies on the limit of
// one grouping of 0.2 · range · range and not of the other, so that the candidate is matched
// under one grouping only. The filter's first frame is what the block matcher gives with the
// limit 0.2 · (range²).
TEST(CPUVideoSuperresolutionFilter, TheMatchLimitSquaresTheRangeFirst) {
    int const width = 16;
    int const height = 16;
    int const bigWidth = 3 * width;
    int const bigHeight = 3 * height;
    cv::Mat frame(height, width, CV_32F);
    auto const enlarged = [&] {
        CPUBuffer output(bigWidth, bigHeight, PixelType::f32c1);
        cv::Mat big = matOf(output);
        cv::resize(frame, big, big.size(), 0, 0, cv::INTER_CUBIC);
        return output;
    };
    // The distance of the nearest candidate of the reference block at (0, 0) in the blurred
    // enlargement; the corner pixel (15, 15) is too far away to reach any of them.
    auto const nearestCandidate = [&] {
        CPUBuffer const enlargement = enlarged();
        CPUBuffer blurred(bigWidth, bigHeight, PixelType::f32c1);
        CPUVideoSuperresolutionFilter::gaussBlur(enlargement, CPUBufferSpan(blurred));
        int const rowFloats = blurred.stride / 4;
        auto const* plane = reinterpret_cast<float const*>(blurred.getData());
        float reference[64];
        for (int i = 0; i < 64; ++i) reference[i] = plane[(i / 8) * rowFloats + i % 8];
        float nearest = std::numeric_limits<float>::max();
        for (int y = 0; y <= 3; ++y) {
            for (int x = 0; x <= 3; ++x) {
                if (y == 0 && x == 0) continue;
                nearest = std::min(nearest, blockMatching::blockDistance(plane, rowFloats, y + 1, x + 1, reference));
            }
        }
        return nearest;
    };

    float range = 0.0f;
    bool found = false;
    for (std::uint64_t seed = 1; seed <= 200 && !found; ++seed) {
        // Values near 0, so that the range moves by single steps of its own precision.
        cv::RNG(seed).fill(frame, cv::RNG::UNIFORM, 0.0, 100.0);
        frame.at<float>(height - 1, width - 1) = 50.0f;  // neither the minimum nor the maximum
        float const nearest = nearestCandidate();
        double low = 0.0;
        double high = 0.0;
        cv::minMaxLoc(frame, &low, &high);
        float const minimum = static_cast<float>(low);
        float const smoothedMin = 0.3f * minimum + 0.7f * minimum;
        // From just below the range whose limit reaches the candidate, brighter step by step.
        float bright = minimum + std::sqrt(nearest / 0.2f) * 0.9999f;
        if (!(bright > static_cast<float>(high))) continue;
        for (int step = 0; step < 4096; ++step, bright = std::nextafter(bright, 1e30f)) {
            range = (0.3f * bright + 0.7f * bright) - smoothedMin;
            if ((nearest < 0.2f * (range * range)) != (nearest < 0.2f * range * range)) {
                frame.at<float>(height - 1, width - 1) = bright;
                found = true;
                break;
            }
        }
    }
    ASSERT_TRUE(found) << "no scene puts a candidate between the two limits";

    // The filter's first frame.
    CPUBuffer const input = bufferOf(frame, 1);
    CPUBuffer delivered = enlarged();
    auto filter = test::makeCpuFilter<CPUVideoSuperresolutionFilter>("VideoSuperresolutionFilter");
    ASSERT_EQ(filter->getScaleFactor(), 3.0f);
    ASSERT_TRUE(isSuccess(filter->videoSuperResolution(input, delivered, true)));

    // The same steps by hand, with either limit.
    auto const matchedWith = [&](float limit) {
        auto steps = test::makeCpuFilter<CPUVideoSuperresolutionFilter>("VideoSuperresolutionFilter");
        int const slices = steps->getMaxFrames();
        CPUBuffer blurRing(bigWidth, bigHeight * slices, PixelType::f32c1);
        CPUBuffer boxRing(bigWidth, bigHeight * slices, PixelType::f32c1);
        CPUBuffer sampleRing(bigWidth, bigHeight * slices, PixelType::f32c1);
        CPUBuffer weights(bigWidth, bigHeight, PixelType::f32c1);
        for (CPUBuffer* buffer : {&blurRing, &boxRing, &sampleRing, &weights}) matOf(*buffer).setTo(0.0f);
        // The first slice of a ring.
        auto const firstSlice = [&](CPUBuffer& ring) {
            return CPUBufferSpan(ring.getData(), ring.stride, bigWidth, bigHeight, PixelType::f32c1);
        };
        CPUBuffer output = enlarged();
        CPUBufferSpan const blurSlice = firstSlice(blurRing);
        CPUVideoSuperresolutionFilter::gaussBlur(output, blurSlice);
        CPUVideoSuperresolutionFilter::boxFilter(blurSlice, firstSlice(boxRing));
        CPUVideoSuperresolutionFilter::createInterlacedFrame(input, firstSlice(sampleRing), 3.0f);
        CPUVideoSuperresolutionFilter::initBuffers(weights, output);
        steps->blockMatching(bigWidth - 7, bigHeight - 7, 1, sampleRing, blurRing, boxRing, weights, output, limit,
                             1.0f / range, steps->getSearchWinFactor(), steps->getSearchWinSize(),
                             steps->getStepSize());
        CPUVideoSuperresolutionFilter::div(output, weights);
        return matOf(output).clone();
    };
    cv::Mat const squaredFirst = matchedWith(0.2f * (range * range));
    ASSERT_FALSE(test::sameMat(squaredFirst, matchedWith(0.2f * range * range)))
        << "the candidate on the limit changes nothing";
    EXPECT_TRUE(test::sameMat(matOf(delivered), squaredFirst));
}

// The fixed-cell back-projections give the general form's bits, across more cells in a row
// than one vectorised step takes and with the baseline instruction set too.
TEST(CPUVideoSuperresolutionFilter, FixedCellBackProjectionsMatchTheGeneralForm) {
    using Filter = CPUVideoSuperresolutionFilter;
    for (auto set : {imageProcessing::detail::InstructionSet::avx2, imageProcessing::detail::InstructionSet::sse2}) {
        imageProcessing::detail::InstructionSetCeiling const ceiling(set);
        for (int cell : {2, 3}) {
            SCOPED_TRACE(cell);
            cv::Mat low(5, 70, CV_32FC1);
            cv::Mat high(5 * cell, 70 * cell, CV_32FC1);
            cv::RNG(cell).fill(low, cv::RNG::UNIFORM, -500.0, 4000.0);
            cv::RNG(cell + 10).fill(high, cv::RNG::UNIFORM, -500.0, 4000.0);
            CPUBuffer const lowBuffer = test::bufferOf(low);
            CPUBuffer const highBuffer = test::bufferOf(high);
            CPUBuffer general = test::bufferOf(cv::Mat(high.size(), CV_32FC1, cv::Scalar(0.0f)));
            CPUBuffer fixed = test::bufferOf(cv::Mat(high.size(), CV_32FC1, cv::Scalar(0.0f)));
            float const scale = static_cast<float>(cell);
            Filter::backprojection(lowBuffer, highBuffer, general, low.cols, low.rows, scale, 1.0f / (scale * scale));
            if (cell == 3) {
                Filter::backprojection3x(lowBuffer, highBuffer, fixed, low.cols, low.rows);
            } else {
                Filter::backprojection2x(lowBuffer, highBuffer, fixed, low.cols, low.rows);
            }
            EXPECT_TRUE(test::sameMat(matOf(fixed), matOf(general)));
        }
    }
}

TEST(CPUVideoSuperresolutionFilter, RefusesUnsupportedSettings) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* what;
        int stepSize;
        float scaleFactor;
        bool fullComplexity;
    };
    for (Case const& c : {Case{"stepSize 0", 0, 3.0f, false}, Case{"scaleFactor 1.5", 4, 1.5f, false},
                          Case{"scaleFactor NaN", 4, nan, false}, Case{"full complexity at 2", 4, 2.0f, true},
                          Case{"output beyond a buffer", 4, 1e9f, false}}) {
        SCOPED_TRACE(c.what);
        VideoSrRig rig("VideoSuperresolutionFilter");
        rig.filter->setStepSize(c.stepSize);
        rig.filter->setScaleFactor(c.scaleFactor);
        rig.filter->setFullComplexity(c.fullComplexity);
        CPUBuffer const input = bufferOf(vsrMovingFrame(16, 12, 0), 1);
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.run(input), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        EXPECT_EQ(test::LogCapture::instance().take().size(), 1u);
    }
    // The input pin's types at the time of the run decide; a type the worker cannot read stays
    // refused when the pin is widened to it.
    VideoSrRig rig("VideoSuperresolutionFilter");
    CPUBuffer const u8 = bufferOf(cv::Mat(12, 12, CV_8UC1, cv::Scalar(3)), 1);
    EXPECT_EQ(rig.run(u8), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    rig.filter->getInputPin()->setPixelTypes(EnumFlags<PixelType>(PixelType::u8c1, PixelType::f32c1));
    EXPECT_EQ(rig.run(u8), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    cv::Mat thermal;
    vsrMovingFrame(16, 12, 0).convertTo(thermal, CV_16U);
    EXPECT_EQ(rig.run(bufferOf(thermal, 2)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput)) << "u16c1 is no longer the pin's";
    EXPECT_NE(rig.run(bufferOf(vsrMovingFrame(16, 12, 0), 3)), nullptr);
}

TEST(CPUVideoSuperresolutionFilter, FastPathDoesNotDependOnThreadsOrChunks) {
    std::vector<cv::Mat> const frames = vsrSequence(48, 40, 5);
    // Step 3 is no power of two: the chunks still start on the block grid.
    for (int step : {4, 3}) {
        SCOPED_TRACE(step);
        auto const runWith = [&](int chunks, int threads,
                                 imageProcessing::detail::InstructionSet set =
                                     imageProcessing::detail::InstructionSet::avx2) {
            imageProcessing::detail::InstructionSetCeiling const ceiling(set);
            int const before = cv::getNumThreads();
            cv::setNumThreads(threads);
            VideoSrRig rig("VideoSuperresolutionFilter");
            rig.filter->setStepSize(step);
            rig.filter->setChunkCountForTesting(chunks);
            std::vector<cv::Mat> outputs = vsrRunSequence(rig, frames);
            cv::setNumThreads(before);
            return outputs;
        };
        std::vector<cv::Mat> const reference = runWith(1, 1);
        EXPECT_TRUE(vsrSameOutputs(runWith(8, 1), reference));
        EXPECT_TRUE(vsrSameOutputs(runWith(8, cv::getNumberOfCPUs()), reference));
        EXPECT_TRUE(vsrSameOutputs(runWith(0, cv::getNumberOfCPUs()), reference));
        // The searches give the same bits with the baseline instruction set.
        EXPECT_TRUE(vsrSameOutputs(runWith(3, cv::getNumberOfCPUs(), imageProcessing::detail::InstructionSet::sse2),
                                   reference));
    }
}

TEST(CPUVideoSuperresolutionFilter, StepsBeyondTheGridMatchItsFirstBlockAlone) {
    // Any step past the grid's larger side leaves the one block at its origin; steps near the
    // int range must not overflow the grid walk or the chunk rounding on the way.
    std::vector<cv::Mat> const frames = vsrSequence(48, 40, 4);
    auto const runWith = [&](int step) {
        VideoSrRig rig("VideoSuperresolutionFilter");
        rig.filter->setStepSize(step);
        return vsrRunSequence(rig, frames);
    };
    std::vector<cv::Mat> const reference = runWith(100000);
    for (int step : {std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 1, 1 << 30}) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(vsrSameOutputs(runWith(step), reference));
    }
}

TEST(CPUVideoSuperresolutionFilter, InterleavedInstancesGiveTheirSoloResults) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full complexity" : "fast path");
        std::vector<cv::Mat> const framesA = vsrSequence(24, 16, 3);
        std::vector<cv::Mat> const framesB = vsrOtherSequence(24, 16, 3);
        std::vector<cv::Mat> const soloA = vsrSoloRun(full, framesA);
        std::vector<cv::Mat> const soloB = vsrSoloRun(full, framesB);
        auto rigA = std::make_unique<VideoSrRig>("VideoSuperresolutionFilter");
        VideoSrRig rigB("VideoSuperresolutionFilter");
        rigA->filter->setFullComplexity(full);
        rigB.filter->setFullComplexity(full);
        for (std::size_t i = 0; i < 2; ++i) {
            CPUBuffer const a = bufferOf(framesA[i], i + 1);
            CPUBuffer const b = bufferOf(framesB[i], i + 1);
            CPUBuffer const* outA = rigA->run(a);
            ASSERT_NE(outA, nullptr);
            EXPECT_TRUE(test::sameMat(matOf(*outA), soloA[i])) << i;
            CPUBuffer const* outB = rigB.run(b);
            ASSERT_NE(outB, nullptr);
            EXPECT_TRUE(test::sameMat(matOf(*outB), soloB[i])) << i;
        }
        // Destroying one leaves the other's history alone.
        rigA.reset();
        CPUBuffer const last = bufferOf(framesB[2], 3);
        CPUBuffer const* outB = rigB.run(last);
        ASSERT_NE(outB, nullptr);
        EXPECT_TRUE(test::sameMat(matOf(*outB), soloB[2]));
    }
}

// Two filters, each on its own thread, give the results each gives alone: the paths share no
// state between instances (also run under ThreadSanitizer).
TEST(CPUVideoSuperresolutionFilter, InstancesOnTwoThreadsGiveTheirSoloResults) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full complexity" : "fast path");
        std::vector<cv::Mat> const framesA = vsrSequence(40, 32, 4);
        std::vector<cv::Mat> const framesB = vsrOtherSequence(32, 24, 4);
        std::vector<cv::Mat> const soloA = vsrSoloRun(full, framesA);
        std::vector<cv::Mat> const soloB = vsrSoloRun(full, framesB);
        std::vector<cv::Mat> threadA;
        std::vector<cv::Mat> threadB;
        std::thread first([&] { threadA = vsrSoloRun(full, framesA); });
        std::thread second([&] { threadB = vsrSoloRun(full, framesB); });
        first.join();
        second.join();
        EXPECT_TRUE(vsrSameOutputs(threadA, soloA));
        EXPECT_TRUE(vsrSameOutputs(threadB, soloB));
    }
}

TEST(CPUVideoSuperresolutionFilter, FullComplexityLatencyHistoryAndPhases) {
    std::vector<cv::Mat> const frames = vsrSequence(24, 16, 9);
    VideoSrRig rig("VideoSuperresolutionFilter");
    rig.filter->setFullComplexity(true);
    rig.filter->setLatency(2);
    std::vector<cv::Mat> const delayed = vsrRunSequence(rig, frames);
    ASSERT_EQ(delayed.size(), 9u);
    EXPECT_EQ(cv::countNonZero(delayed[0]), 0);
    EXPECT_EQ(cv::countNonZero(delayed[1]), 0);
    EXPECT_GT(cv::countNonZero(delayed[2]), 0);
    EXPECT_FLOAT_EQ(rig.filter->stackedFramesForTesting(), 8.0f);

    VideoSrRig current("VideoSuperresolutionFilter");
    current.filter->setFullComplexity(true);
    std::vector<cv::Mat> const immediate = vsrRunSequence(current, {frames[0], frames[1]});
    // Latency 0: the current frame's estimate, close to the frame's enlargement.
    cv::Mat bicubic;
    cv::resize(frames[1], bicubic, cv::Size(72, 48), 0, 0, cv::INTER_CUBIC);
    EXPECT_LT(cv::norm(immediate[1], bicubic, cv::NORM_L1) / bicubic.total(), 60.0);
    // The frame of age 1 keeps the phase it had as the newest frame: entry n = frameNumber − age − 1.
    EXPECT_EQ(current.filter->gridPhaseForTesting(0)[0], 3);
    EXPECT_EQ(current.filter->gridPhaseForTesting(1)[0], 0);

    // extraSharp changes the result through the down-sampling alone.
    VideoSrRig sharp("VideoSuperresolutionFilter");
    sharp.filter->setFullComplexity(true);
    sharp.filter->setExtraSharp(true);
    std::vector<cv::Mat> const sharpened = vsrRunSequence(sharp, {frames[0], frames[1]});
    EXPECT_FALSE(test::sameMat(sharpened[1], immediate[1]));
}

TEST(CPUVideoSuperresolutionFilter, FullComplexityFramesKeepTheirGridPhasesInACycleOf25) {
    VideoSrRig rig("VideoSuperresolutionFilter");
    rig.filter->setFullComplexity(true);
    std::vector<std::array<int, 2>> newest;
    for (int call = 1; call <= 27; ++call) {
        CPUBuffer const input = bufferOf(vsrMovingFrame(12, 10, call), static_cast<std::uint64_t>(call));
        ASSERT_NE(rig.run(input), nullptr) << call;
        newest.push_back(rig.filter->gridPhaseForTesting(0));
        // Every older frame of the history is matched on the grid it had as the newest frame.
        for (int age = 1; age < std::min(call, 8); ++age) {
            EXPECT_EQ(rig.filter->gridPhaseForTesting(age), newest[static_cast<std::size_t>(call - 1 - age)])
                << "call " << call << ", age " << age;
        }
    }
    // The 25 phases of the step-5 grid, each once, then again from the first.
    std::set<std::array<int, 2>> const distinct(newest.begin(), newest.begin() + 25);
    EXPECT_EQ(distinct.size(), 25u);
    EXPECT_EQ(newest[25], newest[0]);
    EXPECT_EQ(newest[26], newest[1]);
}

TEST(CPUVideoSuperresolutionFilter, FullComplexityFirstStagePoolsATexturedFrame) {
    std::vector<cv::Mat> const frames = vsrSequence(24, 16, 2);
    auto const lastOutput = [&](bool pooling) {
        VideoSrRig rig("VideoSuperresolutionFilter");
        rig.filter->setFullComplexity(true);
        rig.filter->skipStageOnePoolingForTesting(!pooling);
        return vsrRunSequence(rig, frames).back();
    };
    cv::Mat const pooled = lastOutput(true);
    cv::Mat const unpooled = lastOutput(false);
    ASSERT_FALSE(pooled.empty());
    ASSERT_FALSE(unpooled.empty());
    // Pooling replaces the near-zero prior at every matched sample position.
    EXPECT_GT(cv::norm(pooled, unpooled, cv::NORM_INF), 1.0);
}

// The routine called on a frame of another size without firstFrame starts a new history, as a
// fresh filter would, instead of reading and writing the new frame through the stacks of the
// old size.
TEST(CPUVideoSuperresolutionFilter, FullComplexityRoutineRestartsOnAFrameOfAnotherSize) {
    auto const columnMajor = [](cv::Mat const& frame) {
        cv::Mat transposed;
        cv::transpose(frame, transposed);
        return transposed;
    };
    // One call on the frame; returns the high-resolution array it leaves (column-major).
    auto const call = [&](CPUVideoSuperresolutionFilter& filter, cv::Mat const& frame, bool firstFrame) {
        cv::Mat enlarged;
        cv::resize(frame, enlarged, cv::Size(3 * frame.cols, 3 * frame.rows), 0, 0, cv::INTER_CUBIC);
        cv::Mat low = columnMajor(frame);
        cv::Mat high = columnMajor(enlarged);
        filter.videoSuperResolutionFullComplexity(low.ptr<float>(), frame.cols, frame.rows, high.ptr<float>(),
                                                  enlarged.cols, enlarged.rows, 0.0f, 0.0f, 0.0f, false, firstFrame);
        return high;
    };
    cv::Mat const small = vsrMovingFrame(6, 4, 0);
    cv::Mat const large = vsrMovingFrame(12, 10, 1);
    CPUVideoSuperresolutionFilter fresh;
    cv::Mat const expected = call(fresh, large, true);
    CPUVideoSuperresolutionFilter used;
    (void)call(used, small, true);
    EXPECT_TRUE(test::sameMat(call(used, large, false), expected));
}

// The frames carry no optical blur at their own scale, so the sharpening of "useDeblurring"
// only overshoots here (about 1 dB below bicubic with it on, on either path); both paths run
// without it.
TEST(CPUVideoSuperresolutionFilter, BeatsBicubicOnAMovingScene) {
    for (bool const full : {false, true}) {
        test::VsrQualitySequence const sequence = test::vsrQualitySequence(64, 48);
        VideoSrRig rig("VideoSuperresolutionFilter");
        rig.filter->setFullComplexity(full);
        rig.filter->setUseDeblurring(false);
        std::vector<cv::Mat> const outputs = vsrRunSequence(rig, sequence.lows);
        cv::Mat bicubic;
        cv::resize(sequence.lows.back(), bicubic, sequence.truths.back().size(), 0, 0, cv::INTER_CUBIC);
        double const gained = test::interiorPsnr(outputs.back(), sequence.truths.back());
        double const base = test::interiorPsnr(bicubic, sequence.truths.back());
        std::cout << (full ? "full complexity: " : "fast path: ") << gained << " dB against " << base
                  << " dB bicubic\n";
        EXPECT_GE(gained, base + 0.5);
    }
}

}  // namespace
}  // namespace quarn::filterChain
