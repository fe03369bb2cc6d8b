/*
 * Gives an image's measurement functions their common base: a resource tree node, settings, the
 * reference temperature correction and tables turning types, result kinds and states into names.
 * InitFunc sets the identity and finds or makes the node, the node helpers fill a new one, and
 * SyncContent feeds saved values back through the setters. Results go out through Publish, or
 * PublishInactive once a function is off. Functions of one image meet in its CMeasureData, where
 * the reference function leaves the delta that the others read. PassResources has to precede
 * CopyBaseContent, because only the former opens and closes the shared node.
 */
#include "legacy/measure/CMeasureFunc.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImageContainer.h"

// Indexed by function type, so the order is fixed by the enum. The blank and null entries hold the
// places of numbers without a usable name; removing one would shift the names after it.
const char* const CMeasureFunc::MFUNC_Types[kNumMFuncTypes] = {
    "none", "spot", "mbox", "mcircle", "mline", " ", "isotherm", "reftemp", "diff", "mpolyline", " ", "script",
    nullptr, nullptr,
};

// Indexed by result kind. These are the texts of the "prioRes" setting, a different set from the
// result node names in kResultNames: kind 2 is "max" here and "maxT" there.
const char* const CMeasureFunc::MFUNC_Res[11] = {
    nullptr, "value", "max", "maxpos", "min", "minpos", "avg", "sdev", "med", "-", "iso",
};

