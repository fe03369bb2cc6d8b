// Medians and stable sorts of the normalization core: the documented cases, seeded vectors
// with NaN, infinities and ties against the standard library, and a linear-time guard.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/SelectionKernels.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"

namespace uas_crfn {
namespace {

using test::array;
using test::empty;
using test::Floats;
using test::Ints;
using test::values;

float const crfnSelNaN = std::numeric_limits<float>::quiet_NaN();
float const crfnSelInf = std::numeric_limits<float>::infinity();

// An empty vector becomes an array of extent 0, whose median is NaN. The temporary array lives
// until the call has returned, so the raw pointer stays valid.
float medianOfVector(std::vector<float> const& x) {
    return median(array<Floats>({static_cast<int>(x.size())}, x).get());
}

TEST(CrfnSelection, MediansOfTheDocumentedCases) {
    struct Case {
        std::vector<float> x;
        float expected;
    };
    // One NaN makes the median NaN wherever it stands. An even count gives the mean of the two
    // middle values: 2.5 for 4, 1, 3, 2, infinity for 1 and ∞, and NaN for −∞ and ∞.
    Case const cases[] = {
        {{}, crfnSelNaN},          {{3, crfnSelNaN, 1}, crfnSelNaN}, {{4, 1, 3, 2}, 2.5f},
        {{1, crfnSelInf}, crfnSelInf}, {{-crfnSelInf, crfnSelInf}, crfnSelNaN}, {{5, 1, 4, 2, 3}, 3.0f},
        {{2, 2, 1, 3, 2, 2}, 2.0f}, {{6, 1, 5, 2, 4, 3}, 3.5f},       {{7}, 7.0f},
        {{1, 2}, 1.5f},            {{3, 1, 2}, 2.0f},                {{1, 5, 9, 10}, 7.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x.size() << " values");
        auto x = array<Floats>({static_cast<int>(c.x.size())}, c.x);
        float const got = median(x.get());
        // NaN compares unequal even to itself, so it needs a check of its own.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << got;
        } else {
            EXPECT_EQ(got, c.expected);
        }
        // Selection reorders the array it works on, so the median has to leave the caller's array
        // alone.
        EXPECT_TRUE(test::sameBits(values(x), c.x)) << "the input is unchanged";
    }

    float two[2];
    // One median per column. The array is stored by columns, so the first holds 3, 1, 2 and the
    // second 10, NaN, 0, and the NaN does not spread to the first.
    b_median(array<Floats>({3, 2}, {3, 1, 2, 10, crfnSelNaN, 0}).get(), two);
    EXPECT_EQ(two[0], 2.0f);
    EXPECT_TRUE(std::isnan(two[1]));
    b_median(array<Floats>({0, 2}).get(), two);
    EXPECT_TRUE(std::isnan(two[0]) && std::isnan(two[1]));

