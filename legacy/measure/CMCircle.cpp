/*
 * Measures the pixels inside a circle: it keeps a centre and radius, moves and transforms them,
 * and turns them into statistics and dimensions. PreCalc drives a calculation: WalkSpans turns the
 * circle into clipped row spans, PrecalcRow counts each span into the thread's frequency table,
 * and the walk object then finishes the statistics. SetPos checks a new circle against the frame,
 * while rescaling, turning and flipping write the same three members without that check.
 * Construction has an order: the default position is stored first, SetDefault copies it into the
 * live one, and the nodes come last.
 */
#include "legacy/measure/CMCircle.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/detail/AreaTables.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/systemimage/CBasicImageData.h"

namespace {

constexpr double kCirclePi = 3.141592653589793;

}  // namespace

std::atomic<std::uint16_t> CMCircle::musAllowedCalcMask{CMArea::mValidCalcMask};

CMCircle::CMCircle() {
    InitFunc(MFUNC_CIRCLE, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
}

CMCircle::CMCircle(VREX::CServerResource* parent, CSystemImageContainer* container,
                   CSystemImage::SYSIMG_TYPE_T type, CMeasureData* data, unsigned int id, int x, int y, int radius,
                   const MeasureDefaults* defaults)
    : mDefaultX(x), mDefaultY(y), mDefaultRadius(radius) {
    // Noted before InitFunc, which receives the address of parent and can therefore replace the
    // pointer that is tested here.
    const bool wantNodes = parent != nullptr;
    InitFunc(MFUNC_CIRCLE, &parent, container, type, data, id);
    SetDefault(defaults);
    if (wantNodes) {
        CreateNodes(parent, defaults);
    }
}

// With a newly made node this adds the three coordinate nodes before the common area nodes; with
// null it skips them, and CreateAreaNodes still receives the null and the result names.
void CMCircle::CreateNodes(VREX::CServerResource* created, const MeasureDefaults* defaults) {
    static const char* const kResults[] = {
        "maxValid", "maxT",  "maxS",         "maxX",     "maxY",      "maxAggregate", "minValid",  "minT",
        "minS",     "minX",  "minY",         "minAggregate", "avgValid", "avgT",     "avgS",      "sdevValid",
        "sdevT",    "sdevS", "medianValid",  "medianT",  "medianS",   "rawValid",     "rawS",      "isoValid",
        "isoCoverage", "dimArea", "dimRadius", "dimValid", nullptr};
    static const char* kPrio[] = {"max", "min", "avg", "iso", nullptr};
    static const char* kReference[] = {"maxT", "minT", "avgT", "medianT", nullptr};
    if (created != nullptr) {
        using V = VREX::CResourceValue;
        int area[4] = {};
        ImageValidArea(defaults, area);
        // The upper bound of the radius is the shorter side of the valid area, but at least 1 so
        // that the range 1 to radius is never reversed. An area of 0, 0, 319, 239 gives 239.
        const int radius = std::max(1, std::min(area[3] - area[1], area[2] - area[0]));
        const struct {
            const char* name;
            int low;
            int high;
        } coords[] = {{"x", area[0], area[2]}, {"y", area[1], area[3]}, {"radius", 1, radius}};
        for (int axis = 0; axis < 3; ++axis) {
            AddNode(created, new CResMCircleCoord(coords[axis].name, Id(), GetContainer(),
                                                  GetSysimgType(), GetOwner(), axis,
                                                  V(coords[axis].low, coords[axis].low, coords[axis].high), 0x445333));
        }
    }
    CommonNodes options;
    options.prioRes = kPrio;
    options.referenceTypes = kReference;
    options.usesGrid = true;
    options.calcMaskFromZero = true;
    CreateAreaNodes(created, options, kResults);
}

// CopyContent leaves the default position alone, so the copy constructor takes it over separately;
// otherwise a later SetDefault on the copy would put the circle at 0, 0 with radius 0.
CMCircle::CMCircle(const CMCircle& other) : CMArea() {
    InitFunc(MFUNC_CIRCLE, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
    CopyContent(&other);
    mDefaultX = other.mDefaultX;
    mDefaultY = other.mDefaultY;
    mDefaultRadius = other.mDefaultRadius;
}

CMCircle::~CMCircle() = default;

std::uint16_t CMCircle::GetAllowedCalcMask() {
    return musAllowedCalcMask.load();
}

bool CMCircle::SetAllowedCalcMask(std::uint16_t mask) {
    const std::uint16_t masked = mask & mValidCalcMask;
    // The exchange stores the new mask and yields the old one in a single step, so two concurrent
    // callers cannot both compare against the same stale value.
    return musAllowedCalcMask.exchange(masked) != masked;
}

std::uint16_t CMCircle::GetValidCalcMask() const {
    return musAllowedCalcMask.load() & mValidCalcMask;
}

// The base defaults go first because the lines after them set the circle's own position, priority
// result and calculation mask on top.
unsigned int CMCircle::SetDefault(const MeasureDefaults* defaults) {
    CMeasureFunc::SetDefault(defaults);
    mX = mDefaultX;
    mY = mDefaultY;
    mRadius = mDefaultRadius;
    mPrioResult = MFR_MAX;
    // The raw median starts switched off even when the process-wide mask allows it.
    mCalcMask = GetValidCalcMask() & ~(1u << MFR_RAW_MEDIAN);
    ResetResultStates();
    return ERR_OK;
}

// The square around the circle, with all four edges belonging to it: centre 10, 20 and radius 5
// give 5, 15, 15, 25. The sums are made in 64 bits and then saturated, so a centre near the
// integer limits cannot wrap round to the other side.
unsigned int CMCircle::GetMinCalcRect(VREX::CVrexRect& rect) const {
    const auto edge = [](std::int64_t value) { return measure_detail::SaturateCast<int>(static_cast<double>(value)); };
    rect.Set(edge(std::int64_t{mX} - mRadius), edge(std::int64_t{mY} - mRadius), edge(std::int64_t{mX} + mRadius),
             edge(std::int64_t{mY} + mRadius));
    return ERR_OK;
}

unsigned int CMCircle::CopyContent(const CMarkerBase* other) {
    const auto* circle = dynamic_cast<const CMCircle*>(other);
    if (circle == nullptr) {
        return ERR_BAD_DATA;
    }
    if (circle == this) {
        return ERR_OK;
    }
    PassResources(circle);
    CopyHandles(*circle);
    CopyAreaContent(*circle);
    mX = circle->mX;
    mY = circle->mY;
    mRadius = circle->mRadius;
    return ERR_OK;
}

CMarkerBase* CMCircle::AllocCopy() const {
    return new CMCircle(*this);
}

// --- Position -----------------------------------------------------------------------------

unsigned int CMCircle::GetPos(int& x, int& y, int& radius) const {
    x = mX;
    y = mY;
    radius = mRadius;
    return ERR_OK;
}

// Kept values are filled in first, so the range check judges the resulting circle as a whole:
// enlarging only the radius is refused when the old centre is then too near an edge.
unsigned int CMCircle::SetPos(int x, int y, int radius) {
    const std::int64_t nx = x != kKeep ? x : mX;
    const std::int64_t ny = y != kKeep ? y : mY;
    const std::int64_t nr = radius != kKeep ? radius : mRadius;
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    }
    // Right and bottom are themselves valid positions. With right at 319 and radius 10, x may run
    // from 10 to 309. The subtraction is done in 64 bits, so a huge radius cannot overflow it.
    if (nr < 0 || ny < nr || nx < nr || nx > std::int64_t{frame.right} - nr || ny > std::int64_t{frame.bottom} - nr) {
        return ERR_OUT_OF_RANGE;
    }
    // Tested after the range, so an unchanged circle that no longer fits the frame reports out of
    // range and not "no change".
    if (nx == mX && ny == mY && nr == mRadius) {
        return ERR_NO_CHANGE;
    }
    mX = static_cast<std::int32_t>(nx);
    mY = static_cast<std::int32_t>(ny);
    mRadius = static_cast<std::int32_t>(nr);
    return ERR_OK;
}

unsigned int CMCircle::SyncContent(const VREX::CResourcePath& prefix) {
    if (VREX::CResource* saved = measure_detail::OpenSaved(GetResource(), prefix); saved != nullptr) {
        int x = kKeep;
        int y = kKeep;
        int radius = kKeep;
        measure_detail::ReadSavedInt(saved, "x", x);
        measure_detail::ReadSavedInt(saved, "y", y);
        measure_detail::ReadSavedInt(saved, "radius", radius);
        SyncPrioRes(saved);
        SetPos(x, y, radius);  // a circle out of bounds changes nothing
        saved->Close();
    }
    return CMeasureFunc::SyncContent(prefix);
}

// --- Transformations ----------------------------------------------------------------------

unsigned int CMCircle::SetRescaleFactor(double factor, int xOffset, int yOffset) {
    const auto scale = [factor](std::int32_t value, int offset) {
        return measure_detail::SaturateCast<std::int32_t>(
            static_cast<double>(measure_detail::SaturateCast<std::int32_t>(value * factor)) + offset);
    };
    mX = scale(mX, xOffset);
    mY = scale(mY, yOffset);
    mRadius = measure_detail::SaturateCast<std::int32_t>(mRadius * factor);
    return ERR_OK;
}

unsigned int CMCircle::SetRotate(int angle) {
    if (angle != 90 && angle != -90) {
        return ERR_UNSUPPORTED;
    }
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    }
    // Both old coordinates are saved because each new one is made from the other axis, and mX is
    // overwritten first.
    const std::int32_t x = mX;
    const std::int32_t y = mY;
    // The frame must still be the one from before the turn. In a frame with right 319 and bottom
    // 239, the centre 10, 20 goes to 20, 309 for -90 and to 219, 10 for 90. The radius stays.
    if (angle == -90) {
        mX = y;
        mY = measure_detail::SaturateCast<std::int32_t>(static_cast<double>(frame.right) - x);
    } else {
        mX = measure_detail::SaturateCast<std::int32_t>(static_cast<double>(frame.bottom) - y);
        mY = x;
    }
    return ERR_OK;
}