namespace {

// Result node names by kind 0 to 10.
const char* const kResultNames[11] = {
    nullptr, "valueT", "maxT", nullptr, "minT", nullptr, "avgT", "sdevT", "medianT", nullptr, "isoCoverage",
};

// Both status tables are indexed by the result state and have to stay in the same order. They
// differ only at index 7, where the narrow table has a plain "d" and the wide one a Greek delta.
const char* const kStatusChars[kNumResultStates] = {"U", "=", ">", "<", "O", "*", "~", "d", "E"};
const wchar_t* const kStatusWChars[kNumResultStates] = {L"U", L"=", L">", L"<", L"O", L"*", L"~", L"\u0394", L"E"};

// Null equals nothing, not even null. The name searches rely on this, since their tables contain
// null entries and the name they are given may be null as well.
bool Equal(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

}  // namespace

// --- Set-up -------------------------------------------------------------------------------

unsigned int CMeasureFunc::InitFunc(MFUNC_TYPE_T type, VREX::CServerResource** node, CSystemImageContainer* container,
                                    CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, unsigned int id) {
    // The identity has to be set before any other step: the node paths, the reference test and the
    // nodes added later are all built from these members.
    mFuncType = type;
    mId = id;
    mpContainer = container;
    mSysimgType = sysimgType;
    mpOwner = owner;
    wchar_t label[kLabelLength + 1];
    // Eleven characters are enough for the longest 32-bit id, 4294967295, with its terminator. The
    // id is only the first label; SyncContent may replace it with a saved one.
    std::swprintf(label, 11, L"%u", id);
    SetLabel(label);
    // A second InitFunc must give up the node of the first, or the reference held on it would
    // never be closed.
    VREX::CloseServerResource(&mpResource);
    // Without a group node the function still works, but has no node of its own: mpResource stays
    // null.
    if (node == nullptr || *node == nullptr) {
        return ERR_OK;
    }
    // The function's own node, named by its id below the group node: kept when it exists (and
    // then no nodes are made below it: *node becomes null), made otherwise.
    const VREX::CResourcePath name(id);
    VREX::CResource* existing = nullptr;
    if ((*node)->OpenChild(name, &existing, nullptr) == ERR_OK) {
        mpResource = dynamic_cast<VREX::CServerResource*>(existing);
        // The child exists but is not a server resource. The reference just opened has to be given
        // back here, as no member keeps it, and the function goes on without a node.
        if (mpResource == nullptr) {
            existing->Close();
        }
        *node = nullptr;
        // The caller tells the outcomes apart by *node, not by the status, which is ERR_OK on
        // every path: null means add nothing, non-null means fill this new node.
        return ERR_OK;
    }
    auto* created = new VREX::CServerResource(name, VREX::CResource::RES_TYPE_INDEX, 0x80044000u);
    if ((*node)->AddChild(created, nullptr) != ERR_OK) {
        // Outside the tree nothing would ever free the node (closing it does not), nor the
        // value nodes made below it: the function goes on without a node.
        delete created;
        *node = nullptr;
        return ERR_OK;
    }
    // The reference kept in mpResource is this one; the destructor or a later InitFunc closes it.
    // It is taken only after AddChild succeeded, so the failure path above can simply delete the
    // node.
    created->Open();
    mpResource = created;
    *node = created;
    return ERR_OK;
}

CMeasureFunc::~CMeasureFunc() {
    // Gives back this function's reference only. The node itself stays in the tree, where a later
    // function with the same id finds it again through InitFunc.
    VREX::CloseServerResource(&mpResource);
}

// Takes over the node in either case: the parent has it on success, and it is deleted on failure.
// The caller must therefore not touch the pointer afterwards.
void CMeasureFunc::AddNode(VREX::CServerResource* parent, VREX::CServerResource* node) {
    if (parent->AddChild(node, nullptr) != ERR_OK) {
        delete node;
    }
}

// Like AddNode, but hands back an opened node for the caller to keep and close. Null means the
// node was refused and is already deleted.
VREX::CServerResource* CMeasureFunc::AddHandleNode(VREX::CServerResource* parent, VREX::CServerResource* node) {
    // The group is set before the node enters the tree, so nobody can find it there with another
    // owner group.
    node->SetOwnerGID(CResSysimgBase::kMeasureGroup);
    if (parent->AddChild(node, nullptr) != ERR_OK) {
        delete node;
        return nullptr;
    }
    node->Open();
    return node;
}

VREX::CServerResource* CMeasureFunc::OpenHandle(VREX::CServerResource* parent, const char* name) {
    return measure_detail::OpenServerChild(parent, name);
}

void CMeasureFunc::Publish(VREX::CServerResource* node, const VREX::CResourceValue& value, bool notify) {
    // A write that a result node would not store is left out: it would tell nobody either.
    if (node != nullptr && !ResultNodeHolds(node, value)) {
        // With the rights of the node's owner, whoever's thread commits: results are the
        // function's own, and another user's thread would leave the old ones behind.
        const VREX::CResource::USER_IDENT_T owner{node->OwnerUID(), 0};
        node->Set(value, notify ? VREX::CServerResource::NOTIFY_ON : VREX::CServerResource::NOTIFY_OFF,
                  VREX::CServerResource::NOTIFY_OFF, VREX::CResource::RES_WAIT_NONE, 0,
                  VREX::CServerResource::kNoExcludeId, VREX::CServerResource::kNoExcludeId2, &owner);
    }
}

// Looks the node up through the image part rather than through mpResource, so it finds the node in
// the image that the container holds now. The caller has to close *node on success; on
// ERR_UNSUPPORTED it is null.
unsigned int CMeasureFunc::OpenImageFunctionNode(VREX::CServerResource** node) const {
    *node = nullptr;
    CSystemImagePart* part = mpContainer != nullptr
                                 ? mpContainer->GetSystemImagePart(mSysimgType, CSystemImage::SYSIMG_MEASURE_FUNCS)
                                 : nullptr;
    VREX::CServerResource* folder = part != nullptr ? part->GetPartNode() : nullptr;
    if (folder == nullptr) {
        return ERR_UNSUPPORTED;
    }
    // The name can be null for a type whose table entry is null, hence the fallback to an empty
    // name below.
    const char* name = MFTypeToResName(static_cast<MFUNC_TYPE_T>(FuncType()));
    return measure_detail::OpenFunctionNode(folder, name != nullptr ? name : "", Id(), node);
}

unsigned int CMeasureFunc::ReopenHandles(VREX::CServerResource** handles, const char* const* names, int count) {
    VREX::CServerResource* node = nullptr;
    // The node is opened before any handle is touched, so on failure the caller keeps all its old
    // handles.
    if (const unsigned int status = OpenImageFunctionNode(&node); status != ERR_OK) {
        return status;
    }
    // The arrays run in parallel: handles[i] is closed and then reopened as the child called
    // names[i]. Both need at least count entries, and each handle must be null or open on entry.
    for (int i = 0; i < count; ++i) {
        VREX::CloseServerResource(&handles[i]);
        handles[i] = OpenHandle(node, names[i]);
    }
    node->Close();
    return ERR_OK;
}

// Writes the undefined state "U" without calling subscribers: their attribute is cleared, the
// value written, and the attribute set again. The order matters, since a write before the clearing
// would notify and a missing last step would leave the node silent for good.
void CMeasureFunc::PublishInactive(VREX::CServerResource* node) {
    if (node == nullptr) {
        return;
    }
    // Every step as the node's owner: the user who switched the function off may neither write
    // its results (the old validity would stay behind) nor change its attributes (its
    // subscribers would be called, inside the image's write lock).
    const VREX::CResource::USER_IDENT_T owner{node->OwnerUID(), 0};
    node->SetAttr(VREX::CResource::RES_ATTR_SUBSCR, VREX::CResource::RES_NOT_RECURSIVE, VREX::CResource::RES_OP_CLEAR,
                  &owner);
    node->SetAsOwner(VREX::CResourceValue(GetStatusWChar(MFR_STATE_UNDEF)), VREX::CResource::RES_WAIT_NONE, 0);
    node->SetAttr(VREX::CResource::RES_ATTR_SUBSCR, VREX::CResource::RES_NOT_RECURSIVE, VREX::CResource::RES_OP_SET,
                  &owner);
}

void CMeasureFunc::PublishInactiveChild(const char* name) const {
    VREX::CServerResource* child = OpenHandle(mpResource, name);
    PublishInactive(child);
    VREX::CloseServerResource(&child);
}

// Prepares one node pointer for a member-wise copy. It closes the reference held in mine and opens
// one on theirs, so that both functions can later close their own. Equal pointers are left alone,
// because each side then already has its reference.
void CMeasureFunc::PassHandle(VREX::CServerResource*& mine, VREX::CServerResource* theirs) {
    if (mine != theirs) {
        VREX::CloseServerResource(&mine);
        if (theirs != nullptr) {
            theirs->Open();
        }
        mine = theirs;  // the copy that follows assigns the same pointer
    }
}

void CMeasureFunc::AddCommonNodes(VREX::CServerResource* node, const CommonNodes& options) {
    const auto type = static_cast<MFUNC_TYPE_T>(FuncType());
    const unsigned int id = Id();
    using V = VREX::CResourceValue;
    // Each node is added on its own: one that the parent refuses is deleted by AddNode and the
    // remaining ones are still added.
    auto add = [&](auto* made) { AddNode(node, made); };
    CSystemImageContainer* c = mpContainer;
    CMeasureData* o = mpOwner;
    const auto t = mSysimgType;
    constexpr unsigned int kDef = 0x445333;
    add(new CResMFuncActive("active", type, id, c, t, o, V(false), kDef));
    if (options.common) {
        add(new CResMFuncRawActive("rawActive", type, id, c, t, o, V(false), kDef));
        add(new CResMFuncEmiss("emissivity", type, id, c, t, o, V(0.0), kDef));
        add(new CResMFuncDist("objectDistance", type, id, c, t, o, V(0.0), kDef));
        add(new CResMFuncTAmb("ambTemp", type, id, c, t, o, V(0.0), kDef));
    }
    add(new CResMFuncParMask("parMask", type, id, c, t, o, V(0, V::VALUE_HINT_HEX), kDef));
    // The valid mask comes from the concrete function, so the default and bounds of "calcMask" fit
    // the results which that function can calculate.
    const int validMask = static_cast<int>(GetValidCalcMask());
    add(new CResMFuncCalcMask("calcMask", type, id, c, t, o,
                              options.calcMaskFromZero ? V(0, 0, validMask, V::VALUE_HINT_HEX)
                                                       : V(validMask, V::VALUE_HINT_HEX),
                              kDef));
    add(new CResMFuncLabel("label", type, id, c, t, o, V(L"", kLabelLength), kDef));
    // A null list leaves the node out. A list that is given needs at least one entry, because its
    // first entry is also passed as the initial value.
    if (options.prioRes != nullptr) {
        add(new CResMFuncPrioRes("prioRes", type, id, c, t, o, V(options.prioRes[0], options.prioRes, V::VALUE_HINT_NONE, true),
                                 kDef));
    }
    if (options.referenceTypes != nullptr) {
        add(new CResMFuncIsReference("isReference", type, id, c, t, o, V(false), kDef));
        add(new CResMFuncReferenceType("referenceType", type, id, c, t, o,
                                       V(options.referenceTypes[0], options.referenceTypes, V::VALUE_HINT_NONE, true),
                                       kDef));
        add(new CResMFuncReferenceTemp("referenceTemp", type, id, c, t, o, V(0.0), kDef));
    }
    if (options.usesGrid) {
        add(new CResMFuncUsesGrid("usesGrid", type, id, c, t, o, V(false), kDef));
    }
}

void CMeasureFunc::AddCommandNodes(VREX::CServerResource* node, bool isotherm) {
    const auto type = static_cast<MFUNC_TYPE_T>(FuncType());
    using V = VREX::CResourceValue;
    constexpr unsigned int kCmd = 0x404003;
    AddNode(node, new CResMFuncPreCalc("preCalc", type, Id(), mpContainer, mSysimgType, mpOwner, V(""), kCmd));
    if (isotherm) {
        // The isotherm's node is given the function node itself, where the general one gets a
        // start value and attributes.
        AddNode(node, new CResMIsothermFinalCalc("finalCalc", Id(), mpContainer, mSysimgType, mpOwner, node));
    } else {
        AddNode(node, new CResMFuncFinalCalc("finalCalc", type, Id(), mpContainer, mSysimgType, mpOwner, V(false), kCmd));
    }
    AddNode(node, new CResMFuncCommitResult("commitResult", type, Id(), mpContainer, mSysimgType, mpOwner, V(false), kCmd));
}

void CMeasureFunc::AddMinRectNodes(VREX::CServerResource* node, unsigned int rectAttr) {
    const auto type = static_cast<MFUNC_TYPE_T>(FuncType());
    AddNode(node, new CResMFuncReferenceTempDelta("referenceTempDelta", type, Id(), mpContainer, mSysimgType, mpOwner,
                                                  VREX::CResourceValue(0.0), 0x400111));
    // Unlike the leaf nodes, "minRect" cannot go through AddNode: it is still needed after being
    // added, as the parent of the four coordinates.
    auto* rect = new VREX::CServerResource(VREX::CResourcePath("minRect"), VREX::CResource::RES_TYPE_ENTRY, rectAttr);
    if (node->AddChild(rect, nullptr) != ERR_OK) {
        delete rect;
        return;
    }
    rect->Open();  // a node takes children only while it is open
    const char* const names[] = {"x1", "y1", "x2", "y2"};
    // The index passed on selects the coordinate and has to match the order of the names: 0 is x1,
    // 1 is y1, 2 is x2 and 3 is y2.
    for (int component = 0; component < 4; ++component) {
        AddNode(rect, new CResMFuncMinRectCoord(names[component], type, Id(), mpContainer, mSysimgType, mpOwner,
                                                component));
    }
    // Only the reference taken for adding the children is given back; the node stays below its
    // parent.
    VREX::CloseServerResource(&rect);
}

std::optional<MeasureDefaults> MeasureDefaults::Of(const CBasicImageData* data) {
    if (data == nullptr) {
        return std::nullopt;
    }
    // Both structures are copied by value, so the result stays usable after the image is unlocked
    // or its data replaced.
    return MeasureDefaults{*data->GetObjectParameters(), *data->GetGeometricInfo()};
}

std::optional<MeasureDefaults> MeasureDefaults::Read(CSystemImage* image) {
    if (image == nullptr) {
        return std::nullopt;
    }
    // Before the image's Init there is no lock, and nobody else reaches the image either.
    const bool locked = image->ReadLock() == ERR_OK;
    std::optional<MeasureDefaults> defaults = Of(image->GetBasicImageData());
    // Unlocks only what was locked here. The values were copied while the lock was held, so
    // returning them after the release is fine.
    if (locked) {
        image->ReadUnlock();
    }
    return defaults;
}

// Starts the local parameters from the image's object parameters, so a local value that is
// switched on later begins at the image's value. Without defaults all three begin at 0.
unsigned int CMeasureFunc::SetDefault(const MeasureDefaults* defaults) {
    mOwnerType = 0;
    mOwnerId = 1;
    mLocalParMask = kLocalDefault;
    mLocalEmissivity = defaults != nullptr ? defaults->object.emissivity : 0.0f;
    mLocalDistance = defaults != nullptr ? defaults->object.objectDistance : 0.0f;
    mLocalTAmb = defaults != nullptr ? defaults->object.ambTemp : 0.0f;
    return ERR_OK;
}

// Moves the node reference from this function's node to that of the other. CopyBaseContent then
// assigns the same pointer without opening it; called without this step, two destructors would
// close a node that was opened once.
unsigned int CMeasureFunc::PassResources(const CMeasureFunc* other) {
    if (other != nullptr && other->mpResource != mpResource) {
        PassHandle(mpResource, other->mpResource);
    }
    return ERR_OK;
}

// --- Activation and calculation -----------------------------------------------------------

bool CMeasureFunc::SetActive(bool active) {
    const bool changed = CMarkerBase::SetActive(active);
    if (!active) {
        // Runs on every call with false, even when the function was already off, so the published
        // results are marked inactive again. The return value still tells only whether the flag
        // changed.
        CommitInactive();
    }
    return changed;
}

bool CMeasureFunc::SetActive(bool active, const CBasicImageData*) {
    return SetActive(active);
}

// Only the reference function does anything here. It stores measured minus nominal temperature in
// the image's measure data: a result of 305 K against a reference temperature of 300 K gives a
// delta of 5 K, which GetReferenceDeltaToAdd hands to the others. Functions that read it earlier
// see the previous delta.
unsigned int CMeasureFunc::FinalCalc(CMeasureConv*, CMarkerBaseList*) {
    CMeasureData* data = GetImageMeasureData();
    if (data == nullptr || !IsReference()) {
        return ERR_OK;
    }
    CTemperature result(CTemperature::TEMP_UNIT_KELVIN, false);
    // Any state but valid leaves the last stored delta in force, so one clipped or undefined
    // result does not reset the correction.
    if (GetResult(mReferenceType, result) == MFR_STATE_VALID) {
        data->SetReferenceTempDelta(
            CTemperature(result.Value(CTemperature::TEMP_UNIT_KELVIN) -
                         mReferenceTemp.Value(CTemperature::TEMP_UNIT_KELVIN)));
    }
    return ERR_OK;
}

bool CMeasureFunc::SetCalcMask(std::uint16_t mask) {
    // Bits the function cannot calculate are dropped without an error. With a valid mask of 0x14,
    // a request of 0x16 is stored as 0x14, and the answer is false if 0x14 was already set.
    const std::uint16_t masked = mask & GetValidCalcMask();
    const bool changed = masked != mCalcMask;
    mCalcMask = masked;
    return changed;
}

MFR_RES_STATE_T CMeasureFunc::GetResult(MFRidEnum, double&, bool) const {
    // The base has no result of its own: it answers with the override state and leaves the
    // caller's value as it was. The same holds for the temperature form.
    return mResultOverride;
}

MFR_RES_STATE_T CMeasureFunc::GetResult(MFRidEnum, CTemperature&) const {
    return mResultOverride;
}

unsigned int CMeasureFunc::GetMxMnPos(MFRidEnum, int&, int&) const {
    return ERR_OK;
}

unsigned int CMeasureFunc::RecalcLatchedLimits(CMeasureConv*) {
    return ERR_UNSUPPORTED;
}

// --- Resources ----------------------------------------------------------------------------

unsigned int CMeasureFunc::SyncContent(const VREX::CResourcePath& relative) {
    // The settings kept for this function below relative ("registry": the saved ones), read
    // setting by setting through the function's own setters; a missing one changes nothing.
    VREX::CResource* saved = measure_detail::OpenSaved(mpResource, relative);
    if (saved == nullptr) {
        return ERR_OK;
    }
    int number = 0;
    bool flag = false;
    double real = 0.0;
    // The mask comes first because SetPrioFunc accepts only kinds whose bit is set in it;
    // SyncPrioRes has to run after this step.
    if (measure_detail::ReadSavedInt(saved, "calcMask", number)) {
        SetCalcMask(static_cast<std::uint16_t>(number));
    }
    if (measure_detail::ReadSavedBool(saved, "active", flag)) {
        // A saved false goes through SetActive and so also commits the inactive state, not just
        // the flag.
        SetActive(flag);
    }
    if (measure_detail::ReadSavedBool(saved, "isReference", flag)) {
        // Takes effect only if the container already has measure data for this image. A saved
        // false clears the reference only when this very function is the reference.
        SetReference(flag);
    }
    if (measure_detail::ReadSavedInt(saved, "referenceType", number) && number >= 0 && number <= 15) {
        SetReferenceType(static_cast<MFRidEnum>(number));
    }
    if (measure_detail::ReadSavedDouble(saved, "referenceTemp", real)) {
        SetReferenceTemp(CTemperature(real));
    }
    if (measure_detail::ReadSavedBool(saved, "usesGrid", flag)) {
        SetUsesGrid(flag);
    }
    std::vector<wchar_t> label;
    // A text with nothing but its terminator counts as no label, and the one InitFunc made from
    // the id stays.
    if (measure_detail::ReadSavedText(saved, "label", label) && label.size() > 1) {
        SetLabel(label.data());
    }
    // Comes after "usesGrid" on purpose of effect: a saved "parMask" replaces the whole mask,
    // including the grid bit set above.
    SyncLocalPars(saved);
    saved->Close();
    return ERR_OK;
}

void CMeasureFunc::SyncPrioRes(VREX::CResource* saved) {
    std::vector<char> name;
    if (measure_detail::ReadSavedAscii(saved, "prioRes", name)) {
        // An unknown name gives MFR_NONE and changes nothing. A known one can still be refused by
        // SetPrioFunc when its bit is missing in the calculation mask.
        if (const MFRidEnum kind = ResNameToPrioRes(name.data()); kind != MFR_NONE) {
            SetPrioFunc(kind);
        }
    }
}

unsigned int CMeasureFunc::SyncLocalPars(VREX::CResource* node) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    int mask = 0;
    double value = 0.0;
    // A negative mask is refused too: cut to 16 bits it would be a mask above 0x3FF.
    if (measure_detail::ReadSavedInt(node, "parMask", mask) && mask >= 0 && mask < 1024) {
        mLocalParMask = static_cast<std::uint16_t>(mask);
    }
    // The range is checked on the saved double: a value just outside 0..1 would round onto a
    // bound as a float and be taken.
    if (measure_detail::ReadSavedDouble(node, "emissivity", value) && value >= 0.0 && value <= 1.0) {
        SetLocalEmissivity(static_cast<float>(value));
    }
    // A finite value beyond the float range has no float to become; infinities and NaN do.
    const auto takesFloat = [](double v) { return measure_detail::FitsFloat(v) || !std::isfinite(v); };
    if (measure_detail::ReadSavedDouble(node, "objectDistance", value) && takesFloat(value)) {
        SetLocalDistance(static_cast<float>(value));
    }
    if (measure_detail::ReadSavedDouble(node, "ambTemp", value) && takesFloat(value)) {
        SetLocalTAmb(static_cast<float>(value));
    }
    return ERR_OK;
}

