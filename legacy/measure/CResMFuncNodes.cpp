/*
 * Backs the resource-tree nodes through which an image's measurement functions, their results and
 * the grid settings are read and written. A definition node keeps its function's type and id and,
 * on an access, takes hold of the container, locks the image and looks the function up anew, so a
 * node that outlives its function answers an error. A typical setter changes the function under
 * the write lock and then has Report mark the measurement data as updated. Nodes that also keep a
 * copy of the written value store it under a separate store lock, which must not be taken while
 * the image lock is held. Result nodes either read the image's result part on demand or keep a
 * value under their own mutex and drop writes that would change nothing.
 */
#include "legacy/measure/CResMFuncNodes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMPolyLine.h"
#include "legacy/measure/CMRef.h"
#include "legacy/measure/CMScript.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureFunc.h"
#include "legacy/measure/CMeasureFuncResult.h"
#include "legacy/measure/CMeasureResult.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/systemimage/detail/StoreLock.h"
#include "legacy/platform/CText.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

// One access of a node to its image: the container, held for the access (null once it is gone),
// and the read or the write lock of the node's image type when asked. The image is looked up
// once: the one locked is the one read and unlocked.
class ImageAccess {
public:
    // With kNoLock just the container is held. Report and RoundTemp use it because they are also
    // called from inside WithFunc, where the image lock is already taken.
    enum Lock { kNoLock, kReadLock, kWriteLock };

    // The image pointer is taken from the container just opened, and a null one leaves the
    // accessors answering null. A lock counts as taken only when the call returned ERR_OK, so
    // Release does not give back a lock that was refused.
    ImageAccess(const ContainerLink& link, CSystemImage::SYSIMG_TYPE_T type, Lock lock)
        : mContainer(link), mpImage(mContainer ? &mContainer->GetSystemImage(type) : nullptr),
          mWrite(lock == kWriteLock) {
        if (mpImage != nullptr && lock != kNoLock) {
            mLocked = (mWrite ? mpImage->WriteLock() : mpImage->ReadLock()) == ERR_OK;
        }
    }
    // The body runs before the members are destroyed, so the image is unlocked while mContainer
    // still keeps the container that owns it.
    ~ImageAccess() { Release(); }
    // A copy would carry mLocked along and unlock the same lock a second time.
    ImageAccess(const ImageAccess&) = delete;
    ImageAccess& operator=(const ImageAccess&) = delete;

    // Gives the image lock back before the access ends; the container stays held.
    void Release() {
        // Clearing mLocked makes a second call do nothing, which is what the destructor meets
        // after an early Release.
        if (mLocked) {
            mWrite ? mpImage->WriteUnlock() : mpImage->ReadUnlock();
            mLocked = false;
        }
    }
    CSystemImageContainer* Container() const { return mContainer.get(); }
    CMeasureData* MeasureData() const { return mpImage != nullptr ? mpImage->GetMeasureData() : nullptr; }
    CBasicImageData* Basic() const { return mpImage != nullptr ? mpImage->GetBasicImageData() : nullptr; }

private:
    // Must stay declared before mpImage: members are initialised in the order of declaration, and
    // mpImage is taken through this one.
    ContainerLink::Use mContainer;
    CSystemImage* mpImage;
    bool mWrite;
    bool mLocked = false;
};

// A shape setter's "no change" counts as success.
unsigned int ShapeStatus(unsigned int status) {
    // A write that repeats the present position therefore still reaches Report in the shape
    // setters, which test for ERR_OK.
    return status == ERR_NO_CHANGE ? ERR_OK : status;
}

// A value without text gives an empty string rather than null, so the result can go straight into
// a std::string or a name lookup.
const char* MFuncText(const VREX::CResourceValue& value) {
    return value.GetAscii() != nullptr ? value.GetAscii() : "";
}

// Gives an enumerated node's reading: the name, also when it is not among the node's names (a
// value read from a record may be any the function takes; an isotherm type allowed beyond a gap
// in the allowed types is not listed); the names go with the value only when they hold it.
unsigned int SetReadName(VREX::CResourceValue& value, const char* name) {
    const unsigned int status = value.Set(name);
    // Just the refusal by the value's own limits leads to the second attempt; success and other
    // errors are returned as they are.
    if (status != ERR_OUT_OF_RANGE) {
        return status;
    }
    value.RemoveLimits();
    return value.Set(name);
}

// The bytes of a transparent value (referenced), or its error.
unsigned int Bytes(const VREX::CResourceValue& value, char** data, unsigned int& size) {
    // The call demands a revision, which no caller here needs.
    unsigned int revision = 0;
    *data = nullptr;
    // Both outputs are preset for callers that do not test the status, such as the polyline points
    // setter: they find null and 0 if the call fails before writing them. On success the pointer
    // refers to data inside value, so value must outlive its use and stay unchanged meanwhile.
    size = 0;
    return value.GetTransparent(data, size, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE);
}

// Fills the SetPos arguments that a write does not concern. Writing 120 to component 2 of a box,
// for example, passes (kKeep, kKeep, 120, kKeep), so one coordinate can be set without first
// reading the others.
constexpr int kKeep = 100000;

}  // namespace

// --- Bases --------------------------------------------------------------------------------------

CResMFuncBase::CResMFuncBase(const VREX::CResourcePath& path, MFUNC_TYPE_T type, unsigned int id,
                             CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
                             CMeasureData* owner, const VREX::CResourceValue& initial, unsigned int attr)
    : CResSysimgBase(path, initial, attr),
      mFuncType(type),
      mFuncId(id),
      mContainer(container),
      mSysimgType(sysimgType),
      mOwner(owner != nullptr ? owner->NodeLink() : ObjectLink<CMeasureData>()) {}

// One access of a definition node: the image with the lock asked for, plus a hold on the owning
// measurement set when the node was made with one. Members are destroyed in reverse order, so the
// set is let go first, then the image lock, then the container.
class CResMFuncBase::Access {
public:
    Access(const CResMFuncBase& node, ImageAccess::Lock lock)
        : mNode(node), mImage(node.mContainer, node.mSysimgType, lock), mOwner(node.mOwner) {}

    // Ends the image lock early while container and set stay held. CResMFuncPreCalc needs this in
    // order to store its value after the calculation.
    void Release() { mImage.Release(); }
    CSystemImageContainer* Container() const { return mImage.Container(); }
    CBasicImageData* Basic() const { return mImage.Basic(); }
    // The owning measurement data of a set's function, else the image's measurement data part;
    // null when it or the image is gone.
    CMeasureData* Data() const {
        // Tested first so that a set's function also counts as gone once the container is gone,
        // even if the set itself still exists.
        if (Container() == nullptr) {
            return nullptr;
        }
        // The choice goes by whether the node was made with an owner, not by whether that owner
        // still lives. A node whose set is gone thus gets null instead of the function with the
        // same type and id in the image's own part.
        return SetMember() ? mOwner.get() : mImage.MeasureData();
    }
    // The function of the node's type and id; null when none.
    CMeasureFunc* Func() const {
        CMeasureData* data = Data();
        // GetMFunc demands this output; callers that care ask the function's IsActive instead.
        bool active = false;
        return data != nullptr ? data->GetMFunc(mNode.mFuncType, mNode.mFuncId, active) : nullptr;
    }
    // Whether the node is one of a measurement set's functions.
    bool SetMember() const { return mNode.mOwner.Made(); }
    // The image's measurement data part, which keeps the reference relation and its delta for
    // every function of the image, a set's functions included; null when it or the image is gone.
    CMeasureData* ImageData() const { return mImage.MeasureData(); }

private:
    const CResMFuncBase& mNode;
    ImageAccess mImage;
    ObjectLink<CMeasureData>::Use mOwner;
};

// Marks the measurement data as updated. It takes no image lock because the setters call it from
// inside WithFunc, with the write lock still held.
void CResMFuncBase::Report() {
    const Access access(*this, ImageAccess::kNoLock);
    if (CMeasureData* data = access.Data(); data != nullptr) {
        // A set's data is told which node was written; the image's own part gets null instead.
        data->Updated(access.SetMember() ? this : nullptr);
    }
}

// The common path of the definition nodes: take the lock, find the function, run f on it and
// return its status, or ERR_NOT_FOUND when container, data part, set or function is missing. The
// lock lasts until f has returned, so pointers into the function are good inside f and must not be
// carried out of it. Code in f must not call StoreChecked, which belongs outside the image lock.
template <typename F>
unsigned int CResMFuncBase::WithFunc(bool write, F f) const {
    const Access access(*this, write ? ImageAccess::kWriteLock : ImageAccess::kReadLock);
    CMeasureFunc* function = access.Func();
    if (function == nullptr) {
        return ERR_NOT_FOUND;
    }
    // Callers choose the form by their lambda's parameters: one that also needs the image part or
    // the basic data takes the Access as a second argument. The choice has to be made at compile
    // time, as the call that does not fit would not compile.
    if constexpr (std::is_invocable_v<F&, CMeasureFunc&, const Access&>) {
        return f(*function, access);
    } else {
        return f(*function);
    }
}

