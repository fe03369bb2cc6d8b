#pragma once
// The resource nodes of measurement functions, result functions and the measurement data part.
// A node holds no pointer to its object: every get, and every set that applies a value, finds the
// function (by type and id), the result function or the data part again, under the image lock of
// the node's image type (read lock to get, write lock to set); a set that only stores its value in
// the node (a filter, a minimum-rectangle corner) looks for nothing. It reaches the container, and
// the owning measurement data of a set's function, through their links (ObjectLink.h), which are
// cut when they go. A node whose object is gone (its function, its data part, its set or its
// image) answers 0x640D0000 (0x64070002 for result-function nodes), to a write through a selector
// its class does not have as well (the selector is checked once the object is found, on a get
// and a set alike). Two exceptions: a shape node checks a written value against its own limits
// first and refuses a value outside them before it looks for its function; and the calculation
// commands answer 0x64070000 where what they calculate with is missing: the image's basic data
// (so also once the image is gone), the function list, or (preCalc) a tree to find the pixels in,
// or a pixel block that holds a whole image. A pixel path that names no node answers the status
// of opening it.
//
// Function nodes report a change through the measurement data (Updated); the result value nodes
// of live functions are written by the functions themselves in CommitResult and take no lock.

#include <cstdint>
#include <mutex>

#include "legacy/measure/MeasureTypes.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/ObjectLink.h"

class CMeasureData;
class CMeasureFunc;
class CMeasureFuncResult;
class CSystemImageContainer;

// --- Bases ------------------------------------------------------------------------------------

// A node of one function: type, id, container, image type and (for the functions of a
// measurement set) the owning measurement data.
class CResMFuncBase : public CResSysimgBase {
public:
    CResMFuncBase(const VREX::CResourcePath& path, MFUNC_TYPE_T type, unsigned int id, CSystemImageContainer* container,
                  CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, const VREX::CResourceValue& initial,
                  unsigned int attr);

protected:
    // One access of the node: holds the container and the owning measurement data (found gone
    // when their links are cut) and, when asked, the image lock of the node's type. Defined with
    // the nodes.
    class Access;
    // Reports a change: Updated(this) on the owning data, else Updated(null) on the image's part.
    void Report();
    // Runs f(function), or f(function, access), under the read (get) or write (set) lock;
    // 0x640D0000 without a function.
    template <typename F>
    unsigned int WithFunc(bool write, F f) const;
    // A write through a selector the node's class does not have: the value is checked against
    // the node's limits first (a value outside them is refused as on any other selector), then its
    // shape is looked for as a read does (0x640D0000 when the function or shape is gone), then
    // the write is refused with 0x64070000. Nothing is stored.
    template <typename Shape>
    unsigned int RefuseSelector(const VREX::CResourceValue& value);
    // The image's temperature rounded to its presentation precision (unrounded without basic
    // data).
    double RoundTemp(double kelvin) const;
    // Stores the value in the node after the node's own checks (limits, allowed texts).
    unsigned int StoreChecked(VREX::CResourceValue& value, bool& changed);
    // For the result value nodes, whose stored value has a lock of its own (guard): read it,
    // store a value unless the node holds it already (then changed is cleared), and tell
    // whether the node holds a value.
    unsigned int GetOwnValue(std::mutex& guard, VREX::CResourceValue& value) const;
    unsigned int SetOwnValueWhenDifferent(std::mutex& guard, VREX::CResourceValue& value, bool& changed);
    bool OwnValueEquals(std::mutex& guard, const VREX::CResourceValue& value) const;

    MFUNC_TYPE_T mFuncType;
    unsigned int mFuncId;
    ContainerLink mContainer;
    CSystemImage::SYSIMG_TYPE_T mSysimgType;
    ObjectLink<CMeasureData> mOwner;  // made only for the functions of a measurement set
};