// --- Settings -----------------------------------------------------------------------------

bool CMeasureFunc::SetLocalParamMask(std::uint16_t mask) {
    // The answer false covers two cases, a refused mask and one equal to the present mask, so it
    // cannot be used as an error test.
    if (mask > kLocalMaskLimit) {
        return false;
    }
    const bool changed = mask != mLocalParMask;
    mLocalParMask = mask;
    return changed;
}

bool CMeasureFunc::SetLocalEmissivity(float emissivity) {
    // Written as a negated range test so that NaN is refused too: every comparison with NaN is
    // false, and "below 0 or above 1" would let it through.
    if (!(emissivity >= 0.0f && emissivity <= 1.0f)) {
        return false;
    }
    const bool changed = emissivity != mLocalEmissivity;
    mLocalEmissivity = emissivity;
    return changed;
}

bool CMeasureFunc::SetLocalDistance(float distance) {
    // There is no range check here. If NaN is stored, setting NaN again still reports a change,
    // because NaN differs from itself.
    const bool changed = distance != mLocalDistance;
    mLocalDistance = distance;
    return changed;
}

bool CMeasureFunc::SetLocalTAmb(float tamb) {
    const bool changed = tamb != mLocalTAmb;
    mLocalTAmb = tamb;
    return changed;
}

