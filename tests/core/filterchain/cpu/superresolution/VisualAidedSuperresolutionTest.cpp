// Visual-aided super-resolution: the sector masks, the LPA-ICI kernels, the sharpening kernel
// and the column-major resize against a python3 rebuild (vis_aided_oracle.py), the
// back-projection identities, the filter's pairing, sizes, fallbacks and rulings, and its
// gain over bicubic enlargement on a piecewise scene.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/geometry/ColumnMajorResize.h"
#include "core/filterchain/cpu/superresolution/CPUVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/cpu/superresolution/LpaIciKernels.h"
#include "core/filterchain/cpu/superresolution/VisAidedTrilateralSharp.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/GrainliftBurst.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {

// Forwards to members of the filter for the tests below. It stands in the named namespace because
// a type in the unnamed one could not be referred to by a declaration in another translation unit.
struct CPUVisualAidedSuperresolutionFilterTestAccess {
    static void setWorkArrayByteLimit(CPUVisualAidedSuperresolutionFilter& f, std::size_t bytes) {
        f.setWorkArrayByteLimit(bytes);
    }
    static std::size_t workArrayBytes(CPUVisualAidedSuperresolutionFilter const& f) { return f.workArrayBytes(); }
    static float iciThreshold(float gain, float sigmaICI) {
        return CPUVisualAidedSuperresolutionFilter::iciThreshold(gain, sigmaICI);
    }
};

namespace {

using Access = CPUVisualAidedSuperresolutionFilterTestAccess;
using test::bufferOf;
using test::matOf;
using test::sameMat;
using test::SinkRig;
using Vsr = CPUVisualAidedSuperresolutionFilter;

// Sends one text request to the script and wraps the whole reply in a stream, from which the tests
// pick labelled lines with test::pythonOracleLine.
std::istringstream visAidedOracle(std::string const& request) {
    return std::istringstream(test::runPythonOracle("vis_aided_oracle.py", request));
}

// Writes a space before each value, so the result can be appended straight to a request that
// already has its header. Nine significant digits are enough for a float to survive the trip
// through text unchanged.
template <typename T>
std::string visAidedNumbers(T const* values, std::size_t count) {
    std::ostringstream out;
    out.precision(9);
    for (std::size_t i = 0; i < count; ++i) out << ' ' << values[i];
    return out.str();
}

// Seeded integer-valued floats, so that every sum of the edge kernels is exact.
std::vector<float> visAidedPlane(int count, unsigned seed, int high = 256) {
    // The upper bound is exclusive: with the default high of 256 the values run from 0 to 255. The
    // same seed gives the same plane again.
    cv::RNG rng(seed);
    std::vector<float> values(static_cast<std::size_t>(count));
    for (float& v : values) v = static_cast<float>(rng.uniform(0, high));
    return values;
}

// The size table is a column-major 3 × 2 array: elements 0 to 2 hold the heights 15, 30, 60 and
// elements 3 to 5 the widths 20, 40, 80. The script is sent the widths alone.
TEST(VisAidedMasks, MatchThePythonRebuildForAllThreeRows) {
    int const shape[2] = {3, 2};
    columnMajor::DoubleArray const sizes(emxCreateND_real_T(2, shape));
    int const widths[3] = {20, 40, 80};
    for (int l = 0; l < 3; ++l) {
        sizes->elements[l] = 15.0 * (1 << l);
        sizes->elements[l + 3] = widths[l];
    }
    // Static storage keeps the three mask rows off the stack.
    static int masks[3][kTriangleMaskRow];
    buildTriangleMasks(sizes.get(), masks);
    auto answer = visAidedOracle("masks 20 40 80\n");
    for (int l = 0; l < 3; ++l) {
        std::vector<double> const expected = test::pythonOracleLine(answer, "row" + std::to_string(l));
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(kTriangleMaskRow));
        for (int k = 0; k < kTriangleMaskRow; ++k) ASSERT_EQ(masks[l][k], static_cast<int>(expected[k])) << l << ":" << k;
    }
}

