// Row and column stripe suppression: the Haar steps, the filter rules, and the stripes it removes
// from a synthetic sequence.

#include "core/filterchain/cpu/denoise/CPUTemporalRowColumnNoiseSuppressionFilter.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/analysis/GeneratePSD.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/DenoiseScenes.h"
#include "tests/core/filterchain/cpu/SinkRig.h"

namespace quarn::filterChain {
namespace {

using StripeFilterPtr = std::unique_ptr<CPUTemporalRowColumnNoiseSuppressionFilter, FilterRelease>;

struct StripeRig {
    StripeFilterPtr filter;
    FilterPtr sink{BufferSinkFilter::create()};
    StripeRig() {
        FilterPtr made = FilterFactory::instance().create(DeviceType::cpu, "TemporalRowColumnNoiseSuppressionFilter",
                                                          nullptr);
        filter.reset(dynamic_cast<CPUTemporalRowColumnNoiseSuppressionFilter*>(made.release()));
        EXPECT_TRUE(filter);
        filter->getOutputPin()->connect(*dynamic_cast<InputPin*>(sink->getPin("input")));
    }
    static CPUBuffer bufferOf(cv::Mat const& frame, PixelType type) {
        static std::uint64_t nextIndex = 0;
        CPUBuffer buffer(frame.cols, frame.rows, type, {});
        cv::Mat converted;
        frame.convertTo(converted, type == PixelType::u16c1 ? CV_16U : CV_32F);
        for (int y = 0; y < frame.rows; ++y) {
            std::memcpy(buffer.getData(0, y), converted.ptr(y), static_cast<std::size_t>(frame.cols) * converted.elemSize());
        }
        buffer.setFrameIndex(++nextIndex);
        return buffer;
    }
    cv::Mat push(cv::Mat const& frame, PixelType type) { return push(bufferOf(frame, type)); }
    // Pushes this very buffer (its frame id included) and reads what reached the sink.
    cv::Mat push(CPUBuffer const& buffer) {
        PixelType const type = buffer.pixelType;
        EXPECT_TRUE(isSuccess(filter->getInputPin()->receive(buffer)));
        auto const* delivered = dynamic_cast<CPUBuffer const*>(output());
        if (delivered == nullptr || delivered->isEmpty()) {
            ADD_FAILURE() << "no frame reached the sink";
            return {};
        }
        auto const& out = *delivered;
        cv::Mat result(out.height, out.width, CV_32F);
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                result.at<float>(y, x) = type == PixelType::u16c1
                                             ? reinterpret_cast<std::uint16_t const*>(out.getData(0, y))[x]
                                             : reinterpret_cast<float const*>(out.getData(0, y))[x];
            }
        }
        return result;
    }
    Buffer const* output() const { return dynamic_cast<BufferSinkFilter const&>(*sink).getBuffer(); }
};

TEST(RowColumnNoiseSuppression, HaarStepsAndRotationsInvertEachOther) {
    float block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<float>((i * 37) % 23) - 7.0f;
    float original[64];
    std::memcpy(original, block, sizeof block);
    CPUTemporalRowColumnNoiseSuppressionFilter::fdwt1D(block);
    // Column 0 holds x = 0, 14, 5, 19, 10, 1, 15, 6 (minus 7): its average first.
    float mean = 0.0f;
    for (int i = 0; i < 8; ++i) mean += original[i * 8] / 8.0f;
    EXPECT_FLOAT_EQ(block[0], mean);
    EXPECT_FLOAT_EQ(block[4 * 8], (original[0] - original[8]) / 2.0f);
    CPUTemporalRowColumnNoiseSuppressionFilter::ifdwt1D(block);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(block[i], original[i], 1e-5);
    float rotated[64];
    float back[64];
    CPUTemporalRowColumnNoiseSuppressionFilter::rot90(original, rotated);
    EXPECT_EQ(rotated[0 * 8 + 0], original[7 * 8 + 0]);  // R[i][k] = B[7 − k][i]
    CPUTemporalRowColumnNoiseSuppressionFilter::bRot90(rotated, back);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], original[i]);
}

