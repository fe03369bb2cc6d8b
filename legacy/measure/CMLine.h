#pragma once
// The line measurement function (type 4, "mline"): the pixels of a straight segment between
// two end points, with the statistics of CMArea over them, the value under a cursor that
// counts steps from (x1, y1), the raw and temperature profiles along the line and the length
// of the line on the object (calc-mask bit 13, result kind 22). See CMLineBase.h for the walk.
//
// In a published image the line's own node holds "x1", "y1", "x2", "y2", "curPos" and
// "linePos" besides the nodes every line function has (CMLineBase.h).

#include <atomic>
#include <cstdint>

#include "legacy/measure/CMLineBase.h"

class CMLine : public CMLineBase {
public:
    // A SetPos argument that keeps the current value.
    static constexpr int kKeep = 100000;

    // An empty line (for copies).
    CMLine();
    // The given end points and cursor become the line's defaults.
    CMLine(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
           CMeasureData* data, unsigned int id, int x1, int y1, int x2, int y2, unsigned int cursor,
           const MeasureDefaults* defaults);
    ~CMLine() override;

    // Moves the end points and the cursor together; 100000 or the current value keeps one.
    // A changed end point must lie in the frame-buffer rectangle counted from 0, a changed
    // cursor in 0 .. max(|x2 - x1|, |y2 - y1|) of the new end points; otherwise 0x64070003
    // and nothing changes. 0x640B0002 when nothing changes.
    unsigned int SetPos(int x1, int y1, int x2, int y2, int cursor);
    unsigned int GetPos(int& x1, int& y1, int& x2, int& y2, unsigned int& cursor) const;
    std::uint32_t GetCursor() const override { return mCursor; }
    // Takes a saved cursor as it was saved, without SetPos's bound test (the measurement record
    // reader): the value under the cursor is read only while it lies on the walked pixels.
    void RestoreCursor(std::uint32_t cursor) { mCursor = cursor; }
    // "x1", "y1", "x2", "y2", "curPos" (a missing one keeps its value) and "prioRes" kept for
    // the line, the five applied together through SetPos (a refusal changes nothing), then
    // the common settings.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;

    // The arrays hold max(W, H) + 1 entries, W x H being the frame-buffer rectangle; a new
    // length replaces them by zeroed arrays (0x64040000 with empty arrays when memory lacks).
    unsigned int AdjustSignalArraySize();

    static std::uint16_t GetAllowedCalcMask();
    // Stores mask AND the area's valid mask; true when it changed.
    static bool SetAllowedCalcMask(std::uint16_t mask);

    unsigned int SetDefault(const MeasureDefaults* defaults) override;
    std::uint16_t GetValidCalcMask() const override;
    // (x1, y1, x2, y2) as they are, not normalised.
    unsigned int GetMinCalcRect(VREX::CVrexRect& rect) const override;
    // Copies another line's definition and results; this line keeps its defaults and its own
    // arrays. A marker of another class copies nothing (0x64070000).
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;
    // The walk and the length. Returns 2.
    unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                         const CMarkerBaseList* functions) override;

    // Rescale: x becomes trunc(x * factor) + dx, y likewise, the cursor trunc(cursor * factor);
    // rotate by 90 maps (x, y) to (B - y, x), by -90 to (y, R - x); flip 1 mirrors x, 2 y,
    // 3 both. Other angles and modes give 0x64060000.
    unsigned int SetRescaleFactor(double factor, int xOffset, int yOffset) override;
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int flip) override;

private:
    // The calculations a function of this class may do (SetAllowedCalcMask), for the process.
    static std::atomic<std::uint16_t> musAllowedCalcMask;
    std::int32_t mX1 = 0;
    std::int32_t mY1 = 0;
    std::int32_t mX2 = 0;
    std::int32_t mY2 = 0;
    std::uint32_t mCursor = 0;
    std::int32_t mDefaultX1 = 0;
    std::int32_t mDefaultY1 = 0;
    std::int32_t mDefaultX2 = 0;
    std::int32_t mDefaultY2 = 0;
    std::uint32_t mDefaultCursor = 0;
};
