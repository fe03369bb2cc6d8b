/*
 * Keeps the stored results of spot and area measurement functions and publishes them as nodes of
 * the resource tree. A constructor runs InitFunc to find or make the function's node, SetDefault
 * to reset the results and BindFieldNodes to fill the handles; the last needs the first, as field
 * nodes hang below the function node. SetResult and GetResult then store and read values by result
 * kind. The function node and each non-null handle stand for one opened reference, which copying,
 * rebinding and destruction must keep balanced. Handle positions follow the kFields tables, so
 * code that names an index depends on their order.
 */
#include "legacy/measure/CMeasureFuncResult.h"

#include <cmath>
#include <cstdint>
#include <cwchar>
#include <type_traits>

#include "legacy/measure/CMeasureFunc.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/CSystemImageContainer.h"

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
    // InitFunc can run on an object that already holds a node, so the old reference is given back
    // before the pointer is replaced.
    VREX::CloseServerResource(&mpFunctionNode);
    // Without a group node the function lives outside the tree: type, id and label are set, but no
    // node is opened or made.
    if (parent == nullptr || *parent == nullptr) {
        return ERR_OK;
    }
    const VREX::CResourcePath name(id);
    VREX::CResource* existing = nullptr;
    if ((*parent)->OpenChild(name, &existing, nullptr) == ERR_OK) {
        mpFunctionNode = dynamic_cast<VREX::CServerResource*>(existing);
        if (mpFunctionNode == nullptr) {
            // OpenChild succeeded, so a reference is held although the child is of another class.
            // No member keeps it, so it has to be closed here.
            existing->Close();
        }
        *parent = nullptr;  // the field nodes exist: they are only opened
        return ERR_OK;
    }
    // The new node belongs to this function until AddChild accepts it. Only on failure is it
    // deleted here; afterwards the tree holds it.
    auto* created = new VREX::CServerResource(name, VREX::CResource::RES_TYPE_INDEX, 0x80044000u);
    if ((*parent)->AddChild(created, nullptr) != ERR_OK) {
        delete created;
        *parent = nullptr;
        // A failed insertion is not reported to the caller. The null left in *parent sends
        // BindFieldNodes down its opening branch, so no field nodes are made.
        return ERR_OK;
    }
    // Takes the reference that mpFunctionNode stands for; the destructor gives it back.
    created->Open();
    mpFunctionNode = created;
    *parent = created;
    return ERR_OK;
}

// Gives back the function node only. The field handles are members of the derived classes, whose
// destructors have already closed them when this one runs.
CMeasureFuncResult::~CMeasureFuncResult() {
    VREX::CloseServerResource(&mpFunctionNode);
}

namespace {

// Makes the node object for one table entry, not yet in the tree and owned by the caller.
// nodeClass is a plain int because NodeClass is protected in the class and cannot be named here,
// so the cases must follow the enumerator order: unicodeFilter is 0, temp 1, integer 2, real 3,
// and coord reaches the default. "maxY", for example, arrives as 4 with axis 1; the other node
// classes ignore the axis.
VREX::CServerResource* MakeFieldNode(const char* name, int nodeClass, MFUNC_TYPE_T type, unsigned int id,
                                     CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
                                     MFRidEnum kind, int axis) {
    using V = VREX::CResourceValue;
    const VREX::CResourcePath path(name);
    // Each node reads its result under the image's read lock, so the tree does not lock the
    // function's folder around its reads (as for the results below the measurement functions): a
    // record inserted under the image's write lock opens the nodes of that folder, and must not
    // wait for a reader that holds the folder while it waits for the image.
    const unsigned int attr = CMeasureFuncResult::GetDefaultResultResAttr() | VREX::CResource::RES_ATTR_NO_LOCK;
    switch (nodeClass) {
    case 0:
        return new CResMFuncResultUnicodeFilter(path, type, id, container, sysimgType, kind, V::VALUE_TYPE_UNICODE,
                                                attr);
    case 1:
        return new CResMFuncResultTemp(path, type, id, container, sysimgType, kind, V::VALUE_TYPE_DOUBLE, attr);
    case 2:
        return new CResMFuncResultInt(path, type, id, container, sysimgType, kind, V::VALUE_TYPE_INT32, attr);
    case 3:
        return new CResMFuncResultDouble(path, type, id, container, sysimgType, kind, V::VALUE_TYPE_DOUBLE, attr);
    default:
        return new CResMFuncResultCoord(path, type, id, container, sysimgType, kind, axis, attr);
    }
}

}  // namespace

