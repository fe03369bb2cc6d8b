// Lines and polylines: the Bresenham walk against an independent rule, the profiles, the
// statistics against a loop over the walked pixels, the length against the pinhole formula
// computed in python3, positions, geometry and the bounds of every array.
#include "legacy/measure/CMLine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMPolyLine.h"
#include "legacy/systemimage/CDistanceInfoData.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using mtest::MeasuredImage;
using Points = std::vector<std::pair<long long, long long>>;

// The pixels of a segment by the closed form of the rule: along the major axis step i takes
// the minor offset floor((2 i b + a - 1) / (2 a)) (a, b: major and minor extent), so that a
// tie rounds toward the start; y is the major axis only when |dx| < |dy|.
Points Independent(long long x1, long long y1, long long x2, long long y2) {
    const long long ax = std::llabs(x2 - x1);
    const long long ay = std::llabs(y2 - y1);
    const long long sx = x2 > x1 ? 1 : x2 < x1 ? -1 : 0;
    const long long sy = y2 > y1 ? 1 : y2 < y1 ? -1 : 0;
    const bool yMajor = ax < ay;
    const long long a = yMajor ? ay : ax;
    const long long b = yMajor ? ax : ay;
    Points points;
    for (long long i = 0; i <= a; ++i) {
        const long long minor = a == 0 ? 0 : (2 * i * b + a - 1) / (2 * a);
        points.emplace_back(yMajor ? x1 + sx * minor : x1 + sx * i, yMajor ? y1 + sy * i : y1 + sy * minor);
    }
    return points;
}

Points Walked(long long x1, long long y1, long long x2, long long y2) {
    Points points;
    CMLineBase::WalkSegment(x1, y1, x2, y2, [&](std::int64_t x, std::int64_t y) { points.emplace_back(x, y); });
    return points;
}

// A plane whose raw value names its pixel: the count of 20 degC plus x + 64 y (all inside the
// converter's range, so that no extreme is clipped).
void Numbered(MeasuredImage& image) {
    const std::uint16_t base = image.countOf(20.0);
    image.fill([base](int x, int y) { return static_cast<std::uint16_t>(base + x + 64 * y); });
}

CMLine& LineOf(MeasuredImage& image, unsigned int id = 1) {
    bool active = false;
    CMLine* line = image.data->GetMLine(id, active);
    EXPECT_NE(line, nullptr);
    line->SetActive(true);
    return *line;
}

CMPolyLine& PolyOf(MeasuredImage& image, unsigned int id = 1) {
    bool active = false;
    CMPolyLine* poly = image.data->GetMPolyLine(id, active);
    EXPECT_NE(poly, nullptr);
    poly->SetActive(true);
    return *poly;
}

TEST(LineWalk, EveryOctantMatchesTheClosedForm) {
    const struct {
        long long x1, y1, x2, y2;
    } cases[] = {
        {0, 0, 4, 2},    {4, 2, 0, 0},     {0, 0, 2, 7},   {5, 9, 1, 0},   {3, 3, 3, 3},    {0, 5, 9, 5},
        {9, 5, 0, 5},    {6, 1, 6, 8},     {6, 8, 6, 1},   {0, 0, 7, 7},   {7, 0, 0, 7},    {10, 2, 1, 6},
        {2, 9, 8, 1},    {0, 0, 13, 5},    {0, 0, 5, 13},  {13, 0, 0, 5},  {0, 13, 5, 0},   {-3, -7, 40, 11},
        {100, 3, 1, 50}, {0, 0, 640, 479}, {639, 0, 0, 1}, {1, 479, 0, 0}, {20, 20, 21, 22},
    };
    for (const auto& c : cases) {
        std::ostringstream name;
        name << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")";
        SCOPED_TRACE(name.str());
        const Points walked = Walked(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(walked, Independent(c.x1, c.y1, c.x2, c.y2));
        EXPECT_EQ(walked.size(), CMLineBase::SegmentSteps(c.x1, c.y1, c.x2, c.y2));
    }
    // The worked example: x-major, the error starting at 0.
    EXPECT_EQ(Walked(0, 0, 4, 2), (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}));
    // Differences beyond 16 bits do not wrap.
    EXPECT_EQ(Walked(0, 0, 70000, 1).size(), 70001u);
}

