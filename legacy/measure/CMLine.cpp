/*
 * Measures along a straight pixel segment: holds two end points and a cursor, and turns them into
 * profiles, statistics and a length at each calculation. Construction stores the defaults, sizes
 * the sample arrays and applies the defaults, then adds the nodes when a parent was given. SetPos
 * checks a new position before storing it, and SyncContent feeds saved values through it, while
 * rescale, rotate and flip rewrite the stored points directly, without a range test. PreCalc reads
 * whatever points are stored then, so it fits the arrays to the current frame first and copes with
 * points outside it.
 */
#include "legacy/measure/CMLine.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"

namespace {

// Null data gives a rectangle as its default constructor leaves it, so the callers need no null
// test of their own.
VREX::CVrexRect FrameOf(const CMeasureData* data) {
    VREX::CVrexRect frame;
    if (data != nullptr) {
        data->GetFramebufRect(frame);
    }
    return frame;
}

}  // namespace

std::atomic<std::uint16_t> CMLine::musAllowedCalcMask{CMArea::mValidCalcMask};

CMLine::CMLine() {
    InitFunc(MFUNC_LINE, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
}

CMLine::CMLine(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
               CMeasureData* data, unsigned int id, int x1, int y1, int x2, int y2, unsigned int cursor,
               const MeasureDefaults* defaults)
    : mDefaultX1(x1), mDefaultY1(y1), mDefaultX2(x2), mDefaultY2(y2), mDefaultCursor(cursor) {
    // InitFunc takes the address of parent and can change it, so whether nodes were asked for is
    // noted beforehand. CreateLineNodes then runs for such a line even when parent has become
    // null.
    const bool wantNodes = parent != nullptr;
    InitFunc(MFUNC_LINE, &parent, container, type, data, id);
    AdjustSignalArraySize();
    SetDefault(defaults);
    if (!wantNodes) {
        return;
    }
    if (parent != nullptr) {
        using V = VREX::CResourceValue;
        int area[4] = {};
        ValidArea(defaults, area);
        // Upper end of the two step-count nodes: the longer side of the area times the square root
        // of 2, truncated. Sides of 319 and 239 give 451. SetPos holds the cursor to the tighter
        // bound of the actual end points.
        const int span = static_cast<int>(std::max(area[3] - area[1], area[2] - area[0]) * 1.4142135623730951);
        const struct {
            const char* name;
            int low;
            int high;
        } coords[] = {{"x1", area[0], area[2]}, {"y1", area[1], area[3]}, {"x2", area[0], area[2]},
                      {"y2", area[1], area[3]}, {"curPos", 0, span},      {"linePos", 0, span}};
        // The table index is also the axis number handed to the node, so the order of the rows
        // matters.
        for (int axis = 0; axis < 6; ++axis) {
            AddNode(parent, new CResMLineCoord(coords[axis].name, id, container, type, data, axis,
                                               V(coords[axis].low, coords[axis].low, coords[axis].high), 0x445333));
        }
    }
    CreateLineNodes(parent);
}

CMLine::~CMLine() = default;

std::uint16_t CMLine::GetAllowedCalcMask() {
    return musAllowedCalcMask.load();
}

bool CMLine::SetAllowedCalcMask(std::uint16_t mask) {
    // Bits outside the valid mask are dropped before the comparison, so a call that differs only
    // in those reports no change. The exchange compares with exactly the value it replaced, also
    // when several threads set the mask.
    const std::uint16_t masked = mask & mValidCalcMask;
    return musAllowedCalcMask.exchange(masked) != masked;
}

std::uint16_t CMLine::GetValidCalcMask() const {
    // kAlwaysValid is added after the masking, so those bits remain even when the allowed mask is
    // 0.
    return static_cast<std::uint16_t>((musAllowedCalcMask.load() & mValidCalcMask) | kAlwaysValid);
}

unsigned int CMLine::SetDefault(const MeasureDefaults* defaults) {
    CMeasureFunc::SetDefault(defaults);
    mX1 = mDefaultX1;
    mY1 = mDefaultY1;
    mX2 = mDefaultX2;
    mY2 = mDefaultY2;
    mCursor = mDefaultCursor;
    ResetLineDefinition(GetValidCalcMask());
    return ERR_OK;
}

unsigned int CMLine::AdjustSignalArraySize() {
    const VREX::CVrexRect frame = FrameOf(GetImageMeasureData());
    const std::uint64_t w = frame.IsEmpty() ? 0 : static_cast<std::uint64_t>(frame.Width());
    const std::uint64_t h = frame.IsEmpty() ? 0 : static_cast<std::uint64_t>(frame.Height());
    // One entry per point of the longest walk inside the frame: 320 x 240 gives 321, an empty
    // frame 1. As n is never 0, arrays left empty by a failed allocation differ from it and are
    // tried again at the next call.
    const std::uint64_t n = std::max(w, h) + 1;
    if (n == mSignal.size() && n == mTemp.size()) {
        return ERR_OK;
    }
    return ResizeArrays(n, false);
}

unsigned int CMLine::GetMinCalcRect(VREX::CVrexRect& rect) const {
    rect.Set(mX1, mY1, mX2, mY2);
    return ERR_OK;
}

unsigned int CMLine::CopyContent(const CMarkerBase* other) {
    // The cast also yields null for a null marker, so both cases end in the same error.
    const auto* line = dynamic_cast<const CMLine*>(other);
    if (line == nullptr) {
        return ERR_BAD_DATA;
    }
    if (line == this) {
        return ERR_OK;
    }
    PassResources(line);
    CopyHandles(*line);
    CopyLineHandles(*line);
    CopyLineContent(*line);
    mX1 = line->mX1;
    mY1 = line->mY1;
    mX2 = line->mX2;
    mY2 = line->mY2;
    mCursor = line->mCursor;
    return ERR_OK;
}

CMarkerBase* CMLine::AllocCopy() const {
    auto* copy = new CMLine();
    // The copy's own defaults stay 0, because CopyContent leaves them out. The caller owns the
    // returned object.
    copy->CopyContent(this);
    return copy;
}

// --- Position -----------------------------------------------------------------------------

unsigned int CMLine::SyncContent(const VREX::CResourcePath& prefix) {
    if (VREX::CResource* saved = measure_detail::OpenSaved(GetResource(), prefix); saved != nullptr) {
        int x1 = mX1;
        int y1 = mY1;
        int x2 = mX2;
        int y2 = mY2;
        // Starting from kKeep leaves the unsigned cursor out of the int conversion; SetPos then
        // keeps the present one if nothing was saved.
        int cursor = kKeep;
        measure_detail::ReadSavedInt(saved, "x1", x1);
        measure_detail::ReadSavedInt(saved, "y1", y1);
        measure_detail::ReadSavedInt(saved, "x2", x2);
        measure_detail::ReadSavedInt(saved, "y2", y2);
        measure_detail::ReadSavedInt(saved, "curPos", cursor);
        SyncPrioRes(saved);
        // A position SetPos refuses changes nothing.
        SetPos(x1, y1, x2, y2, cursor);
        saved->Close();
    }
    return CMeasureFunc::SyncContent(prefix);
}

unsigned int CMLine::GetPos(int& x1, int& y1, int& x2, int& y2, unsigned int& cursor) const {
    x1 = mX1;
    y1 = mY1;
    x2 = mX2;
    y2 = mY2;
    cursor = mCursor;
    return ERR_OK;
}

unsigned int CMLine::SetPos(int x1, int y1, int x2, int y2, int cursor) {
    const VREX::CVrexRect frame = FrameOf(GetImageMeasureData());
    bool changed = false;
    bool inRange = true;
    // Yields the value to store for one coordinate. A kept or equal value skips the range test, so
    // a point already outside the frame does not block moving the others. The edge itself is
    // allowed.
    const auto take = [&](int value, std::int32_t current, int edge) {
        if (value == kKeep || value == current) {
            return static_cast<std::int64_t>(current);
        }
        changed = true;
        if (value < 0 || value > edge) {
            inRange = false;
        }
        return static_cast<std::int64_t>(value);
    };
    const std::int64_t nx1 = take(x1, mX1, frame.right);
    const std::int64_t ny1 = take(y1, mY1, frame.bottom);
    const std::int64_t nx2 = take(x2, mX2, frame.right);
    const std::int64_t ny2 = take(y2, mY2, frame.bottom);
    std::int64_t nc = mCursor;
    if (cursor != kKeep && static_cast<std::int64_t>(cursor) != nc) {
        changed = true;
        // The bound comes from the new end points, not the stored ones: from (10, 10) to (50, 30)
        // the longer axis spans 40, so cursor 40 passes and 41 is refused. The 64-bit values keep
        // the differences from overflowing. A kept cursor is not tested, even when the line gets
        // shorter.
        const std::uint64_t steps = SegmentSteps(nx1, ny1, nx2, ny2) - 1;
        if (cursor < 0 || static_cast<std::uint64_t>(cursor) > steps) {
            inRange = false;
        }
        nc = cursor;
    }
    if (!inRange) {
        return ERR_OUT_OF_RANGE;
    }
    if (!changed) {
        return ERR_NO_CHANGE;
    }
    // Members are written only after every test has passed, so a refusal leaves the whole position
    // as it was.
    mX1 = static_cast<std::int32_t>(nx1);
    mY1 = static_cast<std::int32_t>(ny1);
    mX2 = static_cast<std::int32_t>(nx2);
    mY2 = static_cast<std::int32_t>(ny2);
    mCursor = static_cast<std::uint32_t>(nc);
    return ERR_OK;
}

// --- Calculation --------------------------------------------------------------------------

unsigned int CMLine::PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                             const CMarkerBaseList* functions) {
    // Must precede the walk: the frame may have changed size since the last calculation.
    AdjustSignalArraySize();
    // A line inside the frame has at most max(width, height) + 1 points. Only end points moved
    // far beyond it (rescaled, up to the 32-bit range) make a longer walk: billions of steps
    // that would stall every calculation. Such a line has a point outside the frame, so its
    // results read "outside" walked or not: it is not walked.
    if (SegmentSteps(mX1, mY1, mX2, mY2) > kMaxWalkSteps) {
        RefuseWalk();
    } else {
        SegmentWalk walk(*this, data, pixels);
        walk.Segment(mX1, mY1, mX2, mY2);
        walk.Finish(conv, functions);
    }
    double scale = 0.0;
    std::uint16_t flags = 0;
    if (BeginLength(data, scale, flags)) {
        // Widened to double before subtracting, since the difference of two extreme 32-bit values
        // would overflow. Spans of 30 and 40 give 50 times the scale. The length is computed for a
        // line that was not walked too.
        const double dx = static_cast<double>(mX2) - mX1;
        const double dy = static_cast<double>(mY2) - mY1;
        mDimLength = scale * std::sqrt(dx * dx + dy * dy);
        mDimFlags = flags;
    }
    return 2;
}