// A node of one result function of the measurement-result part.
class CResMFuncResultBase : public CResSysimgBase {
public:
    CResMFuncResultBase(const VREX::CResourcePath& path, MFUNC_TYPE_T type, unsigned int id,
                        CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType, MFRidEnum kind,
                        VREX::CResourceValue::VALUE_TYPE_T valueType, unsigned int attr);

protected:
    // Runs read(result) on the result function of the node's type and id under the image's read
    // lock; 0x64070002 without the container, the image's result part or that function.
    template <typename F>
    unsigned int WithResult(F read) const;

    MFUNC_TYPE_T mFuncType;
    unsigned int mFuncId;
    ContainerLink mContainer;
    CSystemImage::SYSIMG_TYPE_T mSysimgType;
    MFRidEnum mKind;
};

// A node of the measurement data part.
class CResMDataBase : public CResSysimgBase {
public:
    CResMDataBase(const VREX::CResourcePath& path, CSystemImageContainer* container,
                  CSystemImage::SYSIMG_TYPE_T sysimgType, const VREX::CResourceValue& initial, unsigned int attr);

protected:
    ContainerLink mContainer;
    CSystemImage::SYSIMG_TYPE_T mSysimgType;
};

// Declares a function node class with get and set.
#define CALVORA_MFUNC_NODE(Name)                                                                        \
    class Name final : public CResMFuncBase {                                                           \
    public:                                                                                             \
        using CResMFuncBase::CResMFuncBase;                                                             \
        unsigned int GetImpl(VREX::CResourceValue& value) const override;                               \
        unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;                      \
    }

// Declares a function node class with get and set that serves one function type.
#define CALVORA_MFUNC_TYPED_NODE(Name, FuncType)                                                        \
    class Name final : public CResMFuncBase {                                                           \
    public:                                                                                             \
        Name(const VREX::CResourcePath& path, unsigned int id, CSystemImageContainer* container,         \
             CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, const VREX::CResourceValue& initial, \
             unsigned int attr)                                                                         \
            : CResMFuncBase(path, FuncType, id, container, sysimgType, owner, initial, attr) {}         \
        unsigned int GetImpl(VREX::CResourceValue& value) const override;                               \
        unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;                      \
    }

// Definition nodes.
CALVORA_MFUNC_NODE(CResMFuncActive);
CALVORA_MFUNC_NODE(CResMFuncRawActive);
CALVORA_MFUNC_NODE(CResMFuncEmiss);
CALVORA_MFUNC_NODE(CResMFuncDist);
CALVORA_MFUNC_NODE(CResMFuncTAmb);
CALVORA_MFUNC_NODE(CResMFuncParMask);
CALVORA_MFUNC_NODE(CResMFuncCalcMask);
CALVORA_MFUNC_NODE(CResMFuncPrioRes);
CALVORA_MFUNC_NODE(CResMFuncLabel);
CALVORA_MFUNC_NODE(CResMFuncIsReference);
CALVORA_MFUNC_NODE(CResMFuncReferenceType);
CALVORA_MFUNC_NODE(CResMFuncReferenceTemp);
CALVORA_MFUNC_NODE(CResMFuncUsesGrid);
#undef CALVORA_MFUNC_NODE
CALVORA_MFUNC_TYPED_NODE(CResMPolyLineCursorPos, MFUNC_POLYLINE);
CALVORA_MFUNC_TYPED_NODE(CResMPolyLinePoints, MFUNC_POLYLINE);
CALVORA_MFUNC_TYPED_NODE(CResMBoxFreeFormMask, MFUNC_BOX);
CALVORA_MFUNC_TYPED_NODE(CResMBoxFreeFormCmd, MFUNC_BOX);
CALVORA_MFUNC_TYPED_NODE(CResMBoxFreeFormAutoResize, MFUNC_BOX);
CALVORA_MFUNC_TYPED_NODE(CResMIsothermType, MFUNC_ISOTHERM);
CALVORA_MFUNC_TYPED_NODE(CResMIsothermTrans, MFUNC_ISOTHERM);
CALVORA_MFUNC_TYPED_NODE(CResMIsothermColor, MFUNC_ISOTHERM);
CALVORA_MFUNC_TYPED_NODE(CResMScriptText, MFUNC_SCRIPT);
#undef CALVORA_MFUNC_TYPED_NODE

