// The run's random streams and the small QR factorisations of the normalization core.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/filterchain/cpu/crfn/QrFactorisation.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"

namespace uas_crfn {
namespace {

// Checks the random generator against exact expected values and the QR routines against
// hand-worked and seeded matrices. This helper recomputes a stream state on its own, as the run
// seed times 16807 to the power of the step count, modulo 2147483647, so tests can tell how many
// steps a draw consumed. The stream tests depend on call order, because each draw moves a state
// that later expectations read. The QR tests compare bits where signed zeros matter and otherwise
// go through one shared check of the factorisation's properties.
std::uint32_t crfnPowerStep(int steps) {
    std::uint64_t s = RandomGenerator::runSeed;
    for (int k = 0; k < steps; ++k) s = (s * 16807u) % 2147483647u;
    return static_cast<std::uint32_t>(s);
}

TEST(CrfnRandom, FirstDrawsAndStatesAreTheDocumentedOnes) {
    RandomGenerator generator;
    generator.seedRandForRun();
    EXPECT_EQ(generator.randUniform(), 0.21895918632809036);
    EXPECT_EQ(generator.randMcgState(), crfnPowerStep(1));
    EXPECT_EQ(generator.randUniform(), 0.04704461621448613);
    EXPECT_EQ(generator.randMcgState(), crfnPowerStep(2));

    // Both streams start from the run seed but advance separately: after two uniforms the legacy
    // state stands at step 4, not 6. The first normal takes four steps and the second two, so a
    // normal has no fixed cost in steps.
    EXPECT_EQ(generator.randNormal(), 1.1649535105006568);
    EXPECT_EQ(generator.randLegacyState(), crfnPowerStep(4));
    generator.randUniform();  // the streams are independent
    EXPECT_EQ(generator.randNormal(), 0.6268390826324314);
    EXPECT_EQ(generator.randLegacyState(), crfnPowerStep(6));

    // A second reset repeats the draws; f_randn rounds the same sequence to single precision.
    generator.seedRandForRun();
    float singles[25];
    f_randn(generator, singles);
    EXPECT_EQ(singles[0], static_cast<float>(1.1649535105006568));
    EXPECT_EQ(singles[1], static_cast<float>(0.6268390826324314));
    generator.seedRandForRun();
    double nine[9];
    randn(generator, nine);
    EXPECT_EQ(nine[1], 0.6268390826324314);

    // An extent of zero still shapes the result as 0 by 7, and since there is nothing to fill, the
    // stream must not move.
    auto r = test::empty<test::Doubles>();
    std::uint32_t const before = generator.randLegacyState();
    double const none[2] = {0, 7};
    e_randn(generator, none, r.get());
    EXPECT_EQ(test::extents(r.get()), (std::vector<int>{0, 7}));
    EXPECT_EQ(generator.randLegacyState(), before);
    // Fractional extents are truncated: 2.9 by 3.2 gives 2 by 3, where rounding would give 3 by 3.
    double const size[2] = {2.9, 3.2};
    generator.seedRandForRun();
    e_randn(generator, size, r.get());
    EXPECT_EQ(test::extents(r.get()), (std::vector<int>{2, 3}));
    EXPECT_EQ(r->elements[0], 1.1649535105006568);
    EXPECT_EQ(r->elements[1], 0.6268390826324314);
}

// NaN and negative extents become 0 one by one, before any product is taken: -2 by -3 has to be
// empty, not six elements. An oversized extent saturates at 2147483647, which is harmless beside a
// zero because the element count is still 0.
TEST(CrfnRandom, ExtentsThatAreNotCountsGiveAnEmptyArrayAndNoDraw) {
    double const nan = std::nan("");
    struct Case {
        double rows, cols;
        std::vector<int> extents;
    };
    for (Case const& c : {Case{nan, 3, {0, 3}}, Case{4, nan, {4, 0}}, Case{-2, -3, {0, 0}}, Case{-1.5, 7, {0, 7}},
                          Case{1e300, 0, {2147483647, 0}}, Case{-1e300, -1e300, {0, 0}}}) {
        SCOPED_TRACE(::testing::Message() << "size " << c.rows << " x " << c.cols);
        RandomGenerator generator;
        generator.seedRandForRun();
        std::uint32_t const before = generator.randLegacyState();
        auto r = test::empty<test::Doubles>();
        double const size[2] = {c.rows, c.cols};
        EXPECT_NO_THROW(e_randn(generator, size, r.get()));
        EXPECT_EQ(test::extents(r.get()), c.extents);
        EXPECT_EQ(generator.randLegacyState(), before);
    }

    // More elements than an array holds: refused, and the array keeps its extents and storage.
    RandomGenerator generator;
    generator.seedRandForRun();
    auto r = test::empty<test::Doubles>();
    double const small[2] = {2, 3};
    e_randn(generator, small, r.get());
    // Taken after the 2 by 3 fill has moved the stream, so an equal state afterwards shows that
    // the refused call drew nothing.
    std::uint32_t const before = generator.randLegacyState();
    double const huge[2] = {1e300, 2};
    EXPECT_THROW(e_randn(generator, huge, r.get()), std::bad_alloc);
    EXPECT_EQ(test::extents(r.get()), (std::vector<int>{2, 3}));
    EXPECT_EQ(generator.randLegacyState(), before);
}

// Starting from 1, ten thousand steps of the multiplier 16807 modulo 2147483647 must reach the
// published check value, which tests the step function apart from any seed.
TEST(CrfnRandom, ParkMillerCheckValue) {
    std::uint32_t s = 1;
    for (int k = 0; k < 10000; ++k) s = mcgStep(s);
    EXPECT_EQ(s, 1043618065u);
}

TEST(CrfnRandom, StreamsEqualAPythonImplementationBitForBit) {
    std::string const command = std::string(CALVORA_PYTHON3) + " " + CALVORA_CRFN_ORACLES + "/crfn_random_oracle.py 10000";
    // A command the shell cannot run still yields a valid pipe, so the null check covers just the
    // failure to start one. The count of values read below catches a script that fails or stops
    // early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    ASSERT_NE(pipe, nullptr);
    std::vector<double> oracle;
    std::array<char, 128> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
        oracle.push_back(std::strtod(line.data(), nullptr));
    }
    ASSERT_EQ(oracle.size(), 20000u);
    // No reset here, so the state a generator is constructed with has to be the oracle's starting
    // point. The oracle lists 10000 uniforms and then 10000 normals, and drawing the uniforms
    // first leaves the normals' stream untouched.
    RandomGenerator generator;
    for (int k = 0; k < 10000; ++k) ASSERT_EQ(generator.randUniform(), oracle[k]) << k;
    for (int k = 0; k < 10000; ++k) ASSERT_EQ(generator.randNormal(), oracle[10000 + k]) << k;
}

TEST(CrfnRandom, NormalsHaveUnitVariance) {
    RandomGenerator generator;
    double total = 0.0;
    double squares = 0.0;
    int const n = 1000000;
    for (int k = 0; k < n; ++k) {
        double const v = generator.randNormal();
        total += v;
        squares += v * v;
    }
    double const mean = total / n;
    // With a million draws the standard error is about 0.001 for the mean and 0.0014 for the
    // variance, so both tolerances lie at five standard errors or more.
    EXPECT_NEAR(mean, 0.0, 0.005);
    EXPECT_NEAR(squares / n - mean * mean, 1.0, 0.01);
}

// Matrices are column-major: element (i, j) sits at i + N * j. The sums run in double so that
// single-precision factors are not judged with extra rounding from the check itself.
template <typename T, int N>
void expectFactorisation(T const (&A)[N * N], T const (&Q)[N * N], T const (&R)[N * N], double tolerance) {
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
            double qq = 0.0;
            double qr = 0.0;
            for (int k = 0; k < N; ++k) {
                qq += static_cast<double>(Q[k + N * i]) * Q[k + N * j];
                qr += static_cast<double>(Q[i + N * k]) * R[k + N * j];
            }
            EXPECT_NEAR(qq, i == j ? 1.0 : 0.0, tolerance) << i << "," << j;
            // The bound grows with the element: for 1e-14 and an element of 1 it is 2e-13.
            EXPECT_NEAR(qr, A[i + N * j], tolerance * 10 * (1 + std::fabs(A[i + N * j]))) << i << "," << j;
            if (i > j) {
                EXPECT_EQ(R[i + N * j], T(0));
            }
        }
    }
}

