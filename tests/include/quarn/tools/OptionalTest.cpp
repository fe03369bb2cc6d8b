/*
 * Exercises an optional type through emptiness, conversion, moves, assignment and equality. Reads
 * of an empty object go either through value(), which throws, or through value_or(), which
 * supplies a fallback. Shared and unique pointers serve as payloads because their counts and null
 * states show where a value was copied, moved or destroyed. The closing static assertions check at
 * compile time which copy and move operations exist for a given payload.
 */
#include "quarn/tools/optional"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

TEST(Optional, EmptyValueThrowsValueMissingAndValueOrGivesFallback) {
    quarn::optional<std::string> const empty;
    EXPECT_FALSE(empty.has_value());
    try {
        (void)empty.value();
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "Value missing");
    }
    EXPECT_EQ(empty.value_or("fallback"), "fallback");
    EXPECT_EQ(quarn::optional<std::string>().value_or("moved"), "moved");

    quarn::optional<std::string> const full = std::string("here");
    EXPECT_EQ(full.value(), "here");
    EXPECT_EQ(full.value_or("fallback"), "here");
    EXPECT_EQ(*full, "here");
}

TEST(Optional, ConvertingConstructionEngages) {
    quarn::optional<std::string> fromLiteral = "abc";
    ASSERT_TRUE(fromLiteral);
    EXPECT_EQ(fromLiteral->size(), 3u);
    quarn::optional<long> fromInt = 5;
    EXPECT_EQ(fromInt.value(), 5L);
}

TEST(Optional, MoveLeavesSourceEngagedWithMovedFromValue) {
    quarn::optional<std::unique_ptr<int>> source = std::make_unique<int>(3);
    quarn::optional<std::unique_ptr<int>> target(std::move(source));
    // Moving empties the held pointer, not the optional: source still has a value, and that value
    // is null.
    EXPECT_TRUE(source.has_value());
    EXPECT_EQ(source.value(), nullptr);
    EXPECT_EQ(*target.value(), 3);

    auto taken = std::move(target).value_or(nullptr);
    EXPECT_EQ(*taken, 3);
    // Taking the value out through an rvalue value_or does not disengage target either.
    EXPECT_TRUE(target.has_value());
}

TEST(Optional, AssignmentCoversEveryEngagementPair) {
    auto counter = std::make_shared<int>(0);
    using O = quarn::optional<std::shared_ptr<int>>;
    struct Case {
        const char* name;
        bool lhsEngaged;
        bool rhsEngaged;
    };
    Case const cases[] = {{"both", true, true}, {"left only", true, false}, {"right only", false, true},
                          {"neither", false, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        {
            O lhs = c.lhsEngaged ? O(std::make_shared<int>(1)) : O();
            // When engaged, this raises the count of counter from 1 to 2 and the assignment raises
            // it to 3; moving lhs on keeps it at 3, and the end of the scope brings it back to 1.
            O rhs = c.rhsEngaged ? O(counter) : O();
            lhs = rhs;
            EXPECT_EQ(lhs.has_value(), c.rhsEngaged);
            if (c.rhsEngaged) {
                EXPECT_EQ(lhs.value(), counter);
            }
            EXPECT_EQ(lhs == rhs, true);
            O moved;
            moved = std::move(lhs);
            EXPECT_EQ(moved.has_value(), c.rhsEngaged);
        }
        EXPECT_EQ(counter.use_count(), 1);  // no copy leaked or destroyed twice
    }
}

TEST(Optional, EqualityAndReset) {
    quarn::optional<int> a = 1;
    quarn::optional<int> b = 1;
    EXPECT_TRUE(a == b);
    b = 2;
    EXPECT_TRUE(a != b);
    b.reset();
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(quarn::optional<int>() == b);
    EXPECT_EQ(b.emplace(4), 4);
    EXPECT_EQ(*b, 4);
}

static_assert(!std::is_copy_constructible_v<quarn::optional<std::unique_ptr<int>>>);
static_assert(std::is_nothrow_move_constructible_v<quarn::optional<std::unique_ptr<int>>>);
static_assert(std::is_copy_assignable_v<quarn::optional<std::string>>);
