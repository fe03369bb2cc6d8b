#pragma once
// Integer points and rectangles of the older image library.
//
// A rectangle holds inclusive pixel coordinates (a one-pixel rectangle has equal
// left and right edges) and y grows downwards. It is empty when right < left or
// bottom < top; the canonical empty rectangle is (0, 0, -1, -1). Arithmetic
// saturates at the limits of int instead of overflowing.

namespace VREX {

class CVrexRect;

class CVrexPoint {
public:
    CVrexPoint() = default;
    CVrexPoint(int px, int py) : x(px), y(py) {}

    bool operator==(const CVrexPoint& other) const { return x == other.x && y == other.y; }
    bool operator!=(const CVrexPoint& other) const { return !(*this == other); }

    // Clamps the point into the rectangle's edges (x first to left, then to right).
    void CageTo(const CVrexRect& rect);

    int x = 0;
    int y = 0;
};

class CVrexRect {
public:
    // The point of a rectangle by which it is placed; any value outside 1 to 8
    // acts as TOP_LEFT. Centres are left + (right - left) / 2, truncated.
    enum ANCHOR : int {
        TOP_LEFT = 0,
        TOP_CENTRE = 1,
        TOP_RIGHT = 2,
        CENTRE_LEFT = 3,
        CENTRE = 4,
        CENTRE_RIGHT = 5,
        BOTTOM_LEFT = 6,
        BOTTOM_CENTRE = 7,
        BOTTOM_RIGHT = 8,
    };

    CVrexRect() = default;

    void SetEmpty();
    void Set(int l, int t, int r, int b);
    void Set(const CVrexPoint& topLeft, const CVrexPoint& bottomRight);
    // The rectangle (0, 0, width - 1, height - 1) moved so that its anchor lies on point.
    void Set(ANCHOR anchor, const CVrexPoint& point, int width, int height);

    // Shifts the rectangle, keeping its size, so that its anchor lies on (x, y).
    void MoveTo(ANCHOR anchor, int x, int y);
    void MoveTo(ANCHOR anchor, const CVrexPoint& point);
    // The anchor's coordinates; null outputs are skipped.
    void GetAnchorCoordinates(ANCHOR anchor, int* x, int* y) const;
    void GetAnchorPoint(ANCHOR anchor, CVrexPoint* point) const;

    void Shift(int dx, int dy);
    void Shift(CVrexPoint& delta);
    // Moves the rectangle, keeping its size, into the cage; one larger than the
    // cage ends aligned with the cage's left (top) edge.
    void CageTo(const CVrexRect& cage);
    // Grows by n on every side (a negative n shrinks); an empty result becomes
    // the canonical empty rectangle.
    void Expand(int n);
    void Shrink(int n);
    // The intersection; an empty one becomes the canonical empty rectangle.
    void ClipTo(const CVrexRect& r);
    // The bounding rectangle of both; empty rectangles take part with their coordinates.
    void Bound(const CVrexRect& r);

    bool IsEmpty() const { return right < left || bottom < top; }
    bool Contains(int x, int y) const { return left <= x && x <= right && top <= y && y <= bottom; }
    bool Contains(const CVrexPoint& p) const { return Contains(p.x, p.y); }
    bool Contains(const CVrexRect& r) const;
    bool ContainedBy(const CVrexRect& r) const { return r.Contains(*this); }
    bool Overlaps(const CVrexRect& r) const;
    // right - left + 1 and bottom - top + 1 (saturated to the range of int).
    int Width() const;
    int Height() const;

    bool operator==(const CVrexRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const CVrexRect& o) const { return !(*this == o); }

    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;
};

}  // namespace VREX
