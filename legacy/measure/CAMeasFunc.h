#pragma once
// The measurement-function alarm (alarm type 1): watches one measurement function of the image
// against a threshold temperature by showing that threshold as an isotherm (red, transparent)
// and keeping the isotherm in step when the threshold, the watched function or the image's
// conversion changes. For a difference function the threshold counts from the difference's
// first term. The recalculation re-applies the flags after every run of the functions.
//
// Only the iso indication (bit 0) has an effect; turning it off leaves the isotherm as it is.
// A threshold that the conversion clips, or that is not a number of kelvin, leaves the
// isotherm as it is too.

#include "legacy/measure/CAlarm.h"
#include "legacy/measure/MeasureTypes.h"

class CMeasureData;

class CAMeasFunc : public CAlarm {
public:
    CAMeasFunc(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
               unsigned int id, AM_ALARM_CONDITION condition, unsigned int isoIndicatorId, std::uint16_t flags,
               MFUNC_TYPE_T funcType, unsigned int funcId, MFRidEnum resultType, float thresholdTemp);

    // Stores each value that differs and re-applies the flags in every case; 0 when any
    // value changed, else no change.
    unsigned int SetMeasFunc(MFUNC_TYPE_T funcType, unsigned int funcId, MFRidEnum resultType);
    void GetMeasFunc(MFUNC_TYPE_T& funcType, unsigned int& funcId, MFRidEnum& resultType) const;
    // Stores the threshold and re-applies the flags. Returns 0.
    unsigned int SetThresholdTemp(float kelvin);
    float GetThresholdTemp() const { return mThresholdTemp; }

    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;
    // 0x64090003 without a resource node; otherwise reads "active", then (for an active
    // alarm) the watched function and threshold, then the common settings.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;
    unsigned int SetFlags(std::uint16_t flags) override;
    std::uint16_t GetValidFlags() const override { return kIsoIndication; }

    // The result type of a result node name: "valueT" 1, "maxT" 2, "minT" 4, "avgT" 6,
    // "sdevT" 7, "medianT" 8, "isoCoverage" 10, anything else 0.
    static MFRidEnum ResultNameToType(const char* name);

private:
    // The threshold the isotherm shows: for a difference, plus the first term's result.
    float IsothermLimit(const CMeasureData& data) const;
    // See CAHumidity::CreateValueNodes.
    void CreateValueNodes(VREX::CServerResource* node);

    MFUNC_TYPE_T mFuncType = MFUNC_NONE;
    unsigned int mFuncId = 0;
    MFRidEnum mResultType = MFR_NONE;
    float mThresholdTemp = 0.0f;
};