// Rounds a Kelvin temperature to the image's presentation precision, counted in decimals of
// Celsius. With presPrec 1, 300.02 K is 26.87 in Celsius, scaled to 268.7, rounded to 269 and
// returned as about 300.05 K. The rounding is done in Celsius because rounding the Kelvin number
// itself would put the steps in other places.
double CResMFuncBase::RoundTemp(double kelvin) const {
    const ImageAccess access(mContainer, mSysimgType, ImageAccess::kNoLock);
    CBasicImageData* basic = access.Basic();
    if (basic == nullptr || !basic->IsInitialized()) {
        return kelvin;  // without basic data temperatures are stored unrounded
    }
    static const double kScales[] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const int decimals = basic->GetCalibParameters()->presPrec;
    // The table covers 0 to 9 decimals without a pow call. Other precisions go through pow, a
    // negative one included: -1 gives a scale of 0.1 and so rounds to tens of degrees.
    const double scale = decimals >= 0 && decimals < 10 ? kScales[decimals] : std::pow(10.0, decimals);
    // Widening the float gives about 273.149994, not 273.15. The same number is subtracted and
    // added back, so results lie at this offset plus a whole number of steps; using a double
    // 273.15 in one of the two places would shift them.
    const double zero = static_cast<double>(273.15f);
    // Adding 0.5 before floor rounds halves upward, also below zero: with one decimal, -0.25 in
    // Celsius becomes -0.2, where std::round would give -0.3.
    return std::floor((kelvin - zero) * scale + 0.5) / scale + zero;
}

// Stores the value in the node itself, applying the node's limits, under the store lock. Setters
// of shape coordinates call it before WithFunc, so a value out of range is refused before the
// function is touched. The base class is named explicitly, since a virtual call would come back to
// the derived SetImpl.
unsigned int CResMFuncBase::StoreChecked(VREX::CResourceValue& value, bool& changed) {
    sysimg::detail::StoreLock lock(*this);
    return VREX::CServerResource::SetImpl(value, changed);
}

// Reads the stored value under the mutex the derived result node passes in, so a reader does not
// meet a half-written value. No image lock is involved: these nodes answer what was last written
// to them, not the function's present state.
unsigned int CResMFuncBase::GetOwnValue(std::mutex& guard, VREX::CResourceValue& value) const {
    std::scoped_lock lock(guard);
    return VREX::CServerResource::GetImpl(value);
}

// Stores the value unless the node already holds an equal one, in which case it succeeds with
// changed false. Compare and store share one lock; with two, another writer could slip in between
// and the comparison would be out of date.
unsigned int CResMFuncBase::SetOwnValueWhenDifferent(std::mutex& guard, VREX::CResourceValue& value, bool& changed) {
    std::scoped_lock lock(guard);
    if (StoredValue().Compare(value) == ERR_OK) {
        changed = false;
        return ERR_OK;
    }
    return VREX::CServerResource::SetImpl(value, changed);
}

// The comparison of SetOwnValueWhenDifferent without the store, so that ResultNodeHolds can ask
// beforehand whether a write would change anything.
bool CResMFuncBase::OwnValueEquals(std::mutex& guard, const VREX::CResourceValue& value) const {
    std::scoped_lock lock(guard);
    return StoredValue().Compare(value) == ERR_OK;
}

// Unlike the definition nodes, a result node takes no owner: WithResult looks in the result part
// of the image only. It starts from a value type instead of an initial value, since its readings
// come from the result.
CResMFuncResultBase::CResMFuncResultBase(const VREX::CResourcePath& path, MFUNC_TYPE_T type, unsigned int id,
                                         CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
                                         MFRidEnum kind, VREX::CResourceValue::VALUE_TYPE_T valueType,
                                         unsigned int attr)
    : CResSysimgBase(path, valueType, attr),
      mFuncType(type),
      mFuncId(id),
      mContainer(container),
      mSysimgType(sysimgType),
      mKind(kind) {}

// Runs read on the function's result while holding the image's read lock. A missing container,
// result part or result is answered with ERR_BAD_POINTER, unlike the ERR_NOT_FOUND of WithFunc.
// The result belongs to the image, so read must copy out what it needs before the lock ends.
template <typename F>
unsigned int CResMFuncResultBase::WithResult(F read) const {
    const ImageAccess access(mContainer, mSysimgType, ImageAccess::kReadLock);
    if (access.Container() == nullptr) {
        return ERR_BAD_POINTER;
    }
    // Asks the container for the same image type that access has locked, so the result part read
    // here is covered by that lock.
    CMeasureResult* part = access.Container()->GetSystemImage(mSysimgType).GetMeasureResult();
    const CMeasureFuncResult* result = part != nullptr ? part->GetMFunc(mFuncType, mFuncId) : nullptr;
    if (result == nullptr) {
        return ERR_BAD_POINTER;
    }
    return read(*result);
}

// These nodes concern the image's measurement data part as a whole, so they carry neither a
// function type nor an id.
CResMDataBase::CResMDataBase(const VREX::CResourcePath& path, CSystemImageContainer* container,
                             CSystemImage::SYSIMG_TYPE_T sysimgType, const VREX::CResourceValue& initial,
                             unsigned int attr)
    : CResSysimgBase(path, initial, attr), mContainer(container), mSysimgType(sysimgType) {}

// --- Definition nodes ---------------------------------------------------------------------------

unsigned int CResMFuncActive::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) { return value.Set(f.IsActive()); });
}

// Switches the function on or off. Writing the state it already has returns early with changed
// false: nothing is recomputed and nothing is reported.
unsigned int CResMFuncActive::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WithFunc(true, [&](CMeasureFunc& f, const Access& access) {
        const bool active = value.GetBool();
        if (active == f.IsActive()) {
            changed = false;
            return ERR_OK;
        }
        // Asked before SetActive, so that the test below goes by the role the function had when
        // the write arrived, whatever SetActive does to it.
        const bool wasReference = f.IsReference();
        f.SetActive(active, access.Basic());
        // Switching off the reference function sets the image's delta back to 0; otherwise the
        // delta of a reference that no longer runs would stay in force. The delta lies in the
        // image's part even when the function belongs to a set.
        if (CMeasureData* image = access.ImageData(); !active && wasReference && image != nullptr) {
            image->SetReferenceTempDelta(CTemperature(0.0));
        }
        Report();
        return ERR_OK;
    });
}

unsigned int CResMFuncRawActive::GetImpl(VREX::CResourceValue& value) const {
    // The node has no state of its own: it shows bit 0x200 of the same calc mask that
    // CResMFuncCalcMask reads and writes whole.
    return WithFunc(false, [&](CMeasureFunc& f) { return value.Set((f.GetCalcMask() & 0x200) != 0); });
}

unsigned int CResMFuncRawActive::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        // Changes the one bit and keeps the others: from a mask of 0x0003, writing true gives
        // 0x0203 and writing false leaves 0x0003.
        const std::uint16_t mask = value.GetBool() ? f.GetCalcMask() | 0x200 : f.GetCalcMask() & ~0x200;
        f.SetCalcMask(mask);
        Report();
        return ERR_OK;
    });
}

unsigned int CResMFuncEmiss::GetImpl(VREX::CResourceValue& value) const {
    // The function keeps a float, so the widened reading can differ slightly from what was
    // written: 0.95 reads back as about 0.94999999.
    return WithFunc(false, [&](CMeasureFunc& f) { return value.Set(static_cast<double>(f.GetLocalEmissivity())); });
}

unsigned int CResMFuncEmiss::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        // A value the function refuses (outside 0..1) changed nothing and is not reported, also
        // when it equals a held value outside 0..1 (taken from the image's object parameters).
        const auto emissivity = static_cast<float>(value.GetDouble());
        f.SetLocalEmissivity(emissivity);
        // Compared as floats, the type the function holds; against the original double, 0.95 would
        // look refused. NaN fails the range test and is not reported either.
        if (emissivity >= 0.0f && emissivity <= 1.0f && f.GetLocalEmissivity() == emissivity) {
            Report();
        }
        return ERR_OK;
    });
}

unsigned int CResMFuncDist::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) { return value.Set(static_cast<double>(f.GetLocalDistance())); });
}

unsigned int CResMFuncDist::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        // The double is narrowed to the float the function works with. No range is tested here, so
        // the write is reported whatever the function makes of the number.
        f.SetLocalDistance(static_cast<float>(value.GetDouble()));
        Report();
        return ERR_OK;
    });
}

unsigned int CResMFuncTAmb::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) { return value.Set(static_cast<double>(f.GetLocalTAmb())); });
}

unsigned int CResMFuncTAmb::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        f.SetLocalTAmb(static_cast<float>(value.GetDouble()));
        Report();
        return ERR_OK;
    });
}

unsigned int CResMFuncParMask::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) { return value.Set(static_cast<int>(f.GetLocalParamMask())); });
}

unsigned int CResMFuncParMask::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        const int mask = value.GetInt();
        // Tested as an int, before the cast to 16 bits: afterwards -1 would be 65535 and 65537
        // would be 1, both looking like ordinary masks.
        if (mask < 0 || mask > CMeasureFunc::kLocalMaskLimit) {
            return ERR_BAD_DATA;
        }
        f.SetLocalParamMask(static_cast<std::uint16_t>(mask));
        Report();
        return ERR_OK;
    });
}

unsigned int CResMFuncCalcMask::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) { return value.Set(static_cast<int>(f.GetCalcMask())); });
}

unsigned int CResMFuncCalcMask::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        const auto mask = static_cast<unsigned int>(value.GetInt());
        // Refuses a mask with a bit this function does not support. With valid bits 0x0F, for
        // example, 0x13 leaves 0x10 and is refused as a whole instead of being trimmed to 0x03. A
        // negative value becomes a large unsigned number, -1 being 0xFFFFFFFF, and fails on its
        // high bits.
        if ((mask & ~static_cast<unsigned int>(f.GetValidCalcMask())) != 0) {
            return ERR_BAD_DATA;
        }
        f.SetCalcMask(static_cast<std::uint16_t>(mask));
        Report();
        return ERR_OK;
    });
}

unsigned int CResMFuncPrioRes::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        // Read through SetReadName because the priority held may be one that the node's list of
        // names does not contain.
        return SetReadName(value, CMeasureFunc::PrioResToResName(f.GetPrioFunc()));
    });
}

