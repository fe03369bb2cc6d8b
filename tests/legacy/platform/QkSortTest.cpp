/*
 * Checks an in-place ascending sort of unsigned shorts whose two bounds are both inclusive
 * indices. Small and partial ranges are compared with literal results, larger inputs with
 * std::sort or a known order. The tests share no state, so each builds its own vectors.
 */
#include "legacy/platform/QkSort.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using VREX::qksort;

TEST(QkSort, SortsSmallInputsAndIgnoresEmptyRanges) {
    std::vector<unsigned short> values = {5, 1, 4, 1, 3};
    qksort(values.data(), 0, 4);
    EXPECT_EQ(values, (std::vector<unsigned short>{1, 1, 3, 4, 5}));

    std::vector<unsigned short> untouched = {9, 2, 7};
    qksort(untouched.data(), 1, 1);  // first == last
    qksort(untouched.data(), 2, 0);  // first > last
    EXPECT_EQ(untouched, (std::vector<unsigned short>{9, 2, 7}));
}

TEST(QkSort, MatchesStdSortOnSeededInputs) {
    // The fixed seed repeats the same data on every run; the cases draw from one generator in
    // turn, so reordering them changes their inputs.
    std::mt19937 generator(20261212);
    struct Case { const char* name; size_t size; unsigned range; };
    const Case cases[] = {
        {"two", 2, 65536}, {"wide", 1000, 65536}, {"few distinct", 5000, 4},
        {"all equal", 3000, 1}, {"large", 100000, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned short> values(c.size);
        for (auto& v : values) {
            // The remainder sets how many distinct values can occur: 4 gives 0 to 3, 1 gives only
            // zeros.
            v = static_cast<unsigned short>(generator() % c.range);
        }
        auto expected = values;
        std::sort(expected.begin(), expected.end());
        qksort(values.data(), 0, static_cast<int>(values.size()) - 1);
        EXPECT_EQ(values, expected);
    }
}

TEST(QkSort, HandlesPresortedInputsAndLeavesValuesOutsideTheRangeAlone) {
    // 50000 stays below 65536, so the cast in the loop never wraps and the values really ascend.
    std::vector<unsigned short> ascending(50000);
    for (size_t i = 0; i < ascending.size(); ++i) {
        ascending[i] = static_cast<unsigned short>(i);
    }
    std::vector<unsigned short> descending(ascending.rbegin(), ascending.rend());
    auto sorted = ascending;
    qksort(ascending.data(), 0, static_cast<int>(ascending.size()) - 1);
    qksort(descending.data(), 0, static_cast<int>(descending.size()) - 1);
    EXPECT_EQ(ascending, sorted);
    EXPECT_EQ(descending, sorted);

    // Organ pipe: rising then falling, a classic bad case for middle pivots.
    std::vector<unsigned short> pipe;
    for (int i = 0; i < 20000; ++i) {
        pipe.push_back(static_cast<unsigned short>(i));
    }
    // Starts at 20000, so 1 to 19999 occur twice, but 0 and 20000 once.
    for (int i = 20000; i > 0; --i) {
        pipe.push_back(static_cast<unsigned short>(i));
    }
    auto pipeSorted = pipe;
    std::sort(pipeSorted.begin(), pipeSorted.end());
    qksort(pipe.data(), 0, static_cast<int>(pipe.size()) - 1);
    EXPECT_EQ(pipe, pipeSorted);

    std::vector<unsigned short> partial = {9, 8, 7, 6, 5, 4};
    // Indices 1 to 4 hold 8, 7, 6, 5; the 9 and 4 around them must stay.
    qksort(partial.data(), 1, 4);
    EXPECT_EQ(partial, (std::vector<unsigned short>{9, 5, 6, 7, 8, 4}));
}

}  // namespace