unsigned int CMeasureFunc::SetUsesGrid(bool usesGrid) {
    // The flag has no member of its own but is one bit of the local parameter mask, so
    // SetLocalParamMask overwrites it as well.
    mLocalParMask = usesGrid ? (mLocalParMask | kLocalUsesGrid) : (mLocalParMask & ~kLocalUsesGrid);
    return ERR_OK;
}

unsigned int CMeasureFunc::SetReferenceType(MFRidEnum kind) {
    if (kind > 16) {
        return ERR_BAD_DATA;
    }
    mReferenceType = kind;
    return ERR_OK;
}

unsigned int CMeasureFunc::SetReferenceTemp(const CTemperature& temperature) {
    mReferenceTemp = temperature;
    return ERR_OK;
}

unsigned int CMeasureFunc::GetReferenceTemp(CTemperature& temperature) const {
    temperature = mReferenceTemp;
    return ERR_OK;
}

CMeasureData* CMeasureFunc::GetImageMeasureData() const {
    // Null until InitFunc has supplied a container. The callers then act as if there were no
    // reference, no delta and a frame of width 0.
    return mpContainer != nullptr ? mpContainer->GetMeasureData(mSysimgType) : nullptr;
}

void CMeasureFunc::SetReference(bool on) {
    CMeasureData* data = GetImageMeasureData();
    if (data == nullptr) {
        return;
    }
    if (on) {
        // The measure data holds one type and id pair, so switching this function on replaces
        // whichever was the reference before.
        data->SetReferenceFunc(mFuncType, mId);
    } else if (IsReference()) {
        // Reached only by the present reference; otherwise switching off any function would remove
        // the reference that another one holds.
        data->SetReferenceFunc(0, 0);
    }
}

