// The GL arithmetic filters against their rule on the read-back inputs: bytes on the
// normalised scale, 16-bit counts truncated, floats as IEEE; floats against the CPU arithmetic
// filters on the same inputs; and what compileShaders() answers for settings
// without a program.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/utility/CPUArithmeticConstantFilter.h"
#include "core/filterchain/cpu/utility/CPUArithmeticFilter.h"
#include "core/filterchain/gl/filters/GLArithmeticConstantFilter.h"
#include "core/filterchain/gl/filters/GLArithmeticFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/gl/filters/CpuTwinOutput.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {

// The arithmetic filters' own members lie in their order: the uniform locations first.
struct ArithmeticLayoutTestAccess {
    template <typename T>
    static std::uintptr_t at(T const& member) {
        // As integers, the addresses of members of different types fit into one vector and can be
        // compared in order.
        return reinterpret_cast<std::uintptr_t>(&member);
    }
    // The order of this list is the expected order of the members. GLArithmeticLayout checks that
    // the addresses rise, so a member moved in the class must be moved here too, or that test
    // fails.
    static std::vector<std::uintptr_t> addresses(GLArithmeticConstantFilter const& f) {
        return {at(f.locations_), at(f.lastPixelType_), at(f.builtFragment_)};
    }
    static std::vector<std::uintptr_t> addresses(GLArithmeticFilter const& f) {
        return {at(f.input1Location_), at(f.input2Location_), at(f.pendingInput1), at(f.pendingInput2),
                at(f.builtFragment_)};
    }
    static_assert(std::is_same_v<decltype(GLArithmeticConstantFilter::Locations::inputImage), std::int32_t>);
    static_assert(std::is_same_v<decltype(GLArithmeticConstantFilter::Locations::value), std::int32_t>);
    // Two 32-bit integers and nothing else: a further member or any padding stops the build here.
    static_assert(sizeof(GLArithmeticConstantFilter::Locations) == 2 * sizeof(std::int32_t));
    // Because the locations are held by pointer, addresses() takes the place of the pointer within
    // the filter and not that of the Locations object.
    static_assert(std::is_same_v<decltype(GLArithmeticConstantFilter::locations_),
                                 std::unique_ptr<GLArithmeticConstantFilter::Locations>>);
};

