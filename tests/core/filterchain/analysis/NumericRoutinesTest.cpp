// The generated linear algebra and order statistics of the PSD generator, against the standard
// library (std::stable_sort, std::nth_element, std::hypot, std::round) and naive loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/analysis/GeneratePSD.h"
#include "core/filterchain/analysis/OrderStatistics.h"

namespace quarn::filterChain {
namespace {

// NaN compares unequal even to itself, so an expected kNaN is checked with std::isnan or by its
// bits, not with ==.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Copies the value's bytes into a zeroed 64-bit word, so on a little-endian machine a float fills
// the low half and can be compared with a 32-bit constant such as 0xFFC00000. Comparing bits
// separates -0 from +0 and one NaN from another, which == cannot do. T must not be larger than
// eight bytes, or the copy would run past the word.
template <typename T>
std::uint64_t bitsOf(T value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

// Halving the difference cannot overflow for large values of one sign, but it fails on infinities:
// for -Inf and 1 it gives -Inf + Inf, which is NaN, while the halved sum gives -Inf. Infinities of
// opposite sign give NaN by the sum.
float averageOf(float a, float b) { return std::isinf(a) || std::isinf(b) ? (a + b) / 2.0f : a + (b - a) / 2.0f; }

// The median by its rule, on a sorted copy: NaN when empty or holding NaN; one to four values as
// listed; beyond four the ((n + 1)/2)-th smallest for odd n, and for even n the (n/2 + 1)-th
// smallest itself when the (n/2)-th equals it, else the two averaged. A selected zero keeps its
// sign; with both signs among the zeros it is the one the selection routine stops on.
float sortedMedian(std::vector<float> v) {
    // NaN must be ruled out before the sort, since it breaks the ordering that std::sort requires.
    if (v.empty() || std::any_of(v.begin(), v.end(), [](float x) { return std::isnan(x); })) return kNaN;
    // The sort below loses the input order, which the selection at the end needs when zeros of
    // both signs are present.
    const std::vector<float> original = v;
    const std::size_t n = v.size();
    // Two values are averaged in the order given, before sorting, because a + (b - a) / 2 may
    // round differently when a and b are swapped.
    if (n == 2) return averageOf(v[0], v[1]);
    std::sort(v.begin(), v.end());
    if (n == 3) return v[1];
    if (n == 4) return averageOf(v[1], v[2]);
    // Counted from 0, index n / 2 serves both parities: for n = 5 it is the third smallest, for n
    // = 6 the fourth, with its lower neighbour at index 2.
    const float selected = v[n / 2];
    // Since -0 equals +0 here, a middle pair of zeros with different signs is not averaged but
    // goes on to the zero handling below.
    if (n % 2 == 0 && v[n / 2 - 1] != selected) return averageOf(v[n / 2 - 1], selected);
    // The sort treats both zeros as equal and may leave either at the middle, so the sign of
    // selected means something only if the input held zeros of one sign.
    const bool negativeZero = std::any_of(original.begin(), original.end(), [&](float x) {
        return x == selected && std::signbit(x);
    });
    const bool positiveZero = std::any_of(original.begin(), original.end(), [&](float x) {
        return x == selected && !std::signbit(x);
    });
    if (selected != 0.0f || !(negativeZero && positiveZero)) return selected;
    // For mixed zeros the reference is quickselect's own answer on the unsorted input, so here the
    // test checks that vmedian agrees with quickselect and not with an independent result. The
    // rank is 1-based: n = 5 asks for the third smallest.
    std::vector<float> copy = original;
    float value = 0;
    int first = 0;
    int last = 0;
    GeneratePSD::quickselect(copy.data(), static_cast<int>(n / 2 + 1), static_cast<int>(n), value, first, last);
    return value;
}

TEST(GeneratedRoutines, NonFiniteConstantsCarryTheirSignBits) {
    // The NaN constants are compared by bits because their sign bit is set, which neither == nor
    // std::isnan would show.
    EXPECT_EQ(bitsOf(GeneratePSD::rtNaN), 0xFFF8000000000000u);
    EXPECT_EQ(bitsOf(GeneratePSD::rtNaNF), 0xFFC00000u);
    EXPECT_EQ(GeneratePSD::rtInf, std::numeric_limits<double>::infinity());
    EXPECT_EQ(GeneratePSD::rtMinusInfF, -kInf);
}

// sort takes ten values and fills idx with the 1-based positions they came from, in ascending
// order of value. Only idx is checked here, not what x holds afterwards.
TEST(GeneratedRoutines, SortIsStableWithNaNLast) {
    struct Case {
        std::vector<float> values;
        std::vector<int> positions;
    };
    // In the first case the zeros sit at 6 to 10, the ones at 3 and 5, the twos at 1 and 4 and the
    // NaN at 2. Reading these groups in turn gives the expected list, and within a group the
    // positions must rise, which is what stability means.
    const Case cases[] = {
        {{2, kNaN, 1, 2, 1, 0, 0, 0, 0, 0}, {6, 7, 8, 9, 10, 3, 5, 1, 4, 2}},
        {{0, 1, 2, 1, 2, 2, 1, 2, 2, 2}, {1, 2, 4, 7, 3, 5, 6, 8, 9, 10}},
    };
    for (const auto& c : cases) {
        // Each case must list exactly ten values, as the copy below fills this array without a
        // bounds check.
        float x[10];
        int idx[10];
        std::copy(c.values.begin(), c.values.end(), x);
        GeneratePSD::sort(x, idx);
        EXPECT_EQ(std::vector<int>(idx, idx + 10), c.positions);
    }
    // Random values with repeats against std::stable_sort of the positions.
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
        float x[10];
        // Ten slots drawn from the four values 0 to 3 must repeat some of them, even with one slot
        // turned to NaN, so stability matters in each trial.
        for (float& v : x) v = static_cast<float>(random() % 4);
        if (trial % 3 == 0) x[random() % 10] = kNaN;
        std::vector<int> expected(10);
        std::iota(expected.begin(), expected.end(), 1);
        // The reference is built before sort runs, since the comparison reads x by position. A
        // plain va < vb would make NaN equivalent to every number and so break the ordering; here
        // a number precedes NaN, and two NaNs tie.
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
            const float va = x[a - 1];
            const float vb = x[b - 1];
            if (std::isnan(vb)) return !std::isnan(va);
            return !std::isnan(va) && va < vb;
        });
        int idx[10];
        GeneratePSD::sort(x, idx);
        ASSERT_EQ(std::vector<int>(idx, idx + 10), expected) << "trial " << trial;
    }
}