bool CMeasureFunc::IsReference() const {
    const CMeasureData* data = GetImageMeasureData();
    if (data == nullptr) {
        return false;
    }
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    data->GetReferenceFunc(type, id);
    // Both parts have to match, since a function is known by type and id together: its node is
    // looked up by the type's name and then the id.
    return type == mFuncType && id == mId;
}

bool CMeasureFunc::SetPrioFunc(MFRidEnum kind) {
    // The limit of 15 keeps the shift within the 16 bits of the mask. With a mask of 0x14, kinds 2
    // and 4 ("max" and "min") are accepted and kind 6 ("avg", bit 0x40) is refused. The check
    // holds for the moment of the call; SetCalcMask does not touch the chosen kind.
    if (kind > 15 || (mCalcMask & (1u << kind)) == 0) {
        return false;
    }
    const bool changed = kind != mPrioResult;
    mPrioResult = kind;
    return changed;
}

unsigned int CMeasureFunc::SetLatchMode(std::uint16_t mode) {
    // CalcLatchedValues knows modes 0, 1 and 2. Another value is stored as given and later yields
    // the undefined state.
    mLatchMode = mode;
    return ERR_OK;
}

bool CMeasureFunc::SetMFROverride(MFR_RES_STATE_T state) {
    const bool changed = state != mResultOverride;
    // MFR_STATE_UNDEF stands for no override in ApplyResultOverride, so setting it switches the
    // override off there.
    mResultOverride = state;
    return changed;
}

