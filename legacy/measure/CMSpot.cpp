/*
 * Measures the signal and temperature at a single pixel and publishes them as resource nodes.
 * PreCalc takes the sample from the pixel buffer, directly or through a correction object,
 * FinalCalc converts it to a temperature with a state, and CommitResult writes the outcome to five
 * node handles; they must run in that order, because the sample and the in-image flag are handed
 * on in members. GetResult adds the reference delta when read, so the stored temperature stays
 * absolute. The position is held in 16 bits and is moved by SetPos, by rescaling, rotation and
 * flipping, and by SyncContent from saved values.
 */
#include "legacy/measure/CMSpot.h"

#include <algorithm>
#include <iterator>

#include <cstdint>
#include <limits>

#include "legacy/measure/CMeasureCorrection.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"

namespace {

// Takes a wide type so that the full int is tested before SetPos narrows it. 40000 is refused
// here; a plain cast to 16 bits would turn it into -25536.
bool FitsInt16(long long value) {
    return value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max();
}

}  // namespace

// Builds a spot without parent node, container or data. AllocCopy starts from this state and lets
// CopyContent fill in the rest.
CMSpot::CMSpot() {
    InitFunc(MFUNC_SPOT, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
    LookUpCorrection();
}

CMSpot::CMSpot(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
               CMeasureData* data, unsigned int id, int x, int y, const MeasureDefaults* defaults) {
    // Must be noted before InitFunc, which receives the address of parent and can change it. A
    // null parent afterwards tells CreateNodes that the node was already there, which differs from
    // a caller that wanted no nodes at all.
    const bool wantNodes = parent != nullptr;
    InitFunc(MFUNC_SPOT, &parent, container, type, data, id);
    LookUpCorrection();
    // The defaults have to be in place before SetDefault, which copies them into the current
    // position. Start coordinates too large for 16 bits are limited to that range instead of being
    // refused as in SetPos.
    mDefaultX = measure_detail::SaturateCast<std::int16_t>(x);
    mDefaultY = measure_detail::SaturateCast<std::int16_t>(y);
    SetDefault(defaults);
    if (wantNodes) {
        CreateNodes(parent, defaults);
    }
}

CMSpot::~CMSpot() {
    // CopyContent can let several spots use one correction, so it is given up through Drop and not
    // deleted here.
    CMeasureCorrection::Drop(mpCorrection);
    CloseHandles();
}

namespace {

// The order is fixed: CreateNodes picks the node class by index, and CommitResult and
// CommitInactive address the handles by the same numbers.
const char* const kSpotHandles[5] = {"valueValid", "valueT", "valueS", "rawValid", "rawS"};
const char* kSpotReferenceTypes[] = {"valueT", nullptr};

}  // namespace

void CMSpot::CloseHandles() {
    // The loop variable is a reference to the array element, so CloseServerResource gets the
    // address of the member and not of a temporary copy.
    for (VREX::CServerResource*& handle : mpHandles) {
        VREX::CloseServerResource(&handle);
    }
}

void CMSpot::CreateNodes(VREX::CServerResource* created, const MeasureDefaults* defaults) {
    if (created == nullptr) {
        // The node existed: only the result handles are opened.
        for (int i = 0; i < 5; ++i) {
            mpHandles[i] = OpenHandle(GetResource(), kSpotHandles[i]);
        }
        return;
    }
    using V = VREX::CResourceValue;
    const GEOMETRIC_INFO_T* geometry = defaults != nullptr ? &defaults->geometry : nullptr;
    const bool bounded = geometry != nullptr && GetContainer() != nullptr;
    // Limits per axis, first valid and last valid pixel; without defaults or a container both are
    // 0. With valid columns 0 to 319, the x node is built from 0, 0 and 319.
    const int limits[2][2] = {{bounded ? geometry->firstValidX : 0, bounded ? geometry->lastValidX : 0},
                              {bounded ? geometry->firstValidY : 0, bounded ? geometry->lastValidY : 0}};
    for (int axis = 0; axis < 2; ++axis) {
        AddNode(created, new CResMSpotCoord(axis == 0 ? "x" : "y", Id(), GetContainer(), GetSysimgType(),
                                            GetOwner(), axis, V(limits[axis][0], limits[axis][0], limits[axis][1]),
                                            0x445333));
    }
    CommonNodes options;
    options.referenceTypes = kSpotReferenceTypes;
    AddCommonNodes(created, options);
    // An embedded spot has the coordinates and common nodes but no result nodes. CommitResult
    // tests for the missing handle.
    if (IsEmbedded()) {
        return;
    }
    AddCommandNodes(created, false);
    const unsigned int attr = GetDefaultResultResAttr() | 0x400000;
    auto make = [&](int i) -> VREX::CServerResource* {
        const char* name = kSpotHandles[i];
        switch (i) {
        case 1:
            return new CResMFuncTempResult(name, MFUNC_SPOT, Id(), GetContainer(), GetSysimgType(), GetOwner(),
                                           V(0.0, V::VALUE_HINT_KELVIN), attr);
        case 2:
        case 4:
            return new CResMFuncIntFilter(name, MFUNC_SPOT, Id(), GetContainer(), GetSysimgType(), GetOwner(), V(0),
                                          attr);
        // Indices 0 and 3, the two validity nodes, are text and start as "U"; the numeric results
        // start at 0.
        default:
            return new CResMFuncUnicodeFilter(name, MFUNC_SPOT, Id(), GetContainer(), GetSysimgType(), GetOwner(),
                                              V(L"U"), attr);
        }
    };
    for (int i = 0; i < 5; ++i) {
        mpHandles[i] = AddHandleNode(created, make(i));
    }
    AddMinRectNodes(created);
}

unsigned int CMSpot::PassResources(const CMeasureFunc* other) {
    CMeasureFunc::PassResources(other);
    // A function of another class gets the base class handling alone, as it has no matching handle
    // array.
    if (const auto* spot = dynamic_cast<const CMSpot*>(other); spot != nullptr) {
        for (int i = 0; i < 5; ++i) {
            PassHandle(mpHandles[i], spot->mpHandles[i]);
        }
    }
    return ERR_OK;
}

void CMSpot::LookUpCorrection() {
    mpCorrection = CMeasureCorrection::Find(GetContainer(), GetSysimgType());
}

// --- Definition ---------------------------------------------------------------------------

unsigned int CMSpot::SetPos(int x, int y) {
    // An axis given as kKeep, or with the value it already has, is not being moved. It also skips
    // the bounds test below, so an old x outside the present frame does not stop y from being
    // changed.
    const bool newX = x != kKeep && x != mX;
    const bool newY = y != kKeep && y != mY;
    if (!newX && !newY) {
        return ERR_NO_CHANGE;
    }
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    } else {
        // Without image data there is no frame to compare with, so the 16-bit range is the
        // remaining limit.
        frame.Set(0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    }
    // Both axes are tested before either is written, so a refused y leaves x untouched as well.
    // The frame's edges are inclusive: with right at 319, x = 319 is accepted and 320 is refused.
    if ((newX && (!FitsInt16(x) || x > frame.right)) || (newY && (!FitsInt16(y) || y > frame.bottom))) {
        return ERR_OUT_OF_RANGE;
    }
    if (newX) {
        mX = static_cast<std::int16_t>(x);
    }
    if (newY) {
        mY = static_cast<std::int16_t>(y);
    }
    return ERR_OK;
}

unsigned int CMSpot::GetPos(int& x, int& y) const {
    x = mX;
    y = mY;
    return ERR_OK;
}

unsigned int CMSpot::SetDefault(const MeasureDefaults* defaults) {
    CMeasureFunc::SetDefault(defaults);
    mX = mDefaultX;
    mY = mDefaultY;
    mPrioResult = MFR_VALUE;
    // The raw median starts switched off, so GetResult reports it as undefined until its bit is
    // set in the mask.
    mCalcMask = kValidCalcMask & ~(1u << MFR_RAW_MEDIAN);
    mRawValue = 0;
    mValue = 0.0;
    mState = MFR_STATE_UNDEF;
    mRawResult = 0;
    mRawResultValid = false;
    return ERR_OK;
}

unsigned int CMSpot::GetMinCalcRect(VREX::CVrexRect& rect) const {
    // A correction decides itself which area it has to read. Without one the spot needs its own
    // pixel, given as a rectangle whose corners coincide because the edges are inclusive.
    if (mpCorrection != nullptr) {
        return mpCorrection->GetMinCalcRect(rect);
    }
    rect.Set(mX, mY, mX, mY);
    return ERR_OK;
}

unsigned int CMSpot::CopyContent(const CMarkerBase* other) {
    const auto* spot = dynamic_cast<const CMSpot*>(other);
    if (spot == nullptr) {
        return ERR_BAD_DATA;
    }
    // Copying onto itself must stop here, before resources are passed from the object to itself.
    if (spot == this) {
        return ERR_OK;
    }
    PassResources(spot);
    CopyBaseContent(*spot);
    std::copy(std::begin(spot->mpHandles), std::end(spot->mpHandles), std::begin(mpHandles));
    mX = spot->mX;
    mY = spot->mY;
    mRawValue = spot->mRawValue;
    measure_detail::AssignWhole(mValue, spot->mValue);
    mState = spot->mState;
    mRawResult = spot->mRawResult;
    mRawResultValid = spot->mRawResultValid;
    mSample = spot->mSample;
    CMeasureCorrection::Share(mpCorrection, spot->mpCorrection);
    return ERR_OK;
}

CMarkerBase* CMSpot::AllocCopy() const {
    auto* copy = new CMSpot();
    // The status can be ignored: the source is a CMSpot and a different object, so the class test
    // in CopyContent cannot fail. The caller takes over the new object.
    copy->CopyContent(this);
    return copy;
}

// --- Calculation --------------------------------------------------------------------------

unsigned int CMSpot::PreCalc(CBasicImageData* data, CMeasureConv*, unsigned short* pixels, const CMarkerBaseList*) {
    // Clears what an earlier image left behind, even when the spot turns out to lie outside this
    // one.
    mRawResult = 0;
    mRawResultValid = false;
    VREX::CVrexRect readable;
    // The order matters: readable is filled by GetReadableArea before Contains looks at it, and no
    // area is asked for without pixels.
    const bool inside = pixels != nullptr && GetReadableArea(data, readable) && readable.Contains(mX, mY);
    SetInImage(inside);
    if (inside) {
        // The pixel is read now because FinalCalc is not given the buffer. Outside the image
        // mSample keeps its old value, which is why FinalCalc checks the flag first.
        mSample = mpCorrection != nullptr ? mpCorrection->Sample(mX, mY, pixels) : pixels[GetPixelOffset(
                                                                                    static_cast<unsigned short>(mX),
                                                                                    static_cast<unsigned short>(mY))];
    }
    return 2;
}

unsigned int CMSpot::FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) {
    // Raw value and temperature keep their previous contents here; the state alone marks them as
    // not belonging to this image. The base class step is skipped too.
    if (!IsInImage()) {
        mState = MFR_STATE_OUTSIDE;
        return ERR_OK;
    }
    {
        // Lives just for this block, so the spot's own object parameters cover the conversion and
        // are gone before the base class FinalCalc uses the same converter.
        LocalObjectParameters local(*this, conv);
        mRawValue = mSample;
        int clip = CMeasureConv::CLIP_NONE;
        // Clipping is reported through clip, and the state is derived from it rather than from the
        // temperature.
        mValue = conv != nullptr ? conv->ImgToDblTemp(mSample, &clip) : 0.0;
        mState = ConvMCVvalState(clip);
    }
    return CMeasureFunc::FinalCalc(conv, functions);
}