// Fills handles so that handles[i] belongs to fields[i], which PassHandles and CommitInactiveNodes
// rely on. InitFunc must have run, because the type, id, container, image type and function node
// are all taken from the members it sets.
void CMeasureFuncResult::BindFieldNodes(VREX::CServerResource* created, const FieldNode* fields,
                                        VREX::CServerResource** handles, int count) {
    if (created == nullptr) {
        for (int i = 0; i < count; ++i) {
            handles[i] = measure_detail::OpenServerChild(mpFunctionNode, fields[i].name);
        }
        return;
    }
    const auto type = static_cast<MFUNC_TYPE_T>(FuncType());
    for (int i = 0; i < count; ++i) {
        VREX::CServerResource* node = MakeFieldNode(fields[i].name, static_cast<int>(fields[i].nodeClass), type, Id(),
                                                    mpContainer, mSysimgType, fields[i].kind, fields[i].axis);
        // The nodes read the result function on every get and notify nobody themselves, so they
        // stay in the image's refreshes (no owner group of their own).
        if (created->AddChild(node, nullptr) != ERR_OK) {
            // The tree refused the node, so it is still owned here. The null handle keeps the
            // positions of the later fields in place, and the code that writes to or passes on
            // handles skips nulls.
            delete node;
            handles[i] = nullptr;
            continue;
        }
        // One reference for the handle itself, given back by CloseHandles or PassHandles.
        node->Open();
        handles[i] = node;
    }
}

void CMeasureFuncResult::CloseHandles(VREX::CServerResource** handles, int count) {
    for (int i = 0; i < count; ++i) {
        VREX::CloseServerResource(&handles[i]);
    }
}

// Makes mine refer to the same nodes as theirs, with references of its own. Equal handles are
// skipped, since each side already holds its reference. A null in theirs leaves a null in mine,
// after the old node is closed. The base class uses it with a count of 1 for the function node.
void CMeasureFuncResult::PassHandles(VREX::CServerResource** mine, VREX::CServerResource* const* theirs, int count) {
    for (int i = 0; i < count; ++i) {
        if (mine[i] != theirs[i]) {
            VREX::CloseServerResource(&mine[i]);
            if (theirs[i] != nullptr) {
                theirs[i]->Open();
            }
            mine[i] = theirs[i];
        }
    }
}

// Moves the handles to the nodes below this function's id in the part that mpContainer and
// mSysimgType select, so both must already describe the new image.
unsigned int CMeasureFuncResult::RebindHandles(const char* typeName, const FieldNode* fields,
                                               VREX::CServerResource** handles, int count) {
    CSystemImagePart* part =
        mpContainer != nullptr ? mpContainer->GetSystemImagePart(mSysimgType, CSystemImage::SYSIMG_MEASURE_RESULT)
                               : nullptr;
    VREX::CServerResource* folder = part != nullptr ? part->GetPartNode() : nullptr;
    if (folder == nullptr) {
        return ERR_UNSUPPORTED;
    }
    VREX::CServerResource* node = nullptr;
    if (const unsigned int status = measure_detail::OpenFunctionNode(folder, typeName, Id(), &node);
        status != ERR_OK) {
        return status;
    }
    // The old handles are closed only now that the new function node is open, so each error return
    // above leaves them as they were.
    CloseHandles(handles, count);
    for (int i = 0; i < count; ++i) {
        handles[i] = measure_detail::OpenServerChild(node, fields[i].name);
    }
    // The function node was opened only to reach its children; the handles keep their own
    // references.
    node->Close();
    return ERR_OK;
}

// validity lists positions in handles, and thereby in the kFields table of the calling class. Null
// handles are skipped, so a function without nodes can be deactivated too.
void CMeasureFuncResult::CommitInactiveNodes(VREX::CServerResource* const* handles,
                                             std::initializer_list<int> validity) {
    for (int index : validity) {
        VREX::CServerResource* node = handles[index];
        if (node == nullptr) {
            continue;
        }
        // The write is subject to the node's rights (read-only nodes refuse it); its result is
        // not needed.
        node->SetAttr(VREX::CResource::RES_ATTR_SUBSCR, VREX::CResource::RES_NOT_RECURSIVE,
                      VREX::CResource::RES_OP_CLEAR, nullptr);
        // The subscription attribute is off only around this write and is set again afterwards, so
        // the order of the three calls matters.
        node->Set(VREX::CResourceValue(CMeasureFunc::GetStatusWChar(MFR_STATE_UNDEF)), VREX::CResource::RES_WAIT_NONE,
                  0, nullptr);
        node->SetAttr(VREX::CResource::RES_ATTR_SUBSCR, VREX::CResource::RES_NOT_RECURSIVE,
                      VREX::CResource::RES_OP_SET, nullptr);
    }
}

