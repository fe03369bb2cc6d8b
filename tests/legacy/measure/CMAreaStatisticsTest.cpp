// Statistics of boxes and circles on seeded frames against plain loops in the test and OpenCV:
// raw extremes with the first position in walk order, average, sample deviation and upper
// median exactly; temperatures of extremes and median equal to the converter's per-pixel
// temperature; temperature average and deviation within a stated tolerance.
#include "legacy/measure/CMArea.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "tests/legacy/measure/MeasureTestSupport.h"

namespace {

using mtest::MeasuredImage;

// The evaluation converts the raw values at the ends of blocks of 256 and takes every pixel's
// temperature on the straight line between them. The stated tolerance of the temperature
// average and deviation is the largest distance between that line and the converter's own
// temperature over the walked span (about 0.1 K with the default calibration's 23 counts per
// kelvin, far less where the curve is flatter): no pixel's temperature is off by more, so
// neither is their mean nor, about it, their spread.
double chordTolerance(MeasuredImage& image, std::uint32_t first, std::uint32_t last) {
    // The walk covers the span in the same blocks as the evaluation. With first 1000 and last 1299
    // it takes s0 = 1000 with len 256 and s0 = 1256 with len 44. The counters are 32 bits wide, so
    // a span that ends at 65535 still ends the loop instead of wrapping.
    double worst = 0.0;
    for (std::uint32_t s0 = first; s0 <= last; s0 += 256) {
        const std::uint32_t len = std::min<std::uint32_t>(256, last + 1 - s0);
        const double t0 = image.kelvinOf(static_cast<std::uint16_t>(s0));
        // The end point is one past the block's last value and can be 65536. It therefore goes to
        // the converter as a long; the cast to 16 bits used for kelvinOf would turn it into 0.
        const double t1 = image.conv()->ImgToDblTemp(static_cast<long>(s0 + len), nullptr);
        for (std::uint32_t j = 0; j < len; ++j) {
            const double line = t0 + (t1 - t0) * j / len;
            worst = std::max(worst, std::fabs(line - image.kelvinOf(static_cast<std::uint16_t>(s0 + j))));
        }
    }
    // The small addition leaves room for rounding. For a single raw value the line meets the curve
    // exactly, worst stays 0, and without the addition the comparison would allow no difference at
    // all.
    return worst + 1e-9;
}

// A pixel in frame coordinates with its raw value. Raw 0 stands for a pixel without a value, which
// the oracle leaves out of every statistic.
struct Pixel {
    int x;
    int y;
    std::uint16_t raw;
};

// What a plain loop finds over the pixels of a shape, given in walk order.
struct Expected {
    // Counts the pixels with a nonzero raw value, not the pixels of the shape. When it is 0 the
    // other fields keep their zeros and mean nothing.
    std::size_t n = 0;
    Pixel min{0, 0, 0};
    Pixel max{0, 0, 0};
    double mean = 0.0;
    // Sample deviation with divisor n - 1, set to 0 for a single pixel.
    double sdev = 0.0;
    std::uint16_t median = 0;
    double meanKelvin = 0.0;
    double sdevKelvin = 0.0;
};

// Two passes: the first finds the extremes, the count and the sum, the second the squared
// distances from the finished mean. This avoids the subtraction of large sums that the tested code
// makes, so the two results come about independently. The pixels must arrive in the order the area
// walks them, or the positions of repeated extremes differ.
Expected oracle(const std::vector<Pixel>& walked, MeasuredImage& image) {
    Expected e;
    std::vector<std::uint16_t> values;
    long double sum = 0.0L;
    for (const Pixel& p : walked) {
        if (p.raw == 0) {
            continue;
        }
        // The first nonzero pixel becomes both extremes, because the starting minimum of 0 could
        // not be undercut. The strict comparisons then keep the earliest pixel among equal ones.
        if (values.empty() || p.raw < e.min.raw) {
            e.min = p;
        }
        if (values.empty() || p.raw > e.max.raw) {
            e.max = p;
        }
        // Appended after both tests, since each relies on values still being empty at the first
        // pixel.
        values.push_back(p.raw);
        sum += p.raw;
    }
    e.n = values.size();
    if (e.n == 0) {
        return e;
    }
    e.mean = static_cast<double>(sum / e.n);
    long double squares = 0.0L;
    double kelvinSum = 0.0;
    for (std::uint16_t v : values) {
        // The mean is taken in long double again instead of from e.mean, so that its rounding to
        // double does not enter the squares.
        squares += (v - sum / e.n) * (v - sum / e.n);
        kelvinSum += image.kelvinOf(v);
    }
    e.sdev = e.n > 1 ? static_cast<double>(std::sqrt(squares / (e.n - 1))) : 0.0;
    e.meanKelvin = kelvinSum / e.n;
    double kelvinSquares = 0.0;
    for (std::uint16_t v : values) {
        kelvinSquares += (image.kelvinOf(v) - e.meanKelvin) * (image.kelvinOf(v) - e.meanKelvin);
    }
    e.sdevKelvin = e.n > 1 ? std::sqrt(kelvinSquares / (e.n - 1)) : 0.0;
    std::sort(values.begin(), values.end());
    // For 100 and 200 the index is 2 / 2 = 1, which gives 200; for three values it is 1, the
    // middle one.
    e.median = values[e.n / 2];  // the upper median
    return e;
}

// Expects that the area has already been evaluated on this image. The states returned by GetResult
// are not looked at, so the check also serves shapes cut by the valid area. A failed ASSERT leaves
// this function but not the test that called it.
void expectMatches(CMArea& area, const Expected& e, MeasuredImage& image) {
    ASSERT_GT(e.n, 0u);
    EXPECT_TRUE(area.HasData());
    EXPECT_EQ(area.GetPixelCount(), static_cast<std::int64_t>(e.n));
    double value = 0.0;
    // Starting at -1, outside any frame, makes the first position check fail if nothing is
    // written.
    int x = -1;
    int y = -1;
    EXPECT_EQ(area.GetMinRaw(), e.min.raw);
    EXPECT_EQ(area.GetMaxRaw(), e.max.raw);
    EXPECT_EQ(area.GetMxMnPos(MFR_MINPOS, x, y), 1u);
    EXPECT_EQ(x, e.min.x);
    EXPECT_EQ(y, e.min.y);
    EXPECT_EQ(area.GetMxMnPos(MFR_MAXPOS, x, y), 1u);
    EXPECT_EQ(x, e.max.x);
    EXPECT_EQ(y, e.max.y);
    area.GetResult(MFR_AVG, value, false);
    // Equality is possible because the raw sum is a whole number that a double holds exactly: even
    // 76,800 pixels of 65535 give about 5.0e9, far below 2^53.
    EXPECT_EQ(value, e.mean);
    area.GetResult(MFR_SDEV, value, false);
    // From the double sums, whose difference loses some digits to cancellation.
    EXPECT_NEAR(value, e.sdev, 1e-9 * std::max(1.0, e.sdev));
    EXPECT_EQ(area.GetMedianRaw(), e.median);
    area.GetResult(MFR_MEDIAN, value, false);
    EXPECT_EQ(value, e.median);

    // From here the last argument is true and the same kinds are read as temperatures. Extremes
    // and median belong to one raw value each, so they must equal the converter's result without
    // tolerance.
    area.GetResult(MFR_MIN, value, true);
    EXPECT_EQ(value, image.kelvinOf(e.min.raw));
    area.GetResult(MFR_MAX, value, true);
    EXPECT_EQ(value, image.kelvinOf(e.max.raw));
    area.GetResult(MFR_MEDIAN, value, true);
    EXPECT_EQ(value, image.kelvinOf(e.median));
    // The walk contributes no raw value outside minimum to maximum, so the tolerance needs to
    // cover just that span.
    const double tolerance = chordTolerance(image, e.min.raw, e.max.raw);
    area.GetResult(MFR_AVG, value, true);
    EXPECT_NEAR(value, e.meanKelvin, tolerance);
    area.GetResult(MFR_SDEV, value, true);
    EXPECT_NEAR(value, e.sdevKelvin, tolerance);
}

// Lists the box row by row from left to right, with the right and bottom edges included. Zeros are
// passed on as well; the oracle drops them.
std::vector<Pixel> boxPixels(MeasuredImage& image, const VREX::CVrexRect& r) {
    std::vector<Pixel> pixels;
    for (int y = r.top; y <= r.bottom; ++y) {
        for (int x = r.left; x <= r.right; ++x) {
            pixels.push_back({x, y, image.at(x, y)});
        }
    }
    return pixels;
}

// --- The test's own midpoint rasteriser -----------------------------------------------------

struct Span {
    // One horizontal run of pixels in a row, with both ends included, so its length is to - from +
    // 1. The comparison operator lets whole walks be compared as vectors, order included.
    int row;
    int from;
    int to;
    bool operator==(const Span& o) const { return row == o.row && from == o.from && to == o.to; }
};

// The spans of a circle in walk order: the upper half from the top row down, each row's
// mirror below the centre before it, then the centre row. Unclipped.
std::vector<Span> midpointCircle(int cx, int cy, int r) {
    std::vector<Span> spans;
    // A radius below 1 covers no pixel, not even the centre.
    if (r < 1) {
        return spans;
    }
    long col = cx;  // right end of the current half-width
    // Holds x * x + y * y - r * r for the current edge point relative to the centre. It is 0 at
    // the start, the topmost point (cx, cy - r).
    long err = 0;
    // The loop header has no step because a move sideways stays in the same row; the row advances
    // at the end of the body.
    for (long row = cy - r; row < cy;) {
        // The three candidates are the error after one step right, one step down, or both. They
        // follow from (x + 1) * (x + 1) = x * x + 2x + 1 and the same for y, where row - cy is
        // negative in the upper half.
        const long sideways = err + 2 * (col - cx) + 1;
        const long downwards = err + 2 * (row - cy) + 1;
        const long diagonal = sideways + downwards - err;
        // The step with the smallest absolute error wins. Down wins a tie with sideways, and the
        // diagonal wins a tie with either. For radius 1 the first errors are 1, -1 and 0, so the
        // diagonal is taken. Changing a tie rule changes which pixels belong to the circle.
        const bool down = std::labs(downwards) <= std::labs(sideways) && std::labs(downwards) < std::labs(diagonal);
        const bool side = !down && std::labs(sideways) < std::labs(downwards) && std::labs(sideways) < std::labs(diagonal);
        if (side) {
            err = sideways;
            ++col;
            continue;
        }
        // The row is written out when the edge leaves it, so col has reached its widest point
        // there.
        err = down ? downwards : diagonal;
        // Mirrors the right end about the centre column: with cx = 10 and col = 12 the span starts
        // at 8.
        const int from = static_cast<int>(2 * cx - col);
        // The mirrored lower row comes before the upper one. This order decides which of several
        // equal extremes counts as the first, so it has to agree with the walk under test.
        spans.push_back({static_cast<int>(2 * cy - row), from, static_cast<int>(col)});
        spans.push_back({static_cast<int>(row), from, static_cast<int>(col)});
        // A diagonal step widens the half-width only after the spans are stored; the new column
        // belongs to the next row.
        if (!down) {
            ++col;
        }
        ++row;
    }
    // The centre row is its own mirror image, so it is added once, after the loop.
    spans.push_back({cy, static_cast<int>(2 * cx - col), static_cast<int>(col)});
    return spans;
}

// Cuts spans to an inclusive rectangle and keeps their order. With columns 50 to 90, a span 45 ..
// 75 becomes 50 .. 75.
std::vector<Span> clipped(const std::vector<Span>& spans, const VREX::CVrexRect& clip) {
    std::vector<Span> out;
    for (Span s : spans) {
        if (s.row < clip.top || s.row > clip.bottom) {
            continue;
        }
        s.from = std::max(s.from, clip.left);
        s.to = std::min(s.to, clip.right);
        // A span wholly left or right of the rectangle ends up with from greater than to and is
        // dropped, so no empty span reaches the comparison.
        if (s.from <= s.to) {
            out.push_back(s);
        }
    }
    return out;
}

// Reads each column of each span directly from the image, so the spans have to be clipped to the
// frame beforehand.
std::vector<Pixel> spanPixels(MeasuredImage& image, const std::vector<Span>& spans) {
    std::vector<Pixel> pixels;
    for (const Span& s : spans) {
        for (int x = s.from; x <= s.to; ++x) {
            pixels.push_back({x, s.row, image.at(x, s.row)});
        }
    }
    return pixels;
}

// Fetches the box with this id from the image's measure data, places and activates it. The last
// two numbers are width and height, not the right and bottom edge. The box remains with the image,
// and a second call with the same id moves the same box.
CMBox& placedBox(MeasuredImage& image, unsigned int id, int x, int y, int w, int h) {
    bool active = false;
    CMBox* box = image.data->GetMBox(id, active);
    EXPECT_NE(box, nullptr);
    const unsigned int status = box->SetPos(x, y, w, h);
    // Placing a box where it already stands is reported as ERR_NO_CHANGE. That happens when a test
    // evaluates one rectangle several times, so it counts as success.
    EXPECT_TRUE(status == ERR_OK || status == ERR_NO_CHANGE) << std::hex << status;
    box->SetActive(true);
    return *box;
}

// The counterpart of placedBox for a circle, given by centre and radius.
CMCircle& placedCircle(MeasuredImage& image, unsigned int id, int x, int y, int r) {
    bool active = false;
    CMCircle* circle = image.data->GetMCircle(id, active);
    EXPECT_NE(circle, nullptr);
    const unsigned int status = circle->SetPos(x, y, r);
    EXPECT_TRUE(status == ERR_OK || status == ERR_NO_CHANGE) << std::hex << status;
    circle->SetActive(true);
    return *circle;
}

// --- Boxes ------------------------------------------------------------------------------

struct Scene {
    // The name goes into the failure trace; make fills an image that has already been given its
    // size.
    const char* name;
    std::function<void(MeasuredImage&)> make;
};

// Each random recipe here builds its own generator from a fixed seed when it runs, so a scene does
// not depend on which scenes ran before it.
std::vector<Scene> scenes() {
    return {
        {"ramp", [](MeasuredImage& image) { image.scene(1, 0); }},
        {"noise", [](MeasuredImage& image) { image.scene(2, 400); }},
        {"wide values",
         [](MeasuredImage& image) {
             std::mt19937 random(3);
             // Starts at 1 so that no pixel is left out as a zero, and reaches the top of the raw
             // scale, which spreads the values over many blocks of 256.
             std::uniform_int_distribution<int> any(1, 65535);
             image.fill([&](int, int) { return static_cast<std::uint16_t>(any(random)); });
         }},
        {"raw zeros",
         [](MeasuredImage& image) {
             image.scene(4, 50);
             std::mt19937 random(5);
             std::bernoulli_distribution hole(0.2);
             // Each pixel keeps the scene's value or becomes 0 with a chance of one in five, so
             // the walks have to skip zeros in the middle of rows.
             image.fill([&](int x, int y) { return hole(random) ? std::uint16_t{0} : image.at(x, y); });
         }},
        {"few levels",
         [](MeasuredImage& image) {
             std::mt19937 random(6);
             std::uniform_int_distribution<int> level(0, 3);
             const std::uint16_t base = image.countOf(25.0);
             // Four values 100 counts apart fill the whole frame. Nearly every extreme is
             // repeated, which puts the rule of the first position to the test.
             image.fill([&](int, int) { return static_cast<std::uint16_t>(base + 100 * level(random)); });
         }},
    };
}

TEST(AreaStatistics, BoxesMatchAPlainLoopOnSeededScenes) {
    // Edges are left, top, right, bottom, all included: the whole frame, a part inside it, the
    // lower right corner and a single pixel.
    const VREX::CVrexRect rects[] = {
        [] { VREX::CVrexRect r; r.Set(0, 0, 319, 239); return r; }(),
        [] { VREX::CVrexRect r; r.Set(17, 9, 229, 168); return r; }(),
        [] { VREX::CVrexRect r; r.Set(300, 200, 319, 239); return r; }(),
        [] { VREX::CVrexRect r; r.Set(5, 5, 5, 5); return r; }(),
    };
    for (const Scene& scene : scenes()) {
        // One image serves all rectangles and masks of a scene, and so does box 1. Each run must
        // therefore replace the results of the run before it.
        MeasuredImage image(320, 240);
        scene.make(image);
        for (const VREX::CVrexRect& r : rects) {
            // With every result (the walk that also sums power) and with the statistics alone
            // (the walk by whole rows).
            for (const std::uint16_t mask : {std::uint16_t{0xFFFF}, std::uint16_t{0x01FC}}) {
                SCOPED_TRACE(std::string(scene.name) + " box at " + std::to_string(r.left) + "," +
                             std::to_string(r.top) + " mask " + std::to_string(mask));
                CMBox& box = placedBox(image, 1, r.left, r.top, r.Width(), r.Height());
                box.SetCalcMask(mask);
                image.run(box);
                const Expected e = oracle(boxPixels(image, r), image);
                // The single-pixel box can fall on a zero in the scene with holes. Then the area
                // has to report no data and there is nothing to compare.
                if (e.n == 0) {
                    EXPECT_FALSE(box.HasData());
                    continue;
                }
                expectMatches(box, e, image);
            }
        }
    }
}

// The walks find the first pixel of an extreme by testing spans of 32 values whole: a value
// on either side of a span edge, in the partial span at the end, repeated in a later span,
// or absent.
TEST(AreaStatistics, FirstIndexOfFindsTheFirstEqualValueAcrossSpanEdges) {
    struct Case {
        const char* name;
        std::size_t n;
        std::vector<std::size_t> at;  // where the target stands
        std::size_t expected;
    };
    // With spans of 32, a length of 70 makes two whole spans and a rest of 6, indices 64 to 69.
    // The edge lies between 31 and 32. An absent value is reported as the length itself.
    const Case cases[] = {
        {"empty", 0, {}, 0},
        {"absent", 70, {}, 70},
        {"first value", 70, {0, 40}, 0},
        {"last of the first span", 70, {31, 32}, 31},
        {"first of the second span", 70, {32, 33}, 32},
        {"only in the partial end", 70, {69}, 69},
        {"a short run without a whole span", 20, {19}, 19},
        {"two whole spans, the second holds it", 64, {63}, 63},
    };
    constexpr std::uint16_t kTarget = 4242;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra element holds the target just past the searched length, so a search that reads
        // too far returns a wrong index in a case such as "absent", if it counts that element.
        std::vector<std::uint16_t> values(c.n + 1, 4241);
        values[c.n] = kTarget;  // beyond n: never found
        for (std::size_t i : c.at) {
            values[i] = kTarget;
        }
        EXPECT_EQ(measure_detail::FirstIndexOf(values.data(), c.n, kTarget), c.expected);
    }
}

