#pragma once
// Result functions: markers that hold the stored results of one spot (CMSpotResult) or one
// area-shaped function, a box, circle, line or polyline (CMAreaResult), without geometry and
// without calculation. The measurement-result part keeps a pool of them and fills them from
// the result record of a file.
//
// Bit n of a result function's calc mask makes result kind n visible (0xFFFF at
// construction). In a published image each result function has its own node below its type's
// group node ("spot" or "mbox" of the measurement-result part), named by its id, with read-only
// field nodes that read the result function again on every get. The function keeps its field
// nodes open (handles); CommitInactive writes the undefined state into its validity nodes and
// SysimgTypeChanged binds the handles to the nodes of another image.

#include <cstdint>
#include <initializer_list>

#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/MeasureTypes.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CTemperature.h"

namespace VREX {
class CServerResource;
}

class CBasicImageData;
class CSystemImageContainer;

class CMeasureFuncResult : public CMarkerBase {
public:
    // The attribute word of result nodes: read for owner, group and others.
    static unsigned int GetDefaultResultResAttr() { return 0x111; }

    // Closes the function node.
    ~CMeasureFuncResult() override;

    // Stores type, id, container and image type; the label becomes the decimal id. With a
    // group node (*parent not null) the function keeps its own node below it, named by the id:
    // an existing one is opened and *parent becomes null (the caller then opens the existing
    // field nodes); otherwise one is made (resource type 6) and handed back through *parent, for
    // the caller to make the field nodes below it.
    unsigned int InitFunc(MFUNC_TYPE_T type, VREX::CServerResource** parent, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int id);

    // Stores the flag; deactivation commits the inactive state. True when it changed.
    bool SetActive(bool active) override;
    // Reference hand-over of the nodes before a member-wise copy: each handle that differs from
    // the source's closes its node and opens the source's. Returns 0.
    virtual unsigned int PassResources(const CMeasureFuncResult* source);
    virtual bool SetActive(bool active, const CBasicImageData* data);
    // Stores the mask unchecked; true when it changed.
    virtual bool SetCalcMask(std::uint16_t mask);
    virtual unsigned int CommitInactive() = 0;
    // The base answers state 0 and writes nothing.
    virtual MFR_RES_STATE_T GetResult(MFRidEnum kind, double& value, bool asTemperature) const;
    virtual MFR_RES_STATE_T GetResult(MFRidEnum kind, CTemperature& value) const;
    // The base answers false.
    virtual bool GetMxMnPos(MFRidEnum kind, int& x, int& y) const;
    // Owner (0, 1); the class's results reset.
    virtual unsigned int SetDefault(const CBasicImageData* data);

    std::uint16_t GetCalcMask() const { return mCalcMask; }
    CSystemImageContainer* GetContainer() const { return mpContainer; }
    CSystemImage::SYSIMG_TYPE_T GetSysimgType() const { return mSysimgType; }
    VREX::CServerResource* GetFunctionNode() const { return mpFunctionNode; }

protected:
    // A read-only field node of a result function: its name, node class, result kind and, for a
    // position, its axis.
    enum class NodeClass { unicodeFilter, temp, integer, real, coord };
    struct FieldNode {
        const char* name;
        NodeClass nodeClass;
        MFRidEnum kind;
        int axis;
    };

    CMeasureFuncResult() = default;
    // After InitFunc: makes the field nodes below created (a new function node) into handles,
    // or, without one, opens the existing field nodes of the function node.
    void BindFieldNodes(VREX::CServerResource* created, const FieldNode* fields, VREX::CServerResource** handles,
                        int count);
    static void CloseHandles(VREX::CServerResource** handles, int count);
    static void PassHandles(VREX::CServerResource** mine, VREX::CServerResource* const* theirs, int count);
    // Opens the field nodes of this function's node in the image's measurement-result part.
    unsigned int RebindHandles(const char* typeName, const FieldNode* fields, VREX::CServerResource** handles,
                               int count);
    // Writes the undefined state's character into the given validity nodes, quietly.
    static void CommitInactiveNodes(VREX::CServerResource* const* handles, std::initializer_list<int> validity);
    // Copies every field of the marker and of this base from source, but not the list link.
    void CopyResultBase(const CMeasureFuncResult& source);
    bool HasBit(unsigned int kind) const { return kind < 16 && (mCalcMask & (1u << kind)) != 0; }

    std::uint16_t mCalcMask = 0xFFFF;
    CSystemImageContainer* mpContainer = nullptr;
    CSystemImage::SYSIMG_TYPE_T mSysimgType = CSystemImage::SYSIMG_TYPE_MAIN;
    VREX::CServerResource* mpFunctionNode = nullptr;
};

class CMSpotResult : public CMeasureFuncResult {
public:
    CMSpotResult();
    CMSpotResult(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                 unsigned int id, const CBasicImageData* basicData);
    ~CMSpotResult() override;