// The reference temperature delta of the measurement data part (read-only).
class CResMFuncReferenceTempDelta final : public CResMFuncBase {
public:
    using CResMFuncBase::CResMFuncBase;
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
};

// One corner of the minimum calculation rectangle (0 left, 1 top, 2 right, 3 bottom).
class CResMFuncMinRectCoord final : public CResMFuncBase {
public:
    CResMFuncMinRectCoord(const VREX::CResourcePath& path, MFUNC_TYPE_T type, unsigned int id,
                          CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner,
                          int component);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    // A corner 0..3 stores the written value only; another corner refuses it (0x64070000) once its
    // function is found, as a read does.
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    int mComponent;
};

// Calculation commands: run only on an active function; never reported by a difference refresh
// (StoredCurrentEqual is always true).

// Text: the path of a node of the same tree holding a raw pixel buffer; runs PreCalc on it.
class CResMFuncPreCalc final : public CResMFuncBase {
public:
    using CResMFuncBase::CResMFuncBase;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
    bool StoredCurrentEqual() override { return true; }
};

class CResMFuncFinalCalc : public CResMFuncBase {
public:
    using CResMFuncBase::CResMFuncBase;
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
    bool StoredCurrentEqual() override { return true; }
};

// FinalCalc of an isotherm; when its limits changed, the isotherm's own node is notified.
class CResMIsothermFinalCalc final : public CResMFuncFinalCalc {
public:
    CResMIsothermFinalCalc(const VREX::CResourcePath& path, unsigned int id, CSystemImageContainer* container,
                           CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, VREX::CServerResource* notify);
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    VREX::CServerResource* mpNotify;  // the isotherm's node, which outlives this child
};

class CResMFuncCommitResult final : public CResMFuncBase {
public:
    using CResMFuncBase::CResMFuncBase;
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
    bool StoredCurrentEqual() override { return true; }
};

// Result value nodes of live functions, written by CommitResult: a temperature rounded to the
// image's presentation precision, and values stored only when they differ.
//
// The recalculation writes them under the image lock and without the node lock (a reader of a
// definition node takes the node lock first and the image lock after it), so their stored
// value has a lock of its own, taken last.
class CResMFuncTempResult final : public CResMFuncBase {
public:
    using CResMFuncBase::CResMFuncBase;
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
    // True when writing the temperature would store nothing (it rounds to the stored value).
    bool Holds(const VREX::CResourceValue& value) const;

private:
    mutable std::mutex mValueMutex;  // guards the stored value
};

// An integer, double or wide-text result stored only when it differs from the stored one.
#define CALVORA_MFUNC_FILTER_NODE(Name)                                                                 \
    class Name final : public CResMFuncBase {                                                           \
    public:                                                                                             \
        using CResMFuncBase::CResMFuncBase;                                                             \
        unsigned int GetImpl(VREX::CResourceValue& value) const override;                               \
        unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;                      \
        bool Holds(const VREX::CResourceValue& value) const;                                            \
                                                                                                        \
    private:                                                                                            \
        mutable std::mutex mValueMutex; /* guards the stored value */                                   \
    }
CALVORA_MFUNC_FILTER_NODE(CResMFuncIntFilter);
CALVORA_MFUNC_FILTER_NODE(CResMFuncDoubleFilter);
CALVORA_MFUNC_FILTER_NODE(CResMFuncUnicodeFilter);
#undef CALVORA_MFUNC_FILTER_NODE

