/*
 * Exercises a result type that holds either a value or a std::error_code. A value is reached
 * through value() or the free function quarn::value, both of which throw std::system_error when an
 * error is held; error() can be called in either state and equals a default code when a value is
 * held. The tests build results from plain values, codes and the successResult wrapper, then
 * follow them through copies, moves and assignments between the two states. The last test forces a
 * state with neither by making a move throw.
 */
#include "quarn/tools/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

quarn::Result<int> parsePositive(int input) {
    // Only negative input fails; 0 passes through and is returned as a value.
    if (input < 0) return std::make_error_code(std::errc::invalid_argument);
    return input;
}

// Throws on move, so that assigning a value over an error can leave the Result holding neither.
struct ValueThrowingOnMove {
    ValueThrowingOnMove() = default;
    ValueThrowingOnMove(ValueThrowingOnMove const&) = default;
    ValueThrowingOnMove(ValueThrowingOnMove&&) { throw std::runtime_error("move"); }
    ValueThrowingOnMove& operator=(ValueThrowingOnMove const&) = default;
    ValueThrowingOnMove& operator=(ValueThrowingOnMove&&) = default;
};

}  // namespace

TEST(Result, ZeroErrorCodeIsRefusedWhateverTheCategory) {
    for (auto const* category : {&std::generic_category(), &std::system_category()}) {
        SCOPED_TRACE(category->name());
        try {
            // A code of 0 means success in both categories, so it cannot stand for a failure and
            // the constructor throws.
            quarn::Result<int> r(std::error_code(0, *category));
            FAIL() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), "ec must contain an actual error");
        }
    }
}

TEST(Result, ErrorIsKeptWithItsCategory) {
    quarn::Result<int> r(std::error_code(5, std::generic_category()));
    EXPECT_EQ(r.error(), std::error_code(5, std::generic_category()));
    EXPECT_EQ(&r.error().category(), &std::generic_category());
    EXPECT_TRUE(r.error());
}

TEST(Result, ValueIsHeldWithDefaultError) {
    quarn::Result<int> r = parsePositive(7);
    EXPECT_EQ(r.value(), 7);
    EXPECT_FALSE(r.error());
    EXPECT_EQ(r.error(), std::error_code());
    // A default std::error_code is 0 in the system category, not the generic one.
    EXPECT_EQ(&r.error().category(), &std::system_category());
    EXPECT_EQ(quarn::value(r), 7);
    r.value() = 8;
    EXPECT_EQ(std::as_const(r).value(), 8);
}

TEST(Result, ValueOfFailureThrowsSystemErrorWithHeldCode) {
    std::error_code const held(2, std::generic_category());
    quarn::Result<std::string> const r(held);
    try {
        (void)r.value();
        FAIL() << "no exception";
    } catch (std::system_error const& e) {
        EXPECT_EQ(e.code(), held);
        // what() is the message of the code alone, without added context.
        EXPECT_EQ(std::string(e.what()), held.message());
    }
    EXPECT_THROW((void)quarn::value(r), std::system_error);
    EXPECT_THROW((void)parsePositive(-1).value(), std::system_error);
}

TEST(Result, ValueOrMovesValueOutOrBuildsFallback) {
    EXPECT_EQ(quarn::Result<std::string>(std::error_code(2, std::generic_category())).value_or(""), "");
    EXPECT_EQ(quarn::Result<std::string>(std::string("abc")).value_or(""), "abc");

    quarn::Result<std::unique_ptr<int>> owning = std::make_unique<int>(4);
    auto taken = std::move(owning).value_or(nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 4);
}

TEST(Result, SuccessProxyAndCopiesFollowTheVariant) {
    // A value type that an error code could also build is spelled out with successResult.
    quarn::Result<std::vector<int>> r = quarn::successResult(std::vector<int>{1, 2});
    quarn::Result<std::vector<int>> copy = r;
    r.value().push_back(3);
    // The copy owns its vector: pushing 3 into r makes that one three long and leaves this one at
    // two.
    EXPECT_EQ(copy.value().size(), 2u);
    // The error replaces the copied vector; the next assignment goes the other way, from error to
    // value.
    copy = std::error_code(1, std::generic_category());
    EXPECT_TRUE(copy.error());
    copy = std::move(r);
    EXPECT_EQ(copy.value().size(), 3u);

    std::pair<int, std::string> const kept{1, "a"};
    quarn::Result<std::pair<int, std::string>> fromLvalue = quarn::successResult(kept);
    EXPECT_EQ(kept.second, "a");  // an lvalue is copied, not moved from
    EXPECT_EQ(fromLvalue.value().second, "a");
}

TEST(Result, ConvertibleValueIsHeldAsT) {
    auto name = []() -> quarn::Result<std::string> { return "sensor"; };
    EXPECT_EQ(name().value(), "sensor");
}

static_assert(!std::is_copy_constructible_v<quarn::Result<std::unique_ptr<int>>>);
static_assert(std::is_move_constructible_v<quarn::Result<std::unique_ptr<int>>>);
static_assert(std::is_copy_constructible_v<quarn::Result<std::vector<int>>>);

// A Result left with neither an error nor a value (a throwing move during assignment) never
// hands out a value: value() throws std::logic_error("Bad variant access").
TEST(Result, ResultHoldingNeitherErrorNorValueRefusesValue) {
    quarn::Result<ValueThrowingOnMove> r(std::make_error_code(std::errc::io_error));
    // Being const, it can only be copied into source, so the throwing move is first met in the
    // assignment below.
    ValueThrowingOnMove const value;
    quarn::Result<ValueThrowingOnMove> source(value);
    EXPECT_THROW(r = std::move(source), std::runtime_error);
    // No error is reported in this state, so a false error() alone does not prove that a value is
    // there.
    EXPECT_FALSE(r.error());
    try {
        r.value();
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "Bad variant access");
    }
}
