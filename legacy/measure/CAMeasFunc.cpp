/*
 * Keeps an isotherm at the threshold temperature of a watched measurement function. The setters
 * and the loading code store their values and then run SetFlags with the current flags, which asks
 * IsothermLimit for the temperature, checks it against the image's conversion and moves the
 * isotherm. SetFlags is thus the refresh step as well as the flag setter, and calling it with
 * unchanged flags still has an effect. For a difference function the limit depends on another
 * function's result, so it goes stale until SetFlags runs again.
 */
#include "legacy/measure/CAMeasFunc.h"

#include <cmath>
#include <cstring>

#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureFunc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResAlarmNodes.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

// The first term of a difference (the one the threshold counts from).
constexpr unsigned int kFirstTerm = 0;

}  // namespace

CAMeasFunc::CAMeasFunc(VREX::CServerResource* parent, CSystemImageContainer* container,
                       CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int id, AM_ALARM_CONDITION condition,
                       unsigned int isoIndicatorId, std::uint16_t flags, MFUNC_TYPE_T funcType, unsigned int funcId,
                       MFRidEnum resultType, float thresholdTemp) {
    // The alarm is still inactive when InitFunc runs SetFlags, so with the iso indication bit set
    // and a container present the indicated isotherm is switched off here. The watched function
    // and threshold are not read on that path and can follow afterwards.
    InitFunc(ALARM_TYPE_MEASFUNC, &parent, container, sysimgType, id, condition, isoIndicatorId, flags);
    // This member hides the inherited one of the same name, which InitFunc has just set to the
    // alarm kind. Here it holds the kind of the watched function.
    mFuncType = funcType;
    mFuncId = funcId;
    mResultType = resultType;
    mThresholdTemp = thresholdTemp;
    if (parent != nullptr) {
        CreateValueNodes(parent);
    }
}

void CAMeasFunc::CreateValueNodes(VREX::CServerResource* node) {
    CreateAlarmValueNodes(*this, node);
}

unsigned int CAMeasFunc::SetMeasFunc(MFUNC_TYPE_T funcType, unsigned int funcId, MFRidEnum resultType) {
    // Compared before the assignments overwrite the old values. The outcome decides the return
    // value alone: a repeated call still refreshes the isotherm.
    const bool changed = funcType != mFuncType || funcId != mFuncId || resultType != mResultType;
    mFuncType = funcType;
    mFuncId = funcId;
    mResultType = resultType;
    SetFlags(mFlags);
    return changed ? ERR_OK : ERR_NO_CHANGE;
}

void CAMeasFunc::GetMeasFunc(MFUNC_TYPE_T& funcType, unsigned int& funcId, MFRidEnum& resultType) const {
    funcType = mFuncType;
    funcId = mFuncId;
    resultType = mResultType;
}

unsigned int CAMeasFunc::SetThresholdTemp(float kelvin) {
    mThresholdTemp = kelvin;
    SetFlags(mFlags);
    return ERR_OK;
}

// For a difference function, looks up its first term and adds that term's result: a threshold of 5
// with a first term at 300 K gives 305 K. If the difference, its term or the term's function is
// not found, the plain threshold is the limit.
float CAMeasFunc::IsothermLimit(const CMeasureData& data) const {
    float limit = mThresholdTemp;
    if (mFuncType != MFUNC_DIFF) {
        return limit;
    }
    bool active = false;
    const CMDiff* difference = data.GetMDiff(mFuncId, active);
    MFUNC_TYPE_T termType = MFUNC_NONE;
    unsigned int termId = 0;
    MFRidEnum termKind = MFR_NONE;
    if (difference == nullptr || difference->GetTerm(kFirstTerm, termType, termId, termKind) == 0) {
        return limit;
    }
    const CMeasureFunc* term = data.GetMFunc(termType, termId, active);
    if (term == nullptr) {
        return limit;
    }
    // Starts at 0 so that the plain threshold remains if GetResult writes no value.
    double kelvin = 0.0;
    term->GetResult(termKind, kelvin, true);
    return limit + static_cast<float>(kelvin);
}