// The two counts check the shape of a single sector, and the loop checks how eight sectors fit
// together. In the first count the 15 points lose 5, the centre and 4 more along the diagonal, so
// that two neighbouring sectors do not both claim that diagonal.
TEST(VisAidedMasks, SectorsPartitionTheRaysAndNeverShareAPoint) {
    // S = D = 5: the base triangle of 15 points less the centre and the diagonal: 10.
    EXPECT_EQ(sectorPoints(0, 5, 5).count, 10);
    // S = 1, D = 2: the centre alone, so the sector is empty.
    EXPECT_EQ(sectorPoints(0, 2, 1).count, 0);
    for (int hA : lpaScaleSet) {
        for (int hB : lpaScaleSet) {
            // With every reach equal the eight sectors tile the star: no point twice, never the
            // centre, and each ray of that reach in exactly one sector.
            if (hA != hB) continue;
            // A multiset keeps repeats, so a point claimed by two sectors shows up with a count of
            // 2, where a plain set would hide it.
            std::multiset<std::pair<int, int>> seen;
            for (int t = 0; t < 8; ++t) {
                SectorPoints const& points = sectorPoints(t, hB, hA);
                for (int m = 0; m < points.count; ++m) seen.insert({points.dx[m], points.dy[m]});
            }
            EXPECT_EQ(seen.count({0, 0}), 0u);
            for (auto const& p : seen) EXPECT_EQ(seen.count(p), 1u) << p.first << "," << p.second;
            // Entry k of both arrays is the unit step of one ray: k = 0 goes left, k = 1 goes left
            // with y rising, and so on around the centre.
            int const dirX[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
            int const dirY[8] = {0, 1, 1, 1, 0, -1, -1, -1};
            for (int k = 0; k < 8; ++k) {
                // The reach counts the centre as its first point, so a reach of 5 covers steps 1
                // to 4, and a reach of 1 would leave nothing to check.
                for (int step = 1; step < hA; ++step) {
                    EXPECT_EQ(seen.count({dirX[k] * step, dirY[k] * step}), 1u) << "reach " << hA << " ray " << k;
                }
            }
        }
    }
}

// One stage of the kernels on a plane, with its python rebuild.
struct VisAidedStageRun {
    // Eight directions of four planes with w × h values each: the plane for direction k and scale
    // s starts at (4k + s) · n.
    std::vector<float> responses;
    // One plane for each of the eight directions, holding the scale index chosen at each pixel.
    std::vector<int> scales;
    std::vector<float> estimate;
};

// The sector masks of all three rows for a w × h plane.
void buildVisAidedMasks(int w, int h, int (*masks)[kTriangleMaskRow]) {
    // Gives all three rows the same size, in the column-major layout of the size table: height at
    // element l, width at element l + 3.
    int const shape[2] = {3, 2};
    columnMajor::DoubleArray const sizes(emxCreateND_real_T(2, shape));
    for (int l = 0; l < 3; ++l) {
        sizes->elements[l] = h;
        sizes->elements[l + 3] = w;
    }
    buildTriangleMasks(sizes.get(), masks);
}

// Chains the three kernels: the visual plane gives directional responses, the responses give a
// scale per direction and pixel, and the scales with the sector masks give the shapes over which
// the estimate is averaged. The order is fixed, since each kernel reads what the one before it
// wrote. The estimate is taken by value because the last kernel overwrites it in place.
VisAidedStageRun runVisAidedStage(std::vector<float> const& visual, std::vector<float> estimate, int w, int h,
                                  float gamma, float sigma, int limit) {
    int const n = w * h;
    VisAidedStageRun run;
    run.responses.assign(32 * static_cast<std::size_t>(n), 0.0f);
    run.scales.assign(8 * static_cast<std::size_t>(n), 0);
    static int masks[3][kTriangleMaskRow];
    buildVisAidedMasks(w, h, masks);
    function_AnisLPA8_omp(visual.data(), run.responses.data(), w, h);
    function_ICI8_omp(run.responses.data(), run.scales.data(), w, h, gamma, sigma);
    // The value-initialised vectors start at zero, so nothing from an earlier run enters the sums
    // or the coverage counts.
    std::vector<float> accumulator(n), weights(n);
    std::vector<int> coverage(n);
    // The argument 0 before the masks has its counterpart in the request to the script, which ends
    // its header with the same 0.
    function_AdaptiveShapeNA_omp(estimate.data(), accumulator.data(), weights.data(), coverage.data(),
                                 run.scales.data(), w, h, limit, 0, masks);
    run.estimate = std::move(estimate);
    return run;
}

// Runs the whole stage for each case and compares all three intermediate results with the script
// for exact equality. This is possible because the planes hold small integers, whose sums are
// exact in float.
TEST(VisAidedKernels, LpaIciAndShapeAveragingMatchThePythonRebuild) {
    int const w = 32;
    int const h = 24;
    struct Case {
        char const* name;
        std::vector<float> visual;
        float gamma;
        float sigma;
        int limit;
    };
    std::vector<float> const textured = visAidedPlane(w * h, 31);
    // The flat plane gives the scale selection no contrast to stop at, limits 1 and 0 press on the
    // overlap rule of the averaging, and the last case has a product of 1 × 14400, above 10000.
    Case const cases[] = {{"textured", textured, 2.5f, 20.0f, 10000},
                          {"flat visual", std::vector<float>(w * h, 77.0f), 1.0f, 1.0f, 10000},
                          {"limit 1", textured, 2.5f, 20.0f, 1},
                          {"limit 0", textured, 2.5f, 20.0f, 0},
                          {"gamma x sigma beyond the 10000 band", textured, 1.0f, 14400.0f, 10000}};
    std::vector<float> const estimate = visAidedPlane(w * h, 32, 4000);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        VisAidedStageRun const run = runVisAidedStage(c.visual, estimate, w, h, c.gamma, c.sigma, c.limit);
        std::ostringstream request;
        // The stream's default six digits are enough for these gamma and sigma values, 14400
        // included. The planes go through visAidedNumbers with nine.
        request << "stage " << w << ' ' << h << ' ' << c.gamma << ' ' << c.sigma << ' ' << c.limit << " 0"
                << visAidedNumbers(c.visual.data(), c.visual.size())
                << visAidedNumbers(estimate.data(), estimate.size()) << '\n';
        auto answer = visAidedOracle(request.str());
        std::vector<double> const lpa = test::pythonOracleLine(answer, "lpa");
        std::vector<double> const scales = test::pythonOracleLine(answer, "scales");
        std::vector<double> const shape = test::pythonOracleLine(answer, "shape");
        int const n = w * h;
        // The script sends 8 directions × 3 scales, without the plane at s = 0 that the kernel's
        // array has room for.
        ASSERT_EQ(lpa.size(), 24u * n);
        ASSERT_EQ(scales.size(), 8u * n);
        ASSERT_EQ(shape.size(), static_cast<std::size_t>(n));
        // Differences are counted and checked once, so a broken kernel gives one message per case
        // and not thousands.
        int mismatches = 0;
        for (int k = 0; k < 8; ++k) {
            for (int s = 1; s <= 3; ++s) {
                for (int i = 0; i < n; ++i) {
                    // The two layouts differ by that extra plane per direction. For k = 1, s = 2
                    // the kernel's value lies at 6n + i and the script's at 4n + i.
                    mismatches += run.responses[k * 4 * n + s * n + i] != static_cast<float>(lpa[(k * 3 + s - 1) * n + i]);
                }
            }
        }
        for (int i = 0; i < 8 * n; ++i) mismatches += run.scales[i] != static_cast<int>(scales[i]);
        for (int i = 0; i < n; ++i) mismatches += run.estimate[i] != static_cast<float>(shape[i]);
        EXPECT_EQ(mismatches, 0);
        if (std::string(c.name) == "limit 0") {
            // With a limit of 0 no pixel serves as a centre, so nothing is accumulated and the
            // estimate comes out as zero everywhere.
            for (float v : run.estimate) ASSERT_EQ(v, 0.0f);
        }
        if (std::string(c.name) == "flat visual") {
            // Interior pixels reach 5 in every direction; border pixels reach nothing.
            int const centre = 12 + w * 12;
            for (int k = 0; k < 8; ++k) EXPECT_EQ(run.scales[k * n + centre], 3);
            for (int k = 0; k < 8; ++k) EXPECT_EQ(run.scales[k * n], 0);
        }
    }
}

// Compares the array form of the sharpening with the script on ordinary planes and on shapes
// narrower than the 5 × 5 window.
TEST(VisAidedKernels, SharpeningMatchesThePythonRebuild) {
    struct Case {
        char const* name;
        int m;
        int n;
        float alpha;
        bool flatVisual;
    };
    // Here m is the width and n the height. With alpha 100 the weight exp(-alpha × edge) falls
    // below the smallest float from an edge strength of 2 upwards, so whole windows can end with a
    // weight sum of 0.
    Case const cases[] = {{"textured", 32, 24, 7.0f / 255.0f, false}, {"flat visual", 32, 24, 7.0f / 255.0f, true},
                          {"alpha 0", 32, 24, 0.0f, false},          {"width 2", 2, 9, 7.0f / 255.0f, false},
                          {"height 1", 7, 1, 7.0f / 255.0f, false},  {"weights underflow", 16, 12, 100.0f, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int const count = c.m * c.n;
        std::vector<float> const visual = c.flatVisual ? std::vector<float>(count, 90.0f) : visAidedPlane(count, 33);
        std::vector<float> const ir = visAidedPlane(count, 34, 5000);
        // The inputs are not negative, so neither is a weighted mean of them, and an element that
        // still holds -1 was not written.
        std::vector<float> out(count, -1.0f);
        int const size[2] = {c.m, c.n};
        int outSize[2] = {0, 0};
        VisAidedTrilateralSharp(visual.data(), size, ir.data(), size, out.data(), outSize, c.alpha);
        EXPECT_EQ(outSize[0], c.m);
        EXPECT_EQ(outSize[1], c.n);
        std::ostringstream request;
        // 7/255 has no short decimal form, so alpha needs nine digits here for the script to work
        // with the same float.
        request << "sharp " << c.m << ' ' << c.n << ' ' << std::setprecision(9) << c.alpha
                << visAidedNumbers(visual.data(), visual.size()) << visAidedNumbers(ir.data(), ir.size()) << '\n';
        auto answer = visAidedOracle(request.str());
        std::vector<double> const expected = test::pythonOracleLine(answer, "sharp");
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // The tolerance is relative, a little over three times the float epsilon. Where the
            // script expects 0 it is 0 as well, so the result must then match exactly.
            float const e = static_cast<float>(expected[i]);
            // expf and the correctly rounded exponential may differ in the last place.
            EXPECT_NEAR(out[i], e, std::fabs(e) * 4e-7f) << i;
        }
    }
}

// Seeded fractions on both signs: the order of every sum shows in the bits.
std::vector<float> visAidedFractions(int count, unsigned seed, float low, float high) {
    // Draws from low up to, but not including, high. Fractions make each addition round, which is
    // what lets a changed summation order be noticed.
    cv::RNG rng(seed);
    std::vector<float> values(static_cast<std::size_t>(count));
    for (float& v : values) v = rng.uniform(low, high);
    return values;
}