TEST(CMLine, ProfileHoldsTheWalkedPixelsAndAnEndMark) {
    MeasuredImage image(32, 24);
    Numbered(image);
    CMLine& line = LineOf(image);
    ASSERT_EQ(line.SetPos(0, 10, 9, 10, 0), ERR_OK);
    image.run(line);
    const std::vector<std::uint16_t>& signal = line.GetSignalArray();
    ASSERT_EQ(signal.size(), 33u);  // max(W, H) + 1
    for (int x = 0; x <= 9; ++x) {
        EXPECT_EQ(signal[x], image.at(x, 10)) << x;
    }
    EXPECT_EQ(signal[10], 0);
    EXPECT_EQ(line.GetWalkedCount(), 10u);

    // A steep, reversed line takes the pixels of the walk in walk order.
    ASSERT_EQ(line.SetPos(20, 23, 17, 2, 0), ERR_OK);
    image.run(line);
    const Points walked = Walked(20, 23, 17, 2);
    for (std::size_t i = 0; i < walked.size(); ++i) {
        EXPECT_EQ(line.GetSignalArray()[i], image.at(static_cast<int>(walked[i].first), static_cast<int>(walked[i].second)));
    }

    // A single point: one pixel, a cursor that can only be 0.
    ASSERT_EQ(line.SetPos(5, 5, 5, 5, 0), ERR_OK);
    EXPECT_EQ(line.SetPos(CMLine::kKeep, CMLine::kKeep, CMLine::kKeep, CMLine::kKeep, 1), ERR_OUT_OF_RANGE);
    image.run(line);
    EXPECT_EQ(line.GetWalkedCount(), 1u);
    double value = 0.0;
    EXPECT_EQ(line.GetResult(MFR_VALUE, value, false), MFR_STATE_VALID);
    EXPECT_EQ(value, image.at(5, 5));
}

TEST(CMLine, StatisticsMatchALoopOverTheWalkedPixels) {
    MeasuredImage image(64, 48);
    image.scene(7, 40);
    CMLine& line = LineOf(image);
    ASSERT_EQ(line.SetPos(3, 40, 60, 5, 20), ERR_OK);
    image.run(line);
    const Points walked = Walked(3, 40, 60, 5);
    std::uint16_t maxRaw = 0;
    std::uint16_t minRaw = 0xFFFF;
    std::size_t maxAt = 0;
    std::size_t minAt = 0;
    double sum = 0.0;
    std::vector<std::uint16_t> raws;
    for (std::size_t i = 0; i < walked.size(); ++i) {
        const std::uint16_t raw = image.at(static_cast<int>(walked[i].first), static_cast<int>(walked[i].second));
        raws.push_back(raw);
        if (raw > maxRaw) {
            maxRaw = raw;
            maxAt = i;
        }
        if (raw < minRaw) {
            minRaw = raw;
            minAt = i;
        }
        sum += raw;
    }
    // Temperatures as the evaluation defines them: converted at the ends of blocks of 256 raw
    // values counted from the minimum, linear in between.
    double kelvinSum = 0.0;
    for (std::uint16_t raw : raws) {
        const int s0 = minRaw + (raw - minRaw) / 256 * 256;
        const int len = std::min(256, maxRaw + 1 - s0);
        const double t0 = image.kelvinOf(static_cast<std::uint16_t>(s0));
        const double t1 = image.kelvinOf(static_cast<std::uint16_t>(s0 + len));
        kelvinSum += t0 + (t1 - t0) * (raw - s0) / len;
    }
    double value = 0.0;
    EXPECT_EQ(line.GetResult(MFR_MAX, value, false), MFR_STATE_VALID);
    EXPECT_EQ(value, maxRaw);
    line.GetResult(MFR_MIN, value, false);
    EXPECT_EQ(value, minRaw);
    EXPECT_EQ(line.GetMaxIndex(), maxAt);
    EXPECT_EQ(line.GetMinIndex(), minAt);
    int x = 0;
    int y = 0;
    EXPECT_EQ(line.GetMxMnPos(MFR_MAXPOS, x, y), 1u);
    EXPECT_EQ((std::pair<long long, long long>(x, y)), walked[maxAt]);
    line.GetResult(MFR_AVG, value, false);
    EXPECT_DOUBLE_EQ(value, sum / walked.size());
    line.GetResult(MFR_AVG, value, true);
    EXPECT_NEAR(value, kelvinSum / walked.size(), 1e-9);
    // The value under the cursor, and the temperature profile without clipping.
    EXPECT_EQ(line.GetResult(MFR_VALUE, value, true), MFR_STATE_VALID);
    const auto at20 = walked[20];
    EXPECT_DOUBLE_EQ(value, image.kelvinOf(image.at(static_cast<int>(at20.first), static_cast<int>(at20.second))));
    ASSERT_GE(line.GetTempArray().size(), walked.size());
    EXPECT_DOUBLE_EQ(line.GetTempArray()[20], image.conv()->ImgToDblTempNoClip(line.GetSignalArray()[20]));
}

