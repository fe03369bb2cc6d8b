// The CPU arithmetic filters: the constant filter against a python3 oracle over every 8- and
// 16-bit value (a fractional value added or subtracted taken as a whole count), its IEEE float
// path, its refusals and its run without an operation; the two-image filter bit for bit against
// OpenCV, its pairing of the two inputs and its refusals.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/utility/CPUArithmeticConstantFilter.h"
#include "core/filterchain/cpu/utility/CPUArithmeticFilter.h"
#include "core/imageprocessing/detail/CpuFeatures.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using ConstantRig = test::SinkRig<CPUArithmeticConstantFilter>;
using TwoImageRig = test::SinkRig<CPUArithmeticFilter>;

// Sets the operation of either filter. The two-image filter takes its second operand from input 2,
// so the value goes to the constant filter alone, and callers with the other one pass a dummy 0.
void setArithmetic(Filter& filter, ArithmeticOperationType operation, float value) {
    filter.setParameter(Parameter::fromEnum("arithmeticOperation", operation));
    if (dynamic_cast<CPUArithmeticConstantFilter*>(&filter) != nullptr) filter.setParameter(Parameter("value", value));
}

// Every value of the type once, row by row: 256 × 1 for u8, 256 × 256 for u16.
cv::Mat everyArithmeticValue(int depth) {
    if (depth == CV_8U) {
        cv::Mat all(1, 256, CV_8UC1);
        for (int v = 0; v < 256; ++v) all.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(v);
        return all;
    }
    cv::Mat all(256, 256, CV_16UC1);
    // Value v sits in row v / 256 and column v % 256: 1000 is in row 3, column 232. The test of
    // large factors below addresses pixels by this layout.
    for (int v = 0; v < 65536; ++v) all.at<std::uint16_t>(v / 256, v % 256) = static_cast<std::uint16_t>(v);
    return all;
}

// Flattens row by row, so entry v of a result belongs to input value v when the input came from
// everyArithmeticValue. A depth other than u8 is read as u16. Doubles hold both types exactly, so
// the vectors can be compared for equality.
std::vector<double> arithmeticValuesOf(cv::Mat const& m) {
    std::vector<double> values;
    for (int y = 0; y < m.rows; ++y) {
        for (int x = 0; x < m.cols; ++x) {
            values.push_back(m.depth() == CV_8U ? m.at<std::uint8_t>(y, x) : m.at<std::uint16_t>(y, x));
        }
    }
    return values;
}

TEST(CPUArithmeticConstantFilter, IntegerImagesMatchRoundHalfEvenThenSaturateForEveryValue) {
    struct Case {
        char const* op;
        ArithmeticOperationType operation;
        float value;
    };
    // The values of 1e10 and 1e-10 drive results far beyond 32 bits, where they must saturate
    // rather than wrap. Multiplying by 0.5 puts each odd pixel on a tie, such as 3 · 0.5 = 1.5,
    // and dividing by 1e-10 sends 1 to 1e10 but leaves 0 at 0.
    std::vector<Case> const cases = {
        {"add", ArithmeticOperationType::add, 10.0f},           {"add", ArithmeticOperationType::add, -10.0f},
        {"add", ArithmeticOperationType::add, 1e10f},           {"add", ArithmeticOperationType::add, -1e10f},
        {"subtract", ArithmeticOperationType::subtract, 10.0f}, {"subtract", ArithmeticOperationType::subtract, -10.0f},
        {"subtract", ArithmeticOperationType::subtract, 1e10f}, {"subtract", ArithmeticOperationType::subtract, -1e10f},
        {"add", ArithmeticOperationType::add, 0.5f},            {"add", ArithmeticOperationType::add, 100.5f},
        {"add", ArithmeticOperationType::add, -2.5f},           {"subtract", ArithmeticOperationType::subtract, 1.5f},
        {"multiply", ArithmeticOperationType::multiply, 0.5f},  {"multiply", ArithmeticOperationType::multiply, 3.0f},
        {"multiply", ArithmeticOperationType::multiply, 1e10f}, {"divide", ArithmeticOperationType::divide, 4.0f},
        {"divide", ArithmeticOperationType::divide, 0.5f},      {"divide", ArithmeticOperationType::divide, 1e-10f},
    };
    for (int depth : {CV_8U, CV_16U}) {
        char const* kind = depth == CV_8U ? "u8" : "u16";
        std::ostringstream request;
        // Nine significant digits are enough to restore a float exactly, so the oracle can compute
        // with the same value as the filter.
        request.precision(9);
        // One request carries the cases for this depth. The answers are read back in the same
        // order, so the loop below must take exactly one line per case.
        for (Case const& c : cases) request << kind << ' ' << c.op << ' ' << c.value << '\n';
        std::istringstream answer(test::runPythonOracle("arithmetic_oracle.py", request.str()));
        cv::Mat const all = everyArithmeticValue(depth);
        // One rig serves the cases in turn, so a new operation or value must take effect on a
        // filter that has already run.
        ConstantRig rig("ArithmeticConstantFilter");
        rig.filter->setInline(true);
        for (Case const& c : cases) {
            SCOPED_TRACE(::testing::Message() << kind << ' ' << c.op << ' ' << c.value);
            std::vector<double> const expected = test::pythonOracleLine(answer, "result");
            setArithmetic(*rig.filter, c.operation, c.value);
            CPUBuffer outOfPlace = test::bufferOf(all);
            CPUBuffer const* delivered = rig.run(outOfPlace);
            ASSERT_NE(delivered, nullptr);
            EXPECT_EQ(arithmeticValuesOf(test::matOf(*delivered)), expected) << "out of place";
            // A fresh buffer, since this run overwrites its input.
            CPUBuffer inPlace = test::bufferOf(all);
            ASSERT_EQ(rig.runInPlace(inPlace), &inPlace);
            EXPECT_EQ(arithmeticValuesOf(test::matOf(inPlace)), expected) << "in place";
        }
    }
}