std::uint32_t visAidedDigest(std::vector<float> const& values) {
    // The checksum covers the raw bytes, so it separates 0.0 from -0.0 and one NaN pattern from
    // another, which a comparison of values would not.
    return test::crcOf(values.data(), values.size() * sizeof(float));
}

// The digests pin the exact bits of the sharpening and the shape pass (crc32 of the output
// floats) at every instruction-set tier, non-finite visual values and runs of equal shapes
// included.
void expectVisAidedPinnedBits() {
    struct SharpCase {
        int m;
        int n;
        bool nonFinite;
        std::uint32_t digest;
    };
    // A digest belongs to the exact input: size, seed, bounds, alpha and the places of the
    // non-finite values. Changing one of these calls for a new digest even when the kernel is
    // untouched.
    SharpCase const sharpCases[] = {
        {37, 23, false, 0xB70411A5}, {29, 17, true, 0x0C36A3A5}, {3, 3, false, 0x2FF22A5B}, {2, 5, false, 0x16A26637}};
    for (auto const& c : sharpCases) {
        SCOPED_TRACE(::testing::Message() << c.m << "x" << c.n << (c.nonFinite ? " non-finite" : ""));
        int const count = c.m * c.n;
        std::vector<float> visual = visAidedFractions(count, 41, -300.0f, 300.0f);
        if (c.nonFinite) {
            // The three strides overlap and the later loop wins, so their order is part of the
            // pinned input. Index 39 is a multiple of 13 and also 5 + 2 · 17, and so ends as
            // negative infinity.
            for (int i = 0; i < count; i += 13) visual[i] = std::numeric_limits<float>::infinity();
            for (int i = 5; i < count; i += 17) visual[i] = -std::numeric_limits<float>::infinity();
            for (int i = 7; i < count; i += 29) visual[i] = std::numeric_limits<float>::quiet_NaN();
        }
        std::vector<float> const ir = visAidedFractions(count, 42, -50.0f, 16000.0f);
        std::vector<float> out(count);
        int const size[2] = {c.m, c.n};
        int outSize[2] = {0, 0};
        VisAidedTrilateralSharp(visual.data(), size, ir.data(), size, out.data(), outSize, 7.0f / 255.0f);
        EXPECT_EQ(visAidedDigest(out), c.digest);
    }

    // Both sides are odd, so a loop that takes 4 or 8 pixels at a time is left with a remainder in
    // each row: 41 is 5 · 8 + 1.
    int const w = 41;
    int const h = 29;
    int const n = w * h;
    static int masks[3][kTriangleMaskRow];
    buildVisAidedMasks(w, h, masks);
    // Runs of equal scales (some outside 0 … 3) give runs of equal shapes beside single ones.
    std::vector<int> runs(8 * static_cast<std::size_t>(n));
    cv::RNG rng(43);
    // The upper bounds are exclusive: lengths run from 1 to 59 and values from -1 to 4, so -1 and
    // 4 are the ones outside the range of scales. The length is drawn before the value, and
    // swapping the two draws would change the data behind the digests.
    for (std::size_t i = 0; i < runs.size();) {
        int const length = rng.uniform(1, 60);
        int const value = rng.uniform(-1, 5);
        for (int k = 0; k < length && i < runs.size(); ++k) runs[i++] = value;
    }
    // Scale 3 in each direction of each pixel gives the largest shape everywhere, also at the
    // borders, where the scale selection itself would give 0.
    std::vector<int> const widest(8 * static_cast<std::size_t>(n), 3);
    struct ShapeCase {
        char const* name;
        // A reference avoids copying the large planes. runs and widest are declared above the
        // table and outlive it.
        std::vector<int> const& scales;
        int limit;
        std::uint32_t digest;
    };
    // The limit of 1 << 30 lies far above any coverage that 41 × 29 centres can build up, so it
    // skips none. A limit of 3 is soon reached where shapes overlap, and the result then depends
    // on the order in which centres are visited.
    ShapeCase const shapeCases[] = {{"runs, every pixel a centre", runs, 1 << 30, 0xB80B9E9D},
                                    {"the widest shapes", widest, 10000, 0xC3FB8CFA},
                                    {"runs, overlap limit 3", runs, 3, 0x3348AD73}};
    for (auto const& c : shapeCases) {
        SCOPED_TRACE(c.name);
        // Made afresh for each case, because the kernel replaces the estimate in place and the
        // next case must not start from the averaged plane.
        std::vector<float> estimate = visAidedFractions(n, 44, -100.0f, 4000.0f);
        std::vector<float> accumulator(n), weights(n);
        std::vector<int> coverage(n);
        function_AdaptiveShapeNA_omp(estimate.data(), accumulator.data(), weights.data(), coverage.data(),
                                     c.scales.data(), w, h, c.limit, 0, masks);
        EXPECT_EQ(visAidedDigest(estimate), c.digest);
    }
}

TEST(VisAidedKernels, SharpeningAndShapeAveragingKeepTheirPinnedBitsAtEveryTier) {
    // The same digests are expected at each instruction set, so a vector path that adds in another
    // order than the scalar one fails here. The ceiling object lives for one turn of the loop.
    for (test::InstructionSet set : test::availableInstructionSets()) {
        SCOPED_TRACE(test::nameOf(set));
        test::InstructionSetCeiling ceiling(set);
        expectVisAidedPinnedBits();
    }
}