// Any name is given to the function, which refuses the priorities its calc mask does not hold;
// a refused one changed nothing and is not reported, also when it is the priority held (the
// calc mask may have dropped its bit since).
unsigned int CResMFuncPrioRes::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        const MFRidEnum kind = CMeasureFunc::ResNameToPrioRes(MFuncText(value));
        f.SetPrioFunc(kind);
        // The bound on kind comes before the shift: the calc mask has 16 bits, and shifting a
        // 32-bit number by 32 or more is undefined. Kind 3, for example, needs bit 0x8 of the
        // mask.
        if (f.GetPrioFunc() == kind && kind <= 15 && (f.GetCalcMask() & (1u << kind)) != 0) {
            Report();
        }
        return ERR_OK;
    });
}

unsigned int CResMFuncLabel::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) { return value.Set(f.GetLabel()); });
}

unsigned int CResMFuncLabel::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        f.SetLabel(value.GetUnicode());
        Report();
        return ERR_OK;
    });
}

CResMFuncMinRectCoord::CResMFuncMinRectCoord(const VREX::CResourcePath& path, MFUNC_TYPE_T type, unsigned int id,
                                             CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
                                             CMeasureData* owner, int component)
    // A definition node like the others: a written value is stored in the node (a get still
    // answers the function's rectangle).
    : CResMFuncBase(path, type, id, container, sysimgType, owner, VREX::CResourceValue(0), 0x445333),
      mComponent(component) {}

// Asks the function for the smallest rectangle it calculates on and picks one side of it. The
// value stored in the node plays no part in the answer.
unsigned int CResMFuncMinRectCoord::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        VREX::CVrexRect rect;
        f.GetMinCalcRect(rect);
        switch (mComponent) {
        case 0:
            return value.Set(rect.left);
        case 1:
            return value.Set(rect.top);
        case 2:
            return value.Set(rect.right);
        case 3:
            return value.Set(rect.bottom);
        default:
            return ERR_BAD_DATA;
        }
    });
}

unsigned int CResMFuncMinRectCoord::SetImpl(VREX::CResourceValue& value, bool& changed) {
    if (mComponent < 0 || mComponent > 3) {
        // Goes through WithFunc just for the order of the errors: a missing function answers not
        // found, and only an existing one lets the bad selector show.
        return WithFunc(true, [](CMeasureFunc&) { return ERR_BAD_DATA; });
    }
    return VREX::CServerResource::SetImpl(value, changed);
}

unsigned int CResMFuncIsReference::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) { return value.Set(f.IsReference()); });
}

// Makes the function the image's reference or ends that role. The image has one reference
// relation, so taking it over also concerns the node of the former holder. If A is the reference
// and true is written for B, B takes the role under the lock, the delta goes to 0, and A's
// isReference node is written false after the lock is released.
unsigned int CResMFuncIsReference::SetImpl(VREX::CResourceValue& value, bool&) {
    // Filled inside the lambda and used after it; it stays null when there is no other former
    // reference to tell.
    VREX::CServerResource* previous = nullptr;
    const unsigned int status = WithFunc(true, [&](CMeasureFunc& f, const Access& access) {
        // The relation is the image's, as the function's own IsReference and SetReference read
        // and change it, also for a set's function.
        CMeasureData* image = access.ImageData();
        if (image == nullptr) {
            return ERR_NOT_FOUND;
        }
        std::uint32_t type = 0;
        std::uint32_t id = 0;
        image->GetReferenceFunc(type, id);
        if (value.GetBool()) {
            // A type of 0 means that there is no reference yet. When this function already holds
            // the role there is nobody else to tell.
            if (type != 0 && (type != mFuncType || id != mFuncId)) {
                bool active = false;
                CMeasureFunc* other = image->GetMFunc(static_cast<MFUNC_TYPE_T>(type), id, active);
                previous = other != nullptr ? other->GetResource() : nullptr;
                if (previous != nullptr) {
                    // Opened while the lock still keeps the other function from being removed. The
                    // open handle carries the node past the end of the lock; the Close after the
                    // notification pairs with it.
                    previous->Open();
                }
            }
            f.SetReference(true);
            // The old delta was worked out against the former reference and does not apply to the
            // new one.
            image->SetReferenceTempDelta(CTemperature(0.0));
        } else if (f.IsReference()) {
            // Reached only by the function that holds the role: writing false for another function
            // leaves relation and delta alone.
            f.SetReference(false);
            image->SetReferenceTempDelta(CTemperature(0.0));
        }
        Report();
        return ERR_OK;
    });
    if (previous != nullptr) {
        // The former reference's node tells its subscribers, now that the lock is released.
        VREX::CResource* flag = nullptr;
        if (previous->OpenChild(VREX::CResourcePath("isReference"), &flag, nullptr) == ERR_OK) {
            // The write ends in a SetImpl that wants the image's write lock, hence the wait until
            // this access is over. The relation has moved on by then, so false takes no role away
            // from the new reference.
            flag->Set(VREX::CResourceValue(false), RES_WAIT_NONE, 0, nullptr);
            flag->Close();
        }
        previous->Close();
    }
    return status;
}

unsigned int CResMFuncReferenceType::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        const char* name = CMeasureFunc::MFRidToResName(f.GetReferenceType());
        // The lookup may return null for a type without a name, which is read as an empty text.
        return SetReadName(value, name != nullptr ? name : "");
    });
}

// Any result name is taken; a text that names no result is refused. A node whose function is
// gone answers "not found" whatever it is given.
unsigned int CResMFuncReferenceType::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        const MFRidEnum kind = CMeasureFunc::ResNameToMFRid(MFuncText(value));
        if (kind == MFR_NONE) {
            return ERR_BAD_DATA;
        }
        f.SetReferenceType(kind);
        Report();
        return ERR_OK;
    });
}

unsigned int CResMFuncReferenceTemp::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        // The outcome of GetReferenceTemp is not looked at; 0 is what is answered if the call sets
        // nothing. The reading is in Kelvin.
        CTemperature temperature(0.0);
        f.GetReferenceTemp(temperature);
        return value.Set(temperature.Value(CTemperature::TEMP_UNIT_KELVIN));
    });
}

unsigned int CResMFuncReferenceTemp::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        f.SetReferenceTemp(CTemperature(value.GetDouble()));
        Report();
        return ERR_OK;
    });
}

// The delta belongs to the image's data part, not to a function, so this bypasses WithFunc. Nodes
// of different functions of one image read the same number, and they do so even when their own
// function is gone.
unsigned int CResMFuncReferenceTempDelta::GetImpl(VREX::CResourceValue& value) const {
    const ImageAccess access(mContainer, mSysimgType, ImageAccess::kReadLock);
    CMeasureData* data = access.MeasureData();
    if (data == nullptr) {
        return ERR_NOT_FOUND;
    }
    CTemperature delta(0.0);
    data->GetReferenceTempDelta(delta);
    return value.Set(delta.Value(CTemperature::TEMP_UNIT_KELVIN));
}

unsigned int CResMFuncUsesGrid::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) { return value.Set(f.UsesGrid()); });
}

unsigned int CResMFuncUsesGrid::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        f.SetUsesGrid(value.GetBool());
        Report();
        return ERR_OK;
    });
}

// --- Calculation commands ---------------------------------------------------------------------

unsigned int CResMFuncPreCalc::SetImpl(VREX::CResourceValue& value, bool& changed) {
    VREX::CResourceTree* tree = GetTree();
    VREX::CResource* source = nullptr;
    if (tree == nullptr) {
        return ERR_BAD_DATA;
    }
    if (const unsigned int status = tree->OpenResource(VREX::CResourcePath(MFuncText(value)), &source, nullptr);
        status != ERR_OK) {
        return status;
    }
    // Must live until the copy into buffer below, because bytes points into it. It is filled
    // before the image lock is taken, so reading the source cannot collide with a lock held here.
    VREX::CResourceValue pixels;
    const unsigned int read = source->Get(pixels, nullptr);
    // Closed before the read status is tested, so that the failing path gives the handle back as
    // well.
    source->Close();
    if (read != ERR_OK) {
        return read;
    }
    char* bytes = nullptr;
    unsigned int size = 0;
    if (const unsigned int status = Bytes(pixels, &bytes, size); status != ERR_OK) {
        return status;
    }
    if (size == 0) {
        return ERR_BAD_DATA;
    }
    // The calculation changes the function's results and state: under the write lock, as every
    // change of a function, so that no reader sees it half done and no two run at once.
    Access access(*this, ImageAccess::kWriteLock);
    CBasicImageData* basic = access.Basic();
    CMeasureData* data = access.Data();
    if (basic == nullptr) {
        return ERR_BAD_DATA;
    }
    if (data == nullptr) {
        // The data part (or the set) is gone: not found, as for any command whose data part is
        // missing and as every function node answers, rather than a malformed request.
        return ERR_NOT_FOUND;
    }
    if (data->GetMFuncList() == nullptr) {
        return ERR_BAD_DATA;
    }
    const GEOMETRIC_INFO_T* geometry = basic->GetGeometricInfo();
    // Two bytes for one pixel: an image of 320 x 240 needs 153600 bytes. The product is formed in
    // 64 bits, where large dimensions do not wrap round to a small number that would pass the
    // test.
    const std::uint64_t needed = std::uint64_t{geometry->imageWidth} * geometry->imageHeight * 2;
    if (size < needed || needed == 0) {
        // The function reads the pixels as a whole image of width x height: a shorter block
        // would be read past its end (and an image without pixels gives nothing to read).
        return ERR_BAD_DATA;
    }
    bool active = false;
    CMeasureFunc* function = data->GetMFunc(mFuncType, mFuncId, active);
    // An inactive function is treated like a missing one: it is not calculated.
    if (function == nullptr || !function->IsActive()) {
        return ERR_NOT_FOUND;
    }
    // The bytes come from a char block without a promised alignment for 16-bit access, so they are
    // copied into a vector of that type. An odd last byte is dropped: 153601 bytes give 76800
    // samples.
    std::vector<unsigned short> buffer(size / 2);
    std::memcpy(buffer.data(), bytes, buffer.size() * 2);
    function->PreCalc(basic, basic->GetMeasureConv(), buffer.data(), data->GetMFuncList());
    access.Release();  // the node's value is stored under its own lock, never inside the image lock
    return StoreChecked(value, changed);
}

