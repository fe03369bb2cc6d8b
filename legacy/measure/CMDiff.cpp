/*
 * Subtracts one measurement result from another. Each difference holds two terms, a function type,
 * an id and a result kind, that are looked up by name in the marker list when FinalCalc runs, so
 * no pointer to another function is kept. The outcome sits in mValue and mState, which GetResult
 * reads and CommitResult writes to the nodes. New differences start from a pair of default terms
 * shared by the whole process and guarded by a mutex.
 */
#include "legacy/measure/CMDiff.h"

#include <cstdint>
#include <cstdio>

#include <mutex>
#include <vector>

#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/resourcetree/CServerResource.h"

namespace {

std::mutex gDefaultTermsMutex;  // guards CMDiff::mDefTerm

}  // namespace

CMDiff::Term CMDiff::mDefTerm[2];  // guarded by gDefaultTermsMutex

CMDiff::CMDiff() {
    InitFunc(MFUNC_DIFF, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
}

CMDiff::CMDiff(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
               CMeasureData* data, unsigned int id) {
    // The function's node only: this form makes no nodes below it.
    InitFunc(MFUNC_DIFF, &parent, container, type, data, id);
    SetDefault(nullptr);
}

CMDiff::CMDiff(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
               CMeasureData* data, unsigned int id, unsigned int type0, unsigned int id0, unsigned int kind0,
               unsigned int type1, unsigned int id1, unsigned int kind1) {
    // Taken before InitFunc, which is given the address of parent and can change it.
    const bool wantNodes = parent != nullptr;
    InitFunc(MFUNC_DIFF, &parent, container, type, data, id);
    SetDefault(nullptr);
    // The terms must follow SetDefault, which overwrites both with the shared defaults. An
    // argument equal to a keep value leaves that default in place.
    SetTerm(0, static_cast<MFUNC_TYPE_T>(type0), id0, static_cast<MFRidEnum>(kind0));
    SetTerm(1, static_cast<MFUNC_TYPE_T>(type1), id1, static_cast<MFRidEnum>(kind1));
    if (wantNodes) {
        CreateNodes(parent);
    }
}

// Each field is handled by itself: a keep value or an equal value leaves it alone, and one real
// change is enough for true. The caller must hold the mutex when the term is one of the shared
// defaults.
bool CMDiff::ApplyTerm(Term& term, MFUNC_TYPE_T type, unsigned int id, MFRidEnum kind) {
    bool changed = false;
    if (type != kKeepType && type != term.type) {
        term.type = type;
        changed = true;
    }
    if (id != kKeepId && id != term.id) {
        term.id = id;
        changed = true;
    }
    if (kind != kKeepKind && kind != term.kind) {
        term.kind = kind;
        changed = true;
    }
    return changed;
}

// False means either that nothing changed or that the index is not 0 or 1; the index is tested
// first, so the array is not touched with a bad one.
bool CMDiff::SetTerm(unsigned int index, MFUNC_TYPE_T type, unsigned int id, MFRidEnum kind) {
    return index < 2 && ApplyTerm(mTerms[index], type, id, kind);
}

// With a bad index the outputs keep what the caller had in them.
int CMDiff::GetTerm(unsigned int index, MFUNC_TYPE_T& type, unsigned int& id, MFRidEnum& kind) const {
    if (index >= 2) {
        return 0;
    }
    type = mTerms[index].type;
    id = mTerms[index].id;
    kind = mTerms[index].kind;
    return 1;
}

bool CMDiff::SetDefaultTerm(unsigned int index, MFUNC_TYPE_T type, unsigned int id, MFRidEnum kind) {
    std::scoped_lock guard(gDefaultTermsMutex);
    return index < 2 && ApplyTerm(mDefTerm[index], type, id, kind);
}

int CMDiff::GetDefaultTerm(unsigned int index, MFUNC_TYPE_T& type, unsigned int& id, MFRidEnum& kind) {
    if (index >= 2) {
        return 0;
    }
    // The lock covers all three reads, so type, id and kind belong to the same setting of the
    // term.
    std::scoped_lock guard(gDefaultTermsMutex);
    type = mDefTerm[index].type;
    id = mDefTerm[index].id;
    kind = mDefTerm[index].kind;
    return 1;
}

unsigned int CMDiff::SetDefault(const MeasureDefaults* defaults) {
    CMeasureFunc::SetDefault(defaults);
    mState = MFR_STATE_UNDEF;
    mValue = CTemperature(0.0);
    mCalcMask = kValidCalcMask;
    mPrioResult = MFR_VALUE;
    {
        // Both terms are copied under one lock, but a caller that changes the defaults sets them
        // one at a time, so a copy made between its two calls pairs a new first term with an old
        // second one.
        std::scoped_lock guard(gDefaultTermsMutex);
        mTerms[0] = mDefTerm[0];
        mTerms[1] = mDefTerm[1];
    }
    mLocalParMask = 0;
    return ERR_OK;
}

// The difference reads no pixels of its own, so it asks for no area.
unsigned int CMDiff::GetMinCalcRect(VREX::CVrexRect& rect) const {
    rect.SetEmpty();
    return ERR_OK;
}

unsigned int CMDiff::CopyContent(const CMarkerBase* other) {
    const auto* diff = dynamic_cast<const CMDiff*>(other);
    if (diff == nullptr) {
        return ERR_BAD_DATA;
    }
    if (diff == this) {
        return ERR_OK;
    }
    PassResources(diff);
    CopyBaseContent(*diff);
    mpValid = diff->mpValid;
    mpValueT = diff->mpValueT;
    mTerms[0] = diff->mTerms[0];
    mTerms[1] = diff->mTerms[1];
    measure_detail::AssignWhole(mValue, diff->mValue);
    mState = diff->mState;
    return ERR_OK;
}

// The default constructor leaves the shared default terms out, as CopyContent brings the terms of
// this object. The caller owns the copy.
CMarkerBase* CMDiff::AllocCopy() const {
    auto* copy = new CMDiff();
    copy->CopyContent(this);
    return copy;
}

// There is nothing to walk; the subtraction waits for FinalCalc because it needs the results of
// other functions.
unsigned int CMDiff::PreCalc(CBasicImageData*, CMeasureConv*, unsigned short*, const CMarkerBaseList*) {
    return 2;
}

// The table is symmetric, so the order of the terms does not matter. Uncertain wins over
// everything, then approximate, then undefined, then delta, and valid results only from two valid
// terms. A state without its own row, such as 4 for an area outside the image, counts as
// undefined: with a valid term it gives undefined, with an approximate one approximate.
MFR_RES_STATE_T CMDiff::CombineStates(MFR_RES_STATE_T first, MFR_RES_STATE_T second) {
    // Rows and columns in the order 1, 5, 6, 7, any other state.
    static const MFR_RES_STATE_T kTable[5][5] = {
        {MFR_STATE_VALID, MFR_STATE_UNCERTAIN, MFR_STATE_APPROX, MFR_STATE_DELTA, MFR_STATE_UNDEF},
        {MFR_STATE_UNCERTAIN, MFR_STATE_UNCERTAIN, MFR_STATE_UNCERTAIN, MFR_STATE_UNCERTAIN, MFR_STATE_UNCERTAIN},
        {MFR_STATE_APPROX, MFR_STATE_UNCERTAIN, MFR_STATE_APPROX, MFR_STATE_APPROX, MFR_STATE_APPROX},
        {MFR_STATE_DELTA, MFR_STATE_UNCERTAIN, MFR_STATE_APPROX, MFR_STATE_DELTA, MFR_STATE_UNDEF},
        {MFR_STATE_UNDEF, MFR_STATE_UNCERTAIN, MFR_STATE_APPROX, MFR_STATE_UNDEF, MFR_STATE_UNDEF},
    };
    const auto index = [](MFR_RES_STATE_T state) {
        switch (state) {
        case MFR_STATE_VALID:
            return 0;
        case MFR_STATE_UNCERTAIN:
            return 1;
        case MFR_STATE_APPROX:
            return 2;
        case MFR_STATE_DELTA:
            return 3;
        default:
            return 4;
        }
    };
    return kTable[index(first)][index(second)];
}

unsigned int CMDiff::FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) {
    CTemperature values[2] = {CTemperature(0.0), CTemperature(0.0)};
    MFR_RES_STATE_T states[2] = {MFR_STATE_UNDEF, MFR_STATE_UNDEF};
    bool present = functions != nullptr;
    // Stops at the first term that is missing, inactive or not a measurement function. A term that
    // is itself a difference supplies whatever its last FinalCalc left, so the order in which the
    // functions are finished matters for chained differences.
    for (int t = 0; t < 2 && present; ++t) {
        bool active = false;
        const auto* term = dynamic_cast<const CMeasureFunc*>(
            functions->GetMarker(mTerms[t].type, mTerms[t].id, active, nullptr));
        present = term != nullptr && active;
        if (present) {
            states[t] = term->GetResult(mTerms[t].kind, values[t]);
        }
    }
    mState = present ? CombineStates(states[0], states[1]) : MFR_STATE_UNDEF;
    // An undefined outcome resets the value to 0, so no number from an earlier run lingers.
    if (mState == MFR_STATE_UNDEF) {
        mValue = CTemperature(0.0);
    } else {
        // Terms of 40.0 and 25.5 give 14.5. The flag marks the number as a difference, since a
        // span of 14.5 degrees must not be converted between units like a temperature of 14.5.
        mValue = CTemperature(static_cast<double>(values[0]) - static_cast<double>(values[1]));
        mValue.SetIsDiff(true);
    }
    return CMeasureFunc::FinalCalc(conv, functions);
}