unsigned int CMSpot::CommitResult(bool notify) {
    if (mpHandles[2] == nullptr) {
        return ERR_OK;
    }
    Publish(mpHandles[2], VREX::CResourceValue(static_cast<int>(mRawValue)), notify);
    double kelvin = 0.0;
    const MFR_RES_STATE_T state = GetResult(MFR_VALUE, kelvin, true);
    // Sent with true whatever notify says, unlike the other four values.
    Publish(mpHandles[0], StatusValue(state), true);
    Publish(mpHandles[1], VREX::CResourceValue(kelvin), notify);
    // GetResult leaves its output alone when there is no result, so the 0 set here is what "rawS"
    // then shows.
    double raw = 0.0;
    const MFR_RES_STATE_T rawState = GetResult(MFR_RAW_MEDIAN, raw, false);
    Publish(mpHandles[3], StatusValue(rawState), notify);
    Publish(mpHandles[4], VREX::CResourceValue(static_cast<int>(raw)), notify);
    return ERR_OK;
}

unsigned int CMSpot::CommitInactive() {
    // Just "valueValid" is touched; the other result nodes keep their last values.
    PublishInactive(mpHandles[0]);
    return ERR_OK;
}

unsigned int CMSpot::SyncContent(const VREX::CResourcePath& prefix) {
    if (VREX::CResource* saved = measure_detail::OpenSaved(GetResource(), prefix); saved != nullptr) {
        // Starting from the current position makes a coordinate that is not read count as
        // unchanged in SetPos.
        int x = mX;
        int y = mY;
        measure_detail::ReadSavedInt(saved, "x", x);
        measure_detail::ReadSavedInt(saved, "y", y);
        SetPos(x, y);  // a position out of bounds changes nothing
        saved->Close();
    }
    return CMeasureFunc::SyncContent(prefix);
}

