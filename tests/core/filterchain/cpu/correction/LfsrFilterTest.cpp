// The shading removal filter: its subtraction, the blend of its background task, frames that
// arrive while the task runs, size changes, and the removal of a smooth shading.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/correction/CPUDemixingFilter.h"
#include "core/filterchain/cpu/correction/CPULfsrFilter.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"

namespace quarn::filterChain {

// The filter's background task, estimate and row subtraction, kept private for tests.
struct LfsrFilterAccess {
    static bool isTaskRunning(CPULfsrFilter const& filter) { return filter.isTaskRunning(); }
    // The background task changes the estimate, so the tests call this before they read it or
    // expect a later frame to be corrected with it.
    static void waitForTask(CPULfsrFilter& filter) { filter.waitForTask(); }
    static CPUBuffer estimate(CPULfsrFilter const& filter) { return filter.estimate(); }
    // T is the pixel type, used here with std::uint16_t and float; the estimate is float for both.
    template <typename T>
    static void subtractRow(T const* in, float const* estimate, T* out, int width) {
        CPULfsrFilter::subtractRow(in, estimate, out, width);
    }
};
namespace {

using test::bufferOf;
using test::matOf;

// Drives the filter through a connector that creates it by name, unlike the SinkRig used by the
// refusal tests. The connector owns the state between frames, so a test that needs a zero estimate
// starts with a new rig.
struct LfsrRig {
    LfsrRig() : connector("CPULfsrFilter") {}
    // Relies on the connector's name resolving to a CPULfsrFilter, since the cast is dereferenced
    // directly.
    CPULfsrFilter& filter() { return *dynamic_cast<CPULfsrFilter*>(connector.getFilter()); }
    CPUBuffer const* run(CPUBuffer const& frame) {
        // The cast gives null both when the update returns nothing and when it returns another
        // kind of buffer, so callers assert on the result before they use it.
        return dynamic_cast<CPUBuffer const*>(connector.updateIntoInlined(frame));
    }
    FilterBufferSinkConnector connector;
};

// A scene of flat areas and sharp edges.
cv::Mat lfsrScene(int rows, int cols) {
    // All positions scale with the size, so the same scene serves both frame sizes. At 120 x 160
    // the 2600 rectangle starts at (20, 20) and measures 40 x 40, the 1500 one starts at (80, 60)
    // and measures 53 x 30, and the disc of 3000 has radius 12 around (120, 30).
    cv::Mat scene(rows, cols, CV_32F, cv::Scalar(2000.0f));
    cv::rectangle(scene, cv::Rect(cols / 8, rows / 6, cols / 4, rows / 3), cv::Scalar(2600.0f), cv::FILLED);
    cv::rectangle(scene, cv::Rect(cols / 2, rows / 2, cols / 3, rows / 4), cv::Scalar(1500.0f), cv::FILLED);
    cv::circle(scene, cv::Point(cols * 3 / 4, rows / 4), rows / 10, cv::Scalar(3000.0f), cv::FILLED);
    return scene;
}

TEST(LfsrFilter, SubtractionRoundsHalfAwayAndClamps) {
    struct Case {
        std::uint16_t pixel;
        float estimate;
        std::uint16_t expected;
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The halves tell the rounding modes apart: 10 + 2.5 = 12.5 must give 13, where rounding half
    // to even would give 12. 100 - 100.5 is below zero and clamps to 0, 5 + 1e9 clamps to 65535,
    // and a NaN estimate gives 0.
    Case const cases[] = {{100, 100.5f, 0},    {65535, -3.0f, 65535}, {10, 2.5f, 8}, {10, -2.5f, 13},  {0, 0.0f, 0},
                          {7, 0.49999997f, 7}, {1000, 0.5f, 1000},    {5, 1e9f, 0},  {5, -1e9f, 65535}, {5, nan, 0}};
    // Rows of 10 and 4 pixels: the four-pixel steps and the tail (a NaN estimate in the tail).
    std::uint16_t in[10];
    float estimate[10];
    std::uint16_t out[10];
    for (int i = 0; i < 10; ++i) {
        in[i] = cases[i].pixel;
        estimate[i] = cases[i].estimate;
    }
    LfsrFilterAccess::subtractRow(in, estimate, out, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], cases[i].expected) << cases[i].pixel << " - " << cases[i].estimate;
    LfsrFilterAccess::subtractRow(in, estimate, out, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], cases[i].expected) << i;

