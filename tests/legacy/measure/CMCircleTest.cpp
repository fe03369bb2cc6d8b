// The circle: position rules, transformations, the outside state of a circle that reaches
// beyond the valid area, dimensions, and rescales past the frame under ASan.
#include "legacy/measure/CMCircle.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/systemimage/CDistanceInfoData.h"
#include "tests/legacy/measure/MeasureTestSupport.h"

namespace {

using mtest::MeasuredImage;

// Places a circle marker on prepared frames and compares its position, state and results with
// fixed expectations. circleOf hands out a marker reached through the image's measure data,
// already active, so the MeasuredImage has to outlive the reference. A test sets the position,
// lets image.run calculate, and only then reads GetResult or GetPixelCount. Position tables run in
// order on a single circle, so a row starts from what the row before it left behind. RowWalker
// goes one level deeper and drives the row step by itself.
CMCircle& circleOf(MeasuredImage& image, unsigned int id = 1) {
    bool active = false;
    CMCircle* circle = image.data->GetMCircle(id, active);
    EXPECT_NE(circle, nullptr);
    circle->SetActive(true);
    return *circle;
}

// Packs the position into one vector, so that a single EXPECT_EQ compares x, y and r together and
// prints them on a mismatch.
std::vector<int> posOf(const CMCircle& circle) {
    int x = 0;
    int y = 0;
    int r = 0;
    circle.GetPos(x, y, r);
    return {x, y, r};
}

TEST(CMCircle, SetPosKeepsTheCircleInsideTheFrameBuffer) {
    MeasuredImage image(320, 240);
    CMCircle& circle = circleOf(image);
    ASSERT_EQ(circle.SetPos(40, 30, 10), ERR_OK);
    struct Case {
        int x, y, r;
        unsigned int status;
        std::vector<int> after;
    };
    // The circle must fit whole: x - r and y - r at least 0, x + r at most 319, y + r at most 239.
    // So 309 + 10 = 319 passes and 310 + 10 = 320 does not. 100000 keeps the present value. The
    // two rows near the limits of int would overflow a 32-bit x + r or x - r, yet have to be
    // refused. A refused row leaves the position of the last accepted one.
    const Case cases[] = {
        {100000, 100000, 100000, ERR_NO_CHANGE, {40, 30, 10}},
        {5, 120, 10, ERR_OUT_OF_RANGE, {40, 30, 10}},
        {10, 120, 10, ERR_OK, {10, 120, 10}},
        {309, 100000, 100000, ERR_OK, {309, 120, 10}},
        {310, 100000, 100000, ERR_OUT_OF_RANGE, {309, 120, 10}},
        {100000, 229, 100000, ERR_OK, {309, 229, 10}},
        {100000, 100000, -1, ERR_OUT_OF_RANGE, {309, 229, 10}},
        {100000, 100000, 2147483647, ERR_OUT_OF_RANGE, {309, 229, 10}},
        {-2147483647, 100000, 100000, ERR_OUT_OF_RANGE, {309, 229, 10}},
        {100, 100, 0, ERR_OK, {100, 100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.r));
        EXPECT_EQ(circle.SetPos(c.x, c.y, c.r), c.status);
        EXPECT_EQ(posOf(circle), c.after);
    }
}

// Chains the transformations on one circle, so the order of the rows matters: each expected
// position is computed from the one above it.
TEST(CMCircle, Transformations) {
    MeasuredImage image(320, 240);
    CMCircle& circle = circleOf(image);
    ASSERT_EQ(circle.SetPos(40, 30, 10), ERR_OK);
    struct Case {
        const char* name;
        // A plain function pointer is enough here because the lambdas below capture nothing.
        unsigned int (*apply)(CMCircle&);
        unsigned int status;
        std::vector<int> after;
    };
    // Rotations and flips map within the 320 x 240 frame and keep the radius. Rotating by 90 gives
    // (239 - y, x), so (40, 30) becomes (209, 40); by -90 gives (y, 319 - x), so that becomes (40,
    // 110). Flip 1 mirrors x: 319 - 40 = 279. Flip 3 mirrors both axes: (40, 129). The rescale
    // multiplies, then adds the offsets: 40 * 1.5 + 2 = 62, and 129 * 1.5 - 3 = 190.5 is stored as
    // 190. The huge factor has to saturate, since converting such a double to int directly is
    // undefined.
    const Case cases[] = {
        {"rotate 90", [](CMCircle& c) { return c.SetRotate(90); }, ERR_OK, {209, 40, 10}},
        {"rotate -90", [](CMCircle& c) { return c.SetRotate(-90); }, ERR_OK, {40, 110, 10}},
        {"rotate 180", [](CMCircle& c) { return c.SetRotate(180); }, ERR_UNSUPPORTED, {40, 110, 10}},
        {"flip 1", [](CMCircle& c) { return c.SetFlip(1); }, ERR_OK, {279, 110, 10}},
        {"flip 3", [](CMCircle& c) { return c.SetFlip(3); }, ERR_OK, {40, 129, 10}},
        {"flip 0", [](CMCircle& c) { return c.SetFlip(0); }, ERR_UNSUPPORTED, {40, 129, 10}},
        {"rescale 1.5", [](CMCircle& c) { return c.SetRescaleFactor(1.5, 2, -3); }, ERR_OK, {62, 190, 15}},
        {"rescale huge", [](CMCircle& c) { return c.SetRescaleFactor(1e300, 0, 0); }, ERR_OK,
         {2147483647, 2147483647, 2147483647}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.apply(circle), c.status);
        EXPECT_EQ(posOf(circle), c.after);
    }
    image.scene(15, 5);
    image.run(circle);  // saturated geometry: nothing read, state 4
    double value = 0.0;
    EXPECT_FALSE(circle.HasData());
    // The state is OUTSIDE although HasData is false: a circle beyond the area is told apart from
    // one that merely found nothing.
    EXPECT_EQ(circle.GetResult(MFR_MAX, value, true), MFR_STATE_OUTSIDE);
}

TEST(CMCircle, ACircleReachingBeyondTheValidAreaReadsOutside) {
    MeasuredImage image(100, 80);
    image.scene(16, 10);
    image.setValidArea(10, 10, 89, 69);
    CMCircle& circle = circleOf(image);
    struct Case {
        int x, y, r;
        MFR_RES_STATE_T state;
    };
    // The valid area includes its edges, columns 10 to 89 and rows 10 to 69. Radius 29 around row
    // 40 ends on row 69 and is valid, radius 30 reaches row 70 and is outside. (20, 20) with
    // radius 10 touches row and column 10 and still counts as inside. Radius 0 yields UNDEF even
    // on a valid pixel.
    const Case cases[] = {{50, 40, 29, MFR_STATE_VALID},   {50, 40, 30, MFR_STATE_OUTSIDE},
                          {10, 10, 0, MFR_STATE_UNDEF},    {89, 69, 3, MFR_STATE_OUTSIDE},
                          {20, 20, 10, MFR_STATE_VALID}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " r " + std::to_string(c.r));
        // Only a refusal is fatal here, because the circle may reach beyond the valid area as long
        // as it stays in the 100 x 80 frame.
        ASSERT_NE(circle.SetPos(c.x, c.y, c.r), ERR_OUT_OF_RANGE);
        image.run(circle);
        double value = 0.0;
        EXPECT_EQ(circle.GetResult(MFR_MAX, value, true), c.state);
    }
    // Reaching beyond: only the inside part is walked, its first and last valid rows included.
    ASSERT_EQ(circle.SetPos(50, 12, 5), ERR_OK);
    // The circle spans rows 7 to 17, so rows 7 to 9 lie above the valid area and must not
    // contribute to the count.
    image.run(circle);
    std::size_t inside = 0;
    VREX::CVrexRect valid;
    valid.Set(10, 10, 89, 69);
    // Both ends of a span are inclusive, hence the + 1; the row number is not needed for the sum.
    CMCircle::WalkSpans(50, 12, 5, valid, [&](int, int x0, int x1) { inside += static_cast<std::size_t>(x1 - x0 + 1); });
    EXPECT_EQ(circle.GetPixelCount(), static_cast<std::int64_t>(inside));
    EXPECT_LT(inside, 97u);
}