unsigned int CResMFuncFinalCalc::GetImpl(VREX::CResourceValue& value) const {
    // A command node has no reading of its own; it answers false whatever was written before.
    return value.Set(false);
}

// The value written is not looked at: writing false runs the calculation just as true does. The
// function's own status becomes the answer, and the node stores nothing.
unsigned int CResMFuncFinalCalc::SetImpl(VREX::CResourceValue&, bool&) {
    // Changes the function's state (a reference function the part's delta): the write lock.
    Access access(*this, ImageAccess::kWriteLock);
    CBasicImageData* basic = access.Basic();
    CMeasureData* data = access.Data();
    if (basic == nullptr) {
        return ERR_BAD_DATA;
    }
    if (data == nullptr) {
        return ERR_NOT_FOUND;  // the data part (or the set) is gone, as for every function node
    }
    if (data->GetMFuncList() == nullptr) {
        return ERR_BAD_DATA;
    }
    bool active = false;
    CMeasureFunc* function = data->GetMFunc(mFuncType, mFuncId, active);
    if (function == nullptr || !function->IsActive()) {
        return ERR_NOT_FOUND;
    }
    return function->FinalCalc(basic->GetMeasureConv(), data->GetMFuncList());
}

CResMIsothermFinalCalc::CResMIsothermFinalCalc(const VREX::CResourcePath& path, unsigned int id,
                                               CSystemImageContainer* container,
                                               CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner,
                                               VREX::CServerResource* notify)
    : CResMFuncFinalCalc(path, MFUNC_ISOTHERM, id, container, sysimgType, owner, VREX::CResourceValue(false),
                         0x404003),
      mpNotify(notify) {}

// Runs the final calculation and then wakes the subscribers of another node if the isotherm had a
// change pending when the command arrived.
unsigned int CResMIsothermFinalCalc::SetImpl(VREX::CResourceValue& value, bool& changed) {
    std::uint32_t mode = 0;
    {
        // The read lock lives in its own block and has to end there: the calculation below takes
        // the write lock, and a thread still holding the read lock would wait for itself. The
        // changed mode is copied out beforehand because the calculation may alter it.
        const Access access(*this, ImageAccess::kReadLock);
        auto* isotherm = dynamic_cast<CMIsotherm*>(access.Func());
        mode = isotherm != nullptr ? isotherm->GetChangedMode() : 0;
    }
    const unsigned int status = CResMFuncFinalCalc::SetImpl(value, changed);
    // Sent with no image lock held, so subscribers are free to read the image's nodes. The
    // decision rests on the mode noted earlier, not on the status of the calculation.
    if (mode != 0 && mpNotify != nullptr) {
        mpNotify->CallSubscr(RES_CAUSE_SET, RES_WAIT_NONE, 0, kNoExcludeId, kNoExcludeId2, NOTIFY_ON, false);
    }
    return status;
}

unsigned int CResMFuncCommitResult::GetImpl(VREX::CResourceValue& value) const {
    return value.Set(false);
}

unsigned int CResMFuncCommitResult::SetImpl(VREX::CResourceValue& value, bool&) {
    // The commit holds the image's write lock: it moves the function's change bits on, and an
    // isotherm publishes a changed limit by writing its limit nodes, which take the write lock
    // themselves (a thread that held the read lock would wait for itself). The nodes written are
    // the function's own, whose folder no reader holds while it waits for the image.
    const Access access(*this, ImageAccess::kWriteLock);
    CMeasureFunc* function = access.Func();
    if (function == nullptr || !function->IsActive()) {
        return ERR_NOT_FOUND;
    }
    // The written flag is handed to the function as it is, and the function's status is the
    // answer; the node stores nothing.
    return function->CommitResult(value.GetBool());
}

// --- Result value nodes -----------------------------------------------------------------------

bool CResMFuncTempResult::Holds(const VREX::CResourceValue& value) const {
    // Rounded before the mutex is taken, because RoundTemp has to open the container. The exact
    // comparison of doubles below works because a stored reading went through the same rounding.
    const double rounded = RoundTemp(value.GetDouble());
    std::scoped_lock lock(mValueMutex);
    // The type is tested as well: a node that has not yet received a double holds no reading, and
    // must not be taken to hold 0.
    return StoredValue().Type() == VREX::CResourceValue::VALUE_TYPE_DOUBLE && StoredValue().GetDouble() == rounded;
}

namespace {

// Whether a node is of exactly the class T. The result node classes are final and made only in
// this library, so each has one type_info object here: the addresses are compared, where the
// type_info comparison falls back to comparing the mangled names of every class that differs.
template <typename T>
bool IsExactly(const std::type_info& type) {
    return &type == &typeid(T);
}

}  // namespace

// Tells whether a result node already holds the value, so that a caller can spare the write. A
// node of another class answers false, meaning that it has to be written to find out. The node
// must not be null, as it is dereferenced at once. After the exact match the static_cast needs no
// further test.
bool ResultNodeHolds(const VREX::CServerResource* node, const VREX::CResourceValue& value) {
    const std::type_info& type = typeid(*node);
    if (IsExactly<CResMFuncTempResult>(type)) {
        return static_cast<const CResMFuncTempResult*>(node)->Holds(value);
    }
    if (IsExactly<CResMFuncUnicodeFilter>(type)) {
        return static_cast<const CResMFuncUnicodeFilter*>(node)->Holds(value);
    }
    if (IsExactly<CResMFuncIntFilter>(type)) {
        return static_cast<const CResMFuncIntFilter*>(node)->Holds(value);
    }
    if (IsExactly<CResMFuncDoubleFilter>(type)) {
        return static_cast<const CResMFuncDoubleFilter*>(node)->Holds(value);
    }
    return false;
}

unsigned int CResMFuncTempResult::GetImpl(VREX::CResourceValue& value) const {
    return GetOwnValue(mValueMutex, value);
}

// Rounds the temperature first and stores it only if the rounded number is new. With one decimal,
// 300.02 and 300.03 K both become about 300.05, so the second write ends with changed false and
// small fluctuations do not count as changes.
unsigned int CResMFuncTempResult::SetImpl(VREX::CResourceValue& value, bool& changed) {
    const double rounded = RoundTemp(value.GetDouble());
    std::scoped_lock lock(mValueMutex);
    if (StoredValue().GetDouble() == rounded && StoredValue().Type() == VREX::CResourceValue::VALUE_TYPE_DOUBLE) {
        changed = false;
        return ERR_OK;
    }
    // The rounded number replaces the one written, so the node holds exactly what the next write
    // will be compared with.
    value.Set(rounded);
    return VREX::CServerResource::SetImpl(value, changed);
}

unsigned int CResMFuncIntFilter::GetImpl(VREX::CResourceValue& value) const {
    return GetOwnValue(mValueMutex, value);
}

// Succeeds without storing when the value is equal to the one held. The node's own mutex serves
// reads, writes and Holds alike, so the comparison and the store see one state.
unsigned int CResMFuncIntFilter::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return SetOwnValueWhenDifferent(mValueMutex, value, changed);
}

bool CResMFuncIntFilter::Holds(const VREX::CResourceValue& value) const {
    return OwnValueEquals(mValueMutex, value);
}

unsigned int CResMFuncDoubleFilter::GetImpl(VREX::CResourceValue& value) const {
    return GetOwnValue(mValueMutex, value);
}

unsigned int CResMFuncDoubleFilter::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return SetOwnValueWhenDifferent(mValueMutex, value, changed);
}

bool CResMFuncDoubleFilter::Holds(const VREX::CResourceValue& value) const {
    return OwnValueEquals(mValueMutex, value);
}

unsigned int CResMFuncUnicodeFilter::GetImpl(VREX::CResourceValue& value) const {
    return GetOwnValue(mValueMutex, value);
}

unsigned int CResMFuncUnicodeFilter::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return SetOwnValueWhenDifferent(mValueMutex, value, changed);
}

bool CResMFuncUnicodeFilter::Holds(const VREX::CResourceValue& value) const {
    return OwnValueEquals(mValueMutex, value);
}

// A node outside the image node classes that filters repeated values in the same way; it derives
// straight from the server resource, so it does its own locking and comparing.
CFilteredRes::CFilteredRes(const VREX::CResourcePath& path, const VREX::CResourceValue& initial, unsigned int attr)
    : VREX::CServerResource(path, initial, attr) {}

unsigned int CFilteredRes::GetImpl(VREX::CResourceValue& value) const {
    std::scoped_lock lock(mValueMutex);
    return VREX::CServerResource::GetImpl(value);
}

// The same test-and-store as SetOwnValueWhenDifferent, with one lock round both steps. An equal
// value is a success with changed false, not an error.
unsigned int CFilteredRes::SetImpl(VREX::CResourceValue& value, bool& changed) {
    std::scoped_lock lock(mValueMutex);
    if (StoredValue().Compare(value) == ERR_OK) {
        changed = false;
        return ERR_OK;
    }
    return VREX::CServerResource::SetImpl(value, changed);
}

// --- Result-function nodes --------------------------------------------------------------------