// Builds a float from its exact bit pattern, which is the way to get a NaN with a chosen sign and
// payload.
float floatOfBits(std::uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The row/column noise median: the first NaN as it is, and across zero the average as a
// halved sum, where the generated rule halves the difference.
TEST(ColumnMedian, KeepsTheFirstNaNAndAveragesAcrossZeroAsAHalvedSum) {
    using orderStatistics::MedianRule;
    // The expectation is held as bits so that one comparison covers ordinary results as well as
    // the payload of a NaN.
    struct Case {
        const char* name;
        std::vector<float> values;
        std::uint64_t expectedBits;
    };
    const float a = -4.1702199f;
    const float b = 9.97184849f;
    const float halvedSum = (a + b) * 0.5f;
    // If both forms rounded to the same float, the second case below could not tell one rule from
    // the other, so the test stops here.
    ASSERT_NE(bitsOf(halvedSum), bitsOf(a + (b - a) * 0.5f)) << "the two forms differ here";
    // The first case is exact under either form: (-3 + 5) / 2 = 1. In the last, the NaN ending in
    // 42 comes before the negative one and must be returned with its bits unchanged.
    const Case cases[] = {
        {"{-3, 5}", {-3, 5}, bitsOf(1.0f)},
        {"across zero, rounding", {a, b}, bitsOf(halvedSum)},
        {"first NaN, positive", {1, floatOfBits(0x7FC01234u), 2}, 0x7FC01234u},
        {"first of two NaNs", {3, floatOfBits(0x7FC00042u), 1, floatOfBits(0xFFC00000u), 2, 5}, 0x7FC00042u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> v = c.values;
        EXPECT_EQ(bitsOf(orderStatistics::median(v.data(), static_cast<int>(v.size()), MedianRule::columnMedian)),
                  c.expectedBits);
    }
}

// Fixed cases pin the median rules one by one, then random data compares vmedian with sortedMedian
// and quickselect with std::nth_element. A rank outside the data comes last.
TEST(GeneratedRoutines, MediansAndSelectionFollowTheirRules) {
    struct Case {
        const char* name;
        std::vector<float> values;
        float expected;
    };
    // The -0 cases show why equal middle values are returned and not averaged: -0 - (-0) is +0,
    // and -0 + 0 is +0, so the average would lose the sign. {3, -0, -0, -0, 5, -1} sorts to -1,
    // -0, -0, -0, 3, 5, whose third and fourth values are both -0.
    const Case cases[] = {
        {"even count", {1, 2, 3, 4, 5, 6}, 3.5f},
        {"with +Inf", {1, kInf}, kInf},
        {"-Inf and +Inf", {-kInf, kInf}, kNaN},
        {"any NaN", {1, 2, kNaN, 4, 5}, kNaN},
        {"no elements", {}, kNaN},
        {"one", {7}, 7},
        {"three", {3, 1, 2}, 2},
        {"four", {4, 1, 3, 2}, 2.5f},
        {"1,000 copies", std::vector<float>(1000, 0.25f), 0.25f},
        {"1,000 copies of -0", std::vector<float>(1000, -0.0f), -0.0f},
        {"equal middle values -0", {3, -0.0f, -0.0f, -0.0f, 5, -1}, -0.0f},
        {"odd count, -0 in the middle", {-0.0f, 4, -2, -0.0f, 9}, -0.0f},
        {"both zero signs, odd count", {-0.0f, 0, -0.0f, 0, 0}, -0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> v = c.values;
        const float m = GeneratePSD::vmedian(v.data(), static_cast<int>(v.size()));
        // An expected NaN accepts NaN of either sign; other results must match to the bit, so -0
        // and +0 count as different.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(m));
        } else {
            EXPECT_EQ(bitsOf(m), bitsOf(c.expected)) << m;
        }
    }
    // vmedian answers a NaN in the data with the same bits as rtNaNF, whereas the columnMedian
    // rule hands back the NaN it found.
    std::vector<float> nanInside = {1, kNaN, 2};
    EXPECT_EQ(bitsOf(GeneratePSD::vmedian(nanInside.data(), 3)), 0xFFC00000u);

    // Random data with many repeats: median against sorting, selection against nth_element.
    std::mt19937 random(5);
    for (int trial = 0; trial < 300; ++trial) {
        // The size runs from 1 to 200; the empty input has its own case above.
        const int n = 1 + static_cast<int>(random() % 200);
        const int spread = 1 + static_cast<int>(random() % 50);
        std::vector<float> v(static_cast<std::size_t>(n));
        // Zeros of one sign, or of both, in the later trials.
        const int zeroSigns = trial < 100 ? 0 : trial % 3;
        for (float& x : v) {
            // The remainder is unsigned, so it is cast to int before the subtraction; otherwise
            // values below zero would wrap to huge ones. A spread of 5 gives -2 to 2, and 0 is
            // within reach for every spread.
            x = static_cast<float>(static_cast<int>(random() % spread) - spread / 2);
            // The conversion from int yields +0, so a negative zero has to be put in by hand: for
            // each zero in mode 1, for about half of them in mode 2, for none in mode 0.
            if (x == 0.0f && (zeroSigns == 1 || (zeroSigns == 2 && random() % 2 == 0))) x = -0.0f;
        }
        // vmedian and quickselect work on copies, so v stays as drawn for both references and for
        // the count below.
        std::vector<float> copy = v;
        ASSERT_EQ(bitsOf(GeneratePSD::vmedian(copy.data(), n)), bitsOf(sortedMedian(v))) << "trial " << trial;

        // The rank is 1-based, from 1 to n, hence the k - 1 when indexing the reference.
        const int k = 1 + static_cast<int>(random() % n);
        std::vector<float> expected = v;
        std::nth_element(expected.begin(), expected.begin() + (k - 1), expected.end());
        copy = v;
        float value = 0;
        int first = 0;
        int last = 0;
        GeneratePSD::quickselect(copy.data(), k, n, value, first, last);
        // Compared with == and not by bits, since std::nth_element may leave a zero of either sign
        // at this place.
        ASSERT_EQ(value, expected[k - 1]) << "trial " << trial;
        // last is a 1-based position in the array as quickselect leaves it, and the result must
        // stand there.
        ASSERT_EQ(copy[last - 1], value);
        // first is the sorted position of the first value equal to the result.
        ASSERT_EQ(first, 1 + std::count_if(v.begin(), v.end(), [&](float x) { return x < value; }));
    }
    // Rank 4 of three values lies outside the data: the value is NaN and both positions are 0.
    // They start at -1 so that the zeros are known to have been written.
    float v[3] = {1, 2, 3};
    float value = 0;
    int first = -1;
    int last = -1;
    GeneratePSD::quickselect(v, 4, 3, value, first, last);
    EXPECT_TRUE(std::isnan(value));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

TEST(GeneratedRoutines, MatrixMedianTakesEachOfTheSixtyFourRows) {
    const int columns = 9;
    emxArray_real32_T* matrix = emxCreate_real32_T(64, columns);
    // Elements are stored column by column, so row r of column c is at r + 64 * c. As 7 and 9
    // share no factor, (c * 7) % 9 runs through 0 to 8 in mixed order: 0, 7, 5, 3, 1, 8, 6, 4, 2.
    // Each row's median is therefore r * 100 + 4, and the hundreds reveal a mix-up of rows.
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < 64; ++r) matrix->elements[r + 64 * c] = static_cast<float>(r * 100 + (c * 7) % columns);
    }
    float out[64];
    GeneratePSD::median(matrix, out);
    for (int r = 0; r < 64; ++r) EXPECT_EQ(out[r], static_cast<float>(r * 100 + 4));
    emxFree_real32_T(&matrix);

    // With no columns each row is an empty set, whose median is NaN.
    emxArray_real32_T* empty = emxCreate_real32_T(64, 0);
    GeneratePSD::median(empty, out);
    for (float m : out) EXPECT_TRUE(std::isnan(m));
    emxFree_real32_T(&empty);
}

TEST(GeneratedRoutines, ScalarRulesMatchTheStandardLibraryAndTheirEdgeCases) {
    // Halves round away from zero: 2.5 to 3 and -2.5 to -3. The value just below 0.5 must give 0,
    // although adding 0.5 to it already rounds up to 1.
    for (double x : {2.5, -2.5, 0.49999999999999994, 1e15 + 0.5, -7.5, 3.2, -0.6}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(GeneratePSD::rt_roundd_snf(x), std::round(x));
    }
    // The result keeps the sign of its argument, which only the bits can show.
    EXPECT_EQ(bitsOf(GeneratePSD::rt_roundd_snf(-0.4)), bitsOf(-0.0));
    EXPECT_EQ(GeneratePSD::rt_roundd_snf(HUGE_VAL), HUGE_VAL);
    EXPECT_TRUE(std::isnan(GeneratePSD::rt_roundd_snf(std::nan(""))));

    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> spread(-1e200, 1e200);
    for (int i = 0; i < 200; ++i) {
        // The factor runs from 1 down to 1e-399, which underflows to 0, so a ranges from the size
        // of b to nothing. Squares of values near 1e200 would overflow, so a plain root of the sum
        // of squares would fail here. The tolerance is relative to the result.
        const double a = spread(random) * std::pow(10.0, -static_cast<int>(random() % 400));
        const double b = spread(random);
        EXPECT_NEAR(GeneratePSD::rt_hypotd_snf(a, b), std::hypot(a, b), 1e-15 * std::hypot(a, b));
    }
    EXPECT_EQ(GeneratePSD::rt_hypotd_snf(3, 4), 5.0);
    EXPECT_EQ(GeneratePSD::rt_hypotd_snf(1, 1), 1.4142135623730951);
    EXPECT_TRUE(std::isnan(GeneratePSD::rt_hypotd_snf(std::nan(""), 1)));

    // 1.0 / 3.0 is not an integer, so a negative base has no real result and gives NaN, not -2.
    EXPECT_TRUE(std::isnan(GeneratePSD::rt_powd_snf(-8, 1.0 / 3.0)));
    EXPECT_EQ(GeneratePSD::rt_powd_snf(0, -1), HUGE_VAL);
    // This differs from std::pow, which returns 1 for an exponent of 0 even when the base is NaN.
    EXPECT_EQ(bitsOf(GeneratePSD::rt_powd_snf(std::nan(""), 0)), 0xFFF8000000000000u);
    EXPECT_EQ(GeneratePSD::rt_powd_snf(-1, HUGE_VAL), 1.0);
    EXPECT_EQ(GeneratePSD::rt_powd_snf(0.5, -HUGE_VAL), HUGE_VAL);
    EXPECT_EQ(GeneratePSD::rt_powd_snf(2, 10), 1024.0);

    // Division truncates towards zero, so 7 / -2 is -3 and not -4. A zero divisor gives the limit
    // on the side of the numerator's sign.
    EXPECT_EQ(GeneratePSD::div_s32(7, -2), -3);
    EXPECT_EQ(GeneratePSD::div_s32(-7, 0), INT32_MIN);
    EXPECT_EQ(GeneratePSD::div_s32(7, 0), INT32_MAX);
    EXPECT_EQ(GeneratePSD::div_s32(-9, -2), 4);

    // factorial replaces its argument in place. The cases fix its edges: -3 gives 1, the fraction
    // 2.5 and -Inf come back unchanged, and 171! exceeds the range of double and becomes +Inf.
    struct FactorialCase {
        double x;
        double expected;
    };
    // 28! and 170! are the doubles nearest the exact products, which a running product of
    // doubles misses (its rounding errors add up from 28 on).
    for (const auto& c : std::vector<FactorialCase>{{0, 1},
                                                    {-3, 1},
                                                    {2, 2},
                                                    {5, 120},
                                                    {2.5, 2.5},
                                                    {-HUGE_VAL, -HUGE_VAL},
                                                    {27, 0x1.19787e5d9f316p+93},
                                                    {28, 0x1.ec92dd23d6967p+97},
                                                    {170, 0x1.4ab7864418639p+1019},
                                                    {171, HUGE_VAL}}) {
        double x = c.x;
        GeneratePSD::factorial(x);
        EXPECT_EQ(x, c.expected) << c.x;
    }
    double notANumber = std::nan("");
    GeneratePSD::factorial(notANumber);
    EXPECT_TRUE(std::isnan(notANumber));

    // 2049 values make two full blocks of 1024 and one left over, so both the block loop and the
    // remainder are exercised.
    std::vector<float> ones(2049, 1.0f);
    EXPECT_EQ(GeneratePSD::sum(ones.data(), 2049), 2049.0f);
    EXPECT_EQ(GeneratePSD::sum(ones.data(), 0), 0.0f);
    // 1024 + 1024 blocks then 1: summed in blocks, 2^24 + 1 is not lost to the running total.
    std::vector<float> big(2049, 0.0f);
    big[0] = 16777216.0f;
    // At 2^24 neighbouring floats are 2 apart, so adding 1 to a running total leaves it unchanged
    // each time. Summed as their own block, these ones reach 1024 first, and that is added
    // exactly.
    for (int i = 1024; i < 2048; ++i) big[i] = 1.0f;
    EXPECT_EQ(GeneratePSD::sum(big.data(), 2049), 16777216.0f + 1024.0f);

    // The input must be sorted with -Inf first and NaN last. The four counts, 2 + 2 + 1 + 2, add
    // up to the seven values.
    const double sorted[] = {-HUGE_VAL, -HUGE_VAL, 1, 2, HUGE_VAL, std::nan(""), std::nan("")};
    int minus = 0;
    int finite = 0;
    int plus = 0;
    int nan = 0;
    GeneratePSD::count_nonfinites(sorted, 7, minus, finite, plus, nan);
    EXPECT_EQ((std::vector<int>{minus, finite, plus, nan}), (std::vector<int>{2, 2, 1, 2}));
    EXPECT_EQ(GeneratePSD::b_sqrt(2.220446049250313e-16), std::sqrt(2.220446049250313e-16));
}

// Checks the factors by their defining properties, not against stored numbers. With ten columns, Q
// has min(rows, 10) columns and R as many rows: 16 rows give a 16 x 10 Q and a 10 x 10 R, 7 rows
// give a 7 x 7 Q and a 7 x 10 R.
TEST(GeneratedRoutines, QrGivesOrthonormalQAndUpperTriangularR) {
    struct Case {
        int rows;
        int qColumns;
        int rRows;
    };
    for (const Case& c : {Case{16, 10, 10}, Case{7, 7, 7}}) {
        SCOPED_TRACE(c.rows);
        const int m = c.rows;
        emxArray_real_T* a = nullptr;
        emxInit_real_T(&a, 2);
        // The sizes are set before room is made for them, and the elements are written only after
        // that.
        a->sizes[0] = m;
        a->sizes[1] = 10;
        emxEnsureCapacity_real_T(a, 0);
        std::mt19937 random(9);
        std::uniform_real_distribution<double> values(-2, 2);
        for (int e = 0; e < m * 10; ++e) a->elements[e] = values(random);
        emxArray_real_T* q = nullptr;
        emxArray_real_T* r = nullptr;
        emxInit_real_T(&q, 2);
        emxInit_real_T(&r, 2);
        GeneratePSD::qr(a, q, r);
        // These checks stop the test on failure because the loops below index with the expected
        // sizes.
        ASSERT_EQ(q->sizes[0], m);
        ASSERT_EQ(q->sizes[1], c.qColumns);
        ASSERT_EQ(r->sizes[0], c.rRows);
        ASSERT_EQ(r->sizes[1], 10);
        // The dot product of columns i and j of Q must be 1 for a column with itself and 0
        // otherwise.
        for (int i = 0; i < c.qColumns; ++i) {
            for (int j = 0; j < c.qColumns; ++j) {
                double dot = 0;
                for (int k = 0; k < m; ++k) dot += q->elements[k + m * i] * q->elements[k + m * j];
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-13);
            }
        }
        for (int j = 0; j < 10; ++j) {
            // Entries below the diagonal must be exactly 0, not merely small. For the 7-row case,
            // columns from the seventh on have no such entries.
            for (int i = j + 1; i < c.rRows; ++i) EXPECT_EQ(r->elements[i + c.rRows * j], 0.0);
            for (int i = 0; i < m; ++i) {
                double product = 0;
                for (int k = 0; k < c.qColumns; ++k) product += q->elements[i + m * k] * r->elements[k + c.rRows * j];
                // The product is compared with a after the call, so this also requires qr to leave
                // its input unchanged.
                EXPECT_NEAR(product, a->elements[i + m * j], 1e-13);
            }
        }
        emxFree_real_T(&a);
        emxFree_real_T(&q);
        emxFree_real_T(&r);
    }
}

