#pragma once
// The difference function (type 8, "diff"): the difference of one temperature result of each
// of two other functions of the image (its terms), with a state combined from theirs. It
// samples no pixels; because a difference may stand before its terms in the function list, a
// recalculation runs a second pass when a difference is active.
//
// In a published image the difference's node holds "active", the term nodes ("type0", "id0",
// "res0", ..., and the class-wide "deftype0" ...), "parMask", "calcMask", "label" and, outside
// a measurement set, the commands and the result nodes "valueValid" and "valueT", which it
// keeps open: CommitResult writes them, CommitInactive writes "U" into "valueValid" without
// calling its subscribers.

#include <cstdint>

#include "legacy/measure/CMeasureFunc.h"

class CMDiff : public CMeasureFunc {
public:
    static constexpr std::uint16_t kValidCalcMask = 0x0002;
    // Term fields that keep the current value in the setters.
    static constexpr MFUNC_TYPE_T kKeepType = static_cast<MFUNC_TYPE_T>(14);
    static constexpr unsigned int kKeepId = 0xFFFF;
    static constexpr MFRidEnum kKeepKind = static_cast<MFRidEnum>(16);

    // One term: a function by type and id, and the kind of its result.
    struct Term {
        MFUNC_TYPE_T type = MFUNC_NONE;
        std::uint32_t id = 0;
        MFRidEnum kind = MFR_NONE;
    };

    CMDiff();
    // Terms from the class-wide default terms. Below a group node this form makes the
    // function's node only, no nodes below it.
    CMDiff(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
           CMeasureData* data, unsigned int id);
    // The six given fields applied over the default terms (sentinels keep them); below a group
    // node the function's node and its nodes.
    CMDiff(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
           CMeasureData* data, unsigned int id, unsigned int type0, unsigned int id0, unsigned int kind0,
           unsigned int type1, unsigned int id1, unsigned int kind1);

    // Term 0 or 1: each field unless it is its sentinel or unchanged; true when something
    // changed. Another index changes nothing (false).
    bool SetTerm(unsigned int index, MFUNC_TYPE_T type, unsigned int id, MFRidEnum kind);
    // Returns 1; 0 for another index (outputs untouched).
    int GetTerm(unsigned int index, MFUNC_TYPE_T& type, unsigned int& id, MFRidEnum& kind) const;
    // The same on the terms shared by every difference function made afterwards.
    static bool SetDefaultTerm(unsigned int index, MFUNC_TYPE_T type, unsigned int id, MFRidEnum kind);
    static int GetDefaultTerm(unsigned int index, MFUNC_TYPE_T& type, unsigned int& id, MFRidEnum& kind);

    ~CMDiff() override;
    unsigned int PassResources(const CMeasureFunc* other) override;
    unsigned int SetDefault(const MeasureDefaults* defaults) override;
    std::uint16_t GetValidCalcMask() const override { return kValidCalcMask; }
    unsigned int GetMinCalcRect(VREX::CVrexRect& rect) const override;
    // A marker of another class gives 0x64070000 and nothing is copied.
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;

    unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                         const CMarkerBaseList* functions) override;
    // T0 - T1 of the two terms' temperatures, with the combined state; 0 K and state 0 when a
    // term is missing or inactive.
    unsigned int FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) override;
    // "valueValid" (its subscribers always told of a change) and "valueT" (told only with
    // notify).
    unsigned int CommitResult(bool notify) override;
    unsigned int CommitInactive() override;
    // "type0", "type1" (function names), "id0", "id1" and "res0", "res1" (priority names)
    // kept for the difference, applied to its terms (a missing one keeps its field), then the
    // common settings.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;
    // "valueValid" and "valueT" below "diff" and the id in the image of the current type.
    unsigned int SysimgTypeChanged() override;
    // As a temperature: the difference for any kind; not as a temperature: state 0.
    MFR_RES_STATE_T GetResult(MFRidEnum kind, double& value, bool kelvin) const override;
    MFR_RES_STATE_T GetResult(MFRidEnum kind, CTemperature& value) const override;

    // The state of a difference from the states of its terms.
    static MFR_RES_STATE_T CombineStates(MFR_RES_STATE_T first, MFR_RES_STATE_T second);

private:
    // The class-wide default terms that SetDefault copies into a function.
    static Term mDefTerm[2];
    // The difference's nodes below its own node (created null: the handles of an existing node).
    void CreateNodes(VREX::CServerResource* created);
    static bool ApplyTerm(Term& term, MFUNC_TYPE_T type, unsigned int id, MFRidEnum kind);

    friend struct CMDiffLayout;

    Term mTerms[2];
    CTemperature mValue{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mState = MFR_STATE_UNDEF;
    // The result handles "valueValid" and "valueT"; null without a tree.
    VREX::CServerResource* mpValid = nullptr;
    VREX::CServerResource* mpValueT = nullptr;
};
