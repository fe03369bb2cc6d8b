// The CPU threshold filter: every mode against cv::compare and setTo on each pixel type, in
// place and out of place, NaN included; the conversion of the four values; when a changed
// value takes effect; the refused pixel types and the modes without a rule.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/utility/CPUThresholdFilter.h"
#include "core/imageprocessing/detail/CpuFeatures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using ThresholdRig = test::SinkRig<CPUThresholdFilter>;

// A pixel that meets the upper rule against thresholdMax becomes max; one that meets the lower
// rule against thresholdMin becomes min. The tests fill this by position, so the order of the
// fields matters: {14, 30, 8, 3} replaces by 30 around 14 and by 3 around 8.
struct ThresholdTestValues {
    double thresholdMax, max, thresholdMin, min;
};

// Goes through the named parameters, as floats, so the filter's own conversion to the pixel type
// is part of what is tested. Call it before a run.
void setThresholdValues(Filter& filter, ThresholdMode mode, ThresholdTestValues const& v) {
    filter.setParameter(Parameter::fromEnum("thresholdMode", mode));
    filter.setParameter(Parameter("thresholdMaxValue", static_cast<float>(v.thresholdMax)));
    filter.setParameter(Parameter("maxValue", static_cast<float>(v.max)));
    filter.setParameter(Parameter("thresholdMinValue", static_cast<float>(v.thresholdMin)));
    filter.setParameter(Parameter("minValue", static_cast<float>(v.min)));
}

// The mode's result by OpenCV: compare gives the mask of the pixels a rule replaces.
cv::Mat thresholdByOpenCv(cv::Mat const& v, ThresholdMode mode, ThresholdTestValues const& t) {
    cv::Mat out = v.clone();
    cv::Mat mask;
    // compare sets the mask to 255 where the rule holds and setTo writes just those pixels. NaN
    // fails each of the comparisons used here, so NaN pixels keep their value.
    auto replace = [&](cv::Mat const& tested, double threshold, int comparison, double value) {
        cv::compare(tested, threshold, mask, comparison);
        out.setTo(value, mask);
    };
    switch (mode) {
    case ThresholdMode::equalMax: replace(v, t.thresholdMax, cv::CMP_EQ, t.max); break;
    case ThresholdMode::greaterMax: replace(v, t.thresholdMax, cv::CMP_GT, t.max); break;
    case ThresholdMode::greaterEqualMax: replace(v, t.thresholdMax, cv::CMP_GE, t.max); break;
    case ThresholdMode::lessMin: replace(v, t.thresholdMin, cv::CMP_LT, t.min); break;
    case ThresholdMode::lessEqualMin: replace(v, t.thresholdMin, cv::CMP_LE, t.min); break;
    case ThresholdMode::clampMinMax:
        replace(v, t.thresholdMin, cv::CMP_LT, t.min);
        // The upper rule tests the result of the lower one, not the source. With the crossing
        // values a pixel of 7 is below 8 and becomes 20, which is above 14 and so ends as 30;
        // tested against v it would stay 20.
        replace(out.clone(), t.thresholdMax, cv::CMP_GT, t.max);
        break;
    case ThresholdMode::clampMinMaxOrEqual:
        // Here the thresholds themselves are replaced too: with 8 and 3 a pixel of exactly 8
        // becomes 3, where clampMinMax leaves it at 8.
        replace(v, t.thresholdMin, cv::CMP_LE, t.min);
        replace(out.clone(), t.thresholdMax, cv::CMP_GE, t.max);
        break;
    // Any other mode value returns the plain copy of the source.
    default: break;
    }
    return out;
}

// Small seeded values, so that every comparison meets equal pixels; NaN sprinkled into floats.
cv::Mat thresholdTestImage(int type) {
    // 21 columns are not a multiple of 4, 8 or 16, so a loop working on vectors of those sizes has
    // leftover pixels in each row.
    cv::Mat m(9, 21, CV_32FC1);
    cv::RNG rng(17);
    for (int y = 0; y < m.rows; ++y) {
        // The integers -8 to 23 become 6.0 to 21.5 in steps of one half, a range that surrounds
        // both thresholds of the main test, 8 and 14, with values below, between and above them.
        for (int x = 0; x < m.cols; ++x) m.at<float>(y, x) = static_cast<float>(rng.uniform(-8, 24)) * 0.5f + 10.0f;
    }
    if (type == CV_32FC1) {
        // One NaN in each row, in shifting columns: 0, 5, 10, 15, 20, then 25 mod 21 = 4, and so
        // on, so that it meets different positions of a vector.
        for (int i = 0; i < 9; ++i) m.at<float>(i, (i * 5) % m.cols) = std::numeric_limits<float>::quiet_NaN();
    }
    cv::Mat typed;
    // For the integer types OpenCV rounds the half steps to whole numbers, which makes pixels
    // equal to a threshold more frequent.
    m.convertTo(typed, type);
    return type == CV_32FC1 ? m : typed;
}

