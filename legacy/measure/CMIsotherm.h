#pragma once
// The isotherm function (type 6, "isotherm"): a band of the temperature scale (below a level,
// above a level, between two levels, ...) that the colorizer paints in a colour of its own and
// whose share of an area's pixels the area functions count (the coverage of isotherm 1). It
// samples no pixels; it keeps its two limits consistent in two forms, raw values (signals) and
// temperatures, across changes of the radiometric conversion, and reports which parts of its
// definition changed.
//
// Change bits (GetChangedMode): 0x1 low signal, 0x2 high signal, 0x4 low temperature, 0x8 high
// temperature changed; 0x10 final calculation done; 0x40 type, 0x80 attribute, 0x100 colour
// changed; 0x1000, 0x2000, 0x4000, 0x8000: the change of 0x1, 0x2, 0x4, 0x8 has been latched
// and waits to be published by CommitResult. Bit 0x20 (publish requested) is kept internally.
//
// In a published image the isotherm's node holds its definition ("type", "attr", "color",
// "colorY", "colorCb", "colorCr", "high", "low", "highT", "lowT", "changed", ...) and the
// states "highValid" and "lowValid"; it keeps twelve of them open, into which CommitResult
// publishes the latched limits and the changed parts of the definition.

#include <atomic>
#include <cstdint>

#include "legacy/measure/CMeasureFunc.h"
#include "legacy/platform/ColorSpace.h"

// Isotherm types; bit n of a type mask stands for type n.
enum MFIsoType : std::uint32_t {
    MF_ISO_BELOW = 0,
    MF_ISO_ABOVE = 1,
    MF_ISO_INTERVAL = 2,
    MF_ISO_FIXSCALE_ABOVE = 3,
    MF_ISO_DUAL_ABOVE = 4,
    MF_ISO_DUAL_BELOW = 5,
    MF_ISO_INV_INTERVAL = 6,
    MF_ISO_DEWPOINT = 7,
    MF_ISO_FIXSCALE_BELOW = 8,
    MF_ISO_KEEP = 9,  // setters: keep the current type
};

enum MFIsoAttr : std::uint32_t {
    MF_ISO_ATTR_SOLID = 0,
    MF_ISO_ATTR_TRANSPARENT = 1,
    MF_ISO_ATTR_UNCHANGED = 2,
    MF_ISO_ATTR_LINKED = 3,
    MF_ISO_ATTR_KEEP = 4,
};

enum MFIsoCol : std::uint32_t {
    MF_ISO_COL_PALETTE1 = 0,
    MF_ISO_COL_PALETTE2 = 1,
    MF_ISO_COL_RED = 2,
    MF_ISO_COL_GREEN = 3,
    MF_ISO_COL_BLUE = 4,
    MF_ISO_COL_YELLOW = 5,
    MF_ISO_COL_CYAN = 6,
    MF_ISO_COL_MAGENTA = 7,
    MF_ISO_COL_GRAY = 8,
    MF_ISO_COL_PALETTE = 9,
    MF_ISO_COL_YCBCR = 10,  // the isotherm's own YCbCr value
    MF_ISO_COL_KEEP = 11,
};

class CMIsotherm : public CMeasureFunc {
public:
    static constexpr std::uint16_t kValidCalcMask = 0x0014;  // kinds 2 (high) and 4 (low)
    // Limit arguments that keep the current limit.
    static constexpr int kKeepSignal = 0x100000;
    static constexpr float kKeepKelvin = 1048576.0f;
    // Temperature limits closer than this to the present ones are left alone.
    static constexpr double kMinKelvinChange = 0.08;

    // Change bits.
    static constexpr std::uint32_t kLowSignal = 0x1;
    static constexpr std::uint32_t kHighSignal = 0x2;
    static constexpr std::uint32_t kLowTemp = 0x4;
    static constexpr std::uint32_t kHighTemp = 0x8;
    static constexpr std::uint32_t kFinalDone = 0x10;
    static constexpr std::uint32_t kPublish = 0x20;
    static constexpr std::uint32_t kTypeChanged = 0x40;
    static constexpr std::uint32_t kAttrChanged = 0x80;
    static constexpr std::uint32_t kColorChanged = 0x100;
    static constexpr std::uint32_t kLatchedShift = 12;  // 0x1 -> 0x1000 ... 0x8 -> 0x8000

