/*
 * Does the arithmetic for placing, clipping and combining inclusive integer rectangles.
 * Differences and sums are formed in 64 bits and pass through saturate on the way back to int, so
 * extreme coordinates stick at the limits. Placement by anchor runs from MoveTo through
 * GetAnchorCoordinates to Shift, and CageTo ends in Shift too. Expand, Shrink and ClipTo replace
 * an empty result with the canonical one, while Set, Shift and Bound keep whatever edges come out.
 */
#include "legacy/platform/CVrexRect.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace VREX {

namespace {

int saturate(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

int add(int a, std::int64_t b) {
    return saturate(a + b);
}

// left + (right - left) / 2 truncated toward zero; always between the two.
int middle(int low, int high) {
    return static_cast<int>(low + (static_cast<std::int64_t>(high) - low) / 2);
}

}  // namespace

void CVrexPoint::CageTo(const CVrexRect& rect) {
    // The right edge is applied last and wins when the rectangle is empty: caging into (0, 0, -1,
    // -1) gives -1 for each coordinate.
    x = std::min(std::max(x, rect.left), rect.right);
    y = std::min(std::max(y, rect.top), rect.bottom);
}

void CVrexRect::SetEmpty() {
    *this = CVrexRect();
}

void CVrexRect::Set(int l, int t, int r, int b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
}

void CVrexRect::Set(const CVrexPoint& topLeft, const CVrexPoint& bottomRight) {
    Set(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}

void CVrexRect::Set(ANCHOR anchor, const CVrexPoint& point, int width, int height) {
    // Inclusive edges make a width of 10 end at 9; a width of 0 ends at -1, which is already
    // empty.
    Set(0, 0, add(width, -1), add(height, -1));
    MoveTo(anchor, point);
}

void CVrexRect::GetAnchorCoordinates(ANCHOR anchor, int* x, int* y) const {
    int ax = left;
    int ay = top;
    switch (anchor) {
    case TOP_CENTRE: ax = middle(left, right); break;
    case TOP_RIGHT: ax = right; break;
    case CENTRE_LEFT: ay = middle(top, bottom); break;
    case CENTRE: ax = middle(left, right); ay = middle(top, bottom); break;
    case CENTRE_RIGHT: ax = right; ay = middle(top, bottom); break;
    case BOTTOM_LEFT: ay = bottom; break;
    case BOTTOM_CENTRE: ax = middle(left, right); ay = bottom; break;
    case BOTTOM_RIGHT: ax = right; ay = bottom; break;
    default: break;  // TOP_LEFT and every value outside 1 to 8
    }
    if (x != nullptr) {
        *x = ax;
    }
    if (y != nullptr) {
        *y = ay;
    }
}

void CVrexRect::GetAnchorPoint(ANCHOR anchor, CVrexPoint* point) const {
    if (point != nullptr) {
        GetAnchorCoordinates(anchor, &point->x, &point->y);
    }
}

void CVrexRect::MoveTo(ANCHOR anchor, int x, int y) {
    int ax = 0;
    int ay = 0;
    GetAnchorCoordinates(anchor, &ax, &ay);
    // The shift is the target minus the present anchor. For edges 0 to 9 the centre is 4, so
    // centring on 20 shifts by 16, to 16 to 25.
    Shift(saturate(static_cast<std::int64_t>(x) - ax), saturate(static_cast<std::int64_t>(y) - ay));
}

void CVrexRect::MoveTo(ANCHOR anchor, const CVrexPoint& point) {
    MoveTo(anchor, point.x, point.y);
}

void CVrexRect::Shift(int dx, int dy) {
    left = add(left, dx);
    right = add(right, dx);
    top = add(top, dy);
    bottom = add(bottom, dy);
}

void CVrexRect::Shift(CVrexPoint& delta) {
    Shift(delta.x, delta.y);
}

void CVrexRect::CageTo(const CVrexRect& cage) {
    // Right is handled before left, so the left edge prevails for an oversized rectangle. With a
    // cage of 0 to 9, edges 5 to 20 first become -6 to 9, then 0 to 15.
    if (right > cage.right) {
        Shift(saturate(static_cast<std::int64_t>(cage.right) - right), 0);
    }
    if (left < cage.left) {
        Shift(saturate(static_cast<std::int64_t>(cage.left) - left), 0);
    }
    if (bottom > cage.bottom) {
        Shift(0, saturate(static_cast<std::int64_t>(cage.bottom) - bottom));
    }
    if (top < cage.top) {
        Shift(0, saturate(static_cast<std::int64_t>(cage.top) - top));
    }
}

void CVrexRect::Expand(int n) {
    // Negating in 64 bits matters for INT_MIN, whose negation does not fit in an int.
    left = add(left, -static_cast<std::int64_t>(n));
    top = add(top, -static_cast<std::int64_t>(n));
    right = add(right, n);
    bottom = add(bottom, n);
    if (IsEmpty()) {
        SetEmpty();
    }
}

void CVrexRect::Shrink(int n) {
    Expand(saturate(-static_cast<std::int64_t>(n)));
}

void CVrexRect::ClipTo(const CVrexRect& r) {
    Set(std::max(left, r.left), std::max(top, r.top), std::min(right, r.right), std::min(bottom, r.bottom));
    if (IsEmpty()) {
        SetEmpty();
    }
}

void CVrexRect::Bound(const CVrexRect& r) {
    // The canonical empty rectangle still counts as 0 to -1: bounding it with 5 to 9 gives 0 to 9.
    Set(std::min(left, r.left), std::min(top, r.top), std::max(right, r.right), std::max(bottom, r.bottom));
}

bool CVrexRect::Contains(const CVrexRect& r) const {
    return left <= r.left && r.right <= right && top <= r.top && r.bottom <= bottom;
}

bool CVrexRect::Overlaps(const CVrexRect& r) const {
    // Edges are inclusive, so 0 to 4 overlaps 4 to 8 but not 5 to 8.
    return !(r.left > right || r.right < left || r.top > bottom || r.bottom < top);
}

int CVrexRect::Width() const {
    return saturate(static_cast<std::int64_t>(right) - left + 1);
}

int CVrexRect::Height() const {
    return saturate(static_cast<std::int64_t>(bottom) - top + 1);
}

}  // namespace VREX
