#include "legacy/measure/CMeasureFuncResult.h"

#include <cmath>
#include <cwchar>

#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/platform/ErrList.h"

// --- Base ---------------------------------------------------------------------------------

unsigned int CMeasureFuncResult::InitFunc(MFUNC_TYPE_T type, VREX::CServerResource** parent,
                                          CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
                                          unsigned int id) {
    mFuncType = type;
    mId = id;
    mpContainer = container;
    mSysimgType = sysimgType;
    wchar_t label[kLabelLength + 1];
    std::swprintf(label, 11, L"%d", static_cast<int>(id));
    SetLabel(label);
    if (parent != nullptr && *parent != nullptr) {
        return ERR_UNSUPPORTED;  // function nodes come with the resource tree
    }
    return ERR_OK;
}

bool CMeasureFuncResult::SetActive(bool active) {
    const bool changed = CMarkerBase::SetActive(active);
    if (!active) {
        CommitInactive();
    }
    return changed;
}

unsigned int CMeasureFuncResult::PassResources(const CMeasureFuncResult*) {
    return ERR_OK;
}

bool CMeasureFuncResult::SetActive(bool active, const CBasicImageData*) {
    return SetActive(active);
}

bool CMeasureFuncResult::SetCalcMask(std::uint16_t mask) {
    const bool changed = mask != mCalcMask;
    mCalcMask = mask;
    return changed;
}

MFR_RES_STATE_T CMeasureFuncResult::GetResult(MFRidEnum, double&, bool) const {
    return MFR_STATE_UNDEF;
}

MFR_RES_STATE_T CMeasureFuncResult::GetResult(MFRidEnum, CTemperature&) const {
    return MFR_STATE_UNDEF;
}

bool CMeasureFuncResult::GetMxMnPos(MFRidEnum, int&, int&) const {
    return false;
}

unsigned int CMeasureFuncResult::SetDefault(const CBasicImageData*) {
    mOwnerType = 0;
    mOwnerId = 1;
    return ERR_OK;
}

unsigned int CMeasureFuncResult::SysimgTypeChanged() {
    return ERR_UNSUPPORTED;  // result nodes come with the resource tree
}

void CMeasureFuncResult::CopyResultBase(const CMeasureFuncResult& source) {
    mFuncType = source.mFuncType;
    mId = source.mId;
    mOwnerType = source.mOwnerType;
    mOwnerId = source.mOwnerId;
    std::wmemcpy(mLabel, source.mLabel, kLabelLength + 1);
    mActive = source.mActive;
    mCalcMask = source.mCalcMask;
    mpContainer = source.mpContainer;
    mSysimgType = source.mSysimgType;
    mpFunctionNode = source.mpFunctionNode;
}

// --- Spot ---------------------------------------------------------------------------------

CMSpotResult::CMSpotResult() {
    InitFunc(MFUNC_SPOT, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, 0);
}

CMSpotResult::CMSpotResult(VREX::CServerResource* parent, CSystemImageContainer* container,
                           CSystemImage::SYSIMG_TYPE_T type, unsigned int id, const CBasicImageData* basicData) {
    InitFunc(MFUNC_SPOT, &parent, container, type, id);
    SetDefault(basicData);
}

void CMSpotResult::SetResult(MFRidEnum kind, double value, bool asTemperature, MFR_RES_STATE_T state) {
    if (kind == MFR_VALUE && HasBit(MFR_VALUE)) {
        mState = state;
        if (asTemperature) {
            mValue = value;
        } else {
            mRawValue = measure_detail::SaturateCast<std::int32_t>(value);
        }
    } else if (kind == MFR_RAW_MEDIAN && !asTemperature) {
        mRawResult = static_cast<std::uint16_t>(measure_detail::SaturateCast<std::int64_t>(value));
        mRawResultValid = state == MFR_STATE_VALID;
    }
}