TEST(AreaStatistics, BoxesAgreeWithOpenCV) {
    MeasuredImage image(640, 480);
    image.scene(7, 300);
    VREX::CVrexRect r;
    r.Set(213, 160, 425, 319);
    CMBox& box = placedBox(image, 2, r.left, r.top, r.Width(), r.Height());
    image.run(box);

    // The matrix uses the image's pixels without copying them, so the image must outlive it and
    // its rows must follow each other without gaps.
    const cv::Mat plane(image.height, image.width, CV_16UC1, image.pixels.data());
    // The region is 213 by 160 pixels. OpenCV counts zeros as ordinary values while an area skips
    // them, so the comparison holds for a scene without zeros.
    const cv::Mat roi = plane(cv::Rect(r.left, r.top, r.Width(), r.Height()));
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(roi, mean, deviation);
    double low = 0.0;
    double high = 0.0;
    cv::Point lowAt;
    cv::Point highAt;
    cv::minMaxLoc(roi, &low, &high, &lowAt, &highAt);
    const double n = static_cast<double>(roi.total());
    double value = 0.0;
    int x = 0;
    int y = 0;
    EXPECT_EQ(box.GetMinRaw(), low);
    EXPECT_EQ(box.GetMaxRaw(), high);
    box.GetMxMnPos(MFR_MINPOS, x, y);
    // OpenCV gives positions relative to the region, the box gives them in the frame, hence the
    // subtraction of the corner.
    EXPECT_EQ(cv::Point(x - r.left, y - r.top), lowAt);
    box.GetMxMnPos(MFR_MAXPOS, x, y);
    EXPECT_EQ(cv::Point(x - r.left, y - r.top), highAt);
    box.GetResult(MFR_AVG, value, false);
    EXPECT_NEAR(value, mean[0], 1e-9);
    box.GetResult(MFR_SDEV, value, false);
    EXPECT_NEAR(value, deviation[0] * std::sqrt(n / (n - 1)), 1e-6);  // OpenCV divides by n
}