// A byte-block node (the signal and temperature arrays of line functions) whose write of an
// equal value counts as unchanged, so that an unchanged array calls no subscriber.
class CFilteredRes final : public VREX::CServerResource {
public:
    CFilteredRes(const VREX::CResourcePath& path, const VREX::CResourceValue& initial, unsigned int attr);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    mutable std::mutex mValueMutex;  // guards the stored value, as for the result nodes
};

// True when a write of value into a result value node of a live function (a filter or a
// temperature result) would store nothing, so that the write (which would tell nobody) can be
// left out.
bool ResultNodeHolds(const VREX::CServerResource* node, const VREX::CResourceValue& value);

// Result-function nodes (read-only).
#define CALVORA_MFUNC_RESULT_NODE(Name)                                                                \
    class Name final : public CResMFuncResultBase {                                                    \
    public:                                                                                            \
        using CResMFuncResultBase::CResMFuncResultBase;                                                \
        unsigned int GetImpl(VREX::CResourceValue& value) const override;                              \
    }
CALVORA_MFUNC_RESULT_NODE(CResMFuncResultUnicodeFilter);
CALVORA_MFUNC_RESULT_NODE(CResMFuncResultTemp);
CALVORA_MFUNC_RESULT_NODE(CResMFuncResultInt);
CALVORA_MFUNC_RESULT_NODE(CResMFuncResultDouble);
#undef CALVORA_MFUNC_RESULT_NODE

class CResMFuncResultCoord final : public CResMFuncResultBase {
public:
    CResMFuncResultCoord(const VREX::CResourcePath& path, MFUNC_TYPE_T type, unsigned int id,
                         CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType, MFRidEnum kind,
                         int axis, unsigned int attr);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;

private:
    int mAxis;
};

// Shape and selector nodes of one function type: a function node with its selector kept as one
// more field, given to the constructor after the owning measurement data.
#define CALVORA_MFUNC_SELECTOR_NODE(Name, FuncType, SelectorType, Field)                                \
    class Name final : public CResMFuncBase {                                                           \
    public:                                                                                             \
        Name(const VREX::CResourcePath& path, unsigned int id, CSystemImageContainer* container,         \
             CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, SelectorType selector,         \
             const VREX::CResourceValue& initial, unsigned int attr)                                    \
            : CResMFuncBase(path, FuncType, id, container, sysimgType, owner, initial, attr), Field(selector) {} \
        unsigned int GetImpl(VREX::CResourceValue& value) const override;                               \
        unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;                      \
                                                                                                        \
    private:                                                                                            \
        SelectorType Field;                                                                             \
    }
CALVORA_MFUNC_SELECTOR_NODE(CResMSpotCoord, MFUNC_SPOT, std::int32_t, mAxis);         // 0 x, 1 y
CALVORA_MFUNC_SELECTOR_NODE(CResMBoxCoord, MFUNC_BOX, std::int32_t, mComponent);      // 0 x, 1 y, 2 width, 3 height
CALVORA_MFUNC_SELECTOR_NODE(CResMCircleCoord, MFUNC_CIRCLE, std::int32_t, mComponent);  // 0 x, 1 y, 2 radius
// 0 x1, 1 y1, 2 x2, 3 y2, 4 cursor, 5 line position
CALVORA_MFUNC_SELECTOR_NODE(CResMLineCoord, MFUNC_LINE, std::int32_t, mComponent);
// The high level, else the low one.
CALVORA_MFUNC_SELECTOR_NODE(CResMIsothermLevel, MFUNC_ISOTHERM, bool, mHigh);
CALVORA_MFUNC_SELECTOR_NODE(CResMIsothermLevelT, MFUNC_ISOTHERM, bool, mHigh);
CALVORA_MFUNC_SELECTOR_NODE(CResMIsothermDirectCol, MFUNC_ISOTHERM, std::int32_t, mComponent);  // 0 Y, 1 Cb, 2 Cr
CALVORA_MFUNC_SELECTOR_NODE(CResMReferenceRefT, MFUNC_REFTEMP, bool, mIncrement);  // the value is an increment
#undef CALVORA_MFUNC_SELECTOR_NODE