TEST(CPUArithmeticConstantFilter, FloatImagesKeepIeeeRules) {
    ConstantRig rig("ArithmeticConstantFilter");
    cv::Mat const pixels = (cv::Mat_<float>(1, 3) << 1.0f, -1.0f, 0.0f);
    setArithmetic(*rig.filter, ArithmeticOperationType::divide, 4.0f);
    CPUBuffer input = test::bufferOf(pixels);
    CPUBuffer const* out = rig.run(input);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(test::matOf(*out).at<float>(0, 0), 0.25f);
    // With f32 pixels a zero divisor is allowed: 1 / 0 gives infinity, -1 / 0 minus infinity and 0
    // / 0 NaN. The integer path refuses the same value, as RefusesValuesThatHaveNoIntegerResult
    // shows.
    setArithmetic(*rig.filter, ArithmeticOperationType::divide, 0.0f);
    out = rig.run(input);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(test::matOf(*out).at<float>(0, 0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(test::matOf(*out).at<float>(0, 1), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(test::matOf(*out).at<float>(0, 2)));
}

TEST(CPUArithmeticConstantFilter, WithoutAnOperationLogsAndDeliversTheInputsPixels) {
    // No setArithmetic call follows: a new filter starts without an operation.
    ConstantRig rig("ArithmeticConstantFilter");
    cv::Mat const pixels = test::randomMat(5, 7, CV_16UC1, 3);
    // The expected line holds the full signature of compute, so a change of its name, namespace or
    // parameters has to be made here too.
    std::string const notImplemented =
        "[quarn::filterChain::FilterResult quarn::filterChain::CPUArithmeticConstantFilter::compute(const "
        "quarn::filterChain::CPUBuffer &, quarn::filterChain::CPUBuffer &)]: Not implemented";
    CPUBuffer input = test::bufferOf(pixels);
    CPUBuffer const* out = nullptr;
    auto lines = test::linesLoggedBy([&] { out = rig.run(input); });
    EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(notImplemented)});
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, &input);
    EXPECT_TRUE(test::sameMat(test::matOf(*out), pixels)) << "out of place: a copy";

    rig.filter->setInline(true);
    CPUBuffer inPlace = test::bufferOf(pixels, 2);
    lines = test::linesLoggedBy([&] { EXPECT_EQ(rig.runInPlace(inPlace), &inPlace); });
    EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(notImplemented)});
    EXPECT_TRUE(test::sameMat(test::matOf(inPlace), pixels)) << "in place: unchanged";
}