bool CMeasureFuncResult::SetActive(bool active) {
    const bool changed = CMarkerBase::SetActive(active);
    // Runs on every deactivation, even when the flag was already false, so the validity nodes are
    // written again although the method then returns false.
    if (!active) {
        CommitInactive();
    }
    return changed;
}

// Hands over the function node alone. The derived overrides call this first and then add their
// field handles when the source is of their own class.
unsigned int CMeasureFuncResult::PassResources(const CMeasureFuncResult* source) {
    if (source != nullptr) {
        PassHandles(&mpFunctionNode, &source->mpFunctionNode, 1);
    }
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

// Copies mpFunctionNode as a bare pointer without opening it, so PassResources must have run
// before. mActive is also copied directly, not through SetActive, so copying an inactive function
// writes nothing to the nodes.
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
    // A detached spot with id 0 and no nodes, which AllocCopy uses as the target of CopyContent.
    InitFunc(MFUNC_SPOT, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, 0);
}

// Several entries share a result kind and differ in node class: valueValid, valueT and valueS all
// read MFR_VALUE, as state, temperature and signal. The position is the handle index;
// CommitInactive addresses valueValid as 0.
const CMeasureFuncResult::FieldNode CMSpotResult::kFields[kHandles] = {
    {"valueValid", NodeClass::unicodeFilter, MFR_VALUE, 0},
    {"valueT", NodeClass::temp, MFR_VALUE, 0},
    {"valueS", NodeClass::integer, MFR_VALUE, 0},
    {"rawValid", NodeClass::unicodeFilter, MFR_RAW_MEDIAN, 0},
    {"rawS", NodeClass::integer, MFR_RAW_MEDIAN, 0},
};

CMSpotResult::CMSpotResult(VREX::CServerResource* parent, CSystemImageContainer* container,
                           CSystemImage::SYSIMG_TYPE_T type, unsigned int id, const CBasicImageData* basicData) {
    // parent is a local copy passed by address, so InitFunc can change it: afterwards it is the
    // new function node, or null when there are only existing nodes to open. BindFieldNodes below
    // depends on that changed value.
    InitFunc(MFUNC_SPOT, &parent, container, type, id);
    SetDefault(basicData);
    BindFieldNodes(parent, kFields, mpHandles, kHandles);
}

CMSpotResult::~CMSpotResult() {
    CloseHandles(mpHandles, kHandles);
}

unsigned int CMSpotResult::PassResources(const CMeasureFuncResult* source) {
    CMeasureFuncResult::PassResources(source);
    // A source of another class hands over its function node only, because its handle positions
    // mean other fields.
    if (const auto* spot = dynamic_cast<const CMSpotResult*>(source); spot != nullptr) {
        PassHandles(mpHandles, spot->mpHandles, kHandles);
    }
    return ERR_OK;
}

unsigned int CMSpotResult::SysimgTypeChanged() {
    return RebindHandles("spot", kFields, mpHandles, kHandles);
}

// One call stores either the temperature or the signal, never both, so filling both takes two
// calls, and the state of the later one stands. Writing one leaves the other number unchanged.
void CMSpotResult::SetResult(MFRidEnum kind, double value, bool asTemperature, MFR_RES_STATE_T state) {
    if (kind == MFR_VALUE && HasBit(MFR_VALUE)) {
        mState = state;
        if (asTemperature) {
            mValue = value;
        } else {
            mRawValue = measure_detail::SaturateCast<std::int32_t>(value);
        }
    } else if (kind == MFR_RAW_MEDIAN && !asTemperature) {
        // Going through 64 bits and then cutting to 16 wraps instead of clamping: 70000.0 becomes
        // 70000 and is stored as 4464.
        mRawResult = static_cast<std::uint16_t>(measure_detail::SaturateCast<std::int64_t>(value));
        mRawResultValid = state == MFR_STATE_VALID;
    }
}

