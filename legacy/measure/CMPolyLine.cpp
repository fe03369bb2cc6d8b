/*
 * Measures along an open chain of points. The points, their step total and the cursor live
 * together in mGeom; the total is derived, so code that changes points recounts it or leaves that
 * to PreCalc. PreCalc sizes the profile arrays from the total, then feeds each pair of
 * neighbouring points to one SegmentWalk, whose Finish evaluates the chain as a whole. A second
 * geometry, mDefaultGeom, is what SetDefault goes back to.
 */
#include "legacy/measure/CMPolyLine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/measure/CResMFuncNodes.h"

// One mask shared by all polylines. A polyline takes it up in SetDefault, through
// GetValidCalcMask, so changing the mask does not by itself alter an existing mCalcMask.
std::atomic<std::uint16_t> CMPolyLine::musAllowedCalcMask{CMArea::mValidCalcMask};

// A null list counts as an empty chain whatever count says. The cursor is left as it was.
void CMPolyLine::POLYLINE_GEOM::assign(std::size_t count, const MF_POLYPT_FUNC_DEF_DATA_T* list) {
    if (list == nullptr) {
        count = 0;
    }
    points.assign(list, list + count);
    recount();
}

// A segment counts both of its ends, so an inner corner counts twice: (0,0), (3,1), (3,5) gives 4
// + 5 = 9 steps. Fewer than two points give 0, and testing k + 1 keeps an empty chain from
// wrapping size() - 1.
void CMPolyLine::POLYLINE_GEOM::recount() {
    totalSteps = 0;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        totalSteps += SegmentSteps(points[k].x, points[k].y, points[k + 1].x, points[k + 1].y);
    }
}