TEST(CMLine, TiesKeepTheFirstPixelAndTheGridTakesOnlyItsCells) {
    MeasuredImage image(8, 8);
    image.fill([](int, int) { return std::uint16_t{3000}; });
    image.at(2, 0) = 5000;
    image.at(6, 0) = 5000;
    CMLine& line = LineOf(image);
    ASSERT_EQ(line.SetPos(0, 0, 7, 0, 0), ERR_OK);
    image.run(line);
    int x = 0;
    int y = 0;
    line.GetMxMnPos(MFR_MAXPOS, x, y);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(line.GetMaxIndex(), 2u);

    // A 2 x 2 grid whose right cells alone are marked: only x 4..7 are taken, indexed 0..3.
    const unsigned char mask[] = {0x0A};
    ASSERT_EQ(image.data->SetGridMask(mask, 1), ERR_OK);
    ASSERT_EQ(image.data->SetGridDim(2, 2), ERR_OK);
    ASSERT_TRUE(image.data->GridValid());
    line.SetUsesGrid(true);
    image.run(line);
    EXPECT_EQ(line.GetWalkedCount(), 4u);
    EXPECT_EQ(line.GetMaxIndex(), 2u);  // x = 6
    line.GetMxMnPos(MFR_MAXPOS, x, y);
    EXPECT_EQ(x, 6);
}

// A walk passes its pixels on in chunks; the first pixel in walk order must keep an extreme
// against equal values in later chunks, and a taken pixel outside the valid area (anywhere in
// a long walk) still clears the in-image flag.
TEST(CMLine, LongWalksKeepTheFirstExtremesAcrossChunks) {
    struct Case {
        const char* name;
        std::vector<int> highs;  // x of the pixels of the highest raw value
        std::vector<int> lows;   // x of the pixels of the lowest
        std::vector<int> zeros;  // x of the pixels of raw 0
        int firstHigh;
        int firstLow;
        int validRight;  // the valid area's right edge
    };
    const Case cases[] = {
        {"ties on both sides of a chunk edge", {256, 255}, {600, 256}, {}, 255, 256, 699},
        {"the first chunk keeps its ties", {10, 600}, {512, 511, 3}, {0, 1}, 10, 3, 699},
        {"extremes only in the last, partial chunk", {699}, {698}, {}, 699, 698, 699},
        {"zeros take no part", {300}, {301}, {0, 255, 256, 511, 512}, 300, 301, 699},
        {"one pixel beyond the valid area", {5}, {6}, {}, 5, 6, 698},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeasuredImage image(700, 4);
        const std::uint16_t middle = image.countOf(20.0);
        const std::uint16_t high = image.countOf(30.0);
        const std::uint16_t low = image.countOf(10.0);
        image.fill([middle](int, int) { return middle; });
        for (int x : c.highs) {
            image.at(x, 2) = high;
        }
        for (int x : c.lows) {
            image.at(x, 2) = low;
        }
        for (int x : c.zeros) {
            image.at(x, 2) = 0;
        }
        image.setValidArea(0, 0, c.validRight, 3);
        CMLine& line = LineOf(image);
        ASSERT_EQ(line.SetPos(0, 2, 699, 2, 0), ERR_OK);
        image.run(line);
        EXPECT_EQ(line.GetWalkedCount(), 700u);
        EXPECT_EQ(line.GetPixelCount(), static_cast<std::int64_t>(700 - c.zeros.size()));
        EXPECT_EQ(line.GetMaxRaw(), high);
        EXPECT_EQ(line.GetMinRaw(), low);
        EXPECT_EQ(line.GetMaxIndex(), static_cast<std::uint32_t>(c.firstHigh));
        EXPECT_EQ(line.GetMinIndex(), static_cast<std::uint32_t>(c.firstLow));
        int x = 0;
        int y = 0;
        EXPECT_EQ(line.GetMxMnPos(MFR_MAXPOS, x, y), 1u);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.firstHigh, 2));
        EXPECT_EQ(line.GetMxMnPos(MFR_MINPOS, x, y), 1u);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.firstLow, 2));
        EXPECT_EQ(line.IsInImage(), c.validRight == 699);
        const std::vector<std::uint16_t>& signal = line.GetSignalArray();
        for (int i = 0; i < 700; ++i) {
            ASSERT_EQ(signal[i], image.at(i, 2)) << i;
        }
    }
}