    // Kind 1 (with calc-mask bit 1): the state, and the temperature in kelvin or the signal
    // truncated toward zero. Kind 9 (not as a temperature, whatever the mask): the raw result
    // in 16 bits, valid when the state is 1. Other kinds: nothing.
    virtual void SetResult(MFRidEnum kind, double value, bool asTemperature, MFR_RES_STATE_T state);
    MFR_RES_STATE_T GetResult(MFRidEnum kind, double& value, bool asTemperature) const override;
    MFR_RES_STATE_T GetResult(MFRidEnum kind, CTemperature& value) const override;
    unsigned int SetDefault(const CBasicImageData* data) override;
    unsigned int CommitInactive() override;
    // A marker of another class copies nothing (0x64070000).
    unsigned int CopyContent(const CMarkerBase* source) override;
    CMarkerBase* AllocCopy() const override;
    unsigned int PassResources(const CMeasureFuncResult* source) override;
    // Binds the field handles to the nodes of this function in the measurement-result part of
    // the image type; the tree's status when they are not there (nothing changed), 0x64060000
    // without a published image.
    unsigned int SysimgTypeChanged() override;

    // "valueValid", "valueT", "valueS", "rawValid", "rawS".
    static constexpr int kHandles = 5;

private:
    std::int32_t mRawValue = 0;
    CTemperature mValue{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mState = MFR_STATE_UNDEF;
    std::uint16_t mRawResult = 0;
    bool mRawResultValid = false;
    static const FieldNode kFields[kHandles];
    VREX::CServerResource* mpHandles[kHandles] = {};
};

class CMAreaResult : public CMeasureFuncResult {
public:
    CMAreaResult();
    CMAreaResult(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                 MFUNC_TYPE_T functionType, unsigned int id, const CBasicImageData* basicData);
    ~CMAreaResult() override;

    // Each kind only with its calc-mask bit. Kind 1: the value temperature (whatever
    // asTemperature says) and state. Kinds 2, 4, 6, 7, 8: the temperature in kelvin or the
    // signal, and the state. Kind 9: the raw value (not as a temperature) in 16 bits, valid
    // for any state but 0. Kind 10: the coverage (not as a temperature) in 16 bits, and its
    // state. Positions go through SetMxMnPos.
    virtual void SetResult(MFRidEnum kind, double value, bool asTemperature, MFR_RES_STATE_T state);
    MFR_RES_STATE_T GetResult(MFRidEnum kind, double& value, bool asTemperature) const override;
    MFR_RES_STATE_T GetResult(MFRidEnum kind, CTemperature& value) const override;
    // Kind 3 (bit 3) or 5 (bit 5): reads the position; true when that extreme's state is not 0.
    bool GetMxMnPos(MFRidEnum kind, int& x, int& y) const override;
    bool SetMxMnPos(MFRidEnum kind, int x, int y);
    unsigned int SetDefault(const CBasicImageData* data) override;
    unsigned int CommitInactive() override;
    // A marker of another class copies nothing (0x64070000).
    unsigned int CopyContent(const CMarkerBase* source) override;
    CMarkerBase* AllocCopy() const override;
    unsigned int PassResources(const CMeasureFuncResult* source) override;
    unsigned int SysimgTypeChanged() override;

    // Value, temperature and signal nodes of max, min, avg, sdev, median, raw and coverage.
    static constexpr int kHandles = 23;

private:
    // One result kind: its signal, temperature and state. Value, max, min and median keep an
    // integer signal; avg and sdev a real one.
    template <typename Signal>
    struct Group {
        Signal signal = 0;
        CTemperature temperature{CTemperature::TEMP_UNIT_KELVIN, false};
        MFR_RES_STATE_T state = MFR_STATE_UNDEF;
    };
    using IntGroup = Group<std::int32_t>;
    using RealGroup = Group<double>;
    // Calls visit(group) with the group of kind 1, 2, 4, 6, 7 or 8 of self (this class, const or
    // not); false for the other kinds.
    template <typename Self, typename Visit>
    static bool VisitGroup(Self& self, unsigned int kind, Visit&& visit);
    // Calls visit(group) with every group, in field order.
    template <typename Self, typename Visit>
    static void ForEachGroup(Self& self, Visit&& visit);

    IntGroup mValue;
    IntGroup mMax;
    VREX::CVrexPoint mMaxPos;
    IntGroup mMin;
    VREX::CVrexPoint mMinPos;
    RealGroup mAvg;
    RealGroup mSdev;
    IntGroup mMedian;
    std::uint16_t mIsoCoverage = 0;
    MFR_RES_STATE_T mIsoState = MFR_STATE_UNDEF;
    std::uint16_t mRaw = 0;
    bool mRawValid = false;
    static const FieldNode kFields[kHandles];
    VREX::CServerResource* mpHandles[kHandles] = {};
};
