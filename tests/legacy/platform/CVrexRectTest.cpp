/*
 * Checks the integer rectangle and point types of VREX on placement, clipping, containment,
 * resizing and behaviour at the limits of int. Edges are inclusive, so width is right - left + 1,
 * and nearly every expected value rests on that. The tests build rectangles through one helper and
 * compare whole results with ==. The printing function sits in the rectangle's own namespace
 * because GoogleTest finds it there by argument-dependent lookup.
 */
#include "legacy/platform/CVrexRect.h"

#include <climits>
#include <ostream>

#include <gtest/gtest.h>

namespace VREX {
// Readable failures.
void PrintTo(const CVrexRect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
}  // namespace VREX

namespace {

using VREX::CVrexPoint;
using VREX::CVrexRect;

CVrexRect RectOf(int left, int top, int right, int bottom) {
    CVrexRect r;
    r.Set(left, top, right, bottom);
    return r;
}

// Right one less than left gives width 0. ClipTo and Shrink must return exactly these coordinates
// when nothing remains, not merely some crossed rectangle.
const CVrexRect kEmpty = RectOf(0, 0, -1, -1);

TEST(CVrexRect, AnchorsPlaceAndMoveTheRectangle) {
    // A 5 by 4 rectangle placed with each anchor on (10, 10); its centre at (0, 0) is (2, 1).
    struct Case { int anchor; CVrexRect expected; };
    // Anchors run row by row: 0 to 2 top, 3 to 5 middle, 6 to 8 bottom. For anchor 4, left is 10 -
    // 2 = 8 and right is 8 + 5 - 1 = 12.
    const Case cases[] = {
        {0, RectOf(10, 10, 14, 13)}, {1, RectOf(8, 10, 12, 13)}, {2, RectOf(6, 10, 10, 13)},
        {3, RectOf(10, 9, 14, 12)},  {4, RectOf(8, 9, 12, 12)},  {5, RectOf(6, 9, 10, 12)},
        {6, RectOf(10, 7, 14, 10)},  {7, RectOf(8, 7, 12, 10)},  {8, RectOf(6, 7, 10, 10)},
        {9, RectOf(10, 10, 14, 13)}, {-1, RectOf(10, 10, 14, 13)},  // outside 1 to 8: top left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        const auto anchor = static_cast<CVrexRect::ANCHOR>(c.anchor);
        CVrexRect placed;
        placed.Set(anchor, CVrexPoint(10, 10), 5, 4);
        EXPECT_EQ(placed, c.expected);
        CVrexPoint point;
        placed.GetAnchorPoint(anchor, &point);
        EXPECT_EQ(point, CVrexPoint(10, 10));

        // Same 5 by 4 size at another place, so MoveTo must land where Set did, including for the
        // out-of-range anchors.
        CVrexRect moved = RectOf(100, 200, 104, 203);
        moved.MoveTo(anchor, 10, 10);
        EXPECT_EQ(moved, c.expected);
    }
    CVrexRect box = RectOf(0, 0, 9, 9);
    box.MoveTo(CVrexRect::BOTTOM_RIGHT, CVrexPoint(100, 50));
    EXPECT_EQ(box, RectOf(91, 41, 100, 50));
    // Centres truncate toward zero, also for an empty rectangle.
    int x = 0, y = 0;
    RectOf(0, 0, -3, -3).GetAnchorCoordinates(CVrexRect::CENTRE, &x, &y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
}

TEST(CVrexRect, ClipBoundAndOverlap) {
    CVrexRect clipped = RectOf(0, 0, 9, 9);
    clipped.ClipTo(RectOf(10, 10, 20, 20));
    EXPECT_EQ(clipped, kEmpty);
    CVrexRect inner = RectOf(0, 0, 9, 9);
    inner.ClipTo(RectOf(5, -5, 20, 7));
    EXPECT_EQ(inner, RectOf(5, 0, 9, 7));

    EXPECT_FALSE(RectOf(0, 0, 9, 9).Overlaps(RectOf(10, 10, 20, 20)));
    // The single shared point (9, 9) is enough, as edges are inclusive.
    EXPECT_TRUE(RectOf(0, 0, 9, 9).Overlaps(RectOf(9, 9, 20, 20)));
    EXPECT_FALSE(RectOf(0, 0, 9, 9).Overlaps(RectOf(0, 10, 9, 20)));

    CVrexRect bound;  // the empty rectangle takes part with its coordinates
    bound.Bound(RectOf(5, 5, 10, 10));
    EXPECT_EQ(bound, RectOf(0, 0, 10, 10));

    const CVrexRect outer = RectOf(0, 0, 9, 9);
    EXPECT_TRUE(outer.Contains(RectOf(0, 0, 9, 9)));  // edges may coincide
    EXPECT_TRUE(RectOf(2, 2, 3, 3).ContainedBy(outer));
    EXPECT_FALSE(outer.Contains(RectOf(2, 2, 10, 3)));
    EXPECT_TRUE(outer.Contains(9, 0));
    EXPECT_FALSE(outer.Contains(CVrexPoint(10, 0)));
}

TEST(CVrexRect, CageMovesWithoutResizing) {
    struct Case { CVrexRect start; CVrexRect expected; };
    const CVrexRect cage = RectOf(5, 5, 14, 14);
    // In the second case right and bottom pass the cage by 2, so the whole rectangle shifts by -2
    // on both axes.
    const Case cases[] = {
        {RectOf(0, 0, 19, 9), RectOf(5, 5, 24, 14)},    // wider than the cage: aligned left
        {RectOf(12, 12, 16, 16), RectOf(10, 10, 14, 14)},
        {RectOf(0, 8, 3, 9), RectOf(5, 8, 8, 9)},
        {RectOf(6, 6, 7, 7), RectOf(6, 6, 7, 7)},       // already inside
    };
    for (const auto& c : cases) {
        CVrexRect r = c.start;
        r.CageTo(cage);
        EXPECT_EQ(r, c.expected);
    }
    CVrexPoint p(20, -3);
    p.CageTo(cage);
    EXPECT_EQ(p, CVrexPoint(14, 5));
}

TEST(CVrexRect, ExpandShrinkAndSize) {
    CVrexRect r = RectOf(0, 0, 4, 4);
    // Five wide less 3 on each side would leave left 3 and right 1, which collapses to the empty
    // rectangle; a shrink by 2 still leaves one point.
    r.Shrink(3);
    EXPECT_EQ(r, kEmpty);
    r.Set(0, 0, 4, 4);
    r.Shrink(2);
    EXPECT_EQ(r, RectOf(2, 2, 2, 2));
    r.Expand(-1);  // a negative n shrinks
    EXPECT_EQ(r, kEmpty);
    r.Set(0, 0, 4, 4);
    r.Expand(1);
    EXPECT_EQ(r, RectOf(-1, -1, 5, 5));

    EXPECT_EQ(RectOf(0, 0, 0, 0).Width(), 1);
    EXPECT_EQ(kEmpty.Width(), 0);
    EXPECT_EQ(kEmpty.Height(), 0);
    EXPECT_TRUE(kEmpty.IsEmpty());
    EXPECT_EQ(CVrexRect(), kEmpty);
    // One dimension of zero is enough: this is 6 wide but 0 high.
    EXPECT_TRUE(RectOf(0, 0, 5, -1).IsEmpty());

    CVrexPoint delta(3, -2);
    r.Shift(delta);
    EXPECT_EQ(r, RectOf(2, -3, 8, 3));
}

TEST(CVrexRect, ExtremeCoordinatesSaturateInsteadOfOverflowing) {
    const CVrexRect huge = RectOf(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_EQ(huge.Width(), INT_MAX);
    int x = 0, y = 0;
    huge.GetAnchorCoordinates(CVrexRect::CENTRE, &x, &y);
    // Half the span is added to left: INT_MIN + 2147483647 = -1. Halving the sum of the edges
    // would give 0.
    EXPECT_EQ(x, -1);
    CVrexRect shifted = RectOf(0, 0, INT_MAX, 10);
    shifted.Shift(10, 0);
    // Only the right edge is held at the limit, so a saturated shift makes the rectangle narrower.
    EXPECT_EQ(shifted, RectOf(10, 0, INT_MAX, 10));
    CVrexRect grown = huge;
    grown.Expand(INT_MAX);
    EXPECT_EQ(grown, huge);
    // INT_MIN has no positive counterpart in int, so a plain negation here would overflow.
    grown.Shrink(INT_MIN);
    EXPECT_EQ(grown, huge);
}

}  // namespace