TEST(CMLine, SlopedWalksFindTheirExtremesAtTheirWalkPoints) {
    // Walks of every octant longer than a chunk: the positions of the extremes, wherever the
    // walk meets them, are the walk's own points. With an even major and an odd minor extent
    // the middle step is a tie of the stepping rule.
    const struct {
        int x1, y1, x2, y2;
    } lines[] = {
        {0, 0, 699, 299},   {699, 10, 3, 459}, {5, 479, 600, 0},   {690, 470, 10, 3},  {100, 0, 403, 478},
        {350, 479, 10, 0},  {0, 200, 699, 201}, {0, 0, 479, 479}, {0, 100, 600, 101},
    };
    MeasuredImage image(700, 480);
    const std::uint16_t middle = image.countOf(20.0);
    const std::uint16_t high = image.countOf(30.0);
    const std::uint16_t low = image.countOf(10.0);
    image.fill([middle](int, int) { return middle; });
    CMLine& line = LineOf(image);
    for (const auto& l : lines) {
        const Points walk = Walked(l.x1, l.y1, l.x2, l.y2);
        const std::size_t n = walk.size();
        for (const std::size_t k : {std::size_t{0}, std::size_t{255}, std::size_t{256}, (n - 1) / 2, n / 2 + 7, n - 1}) {
            const std::size_t j = (k + 97) % n;
            ::testing::Message where;
            where << "(" << l.x1 << "," << l.y1 << ")-(" << l.x2 << "," << l.y2 << ") high at " << k << ", low at " << j;
            SCOPED_TRACE(where);
            const auto at = [&image](const std::pair<long long, long long>& p) -> std::uint16_t& {
                return image.at(static_cast<int>(p.first), static_cast<int>(p.second));
            };
            at(walk[k]) = high;
            at(walk[j]) = low;
            const unsigned int placed = line.SetPos(l.x1, l.y1, l.x2, l.y2, 0);
            ASSERT_TRUE(placed == ERR_OK || placed == ERR_NO_CHANGE) << placed;
            image.run(line);
            at(walk[k]) = middle;
            at(walk[j]) = middle;
            EXPECT_EQ(line.GetMaxIndex(), k);
            EXPECT_EQ(line.GetMinIndex(), j);
            int x = 0;
            int y = 0;
            EXPECT_EQ(line.GetMxMnPos(MFR_MAXPOS, x, y), 1u);
            EXPECT_EQ(Points::value_type(x, y), walk[k]);
            EXPECT_EQ(line.GetMxMnPos(MFR_MINPOS, x, y), 1u);
            EXPECT_EQ(Points::value_type(x, y), walk[j]);
        }
    }
}

TEST(CMLine, LengthFollowsThePinholeFormula) {
    MeasuredImage image(320, 240);
    image.scene(3, 0);
    CALIB_INFO_T& info = *image.basic->GetCalibInfo();
    info.lensHFoV = 24.0f;
    info.lensHFoVOrientation = 1;  // the larger side, 320 pixels
    image.basic->GetObjectParameters()->objectDistance = 2.5f;
    CMLine& line = LineOf(image);
    ASSERT_EQ(line.SetPos(10, 20, 250, 200, 0), ERR_OK);
    image.run(line);
    double length = 0.0;
    EXPECT_EQ(line.GetResult(MFR_LENGTH, length, false), MFR_STATE_UNDEF);  // no distance source
    EXPECT_EQ(length, -1.0);

    bool active = false;
    auto* source = dynamic_cast<CDISourceScalar*>(
        image.container.GetDistanceInfoData(mtest::kMain)->GetDISource(DI_SOURCE_SCALAR, 1, active));
    ASSERT_NE(source, nullptr);
    source->SetActive(true);
    source->SetDistance(2.5f, 0, 0);
    image.run(line);
    const double expected = std::stod(sitest::runPython(
        "import math\nprint(repr(2 * math.tan(24.0 / 2 * math.pi / 180) * 2.5 / 320 * math.hypot(240, 180)))\n"));
    EXPECT_EQ(line.GetResult(MFR_LENGTH, length, false), MFR_STATE_APPROX);  // same distance, valid word 0
    EXPECT_NEAR(length, expected, 1e-12);
    source->SetValid(1);
    image.run(line);
    EXPECT_EQ(line.GetResult(MFR_DIM_VALID, length, false), MFR_STATE_VALID);
}