// Checks the resize at two levels: the table of weights and source indices for one axis, then
// whole images that use such a table for rows and for columns.
TEST(VisAidedResize, ContributionsAndImresizeMatchThePythonRebuild) {
    struct ContributionCase {
        int n;
        double m;
        double s;
    };
    // Input length, output length and their ratio m / n: halving, doubling, no change, and 3 / 5
    // as a ratio that is no power of two.
    ContributionCase const tables[] = {{8, 4, 0.5}, {4, 8, 2.0}, {7, 7, 1.0}, {5, 3, 0.6}};
    for (auto const& c : tables) {
        SCOPED_TRACE(::testing::Message() << c.n << " -> " << c.m);
        columnMajor::DoubleArray const weights = columnMajor::makeDoubleArray();
        columnMajor::IndexArray const indices = columnMajor::makeIndexArray();
        columnMajor::contributions(c.n, c.m, c.s, weights.get(), indices.get());
        std::ostringstream request;
        request << "contributions " << c.n << ' ' << c.m << ' ' << c.s << '\n';
        auto answer = visAidedOracle(request.str());
        std::vector<double> const w = test::pythonOracleLine(answer, "weights");
        std::vector<double> const i = test::pythonOracleLine(answer, "indices");
        ASSERT_FALSE(w.empty());
        // The script's line starts with the number of taps per output sample, followed by the
        // table itself, hence the shift by one in the loops below. The table is column-major with
        // one column per output sample.
        ASSERT_EQ(weights->sizes[0], static_cast<int>(w[0]));
        ASSERT_EQ(weights->sizes[1], static_cast<int>(c.m));
        for (std::size_t k = 1; k < w.size(); ++k) EXPECT_EQ(weights->elements[k - 1], w[k]) << k;
        for (std::size_t k = 1; k < i.size(); ++k) EXPECT_EQ(indices->elements[k - 1], static_cast<int>(i[k])) << k;
    }
    // 2× down: 4 taps of 1:3:3:1; 2× up: 2 taps of 1:3; mirrored borders repeat the edge.
    {
        columnMajor::DoubleArray const weights = columnMajor::makeDoubleArray();
        columnMajor::IndexArray const indices = columnMajor::makeIndexArray();
        // The first of the 4 outputs is centred at 1.5 in 1-based input positions, so its taps are
        // 0, 1, 2 and 3 at distances 1.5, 0.5, 0.5 and 1.5. A triangle stretched to twice its
        // width gives them 1/8, 3/8, 3/8 and 1/8.
        columnMajor::contributions(8, 4, 0.5, weights.get(), indices.get());
        EXPECT_EQ(weights->sizes[0], 4);
        EXPECT_DOUBLE_EQ(weights->elements[1], 3 * weights->elements[0]);
        EXPECT_EQ(indices->elements[0], 1);  // index 0 mirrors to 1
        // The first of the 8 outputs lies at 0.75, between taps 0 and 1, which get 1 - 0.75 and 1
        // - 0.25. The last lies at 4.25, and its second tap, 5, is the one that mirrors. The
        // arrays are used again and take the new table's size.
        columnMajor::contributions(4, 8, 2.0, weights.get(), indices.get());
        EXPECT_EQ(weights->sizes[0], 2);
        EXPECT_DOUBLE_EQ(weights->elements[0], 0.25);
        EXPECT_DOUBLE_EQ(weights->elements[1], 0.75);
        EXPECT_EQ(indices->elements[2 * 8 - 1], 4);  // index n + 1 mirrors to n
    }
    struct ResizeCase {
        int rows;
        int cols;
        int outRows;
        int outCols;
    };
    // The last case enlarges the rows by 2 while it shrinks the columns by 5/6, so mixing up the
    // two axes cannot go unnoticed.
    ResizeCase const resizes[] = {{12, 16, 6, 8}, {6, 8, 12, 16}, {9, 7, 9, 7}, {10, 10, 5, 5}, {9, 12, 18, 10}};
    for (auto const& c : resizes) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " -> " << c.outRows << "x" << c.outCols);
        std::vector<float> values = visAidedPlane(c.rows * c.cols, 35, 1000);
        columnMajor::FloatArray const in = columnMajor::makeFloatArray();
        // The sizes must be set first, since emxEnsureCapacity_real32_T allocates for the sizes it
        // finds in the array. The 0 says there were no earlier elements to keep.
        in->sizes[0] = c.rows;
        in->sizes[1] = c.cols;
        emxEnsureCapacity_real32_T(in.get(), 0);
        std::copy(values.begin(), values.end(), in->elements);
        columnMajor::FloatArray const out = columnMajor::makeFloatArray();
        double const size[2] = {static_cast<double>(c.outRows), static_cast<double>(c.outCols)};
        columnMajor::imresize(in.get(), size, out.get());
        std::ostringstream request;
        request << "imresize " << c.rows << ' ' << c.cols << ' ' << c.outRows << ' ' << c.outCols
                << visAidedNumbers(values.data(), values.size()) << '\n';
        auto answer = visAidedOracle(request.str());
        std::vector<double> const expected = test::pythonOracleLine(answer, "resized");
        // The script's line begins with the two output sizes, so the pixels start at entry 2. Both
        // sides list them column by column, and the comparison needs no reordering.
        ASSERT_EQ(out->sizes[0], c.outRows);
        ASSERT_EQ(out->sizes[1], c.outCols);
        ASSERT_EQ(expected.size(), 2u + c.outRows * c.outCols);
        for (int k = 0; k < c.outRows * c.outCols; ++k) {
            EXPECT_EQ(out->elements[k], static_cast<float>(expected[k + 2])) << k;
        }
    }
}

// Back-projection reduces the estimate, compares it with the IR frame and adds the enlarged
// difference. When the difference is zero the estimate has to come back bit for bit, which is why
// both parts use exact comparison.
TEST(VisAidedResize, BackprojectionLeavesAConsistentEstimateAlone) {
    columnMajor::Backprojection step;
    columnMajor::FloatArray const a = columnMajor::makeFloatArray();
    columnMajor::FloatArray const b = columnMajor::makeFloatArray();
    std::vector<float> ir(12 * 10, 500.0f);
    std::vector<float> estimate(24 * 20, 500.0f);
    // Sizes are passed width first: a 24 × 20 estimate over a 12 × 10 IR plane. The two arrays at
    // the end are working memory, and the second call takes them as the first one left them.
    step.apply(estimate.data(), ir.data(), 24, 20, 12, 10, a.get(), b.get());
    for (float v : estimate) ASSERT_EQ(v, 500.0f);
    // An estimate whose reduction (by the same resize) is the IR frame gets zero correction.
    std::vector<float> const textured = visAidedPlane(24 * 20, 36, 1000);
    columnMajor::FloatArray const columns = columnMajor::makeFloatArray();
    columns->sizes[0] = 20;
    columns->sizes[1] = 24;
    emxEnsureCapacity_real32_T(columns.get(), 0);
    for (int y = 0; y < 20; ++y) {
        // Images are row-major here while the resize works column by column, so pixel (x, y) moves
        // from x + 24y to y + 20x. The loop after the resize makes the opposite move.
        for (int x = 0; x < 24; ++x) columns->elements[y + 20 * x] = textured[x + 24 * y];
    }
    columnMajor::FloatArray const reduced = columnMajor::makeFloatArray();
    double const lowSize[2] = {10.0, 12.0};
    columnMajor::imresize(columns.get(), lowSize, reduced.get());
    std::vector<float> lowRows(12 * 10);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) lowRows[x + 12 * y] = reduced->elements[y + 10 * x];
    }
    std::vector<float> corrected = textured;
    step.apply(corrected.data(), lowRows.data(), 24, 20, 12, 10, a.get(), b.get());
    EXPECT_EQ(corrected, textured);
}