TEST(AreaStatistics, AUniformRegionOfMoreThan65535PixelsCountsEveryPixel) {
    MeasuredImage image(320, 240);
    const std::uint16_t v = image.countOf(30.0);
    // One value everywhere puts all pixels of a box into a single count, the case in which a
    // 16-bit counter would wrap: 72,000 would become 6,464.
    image.fill([&](int, int) { return v; });
    bool active = false;
    CMIsotherm* iso = image.data->GetMIsotherm(1, active);
    ASSERT_NE(iso, nullptr);
    iso->SetActive(true);
    // Both limits lie below v, so every pixel lies above the isotherm's limits and the coverage is
    // 100 percent.
    ASSERT_TRUE(iso->SetIsotherm(MF_ISO_ABOVE, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr, v - 10, v - 20, false));
    iso->PreCalc(image.basic, image.conv(), image.pixels.data(), image.functions());

    CMBox& box = placedBox(image, 1, 10, 0, 300, 240);  // 72,000 pixels of one value
    image.run(box);
    EXPECT_EQ(box.GetPixelCount(), 72000);
    EXPECT_EQ(box.GetMedianRaw(), v);
    double value = 0.0;
    EXPECT_EQ(box.GetResult(MFR_ISO, value, false), MFR_STATE_ABOVE);  // a saturated value
    EXPECT_EQ(value, 100.0);
    CMBox& small = placedBox(image, 2, 0, 0, 200, 200);  // 40,000 pixels: no value saturates
    image.run(small);
    EXPECT_EQ(small.GetResult(MFR_ISO, value, false), MFR_STATE_VALID);
    image.run(box);
    EXPECT_EQ(box.GetResult(MFR_SDEV, value, false), MFR_STATE_VALID);
    // With equal values the sum of squares and the squared sum divided by n must cancel to exactly
    // 0, without a small negative rest under the root.
    EXPECT_EQ(value, 0.0);
    double sum = 0.0;
    double squares = 0.0;
    box.GetRawSums(sum, squares);
    // Both sums are whole numbers that a double holds exactly. Even with v = 65535 the squares add
    // up to about 3.1e14, below 2^53.
    EXPECT_EQ(sum, 72000.0 * v);
    EXPECT_EQ(squares, 72000.0 * v * v);
    int x = 0;
    int y = 0;
    box.GetMxMnPos(MFR_MAXPOS, x, y);  // the first pixel in walk order holds both extremes
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 0);
    box.GetMxMnPos(MFR_MINPOS, x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 0);
}

