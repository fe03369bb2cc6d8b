// The estimation path (a stack of 16 frames, trend removal, robust Haar statistics).
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/core/filterchain/analysis/PsdTestSupport.h"

namespace quarn::filterChain {
namespace {

// Feeds the frames; returns the record of the last call and whether it completed.
bool feedEstimation(GeneratePSD& generator, std::vector<cv::Mat> const& frames, PSDs& psds) {
    // Each call writes done afresh, so only the last frame's answer is returned: the list has to
    // end on the frame that completes a stack, or this gives false. An empty list also gives
    // false.
    bool done = false;
    for (cv::Mat const& frame : frames) generator.generatePSDs(test::bufferOf(frame), psds, done);
    return done;
}

bool allZero(PSDs const& psds) {
    for (int e = 0; e < 64; ++e) {
        if (psds.psdFpn[e] != 0 || psds.psdRnd[e] != 0) return false;
    }
    return psds.sigmaFpn == 0 && psds.sigmaRnd == 0;
}

TEST(PsdEstimation, CollectsSixteenFramesThenEstimates) {
    // One frame more than the stack takes: call 17 opens the next stack and must zero the results
    // that call 16 wrote.
    auto frames = test::noisyFrames(48, 64, 17, 3.0f, 2.0f, 13);
    auto generator = test::makeGenerator();
    PSDs psds;
    psds.psdRow[5] = 7.0f;
    psds.sigmaRow = 9.0f;
    psds.sigmaCol = 8.0f;
    for (int call = 1; call <= 17; ++call) {
        SCOPED_TRACE(call);
        // Both starting values are wrong for an incomplete call: it must overwrite 123 with 0 and
        // true with false, not just leave its outputs alone.
        psds.sigmaRnd = 123.0f;
        bool done = true;
        generator->generatePSDs(test::bufferOf(frames[call - 1]), psds, done);
        EXPECT_EQ(done, call == 16);
        if (call == 16) {
            // The spectra are relative to entry 63, so that entry is exactly 1 whatever the noise
            // level is, as long as the level is not zero.
            EXPECT_EQ(psds.psdFpn[63], 1.0f);
            EXPECT_EQ(psds.psdRnd[63], 1.0f);
            EXPECT_GT(psds.sigmaRnd, 0.0f);
        } else {
            EXPECT_TRUE(allZero(psds));
        }
    }
    // The row and column fields belong to the other path.
    EXPECT_EQ(psds.psdRow[5], 7.0f);
    EXPECT_EQ(psds.sigmaRow, 9.0f);
    EXPECT_EQ(psds.sigmaCol, 8.0f);
}

// Through the factory's transpose and conversion filters: 16-bit frames, and float frames of
// the same values with padded rows, give the very estimate of packed float frames, also when one
// refilled buffer carries every frame.
TEST(PsdEstimation, SixteenBitPaddedAndRefilledInputsGiveTheFloatEstimate) {
    const int rows = 30;
    const int columns = 27;
    std::vector<cv::Mat> integers;
    std::vector<cv::Mat> floats;
    for (auto const& frame : test::noisyFrames(rows, columns, 16, 4.0f, 3.0f, 17)) {
        // u16 and f32 must be new matrices in each pass: push_back shares the pixels rather than
        // copying them, and convertTo reuses memory of a fitting size, so matrices declared
        // outside the loop would leave 16 entries showing the last frame.
        cv::Mat u16;
        frame.convertTo(u16, CV_16U);
        cv::Mat f32;
        u16.convertTo(f32, CV_32F);
        integers.push_back(u16);
        floats.push_back(f32);
    }
    PSDs expected;
    bool done = false;
    {
        auto generator = test::makeGenerator();
        for (auto const& frame : floats) {
            CPUBuffer packed(columns, rows, PixelType::f32c1, Buffer::Flag::noPadding);
            cv::Mat view(rows, columns, CV_32F, packed.getData(), packed.stride);
            frame.copyTo(view);
            generator->generatePSDs(packed, expected, done);
        }
        ASSERT_TRUE(done);
    }
    struct Case {
        const char* name;
        std::vector<cv::Mat> const& frames;
        bool refilled;
    };
    const Case cases[] = {
        {"u16c1", integers, false},
        {"f32c1, padded rows", floats, false},
        {"u16c1, one refilled buffer", integers, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto generator = test::makeGenerator();
        PSDs psds;
        done = false;
        CPUBuffer refilled = test::bufferOf(c.frames.front());
        for (auto const& frame : c.frames) {
            if (c.refilled) {
                cv::Mat view(rows, columns, frame.type(), refilled.getData(), static_cast<std::size_t>(refilled.stride));
                frame.copyTo(view);
                // The same buffer object arrives 16 times with new pixels: a result remembered per
                // buffer would stack the first frame 16 times.
                generator->generatePSDs(refilled, psds, done);
            } else {
                CPUBuffer input = test::bufferOf(frame);
                if (frame.depth() == CV_32F) {
                    // A packed row takes 27 · 4 = 108 bytes; a greater stride proves that this
                    // case really runs on padded rows.
                    EXPECT_GT(input.stride, columns * 4);
                }
                generator->generatePSDs(input, psds, done);
            }
        }
        ASSERT_TRUE(done);
        // The comparison is bitwise over the whole record, so it also takes in the row and column
        // fields, which this path leaves as they were constructed.
        EXPECT_EQ(std::memcmp(&psds, &expected, sizeof(PSDs)), 0);
    }
}

TEST(PsdEstimation, WhiteNoiseLevelsAndTrendInvariance) {
    const int rows = 120;
    const int columns = 160;
    const float sigmaRnd = 4.0f;
    const float sigmaFpn = 3.0f;
    auto frames = test::noisyFrames(rows, columns, 16, sigmaRnd, sigmaFpn, 19);
    auto generator = test::makeGenerator();
    PSDs plain;
    ASSERT_TRUE(feedEstimation(*generator, frames, plain));
    // Subtracting the mean of 16 frames leaves the random part with variance σ²·(1 − 1/16): 4 ·
    // √(15/16) ≈ 3.87, with a tolerance of 0.2.
    EXPECT_NEAR(plain.sigmaRnd, sigmaRnd * std::sqrt(1.0f - 1.0f / 16), 0.05f * sigmaRnd);
    // The mean of the frames keeps a sixteenth of the random variance on top of the pattern: √(9 +
    // 16/16) ≈ 3.16.
    const float fixedLevel = std::sqrt(sigmaFpn * sigmaFpn + sigmaRnd * sigmaRnd / 16);
    EXPECT_NEAR(plain.sigmaFpn, fixedLevel, 0.05f * fixedLevel);

    // A quadratic space-time ramp is a quadratic trend in every window: it is removed.
    std::vector<cv::Mat> ramped;
    for (int k = 0; k < 16; ++k) {
        cv::Mat frame = frames[k].clone();
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const double y = r / 60.0 - 1;
                const double x = c / 80.0 - 1;
                const double t = k / 8.0 - 1;
                // No term has a degree above 2 in x, y and t together, which keeps the ramp
                // quadratic in any shifted window. At r = c = k = 0 it adds −20 + 15 − 10 + 12 + 8
                // = 5.
                frame.at<float>(r, c) += static_cast<float>(20 * x + 15 * y * y - 10 * x * t + 12 * t * t + 8 * x * y);
            }
        }
        ramped.push_back(frame);
    }
    auto other = test::makeGenerator();
    PSDs withRamp;
    ASSERT_TRUE(feedEstimation(*other, ramped, withRamp));
    EXPECT_NEAR(withRamp.sigmaRnd, plain.sigmaRnd, 1e-3f * plain.sigmaRnd);
    EXPECT_NEAR(withRamp.sigmaFpn, plain.sigmaFpn, 1e-3f * plain.sigmaFpn);
    for (int e = 0; e < 64; ++e) {
        EXPECT_NEAR(withRamp.psdRnd[e], plain.psdRnd[e], 2e-3f * plain.psdRnd[e]) << e;
        EXPECT_NEAR(withRamp.psdFpn[e], plain.psdFpn[e], 2e-3f * plain.psdFpn[e]) << e;
    }
}

TEST(PsdEstimation, FrameCountsSizesAndDegenerateData) {
    // A count of 1: every call estimates, the stack holding one frame and fifteen zero slices.
    {
        auto frames = test::noisyFrames(24, 24, 3, 2.0f, 1.0f, 2);
        auto generator = test::makeGenerator(1);
        for (cv::Mat const& frame : frames) {
            PSDs psds;
            bool done = false;
            generator->generatePSDs(test::bufferOf(frame), psds, done);
            EXPECT_TRUE(done);
            EXPECT_EQ(psds.psdRnd[63], 1.0f);
        }
    }
    // All-zero frames: zero levels and NaN in every PSD entry.
    {
        auto generator = test::makeGenerator(2);
        const std::vector<cv::Mat> zeros(2, cv::Mat(16, 16, CV_32F, cv::Scalar(0)));
        PSDs psds;
        ASSERT_TRUE(feedEstimation(*generator, zeros, psds));
        EXPECT_EQ(psds.sigmaFpn, 0.0f);
        EXPECT_EQ(psds.sigmaRnd, 0.0f);
        for (int e = 0; e < 64; ++e) {
            // The spectrum is a ratio to the level, so a zero level makes it 0/0. isnan is needed
            // because NaN compares unequal even to itself.
            EXPECT_TRUE(std::isnan(psds.psdFpn[e]));
            EXPECT_TRUE(std::isnan(psds.psdRnd[e]));
        }
    }
    // Refused sizes and counts, each before anything changes.
    struct Case {
        const char* name;
        int rows;
        int columns;
        int count;
        int depth;
    };
    const Case refused[] = {
        {"fewer than 8 rows", 7, 30, 16, CV_32F},
        {"under 24 and not square", 20, 30, 16, CV_32F},
        {"a count above 16", 32, 32, 17, CV_32F},
        {"another pixel type", 32, 32, 16, CV_8U},
        {"another size than the stack's", 33, 32, 16, CV_32F},
    };
    auto generator = test::makeGenerator();
    auto first = test::noisyFrames(32, 32, 1, 2.0f, 1.0f, 3);
    PSDs psds;
    bool done = false;
    // One accepted frame gives the stack its 32 × 32 size and its first slice; the size case below
    // and the final count both build on it.
    generator->generatePSDs(test::bufferOf(first[0]), psds, done);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Set outside EXPECT_THROW: the setter takes 17 without complaint, and the count is
        // refused only when a frame arrives.
        generator->setNumPSDFrames(c.count);
        cv::Mat frame(c.rows, c.columns, c.depth, cv::Scalar(1));
        PSDs untouched;
        // A call that got as far as stacking would put 0 here and false in the flag, as the first
        // test shows, so −3 and true reveal any early write.
        untouched.sigmaRnd = -3;
        bool flag = true;
        EXPECT_THROW(generator->generatePSDs(test::bufferOf(frame), untouched, flag), std::invalid_argument);
        EXPECT_EQ(untouched.sigmaRnd, -3.0f);
        EXPECT_TRUE(flag);
    }
    // The stack still collects from its second slice: fifteen more frames complete it.
    generator->setNumPSDFrames(16);
    auto rest = test::noisyFrames(32, 32, 15, 2.0f, 1.0f, 4);
    // 1 + 15 = 16: the last of these calls completes the stack only if the refused frames neither
    // took a slice nor discarded the first one.
    EXPECT_TRUE(feedEstimation(*generator, rest, psds));
}