MFR_RES_STATE_T CMSpotResult::GetResult(MFRidEnum kind, double& value, bool asTemperature) const {
    if (kind == MFR_VALUE && HasBit(MFR_VALUE)) {
        value = asTemperature ? mValue.Value(CTemperature::TEMP_UNIT_KELVIN) : mRawValue;
        return mState;
    }
    if (kind == MFR_RAW_MEDIAN && !asTemperature && HasBit(MFR_RAW_MEDIAN) && mRawResultValid) {
        value = mRawResult;
        return MFR_STATE_VALID;
    }
    return MFR_STATE_UNDEF;
}

MFR_RES_STATE_T CMSpotResult::GetResult(MFRidEnum kind, CTemperature& value) const {
    if (kind == MFR_VALUE && HasBit(MFR_VALUE)) {
        value = mValue;
        return mState;
    }
    return MFR_STATE_UNDEF;
}

unsigned int CMSpotResult::SetDefault(const CBasicImageData* data) {
    CMeasureFuncResult::SetDefault(data);
    mRawValue = 0;
    mValue = 0.0;
    mState = MFR_STATE_UNDEF;
    mRawResult = 0;
    mRawResultValid = false;
    return ERR_OK;
}

unsigned int CMSpotResult::CommitInactive() {
    return ERR_OK;  // no result nodes
}

unsigned int CMSpotResult::CopyContent(const CMarkerBase* source) {
    const auto* spot = dynamic_cast<const CMSpotResult*>(source);
    if (spot == nullptr) {
        return ERR_BAD_DATA;
    }
    if (spot == this) {
        return ERR_OK;
    }
    PassResources(spot);
    CopyResultBase(*spot);
    mRawValue = spot->mRawValue;
    measure_detail::AssignWhole(mValue, spot->mValue);
    mState = spot->mState;
    mRawResult = spot->mRawResult;
    mRawResultValid = spot->mRawResultValid;
    return ERR_OK;
}

CMarkerBase* CMSpotResult::AllocCopy() const {
    auto* copy = new CMSpotResult();
    copy->CopyContent(this);
    return copy;
}

// --- Area ---------------------------------------------------------------------------------

CMAreaResult::CMAreaResult() {
    InitFunc(MFUNC_NONE, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, 0);
}

CMAreaResult::CMAreaResult(VREX::CServerResource* parent, CSystemImageContainer* container,
                           CSystemImage::SYSIMG_TYPE_T type, MFUNC_TYPE_T functionType, unsigned int id,
                           const CBasicImageData* basicData) {
    InitFunc(functionType, &parent, container, type, id);
    SetDefault(basicData);
}

CMAreaResult::Group* CMAreaResult::GroupOf(unsigned int kind) {
    return const_cast<Group*>(static_cast<const CMAreaResult&>(*this).GroupOf(kind));
}

const CMAreaResult::Group* CMAreaResult::GroupOf(unsigned int kind) const {
    switch (kind) {
    case MFR_VALUE:
        return &mValue;
    case MFR_MAX:
        return &mMax;
    case MFR_MIN:
        return &mMin;
    case MFR_AVG:
        return &mAvg;
    case MFR_SDEV:
        return &mSdev;
    case MFR_MEDIAN:
        return &mMedian;
    default:
        return nullptr;
    }
}

void CMAreaResult::SetResult(MFRidEnum kind, double value, bool asTemperature, MFR_RES_STATE_T state) {
    if (!HasBit(kind)) {
        return;
    }
    if (Group* group = GroupOf(kind); group != nullptr) {
        group->state = state;
        if (kind == MFR_VALUE || asTemperature) {
            group->temperature = value;
        } else if (kind == MFR_AVG || kind == MFR_SDEV) {
            group->signal = value;
        } else {
            group->signal = measure_detail::SaturateCast<std::int32_t>(value);
        }
    } else if (kind == MFR_RAW_MEDIAN) {
        if (!asTemperature) {
            mRaw = static_cast<std::uint16_t>(measure_detail::SaturateCast<std::int64_t>(value));
        }
        mRawValid = state != MFR_STATE_UNDEF;
    } else if (kind == MFR_ISO) {
        if (!asTemperature) {
            mIsoCoverage = static_cast<std::uint16_t>(measure_detail::SaturateCast<std::int64_t>(value));
        }
        mIsoState = state;
    }
}

