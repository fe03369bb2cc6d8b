// The one-dimensional passes of the column-major resize against the plain loop they stand for:
// every output the sum over its taps, in order, from +0, of weight × sample in double, and a NaN
// taken from the sample before the weight and from the product before the running sum. The
// vectorised passes must give those bits on every instruction set, for tables of any shape.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/geometry/ColumnMajorResize.h"
#include "core/imageprocessing/detail/CpuFeatures.h"
#include "tests/core/imageprocessing/InstructionSets.h"

namespace quarn::filterChain::columnMajor {
namespace {

namespace isa = imageProcessing;

// A rows × cols array of seeded samples; with `specials`, about one in twenty is NaN, ±∞ or ±0.
FloatArray columnMajorTestArray(int rows, int cols, unsigned seed, bool specials) {
    FloatArray array = makeFloatArray();
    array->sizes[0] = rows;
    array->sizes[1] = cols;
    // The sizes are set first because the capacity is worked out from them. The 0 is the number of
    // old elements to carry over, none for a new array.
    emxEnsureCapacity_real32_T(array.get(), 0);
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-100.0f, 4000.0f);
    float const special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 0.0f, -0.0f};
    for (int e = 0; e < rows * cols; ++e) {
        array->elements[e] = value(generator);
        // The extra draw happens only when specials are asked for, so one seed gives different
        // sequences with and without them. Both signs of zero are in the list because the
        // comparison is by bits.
        if (specials && generator() % 20 == 0) array->elements[e] = special[generator() % 5];
    }
    return array;
}

// A [taps, positions] table of arbitrary weights (negative, zero and NaN among them) over
// indices 1 … length.
void columnMajorTestTable(int taps, int positions, int length, unsigned seed, DoubleArray& weights,
                          IndexArray& indices) {
    // Taps are the first dimension, so in column-major order the weights of one position lie next
    // to each other: tap p of position k is element p + taps · k.
    weights->sizes[0] = indices->sizes[0] = taps;
    weights->sizes[1] = indices->sizes[1] = positions;
    emxEnsureCapacity_real_T(weights.get(), 0);
    emxEnsureCapacity_int32_T(indices.get(), 0);
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> weight(-0.5, 1.5);
    for (int e = 0; e < taps * positions; ++e) {
        // On average one weight in sixteen is 0 and one is NaN. A zero weight matters beside an
        // infinite sample, because their product is a NaN that neither operand held.
        unsigned const kind = generator() % 16;
        weights->elements[e] = kind == 0 ? 0.0 : (kind == 1 ? std::nan("") : weight(generator));
        // Indices are one-based and drawn independently, so a position may name a sample twice or
        // in falling order. A pass that counted on neighbouring or rising taps would give other
        // bits.
        indices->elements[e] = 1 + static_cast<int>(generator() % static_cast<unsigned>(length));
    }
}

// The plain loop: out gets in's size with `dimension` replaced by the table's positions.
std::vector<float> columnMajorPlainPass(emxArray_real32_T const* in, int dimension, emxArray_real_T const* weights,
                                        emxArray_int32_T const* indices) {
    int const rows = in->sizes[0];
    int const cols = in->sizes[1];
    int const taps = weights->sizes[0];
    int const positions = weights->sizes[1];
    int const outRows = dimension == 1 ? positions : rows;
    int const outCols = dimension == 1 ? cols : positions;
    std::vector<float> out(static_cast<std::size_t>(outRows) * outCols);
    for (int c = 0; c < outCols; ++c) {
        for (int r = 0; r < outRows; ++r) {
            // The table is indexed by the output position along the resized dimension; the other
            // coordinate is carried over from input to output unchanged.
            int const k = dimension == 1 ? r : c;
            // Starting from +0 fixes two results: a table without taps gives +0, and a lone
            // product of −0 also ends as +0.
            double sum = 0.0;
            for (int p = 0; p < taps; ++p) {
                int const source = indices->elements[p + taps * k] - 1;
                double const sample = dimension == 1 ? in->elements[source + rows * c] : in->elements[r + rows * source];
                double const weight = weights->elements[p + taps * k];
                // When two NaNs meet, the bits of the result can depend on operand order and
                // instruction. Choosing the survivor explicitly gives the reference one defined
                // bit pattern that the vectorised code can be held to.
                double const product = std::isnan(sample) ? sample : (std::isnan(weight) ? weight : sample * weight);
                sum = std::isnan(product) ? product : (std::isnan(sum) ? sum : sum + product);
            }
            // The sum is narrowed to float once, after the last tap. Rounding after each tap would
            // change the low bits.
            out[static_cast<std::size_t>(r) + static_cast<std::size_t>(outRows) * c] = static_cast<float>(sum);
        }
    }
    return out;
}