unsigned int CMSpot::SysimgTypeChanged() {
    return ReopenHandles(mpHandles, kSpotHandles, 5);
}

MFR_RES_STATE_T CMSpot::GetResult(MFRidEnum kind, double& value, bool kelvin) const {
    MFR_RES_STATE_T state = MFR_STATE_UNDEF;
    if (kind == MFR_VALUE && (mCalcMask & (1u << MFR_VALUE)) != 0) {
        state = mState;
        if (kelvin) {
            value = mValue.Value(CTemperature::TEMP_UNIT_KELVIN);
            double delta = 0.0;
            // The delta is added to the returned value, never to mValue, so repeated reads do not
            // accumulate it. A stored 300.0 K with a delta of -5.0 gives 295.0 and the state
            // MFR_STATE_DELTA.
            if (GetReferenceDeltaToAdd(delta)) {
                value += delta;
                state = MFR_STATE_DELTA;
            }
        } else {
            // The raw signal is returned without any reference delta but with the same state as
            // the temperature.
            value = mRawValue;
        }
    } else if (kind == MFR_RAW_MEDIAN && !kelvin && (mCalcMask & (1u << MFR_RAW_MEDIAN)) != 0 && mRawResultValid) {
        value = mRawResult;
        state = MFR_STATE_VALID;
    }
    return ApplyResultOverride(state);
}