TEST(CMCircle, DimensionsFromTheFieldOfViewAndTheDistance) {
    MeasuredImage image(320, 240);
    image.scene(17, 0);
    // A reference into the image's own calibration, so the changes below take effect for the run
    // that follows.
    CALIB_INFO_T& info = *image.basic->GetCalibInfo();
    info.lensHFoV = 24.0f;
    info.lensHFoVOrientation = 1;
    image.basic->GetObjectParameters()->objectDistance = 2.0f;
    bool active = false;
    auto* source = dynamic_cast<CDISourceScalar*>(
        image.container.GetDistanceInfoData(mtest::kMain)->GetDISource(DI_SOURCE_SCALAR, 1, active));
    ASSERT_NE(source, nullptr);
    source->SetActive(true);
    // The source's 3 m only makes the dimensions valid; the scale still uses the object distance
    // of 2 m. One pixel is 2 * tan(12 deg) * 2 / 320 = 0.0013285 m, so radius 10 gives 0.02657 m
    // and pi * r * r gives 0.002218 square metres.
    source->SetDistance(3.0f, 0, 0);  // another distance: trusted
    CMCircle& circle = circleOf(image);
    ASSERT_EQ(circle.SetPos(100, 100, 10), ERR_OK);
    image.run(circle);
    double value = 0.0;
    EXPECT_EQ(circle.GetResult(MFR_RADIUS, value, false), MFR_STATE_VALID);
    EXPECT_NEAR(value, 0.02657, 5e-6);
    EXPECT_EQ(circle.GetResult(MFR_AREA, value, false), MFR_STATE_VALID);
    EXPECT_NEAR(value, 0.002218, 5e-7);
    EXPECT_EQ(circle.GetResult(MFR_WIDTH, value, false), MFR_STATE_VALID);
    EXPECT_EQ(value, 0.0);  // a circle has no width: the value stays unset
    source->SetActive(false);
    // Another run is needed for the loss of the source to reach the results: the radius then reads
    // -1 with state UNDEF.
    image.run(circle);
    EXPECT_EQ(circle.GetResult(MFR_RADIUS, value, false), MFR_STATE_UNDEF);
    EXPECT_EQ(value, -1.0);
}