TEST(GeneratedRoutines, ArrayBuildersShapeTheirResults) {
    const double x[3] = {1, 2, 3};
    const double y[2] = {10, 20};
    emxArray_real_T* grid[3];
    for (auto*& g : grid) emxInit_real_T(&g, 3);
    GeneratePSD::meshgrid(x, 3, y, 2, grid[0], grid[1], grid[2]);
    EXPECT_EQ((std::vector<int>{grid[0]->sizes[0], grid[0]->sizes[1], grid[0]->sizes[2]}),
              (std::vector<int>{2, 3, 16}));
    const int e = 1 + 2 * (2 + 3 * 5);  // (i = 1, j = 2, k = 5), 0-based
    // x varies along the second dimension and y along the first, so j = 2 picks x[2] = 3 and i = 1
    // picks y[1] = 20. The third grid holds the 1-based page number, 5 + 1 = 6.
    EXPECT_EQ(grid[0]->elements[e], 3.0);
    EXPECT_EQ(grid[1]->elements[e], 20.0);
    EXPECT_EQ(grid[2]->elements[e], 6.0);
    // An empty axis collapses the grids to 0 x 0 x 1, even though y still has two values and the
    // records held a full grid before.
    GeneratePSD::meshgrid(x, 0, y, 2, grid[0], grid[1], grid[2]);
    for (auto* g : grid) EXPECT_EQ((std::vector<int>{g->sizes[0], g->sizes[1], g->sizes[2]}), (std::vector<int>{0, 0, 1}));
    for (auto*& g : grid) emxFree_real_T(&g);

    emxArray_real32_T* slices = nullptr;
    emxInit_real32_T(&slices, 3);
    slices->sizes[0] = 2;
    slices->sizes[1] = 1;
    slices->sizes[2] = 3;
    emxEnsureCapacity_real32_T(slices, 0);
    // Stored slice by slice as {1, 10}, {2, 20}, {3, 30}, so the means across the third dimension
    // are 6 / 3 = 2 and 60 / 3 = 20.
    const float values[6] = {1, 10, 2, 20, 3, 30};
    std::copy(values, values + 6, slices->elements);
    emxArray_real32_T* mean = nullptr;
    emxInit_real32_T(&mean, 2);
    GeneratePSD::mean(slices, mean, 3.0f);
    EXPECT_EQ(mean->elements[0], 2.0f);
    EXPECT_EQ(mean->elements[1], 20.0f);
    // The sum starts from the first slice: slices that are all −0 give −0.
    std::fill(slices->elements, slices->elements + 6, -0.0f);
    GeneratePSD::mean(slices, mean, 3.0f);
    // A sum started at +0 would end at +0, since +0 + -0 is +0.
    EXPECT_TRUE(std::signbit(mean->elements[0]));
    emxFree_real32_T(&slices);
    emxFree_real32_T(&mean);
}