MFR_RES_STATE_T CMSpotResult::GetResult(MFRidEnum kind, double& value, bool asTemperature) const {
    if (kind == MFR_VALUE && HasBit(MFR_VALUE)) {
        // The number is written whatever the state, so the caller has to look at the returned
        // state before using it.
        value = asTemperature ? mValue.Value(CTemperature::TEMP_UNIT_KELVIN) : mRawValue;
        return mState;
    }
    // The mask is checked here but not when the raw result is stored. A raw result set while bit 9
    // is clear becomes visible once that bit is set.
    if (kind == MFR_RAW_MEDIAN && !asTemperature && HasBit(MFR_RAW_MEDIAN) && mRawResultValid) {
        value = mRawResult;
        return MFR_STATE_VALID;
    }
    return MFR_STATE_UNDEF;
}

// Only MFR_VALUE has a temperature to give; for other kinds, or with the bit masked out, value
// stays untouched.
MFR_RES_STATE_T CMSpotResult::GetResult(MFRidEnum kind, CTemperature& value) const {
    if (kind == MFR_VALUE && HasBit(MFR_VALUE)) {
        value = mValue;
        return mState;
    }
    return MFR_STATE_UNDEF;
}

// Resets the owner and the results but leaves the calc mask, the active flag and the nodes alone.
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
    CommitInactiveNodes(mpHandles, {0});
    return ERR_OK;
}

unsigned int CMSpotResult::CopyContent(const CMarkerBase* source) {
    const auto* spot = dynamic_cast<const CMSpotResult*>(source);
    if (spot == nullptr) {
        return ERR_BAD_DATA;
    }
    if (spot == this) {
        return ERR_OK;
    }
    // Must come before CopyResultBase. Otherwise mpFunctionNode would already equal the source's
    // pointer, PassHandles would skip it, the old node would never be closed, and the destructor
    // would close a reference that was never opened.
    PassResources(spot);
    CopyResultBase(*spot);
    mRawValue = spot->mRawValue;
    measure_detail::AssignWhole(mValue, spot->mValue);
    mState = spot->mState;
    mRawResult = spot->mRawResult;
    mRawResultValid = spot->mRawResultValid;
    return ERR_OK;
}

// The caller owns the copy. It holds its own references to the same nodes, so copy and original
// can be destroyed in either order.
CMarkerBase* CMSpotResult::AllocCopy() const {
    auto* copy = new CMSpotResult();
    copy->CopyContent(this);
    return copy;
}

// --- Area ---------------------------------------------------------------------------------

CMAreaResult::CMAreaResult() {
    // MFUNC_NONE is a placeholder until CopyContent brings the real type, since this class serves
    // several shapes.
    InitFunc(MFUNC_NONE, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, 0);
}

// The positions are handle indexes. Max and min take five entries each (0 to 4 and 5 to 9), avg,
// sdev and median three each (10 to 18), raw and coverage two each (19 to 22), which makes 23. The
// coord entries use the position kinds, with axis 0 for x and 1 for y, and sdevT is a real node,
// unlike the other T entries.
const CMeasureFuncResult::FieldNode CMAreaResult::kFields[kHandles] = {
    {"maxValid", NodeClass::unicodeFilter, MFR_MAX, 0},
    {"maxT", NodeClass::temp, MFR_MAX, 0},
    {"maxS", NodeClass::integer, MFR_MAX, 0},
    {"maxX", NodeClass::coord, MFR_MAXPOS, 0},
    {"maxY", NodeClass::coord, MFR_MAXPOS, 1},
    {"minValid", NodeClass::unicodeFilter, MFR_MIN, 0},
    {"minT", NodeClass::temp, MFR_MIN, 0},
    {"minS", NodeClass::integer, MFR_MIN, 0},
    {"minX", NodeClass::coord, MFR_MINPOS, 0},
    {"minY", NodeClass::coord, MFR_MINPOS, 1},
    {"avgValid", NodeClass::unicodeFilter, MFR_AVG, 0},
    {"avgT", NodeClass::temp, MFR_AVG, 0},
    {"avgS", NodeClass::real, MFR_AVG, 0},
    {"sdevValid", NodeClass::unicodeFilter, MFR_SDEV, 0},
    {"sdevT", NodeClass::real, MFR_SDEV, 0},
    {"sdevS", NodeClass::real, MFR_SDEV, 0},
    {"medianValid", NodeClass::unicodeFilter, MFR_MEDIAN, 0},
    {"medianT", NodeClass::temp, MFR_MEDIAN, 0},
    {"medianS", NodeClass::integer, MFR_MEDIAN, 0},
    {"rawValid", NodeClass::unicodeFilter, MFR_RAW_MEDIAN, 0},
    {"rawS", NodeClass::integer, MFR_RAW_MEDIAN, 0},
    {"isoValid", NodeClass::unicodeFilter, MFR_ISO, 0},
    {"isoCoverage", NodeClass::real, MFR_ISO, 0},
};

