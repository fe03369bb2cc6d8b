/*
 * Checks the matrix helpers against a table of reference values and the lock helper against a
 * second thread. Most results come from applied(), which hands a helper an identity to work on,
 * while lookAt() returns its matrix directly. Degenerate arguments must leave an existing matrix
 * alone, whereas lookAt(), having none to keep, answers with a nearly all-zero one.
 */
#include "core/filterchain/MatrixHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/filterchain/CreateUniqueLock.h"

namespace quarn::filterChain {
namespace {

using Matrix = MatrixHelper::Matrix;

// The textbook matrices, read column-major as GL reads a uniform block; written by
// data/gl_matrices.py (python3 data/gl_matrices.py prints this table).
float const expectedMatrixProducts[][16] = {
    // glFrustum(-2, 3, -1, 1.5, 0.5, 20)
    {0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f, 0.0f, 0.2f, 0.2f, -1.05128205f, -1.0f, 0.0f, 0.0f, -1.02564103f, 0.0f},
    // glOrtho(-3, 5, -2, 4, -1, 10)
    {0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.333333333f, 0.0f, 0.0f, 0.0f, 0.0f, -0.181818182f, 0.0f, -0.25f, -0.333333333f, -0.818181818f, 1.0f},
    // glOrtho(5, -3, -2, 4, -1, 10)
    {-0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.333333333f, 0.0f, 0.0f, 0.0f, 0.0f, -0.181818182f, 0.0f, 0.25f, -0.333333333f, -0.818181818f, 1.0f},
    // gluPerspective(60, 1.5, 0.1, 100)
    {1.15470054f, 0.0f, 0.0f, 0.0f, 0.0f, 1.73205081f, 0.0f, 0.0f, 0.0f, 0.0f, -1.002002f, -1.0f, 0.0f, 0.0f, -0.2002002f, 0.0f},
    // gluLookAt(1, 2, 5, 0, 0, 0, 0, 1, 0)
    {0.980580676f, -0.0716114874f, 0.182574186f, 0.0f, 0.0f, 0.930949336f, 0.365148372f, 0.0f, -0.196116135f, -0.358057437f, 0.912870929f, 0.0f, -1.11022302e-16f, -2.22044605e-16f, -5.47722558f, 1.0f},
    // rotation by -30 about (1, 2, 3)
    {0.875595018f, -0.381752635f, 0.295970084f, 0.0f, 0.420031091f, 0.90430386f, -0.0762129369f, 0.0f, -0.2385524f, 0.191048305f, 0.95215193f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    // rotation by -90 about (0, 0, 1)
    {6.123234e-17f, -1.0f, 0.0f, 0.0f, 1.0f, 6.123234e-17f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    // glOrtho(0, 640, 480, 0, -1, 1) then glTranslate(100, 50, 0.5) then glScale(2, 3, 1)
    {0.00625f, 0.0f, 0.0f, 0.0f, 0.0f, -0.0125f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, -0.6875f, 0.791666667f, -0.5f, 1.0f},
};

// The flat index maps to m[i / 4][i % 4], so element 13 is m[3][1]. The tolerance is absolute up
// to magnitude 1 and relative above it, about 1.1e-5 for -5.477.
void expectNear(Matrix const& actual, float const (&wanted)[16]) {
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(actual.m[i / 4][i % 4], wanted[i], 2e-6f * std::max(1.0f, std::abs(wanted[i])));
    }
}

// The helpers combine their operation with what the matrix already holds, so an identity start
// yields the plain operation.
Matrix applied(std::function<void(Matrix&)> const& call) {
    Matrix m = MatrixHelper::loadIdentity();
    call(m);
    return m;
}

TEST(MatrixHelper, AgreesWithTheTextbookMatrices) {
    using M = MatrixHelper;
    // The order must follow expectedMatrixProducts, because the two are paired by index; the
    // static_assert below catches only a difference in length.
    Matrix const results[] = {
        applied([](Matrix& m) { M::frustum(m, -2, 3, -1, 1.5f, 0.5f, 20); }),
        applied([](Matrix& m) { M::ortho(m, -3, 5, -2, 4, -1, 10); }),
        applied([](Matrix& m) { M::ortho(m, 5, -3, -2, 4, -1, 10); }),
        applied([](Matrix& m) { M::perspective(m, 60, 1.5f, 0.1f, 100); }),
        M::lookAt(1, 2, 5, 0, 0, 0, 0, 1, 0),
        // The rotation's block is the textbook rotation by the negated angle.
        applied([](Matrix& m) { M::rotate(m, 30, 1, 2, 3); }),
        applied([](Matrix& m) { M::rotate(m, 90, 0, 0, 1); }),
        applied([](Matrix& m) {
            // The later calls act in the coordinates set up by the earlier ones. In x, ortho
            // scales by 2 / 640 = 0.003125 and shifts by -1; translating by 100 gives 0.3125 - 1 =
            // -0.6875, and scaling by 2 gives 0.00625.
            M::ortho(m, 0, 640, 480, 0, -1, 1);
            M::translate(m, 100, 50, 0.5f);
            M::scale(m, 2, 3, 1);
        }),
    };
    static_assert(std::size(results) == std::size(expectedMatrixProducts));
    for (std::size_t i = 0; i < std::size(results); ++i) {
        SCOPED_TRACE(i);
        expectNear(results[i], expectedMatrixProducts[i]);
    }
}

TEST(MatrixHelper, DegenerateArgumentsLeaveTheMatrixUnchanged) {
    using M = MatrixHelper;
    // A translation rather than an identity, so a helper that reset the matrix would be noticed
    // too.
    Matrix const start = applied([](Matrix& m) { M::translate(m, 1, 2, 3); });
    // Covers a zero rotation axis, a near plane at 0, reversed sides, a far plane before the near
    // one, a zero field of view and empty ortho extents. Reversed sides are refused by frustum
    // only; ortho accepts them, as the table's mirrored case shows.
    std::function<void(Matrix&)> const calls[] = {
        [](Matrix& m) { M::rotate(m, 45, 0, 0, 0); },
        [](Matrix& m) { M::frustum(m, -1, 1, -1, 1, 0, 10); },
        [](Matrix& m) { M::frustum(m, 1, -1, -1, 1, 1, 10); },
        [](Matrix& m) { M::frustum(m, -1, 1, -1, 1, 5, 2); },
        [](Matrix& m) { M::perspective(m, 0, 1, 1, 10); },
        [](Matrix& m) { M::ortho(m, 2, 2, -1, 1, -1, 1); },
        [](Matrix& m) { M::ortho(m, -1, 1, 3, 3, -1, 1); },
        [](Matrix& m) { M::ortho(m, -1, 1, -1, 1, 4, 4); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        Matrix m = start;
        calls[i](m);
        // Compared exactly, since an untouched matrix has no rounding to allow for.
        for (int k = 0; k < 16; ++k) EXPECT_EQ(m.m[k / 4][k % 4], start.m[k / 4][k % 4]);
    }
}

TEST(MatrixHelper, TranslationLandsInRowThreeAndLookAtWithoutDirectionIsZero) {
    Matrix const translated = applied([](Matrix& m) { MatrixHelper::translate(m, 0.5f, 0.5f, 0); });
    EXPECT_EQ(translated.m[3][0], 0.5f);
    EXPECT_EQ(translated.m[3][1], 0.5f);
    EXPECT_EQ(translated.m[3][2], 0.0f);

    // Eye and target coincide, so there is no viewing direction to build axes from.
    Matrix const look = MatrixHelper::lookAt(1, 1, 1, 1, 1, 1, 0, 1, 0);
    for (int k = 0; k < 15; ++k) EXPECT_EQ(look.m[k / 4][k % 4], 0.0f);
    EXPECT_EQ(look.m[3][3], 1.0f);

    Matrix const a = applied([](Matrix& m) { MatrixHelper::rotate(m, 10, 0, 1, 0); });
    Matrix const b = applied([](Matrix& m) { MatrixHelper::scale(m, 2, 3, 4); });
    Matrix const product = MatrixHelper::multiply(a, b);
    // With a diagonal right factor, column j of the left one is scaled by its j-th entry. Swapped
    // factors would scale m[0][2] by 2 instead of 4.
    EXPECT_FLOAT_EQ(product.m[0][0], a.m[0][0] * 2);
    EXPECT_FLOAT_EQ(product.m[0][2], a.m[0][2] * 4);
}

TEST(CreateUniqueLock, LocksAGivenMutexAndNothingForNull) {
    std::recursive_mutex mutex;
    {
        auto const lock = createUniqueLock(&mutex);
        EXPECT_TRUE(lock.owns_lock());
        // The probe needs a thread of its own: a recursive mutex lets its owner lock again, so
        // try_lock() here would succeed.
        std::thread([&] { EXPECT_FALSE(mutex.try_lock()); }).join();
    }
    std::thread([&] {
        EXPECT_TRUE(mutex.try_lock());
        mutex.unlock();
    }).join();
    auto const none = createUniqueLock(nullptr);
    EXPECT_FALSE(none.owns_lock());
    EXPECT_EQ(none.mutex(), nullptr);
}

}  // namespace
}  // namespace quarn::filterChain