unsigned int CResMFuncResultUnicodeFilter::GetImpl(VREX::CResourceValue& value) const {
    return WithResult([&](const CMeasureFuncResult& result) {
        double v = 0;
        // The reading is the text of the state GetResult returns; the number it puts in v is not
        // used.
        return value.Set(CMeasureFunc::GetStatusWChar(result.GetResult(mKind, v, false)));
    });
}

unsigned int CResMFuncResultTemp::GetImpl(VREX::CResourceValue& value) const {
    return WithResult([&](const CMeasureFuncResult& result) {
        double v = 0;
        // Passes true where the int and double nodes pass false, so the result is asked for in its
        // temperature form. The state returned is not looked at: v begins at 0 and stays so if
        // nothing is written to it.
        result.GetResult(mKind, v, true);
        return value.Set(v);
    });
}

unsigned int CResMFuncResultInt::GetImpl(VREX::CResourceValue& value) const {
    return WithResult([&](const CMeasureFuncResult& result) {
        double v = 0;
        result.GetResult(mKind, v, false);
        // Truncated toward zero; a result kept as a double may lie beyond int32 or be NaN, which a
        // plain conversion leaves undefined, so it is held at int32's limits and NaN reads as 0.
        return value.Set(measure_detail::SaturateCast<std::int32_t>(v));
    });
}

unsigned int CResMFuncResultDouble::GetImpl(VREX::CResourceValue& value) const {
    return WithResult([&](const CMeasureFuncResult& result) {
        double v = 0;
        result.GetResult(mKind, v, false);
        return value.Set(v);
    });
}

CResMFuncResultCoord::CResMFuncResultCoord(const VREX::CResourcePath& path, MFUNC_TYPE_T type, unsigned int id,
                                           CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
                                           MFRidEnum kind, int axis, unsigned int attr)
    : CResMFuncResultBase(path, type, id, container, sysimgType, kind, VREX::CResourceValue::VALUE_TYPE_INT32, attr),
      mAxis(axis) {}

// Reads one coordinate of the position belonging to the result kind, such as a maximum or minimum.
// ERR_BAD_POINTER and ERR_UNDEFINED_STATE keep two cases apart: a result that has no such
// positions, and one that has no position to give at present.
unsigned int CResMFuncResultCoord::GetImpl(VREX::CResourceValue& value) const {
    return WithResult([&](const CMeasureFuncResult& result) {
        // Tested because the result was found by type and id alone; a function that covers no area
        // has a result of another class.
        if (dynamic_cast<const CMAreaResult*>(&result) == nullptr) {
            return ERR_BAD_POINTER;
        }
        int x = 0;
        int y = 0;
        if (!result.GetMxMnPos(mKind, x, y)) {
            return ERR_UNDEFINED_STATE;
        }
        // Axis 0 selects x; other numbers select y.
        return value.Set(mAxis == 0 ? x : y);
    });
}

// --- Shape nodes --------------------------------------------------------------------------------

namespace {

// Runs apply on the function as the shape class the node expects. The function was looked up by
// type and id, which does not prove its C++ class, so a function of another class answers not
// found, just like a missing one.
template <typename Shape, typename F>
unsigned int WithShape(CMeasureFunc& f, F apply) {
    auto* shape = dynamic_cast<Shape*>(&f);
    return shape != nullptr ? apply(*shape) : ERR_NOT_FOUND;
}

}  // namespace

// The answer of a coordinate node whose component number is out of range. It fails in the same
// order as a regular write: first a value outside the limits, then a missing function or a wrong
// shape, and last the bad selector itself. The inner block ends the store lock before WithFunc
// takes the image lock.
template <typename Shape>
unsigned int CResMFuncBase::RefuseSelector(const VREX::CResourceValue& value) {
    {
        // The value is set on a copy of the stored one, which checks it against the node's
        // limits and leaves the node as it is.
        sysimg::detail::StoreLock lock(*this);
        VREX::CResourceValue scratch(StoredValue());
        if (const unsigned int status = scratch.Set(value, false); status != ERR_OK) {
            return status;
        }
    }
    return WithFunc(true, [](CMeasureFunc& f) { return WithShape<Shape>(f, [](Shape&) { return ERR_BAD_DATA; }); });
}

// The position is read from the spot itself, not from the copy that the setter leaves in the node,
// so a spot moved by other means reads correctly.
unsigned int CResMSpotCoord::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMSpot>(f, [&](CMSpot& spot) {
            int x = 0;
            int y = 0;
            spot.GetPos(x, y);
            return mAxis == 0 || mAxis == 1 ? value.Set(mAxis == 0 ? x : y) : ERR_BAD_DATA;
        });
    });
}

unsigned int CResMSpotCoord::SetImpl(VREX::CResourceValue& value, bool& changed) {
    if (mAxis != 0 && mAxis != 1) {
        return RefuseSelector<CMSpot>(value);
    }
    // Stored first, because this is where the node's limits are applied: an out-of-range value is
    // turned away before the spot moves. The store lock is also back before the image lock is
    // taken, and the two must not be nested the other way round.
    if (const unsigned int status = StoreChecked(value, changed); status != ERR_OK) {
        return status;
    }
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMSpot>(f, [&](CMSpot& spot) {
            const int v = value.GetInt();
            // The other axis gets kKeep: writing 40 to the y node calls SetPos(kKeep, 40).
            const unsigned int status = ShapeStatus(mAxis == 0 ? spot.SetPos(v, kKeep) : spot.SetPos(kKeep, v));
            // A position the spot refuses is returned as an error without a report, so nobody is
            // told of a move that did not happen.
            if (status == ERR_OK) {
                Report();
            }
            return status;
        });
    });
}

unsigned int CResMBoxCoord::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMBox>(f, [&](CMBox& box) {
            int p[4] = {};
            box.GetPos(p[0], p[1], p[2], p[3]);
            // The bounds are tested here as well as in the setter, since the component number
            // indexes the array.
            return mComponent >= 0 && mComponent < 4 ? value.Set(p[mComponent]) : ERR_BAD_DATA;
        });
    });
}

// Moves one side of the box. The index range is settled before the lambda runs, because mComponent
// is used there to index the argument array without a further test.
unsigned int CResMBoxCoord::SetImpl(VREX::CResourceValue& value, bool& changed) {
    if (mComponent < 0 || mComponent > 3) {
        return RefuseSelector<CMBox>(value);
    }
    if (const unsigned int status = StoreChecked(value, changed); status != ERR_OK) {
        return status;
    }
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMBox>(f, [&](CMBox& box) {
            int p[4] = {kKeep, kKeep, kKeep, kKeep};
            p[mComponent] = value.GetInt();
            const unsigned int status = ShapeStatus(box.SetPos(p[0], p[1], p[2], p[3]));
            if (status == ERR_OK) {
                Report();
            }
            return status;
        });
    });
}

unsigned int CResMCircleCoord::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMCircle>(f, [&](CMCircle& circle) {
            int p[3] = {};
            circle.GetPos(p[0], p[1], p[2]);
            return mComponent >= 0 && mComponent < 3 ? value.Set(p[mComponent]) : ERR_BAD_DATA;
        });
    });
}

// Sets one of the circle's three numbers, in the order of CMCircle::SetPos, and leaves the other
// two to kKeep.
unsigned int CResMCircleCoord::SetImpl(VREX::CResourceValue& value, bool& changed) {
    if (mComponent < 0 || mComponent > 2) {
        return RefuseSelector<CMCircle>(value);
    }
    if (const unsigned int status = StoreChecked(value, changed); status != ERR_OK) {
        return status;
    }
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMCircle>(f, [&](CMCircle& circle) {
            int p[3] = {kKeep, kKeep, kKeep};
            p[mComponent] = value.GetInt();
            const unsigned int status = ShapeStatus(circle.SetPos(p[0], p[1], p[2]));
            if (status == ERR_OK) {
                Report();
            }
            return status;
        });
    });
}

// Components 0 to 3 are the end points x1, y1, x2, y2; 4 is the cursor; 5 is the line's position
// as a single number.
unsigned int CResMLineCoord::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMLine>(f, [&](CMLine& line) {
            int p[4] = {};
            unsigned int cursor = 0;
            line.GetPos(p[0], p[1], p[2], p[3], cursor);
            if (mComponent >= 0 && mComponent < 4) {
                return value.Set(p[mComponent]);
            }
            if (mComponent == 4) {
                return value.Set(static_cast<int>(cursor));
            }
            if (mComponent == 5) {
                // A vertical line is placed by its x, others by their first y: (10,5)-(10,90)
                // reads 10, and (5,30)-(90,30) reads 30.
                return value.Set(p[0] == p[2] ? p[0] : p[1]);
            }
            return ERR_BAD_DATA;
        });
    });
}

// Moves an end point, the cursor or the whole line, depending on the component. Components 0 to 4
// map straight to the arguments of SetPos; component 5 has to look at the line's direction first.
unsigned int CResMLineCoord::SetImpl(VREX::CResourceValue& value, bool& changed) {
    if (mComponent < 0 || mComponent > 5) {
        return RefuseSelector<CMLine>(value);
    }
    if (const unsigned int status = StoreChecked(value, changed); status != ERR_OK) {
        return status;
    }
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMLine>(f, [&](CMLine& line) {
            const int v = value.GetInt();
            int p[5] = {kKeep, kKeep, kKeep, kKeep, kKeep};
            if (mComponent < 5) {
                p[mComponent] = v;
            } else {
                int x1 = 0;
                int y1 = 0;
                int x2 = 0;
                int y2 = 0;
                unsigned int cursor = 0;
                // Read under the write lock that also covers SetPos below, so the direction found
                // here still holds when the line is moved.
                line.GetPos(x1, y1, x2, y2, cursor);
                if (x1 == x2) {
                    p[0] = v;  // a vertical line moves sideways
                    p[2] = v;
                } else {
                    // Both ends get the same y: moving (5,30)-(90,30) to 50 sets y1 and y2 to 50
                    // and keeps x1 and x2. A slanted line comes out horizontal.
                    p[1] = v;
                    p[3] = v;
                }
            }
            const unsigned int status = ShapeStatus(line.SetPos(p[0], p[1], p[2], p[3], p[4]));
            if (status == ERR_OK) {
                Report();
            }
            return status;
        });
    });
}