    // Float pixels are neither rounded nor clamped: 5 - 7.5 stays at -2.5. All the values are
    // exact in binary, so the comparison can be exact too.
    float const pixel[2] = {5.0f, 100.0f};
    float const shade[2] = {7.5f, 0.25f};
    float result[2];
    LfsrFilterAccess::subtractRow(pixel, shade, result, 2);
    EXPECT_EQ(result[0], -2.5f);
    EXPECT_EQ(result[1], 99.75f);
}

TEST(LfsrFilter, RefusesPixelTypesOtherThanU16AndF32) {
    // A u8 frame read as floats would run past its rows; two channels would be read as one.
    struct Case {
        char const* name;
        PixelType type;
    };
    // Some of these match an accepted type in size: s32c1 has four bytes like f32c1, and s16c1 and
    // f16c1 have two like u16c1. A check of the pixel size alone would let them through.
    Case const cases[] = {{"u8c1", PixelType::u8c1},   {"f32c2", PixelType::f32c2}, {"u16c2", PixelType::u16c2},
                          {"s32c1", PixelType::s32c1}, {"u8c3", PixelType::u8c3},   {"u8c4", PixelType::u8c4},
                          {"s16c1", PixelType::s16c1}, {"f16c1", PixelType::f16c1}, {"f32c4", PixelType::f32c4}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The in-place and the separate-output path are each tried with a new rig, so rig.last
        // belongs to the run just made.
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "in place" : "into the output");
            test::SinkRig<CPULfsrFilter> rig("LfsrFilter");
            ASSERT_TRUE(rig.filter);
            CPUBuffer frame =
                test::rawBufferOf(test::randomMat(6, 5, Buffer::getOCVTypeFromBuffer(c.type), 3), c.type);
            CPUBuffer const* out = inPlace ? rig.runInPlace(frame) : rig.run(frame);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        }
    }
}