TEST(CMCircle, CopiesKeepTheirOwnDefaults) {
    MeasuredImage image(64, 64);
    CMCircle& first = circleOf(image, 1);
    CMCircle& second = circleOf(image, 2);
    ASSERT_EQ(second.SetPos(20, 21, 5), ERR_OK);
    // Taken before CopyContent, so that SetDefault can later be shown to restore the circle's own
    // default and not the copied position.
    const std::vector<int> firstDefault = posOf(first);
    // AllocCopy hands over ownership, and the copy is not linked to a next marker.
    std::unique_ptr<CMarkerBase> copy(second.AllocCopy());
    auto* copied = dynamic_cast<CMCircle*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(posOf(*copied), (std::vector<int>{20, 21, 5}));
    EXPECT_EQ(copied->GetNext(), nullptr);
    ASSERT_EQ(first.CopyContent(&second), ERR_OK);
    EXPECT_EQ(posOf(first), (std::vector<int>{20, 21, 5}));
    const std::optional<MeasureDefaults> defaults = MeasureDefaults::Of(image.basic);
    // The optional stays alive in this scope while its address is passed; null stands for an image
    // that gives no defaults.
    first.SetDefault(defaults ? &*defaults : nullptr);
    EXPECT_EQ(posOf(first), firstDefault);
    bool active = false;
    EXPECT_EQ(first.CopyContent(image.data->GetMFunc(MFUNC_BOX, 1, active)), ERR_BAD_DATA);
    EXPECT_EQ(posOf(first), firstDefault);
}

// A circle whose row step can be driven one row at a time: each call walks its spans of one row
// with running extremes that start above and below every raw value, then ends a walk with them.
class RowWalker : public CMCircle {
public:
    explicit RowWalker(const CMCircle& circle) : CMCircle(circle) {}