namespace {

using test::glBufferOf;
using test::matNear;
using test::readBack;

// Every 8-bit value, every 257th 16-bit value, or random floats of both signs.
cv::Mat arithmeticTestImage(int type) {
    // The 256 pixels are filled row by row, value i at row i / 16 and column i % 16. In 16 bits
    // the last one is 255 * 257 = 65535, so the whole range is covered, and pixel (0, 1) holds
    // 257, on which later tests rely. Neither branch of the loop applies to floats, which are
    // filled afterwards.
    cv::Mat image(16, 16, type);
    for (int i = 0; i < 256; ++i) {
        if (type == CV_8UC1) image.at<std::uint8_t>(i / 16, i % 16) = static_cast<std::uint8_t>(i);
        if (type == CV_16UC1) image.at<std::uint16_t>(i / 16, i % 16) = static_cast<std::uint16_t>(i * 257);
    }
    // The generator has a fixed seed, so each call gives the same floats and a failure can be
    // repeated.
    if (type == CV_32FC1) cv::RNG(3).fill(image, cv::RNG::UNIFORM, -1000.0, 1000.0);
    return image;
}

// a OP b element by element in double, then converted to the type as OpenCV converts
// (rounded halves to even, saturated).
cv::Mat arithmeticExpected(cv::Mat const& a, cv::Mat const& b, ArithmeticOperationType operation, int type) {
    // Works in double so that the rounding to the target type happens once, at the end. An
    // operation other than the first three is taken as a subtraction, so a caller must not pass
    // undefined and expect an error.
    cv::Mat x, y, result;
    a.convertTo(x, CV_64F);
    b.convertTo(y, CV_64F);
    switch (operation) {
        case ArithmeticOperationType::add: result = x + y; break;
        case ArithmeticOperationType::multiply: result = x.mul(y); break;
        case ArithmeticOperationType::divide: cv::divide(x, y, result); break;
        default: result = x - y; break;
    }
    result.convertTo(result, type);
    return result;
}

struct ArithmeticConstantCase {
    int type;
    ArithmeticOperationType operation;
    float value;
};

// u8c1 values are on the normalised scale of the texture (0.5: half the 8-bit range).
std::vector<ArithmeticConstantCase> const arithmeticConstantCases = {
    {CV_8UC1, ArithmeticOperationType::add, 0.5f},        {CV_8UC1, ArithmeticOperationType::add, 0.1f},
    {CV_8UC1, ArithmeticOperationType::add, -0.25f},      {CV_8UC1, ArithmeticOperationType::multiply, 0.5f},
    {CV_8UC1, ArithmeticOperationType::multiply, 1.5f},   {CV_8UC1, ArithmeticOperationType::divide, 4.0f},
    {CV_8UC1, ArithmeticOperationType::subtract, 0.1f},   {CV_8UC1, ArithmeticOperationType::subtract, 1.5f},
    {CV_16UC1, ArithmeticOperationType::add, 30000.0f},   {CV_16UC1, ArithmeticOperationType::add, 100.6f},
    {CV_16UC1, ArithmeticOperationType::multiply, 1.5f},  {CV_16UC1, ArithmeticOperationType::multiply, 0.5f},
    {CV_16UC1, ArithmeticOperationType::divide, 3.0f},    {CV_16UC1, ArithmeticOperationType::subtract, 30000.0f},
    {CV_16UC1, ArithmeticOperationType::subtract, 2.5f},  {CV_32FC1, ArithmeticOperationType::add, 0.25f},
    {CV_32FC1, ArithmeticOperationType::multiply, -3.0f}, {CV_32FC1, ArithmeticOperationType::divide, 7.0f},
    {CV_32FC1, ArithmeticOperationType::subtract, 1e3f},
};

// Calculates in single precision, unlike arithmeticExpected(). Here too whatever is not add,
// multiply or divide is subtracted.
float arithmeticApplied(float a, ArithmeticOperationType operation, float b) {
    switch (operation) {
        case ArithmeticOperationType::add: return a + b;
        case ArithmeticOperationType::multiply: return a * b;
        case ArithmeticOperationType::divide: return a / b;
        default: return a - b;
    }
}

// The constant filter's result by its rule: u8c1 on the normalised scale, the result stored
// as the nearest byte (saturated); u16c1 in counts, the result clamped and truncated; floats
// as they are.
cv::Mat arithmeticConstantExpected(cv::Mat const& image, ArithmeticConstantCase const& c) {
    // For floats the constant is spread over a whole image, so that the element by element rule of
    // arithmeticExpected() serves for it too.
    if (c.type == CV_32FC1) {
        cv::Mat const operand(image.size(), CV_64F, cv::Scalar(c.value));
        return arithmeticExpected(image, operand, c.operation, c.type);
    }
    cv::Mat expected(image.size(), c.type);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            if (c.type == CV_8UC1) {
                // Traced for byte 100: divided by 4 it is 100 / 255 / 4 = 0.098, which times 255
                // gives 25 again. Byte 200 times 1.5 is 1.18, clamped to 1 and stored as 255; byte
                // 51 minus 0.25 is below 0 and stored as 0.
                float const r = arithmeticApplied(image.at<std::uint8_t>(y, x) / 255.0f, c.operation, c.value);
                expected.at<std::uint8_t>(y, x) =
                    static_cast<std::uint8_t>(std::lround(std::clamp(r, 0.0f, 1.0f) * 255.0f));
            } else {
                // The pixel stays in counts and the fraction is cut off, not rounded: 257 + 100.6
                // = 357.6 gives 357, and 257 * 0.5 = 128.5 gives 128. Out of range, 257 - 30000
                // gives 0 and 65535 + 30000 gives 65535.
                float const r =
                    arithmeticApplied(static_cast<float>(image.at<std::uint16_t>(y, x)), c.operation, c.value);
                // NaN is caught first because std::clamp would hand it through, and converting NaN
                // to an integer is undefined in C++.
                expected.at<std::uint16_t>(y, x) =
                    static_cast<std::uint16_t>(std::isnan(r) ? 0.0f : std::clamp(r, 0.0f, 65535.0f));
            }
        }
    }
    return expected;
}

// The operations that have a result. The value undefined is left out, as the filters refuse it.
std::vector<ArithmeticOperationType> const arithmeticOperations = {
    ArithmeticOperationType::add, ArithmeticOperationType::multiply, ArithmeticOperationType::divide,
    ArithmeticOperationType::subtract};

// Looks at the error code alone, so a refusal with another code fails the check just as a success
// does.
bool arithmeticRefusedWith(FilterResult const& result, errc code) { return result.code == make_error_code(code); }

using GLArithmeticFilters = test::GlFilterTest;