TEST(PsdEstimation, TheFrameCountIsReadOnEveryCall) {
    auto frames = test::noisyFrames(24, 24, 10, 2.0f, 1.0f, 5);
    auto generator = test::makeGenerator(16);
    PSDs psds;
    bool done = true;
    for (int f = 0; f < 9; ++f) {
        generator->generatePSDs(test::bufferOf(frames[f]), psds, done);
        EXPECT_FALSE(done);
    }
    // Lowered below the frames already stacked: the next frame completes the stack.
    generator->setNumPSDFrames(4);
    // This is the tenth frame against a count of 4. Completion therefore means that the count is
    // reached or passed; a test for equality would keep collecting.
    generator->generatePSDs(test::bufferOf(frames[9]), psds, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(psds.psdRnd[63], 1.0f);
}

TEST(PsdEstimation, AReleasedStackIsMadeAgainByTheNextFrame) {
    auto generator = test::makeGenerator(2);
    auto large = test::noisyFrames(32, 32, 1, 2.0f, 1.0f, 6);
    PSDs psds;
    bool done = true;
    // A half-filled stack of 32 × 32: after the release neither its size nor its one slice may
    // count, or the 24 × 24 frames would be refused or complete one call early.
    generator->generatePSDs(test::bufferOf(large[0]), psds, done);
    EXPECT_FALSE(done);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "free" : "terminate");
        if (round == 0) {
            generator->EstimatePSDs_sigmas_cg_free();
        } else {
            generator->EstimatePSDs_sigmas_cg_terminate();
        }
        // A new stack of the next frame's size, collecting from its first slice.
        auto small = test::noisyFrames(24, 24, 2, 2.0f, 1.0f, 7 + round);
        generator->generatePSDs(test::bufferOf(small[0]), psds, done);
        EXPECT_FALSE(done);
        generator->generatePSDs(test::bufferOf(small[1]), psds, done);
        EXPECT_TRUE(done);
    }
}