// A CPU buffer holding a copy of the matrix with a fresh frame id; s32c1, which an OpenCV
// upload does not give, is uploaded by its pixel type.
CPUBuffer thresholdBufferOf(cv::Mat const& m, std::uint64_t frameIndex = 1) {
    if (m.type() != CV_32SC1) return test::bufferOf(m, frameIndex);
    CPUBuffer buffer;
    // The matrix's step is passed as the stride in bytes, so padded rows are read correctly.
    EXPECT_TRUE(buffer.upload(m.data, static_cast<int>(m.step), m.cols, m.rows, PixelType::s32c1));
    buffer.updateTimeStamp();
    buffer.setFrameIndex(frameIndex);
    return buffer;
}

// Needed because NaN differs from itself: two NaNs at the same place count as equal here. Size and
// type are compared first, since the conversion to float would hide a changed type. The float
// conversion is exact for the small values used in these tests.
bool sameThresholdResult(cv::Mat const& a, cv::Mat const& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    cv::Mat af, bf;
    a.convertTo(af, CV_32F);
    b.convertTo(bf, CV_32F);
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols; ++x) {
            float const p = af.at<float>(y, x);
            float const q = bf.at<float>(y, x);
            if (!(p == q || (std::isnan(p) && std::isnan(q)))) return false;
        }
    }
    return true;
}

TEST(CPUThresholdFilter, EveryModeEqualsCompareAndSetToOnEachPixelType) {
    // Integral thresholds, so that the conversion to each pixel type keeps them.
    ThresholdTestValues const values{14.0, 30.0, 8.0, 3.0};
    ThresholdTestValues const crossing{14.0, 30.0, 8.0, 20.0};  // the lower rule's value above T_max
    // The AVX2 and the baseline code of the select loop give the same pixels.
    using imageProcessing::detail::InstructionSet;
    // The loops nest without braces down to the type loop. Together they make 2 × 3 × 7 × 2 = 84
    // combinations, each with a fresh rig.
    for (InstructionSet const set : {InstructionSet::avx2, InstructionSet::sse2})
    for (int type : {CV_16UC1, CV_32SC1, CV_32FC1}) {
        // Declared inside the loop body so that it is in force for both runs of each combination
        // below.
        imageProcessing::detail::InstructionSetCeiling const ceiling(set);
        cv::Mat const image = thresholdTestImage(type);
        // 1 to 7 are the modes that have a rule; those around them are covered by the last test of
        // this file.
        for (int m = 1; m <= 7; ++m) {
            for (ThresholdTestValues const& t : {values, crossing}) {
                auto const mode = static_cast<ThresholdMode>(m);
                SCOPED_TRACE(::testing::Message() << "type " << type << " mode " << m << " W_min " << t.min
                                                  << " instruction set " << static_cast<int>(set));
                cv::Mat const expected = thresholdByOpenCv(image, mode, t);
                ThresholdRig rig("ThresholdFilter");
                setThresholdValues(*rig.filter, mode, t);
                CPUBuffer input = thresholdBufferOf(image);
                CPUBuffer const* out = rig.run(input);
                ASSERT_NE(out, nullptr);
                EXPECT_TRUE(sameThresholdResult(test::matOf(*out), expected)) << "out of place";
                EXPECT_TRUE(sameThresholdResult(test::matOf(input), image)) << "the input is left alone";
                rig.filter->setInline(true);
                // Index 2 makes this a new frame for the rig that has just handled frame 1; a
                // repeated frame may not be computed again.
                CPUBuffer inPlace = thresholdBufferOf(image, 2);
                ASSERT_EQ(rig.runInPlace(inPlace), &inPlace);
                EXPECT_TRUE(sameThresholdResult(test::matOf(inPlace), expected)) << "in place";
            }
        }
    }
}

