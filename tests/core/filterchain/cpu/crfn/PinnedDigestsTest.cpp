// CRC-32 digests of the core's outputs on fixed seeded inputs, pinned to glibc 2.36's libm and
// the project's flags. The tolerance checks beside them hold on any platform; these fail loudly
// when a compiler or libm change moves a last bit.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/filterchain/cpu/crfn/ArrayKernels.h"
#include "core/filterchain/cpu/crfn/ImageResize.h"
#include "core/filterchain/cpu/crfn/RobustStatistics.h"
#include "core/filterchain/cpu/crfn/SelectionKernels.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"

namespace uas_crfn {
namespace {

template <typename T>
std::uint32_t crfnDigest(std::vector<T> const& values) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<Bytef const*>(values.data()), static_cast<uInt>(values.size() * sizeof(T))));
}

TEST(CrfnPinnedDigests, OutputsOfFixedInputs) {
    std::vector<float> const image = test::seededFloats(96 * 128, 2026u, 0.0f, 4000.0f);
    auto const A = test::array<test::Floats>({96, 128}, image);
    auto B = test::empty<test::Floats>();

    double const reduced[2] = {37, 50};
    imresize(A.get(), reduced, B.get());
    EXPECT_EQ(crfnDigest(test::values(B)), 2320616718u);
    double const enlarged[2] = {150, std::nan("")};
    c_imresize(A.get(), enlarged, B.get());
    EXPECT_EQ(crfnDigest(test::values(B)), 424967666u);

    auto const kernel = test::array<test::Floats>({13, 13}, test::seededFloats(169, 7u, -1.0f, 1.0f));
    b_conv2(A.get(), kernel.get(), B.get());
    EXPECT_EQ(crfnDigest(test::values(B)), 4007846445u);

    auto scratch = test::array<test::Floats>({96, 128}, image);
    auto const mask = test::array<test::Bools>({96, 128}, std::vector<bool>(image.size(), true));
    std::vector<float> const statistics = {function_stdEst(scratch.get(), mask.get()), median(A.get()),
                                           b_std(test::array<test::Floats>({96 * 128}, image).get())};
    EXPECT_EQ(crfnDigest(statistics), 3791489299u);
}

// Reductions by large factors, odd sizes and a NaN size, pinned to the digests of the plain
// one-tap-at-a-time sums that the vectorised passes replaced.
TEST(CrfnPinnedDigests, ResizesOfOddSizesAndStrongReductions) {
    struct ResizeCase {
        int rows;
        int cols;
        double outRows;
        double outCols;
        std::uint32_t cubic;
        std::uint32_t triangle;
    };
    ResizeCase const cases[] = {
        {240, 320, 60, 80, 260109990u, 569604826u},       {240, 320, 24, 32, 3313545157u, 3334076619u},
        {240, 320, 7, 9, 2362880044u, 1943237937u},       {97, 131, 13, 7, 3291669980u, 1945285318u},
        {31, 17, 3, 2, 3170862574u, 3297382223u},         {7, 5, 29, 23, 288260979u, 3606032332u},
        {240, 320, 1, 1, 429169079u, 429169079u},         {50, 70, 37, std::nan(""), 2348273055u, 3259422533u}};
    for (ResizeCase const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " to " << c.outRows << "x" << c.outCols);
        auto const A = test::array<test::Floats>(
            {c.rows, c.cols}, test::seededFloats(static_cast<std::size_t>(c.rows) * c.cols, 2027u, -50.0f, 4000.0f));
        auto B = test::empty<test::Floats>();
        double const size[2] = {c.outRows, c.outCols};
        imresize(A.get(), size, B.get());
        EXPECT_EQ(crfnDigest(test::values(B)), c.cubic);
        c_imresize(A.get(), size, B.get());
        EXPECT_EQ(crfnDigest(test::values(B)), c.triangle);
    }
    auto const stack = test::array<test::Floats>({31, 17, 4}, test::seededFloats(31 * 17 * 4, 2028u, -50.0f, 4000.0f));
    auto B = test::empty<test::Floats>(3);
    double const size[2] = {9, 5};
    d_imresize(stack.get(), size, B.get());
    EXPECT_EQ(crfnDigest(test::values(B)), 3302591398u);
}

}  // namespace
}  // namespace uas_crfn