TEST(PsdEstimation, TheGeneratedCoreTakesColumnMajorArrays) {
    auto frames = test::noisyFrames(24, 40, 16, 3.0f, 1.0f, 8);
    auto viaBuffers = test::makeGenerator();
    PSDs expected;
    ASSERT_TRUE(feedEstimation(*viaBuffers, frames, expected));

    auto direct = test::makeGenerator();
    PSDs psds;
    bool done = false;
    for (cv::Mat const& frame : frames) {
        // The wrapper works on this vector's memory, so the vector has to outlive the call;
        // destroying the wrapper leaves the floats to the vector.
        std::vector<float> columnMajor = test::columnMajorStack({frame});
        emxArray_real32_T* array = emxCreateWrapper_real32_T(columnMajor.data(), frame.rows, frame.cols);
        direct->EstimatePSDs_sigmas_cg(array, psds.psdFpn, &psds.sigmaFpn, psds.psdRnd, &psds.sigmaRnd, &done);
        emxDestroyArray_real32_T(array);
    }
    EXPECT_TRUE(done);
    // Exact equality: the buffer path has to hand the same column-major floats to the same
    // arithmetic. The frames are not square, so rows and columns exchanged on one path would show.
    EXPECT_EQ(psds.sigmaRnd, expected.sigmaRnd);
    EXPECT_EQ(psds.sigmaFpn, expected.sigmaFpn);
    for (int e = 0; e < 64; ++e) {
        EXPECT_EQ(psds.psdRnd[e], expected.psdRnd[e]);
        EXPECT_EQ(psds.psdFpn[e], expected.psdFpn[e]);
    }
    // A fresh stack after terminate and initialize: a frame of another size starts it again.
    direct->EstimatePSDs_sigmas_cg_terminate();
    direct->EstimatePSDs_sigmas_cg_initialize();
    std::vector<float> square(32 * 32, 1.0f);
    emxArray_real32_T* array = emxCreateWrapper_real32_T(square.data(), 32, 32);
    EXPECT_NO_THROW(
        direct->EstimatePSDs_sigmas_cg(array, psds.psdFpn, &psds.sigmaFpn, psds.psdRnd, &psds.sigmaRnd, &done));

    // No frame, a frame of one dimension (it has no width) and missing outputs are refused.
    const int length = 32 * 32;
    // The same 1024 floats described with a single dimension: length is the whole size array, so
    // reading a second entry as the width would run past it.
    emxArray_real32_T* line = emxCreateWrapperND_real32_T(square.data(), 1, &length);
    struct Case {
        const char* name;
        emxArray_real32_T const* frame;
        float* psdRnd;
        bool* flag;
    };
    const Case refused[] = {{"no frame", nullptr, psds.psdRnd, &done},
                            {"one dimension", line, psds.psdRnd, &done},
                            {"no random PSD", array, nullptr, &done},
                            {"no completion flag", array, psds.psdRnd, nullptr}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(direct->EstimatePSDs_sigmas_cg(c.frame, psds.psdFpn, &psds.sigmaFpn, c.psdRnd, &psds.sigmaRnd,
                                                    c.flag),
                     std::invalid_argument);
    }
    emxDestroyArray_real32_T(line);
    emxDestroyArray_real32_T(array);
}

}  // namespace
}  // namespace quarn::filterChain
