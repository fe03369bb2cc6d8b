/*
 * Checks a motion estimate that reduces two frames to row and column profiles and finds the shift
 * at which the profiles agree best. Synthetic textures are cut into window pairs with a known
 * offset, passed to update, and the resulting dx and dy are compared with that offset and with
 * OpenCV's phase correlation. Other tests call the steps beneath it directly: contourVector for
 * the profiles, calcDiff for the search and calcAbsDiff for the difference image. Much of the
 * checking concerns state, since an object keeps its buffers and last shift between calls, and a
 * refused frame may change the former but not the latter.
 */
#include "core/imageprocessing/ImageStabilization.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quarn::imageProcessing {
namespace {

// Rectangles of random grey levels: sharp edges that make distinct row and column profiles.
cv::Mat texture(int rows, int cols, unsigned seed) {
    // Background and rectangles have whole grey levels below 20000, so converting a texture to 16
    // bits loses nothing. The fixed seed makes each texture repeatable.
    cv::Mat t(rows, cols, CV_32FC1, cv::Scalar(1000));
    cv::RNG rng(seed);
    for (int i = 0; i < 60; ++i) {
        const int x = rng.uniform(0, cols), y = rng.uniform(0, rows);
        const int w = rng.uniform(3, 30), h = rng.uniform(3, 30);
        cv::rectangle(t, cv::Rect(x, y, w, h), cv::Scalar(rng.uniform(0, 20000)), cv::FILLED);
    }
    return t;
}

// b is a window of the texture; a shows the same content moved by (dx, dy).
struct Pair {
    cv::Mat a, b;
};

// Moving the window by -dx makes its content appear moved by +dx: what b shows at column p, a
// shows at column p + dx. The origin of 40 leaves room for shifts up to 40 towards the texture's
// top and left; a window that left the texture would make cv::Rect indexing throw.
Pair movedPair(cv::Mat const& t, int dx, int dy, cv::Size size) {
    const cv::Point origin(40, 40);
    return {t(cv::Rect(origin - cv::Point(dx, dy), size)).clone(), t(cv::Rect(origin, size)).clone()};
}

// Takes a copy, because the object's own buffers are rewritten or re-made by later calls.
std::vector<float> profile(const float* p, int n) { return std::vector<float>(p, p + n); }

TEST(ImageStabilization, FindsKnownWholePixelMotionLikePhaseCorrelation) {
    const cv::Mat t = texture(400, 500, 12);
    const struct {
        int dx, dy;
    } moves[] = {{0, 0}, {3, 0}, {-5, 7}, {12, -9}, {-31, 30}};
    // One object serves all moves, so each update must fully replace the result of the one before.
    ImageStabilization stabilization;
    for (const auto& move : moves) {
        SCOPED_TRACE(::testing::Message() << "moved by " << move.dx << ", " << move.dy);
        const Pair pair = movedPair(t, move.dx, move.dy, cv::Size(320, 240));
        ASSERT_TRUE(stabilization.update(pair.a, pair.b));
        EXPECT_EQ(stabilization.dx, move.dx);
        // The arguments are swapped against update: b comes first, so that the reported motion is
        // that of a and has the same sign as dx and dy.
        EXPECT_EQ(stabilization.dy, move.dy);
        // phaseCorrelate reports how far its second image is moved against its first.
        const cv::Point2d phase = cv::phaseCorrelate(pair.b, pair.a);
        EXPECT_EQ(std::lround(phase.x), stabilization.dx);
        EXPECT_EQ(std::lround(phase.y), stabilization.dy);
    }
}

TEST(ImageStabilization, SixteenBitAndFloatFramesGiveTheSameResult) {
    const cv::Mat t = texture(300, 400, 3);
    const Pair pair = movedPair(t, 6, -4, cv::Size(200, 150));
    cv::Mat a16, b16;
    // The texture's values are whole numbers that fit 16 bits, which is why the profiles can be
    // compared for exact equality below and not just the shifts.
    pair.a.convertTo(a16, CV_16U);
    pair.b.convertTo(b16, CV_16U);
    ImageStabilization fromFloat, fromCounts, fromUMat;
    ASSERT_TRUE(fromFloat.update(pair.a, pair.b));
    ASSERT_TRUE(fromCounts.update(a16, b16));
    ASSERT_TRUE(fromUMat.update(a16.getUMat(cv::ACCESS_READ), b16.getUMat(cv::ACCESS_READ)));
    for (ImageStabilization const* s : {&fromCounts, &fromUMat}) {
        EXPECT_EQ(s->dx, 6);
        EXPECT_EQ(s->dy, -4);
        // 200 and 150 are the frame's width and height: a column profile has one entry per column,
        // a row profile one per row.
        EXPECT_EQ(profile(s->columnProfileA, 200), profile(fromFloat.columnProfileA, 200));
        EXPECT_EQ(profile(s->rowProfileB, 150), profile(fromFloat.rowProfileB, 150));
    }
}

TEST(ImageStabilization, EdgeCasesAndRefusals) {
    const cv::Mat t = texture(300, 300, 5);
    const Pair pair = movedPair(t, 2, 1, cv::Size(120, 100));
    const cv::Mat zeros(100, 120, CV_32FC1, cv::Scalar(0));
    const int volumeSizes[] = {2, 100, 120};
    const cv::Mat volume(3, volumeSizes, CV_32FC1, cv::Scalar(1));
    struct Case {
        const char* what;
        cv::Mat a, b;
        int maxShift;
        bool accepted;
        int dx, dy;  // expected when accepted
    };
    // Where a side equals twice maxShift, no sample remains that can be compared at every shift,
    // so all sums are 0 and the first shift wins: width 64 with maxShift 32 gives dx = -32, height
    // 20 with maxShift 10 gives dy = -10. The other axis is still measured normally.
    const Case cases[] = {
        {"same frame", pair.b, pair.b, 32, true, 0, 0},
        {"moved frame", pair.a, pair.b, 32, true, 2, 1},
        {"all zero: ties go to -maxShift", zeros, zeros, 32, true, -32, -32},
        {"not wider than twice maxShift", pair.a(cv::Rect(0, 0, 64, 100)), pair.b(cv::Rect(0, 0, 64, 100)), 32, true,
         -32, 1},
        {"not higher than twice maxShift", pair.a(cv::Rect(0, 0, 120, 20)), pair.b(cv::Rect(0, 0, 120, 20)), 10, true,
         2, -10},
        {"8-bit frame", cv::Mat(100, 120, CV_8UC1, cv::Scalar(3)), pair.b, 32, false, 0, 0},
        // Only b refused: a's profiles are refreshed all the same (checked below).
        {"8-bit second frame", pair.a, cv::Mat(100, 120, CV_8UC1, cv::Scalar(3)), 32, false, 0, 0},
        {"three channels", cv::Mat(100, 120, CV_32FC3, cv::Scalar::all(3)), pair.b, 32, false, 0, 0},
        {"double", cv::Mat(100, 120, CV_64FC1, cv::Scalar(3)), pair.b, 32, false, 0, 0},
        // Empty frames size the buffers to 0 x 0 (checked below); an empty frame of a taken
        // type has no pixels to measure a shift from.
        {"empty", cv::Mat(), cv::Mat(), 32, false, 0, 0},
        {"empty float frames", cv::Mat(0, 0, CV_32FC1), cv::Mat(0, 0, CV_32FC1), 32, false, 0, 0},
        {"different sizes", pair.a, pair.b(cv::Rect(0, 0, 119, 100)), 32, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageStabilization s;
        // The frames are swapped so that the earlier result is nonzero and differs from the
        // expected ones. A refusal that cleared or rewrote the shift would show.
        ASSERT_TRUE(s.update(pair.b, pair.a));  // a previous result: (-2, -1)
        const std::vector<float> columnsBefore = profile(s.columnProfileA, s.bufferWidth);
        const std::vector<float> rowsBefore = profile(s.rowProfileB, s.bufferHeight);
        // Set only after the first update, so that the earlier result does not depend on the case.
        s.maxShift = c.maxShift;
        EXPECT_EQ(s.update(c.a, c.b), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(s.dx, c.dx);
            EXPECT_EQ(s.dy, c.dy);
        } else {
            EXPECT_EQ(s.dx, -2);
            EXPECT_EQ(s.dy, -1);
            // rfind from position 0 tests for a prefix, so this covers both empty cases. Their
            // buffers have no entries left to compare.
            if (std::string(c.what).rfind("empty", 0) == 0) {
                EXPECT_EQ(s.bufferWidth, 0);
                EXPECT_EQ(s.bufferHeight, 0);
                continue;
            }
            // The buffers take their size from the first frame, which is 120 wide in the remaining
            // refused cases, also where the second one is 119.
            EXPECT_EQ(s.bufferWidth, 120);
            std::vector<float> columnsOfA = columnsBefore;
            // In these two cases a itself is acceptable, so its profiles are computed before b is
            // turned down. Registering a with itself on a fresh object yields the column profile
            // to expect.
            if (std::string(c.what) == "8-bit second frame" || std::string(c.what) == "different sizes") {
                ImageStabilization fresh;
                ASSERT_TRUE(fresh.update(c.a, c.a));
                columnsOfA = profile(fresh.columnProfileA, fresh.bufferWidth);
                // Makes sure that the old and the new profile differ; otherwise the comparison
                // below could not tell whether a's profile was refreshed.
                ASSERT_NE(columnsOfA, columnsBefore);
            }
            EXPECT_EQ(profile(s.columnProfileA, s.bufferWidth), columnsOfA);
            // The profiles of b keep their earlier content in each refused case that gets here.
            EXPECT_EQ(profile(s.rowProfileB, s.bufferHeight), rowsBefore);
        }
    }
    ImageStabilization s;
    s.maxShift = -1;
    EXPECT_THROW(s.update(pair.a, pair.b), cv::Exception);
    // A matrix of three dimensions counts its rows and columns as -1: no size for the buffers.
    ImageStabilization deep;
    // A successful update first, so that the checks after the exception can show that size and
    // shift were left alone.
    ASSERT_TRUE(deep.update(pair.b, pair.a));
    EXPECT_THROW(deep.update(volume, volume), cv::Exception);
    EXPECT_EQ(deep.bufferWidth, 120);
    EXPECT_EQ(deep.dx, -2);
    // A frame refused for its type has sized the buffers first.
    ImageStabilization sized;
    EXPECT_FALSE(sized.update(cv::Mat(60, 80, CV_8UC1, cv::Scalar(3)), pair.b));
    EXPECT_EQ(sized.bufferWidth, 80);
    EXPECT_EQ(sized.bufferHeight, 60);
}

TEST(ImageStabilization, ProfilesAreZeroAtTheEndsAndCountEdges) {
    const cv::Mat t = texture(200, 200, 9);
    const Pair pair = movedPair(t, 1, 1, cv::Size(90, 70));
    ImageStabilization s;
    ASSERT_TRUE(s.update(pair.a, pair.b));
    ASSERT_EQ(s.bufferWidth, 90);
    ASSERT_EQ(s.bufferHeight, 70);
    // Each profile must start on a 16-byte boundary, the alignment that aligned 128-bit loads and
    // stores require.
    for (float* p : {s.columnProfileA, s.columnProfileB, s.rowProfileA, s.rowProfileB}) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    }
    // The third value is the number of pixels that one entry counts over: a column entry sums up
    // to 70 rows, a row entry up to 90 columns.
    for (const auto& [p, n, across] : {std::tuple{s.columnProfileA, 90, 70}, std::tuple{s.rowProfileB, 70, 90}}) {
        for (int i = 0; i < n; ++i) {
            // The first 5 and last 4 entries stay zero; for n = 90 only entries 5 to 85 can hold a
            // count. Those are whole numbers between 0 and the length across.
            if (i < 5 || i >= n - 4) {
                EXPECT_EQ(p[i], 0.0f) << i;
            } else {
                EXPECT_GE(p[i], 0.0f);
                EXPECT_LE(p[i], static_cast<float>(across));
                EXPECT_EQ(p[i], std::floor(p[i]));
            }
        }
    }
    // A frame of another size re-makes the profiles.
    ASSERT_TRUE(s.update(pair.a(cv::Rect(0, 0, 50, 40)), pair.b(cv::Rect(0, 0, 50, 40))));
    EXPECT_EQ(s.bufferWidth, 50);
    EXPECT_EQ(s.bufferHeight, 40);
    // An image that does not fit the profiles, or that is not float, is refused before they
    // are written: its row and column counts would run past them.
    const std::vector<float> columns = profile(s.columnProfileA, 50);
    // pair.a is still 90 x 70 while the profiles now have 50 and 40 entries. The next two calls
    // have the right size but the wrong type and a null profile.
    EXPECT_THROW(s.contourVector(pair.a, s.columnProfileA, s.rowProfileA), cv::Exception);
    cv::Mat sixteenBit;
    pair.a(cv::Rect(0, 0, 50, 40)).convertTo(sixteenBit, CV_16UC1);
    EXPECT_THROW(s.contourVector(sixteenBit, s.columnProfileA, s.rowProfileA), cv::Exception);
    EXPECT_THROW(s.contourVector(pair.a(cv::Rect(0, 0, 50, 40)).clone(), nullptr, s.rowProfileA),
                 cv::Exception);
    EXPECT_EQ(profile(s.columnProfileA, 50), columns);
}

TEST(ImageStabilization, CalcDiffPicksTheFirstSmallestSum) {
    const float b[10] = {0, 0, 0, 1, 5, 1, 0, 0, 0, 0};
    const float a[10] = {0, 0, 0, 0, 0, 1, 5, 1, 0, 0};
    // With length 10 and maxShift 3, four samples of b, from index 3 to 6, are compared: 1, 5, 1,
    // 0. At shift 2 they meet a[5] to a[8], which are the same, so the sum is 0.
    EXPECT_EQ(ImageStabilization::calcDiff(b, a, 10, 3), 2);
    const float flat[10] = {};
    EXPECT_EQ(ImageStabilization::calcDiff(flat, flat, 10, 3), -3);
    // Length 6 is exactly twice maxShift, so nothing is compared and the tie goes to the first
    // shift.
    EXPECT_EQ(ImageStabilization::calcDiff(b, a, 6, 3), -3);
    EXPECT_EQ(ImageStabilization::calcDiff(nullptr, nullptr, 0, 0), 0);
    // A negative length is not longer than 2 x maxShift either: every sum stays 0.
    EXPECT_EQ(ImageStabilization::calcDiff(b, a, -1, 3), -3);
    EXPECT_EQ(ImageStabilization::calcDiff(nullptr, nullptr, -5, 0), 0);
    // A NaN sum is never the smallest, the first one included.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float withNaN[5] = {nan, 1, 2, 3, 9};
    const float plain[5] = {0, 1, 2, 3, 0};
    // Shift -1 reads the NaN at a[0] and cannot win; shift 0 matches exactly, and shift 1 leaves a
    // positive sum because of the 9.
    EXPECT_EQ(ImageStabilization::calcDiff(plain, withNaN, 5, 1), 0);
    // As cv::minMaxIdx: only a sum below +inf is picked; none gives -maxShift.
    const float inf = std::numeric_limits<float>::infinity();
    const float infinite[5] = {nan, inf, inf, 3, 9};
    EXPECT_EQ(ImageStabilization::calcDiff(plain, infinite, 5, 1), -1);
    const float big[5] = {nan, 3e38f, 2, 3, inf};
    // Shift -1 gives NaN and shift 1 infinity, so the huge but finite sum at shift 0 is picked.
    EXPECT_EQ(ImageStabilization::calcDiff(plain, big, 5, 1), 0);
    EXPECT_THROW(ImageStabilization::calcDiff(b, a, 10, -1), cv::Exception);
    // Null is accepted above only because a length of 0 or less reads nothing; here there are
    // samples to read.
    EXPECT_THROW(ImageStabilization::calcDiff(nullptr, a, 10, 1), cv::Exception);
}

TEST(ImageStabilization, ResultsDoNotDependOnTheNumberOfThreads) {
    const cv::Mat t = texture(700, 900, 21);
    const Pair pair = movedPair(t, -7, 4, cv::Size(640, 480));
    // The thread count is a setting of the whole process, so it is saved here and put back after
    // the two runs, before any expectation is checked.
    const int threads = cv::getNumThreads();
    const auto run = [&](int n) {
        cv::setNumThreads(n);
        ImageStabilization s;
        EXPECT_TRUE(s.update(pair.a, pair.b));
        cv::Mat out;
        float mean = 0;
        ImageStabilization::calcAbsDiff(pair.a, pair.b, out, mean);
        // The mean is compared exactly like the rest, so float sums must be added up in an order
        // that does not change with the number of threads.
        return std::tuple{s.dx, s.dy, profile(s.columnProfileA, 640), profile(s.rowProfileB, 480), mean};
    };
    const auto single = run(1);
    const auto all = run(threads);
    cv::setNumThreads(threads);
    EXPECT_EQ(single, all);
    EXPECT_EQ(std::get<0>(single), -7);
    EXPECT_EQ(std::get<1>(single), 4);
}

TEST(ImageStabilization, CalcAbsDiffGivesTheDifferenceAndItsMean) {
    const cv::Mat a = texture(50, 70, 1);
    const cv::Mat b = texture(50, 70, 2);
    cv::Mat out;
    float mean = -1;
    ImageStabilization::calcAbsDiff(a, b, out, mean);
    cv::Mat expected;
    cv::absdiff(a, b, expected);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
    // The difference image must match exactly, but the mean is a float set against OpenCV's
    // double, hence the small tolerance.
    EXPECT_NEAR(mean, cv::mean(expected)[0], 1e-3);
    EXPECT_THROW(ImageStabilization::calcAbsDiff(a, b(cv::Rect(0, 0, 69, 50)), out, mean), cv::Exception);
    // The mean of no pixels is 0 / 0.
    const cv::Mat none(0, 0, CV_32FC1);
    // out still holds the earlier 50 x 70 result, so this also shows that empty input replaces it
    // with an empty matrix.
    ImageStabilization::calcAbsDiff(none, none, out, mean);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(std::isnan(mean));
}

}  // namespace
}  // namespace quarn::imageProcessing