TEST(AreaStatistics, ExtremesAtTheEndsOfTheRawScaleGetTheirPositions) {
    // Raw 1 everywhere, and 65535 everywhere: the first pixel of the walk holds both extremes.
    for (const std::uint16_t v : {std::uint16_t{1}, std::uint16_t{65535}}) {
        SCOPED_TRACE(v);
        MeasuredImage image(16, 16);
        // Columns 0 to 2 are zeros and the box starts at column 2, so the first pixel that counts
        // is (3, 4) and not the box's corner. A search that starts its minimum at 65535 and
        // accepts smaller values alone would find no position in the second round.
        image.fill([&](int x, int) { return x < 3 ? std::uint16_t{0} : v; });
        CMBox& box = placedBox(image, 1, 2, 4, 6, 6);
        image.run(box);
        int x = 0;
        int y = 0;
        ASSERT_EQ(box.GetMxMnPos(MFR_MAXPOS, x, y), 1u);
        EXPECT_EQ(x, 3);
        EXPECT_EQ(y, 4);
        ASSERT_EQ(box.GetMxMnPos(MFR_MINPOS, x, y), 1u);
        EXPECT_EQ(x, 3);
        EXPECT_EQ(y, 4);
    }
}

// --- Circles ----------------------------------------------------------------------------