// A new filter for each case, so that no program or setting is carried over; following a change of
// settings is tested further down.
TEST_F(GLArithmeticFilters, ConstantArithmeticMatchesOpenCvForEveryPixelType) {
    for (auto const& c : arithmeticConstantCases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " operation " << static_cast<int>(c.operation)
                                          << " value " << c.value);
        cv::Mat const image = arithmeticTestImage(c.type);
        test::GlFilterRig<GLArithmeticConstantFilter> rig(context);
        rig.filter.setArithmeticOperation(c.operation);
        rig.filter.setValue(c.value);
        auto input = glBufferOf(image, context);
        cv::Mat const actual = rig.run(*input);
        // A byte may land on either side of an exact half in the store's conversion.
        double const tolerance = c.type == CV_32FC1 ? 1e-3 : c.type == CV_8UC1 ? 1.0 : 0.0;
        // The byte tolerance of 1 is needed for cases such as 100 plus 0.5, which is 227.5 in
        // bytes and may be stored as 227 or 228. Counts are truncated on both sides and must be
        // equal. The largest float results are near 3000, where neighbouring floats lie about
        // 0.00024 apart, so 1e-3 allows a few steps of rounding.
        EXPECT_TRUE(matNear(actual, arithmeticConstantExpected(readBack(*input), c), tolerance));
    }
}

// Floats within a float's rounding (the integer types follow their own scales above).
TEST_F(GLArithmeticFilters, ConstantArithmeticMatchesTheCpuConstantFilter) {
    for (auto const& c : arithmeticConstantCases) {
        if (c.type != CV_32FC1) continue;
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " operation " << static_cast<int>(c.operation)
                                          << " value " << c.value);
        auto input = glBufferOf(arithmeticTestImage(c.type), context);
        test::SinkRig<CPUArithmeticConstantFilter> twin("ArithmeticConstantFilter");
        twin.filter->setArithmeticOperation(c.operation);
        twin.filter->setValue(c.value);
        // The CPU filter is given the pixels read back from the GL input, so both filters start
        // from the same values.
        cv::Mat const expected = test::cpuTwinOutput(twin.run(test::bufferOf(readBack(*input))));
        test::GlFilterRig<GLArithmeticConstantFilter> rig(context);
        rig.filter.setArithmeticOperation(c.operation);
        rig.filter.setValue(c.value);
        EXPECT_TRUE(matNear(rig.run(*input), expected, c.type == CV_32FC1 ? 1e-3 : 0.0));
    }
}