TEST(CPUArithmeticConstantFilter, RefusesValuesThatHaveNoIntegerResult) {
    struct Case {
        char const* name;
        int type;
        ArithmeticOperationType operation;
        float value;
        bool refused;
        int everyPixel;  // the result in every pixel, -1 when not looked at
    };
    float const inf = std::numeric_limits<float>::infinity();
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Refused are values that leave some pixel without a defined number: NaN itself, a factor of
    // infinity, where 0 · inf is NaN, and a zero divisor, where 0 / 0 is NaN. Adding or
    // subtracting infinity merely saturates to an end of the type, and dividing by it gives 0. f32
    // pixels can hold NaN, and without an operation the value does not matter, so those two rows
    // succeed.
    Case const cases[] = {
        {"u8 add NaN", CV_8UC1, ArithmeticOperationType::add, nan, true, -1},
        {"u16 multiply inf", CV_16UC1, ArithmeticOperationType::multiply, inf, true, -1},
        {"u8 multiply -inf", CV_8UC1, ArithmeticOperationType::multiply, -inf, true, -1},
        {"u8 divide by 0", CV_8UC1, ArithmeticOperationType::divide, 0.0f, true, -1},
        {"u16 divide by -0", CV_16UC1, ArithmeticOperationType::divide, -0.0f, true, -1},
        {"u8 NaN without an operation", CV_8UC1, ArithmeticOperationType::undefined, nan, false, -1},
        {"f32 multiply NaN", CV_32FC1, ArithmeticOperationType::multiply, nan, false, -1},
        {"u8 add inf saturates", CV_8UC1, ArithmeticOperationType::add, inf, false, 255},
        {"u16 add -inf saturates", CV_16UC1, ArithmeticOperationType::add, -inf, false, 0},
        {"u16 subtract inf saturates", CV_16UC1, ArithmeticOperationType::subtract, inf, false, 0},
        {"u16 subtract -inf saturates", CV_16UC1, ArithmeticOperationType::subtract, -inf, false, 65535},
        {"u8 divide by inf gives 0", CV_8UC1, ArithmeticOperationType::divide, inf, false, 0},
        {"u16 divide by -inf gives 0", CV_16UC1, ArithmeticOperationType::divide, -inf, false, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ConstantRig rig("ArithmeticConstantFilter");
        setArithmetic(*rig.filter, c.operation, c.value);
        CPUBuffer input = test::bufferOf(test::randomMat(3, 4, c.type, 5));
        CPUBuffer const* out = nullptr;
        auto const lines = test::linesLoggedBy([&] { out = rig.run(input); });
        if (c.refused) {
            EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
            EXPECT_EQ(lines, std::vector<test::LogLine>{
                                 test::error("Filter \"ArithmeticConstantFilter\" failed: Invalid parameter")});
            EXPECT_EQ(out, nullptr);
            EXPECT_TRUE(rig.filter->isDirty());
        } else {
            EXPECT_TRUE(isSuccess(rig.last));
            // EXPECT with a null check of its own instead of ASSERT, which would leave the test
            // and skip the remaining cases.
            EXPECT_NE(out, nullptr);
            if (out != nullptr && c.everyPixel >= 0) {
                cv::Mat expected;
                test::matOf(*out).copyTo(expected);
                expected.setTo(cv::Scalar(c.everyPixel));
                EXPECT_TRUE(test::sameMat(test::matOf(*out), expected));
            }
        }
    }
}

// Products of large factors on u16 equal OpenCV's convertTo (single-precision products) up to
// where OpenCV's 32-bit rounding gives 0; past that they saturate.
TEST(CPUArithmeticConstantFilter, LargeFactorsOnSixteenBitsGiveOpenCvsProducts) {
    struct Case {
        ArithmeticOperationType operation;
        float value;
    };
    // The first case turns on precision: 2 / 6.00483363e-05 is about 33306.5014. In single
    // precision, where neighbouring numbers of this size lie 1/256 apart, it becomes 33306.5 and
    // the tie rounds to the even 33306; in double precision it would round up to 33307.
    Case const cases[] = {
        {ArithmeticOperationType::divide, 6.00483363e-05f},  // 2 → 33306, not 33307
        {ArithmeticOperationType::divide, 4.61726704e-05f},  // 3 → 64973
        {ArithmeticOperationType::multiply, 20000.3f},
        {ArithmeticOperationType::multiply, 32768.0f},
        {ArithmeticOperationType::multiply, 40000.7f},       // past 2^31 from 53688 on
    };
    cv::Mat const all = everyArithmeticValue(CV_16U);
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value);
        // convertTo only scales by a factor, so a division is handed over as the reciprocal,
        // formed in double precision.
        double const factor =
            c.operation == ArithmeticOperationType::divide ? 1.0 / static_cast<double>(c.value) : c.value;
        cv::Mat expected;
        all.convertTo(expected, -1, factor, 0.0);
        for (int v = 0; v < 65536; ++v) {
            // From 2^31 on the expected pixel is replaced by 65535, since OpenCV's own result is 0
            // there. A factor of 32768 stays just below: 32768 · 65535 = 2147450880.
            if (static_cast<float>(v) * static_cast<float>(factor) >= 2147483648.0f) {
                expected.at<std::uint16_t>(v / 256, v % 256) = 65535;
            }
        }
        ConstantRig rig("ArithmeticConstantFilter");
        setArithmetic(*rig.filter, c.operation, c.value);
        CPUBuffer input = test::bufferOf(all);
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(test::sameMat(test::matOf(*out), expected));
    }
}

