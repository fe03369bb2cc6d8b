// CRC-32 digests of the core's outputs on fixed seeded inputs, pinned to glibc 2.36's libm and
// the project's flags. The tolerance checks beside them hold on any platform; these fail loudly
// when a compiler or libm change moves a last bit.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/filterchain/cpu/crfn/ArrayKernels.h"
#include "core/filterchain/cpu/crfn/DeformationMapUpdate.h"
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

// One update of the deformation map on seeded images, with a basis whose columns hold zeros of
// both signs (the solves' passed-over steps); optionally a mask with holes, a third basis column
// of zeros only (a singular normal matrix, whose zero pivot the solves never divide by) and a NaN
// in the map. The digest covers the updated map and the step.
struct CrfnMapUpdateCase {
    int rows;
    int cols;
    float sigma;
    bool holes;
    bool zeroColumn;
    bool nanInMap;
    std::uint32_t digest;
};

std::uint32_t crfnMapUpdateDigest(CrfnMapUpdateCase const& c) {
    int const n = c.rows * c.cols;
    std::size_t const count = static_cast<std::size_t>(n);
    auto image1 = test::array<test::Floats>({c.rows, c.cols}, test::seededFloats(count, 41u, 0.0f, 1.0f));
    auto image2 = test::array<test::Floats>({c.rows, c.cols}, test::seededFloats(count, 42u, 0.0f, 1.0f));
    std::vector<float> const mapValues = test::seededFloats(2 * count, 43u, -0.5f, 0.5f);
    std::vector<float> const scales = test::seededFloats(count, 44u, 0.5f, 2.0f);
    std::vector<float> basis = test::seededFloats(3 * count, 45u, -1.0f, 1.0f);
    std::vector<bool> valid(count, true);
    std::vector<creal32_T> map(count);
    for (std::size_t p = 0; p < count; ++p) {
        if (c.holes && (p % 7 == 3 || (p / 5) % 11 == 4)) valid[p] = false;
        if (p % 4 == 1) basis[p + count * (p % 3)] = p % 8 == 1 ? 0.0f : -0.0f;
        if (p % 13 == 6 || c.zeroColumn) basis[p + 2 * count] = p % 2 == 0 ? 0.0f : -0.0f;
        map[p] = {mapValues[2 * p], mapValues[2 * p + 1]};
    }
    if (c.nanInMap) map[count / 2].im = std::nanf("");
    auto const mask = test::array<test::Bools>({c.rows, c.cols}, valid);
    auto deformation = test::array<test::Complexes>({c.rows, c.cols}, map);
    auto const scale = test::array<test::Floats>({n}, scales);
    auto const fitBasis = test::array<test::Floats>({n, 3}, basis);
    auto step = test::empty<test::Complexes>();
    UpdateDeformationMap(image1.get(), image2.get(), mask.get(), deformation.get(), scale.get(), c.sigma,
                         fitBasis.get(), step.get());
    std::vector<creal32_T> outputs = test::values(deformation);
    std::vector<creal32_T> const steps = test::values(step);
    outputs.insert(outputs.end(), steps.begin(), steps.end());
    return crfnDigest(outputs);
}

TEST(CrfnPinnedDigests, DeformationUpdatesOfSignedZerosSingularFitsHolesAndNaN) {
    CrfnMapUpdateCase const cases[] = {{23, 31, 1.0f, false, false, false, 271604304u},
                                       {40, 27, 0.5f, false, false, false, 3087082403u},
                                       {128, 160, 1.2f, false, false, false, 261152409u},
                                       {33, 29, 1.0f, false, true, false, 3489040494u},
                                       {17, 19, 2.0f, true, false, false, 3855287897u},
                                       {21, 25, 1.0f, false, false, true, 474731725u}};
    for (CrfnMapUpdateCase const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " sigma " << c.sigma);
        EXPECT_EQ(crfnMapUpdateDigest(c), c.digest);
    }
}

}  // namespace
}  // namespace uas_crfn
