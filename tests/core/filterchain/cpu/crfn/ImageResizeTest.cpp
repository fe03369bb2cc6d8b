// Antialiased resizing of the normalization core: the documented tables, the output-size
// rules, and Pillow as an independent oracle of interiors.

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/cpu/crfn/ImageResize.h"
#include "core/filterchain/cpu/geometry/ColumnMajorResize.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"
#include "tests/support/ScratchDirectory.h"

namespace uas_crfn {
namespace {

using test::array;
using test::Doubles;
using test::empty;
using test::extents;
using test::Floats;
using test::Ints;
using test::sameBits;
using test::values;

// A copy of one table, outliving the arrays it was read from. Both lists are column-major with one
// column per output sample, so tap k of output j is at k + shape[0]·j. Indices count input samples
// from 1.
struct CrfnTable {
    std::vector<double> weights;
    std::vector<int> indices;
    std::vector<int> shape;
};

// Runs the cubic or the triangle table builder and copies its result out. Only the weights'
// extents are kept, so the tests read the indices with that same shape.
CrfnTable crfnTableOf(bool cubic, int length, double out, double scale) {
    auto weights = empty<Doubles>();
    auto indices = empty<Ints>();
    (cubic ? contributions : b_contributions)(length, out, scale, weights.get(), indices.get());
    return {values(weights), values(indices), extents(weights.get())};
}

// Output x of a table sits at input u = x/scale + 0.5·(1 − 1/scale). At scale 0.5, output 1 is at
// u = 1.5, and shrinking stretches the cubic kernel to a reach of 4 inputs, which gives the taps
// −2 … 5. Positions outside 1 … 4 mirror with the border sample repeated: 0, −1, −2 become 1, 2, 3
// and 5 becomes 4, hence the indices 3 2 1 1 2 3 4 4.
TEST(CrfnResize, ContributionTablesOfTheDocumentedCases) {
    CrfnTable const cubic = crfnTableOf(true, 4, 2, 0.5);
    ASSERT_EQ(cubic.shape, (std::vector<int>{8, 2}));
    // These are the exact weights rounded to six decimals, such as −0.01171875, so the comparison
    // allows half a unit of the last digit.
    std::vector<double> const taps = {-0.011719, -0.035156, 0.113281, 0.433594, 0.433594, 0.113281, -0.035156, -0.011719};
    for (int j = 0; j < 2; ++j) {
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(cubic.weights[k + 8 * j], taps[k], 5e-7) << j << "," << k;
    }
    EXPECT_EQ(cubic.indices, (std::vector<int>{3, 2, 1, 1, 2, 3, 4, 4, 1, 1, 2, 3, 4, 4, 3, 2}));

    // The stretched triangle weighs 0.5·(1 − d/2) at distance d. From u = 1.5, the taps 0 … 3 lie
    // at distances 1.5, 0.5, 0.5, 1.5 and get 0.125, 0.375, 0.375, 0.125, fractions that binary
    // holds exactly, so equality is tested.
    CrfnTable const triangle = crfnTableOf(false, 4, 2, 0.5);
    ASSERT_EQ(triangle.shape, (std::vector<int>{4, 2}));
    EXPECT_EQ(triangle.weights, (std::vector<double>{0.125, 0.375, 0.375, 0.125, 0.125, 0.375, 0.375, 0.125}));
    EXPECT_EQ(triangle.indices, (std::vector<int>{1, 1, 2, 3, 2, 3, 4, 4}));

    // Enlarging leaves the kernel unstretched, with four taps. Output 1 is at u = 0.75, so the
    // taps −1 … 2 lie at distances 1.75, 0.75, 0.25, 1.25 and the first two mirror to 2 and 1.
    CrfnTable const enlarged = crfnTableOf(true, 2, 4, 2);
    ASSERT_EQ(enlarged.shape, (std::vector<int>{4, 4}));
    EXPECT_EQ(std::vector<double>(enlarged.weights.begin(), enlarged.weights.begin() + 4),
              (std::vector<double>{-0.0234375, 0.2265625, 0.8671875, -0.0703125}));
    EXPECT_EQ(std::vector<int>(enlarged.indices.begin(), enlarged.indices.begin() + 4), (std::vector<int>{2, 1, 1, 2}));

    // Scale 0.25: width 16 and 18 candidates before idle ones go; at most 18 stay.
    EXPECT_LE(crfnTableOf(true, 64, 16, 0.25).shape[0], 18);
    EXPECT_GE(crfnTableOf(true, 64, 16, 0.25).shape[0], 16);

    // The identity: one weight of 1 per sample at its own position.
    CrfnTable const same = crfnTableOf(true, 5, 5, 1);
    // At scale 1 each output falls on an input, and the cubic kernel is 0 at distances 1 and 2.
    // Those taps are idle for every output, so their rows leave the table and one row stays.
    EXPECT_EQ(same.shape, (std::vector<int>{1, 5}));
    EXPECT_EQ(same.weights, std::vector<double>(5, 1.0));
    EXPECT_EQ(same.indices, (std::vector<int>{1, 2, 3, 4, 5}));

    // A NaN length gives one sample of NaN weights, none of which is kept.
    EXPECT_EQ(crfnTableOf(true, 5, std::nan(""), 1).shape, (std::vector<int>{0, 1}));
}

// An empty dimension has no sample to mirror into: resizing it to a non-empty size is refused
// before anything is read (it used to index outside the input); to an empty size it stays empty.
TEST(CrfnResize, AnEmptyDimensionIsNotResizedToANonEmptyOne) {
    auto weights = empty<Doubles>();
    auto indices = empty<Ints>();
    EXPECT_THROW(contributions(0, 4, 4, weights.get(), indices.get()), std::invalid_argument);
    EXPECT_THROW(b_contributions(0, 4, 4, weights.get(), indices.get()), std::invalid_argument);
    EXPECT_THROW(quarn::filterChain::columnMajor::contributions(0, 4, 4, weights.get(), indices.get()), std::invalid_argument);
    // The 0 × 5 input has empty rows and the 5 × 0 input empty columns, so the refusal is checked
    // in both dimensions.
    double const square[2] = {4, 4};
    auto B = empty<Floats>();
    EXPECT_THROW(imresize(array<Floats>({0, 5}).get(), square, B.get()), std::invalid_argument);
    EXPECT_THROW(c_imresize(array<Floats>({5, 0}).get(), square, B.get()), std::invalid_argument);
    EXPECT_THROW(quarn::filterChain::columnMajor::imresize(array<Floats>({0, 5}).get(), square, B.get()), std::invalid_argument);
    EXPECT_NO_THROW(contributions(0, 0, 1, weights.get(), indices.get()));
}

TEST(CrfnResize, OutputSizesAndPassOrder) {
    auto B = empty<Floats>();
    // The single row stays and four columns become two with the triangle weights of the table
    // test: 0.125·1 + 0.375·1 + 0.375·2 + 0.125·3 = 1.625, and 0.125·2 + 0.375·3 + 0.375·4 +
    // 0.125·4 = 3.375.
    double const half[2] = {1, 2};
    c_imresize(array<Floats>({1, 4}, {1, 2, 3, 4}).get(), half, B.get());
    EXPECT_EQ(values(B), (std::vector<float>{1.625f, 3.375f}));

    auto const image = array<Floats>({30, 20}, test::seededFloats(600, 4u));
    // A NaN size takes the scale of the other dimension: 20 columns to 40 is a factor of 2, so 30
    // rows become 60. Below, 30 rows to 15 halve the 20 columns to 10.
    double const byColumns[2] = {std::nan(""), 40};
    imresize(image.get(), byColumns, B.get());
    EXPECT_EQ(extents(B.get()), (std::vector<int>{60, 40}));
    double const byRows[2] = {15, std::nan("")};
    imresize(image.get(), byRows, B.get());
    EXPECT_EQ(extents(B.get()), (std::vector<int>{15, 10}));
    // Shrinking a non-empty dimension to nothing is allowed and gives an empty array that still
    // records its 20 columns.
    double const noRows[2] = {0, 20};
    imresize(image.get(), noRows, B.get());
    EXPECT_EQ(extents(B.get()), (std::vector<int>{0, 20}));

    // Asking for the size the input already has must return its bits unchanged with either kernel,
    // and for a stack as well.
    double const own[2] = {30, 20};
    for (auto resize : {imresize, c_imresize}) {
        resize(image.get(), own, B.get());
        EXPECT_TRUE(test::sameBits(values(B), values(image)));
    }
    auto const stack = array<Floats>({30, 20, 4}, test::seededFloats(2400, 5u));
    auto B4 = empty<Floats>(3);
    d_imresize(stack.get(), own, B4.get());
    EXPECT_TRUE(test::sameBits(values(B4), values(stack)));

    // Each plane of a stack resizes as the plane alone.
    double const smaller[2] = {12, 9};
    d_imresize(stack.get(), smaller, B4.get());
    EXPECT_EQ(extents(B4.get()), (std::vector<int>{12, 9, 4}));
    // The last of the four planes: it starts at 3·30·20 = 1800 in the stack and, once resized, at
    // 3·12·9 = 324 in the output. The last plane also shows that the offsets of the planes before
    // it are right.
    auto const plane3 = array<Floats>({30, 20}, std::vector<float>(stack->elements + 1800, stack->elements + 2400));
    imresize(plane3.get(), smaller, B.get());
    EXPECT_TRUE(test::sameBits(values(B), std::vector<float>(B4->elements + 324, B4->elements + 432)));

    // A stack resized along a dimension in place gives what it gives into another array.
    auto weights = empty<Doubles>();
    auto indices = empty<Ints>();
    b_contributions(30, 11, 11.0 / 30, weights.get(), indices.get());
    c_resizeAlongDim(stack.get(), 1, weights.get(), indices.get(), B4.get());
    // In place, 30 rows shrink to 11, so column j moves from offset 30·j to 11·j within the same
    // array. The pass must not overwrite samples it still has to read.
    auto inPlace = array<Floats>({30, 20, 4}, values(stack));
    c_resizeAlongDim(inPlace.get(), 1, weights.get(), indices.get(), inPlace.get());
    EXPECT_EQ(extents(inPlace.get()), (std::vector<int>{11, 20, 4}));
    EXPECT_TRUE(test::sameBits(values(inPlace), values(B4)));
}

// Pillow's resize of a column-major m × n array (row-major n × m to Pillow, so width m).
std::vector<float> crfnPillowResize(std::vector<float> const& image, int m, int n, int outM, int outN,
                                    char const* kind) {
    quarn::testing::ScratchDirectory scratch;
    std::string const in = scratch.file("in.raw");
    std::string const out = scratch.file("out.raw");
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the command below reads it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<char const*>(image.data()),
                                              static_cast<std::streamsize>(image.size() * sizeof(float)));
    std::string const command = std::string(CALVORA_PYTHON3) + " " + CALVORA_CRFN_ORACLES + "/crfn_pillow_resize.py " +
                                in + " " + std::to_string(m) + " " + std::to_string(n) + " " + std::to_string(outM) +
                                " " + std::to_string(outN) + " " + kind + " " + out;
    // A failed command is recorded without leaving the function, because a fatal assertion cannot
    // return from one that yields a value. If no output file was written, the result is empty and
    // the caller's size assertion stops the test.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(out, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> result(bytes.size() / sizeof(float));
    std::memcpy(result.data(), bytes.data(), result.size() * sizeof(float));
    return result;
}

TEST(CrfnResize, InteriorsMatchPillow) {
    int const m = 60;
    int const n = 80;
    std::vector<float> const image = test::seededFloats(static_cast<std::size_t>(m) * n, 21u, 100.0f, 1000.0f);
    auto const A = array<Floats>({m, n}, image);
    struct Case {
        int outM;
        int outN;
        bool cubic;
    };
    // Each case scales both dimensions alike, by 0.25, 0.5, 2, 2.5 and 0.75, so both kernels are
    // tested stretched and unstretched.
    Case const cases[] = {{15, 20, true}, {30, 40, false}, {120, 160, true}, {150, 200, false}, {45, 60, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.outM << "x" << c.outN << (c.cubic ? " cubic" : " triangle"));
        auto B = empty<Floats>();
        double const size[2] = {static_cast<double>(c.outM), static_cast<double>(c.outN)};
        (c.cubic ? imresize : c_imresize)(A.get(), size, B.get());
        std::vector<float> const oracle = crfnPillowResize(image, m, n, c.outM, c.outN, c.cubic ? "bicubic" : "bilinear");
        ASSERT_EQ(oracle.size(), static_cast<std::size_t>(c.outM) * c.outN);
        // Borders differ on purpose (mirrored here, clipped there): compare the interior.
        int const margin = 4;
        double worst = 0.0;
        // The margin must exceed the kernel's reach over the border. With the cubic kernel at
        // scale 2, output 4, counted from 0, sits at input 4.5/2 − 0.5 = 1.75 and uses inputs 0 …
        // 3, all inside the image.
        for (int j = margin; j < c.outN - margin; ++j) {
            for (int i = margin; i < c.outM - margin; ++i) {
                // Both results use the same linear index: our columns of outM samples are Pillow's
                // rows of width outM, so nothing is transposed.
                double const ours = B->elements[i + c.outM * j];
                double const theirs = oracle[i + static_cast<std::size_t>(c.outM) * j];
                worst = std::max(worst, std::fabs(ours - theirs) / std::fabs(theirs));
            }
        }
        EXPECT_LT(worst, 1e-4);
    }
}

// Restores OpenCV's thread count when a test that changes it ends.
class CrfnThreadCount {
public:
    // The count is read on construction and set again on destruction, so it also returns when a
    // test leaves early, by a skip or a fatal assertion. Declare the object before the first
    // change of the count.
    CrfnThreadCount() : saved_(cv::getNumThreads()) {}
    ~CrfnThreadCount() { cv::setNumThreads(saved_); }
    CrfnThreadCount(CrfnThreadCount const&) = delete;
    CrfnThreadCount& operator=(CrfnThreadCount const&) = delete;

private:
    int saved_;
};

// Large passes are split over threads: by column ranges along the rows, by output columns
// along the columns. Every output keeps the bits of the one-thread run, NaN and infinities
// included, for each kernel, shrinking and enlarging, on one plane and on a stack of four.
TEST(CrfnResize, PassesSplitOverThreadsGiveTheOneThreadBits) {
    CrfnThreadCount const restore;
    cv::setNumThreads(4);
    // With one thread both runs would take the same path and the comparison would show nothing.
    if (cv::getNumThreads() < 2) GTEST_SKIP() << "OpenCV runs a single thread in this build";
    int const m = 243;
    int const n = 317;
    std::vector<float> image = test::seededFloats(static_cast<std::size_t>(m) * n * 4, 22u, 0.0f, 1000.0f);
    // The first plane holds a NaN and, in neighbouring rows of one column, +∞ and −∞, so one
    // kernel window can cover both infinities. The second plane gets a NaN of its own.
    image[1000] = std::nanf("");
    image[5000] = std::numeric_limits<float>::infinity();
    image[5001] = -std::numeric_limits<float>::infinity();
    image[static_cast<std::size_t>(m) * n + 777] = std::nanf("");
    auto const A = array<Floats>({m, n}, std::vector<float>(image.begin(), image.begin() + m * n));
    auto const stack = array<Floats>({m, n, 4}, image);
    struct Case {
        double rows;
        double cols;
    };
    // In order: about a quarter, about a half, columns following the scale of the rows, exactly
    // double, and rows enlarged while columns shrink.
    Case const cases[] = {{60, 80}, {122, 159}, {85, std::nan("")}, {486, 634}, {300, 150}};
    // Sets the thread count itself, so a run does not depend on the one before it, and copies
    // values and extents out before B is released.
    auto const run = [&](int threads, auto resize, emxArray_real32_T const* in, Case const& c) {
        cv::setNumThreads(threads);
        auto B = empty<Floats>(in->dimensionCount);
        double const size[2] = {c.rows, c.cols};
        resize(in, size, B.get());
        return std::make_pair(values(B), extents(B.get()));
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols);
        for (auto resize : {imresize, c_imresize}) {
            auto const alone = run(1, resize, A.get(), c);
            auto const split = run(4, resize, A.get(), c);
            EXPECT_EQ(alone.second, split.second);
            // Bits are compared because a NaN never equals itself, so a comparison by value would
            // fail on equal results.
            EXPECT_TRUE(sameBits(alone.first, split.first));
        }
        auto const alone = run(1, d_imresize, stack.get(), c);
        auto const split = run(4, d_imresize, stack.get(), c);
        EXPECT_EQ(alone.second, split.second);
        EXPECT_TRUE(sameBits(alone.first, split.first));
    }
}

}  // namespace
}  // namespace uas_crfn