unsigned int CAMeasFunc::SetFlags(std::uint16_t flags) {
    CMeasureData* data = mpContainer != nullptr ? mpContainer->GetMeasureData(mSysimgType) : nullptr;
    bool active = false;
    CMIsotherm* isotherm = (flags & kIsoIndication) != 0 && data != nullptr
                               ? data->GetMIsotherm(mIsoIndicatorId, active)
                               : nullptr;
    // An inactive alarm switches its isotherm off. With bit 0 clear the pointer is null, so
    // neither branch runs and the isotherm stays as it is.
    if (isotherm != nullptr && !mActive) {
        isotherm->SetActive(false, nullptr);
    } else if (isotherm != nullptr) {
        const MFIsoType type = mCondition != AM_ALARM_BELOW ? MF_ISO_ABOVE : MF_ISO_BELOW;
        const float limit = IsothermLimit(*data);
        CBasicImageData* basic = mpContainer->GetBasicImageData(mSysimgType);
        CMeasureConv* conv = basic != nullptr ? basic->GetMeasureConv() : nullptr;
        // The finite check comes first, so a limit that is infinite or not a number is never
        // passed to the conversion.
        if (conv != nullptr && std::isfinite(limit)) {
            // Only a limit the conversion can show unclipped moves the isotherm.
            int clipState = 0;
            conv->ImgToDblTemp(conv->TempToImg(limit), &clipState);
            if (clipState == CMeasureConv::CLIP_INSIDE || clipState == CMeasureConv::CLIP_WARNING) {
                isotherm->SetIsothermT(type, MF_ISO_ATTR_TRANSPARENT, MF_ISO_COL_RED, nullptr, limit,
                                       CMIsotherm::kKeepKelvin, true);
                isotherm->SetActive(true, nullptr);
                // Follows SetIsothermT, so that the recalculation works on the new limit with the
                // image's current conversion.
                isotherm->RecalcLatchedLimits(conv);
            }
        }
    }
    return CAlarm::SetFlags(flags);
}

unsigned int CAMeasFunc::CopyContent(const CMarkerBase* other) {
    const auto* alarm = dynamic_cast<const CAMeasFunc*>(other);
    if (alarm == nullptr) {
        return ERR_BAD_DATA;
    }
    // Copies the base state, including the inherited function type, without running SetFlags, so
    // copying moves no isotherm. The assignments below add this class's own fields.
    CAlarm::operator=(*alarm);
    mFuncType = alarm->mFuncType;
    mFuncId = alarm->mFuncId;
    mResultType = alarm->mResultType;
    mThresholdTemp = alarm->mThresholdTemp;
    return ERR_OK;
}

CMarkerBase* CAMeasFunc::AllocCopy() const {
    auto* copy = new CAMeasFunc(nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, 0, AM_ALARM_BELOW, 1, 0, MFUNC_NONE,
                                0, MFR_NONE, 0.0f);
    copy->CopyContent(this);
    return copy;
}

MFRidEnum CAMeasFunc::ResultNameToType(const char* name) {
    static const struct {
        const char* name;
        MFRidEnum kind;
    } kNames[] = {{"valueT", MFR_VALUE}, {"maxT", MFR_MAX},       {"minT", MFR_MIN},       {"avgT", MFR_AVG},
                  {"sdevT", MFR_SDEV},   {"medianT", MFR_MEDIAN}, {"isoCoverage", MFR_ISO}};
    for (const auto& entry : kNames) {
        // Names match exactly, including case. A null name fails this test for each entry and ends
        // as MFR_NONE.
        if (name != nullptr && std::strcmp(name, entry.name) == 0) {
            return entry.kind;
        }
    }
    return MFR_NONE;
}

unsigned int CAMeasFunc::SyncContent(const VREX::CResourcePath& prefix) {
    if (mpResource == nullptr) {
        return ERR_UNINITIALIZED;
    }
    if (VREX::CResource* saved = OpenSavedSettings(prefix); saved != nullptr) {
        // Comes first because the reads below depend on mActive. Activation may show the old
        // threshold for a moment; each value found then re-applies the flags, so the last one
        // leaves the isotherm in step with what was loaded.
        ActivateFromSaved(saved);
        VREX::CResourceValue value;
        if (mActive && ReadSetting(saved, "measFuncType", value)) {
            mFuncType = CMeasureFunc::ResNameToMFType(value.GetAscii());
            SetFlags(mFlags);
        }
        if (mActive && ReadSetting(saved, "measFuncId", value)) {
            mFuncId = static_cast<unsigned int>(value.GetInt());
            SetFlags(mFlags);
        }
        if (mActive && ReadSetting(saved, "measFuncResType", value)) {
            mResultType = ResultNameToType(value.GetAscii());
            SetFlags(mFlags);
        }
        if (mActive && ReadSetting(saved, "measFuncThresholdTemp", value)) {
            mThresholdTemp = static_cast<float>(value.GetDouble());
            SetFlags(mFlags);
        }
        saved->Close();
    }
    return CAlarm::SyncContent(prefix);
}