// One filter is taken through a chain of settings and inputs, so the steps depend on their order:
// each starts from the operation, the value and the accepted pixel types that the one before it
// left behind.
TEST_F(GLArithmeticFilters, ConstantFilterFollowsAChangeOfOperationAndRefusesWhatCountsCannotHold) {
    cv::Mat const image = arithmeticTestImage(CV_16UC1);
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLArithmeticConstantFilter> rig(context);
    auto& filter = rig.filter;
    auto& delivered = rig.delivered;
    filter.setValue(100.0f);
    EXPECT_TRUE(arithmeticRefusedWith(rig.send(*input), errc::invalidParameter));  // no operation
    filter.setArithmeticOperation(ArithmeticOperationType::add);
    ASSERT_TRUE(isSuccess(rig.send(*input)));
    // Pixel (0, 1) holds 257, so the sum is 357. After the change to subtract the same pixel must
    // give 157; a program kept from the addition would show 357 again.
    EXPECT_EQ(readBack(*delivered.last()).at<std::uint16_t>(0, 1), 257 + 100);
    filter.setArithmeticOperation(ArithmeticOperationType::subtract);
    ASSERT_TRUE(isSuccess(rig.send(*input)));
    EXPECT_EQ(readBack(*delivered.last()).at<std::uint16_t>(0, 1), 257 - 100);

    // Counts and bytes divided by 0: the type's maximum for a pixel above 0, 0 for a pixel of 0.
    // An infinite value gives what the clamp makes of it; a NaN value makes no count, nor does
    // 0 × ∞ on bytes, and is refused.
    float const infinity = std::numeric_limits<float>::infinity();
    for (auto const& [type, maximum] : {std::pair{CV_8UC1, 255}, std::pair{CV_16UC1, 65535}}) {
        SCOPED_TRACE(type);
        cv::Mat const counts = arithmeticTestImage(type);
        auto pixels = glBufferOf(counts, context);
        test::GlFilterRig<GLArithmeticConstantFilter> quotient(context);
        quotient.filter.setArithmeticOperation(ArithmeticOperationType::divide);
        quotient.filter.setValue(0.0f);
        ASSERT_TRUE(isSuccess(quotient.send(*pixels)));
        // A pixel above 0 divided by 0 is infinite and clamped to the maximum, while 0 / 0 is NaN
        // and becomes 0. So the image is filled with the maximum first and then set to 0 where the
        // input is 0.
        cv::Mat expected(counts.size(), type, cv::Scalar(maximum));
        expected.setTo(0, counts == 0);
        EXPECT_TRUE(matNear(readBack(*quotient.delivered.last()), expected, 0.0));
        quotient.filter.setValue(std::numeric_limits<float>::quiet_NaN());
        EXPECT_TRUE(arithmeticRefusedWith(quotient.send(*pixels), errc::invalidParameter));
        quotient.filter.setArithmeticOperation(ArithmeticOperationType::multiply);
        quotient.filter.setValue(infinity);
        if (type == CV_8UC1) {
            EXPECT_TRUE(arithmeticRefusedWith(quotient.send(*pixels), errc::invalidParameter));
        } else {
            ASSERT_TRUE(isSuccess(quotient.send(*pixels)));
            // The same expected image serves for the product with infinity: a count above 0
            // becomes infinite and is clamped to 65535, and 0 times infinity is NaN and becomes 0.
            EXPECT_TRUE(matNear(readBack(*quotient.delivered.last()), expected, 0.0));
        }
        // Refused images deliver nothing. Bytes therefore have the division alone, 1 delivery;
        // counts have the division and the product with infinity, 2 deliveries.
        EXPECT_EQ(quotient.delivered.count(), type == CV_8UC1 ? 1 : 2);
    }
    int const deliveries = delivered.count();

    // A type the input pin no longer takes is refused.
    filter.setArithmeticOperation(ArithmeticOperationType::add);
    // Operation and value are made valid first, so that only the pixel type is left as a ground
    // for the refusal below.
    filter.setValue(1.0f);
    filter.getInputPin()->setPixelTypes(PixelType::u8c1);
    EXPECT_TRUE(arithmeticRefusedWith(rig.send(*input), errc::invalidInput));
    EXPECT_EQ(delivered.count(), deliveries);
    // Puts the accepted types back, since without f32c1 the float image below would be refused as
    // well.
    filter.getInputPin()->setPixelTypes(EnumFlags<PixelType>(PixelType::u8c1) | PixelType::u16c1 | PixelType::f32c1);

    // Floats keep IEEE results: a division by 0 gives infinities.
    auto floats = glBufferOf(cv::Mat(2, 2, CV_32FC1, cv::Scalar(2.0f)), context);
    filter.setArithmeticOperation(ArithmeticOperationType::divide);
    filter.setValue(0.0f);
    ASSERT_TRUE(isSuccess(rig.send(*floats)));
    // 2 / 0 must come out as infinity: the clamp that bounds bytes and counts has no part in the
    // float result.
    EXPECT_TRUE(std::isinf(readBack(*delivered.last()).at<float>(1, 1)));
}

// The output takes the input's size and pixel type but not its colour space, as the CPU
// filter's output.
TEST_F(GLArithmeticFilters, ConstantFilterOutputTakesTheInputsSizeAndTypeButNoColourSpace) {
    for (int const type : {CV_8UC1, CV_16UC1, CV_32FC1}) {
        SCOPED_TRACE(type);
        // Five columns and three rows, so an exchange of width and height would show. The input is
        // marked gray because an undefined colour space on it could not tell a copied value from
        // one that was left alone.
        auto input = glBufferOf(cv::Mat(3, 5, type, cv::Scalar(7)), context, ColorSpaceType::gray);
        test::GlFilterRig<GLArithmeticConstantFilter> rig(context);
        rig.filter.setArithmeticOperation(ArithmeticOperationType::add);
        rig.filter.setValue(1.0f);
        ASSERT_TRUE(isSuccess(rig.send(*input)));
        auto const* output = dynamic_cast<GLBuffer const*>(rig.delivered.last());
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->width, 5);
        EXPECT_EQ(output->height, 3);
        EXPECT_EQ(output->pixelType, input->pixelType);
        EXPECT_EQ(output->colorSpace, ColorSpaceType::undefined);
        test::SinkRig<CPUArithmeticConstantFilter> twin("ArithmeticConstantFilter");
        twin.filter->setArithmeticOperation(ArithmeticOperationType::add);
        twin.filter->setValue(1.0f);
        // The CPU filter's input is marked gray too; otherwise its undefined output would prove
        // nothing about whether the colour space is passed on.
        CPUBuffer const* reference = twin.run(test::bufferOf(readBack(*input), 1, ColorSpaceType::gray));
        ASSERT_NE(reference, nullptr);
        EXPECT_EQ(output->colorSpace, reference->colorSpace);
    }
}