TEST(CrfnQr, DocumentedCases) {
    double const identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double Q[9];
    double R[9];
    qr(identity, Q, R);
    // Bits are compared because Q carries negative zeros below its diagonal, which an ordinary
    // comparison would accept as zeros of either sign.
    EXPECT_TRUE(test::sameBits(std::vector<double>(R, R + 9), std::vector<double>(identity, identity + 9)));
    EXPECT_TRUE(test::sameBits(std::vector<double>(Q, Q + 9), (std::vector<double>{1, -0.0, -0.0, 0, 1, -0.0, 0, 0, 1})));

    // The first column (3, 4, 0) has norm 5 and its pivot is positive, so R starts with -5. Q's
    // first element is written 1 - 1.6 because that rounds to a different last bit than the
    // literal -0.6.
    double const A[9] = {3, 4, 0, 0, 1, 0, 0, 0, 1};
    qr(A, Q, R);
    EXPECT_TRUE(test::sameBits(std::vector<double>(R, R + 9), (std::vector<double>{-5, 0, 0, -0.8, 0.6, 0, 0, 0, 1})));
    EXPECT_TRUE(test::sameBits(std::vector<double>(Q, Q + 9),
                               (std::vector<double>{1 - 1.6, -0.8, -0.0, -0.8, 0.6, -0.0, 0, 0, 1})));

    // Columns that are already zero below the pivot are left alone, so R keeps the negative
    // diagonal and Q stays the identity; no sign is flipped here.
    double const negative[9] = {-2, 0, 0, 0, -3, 0, 0, 0, -4};
    qr(negative, Q, R);
    EXPECT_EQ(std::vector<double>(R, R + 9), std::vector<double>(negative, negative + 9));
    for (int k = 0; k < 9; ++k) EXPECT_EQ(Q[k], identity[k]);

    // A column far below the safe minimum takes the rescaling path and still factorises.
    double const tiny[9] = {3e-300, 4e-300, 0, 0, 1, 0, 0, 0, 1};
    // Squaring 3e-300 underflows to zero, so a plain norm would lose the column. The expected
    // values are those of the 3, 4, 5 triangle, scaled.
    qr(tiny, Q, R);
    EXPECT_DOUBLE_EQ(R[0], -5e-300);
    EXPECT_DOUBLE_EQ(Q[0], -0.6);
    EXPECT_DOUBLE_EQ(Q[1], -0.8);
    float const tinyF[25] = {3e-33f, 4e-33f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    float Qf[25];
    float Rf[25];
    b_qr(tinyF, Qf, Rf);
    EXPECT_FLOAT_EQ(Rf[0], -5e-33f);
    EXPECT_FLOAT_EQ(Qf[1], -0.8f);
}

TEST(CrfnQr, SeededMatricesFactoriseWithTheSignRule) {
    std::mt19937 generator(31);
    std::normal_distribution<double> normal;
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        double A[9];
        // Indices divisible by 4 are the diagonal of a 3 by 3 matrix, so this is the identity plus
        // noise; the 5 by 5 case uses 6 likewise. The distribution's output may differ between
        // standard libraries, which is why properties are checked and not fixed numbers.
        for (int k = 0; k < 9; ++k) A[k] = (k % 4 == 0 ? 1.0 : 0.0) + 0.3 * normal(generator);
        double Q[9];
        double R[9];
        qr(A, Q, R);
        expectFactorisation<double, 3>(A, Q, R, 1e-14);
        EXPECT_LT(R[0] * A[0], 0.0) << "the first diagonal element opposes its pivot";

        float Af[25];
        for (int k = 0; k < 25; ++k) Af[k] = (k % 6 == 0 ? 1.0f : 0.0f) + 0.1f * static_cast<float>(normal(generator));
        float Qf[25];
        float Rf[25];
        b_qr(Af, Qf, Rf);
        expectFactorisation<float, 5>(Af, Qf, Rf, 1e-5);
        EXPECT_LT(Rf[0] * Af[0], 0.0f) << "the first diagonal element opposes its pivot";
    }
}

}  // namespace
}  // namespace uas_crfn