TEST(RowColumnNoiseSuppression, SteadySumsSmallFramesAndTheBuiltInTables) {
    // Every row and every column sums to the same value: a checkerboard on a constant level.
    cv::Mat frame(40, 48, CV_32F);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 48; ++x) frame.at<float>(y, x) = (x + y) % 2 == 0 ? 1800.0f : 1200.0f;
    }
    for (PixelType type : {PixelType::f32c1, PixelType::u16c1}) {
        SCOPED_TRACE(static_cast<int>(type));
        StripeRig rig;
        cv::Mat out;
        for (int i = 0; i < 8; ++i) out = rig.push(frame, type);
        // Eight equal frames: the newest sums equal their filtered history.
        EXPECT_LE(cv::norm(out, frame, cv::NORM_INF), 0.01);
    }
    // Under 8 × 8 both passes are skipped: the frame passes unchanged.
    StripeRig small;
    cv::Mat tiny(7, 7, CV_32F, cv::Scalar(3.0));
    tiny.at<float>(2, 3) = 9.0f;
    EXPECT_EQ(cv::norm(small.push(tiny, PixelType::f32c1), tiny, cv::NORM_INF), 0.0);

    // Built-in tables by size: a 120 × 160 frame uses the 120 × 160 tables.
    test::DenoiseSequence const seq = test::makeDenoiseSequence(120, 160, 3, {}, 8u);
    StripeRig builtIn;
    builtIn.filter->setUseDefaultPSDs(true);
    StripeRig same;
    same.filter->setPSDRow(psdCoreletRow120x160);
    same.filter->setPSDCol(psdCoreletCol120x160);
    StripeRig other;
    other.filter->setPSDRow(psdCoreletRow60x80);
    other.filter->setPSDCol(psdCoreletCol60x80);
    double differenceToOther = 0.0;
    for (auto const& noisy : seq.noisy) {
        cv::Mat const a = builtIn.push(noisy, PixelType::f32c1);
        EXPECT_EQ(cv::norm(a, same.push(noisy, PixelType::f32c1), cv::NORM_INF), 0.0);
        differenceToOther += cv::norm(a, other.push(noisy, PixelType::f32c1), cv::NORM_INF);
    }
    EXPECT_GT(differenceToOther, 0.0);
}

// The spread (standard deviation) of the row means and of the column means of a frame.
std::pair<double, double> stripeSpreads(cv::Mat const& difference) {
    cv::Mat rows;
    cv::Mat columns;
    cv::reduce(difference, rows, 1, cv::REDUCE_AVG, CV_64F);
    cv::reduce(difference, columns, 0, cv::REDUCE_AVG, CV_64F);
    cv::Scalar mean;
    cv::Scalar rowSpread;
    cv::Scalar columnSpread;
    cv::meanStdDev(rows, mean, rowSpread);
    cv::meanStdDev(columns, mean, columnSpread);
    return {rowSpread[0], columnSpread[0]};
}

