#pragma once
// The reference temperature function (type 7, "reftemp"): a temperature given from outside
// (typed in, or fed by a sensor) instead of a measured one. It serves as a term of a
// difference or as the image's reference function. Readings can be set directly or fed as a
// stream, of which the last ten are kept and a trimmed mean is held.
//
// In a published image the function's node holds "active", "label", "refT" (a direct
// reading), "incT" (a smoothed one), "parMask" and, outside a measurement set, the commands
// and the result nodes "valueValid" and "valueT", which CommitResult and CommitInactive open
// when they write them.

#include <cstdint>

#include "legacy/measure/CMeasureFunc.h"

class CMRef : public CMeasureFunc {
public:
    static constexpr std::uint16_t kValidCalcMask = 0x0002;
    // Readings kept for smoothing.
    static constexpr unsigned int kHistorySize = 10;
    // The reference of a new function.
    static constexpr double kDefaultKelvin = 293.15;

    CMRef();
    CMRef(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
          CMeasureData* data, unsigned int id, const CTemperature& temperature);

    // A reading in kelvin. Direct: the reading becomes the reference and the series restarts
    // with it. Smoothed: it joins the last readings (ten at most) and the reference becomes
    // their mean, without the two lowest and two highest of ten, without the lowest and the
    // highest of eight or nine, rounded to single precision. True when the reference changed.
    // A reading that is not finite is refused (false, nothing changes).
    bool SetRefVal(float kelvin, bool smooth);
    // A temperature with its own unit; the series restarts with it. True when it changed;
    // a value that is not finite is refused.
    bool SetRefVal(const CTemperature& temperature);
    CTemperature GetResult() const { return mRefValue; }

    unsigned int SetDefault(const MeasureDefaults* defaults) override;
    std::uint16_t GetValidCalcMask() const override { return kValidCalcMask; }
    unsigned int GetMinCalcRect(VREX::CVrexRect& rect) const override;
    // A marker of another class gives 0x64070000 and nothing is copied.
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;

    unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                         const CMarkerBaseList* functions) override;
    // "valueValid" (its subscribers always told of a change) and "valueT" (told only with
    // notify), each when the function's node has it.
    unsigned int CommitResult(bool notify) override;
    // "U" into "valueValid" without calling its subscribers.
    unsigned int CommitInactive() override;
    // "refT" kept for the function, rounded to single precision, restarts the series and
    // becomes the reference; then the common settings.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;
    // As a temperature: the reference for any kind, state 1 (or the forced state); not as a
    // temperature: state 0, value untouched.
    MFR_RES_STATE_T GetResult(MFRidEnum kind, double& value, bool kelvin) const override;
    MFR_RES_STATE_T GetResult(MFRidEnum kind, CTemperature& value) const override;

private:
    bool TakeReference(double kelvin);

    CTemperature mRefValue{CTemperature::TEMP_UNIT_KELVIN, false};
    double mRefHistory[kHistorySize] = {};
    std::uint32_t mHistoryIndex = 0;
    std::uint32_t mHistoryCount = 0;
};
