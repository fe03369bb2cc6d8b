/*
 * Checks the estimation of two noise levels, random and fixed-pattern, from a sequence of float
 * frames, together with the least-squares routines behind it. The feed helper passes one frame and
 * two level variables, which the module reads as the previous levels and then overwrites, so they
 * must live as long as the sequence. The module keeps the filter coefficients of recent frames in
 * a ring: the first frame after an empty history moves just the random level, and later frames fit
 * both. Synthetic frames with known levels, direct formulas and OpenCV results serve as
 * references.
 */
#include "core/filterchain/analysis/NoiseEstimationModule.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/analysis/detail/NonNegativeLeastSquares.h"
#include "tests/support/MemberLayout.h"

namespace quarn::filterChain {

// The module's fields, in the order it declares them, and nothing else in the object.
struct NoiseEstimationModuleLayout {
    // decltype of a member gives its declared type, so changing the type of either buffer field
    // stops the build here.
    static_assert(std::is_same_v<decltype(NoiseEstimationModule::workBuffer), CPUBuffer>);
    static_assert(std::is_same_v<decltype(NoiseEstimationModule::coefficientRing), std::vector<CPUBuffer>>);

    // The list has to follow the declaration order, because the test takes its first and last
    // entries as the two ends of the object.
    static std::vector<quarn::test::MemberPlace> fields(NoiseEstimationModule const& m) {
        using quarn::test::memberPlace;
        return {memberPlace("numFrames", m.numFrames),         memberPlace("dampingFactor", m.dampingFactor),
                memberPlace("maxFrames", m.maxFrames),         memberPlace("ringIndex", m.ringIndex),
                memberPlace("useDCTKernel", m.useDCTKernel),   memberPlace("workBuffer", m.workBuffer),
                memberPlace("coefficientRing", m.coefficientRing)};
    }
};

namespace {

TEST(NoiseEstimation, HoldsItsFieldsInOrderAndNothingElse) {
    NoiseEstimationModule const module;
    auto const fields = NoiseEstimationModuleLayout::fields(module);
    EXPECT_TRUE(quarn::test::inDeclaredOrder(fields));
    // The first field must begin at the object's own address and the last must end at its full
    // size. That rules out a virtual table pointer in front, and a further member or padding
    // behind.
    auto const start = reinterpret_cast<std::uintptr_t>(&module);
    EXPECT_EQ(fields.front().address, start);
    EXPECT_EQ(fields.back().address + fields.back().size, start + sizeof(NoiseEstimationModule));
}

using Psd = std::array<float, 64>;

// A PSD of ones describes white noise, with equal power at each frequency, which suits the
// independent pixel values drawn by the random generator.
Psd whitePsd() {
    Psd psd;
    psd.fill(1.0f);
    return psd;
}

// Frames of fixed-pattern noise σF (drawn once) plus random noise σR drawn per frame.
class NoisySequence {
public:
    NoisySequence(int width, int height, float sigmaRnd, float sigmaFpn, std::uint64_t seed)
        : rng_(seed), sigmaRnd_(sigmaRnd), pattern_(height, width, CV_32F) {
        // The mean of 100 is plain brightness. It cancels in the estimate because each band uses,
        // in at least one direction, a kernel whose weights sum to zero.
        rng_.fill(pattern_, cv::RNG::NORMAL, 100.0, sigmaFpn);
    }
    cv::Mat next() {
        cv::Mat noise(pattern_.size(), CV_32F);
        // The noise is drawn anew for each frame while the pattern stays, and this difference over
        // time is what lets the two levels be told apart.
        rng_.fill(noise, cv::RNG::NORMAL, 0.0, sigmaRnd_);
        return pattern_ + noise;
    }

private:
    cv::RNG rng_;
    float sigmaRnd_;
    cv::Mat pattern_;
};

void feed(NoiseEstimationModule& module, cv::Mat const& frame, Psd const& psd, float& sigmaRnd, float& sigmaFpn,
          bool reset = false) {
    // One PSD serves for both kinds of noise. The levels go in by address because they are input
    // and output at once.
    module.noiseEstimation(frame.ptr<float>(), static_cast<int>(frame.step), psd.data(), psd.data(), &sigmaRnd,
                           &sigmaFpn, frame.cols, frame.rows, reset);
}

TEST(NoiseEstimation, FindsKnownRandomAndFixedPatternNoise) {
    struct Case {
        float sigmaRnd;
        float sigmaFpn;
    };
    const Psd psd = whitePsd();
    for (const Case c : {Case{2, 5}, Case{5, 0}, Case{3, 3}}) {
        SCOPED_TRACE(std::to_string(c.sigmaRnd) + ", " + std::to_string(c.sigmaFpn));
        NoiseEstimationModule module;
        // With a factor of 0 the new estimate replaces the old level outright, so the starting
        // levels of 1 are not blended into the result.
        module.setDampingFactor(0.0f);
        NoisySequence frames(256, 256, c.sigmaRnd, c.sigmaFpn, 17);
        float sigmaRnd = 1.0f;
        float sigmaFpn = 1.0f;
        // One frame: only the random level moves, to the total noise less the fixed level given.
        feed(module, frames.next(), psd, sigmaRnd, sigmaFpn);
        EXPECT_EQ(sigmaFpn, 1.0f);
        // Variances of independent noise add: levels 2 and 5 give a total of √29 ≈ 5.39. With the
        // fixed level still taken as 1, the first step should find √28 ≈ 5.29.
        const float total = std::sqrt(c.sigmaRnd * c.sigmaRnd + c.sigmaFpn * c.sigmaFpn);
        EXPECT_NEAR(sigmaRnd, std::sqrt(total * total - 1.0f), 0.03f * total);
        // Three more frames bring the history to four, the default size of the ring.
        for (int i = 1; i < 4; ++i) feed(module, frames.next(), psd, sigmaRnd, sigmaFpn);
        // Within 3 %, measured on the variances against the total (a true level of 0 comes out
        // as a small positive one).
        const float variance = total * total;
        EXPECT_NEAR(sigmaRnd * sigmaRnd, c.sigmaRnd * c.sigmaRnd, 0.06f * variance);
        EXPECT_NEAR(sigmaFpn * sigmaFpn, c.sigmaFpn * c.sigmaFpn, 0.06f * variance);
        // For a true level of 0 this relative bound would have no width, so that case rests on the
        // variance check above.
        if (c.sigmaFpn > 0) {
            EXPECT_NEAR(sigmaFpn, c.sigmaFpn, 0.03f * c.sigmaFpn);
        }
        EXPECT_NEAR(sigmaRnd, c.sigmaRnd, 0.03f * c.sigmaRnd);
    }
}

TEST(NoiseEstimation, FullDampingKeepsBothLevels) {
    const Psd psd = whitePsd();
    NoiseEstimationModule module;
    // A factor of 1 gives the previous level all the weight, so both must stay exactly equal
    // through the single-frame step and the later fits alike.
    module.setDampingFactor(1.0f);
    NoisySequence frames(64, 48, 4, 2, 3);
    float sigmaRnd = 1.5f;
    float sigmaFpn = 0.5f;
    for (int i = 0; i < 6; ++i) {
        feed(module, frames.next(), psd, sigmaRnd, sigmaFpn);
        EXPECT_EQ(sigmaRnd, 1.5f);
        EXPECT_EQ(sigmaFpn, 0.5f);
    }
}

TEST(NoiseEstimation, BandsAreTheSeparableFiltersOfTheWindowBasis) {
    // Odd and unequal sides make exchanged dimensions or a row length taken for the stride show up
    // as wrong values.
    const int width = 61;
    const int height = 37;
    cv::Mat frame(height, width, CV_32F);
    cv::RNG(29).fill(frame, cv::RNG::UNIFORM, -1.0, 1.0);
    // These weights are 0.5·cos((2n + 1)·7π/16) for n = 0 to 7, the highest frequency of an
    // 8-point DCT. Like the Haar and box kernels below, they have squares that sum to 1, so white
    // noise keeps its variance through the filter.
    const cv::Mat dct = (cv::Mat_<float>(1, 8) << 0.09754516f, -0.27778512f, 0.41573480f, -0.49039263f, 0.49039263f,
                         -0.41573480f, 0.27778512f, -0.09754516f);
    const cv::Mat haar = (cv::Mat_<float>(1, 8) << 0, 0, 0, 0, 0, 0, 0.70710677f, -0.70710677f);
    const cv::Mat box(1, 8, CV_32F, cv::Scalar(0.35355338f));
    for (bool useDct : {true, false}) {
        SCOPED_TRACE(useDct ? "DCT" : "Haar");
        const cv::Mat& kernel = useDct ? dct : haar;
        NoiseEstimationModule module;
        module.setUseDCTKernel(useDct);
        const Psd psd = whitePsd();
        float sigmaRnd = 1;
        float sigmaFpn = 1;
        feed(module, frame, psd, sigmaRnd, sigmaFpn);
        CPUBuffer const& coefficients = module.getBuffer(0);
        // A window of 8 has width - 7 positions, here 54 across and 30 down. The three bands lie
        // one below the other, which makes 90 rows.
        ASSERT_EQ(coefficients.width, width - 7);
        ASSERT_EQ(coefficients.height, 3 * (height - 7));
        struct Band {
            cv::Mat const* horizontal;
            cv::Mat const* vertical;
        };
        // The order is that of the stacked planes: band k starts at row 30·k.
        const Band bands[3] = {{&kernel, &kernel}, {&kernel, &box}, {&box, &kernel}};
        for (int k = 0; k < 3; ++k) {
            cv::Mat expected;
            // The anchor (0, 0) makes each output depend on the pixels to its right and below. The
            // compared top-left part therefore reads real pixels alone, and the border mode
            // affects just the part that is cropped away.
            cv::sepFilter2D(frame, expected, CV_32F, *bands[k].horizontal, *bands[k].vertical, cv::Point(0, 0), 0,
                            cv::BORDER_CONSTANT);
            const cv::Mat ours(height - 7, width - 7, CV_32F,
                               const_cast<std::uint8_t*>(coefficients.getData(0, k * (height - 7))),
                               static_cast<std::size_t>(coefficients.stride));
            EXPECT_LE(cv::norm(ours, expected(cv::Rect(0, 0, width - 7, height - 7)), cv::NORM_INF), 1e-5) << "band " << k;
        }
    }
}

// The best of the four active sets, each solved by its normal equations.
std::array<double, 2> closedFormNnls(double const* C, double const* d) {
    // C holds a 6 × 2 matrix by columns, so column a starts at index 6·a.
    auto dot = [&](int a, int b) {
        long double s = 0;
        for (int i = 0; i < 6; ++i) s += static_cast<long double>(C[i + 6 * a]) * C[i + 6 * b];
        return s;
    };
    auto dotD = [&](int a) {
        long double s = 0;
        for (int i = 0; i < 6; ++i) s += static_cast<long double>(C[i + 6 * a]) * d[i];
        return s;
    };
    auto residual = [&](long double x0, long double x1) {
        long double s = 0;
        for (int i = 0; i < 6; ++i) {
            const long double r = d[i] - C[i] * x0 - C[i + 6] * x1;
            s += r * r;
        }
        return s;
    };
    // The zero vector meets the bounds whatever the data, so there is a result even when each
    // other candidate has a negative component.
    std::vector<std::array<long double, 2>> feasible = {{0, 0}};
    for (int j = 0; j < 2; ++j) {
        // With the other unknown fixed at 0, the best value is the projection of d onto column j.
        const long double x = dotD(j) / dot(j, j);
        if (x >= 0) feasible.push_back(j == 0 ? std::array<long double, 2>{x, 0} : std::array<long double, 2>{0, x});
    }
    // With both unknowns free, the 2 × 2 normal equations are solved by Cramer's rule. Forming
    // them squares the condition of the problem, which is why the sums use long double before a
    // comparison at 1e-12.
    const long double a = dot(0, 0), b = dot(0, 1), c = dot(1, 1), p = dotD(0), q = dotD(1);
    const long double det = a * c - b * b;
    const long double x0 = (c * p - b * q) / det;
    const long double x1 = (a * q - b * p) / det;
    if (x0 >= 0 && x1 >= 0) feasible.push_back({x0, x1});
    std::array<long double, 2> best = feasible.front();
    for (auto const& x : feasible) {
        // The problem is convex, so the feasible candidate with the smallest residual is the
        // constrained minimum. A tie keeps the earlier candidate.
        if (residual(x[0], x[1]) < residual(best[0], best[1])) best = x;
    }
    return {static_cast<double>(best[0]), static_cast<double>(best[1])};
}

TEST(NoiseEstimation, NonNegativeLeastSquaresFindsTheBestActiveSet) {
    std::mt19937 random(41);
    std::uniform_real_distribution<double> entries(0.0, 2.0);
    // The range reaches below zero so that some of the fits are pushed onto a bound.
    std::uniform_real_distribution<double> observations(-1.0, 3.0);
    int constrained = 0;
    for (int trial = 0; trial < 500; ++trial) {
        double C[12];
        double d[6];
        for (double& v : C) v = entries(random);
        for (double& v : d) v = observations(random);
        double x[2];
        detail::nonNegativeLeastSquares(C, d, x);
        const auto expected = closedFormNnls(C, d);
        ASSERT_NEAR(x[0], expected[0], 1e-12 * (1 + std::fabs(expected[0]))) << "trial " << trial;
        ASSERT_NEAR(x[1], expected[1], 1e-12 * (1 + std::fabs(expected[1]))) << "trial " << trial;
        // Comparing with exactly 0 works because the reference writes a bounded unknown as a
        // literal zero.
        if (expected[0] == 0 || expected[1] == 0) ++constrained;
    }
    EXPECT_GT(constrained, 50);  // the table reaches the bounds, not only the interior
}

// The least squares over chosen columns: an all-zero matrix has rank 0 and gives zeros (not 0/0),
// a zero column beyond the rank gives 0, and a full-rank matrix gives the least-squares
// solution (against OpenCV's QR solve).
TEST(NoiseEstimation, LeastSquaresGiveZeroBeyondTheRankAndNeverDivideByZero) {
    const double b[6] = {1.5, -2.0, 0.25, 4.0, 3.0, -1.0};
    std::vector<double> fullRank(12);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> entries(-2.0, 2.0);
    for (double& v : fullRank) v = entries(random);
    // Mat reads its data by rows, so the two stored columns arrive as a 2 × 6 matrix, and the
    // transpose is the 6 × 2 system.
    cv::Mat const fullRankMat = cv::Mat(2, 6, CV_64F, fullRank.data()).t();  // column-major storage
    cv::Mat expected;
    ASSERT_TRUE(cv::solve(fullRankMat, cv::Mat(6, 1, CV_64F, const_cast<double*>(b)), expected, cv::DECOMP_QR));
    // For the case with a zero second column one unknown remains, and its solution is the product
    // of the first column with b divided by the column's squared length.
    double dot = 0;
    double norm = 0;
    for (int i = 0; i < 6; ++i) {
        dot += fullRank[i] * b[i];
        norm += fullRank[i] * fullRank[i];
    }
    std::vector<double> oneZeroColumn(fullRank.begin(), fullRank.begin() + 6);
    oneZeroColumn.resize(12, 0.0);
    struct Case {
        const char* name;
        std::vector<double> A;
        int columns;
        std::vector<double> x;
    };
    const Case cases[] = {
        {"all zero, two columns", std::vector<double>(12, 0.0), 2, {0, 0}},
        {"all zero, one column", std::vector<double>(6, 0.0), 1, {0}},
        {"second column zero", oneZeroColumn, 2, {dot / norm, 0}},
        {"full rank", fullRank, 2, {expected.at<double>(0), expected.at<double>(1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int sizeA[2] = {6, c.columns};
        // The value -7 marks entries that were not written, so a solver that skips an unknown
        // cannot pass for one that sets it to 0.
        double x[2] = {-7, -7};
        int sizeX = 0;
        NoiseEstimationModule::qrsolve(c.A.data(), sizeA, b, x, &sizeX);
        EXPECT_EQ(sizeX, c.columns);
        for (int j = 0; j < c.columns; ++j) EXPECT_NEAR(x[j], c.x[static_cast<std::size_t>(j)], 1e-12) << j;
    }
    const double zeros[12] = {};
    // Both columns are selected although the matrix is zero, so the rank has to be found from the
    // values and not from the selection.
    const bool passive[2] = {true, true};
    double z[2] = {-7, -7};
    NoiseEstimationModule::LSQNACd(zeros, passive, b, z);
    EXPECT_EQ(z[0], 0.0);
    EXPECT_EQ(z[1], 0.0);
}

TEST(NoiseEstimation, HistoryRulesAndRefusals) {
    const Psd psd = whitePsd();
    NoisySequence frames(48, 40, 3, 2, 8);
    float sigmaRnd = 1;
    float sigmaFpn = 1;

    NoiseEstimationModule module;
    // A ring needs at least one slot; the refusal must leave the default of 4 in place.
    EXPECT_THROW(module.setMaxFrames(0), std::invalid_argument);
    EXPECT_EQ(module.getMaxFrames(), 4);
    for (int i = 0; i < 3; ++i) feed(module, frames.next(), psd, sigmaRnd, sigmaFpn);
    EXPECT_NE(sigmaFpn, 1.0f);

    // A frame under 8 × 8 changes neither the levels nor the ring.
    const cv::Mat newest(module.getBuffer(0).height, module.getBuffer(0).width, CV_32F,
                         const_cast<std::uint8_t*>(module.getBuffer(0).getData()), module.getBuffer(0).stride);
    // newest looks straight into the module's memory, so without this copy the later comparison
    // would set the buffer against itself.
    const cv::Mat before = newest.clone();
    const float keptRnd = sigmaRnd;
    const float keptFpn = sigmaFpn;
    // Seven rows cannot hold a window of 8, even though the width of 30 could.
    const cv::Mat tiny(7, 30, CV_32F, cv::Scalar(5));
    feed(module, tiny, psd, sigmaRnd, sigmaFpn);
    EXPECT_EQ(sigmaRnd, keptRnd);
    EXPECT_EQ(sigmaFpn, keptFpn);
    EXPECT_EQ(cv::norm(newest, before, cv::NORM_INF), 0.0);

    // A new ring size, resetHistory and a new frame size each drop the history: the next frame
    // is a single-frame step, which leaves the fixed level alone.
    module.setMaxFrames(2);
    // The fixed level is noted before each step that drops the history. Equality afterwards shows
    // a single-frame step, and a change on the following frame shows that the history is being
    // built up again.
    float fixedBefore = sigmaFpn;
    feed(module, frames.next(), psd, sigmaRnd, sigmaFpn);
    EXPECT_EQ(sigmaFpn, fixedBefore);
    // A ring of two has the indices 0 and 1, so 2 is the first one outside.
    EXPECT_THROW(module.getBuffer(2), std::out_of_range);
    feed(module, frames.next(), psd, sigmaRnd, sigmaFpn);
    EXPECT_NE(sigmaFpn, fixedBefore);
    fixedBefore = sigmaFpn;
    feed(module, frames.next(), psd, sigmaRnd, sigmaFpn, true);
    EXPECT_EQ(sigmaFpn, fixedBefore);
    NoisySequence larger(50, 40, 3, 2, 9);
    // This second frame since the reset brings the history to two, so the unchanged level after
    // the wider frame can come just from the history being dropped.
    feed(module, frames.next(), psd, sigmaRnd, sigmaFpn);
    fixedBefore = sigmaFpn;
    feed(module, larger.next(), psd, sigmaRnd, sigmaFpn);
    EXPECT_EQ(sigmaFpn, fixedBefore);

    CPUBuffer u16(16, 16, PixelType::u16c1);
    EXPECT_THROW(module.noiseEstimation(u16, psd.data(), psd.data(), &sigmaRnd, &sigmaFpn, false),
                 std::invalid_argument);
    // Zero-filled so that the accepted call reads defined values.
    CPUBuffer f32(16, 16, PixelType::f32c1, Buffer::Flag::zeroFill);
    EXPECT_NO_THROW(module.noiseEstimation(f32, psd.data(), psd.data(), &sigmaRnd, &sigmaFpn, false));

    // The steps used alone: no buffer before a ring exists, and coefficients only into a ring
    // and a work buffer made for the frame's size.
    NoiseEstimationModule steps;
    EXPECT_THROW(steps.getBuffer(0), std::out_of_range);
    std::vector<float> plane(48 * 40, 1.0f);
    // Strides are in bytes: 48 floats make 192.
    const int stride = 48 * static_cast<int>(sizeof(float));
    EXPECT_THROW(steps.bufferNoiseEstCoeffs(plane.data(), stride, 48, 40), std::logic_error);
    bool reallocated = false;
    // Buffers made for 40 × 40 do not fit a frame 48 wide, so the next call is refused even though
    // a ring now exists.
    steps.allocateNoiseEstBuffers(40, 40, reallocated);
    EXPECT_THROW(steps.bufferNoiseEstCoeffs(plane.data(), stride, 48, 40), std::logic_error);
}

TEST(NoiseEstimation, OnlyTheLastMaxFramesFramesCount) {
    // Without damping the multi-frame estimate depends on the ring alone: two modules that saw
    // different first frames agree once that frame has left a ring of four.
    const Psd psd = whitePsd();
    NoisySequence shared(40, 32, 3, 2, 21);
    NoisySequence firstA(40, 32, 9, 1, 22);
    NoisySequence firstB(40, 32, 1, 6, 23);
    NoiseEstimationModule a;
    NoiseEstimationModule b;
    a.setDampingFactor(0);
    b.setDampingFactor(0);
    float rndA = 1, fpnA = 1, rndB = 1, fpnB = 1;
    // The first frames differ strongly, with random levels of 9 and 1, so their influence stays
    // visible for as long as they are in the ring.
    feed(a, firstA.next(), psd, rndA, fpnA);
    feed(b, firstB.next(), psd, rndB, fpnB);
    for (int i = 0; i < 4; ++i) {
        const cv::Mat frame = shared.next();
        feed(a, frame, psd, rndA, fpnA);
        feed(b, frame, psd, rndB, fpnB);
        // For i = 0 to 2 the differing first frame still holds a slot. At i = 3 the four shared
        // frames fill the ring, and the same data must give exactly the same levels.
        if (i < 3) {
            EXPECT_NE(rndA, rndB) << "frame " << i + 2;
        } else {
            EXPECT_EQ(rndA, rndB);
            EXPECT_EQ(fpnA, fpnB);
        }
    }
}

TEST(NoiseEstimation, FlatFramesAndSilentBands) {
    const Psd white = whitePsd();
    const cv::Mat flat(32, 32, CV_32F, cv::Scalar(42));
    // Flat frames: each observation is δ times its prediction from the incoming levels.
    {
        NoiseEstimationModule module;
        module.setDampingFactor(0.5f);
        float sigmaRnd = 2;
        float sigmaFpn = 4;
        feed(module, flat, white, sigmaRnd, sigmaFpn);
        const float r = sigmaRnd;
        const float f = sigmaFpn;
        feed(module, flat, white, sigmaRnd, sigmaFpn);
        // The old level enters with weight δ = 0.5 and the new fit, itself δ times the old level,
        // with weight 1 - δ. The result is 0.75 of the level: the fixed one is still 4 after the
        // first frame and falls to 3.
        EXPECT_NEAR(sigmaRnd, 0.5f * r + 0.5f * 0.5f * r, 1e-5f);
        EXPECT_NEAR(sigmaFpn, 0.5f * f + 0.5f * 0.5f * f, 1e-5f);
    }
    // Without damping a fit pushed to zero gives zero.
    {
        NoiseEstimationModule module;
        module.setDampingFactor(0);
        float sigmaRnd = 2;
        float sigmaFpn = 4;
        feed(module, flat, white, sigmaRnd, sigmaFpn);
        // The first flat frame leaves the fixed level at 4, so it takes the two-frame fit to bring
        // both levels to zero.
        feed(module, flat, white, sigmaRnd, sigmaFpn);
        EXPECT_EQ(sigmaRnd, 0.0f);
        EXPECT_EQ(sigmaFpn, 0.0f);
    }
    // A band that the PSDs say carries nothing takes no part in the single-frame step; with no
    // band left the random level stays.
    NoisySequence frames(128, 128, 3, 0, 5);
    const cv::Mat frame = frames.next();
    Psd silentHH = white;
    silentHH[63] = 0;
    Psd silent = white;
    // In an 8 × 8 table read by rows, 63 is frequency 7 in both directions, while 7 and 56 pair
    // frequency 7 in one direction with 0 in the other. These are the three bands the module
    // filters, so clearing them leaves none.
    silent[63] = silent[7] = silent[56] = 0;
    struct Case {
        const char* name;
        Psd const* psd;
        float sigmaRnd;
        float sigmaFpn;
        bool stays;
    };
    for (const Case& c : {Case{"HH silent", &silentHH, 1, 1, false}, Case{"all silent", &silent, 1.5f, 1, true},
                          Case{"both levels zero: nothing predicted", &white, 0, 0, true}}) {
        SCOPED_TRACE(c.name);
        NoiseEstimationModule module;
        module.setDampingFactor(0);
        float sigmaRnd = c.sigmaRnd;
        float sigmaFpn = c.sigmaFpn;
        feed(module, frame, *c.psd, sigmaRnd, sigmaFpn);
        if (c.stays) {
            EXPECT_EQ(sigmaRnd, c.sigmaRnd);
        } else {
            // The frame has a noise variance of 3² = 9. The step takes off the fixed variance of 1
            // and leaves about 8 as random, so adding the two gives 9 again, here within 10 %.
            EXPECT_NEAR(sigmaRnd * sigmaRnd + sigmaFpn * sigmaFpn, 9.0f, 0.9f);
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