CMAreaResult::CMAreaResult(VREX::CServerResource* parent, CSystemImageContainer* container,
                           CSystemImage::SYSIMG_TYPE_T type, MFUNC_TYPE_T functionType, unsigned int id,
                           const CBasicImageData* basicData) {
    InitFunc(functionType, &parent, container, type, id);
    SetDefault(basicData);
    BindFieldNodes(parent, kFields, mpHandles, kHandles);
}

CMAreaResult::~CMAreaResult() {
    CloseHandles(mpHandles, kHandles);
}

unsigned int CMAreaResult::PassResources(const CMeasureFuncResult* source) {
    CMeasureFuncResult::PassResources(source);
    if (const auto* area = dynamic_cast<const CMAreaResult*>(source); area != nullptr) {
        PassHandles(mpHandles, area->mpHandles, kHandles);
    }
    return ERR_OK;
}

unsigned int CMAreaResult::SysimgTypeChanged() {
    const MFUNC_TYPE_T type = static_cast<MFUNC_TYPE_T>(FuncType());
    // Box, circle, line and polyline have group nodes of their own; a function of any other type,
    // such as MFUNC_NONE, is looked up under "spot".
    const char* name = type == MFUNC_BOX || type == MFUNC_CIRCLE || type == MFUNC_LINE || type == MFUNC_POLYLINE
                           ? CMeasureFunc::MFTypeToResName(type)
                           : "spot";
    return RebindHandles(name, kFields, mpHandles, kHandles);
}

// Maps a result kind to its group, so that SetResult and both GetResult overloads share one
// switch. visit is compiled for integer and real groups alike, so it has to be generic. Positions,
// raw and coverage are no groups and return false, which tells the caller to handle them itself.
template <typename Self, typename Visit>
bool CMAreaResult::VisitGroup(Self& self, unsigned int kind, Visit&& visit) {
    switch (kind) {
    case MFR_VALUE:
        visit(self.mValue);
        return true;
    case MFR_MAX:
        visit(self.mMax);
        return true;
    case MFR_MIN:
        visit(self.mMin);
        return true;
    case MFR_AVG:
        visit(self.mAvg);
        return true;
    case MFR_SDEV:
        visit(self.mSdev);
        return true;
    case MFR_MEDIAN:
        visit(self.mMedian);
        return true;
    default:
        return false;
    }
}

template <typename Self, typename Visit>
void CMAreaResult::ForEachGroup(Self& self, Visit&& visit) {
    visit(self.mValue);
    visit(self.mMax);
    visit(self.mMin);
    visit(self.mAvg);
    visit(self.mSdev);
    visit(self.mMedian);
}