unsigned int CMeasureFunc::GetPixelOffset(unsigned short x, unsigned short y) const {
    // Counts pixels row by row: in a frame 320 wide, x 5 and y 2 give 2 * 320 + 5 = 645. Nothing
    // checks x and y against the frame, and with a width of 0 the result is just x.
    return static_cast<unsigned int>(y) * static_cast<unsigned int>(GetFramebufWidth()) + x;
}

int CMeasureFunc::GetFramebufWidth() const {
    const CMeasureData* data = GetImageMeasureData();
    if (data == nullptr) {
        return 0;
    }
    VREX::CVrexRect rect;
    data->GetFramebufRect(rect);
    return rect.Width() > 0 ? rect.Width() : 0;
}

bool CMeasureFunc::GetFrameArea(const CBasicImageData* data, VREX::CVrexRect& area) const {
    // Emptied first, so the caller gets an empty area whenever the answer is false.
    area.SetEmpty();
    const CMeasureData* measureData = GetImageMeasureData();
    if (data == nullptr || measureData == nullptr) {
        return false;
    }
    VREX::CVrexRect frame;
    measureData->GetFramebufRect(frame);
    const GEOMETRIC_INFO_T& geometry = *data->GetGeometricInfo();
    // A frame larger than the image is refused, because its coordinates would reach pixels the
    // image does not have.
    if (frame.IsEmpty() || frame.Width() > geometry.imageWidth || frame.Height() > geometry.imageHeight) {
        return false;
    }
    // The corners are inclusive: a frame of 320 by 240 gives 0, 0 to 319, 239.
    area.Set(0, 0, frame.Width() - 1, frame.Height() - 1);
    return true;
}

bool CMeasureFunc::GetReadableArea(const CBasicImageData* data, VREX::CVrexRect& area) const {
    if (!GetFrameArea(data, area)) {
        return false;
    }
    const GEOMETRIC_INFO_T& geometry = *data->GetGeometricInfo();
    VREX::CVrexRect readable;
    readable.Set(geometry.firstValidX, geometry.firstValidY, geometry.lastValidX, geometry.lastValidY);
    // The image's valid pixels are cut to the frame. Valid columns 0 to 639 with a frame 320 wide
    // leave 0 to 319; if the two do not overlap, the area is empty and the answer is false.
    readable.ClipTo(area);
    area = readable;
    return !area.IsEmpty();
}

// --- Shared by the derived functions ------------------------------------------------------

CMeasureFunc::LocalObjectParameters::LocalObjectParameters(const CMeasureFunc& function, CMeasureConv* conv)
    : mpConv(conv) {
    // Puts the function's own object parameters into the converter for the lifetime of this
    // object; the destructor brings the old ones back. The converter therefore has to outlive the
    // object. With no converter, no local bit set or no readable parameters, nothing is changed
    // and mApplied stays unset.
    const std::uint16_t mask = function.GetLocalParamMask();
    if (conv == nullptr || (mask & (kLocalEmissivity | kLocalDistance | kLocalTAmb)) == 0 ||
        !conv->GetObjPar(mSaved)) {
        return;
    }
    // Starting from the saved set keeps the image's value for every parameter whose bit is not
    // set.
    OBJECT_PAR_T local = mSaved;
    if ((mask & kLocalEmissivity) != 0) {
        local.emissivity = function.GetLocalEmissivity();
    }
    if ((mask & kLocalDistance) != 0) {
        local.objectDistance = function.GetLocalDistance();
    }
    if ((mask & kLocalTAmb) != 0) {
        local.ambTemp = function.GetLocalTAmb();
    }
    conv->SetObjPar(&local);
    mApplied = true;
}