    auto work = array<Floats>({3}, {5, 6, 7});
    float value = 0;
    // The start values of −1 show that both outputs are written even when no value is selected.
    int firstRank = -1;
    int pivotIndex = -1;
    // Rank 4 of 3 values lies past the end and yields NaN with both positions 0. A rank below 1 is
    // treated differently and throws, as checked further down.
    quickselect(work.get(), 4, 3, &value, &firstRank, &pivotIndex);
    EXPECT_TRUE(std::isnan(value));
    EXPECT_EQ(firstRank, 0);
    EXPECT_EQ(pivotIndex, 0);
    // Ranks and positions count from 1, and only the first value takes part, as the count is 1.
    quickselect(work.get(), 1, 1, &value, &firstRank, &pivotIndex);
    EXPECT_EQ(value, 5.0f);
    EXPECT_EQ(firstRank, 1);
    EXPECT_EQ(pivotIndex, 1);
    EXPECT_THROW(quickselect(work.get(), 0, 3, &value, &firstRank, &pivotIndex), std::invalid_argument);
    auto doubles = array<test::Doubles>({2}, {2.0, 1.0});
    double doubleValue = 0;
    EXPECT_THROW(b_quickselect(doubles.get(), -1, 2, &doubleValue, &firstRank, &pivotIndex), std::invalid_argument);
}

TEST(CrfnSelection, SmallSortsOfTheDocumentedCases) {
    struct Case {
        std::vector<float> x;
        std::vector<int> idx;
    };
    // The sort returns 1-based positions, not values. NaN goes last, and equal values and several
    // NaNs keep their input order: 2, 2, 1, 1 gives 3, 4, 1, 2.
    Case const cases[] = {{{crfnSelNaN, 1, 2, 3}, {2, 3, 4, 1}},
                          {{1, crfnSelNaN, crfnSelNaN, 0}, {4, 1, 2, 3}},
                          {{2, 2, 1, 1}, {3, 4, 1, 2}}};
    for (Case const& c : cases) {
        int idx[4];
        sortIdx(c.x.data(), idx);
        EXPECT_EQ(std::vector<int>(idx, idx + 4), c.idx);
    }
    double six[6] = {3, std::nan(""), 1, std::nan(""), 2, 1};
    int idx6[6];
    c_sort(six, idx6);
    // Only the first four values are compared as a vector, because the two NaNs at the end would
    // make it unequal.
    EXPECT_EQ(std::vector<double>(six, six + 4), (std::vector<double>{1, 1, 2, 3}));
    EXPECT_TRUE(std::isnan(six[4]) && std::isnan(six[5]));
    // The ones come from positions 3 and 6 in that order, then the 2 from 5 and the 3 from 1, and
    // the NaNs from 2 and 4 follow.
    EXPECT_EQ(std::vector<int>(idx6, idx6 + 6), (std::vector<int>{3, 6, 5, 1, 2, 4}));

    // merge_block merges sorted runs of 4 into one, carrying the positions.
    auto x = array<Floats>({10}, {1, 5, 7, 9, 2, 2, 8, 10, 0, 3});
    auto idx = array<Ints>({10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    auto iwork = array<Ints>({10});
    auto xwork = array<Floats>({10});
    // Level 2 stands for runs of 2² = 4 values: 1 5 7 9, then 2 2 8 10, then the short run 0 3.
    // The merge must cope with the unpaired last run and keep the twos at positions 5 and 6 in
    // order.
    merge_block(idx.get(), x.get(), 0, 10, 2, iwork.get(), xwork.get());
    EXPECT_EQ(values(x), (std::vector<float>{0, 1, 2, 2, 3, 5, 7, 8, 9, 10}));
    EXPECT_EQ(values(idx), (std::vector<int>{9, 1, 5, 6, 10, 2, 3, 7, 4, 8}));
}

// A vector of length 0 … 300 with NaN, ±∞ and many ties.
std::vector<float> crfnSelectionVector(std::mt19937& generator) {
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_int_distribution<int> small(-5, 5);
    std::normal_distribution<float> wide(0.0f, 100.0f);
    std::vector<float> x(static_cast<std::size_t>(length(generator)));
    for (float& v : x) {
        int const k = kind(generator);
        // Of 20 equally likely kinds, NaN, +∞ and −∞ take one each, seven give small integers that
        // cause ties, and the other ten give spread-out values.
        v = k == 0 ? crfnSelNaN : k == 1 ? crfnSelInf : k == 2 ? -crfnSelInf : k < 10 ? static_cast<float>(small(generator)) : wide(generator);
    }
    return x;
}

// The vector is taken by value, since nth_element reorders it.
float expectedMedian(std::vector<float> x) {
    // NaN has to be dealt with first, because it breaks the ordering that nth_element relies on.
    if (x.empty() || std::any_of(x.begin(), x.end(), [](float v) { return std::isnan(v); })) return crfnSelNaN;
    std::size_t const h = x.size() / 2;
    std::nth_element(x.begin(), x.begin() + h, x.end());
    float const upper = x[h];
    if (x.size() % 2 == 1) return upper;
    // After nth_element everything before h is no larger than the upper middle value, so the
    // largest of that part is the lower middle value.
    float const lower = *std::max_element(x.begin(), x.begin() + h);
    // With an infinity the difference form below would give NaN, as in ∞ + (1 − ∞), while the
    // plain mean gives ∞.
    if (std::isinf(upper) || std::isinf(lower)) return (upper + lower) * 0.5f;
    return upper + (lower - upper) * 0.5f;
}

// The 1-based positions of x in std::stable_sort's ascending order with NaN last.
std::vector<int> stableOrderNaNLast(std::vector<float> const& x) {
    std::vector<int> order(x.size());
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        float const va = x[a - 1];
        float const vb = x[b - 1];
        // A comparison with NaN is false, so the second part alone places numbers before NaN. Two
        // NaNs count as equal and keep their input order.
        return va < vb || (!std::isnan(va) && std::isnan(vb));
    });
    return order;
}

TEST(CrfnSelection, SeededVectorsAgreeWithTheStandardLibrary) {
    std::mt19937 generator(2024);
    for (int round = 0; round < 10000; ++round) {
        std::vector<float> const x = crfnSelectionVector(generator);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << x.size() << " values");

        float const got = medianOfVector(x);
        float const expected = expectedMedian(x);
        if (x.size() <= 4 && std::isfinite(expected)) {
            // The small cases pair the middle values in their own order: the mean may round
            // differently in its last bits.
            std::vector<float> sorted = x;
            std::sort(sorted.begin(), sorted.end());
            // The two indices name the middle values: 1 and 2 for four values, and 1 twice for
            // three.
            float const magnitude = std::max(std::fabs(sorted[(x.size() - 1) / 2]), std::fabs(sorted[x.size() / 2]));
            ASSERT_NEAR(got, expected, 1e-6f * magnitude);
        } else if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(got)) << got;
        } else {
            ASSERT_EQ(got, expected);
        }

        std::vector<int> const order = stableOrderNaNLast(x);
        std::vector<float> sortedValues;
        for (int p : order) sortedValues.push_back(x[p - 1]);

        auto sorted = array<Floats>({static_cast<int>(x.size())}, x);
        auto idx = empty<Ints>(1);
        b_sort(sorted.get(), idx.get());
        ASSERT_EQ(values(idx), order);
        // Sorting only moves values, so even the bits of NaN and of signed zeros must arrive
        // unchanged.
        ASSERT_TRUE(test::sameBits(values(sorted), sortedValues));

        if (x.size() >= 6) {
            double six[6];
            // Every float converts to double exactly, so ties and order stay the same and the
            // float reference order still applies.
            std::copy(x.begin(), x.begin() + 6, six);
            int idx6[6];
            c_sort(six, idx6);
            ASSERT_EQ(std::vector<int>(idx6, idx6 + 6), stableOrderNaNLast({x.begin(), x.begin() + 6}));
        }
    }
}