    // The class-wide allowed-type mask (bit n allows type n); 0 at start.
    static std::atomic<std::uint32_t> mulAllowedTypes;

    CMIsotherm();
    // highSignal and lowSignal -1 mean: not yet found; the first PreCalc (or an activation
    // with basic data) finds them from highKelvin and lowKelvin. A non-zero allowedTypes
    // replaces the class-wide mask. Colour 11 gives isotherms 1 to 10 the colours 0 to 9.
    // A type above 8, attribute above 3 or colour above 10 is ignored.
    CMIsotherm(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
               CMeasureData* data, unsigned int id, MFIsoType isoType, MFIsoAttr attr, MFIsoCol color,
               const YCBCR_T* ycbcr, int highSignal, int lowSignal, std::uint32_t allowedTypes, float highKelvin,
               float lowKelvin);

    // Sets the definition with signals (0x100000 keeps a limit); 9, 4 and 11 keep type,
    // attribute and colour, a null colour value keeps it. A type that is not allowed, a type
    // above 8, an attribute above 3 and a colour above 10 are ignored. For the interval types
    // the limits never cross: the other limit is pushed one step beyond. True when anything
    // is marked changed: a given attribute, colour or colour value always is, also when it
    // equals the present one.
    bool SetIsotherm(MFIsoType type, MFIsoAttr attr, MFIsoCol color, const YCBCR_T* ycbcr, int highSignal,
                     int lowSignal, bool publish);
    // The same with temperatures in kelvin (1048576.0 keeps a limit; a change of 0.08 K or
    // less is ignored; interval limits are kept 0.1 K apart).
    bool SetIsothermT(MFIsoType type, MFIsoAttr attr, MFIsoCol color, const YCBCR_T* ycbcr, float highKelvin,
                      float lowKelvin, bool publish);
    // The latched limits as raw values, the attribute, colour and colour value; null outputs
    // are skipped.
    void GetIsoData(int* highSignal, int* lowSignal, MFIsoAttr* attr, MFIsoCol* color, YCBCR_T* ycbcr) const;
    // The limits as defined in raw values; -1 for a limit not yet found.
    void GetIsoSignals(int& highSignal, int& lowSignal) const {
        highSignal = mHighSignal;
        lowSignal = mLowSignal;
    }
    MFIsoType GetType() const { return mIsoType; }
    MFIsoAttr GetAttr() const { return mIsoAttr; }
    MFIsoCol GetColor() const { return mIsoColor; }
    static std::uint32_t GetAllowedTypes() { return mulAllowedTypes.load(); }
    std::uint32_t GetChangedMode() const { return mChangedMode & ~kPublish; }

    // Activation; activating with basic data finds limits not yet found (then true).
    bool SetActive(bool active, const CBasicImageData* data) override;
    using CMeasureFunc::SetActive;
    unsigned int SetDefault(const MeasureDefaults* defaults) override;
    std::uint16_t GetValidCalcMask() const override { return kValidCalcMask; }
    unsigned int GetMinCalcRect(VREX::CVrexRect& rect) const override;
    // A null marker or one of another class copies nothing (0x64070000).
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;

