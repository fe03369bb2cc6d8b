/*
 * Holds one temperature supplied from outside and gives it out as the function's result, so the
 * image's pixels play no part. Direct readings restart a ring of ten values; smoothed ones join
 * it, and their trimmed mean becomes the reference. The ring, its index and its count must change
 * together with the reference, as the next smoothed reading builds on them. CommitResult then
 * writes the held value and its state to the function's nodes.
 */
#include "legacy/measure/CMRef.h"

#include <algorithm>
#include <cmath>

#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/resourcetree/CServerResource.h"

CMRef::CMRef() {
    InitFunc(MFUNC_REFTEMP, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
}

CMRef::CMRef(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
             CMeasureData* data, unsigned int id, const CTemperature& temperature) {
    // Noted before InitFunc, which gets the pointer's address and can change it; nodes are made
    // only if a parent was given and one is still there afterwards.
    const bool wantNodes = parent != nullptr;
    InitFunc(MFUNC_REFTEMP, &parent, container, type, data, id);
    // Has to come before the temperature is stored below, because it puts the reference and the
    // series back to 293.15 K.
    SetDefault(nullptr);
    if (wantNodes && parent != nullptr) {
        using V = VREX::CResourceValue;
        constexpr unsigned int kDef = 0x445333;
        AddNode(parent, new CResMFuncActive("active", MFUNC_REFTEMP, id, container, type, data, V(false), kDef));
        AddNode(parent, new CResMFuncLabel("label", MFUNC_REFTEMP, id, container, type, data, V(L"", kLabelLength), kDef));
        AddNode(parent, new CResMReferenceRefT("refT", id, container, type, data, false,
                                               V(static_cast<double>(temperature)), kDef));
        AddNode(parent, new CResMReferenceRefT("incT", id, container, type, data, true,
                                               V(static_cast<double>(temperature)), kDef));
        AddNode(parent, new CResMFuncParMask("parMask", MFUNC_REFTEMP, id, container, type, data,
                                             V(0, V::VALUE_HINT_HEX), kDef));
        if (data == nullptr) {
            AddCommandNodes(parent, false);
            const unsigned int attr = GetDefaultResultResAttr() | 0x400000;
            for (VREX::CServerResource* node :
                 {static_cast<VREX::CServerResource*>(new CResMFuncUnicodeFilter("valueValid", MFUNC_REFTEMP, id,
                                                                                 container, type, data, V(L"U"), attr)),
                  static_cast<VREX::CServerResource*>(new CResMFuncTempResult("valueT", MFUNC_REFTEMP, id, container,
                                                                              type, data, V(0.0, V::VALUE_HINT_KELVIN),
                                                                              attr))}) {
                VREX::CServerResource* opened = AddHandleNode(parent, node);
                VREX::CloseServerResource(&opened);  // the reference function keeps no handles
            }
        }
    }
    measure_detail::AssignWhole(mRefValue, temperature);
    mRefHistory[0] = static_cast<double>(temperature);
    mHistoryIndex = 0;
    mHistoryCount = 1;
}

// The passed defaults reach only the base class, which runs first so that the mask and priority
// result set here are the ones that stay.
unsigned int CMRef::SetDefault(const MeasureDefaults* defaults) {
    CMeasureFunc::SetDefault(defaults);
    mRefValue = kDefaultKelvin;
    mCalcMask = kValidCalcMask;
    mPrioResult = MFR_VALUE;
    mRefHistory[0] = kDefaultKelvin;
    mHistoryIndex = 0;
    mHistoryCount = 1;
    mLocalParMask = 0;
    return ERR_OK;
}

// Compares exactly, in kelvin. The result speaks only of the reference: callers have already
// updated the series, even when this gives false.
bool CMRef::TakeReference(double kelvin) {
    if (kelvin == mRefValue.Value(CTemperature::TEMP_UNIT_KELVIN)) {
        return false;
    }
    mRefValue.Set(kelvin, CTemperature::TEMP_UNIT_KELVIN);
    return true;
}

bool CMRef::SetRefVal(float kelvin, bool smooth) {
    // A NaN or infinite value is no reading: as the reference it would make every difference
    // and every result relative to it NaN, and in the series it would spoil the mean of the
    // next ten readings.
    if (!std::isfinite(kelvin)) {
        return false;
    }
    if (!smooth) {
        mHistoryIndex = 0;
        mHistoryCount = 1;
        mRefHistory[0] = kelvin;
        return TakeReference(kelvin);
    }
    // Until the ring is full, slots 0 to count - 1 are the filled ones, so the copy below can
    // start at the front. After a direct reading (index 0, count 1) the next goes to slot 1; once
    // slot 9 is used, the index wraps to 0 and the oldest reading is replaced.
    mHistoryIndex = (mHistoryIndex + 1) % kHistorySize;
    mRefHistory[mHistoryIndex] = kelvin;
    mHistoryCount = std::min(mHistoryCount + 1, kHistorySize);
    // A copy is sorted, since sorting the ring itself would lose the order of arrival and the
    // wrong reading would be replaced next.
    double sorted[kHistorySize];
    std::copy(mRefHistory, mRefHistory + mHistoryCount, sorted);
    std::sort(sorted, sorted + mHistoryCount);
    // Ten readings: the third to the eighth; eight or nine: all but the extremes.
    unsigned int trim = 0;
    if (mHistoryCount == kHistorySize) {
        trim = 2;
    } else if (mHistoryCount >= 8) {
        trim = 1;
    }
    // Sorted readings 290, 300, 301, 301, 302, 302, 303, 303, 304, 350 give 1812 / 6 = 302,
    // untouched by the outliers. With fewer than eight nothing is trimmed: 300 and 310 give 305.
    // The divisor is at least 1, as the count was just raised.
    double sum = 0.0;
    for (unsigned int i = trim; i < mHistoryCount - trim; ++i) {
        sum += sorted[i];
    }
    const float mean = static_cast<float>(sum / (mHistoryCount - 2 * trim));
    return TakeReference(mean);
}

bool CMRef::SetRefVal(const CTemperature& temperature) {
    // Not a reading either (see above).
    if (!std::isfinite(static_cast<double>(temperature))) {
        return false;
    }
    // An equal value returns before the series is touched, so earlier readings still count in the
    // next mean; the direct float form restarts the series even then.
    if (static_cast<double>(temperature) == static_cast<double>(mRefValue)) {
        return false;
    }
    measure_detail::AssignWhole(mRefValue, temperature);
    mRefHistory[0] = static_cast<double>(temperature);
    mHistoryIndex = 0;
    mHistoryCount = 1;
    return true;
}

unsigned int CMRef::GetMinCalcRect(VREX::CVrexRect& rect) const {
    rect.SetEmpty();
    return ERR_OK;
}

// The cast also turns away null. All ten slots are copied with index and count, so the copy's next
// smoothed reading replaces the same slot as it would here.
unsigned int CMRef::CopyContent(const CMarkerBase* other) {
    const auto* ref = dynamic_cast<const CMRef*>(other);
    if (ref == nullptr) {
        return ERR_BAD_DATA;
    }
    if (ref == this) {
        return ERR_OK;
    }
    PassResources(ref);
    CopyBaseContent(*ref);
    measure_detail::AssignWhole(mRefValue, ref->mRefValue);
    std::copy(ref->mRefHistory, ref->mRefHistory + kHistorySize, mRefHistory);
    mHistoryIndex = ref->mHistoryIndex;
    mHistoryCount = ref->mHistoryCount;
    return ERR_OK;
}

CMarkerBase* CMRef::AllocCopy() const {
    auto* copy = new CMRef();
    copy->CopyContent(this);
    return copy;
}

unsigned int CMRef::PreCalc(CBasicImageData*, CMeasureConv*, unsigned short*, const CMarkerBaseList*) {
    return 2;
}

unsigned int CMRef::CommitResult(bool notify) {
    VREX::CServerResource* node = GetResource();
    if (node == nullptr) {
        return ERR_OK;
    }
    // Filled only because GetResult needs a target; the state is what is used, and the value is
    // published from the reference in kelvin.
    CTemperature temperature(0.0);
    const MFR_RES_STATE_T state = GetResult(MFR_VALUE, temperature);
    // As the spot: the state through a plain write, the temperature told only with the flag. A
    // child that is not there is skipped.
    if (VREX::CServerResource* valid = OpenHandle(node, "valueValid"); valid != nullptr) {
        Publish(valid, StatusValue(state), true);
        valid->Close();
    }
    VREX::CServerResource* value = OpenHandle(node, "valueT");
    if (value != nullptr) {
        Publish(value, VREX::CResourceValue(mRefValue.Value(CTemperature::TEMP_UNIT_KELVIN)), notify);
        value->Close();
    }
    return ERR_OK;
}

// Leaves "valueT" alone, so that node keeps the number last written.
unsigned int CMRef::CommitInactive() {
    PublishInactiveChild("valueValid");
    return ERR_OK;
}

unsigned int CMRef::SyncContent(const VREX::CResourcePath& prefix) {
    if (VREX::CResource* saved = measure_detail::OpenSaved(GetResource(), prefix); saved != nullptr) {
        double kelvin = 0.0;
        // The range is tested before narrowing, as a double beyond float's range has no defined
        // conversion. Without a usable "refT" the reference and series stay, and the common
        // settings are still synced.
        if (measure_detail::ReadSavedDouble(saved, "refT", kelvin) && measure_detail::FitsFloat(kelvin)) {
            const float reading = static_cast<float>(kelvin);
            mHistoryIndex = 0;
            mHistoryCount = 1;
            mRefHistory[0] = reading;
            TakeReference(reading);
        }
        saved->Close();
    }
    return CMeasureFunc::SyncContent(prefix);
}

MFR_RES_STATE_T CMRef::GetResult(MFRidEnum, double& value, bool kelvin) const {
    if (!kelvin) {
        return MFR_STATE_UNDEF;
    }
    value = mRefValue.Value(CTemperature::TEMP_UNIT_KELVIN);
    // MFR_STATE_UNDEF in the override means that no state is forced, and the reference then counts
    // as valid.
    return mResultOverride != MFR_STATE_UNDEF ? mResultOverride : MFR_STATE_VALID;
}

MFR_RES_STATE_T CMRef::GetResult(MFRidEnum, CTemperature& value) const {
    value = mRefValue;
    return mResultOverride != MFR_STATE_UNDEF ? mResultOverride : MFR_STATE_VALID;
}