CMPolyLine::CMPolyLine() {
    InitFunc(MFUNC_POLYLINE, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
}

CMPolyLine::CMPolyLine(VREX::CServerResource* parent, CSystemImageContainer* container,
                       CSystemImage::SYSIMG_TYPE_T type, CMeasureData* data, unsigned int id,
                       const MF_POLYPT_FUNC_DEF_DATA_T* points, std::size_t count, unsigned int cursor,
                       const MeasureDefaults* defaults) {
    // The geometry must stand before Initialize, which sizes the arrays from its total and,
    // through SetDefault, overwrites mGeom with mDefaultGeom.
    mGeom.assign(count, points);
    mGeom.cursorPos = cursor;
    mDefaultGeom = mGeom;
    Initialize(parent, container, type, data, id, defaults);
}

void CMPolyLine::Initialize(VREX::CServerResource* parent, CSystemImageContainer* container,
                            CSystemImage::SYSIMG_TYPE_T type, CMeasureData* data, unsigned int id,
                            const MeasureDefaults* defaults) {
    // Noted before InitFunc, which gets the address of parent and may change it. If nodes were
    // wanted and parent is null afterwards, nothing is created and CreateLineNodes opens the
    // handles of the existing node instead.
    const bool wantNodes = parent != nullptr;
    InitFunc(MFUNC_POLYLINE, &parent, container, type, data, id);
    AdjustSignalArraySize();
    SetDefault(defaults);
    if (!wantNodes) {
        return;
    }
    if (parent != nullptr) {
        using V = VREX::CResourceValue;
        AddNode(parent, new CResMPolyLineCursorPos("curPos", id, container, type, data,
                                                   V(0, 0, 2147483647), 0x445333));
        auto* points = new CResMPolyLinePoints("points", id, container, type, data, V(V::VALUE_TYPE_TRANSPARENT),
                                               0x445333);
        // Once the child is added, mpPoints keeps it open until the destructor closes it. A
        // refused node belongs to nobody else and is deleted here, leaving mpPoints as it was.
        if (parent->AddChild(points, nullptr) == ERR_OK) {
            points->Open();
            mpPoints = points;
        } else {
            delete points;
        }
    }
    CreateLineNodes(parent);
}

CMPolyLine::~CMPolyLine() {
    VREX::CloseServerResource(&mpPoints);
}

// Another kind of line passes on only what the base class shares; the "points" handle needs a
// polyline on both sides.
unsigned int CMPolyLine::PassResources(const CMeasureFunc* other) {
    CMLineBase::PassResources(other);
    if (const auto* poly = dynamic_cast<const CMPolyLine*>(other); poly != nullptr) {
        PassHandle(mpPoints, poly->mpPoints);
    }
    return ERR_OK;
}

std::uint16_t CMPolyLine::GetAllowedCalcMask() {
    return musAllowedCalcMask.load();
}

// Bits outside mValidCalcMask are dropped before the comparison. The exchange stores and compares
// in one atomic step, so of two threads setting the same new mask only one is told that it
// changed.
bool CMPolyLine::SetAllowedCalcMask(std::uint16_t mask) {
    const std::uint16_t masked = mask & mValidCalcMask;
    return musAllowedCalcMask.exchange(masked) != masked;
}

// The cursor value and the temperature profile cannot be switched off: an allowed mask of 0 still
// yields 0x4002.
std::uint16_t CMPolyLine::GetValidCalcMask() const {
    return static_cast<std::uint16_t>((musAllowedCalcMask.load() & mValidCalcMask) | kAlwaysValid);
}

unsigned int CMPolyLine::SetDefault(const MeasureDefaults* defaults) {
    CMeasureFunc::SetDefault(defaults);
    mGeom = mDefaultGeom;
    ResetLineDefinition(GetValidCalcMask());
    return ERR_OK;
}

// The total is capped, so an overlong chain cannot claim memory for a walk that PreCalc refuses
// anyway. After a failed allocation both arrays are empty, the sizes differ from n, and the next
// call tries again.
unsigned int CMPolyLine::AdjustSignalArraySize() {
    const std::uint64_t n = std::min(mGeom.totalSteps, kMaxWalkSteps);
    if (n == mSignal.size() && n == mTemp.size()) {
        return ERR_OK;
    }
    return ResizeArrays(n, true);
}

// Takes the chain whole or not at all: between 2 and kMaxPoints points, each inside the frame, and
// no more than kMaxWalkSteps steps.
unsigned int CMPolyLine::SetPointsData(const MF_POLYPT_FUNC_DEF_DATA_T* points, std::size_t count) {
    if (points == nullptr || count < 2 || count > kMaxPoints) {
        return ERR_BAD_DATA;
    }
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (!frame.Contains(points[k].x, points[k].y)) {
            return ERR_BAD_DATA;
        }
    }
    // Built aside so that a refusal leaves mGeom untouched. The arrays follow at the next PreCalc.
    POLYLINE_GEOM geom;
    geom.assign(count, points);
    if (geom.totalSteps > kMaxWalkSteps) {
        return ERR_BAD_DATA;
    }
    // The old cursor is carried over without a check against the new total, so it may lie past the
    // end of a shorter chain.
    geom.cursorPos = mGeom.cursorPos;
    mGeom = std::move(geom);
    return ERR_OK;
}

unsigned int CMPolyLine::SyncContent(const VREX::CResourcePath& prefix) {
    if (GetResource() == nullptr) {
        return CMeasureFunc::SyncContent(prefix);  // nothing is kept for a function without a node
    }
    // "points" below the settings kept for the polyline: a polyline with nothing kept for it
    // fails to open it as well, and each failure is logged.
    unsigned int status = ERR_OK;
    VREX::CResource* saved = measure_detail::OpenSaved(GetResource(), prefix, &status);
    std::vector<unsigned char> bytes;
    if (saved != nullptr) {
        VREX::CResource* points = nullptr;
        status = saved->OpenChild(VREX::CResourcePath("points"), &points, nullptr);
        if (status == ERR_OK && points == nullptr) {
            status = ERR_NOT_FOUND;
        }
        // Opened only to learn whether it exists; the bytes are read through the parent below.
        if (points != nullptr) {
            points->Close();
        }
    }
    if (status != ERR_OK) {
        VREX::SysLogExt::PrintF(3, "CMPolyLine::SyncContent() - Failed to open '%s' resource with error code 0x%08x\n",
                                "points", status);
    } else if (!measure_detail::ReadSavedBytes(saved, "points", bytes, status)) {
        VREX::SysLogExt::PrintF(3, "CMPolyLine::SyncContent() - Failed to get points, error: 0x%08x\n", status);
        // Dropping a partial read makes the count below 0, which keeps the present points.
        bytes.clear();
    }
    // The cursor and the priority result are still read when the points could not be.
    if (saved != nullptr) {
        int cursor = static_cast<int>(mGeom.cursorPos);
        const bool cursorRead = measure_detail::ReadSavedInt(saved, "curPos", cursor);
        SyncPrioRes(saved);
        // The points and the cursor are taken as they are: a walk skips what lies outside the
        // frame and the step total follows at the next PreCalc. A block with no whole point, or
        // with more points than a chain may have, is not taken.
        const std::size_t count = bytes.size() / sizeof(MF_POLYPT_FUNC_DEF_DATA_T);
        if (count != 0 && count <= kMaxPoints) {
            std::vector<MF_POLYPT_FUNC_DEF_DATA_T> chain(count);
            // Copied because a byte buffer promises no alignment for the point type; bytes after
            // the last whole point are ignored.
            std::memcpy(chain.data(), bytes.data(), count * sizeof(MF_POLYPT_FUNC_DEF_DATA_T));
            mGeom.points = std::move(chain);
        }
        if (cursorRead) {
            mGeom.cursorPos = static_cast<std::uint32_t>(cursor);
        }
        saved->Close();
    }
    return CMeasureFunc::SyncContent(prefix);
}