unsigned int CMCircle::SetFlip(int flip) {
    if (flip < 1 || flip > 3) {
        return ERR_UNSUPPORTED;
    }
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    }
    // The mode is a bit pair, so 3 runs both branches. With right at 319, x 10 becomes 309, and a
    // second flip brings it back.
    if ((flip & 1) != 0) {
        mX = measure_detail::SaturateCast<std::int32_t>(static_cast<double>(frame.right) - mX);
    }
    if ((flip & 2) != 0) {
        mY = measure_detail::SaturateCast<std::int32_t>(static_cast<double>(frame.bottom) - mY);
    }
    return ERR_OK;
}

// --- Calculation --------------------------------------------------------------------------

void CMCircle::WalkSpans(int cx, int cy, int radius, const VREX::CVrexRect& clip,
                         const std::function<void(int row, int x0, int x1)>& visit) {
    // The walk takes about 2 r steps; a radius beyond kMaxWalkRadius cannot belong to a circle
    // that lies in any frame (its results read "outside" anyway), so it walks nothing.
    if (radius < 1 || radius > kMaxWalkRadius || clip.IsEmpty()) {
        return;
    }
    // Compares the bounding square with clip in 64 bits, so a circle wholly outside costs no
    // steps. Touching an edge still counts as a hit because clip's edges are inclusive.
    if (std::int64_t{cx} - radius > clip.right || std::int64_t{cx} + radius < clip.left ||
        std::int64_t{cy} - radius > clip.bottom || std::int64_t{cy} + radius < clip.top) {
        return;
    }
    // 64-bit arithmetic: no centre or radius of 32 bits can overflow it.
    const std::int64_t x0c = cx;
    const std::int64_t y0c = cy;
    const auto span = [&](std::int64_t row, std::int64_t x) {
        if (row < clip.top || row > clip.bottom) {
            return;
        }
        // Only the right column is tracked; the left one is its mirror about the centre. Centre 5
        // and x 6 give columns 4 to 6 before clamping.
        const std::int64_t from = std::max<std::int64_t>(2 * x0c - x, clip.left);
        const std::int64_t to = std::min<std::int64_t>(x, clip.right);
        if (from <= to) {
            visit(static_cast<int>(row), static_cast<int>(from), static_cast<int>(to));
        }
    };
    const auto rows = [&](std::int64_t y, std::int64_t x) {
        span(2 * y0c - y, x);  // the mirrored row first
        span(y, x);
    };
    // The walk starts at the topmost point and goes down to the centre row. Throughout, e is the
    // squared distance of (x, y) from the centre minus the squared radius, so it is 0 here.
    std::int64_t y = y0c - radius;
    std::int64_t x = x0c;
    std::int64_t e = 0;
    while (y < y0c) {
        const std::int64_t a = e + 2 * (x - x0c) + 1;  // after widening by one column
        const std::int64_t b = e + 2 * (y - y0c) + 1;  // after moving down one row
        const std::int64_t c = a + b - e;              // after both
        // Each step takes the move whose error is nearest 0. A row is reported only when the walk
        // leaves it, at its final width, so no pixel is counted twice. For radius 2 around 0, 0
        // the first step widens to x 1, the second reports rows 2 and -2 as -1 to 1, and the third
        // reports rows 1 and -1 as -2 to 2.
        if (std::llabs(b) <= std::llabs(a) && std::llabs(b) < std::llabs(c)) {
            e = b;
            rows(y, x);
            ++y;
        } else if (std::llabs(a) < std::llabs(b) && std::llabs(a) < std::llabs(c)) {
            e = a;
            ++x;
        } else {
            e = c;
            rows(y, x);
            ++x;
            ++y;
        }
    }
    // The centre row is its own mirror, so it is visited once, outside the loop.
    span(y0c, x);
}