// Learning the spectra: with "noFramesToCollect" 8 the first seven frames pass unchanged and
// the eighth completes the generation; the filter then holds the generator's row and column
// spectra and scale, turns "generatePSDs" off, and filters as a filter given those values does,
// unlike one on the default tables.
TEST(RowColumnNoiseSuppression, LearnsItsSpectraFromTheFramesItCollects) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(64, 48, 12, test::DenoiseNoise{}, 33u);
    auto bufferOfFrame = [](cv::Mat const& frame) {
        CPUBuffer buffer(frame.cols, frame.rows, PixelType::u16c1, {});
        cv::Mat view(frame.rows, frame.cols, CV_16U, buffer.getData(), static_cast<std::size_t>(buffer.stride));
        frame.convertTo(view, CV_16U);
        return buffer;
    };
    GeneratePSD reference;
    reference.setNumPSDFrames(8);
    PSDs expected;
    bool done = false;
    for (int i = 0; i < 8; ++i) reference.generatePSDsWithRowCol(bufferOfFrame(seq.noisy[static_cast<std::size_t>(i)]), expected, done);
    ASSERT_TRUE(done);

    StripeRig learning;
    learning.filter->setGeneratePSDs(true);
    EXPECT_EQ(learning.filter->getNoFramesToCollectForPSDGeneration(), 8);
    for (int i = 0; i < 7; ++i) {
        cv::Mat const& frame = seq.noisy[static_cast<std::size_t>(i)];
        EXPECT_EQ(cv::norm(learning.push(frame, PixelType::u16c1), frame, cv::NORM_INF), 0.0) << "frame " << i;
        EXPECT_TRUE(learning.filter->getGeneratePSDs());
    }
    cv::Mat learnedOut = learning.push(seq.noisy[7], PixelType::u16c1);
    EXPECT_FALSE(learning.filter->getGeneratePSDs());
    EXPECT_FALSE(learning.filter->getUseDefaultPSDs());
    EXPECT_EQ(std::memcmp(learning.filter->getPSDRow().data(), expected.psdRow, sizeof expected.psdRow), 0);
    EXPECT_EQ(std::memcmp(learning.filter->getPSDCol().data(), expected.psdCol, sizeof expected.psdCol), 0);
    EXPECT_EQ(learning.filter->getPSDScaleFactor(), expected.sigmaCol);

    StripeRig given;
    given.filter->setPSDScaleFactor(expected.sigmaCol);
    given.filter->setPSDRow({expected.psdRow, 64});
    given.filter->setPSDCol({expected.psdCol, 64});
    StripeRig defaults;
    cv::Mat givenOut = given.push(seq.noisy[7], PixelType::u16c1);
    cv::Mat defaultOut = defaults.push(seq.noisy[7], PixelType::u16c1);
    for (std::size_t i = 8; i < seq.noisy.size(); ++i) {
        learnedOut = learning.push(seq.noisy[i], PixelType::u16c1);
        givenOut = given.push(seq.noisy[i], PixelType::u16c1);
        defaultOut = defaults.push(seq.noisy[i], PixelType::u16c1);
    }
    EXPECT_EQ(cv::norm(learnedOut, givenOut, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(learnedOut, defaultOut, cv::NORM_INF), 0.0);

    // A change of frame size in the middle of a collection starts it over at the new size.
    learning.filter->setGeneratePSDs(true);
    for (int i = 0; i < 3; ++i) learning.push(seq.noisy[0], PixelType::u16c1);
    for (int i = 0; i < 8; ++i) {
        cv::Mat turned;
        cv::transpose(seq.noisy[static_cast<std::size_t>(i)], turned);
        EXPECT_EQ(learning.push(turned, PixelType::u16c1).cols, 48) << "frame " << i;
    }
    EXPECT_FALSE(learning.filter->getGeneratePSDs());
}

// A frame pushed again while the spectra are collected passed unchanged the first time: it
// comes back unchanged again. The frame that completes them is filtered with them, and pushed
// again it gets that result, not the frame as it came.
TEST(RowColumnNoiseSuppression, AFramePushedAgainWhileSpectraAreCollectedGetsTheFrameBack) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(64, 48, 8, test::DenoiseNoise{}, 47u);
    StripeRig rig;
    rig.filter->setGeneratePSDs(true);
    CPUBuffer const first = StripeRig::bufferOf(seq.noisy[0], PixelType::u16c1);
    for (int push = 0; push < 2; ++push) {
        SCOPED_TRACE(push);
        cv::Mat const out = rig.push(first);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(cv::norm(out, seq.noisy[0], cv::NORM_INF), 0.0);
        EXPECT_EQ(rig.output()->getFrameIndex(), first.getFrameIndex());
    }
    for (std::size_t i = 1; i < 7; ++i) rig.push(seq.noisy[i], PixelType::u16c1);
    CPUBuffer const last = StripeRig::bufferOf(seq.noisy[7], PixelType::u16c1);
    cv::Mat const filtered = rig.push(last);
    ASSERT_FALSE(rig.filter->getGeneratePSDs());
    ASSERT_FALSE(filtered.empty());
    EXPECT_GT(cv::norm(filtered, seq.noisy[7], cv::NORM_INF), 0.0);
    cv::Mat const again = rig.push(last);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(cv::norm(again, filtered, cv::NORM_INF), 0.0);
    EXPECT_EQ(rig.output()->getFrameIndex(), last.getFrameIndex());
}