// The median assembled from quickselect as the selection defines it: the upper middle rank,
// then the lower one among the values before it unless the upper value's run covers it.
float crfnQuickselectMedian(std::vector<float> const& x) {
    int const n = static_cast<int>(x.size());
    auto work = array<Floats>({n}, x);
    int const half = n / 2;
    float y = 0;
    int firstRank = 0;
    int pivotIndex = 0;
    quickselect(work.get(), half + 1, n, &y, &firstRank, &pivotIndex);
    // In 2, 2, 1, 3, 2, 2 the upper rank is 4 and the run of twos begins at rank 2. Rank 3 lies in
    // that run, so both middle values are 2 and no second selection is needed.
    if (n % 2 == 1 || half >= firstRank) return y;
    float z = 0;
    // The second selection relies on the first having left the smaller values before the pivot, so
    // it must use the same reordered array and only its first pivotIndex − 1 elements.
    quickselect(work.get(), half, pivotIndex - 1, &z, &firstRank, &pivotIndex);
    return std::isinf(y) || std::isinf(z) ? (y + z) * 0.5f : y + (z - y) * 0.5f;
}

TEST(CrfnSelection, MediansAndSortsKeepTheBitsOfEqualValues) {
    // Many ties, zeros of one sign or of both: whichever equal value the selection lands on,
    // the median has the bits of the one quickselect gives, sign of zero included.
    std::mt19937 generator(79);
    // Lengths start at 5 to stay clear of the small cases, which pair their middle values in their
    // own way.
    std::uniform_int_distribution<int> length(5, 2000);
    std::uniform_int_distribution<int> value(-3, 3);
    std::uniform_int_distribution<int> zeroSigns(0, 2);
    for (int round = 0; round < 2000; ++round) {
        std::vector<float> x(static_cast<std::size_t>(length(generator)));
        // Drawn once per vector: 0 makes all zeros negative, 1 makes them all positive, and 2
        // picks the sign of each zero at random.
        int const signs = zeroSigns(generator);
        for (float& v : x) {
            int const drawn = value(generator);
            v = drawn != 0 ? static_cast<float>(drawn) * 0.5f
                           : (signs == 0 || (signs == 2 && (generator() & 1u) != 0)) ? -0.0f : 0.0f;
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << x.size() << " values");
        // The comparison has to be by bits, because −0 and +0 compare equal as floats.
        ASSERT_TRUE(test::sameBits(std::vector<float>{medianOfVector(x)}, std::vector<float>{crfnQuickselectMedian(x)}))
            << medianOfVector(x);

        // The stable sort keeps zeros of both signs in input order.
        std::vector<int> const order = stableOrderNaNLast(x);
        auto sorted = array<Floats>({static_cast<int>(x.size())}, x);
        auto idx = empty<Ints>(1);
        b_sort(sorted.get(), idx.get());
        ASSERT_EQ(values(idx), order);
    }
}

