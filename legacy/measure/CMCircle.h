#pragma once
// The circle measurement function (type 3, "mcircle"): a centre and a radius in frame-buffer
// pixels with the statistics of CMArea and its dimensions (radius and area in length units).
// The walk visits the circle row by row with a midpoint rasteriser; it reads only pixels
// inside both the valid area and a frame-buffer rectangle that fits the infrared block, and a
// circle that reaches beyond that area reads state 4, like a box.
//
// In a published image the circle's own node holds "x", "y", "radius" (bounded by the valid
// area of its image's infrared geometry: that of the defaults the constructor is given, which
// a part copies from its own image, or without them that of its image in the container), its
// definition nodes and, outside a measurement set, the area's result nodes (CMArea.h).

#include <atomic>
#include <cstdint>
#include <functional>

#include "legacy/measure/CMArea.h"

class CMCircle : public CMArea {
public:
    static constexpr int kKeep = 100000;
    // The largest radius that is walked (see WalkSpans).
    static constexpr int kMaxWalkRadius = 1 << 20;

    CMCircle(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
             CMeasureData* data, unsigned int id, int x, int y, int radius, const MeasureDefaults* defaults);
    CMCircle(const CMCircle& other);
    CMCircle& operator=(const CMCircle&) = delete;
    ~CMCircle() override;

    unsigned int GetPos(int& x, int& y, int& radius) const;
    // Moves and resizes the circle; 100000 keeps a value. The circle must lie in the
    // frame-buffer rectangle counted from 0 and the radius must not be negative
    // (0x64070003, nothing changes); 0x640B0002 when nothing changes.
    unsigned int SetPos(int x, int y, int radius);
    // "x", "y", "radius" (a missing one or 100000 keeps its value) and "prioRes" kept for the
    // circle; the new circle is taken only when SetPos takes it. Then the common settings.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;

    static std::uint16_t GetAllowedCalcMask();
    static bool SetAllowedCalcMask(std::uint16_t mask);

    unsigned int SetDefault(const MeasureDefaults* defaults) override;
    std::uint16_t GetValidCalcMask() const override;
    unsigned int GetMinCalcRect(VREX::CVrexRect& rect) const override;
    // A marker of another class copies nothing (0x64070000); this circle keeps its defaults.
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;
    // The walk and the dimensions. Returns 2.
    unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                         const CMarkerBaseList* functions) override;

    // Rescale: centre times factor (truncated) plus offset, radius times factor; rotate by 90
    // maps (x, y) to (B - y, x), by -90 to (y, R - x); flip 1 mirrors x, 2 y, 3 both. Other
    // angles and modes give 0x64060000.
    unsigned int SetRescaleFactor(double factor, int xOffset, int yOffset) override;
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int flip) override;

    // The spans of a circle walk, in walk order: for each row the columns x0 .. x1, clamped
    // to the columns of clip; rows outside clip's rows are left out. A radius below 1 or above
    // kMaxWalkRadius, or a circle that misses clip, gives none.
    static void WalkSpans(int cx, int cy, int radius, const VREX::CVrexRect& clip,
                          const std::function<void(int row, int x0, int x1)>& visit);

private:
    // The calculations a function of this class may do (SetAllowedCalcMask), for the process.
    static std::atomic<std::uint16_t> musAllowedCalcMask;
    // The circle's nodes below its own node (created null: the result handles of an existing node).
    void CreateNodes(VREX::CServerResource* created, const MeasureDefaults* defaults);
    CMCircle();

protected:
    // Walks the pixels x0 .. x1 (inclusive) of one row of the frame buffer; nothing when
    // x1 < x0. Each pixel whose grid byte (at the pixel's offset, when grid is not null) is not
    // 0 is counted in this thread's frequency table; a raw value other than 0 below min or
    // above max becomes that extreme, its position kept in mMinPos or mMaxPos (the first pixel
    // in walk order among equals). Grid bytes beyond the measurement part's grid map count as
    // off the grid. basicData is not read: offsets are those of the part's frame buffer.
    void PrecalcRow(int row, int x0, int x1, CBasicImageData* basicData, unsigned short* pixels,
                    std::uint32_t& min, std::uint32_t& max, const unsigned char* grid);

private:

    std::int32_t mX = 0;
    std::int32_t mY = 0;
    std::int32_t mRadius = 0;
    std::int32_t mDefaultX = 0;
    std::int32_t mDefaultY = 0;
    std::int32_t mDefaultRadius = 0;
};