// The nodes of one term of a difference: the term (0 or 1) and whether the node shows the
// class-wide default term instead of the function's own.
#define CALVORA_MFUNC_DIFF_TERM_NODE(Name)                                                              \
    class Name final : public CResMFuncBase {                                                           \
    public:                                                                                             \
        Name(const VREX::CResourcePath& path, unsigned int id, CSystemImageContainer* container,         \
             CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, std::int32_t term, bool defaultTerm, \
             const VREX::CResourceValue& initial, unsigned int attr)                                    \
            : CResMFuncBase(path, MFUNC_DIFF, id, container, sysimgType, owner, initial, attr),          \
              mTerm(term),                                                                              \
              mDefaultTerm(defaultTerm) {}                                                              \
        unsigned int GetImpl(VREX::CResourceValue& value) const override;                               \
        unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;                      \
                                                                                                        \
    private:                                                                                            \
        std::int32_t mTerm;                                                                             \
        bool mDefaultTerm;                                                                              \
    }
CALVORA_MFUNC_DIFF_TERM_NODE(CResMDiffType);
CALVORA_MFUNC_DIFF_TERM_NODE(CResMDiffId);
CALVORA_MFUNC_DIFF_TERM_NODE(CResMDiffRes);
#undef CALVORA_MFUNC_DIFF_TERM_NODE

// Read-only state nodes.
class CResMBoxFreeFormState final : public CResMFuncBase {
public:
    CResMBoxFreeFormState(const VREX::CResourcePath& path, unsigned int id, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner,
                          const VREX::CResourceValue& initial, unsigned int attr)
        : CResMFuncBase(path, MFUNC_BOX, id, container, sysimgType, owner, initial, attr) {}
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    static const char* StateToAscii(int state);
};

class CResMIsothermChanged final : public CResMFuncBase {
public:
    CResMIsothermChanged(const VREX::CResourcePath& path, unsigned int id, CSystemImageContainer* container,
                         CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner,
                         const VREX::CResourceValue& initial, unsigned int attr)
        : CResMFuncBase(path, MFUNC_ISOTHERM, id, container, sysimgType, owner, initial, attr) {}
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
};

// The script file: a bare name (no folder), read from the script folder only; a file larger
// than the bound is refused.
class CResMScriptFile final : public CResMFuncBase {
public:
    CResMScriptFile(const VREX::CResourcePath& path, unsigned int id, CSystemImageContainer* container,
                    CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, const VREX::CResourceValue& initial,
                    unsigned int attr)
        : CResMFuncBase(path, MFUNC_SCRIPT, id, container, sysimgType, owner, initial, attr) {}
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
    bool StoredCurrentEqual() override { return true; }
};

// Data-part nodes.
class CResMDataGridValid final : public CResMDataBase {
public:
    using CResMDataBase::CResMDataBase;
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
};

// The grid's columns and rows; a write keeps the other dimension.
class CResMDataGridCols final : public CResMDataBase {
public:
    CResMDataGridCols(const VREX::CResourcePath& path, CSystemImageContainer* container,
                      CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int attr)
        : CResMDataBase(path, container, sysimgType, VREX::CResourceValue(0), attr) {}
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
};

class CResMDataGridRows final : public CResMDataBase {
public:
    CResMDataGridRows(const VREX::CResourcePath& path, CSystemImageContainer* container,
                      CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int attr)
        : CResMDataBase(path, container, sysimgType, VREX::CResourceValue(0), attr) {}
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
};

class CResMDataGridMask final : public CResMDataBase {
public:
    using CResMDataBase::CResMDataBase;
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
};

// Writes a value to "active" of every function node beside it; reads false.
class CResMeasDataGlobActive final : public CResMDataBase {
public:
    using CResMDataBase::CResMDataBase;
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
};
