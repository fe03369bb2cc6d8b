/*
 * Keeps a high and a low limit for an image, each as a signal and as a temperature, with a type,
 * an attribute and a colour, and shows them as resource nodes. The setters store the wanted limits
 * and raise bits in mChangedMode. PreCalc then derives the missing half of each pair through the
 * converter, FinalCalc repeats that under local object parameters, and CommitResult writes the
 * nodes and takes down the bits it has dealt with. The calls depend on that order, because a
 * limit's bit is cleared only after the limit has been latched. The mask of allowed types is
 * shared by all isotherms of the process.
 */
#include "legacy/measure/CMIsotherm.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <cmath>
#include <cstring>
#include <vector>

#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"

// Bit n stands for type n, so 0x5 allows "below" and "interval". While the mask is 0 no type is
// allowed and ApplyType refuses every change; the constructor replaces the mask when it is given
// one that is not 0.
std::atomic<std::uint32_t> CMIsotherm::mulAllowedTypes{0};

namespace {

// The position of a name is the value of its enumerator: the string lookups cast an index straight
// to the enumeration and back. Reordering a table changes the meaning of names already saved.
const char* const kTypeNames[] = {"below",      "above",     "interval",    "fixScaleAbove", "dualAbove",
                                  "dualBelow",  "invInterval", "dewpoint",  "fixScaleBelow"};
const char* const kAttrNames[] = {"solid", "transparent", "unchanged", "linked"};
const char* const kColorNames[] = {"palette1", "palette2", "red",  "green",   "blue", "yellow",
                                   "cyan",     "magenta",  "gray", "palette", "ycbcr"};
// These counts bound every access to the name tables, so each must equal the length of its table.
constexpr std::uint32_t kNumTypes = 9;
constexpr std::uint32_t kNumAttrs = 4;
constexpr std::uint32_t kNumColors = 11;
constexpr double kIntervalGapKelvin = 0.1;

// Exact, case-sensitive search; a null or unknown name gives -1, which the callers turn into their
// "keep" value.
template <std::size_t N>
int IndexOf(const char* const (&names)[N], const char* name) {
    for (std::size_t i = 0; name != nullptr && i < N; ++i) {
        if (std::strcmp(names[i], name) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

double Kelvin(const CTemperature& t) {
    return t.Value(CTemperature::TEMP_UNIT_KELVIN);
}

}  // namespace

// Makes an isotherm without parent, container or nodes; AllocCopy fills such an object through
// CopyContent.
CMIsotherm::CMIsotherm() {
    InitFunc(MFUNC_ISOTHERM, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
    CMeasureFunc::SetDefault(nullptr);
    mCalcMask = kValidCalcMask;
    mPrioResult = MFR_MAX;
}

CMIsotherm::CMIsotherm(VREX::CServerResource* parent, CSystemImageContainer* container,
                       CSystemImage::SYSIMG_TYPE_T type, CMeasureData* data, unsigned int id, MFIsoType isoType,
                       MFIsoAttr attr, MFIsoCol color, const YCBCR_T* ycbcr, int highSignal, int lowSignal,
                       std::uint32_t allowedTypes, float highKelvin, float lowKelvin) {
    // InitFunc receives the address of parent and can replace it, so whether nodes are wanted has
    // to be noted before the call.
    const bool wantNodes = parent != nullptr;
    InitFunc(MFUNC_ISOTHERM, &parent, container, type, data, id);
    CMeasureFunc::SetDefault(nullptr);
    mCalcMask = kValidCalcMask;
    mPrioResult = MFR_MAX;
    // Both signals start as changed, so the first PreCalc latches them instead of returning early.
    mChangedMode = kLowSignal | kHighSignal;
    // This replaces the mask for all isotherms, not just for this one; 0 leaves the present mask
    // alone.
    if (allowedTypes != 0) {
        mulAllowedTypes.store(allowedTypes);
    }
    // Only the range is checked here; the mask of allowed types is applied by the later setters.
    if (isoType < kNumTypes) {
        mIsoType = isoType;
    }
    if (attr < kNumAttrs) {
        mIsoAttr = attr;
    }
    // If both signals are -1 they count as not yet known, and SetActive or PreCalc derives them
    // from the two initial temperatures stored below.
    mHighSignal = mHighResultSignal = highSignal;
    mLowSignal = mLowResultSignal = lowSignal;
    mInitHighT = highKelvin;
    mInitLowT = lowKelvin;
    if (ycbcr != nullptr) {
        mYCbCr = *ycbcr;
    }
    // Without a given colour the id picks one: id 1 gives "palette1", id 3 "red" and id 10
    // "palette". The last entry, "ycbcr", is not reachable this way.
    if (color == MF_ISO_COL_KEEP && id >= 1 && id < 11) {
        mIsoColor = static_cast<MFIsoCol>(id - 1);
    } else if (color < kNumColors) {
        mIsoColor = color;
    }
    // After InitFunc parent is the node to fill; if it is null here, CreateNodes opens the handles
    // of a node that exists already.
    if (wantNodes) {
        CreateNodes(parent);
    }
}

namespace {

// The order must match IsoHandle for the first nine names; the three colour components follow at 9
// to 11 and are addressed as 9 plus the component. Handles are opened and reopened by position in
// this table.
const char* const kIsoHandles[12] = {"highValid", "lowValid", "high",  "low",    "highT",   "lowT",
                                     "type",      "attr",     "color", "colorY", "colorCb", "colorCr"};
enum IsoHandle { kHighValid, kLowValid, kHigh, kLow, kHighT, kLowT, kType, kAttr, kColor };

}  // namespace

CMIsotherm::~CMIsotherm() {
    for (VREX::CServerResource*& handle : mpHandles) {
        VREX::CloseServerResource(&handle);
    }
}

// The base part is passed on for any function; the twelve handles only when the other one is an
// isotherm too. A null or foreign pointer fails the cast and skips them.
unsigned int CMIsotherm::PassResources(const CMeasureFunc* other) {
    CMeasureFunc::PassResources(other);
    if (const auto* iso = dynamic_cast<const CMIsotherm*>(other); iso != nullptr) {
        for (int i = 0; i < 12; ++i) {
            PassHandle(mpHandles[i], iso->mpHandles[i]);
        }
    }
    return ERR_OK;
}

void CMIsotherm::CreateNodes(VREX::CServerResource* created) {
    // Nothing is created in this case: the nodes are there already and only the handles to them
    // are opened, by name, below the function's own resource.
    if (created == nullptr) {
        for (int i = 0; i < 12; ++i) {
            mpHandles[i] = OpenHandle(GetResource(), kIsoHandles[i]);
        }
        return;
    }
    using V = VREX::CResourceValue;
    const unsigned int id = Id();
    constexpr unsigned int kDef = 0x445333;
    // Enumerations: the names in table order, up to the first type that is not allowed. The
    // tables are made once and never written again, as functions are made on several threads
    // at once (the sets of several clients) while the nodes made before read them.
    using TypeNames = std::array<const char*, kNumTypes + 1>;
    // Row n holds the first n type names followed by null pointers, which end the enumeration.
    // There is a row for each count from 0 to 9, so a node can keep pointing at its row after the
    // mask changes.
    static std::array<TypeNames, kNumTypes + 1> typeTables = [] {
        std::array<TypeNames, kNumTypes + 1> tables{};
        for (std::size_t count = 0; count <= kNumTypes; ++count) {
            for (std::size_t i = 0; i < count; ++i) {
                tables[count][i] = GetTypeString(static_cast<MFIsoType>(i));
            }
        }
        return tables;
    }();
    static std::array<const char*, kNumAttrs + 1> attrTable = [] {
        std::array<const char*, kNumAttrs + 1> names{};
        for (std::size_t i = 0; i < kNumAttrs; ++i) {
            names[i] = GetAttrString(static_cast<MFIsoAttr>(i));
        }
        return names;
    }();
    static std::array<const char*, kNumColors + 1> colorTable = [] {
        std::array<const char*, kNumColors + 1> names{};
        for (std::size_t i = 0; i < kNumColors; ++i) {
            names[i] = GetColorString(static_cast<MFIsoCol>(i));
        }
        return names;
    }();
    std::size_t types = 0;
    // Counting stops at the first gap: mask 0x7 offers "below", "above" and "interval", but 0x5
    // offers only "below", although "interval" is allowed as well and the setters accept it.
    while (types < kNumTypes && TypeAllowed(static_cast<std::uint32_t>(types))) {
        ++types;
    }
    const char** typeNames = typeTables[types].data();
    const char** attrNames = attrTable.data();
    const char** colorNames = colorTable.data();
    // The validity nodes are result nodes (group "measure"); the definition nodes stay outside
    // it, so that a refresh of the image tells their subscribers like those of any definition.
    auto handle = [&](int index, VREX::CServerResource* node) { mpHandles[index] = AddHandleNode(created, node); };
    // A node that the parent refuses is deleted here and its handle is left unset, which the
    // publishing code checks for. An accepted node is opened, and the destructor closes that
    // handle again.
    auto definition = [&](int index, VREX::CServerResource* node) {
        if (created->AddChild(node, nullptr) != ERR_OK) {
            delete node;
            return;
        }
        node->Open();
        mpHandles[index] = node;
    };
    AddNode(created, new CResMFuncActive("active", MFUNC_ISOTHERM, id, mpContainer, mSysimgType, mpOwner, V(false), kDef));
    definition(kType, new CResMIsothermType("type", id, mpContainer, mSysimgType, mpOwner,
                                            V(typeNames[0], typeNames, V::VALUE_HINT_NONE, true), kDef));
    definition(kAttr, new CResMIsothermTrans("attr", id, mpContainer, mSysimgType, mpOwner,
                                             V(attrNames[0], attrNames, V::VALUE_HINT_NONE, true), kDef));
    definition(kColor, new CResMIsothermColor("color", id, mpContainer, mSysimgType, mpOwner,
                                              V(colorNames[0], colorNames, V::VALUE_HINT_NONE, true), kDef));
    const char* const components[] = {"colorY", "colorCb", "colorCr"};
    for (int c = 0; c < 3; ++c) {
        // Component c goes to slot 9 + c, the place of its name in kIsoHandles.
        definition(9 + c, new CResMIsothermDirectCol(components[c], id, mpContainer, mSysimgType, mpOwner,
                                                     c, V(16, 16, c == 0 ? 235 : 240), kDef));
    }
    AddNode(created, new CResMFuncCalcMask("calcMask", MFUNC_ISOTHERM, id, mpContainer, mSysimgType, mpOwner,
                                           V(static_cast<int>(kValidCalcMask), V::VALUE_HINT_HEX), kDef));
    AddNode(created, new CResMFuncLabel("label", MFUNC_ISOTHERM, id, mpContainer, mSysimgType, mpOwner,
                                        V(L"", kLabelLength), kDef));
    definition(kHigh, new CResMIsothermLevel("high", id, mpContainer, mSysimgType, mpOwner, true, V(0), kDef));
    definition(kLow, new CResMIsothermLevel("low", id, mpContainer, mSysimgType, mpOwner, false, V(0), kDef));
    definition(kHighT, new CResMIsothermLevelT("highT", id, mpContainer, mSysimgType, mpOwner, true, V(0.0),
                                               kDef));
    definition(kLowT, new CResMIsothermLevelT("lowT", id, mpContainer, mSysimgType, mpOwner, false, V(0.0),
                                              kDef));
    AddNode(created, new CResMIsothermChanged("changed", id, mpContainer, mSysimgType, mpOwner, V("NO_CHANGE"),
                                              0x404111));
    // Both validity nodes start as "U" and change when CommitResult publishes the state of their
    // limit.
    handle(kHighValid, new CResMFuncUnicodeFilter("highValid", MFUNC_ISOTHERM, id, mpContainer, mSysimgType, mpOwner,
                                                  V(L"U"), GetDefaultResultResAttr() | 0x400000));
    handle(kLowValid, new CResMFuncUnicodeFilter("lowValid", MFUNC_ISOTHERM, id, mpContainer, mSysimgType, mpOwner,
                                                 V(L"U"), GetDefaultResultResAttr() | 0x400000));
    // An embedded isotherm gets no command nodes of its own.
    if (!IsEmbedded()) {
        AddCommandNodes(created, true);
    }
}

unsigned int CMIsotherm::SysimgTypeChanged() {
    return ReopenHandles(mpHandles, kIsoHandles, 12);
}

// Applies the settings saved for this isotherm and then the common ones of the base class. Without
// saved data only the common ones are applied.
unsigned int CMIsotherm::SyncContent(const VREX::CResourcePath& prefix) {
    VREX::CResource* saved = measure_detail::OpenSaved(GetResource(), prefix);
    if (saved == nullptr) {
        return CMeasureFunc::SyncContent(prefix);
    }
    std::vector<char> name;
    // Type, attribute and colour start at their "keep" values, so an entry that is absent or has
    // an unknown name leaves the present setting alone.
    MFIsoType type = MF_ISO_KEEP;
    MFIsoAttr attr = MF_ISO_ATTR_KEEP;
    MFIsoCol color = MF_ISO_COL_KEEP;
    // Starting from the present colour values means that a component which is missing or outside 0
    // to 255 keeps its value.
    YCBCR_T ycbcr = mYCbCr;
    const YCBCR_T* own = nullptr;
    if (measure_detail::ReadSavedAscii(saved, "type", name)) {
        // With force set a name is recognised even when its type is not allowed; ApplyType still
        // checks the mask afterwards and then leaves the type as it is.
        type = StrToType(name.data(), true);
    }
    if (measure_detail::ReadSavedAscii(saved, "attr", name)) {
        attr = StrToAttr(name.data());
    }
    if (measure_detail::ReadSavedAscii(saved, "color", name)) {
        color = StrToColor(name.data());
        // The saved components are read only for the colour "ycbcr"; for any other colour own
        // stays null and the stored values are not touched.
        if (color == MF_ISO_COL_YCBCR) {
            std::uint8_t* components[3] = {&ycbcr.Y, &ycbcr.Cb, &ycbcr.Cr};
            const char* const names[3] = {"colorY", "colorCb", "colorCr"};
            for (int c = 0; c < 3; ++c) {
                int value = 0;
                if (measure_detail::ReadSavedInt(saved, names[c], value) && value >= 0 && value <= 255) {
                    *components[c] = static_cast<std::uint8_t>(value);
                }
            }
            own = &ycbcr;
        }
    }
    int high = kKeepSignal;
    int low = kKeepSignal;
    measure_detail::ReadSavedInt(saved, "high", high);
    measure_detail::ReadSavedInt(saved, "low", low);
    // A temperature limit counts when it is above 0 K; one that is absent keeps the present
    // limit rather than becoming 0 K.
    const auto limit = [saved](const char* key) {
        // FitsFloat is checked before the conversion, because a double beyond the range of float
        // cannot be converted with a defined result.
        double kelvin = 0.0;
        return measure_detail::ReadSavedDouble(saved, key, kelvin) && measure_detail::FitsFloat(kelvin) &&
                       kelvin > 0.0
                   ? static_cast<float>(kelvin)
                   : kKeepKelvin;
    };
    const float highT = limit("highT");
    const float lowT = limit("lowT");
    // Temperatures take precedence: as soon as one usable temperature limit is saved, both saved
    // signals are ignored. With "highT" 310 and "low" 500 the high limit becomes 310 K and the low
    // limit stays. Publish is false in both calls, so they do not ask for the definition nodes to
    // be written back.
    if (highT != kKeepKelvin || lowT != kKeepKelvin) {
        SetIsothermT(type, attr, color, own, highT, lowT, false);
    } else {
        SetIsotherm(type, attr, color, own, high, low, false);
    }
    saved->Close();
    return CMeasureFunc::SyncContent(prefix);
}

// Writes a value without telling the parent node: the notify attribute is cleared, the value set,
// and the attribute restored. A null node is skipped, so isotherms without a tree can commit as
// well.
void CMIsotherm::PublishQuietly(VREX::CServerResource* node, const VREX::CResourceValue& value) {
    if (node == nullptr) {
        return;
    }
    // Every step as the node's owner, whoever's thread commits: another user may not change the
    // attribute, so the switch-off would be refused and the write would notify the parent.
    const VREX::CResource::USER_IDENT_T owner{node->OwnerUID(), 0};
    // The attribute is remembered so that it is restored only where it was set before; a node
    // without it must not gain it here.
    const bool parent = (node->GetAttr() & VREX::CResource::RES_ATTR_NOTIFY_PARENT) != 0;
    if (parent) {
        node->SetAttr(VREX::CResource::RES_ATTR_NOTIFY_PARENT, VREX::CResource::RES_NOT_RECURSIVE,
                      VREX::CResource::RES_OP_CLEAR, &owner);
    }
    node->Set(value, VREX::CResource::RES_WAIT_NONE, 0, &owner);
    if (parent) {
        node->SetAttr(VREX::CResource::RES_ATTR_NOTIFY_PARENT, VREX::CResource::RES_NOT_RECURSIVE,
                      VREX::CResource::RES_OP_SET, &owner);
    }
}

// --- Names --------------------------------------------------------------------------------

const char* CMIsotherm::GetTypeString(MFIsoType type) {
    // A value beyond the table gives "unknown" instead of reading past its end.
    return type < kNumTypes ? kTypeNames[type] : "unknown";
}

const char* CMIsotherm::GetAttrString(MFIsoAttr attr) {
    return attr < kNumAttrs ? kAttrNames[attr] : "unknown";
}

const char* CMIsotherm::GetColorString(MFIsoCol color) {
    return color < kNumColors ? kColorNames[color] : "unknown";
}

bool CMIsotherm::TypeAllowed(std::uint32_t type) {
    // The range test has to come first, since shifting by the width of the integer or more is
    // undefined.
    return type < kNumTypes && (mulAllowedTypes.load() & (1u << type)) != 0;
}

// Without force a known name whose type is not allowed is treated like an unknown one.
MFIsoType CMIsotherm::StrToType(const char* name, bool force) {
    const int type = IndexOf(kTypeNames, name);
    if (type < 0 || (!force && !TypeAllowed(static_cast<std::uint32_t>(type)))) {
        return MF_ISO_KEEP;
    }
    return static_cast<MFIsoType>(type);
}

MFIsoAttr CMIsotherm::StrToAttr(const char* name) {
    const int attr = IndexOf(kAttrNames, name);
    return attr < 0 ? MF_ISO_ATTR_KEEP : static_cast<MFIsoAttr>(attr);
}

MFIsoCol CMIsotherm::StrToColor(const char* name) {
    const int color = IndexOf(kColorNames, name);
    return color < 0 ? MF_ISO_COL_KEEP : static_cast<MFIsoCol>(color);
}

// --- Definition ---------------------------------------------------------------------------

bool CMIsotherm::ApplyType(MFIsoType type) {
    // A refused type raises no bit, so the caller sees no change and nothing is published for it.
    if (type == MF_ISO_KEEP || type == mIsoType || !TypeAllowed(type)) {
        return false;
    }
    mIsoType = type;
    mChangedMode |= kTypeChanged;
    return true;
}

// An attribute, colour or colour value that is given is marked changed even when it equals the
// present one, so that the next publication writes it; the result is true whenever one is marked.
bool CMIsotherm::ApplyLook(MFIsoAttr attr, MFIsoCol color, const YCBCR_T* ycbcr) {
    bool changed = false;
    // Any value outside the table, the "keep" value included, leaves the attribute as it is.
    if (attr < kNumAttrs) {
        mIsoAttr = attr;
        mChangedMode |= kAttrChanged;
        changed = true;
    }
    if (color < kNumColors) {
        mIsoColor = color;
        mChangedMode |= kColorChanged;
        changed = true;
    }
    // New components mark the colour as changed but do not switch mIsoColor to "ycbcr"; the caller
    // has to pass that colour too.
    if (ycbcr != nullptr) {
        mYCbCr = *ycbcr;
        mChangedMode |= kColorChanged;
        changed = true;
    }
    return changed;
}

// Runs last in both setters, when the bits of the changed limits are up. The publish request is
// only ever added here; CommitResult takes it down.
void CMIsotherm::FinishSet(bool publish, std::uint32_t lowBit, std::uint32_t highBit) {
    if (publish) {
        mChangedMode |= kPublish;
    }
    // A new change of a limit waits to be latched again.
    for (const std::uint32_t bit : {lowBit, highBit}) {
        // Clearing the latched partner keeps the limit's own bit alive in CommitResult until
        // RecalcLatchedLimits has worked on the new value.
        if ((mChangedMode & bit) != 0) {
            mChangedMode &= ~(bit << kLatchedShift);
        }
    }
}

bool CMIsotherm::SetIsotherm(MFIsoType type, MFIsoAttr attr, MFIsoCol color, const YCBCR_T* ycbcr, int highSignal,
                             int lowSignal, bool publish) {
    // The type goes first so that the interval checks below run with the new type in place.
    bool changed = ApplyType(type);
    if (highSignal != kKeepSignal && highSignal != mHighSignal) {
        mHighSignal = highSignal;
        // An interval must not cross: with low at 200, setting high to 100 moves low to 99. Equal
        // limits are left alone. The moved limit gets its bit as well, so it is latched and
        // committed too.
        if (IsIntervalType() && mLowSignal > mHighSignal) {
            mLowSignal = mHighSignal - 1;
            mChangedMode |= kLowSignal;
        }
        mChangedMode |= kHighSignal;
        changed = true;
    }
    // This compares with a low limit that the step above may just have moved. If an interval is
    // given crossed limits, low therefore wins: high 100 with low 200 ends as high 201 and low
    // 200.
    if (lowSignal != kKeepSignal && lowSignal != mLowSignal) {
        mLowSignal = lowSignal;
        if (IsIntervalType() && mHighSignal < mLowSignal) {
            mHighSignal = mLowSignal + 1;
            mChangedMode |= kHighSignal;
        }
        mChangedMode |= kLowSignal;
        changed = true;
    }
    // ApplyLook stands on the left of the "or" because it must run even when something has changed
    // already.
    changed = ApplyLook(attr, color, ycbcr) || changed;
    FinishSet(publish, kLowSignal, kHighSignal);
    return changed;
}

bool CMIsotherm::SetIsothermT(MFIsoType type, MFIsoAttr attr, MFIsoCol color, const YCBCR_T* ycbcr,
                              float highKelvin, float lowKelvin, bool publish) {
    bool changed = ApplyType(type);
    // NaN never differs by more than the threshold, so it is ignored as well.
    if (highKelvin != kKeepKelvin && std::fabs(highKelvin - Kelvin(mHighT)) > kMinKelvinChange) {
        mHighT = static_cast<double>(highKelvin);
        // As with signals, the other limit gives way: low at 300 K and a new high of 295 K move
        // low to 294.9 K.
        if (IsIntervalType() && Kelvin(mHighT) < Kelvin(mLowT)) {
            mLowT = Kelvin(mHighT) - kIntervalGapKelvin;
            mChangedMode |= kLowTemp;
        }
        mChangedMode |= kHighTemp;
        changed = true;
    }
    // Handled after the high limit, so for crossed interval limits the low one wins here too and
    // pushes high to 0.1 K above it.
    if (lowKelvin != kKeepKelvin && std::fabs(lowKelvin - Kelvin(mLowT)) > kMinKelvinChange) {
        mLowT = static_cast<double>(lowKelvin);
        if (IsIntervalType() && Kelvin(mLowT) > Kelvin(mHighT)) {
            mHighT = Kelvin(mLowT) + kIntervalGapKelvin;
            mChangedMode |= kHighTemp;
        }
        mChangedMode |= kLowTemp;
        changed = true;
    }
    changed = ApplyLook(attr, color, ycbcr) || changed;
    FinishSet(publish, kLowTemp, kHighTemp);
    // An embedded isotherm takes its temperatures over as valid results at once, without waiting
    // for PreCalc. The result signals are not updated here.
    if (IsEmbedded()) {
        if ((mChangedMode & kHighTemp) != 0) {
            mHighResultT = mHighT;
            mHighState = MFR_STATE_VALID;
        }
        if ((mChangedMode & kLowTemp) != 0) {
            mLowResultT = mLowT;
            mLowState = MFR_STATE_VALID;
        }
    }
    return changed;
}

void CMIsotherm::GetIsoData(int* highSignal, int* lowSignal, MFIsoAttr* attr, MFIsoCol* color,
                            YCBCR_T* ycbcr) const {
    // The signals handed out are the latched results, not limits still waiting to be calculated.
    // Each output may be null when it is not wanted.
    if (highSignal != nullptr) {
        *highSignal = mHighResultSignal;
    }
    if (lowSignal != nullptr) {
        *lowSignal = mLowResultSignal;
    }
    if (attr != nullptr) {
        *attr = mIsoAttr;
    }
    if (color != nullptr) {
        *color = mIsoColor;
    }
    if (ycbcr != nullptr) {
        *ycbcr = mYCbCr;
    }
}

// Both callers check the converter for null beforehand; here it is used unchecked.
void CMIsotherm::FindSignals(CMeasureConv* conv) {
    mHighSignal = conv->TempToImg(mInitHighT);
    mLowSignal = conv->TempToImg(mInitLowT);
}

bool CMIsotherm::SetActive(bool active, const CBasicImageData* data) {
    const bool changed = CMeasureFunc::SetActive(active);
    // Only when both signals are -1 are they still to be found; a single -1 is taken as an
    // ordinary limit. Finding them counts as a change even if the active state was the same
    // before.
    if (active && data != nullptr && mHighSignal == -1 && mLowSignal == -1) {
        // The converter belongs to the basic data; asking for it only brings it up to date.
        CMeasureConv* conv = const_cast<CBasicImageData*>(data)->GetMeasureConv();
        if (conv != nullptr) {
            FindSignals(conv);
            return true;
        }
    }
    return changed;
}

// Resets the base settings and forgets which converter state was used last. Limits, type and
// colour are kept, and the calculation mask is the isotherm's own whatever the defaults contain.
unsigned int CMIsotherm::SetDefault(const MeasureDefaults* defaults) {
    CMeasureFunc::SetDefault(defaults);
    mCalcMask = kValidCalcMask;
    mConvInitCount = 0;
    mConvSerial = 0;
    mPrioResult = MFR_MAX;
    return ERR_OK;
}

unsigned int CMIsotherm::GetMinCalcRect(VREX::CVrexRect& rect) const {
    // The isotherm asks for no pixels, since its limits come from the converter alone.
    rect.SetEmpty();
    return ERR_OK;
}

unsigned int CMIsotherm::CopyContent(const CMarkerBase* other) {
    const auto* iso = dynamic_cast<const CMIsotherm*>(other);
    // A null pointer or a marker of another class ends here, before anything in this object has
    // changed.
    if (iso == nullptr) {
        return ERR_BAD_DATA;
    }
    if (iso == this) {
        return ERR_OK;
    }
    PassResources(iso);
    CopyBaseContent(*iso);
    std::copy(std::begin(iso->mpHandles), std::end(iso->mpHandles), std::begin(mpHandles));
    mHighResultSignal = iso->mHighResultSignal;
    measure_detail::AssignWhole(mHighResultT, iso->mHighResultT);
    mHighState = iso->mHighState;
    mLowResultSignal = iso->mLowResultSignal;
    measure_detail::AssignWhole(mLowResultT, iso->mLowResultT);
    mLowState = iso->mLowState;
    mHighSignal = iso->mHighSignal;
    mLowSignal = iso->mLowSignal;
    measure_detail::AssignWhole(mHighT, iso->mHighT);
    measure_detail::AssignWhole(mLowT, iso->mLowT);
    mIsoType = iso->mIsoType;
    mIsoAttr = iso->mIsoAttr;
    mIsoColor = iso->mIsoColor;
    // Pending bits are copied along with the limits, so the copy still has to latch and commit
    // whatever the source had open.
    mChangedMode = iso->mChangedMode;
    mInitHighT = iso->mInitHighT;
    mInitLowT = iso->mInitLowT;
    mYCbCr = iso->mYCbCr;
    // With the converter's counters copied too, PreCalc on the copy judges in the same way as on
    // the source whether the limits are out of date.
    mConvInitCount = iso->mConvInitCount;
    mConvSerial = iso->mConvSerial;
    return ERR_OK;
}

// The caller owns the new object. The result of CopyContent needs no check, because the source is
// an isotherm and not the copy itself.
CMarkerBase* CMIsotherm::AllocCopy() const {
    auto* copy = new CMIsotherm();
    copy->CopyContent(this);
    return copy;
}

// --- Latching -----------------------------------------------------------------------------

MFR_RES_STATE_T CMIsotherm::Latch(CMeasureConv* conv, int& signal, CTemperature& temperature) {
    // The isotherm keeps no power: under a power latch its limits follow the signals.
    const std::uint16_t mode = mLatchMode;
    // CalcLatchedValues gets no mode as an argument, so the member is changed around the call and
    // put back afterwards; callers find mLatchMode as they left it.
    if (mode == 1) {
        mLatchMode = 0;
    }
    double power = 0.0;
    // Signal and temperature are passed by reference and brought into line with each other: the
    // signal leads under mode 0, the temperature under mode 2. The power is discarded.
    const MFR_RES_STATE_T state = CalcLatchedValues(conv, signal, power, temperature, false);
    mLatchMode = mode;
    return state;
}

unsigned int CMIsotherm::RecalcLatchedLimits(CMeasureConv* conv) {
    if (conv == nullptr) {
        return ERR_OK;
    }
    const std::uint32_t signalBits = kLowSignal | kHighSignal;
    const std::uint32_t tempBits = kLowTemp | kHighTemp;
    // Signals set by a user lead, so the mode becomes 0 and the temperatures are derived from
    // them.
    if ((mChangedMode & signalBits) != 0) {
        mLatchMode = 0;
        mHighResultSignal = mHighSignal;
        mLowResultSignal = mLowSignal;
    }
    // Tested after the signals, so if both kinds are pending the temperatures decide the mode.
    if ((mChangedMode & tempBits) != 0) {
        mLatchMode = 2;
        mHighResultT = mHighT;
        mLowResultT = mLowT;
    }
    // No limit was set, but the converter or the latch mode is different: the last results are
    // converted again under the mode still in mLatchMode.
    if (mChangedMode == 0) {
        mHighSignal = mHighResultSignal;
        mLowSignal = mLowResultSignal;
        mHighT = mHighResultT;
        mLowT = mLowResultT;
        Latch(conv, mHighSignal, mHighT);
        Latch(conv, mLowSignal, mLowT);
        // From here on mChangedMode is not 0, so CommitResult does not return early and the
        // recalculated limits can reach the nodes.
        mChangedMode |= 0xF00F;
    }
    mHighState = Latch(conv, mHighResultSignal, mHighResultT);
    mLowState = Latch(conv, mLowResultSignal, mLowResultT);
    // The wanted limits take over the latched pair, so later setter calls compare with what is
    // really in use.
    mHighSignal = mHighResultSignal;
    mLowSignal = mLowResultSignal;
    mHighT = mHighResultT;
    mLowT = mLowResultT;
    // Each pending limit bit gets a partner kLatchedShift places higher. CommitResult clears a
    // limit bit only together with this partner.
    mChangedMode |= (mChangedMode & (signalBits | tempBits)) << kLatchedShift;
    return ERR_OK;
}

unsigned int CMIsotherm::PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short*,
                                 const CMarkerBaseList*) {
    // Gives 2 when there is no converter or nothing to update, and 3 after the limits have been
    // latched.
    if (conv == nullptr) {
        return 2;
    }
    const std::uint16_t imageLatchMode =
        data != nullptr ? data->GetAdjustParameters()->typeOfLatchMode : mLatchMode;
    if (mHighSignal == -1 && mLowSignal == -1) {
        FindSignals(conv);
        // The bits make RecalcLatchedLimits take the signals just found as the leading values.
        mChangedMode |= kLowSignal | kHighSignal;
    } else if ((mChangedMode & (kLowSignal | kHighSignal | kLowTemp | kHighTemp)) == 0 &&
               mLatchMode == imageLatchMode && mConvInitCount == conv->GetInitCount() &&
               mConvSerial == conv->GetSerial()) {
        return 2;
    }
    RecalcLatchedLimits(conv);
    // Must follow the recalculation, which converts unchanged limits under the old mode and may
    // set mLatchMode to 0 or 2 itself.
    mLatchMode = imageLatchMode;
    mConvInitCount = conv->GetInitCount();
    mConvSerial = conv->GetSerial();
    return 3;
}

unsigned int CMIsotherm::FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) {
    if (mIsoType != MF_ISO_DEWPOINT) {
        // The local parameters exist only inside this block, so the limits are latched again here
        // and the base class runs after the object is gone.
        LocalObjectParameters local(*this, conv);
        if (local.Applied()) {
            mHighState = Latch(conv, mHighResultSignal, mHighResultT);
            mLowState = Latch(conv, mLowResultSignal, mLowResultT);
        }
    }
    // This bit alone makes mChangedMode differ from 0, so the next CommitResult goes to work even
    // when no limit has changed.
    mChangedMode |= kFinalDone;
    return CMeasureFunc::FinalCalc(conv, functions);
}

unsigned int CMIsotherm::CommitResult(bool) {
    if (mChangedMode == 0) {
        return ERR_OK;
    }
    // The bits move on as a publication moves them; the nodes are written when there are any.
    using V = VREX::CResourceValue;
    const bool publish = (mChangedMode & kPublish) != 0;
    // A limit given as a temperature has its derived signal written to "high"; the signal block
    // further down does the reverse and writes "highT".
    if ((mChangedMode & kHighTemp) != 0) {
        PublishQuietly(mpHandles[kHigh], V(mHighResultSignal));
        Publish(mpHandles[kHighValid], StatusValue(mHighState), true);
        // With a publication the signal bit is raised as well, so that "highT" is also written in
        // this same call. The temperature blocks must therefore stand before the signal blocks.
        if (publish) {
            mChangedMode |= kHighSignal;
        }
        // A limit set after the last latch has no partner bit; its own bit stays up and the limit
        // is committed again after the next calculation.
        if ((mChangedMode & (kHighTemp << kLatchedShift)) != 0) {
            mChangedMode &= ~(kHighTemp | (kHighTemp << kLatchedShift));
        }
    }
    if ((mChangedMode & kLowTemp) != 0) {
        PublishQuietly(mpHandles[kLow], V(mLowResultSignal));
        Publish(mpHandles[kLowValid], StatusValue(mLowState), true);
        if (publish) {
            mChangedMode |= kLowSignal;
        }
        if ((mChangedMode & (kLowTemp << kLatchedShift)) != 0) {
            mChangedMode &= ~(kLowTemp | (kLowTemp << kLatchedShift));
        }
    }
    if ((mChangedMode & kHighSignal) != 0) {
        PublishQuietly(mpHandles[kHighT], V(mHighResultT.Value(CTemperature::TEMP_UNIT_KELVIN)));
        Publish(mpHandles[kHighValid], StatusValue(mHighState), true);
        if ((mChangedMode & (kHighSignal << kLatchedShift)) != 0) {
            mChangedMode &= ~(kHighSignal | (kHighSignal << kLatchedShift));
        }
    }
    if ((mChangedMode & kLowSignal) != 0) {
        PublishQuietly(mpHandles[kLowT], V(mLowResultT.Value(CTemperature::TEMP_UNIT_KELVIN)));
        Publish(mpHandles[kLowValid], StatusValue(mLowState), true);
        if ((mChangedMode & (kLowSignal << kLatchedShift)) != 0) {
            mChangedMode &= ~(kLowSignal | (kLowSignal << kLatchedShift));
        }
    }
    // Type, attribute and colour reach their nodes only on request; otherwise their bits are
    // dropped below without a write.
    if (publish) {
        if ((mChangedMode & kTypeChanged) != 0 && mpHandles[kType] != nullptr) {
            Publish(mpHandles[kType], V(GetTypeString(mIsoType)), true);
        }
        if ((mChangedMode & kAttrChanged) != 0 && mpHandles[kAttr] != nullptr) {
            Publish(mpHandles[kAttr], V(GetAttrString(mIsoAttr)), true);
        }
        if ((mChangedMode & kColorChanged) != 0 && mpHandles[kColor] != nullptr) {
            Publish(mpHandles[kColor], V(GetColorString(mIsoColor)), true);
        }
    }
    // The limit bits are left out on purpose of this mask: those not yet latched have to survive
    // until a later commit.
    mChangedMode &= ~(kFinalDone | kPublish | kTypeChanged | kAttrChanged | kColorChanged);
    return ERR_OK;
}

unsigned int CMIsotherm::CommitInactive() {
    // Nothing is written, so the nodes of an inactive isotherm keep their last contents.
    return ERR_OK;
}

// --- Results ------------------------------------------------------------------------------

MFR_RES_STATE_T CMIsotherm::GetResult(MFRidEnum kind, double& value, bool kelvin) const {
    MFR_RES_STATE_T state = MFR_STATE_UNDEF;
    // The high limit answers for both MFR_VALUE and MFR_MAX, the low one for MFR_MIN. A kind that
    // is not in the calculation mask gives the undefined state and leaves value untouched.
    if ((kind == MFR_VALUE || kind == MFR_MAX) && (mCalcMask & (1u << MFR_MAX)) != 0) {
        value = kelvin ? Kelvin(mHighResultT) : mHighResultSignal;
        state = mHighState;
    } else if (kind == MFR_MIN && (mCalcMask & (1u << MFR_MIN)) != 0) {
        value = kelvin ? Kelvin(mLowResultT) : mLowResultSignal;
        state = mLowState;
    }
    // The override replaces only a valid state, so it cannot hide that a limit is undefined or
    // failed.
    return state == MFR_STATE_VALID && mResultOverride != MFR_STATE_UNDEF ? mResultOverride : state;
}

MFR_RES_STATE_T CMIsotherm::GetResult(MFRidEnum kind, CTemperature& value) const {
    MFR_RES_STATE_T state = MFR_STATE_UNDEF;
    // Same choice of limit as above, but the whole temperature object is handed out instead of a
    // number in kelvin.
    if ((kind == MFR_VALUE || kind == MFR_MAX) && (mCalcMask & (1u << MFR_MAX)) != 0) {
        value = mHighResultT;
        state = mHighState;
    } else if (kind == MFR_MIN && (mCalcMask & (1u << MFR_MIN)) != 0) {
        value = mLowResultT;
        state = mLowState;
    }
    return state == MFR_STATE_VALID && mResultOverride != MFR_STATE_UNDEF ? mResultOverride : state;
}

MFR_RES_STATE_T CMIsotherm::GetResultSignal(MFRidEnum kind, int& signal) const {
    MFR_RES_STATE_T state = MFR_STATE_UNDEF;
    // Gives the latched signal of the chosen limit; signal is not written when the kind has no
    // result.
    if ((kind == MFR_VALUE || kind == MFR_MAX) && (mCalcMask & (1u << MFR_MAX)) != 0) {
        signal = mHighResultSignal;
        state = mHighState;
    } else if (kind == MFR_MIN && (mCalcMask & (1u << MFR_MIN)) != 0) {
        signal = mLowResultSignal;
        state = mLowState;
    }
    return state == MFR_STATE_VALID && mResultOverride != MFR_STATE_UNDEF ? mResultOverride : state;
}