// In place, a frame pushed again while the spectra are collected is the input buffer itself,
// and it goes out inline like every other unchanged frame.
TEST(RowColumnNoiseSuppression, InPlaceAFramePushedAgainWhileSpectraAreCollectedGoesOutInline) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(64, 48, 1, test::DenoiseNoise{}, 47u);
    StripeRig rig;
    rig.filter->setInline(true);
    rig.sink->setInline(true);
    rig.filter->setGeneratePSDs(true);
    auto& sink = dynamic_cast<BufferSinkFilter&>(*rig.sink);
    CPUBuffer frame = StripeRig::bufferOf(seq.noisy[0], PixelType::u16c1);
    ASSERT_TRUE(isSuccess(rig.filter->getInputPin()->receiveInline(frame)));
    EXPECT_EQ(sink.getInlineBuffer(), nullptr);  // the collecting frame is passed on, not in place
    sink.setDirty(true);
    ASSERT_TRUE(isSuccess(rig.filter->getInputPin()->receiveInline(frame)));
    EXPECT_EQ(sink.getInlineBuffer(), &frame);
    EXPECT_TRUE(rig.filter->getGeneratePSDs());
}

TEST(RowColumnNoiseSuppression, ARefusedLearningStepKeepsTheFlagAndLearnsNothing) {
    StripeRig rig;
    bool ready = false;
    for (std::uint64_t i = 0; i < 8; ++i) {
        rig.filter->generatePSDs(test::rawBufferOf(test::randomMat(16, 16, CV_32F, i), PixelType::f32c1), ready);
    }
    ASSERT_TRUE(ready);

    // A frame count the estimator refuses fails every later step at that size, rather than
    // learning from some other count; a refused step leaves the caller's flag alone.
    rig.filter->setNoFramesToCollectForPSDGeneration(0);
    for (std::uint64_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ready = true;
        EXPECT_THROW(
            rig.filter->generatePSDs(test::rawBufferOf(test::randomMat(16, 16, CV_32F, 100 + i), PixelType::f32c1),
                                     ready),
            std::invalid_argument);
        EXPECT_TRUE(ready);
    }
    ready = true;
    EXPECT_THROW(rig.filter->generatePSDs(test::rawBufferOf(test::randomMat(16, 16, CV_8U, 1), PixelType::u8c1), ready),
                 std::invalid_argument);
    EXPECT_TRUE(ready);
}