TEST(CrfnSelection, LongSortsMergeAcrossBlocks) {
    std::vector<float> x = test::seededFloats(5000, 77u, -3.0f, 3.0f);
    // Rounding every seventh value creates many ties among a few integers, so a merge that is not
    // stable would show in the positions.
    for (std::size_t k = 0; k < x.size(); k += 7) x[k] = std::round(x[k]);
    for (std::size_t k = 3; k < x.size(); k += 97) x[k] = crfnSelNaN;
    std::vector<int> const order = stableOrderNaNLast(x);
    auto sorted = array<Floats>({static_cast<int>(x.size())}, x);
    auto idx = empty<Ints>(1);
    b_sort(sorted.get(), idx.get());
    EXPECT_EQ(values(idx), order);
}

TEST(CrfnSelection, AdversarialInputStaysLinear) {
    // Organ-pipe and sawtooth orders with many equal keys defeat median-of-three pivots; the
    // switch to medians of medians keeps the selection linear. The bound is a hang guard.
    int const n = 1 << 20;
    std::vector<float> x(static_cast<std::size_t>(n));
    // The values rise to the middle and fall again, with 0, 0.25 or 0.5 added in turn. These sums
    // are exact in float at this size, so the equal keys stay equal.
    for (int k = 0; k < n; ++k) x[k] = static_cast<float>(k < n / 2 ? k : n - k) + static_cast<float>(k % 3) * 0.25f;
    auto const start = std::chrono::steady_clock::now();
    for (int round = 0; round < 5; ++round) {
        // Each round rotates the array further, which changes the arrangement but not the set of
        // values.
        std::rotate(x.begin(), x.begin() + n / 7, x.end());
        float const got = medianOfVector(x);
        // The reference median runs inside the measured time as well, so the limit of 60 seconds
        // covers both.
        EXPECT_EQ(got, expectedMedian(x));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace uas_crfn
