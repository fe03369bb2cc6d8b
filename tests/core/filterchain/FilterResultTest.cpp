/*
 * Covers the error codes of the filter chain, the FilterResult that pairs a code with the filter
 * it came from, and the two ways to report one: throwing and logging. Codes get their text from
 * error_category(), and the same text reaches both the exception and the log line. Success depends
 * on the code's value alone, while the origin serves to name the filter in the log.
 */
#include "core/filterchain/FilterResult.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <system_error>

#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using test::linesLoggedBy;

TEST(FilterErrorCategory, MessagesOfEveryCodeAndOfUnknownValues) {
    struct Case {
        int value;
        char const* message;
    };
    // The codes run from 1 to 27 without a gap. The last three rows take the neighbours 0 and 28
    // and a negative value, which share one fallback text instead of failing.
    Case const cases[] = {
        {1, "Input buffer is nullptr"},
        {2, "Invalid input"},
        {3, "Invalid parameter"},
        {4, "Invalid input pin"},
        {5, "Output pin is disconnected"},
        {6, "Filter is inactive"},
        {7, "Filter execution failed"},
        {8, "OpenCV is not supported"},
        {9, "OpenGL is not supported"},
        {10, "OpenCL is not supported"},
        {11, "OpenCL <=> OpenGL interoperability is not supported"},
        {12, "CUDA is not supported"},
        {13, "No OpenGL context"},
        {14, "No OpenCL context"},
        {15, "No CUDA engine"},
        {16, "Failed to compile the OpenGL shader"},
        {17, "Failed to compile the OpenCL kernel"},
        {18, "Unsupported OpenGL version"},
        {19, "Unsupported OpenCL version"},
        {20, "Not implemented"},
        {21, "This filter is not a source filter"},
        {22, "This filter has not been added to a Pipeline"},
        {23, "Cannot update or deliver to source filters - Source filters must be updated via updateFromSource()"},
        {24, "Failed to create a CPUBuffer"},
        {25, "Failed to create a CLBuffer"},
        {26, "Failed to create a GLBuffer"},
        {27, "Failed to create a CUDABuffer"},
        {0, "unknown filter error"},
        {28, "unknown filter error"},
        {-1, "unknown filter error"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(error_category().message(c.value), c.message);
    }
}

TEST(FilterErrorCategory, CodesCarryTheCategoryNamedVrexFilter) {
    std::error_code const code = make_error_code(errc::sourceFilterNotUpdatable);
    EXPECT_EQ(code.value(), 23);
    EXPECT_STREQ(code.category().name(), "VREX filter");
    // The standard library compares categories by address, so codes are equal only if they refer
    // to this same object.
    EXPECT_EQ(&code.category(), &error_category());
    // Compiles only while the enumeration is marked with std::is_error_code_enum, which enables
    // the implicit conversion through make_error_code.
    std::error_code const implicit = errc::invalidInput;  // an error-code enumeration
    EXPECT_EQ(implicit, make_error_code(errc::invalidInput));
}

TEST(FilterErrorCategory, NoCodeEqualsAPortableConditionEvenWithTheSameValue) {
    std::error_code const code = make_error_code(errc::outputPinDisconnected);  // 5, like EIO
    // Comparing a code with a condition asks the categories of both sides for equivalence, so
    // neither may accept the other's value 5. The direct call to equivalent() below tests the
    // filter category by itself.
    EXPECT_FALSE(code == std::make_error_condition(std::errc::io_error));
    EXPECT_FALSE(code == std::error_condition(5, std::generic_category()));
    EXPECT_FALSE(code == std::error_condition(5, std::system_category()));
    EXPECT_FALSE(error_category().equivalent(5, std::error_condition(5, std::generic_category())));
}

TEST(FilterResult, SuccessIsValueZeroWhateverCategoryOrOrigin) {
    // An arbitrary non-null address is enough, because isSuccess has to decide without looking at
    // the origin.
    auto* someFilter = reinterpret_cast<Filter*>(0x1000);  // never dereferenced
    EXPECT_TRUE(isSuccess(FilterResult{}));
    FilterResult const failure{make_error_code(errc::outputPinDisconnected), someFilter};
    EXPECT_FALSE(isSuccess(failure));
    // Zero counts as success in the filter category too, although that category's message for 0 is
    // the unknown-error text.
    EXPECT_TRUE(isSuccess(FilterResult{std::error_code(0, error_category()), someFilter}));
    EXPECT_TRUE(isSuccess(FilterResult{std::error_code(0, std::generic_category()), nullptr}));
}

TEST(FilterResult, ThrowOnFailureCarriesTheCode) {
    EXPECT_NO_THROW(throwOnFailure(FilterResult{}));
    FilterResult const failure{make_error_code(errc::executionFailed), nullptr};
    try {
        throwOnFailure(failure);
        ADD_FAILURE() << "no exception";
    } catch (std::system_error const& e) {
        EXPECT_EQ(e.code(), make_error_code(errc::executionFailed));
        // what() has to be the bare message of the code, with no prefix or filter name added.
        EXPECT_STREQ(e.what(), "Filter execution failed");
    }
    EXPECT_THROW(throwOnFailure(FilterResult{make_error_code(errc::notImplemented), nullptr}), std::system_error);
}

TEST(LogFilterError, WithoutOriginNamesNullAndLogsEvenASuccess) {
    EXPECT_THAT(linesLoggedBy([] { logFilterError(FilterResult{make_error_code(errc::executionFailed), nullptr}); }),
                ElementsAre(test::error("Filter <null> failed: Filter execution failed")));
    // The function does not test for success itself, so callers decide whether to log. A default
    // FilterResult holds a default std::error_code, whose system category supplies the text
    // "Success" for 0.
    EXPECT_THAT(linesLoggedBy([] { logFilterError(FilterResult{}); }),
                ElementsAre(test::error("Filter <null> failed: Success")));
}

TEST(LogFilterError, WithOriginNamesTheFilterByItsCurrentName) {
    // The result below stores the address of this filter, so the filter has to outlive the logging
    // calls.
    test::RecordingFilter filter("BufferSinkFilter");
    FilterResult const failure{make_error_code(errc::executionFailed), &filter};
    EXPECT_THAT(linesLoggedBy([&] { logFilterError(failure); }),
                ElementsAre(test::error("Filter \"BufferSinkFilter\" failed: Filter execution failed")));
    // The same result is logged again after the renaming. The new name appears because it is read
    // from the filter at the time of logging and not stored in the result.
    filter.setName("renamed");
    EXPECT_THAT(linesLoggedBy([&] { logFilterError(failure); }),
                ElementsAre(test::error("Filter \"renamed\" failed: Filter execution failed")));
}

}  // namespace
}  // namespace quarn::filterChain