// Covers the remainder by 2, the remainder by 4, the rounding and the quarter turns, each with
// hand-computed values.
TEST(VisAidedMasks, HelpersOfTheMaskBuilderOnTheFilter) {
    struct Case {
        double x;
        double byTwo;
        double byFour;
        double rounded;
    };
    // The remainders take the sign of the divisor, unlike std::fmod: -1 gives 1 by two and 3 by
    // four. Halves round away from zero, so -2.5 gives -3. The last value is the largest double
    // below 0.5: adding 0.5 to it rounds up to 1, so a plain floor(x + 0.5) would return 1 and not
    // 0.
    Case const cases[] = {{5.0, 1.0, 1.0, 5.0},    {-1.0, 1.0, 3.0, -1.0}, {-0.5, 1.5, 3.5, -1.0},
                          {2.5, 0.5, 2.5, 3.0},    {-2.5, 1.5, 1.5, -3.0}, {0.49, 0.49, 0.49, 0.0},
                          {-8.0, 0.0, 0.0, -8.0},  {7.0, 1.0, 3.0, 7.0},
                          {0.49999999999999994, 0.49999999999999994, 0.49999999999999994, 0.0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(Vsr::b_mod(c.x), c.byTwo);
        EXPECT_DOUBLE_EQ(Vsr::c_mod(c.x), c.byFour);
        EXPECT_EQ(Vsr::rt_roundd(c.x), c.rounded);
    }
    // A marker in the top-right corner (row 0, column 8) turns counter-clockwise to the top left.
    int grid[9][9] = {};
    grid[0][8] = 7;
    // A second marker away from the corners and off both diagonals tells a turn from a reflection.
    // One turn takes (row, column) to (8 - column, row), so (2, 3) lands on (5, 2).
    grid[2][3] = 5;
    struct Turn {
        int k;
        int row, column;        // where the marker lands
        int otherRow, otherColumn;
    };
    Turn const turns[] = {{0, 0, 8, 2, 3}, {1, 0, 0, 5, 2}, {2, 8, 0, 6, 5}, {3, 8, 8, 3, 6}, {4, 0, 8, 2, 3}};
    for (auto const& t : turns) {
        SCOPED_TRACE(t.k);
        int out[9][9] = {};
        Vsr::rot90(grid, t.k, out);
        EXPECT_EQ(out[t.row][t.column], 7);
        EXPECT_EQ(out[t.otherRow][t.otherColumn], 5);
        int sum = 0;
        for (auto const& row : out) {
            for (int v : row) sum += v;
        }
        // 7 + 5: with both markers found in place, the sum shows that no other cell was filled.
        EXPECT_EQ(sum, 12);
    }
}

// The buffer form of the sharpening step. Oracle: OpenCV's correlation with the four edge
// kernels (rows along y, edges replicated), and a naive clamped 5 × 5 weighted mean.
// The response to edge kernel k (conv2, b_conv2, c_conv2, d_conv2), stored row-major as the
// table writes it, rows along y, edges replicated.
cv::Mat visAidedEdgeResponse(cv::Mat const& visual, int k) {
    // The entries of each kernel add up to 0, so a flat plane gives no response, and with
    // replicated edges this holds at the borders too.
    float const kernels[4][9] = {{-1, -2, -1, 0, 0, 0, 1, 2, 1},
                                 {-2, -1, 0, -1, 0, 1, 0, 1, 2},
                                 {-1, 0, 1, -2, 0, 2, -1, 0, 1},
                                 {0, 1, 2, -1, 0, 1, -2, -1, 0}};
    cv::Mat response;
    // filter2D correlates, that is, it does not flip the kernel, and the anchor (-1, -1) stands
    // for the kernel's centre. The Mat is a header over the constant table, which filter2D only
    // reads, so the const_cast changes nothing.
    cv::filter2D(visual, response, CV_32F, cv::Mat(3, 3, CV_32FC1, const_cast<float*>(kernels[k])), cv::Point(-1, -1),
                 0, cv::BORDER_REPLICATE);
    return response;
}

// Absolute values are taken before adding. Otherwise responses of opposite sign would cancel and
// hide an edge.
cv::Mat visAidedEdgeOracle(cv::Mat const& visual) {
    cv::Mat edge = cv::Mat::zeros(visual.size(), CV_32FC1);
    for (int k = 0; k < 4; ++k) edge += cv::abs(visAidedEdgeResponse(visual, k));
    return edge;
}

// Each neighbour is weighted by the edge strength at its own position and not at the centre.
// Pixels on an edge thus count little and those on the smooth sides count most.
cv::Mat visAidedMeanOracle(cv::Mat const& ir, cv::Mat const& edge, float alpha) {
    cv::Mat out(ir.size(), CV_16UC1);
    for (int y = 0; y < ir.rows; ++y) {
        for (int x = 0; x < ir.cols; ++x) {
            float sum = 0.0f;
            float weights = 0.0f;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    int const r = std::clamp(y + dy, 0, ir.rows - 1);
                    int const c = std::clamp(x + dx, 0, ir.cols - 1);
                    float const w = std::exp(-alpha * edge.at<float>(r, c));
                    sum += w * ir.at<float>(r, c);
                    weights += w;
                }
            }
            // A weight sum of 0 means the value sum is 0 too, so the pixel becomes 0 where a
            // division would give NaN. The clamp comes before the cast because converting an
            // out-of-range float to an integer is undefined. The cast truncates: 1666.67 becomes
            // 1666.
            float const value = std::min(std::max(weights == 0.0f ? sum : sum / weights, 0.0f), 65535.0f);
            out.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(value);
        }
    }
    return out;
}

// The buffer form of the sharpening step and the back-projection step are operations of a
// filter object; only the mask builder's helpers are class-wide.
static_assert(std::is_member_function_pointer_v<decltype(&Vsr::backprojection)>);
static_assert(std::is_member_function_pointer_v<decltype(&Vsr::sobel)>);
static_assert(std::is_member_function_pointer_v<decltype(&Vsr::calculateExp)>);
static_assert(std::is_member_function_pointer_v<decltype(&Vsr::visAidedTrilateralSharp)>);
// The address of a static member function is an ordinary function pointer, which is what this
// assertion tells apart from the four above.
static_assert(!std::is_member_function_pointer_v<decltype(&Vsr::b_mod)>);

// Compares the filter's edge strength with the OpenCV oracle for exact equality, then checks one
// step against numbers worked out by hand.
TEST(VisAidedBufferForm, SobelSumsTheFourAbsoluteResponsesWithEdgesExtended) {
    Vsr filter;
    struct Case {
        char const* name;
        cv::Mat visual;
    };
    cv::Mat step(6, 8, CV_32FC1, cv::Scalar(0.0f));
    step.colRange(4, 8).setTo(10.0f);
    cv::Mat rising(6, 8, CV_32FC1, cv::Scalar(0.0f));
    rising.rowRange(3, 6).setTo(10.0f);
    cv::Mat noise(9, 13, CV_32FC1);
    cv::randu(noise, 0, 256);
    // The detour through CV_32S rounds the random fractions to whole numbers.
    noise.convertTo(noise, CV_32S);
    noise.convertTo(noise, CV_32F);  // integers: every sum is exact
    Case const cases[] = {{"flat", cv::Mat(5, 7, CV_32FC1, cv::Scalar(90.0f))},
                          {"a step along x", step},
                          {"a step along y", rising},
                          {"integer noise", noise}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CPUBuffer const visual = bufferOf(c.visual);
        CPUBuffer edge(visual.width, visual.height, PixelType::f32c1);
        CPUBuffer scratch(visual.width, visual.height, PixelType::f32c1);
        filter.sobel(&visual, &edge, &scratch);
        EXPECT_TRUE(sameMat(matOf(edge), visAidedEdgeOracle(c.visual)));
        // The kernels run in the table's order as written: scratch keeps d_conv2's response.
        EXPECT_TRUE(sameMat(matOf(scratch), visAidedEdgeResponse(c.visual, 3)));
    }
    // A step of 10: 40 + 30 + 0 + 30 on both columns next to it, 0 two columns away.
    CPUBuffer const visual = bufferOf(step);
    CPUBuffer edge(8, 6, PixelType::f32c1);
    CPUBuffer scratch(8, 6, PixelType::f32c1);
    filter.sobel(&visual, &edge, &scratch);
    // On a step along x the rows are alike, so only a kernel's column sums matter: (0, 0, 0), (-3,
    // 0, 3), (-4, 0, 4) and (-3, 0, 3). Times 10 that is 0 + 30 + 40 + 30 = 100. The windows of
    // columns 3 and 4 both straddle the step, those of 2 and 5 do not.
    for (int y = 0; y < 6; ++y) {
        EXPECT_EQ(matOf(edge).at<float>(y, 3), 100.0f);
        EXPECT_EQ(matOf(edge).at<float>(y, 4), 100.0f);
        EXPECT_EQ(matOf(edge).at<float>(y, 2), 0.0f);
        EXPECT_EQ(matOf(edge).at<float>(y, 5), 0.0f);
    }
}

// Each value v is replaced by exp(-alpha · v), the weight used by the sharpening. Alpha 0 and
// value 0 both give 1, and 100 at 7/255 gives exp(-2.745), about 0.064.
TEST(VisAidedBufferForm, CalculateExpWeighsInPlace) {
    Vsr filter;
    struct Case {
        float value;
        float alpha;
        float expected;
    };
    Case const cases[] = {{5.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.36787944f}, {100.0f, 7.0f / 255.0f, std::exp(-100.0f * (7.0f / 255.0f))},
                          {0.0f, 3.0f, 1.0f}};
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " at " << c.alpha);
        // Seven columns: one group of four by the vector exponential, three by std::exp.
        CPUBuffer buffer = bufferOf(cv::Mat(3, 7, CV_32FC1, cv::Scalar(c.value)));
        filter.calculateExp(&buffer, c.alpha);
        // The tolerance scales with the expected value, and the middle row is read over its full
        // width, so both the group of four and the remaining three are covered.
        for (int x = 0; x < 7; ++x) EXPECT_NEAR(matOf(buffer).at<float>(1, x), c.expected, 4e-7f * c.expected) << x;
    }
}