// A seeded f32 image with zeros, infinities and NaN among its values; 37 columns, so every
// row has a tail after its groups of four.
cv::Mat specialFloatImage(std::uint64_t seed) {
    cv::Mat m(5, 37, CV_32FC1);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, -100.0, 100.0);
    float const specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    // The 40 writes cycle through the five specials, eight each, at random places; a later one may
    // land on an earlier one. Drawing from the same seeded generator keeps the image repeatable.
    for (int i = 0; i < 40; ++i) m.at<float>(rng.uniform(0, m.rows), rng.uniform(0, m.cols)) = specials[i % 5];
    return m;
}

bool sameFloatBits(cv::Mat const& a, cv::Mat const& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    for (int y = 0; y < a.rows; ++y) {
        // Comparing bytes treats NaN as equal to a NaN with the same bits and tells -0 from 0; a
        // comparison with == would do the opposite in both cases. Going row by row skips any
        // padding between rows.
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
    }
    return true;
}

TEST(CPUArithmeticFilter, EqualsOpenCvBitForBitWithZerosInfinitiesAndNaN) {
    cv::Mat const a = specialFloatImage(11);
    cv::Mat const b = specialFloatImage(12);
    struct Case {
        ArithmeticOperationType operation;
        cv::Mat expected;
    };
    cv::Mat sum, difference, product, quotient;
    // OpenCV computes the references once, outside the instruction-set loop, so both code paths
    // are held against the same bits.
    cv::add(a, b, sum);
    cv::subtract(a, b, difference);
    cv::multiply(a, b, product);
    cv::divide(a, b, quotient);
    Case const cases[] = {{ArithmeticOperationType::add, sum},
                          {ArithmeticOperationType::subtract, difference},
                          {ArithmeticOperationType::multiply, product},
                          {ArithmeticOperationType::divide, quotient}};
    TwoImageRig rig("ArithmeticFilter");
    // The same bits from the AVX2 and the baseline code of the row loop.
    using imageProcessing::detail::InstructionSet;
    for (InstructionSet const set : {InstructionSet::avx2, InstructionSet::sse2}) {
        // A named object, because a temporary would be destroyed at the end of the statement; this
        // one lasts through the four cases of its set.
        imageProcessing::detail::InstructionSetCeiling const ceiling(set);
        for (Case const& c : cases) {
            SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(c.operation) << ", instruction set "
                                              << static_cast<int>(set));
            setArithmetic(*rig.filter, c.operation, 0.0f);
            CPUBuffer first = test::bufferOf(a);
            CPUBuffer second = test::bufferOf(b);
            EXPECT_EQ(rig.run(first, "input 1"), nullptr);
            CPUBuffer const* out = rig.run(second, "input 2");
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(sameFloatBits(test::matOf(*out), c.expected));
            EXPECT_EQ(out->getFrameIndex(), first.getFrameIndex());
        }
    }
}