// Bytes are compared because == would reject equal NaNs and accept +0 for −0. An empty result is
// settled by its count alone, so memcmp is not handed pointers that may be null.
bool columnMajorSameBits(emxArray_real32_T const* out, std::vector<float> const& expected) {
    return static_cast<std::size_t>(out->sizes[0]) * out->sizes[1] == expected.size() &&
           (expected.empty() || std::memcmp(out->elements, expected.data(), expected.size() * sizeof(float)) == 0);
}

// The positions replace either the rows or the columns, depending on the dimension under test, so
// each case describes two passes. A case with 0 positions expects an empty output, and one with 0
// taps expects +0 throughout.
struct ColumnMajorPassCase {
    int rows;
    int cols;
    int positions;
    int taps;
};

TEST(ColumnMajorResize, PassesGiveThePlainLoopsBitsOnEveryInstructionSet) {
    // Strong reductions (many taps over few positions), enlargements, odd sizes below and just
    // above the vector widths, single rows and columns.
    ColumnMajorPassCase const cases[] = {{240, 320, 24, 22}, {240, 320, 60, 10}, {97, 131, 13, 17}, {31, 17, 3, 12},
                                         {7, 5, 29, 4},      {1, 9, 3, 3},       {33, 1, 5, 8},     {19, 23, 19, 2},
                                         {17, 9, 1, 40},     {5, 300, 17, 6},    {300, 5, 11, 6},   {8, 16, 0, 3},
                                         {12, 6, 4, 0}};
    for (isa::detail::InstructionSet const set : isa::testing::availableInstructionSets()) {
        // The ceiling object limits the instruction set while it is in scope, so it has to exist
        // before the passes run and ends with each turn of the loop.
        isa::detail::InstructionSetCeiling const ceiling(set);
        // The seed restarts for each instruction set, so all of them are given the same arrays and
        // tables.
        unsigned seed = 90;
        for (ColumnMajorPassCase const& c : cases) {
            for (int dimension = 1; dimension <= 2; ++dimension) {
                for (bool const specials : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << isa::testing::nameOf(set) << ' ' << c.rows << 'x' << c.cols
                                                      << " along " << dimension << " to " << c.positions << " with "
                                                      << c.taps << " taps" << (specials ? ", specials" : ""));
                    FloatArray const in = columnMajorTestArray(c.rows, c.cols, ++seed, specials);
                    DoubleArray weights = makeDoubleArray();
                    IndexArray indices = makeIndexArray();
                    // The table must index the extent being resized: for 240 × 320, indices run to
                    // 240 along dimension 1 and to 320 along dimension 2.
                    columnMajorTestTable(c.taps, c.positions, dimension == 1 ? c.rows : c.cols, ++seed, weights,
                                         indices);
                    // The expected values are taken before the passes run, because the second one
                    // overwrites its own input.
                    std::vector<float> const expected =
                        columnMajorPlainPass(in.get(), dimension, weights.get(), indices.get());
                    FloatArray const out = makeFloatArray();
                    resizeAlongDim(in.get(), dimension, weights.get(), indices.get(), out.get());
                    EXPECT_TRUE(columnMajorSameBits(out.get(), expected));
                    // In place: the pass reads a copy of the input before it grows the array.
                    resizeAlongDim(in.get(), dimension, weights.get(), indices.get(), in.get());
                    // With input and output the same array, a 7 × 5 input taken to 29 positions
                    // has to grow while its old samples are still needed.
                    EXPECT_TRUE(columnMajorSameBits(in.get(), expected));
                }
            }
        }
    }
}