TEST(AreaStatistics, CirclesMatchAPlainLoopOverTheTestsRasteriser) {
    struct Case {
        int cx;
        int cy;
        int r;
    };
    // The valid area spans columns 10 to 309 and rows 5 to 234. The third circle just touches its
    // top row, 30 - 25 = 5. The last one reaches column 319 and row 239 and is cut on the right
    // and below.
    const Case cases[] = {{160, 120, 40}, {100, 100, 7}, {40, 30, 25}, {300, 220, 19}};
    for (const Scene& scene : scenes()) {
        MeasuredImage image(320, 240);
        scene.make(image);
        image.setValidArea(10, 5, 309, 234);
        VREX::CVrexRect valid;
        valid.Set(10, 5, 309, 234);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(scene.name) + " circle r " + std::to_string(c.r));
            CMCircle& circle = placedCircle(image, 1, c.cx, c.cy, c.r);
            image.run(circle);
            // The oracle clips its own circle to the same rectangle as the image's valid area; the
            // two must be changed together.
            const Expected e = oracle(spanPixels(image, clipped(midpointCircle(c.cx, c.cy, c.r), valid)), image);
            if (e.n == 0) {
                EXPECT_FALSE(circle.HasData());
                continue;
            }
            expectMatches(circle, e, image);
        }
    }
}

TEST(AreaStatistics, CirclePixelSetsEqualTheTestsRasteriserForRadiiUpTo40) {
    MeasuredImage image(128, 128);
    // Values run from 1 to 128 * 128 = 16384. None is 0, so no pixel is skipped, and since all
    // differ, a wrong pixel shows up in the sums even when the count is right.
    image.fill([&](int x, int y) { return static_cast<std::uint16_t>(y * 128 + x + 1); });  // all different
    VREX::CVrexRect whole;
    whole.Set(0, 0, 127, 127);
    VREX::CVrexRect cut;
    // Around the centre (60, 60) this leaves 10 columns to the left, 30 to the right, 13 rows
    // above and 11 below, so the sides start to cut at different radii.
    cut.Set(50, 47, 90, 71);
    for (const VREX::CVrexRect& clip : {whole, cut}) {
        image.setValidArea(clip.left, clip.top, clip.right, clip.bottom);
        for (int r = 0; r <= 40; ++r) {
            SCOPED_TRACE("radius " + std::to_string(r) + (clip == whole ? "" : " clipped"));
            const std::vector<Span> expected = clipped(midpointCircle(60, 60, r), clip);
            std::vector<Span> walked;
            CMCircle::WalkSpans(60, 60, r, clip, [&](int row, int x0, int x1) { walked.push_back({row, x0, x1}); });
            // Compares the order of the spans as well as their extent.
            EXPECT_EQ(walked, expected);

            // The calculation walks exactly those pixels: same count, sum and sum of squares.
            CMCircle& circle = placedCircle(image, 2, 60, 60, r);
            image.run(circle);
            double n = 0.0;
            double sum = 0.0;
            double squares = 0.0;
            for (const Pixel& p : spanPixels(image, expected)) {
                n += 1.0;
                sum += p.raw;
                // The cast comes before the product because two 16-bit values are multiplied as
                // int, which overflows above 46340 squared.
                squares += static_cast<double>(p.raw) * p.raw;
            }
            if (n == 0.0) {
                EXPECT_FALSE(circle.HasData());
                continue;
            }
            double gotSum = 0.0;
            double gotSquares = 0.0;
            circle.GetRawSums(gotSum, gotSquares);
            EXPECT_EQ(circle.GetPixelCount(), static_cast<std::int64_t>(n));
            EXPECT_EQ(gotSum, sum);
            EXPECT_EQ(gotSquares, squares);
        }
    }
}

TEST(AreaStatistics, CirclesOfSmallRadiiCoverTheKnownPixelCounts) {
    // Radius 2 has rows of 3, 5, 5, 5 and 3 pixels, together 21. These fixed counts also check the
    // test's own rasteriser, so a mistake shared by both sides would not go unnoticed for these
    // radii.
    const struct {
        int r;
        std::size_t count;
    } cases[] = {{0, 0}, {1, 5}, {2, 21}, {3, 37}, {5, 97}};
    VREX::CVrexRect all;
    all.Set(0, 0, 1000, 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r);
        std::size_t count = 0;
        CMCircle::WalkSpans(10, 10, c.r, all, [&](int, int x0, int x1) { count += static_cast<std::size_t>(x1 - x0 + 1); });
        EXPECT_EQ(count, c.count);
        std::size_t oracleCount = 0;
        for (const Span& s : midpointCircle(10, 10, c.r)) {
            oracleCount += static_cast<std::size_t>(s.to - s.from + 1);
        }
        EXPECT_EQ(oracleCount, c.count);
    }
    // Radius 1 at (10, 10): (10, 9), 9 .. 11 of row 10, (10, 11).
    std::vector<Span> walked;
    CMCircle::WalkSpans(10, 10, 1, all, [&](int row, int x0, int x1) { walked.push_back({row, x0, x1}); });
    // The row below the centre comes first, then the row above, then the centre row.
    EXPECT_EQ(walked, (std::vector<Span>{{11, 10, 10}, {9, 10, 10}, {10, 9, 11}}));
}