void CMCircle::PrecalcRow(int row, int x0, int x1, CBasicImageData* /*basicData*/, unsigned short* pixels,
                          std::uint32_t& min, std::uint32_t& max, const unsigned char* grid) {
    if (x1 < x0) {
        return;
    }
    std::uint32_t* const freq = measure_detail::AreaTables::ForThisThread().Freq();
    // Seeded with the extremes and positions so far, so that a later row replaces them only with a
    // better value.
    Extremes running{min, max, mMinPos.x, mMinPos.y, mMaxPos.x, mMaxPos.y};
    const std::uint64_t start = static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(GetFramebufWidth());
    if (grid == nullptr) {
        running.CountRow(freq, pixels + start + static_cast<std::uint64_t>(x0), x0, x1 - x0 + 1, row);
    } else {
        const CMeasureData* measureData = GetImageMeasureData();
        const std::uint64_t gridSize = measureData != nullptr ? measureData->GetGridMapSize() : 0;
        for (int x = x0; x <= x1; ++x) {
            const std::uint64_t offset = start + static_cast<std::uint64_t>(x);
            // The size test comes first so that the grid map is not read past its end.
            if (offset < gridSize && grid[offset] != 0) {
                ++freq[pixels[offset]];
                running.Offer(pixels[offset], x, row);
            }
        }
    }
    min = running.min;
    max = running.max;
    mMinPos = VREX::CVrexPoint(running.minX, running.minY);
    mMaxPos = VREX::CVrexPoint(running.maxX, running.maxY);
}