CMeasureFunc::LocalObjectParameters::~LocalObjectParameters() {
    if (mApplied) {
        mpConv->SetObjPar(&mSaved);
    }
}

// Copies plain members only. mpResource is assigned without being opened, so PassResources has to
// have made both pointers equal beforehand.
void CMeasureFunc::CopyBaseContent(const CMeasureFunc& other) {
    mFuncType = other.mFuncType;
    mId = other.mId;
    mOwnerType = other.mOwnerType;
    mOwnerId = other.mOwnerId;
    std::wmemcpy(mLabel, other.mLabel, kLabelLength + 1);
    mActive = other.mActive;
    mCalcMask = other.mCalcMask;
    mPrioResult = other.mPrioResult;
    mLocalParMask = other.mLocalParMask;
    mLocalEmissivity = other.mLocalEmissivity;
    mLocalDistance = other.mLocalDistance;
    mLocalTAmb = other.mLocalTAmb;
    mLatchMode = other.mLatchMode;
    mResultOverride = other.mResultOverride;
    mpContainer = other.mpContainer;
    mSysimgType = other.mSysimgType;
    mpOwner = other.mpOwner;
    mpResource = other.mpResource;
    mReferenceType = other.mReferenceType;
    mReferenceTemp = other.mReferenceTemp;
    mInImage = other.mInImage;
}

MFR_RES_STATE_T CMeasureFunc::ApplyResultOverride(MFR_RES_STATE_T state) const {
    // An override replaces a valid state. The approximate override also replaces "above" and
    // "below", while another override leaves those two as they are. Undefined and other failing
    // states always pass through, so an override cannot make a missing result look present.
    if (mResultOverride == MFR_STATE_UNDEF) {
        return state;
    }
    if (state == MFR_STATE_VALID ||
        (mResultOverride == MFR_STATE_APPROX && (state == MFR_STATE_ABOVE || state == MFR_STATE_BELOW))) {
        return mResultOverride;
    }
    return state;
}

bool CMeasureFunc::GetReferenceDeltaToAdd(double& kelvin) const {
    const CMeasureData* data = GetImageMeasureData();
    // The reference itself gets no correction: FinalCalc derives the delta from its result, and a
    // result already shifted by the old delta would feed back into the new one.
    if (data == nullptr || IsReference()) {
        return false;
    }
    CTemperature delta(CTemperature::TEMP_UNIT_KELVIN, true);
    data->GetReferenceTempDelta(delta);
    kelvin = delta.Value(CTemperature::TEMP_UNIT_KELVIN);
    // A delta of exactly 0 answers false, which spares the caller an addition without effect;
    // kelvin is still set to 0 then.
    return kelvin != 0.0;
}

// --- Name tables --------------------------------------------------------------------------

MFR_RES_STATE_T CMeasureFunc::ConvMCVvalState(int clipState) {
    switch (clipState) {
    case 1:
        return MFR_STATE_VALID;
    case 2:
        return MFR_STATE_ABOVE;
    case 3:
        return MFR_STATE_BELOW;
    case 4:
        return MFR_STATE_UNCERTAIN;
    default:
        return MFR_STATE_UNDEF;
    }
}

// Of signal, power and temperature, the latch mode names the one that is given: 0 the signal, 1
// the power, 2 the temperature. The other two are calculated from it through the converter. Each
// mode clips the power, and the returned state tells whether that was needed. Without a converter,
// all three stay unchanged.
MFR_RES_STATE_T CMeasureFunc::CalcLatchedValues(CMeasureConv* conv, int& signal, double& power,
                                                CTemperature& temperature, bool verbose) const {
    if (conv == nullptr) {
        return MFR_STATE_UNDEF;
    }
    int clip = 0;
    if (verbose) {
        const TEMP_CALIB_T* calib = conv->CalibPar();
        std::printf("latch %d R %f B %f F %f ", static_cast<int>(mLatchMode), static_cast<double>(calib->R),
                    static_cast<double>(calib->B), static_cast<double>(calib->F));
    }
    switch (mLatchMode) {
    case 0: {
        power = conv->ImgToPow(signal);
        const double clipped = conv->ClipPow(power, &clip);
        const double signalOfObject = conv->PowToObjSig(clipped);
        temperature = conv->ObjSigToTemp(signalOfObject);
        if (verbose) {
            std::printf("signal %d power %lf ", signal, power);
            std::printf("clipped %lf ", clipped);
            std::printf("objsig %lf ", signalOfObject);
            std::printf("temp %lf ", static_cast<double>(temperature));
        }
        // The caller gets the clipped power, which matches the temperature, while the signal stays
        // as it was given.
        power = clipped;
        break;
    }
    case 1:
        power = conv->ClipPow(power, &clip);
        signal = conv->PowToImg(power);
        temperature = conv->ObjSigToTemp(conv->PowToObjSig(power));
        break;
    case 2: {
        // The temperature is kept as requested even when its power is clipped; signal and power
        // then belong to the limit, and only the state shows the difference.
        const double signalOfObject = conv->TempToObjSig(temperature);
        power = conv->ObjSigToPow(signalOfObject);
        const double clipped = conv->ClipPow(power, &clip);
        signal = conv->PowToImg(clipped);
        if (verbose) {
            std::printf("temp %lf objsig %lf ", static_cast<double>(temperature), signalOfObject);
            std::printf("power %lf ", power);
            std::printf("clipped %lf ", clipped);
            std::printf("signal %d ", signal);
        }
        power = clipped;
        break;
    }
    default:
        // Nothing to convert; the printed line still ends with the state and its newline.
        if (verbose) {
            std::printf("state %s\n", GetStatusChar(MFR_STATE_UNDEF));
        }
        return MFR_STATE_UNDEF;
    }
    const MFR_RES_STATE_T state = ConvMCVvalState(clip);
    if (verbose) {
        std::printf("state %s\n", GetStatusChar(state));
    }
    return state;
}