TEST(CPUThresholdFilter, ConvertsTheValuesToThePixelType) {
    struct Case {
        char const* name;
        Parameter thresholdMax;
        // 7 means the pixel was above the converted threshold and was replaced, 5 that it was
        // kept. For 4.9 the fraction is cut off: 5 > 4 replaces the pixel, while rounding to 5
        // would have kept it.
        std::uint16_t expectedAt5;  // mode 2, W_max 7, on the u16 pixel 5
    };
    Case const cases[] = {
        {"float 4.9 compares as 4", Parameter("thresholdMaxValue", 4.9f), 7},
        {"float 5.5 compares as 5", Parameter("thresholdMaxValue", 5.5f), 5},
        {"int -1 compares as 65535", Parameter("thresholdMaxValue", -1), 5},
        {"bool true compares as 1", Parameter("thresholdMaxValue", true), 7},
        {"empty compares as 0", Parameter(std::string("thresholdMaxValue"), ParameterValue()), 7},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ThresholdRig rig("ThresholdFilter");
        rig.filter->setParameter(Parameter::fromEnum("thresholdMode", ThresholdMode::greaterMax));
        rig.filter->setParameter(c.thresholdMax);
        rig.filter->setParameter(Parameter("maxValue", 7));
        // A single pixel of 5 suffices, because each case differs just in what the threshold
        // becomes as a 16-bit number.
        CPUBuffer input = test::bufferOf(cv::Mat(1, 1, CV_16UC1, cv::Scalar(5)));
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(test::matOf(*out).at<std::uint16_t>(0, 0), c.expectedAt5);
    }
}

TEST(CPUThresholdFilter, ValuesTakeEffectWithTheNextFrameAndTheModeAtOnce) {
    ThresholdRig rig("ThresholdFilter");
    setThresholdValues(*rig.filter, ThresholdMode::greaterMax, {1.0, 1.0, 0.0, 0.0});
    // The same buffer, with the same frame index, is used for the three runs, so a recomputation
    // can be caused only by the filter's settings.
    CPUBuffer input = test::bufferOf((cv::Mat_<float>(1, 3) << 1.5f, 1.0f, 0.5f));
    CPUBuffer const* out = rig.run(input);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(test::sameMat(test::matOf(*out), (cv::Mat_<float>(1, 3) << 1.0f, 1.0f, 0.5f)));
    EXPECT_FALSE(rig.filter->isDirty());

    rig.filter->setParameter(Parameter("maxValue", 9.0f));
    EXPECT_FALSE(rig.filter->isDirty()) << "a value never marks the filter dirty";
    out = rig.run(input);
    EXPECT_EQ(test::matOf(*out).at<float>(0, 0), 1.0f) << "the same frame is not computed again";

    // Changing the mode marks the filter dirty, so the same frame is computed again, and that run
    // also picks up the waiting maxValue: 1.5 and 1.0 are at least 1 and become 9, while 0.5
    // stays.
    rig.filter->setParameter(Parameter::fromEnum("thresholdMode", ThresholdMode::greaterEqualMax));
    EXPECT_TRUE(rig.filter->isDirty());
    out = rig.run(input);
    EXPECT_TRUE(test::sameMat(test::matOf(*out), (cv::Mat_<float>(1, 3) << 9.0f, 9.0f, 0.5f)));
}

TEST(CPUThresholdFilter, ModesWithoutARuleAndRefusedTypes) {
    cv::Mat const image = thresholdTestImage(CV_32SC1);
    for (int mode : {0, 8, -1}) {
        SCOPED_TRACE(mode);
        ThresholdRig rig("ThresholdFilter");
        // Values chosen to betray a rule that runs by mistake: the pixels lie between 6 and 22, so
        // a greater-than rule would turn them all to 0 and a less-than rule all to 100.
        setThresholdValues(*rig.filter, static_cast<ThresholdMode>(mode), {0.0, 0.0, 100.0, 100.0});
        CPUBuffer input = thresholdBufferOf(image);
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        // Out of place, even a mode that changes nothing must deliver a buffer of its own, so that
        // later writes to the result cannot reach the input.
        EXPECT_NE(out, &input);
        EXPECT_TRUE(test::sameMat(test::matOf(*out), image)) << "out of place: a copy of the input";
        rig.filter->setInline(true);
        CPUBuffer inPlace = thresholdBufferOf(image, 2);
        ASSERT_EQ(rig.runInPlace(inPlace), &inPlace);
        EXPECT_TRUE(test::sameMat(test::matOf(inPlace), image)) << "in place: unchanged";
    }
    for (int type : {CV_8UC1, CV_8UC3, CV_32FC2}) {
        SCOPED_TRACE(type);
        ThresholdRig rig("ThresholdFilter");
        CPUBuffer input = test::bufferOf(cv::Mat(2, 2, type, cv::Scalar::all(1)));
        std::vector<test::LogLine> lines;
        // The run happens inside the capture, so the one expected error line is checked along with
        // the null result.
        lines = test::linesLoggedBy([&] { EXPECT_EQ(rig.run(input), nullptr); });
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(lines, std::vector<test::LogLine>{test::error("Filter \"ThresholdFilter\" failed: Invalid input")});
    }
}

}  // namespace
}  // namespace quarn::filterChain