TEST(CPUArithmeticFilter, PairsOneFrameOfEachInput) {
    TwoImageRig rig("ArithmeticFilter");
    setArithmetic(*rig.filter, ArithmeticOperationType::subtract, 0.0f);
    cv::Mat const a = test::randomMat(4, 6, CV_32FC1, 1);
    cv::Mat const b = test::randomMat(4, 6, CV_32FC1, 2);
    cv::Mat const c = test::randomMat(4, 6, CV_32FC1, 3);
    CPUBuffer first = test::bufferOf(a, 1);
    CPUBuffer second = test::bufferOf(b, 2);
    CPUBuffer replacement = test::bufferOf(c, 3);

    EXPECT_EQ(rig.run(first, "input 1"), nullptr) << "alone: waits";
    EXPECT_TRUE(isSuccess(rig.last));
    CPUBuffer const* out = rig.run(second, "input 2");
    ASSERT_NE(out, nullptr) << "the pair";
    EXPECT_TRUE(test::sameMat(test::matOf(*out), a - b));
    // The identity of the first result is copied now, because the same output buffer is delivered
    // again below.
    FrameId const computed = out->getFrameId();
    // second is held again, until first arrives on input 1. Both carry the same frames as before,
    // so the filter can hand out its previous result.
    EXPECT_EQ(rig.run(second, "input 2"), nullptr) << "the pair emptied both inputs";
    CPUBuffer const* again = rig.run(first, "input 1");
    EXPECT_EQ(again, out) << "the same pair again";
    EXPECT_FALSE(computed != again->getFrameId()) << "not computed a second time";

    rig.run(first, "input 1");
    // Input 1 holds one frame, so this one takes the place of first before a partner has come, and
    // nothing is delivered.
    rig.run(replacement, "input 1");
    out = rig.run(second, "input 2");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(test::sameMat(test::matOf(*out), c - b)) << "a replaced input 1";
    // The pair, its repetition and the pair with the replacement; the runs that only waited do not
    // count.
    EXPECT_EQ(rig.deliveries(), 3);

    rig.filter->setInline(true);
    // Has to outlive the next call, since the filter holds it until input 2 arrives and then
    // writes the difference into it.
    CPUBuffer inPlace = test::bufferOf(a, 4);
    EXPECT_EQ(rig.runInPlace(inPlace, "input 1"), nullptr);
    EXPECT_EQ(rig.run(second, "input 2"), &inPlace) << "in place: input 1 takes the result";
    EXPECT_TRUE(test::sameMat(test::matOf(inPlace), a - b));
}

TEST(CPUArithmeticFilter, RefusesMismatchedSizesMissingOperationsAndOtherTypes) {
    // One rig passes through the four blocks, and each relies on what the previous one left held
    // or emptied, so their order matters.
    TwoImageRig rig("ArithmeticFilter");
    setArithmetic(*rig.filter, ArithmeticOperationType::add, 0.0f);
    CPUBuffer wide = test::bufferOf(test::randomMat(4, 6, CV_32FC1, 1));
    CPUBuffer narrow = test::bufferOf(test::randomMat(4, 5, CV_32FC1, 2));
    CPUBuffer other = test::bufferOf(test::randomMat(4, 6, CV_32FC1, 3));
    {
        SCOPED_TRACE("an input 2 smaller than input 1: errc 2, both inputs emptied");
        rig.run(wide, "input 1");
        auto const lines = test::linesLoggedBy([&] { EXPECT_EQ(rig.run(narrow, "input 2"), nullptr); });
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(lines, std::vector<test::LogLine>{test::error("Filter \"ArithmeticFilter\" failed: Invalid input")});
        // Had wide still been held, this 4 × 6 frame would have formed a pair with it; no delivery
        // and a success code show that it waits alone. It stays on input 2 for the next block.
        EXPECT_EQ(rig.run(other, "input 2"), nullptr);
        EXPECT_TRUE(isSuccess(rig.last));
    }
    {
        SCOPED_TRACE("a refused input empties its own slot only");
        CPUBuffer u16 = test::bufferOf(test::randomMat(4, 6, CV_16UC1, 4));
        EXPECT_EQ(rig.run(u16, "input 1"), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        // A delivery here needs other from the previous block on input 2: the refused u16 frame
        // cleared input 1 alone.
        EXPECT_NE(rig.run(wide, "input 1"), nullptr) << "input 2 was still held";
    }
    {
        SCOPED_TRACE("a pin that is neither input: success, nothing held or delivered");
        CPUArithmeticFilter stranger;
        rig.run(wide, "input 1");
        EXPECT_TRUE(isSuccess(rig.filter->update(other, *stranger.getInputPin1())));
        EXPECT_EQ(rig.deliveries(), 1) << "only the earlier pair";
        // wide, held since before the foreign call, completes the pair, so that call neither
        // cleared nor replaced it.
        EXPECT_NE(rig.run(other, "input 2"), nullptr) << "input 1 still held, alone";
    }
    {
        SCOPED_TRACE("no operation: errc 20, nothing delivered");
        // Unlike the constant filter, which logs and passes its pixels on, this one fails without
        // an operation and delivers nothing.
        setArithmetic(*rig.filter, ArithmeticOperationType::undefined, 0.0f);
        rig.run(wide, "input 1");
        auto const lines = test::linesLoggedBy([&] { EXPECT_EQ(rig.run(other, "input 2"), nullptr); });
        EXPECT_EQ(rig.last.code, make_error_code(errc::notImplemented));
        EXPECT_EQ(lines,
                  std::vector<test::LogLine>{test::error("Filter \"ArithmeticFilter\" failed: Not implemented")});
    }
}

}  // namespace
}  // namespace quarn::filterChain
