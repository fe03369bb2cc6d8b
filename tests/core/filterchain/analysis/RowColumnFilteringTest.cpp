// Temporal row and column filtering (rowcolfilt, trnr) against a naive double-precision model:
// the Haar analysis as an 8 × 8 matrix, hard thresholding with the threshold of each
// coefficient's own (spatial, temporal) pair, the exact inverse.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"
#include "tests/core/filterchain/analysis/PsdTestSupport.h"

namespace quarn::filterChain {
namespace {

using Table = std::array<float, 64>;

// Rows of the analysis: a3, d3, d2(0), d2(1), d1(0 … 3), with the halving at every level.
cv::Matx<double, 8, 8> haarAnalysis() {
    // Each sample n enters one coefficient of every level. For n = 5: 1/8 in a3, −1/8 in d3, 0.25
    // in d2(1) (row 3) and −0.5 in d1(2) (row 6).
    cv::Matx<double, 8, 8> h = cv::Matx<double, 8, 8>::zeros();
    for (int n = 0; n < 8; ++n) {
        h(0, n) = 1.0 / 8;
        h(1, n) = n < 4 ? 1.0 / 8 : -1.0 / 8;
        h(2 + n / 4, n) = (n % 4) < 2 ? 0.25 : -0.25;
        h(4 + n / 2, n) = n % 2 == 0 ? 0.5 : -0.5;
    }
    return h;
}

// The row pass of one frame (rows × columns, column-major) against its own history, thresholds
// indexed spatial + 8·temporal.
class NaiveRowPass {
public:
    // Shifts the row sums into the history, filters every block of 8 rows × 8 frames, averages the
    // overlapping blocks and spreads each row's change over its pixels. Only this correction
    // reaches the frame, so detail along a row stays. At least 8 rows are needed, since with fewer
    // no block covers a row and the weight stays 0.
    void run(std::vector<float>& frame, int rows, int columns, Table const& thresholds) {
        // The history starts as zeros, so the first seven calls filter blocks whose older slots
        // still hold zeros, and its row count is fixed by the first call.
        if (history_.empty()) history_.assign(static_cast<std::size_t>(rows), std::array<double, 8>{});
        std::vector<double> sums(static_cast<std::size_t>(rows), 0.0);
        for (int c = 0; c < columns; ++c) {
            for (int r = 0; r < rows; ++r) sums[r] += frame[r + rows * c];
        }
        for (int r = 0; r < rows; ++r) {
            for (int t = 0; t < 7; ++t) history_[r][t] = history_[r][t + 1];
            history_[r][7] = static_cast<float>(sums[r]);
        }
        const auto h = haarAnalysis();
        // With the halving the rows of the matrix have norms below 1, so the transpose is not the
        // inverse and a real inversion is needed.
        const auto inverse = h.inv();
        std::vector<double> filtered(static_cast<std::size_t>(rows), 0.0);
        std::vector<double> weight(static_cast<std::size_t>(rows), 0.0);
        for (int r0 = 0; r0 + 8 <= rows; ++r0) {
            cv::Matx<double, 8, 8> a;  // (t, i)
            for (int t = 0; t < 8; ++t) {
                for (int i = 0; i < 8; ++i) a(t, i) = history_[r0 + i][t];
            }
            cv::Matx<double, 8, 8> v = h * a * h.t();
            for (int t = 0; t < 8; ++t) {
                for (int i = 0; i < 8; ++i) {
                    // A coefficient equal to its threshold stays, so a threshold of 0 removes
                    // nothing.
                    if (std::fabs(v(t, i)) < thresholds[i + 8 * t]) v(t, i) = 0;
                }
            }
            const cv::Matx<double, 8, 8> back = inverse * v * inverse.t();
            for (int i = 0; i < 8; ++i) {
                filtered[r0 + i] += back(7, i);
                // Of 21 rows, the first and last lie in one block and rows 7 to 13 in eight, hence
                // the division by the weight.
                weight[r0 + i] += 1;
            }
        }
        for (int r = 0; r < rows; ++r) {
            // The history holds sums over all columns, so the change is divided by their number: a
            // sum of 32 filtered to 0 over 4 columns moves each pixel by −8.
            const double shift = (filtered[r] / weight[r] - history_[r][7]) / columns;
            for (int c = 0; c < columns; ++c) frame[r + rows * c] += static_cast<float>(shift);
        }
    }

private:
    std::vector<std::array<double, 8>> history_;
};

emxArray_real32_T* wrap(std::vector<float>& frame, int rows, int columns) {
    return emxCreateWrapper_real32_T(frame.data(), rows, columns);
}

void rowPass(GeneratePSD& generator, std::vector<float>& frame, int rows, int columns, Table const& thresholds) {
    emxArray_real32_T* array = wrap(frame, rows, columns);
    generator.trnr(array, thresholds.data());
    emxDestroyArray_real32_T(array);
}

TEST(RowColumnFiltering, RowPassMatchesTheNaiveModelFrameAfterFrame) {
    const int rows = 21;
    const int columns = 13;
    auto generator = test::makeGenerator();
    NaiveRowPass model;
    std::mt19937 random(12);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> level(0.0f, 6.0f);
    // Twelve frames fill the eight history slots and then push out the oldest four times.
    // Generator and model both live across the loop, because each result depends on the frames
    // before it.
    for (int k = 0; k < 12; ++k) {
        std::vector<float> frame(static_cast<std::size_t>(rows) * columns);
        for (int r = 0; r < rows; ++r) {
            const float offset = 2.0f * noise(random);
            for (int c = 0; c < columns; ++c) frame[r + rows * c] = 50.0f + offset + noise(random);
        }
        Table thresholds;
        for (float& t : thresholds) t = level(random);
        std::vector<float> expected = frame;
        model.run(expected, rows, columns, thresholds);
        rowPass(*generator, frame, rows, columns, thresholds);
        for (std::size_t e = 0; e < frame.size(); ++e) ASSERT_NEAR(frame[e], expected[e], 2e-4) << "frame " << k;
    }
}

TEST(RowColumnFiltering, ThresholdTablesAreReadSpatialIndexFirst) {
    // Equal row sums s in the first frame: the blocks hold s in the newest slot only, so the
    // coefficients are V(t, 0) = (s/8, −s/8, 0, −s/4, 0, 0, 0, −s/2) for temporal index t and
    // spatial index 0, and zero elsewhere.
    const int rows = 8;
    const int columns = 4;
    // With s = 32 the coefficients are 4, −4, 0, −8, 0, 0, 0, −16, all exact in a float, and the
    // newest sum is rebuilt as 4 + 4 + 8 + 16 = 32.
    const float s = 32.0f;  // each pixel 8
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int entry;
        float threshold;
        bool changes;
    };
    // Removing entry 56 takes the sum from 32 to 16 and each pixel from 8 to 4; removing entry 0
    // takes it to 28 and each pixel to 7. Entries 7 and 56 swap places if the table is read
    // temporal index first, so the first two cases would fail.
    const Case cases[] = {
        {"temporal 7, spatial 0 (entry 56): removed", 56, inf, true},
        {"temporal 0, spatial 7 (entry 7): a zero coefficient", 7, inf, false},
        {"temporal 0, spatial 0 at exactly s/8: kept", 0, s / 8, false},
        {"temporal 0, spatial 0 just above s/8: removed", 0, std::nextafter(s / 8, inf), true},
        {"all zero: nothing removed", 0, 0.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, since sums left by an earlier case would fill the older slots and
        // change the coefficients.
        auto generator = test::makeGenerator();
        std::vector<float> frame(static_cast<std::size_t>(rows) * columns, 8.0f);
        Table thresholds{};
        thresholds[c.entry] = c.threshold;
        rowPass(*generator, frame, rows, columns, thresholds);
        bool changed = false;
        for (float v : frame) changed = changed || std::fabs(v - 8.0f) > 1e-6f;
        EXPECT_EQ(changed, c.changes);
    }
}

TEST(RowColumnFiltering, InfiniteThresholdsZeroEveryRowAndColumnSum) {
    const int rows = 16;
    const int columns = 12;
    auto generator = test::makeGenerator();
    cv::Mat image(rows, columns, CV_32F);
    cv::RNG(3).fill(image, cv::RNG::UNIFORM, 0.0, 100.0);
    std::vector<float> frame = test::columnMajorStack({image});
    Table infinite;
    infinite.fill(std::numeric_limits<float>::infinity());
    emxArray_real32_T* array = wrap(frame, rows, columns);
    // Every finite coefficient lies below infinity, so each pass takes the whole sum away from its
    // lines. The second pass keeps the first one's zeros: what it adds within one line of the
    // first is a share of the frame's total, which is already 0.
    generator->rowcolfilt(array, infinite.data(), infinite.data());
    emxDestroyArray_real32_T(array);
    for (int r = 0; r < rows; ++r) {
        double sum = 0;
        for (int c = 0; c < columns; ++c) sum += frame[r + rows * c];
        EXPECT_NEAR(sum, 0.0, 1e-3) << "row " << r;
    }
    for (int c = 0; c < columns; ++c) {
        double sum = 0;
        for (int r = 0; r < rows; ++r) sum += frame[r + rows * c];
        EXPECT_NEAR(sum, 0.0, 1e-3) << "column " << c;
    }
}

TEST(RowColumnFiltering, SmallFramesStayAndOtherSizesAreRefused) {
    auto generator = test::makeGenerator();
    Table thresholds;
    thresholds.fill(1.0f);
    // Seven rows: no block, so the row pass leaves the frame as it is (no NaN) and makes no
    // row history; the column pass runs.
    std::vector<float> seven(7 * 10, 3.0f);
    emxArray_real32_T* array = wrap(seven, 7, 10);
    // Ten columns are enough for blocks in the column pass, so this call fixes the column history
    // at 10. The row history stays unmade, which is why 12 rows are accepted next.
    generator->rowcolfilt(array, thresholds.data(), thresholds.data());
    emxDestroyArray_real32_T(array);
    for (float v : seven) EXPECT_TRUE(std::isfinite(v));

    std::vector<float> frame(12 * 10, 1.0f);
    array = wrap(frame, 12, 10);
    EXPECT_NO_THROW(generator->rowcolfilt(array, thresholds.data(), thresholds.data()));
    emxDestroyArray_real32_T(array);
    struct Case {
        int rows;
        int columns;
    };
    for (const Case c : {Case{13, 10}, Case{12, 11}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        std::vector<float> other(static_cast<std::size_t>(c.rows) * c.columns, 1.0f);
        array = wrap(other, c.rows, c.columns);
        EXPECT_THROW(generator->rowcolfilt(array, thresholds.data(), thresholds.data()), std::invalid_argument);
        emxDestroyArray_real32_T(array);
        // For 12 × 11 the rows fit and only the columns do not, so both sizes have to be checked
        // before the row pass writes a pixel.
        for (float v : other) EXPECT_EQ(v, 1.0f);
    }
    std::vector<float> other(13 * 10, 1.0f);
    array = wrap(other, 13, 10);
    // trnr alone refuses 13 rows as well: it shares the row history that rowcolfilt made with 12.
    EXPECT_THROW(generator->trnr(array, thresholds.data()), std::invalid_argument);
    emxDestroyArray_real32_T(array);

    // Another generator has histories of its own.
    auto fresh = test::makeGenerator();
    array = wrap(other, 13, 10);
    EXPECT_NO_THROW(fresh->rowcolfilt(array, thresholds.data(), thresholds.data()));
    emxDestroyArray_real32_T(array);

    // No frame, or a frame of one dimension (no column count), is refused by both passes.
    const int length = 13 * 10;
    emxArray_real32_T* line = emxCreateWrapperND_real32_T(other.data(), 1, &length);
    for (emxArray_real32_T* refused : {static_cast<emxArray_real32_T*>(nullptr), line}) {
        SCOPED_TRACE(refused == nullptr ? "no frame" : "one dimension");
        EXPECT_THROW(fresh->rowcolfilt(refused, thresholds.data(), thresholds.data()), std::invalid_argument);
        EXPECT_THROW(fresh->trnr(refused, thresholds.data()), std::invalid_argument);
    }
    emxDestroyArray_real32_T(line);
}

}  // namespace
}  // namespace quarn::filterChain