using GLPairRig = test::GlFilterRig<GLArithmeticFilter>;

// One filter runs through all four operations, so each must replace the one before it. Both inputs
// are sent anew for each operation, because a pair that has been drawn is not kept for the next.
TEST_F(GLArithmeticFilters, PairArithmeticMatchesOpenCv) {
    cv::Mat const a = arithmeticTestImage(CV_32FC1);
    cv::Mat b;
    // The assignment inside the call gives b its size and type before it is filled. The range
    // starts at 1, which keeps the division away from 0.
    cv::RNG(5).fill(b = cv::Mat(16, 16, CV_32FC1), cv::RNG::UNIFORM, 1.0, 50.0);
    auto first = glBufferOf(a, context);
    auto second = glBufferOf(b, context);
    GLPairRig rig(context);
    for (auto operation : arithmeticOperations) {
        SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(operation));
        rig.filter.setArithmeticOperation(operation);
        ASSERT_TRUE(isSuccess(rig.send(*first, "input 1")));
        ASSERT_TRUE(isSuccess(rig.send(*second, "input 2")));
        EXPECT_TRUE(matNear(readBack(*rig.delivered.last()), arithmeticExpected(a, b, operation, CV_32FC1), 1e-3));
    }
}

// Unlike the test above, each operation gets a new filter on both sides, so a difference here
// comes from the arithmetic and not from a change of operation.
TEST_F(GLArithmeticFilters, PairArithmeticMatchesTheCpuArithmeticFilter) {
    cv::Mat const a = arithmeticTestImage(CV_32FC1);
    cv::Mat b(16, 16, CV_32FC1);
    cv::RNG(6).fill(b, cv::RNG::UNIFORM, 1.0, 50.0);
    auto first = glBufferOf(a, context);
    auto second = glBufferOf(b, context);
    for (auto operation : arithmeticOperations) {
        SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(operation));
        test::SinkRig<CPUArithmeticFilter> twin("ArithmeticFilter");
        twin.filter->setArithmeticOperation(operation);
        CPUBuffer const hostFirst = test::bufferOf(a);  // held by the twin until input 2 arrives
        // One input alone makes no output: the CPU filter waits for the second, as the GL filter
        // does.
        EXPECT_EQ(twin.run(hostFirst, "input 1"), nullptr);
        // The buffer made for input 2 is a temporary that lives to the end of the whole statement,
        // so it is still there while cpuTwinOutput() takes the result.
        cv::Mat const expected = test::cpuTwinOutput(twin.run(test::bufferOf(b), "input 2"));
        GLPairRig rig(context);
        rig.filter.setArithmeticOperation(operation);
        ASSERT_TRUE(isSuccess(rig.send(*first, "input 1")));
        ASSERT_TRUE(isSuccess(rig.send(*second, "input 2")));
        EXPECT_TRUE(matNear(readBack(*rig.delivered.last()), expected, 1e-3));
    }
}

// Follows what the filter holds between calls: a newer image replaces a waiting one on the same
// pin, and a drawn or refused pair is not used again. The delivery counts are what make this
// visible.
TEST_F(GLArithmeticFilters, PairFilterUsesTheNewestOfEachInputAndRefusesUnequalSizes) {
    auto older = glBufferOf(cv::Mat(4, 6, CV_32FC1, cv::Scalar(1.0f)), context);
    auto newer = glBufferOf(cv::Mat(4, 6, CV_32FC1, cv::Scalar(5.0f)), context);
    auto second = glBufferOf(cv::Mat(4, 6, CV_32FC1, cv::Scalar(2.0f)), context);
    auto smaller = glBufferOf(cv::Mat(3, 6, CV_32FC1, cv::Scalar(2.0f)), context);
    GLPairRig rig(context);
    ASSERT_TRUE(isSuccess(rig.send(*second, "input 2")));  // no operation yet, nothing drawn
    EXPECT_TRUE(arithmeticRefusedWith(rig.send(*older, "input 1"), errc::invalidParameter));

    rig.filter.setArithmeticOperation(ArithmeticOperationType::subtract);
    ASSERT_TRUE(isSuccess(rig.send(*older, "input 1")));
    ASSERT_TRUE(isSuccess(rig.send(*newer, "input 1")));
    // Still 0, although an input 2 was sent before the operation was set: the refused attempt has
    // let go of it. Had it been kept, the first input 1 after that would have completed a pair.
    EXPECT_EQ(rig.delivered.count(), 0);
    ASSERT_TRUE(isSuccess(rig.send(*second, "input 2")));
    // 5 - 2 = 3 shows that the newer input 1 was used; the older one would give 1 - 2 = -1. Pixel
    // (3, 5) is the last of the 4 x 6 image.
    EXPECT_EQ(readBack(*rig.delivered.last()).at<float>(3, 5), 3.0f);

    ASSERT_TRUE(isSuccess(rig.send(*newer, "input 1")));
    EXPECT_TRUE(arithmeticRefusedWith(rig.send(*smaller, "input 2"), errc::invalidInput));
    // The count of 1 covers two things: the mismatched pair was not drawn, and the input 1 sent
    // just before it did not pair up with the input 2 of the earlier draw.
    EXPECT_EQ(rig.delivered.count(), 1);
}