TEST(LfsrFilter, SubtractRefusesAnOutputNotShapedLikeTheFrame) {
    // The rows are written as the frame's type and width: any other output is refused whole,
    // before a byte of it is written.
    CPUBuffer const floats = test::rawBufferOf(test::randomMat(3, 4, CV_32F, 6), PixelType::f32c1);
    CPUBuffer const counts = test::rawBufferOf(test::randomMat(3, 8, CV_16U, 7), PixelType::u16c1);
    struct Case {
        char const* name;
        CPUBuffer const* input;
        cv::Mat output;
        PixelType outputType;
    };
    // In the first two cases the rows take the same number of bytes as the frame's: four floats
    // and eight 16-bit pixels are both 16 bytes. Only a check of the pixel type can refuse them;
    // the other cases keep the type and differ in shape.
    Case const cases[] = {
        {"u16 output for a float frame", &floats, cv::Mat(3, 8, CV_16U, cv::Scalar(9)), PixelType::u16c1},
        {"float output for a u16 frame", &counts, cv::Mat(3, 4, CV_32F, cv::Scalar(9)), PixelType::f32c1},
        {"more rows", &counts, cv::Mat(6, 8, CV_16U, cv::Scalar(9)), PixelType::u16c1},
        {"fewer rows", &floats, cv::Mat(2, 4, CV_32F, cv::Scalar(9)), PixelType::f32c1},
        {"narrower", &counts, cv::Mat(3, 2, CV_16U, cv::Scalar(9)), PixelType::u16c1},
        {"empty", &floats, cv::Mat(), PixelType::f32c1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::SinkRig<CPULfsrFilter> rig("LfsrFilter");
        ASSERT_TRUE(rig.filter);
        CPUBuffer output = c.output.empty() ? CPUBuffer() : test::rawBufferOf(c.output, c.outputType);
        EXPECT_THROW(rig.filter->subtract(*c.input, output), std::invalid_argument);
        // The fill value of 9 must still be there after the exception. The empty case has no
        // pixels to compare.
        if (!c.output.empty()) EXPECT_EQ(cv::norm(matOf(output), c.output, cv::NORM_INF), 0.0);
    }
    // In place a frame of another type is refused as well (a u8 frame read as floats).
    test::SinkRig<CPULfsrFilter> rig("LfsrFilter");
    ASSERT_TRUE(rig.filter);
    cv::Mat const bytes = test::randomMat(3, 4, CV_8U, 8);
    CPUBuffer frame = test::rawBufferOf(bytes, PixelType::u8c1);
    // With one argument the frame is both input and output, so a shape comparison between the two
    // could never fail; the type itself has to be checked.
    EXPECT_THROW(rig.filter->subtract(frame), std::invalid_argument);
    EXPECT_EQ(cv::norm(matOf(frame), bytes, cv::NORM_INF), 0.0);
    // A matching output is written.
    CPUBuffer output = test::rawBufferOf(cv::Mat(3, 4, CV_32F, cv::Scalar(9)), PixelType::f32c1);
    // This filter has processed no frame yet, so there is no shading to take off and the output
    // must equal the input, with every 9 replaced.
    rig.filter->subtract(floats, output);
    EXPECT_EQ(cv::norm(matOf(output), matOf(floats), cv::NORM_INF), 0.0);
}

TEST(LfsrFilter, APinNarrowedToOneTypeRefusesTheOther) {
    test::SinkRig<CPULfsrFilter> rig("LfsrFilter");
    ASSERT_TRUE(rig.filter);
    // Narrows the pin to less than the filter itself can process: f32c1 is refused here only
    // because of this line.
    rig.filter->getInputPin()->setPixelTypes(PixelType::u16c1);
    CPUBuffer const floats = test::rawBufferOf(test::randomMat(6, 5, CV_32F, 4), PixelType::f32c1);
    EXPECT_EQ(rig.run(floats), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    CPUBuffer const counts = test::rawBufferOf(test::randomMat(6, 5, CV_16U, 5), PixelType::u16c1);
    // The same rig is used on purpose: a refused frame must not keep the next valid one from being
    // processed, and its error must be replaced by success.
    EXPECT_NE(rig.run(counts), nullptr);
    EXPECT_TRUE(isSuccess(rig.last));
}

TEST(LfsrFilter, DampeningBlendsTheTasksEstimate) {
    cv::Mat scene = lfsrScene(120, 160);
    // What the task computes: a fresh demixing filter's estimate of the frame.
    FilterBufferSinkConnector demixing("CPUDemixingFilter");
    // Must equal the setNumIterations value in the loop below, or the two estimates would differ
    // for a reason that has nothing to do with the blend.
    demixing.setParameter(Parameter("numIterations", 12));
    CPUBuffer frame = bufferOf(scene);
    auto const* reference = dynamic_cast<CPUBuffer const*>(demixing.update(frame));
    ASSERT_NE(reference, nullptr);
    cv::Mat expected = matOf(*reference).clone();
    // A zero reference would make the blended estimate zero for each dampening factor, and the
    // loop would then prove nothing.
    ASSERT_GT(cv::norm(expected, cv::NORM_INF), 0.0);

    for (float dampening : {0.0f, 1.0f, 0.5f}) {
        SCOPED_TRACE(dampening);
        LfsrRig rig;
        rig.filter().setNumIterations(12);
        rig.filter().setDampeningFactor(dampening);
        CPUBuffer const* out = rig.run(frame);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(test::sameMat(matOf(*out), scene));  // the first frame passes unchanged
        // Without the wait the estimate read next could still be the zero one from before the
        // task's result was blended in.
        LfsrFilterAccess::waitForTask(rig.filter());
        CPUBuffer const estimate = LfsrFilterAccess::estimate(rig.filter());
        // The old estimate is zero at this point, so only the new result's share remains, weighted
        // by 1 - dampening: all of it at 0, half at 0.5 and nothing at 1.
        cv::Mat blended = expected * (1.0f - dampening);
        EXPECT_LT(cv::norm(matOf(estimate), blended, cv::NORM_INF), 1e-3);

        // The next frame is corrected with that estimate.
        CPUBuffer second = bufferOf(scene, 2);
        // The scene is the same, but its id is 2, so the filter sees a new frame and corrects it.
        out = rig.run(second);
        ASSERT_NE(out, nullptr);
        EXPECT_LT(cv::norm(matOf(*out), scene - blended, cv::NORM_INF), 1e-2);
    }
}

TEST(LfsrFilter, FramesDuringATaskAreCorrectedAndStartNoTask) {
    LfsrRig rig;
    auto& filter = rig.filter();
    // Many iterations make it likely that the task is still running when the second frame arrives.
    filter.setNumIterations(300);
    // With no dampening the estimate is the task's result itself and can be compared directly with
    // the demixing filter's output.
    filter.setDampeningFactor(0.0f);
    cv::Mat scene = lfsrScene(120, 160);
    cv::Mat u16;
    scene.convertTo(u16, CV_16U);
    CPUBuffer first = bufferOf(u16, 1);
    CPUBuffer const* out = rig.run(first);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelType, PixelType::u16c1);
    EXPECT_TRUE(test::sameMat(matOf(*out), u16));
    // The task may already have ended on a fast machine, so the checks that depend on a running
    // task are made only when this is true.
    bool const runningAfterFirst = LfsrFilterAccess::isTaskRunning(filter);

    // Another frame while the task (probably) runs: corrected with the zero estimate, and, were
    // a task started for it, the estimate below would not be the first frame's.
    cv::Mat other = u16 + 500;
    CPUBuffer second = bufferOf(other, 2);
    out = rig.run(second);
    ASSERT_NE(out, nullptr);
    if (runningAfterFirst) {
        EXPECT_TRUE(test::sameMat(matOf(*out), other));
    }
    LfsrFilterAccess::waitForTask(filter);

    FilterBufferSinkConnector demixing("CPUDemixingFilter");
    demixing.setParameter(Parameter("numIterations", 300));
    // The reference is computed from the first frame, the one that started the task, and with the
    // same 300 iterations.
    auto const* reference = dynamic_cast<CPUBuffer const*>(demixing.update(first));
    ASSERT_NE(reference, nullptr);
    if (runningAfterFirst) {
        EXPECT_LT(cv::norm(matOf(LfsrFilterAccess::estimate(filter)), matOf(*reference), cv::NORM_INF), 1e-3);
    }

    // The same frame id twice: in place, the buffer is corrected only once.
    rig.connector.setInline(true);
    CPUBuffer third = bufferOf(u16, 3);
    ASSERT_NE(rig.connector.updateInlineIntoInlined(third), nullptr);
    cv::Mat once = matOf(third).clone();
    // Shows that the first pass did change the buffer; without this, the comparison after the
    // second pass would also hold for a filter that does nothing.
    EXPECT_FALSE(test::sameMat(once, u16));
    // A second subtraction would take the estimate off twice: a pixel of 2000 with an estimate of
    // 10 would end at 1980 instead of 1990.
    ASSERT_NE(rig.connector.updateInlineIntoInlined(third), nullptr);
    EXPECT_TRUE(test::sameMat(matOf(third), once));
    // The third frame may have started a task of its own; the test ends only once none is running.
    LfsrFilterAccess::waitForTask(filter);
}

TEST(LfsrFilter, SizeChangeDuringATaskZeroesTheEstimateAndDropsTheOldResult) {
    LfsrRig rig;
    auto& filter = rig.filter();
    filter.setNumIterations(200);
    filter.setDampeningFactor(0.0f);
    CPUBuffer large = bufferOf(lfsrScene(512, 640), 1);
    ASSERT_NE(rig.run(large), nullptr);
    // Lets the first task finish, so that the filter holds an estimate of the large size and is
    // free to start another task for the next frame.
    LfsrFilterAccess::waitForTask(filter);
    CPUBuffer again = bufferOf(lfsrScene(512, 640), 2);
    ASSERT_NE(rig.run(again), nullptr);  // a new task for 640 × 512

    cv::Mat smallScene = lfsrScene(120, 160);
    CPUBuffer small = bufferOf(smallScene, 3);
    // Arrives, most likely, while the task for the 640 x 512 frame is still running, so the
    // estimate has to change its size independently of that task.
    CPUBuffer const* out = rig.run(small);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 160);
    EXPECT_TRUE(test::sameMat(matOf(*out), smallScene));  // the estimate was zeroed at the new size
    LfsrFilterAccess::waitForTask(filter);
    CPUBuffer const estimate = LfsrFilterAccess::estimate(filter);
    // A late result of the large task must not bring back the old dimensions.
    EXPECT_EQ(estimate.width, 160);
    EXPECT_EQ(estimate.height, 120);
    // Unless the second task finished before the small frame came, its result was dropped; a
    // task started for the small frame blends a result of the small size.
    EXPECT_TRUE(std::isfinite(cv::norm(matOf(estimate), cv::NORM_INF)));
    CPUBuffer back = bufferOf(lfsrScene(512, 640), 4);
    out = rig.run(back);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 640);
    // Going back to the large size starts from zero again: the frame passes unchanged, so the
    // estimate made earlier for this size is not kept.
    EXPECT_TRUE(test::sameMat(matOf(*out), lfsrScene(512, 640)));
    LfsrFilterAccess::waitForTask(filter);
}