CMDiff::~CMDiff() {
    VREX::CloseServerResource(&mpValid);
    VREX::CloseServerResource(&mpValueT);
}

void CMDiff::CreateNodes(VREX::CServerResource* created) {
    // The nodes exist already, so only the two result handles are opened.
    if (created == nullptr) {
        mpValid = OpenHandle(GetResource(), "valueValid");
        mpValueT = OpenHandle(GetResource(), "valueT");
        return;
    }
    using V = VREX::CResourceValue;
    constexpr unsigned int kDef = 0x445333;
    const unsigned int id = Id();
    AddNode(created, new CResMFuncActive("active", MFUNC_DIFF, id, mpContainer, mSysimgType, mpOwner, V(false), kDef));
    // Bit 0 of the selector is the term and the upper half selects the defaults: 0 makes type0,
    // id0 and res0, while 3 makes deftype1, defid1 and defres1. The longest name has 8 characters
    // and fits the buffer.
    for (int selector = 0; selector < 4; ++selector) {
        char name[16];
        const bool defaultTerm = selector >= 2;  // the function's own two terms, then the defaults
        const char* prefix = defaultTerm ? "def" : "";
        const std::int32_t term = selector & 1;
        std::snprintf(name, sizeof name, "%stype%d", prefix, term);
        AddNode(created, new CResMDiffType(name, id, mpContainer, mSysimgType, mpOwner, term, defaultTerm,
                                           V("spot"), kDef));
        std::snprintf(name, sizeof name, "%sid%d", prefix, term);
        AddNode(created, new CResMDiffId(name, id, mpContainer, mSysimgType, mpOwner, term, defaultTerm, V(1),
                                         kDef));
        std::snprintf(name, sizeof name, "%sres%d", prefix, term);
        AddNode(created, new CResMDiffRes(name, id, mpContainer, mSysimgType, mpOwner, term, defaultTerm,
                                          V("value"), kDef));
    }
    AddNode(created, new CResMFuncParMask("parMask", MFUNC_DIFF, id, mpContainer, mSysimgType, mpOwner,
                                          V(0, V::VALUE_HINT_HEX), kDef));
    AddNode(created, new CResMFuncCalcMask("calcMask", MFUNC_DIFF, id, mpContainer, mSysimgType, mpOwner,
                                           V(static_cast<int>(kValidCalcMask), V::VALUE_HINT_HEX), kDef));
    AddNode(created, new CResMFuncLabel("label", MFUNC_DIFF, id, mpContainer, mSysimgType, mpOwner,
                                        V(L"", kLabelLength), kDef));
    // An embedded difference gets its settings but no command or result nodes, so both handles
    // stay as they were and CommitResult returns early while they are null.
    if (IsEmbedded()) {
        return;
    }
    AddCommandNodes(created, false);
    const unsigned int attr = GetDefaultResultResAttr() | 0x400000;
    mpValueT = AddHandleNode(created, new CResMFuncTempResult("valueT", MFUNC_DIFF, id, mpContainer, mSysimgType,
                                                              mpOwner, V(0.0, V::VALUE_HINT_KELVIN), attr));
    mpValid = AddHandleNode(created, new CResMFuncUnicodeFilter("valueValid", MFUNC_DIFF, id, mpContainer,
                                                                mSysimgType, mpOwner, V(L"U"), attr));
}