    // Latches the limits anew when they changed, the latch mode of the image changed or the
    // converter was initialised again: 3; otherwise 2.
    unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                         const CMarkerBaseList* functions) override;
    unsigned int FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) override;
    // Clears the change bits that a publication hands on. Returns 0.
    unsigned int CommitResult(bool notify) override;
    unsigned int CommitInactive() override;
    // Kinds 1 and 2 (calc-mask bit 2): the high limit; kind 4 (bit 4): the low limit; with
    // their states; a forced state replaces state 1.
    MFR_RES_STATE_T GetResult(MFRidEnum kind, double& value, bool kelvin) const override;
    MFR_RES_STATE_T GetResult(MFRidEnum kind, CTemperature& value) const override;
    MFR_RES_STATE_T GetResultSignal(MFRidEnum kind, int& signal) const;
    // Recomputes the latched limits through a converter (nothing without one). Latch mode 1
    // derives them from the signals, as mode 0 does. Returns 0.
    unsigned int RecalcLatchedLimits(CMeasureConv* conv) override;

    // Names of types, attributes and colours; "unknown" outside the tables.
    static const char* GetTypeString(MFIsoType type);
    static const char* GetAttrString(MFIsoAttr attr);
    static const char* GetColorString(MFIsoCol color);
    // The type of a name when allowed (or forced); 9 otherwise.
    static MFIsoType StrToType(const char* name, bool force);
    // 4 and 11 for names outside the tables.
    static MFIsoAttr StrToAttr(const char* name);
    static MFIsoCol StrToColor(const char* name);

    unsigned int PassResources(const CMeasureFunc* other) override;
    // The definition kept for the isotherm: "type" (any named type, though the setters still
    // refuse one that is not allowed), "attr", "color" (with "colorY", "colorCb", "colorCr"
    // for "ycbcr"), "high", "low", "highT", "lowT"; a missing one keeps its value. With a
    // temperature limit above 0 K the limits are set as temperatures (SetIsothermT),
    // otherwise as signals (SetIsotherm). Then the common settings.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;
    // The twelve handles below "isotherm" and the id in the image of the current type.
    unsigned int SysimgTypeChanged() override;
    ~CMIsotherm() override;

private:
    // The isotherm's nodes below its own node (created null: the handles of an existing node).
    void CreateNodes(VREX::CServerResource* created);
    // Writes a value into a handle with its parent notification switched off for the write, all
    // as the handle's owner (whoever's thread commits).
    static void PublishQuietly(VREX::CServerResource* node, const VREX::CResourceValue& value);

    static bool TypeAllowed(std::uint32_t type);
    bool IsIntervalType() const { return mIsoType == MF_ISO_INTERVAL || mIsoType == MF_ISO_INV_INTERVAL; }
    // The parts both setters share: the type, then attribute, colour and colour value, and
    // the end (publication request, latched bits of newly changed limits cleared).
    bool ApplyType(MFIsoType type);
    bool ApplyLook(MFIsoAttr attr, MFIsoCol color, const YCBCR_T* ycbcr);
    void FinishSet(bool publish, std::uint32_t lowBit, std::uint32_t highBit);
    void FindSignals(CMeasureConv* conv);
    // CalcLatchedValues under the function's latch mode, mode 1 taken as mode 0.
    MFR_RES_STATE_T Latch(CMeasureConv* conv, int& signal, CTemperature& temperature);

    friend struct CMIsothermLayout;

    int mHighResultSignal = 0;
    CTemperature mHighResultT{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mHighState = MFR_STATE_UNDEF;
    int mLowResultSignal = 0;
    CTemperature mLowResultT{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mLowState = MFR_STATE_UNDEF;
    int mHighSignal = -1;
    int mLowSignal = -1;
    CTemperature mHighT{CTemperature::TEMP_UNIT_KELVIN, false};
    CTemperature mLowT{CTemperature::TEMP_UNIT_KELVIN, false};
    MFIsoType mIsoType = MF_ISO_BELOW;
    MFIsoAttr mIsoAttr = MF_ISO_ATTR_SOLID;
    MFIsoCol mIsoColor = MF_ISO_COL_PALETTE1;
    std::uint32_t mChangedMode = 0;
    double mInitHighT = 0.0;
    double mInitLowT = 0.0;
    YCBCR_T mYCbCr{16, 16, 16};
    std::int32_t mConvInitCount = 0;
    // "highValid", "lowValid", "high", "low", "highT", "lowT", "type", "attr", "color", "colorY",
    // "colorCb", "colorCr".
    VREX::CServerResource* mpHandles[12] = {};
    // The converter's serial at the last latching: a converter of another image with the same
    // init count latches anew too.
    std::uint64_t mConvSerial = 0;
};