TEST(RowColumnNoiseSuppression, RemovesMostOfTheStripesAfterEightFrames) {
    // A steady, smooth scene with random noise (σ 20) and row and column offsets (σ 8): after eight
    // frames of history the spread of the row and column means of the error is at most half.
    // What stays is the stripes' average over the eight-line windows, which no threshold touches.
    cv::RNG rng(5);
    cv::Mat rowOffsets(160, 1, CV_32F);
    cv::Mat columnOffsets(1, 120, CV_32F);
    rng.fill(rowOffsets, cv::RNG::NORMAL, 0.0, 8.0);
    rng.fill(columnOffsets, cv::RNG::NORMAL, 0.0, 8.0);
    cv::Mat const stripes = cv::repeat(rowOffsets, 1, 120) + cv::repeat(columnOffsets, 160, 1);
    cv::Mat clean(160, 120, CV_32F);
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 120; ++x) clean.at<float>(y, x) = 8000.0f + 0.6f * static_cast<float>(x) + 0.3f * static_cast<float>(y);
    }
    StripeRig steady;
    steady.filter->setUseDefaultPSDs(true);
    cv::Mat noisy;
    cv::Mat out;
    for (int i = 0; i < 9; ++i) {
        cv::Mat random(160, 120, CV_32F);
        rng.fill(random, cv::RNG::NORMAL, 0.0, 20.0);
        noisy = clean + stripes + random;
        out = steady.push(noisy, PixelType::f32c1);
    }
    auto const before = stripeSpreads(noisy - clean);
    auto const after = stripeSpreads(out - clean);
    std::printf("steady scene: row spread %.2f -> %.2f, column spread %.2f -> %.2f\n", before.first, after.first,
                before.second, after.second);
    EXPECT_LE(after.first, 0.5 * before.first);
    EXPECT_LE(after.second, 0.5 * before.second);

    // The moving scene with edges: where the scene's own sums change strongly, coefficients pass
    // the thresholds and keep the stripes in them.
    test::DenoiseNoise noise;
    noise.fixedPattern = 0.0;
    test::DenoiseSequence const seq = test::makeDenoiseSequence(120, 160, 9, noise, 21u);
    StripeRig moving;
    moving.filter->setUseDefaultPSDs(true);
    for (int i = 0; i < 9; ++i) out = moving.push(seq.noisy[static_cast<std::size_t>(i)], PixelType::u16c1);
    auto const movingBefore = stripeSpreads(seq.noisy[8] - seq.clean[8]);
    auto const movingAfter = stripeSpreads(out - seq.clean[8]);
    std::printf("moving scene: row spread %.2f -> %.2f, column spread %.2f -> %.2f\n", movingBefore.first,
                movingAfter.first, movingBefore.second, movingAfter.second);
    EXPECT_LT(movingAfter.first, movingBefore.first);
    EXPECT_LT(movingAfter.second, movingBefore.second);
}

TEST(RowColumnNoiseSuppression, RefusesPixelTypesOtherThanU16AndF32) {
    // Every other type answers "Invalid input" and delivers nothing, copying or in place.
    struct Case {
        char const* name;
        PixelType type;
    };
    Case const cases[] = {{"u16c2", PixelType::u16c2}, {"u8c1", PixelType::u8c1},   {"u8c3", PixelType::u8c3},
                          {"u8c4", PixelType::u8c4},   {"f32c2", PixelType::f32c2}, {"s16c1", PixelType::s16c1},
                          {"s32c1", PixelType::s32c1}, {"f16c1", PixelType::f16c1}, {"f32c4", PixelType::f32c4}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "in place" : "into the output");
            test::SinkRig<CPUTemporalRowColumnNoiseSuppressionFilter> rig("TemporalRowColumnNoiseSuppressionFilter");
            ASSERT_TRUE(rig.filter);
            CPUBuffer frame =
                test::rawBufferOf(test::randomMat(10, 12, Buffer::getOCVTypeFromBuffer(c.type), 3), c.type);
            CPUBuffer const* out = inPlace ? rig.runInPlace(frame) : rig.run(frame);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        }
    }
}