unsigned int CResMPolyLineCursorPos::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMPolyLine>(f, [&](CMPolyLine& line) {
            return value.Set(static_cast<int>(line.GetCursor()));
        });
    });
}

// Moves the cursor along the polyline. The order is that of the coordinate nodes: limits and store
// first, then the function, with a report if the line accepts the position or already has it.
unsigned int CResMPolyLineCursorPos::SetImpl(VREX::CResourceValue& value, bool& changed) {
    if (const unsigned int status = StoreChecked(value, changed); status != ERR_OK) {
        return status;
    }
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMPolyLine>(f, [&](CMPolyLine& line) {
            const unsigned int status = ShapeStatus(line.SetCurPos(value.GetInt()));
            if (status == ERR_OK) {
                Report();
            }
            return status;
        });
    });
}

unsigned int CResMPolyLinePoints::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMPolyLine>(f, [&](CMPolyLine& line) {
            const auto& points = line.GetPoints();
            // Without points the call succeeds and leaves value as it was passed in.
            if (points.empty()) {
                return ERR_OK;
            }
            // The points go out as the raw bytes of their structures, the layout the setter
            // expects back. They are copied because the list belongs to the polyline and may
            // change once the read lock is gone.
            return value.Set(reinterpret_cast<const char*>(points.data()),
                             static_cast<unsigned int>(points.size() * sizeof(MF_POLYPT_FUNC_DEF_DATA_T)),
                             VREX::CResourceValue::COPY_TYPE_COPY, 0);
        });
    });
}

unsigned int CResMPolyLinePoints::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMPolyLine>(f, [&](CMPolyLine& line) {
            char* bytes = nullptr;
            unsigned int size = 0;
            Bytes(value, &bytes, size);
            unsigned int status = ERR_BAD_DATA;
            // The block must hold whole points; with a remainder, the last one would be incomplete
            // and the line is left alone.
            if (size % sizeof(MF_POLYPT_FUNC_DEF_DATA_T) == 0) {
                // Copied into a vector of points because the byte block has no promised alignment
                // for the structure. A size of 0 gives an empty list, and the memcpy is then
                // skipped, as bytes may be null.
                std::vector<MF_POLYPT_FUNC_DEF_DATA_T> points(size / sizeof(MF_POLYPT_FUNC_DEF_DATA_T));
                if (size != 0) {
                    std::memcpy(points.data(), bytes, size);
                }
                line.SetPointsData(points.data(), points.size());
                status = ERR_OK;
            }
            Report();
            return status;
        });
    });
}

unsigned int CResMBoxFreeFormMask::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMBox>(f, [&](CMBox& box) {
            unsigned char* mask = nullptr;
            unsigned int length = 0;
            const unsigned int status = box.GetFreeFormMask(&mask, length);
            // A box without a mask can answer ERR_OK with a null pointer; the reading then
            // succeeds and value stays as passed in.
            if (status == ERR_OK && mask != nullptr) {
                return value.Set(reinterpret_cast<const char*>(mask), length, VREX::CResourceValue::COPY_TYPE_COPY,
                                 0);
            }
            return status;
        });
    });
}

unsigned int CResMBoxFreeFormMask::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMBox>(f, [&](CMBox& box) {
            char* bytes = nullptr;
            unsigned int size = 0;
            const unsigned int read = Bytes(value, &bytes, size);
            // An empty block returns ERR_OK without touching the box, so writing nothing does not
            // erase the mask; the clear command of CResMBoxFreeFormCmd is the way to ask for that.
            if (read != ERR_OK || size == 0) {
                return read;
            }
            // A mask the box refuses (shorter than the box needs) changed nothing and is not
            // reported.
            if (box.SetFreeFormMask(reinterpret_cast<const unsigned char*>(bytes), size) == ERR_OK) {
                Report();
            }
            return ERR_OK;
        });
    });
}

// The table is indexed by the numeric state of the box, so its order has to follow that
// enumeration. Numbers outside 0 to 3 read as "invalid".
const char* CResMBoxFreeFormState::StateToAscii(int state) {
    static const char* const kNames[] = {"invalid", "valid", "wrongSize", "formChanging"};
    return state >= 0 && state < 4 ? kNames[state] : kNames[0];
}

unsigned int CResMBoxFreeFormState::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMBox>(f, [&](CMBox& box) {
            return value.Set(StateToAscii(static_cast<int>(box.GetFreeFormState())));
        });
    });
}

unsigned int CResMBoxFreeFormCmd::GetImpl(VREX::CResourceValue& value) const {
    return CResSysimgBase::GetImpl(value);  // under the store lock its write takes
}

// "resize" and "clear" run the box's command; any other text only reports the part as updated.
// A text among the node's names is kept as its reading.
unsigned int CResMBoxFreeFormCmd::SetImpl(VREX::CResourceValue& value, bool& changed) {
    // A text outside the node's names gives ERR_OUT_OF_RANGE, which is let through: it is not
    // stored but still leads to the report below. Other store errors end the write.
    if (const unsigned int status = StoreChecked(value, changed); status != ERR_OK && status != ERR_OUT_OF_RANGE) {
        return status;
    }
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMBox>(f, [&](CMBox& box) {
            const std::string command = MFuncText(value);
            if (command == "resize" || command == "clear") {
                const unsigned int status = box.SetFreeFormCommand(command == "resize" ? CMBox::FREE_FORM_CMD_RESIZE
                                                                                        : CMBox::FREE_FORM_CMD_CLEAR);
                // A command the box refuses returns its error here, before the report.
                if (status != ERR_OK) {
                    return status;
                }
            }
            Report();
            return ERR_OK;
        });
    });
}

unsigned int CResMBoxFreeFormAutoResize::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMBox>(f, [&](CMBox& box) { return value.Set(box.GetFreeFormAutoResize()); });
    });
}

unsigned int CResMBoxFreeFormAutoResize::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMBox>(f, [&](CMBox& box) {
            box.SetFreeFormAutoResize(value.GetBool());
            return ERR_OK;
        });
    });
}

// --- Difference, isotherm, reference and script nodes -----------------------------------------

namespace {

// A term (0 or 1) of the difference, or of the class-wide default term.
bool DiffTerm(CMeasureFunc& f, std::int32_t term, bool defaultTerm, MFUNC_TYPE_T& type, unsigned int& id,
              MFRidEnum& kind) {
    const auto index = static_cast<unsigned int>(term);
    // The default term belongs to the class, so f is not used on this branch; it merely shows that
    // the node's function exists.
    if (defaultTerm) {
        return CMDiff::GetDefaultTerm(index, type, id, kind) == 1;
    }
    auto* diff = dynamic_cast<CMDiff*>(&f);
    // GetTerm answers 1 when it has filled the outputs. On another class or a missing term the
    // callers go on with the zeros they started from.
    return diff != nullptr && diff->GetTerm(index, type, id, kind) == 1;
}

// A difference has the terms 0 and 1 only.
bool IsDiffTerm(std::int32_t term) {
    return term == 0 || term == 1;
}

// Writes one term of the difference, or of the class-wide default. A term consists of type, id and
// result kind; the three node classes below each change one of them and pass the keep markers of
// CMDiff for the other two.
bool SetDiffTerm(CMeasureFunc& f, std::int32_t term, bool defaultTerm, MFUNC_TYPE_T type, unsigned int id,
                 MFRidEnum kind) {
    const auto index = static_cast<unsigned int>(term);
    if (defaultTerm) {
        return CMDiff::SetDefaultTerm(index, type, id, kind);
    }
    auto* diff = dynamic_cast<CMDiff*>(&f);
    return diff != nullptr && diff->SetTerm(index, type, id, kind);
}

}  // namespace

unsigned int CResMDiffType::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        // Tested inside WithFunc, so a missing function answers not found before a bad term number
        // shows.
        if (!IsDiffTerm(mTerm)) {
            return ERR_BAD_DATA;
        }
        MFUNC_TYPE_T type{};
        unsigned int id = 0;
        MFRidEnum kind{};
        DiffTerm(f, mTerm, mDefaultTerm, type, id, kind);
        const char* name = CMeasureFunc::MFTypeToResName(type);
        // A type without a name, as when the term is not set, reads as "none".
        return value.Set(name != nullptr ? name : "none");
    });
}

unsigned int CResMDiffType::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        if (!IsDiffTerm(mTerm)) {
            return ERR_BAD_DATA;
        }
        // Changes which kind of function the term refers to; its id and result kind stay.
        SetDiffTerm(f, mTerm, mDefaultTerm, CMeasureFunc::ResNameToMFType(MFuncText(value)), CMDiff::kKeepId,
                    CMDiff::kKeepKind);
        Report();
        return ERR_OK;
    });
}

unsigned int CResMDiffId::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        if (!IsDiffTerm(mTerm)) {
            return ERR_BAD_DATA;
        }
        MFUNC_TYPE_T type{};
        unsigned int id = 0;
        MFRidEnum kind{};
        DiffTerm(f, mTerm, mDefaultTerm, type, id, kind);
        return value.Set(static_cast<int>(id));
    });
}