// Runs edge strength, weights and weighted mean together through the buffer interface and checks
// the result twice: against the naive oracle over the whole image, and against a hand-computed
// value in one column.
TEST(VisAidedBufferForm, SharpensTheIrImageAlongTheVisualEdges) {
    Vsr filter;
    cv::Mat visualStep(10, 12, CV_32FC1, cv::Scalar(20.0f));
    visualStep.colRange(6, 12).setTo(30.0f);
    cv::Mat irStep(10, 12, CV_32FC1, cv::Scalar(1000.0f));
    irStep.colRange(6, 12).setTo(3000.0f);
    // A ramp along x: an edge strength above 0 at every pixel, the borders included.
    cv::Mat ramp(10, 12, CV_32FC1);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) ramp.at<float>(y, x) = static_cast<float>(100 * x);
    }
    struct Case {
        char const* name;
        cv::Mat visual;
        cv::Mat ir;
        float alpha;
        int column;  // a column whose rows 2 to 7 are pinned
        int pinned;
    };
    // Beside the step the edge strength is 100, on columns 5 and 6, so with alpha 1 their weight
    // exp(-100) is next to nothing. Column 5 sees columns 3 to 7, of which 3, 4 and 7 count: (1000
    // + 1000 + 3000) / 3, truncated to 1666. Column 3 draws on the left side alone and column 8 on
    // the right. For the flat visual, column 5 of the ramp averages 300 to 700 to 500.
    Case const cases[] = {
        {"a flat visual: the 5 x 5 box mean", cv::Mat(10, 12, CV_32FC1, cv::Scalar(40.0f)), ramp, 7.0f / 255.0f, 5,
         500},
        {"alpha 0: the box mean whatever the visual", ramp, ramp, 0.0f, 5, 500},
        {"equal weights on a constant 1000", visualStep, cv::Mat(10, 12, CV_32FC1, cv::Scalar(1000.0f)), 0.0f, 6,
         1000},
        {"a step stays sharp: left of it", visualStep, irStep, 1.0f, 3, 1000},
        {"a step stays sharp: right of it", visualStep, irStep, 1.0f, 8, 3000},
        {"next to the step", visualStep, irStep, 1.0f, 5, 1666},
        {"all weights 0", ramp, ramp, 1e30f, 6, 0},
        {"above 65535", cv::Mat(10, 12, CV_32FC1, cv::Scalar(40.0f)), cv::Mat(10, 12, CV_32FC1, cv::Scalar(70000.0f)),
         1.0f, 6, 65535},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CPUBuffer const visual = bufferOf(c.visual);
        CPUBuffer const ir = bufferOf(c.ir);
        // Both working buffers start empty. The filter gives them the size of the visual plane, as
        // the two checks after the call show.
        CPUBuffer edge;
        CPUBuffer scratch;
        CPUBuffer out(12, 10, PixelType::u16c1);
        ASSERT_TRUE(filter.visAidedTrilateralSharp(&visual, &ir, &edge, &scratch, c.alpha, &out));
        ASSERT_EQ(edge.width, 12);
        ASSERT_EQ(scratch.height, 10);
        cv::Mat const expected = visAidedMeanOracle(c.ir, visAidedEdgeOracle(c.visual), c.alpha);
        cv::Mat difference;
        cv::absdiff(matOf(out), expected, difference);
        double largest = 0.0;
        cv::minMaxLoc(difference, nullptr, &largest);
        EXPECT_LE(largest, 1.0) << "the vector exponential may move a truncated mean by one";
        for (int y = 2; y < 8; ++y) EXPECT_EQ(matOf(out).at<std::uint16_t>(y, c.column), c.pinned) << "row " << y;
    }
    struct Refused {
        char const* name;
        cv::Mat ir;
        PixelType out;
    };
    // Each entry breaks one condition and keeps the others: 9 rows against 10, the wrong IR pixel
    // type, the wrong output type.
    Refused const refusals[] = {{"an IR plane of another size", cv::Mat(9, 12, CV_32FC1, cv::Scalar(1.0f)), PixelType::u16c1},
                                {"a 16-bit IR plane", cv::Mat(10, 12, CV_16UC1, cv::Scalar(1)), PixelType::u16c1},
                                {"a float output", cv::Mat(10, 12, CV_32FC1, cv::Scalar(1.0f)), PixelType::f32c1}};
    for (auto const& r : refusals) {
        SCOPED_TRACE(r.name);
        CPUBuffer const visual = bufferOf(visualStep);
        CPUBuffer const ir = bufferOf(r.ir);
        CPUBuffer edge;
        CPUBuffer scratch;
        CPUBuffer out(12, 10, r.out);
        // Cleared beforehand, so the count of non-zero pixels shows that a refused call wrote
        // nothing into the output.
        out.zero();
        EXPECT_FALSE(filter.visAidedTrilateralSharp(&visual, &ir, &edge, &scratch, 1.0f, &out));
        EXPECT_EQ(cv::countNonZero(matOf(out).reshape(1)), 0);
    }
}

// A rig for the filter: its two input pins and a sink on "output".
struct VsrRig : SinkRig<Vsr> {
    VsrRig() : SinkRig<Vsr>("VisualAidedSuperresolutionFilter") {}
    // Sends the IR frame first and the visual second. If the IR frame is refused it stops there,
    // so that last still holds that refusal and is not replaced by the visual's result.
    CPUBuffer* pair(CPUBuffer const& ir, CPUBuffer const& visual) {
        run(ir, "input IR");
        if (!isSuccess(last)) return nullptr;
        return run(visual, "input Visual");
    }
};