// A type the input pin no longer takes is refused, whether the frame would be filtered or
// collected for the spectra.
TEST(RowColumnNoiseSuppression, APinNarrowedToOneTypeRefusesTheOther) {
    for (bool const collecting : {false, true}) {
        SCOPED_TRACE(collecting ? "collecting spectra" : "filtering");
        test::SinkRig<CPUTemporalRowColumnNoiseSuppressionFilter> rig("TemporalRowColumnNoiseSuppressionFilter");
        ASSERT_TRUE(rig.filter);
        rig.filter->setGeneratePSDs(collecting);
        rig.filter->getInputPin()->setPixelTypes(PixelType::u16c1);
        CPUBuffer const floats = test::rawBufferOf(test::randomMat(16, 16, CV_32F, 6), PixelType::f32c1);
        EXPECT_EQ(rig.run(floats), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        CPUBuffer const counts = test::rawBufferOf(test::randomMat(16, 16, CV_16U, 7), PixelType::u16c1);
        (void)rig.run(counts);
        EXPECT_TRUE(isSuccess(rig.last));
    }
}

TEST(RowColumnNoiseSuppression, AFloatCopyThatCannotBeMadeFailsTheRun) {
    // A float frame of more than 2 GiB (one row of 23,200 floats seen 23,200 times) cannot be
    // copied into the output: the run answers errc 24 and delivers nothing.
    constexpr int side = 23200;
    std::vector<float> row(side, 100.0f);
    CPUBuffer frame(reinterpret_cast<std::uint8_t*>(row.data()), 0, side, side, PixelType::f32c1);
    frame.setFrameIndex(1);
    test::SinkRig<CPUTemporalRowColumnNoiseSuppressionFilter> rig("TemporalRowColumnNoiseSuppressionFilter");
    ASSERT_TRUE(rig.filter);
    EXPECT_EQ(rig.run(frame), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::cpuBufferCreationFailed));
}

TEST(RowColumnNoiseSuppression, RowAndColumnSumsHonourTheStride) {
    // Three rows of four floats, rows 24 bytes apart (two padding floats each).
    float const data[] = {1, 2, 3, 4, -9, -9, 10, 20, 30, 40, -9, -9, 0.5f, 0.25f, 0, 0, -9, -9};
    float rows[3] = {-1, -1, -1};
    float columns[4] = {-1, -1, -1, -1};
    CPUTemporalRowColumnNoiseSuppressionFilter::rowSum(data, 24, 4, 3, rows);
    CPUTemporalRowColumnNoiseSuppressionFilter::colSum(data, 24, 4, 3, columns);
    EXPECT_EQ(std::vector<float>(rows, rows + 3), (std::vector<float>{10.0f, 100.0f, 0.75f}));
    EXPECT_EQ(std::vector<float>(columns, columns + 4), (std::vector<float>{11.5f, 22.25f, 33.0f, 44.0f}));
    // An empty extent gives zero sums.
    CPUTemporalRowColumnNoiseSuppressionFilter::colSum(data, 24, 4, 0, columns);
    EXPECT_EQ(std::vector<float>(columns, columns + 4), (std::vector<float>(4, 0.0f)));
    CPUTemporalRowColumnNoiseSuppressionFilter::rowSum(data, 24, 0, 3, rows);
    EXPECT_EQ(std::vector<float>(rows, rows + 3), (std::vector<float>(3, 0.0f)));
}

TEST(RowColumnNoiseSuppression, DirectCallsSizeTheirArraysForEachFrameFirst) {
    // Called directly, without the update's allocation, on a new filter and then on other sizes:
    // the sum arrays follow each frame, so nothing is written past them (ASan) and, with zero
    // thresholds keeping every coefficient, the frame comes back as it went in.
    StripeRig rig;
    float const zero[64] = {};
    std::uint64_t seed = 5;
    for (cv::Size const size : {cv::Size(16, 12), cv::Size(24, 20), cv::Size(9, 30)}) {
        SCOPED_TRACE(::testing::Message() << size);
        cv::Mat const original = test::randomMat(size.height, size.width, CV_32F, ++seed);
        cv::Mat frame = original.clone();
        rig.filter->rowColFilter(frame.ptr<float>(), static_cast<int>(frame.step), size.width, size.height, zero, zero);
        EXPECT_LE(cv::norm(frame, original, cv::NORM_INF), 1e-2);
        // The row half alone, on a frame taller again.
        cv::Mat const taller = test::randomMat(size.height + 5, size.width, CV_32F, ++seed);
        cv::Mat rows = taller.clone();
        rig.filter->temporalRowNoiseReduction(rows.ptr<float>(), static_cast<int>(rows.step), rows.cols, rows.rows, zero);
        EXPECT_LE(cv::norm(rows, taller, cv::NORM_INF), 1e-2);
    }
}

}  // namespace
}  // namespace quarn::filterChain