TEST(CMLine, SetPosChecksEveryChangedValue) {
    MeasuredImage image(40, 30);
    CMLine& line = LineOf(image);
    ASSERT_EQ(line.SetPos(0, 0, 39, 29, 39), ERR_OK);
    const struct {
        int x1, y1, x2, y2, cursor;
        unsigned int status;
    } cases[] = {
        {40, CMLine::kKeep, CMLine::kKeep, CMLine::kKeep, CMLine::kKeep, ERR_OUT_OF_RANGE},
        {CMLine::kKeep, -1, CMLine::kKeep, CMLine::kKeep, CMLine::kKeep, ERR_OUT_OF_RANGE},
        {CMLine::kKeep, CMLine::kKeep, CMLine::kKeep, 30, CMLine::kKeep, ERR_OUT_OF_RANGE},
        {CMLine::kKeep, CMLine::kKeep, CMLine::kKeep, CMLine::kKeep, -1, ERR_OUT_OF_RANGE},
        {CMLine::kKeep, CMLine::kKeep, CMLine::kKeep, CMLine::kKeep, 40, ERR_OUT_OF_RANGE},
        {5, CMLine::kKeep, 9, CMLine::kKeep, 30, ERR_OUT_OF_RANGE},  // 29 steps on the new end points
        {0, 0, 39, 29, 39, ERR_NO_CHANGE},
        {5, CMLine::kKeep, 9, CMLine::kKeep, 29, ERR_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << " " << c.y1 << " " << c.x2 << " " << c.y2 << " " << c.cursor);
        EXPECT_EQ(line.SetPos(c.x1, c.y1, c.x2, c.y2, c.cursor), c.status);
    }
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    unsigned int cursor = 0;
    line.GetPos(x1, y1, x2, y2, cursor);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2, static_cast<int>(cursor)}), std::vector<int>({5, 0, 9, 29, 29}));
}

TEST(CMLine, GeometryAndLinesBeyondTheFrame) {
    MeasuredImage image(64, 48);
    Numbered(image);
    CMLine& line = LineOf(image);
    ASSERT_EQ(line.SetPos(10, 10, 20, 10, 4), ERR_OK);
    ASSERT_EQ(line.SetRescaleFactor(1.5, 1, 0), ERR_OK);
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    unsigned int cursor = 0;
    line.GetPos(x1, y1, x2, y2, cursor);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2, static_cast<int>(cursor)}), std::vector<int>({16, 15, 31, 15, 6}));
    ASSERT_EQ(line.SetRotate(90), ERR_OK);  // (x, y) -> (B - y, x), B = 47
    line.GetPos(x1, y1, x2, y2, cursor);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2}), std::vector<int>({32, 16, 32, 31}));
    ASSERT_EQ(line.SetFlip(3), ERR_OK);
    line.GetPos(x1, y1, x2, y2, cursor);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2}), std::vector<int>({31, 31, 31, 16}));
    EXPECT_EQ(line.SetRotate(180), ERR_UNSUPPORTED);
    EXPECT_EQ(line.SetFlip(4), ERR_UNSUPPORTED);

    // Rescaled far beyond the frame: only pixels inside are read, every result reads 4.
    ASSERT_EQ(line.SetRescaleFactor(40.0, -1200, -600), ERR_OK);
    image.run(line);
    double value = 0.0;
    EXPECT_EQ(line.GetResult(MFR_MAX, value, false), MFR_STATE_OUTSIDE);
    EXPECT_FALSE(line.IsInImage());
    // Longer than a walk may be: refused, nothing read.
    ASSERT_EQ(line.SetRescaleFactor(200000.0, 0, 0), ERR_OK);
    image.run(line);
    EXPECT_EQ(line.GetWalkedCount(), 0u);
    EXPECT_EQ(line.GetResult(MFR_MAX, value, false), MFR_STATE_OUTSIDE);
}