unsigned int CResMDiffId::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        if (!IsDiffTerm(mTerm)) {
            return ERR_BAD_DATA;
        }
        // Changes which function of the present type the term refers to; type and result kind
        // stay.
        SetDiffTerm(f, mTerm, mDefaultTerm, CMDiff::kKeepType, static_cast<unsigned int>(value.GetInt()),
                    CMDiff::kKeepKind);
        Report();
        return ERR_OK;
    });
}

unsigned int CResMDiffRes::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        if (!IsDiffTerm(mTerm)) {
            return ERR_BAD_DATA;
        }
        MFUNC_TYPE_T type{};
        unsigned int id = 0;
        MFRidEnum kind{};
        DiffTerm(f, mTerm, mDefaultTerm, type, id, kind);
        return value.Set(CMeasureFunc::PrioResToResName(kind));
    });
}

unsigned int CResMDiffRes::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        if (!IsDiffTerm(mTerm)) {
            return ERR_BAD_DATA;
        }
        // Changes which result of the referenced function is used, with the names that
        // CResMFuncPrioRes also takes.
        SetDiffTerm(f, mTerm, mDefaultTerm, CMDiff::kKeepType, CMDiff::kKeepId,
                    CMeasureFunc::ResNameToPrioRes(MFuncText(value)));
        Report();
        return ERR_OK;
    });
}

namespace {

// WithShape with the isotherm class filled in, so the nodes below give a single lambda; a function
// that is no isotherm answers not found.
template <typename F>
unsigned int WithIsotherm(CMeasureFunc& f, F apply) {
    return WithShape<CMIsotherm>(f, apply);
}

}  // namespace

unsigned int CResMIsothermType::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            return SetReadName(value, CMIsotherm::GetTypeString(iso.GetType()));
        });
    });
}

unsigned int CResMIsothermType::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            const MFIsoType type = CMIsotherm::StrToType(MFuncText(value), false);
            // StrToType gives the keep marker for a text it does not accept. Passed on, it would
            // change nothing while the write reported success, so it is refused here.
            if (type == MF_ISO_KEEP) {
                return ERR_BAD_DATA;
            }
            // SetIsotherm sets several properties in one call; the keep markers and the null
            // colour leave the rest untouched. The other isotherm setters use the same pattern
            // with a different argument filled in.
            iso.SetIsotherm(type, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr, CMIsotherm::kKeepSignal,
                            CMIsotherm::kKeepSignal, false);
            Report();
            return ERR_OK;
        });
    });
}

unsigned int CResMIsothermTrans::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) { return value.Set(CMIsotherm::GetAttrString(iso.GetAttr())); });
    });
}

unsigned int CResMIsothermTrans::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            iso.SetIsotherm(MF_ISO_KEEP, CMIsotherm::StrToAttr(MFuncText(value)), MF_ISO_COL_KEEP, nullptr,
                            CMIsotherm::kKeepSignal, CMIsotherm::kKeepSignal, false);
            Report();
            return ERR_OK;
        });
    });
}

unsigned int CResMIsothermColor::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) { return value.Set(CMIsotherm::GetColorString(iso.GetColor())); });
    });
}

unsigned int CResMIsothermColor::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            iso.SetIsotherm(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, CMIsotherm::StrToColor(MFuncText(value)), nullptr,
                            CMIsotherm::kKeepSignal, CMIsotherm::kKeepSignal, false);
            Report();
            return ERR_OK;
        });
    });
}

unsigned int CResMIsothermChanged::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            const std::uint32_t mode = iso.GetChangedMode();
            // The temperature bits 0xC win over the pixel bits 0x3: a mode of 5 reads as "TEMP", 1
            // as "PIXELS" and 0 as "NO_CHANGE".
            return value.Set((mode & 0xC) != 0 ? "TEMP" : (mode & 0x3) != 0 ? "PIXELS" : "NO_CHANGE");
        });
    });
}

unsigned int CResMIsothermLevel::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            // Stays 0 when the isotherm has no signal to give for this limit. The high limit is
            // kept as the MFR_MAX result, the low one as MFR_MIN.
            int signal = 0;
            iso.GetResultSignal(mHigh ? MFR_MAX : MFR_MIN, signal);
            return value.Set(signal);
        });
    });
}

unsigned int CResMIsothermLevel::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            const int v = value.GetInt();
            // The high limit is the argument before the low one; the limit this node does not
            // stand for gets the keep marker.
            iso.SetIsotherm(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr,
                            mHigh ? v : CMIsotherm::kKeepSignal, mHigh ? CMIsotherm::kKeepSignal : v,
                            false);
            Report();
            return ERR_OK;
        });
    });
}

unsigned int CResMIsothermLevelT::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            double t = 0;
            // An undefined limit is read as 0 K, which still passes through RoundTemp: with one
            // decimal it is -273.149994 in Celsius, rounds to -273.1 and reads as about 0.05.
            if (iso.GetResult(mHigh ? MFR_MAX : MFR_MIN, t, true) == MFR_STATE_UNDEF) {
                t = 0;
            }
            return value.Set(RoundTemp(t));
        });
    });
}

unsigned int CResMIsothermLevelT::SetImpl(VREX::CResourceValue& value, bool&) {
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            // Rounded as a double and narrowed afterwards, so the limit set matches the rounding
            // that readings of this node go through. RoundTemp takes no image lock, which allows
            // the call under the write lock held here.
            const auto t = static_cast<float>(RoundTemp(value.GetDouble()));
            iso.SetIsothermT(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr,
                             mHigh ? t : CMIsotherm::kKeepKelvin, mHigh ? CMIsotherm::kKeepKelvin : t,
                             false);
            Report();
            return ERR_OK;
        });
    });
}

unsigned int CResMIsothermDirectCol::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            YCBCR_T colour{};
            // The four null arguments are the properties this node does not need; just the colour
            // is filled in.
            iso.GetIsoData(nullptr, nullptr, nullptr, nullptr, &colour);
            const unsigned char c[3] = {colour.Y, colour.Cb, colour.Cr};
            return mComponent >= 0 && mComponent < 3 ? value.Set(static_cast<int>(c[mComponent])) : ERR_BAD_DATA;
        });
    });
}

// Changes one component of the isotherm's direct colour. SetIsotherm takes a whole colour, so the
// present one is read, altered and written back under a single write lock; otherwise two writers
// of different components could undo each other's change.
unsigned int CResMIsothermDirectCol::SetImpl(VREX::CResourceValue& value, bool& changed) {
    if (mComponent < 0 || mComponent > 2) {
        return RefuseSelector<CMIsotherm>(value);
    }
    if (const unsigned int status = StoreChecked(value, changed); status != ERR_OK) {
        return status;
    }
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithIsotherm(f, [&](CMIsotherm& iso) {
            YCBCR_T colour{};
            iso.GetIsoData(nullptr, nullptr, nullptr, nullptr, &colour);
            // StoreChecked has applied the node's limits by now. The cast itself keeps just the
            // low 8 bits, so 300 would become 44.
            const auto component = static_cast<unsigned char>(value.GetInt());
            (mComponent == 0 ? colour.Y : mComponent == 1 ? colour.Cb : colour.Cr) = component;
            iso.SetIsotherm(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, &colour, CMIsotherm::kKeepSignal,
                            CMIsotherm::kKeepSignal, false);
            Report();
            return ERR_OK;
        });
    });
}

unsigned int CResMReferenceRefT::GetImpl(VREX::CResourceValue& value) const {
    return CResSysimgBase::GetImpl(value);  // under the store lock its write takes
}

unsigned int CResMReferenceRefT::SetImpl(VREX::CResourceValue& value, bool& changed) {
    // A reading the function refuses (not finite as a float) changed nothing: it is neither
    // reported nor kept by the node, which goes on answering the last reading taken.
    bool taken = false;
    const unsigned int status = WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMRef>(f, [&](CMRef& ref) {
            const auto kelvin = static_cast<float>(value.GetDouble());
            // Tested after narrowing: 1e39 is a finite double but lies beyond a float's range. The
            // write then ends with ERR_OK, and taken stays false.
            if (!std::isfinite(kelvin)) {
                return ERR_OK;
            }
            ref.SetRefVal(kelvin, mIncrement);
            Report();
            taken = true;
            return ERR_OK;
        });
    });
    if (status != ERR_OK || !taken) {
        changed = false;
        return status;
    }
    // Stored after WithFunc has returned, since the store lock must not be taken inside the image
    // lock. The coordinate nodes store first; here the function has to accept the reading before
    // the node may keep it.
    return StoreChecked(value, changed);
}

unsigned int CResMScriptText::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMScript>(f, [&](CMScript& script) {
            CText text;
            script.GetScript(text);
            // The terminating zero is counted, so "abc" gives 4 bytes. The text is copied because
            // it lives in a local object that ends with the lambda.
            return value.Set(text.AsChar(), static_cast<unsigned int>(std::strlen(text.AsChar()) + 1),
                             VREX::CResourceValue::COPY_TYPE_COPY, 0);
        });
    });
}

unsigned int CResMScriptText::SetImpl(VREX::CResourceValue& value, bool&) {
    char* bytes = nullptr;
    unsigned int size = 0;
    Bytes(value, &bytes, size);
    // The block need not end in a zero, so strnlen bounds the search by its size. The text stops
    // at the first zero: the five bytes a, b, 0, c, d give "ab". Without a block the script text
    // is empty.
    const std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? strnlen(bytes, size) : 0);
    return WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMScript>(f, [&](CMScript& script) {
            // A text the function refuses (no room beside the parameters; only the refusal
            // answers 0x64070000) changed nothing and is not reported, also when it is the text
            // held; a text kept but not compiled (no engine) is.
            const unsigned int status = script.SetScript(CText(text.c_str()));
            CText held;
            script.GetScript(held);
            // The script is read back and compared, because the status alone does not tell whether
            // the text was kept.
            if (status != ERR_BAD_DATA && std::strcmp(held.AsChar(), text.c_str()) == 0) {
                Report();
            }
            return status;
        });
    });
}