// --- Geometry -----------------------------------------------------------------------------

unsigned int CMLine::SetRescaleFactor(double factor, int xOffset, int yOffset) {
    // The product is cut to an integer before the offset is added, and the order shows for
    // negative values: -7 with factor 0.5 and offset 10 becomes -3, then 7, whereas a single cut
    // of 6.5 would give 6. Both casts saturate at the 32-bit limits.
    const auto scale = [factor](std::int32_t value, int offset) {
        return measure_detail::SaturateCast<std::int32_t>(
            static_cast<double>(measure_detail::SaturateCast<std::int32_t>(value * factor)) + offset);
    };
    mX1 = scale(mX1, xOffset);
    mY1 = scale(mY1, yOffset);
    mX2 = scale(mX2, xOffset);
    mY2 = scale(mY2, yOffset);
    // The cursor takes no offset, because it counts steps from the first end point and is no
    // coordinate.
    mCursor = measure_detail::SaturateCast<std::uint32_t>(mCursor * factor);
    return ERR_OK;
}

unsigned int CMLine::SetRotate(int angle) {
    if (angle != 90 && angle != -90) {
        return ERR_UNSUPPORTED;
    }
    const VREX::CVrexRect frame = FrameOf(GetImageMeasureData());
    const auto turn = [&](std::int32_t& x, std::int32_t& y) {
        // Both old values are saved first, as each new coordinate comes from the other one. With
        // right 319 and bottom 239, (10, 20) goes to (219, 10) for 90 and to (20, 309) for -90.
        // The cursor can stay, because swapping the axes keeps the longer span.
        const std::int32_t ox = x;
        const std::int32_t oy = y;
        if (angle == 90) {
            x = measure_detail::SaturateCast<std::int32_t>(static_cast<double>(frame.bottom) - oy);
            y = ox;
        } else {
            x = oy;
            y = measure_detail::SaturateCast<std::int32_t>(static_cast<double>(frame.right) - ox);
        }
    };
    turn(mX1, mY1);
    turn(mX2, mY2);
    return ERR_OK;
}

unsigned int CMLine::SetFlip(int flip) {
    if (flip < 1 || flip > 3) {
        return ERR_UNSUPPORTED;
    }
    const VREX::CVrexRect frame = FrameOf(GetImageMeasureData());
    const auto mirror = [](std::int32_t& v, int edge) {
        v = measure_detail::SaturateCast<std::int32_t>(static_cast<double>(edge) - v);
    };
    // The mode is a bit set, bit 1 for x and bit 2 for y, so 3 runs both branches. With right 319,
    // x 10 becomes 309. Both end points keep their roles, so the cursor still counts from the same
    // one.
    if ((flip & 1) != 0) {
        mirror(mX1, frame.right);
        mirror(mX2, frame.right);
    }
    if ((flip & 2) != 0) {
        mirror(mY1, frame.bottom);
        mirror(mY2, frame.bottom);
    }
    return ERR_OK;
}
