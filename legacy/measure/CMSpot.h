#pragma once
// The spot measurement function (type 1, "spot"): one pixel of the infrared frame buffer,
// turned into a temperature under the function's local object parameters. PreCalc samples the
// pixel, FinalCalc converts it, GetResult reads the value (kind 1) with its state.
//
// The spot's position is a pair of 16-bit coordinates in frame-buffer pixels. A pixel is read
// only when it lies in the valid area of the image and in a frame-buffer rectangle that fits
// the infrared block; otherwise the spot is outside (state 4) and keeps its last value.
//
// Given a group node (the image published in a resource tree), the spot has its own node
// below it, named by its id, with its definition nodes ("x", "y", "active", "calcMask", ...)
// and, outside a measurement set, the result nodes "valueValid", "valueT", "valueS",
// "rawValid" and "rawS" that it keeps open: CommitResult writes them, CommitInactive writes
// "U" into "valueValid" without calling its subscribers, SysimgTypeChanged binds them to the
// image of the current type, and SyncContent takes the settings kept for the spot (its
// position and the common ones of CMeasureFunc).

#include <cstdint>

#include "legacy/measure/CMeasureFunc.h"

class CMeasureCorrection;

class CMSpot : public CMeasureFunc {
public:
    // The valid calculation mask: kinds 1 and 9.
    static constexpr std::uint16_t kValidCalcMask = 0x0202;
    // A coordinate argument of SetPos that keeps the current value.
    static constexpr int kKeep = 100000;

    CMSpot();
    CMSpot(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
           CMeasureData* data, unsigned int id, int x, int y, const MeasureDefaults* defaults);
    ~CMSpot() override;

    // Moves the spot; 100000 keeps a coordinate. A changed coordinate must not lie right of
    // or below the image's frame-buffer rectangle (0x64070003, nothing changes); a coordinate
    // outside the 16-bit range gives 0x64070003 too. 0x640B0002 when nothing changes.
    unsigned int SetPos(int x, int y);
    unsigned int GetPos(int& x, int& y) const;

    unsigned int SetDefault(const MeasureDefaults* defaults) override;
    std::uint16_t GetValidCalcMask() const override { return kValidCalcMask; }
    unsigned int GetMinCalcRect(VREX::CVrexRect& rect) const override;
    // Copies another spot's definition and last results; a marker of another class gives
    // 0x64070000 and nothing is copied.
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;

    // Samples the pixel; returns 2.
    unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                         const CMarkerBaseList* functions) override;
    unsigned int FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) override;
    unsigned int CommitResult(bool notify) override;
    unsigned int CommitInactive() override;
    MFR_RES_STATE_T GetResult(MFRidEnum kind, double& value, bool kelvin) const override;
    MFR_RES_STATE_T GetResult(MFRidEnum kind, CTemperature& value) const override;

    // Geometry in the image's frame-buffer rectangle (R, B its right and bottom edges):
    // rescale multiplies and adds an offset (saturated to 16 bits); rotate by 90 maps (x, y)
    // to (B - y, x), by -90 to (y, R - x); flip 1 mirrors x, 2 y, 3 both. Other angles and
    // modes give 0x64060000.
    unsigned int SetRescaleFactor(double factor, int xOffset, int yOffset) override;
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int flip) override;

    // The last converted raw value and the last sampled one.
    std::int32_t GetRawValue() const { return mRawValue; }
    std::uint16_t GetSample() const { return mSample; }

    unsigned int PassResources(const CMeasureFunc* other) override;
    // "x" and "y" kept for the spot (a missing one keeps the coordinate), applied as SetPos
    // applies them (a position out of bounds changes nothing), then the common settings.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;
    // The result handles below "spot" and the id in the image of the current type; the
    // status of finding that node (the handles stay when it fails).
    unsigned int SysimgTypeChanged() override;

private:
    void LookUpCorrection();
    // The spot's nodes below its own node; with an existing node only the result handles.
    void CreateNodes(VREX::CServerResource* created, const MeasureDefaults* defaults);
    void CloseHandles();

    friend struct CMSpotLayout;

    std::int16_t mX = 0;
    std::int16_t mY = 0;
    std::int16_t mDefaultX = 0;
    std::int16_t mDefaultY = 0;
    std::int32_t mRawValue = 0;
    CTemperature mValue{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mState = MFR_STATE_UNDEF;
    std::uint16_t mRawResult = 0;
    bool mRawResultValid = false;
    std::uint16_t mSample = 0;
    // Result handles: "valueValid", "valueT", "valueS", "rawValid", "rawS".
    VREX::CServerResource* mpHandles[5] = {};
    CMeasureCorrection* mpCorrection = nullptr;
};
