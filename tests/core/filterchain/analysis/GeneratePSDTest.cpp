// The generator's row/column path: the cycle of collected frames, the frame preparation
// (transposition, conversion, packing), the refusals, and independent generators.
#include "core/filterchain/analysis/GeneratePSD.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/core/filterchain/analysis/PsdTestSupport.h"

namespace quarn::filterChain {
namespace {

bool samePsds(PSDs const& a, PSDs const& b) { return std::memcmp(&a, &b, sizeof(PSDs)) == 0; }

// Feeds the frames through generatePSDsWithRowCol; the record and flag of the last call.
bool feedRowColumn(GeneratePSD& generator, std::vector<cv::Mat> const& frames, PSDs& psds) {
    bool done = false;
    for (cv::Mat const& frame : frames) generator.generatePSDsWithRowCol(test::bufferOf(frame), psds, done);
    return done;
}

// The direct computation over the same frames, for comparison.
PSDs directSpectra(std::vector<cv::Mat> const& frames) {
    auto generator = test::makeGenerator();
    std::vector<float> stack = test::columnMajorStack(frames);
    PSDs psds;
    generator->generatePSDs(stack.data(), static_cast<unsigned short>(frames[0].rows),
                            static_cast<unsigned short>(frames[0].cols), static_cast<unsigned short>(frames.size()),
                            psds.psdFpn, psds.sigmaFpn, psds.psdRnd, psds.sigmaRnd, psds.psdRow, psds.sigmaRow,
                            psds.psdCol, psds.sigmaCol);
    return psds;
}

TEST(GeneratePSD, CollectsACycleThenComputesAllEightFields) {
    auto frames = test::noisyFrames(30, 26, 17, 3.0f, 2.0f, 1);
    auto generator = test::makeGenerator();
    EXPECT_EQ(generator->getNumPSDFrames(), 16);
    PSDs psds;
    psds.sigmaCol = -1;
    const PSDs untouched = psds;
    for (int call = 1; call <= 17; ++call) {
        SCOPED_TRACE(call);
        bool done = true;
        generator->generatePSDsWithRowCol(test::bufferOf(frames[call - 1]), psds, done);
        EXPECT_EQ(done, call == 16);
        if (call < 16) {
            EXPECT_TRUE(samePsds(psds, untouched));
        }
    }
    const PSDs expected = directSpectra(std::vector<cv::Mat>(frames.begin(), frames.begin() + 16));
    EXPECT_TRUE(samePsds(psds, expected));
    EXPECT_EQ(generator->getNumPSDFrames(), 16);
}

TEST(GeneratePSD, LifecycleTable) {
    struct Case {
        const char* name;
        int rows;
        int columns;
        int depth;         // of the frames fed
        bool paddedInput;  // rows of the input buffer padded
    };
    // f32 and u16 frames of integer values give equal results; odd sizes make the transposed
    // rows padded, so the frames are packed before they are stored.
    const Case cases[] = {
        {"f32c1", 24, 20, CV_32F, false},
        {"u16c1", 24, 20, CV_16U, false},
        {"f32c1, padded transposed rows", 21, 19, CV_32F, true},
        {"u16c1, padded input and transposed rows", 23, 17, CV_16U, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Mat> frames;
        cv::RNG rng(77);
        for (int k = 0; k < 8; ++k) {
            cv::Mat values(c.rows, c.columns, CV_32F);
            rng.fill(values, cv::RNG::UNIFORM, 900, 1100);
            cv::Mat integers;
            values.convertTo(integers, CV_16U);
            frames.push_back(integers);
        }
        std::vector<cv::Mat> asFloat;
        for (auto const& frame : frames) {
            cv::Mat f;
            frame.convertTo(f, CV_32F);
            asFloat.push_back(f);
        }
        auto generator = test::makeGenerator(8);
        PSDs psds;
        bool done = false;
        for (auto const& frame : (c.depth == CV_16U ? frames : asFloat)) {
            CPUBuffer input = test::bufferOf(frame);
            if (c.paddedInput) {
                EXPECT_GT(input.stride, input.width * input.getBytesPerPixel());
            }
            generator->generatePSDsWithRowCol(input, psds, done);
        }
        EXPECT_TRUE(done);
        EXPECT_TRUE(samePsds(psds, directSpectra(asFloat)));
    }
}

TEST(GeneratePSD, FrameCountRulesAndRefusals) {
    auto frames = test::noisyFrames(16, 16, 12, 3.0f, 2.0f, 4);
    auto generator = test::makeGenerator(1);
    PSDs psds;
    bool done = false;
    // A count of 1: every call completes a cycle.
    for (int k = 0; k < 3; ++k) {
        generator->generatePSDsWithRowCol(test::bufferOf(frames[k]), psds, done);
        EXPECT_TRUE(done);
    }
    for (int count : {0, -4, 65536}) EXPECT_THROW(generator->setNumPSDFrames(count), std::invalid_argument);
    EXPECT_EQ(generator->getNumPSDFrames(), 1);

    // A lowered count applies from the next call: the cycle started at 3 completes at 2.
    generator->setNumPSDFrames(3);
    generator->generatePSDsWithRowCol(test::bufferOf(frames[3]), psds, done);
    EXPECT_FALSE(done);
    generator->setNumPSDFrames(2);
    generator->generatePSDsWithRowCol(test::bufferOf(frames[4]), psds, done);
    EXPECT_TRUE(done);
    generator->setNumPSDFrames(3);
    generator->generatePSDsWithRowCol(test::bufferOf(frames[5]), psds, done);
    EXPECT_FALSE(done);

    // Refused frames change nothing: the cycle still completes on its third frame.
    struct Case {
        const char* name;
        cv::Mat frame;
    };
    const Case refused[] = {
        {"u8c1", cv::Mat(16, 16, CV_8U, cv::Scalar(1))},
        {"fewer than 8 rows", cv::Mat(7, 16, CV_32F, cv::Scalar(1))},
        {"another size than the cycle's", cv::Mat(16, 18, CV_32F, cv::Scalar(1))},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        bool flag = true;
        PSDs untouched;
        untouched.sigmaRnd = 5;
        EXPECT_THROW(generator->generatePSDsWithRowCol(test::bufferOf(c.frame), untouched, flag), std::invalid_argument);
        EXPECT_TRUE(flag);
        EXPECT_EQ(untouched.sigmaRnd, 5.0f);
    }
    generator->generatePSDsWithRowCol(test::bufferOf(frames[6]), psds, done);
    EXPECT_FALSE(done);
    generator->generatePSDsWithRowCol(test::bufferOf(frames[7]), psds, done);
    EXPECT_TRUE(done);

    // Between cycles the histories keep the size they were made for.
    bool flag = false;
    EXPECT_THROW(generator->generatePSDsWithRowCol(test::bufferOf(cv::Mat(16, 18, CV_32F, cv::Scalar(1))), psds, flag),
                 std::invalid_argument);
    try {
        generator->generatePSDsWithRowCol(test::bufferOf(cv::Mat(16, 16, CV_8U, cv::Scalar(1))), psds, flag);
        ADD_FAILURE() << "a u8c1 frame was accepted";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "Input buffer must be either PixelType::u16c1 or PixelType::f32c1");
    }

    // The sides reach the computation as 16-bit counts: 65,544 columns would be computed as 8.
    auto fresh = test::makeGenerator(1);
    flag = false;
    EXPECT_THROW(fresh->generatePSDsWithRowCol(test::bufferOf(cv::Mat(8, 65544, CV_32F, cv::Scalar(1))), psds, flag),
                 std::invalid_argument);
    EXPECT_FALSE(flag);
}

TEST(GeneratePSD, GeneratorsKeepTheirOwnStateAndRunOnTwoThreads) {
    auto first = test::noisyFrames(24, 32, 16, 3.0f, 2.0f, 40);
    auto second = test::noisyFrames(24, 32, 16, 5.0f, 1.0f, 41);
    const std::vector<cv::Mat> cycleA(first.begin(), first.begin() + 8);
    const std::vector<cv::Mat> cycleB(first.begin() + 8, first.end());

    // Serial reference: one generator, two cycles.
    PSDs reference1;
    PSDs reference2;
    {
        auto generator = test::makeGenerator(8);
        ASSERT_TRUE(feedRowColumn(*generator, cycleA, reference1));
        ASSERT_TRUE(feedRowColumn(*generator, cycleB, reference2));
    }
    // Another generator made and used between the two cycles changes nothing of the first.
    {
        auto generator = test::makeGenerator(8);
        PSDs psds;
        ASSERT_TRUE(feedRowColumn(*generator, cycleA, psds));
        auto intruder = test::makeGenerator(16);
        PSDs other;
        ASSERT_TRUE(feedRowColumn(*intruder, second, other));
        ASSERT_TRUE(feedRowColumn(*generator, cycleB, psds));
        EXPECT_TRUE(samePsds(psds, reference2));
    }
    // Two generators on two threads give the serial results.
    PSDs serialSecond;
    {
        auto generator = test::makeGenerator(16);
        ASSERT_TRUE(feedRowColumn(*generator, second, serialSecond));
    }
    auto generatorA = test::makeGenerator(8);
    auto generatorB = test::makeGenerator(16);
    PSDs threadA1;
    PSDs threadA2;
    PSDs threadB;
    std::thread a([&] {
        feedRowColumn(*generatorA, cycleA, threadA1);
        feedRowColumn(*generatorA, cycleB, threadA2);
    });
    std::thread b([&] { feedRowColumn(*generatorB, second, threadB); });
    a.join();
    b.join();
    EXPECT_TRUE(samePsds(threadA1, reference1));
    EXPECT_TRUE(samePsds(threadA2, reference2));
    EXPECT_TRUE(samePsds(threadB, serialSecond));
}

}  // namespace
}  // namespace quarn::filterChain