// With 9 steps, 0 to 8 are accepted and 9 is refused. A position of -1 is stored as 4294967295,
// far beyond the longest profile.
unsigned int CMPolyLine::SetCurPos(int pos) {
    // Compared as a signed value: a negative cursor is taken and reads no step.
    if (pos >= 0 && static_cast<std::uint64_t>(pos) >= mGeom.totalSteps) {
        return ERR_OUT_OF_RANGE;
    }
    mGeom.cursorPos = static_cast<std::uint32_t>(pos);
    return ERR_OK;
}

// Bounds the points with both edges included: (2,7) and (5,3) give left 2, top 3, right 5, bottom
// 7. An empty chain gives an inverted rectangle, left above right.
unsigned int CMPolyLine::GetMinCalcRect(VREX::CVrexRect& rect) const {
    if (mGeom.points.empty()) {
        rect.Set(32767, 32767, -32767, -32767);
        return ERR_OK;
    }
    int left = 32767;
    int top = 32767;
    int right = -32767;
    int bottom = -32767;
    for (const MF_POLYPT_FUNC_DEF_DATA_T& p : mGeom.points) {
        left = std::min<int>(left, p.x);
        top = std::min<int>(top, p.y);
        right = std::max<int>(right, p.x);
        bottom = std::max<int>(bottom, p.y);
    }
    rect.Set(left, top, right, bottom);
    return ERR_OK;
}

unsigned int CMPolyLine::CopyContent(const CMarkerBase* other) {
    const auto* poly = dynamic_cast<const CMPolyLine*>(other);
    if (poly == nullptr) {
        return ERR_BAD_DATA;
    }
    if (poly == this) {
        return ERR_OK;
    }
    // PassResources has to run before the handles are copied. The profile arrays are not copied;
    // the next PreCalc sizes them for the copied geometry.
    PassResources(poly);
    CopyHandles(*poly);
    CopyLineHandles(*poly);
    CopyLineContent(*poly);
    mGeom = poly->mGeom;
    return ERR_OK;
}

// The copy is made without nodes of its own and belongs to the caller. CopyContent cannot refuse
// it, since both sides are polylines.
CMarkerBase* CMPolyLine::AllocCopy() const {
    auto* copy = new CMPolyLine();
    copy->CopyContent(this);
    return copy;
}

// --- Calculation --------------------------------------------------------------------------

namespace {

// The segment's length on the object at `scale` per pixel; 0 without a scale.
double SegmentLength(const MF_POLYPT_FUNC_DEF_DATA_T& from, const MF_POLYPT_FUNC_DEF_DATA_T& to, double scale) {
    if (scale == 0.0) {
        return 0.0;
    }
    // The straight distance, not the step count: (0,0) to (3,4) at scale 0.5 is 2.5, though the
    // walk takes 5 steps.
    const double dx = static_cast<double>(to.x) - from.x;
    const double dy = static_cast<double>(to.y) - from.y;
    return std::sqrt(dx * dx + dy * dy) * scale;
}

}  // namespace

