#pragma once
// The base of every measurement function on a system image (spot, box, circle, line,
// polyline, area, difference, isotherm, reference temperature, script): the calc mask of the
// results to compute, the priority result, local object parameters that replace the image's
// emissivity, distance and reflected temperature, the reference-function relation, the latch
// mode, a forced result state, and the way back to the image. It also owns the name tables
// that translate function types, result kinds and result states to and from text.
//
// Refused settings return false (or 0x64070000 where stated) and change nothing.

#include <cstdint>
#include <optional>

#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/MeasureTypes.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CTemperature.h"

namespace VREX {
class CResource;
class CResourcePath;
class CServerResource;
class CVrexRect;
}  // namespace VREX

class CBasicImageData;
class CMeasureConv;
class CMeasureData;
class CSystemImageContainer;

// The image's values that new functions start from: the object parameters (their local
// emissivity, distance and reflected temperature) and the infrared geometry (the bounds of
// their position nodes, the part's minimal measurement radius). A part copies them once before
// it makes its functions and hands the copy down, so that making the functions reads nothing
// of the live image: they are made without the image lock (they lock their nodes, which come
// before it), and a write of the image meanwhile reaches all of them or none.
struct MeasureDefaults {
    OBJECT_PAR_T object{};
    GEOMETRIC_INFO_T geometry{};

    // The values of the basic data as they are, for a caller that keeps them from changing
    // (it holds the image's write lock); empty without basic data.
    static std::optional<MeasureDefaults> Of(const CBasicImageData* data);
    // The values of the image's basic data, copied under the image's read lock (which nests in
    // the calling thread's write lock); empty without an image or basic data.
    static std::optional<MeasureDefaults> Read(CSystemImage* image);
};

class CMeasureFunc : public CMarkerBase {
public:
    // Local parameter mask bits.
    static constexpr std::uint16_t kLocalEmissivity = 0x1;
    static constexpr std::uint16_t kLocalDistance = 0x2;
    static constexpr std::uint16_t kLocalTAmb = 0x4;
    static constexpr std::uint16_t kLocalDefault = 0x40;  // set by SetDefault
    static constexpr std::uint16_t kLocalUsesGrid = 0x100;
    static constexpr std::uint16_t kLocalMaskLimit = 0x3FF;
    // Latch mode before one is set.
    static constexpr std::uint16_t kNoLatchMode = 0xFFFF;

    // Resource names by function type; null for types without one.
    static const char* const MFUNC_Types[kNumMFuncTypes];
    // Priority names by result kind 0 to 10 (entry 0 is unused).
    static const char* const MFUNC_Res[11];

    CMeasureFunc() = default;
    // Closes the function's node.
    ~CMeasureFunc() override;

    // Stores type, id, container, image type and owning part; sets the label to the decimal
    // id. Derived constructors call it first, before the function is linked into a list.
    // With a group node (*node not null) the function keeps its own node below it, named by
    // the id: an existing one is opened and *node becomes null (the caller then makes no
    // nodes); otherwise one is made (resource type 6) and handed back through *node, for the
    // caller to fill. Returns 0.
    unsigned int InitFunc(MFUNC_TYPE_T type, VREX::CServerResource** node, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, unsigned int id);