    struct Outcome {
        std::uint32_t min;
        std::uint32_t max;
        int minX;
        int maxX;
        std::int64_t count;
    };

    // Repeats the steps of a walk by hand: row steps, merge, finish. PrecalcRow updates the
    // extremes through references but leaves their positions in mMinPos and mMaxPos, so these are
    // copied into found before Merge.
    Outcome walkRow(MeasuredImage& image, int row, const std::vector<std::pair<int, int>>& spans, bool throughGrid) {
        Walk walk(*this);
        Extremes found;
        const unsigned char* grid = throughGrid ? image.data->GetGridMap() : nullptr;
        for (const auto& [x0, x1] : spans) {
            PrecalcRow(row, x0, x1, image.basic, image.pixels.data(), found.min, found.max, grid);
        }
        // Captured before Merge and Finish, so the test sees what the row steps alone produced.
        const Outcome outcome{found.min, found.max, mMinPos.x, mMaxPos.x, 0};
        found.minX = mMinPos.x;
        found.minY = mMinPos.y;
        found.maxX = mMaxPos.x;
        found.maxY = mMaxPos.y;
        walk.Merge(found);
        walk.Finish(image.conv(), image.functions());
        // The count is read only after Finish, and replaced by 0 when the walk found nothing.
        return {outcome.min, outcome.max, outcome.minX, outcome.maxX, HasData() ? GetPixelCount() : 0};
    }
};

// The row step counts the pixels x0 .. x1 of its row that the grid admits; a raw value other
// than 0 below or above the running extremes becomes one, the first pixel among equals keeping
// the position, across the spans of a walk. A walk that finds nothing leaves the extremes where
// they started (their positions are then not read).
TEST(CMCircle, ARowStepCountsItsSpanAndKeepsTheFirstExtremes) {
    MeasuredImage image(8, 8);
    const std::uint16_t row3[] = {50, 0, 500, 300, 500, 100, 900, 100};
    for (int x = 0; x < 8; ++x) {
        image.at(x, 3) = row3[x];
    }
    ASSERT_EQ(image.data->SetGridDim(2, 2), ERR_OK);
    // Each cell covers 4 x 4 pixels; bits 0 and 3 of the mask mark the two diagonal cells.
    const unsigned char diagonal[] = {0x09};  // top-left and bottom-right cells: row 3 keeps 0 .. 3
    ASSERT_EQ(image.data->SetGridMask(diagonal, 1), ERR_OK);
    RowWalker walker(circleOf(image));
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> spans;
        bool throughGrid;
        RowWalker::Outcome expected;
    };
    // Over 1 to 7 the raw 0 at x = 1 is skipped, which leaves 6 pixels; 100 is met first at x = 5,
    // and its equal at x = 7 does not replace it. Through the grid only x = 1 to 3 remain, and
    // without the 0 that is 2 pixels. 0x10000 and 0 are the starting extremes, one above any
    // 16-bit value and one below any counted one.
    const Case cases[] = {
        {"one span", {{1, 7}}, false, {100, 900, 5, 6, 6}},
        {"two spans", {{2, 3}, {4, 7}}, false, {100, 900, 5, 6, 6}},
        {"equal maxima", {{2, 4}}, false, {300, 500, 3, 2, 3}},
        {"end before start", {{4, 3}}, false, {0x10000, 0, 0, 0, 0}},
        {"grid", {{1, 7}}, true, {300, 500, 3, 2, 2}},
        {"off the grid", {{4, 7}}, true, {0x10000, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RowWalker::Outcome got = walker.walkRow(image, 3, c.spans, c.throughGrid);
        EXPECT_EQ(got.min, c.expected.min);
        EXPECT_EQ(got.max, c.expected.max);
        // A maximum of 0 marks a walk that found nothing, whose positions carry no meaning.
        if (c.expected.max != 0) {
            EXPECT_EQ(got.minX, c.expected.minX);
            EXPECT_EQ(got.maxX, c.expected.maxX);
        }
        EXPECT_EQ(got.count, c.expected.count);
    }
}

}  // namespace