const char* CMeasureFunc::MFTypeToResName(MFUNC_TYPE_T type) {
    // Numbers beyond the table answer "none", but a type inside it whose entry is null answers
    // null, so callers have to test for that.
    return type < kNumMFuncTypes ? MFUNC_Types[type] : MFUNC_Types[MFUNC_NONE];
}

MFUNC_TYPE_T CMeasureFunc::ResNameToMFType(const char* name) {
    // Only the listed types can be found by name. A null or unlisted name gives MFUNC_NONE.
    static const MFUNC_TYPE_T kNamed[] = {MFUNC_SPOT,     MFUNC_BOX,      MFUNC_CIRCLE,  MFUNC_LINE,
                                          MFUNC_POLYLINE, MFUNC_ISOTHERM, MFUNC_REFTEMP, MFUNC_DIFF};
    for (MFUNC_TYPE_T type : kNamed) {
        if (Equal(name, MFUNC_Types[type])) {
            return type;
        }
    }
    return MFUNC_NONE;
}

const char* CMeasureFunc::PrioResToResName(MFRidEnum kind) {
    // The "-" for kinds out of range is also the table's text for kind 9, so reading it back
    // through ResNameToPrioRes finds that kind and not the original one.
    return kind >= MFR_VALUE && kind <= MFR_ISO ? MFUNC_Res[kind] : "-";
}

MFRidEnum CMeasureFunc::ResNameToPrioRes(const char* name) {
    for (unsigned int kind = MFR_VALUE; kind <= MFR_ISO; ++kind) {
        if (Equal(name, MFUNC_Res[kind])) {
            return static_cast<MFRidEnum>(kind);
        }
    }
    return MFR_NONE;
}

const char* CMeasureFunc::MFRidToResName(MFRidEnum kind) {
    // Null is also the answer for kinds inside the table that have no result node, such as 3 and
    // 5, the positions.
    return kind <= MFR_ISO ? kResultNames[kind] : nullptr;
}

MFRidEnum CMeasureFunc::ResNameToMFRid(const char* name) {
    for (unsigned int kind = MFR_VALUE; kind <= MFR_ISO; ++kind) {
        if (Equal(name, kResultNames[kind])) {
            return static_cast<MFRidEnum>(kind);
        }
    }
    return MFR_NONE;
}

// A state beyond the table answers "U" rather than reading past its end.
const char* CMeasureFunc::GetStatusChar(MFR_RES_STATE_T state) {
    return state < kNumResultStates ? kStatusChars[state] : kStatusChars[MFR_STATE_UNDEF];
}

const wchar_t* CMeasureFunc::GetStatusWChar(MFR_RES_STATE_T state) {
    return state < kNumResultStates ? kStatusWChars[state] : kStatusWChars[MFR_STATE_UNDEF];
}

const VREX::CResourceValue& CMeasureFunc::StatusValue(MFR_RES_STATE_T state) {
    // Built once, on the first call, and then shared, so publishing a state needs no new value
    // each time. Entries 0 to 8 are the states, and entry 9 serves every number beyond them. A new
    // state needs a place here, in both status tables and in the limit below.
    static const VREX::CResourceValue kValues[] = {
        VREX::CResourceValue(GetStatusWChar(static_cast<MFR_RES_STATE_T>(0))),
        VREX::CResourceValue(GetStatusWChar(static_cast<MFR_RES_STATE_T>(1))),
        VREX::CResourceValue(GetStatusWChar(static_cast<MFR_RES_STATE_T>(2))),
        VREX::CResourceValue(GetStatusWChar(static_cast<MFR_RES_STATE_T>(3))),
        VREX::CResourceValue(GetStatusWChar(static_cast<MFR_RES_STATE_T>(4))),
        VREX::CResourceValue(GetStatusWChar(static_cast<MFR_RES_STATE_T>(5))),
        VREX::CResourceValue(GetStatusWChar(static_cast<MFR_RES_STATE_T>(6))),
        VREX::CResourceValue(GetStatusWChar(static_cast<MFR_RES_STATE_T>(7))),
        VREX::CResourceValue(GetStatusWChar(static_cast<MFR_RES_STATE_T>(8))),
        VREX::CResourceValue(GetStatusWChar(static_cast<MFR_RES_STATE_T>(9))),
    };
    const auto index = static_cast<unsigned int>(state);
    return kValues[index < 9 ? index : 9];  // "U" beyond the table, not a read past it
}