// --- States, overrides, the reference delta --------------------------------------------------

TEST(AreaStatistics, CombinedStatesOfAverageAndDeviation) {
    struct Case {
        MFR_RES_STATE_T min;
        MFR_RES_STATE_T max;
        MFR_RES_STATE_T combined;
    };
    // The order of the two states matters: BELOW with ABOVE gives UNCERTAIN, while ABOVE with
    // BELOW, a minimum above the scale and a maximum below it, gives UNDEF. UNCERTAIN gives way to
    // a clipped state on the other side.
    const Case cases[] = {
        {MFR_STATE_VALID, MFR_STATE_ABOVE, MFR_STATE_ABOVE},     {MFR_STATE_BELOW, MFR_STATE_VALID, MFR_STATE_BELOW},
        {MFR_STATE_BELOW, MFR_STATE_ABOVE, MFR_STATE_UNCERTAIN}, {MFR_STATE_UNCERTAIN, MFR_STATE_ABOVE, MFR_STATE_ABOVE},
        {MFR_STATE_BELOW, MFR_STATE_UNCERTAIN, MFR_STATE_BELOW}, {MFR_STATE_ABOVE, MFR_STATE_ABOVE, MFR_STATE_ABOVE},
        {MFR_STATE_ABOVE, MFR_STATE_BELOW, MFR_STATE_UNDEF},     {MFR_STATE_OUTSIDE, MFR_STATE_APPROX, MFR_STATE_UNDEF},
    };
    static_assert(std::is_same_v<decltype(&CMArea::DoCombineMinMaxResstates),
                                 MFR_RES_STATE_T (CMArea::*)(MFR_RES_STATE_T, MFR_RES_STATE_T)>,
                  "an area's member");
    // Built without image or calibration, which is enough here because the box is asked for
    // nothing but the combination of two states.
    CMBox box(nullptr, nullptr, mtest::kMain, nullptr, 1, 0, 0, 4, 4, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + "/" + std::to_string(c.max));
        EXPECT_EQ(box.DoCombineMinMaxResstates(c.min, c.max), c.combined);
    }

    // Through a walk: clipped above and below, only above, only below.
    struct Walked {
        std::uint16_t low;
        std::uint16_t high;
        MFR_RES_STATE_T average;
        MFR_RES_STATE_T deviation;
    };
    MeasuredImage image(8, 1);
    const std::uint16_t inside = image.countOf(25.0);
    // In the last case average and deviation differ. With the low values cut off, the true average
    // lies lower, but the true spread is larger, so the deviation reads ABOVE.
    const Walked walks[] = {{1, 65535, MFR_STATE_UNCERTAIN, MFR_STATE_UNCERTAIN},
                            {inside, 65535, MFR_STATE_ABOVE, MFR_STATE_ABOVE},
                            {1, inside, MFR_STATE_BELOW, MFR_STATE_ABOVE}};
    for (const Walked& w : walks) {
        SCOPED_TRACE(std::to_string(w.low) + ".." + std::to_string(w.high));
        image.fill([&](int x, int) { return x < 4 ? w.low : w.high; });
        CMBox& box = placedBox(image, 1, 0, 0, 8, 1);
        image.run(box);
        double value = 0.0;
        EXPECT_EQ(box.GetResult(MFR_AVG, value, true), w.average);
        EXPECT_EQ(box.GetResult(MFR_SDEV, value, true), w.deviation);
    }
}

TEST(AreaStatistics, OverrideInsideRuleAndReferenceDelta) {
    MeasuredImage image(32, 32);
    image.scene(8, 20);
    // The pixel lies in the first box, columns and rows 0 to 7, and outside the second, 10 to 17.
    image.at(3, 3) = 65535;  // a maximum clipped above
    CMBox& clippedBox = placedBox(image, 1, 0, 0, 8, 8);
    CMBox& validBox = placedBox(image, 2, 10, 10, 8, 8);
    image.run(clippedBox);
    image.run(validBox);
    double value = 0.0;
    struct Case {
        MFR_RES_STATE_T override;
        CMBox* box;
        MFR_RES_STATE_T expected;
    };
    // APPROX replaces any state listed here. UNCERTAIN replaces a valid state but leaves the
    // clipped maximum at ABOVE. UNDEF leaves the box's own state in place.
    const Case cases[] = {{MFR_STATE_APPROX, &validBox, MFR_STATE_APPROX},
                          {MFR_STATE_APPROX, &clippedBox, MFR_STATE_APPROX},
                          {MFR_STATE_UNCERTAIN, &clippedBox, MFR_STATE_ABOVE},
                          {MFR_STATE_UNCERTAIN, &validBox, MFR_STATE_UNCERTAIN},
                          {MFR_STATE_UNDEF, &clippedBox, MFR_STATE_ABOVE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.override);
        // The boxes are not evaluated again between the cases: the override takes effect when a
        // result is read.
        image.data->SetMFROverride(c.override);
        EXPECT_EQ(c.box->GetResult(MFR_MAX, value, true), c.expected);
    }
    // Removed again, since it would otherwise colour the states read below.
    image.data->SetMFROverride(MFR_STATE_UNDEF);

    // A delta of 1.5 K from the reference function: 1.5 K more, state 7; the deviation stays.
    double plain = 0.0;
    double deviation = 0.0;
    // Read before the delta is set, as the values to compare with; the boxes are not run again in
    // between.
    validBox.GetResult(MFR_MAX, plain, true);
    validBox.GetResult(MFR_SDEV, deviation, true);
    image.data->SetReferenceFunc(MFUNC_REFTEMP, 1);
    image.data->SetReferenceTempDelta(CTemperature(1.5));
    EXPECT_EQ(validBox.GetResult(MFR_MAX, value, true), MFR_STATE_DELTA);
    EXPECT_EQ(value, plain + 1.5);
    EXPECT_EQ(validBox.GetResult(MFR_SDEV, value, true), MFR_STATE_VALID);
    // An offset common to all pixels cancels in the distances from the mean.
    EXPECT_EQ(value, deviation);
    CTemperature t(CTemperature::TEMP_UNIT_KELVIN, false);
    EXPECT_EQ(validBox.GetResult(MFR_MEDIAN, t), MFR_STATE_DELTA);

    // Partly outside the valid area: every kind reads 4.
    image.setValidArea(4, 4, 31, 31);
    image.run(clippedBox);
    // The delta is still set, yet OUTSIDE takes precedence over DELTA.
    EXPECT_EQ(clippedBox.GetResult(MFR_MAX, value, true), MFR_STATE_OUTSIDE);
    EXPECT_EQ(clippedBox.GetResult(MFR_AVG, value, false), MFR_STATE_OUTSIDE);
    // Of columns and rows 0 to 7, the valid area leaves 4 to 7, which is 4 * 4 pixels.
    EXPECT_EQ(clippedBox.GetPixelCount(), 16);  // only the clipped part is walked
}