namespace {

// A bare file name: no folder part, not "." or "..", not empty.
bool IsBareName(const std::string& name) {
    // Both separators are refused, as either could lead out of the script folder once the name is
    // joined to the path. "area.txt" passes; "sub/area.txt" and ".." do not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

}  // namespace

unsigned int CResMScriptFile::GetImpl(VREX::CResourceValue& value) const {
    return WithFunc(false, [&](CMeasureFunc& f) {
        return WithShape<CMScript>(f, [&](CMScript& script) {
            CText path;
            script.GetScriptFile(path);
            return value.Set(path.AsChar());
        });
    });
}

// Loads a script by its name from the script folder. The main image's top node is locked round the
// change, and the name is stored in the node only when the function took the file, so a refused
// name does not become the reading.
unsigned int CResMScriptFile::SetImpl(VREX::CResourceValue& value, bool& changed) {
    const std::string name = MFuncText(value);
    // Joined before the name has been checked; the path is not used until IsBareName has passed
    // inside the lambda.
    const std::string path = std::string(getSysPath()) + "/script.d/" + name;
    const ImageAccess image(mContainer, mSysimgType, ImageAccess::kNoLock);  // holds the container
    VREX::CServerResource* top =
        image.Container() != nullptr ? image.Container()->GetSystemImage(CSystemImage::SYSIMG_TYPE_MAIN).GetTopNode()
                                     : nullptr;
    if (top != nullptr) {
        // Taken before the image's write lock and released after it. Keep that order: a thread
        // that took the image first and then waited for the top node could block against this one.
        top->Lock();
    }
    const unsigned int status = WithFunc(true, [&](CMeasureFunc& f) {
        return WithShape<CMScript>(f, [&](CMScript& script) {
            // Once the script is found, as every function node checks: only a bare name from the
            // script folder is read. Every other refusal is the function's own (a missing entry,
            // one too large, or one that is not a regular file, sized by stat and never opened),
            // reported like its other results.
            if (!IsBareName(name)) {
                return static_cast<unsigned int>(ERR_BAD_DATA);
            }
            const unsigned int result = script.SetScriptFile(CText(path.c_str()));
            Report();
            return result;
        });
    });
    if (top != nullptr) {
        top->Unlock();
    }
    // Stored with both the image lock and the top node's lock released, under the store lock
    // alone.
    return status == ERR_OK ? StoreChecked(value, changed) : status;
}

// --- Data-part nodes --------------------------------------------------------------------------

unsigned int CResMDataGridValid::GetImpl(VREX::CResourceValue& value) const {
    const ImageAccess access(mContainer, mSysimgType, ImageAccess::kReadLock);
    const CMeasureData* data = access.MeasureData();
    return data != nullptr ? value.Set(data->GridValid()) : ERR_NOT_FOUND;
}

namespace {

// The grid's columns (rows false) or rows of the image's measurement data part.
unsigned int GetGridDimension(const ContainerLink& container, CSystemImage::SYSIMG_TYPE_T type, bool rows,
                              VREX::CResourceValue& value) {
    const ImageAccess access(container, type, ImageAccess::kReadLock);
    const CMeasureData* data = access.MeasureData();
    if (data == nullptr) {
        return ERR_NOT_FOUND;
    }
    std::uint16_t gridCols = 0;
    std::uint16_t gridRows = 0;
    data->GetGridDim(gridCols, gridRows);
    return value.Set(static_cast<int>(rows ? gridRows : gridCols));
}

// Sets the grid's columns or rows, keeping the other dimension, and reports it with the node.
// A size outside 0..65535 is refused, as the saved grid's is: cut to 16 bits it would become
// another grid (65538 columns would be 2) while the write reported success.
unsigned int SetGridDimension(const ContainerLink& container, CSystemImage::SYSIMG_TYPE_T type, bool rows,
                              const VREX::CResourceValue& value, VREX::CResource* node) {
    // Covers the read of the present grid and the write of the new one, so a change of the other
    // dimension by a second writer is not lost in between.
    const ImageAccess access(container, type, ImageAccess::kWriteLock);
    CMeasureData* data = access.MeasureData();
    if (data == nullptr) {
        return ERR_NOT_FOUND;
    }
    const int size = value.GetInt();
    if (size < 0 || size > 0xFFFF) {
        return ERR_BAD_DATA;
    }
    std::uint16_t gridCols = 0;
    std::uint16_t gridRows = 0;
    // SetGridDim takes both dimensions, so the one that stays is fetched first: writing 5 rows to
    // a grid of 4 columns and 3 rows sets 4 and 5.
    data->GetGridDim(gridCols, gridRows);
    (rows ? gridRows : gridCols) = static_cast<std::uint16_t>(size);
    data->SetGridDim(gridCols, gridRows);
    data->Updated(node);
    return ERR_OK;
}

}  // namespace

unsigned int CResMDataGridCols::GetImpl(VREX::CResourceValue& value) const {
    return GetGridDimension(mContainer, mSysimgType, false, value);
}

unsigned int CResMDataGridCols::SetImpl(VREX::CResourceValue& value, bool&) {
    // Passes itself on so that the data part learns which node caused the update.
    return SetGridDimension(mContainer, mSysimgType, false, value, this);
}

unsigned int CResMDataGridRows::GetImpl(VREX::CResourceValue& value) const {
    return GetGridDimension(mContainer, mSysimgType, true, value);
}

unsigned int CResMDataGridRows::SetImpl(VREX::CResourceValue& value, bool&) {
    return SetGridDimension(mContainer, mSysimgType, true, value, this);
}

unsigned int CResMDataGridMask::GetImpl(VREX::CResourceValue& value) const {
    const ImageAccess access(mContainer, mSysimgType, ImageAccess::kReadLock);
    const CMeasureData* data = access.MeasureData();
    if (data == nullptr) {
        return ERR_NOT_FOUND;
    }
    unsigned char* copy = nullptr;
    unsigned int length = 0;
    // Hands over an array that this method has to free. The null and 0 set before the call stand
    // if there is no mask.
    data->GetGridMask(&copy, length);
    const unsigned int status =
        value.Set(reinterpret_cast<const char*>(copy), length, VREX::CResourceValue::COPY_TYPE_COPY, 0);
    // Freed after Set has made its own copy, and before the status is returned, so a failing Set
    // leaks nothing. Deleting null does nothing.
    delete[] copy;
    return status;
}

unsigned int CResMDataGridMask::SetImpl(VREX::CResourceValue& value, bool&) {
    const ImageAccess access(mContainer, mSysimgType, ImageAccess::kWriteLock);
    CMeasureData* data = access.MeasureData();
    if (data == nullptr) {
        return ERR_NOT_FOUND;
    }
    char* bytes = nullptr;
    unsigned int size = 0;
    const unsigned int read = Bytes(value, &bytes, size);
    // An empty block succeeds without changing the mask.
    if (read != ERR_OK || size == 0) {
        return read;
    }
    // The length is passed on as 16 bits: 65536 would become 0, so 65535 bytes is the most that is
    // taken.
    if (size >= 65536) {
        return ERR_OUT_OF_RANGE;
    }
    data->SetGridMask(reinterpret_cast<const unsigned char*>(bytes), static_cast<unsigned short>(size));
    data->Updated(this);
    return ERR_OK;
}

unsigned int CResMeasDataGlobActive::GetImpl(VREX::CResourceValue& value) const {
    return value.Set(false);
}

// Switches the functions beside this node on or off in one write. It walks the parent's children,
// enters those that are entries, and writes the flag to the "active" child of what it finds there.
// It takes no image lock itself, because the single writes take their own.
unsigned int CResMeasDataGlobActive::SetImpl(VREX::CResourceValue& value, bool&) {
    VREX::CResource* parent = nullptr;
    if (OpenParent(&parent, nullptr) != ERR_OK) {
        return ERR_NOT_FOUND;
    }
    VREX::CResource* group = nullptr;
    unsigned int status = parent->OpenChild(CHILD_FIRST, &group, nullptr);
    // The parent is needed just to reach its first child; from there the walk goes from sibling to
    // sibling.
    parent->Close();
    while (status == ERR_OK && group != nullptr) {
        // This node is itself a child of the parent, so the walk also meets children that hold no
        // functions; those that are not entries are stepped over.
        if (group->Type() == RES_TYPE_ENTRY) {
            VREX::CResource* function = nullptr;
            unsigned int inner = group->OpenChild(CHILD_FIRST, &function, nullptr);
            while (inner == ERR_OK && function != nullptr) {
                VREX::CResource* active = nullptr;
                // A child without an "active" node is passed over and does not end the walk.
                if (function->OpenChild(VREX::CResourcePath("active"), &active, nullptr) == ERR_OK) {
                    active->Set(VREX::CResourceValue(value.GetBool()), RES_WAIT_NONE, 0, nullptr);
                    active->Close();
                }
                VREX::CResource* next = nullptr;
                // The next sibling is opened through the present one, so that one is closed
                // afterwards. Closing first would leave nothing to step from, and skipping the
                // Close would leak a handle at each step.
                inner = function->Iterate(&next, nullptr);
                function->Close();
                function = inner == ERR_OK ? next : nullptr;
            }
        }
        VREX::CResource* next = nullptr;
        status = group->Iterate(&next, nullptr);
        group->Close();
        group = status == ERR_OK ? next : nullptr;
    }
    // The walk ends on a status other than ERR_OK or on a null sibling, so that status is not
    // passed on. Single writes that fail are not reported back either.
    return ERR_OK;
}
