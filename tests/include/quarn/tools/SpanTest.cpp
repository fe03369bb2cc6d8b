/*
 * Exercises a non-owning view over contiguous elements. Views are made from vectors, arrays, raw
 * arrays, strings and pointer-length pairs; writes through a mutable view land in the container.
 * Sub-views are cut by offset and count, and a request that reaches past the end throws
 * std::out_of_range instead of being shortened.
 */
#include "quarn/tools/Span.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::size_t sumBytes(quarn::span<std::uint8_t const> bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), std::size_t{0});
}

}  // namespace

TEST(Span, ViewsContainersWithoutCopying) {
    std::vector<std::uint8_t> vector{1, 2, 3};
    std::array<std::uint8_t, 2> array{{4, 5}};
    std::uint8_t raw[] = {6, 7};
    EXPECT_EQ(sumBytes(vector), 6u);
    EXPECT_EQ(sumBytes(array), 9u);
    EXPECT_EQ(sumBytes(raw), 13u);
    // Skips the first element and takes two: 2 + 3 = 5.
    EXPECT_EQ(sumBytes({vector.data() + 1, 2}), 5u);
    EXPECT_EQ(sumBytes(std::vector<std::uint8_t>{9}), 9u);  // a temporary argument, read-only view

    quarn::span<std::uint8_t> writable(vector);
    EXPECT_EQ(writable.data(), vector.data());
    writable[0] = 10;
    EXPECT_EQ(vector[0], 10);
    quarn::span<std::uint8_t const> readOnly = writable;
    EXPECT_EQ(readOnly.size(), 3u);

    std::string const text = "abc";
    quarn::span<char const> chars(text);
    EXPECT_EQ(chars.back(), 'c');

    char const* names[] = {"a", "b"};
    quarn::span<char const*> list(names);
    EXPECT_STREQ(list[1], "b");

    quarn::span<int const> none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
}

TEST(Span, SubViewsStayInsideTheView) {
    int values[] = {0, 1, 2, 3, 4};
    quarn::span<int> all(values);
    EXPECT_EQ(all.subspan(1, 2).front(), 1);
    EXPECT_EQ(all.subspan(1, 2).size(), 2u);
    EXPECT_EQ(all.subspan(3).size(), 2u);
    // An offset equal to the size is still allowed and gives an empty view; 6 is the first one
    // refused.
    EXPECT_TRUE(all.subspan(5).empty());
    EXPECT_EQ(all.first(2).back(), 1);
    EXPECT_EQ(all.last(2).front(), 3);
    EXPECT_THROW(all.subspan(6), std::out_of_range);
    EXPECT_THROW(all.subspan(4, 2), std::out_of_range);
    // The count converts to the largest std::size_t minus one, far more than the four elements
    // left after offset 1.
    EXPECT_THROW(all.subspan(1, static_cast<std::size_t>(-2)), std::out_of_range);
    EXPECT_THROW(all.last(6), std::out_of_range);
}