TEST(LfsrFilter, RemovesASmoothShading) {
    int const rows = 512;
    int const cols = 640;
    cv::Mat scene = lfsrScene(rows, cols);
    cv::Mat shading(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            double const u = (c - cols / 2.0) / cols;
            double const v = (r - rows / 2.0) / rows;
            // u and v run from -0.5 to just under 0.5. The shading is 0 at the centre, about 70 at
            // the middle of the left edge and 130 at the middle of the right one; the top left
            // corner gets 400 * (0.25 + 0.2) - 30 = 150.
            shading.at<float>(r, c) = static_cast<float>(400.0 * (u * u + 0.8 * v * v) + 60.0 * u);
        }
    }
    cv::Mat observed = scene + shading;
    // The standard deviation leaves the mean out, so a constant offset does not count as shading:
    // an image that is 5 too high everywhere scores 0.
    auto const rmsOfDeviation = [](cv::Mat const& m) {
        cv::Scalar mean, deviation;
        cv::meanStdDev(m, mean, deviation);
        return deviation[0];
    };
    LfsrRig rig;
    auto& filter = rig.filter();
    filter.setNumIterations(200);
    filter.setDampeningFactor(0.5f);
    CPUBuffer const* out = nullptr;
    // A frame is corrected with the estimate left by the tasks before it. The first therefore
    // passes uncorrected, and the last of the 21 outputs can draw on at most 20 tasks.
    for (int run = 0; run < 21; ++run) {
        // The ids run from 1 to 21, so the identical images still count as new frames.
        CPUBuffer frame = bufferOf(observed, static_cast<std::uint64_t>(run + 1));
        out = rig.run(frame);
        ASSERT_NE(out, nullptr);
        // A frame that arrives during a task starts none, so without this wait the number of
        // blended estimates would depend on the machine's speed.
        LfsrFilterAccess::waitForTask(filter);
    }
    // Uses the output of the last run. What is left after removing the true scene is the shading
    // minus the filter's estimate of it, or 0 for a perfect correction.
    cv::Mat remaining = matOf(*out) - scene;
    double const before = rmsOfDeviation(shading);
    double const after = rmsOfDeviation(remaining);
    std::cout << "[ shading ] RMS before " << before << ", after " << after << " (" << 100.0 * (1.0 - after / before)
              << " % removed)\n";
    // Only an improvement is required; the share removed is printed above but not tested.
    EXPECT_LT(after, before);
}

}  // namespace
}  // namespace quarn::filterChain