// Follows the filter through its pins: waiting for the second image, output sizes and types on
// both paths, reuse of a finished result, padded input, and the fallback when memory is limited.
TEST(CPUVisualAidedSuperresolutionFilter, PairsSizesPathsAndFallbacks) {
    cv::Mat const ir16 = test::randomMat(12, 16, CV_16UC1, 41) / 16;
    cv::Mat irFloat;
    ir16(cv::Rect(0, 0, 15, 12)).convertTo(irFloat, CV_32F);  // 60-byte rows pad to 64
    cv::Mat const visual = test::randomMat(48, 64, CV_8UC3, 42);
    {
        // An IR frame alone waits; the visual completes the pair: 8W × 8H, u16c1.
        VsrRig rig;
        CPUBuffer const ir = bufferOf(ir16, 1);
        CPUBuffer const vis = bufferOf(visual, 1);
        EXPECT_EQ(rig.run(ir, "input IR"), nullptr);
        EXPECT_TRUE(isSuccess(rig.last));
        CPUBuffer const* out = rig.run(vis, "input Visual");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->pixelType, PixelType::u16c1);
        // The default path enlarges 16 × 12 by 8 in each direction.
        EXPECT_EQ(cv::Size(out->width, out->height), cv::Size(128, 96));
        // Sized for the 8× grid: 32 floats, 8 ints and three single values a pixel.
        EXPECT_EQ(Access::workArrayBytes(*rig.filter), 128u * 96u * (32u * 4u + 8u * 4u + 12u));
        // The output pin declares u16c1 alone; an f32c1 IR frame still gets f32c1 (below).
        EXPECT_EQ(rig.filter->getOutputPin()->getPixelTypes(), EnumFlags<PixelType>(PixelType::u16c1));
        // The same pair again is not computed; the same output comes back.
        cv::Mat const first = matOf(*out).clone();
        // The pointer itself is compared: an unchanged pair must give back the same buffer, and
        // its pixels must match the copy taken before.
        EXPECT_EQ(rig.pair(ir, vis), out);
        EXPECT_TRUE(sameMat(matOf(*out), first));
        // A visual of another size alone rebuilds the masks (they follow the IR size only, so
        // they stay equal) and computes anew.
        CPUBuffer const smaller = bufferOf(test::randomMat(24, 32, CV_8UC3, 43), 2);
        EXPECT_NE(rig.pair(ir, smaller), nullptr);
    }
    struct Case {
        char const* name;
        bool trilateral;
        int iterations;
        cv::Mat ir;
        bool padded;
        cv::Size size;
        PixelType type;
    };
    // The trilateral path with 2 iterations enlarges by 4, and with none it keeps the 16 × 12
    // input. The unpadded f32 case must stand before the padded one, which is compared with the
    // result it leaves in reference.
    Case const cases[] = {
        {"trilateral, 2 iterations", true, 2, ir16, false, {64, 48}, PixelType::u16c1},
        {"trilateral, no iterations", true, 0, ir16, false, {16, 12}, PixelType::u16c1},
        {"f32 IR", false, 2, irFloat, false, {120, 96}, PixelType::f32c1},
        {"padded f32 IR", false, 2, irFloat, true, {120, 96}, PixelType::f32c1},
    };
    cv::Mat reference;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        VsrRig rig;
        rig.filter->setUseTrilateral(c.trilateral);
        rig.filter->setNumIterations(c.iterations);
        CPUBuffer ir;
        if (c.padded) {
            ASSERT_TRUE(ir.create(c.ir.cols, c.ir.rows, PixelType::f32c1, {}));
            ASSERT_GT(ir.stride, c.ir.cols * 4);
            // A header over the buffer's own memory, so copyTo writes row by row at the buffer's
            // stride and skips the 4 padding bytes. Padding read as pixels would make the result
            // differ from the unpadded run.
            cv::Mat target = matOf(ir);
            c.ir.copyTo(target);
            ir.updateTimeStamp();
        } else {
            ir = bufferOf(c.ir, 1);
        }
        CPUBuffer const vis = bufferOf(visual, 1);
        CPUBuffer const* out = rig.pair(ir, vis);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(cv::Size(out->width, out->height), c.size);
        EXPECT_EQ(out->pixelType, c.type);
        if (c.iterations == 0) {
            EXPECT_TRUE(sameMat(matOf(*out), ir16));
        }
        if (c.type == PixelType::f32c1 && !c.padded) reference = matOf(*out).clone();
        if (c.padded) {
            EXPECT_TRUE(sameMat(matOf(*out), reference));
        }
    }
    {
        // No room for the work arrays: the IR frame as received, with one log line. The limit
        // lies between the arrays of the 4× grid and those of the 8× grid they are sized for.
        VsrRig rig;
        // At 172 bytes a pixel the limit is 528,384 bytes, while the 128 × 96 grid needs
        // 2,113,536.
        Access::setWorkArrayByteLimit(*rig.filter, 64u * 48u * (32u * 4u + 8u * 4u + 12u));
        CPUBuffer const ir = bufferOf(ir16, 1);
        CPUBuffer const vis = bufferOf(visual, 1);
        // Empties the log first, so the count at the end covers this pair alone.
        test::LogCapture::instance().take();
        CPUBuffer const* out = rig.pair(ir, vis);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(sameMat(matOf(*out), ir16));
        EXPECT_EQ(test::LogCapture::instance().take().size(), 1u);
    }
}

TEST(CPUVisualAidedSuperresolutionFilter, RefusalsRulingsAndTheParameterTable) {
    cv::Mat const ir16 = test::randomMat(12, 16, CV_16UC1, 44) / 16;
    cv::Mat const visual = test::randomMat(48, 64, CV_8UC1, 45);
    {
        VsrRig rig;
        // A refused input empties its own slot only: the IR waits on.
        CPUBuffer const ir = bufferOf(ir16, 1);
        CPUBuffer const badVisual = bufferOf(cv::Mat(4, 4, CV_16UC1, cv::Scalar(1)), 1);
        rig.run(ir, "input IR");
        // The IR frame is not sent again after this refusal, so an output for the next visual
        // proves that it was still held.
        EXPECT_EQ(rig.run(badVisual, "input Visual"), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        CPUBuffer const vis = bufferOf(visual, 1);
        EXPECT_NE(rig.run(vis, "input Visual"), nullptr);
        // An inactive filter refuses a direct update; through its pins it drops whatever
        // arrives: success, nothing logged, held or delivered.
        rig.filter->setActive(false);
        // The cast reaches the base class's update. The two-image update declared in the filter
        // hides that name, so a call on the filter itself would not find it.
        EXPECT_EQ(static_cast<Filter&>(*rig.filter).update(ir, rig.input("input IR")).code, make_error_code(errc::filterInactive));
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.run(ir, "input IR"), nullptr);
        EXPECT_TRUE(isSuccess(rig.last));
        EXPECT_EQ(rig.run(vis, "input Visual"), nullptr);
        EXPECT_TRUE(isSuccess(rig.last));
        EXPECT_TRUE(test::LogCapture::instance().take().empty());
        rig.filter->setActive(true);
        // If the inactive filter had kept the IR frame sent above, this visual would complete a
        // pair and give an output.
        CPUBuffer const nextVisual = bufferOf(visual, 2);
        EXPECT_EQ(rig.run(nextVisual, "input Visual"), nullptr);  // no IR was held
        EXPECT_TRUE(isSuccess(rig.last));
    }
    {
        // The filter's own update with a missing image answers "Input buffer is nullptr",
        // logged, and delivers nothing.
        VsrRig rig;
        CPUBuffer const ir = bufferOf(ir16, 1);
        CPUBuffer const vis = bufferOf(visual, 1);
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.filter->update(nullptr, &vis).code, make_error_code(errc::inputBufferNull));
        EXPECT_EQ(rig.filter->update(&ir, nullptr).code, make_error_code(errc::inputBufferNull));
        EXPECT_EQ(rig.deliveries(), 0);
        EXPECT_EQ(test::LogCapture::instance().take().size(), 2u);
    }
    {
        // Planes beyond 16-bit sizes on the trilateral path, and results beyond a buffer.
        struct Case {
            bool trilateral;
            int iterations;
            int width;
            int height;
        };
        // The trilateral path doubles each side per iteration: 16 · 2^12 is 65536, past 32767, and
        // 16 · 2^40 does not even fit a 32-bit int. The third case takes the 8× path, where 30000
        // × 300 would become 240000 × 2400.
        Case const cases[] = {{true, 12, 16, 12}, {true, 40, 16, 12}, {false, 2, 30000, 300}};
        for (auto const& c : cases) {
            SCOPED_TRACE(c.iterations);
            VsrRig rig;
            rig.filter->setUseTrilateral(c.trilateral);
            rig.filter->setNumIterations(c.iterations);
            CPUBuffer const ir = bufferOf(cv::Mat(c.height, c.width, CV_16UC1, cv::Scalar(100)), 1);
            CPUBuffer const vis = bufferOf(visual, 1);
            test::LogCapture::instance().take();
            EXPECT_EQ(rig.pair(ir, vis), nullptr);
            EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
            EXPECT_EQ(test::LogCapture::instance().take().size(), 1u);
        }
        // Without iterations the trilateral path sharpens nothing: a side beyond 32767 passes
        // and the IR frame comes back as it was.
        for (int const iterations : {0, -1}) {
            SCOPED_TRACE(iterations);
            VsrRig rig;
            rig.filter->setUseTrilateral(true);
            rig.filter->setNumIterations(iterations);
            // 32768 is one more than the largest side a signed 16-bit size can hold. An iteration
            // count of -1 is treated like 0.
            cv::Mat const wide = test::randomMat(2, 32768, CV_16UC1, 32768);
            CPUBuffer const ir = bufferOf(wide, 1);
            CPUBuffer const vis = bufferOf(visual, 1);
            CPUBuffer const* out = rig.pair(ir, vis);
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(sameMat(matOf(*out), wide));
        }
    }
    // The ICI threshold: 11.3578 at the defaults, 0.8 once the noise level pushes it lower.
    EXPECT_NEAR(Access::iciThreshold(1.0f, 1.0f), 11.3578f, 1e-3f);
    // Compared for equality and not nearness, because 0.8 is a fixed lower bound and not the
    // result of the formula.
    EXPECT_EQ(Access::iciThreshold(1.0f, 200.0f), 0.8f);
    {
        // sigmaICI 20000 drives the threshold past the 10000 band: shapes stay in the plane.
        VsrRig rig;
        Parameter const sigma("sigmaICI", 20000.0f);
        rig.filter->setParameter(sigma);
        CPUBuffer const ir = bufferOf(ir16, 1);
        CPUBuffer const vis = bufferOf(visual, 1);
        EXPECT_NE(rig.pair(ir, vis), nullptr);
        // maxOverlap beyond the int range saturates; NaN gives no centres at all.
        rig.filter->setMaxOverlap(std::numeric_limits<float>::quiet_NaN());
        EXPECT_NE(rig.pair(ir, vis), nullptr);
    }
    {
        VsrRig rig;
        EXPECT_EQ(rig.filter->getParameterCount(), 5);
        // The order matters, since getParameter takes an index into this list. Index 5 is the
        // first one past the end and throws.
        char const* const names[] = {"numIterations", "alphaSharp", "useTrilateral", "sigmaICI", "maxOverlap"};
        for (int i = 0; i < 5; ++i) {
            Parameter p;
            rig.filter->getParameter(i, p);
            EXPECT_EQ(std::string(p.getName()), names[i]);
        }
        Parameter p;
        EXPECT_THROW(rig.filter->getParameter(5, p), std::out_of_range);
        // The cast selects the overload that looks a parameter up by name.
        EXPECT_THROW(rig.filter->getParameter(static_cast<char const*>(nullptr), p), std::invalid_argument);
        EXPECT_THROW(rig.filter->setParameter(Parameter("iciGain", 2.0f)), std::invalid_argument);
        // Starting from a clean flag, writing the value that alphaSharp already has must not mark
        // the filter as changed, while a new iteration count must.
        rig.filter->setDirty(false);
        rig.filter->setParameter(Parameter("alphaSharp", 7.0f / 255.0f));
        EXPECT_FALSE(rig.filter->isDirty());
        rig.filter->setParameter(Parameter("numIterations", 3));
        EXPECT_TRUE(rig.filter->isDirty());
        EXPECT_STREQ(rig.filter->getDescription(), "A filter performs superresolution on an image using the visual image");
    }
}