// A routine refuses arrays of a shape it does not serve before it reads or writes any of them.
TEST(GeneratedRoutines, RefuseArraysOfShapesTheyCannotServe) {
    // Most shapes miss a served one narrowly: 9 and 11 columns beside the 10 of the QR test, and
    // 63 rows beside 64.
    const int four[1] = {4};
    const int nineColumns[2] = {12, 9};
    const int elevenColumns[2] = {12, 11};
    const int row[2] = {1, 4};
    emxArray_real_T* vector = emxCreateND_real_T(1, four);
    emxArray_real_T* narrow = emxCreateND_real_T(2, nineColumns);
    emxArray_real_T* wide = emxCreateND_real_T(2, elevenColumns);
    emxArray_real_T* rowVector = emxCreateND_real_T(2, row);
    emxArray_real_T* q = nullptr;
    emxArray_real_T* r = nullptr;
    emxInit_real_T(&q, 2);
    emxInit_real_T(&r, 2);
    emxArray_real32_T* shortRows = emxCreate_real32_T(63, 2);
    emxArray_real32_T* fourValues = emxCreate_real32_T(1, 4);
    emxArray_real32_T* threeValues = emxCreate_real32_T(1, 3);
    emxArray_real32_T* quotient = nullptr;
    emxArray_real32_T* line = nullptr;
    emxInit_real32_T(&quotient, 2);
    emxInit_real32_T(&line, 1);
    double tau[10];
    int reflectors = 0;
    float medians[64];
    const float column[64] = {};

    // Wrapping each call in a function without arguments lets one table hold routines of different
    // signatures. The lambdas refer to the local records, so they must run before those are freed.
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"qr of a vector", [&] { GeneratePSD::qr(vector, q, r); }},
        {"qr of 9 columns", [&] { GeneratePSD::qr(narrow, q, r); }},
        {"xgeqrf of 11 columns", [&] { GeneratePSD::xgeqrf(wide, tau, reflectors); }},
        {"median of 63 rows", [&] { GeneratePSD::median(shortRows, medians); }},
        {"rdivide of 4 by 3 values", [&] { GeneratePSD::rdivide(fourValues, threeValues, quotient); }},
        {"power into a result of one dimension", [&] { GeneratePSD::power(rowVector, 2.0, vector); }},
        {"b_repmat into a result of one dimension", [&] { GeneratePSD::b_repmat(column, 2, line); }},
        {"repmat of -1", [&] { GeneratePSD::repmat(-1, line); }},
        {"b_repmat of -1", [&] { GeneratePSD::b_repmat(column, -1, quotient); }},
        {"c_repmat of -1", [&] { GeneratePSD::c_repmat(1.0f, -1, quotient); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.call(), std::invalid_argument);
    }
    // vector was the result of the refused power call, line and quotient of the others; their
    // sizes are still what they were, so the refusal came before a resize.
    EXPECT_EQ(vector->sizes[0], 4);
    EXPECT_EQ(line->sizes[0], 0);
    EXPECT_EQ(quotient->sizes[0], 0);
    EXPECT_EQ(quotient->sizes[1], 0);

    for (auto** array : {&vector, &narrow, &wide, &rowVector, &q, &r}) emxFree_real_T(array);
    for (auto** array : {&shortRows, &fourValues, &threeValues, &quotient, &line}) emxFree_real32_T(array);
}