TEST(CMPolyLine, CornersAreTakenTwiceAndTheStepsAddUp) {
    MeasuredImage image(16, 16);
    Numbered(image);
    CMPolyLine& poly = PolyOf(image);
    const MF_POLYPT_FUNC_DEF_DATA_T chain[] = {{0, 0}, {3, 0}, {3, 2}};
    ASSERT_EQ(poly.SetPointsData(chain, 3), ERR_OK);
    EXPECT_EQ(poly.GetTotalSteps(), 7u);
    image.run(poly);
    const Points expected{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 0}, {3, 1}, {3, 2}};
    ASSERT_EQ(poly.GetSignalArray().size(), 7u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(poly.GetSignalArray()[i],
                  image.at(static_cast<int>(expected[i].first), static_cast<int>(expected[i].second)));
    }
    EXPECT_EQ(poly.GetPixelCount(), 7);  // the corner counts twice in the statistics too
    // A negative cursor is below every step count: taken, it reads no step.
    double value = 0.0;
    ASSERT_EQ(poly.SetCurPos(-1), ERR_OK);
    image.run(poly);
    EXPECT_EQ(poly.GetResult(MFR_VALUE, value, false), MFR_STATE_UNDEF);
    EXPECT_EQ(poly.SetCurPos(7), ERR_OUT_OF_RANGE);
    ASSERT_EQ(poly.SetCurPos(6), ERR_OK);
    image.run(poly);
    poly.GetResult(MFR_VALUE, value, false);
    EXPECT_EQ(value, image.at(3, 2));

    // Refused chains change nothing.
    const MF_POLYPT_FUNC_DEF_DATA_T outside[] = {{0, 0}, {16, 0}};
    EXPECT_EQ(poly.SetPointsData(outside, 2), ERR_BAD_DATA);
    EXPECT_EQ(poly.SetPointsData(chain, 1), ERR_BAD_DATA);
    EXPECT_EQ(poly.SetPointsData(nullptr, 3), ERR_BAD_DATA);
    std::vector<MF_POLYPT_FUNC_DEF_DATA_T> many(CMPolyLine::kMaxPoints + 1, MF_POLYPT_FUNC_DEF_DATA_T{1, 1});
    EXPECT_EQ(poly.SetPointsData(many.data(), many.size()), ERR_BAD_DATA);
    EXPECT_EQ(poly.GetTotalSteps(), 7u);

    // Flips are not supported; the bounding box is the calc rectangle.
    EXPECT_EQ(poly.SetFlip(1), ERR_UNSUPPORTED);
    const MF_POLYPT_FUNC_DEF_DATA_T spread[] = {{10, 0}, {15, 5}, {12, 3}};
    ASSERT_EQ(poly.SetPointsData(spread, 3), ERR_OK);
    VREX::CVrexRect rect;
    poly.GetMinCalcRect(rect);
    EXPECT_EQ(std::vector<int>({rect.left, rect.top, rect.right, rect.bottom}), std::vector<int>({10, 0, 15, 5}));
}