unsigned int CMCircle::PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                               const CMarkerBaseList* functions) {
    VREX::CVrexRect readable;
    GetReadableArea(data, readable);
    VREX::CVrexRect bounds;
    GetMinCalcRect(bounds);
    // Judged on the unclipped square, before any walking, so a circle that is only partly readable
    // is still walked but marked as not in the image.
    SetInImage(!readable.IsEmpty() && readable.Contains(bounds));
    Walk walk(*this);
    if (mRadius < 1 || pixels == nullptr) {
        return 2;
    }
    const CMeasureData* measureData = GetImageMeasureData();
    const std::uint8_t* grid = nullptr;
    if (measureData != nullptr && measureData->GridValid() && UsesGrid()) {
        grid = measureData->GetGridMap();
    }
    // The running extremes start above and below every raw value; the rows count into the
    // walk's table and hand their extremes over before the walk ends.
    Extremes found;
    WalkSpans(mX, mY, mRadius, readable, [&](int row, int x0, int x1) {
        PrecalcRow(row, x0, x1, data, pixels, found.min, found.max, grid);
    });
    // PrecalcRow hands back only the two values by reference; the positions travel through the
    // members and are joined to them here before the merge.
    found.minX = mMinPos.x;
    found.minY = mMinPos.y;
    found.maxX = mMaxPos.x;
    found.maxY = mMaxPos.y;
    walk.Merge(found);
    walk.Finish(conv, functions);

    if ((mCalcMask & (1u << MFR_DIM_VALID)) != 0) {
        // -1 with no flags stands when no pixel side is available. Otherwise the figures come from
        // the radius and not from the counted pixels, so clipping and grid do not alter them: side
        // 0.002 and radius 10 give radius 0.02 and area about 0.001257.
        mDimArea = mDimRadius = -1.0;
        mDimFlags = 0;
        double side = 0.0;
        std::uint16_t flags = 0;
        if (GetPixelSide(data, side, flags)) {
            mDimRadius = side * mRadius;
            mDimArea = mDimRadius * mDimRadius * kCirclePi;
            mDimFlags = flags;
        }
    }
    return 2;
}