// A record of more dimensions than a routine uses, its further sizes 0 (as emxInit leaves them):
// a result is sized with every further size 1 and written whole; an argument is refused, as
// its elements would lie past its storage.
TEST(GeneratedRoutines, SizeResultsOfMoreDimensionsAndRefuseSuchArguments) {
    const float column[64] = {};
    const double axis[2] = {1.0, 2.0};
    emxArray_real32_T* slices = emxCreate_real32_T(2, 3);  // a 2 x 3 argument of one slice
    // Each call receives both records and fills one; doubles tells which. sizes lists the leading
    // dimensions only, and those beyond it are expected to be 1.
    struct Case {
        const char* name;
        int dimensions;
        bool doubles;  // the result is the record of doubles
        std::function<void(emxArray_real32_T*, emxArray_real_T*)> call;
        std::vector<int> sizes;
    };
    const Case results[] = {
        {"b_repmat", 3, false, [&](emxArray_real32_T* y, emxArray_real_T*) { GeneratePSD::b_repmat(column, 2, y); }, {64, 2}},
        {"c_repmat", 3, false, [&](emxArray_real32_T* y, emxArray_real_T*) { GeneratePSD::c_repmat(1.0f, 4, y); }, {1, 4}},
        {"mean", 3, false, [&](emxArray_real32_T* y, emxArray_real_T*) { GeneratePSD::mean(slices, y, 1.0f); }, {2, 3}},
        {"meshgrid's X", 4, true,
         [&](emxArray_real32_T*, emxArray_real_T* x) {
             // Only X has the extra dimension; Y and Z have the three that the grid needs.
             emxArray_real_T* y = nullptr;
             emxArray_real_T* z = nullptr;
             emxInit_real_T(&y, 3);
             emxInit_real_T(&z, 3);
             GeneratePSD::meshgrid(axis, 2, axis, 2, x, y, z);
             emxFree_real_T(&y);
             emxFree_real_T(&z);
         },
         {2, 2, 16}},
        {"qr's Q", 3, true,
         [&](emxArray_real32_T*, emxArray_real_T* q) {
             const int shape[2] = {11, 10};
             emxArray_real_T* a = emxCreateND_real_T(2, shape);
             for (int i = 0; i < 110; ++i) a->elements[i] = (i * 37) % 11 + (i % 10 == i / 11 ? 5.0 : 0.0);
             emxArray_real_T* r = nullptr;
             // R gets a third dimension too, and is checked here because the common loop below
             // sees only Q.
             emxInit_real_T(&r, 3);
             GeneratePSD::qr(a, q, r);
             EXPECT_EQ(r->sizes[2], 1);
             emxFree_real_T(&a);
             emxFree_real_T(&r);
         },
         {11, 10}},
    };
    for (const auto& c : results) {
        SCOPED_TRACE(c.name);
        emxArray_real32_T* single = nullptr;
        emxArray_real_T* twice = nullptr;
        emxInit_real32_T(&single, c.dimensions);
        emxInit_real_T(&twice, c.dimensions);
        c.call(single, twice);
        const int* sizes = c.doubles ? twice->sizes : single->sizes;
        for (int i = 0; i < c.dimensions; ++i) {
            // The further sizes began at 0, so a 1 shows that the routine set them. A 0 left in
            // place would make the element count 0: 64 x 2 x 0 holds nothing.
            EXPECT_EQ(sizes[i], i < static_cast<int>(c.sizes.size()) ? c.sizes[static_cast<std::size_t>(i)] : 1) << i;
        }
        emxFree_real32_T(&single);
        emxFree_real_T(&twice);
    }

    // The leading sizes alone would pass, 64 rows for median and ten columns for the QR routines,
    // so only the third size of 0 can cause the refusal.
    const int emptySlices[3] = {64, 2, 0};
    const int emptyThird[3] = {11, 10, 0};
    emxArray_real32_T* rows = emxCreateND_real32_T(3, emptySlices);
    emxArray_real_T* matrix = emxCreateND_real_T(3, emptyThird);
    emxArray_real_T* q = nullptr;
    emxArray_real_T* r = nullptr;
    emxInit_real_T(&q, 2);
    emxInit_real_T(&r, 2);
    float medians[64];
    double tau[10];
    int reflectors = 0;
    EXPECT_THROW(GeneratePSD::median(rows, medians), std::invalid_argument);
    EXPECT_THROW(GeneratePSD::qr(matrix, q, r), std::invalid_argument);
    EXPECT_THROW(GeneratePSD::xgeqrf(matrix, tau, reflectors), std::invalid_argument);
    for (auto** array : {&matrix, &q, &r}) emxFree_real_T(array);
    for (auto** array : {&rows, &slices}) emxFree_real32_T(array);
}

}  // namespace
}  // namespace quarn::filterChain