TEST(CMPolyLine, ASinglePointWalksNothingAndTheLengthSumsTheSegments) {
    MeasuredImage image(64, 64);
    image.scene(5, 0);
    const MF_POLYPT_FUNC_DEF_DATA_T one[] = {{4, 4}};
    const std::optional<MeasureDefaults> defaults = MeasureDefaults::Of(image.basic);
    CMPolyLine lone(nullptr, &image.container, mtest::kMain, nullptr, 20, one, 1, 0, defaults ? &*defaults : nullptr);
    EXPECT_EQ(lone.GetTotalSteps(), 0u);
    EXPECT_EQ(lone.GetSignalCount(), 0u);
    lone.SetActive(true);
    image.run(lone);
    double value = 0.0;
    EXPECT_EQ(lone.GetResult(MFR_MAX, value, false), MFR_STATE_UNDEF);
    EXPECT_FALSE(lone.HasData());

    CALIB_INFO_T& info = *image.basic->GetCalibInfo();
    info.lensHFoV = 30.0f;
    info.lensHFoVOrientation = 1;
    image.basic->GetObjectParameters()->objectDistance = 4.0f;
    bool active = false;
    auto* source = dynamic_cast<CDISourceScalar*>(
        image.container.GetDistanceInfoData(mtest::kMain)->GetDISource(DI_SOURCE_SCALAR, 1, active));
    source->SetActive(true);
    source->SetDistance(1.0f, 0, 0);  // another distance: trusted
    CMPolyLine& poly = PolyOf(image);
    const MF_POLYPT_FUNC_DEF_DATA_T chain[] = {{0, 0}, {30, 40}, {30, 0}};
    ASSERT_EQ(poly.SetPointsData(chain, 3), ERR_OK);
    image.run(poly);
    const double scale = 2.0 * std::tan(30.0f / 2.0 * 3.141592653589793 / 180.0) * 4.0 / 64.0;
    EXPECT_EQ(poly.GetResult(MFR_LENGTH, value, false), MFR_STATE_VALID);
    EXPECT_NEAR(value, 50 * scale + 40 * scale, 1e-12);

    // A chain longer than a walk may be reads nothing but still has its length, as a line
    // does: 70 segments of 30000 pixels once rescaled.
    std::vector<MF_POLYPT_FUNC_DEF_DATA_T> zigzag(71);
    for (std::size_t i = 0; i < zigzag.size(); ++i) {
        zigzag[i] = MF_POLYPT_FUNC_DEF_DATA_T{static_cast<std::int16_t>(i % 2 == 0 ? 0 : 60), 0};
    }
    ASSERT_EQ(poly.SetPointsData(zigzag.data(), zigzag.size()), ERR_OK);
    ASSERT_EQ(poly.SetRescaleFactor(500.0, 0, 0), ERR_OK);
    image.run(poly);
    EXPECT_GT(poly.GetTotalSteps(), CMLineBase::kMaxWalkSteps);
    EXPECT_EQ(poly.GetWalkedCount(), 0u);
    EXPECT_EQ(poly.GetResult(MFR_LENGTH, value, false), MFR_STATE_OUTSIDE);  // as every result of it
    EXPECT_NEAR(value, 70 * 30000 * scale, 1e-6);
}

// Without a converter nothing is converted: the value under the cursor has no state, the
// profile and the walked pixels stay as they were read.
TEST(CMLine, AFinalCalculationWithoutAConverterConvertsNothing) {
    MeasuredImage image(32, 24);
    Numbered(image);
    CMLine& line = LineOf(image);
    ASSERT_EQ(line.SetPos(0, 10, 9, 10, 3), ERR_OK);
    CMPolyLine& poly = PolyOf(image);
    const MF_POLYPT_FUNC_DEF_DATA_T chain[] = {{0, 10}, {9, 10}};
    ASSERT_EQ(poly.SetPointsData(chain, 2), ERR_OK);
    for (CMLineBase* walked : {static_cast<CMLineBase*>(&line), static_cast<CMLineBase*>(&poly)}) {
        SCOPED_TRACE(walked->FuncType());
        walked->SetCalcMask(walked->GetValidCalcMask());
        walked->PreCalc(image.basic, nullptr, image.pixels.data(), image.functions());
        walked->FinalCalc(nullptr, image.functions());
        double value = -1.0;
        EXPECT_EQ(walked->GetResult(MFR_VALUE, value, false), MFR_STATE_UNDEF);
        EXPECT_EQ(walked->GetSignalArray()[3], image.at(3, 10));
    }
}

TEST(CMLine, CopiesKeepTheirOwnArraysAndDefaults) {
    MeasuredImage image(32, 32);
    Numbered(image);
    CMLine& a = LineOf(image, 1);
    CMLine& b = LineOf(image, 2);
    ASSERT_EQ(a.SetPos(1, 2, 30, 20, 5), ERR_OK);
    image.run(a);
    ASSERT_EQ(b.CopyContent(&a), ERR_OK);
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    unsigned int cursor = 0;
    b.GetPos(x1, y1, x2, y2, cursor);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2, static_cast<int>(cursor)}), std::vector<int>({1, 2, 30, 20, 5}));
    EXPECT_EQ(b.Id(), 1u);
    EXPECT_NE(b.GetSignalArray(), a.GetSignalArray());  // not copied
    bool active = false;
    EXPECT_EQ(b.CopyContent(image.data->GetMFunc(MFUNC_SPOT, 1, active)), ERR_BAD_DATA);
    std::unique_ptr<CMarkerBase> copy(a.AllocCopy());
    auto* line = dynamic_cast<CMLine*>(copy.get());
    ASSERT_NE(line, nullptr);
    line->GetPos(x1, y1, x2, y2, cursor);
    EXPECT_EQ(x2, 30);
    CMPolyLine& poly = PolyOf(image);
    EXPECT_EQ(poly.CopyContent(&a), ERR_BAD_DATA);
}

}  // namespace
