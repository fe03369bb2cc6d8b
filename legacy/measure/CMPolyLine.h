#pragma once
// The polyline measurement function (type 9, "mpolyline"): the line function generalised to
// an open chain of points. Every segment (point k to point k + 1) is walked with the line's
// Bresenham rule, first and last point included, so a corner shared by two segments is taken
// twice; all walked pixels go into one signal array and one evaluation. The cursor counts
// steps along the whole chain; the length is the sum of the segments' lengths on the object.
// See CMLineBase.h for the walk; a chain with more than kMaxWalkSteps steps is not walked.
//
// In a published image the polyline's own node holds "curPos" and "points" besides the
// nodes every line function has (CMLineBase.h); "points" is kept open while the polyline
// (or a copy of it) lives.

#include <atomic>
#include <cstdint>
#include <vector>

#include "legacy/measure/CMLineBase.h"

// One point of a chain (and of its record entry): x then y, frame-buffer pixels.
struct MF_POLYPT_FUNC_DEF_DATA_T {
    std::int16_t x;
    std::int16_t y;
};
static_assert(sizeof(MF_POLYPT_FUNC_DEF_DATA_T) == 4, "a chain point is 4 bytes");

class CMPolyLine : public CMLineBase {
public:
    // The most points SetPointsData takes: a chain that still fits one record entry.
    static constexpr std::size_t kMaxPoints = 16352;

    // The chain: its points, the cursor and the step total, the sum over the segments of
    // max(|dx|, |dy|) + 1 (0 for fewer than two points).
    struct POLYLINE_GEOM {
        std::vector<MF_POLYPT_FUNC_DEF_DATA_T> points;
        std::uint32_t cursorPos = 0;
        std::uint64_t totalSteps = 0;

        // Replaces the points and recomputes the step total.
        void assign(std::size_t count, const MF_POLYPT_FUNC_DEF_DATA_T* list);
        void recount();
    };

    // An empty polyline (for copies).
    CMPolyLine();
    // The points (no bound test) and the cursor; they become the defaults too.
    CMPolyLine(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
               CMeasureData* data, unsigned int id, const MF_POLYPT_FUNC_DEF_DATA_T* points, std::size_t count,
               unsigned int cursor, const MeasureDefaults* defaults);
    ~CMPolyLine() override;

    // The function's registration (type 9), its arrays sized to the walk, the defaults set,
    // and its nodes below parent when one is given. The constructor with points calls it.
    void Initialize(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                    CMeasureData* data, unsigned int id, const MeasureDefaults* defaults);

    // Replaces the chain. Null, fewer than 2 or more than kMaxPoints points, a point outside
    // the frame-buffer rectangle, or a chain of more than kMaxWalkSteps steps: 0x64070000 and
    // nothing changes.
    unsigned int SetPointsData(const MF_POLYPT_FUNC_DEF_DATA_T* points, std::size_t count);
    const std::vector<MF_POLYPT_FUNC_DEF_DATA_T>& GetPoints() const { return mGeom.points; }
    std::uint16_t GetNumPoints() const { return static_cast<std::uint16_t>(mGeom.points.size()); }
    std::uint64_t GetTotalSteps() const { return mGeom.totalSteps; }
    // A position below the step total, compared as a signed value (a negative one is taken and
    // reads no step), else 0x64070003 (nothing changes).
    unsigned int SetCurPos(int pos);
    std::uint32_t GetCursor() const override { return mGeom.cursorPos; }
    // Takes a saved cursor as it was saved, without SetCurPos's bound test (the measurement
    // record reader, as SyncContent does): the value under the cursor is read only while it
    // lies on the walked pixels.
    void RestoreCursor(std::uint32_t cursor) { mGeom.cursorPos = cursor; }
    // "points" (4-byte points; a block without a whole point or with more than kMaxPoints
    // points is not taken), "curPos" and "prioRes" kept for the polyline. Points and cursor
    // are taken without a bound test (the step total follows at the next PreCalc); then the
    // common settings. With a node, a "points" that cannot be opened (nothing kept for the
    // polyline included) or read is logged at level 3 and the chain stays as it is.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;

    // Both arrays get one entry per step; the first entries stay, new ones are 0.
    unsigned int AdjustSignalArraySize();

    static std::uint16_t GetAllowedCalcMask();
    static bool SetAllowedCalcMask(std::uint16_t mask);

    unsigned int SetDefault(const MeasureDefaults* defaults) override;
    std::uint16_t GetValidCalcMask() const override;
    // The bounding box of the points; (32767, 32767, -32767, -32767) without points.
    unsigned int GetMinCalcRect(VREX::CVrexRect& rect) const override;
    // Copies another polyline's chain, results and settings; this one keeps its defaults and
    // its own arrays. A marker of another class copies nothing (0x64070000).
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;
    unsigned int PassResources(const CMeasureFunc* other) override;
    // The walk and the length. Returns 2.
    unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                         const CMarkerBaseList* functions) override;

    // Rescale: every point (trunc(x * factor) + dx, trunc(y * factor) + dy) as 16 bits, the
    // cursor trunc(cursor * factor); rotate by 90 maps (x, y) to (B - y, x), by -90 to
    // (y, R - x); other angles give 0x64060000. Flips are not supported (0x64060000).
    unsigned int SetRescaleFactor(double factor, int xOffset, int yOffset) override;
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int flip) override;

private:
    // Walks one segment of the chain (its pixels join the walk's profile) and gives its length
    // on the object: the pixel distance times scale (0 without a scale).
    double PreCalcLineSegment(SegmentWalk& walk, const MF_POLYPT_FUNC_DEF_DATA_T& from,
                              const MF_POLYPT_FUNC_DEF_DATA_T& to, double scale);

    // The calculations a function of this class may do (SetAllowedCalcMask), for the process.
    static std::atomic<std::uint16_t> musAllowedCalcMask;
    POLYLINE_GEOM mGeom;
    POLYLINE_GEOM mDefaultGeom;
    // The "points" node, kept open; null without one.
    VREX::CServerResource* mpPoints = nullptr;
};