TEST(AreaStatistics, OnePixelAndEmptyWalks) {
    MeasuredImage image(8, 8);
    const std::uint16_t v = image.countOf(31.0);
    image.at(2, 3) = v;
    CMBox& one = placedBox(image, 1, 2, 3, 1, 1);
    image.run(one);
    double value = 0.0;
    EXPECT_EQ(one.GetPixelCount(), 1);
    EXPECT_EQ(one.GetResult(MFR_AVG, value, true), MFR_STATE_VALID);
    EXPECT_EQ(value, image.kelvinOf(v));
    // A sample deviation divides by n - 1, which is 0 for one pixel. The result is then 0 with an
    // undefined state, while the average stays valid.
    EXPECT_EQ(one.GetResult(MFR_SDEV, value, true), MFR_STATE_UNDEF);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(one.GetMedianRaw(), v);

    // Two pixels 100 and 200: the upper median.
    image.at(3, 3) = 200;
    image.at(2, 3) = 100;
    CMBox& two = placedBox(image, 2, 2, 3, 2, 1);
    image.run(two);
    EXPECT_EQ(two.GetMedianRaw(), 200);

    // Only zeros: no data, states 0, temperatures 0 K.
    CMBox& zeros = placedBox(image, 3, 5, 5, 3, 3);
    image.run(zeros);
    EXPECT_FALSE(zeros.HasData());
    EXPECT_EQ(zeros.GetResult(MFR_MAX, value, true), MFR_STATE_UNDEF);
    EXPECT_EQ(value, 0.0);
}

TEST(AreaStatistics, IsothermCoverageCountsFromOneBelowTheLowerLimit) {
    MeasuredImage image(100, 1);
    // With exactly 100 pixels, each with its own value, the percentage equals the number of
    // covered pixels.
    image.fill([](int x, int) { return static_cast<std::uint16_t>(900 + x); });  // 900 .. 999, 1 % each
    bool active = false;
    CMIsotherm* iso = image.data->GetMIsotherm(1, active);
    iso->SetActive(true);
    CMBox& box = placedBox(image, 1, 0, 0, 100, 1);
    double value = 0.0;
    // Narrow and wide intervals (the evaluation sums the one directly, the other as the rest
    // of the range), and intervals at both ends of the range.
    struct Case {
        int upper;
        int lower;
        int covered;  // pixels of raw lower - 1 .. upper - 1
    };
    // 960 and 931 cover raw 930 .. 959, which is 30 pixels. 999 and 900 would cover 899 .. 998,
    // but the smallest value is 900, so 99 remain and the pixel of 999 stays out.
    const Case cases[] = {{960, 931, 30}, {990, 911, 80}, {999, 900, 99}, {905, 901, 5}, {999, 995, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lower << " .. " << c.upper);
        iso->SetIsotherm(MF_ISO_INTERVAL, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr, c.upper, c.lower, false);
        // Repeated after each change of the limits and before the box runs, so that the coverage
        // is taken with the new limits.
        iso->PreCalc(image.basic, image.conv(), nullptr, image.functions());
        image.run(box);
        EXPECT_EQ(box.GetResult(MFR_ISO, value, false), MFR_STATE_VALID);
        EXPECT_EQ(value, c.covered);
    }
    iso->SetActive(false);
    image.run(box);
    EXPECT_EQ(box.GetResult(MFR_ISO, value, false), MFR_STATE_UNDEF);
    EXPECT_EQ(value, 100);  // every pixel below the top of the raw scale
}

TEST(AreaStatistics, LocalObjectParametersApplyToTheTemperaturesOnly) {
    MeasuredImage image(16, 16);
    image.scene(9, 30);
    CMBox& box = placedBox(image, 1, 0, 0, 16, 16);
    // The mask selects which local parameters replace the image's own; the other object parameters
    // stay as they are.
    box.SetLocalParamMask(CMeasureFunc::kLocalEmissivity);
    box.SetLocalEmissivity(0.5f);
    OBJECT_PAR_T before{};
    ASSERT_TRUE(image.conv()->GetObjPar(before));
    image.run(box);
    OBJECT_PAR_T after{};
    image.conv()->GetObjPar(after);
    EXPECT_EQ(after.emissivity, before.emissivity);  // restored

    OBJECT_PAR_T local = before;
    local.emissivity = 0.5f;
    // An independent converter with the same adjustment and calibration but the changed
    // emissivity. The box's temperature must equal its result exactly.
    CMeasureConv reference(image.basic->GetAdjustParameters(), &local, image.basic->GetCalibParameters(), nullptr);
    double value = 0.0;
    box.GetResult(MFR_MAX, value, true);
    EXPECT_EQ(value, reference.ImgToDblTemp(box.GetMaxRaw(), nullptr));
    box.GetResult(MFR_MAX, value, false);
    // Emissivity enters the conversion, not the raw values, so the raw maximum is the same with or
    // without local parameters.
    EXPECT_EQ(value, box.GetMaxRaw());
}