// The specials are on, so the bits must also survive NaN and infinities going through both passes.
// The expected result is built from the tables the resize itself uses, which leaves the order and
// the arithmetic of the passes to be tested.
TEST(ColumnMajorResize, ImresizeIsTheTwoPlainPassesWithTheResizeTables) {
    struct ResizeCase {
        int rows;
        int cols;
        int outRows;
        int outCols;
    };
    ResizeCase const cases[] = {{240, 320, 60, 80}, {240, 320, 24, 32}, {97, 131, 13, 7}, {7, 5, 29, 23}, {480, 640, 120, 160}};
    for (ResizeCase const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << 'x' << c.cols << " to " << c.outRows << 'x' << c.outCols);
        FloatArray const in = columnMajorTestArray(c.rows, c.cols, 7, true);
        // Equal or smaller row scale: rows first.
        bool const rowsFirst = static_cast<double>(c.outRows) / c.rows <= static_cast<double>(c.outCols) / c.cols;
        // The order matters because the first result is rounded to float before the second pass.
        // For 97 × 131 to 13 × 7 the scales are about 0.134 and 0.053, so columns go first; for
        // 240 × 320 to 60 × 80 both are 0.25, and the tie goes to rows.
        int const first = rowsFirst ? 1 : 2;
        int const lengths[2][2] = {{c.rows, c.outRows}, {c.cols, c.outCols}};
        DoubleArray const weights = makeDoubleArray();
        IndexArray const indices = makeIndexArray();
        // Each call overwrites the same two arrays, so the first table has to be used up before
        // the second is built.
        auto const table = [&](int dimension) {
            int const* length = lengths[dimension - 1];
            contributions(length[0], length[1], static_cast<double>(length[1]) / length[0], weights.get(),
                          indices.get());
        };
        table(first);
        std::vector<float> half = columnMajorPlainPass(in.get(), first, weights.get(), indices.get());
        FloatArray const partial = makeFloatArray();
        // After the first pass only one extent has its final value. For 97 × 131 to 13 × 7 the
        // intermediate array is 97 × 7.
        partial->sizes[0] = first == 1 ? c.outRows : c.rows;
        partial->sizes[1] = first == 1 ? c.cols : c.outCols;
        emxEnsureCapacity_real32_T(partial.get(), 0);
        std::memcpy(partial->elements, half.data(), half.size() * sizeof(float));
        // Since the dimensions are 1 and 2, 3 − first names the one not yet resized.
        table(3 - first);
        std::vector<float> const expected = columnMajorPlainPass(partial.get(), 3 - first, weights.get(), indices.get());

        FloatArray const out = makeFloatArray();
        double const size[2] = {static_cast<double>(c.outRows), static_cast<double>(c.outCols)};
        imresize(in.get(), size, out.get());
        // Both extents are checked here because the bit comparison looks only at the number of
        // elements, which a transposed shape would also match.
        ASSERT_EQ(out->sizes[0], c.outRows);
        ASSERT_EQ(out->sizes[1], c.outCols);
        EXPECT_TRUE(columnMajorSameBits(out.get(), expected));
    }
}

// A rows × cols array of doubles 1, 2, 3, … in column-major order.
DoubleArray columnMajorCounting(int rows, int cols) {
    // Every element differs from the others, so a value read from the wrong row or column changes
    // the difference that is checked.
    DoubleArray array = makeDoubleArray();
    array->sizes[0] = rows;
    array->sizes[1] = cols;
    emxEnsureCapacity_real_T(array.get(), 0);
    for (int e = 0; e < rows * cols; ++e) array->elements[e] = e + 1;
    return array;
}

TEST(ColumnMajorBsxfun, BroadcastsSingletonsAndRefusesExtentsThatNeitherMatchNorSpread) {
    // A column minus a row spreads both; extents that differ with neither of them 1 have no
    // element to pair with, and would be read past the smaller operand.
    struct Case {
        int aRows, aCols, bRows, bCols;
        bool broadcasts;
    };
    // The refused pairs put the larger extent on each side in turn, for rows and for columns, so a
    // check made on one operand only would not pass.
    Case const cases[] = {
        {3, 1, 1, 4, true}, {3, 4, 3, 4, true}, {1, 4, 3, 4, true}, {3, 4, 3, 1, true},
        {3, 1, 5, 1, false}, {5, 2, 3, 2, false}, {2, 4, 2, 3, false}, {2, 3, 2, 4, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.aRows << "x" << c.aCols << " - " << c.bRows << "x" << c.bCols);
        DoubleArray const a = columnMajorCounting(c.aRows, c.aCols);
        DoubleArray const b = columnMajorCounting(c.bRows, c.bCols);
        DoubleArray const out = makeDoubleArray();
        if (!c.broadcasts) {
            EXPECT_THROW(bsxfun(a.get(), b.get(), out.get()), std::invalid_argument);
            // The output starts empty and must still be so, which means the extents are checked
            // before the output is sized.
            EXPECT_EQ(out->sizes[0] * out->sizes[1], 0) << "nothing written";
            continue;
        }
        bsxfun(a.get(), b.get(), out.get());
        int const rows = std::max(c.aRows, c.bRows);
        int const cols = std::max(c.aCols, c.bCols);
        ASSERT_EQ(out->sizes[0], rows);
        ASSERT_EQ(out->sizes[1], cols);
        for (int j = 0; j < cols; ++j) {
            for (int i = 0; i < rows; ++i) {
                // An extent of 1 pins its index to 0, which repeats that row or column. For 3 × 1
                // minus 1 × 4, element (2, 3) takes a's third value and b's fourth: 3 − 4 = −1.
                double const left = a->elements[(c.aRows == 1 ? 0 : i) + c.aRows * (c.aCols == 1 ? 0 : j)];
                double const right = b->elements[(c.bRows == 1 ? 0 : i) + c.bRows * (c.bCols == 1 ? 0 : j)];
                EXPECT_EQ(out->elements[i + rows * j], left - right) << i << ", " << j;
            }
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain::columnMajor