// compileShaders() answers whether the settings have a program: the pair filter true while the
// operation is undefined (nothing built yet) and false for a value that names no operation; the
// constant filter true before its first frame, then by the operation and the pixel type it took.
TEST_F(GLArithmeticFilters, CompileShadersAnswersFalseForSettingsWithoutAProgram) {
    GLArithmeticFilter pair;
    pair.setGLContext(context);
    EXPECT_TRUE(pair.compileShaders()) << "undefined: nothing to build yet";
    // The cast makes a value outside the named operations. Unlike undefined, which means nothing
    // has been chosen yet, it is a setting for which no program can be built.
    pair.setArithmeticOperation(static_cast<ArithmeticOperationType>(5));
    EXPECT_FALSE(pair.compileShaders());
    pair.setArithmeticOperation(ArithmeticOperationType::subtract);
    // A false answer does not stick: with a valid operation the same filter answers true again.
    EXPECT_TRUE(pair.compileShaders());

    test::GlFilterRig<GLArithmeticConstantFilter> rig(context);
    EXPECT_TRUE(rig.filter.compileShaders()) << "no frame yet";
    auto input = glBufferOf(arithmeticTestImage(CV_8UC1), context);
    // The image is refused for want of an operation, but the filter has taken note of its pixel
    // type. That is why the next answer is false, where it was true before any frame.
    EXPECT_TRUE(arithmeticRefusedWith(rig.send(*input), errc::invalidParameter));
    EXPECT_FALSE(rig.filter.compileShaders()) << "u8c1 with no operation";
    rig.filter.setArithmeticOperation(ArithmeticOperationType::add);
    rig.filter.setValue(1.0f / 255.0f);  // one step of the 8-bit range
    EXPECT_TRUE(rig.filter.compileShaders());
    ASSERT_TRUE(isSuccess(rig.send(*input)));
    // Byte 7 plus one step of 1 / 255 is 8 / 255 on the normalised scale, stored as 8.
    EXPECT_EQ(readBack(*rig.delivered.last()).at<std::uint8_t>(0, 7), 8);
    rig.filter.setArithmeticOperation(ArithmeticOperationType::undefined);
    auto counts = glBufferOf(arithmeticTestImage(CV_16UC1), context);
    // Moves the filter from bytes to counts while no operation is set, so the answer below cannot
    // come from the u8c1 program that was built before.
    EXPECT_TRUE(arithmeticRefusedWith(rig.send(*counts), errc::invalidParameter));
    EXPECT_FALSE(rig.filter.compileShaders()) << "a new pixel type with no operation";
}

}  // namespace
}  // namespace quarn::filterChain

namespace quarn::filterChain {
namespace {

// A plain TEST without the GL fixture: the filters are only constructed and the addresses of their
// members read, for which no context is needed.
TEST(GLArithmeticLayout, OwnMembersLieInTheirOrderWithTheUniformLocationsFirst) {
    GLArithmeticConstantFilter const constant;
    GLArithmeticFilter const pair;
    for (auto const& addresses : {ArithmeticLayoutTestAccess::addresses(constant),
                                  ArithmeticLayoutTestAccess::addresses(pair)}) {
        // Rising addresses mean that the members lie in the order listed by addresses(). Gaps
        // between them are allowed, so padding or another member in between does not fail the
        // test.
        EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    }
}

}  // namespace
}  // namespace quarn::filterChain