TEST(AreaStatistics, JsonAggregatesAndFieldOfView) {
    // The temperature is handed over as a value.
    static_assert(std::is_same_v<decltype(static_cast<CText (*)(int, int, VREX::CResourceValue, const char*)>(
                                     &BuildJson)),
                                 CText (*)(int, int, VREX::CResourceValue, const char*)>);
    static_assert(std::is_same_v<decltype(static_cast<CText (*)(VREX::CResourceValue, const char*)>(&BuildJson)),
                                 CText (*)(VREX::CResourceValue, const char*)>);
    EXPECT_STREQ(BuildJson(12, 34, VREX::CResourceValue(301.25), "=").AsChar(),
                 "{\"x\":12, \"y\":34, \"T\":301.25, \"valid\":\"=\"}");
    // One third is written with eight significant digits, while 301.25 above appears without
    // trailing zeros.
    EXPECT_STREQ(BuildJson(VREX::CResourceValue(1.0 / 3.0), ">").AsChar(), "{\"T\":0.33333333, \"valid\":\">\"}");
    EXPECT_STREQ(BuildJson("U").AsChar(), "{\"valid\":\"U\"}");

    // The field of view is an operation of an area, not of its class.
    static_assert(std::is_same_v<decltype(&CMArea::GetFOVAndFOVPixels),
                                 void (CMArea::*)(const CBasicImageData*, float&, int&)>);
    MeasuredImage image(320, 240);
    CMBox& box = placedBox(image, 1, 10, 10, 20, 20);
    // A reference into the image's own calibration data, so the changes made in the loop are seen
    // by the next call without a new evaluation.
    CALIB_INFO_T& info = *image.basic->GetCalibInfo();
    info.lensHFoV = 24.0f;
    struct Case {
        int orientation;
        const char* camera;
        int pixels;  // -1: nothing written
    };
    // The frame is 320 by 240, so 240 is its height. For orientation 0 the camera name decides, in
    // upper or lower case; 1 gives the width and 2 the height. For 3 both outputs must keep what
    // the caller put in.
    const Case cases[] = {{0, "Kestro One", 240}, {0, "kestro", 240}, {0, "Other", 320},
                          {1, "Kestro", 320},     {2, "Other", 240},  {3, "Other", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.orientation) + c.camera);
        info.lensHFoVOrientation = static_cast<std::uint8_t>(c.orientation);
        // Cleared first because the copy below adds no terminator and the names differ in length:
        // "Other" copied over "kestro" would otherwise read "Othero".
        std::fill(std::begin(info.cameraName), std::end(info.cameraName), '\0');
        std::copy(c.camera, c.camera + std::strlen(c.camera), info.cameraName);
        float fov = -1.0f;
        int pixels = -1;
        box.GetFOVAndFOVPixels(image.basic, fov, pixels);
        EXPECT_EQ(pixels, c.pixels);
        EXPECT_EQ(fov, c.pixels < 0 ? -1.0f : 24.0f);
    }
}

}  // namespace

// Raw values spread over 300 values: the temperature sums come from two blocks of 256 and 44
// values and three conversions, each pixel's temperature on the line between its block's ends;
// average and deviation are formed from the plain double sums.
TEST(AreaStatistics, TemperatureSumsComeFromTheBlockEndsInDoublePrecision) {
    MeasuredImage image(300, 1);
    const std::uint16_t base = image.countOf(20.0);
    // Each raw value occurs exactly once, so the sums over a block need no weights and the number
    // of pixels equals its length.
    image.fill([&](int x, int) { return static_cast<std::uint16_t>(base + x); });
    CMBox& box = placedBox(image, 1, 0, 0, 300, 1);
    image.run(box);

    double sumT = 0.0;
    double sumT2 = 0.0;
    double t0 = image.kelvinOf(base);
    for (const unsigned int len : {256u, 44u}) {
        const std::uint16_t s0 = static_cast<std::uint16_t>(base + (len == 256u ? 0 : 256));
        // The ends are base + 256 and base + 300; the second lies one above the largest raw value
        // in the frame.
        const double t1 = image.kelvinOf(static_cast<std::uint16_t>(s0 + len));
        double m1 = 0.0;
        double m2 = 0.0;
        for (unsigned int j = 0; j < len; ++j) {
            // m1 and m2 are the sums of j and of j squared. For 256 values m1 is 32640, for 44
            // values it is 946.
            m1 += j;
            m2 += static_cast<double>(j) * j;
        }
        const double c = len;
        const double dt = t1 - t0;
        sumT += c * t0 + dt * m1 / len;
        // The square of t0 + dt * j / len, summed over the block: the square of t0, the square of
        // the slope part and twice their product.
        sumT2 += c * t0 * t0 + dt * dt * m2 / (static_cast<double>(len) * len) + 2.0 * t0 * dt * m1 / len;
        // The end of one block is the start of the next, which saves a conversion.
        t0 = t1;
    }
    const double n = 300.0;
    double value = 0.0;
    ASSERT_EQ(box.GetResult(MFR_AVG, value, true), MFR_STATE_VALID);
    // Compared without tolerance, so the order of the operations above matters: an algebraically
    // equal form may round differently.
    EXPECT_EQ(value, sumT / n);
    box.GetResult(MFR_SDEV, value, true);
    // The same holds here: the sum is multiplied by the mean, rather than squared and then
    // divided.
    EXPECT_EQ(value, std::sqrt((sumT2 - sumT * (sumT / n)) / (n - 1.0)));
}