    // Slot 2: stores the flag, publishes the inactive state on deactivation; true when changed.
    bool SetActive(bool active) override;
    // Reference hand-over of resource nodes before a member-wise copy: when the other holds
    // another node, this function closes its own and opens the other's. Returns 0.
    virtual unsigned int PassResources(const CMeasureFunc* other);
    // Activation with the image's basic data (which may be null; it is not used here).
    virtual bool SetActive(bool active, const CBasicImageData* data);
    // Gathers the pixels of the shape.
    virtual unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                                 const CMarkerBaseList* functions) = 0;
    // The base stores the reference delta when this function is the image's reference.
    virtual unsigned int FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions);
    // Publishes the results into the function's result nodes. What the flag asks is the
    // kind's own: areas take it as "quiet" (no subscriber is told), the others as "notify".
    virtual unsigned int CommitResult(bool flag) = 0;
    virtual unsigned int CommitInactive() = 0;
    // Stores mask AND GetValidCalcMask(); true when changed.
    virtual bool SetCalcMask(std::uint16_t mask);
    virtual std::uint16_t GetValidCalcMask() const = 0;
    // The base returns the result override and touches nothing.
    virtual MFR_RES_STATE_T GetResult(MFRidEnum kind, double& value, bool kelvin) const;
    virtual MFR_RES_STATE_T GetResult(MFRidEnum kind, CTemperature& value) const;
    // The base returns 0.
    virtual unsigned int GetMxMnPos(MFRidEnum kind, int& x, int& y) const;
    virtual unsigned int GetMinCalcRect(VREX::CVrexRect& rect) const = 0;
    // The base returns 0x64060000.
    virtual unsigned int RecalcLatchedLimits(CMeasureConv* conv);
    // Resets the common definition: owner (0, 1), local parameter mask 0x40 (no local
    // parameter applies), and local emissivity, distance and reflected temperature taken from
    // the image's object parameters copied in defaults (0 without them).
    virtual unsigned int SetDefault(const MeasureDefaults* defaults);
    // Takes the settings kept for the function at relative followed by the absolute path of
    // its node ("registry": the saved settings), each only when its child is there and holds
    // a value of its kind: "calcMask", "active", "isReference", "referenceType" (at most 15),
    // "referenceTemp" (kelvin), "usesGrid", "label" (not empty), then the local parameters.
    // Returns 0, also when the function has no node or nothing is kept for it.
    unsigned int SyncContent(const VREX::CResourcePath& relative) override;
    // Reads "parMask" (0 to 1023), "emissivity" (0 to 1), "objectDistance" and "ambTemp" from
    // the children of node, each only when present and of its kind; 0x64070000 for a null node.
    unsigned int SyncLocalPars(VREX::CResource* node);

    std::uint16_t GetCalcMask() const { return mCalcMask; }
    // Values above 0x3FF are refused.
    bool SetLocalParamMask(std::uint16_t mask);
    std::uint16_t GetLocalParamMask() const { return mLocalParMask; }
    // Accepted for 0 <= e <= 1 only (NaN is refused).
    bool SetLocalEmissivity(float emissivity);
    // Any value is stored; true when it differs from the stored one.
    bool SetLocalDistance(float distance);
    bool SetLocalTAmb(float tamb);
    float GetLocalEmissivity() const { return mLocalEmissivity; }
    float GetLocalDistance() const { return mLocalDistance; }
    float GetLocalTAmb() const { return mLocalTAmb; }
    // The grid flag is bit 0x100 of the local parameter mask: it follows every write of the
    // mask (setter, "parMask", a read record, SetDefault). Sets or clears the bit. Returns 0.
    unsigned int SetUsesGrid(bool usesGrid);
    bool UsesGrid() const { return (mLocalParMask & kLocalUsesGrid) != 0; }
    // A kind above 16 is refused with 0x64070000.
    unsigned int SetReferenceType(MFRidEnum kind);
    MFRidEnum GetReferenceType() const { return mReferenceType; }
    unsigned int SetReferenceTemp(const CTemperature& temperature);
    unsigned int GetReferenceTemp(CTemperature& temperature) const;
    // On: this function becomes its image's reference function. Off: the reference is
    // cleared when this function is it.
    void SetReference(bool on);
    bool IsReference() const;
    // A kind above 15 or without its calc-mask bit is refused.
    bool SetPrioFunc(MFRidEnum kind);
    MFRidEnum GetPrioFunc() const { return mPrioResult; }
    unsigned int SetLatchMode(std::uint16_t mode);
    std::uint16_t GetLatchMode() const { return mLatchMode; }
    bool SetMFROverride(MFR_RES_STATE_T state);
    MFR_RES_STATE_T GetMFROverride() const { return mResultOverride; }
    bool IsEmbedded() const { return mpOwner != nullptr; }
    CMeasureData* GetOwner() const { return mpOwner; }
    CSystemImageContainer* GetContainer() const { return mpContainer; }
    CSystemImage::SYSIMG_TYPE_T GetSysimgType() const { return mSysimgType; }
    VREX::CServerResource* GetResource() const { return mpResource; }
    bool IsInImage() const { return mInImage; }
    // y times the width of the image's measurement frame-buffer rectangle, plus x.
    unsigned int GetPixelOffset(unsigned short x, unsigned short y) const;

    // The attribute word of result nodes.
    static unsigned int GetDefaultResultResAttr() { return 0x4113; }
    // Converter clip state to result state: 1, 2, 3 stay, 4 becomes 5, anything else 0.
    static MFR_RES_STATE_T ConvMCVvalState(int clipState);
    // Converts the latched form of a level or limit into the other two through the image's
    // converter, by the function's latch mode: 0 signal, 1 power, 2 temperature (another mode
    // converts nothing and gives state 0). Returns the state of the clipped power. With
    // verbose, the steps are printed to standard output.
    MFR_RES_STATE_T CalcLatchedValues(CMeasureConv* conv, int& signal, double& power, CTemperature& temperature,
                                      bool verbose) const;

    // Name tables; comparisons are exact and case-sensitive.
    // The type's resource name: "none" above 13, null for 12 and 13.
    static const char* MFTypeToResName(MFUNC_TYPE_T type);
    // The eight shape and value kinds by name; any other text, "script" included, gives 0.
    static MFUNC_TYPE_T ResNameToMFType(const char* name);
    // The priority name of kinds 1 to 10; "-" for any other kind.
    static const char* PrioResToResName(MFRidEnum kind);
    // The kind of a priority name; "-" gives 9, any other unlisted name 0.
    static MFRidEnum ResNameToPrioRes(const char* name);
    // The result node name of a kind, or null.
    static const char* MFRidToResName(MFRidEnum kind);
    static MFRidEnum ResNameToMFRid(const char* name);
    // One-character status texts of states 0 to 8; "U" for a state out of range.
    static const char* GetStatusChar(MFR_RES_STATE_T state);
    static const wchar_t* GetStatusWChar(MFR_RES_STATE_T state);
    // The wide status text of a state as a resource value, made once.
    static const VREX::CResourceValue& StatusValue(MFR_RES_STATE_T state);