// A kind whose bit is clear is dropped here, raw included, so setting the bit later does not bring
// the value back.
void CMAreaResult::SetResult(MFRidEnum kind, double value, bool asTemperature, MFR_RES_STATE_T state) {
    if (!HasBit(kind)) {
        return;
    }
    const bool grouped = VisitGroup(*this, kind, [&](auto& group) {
        group.state = state;
        if (kind == MFR_VALUE || asTemperature) {
            group.temperature = value;
        } else if constexpr (std::is_same_v<decltype(group.signal), double>) {
            // Average and deviation keep their fraction: 12.7 stays 12.7 here, while an integer
            // group stores 12.
            group.signal = value;
        } else {
            group.signal = measure_detail::SaturateCast<std::int32_t>(value);  // truncated toward zero
        }
    });
    if (grouped) {
        return;
    }
    // Raw and coverage have no temperature. A call with asTemperature set therefore leaves the
    // number alone but still updates the validity or state.
    if (kind == MFR_RAW_MEDIAN) {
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

// For groups and coverage the number is written even when the state is undefined, so the returned
// state decides whether it counts. A raw result is written only when valid.
MFR_RES_STATE_T CMAreaResult::GetResult(MFRidEnum kind, double& value, bool asTemperature) const {
    if (!HasBit(kind)) {
        return MFR_STATE_UNDEF;
    }
    MFR_RES_STATE_T state = MFR_STATE_UNDEF;
    const bool grouped = VisitGroup(*this, kind, [&](const auto& group) {
        value = asTemperature ? group.temperature.Value(CTemperature::TEMP_UNIT_KELVIN)
                              : static_cast<double>(group.signal);
        state = group.state;
    });
    if (grouped) {
        return state;
    }
    if (kind == MFR_RAW_MEDIAN && !asTemperature && mRawValid) {
        value = mRaw;
        return MFR_STATE_VALID;
    }
    // Coverage ignores asTemperature and gives the same number either way.
    if (kind == MFR_ISO) {
        value = mIsoCoverage;
        return mIsoState;
    }
    return MFR_STATE_UNDEF;
}

MFR_RES_STATE_T CMAreaResult::GetResult(MFRidEnum kind, CTemperature& value) const {
    MFR_RES_STATE_T state = MFR_STATE_UNDEF;
    if (HasBit(kind)) {
        VisitGroup(*this, kind, [&](const auto& group) {
            value = group.temperature;
            state = group.state;
        });
    }
    return state;
}

// A position has no state of its own and borrows that of its extreme. With mMax.state undefined,
// MFR_MAXPOS still writes x and y but returns false. The mask bit tested is that of the position
// kind, not that of the extreme.
bool CMAreaResult::GetMxMnPos(MFRidEnum kind, int& x, int& y) const {
    if ((kind != MFR_MAXPOS && kind != MFR_MINPOS) || !HasBit(kind)) {
        return false;
    }
    const VREX::CVrexPoint& p = kind == MFR_MAXPOS ? mMaxPos : mMinPos;
    x = p.x;
    y = p.y;
    return (kind == MFR_MAXPOS ? mMax.state : mMin.state) != MFR_STATE_UNDEF;
}

// Stores the position whenever the kind and its bit allow it. The return value reflects the state
// set earlier through SetResult, so false can also mean that the position was stored before its
// extreme.
bool CMAreaResult::SetMxMnPos(MFRidEnum kind, int x, int y) {
    if ((kind != MFR_MAXPOS && kind != MFR_MINPOS) || !HasBit(kind)) {
        return false;
    }
    (kind == MFR_MAXPOS ? mMaxPos : mMinPos) = VREX::CVrexPoint(x, y);
    return (kind == MFR_MAXPOS ? mMax.state : mMin.state) != MFR_STATE_UNDEF;
}

unsigned int CMAreaResult::SetDefault(const CBasicImageData* data) {
    CMeasureFuncResult::SetDefault(data);
    // Only the states are reset. The old numbers and positions stay in memory, and callers must go
    // by the undefined state.
    ForEachGroup(*this, [](auto& group) { group.state = MFR_STATE_UNDEF; });
    // A deviation is a difference, not a point on the scale: 2 K of it are 2 degrees Celsius, not
    // -271.15.
    mSdev.temperature.SetIsDiff(true);
    mIsoState = MFR_STATE_UNDEF;
    mRawValid = false;
    return ERR_OK;
}

// The indexes are those of the Valid entries in kFields and must move with the table: one more
// field after maxY would turn them into 0, 6, 11, 14, 17, 20, 22.
unsigned int CMAreaResult::CommitInactive() {
    // max, min, avg, sdev, median, raw and coverage
    CommitInactiveNodes(mpHandles, {0, 5, 10, 13, 16, 19, 21});
    return ERR_OK;
}

unsigned int CMAreaResult::CopyContent(const CMarkerBase* source) {
    const auto* area = dynamic_cast<const CMAreaResult*>(source);
    if (area == nullptr) {
        return ERR_BAD_DATA;
    }
    if (area == this) {
        return ERR_OK;
    }
    // The nodes are handed over while mpFunctionNode still holds the old pointer, which
    // CopyResultBase then overwrites.
    PassResources(area);
    CopyResultBase(*area);
    // Generic because the groups differ in signal type. The mask plays no part, so masked kinds
    // are copied too.
    auto copyGroup = [](auto& mine, const auto& theirs) {
        mine.signal = theirs.signal;
        measure_detail::AssignWhole(mine.temperature, theirs.temperature);
        mine.state = theirs.state;
    };
    copyGroup(mValue, area->mValue);
    copyGroup(mMax, area->mMax);
    copyGroup(mMin, area->mMin);
    copyGroup(mAvg, area->mAvg);
    copyGroup(mSdev, area->mSdev);
    copyGroup(mMedian, area->mMedian);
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