unsigned int CMPolyLine::PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                                 const CMarkerBaseList* functions) {
    // SyncContent replaces points without recounting, so the total is renewed before the array
    // size and the limit check rely on it.
    mGeom.recount();
    AdjustSignalArraySize();
    double scale = 0.0;
    std::uint16_t flags = 0;
    const bool length = BeginLength(data, scale, flags);
    const std::vector<MF_POLYPT_FUNC_DEF_DATA_T>& p = mGeom.points;
    double sum = 0.0;
    if (mGeom.totalSteps > kMaxWalkSteps) {
        // Nothing is read, but the chain still has its length.
        RefuseWalk();
        for (std::size_t k = 0; k + 1 < p.size(); ++k) {
            sum += SegmentLength(p[k], p[k + 1], length ? scale : 0.0);
        }
    } else {
        // One walk spans the chain, so indices run on from segment to segment and the extremes are
        // those of the whole chain. An inner corner is visited by both its segments and, if taken,
        // weighs twice in the statistics.
        SegmentWalk walk(*this, data, pixels);
        for (std::size_t k = 0; k + 1 < p.size(); ++k) {
            sum += PreCalcLineSegment(walk, p[k], p[k + 1], length ? scale : 0.0);
        }
        walk.Finish(conv, functions);
    }
    // Otherwise the length stays at the -1 that BeginLength sets when lengths are asked for.
    if (length && scale != 0.0) {
        mDimLength = sum;
        mDimFlags = flags;
    }
    return 2;
}

double CMPolyLine::PreCalcLineSegment(SegmentWalk& walk, const MF_POLYPT_FUNC_DEF_DATA_T& from,
                                      const MF_POLYPT_FUNC_DEF_DATA_T& to, double scale) {
    walk.Segment(from.x, from.y, to.x, to.y);
    return SegmentLength(from, to, scale);
}

// --- Geometry -----------------------------------------------------------------------------

unsigned int CMPolyLine::SetRescaleFactor(double factor, int xOffset, int yOffset) {
    // The product is held to 32 bits and only the final sum to 16, so an offset can bring a large
    // product back in range: 30000 * 2 - 40000 gives 20000, where clamping the product to 32767
    // first would give -7233.
    const auto scale = [factor](std::int16_t value, int offset) {
        return measure_detail::SaturateCast<std::int16_t>(
            static_cast<double>(measure_detail::SaturateCast<std::int32_t>(value * factor)) + offset);
    };
    for (MF_POLYPT_FUNC_DEF_DATA_T& point : mGeom.points) {
        point.x = scale(point.x, xOffset);
        point.y = scale(point.y, yOffset);
    }
    mGeom.recount();
    // The cursor is a step index, so it takes the factor but no offset. Doubling a segment from 0
    // to 5 moves a cursor on its last step, 5, to 10, again the last step.
    mGeom.cursorPos = measure_detail::SaturateCast<std::uint32_t>(mGeom.cursorPos * factor);
    return ERR_OK;
}

unsigned int CMPolyLine::SetRotate(int angle) {
    if (angle != 90 && angle != -90) {
        return ERR_UNSUPPORTED;
    }
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    }
    // Turns about the frame's edges. With bottom 239 and right 319, the point (10,20) becomes
    // (219,10) for 90 and (20,309) for -90. Both coordinates are read first because point.x is
    // overwritten before point.y is formed.
    for (MF_POLYPT_FUNC_DEF_DATA_T& point : mGeom.points) {
        const int x = point.x;
        const int y = point.y;
        if (angle == 90) {
            point.x = measure_detail::SaturateCast<std::int16_t>(static_cast<double>(frame.bottom) - y);
            point.y = static_cast<std::int16_t>(x);
        } else {
            point.x = static_cast<std::int16_t>(y);
            point.y = measure_detail::SaturateCast<std::int16_t>(static_cast<double>(frame.right) - x);
        }
    }
    // Swapping the axes keeps the longer side of each segment, so unless a coordinate was clamped
    // the total is unchanged and the cursor still marks the same step.
    mGeom.recount();
    return ERR_OK;
}

// Refused for any argument, with the geometry left as it is.
unsigned int CMPolyLine::SetFlip(int) {
    return ERR_UNSUPPORTED;
}