// Takes the range of the truth as the peak, not the range of the pixel type, so images of any
// scale compare fairly. With a range of 100 and a mean squared error of 1 the result is 10 ·
// log10(10000) = 40 dB. Identical images give infinity.
double visAidedPsnr(cv::Mat const& image, cv::Mat const& truth) {
    cv::Mat a;
    cv::Mat b;
    image.convertTo(a, CV_64F);
    truth.convertTo(b, CV_64F);
    cv::Mat const diff = a - b;
    double minimum = 0.0;
    double maximum = 0.0;
    cv::minMaxLoc(b, &minimum, &maximum);
    return 10.0 * std::log10((maximum - minimum) * (maximum - minimum) / cv::mean(diff.mul(diff))[0]);
}

TEST(CPUVisualAidedSuperresolutionFilter, MaxOverlapIsScaledInSinglePrecision) {
    // 0.005f × 1000 is 5 in single precision (4.99999989 in double, which truncates to 4): its
    // limit is that of 0.0055 and not that of 0.0045.
    cv::Mat ir;
    // A float IR frame gives a float output, so small effects of another limit are not rounded
    // away.
    test::randomMat(12, 16, CV_16UC1, 46).convertTo(ir, CV_32F, 1.0 / 16);
    cv::Mat const visual = test::randomMat(48, 64, CV_8UC1, 47);
    // Each value gets a new rig, so no state carries over. The result is cloned because the output
    // buffer belongs to the rig, which ends with the lambda.
    auto outputAt = [&](float maxOverlap) {
        VsrRig rig;
        rig.filter->setMaxOverlap(maxOverlap);
        CPUBuffer const* out = rig.pair(bufferOf(ir, 1), bufferOf(visual, 1));
        return out != nullptr ? matOf(*out).clone() : cv::Mat();
    };
    cv::Mat const five = outputAt(0.0055f);
    cv::Mat const four = outputAt(0.0045f);
    ASSERT_FALSE(five.empty());
    ASSERT_FALSE(four.empty());
    // The two limits must give different images. Otherwise the match that follows would hold for
    // either and prove nothing.
    EXPECT_FALSE(sameMat(four, five));
    EXPECT_TRUE(sameMat(outputAt(0.005f), five));
}

// Reduces a known scene, lets the filter enlarge it again with the scene itself as the visual
// image, and asks for a higher PSNR than bicubic enlargement of the same input.
TEST(CPUVisualAidedSuperresolutionFilter, BeatsBicubicOnAPiecewiseScene) {
    cv::Mat const scene = testing::grainlift::makeScene(9, {640, 480});
    cv::Mat edges;
    cv::Mat normalised;
    // Despite its name, edges holds the whole scene, stretched to 0 … 255 and stored as 8 bits.
    // The filter finds the edges in it by itself.
    cv::normalize(scene, normalised, 0, 255, cv::NORM_MINMAX);
    normalised.convertTo(edges, CV_8U);
    cv::Mat reduced;
    // INTER_AREA averages blocks of 8 × 8 scene pixels into one IR pixel.
    cv::resize(scene, reduced, cv::Size(80, 60), 0, 0, cv::INTER_AREA);
    cv::Mat ir16;
    reduced.convertTo(ir16, CV_16U);
    CPUBuffer const ir = bufferOf(ir16, 1);
    CPUBuffer const vis = bufferOf(edges, 1);
    struct Stage {
        bool trilateral;
        int factor;
        double margin;
    };
    // The margin is in dB over bicubic. The factors follow from the two paths, 8 without and 4
    // with the trilateral step, at the default number of iterations.
    for (Stage const s : {Stage{false, 8, 1.0}, Stage{true, 4, 0.5}}) {
        VsrRig rig;
        rig.filter->setUseTrilateral(s.trilateral);
        CPUBuffer const* out = rig.pair(ir, vis);
        ASSERT_NE(out, nullptr);
        cv::Mat truth;
        // The truth is the scene at the output's own size: 640 × 480 for factor 8, and averaged
        // down to 320 × 240 for factor 4.
        cv::resize(scene, truth, cv::Size(80 * s.factor, 60 * s.factor), 0, 0, cv::INTER_AREA);
        cv::Mat bicubic;
        // The baseline starts from the same rounded 16-bit frame that the filter receives, so both
        // carry the same rounding loss.
        cv::resize(ir16, bicubic, truth.size(), 0, 0, cv::INTER_CUBIC);
        double const ours = visAidedPsnr(matOf(*out), truth);
        double const anchor = visAidedPsnr(bicubic, truth);
        std::cout << (s.trilateral ? "trilateral x4: " : "LPA-ICI x8: ") << ours << " dB, bicubic " << anchor
                  << " dB\n";
        EXPECT_GE(ours, anchor + s.margin);
    }
}

}  // namespace
}  // namespace quarn::filterChain