MFR_RES_STATE_T CMAreaResult::GetResult(MFRidEnum kind, double& value, bool asTemperature) const {
    if (!HasBit(kind)) {
        return MFR_STATE_UNDEF;
    }
    if (const Group* group = GroupOf(kind); group != nullptr) {
        value = asTemperature ? group->temperature.Value(CTemperature::TEMP_UNIT_KELVIN) : group->signal;
        return group->state;
    }
    if (kind == MFR_RAW_MEDIAN && !asTemperature && mRawValid) {
        value = mRaw;
        return MFR_STATE_VALID;
    }
    if (kind == MFR_ISO) {
        value = mIsoCoverage;
        return mIsoState;
    }
    return MFR_STATE_UNDEF;
}

MFR_RES_STATE_T CMAreaResult::GetResult(MFRidEnum kind, CTemperature& value) const {
    const Group* group = GroupOf(kind);
    if (group == nullptr || !HasBit(kind)) {
        return MFR_STATE_UNDEF;
    }
    value = group->temperature;
    return group->state;
}

bool CMAreaResult::GetMxMnPos(MFRidEnum kind, int& x, int& y) const {
    if ((kind != MFR_MAXPOS && kind != MFR_MINPOS) || !HasBit(kind)) {
        return false;
    }
    const VREX::CVrexPoint& p = kind == MFR_MAXPOS ? mMaxPos : mMinPos;
    x = p.x;
    y = p.y;
    return (kind == MFR_MAXPOS ? mMax.state : mMin.state) != MFR_STATE_UNDEF;
}

bool CMAreaResult::SetMxMnPos(MFRidEnum kind, int x, int y) {
    if ((kind != MFR_MAXPOS && kind != MFR_MINPOS) || !HasBit(kind)) {
        return false;
    }
    (kind == MFR_MAXPOS ? mMaxPos : mMinPos) = VREX::CVrexPoint(x, y);
    return (kind == MFR_MAXPOS ? mMax.state : mMin.state) != MFR_STATE_UNDEF;
}

unsigned int CMAreaResult::SetDefault(const CBasicImageData* data) {
    CMeasureFuncResult::SetDefault(data);
    for (Group* group : {&mValue, &mMax, &mMin, &mAvg, &mSdev, &mMedian}) {
        group->state = MFR_STATE_UNDEF;
    }
    mSdev.temperature.SetIsDiff(true);
    mIsoState = MFR_STATE_UNDEF;
    mRawValid = false;
    return ERR_OK;
}

unsigned int CMAreaResult::CommitInactive() {
    return ERR_OK;  // no result nodes
}

unsigned int CMAreaResult::CopyContent(const CMarkerBase* source) {
    const auto* area = dynamic_cast<const CMAreaResult*>(source);
    if (area == nullptr) {
        return ERR_BAD_DATA;
    }
    if (area == this) {
        return ERR_OK;
    }
    PassResources(area);
    CopyResultBase(*area);
    Group* const mine[] = {&mValue, &mMax, &mMin, &mAvg, &mSdev, &mMedian};
    const Group* const theirs[] = {&area->mValue, &area->mMax, &area->mMin, &area->mAvg, &area->mSdev, &area->mMedian};
    for (std::size_t i = 0; i < 6; ++i) {
        mine[i]->signal = theirs[i]->signal;
        measure_detail::AssignWhole(mine[i]->temperature, theirs[i]->temperature);
        mine[i]->state = theirs[i]->state;
    }
    mMaxPos = area->mMaxPos;
    mMinPos = area->mMinPos;
    mIsoCoverage = area->mIsoCoverage;
    mIsoState = area->mIsoState;
    mRaw = area->mRaw;
    mRawValid = area->mRawValid;
    return ERR_OK;
}

CMarkerBase* CMAreaResult::AllocCopy() const {
    auto* copy = new CMAreaResult();
    copy->CopyContent(this);
    return copy;
}