unsigned int CMDiff::PassResources(const CMeasureFunc* other) {
    CMeasureFunc::PassResources(other);
    if (const auto* diff = dynamic_cast<const CMDiff*>(other); diff != nullptr) {
        PassHandle(mpValid, diff->mpValid);
        PassHandle(mpValueT, diff->mpValueT);
    }
    return ERR_OK;
}

unsigned int CMDiff::CommitResult(bool notify) {
    // Both handles are required, so state and value are written together or not at all.
    if (mpValid == nullptr || mpValueT == nullptr) {
        return ERR_OK;
    }
    CTemperature temperature(0.0);
    // Read through GetResult and not from mState, so that an override of the result state reaches
    // the node too.
    const MFR_RES_STATE_T state = GetResult(MFR_VALUE, temperature);
    // As the spot: the state through a plain write, the temperature told only with the flag.
    Publish(mpValid, StatusValue(state), true);
    Publish(mpValueT, VREX::CResourceValue(mValue.Value(CTemperature::TEMP_UNIT_KELVIN)), notify);
    return ERR_OK;
}

unsigned int CMDiff::CommitInactive() {
    // Only the state node is told; the temperature node is not touched here.
    PublishInactiveChild("valueValid");
    return ERR_OK;
}

unsigned int CMDiff::SyncContent(const VREX::CResourcePath& prefix) {
    if (VREX::CResource* saved = measure_detail::OpenSaved(GetResource(), prefix); saved != nullptr) {
        // Starting from the keep values lets SetTerm ignore each entry that is not saved. The
        // shared default terms are not read back here.
        MFUNC_TYPE_T types[2] = {kKeepType, kKeepType};
        unsigned int ids[2] = {kKeepId, kKeepId};
        MFRidEnum kinds[2] = {kKeepKind, kKeepKind};
        for (unsigned int term = 0; term < 2; ++term) {
            char name[8];
            std::vector<char> text;
            std::snprintf(name, sizeof name, "type%u", term);
            if (measure_detail::ReadSavedAscii(saved, name, text)) {
                types[term] = ResNameToMFType(text.data());
            }
            int id = 0;
            std::snprintf(name, sizeof name, "id%u", term);
            if (measure_detail::ReadSavedInt(saved, name, id)) {
                ids[term] = static_cast<unsigned int>(id);
            }
            std::snprintf(name, sizeof name, "res%u", term);
            if (measure_detail::ReadSavedAscii(saved, name, text)) {
                kinds[term] = ResNameToPrioRes(text.data());
            }
        }
        // Applied only after all reads, and separately for each term, so a saved id alone changes
        // just that id.
        SetTerm(0, types[0], ids[0], kinds[0]);
        SetTerm(1, types[1], ids[1], kinds[1]);
        saved->Close();
    }
    return CMeasureFunc::SyncContent(prefix);
}

unsigned int CMDiff::SysimgTypeChanged() {
    // Handles and names must stand in the same order, as the index ties them together. The members
    // are written back whatever the status, so they follow what ReopenHandles left in the array.
    VREX::CServerResource* handles[2] = {mpValid, mpValueT};
    static const char* const kNames[2] = {"valueValid", "valueT"};
    const unsigned int status = ReopenHandles(handles, kNames, 2);
    mpValid = handles[0];
    mpValueT = handles[1];
    return status;
}

// The kind is ignored because a difference has a single result. Without kelvin the answer is
// undefined and value is left unwritten.
MFR_RES_STATE_T CMDiff::GetResult(MFRidEnum, double& value, bool kelvin) const {
    if (!kelvin) {
        return MFR_STATE_UNDEF;
    }
    value = static_cast<double>(mValue);
    return ApplyResultOverride(mState);
}

// This form writes the value in every state, so the caller must look at the returned state before
// using it.
MFR_RES_STATE_T CMDiff::GetResult(MFRidEnum, CTemperature& value) const {
    value = mValue;
    return ApplyResultOverride(mState);
}