protected:
    // Which common definition nodes a function publishes.
    struct CommonNodes {
        bool common = true;                         // rawActive, emissivity, objectDistance, ambTemp
        const char** prioRes = nullptr;             // the names of "prioRes" (first: initial); none when null
        const char** referenceTypes = nullptr;      // "isReference", "referenceType", "referenceTemp" when set
        bool usesGrid = false;
        // "calcMask" made with the value 0 and the limits 0 .. GetValidCalcMask() (the shapes that
        // say so); otherwise with the valid mask as its value.
        bool calcMaskFromZero = false;
        // The attribute word asked for "minRect" (0x80000000: the default set of a folder).
        unsigned int minRectAttr = 0x80000000u;
    };
    // Adds the node to parent; destroyed when it cannot be added.
    static void AddNode(VREX::CServerResource* parent, VREX::CServerResource* node);
    // Adds a result node of the group "measure" and hands it out opened (a handle); null on failure.
    static VREX::CServerResource* AddHandleNode(VREX::CServerResource* parent, VREX::CServerResource* node);
    // The child of that name, opened; null when there is none.
    static VREX::CServerResource* OpenHandle(VREX::CServerResource* parent, const char* name);
    // Writes a result into a handle with its owner's rights, whoever's thread runs it (nothing for a
    // null one); subscribers hear of it with notify.
    static void Publish(VREX::CServerResource* node, const VREX::CResourceValue& value, bool notify);
    // Before a member-wise copy: mine takes its own open on theirs.
    static void PassHandle(VREX::CServerResource*& mine, VREX::CServerResource* theirs);
    // The definition nodes every function shares ("active", "parMask", "calcMask", "label", ...).
    void AddCommonNodes(VREX::CServerResource* node, const CommonNodes& options);
    // "preCalc", "finalCalc", "commitResult".
    void AddCommandNodes(VREX::CServerResource* node, bool isotherm);
    // "referenceTempDelta" and "minRect" (made with rectAttr) with its four corners.
    void AddMinRectNodes(VREX::CServerResource* node, unsigned int rectAttr = 0x80000000u);

    // Swaps the function's local object parameters into a converter for its own life: when
    // the local parameter mask has any of bits 0x1, 0x2, 0x4 and the converter has object
    // parameters, a copy of them with the local emissivity, distance and reflected
    // temperature (by those bits) is installed, and the saved parameters are installed again
    // by the destructor.
    class LocalObjectParameters {
    public:
        LocalObjectParameters(const CMeasureFunc& function, CMeasureConv* conv);
        ~LocalObjectParameters();
        LocalObjectParameters(const LocalObjectParameters&) = delete;
        LocalObjectParameters& operator=(const LocalObjectParameters&) = delete;
        bool Applied() const { return mApplied; }

    private:
        CMeasureConv* mpConv;
        OBJECT_PAR_T mSaved{};
        bool mApplied = false;
    };

    // The function's node in the tree of its image of the current system-image type (the
    // group of its type, then its id, below the image's measurement-function part), opened;
    // the status of the first step that fails, 0x64060000 without such a part node.
    unsigned int OpenImageFunctionNode(VREX::CServerResource** node) const;
    // Closes every handle and opens the children of those names below the function's node
    // in the tree of its current image (null for a name that is not there); the status of
    // finding that node, the handles left as they were when it fails.
    unsigned int ReopenHandles(VREX::CServerResource** handles, const char* const* names, int count);
    // "prioRes" kept in saved: a priority name that names a kind (not 0) goes to SetPrioFunc.
    void SyncPrioRes(VREX::CResource* saved);
    // Writes the status character of state 0 into a result handle without calling its
    // subscribers (the subscribe attribute is off for the write); the attribute's change and the
    // write both run as the node's owner, whoever's thread runs it. Nothing for a null handle.
    static void PublishInactive(VREX::CServerResource* node);
    // The same for the child `name` of the function's node, opened for the write and closed
    // again; nothing without a node or without that child.
    void PublishInactiveChild(const char* name) const;

    // The measurement data part of the function's image; null without a container.
    CMeasureData* GetImageMeasureData() const;
    void SetInImage(bool inImage) { mInImage = inImage; }
    // Copies every field of the marker and of this base from other, but not the list link.
    void CopyBaseContent(const CMeasureFunc& other);
    // The result override applied to a state: a forced state replaces state 1, and the forced
    // state 6 also replaces states 2 and 3.
    MFR_RES_STATE_T ApplyResultOverride(MFR_RES_STATE_T state) const;
    // The image's reference delta in kelvin that this function adds to its temperatures: true
    // when this function is not the reference function and the delta is not 0.
    bool GetReferenceDeltaToAdd(double& kelvin) const;
    // The width of the image's measurement frame-buffer rectangle (the row length of the pixel
    // buffer); 0 without an image.
    int GetFramebufWidth() const;
    // The pixels a calculation may read: the valid area of the basic data's geometry, within
    // the frame-buffer rectangle counted from 0. The frame buffer must fit the infrared block
    // the geometry describes (imageWidth x imageHeight pixels), so that every offset
    // x + y * width stays inside it; otherwise, and without basic data or an image, the area
    // is empty and false is returned.
    bool GetReadableArea(const CBasicImageData* data, VREX::CVrexRect& area) const;
    // The frame-buffer rectangle counted from 0 when it fits the infrared block of the
    // geometry: every pixel in it may be read. Empty (and false) otherwise.
    bool GetFrameArea(const CBasicImageData* data, VREX::CVrexRect& area) const;

    std::uint16_t mCalcMask = 0;
    MFRidEnum mPrioResult = MFR_NONE;
    std::uint16_t mLocalParMask = 0;
    float mLocalEmissivity = 0.0f;
    float mLocalDistance = 0.0f;
    float mLocalTAmb = 0.0f;
    std::uint16_t mLatchMode = kNoLatchMode;
    MFR_RES_STATE_T mResultOverride = MFR_STATE_UNDEF;
    CSystemImageContainer* mpContainer = nullptr;
    CSystemImage::SYSIMG_TYPE_T mSysimgType = CSystemImage::SYSIMG_TYPE_MAIN;
    CMeasureData* mpOwner = nullptr;
    VREX::CServerResource* mpResource = nullptr;
    MFRidEnum mReferenceType = MFR_VALUE;
    CTemperature mReferenceTemp{0.0};
    bool mInImage = true;
};