MFR_RES_STATE_T CMSpot::GetResult(MFRidEnum kind, CTemperature& value) const {
    // A raw median is no temperature, so this overload answers undefined for it and leaves value
    // as it was.
    if (kind != MFR_VALUE || (mCalcMask & (1u << MFR_VALUE)) == 0) {
        return ApplyResultOverride(MFR_STATE_UNDEF);
    }
    MFR_RES_STATE_T state = mState;
    value = mValue;
    double delta = 0.0;
    if (GetReferenceDeltaToAdd(delta)) {
        value = static_cast<double>(mValue) + delta;
        state = MFR_STATE_DELTA;
    }
    return ApplyResultOverride(state);
}

// --- Geometry -----------------------------------------------------------------------------

unsigned int CMSpot::SetRescaleFactor(double factor, int xOffset, int yOffset) {
    // The offset is added after scaling: x = 10 with factor 2 and offset 5 becomes 25. Results
    // beyond 16 bits are limited, not wrapped.
    mX = measure_detail::SaturateCast<std::int16_t>(mX * factor + xOffset);
    mY = measure_detail::SaturateCast<std::int16_t>(mY * factor + yOffset);
    return ERR_OK;
}

unsigned int CMSpot::SetRotate(int angle) {
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    }
    // Both old coordinates are saved first, since mX is overwritten before mY is computed from it.
    // In a frame with right 319 and bottom 239, the spot (10, 20) goes to (219, 10) for 90 and to
    // (20, 309) for -90.
    const int x = mX;
    const int y = mY;
    if (angle == 90) {
        mX = measure_detail::SaturateCast<std::int16_t>(static_cast<double>(frame.bottom) - y);
        mY = static_cast<std::int16_t>(x);
    } else if (angle == -90) {
        mX = static_cast<std::int16_t>(y);
        mY = measure_detail::SaturateCast<std::int16_t>(static_cast<double>(frame.right) - x);
    } else {
        return ERR_UNSUPPORTED;
    }
    return ERR_OK;
}

unsigned int CMSpot::SetFlip(int flip) {
    if (flip < 1 || flip > 3) {
        return ERR_UNSUPPORTED;
    }
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    }
    // Bit 1 mirrors x and bit 2 mirrors y, so 3 does both. With right at 319, x = 10 becomes 309,
    // and a second flip brings back 10.
    if ((flip & 1) != 0) {
        mX = measure_detail::SaturateCast<std::int16_t>(static_cast<double>(frame.right) - mX);
    }
    if ((flip & 2) != 0) {
        mY = measure_detail::SaturateCast<std::int16_t>(static_cast<double>(frame.bottom) - mY);
    }
    return ERR_OK;
}
