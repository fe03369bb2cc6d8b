/*
 * Holds the measurement functions of an image part in one owned list and does their set-up,
 * look-up, snapshots and bulk changes. Init and TakeBack both run Load, which resets the state,
 * reads the configured counts, fills a new pool aside and swaps it in before the part's nodes are
 * made. Counts, default mask and isotherm types are static and shared by all instances, so they
 * must be set before a pool is built. Push mirrors the functions into a second list that Pop moves
 * back. The grid mask is kept as bits and expanded to one byte for each image pixel.
 */
#include "legacy/measure/CMeasureData.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMPolyLine.h"
#include "legacy/measure/CMRef.h"
#include "legacy/measure/CMScript.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/supervisor/CSystemCapability.h"
#include "legacy/supervisor/CSystemConfig.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/PartLimits.h"

namespace {

const char* const kConfigRoot = "image.sysimg.measureFuncs";

// The types of the configuration nodes, in their order.
struct ConfigType {
    const char* name;
    MFUNC_TYPE_T type;
};
const ConfigType kConfigTypes[] = {
    {"spot", MFUNC_SPOT},         {"mbox", MFUNC_BOX},       {"mcircle", MFUNC_CIRCLE},
    {"mline", MFUNC_LINE},        {"mpolyline", MFUNC_POLYLINE}, {"isotherm", MFUNC_ISOTHERM},
    {"reftemp", MFUNC_REFTEMP},   {"diff", MFUNC_DIFF},      {"script", MFUNC_SCRIPT},
};

// Path("mbox", "maxCount") gives "image.sysimg.measureFuncs.mbox.maxCount"; without a key the path
// ends at the type.
VREX::CResourcePath Path(const char* type, const char* key = nullptr) {
    std::string text = std::string(kConfigRoot) + "." + type;
    if (key != nullptr) {
        text += std::string(".") + key;
    }
    return VREX::CResourcePath(text.c_str());
}

// Any status but ERR_OK counts as "not there", so callers fall back to what they had before.
bool ReadCapability(const VREX::CResourcePath& path, VREX::CResourceValue& value) {
    return VREX::CSystemCapability().GetCapabilityValue(path, value, VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                                        VREX::CResourcePath(".")) == ERR_OK;
}

bool CapabilityExists(const VREX::CResourcePath& path) {
    return VREX::CSystemCapability().CapabilityExist(path, VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                                     VREX::CResourcePath("."));
}

// The allowed calc mask of a class with one, or 0.
std::uint16_t AllowedCalcMask(MFUNC_TYPE_T type) {
    switch (type) {
    case MFUNC_BOX:
        // Bit 15 of the box mask is left out: 0xFFFF would be reported as 0x7FFF.
        return CMBox::GetAllowedCalcMask() & 0x7FFF;
    case MFUNC_CIRCLE:
        return CMCircle::GetAllowedCalcMask();
    case MFUNC_LINE:
        return CMLine::GetAllowedCalcMask();
    case MFUNC_POLYLINE:
        return CMPolyLine::GetAllowedCalcMask();
    default:
        return 0;
    }
}

bool SetAllowedCalcMask(MFUNC_TYPE_T type, std::uint16_t mask) {
    switch (type) {
    case MFUNC_BOX:
        return CMBox::SetAllowedCalcMask(mask);
    case MFUNC_CIRCLE:
        return CMCircle::SetAllowedCalcMask(mask);
    case MFUNC_LINE:
        return CMLine::SetAllowedCalcMask(mask);
    case MFUNC_POLYLINE:
        return CMPolyLine::SetAllowedCalcMask(mask);
    default:
        return false;
    }
}

}  // namespace

// Static, so every instance in the process sees the same counts and masks; atomic, because
// instances may set and read them from different threads.
std::atomic<std::uint16_t> CMeasureData::mNumFun[kNumMFuncTypes];
std::atomic<std::uint16_t> CMeasureData::mDefCalcMask{0};
std::atomic<std::uint32_t> CMeasureData::mAllowedIsoTypes{0};
std::atomic<bool> CMeasureData::runAddConfig{false};

CMeasureData::CMeasureData(bool setMember) : mSetMember(setMember) {}

CMeasureData::~CMeasureData() {
    if (IsInitialized()) {
        Unload();
    }
}

// --- Set-up -------------------------------------------------------------------------------

void CMeasureData::ReadConfiguration() {
    CSystemImage* image = GetSystemImage();
    // The exchange stands last on purpose: a set member or an image that ignores the configuration
    // must not use up the single run, or the defaults would never be added for a later instance.
    if (!mSetMember && image != nullptr && !image->GetIgnoreConfig() && !runAddConfig.exchange(true)) {
        VREX::CSystemConfig config;
        config.AddConfig(VREX::CResourcePath(kConfigRoot), true);
        for (const ConfigType& t : kConfigTypes) {
            config.AddConfig(Path(t.name), true);
            config.AddConfigValue(Path(t.name, "maxCount"), VREX::CResourceValue(0));
            if (t.type != MFUNC_SCRIPT) {
                // 0xFDFF has every bit set but bit 9. Scripts get no such entry.
                config.AddConfigValue(Path(t.name, "calcMask"), VREX::CResourceValue(0xFDFF, VREX::CResourceValue::VALUE_HINT_HEX));
            }
            if (t.type == MFUNC_BOX || t.type == MFUNC_CIRCLE || t.type == MFUNC_LINE || t.type == MFUNC_POLYLINE) {
                // The mask the class holds at this moment becomes the configured default.
                config.AddConfigValue(Path(t.name, "allowedCalcMask"),
                                      VREX::CResourceValue(static_cast<int>(AllowedCalcMask(t.type)),
                                                           VREX::CResourceValue::VALUE_HINT_HEX));
            }
            if (t.type == MFUNC_ISOTHERM) {
                for (const char* key : {"dual", "fixScale", "interval", "invInterval"}) {
                    config.AddConfigValue(Path(t.name, key), VREX::CResourceValue(false));
                }
            }
        }
    }
    // Without the root node nothing is read, and the counts stay as SetMFuncCount left them.
    if (!CapabilityExists(VREX::CResourcePath(kConfigRoot))) {
        return;
    }
    for (const ConfigType& t : kConfigTypes) {
        // A type that already has a count is skipped, its masks and isotherm types included, so a
        // later load does not read them again. A type still at 0 is looked up on each load.
        if (!CapabilityExists(Path(t.name)) || GetMFuncCount(t.type) != 0) {
            continue;
        }
        VREX::CResourceValue value;
        int count = 0;
        if (ReadCapability(Path(t.name, "maxCount"), value)) {
            count = value.GetInt();
            const auto n = measure_detail::SaturateCast<std::uint16_t>(count);
            SetMFuncCount(t.type, n);
            if (t.type == MFUNC_LINE || t.type == MFUNC_POLYLINE) {
                SetMFuncCount(MFUNC_CURSOR, n);
            }
        }
        VREX::CResourceValue allowed;
        if (ReadCapability(Path(t.name, "allowedCalcMask"), allowed)) {
            SetAllowedCalcMask(t.type, static_cast<std::uint16_t>(allowed.GetInt()));
        }
        if (t.type == MFUNC_ISOTHERM) {
            // Bits 0 and 1 are allowed in any case and each capability that is true adds its own.
            // With a count of 1 and only "dual" and "interval" true, the result is 0x3 | 0x30 |
            // 0x4 = 0x37. With a count of 0 the extras are not even read and 0x3 remains.
            std::uint32_t types = 0x3;
            const struct {
                const char* key;
                std::uint32_t bits;
            } extras[] = {{"dual", 0x30}, {"fixScale", 0x108}, {"interval", 0x4}, {"invInterval", 0x40},
                          {"dewPoint", 0x80}};
            for (const auto& extra : extras) {
                VREX::CResourceValue flag;
                if (count != 0 && ReadCapability(Path(t.name, extra.key), flag) && VREX::CapabilityValueAsBool(flag)) {
                    types |= extra.bits;
                }
            }
            SetAllowedIsoTypes(types);
        }
    }
}

unsigned int CMeasureData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                CSystemImage* image, CSystemImageContainer* container,
                                CSystemImage::SYSIMG_TYPE_T type) {
    mNodeLink.Cut();  // nodes of an earlier Init reach nothing of this one
    mNodeLink = ObjectLink<CMeasureData>::To(this);
    return Load(part, node, queueId, frameBuffer, image, container, type);
}

unsigned int CMeasureData::TakeBack(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                    unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                    CSystemImage* image, CSystemImageContainer* container,
                                    CSystemImage::SYSIMG_TYPE_T type, VREX::CResourceValue& record) {
    // Loaded with the link that Unload cut: the nodes found in place and any made now reach
    // the data only once it is whole again.
    unsigned int status = Load(part, node, queueId, frameBuffer, image, container, type);
    // SetAside leaves an empty record when it could not write one; the pool then keeps the
    // defaults that Load gave it.
    if (status == ERR_OK && record.GetSize() != 0) {
        status = InsertDataBlock(record, LOCK_NOTIFY_NONE);
    }
    // A link made by an earlier Init is joined again rather than replaced, because the nodes that
    // stayed in the tree hold that one and would not know a new link.
    if (mNodeLink.Made()) {
        mNodeLink.Relink(this);
    } else {
        mNodeLink = ObjectLink<CMeasureData>::To(this);
    }
    return status;
}

unsigned int CMeasureData::SetAside(VREX::CResourceValue& record) {
    // Cut before the record is written, so no node can change a function between its saving and
    // its deletion.
    mNodeLink.Cut();
    record = VREX::CResourceValue(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    // The grid goes into the record also without functions: a refused deletion would lose it.
    if (WriteRecord(record, mpFunctions.get(), true) != ERR_OK) {
        record = VREX::CResourceValue();
    }
    return Unload();
}

unsigned int CMeasureData::Load(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                CSystemImage* image, CSystemImageContainer* container,
                                CSystemImage::SYSIMG_TYPE_T type) {
    // The base comes first: the steps below ask it for the image, the container, the type and the
    // part node.
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    // An empty list takes the old one's place at once, so look-ups during the set-up find nothing
    // instead of functions of the previous image.
    SwapUnderWriteLock(mpFunctions, std::make_unique<CMarkerBaseList>());
    mpPushedFunctions.reset();
    mFramebufRect = frameBuffer.rect;
    mReference = Reference();
    mGridCols = mGridRows = 0;
    mGridMask.clear();
    mGridMap.clear();
    mGridValid = false;
    // Must run before BuildPool, which takes the number of functions and the allowed isotherm
    // types from the static settings.
    ReadConfiguration();
    // The image's values are copied once under the image's read lock, which is not held while
    // the functions are made: they lock their nodes, which come before the image lock.
    const std::optional<MeasureDefaults> defaults = MeasureDefaults::Read(image);
    // The pushed radius is set along with the current one; without an image to read from both are
    // 0.
    mMinMeasRadius = mPushedMinMeasRadius = defaults ? defaults->geometry.minMeasRadius : 0;
    SyncContent(VREX::CResourcePath("registry"));
    BuildPool(defaults ? &*defaults : nullptr);
    // A set member ends here with its functions in place: the part's own nodes are made only
    // outside a measurement set.
    if (mSetMember) {
        return ERR_OK;
    }
    const unsigned int status = CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
    if (VREX::CServerResource* partNode = GetPartNode(); partNode != nullptr) {
        using V = VREX::CResourceValue;
        // Kept in a variable of its own because the persistent attribute is cleared for this node
        // alone, before it joins the tree.
        auto* globalActive = new CResMeasDataGlobActive("activeGlobal", container, type, V(false), 0x445333);
        globalActive->SetAttr(VREX::CResource::RES_ATTR_PERSISTENT, VREX::CResource::RES_NOT_RECURSIVE,
                              VREX::CResource::RES_OP_CLEAR, nullptr);
        VREX::CServerResource* made[] = {
            new CResMDataGridValid("gridValid", container, type, V(false), 0x111),
            new CResMDataGridMask("gridMask", container, type, V(V::VALUE_TYPE_TRANSPARENT), 0x45333),
            new CResMDataGridCols("gridCols", container, type, 0x45333),
            new CResMDataGridRows("gridRows", container, type, 0x45333),
            globalActive,
        };
        for (VREX::CServerResource* one : made) {
            // A refused child has no parent to free it, so it is deleted here; the other nodes are
            // still added.
            if (partNode->AddChild(one, nullptr) != ERR_OK) {
                delete one;
            }
        }
    }
    return status;
}

void CMeasureData::AddToPool(CMarkerBaseList& pool, CMeasureFunc* function) {
    // The functions of a type come one after another: the type's capability is read once for them.
    const int type = static_cast<int>(function->FuncType());
    // The cached entry also remembers a failed read, so a missing capability is not asked for
    // again for each function of the type. BuildPool resets the cache before and after its run.
    if (mPoolMask.type != type) {
        VREX::CResourceValue mask;
        const char* name = CMeasureFunc::MFTypeToResName(static_cast<MFUNC_TYPE_T>(type));
        const bool found = name != nullptr && ReadCapability(Path(name, "calcMask"), mask);
        mPoolMask = PoolMask{type, found, found ? static_cast<std::uint16_t>(mask.GetInt()) : std::uint16_t{0}};
    }
    // The type's capability goes before the process-wide default, and a function that gets neither
    // keeps the mask of its constructor. A capability of 0 is applied like any other value,
    // whereas a default of 0 means that none is set.
    if (mPoolMask.found) {
        function->SetCalcMask(mPoolMask.mask);
    } else if (GetDefaultCalcMask() != 0) {
        function->SetCalcMask(GetDefaultCalcMask());
    }
    // Comes after the mask, so the settings kept for this function have the last word over the
    // defaults.
    function->SyncContent(VREX::CResourcePath("registry"));
    // Appended after the function added before it while that one is still the last of the list,
    // which spares walking the whole list for every function of the pool.
    CMarkerBase* after =
        mPoolTail != nullptr && pool.GetNextMarker(mPoolTail, false) == nullptr ? mPoolTail : nullptr;
    mPoolTail = pool.InsertMarker(function, after, false);
}

VREX::CServerResource* CMeasureData::OpenGroup(MFUNC_TYPE_T type, unsigned int count) {
    VREX::CServerResource* part = GetPartNode();
    const char* name = CMeasureFunc::MFTypeToResName(type);
    // Null tells BuildPool to make the type's functions without nodes: there is no part node,
    // nothing to make, or no name for the group.
    if (part == nullptr || count == 0 || name == nullptr) {
        return nullptr;
    }
    const unsigned int attr = CMeasureFunc::GetDefaultResultResAttr() | (type == MFUNC_SCRIPT ? 0x40000u : 0x41000u);
    VREX::CResource* existing = nullptr;
    VREX::CServerResource* group = nullptr;
    // A group left by an earlier set-up of this part is taken as it is: a second child of that
    // name would be refused, and the type's functions would lose their nodes.
    if (part->OpenChild(VREX::CResourcePath(name), &existing, nullptr) == ERR_OK) {
        group = dynamic_cast<VREX::CServerResource*>(existing);
        // A child of another class cannot serve as the group. Its handle is given back and null is
        // stored and answered, as if there were no group.
        if (group == nullptr) {
            existing->Close();
        }
    } else {
        group = new VREX::CServerResource(VREX::CResourcePath(name), VREX::CResource::RES_TYPE_ENTRY, attr);
        if (part->AddChild(group, nullptr) != ERR_OK) {
            // Outside the tree nothing would ever free the group (closing it does not), nor the
            // function nodes made below it: the type's functions are made without nodes.
            delete group;
            return nullptr;
        }
        // Matches the handle that OpenChild takes on an existing group, so both branches leave one
        // for Unload to close.
        group->Open();
    }
    // The old handle is closed only after the new one was taken. When both lead to the same node,
    // it stays open throughout.
    VREX::CloseServerResource(&mGroups[type]);
    mGroups[type] = group;
    return group;
}

void CMeasureData::BuildPool(const MeasureDefaults* defaults) {
    // The functions' nodes are reachable from their making on and look their function up in the
    // part's list under the image's read lock: the pool is built aside and put in place whole.
    auto pool = std::make_unique<CMarkerBaseList>();
    const auto add = [this, &pool](CMeasureFunc* function) { AddToPool(*pool, function); };
    mPoolTail = nullptr;
    mPoolMask = PoolMask{};
    CSystemImageContainer* container = GetContainer();
    const CSystemImage::SYSIMG_TYPE_T type = GetSysimgType();
    // Only a set member passes itself to its functions as their data; the functions of an ordinary
    // part get null.
    CMeasureData* owner = mSetMember ? this : nullptr;
    // An empty or inverted rectangle counts as size 0, which keeps the divisions and starting
    // points below at 0 instead of negative.
    const int w = mFramebufRect.Width() > 0 ? mFramebufRect.Width() : 0;
    const int h = mFramebufRect.Height() > 0 ? mFramebufRect.Height() : 0;
    // Centres that alternate around the middle: c, c - s, c + s, c - 2s, c + 2s, ...
    const auto alternate = [](int n, int startX, int startY, int stepX, int stepY, auto place) {
        int x = startX;
        int y = startY;
        for (int k = 1; k <= n; ++k) {
            place(k, x, y);
            // Odd steps go back and even steps forward, each k steps long, so the places swing
            // around the start with growing distance. The place is handed out before the move,
            // which puts number 1 at the start itself.
            const int sign = k % 2 != 0 ? -1 : 1;
            x += sign * k * stepX;
            y += sign * k * stepY;
        }
    };

    const int spots = GetMFuncCount(MFUNC_SPOT);
    VREX::CServerResource* spotGroup = OpenGroup(MFUNC_SPOT, spots);
    // Example with 3 spots in 320 x 240: the steps are 320 / 5 = 64 and 240 / 5 = 48. Spot 1
    // stands at (160, 120), spot 2 at (96, 72) and spot 3 at (96 + 128, 72 + 96) = (224, 168). The
    // 2 added to the count also keeps the divisor above zero when there are no spots.
    alternate(spots, w / 2, h / 2, w / (spots + 2), h / (spots + 2), [&](int k, int x, int y) {
        auto* spot = new CMSpot(spotGroup, container, type, owner, static_cast<unsigned int>(k), x, y, defaults);
        if (!mSetMember) {
            // Spot 1 alone starts active. This is set before add, where the kept settings are
            // applied, so they can still change it.
            spot->SetActive(k == 1);
        }
        add(spot);
    });

    const int boxes = GetMFuncCount(MFUNC_BOX);
    VREX::CServerResource* boxGroup = OpenGroup(MFUNC_BOX, boxes);
    // Example with 2 boxes in 320 x 240: stepX is (320 + 106 - 160) / 4 = 66 and stepY is (240 +
    // 80 - 120) / 4 = 50. Box 1 has its corner at (106, 80) and box 2 at (40, 30).
    const int stepX = (w + w / 3 - w / 2) / (boxes + 2);
    const int stepY = (h + h / 3 - h / 2) / (boxes + 2);
    // Each box moves from the previous box's corner as it was clamped into the frame.
    int left = w / 3;
    int top = h / 3;
    for (int k = 1; k <= boxes; ++k) {
        // std::clamp needs a lower bound that does not exceed the upper one, so a frame without
        // width is handled apart.
        left = w < 1 ? 0 : std::clamp(left, 0, w - 1);
        top = h < 1 ? 0 : std::clamp(top, 0, h - 1);
        add(new CMBox(boxGroup, container, type, owner, static_cast<unsigned int>(k), left, top, w / 3, h / 3,
                      defaults));
        const int sign = k % 2 != 0 ? -1 : 1;
        left += sign * k * stepX;
        top += sign * k * stepY;
    }

    const int circles = GetMFuncCount(MFUNC_CIRCLE);
    VREX::CServerResource* circleGroup = OpenGroup(MFUNC_CIRCLE, circles);
    // Same placing as the spots, with a tenth of the width as the size: 32 for a width of 320.
    alternate(circles, w / 2, h / 2, w / (circles + 2), h / (circles + 2), [&](int k, int x, int y) {
        add(new CMCircle(circleGroup, container, type, owner, static_cast<unsigned int>(k), x, y, w / 10, defaults));
    });

    VREX::CServerResource* lineGroup = OpenGroup(MFUNC_LINE, GetMFuncCount(MFUNC_LINE));
    // Every line starts on the middle row over the full width, for 320 x 240 from (0, 120) to
    // (319, 120); unlike spots and boxes they are not spread out.
    for (unsigned int id = 1; id <= GetMFuncCount(MFUNC_LINE); ++id) {
        add(new CMLine(lineGroup, container, type, owner, id, 0, h / 2, w - 1, h / 2, static_cast<unsigned int>(h / 3),
                       defaults));
    }
    // The same two end points as a line gets, narrowed to the 16 bits of the polyline's point
    // type.
    const MF_POLYPT_FUNC_DEF_DATA_T chain[2] = {
        {0, measure_detail::SaturateCast<std::int16_t>(h / 2)},
        {measure_detail::SaturateCast<std::int16_t>(w - 1), measure_detail::SaturateCast<std::int16_t>(h / 2)}};
    VREX::CServerResource* polyGroup = OpenGroup(MFUNC_POLYLINE, GetMFuncCount(MFUNC_POLYLINE));
    for (unsigned int id = 1; id <= GetMFuncCount(MFUNC_POLYLINE); ++id) {
        add(new CMPolyLine(polyGroup, container, type, owner, id, chain, 2, static_cast<unsigned int>(w / 2),
                           defaults));
    }

    VREX::CServerResource* isoGroup = OpenGroup(MFUNC_ISOTHERM, GetMFuncCount(MFUNC_ISOTHERM));
    for (unsigned int id = 1; id <= GetMFuncCount(MFUNC_ISOTHERM); ++id) {
        add(new CMIsotherm(isoGroup, container, type, owner, id, MF_ISO_ABOVE, MF_ISO_ATTR_TRANSPARENT, MF_ISO_COL_KEEP,
                           nullptr, -1, -1, GetAllowedIsoTypes(), 308.15f, 303.15f));
    }
    VREX::CServerResource* refGroup = OpenGroup(MFUNC_REFTEMP, GetMFuncCount(MFUNC_REFTEMP));
    for (unsigned int id = 1; id <= GetMFuncCount(MFUNC_REFTEMP); ++id) {
        add(new CMRef(refGroup, container, type, owner, id, CTemperature(293.15)));
    }
    const std::uint16_t diffs = GetMFuncCount(MFUNC_DIFF);
    // The static default terms name the same pair that each difference below is built with, and
    // are set before the first one is made.
    CMDiff::SetDefaultTerm(0, MFUNC_SPOT, 1, MFR_VALUE);
    CMDiff::SetDefaultTerm(1, MFUNC_REFTEMP, 1, MFR_VALUE);
    VREX::CServerResource* diffGroup = OpenGroup(MFUNC_DIFF, diffs);
    for (unsigned int id = 1; id <= diffs; ++id) {
        auto* diff = new CMDiff(diffGroup, container, type, owner, id, MFUNC_SPOT, 1, MFR_VALUE, MFUNC_REFTEMP, 1,
                                MFR_VALUE);
        // Set before add, so a kept setting can still switch the difference on.
        diff->SetActive(false);
        add(diff);
    }
    VREX::CServerResource* scriptGroup = OpenGroup(MFUNC_SCRIPT, GetMFuncCount(MFUNC_SCRIPT));
    for (unsigned int id = 1; id <= GetMFuncCount(MFUNC_SCRIPT); ++id) {
        auto* script = new CMScript(scriptGroup, container, type, owner, id, CText(), nullptr, 0, CText(), defaults);
        script->SetActive(false);
        add(script);
    }
    // The tail pointer and the cached mask have a meaning only while this pool is filled; kept
    // longer, the pointer could outlive its function.
    mPoolTail = nullptr;
    mPoolMask = PoolMask{};
    SwapUnderWriteLock(mpFunctions, std::move(pool));
}

unsigned int CMeasureData::Unload() {
    // The nodes the tree keeps no longer reach the functions deleted below.
    mNodeLink.Cut();
    // The group handles are closed while the base still has its part node; the functions follow
    // after the base has unloaded.
    for (VREX::CServerResource*& group : mGroups) {
        VREX::CloseServerResource(&group);
    }
    CSystemImagePart::Unload();
    mCarried = Carried();
    mPushedCarried = Carried();
    mpFunctions.reset();
    mpPushedFunctions.reset();
    // The grid size and the reference are not reset here; Load does that before a new pool is
    // built.
    mGridMask.clear();
    mGridMap.clear();
    mGridValid = false;
    return ERR_OK;
}

unsigned int CMeasureData::SyncContent(const VREX::CResourcePath& relative) {
    // The grid kept for the part's node below relative; the map follows each setting.
    VREX::CResource* saved = measure_detail::OpenSaved(GetPartNode(), relative);
    // Nothing kept is not an error: the grid stays as it is.
    if (saved == nullptr) {
        return ERR_OK;
    }
    int number = 0;
    // Size first, then mask. Right after the reset in Load, 4 columns and 2 rows are only stored,
    // since the mask is empty, and the one byte that 8 cells need then makes SetGridMask build the
    // map. A number outside 16 bits is passed over and the current one stays.
    if (measure_detail::ReadSavedInt(saved, "gridCols", number) && number >= 0 && number <= 0xFFFF) {
        SetGridDim(static_cast<std::uint16_t>(number), mGridRows);
    }
    if (measure_detail::ReadSavedInt(saved, "gridRows", number) && number >= 0 && number <= 0xFFFF) {
        SetGridDim(mGridCols, static_cast<std::uint16_t>(number));
    }
    std::vector<unsigned char> mask;
    unsigned int status = ERR_OK;
    // The upper limit is what the length argument of SetGridMask can hold; a longer mask would be
    // cut short by the cast.
    if (measure_detail::ReadSavedBytes(saved, "gridMask", mask, status) && !mask.empty() && mask.size() <= 0xFFFF) {
        SetGridMask(mask.data(), static_cast<unsigned short>(mask.size()));
    }
    saved->Close();
    return ERR_OK;
}

// --- Lookups ------------------------------------------------------------------------------

CMeasureFunc* CMeasureData::GetMFunc(MFUNC_TYPE_T type, unsigned int id, bool& active) const {
    if (mpFunctions == nullptr) {
        return nullptr;
    }
    // A local flag, so the caller's `active` is written only when a function was found.
    bool found = false;
    // The list holds measurement functions only (the pool's, and copies of them).
    auto* function = static_cast<CMeasureFunc*>(mpFunctions->GetMarker(type, id, found, nullptr));
    if (function != nullptr) {
        active = found;
    }
    return function;
}

namespace {

template <typename T>
T* Typed(const CMeasureData& data, MFUNC_TYPE_T type, unsigned int id, bool& active) {
    // Shared by the typed look-ups below. A function that exists but is of another class gives
    // null like a missing one, and leaves `active` as it was.
    bool found = false;
    T* function = dynamic_cast<T*>(data.GetMFunc(type, id, found));
    if (function != nullptr) {
        active = found;
    }
    return function;
}

}  // namespace

CMSpot* CMeasureData::GetMSpot(unsigned int id, bool& active) const {
    return Typed<CMSpot>(*this, MFUNC_SPOT, id, active);
}

CMBox* CMeasureData::GetMBox(unsigned int id, bool& active) const {
    return Typed<CMBox>(*this, MFUNC_BOX, id, active);
}

CMCircle* CMeasureData::GetMCircle(unsigned int id, bool& active) const {
    return Typed<CMCircle>(*this, MFUNC_CIRCLE, id, active);
}

CMRef* CMeasureData::GetMRef(unsigned int id, bool& active) const {
    return Typed<CMRef>(*this, MFUNC_REFTEMP, id, active);
}

CMDiff* CMeasureData::GetMDiff(unsigned int id, bool& active) const {
    return Typed<CMDiff>(*this, MFUNC_DIFF, id, active);
}

CMIsotherm* CMeasureData::GetMIsotherm(unsigned int id, bool& active) const {
    return Typed<CMIsotherm>(*this, MFUNC_ISOTHERM, id, active);
}

CMLine* CMeasureData::GetMLine(unsigned int id, bool& active) const {
    return Typed<CMLine>(*this, MFUNC_LINE, id, active);
}

CMPolyLine* CMeasureData::GetMPolyLine(unsigned int id, bool& active) const {
    return Typed<CMPolyLine>(*this, MFUNC_POLYLINE, id, active);
}

CMScript* CMeasureData::GetMScript(unsigned int id, bool& active) const {
    return Typed<CMScript>(*this, MFUNC_SCRIPT, id, active);
}

template <typename Visit>
void CMeasureData::ForEachFunction(bool activeOnly, Visit visit) {
    // Before the first load and after Unload there is no list, and the bulk operations then do
    // nothing.
    if (mpFunctions == nullptr) {
        return;
    }
    // The link to the next function is read after the visit, so a visitor must not remove or
    // delete the function it is given.
    for (CMarkerBase* m = mpFunctions->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        auto* function = dynamic_cast<CMeasureFunc*>(m);
        if (function != nullptr && (!activeOnly || function->IsActive())) {
            visit(*function);
        }
    }
}

unsigned int CMeasureData::SetMFROverride(MFR_RES_STATE_T state) {
    ForEachFunction(false, [state](CMeasureFunc& f) { f.SetMFROverride(state); });
    return ERR_OK;
}

// --- Reference ----------------------------------------------------------------------------

unsigned int CMeasureData::SetReferenceFunc(std::uint32_t type, std::uint32_t id) {
    mReference.type = type;
    // Type 0 means no reference, and the id then goes to 0 too, whatever was passed.
    mReference.id = type != 0 ? id : 0;
    return ERR_OK;
}

void CMeasureData::GetReferenceFunc(std::uint32_t& type, std::uint32_t& id) const {
    type = mReference.type;
    id = mReference.id;
}

unsigned int CMeasureData::SetReferenceTempDelta(const CTemperature& delta) {
    mReference.delta = delta;
    return ERR_OK;
}

unsigned int CMeasureData::GetReferenceTempDelta(CTemperature& delta) const {
    // A delta set without a reference is stored but reads as 0. It shows again as soon as
    // SetReferenceFunc names a type.
    delta = mReference.type != 0 ? mReference.delta : CTemperature(0.0);
    return ERR_OK;
}

unsigned int CMeasureData::SetFramebufRect(const VREX::CVrexRect& rect) {
    mFramebufRect = rect;
    return ERR_OK;
}

// --- Grid ---------------------------------------------------------------------------------

std::optional<MeasureDefaults> CMeasureData::RequestDefaults() const {
    CSystemImage* image = GetSystemImage();
    // A set member goes through Read, which takes the image's read lock; otherwise the values come
    // straight from the image's basic data.
    if (mSetMember) {
        return MeasureDefaults::Read(image);
    }
    return MeasureDefaults::Of(image != nullptr ? image->GetBasicImageData() : nullptr);
}

unsigned int CMeasureData::CreateGridMap() {
    // Widened before multiplying: two 16-bit numbers are multiplied as int, and 65535 x 65535 does
    // not fit there.
    const std::uint64_t cells = static_cast<std::uint64_t>(mGridCols) * mGridRows;
    const std::optional<MeasureDefaults> defaults = RequestDefaults();
    const std::uint32_t width = defaults ? defaults->geometry.imageWidth : 0;
    const std::uint32_t height = defaults ? defaults->geometry.imageHeight : 0;
    // The mask needs one bit for each cell, rounded up to bytes: 10 cells need (10 + 7) / 8 = 2.
    // More columns than pixels would make cellWidth 0 and the division in the loop impossible; the
    // same holds for rows. Without defaults the size is 0 x 0, so any grid is refused.
    if (cells == 0 || mGridMask.size() < (cells + 7) / 8 || mGridCols > width || mGridRows > height) {
        // The old map was laid out for the size and image it was built for; kept as valid it
        // would mark the wrong pixels of an image that changed since.
        mGridValid = false;
        mGridMap.clear();
        return ERR_BAD_DATA;
    }
    // Whole pixels only. With 320 pixels and 3 columns a cell is 106 wide and the grid covers 318;
    // the last 2 pixel columns belong to no cell and keep the 0 they are assigned below.
    const std::uint32_t cellWidth = width / mGridCols;
    const std::uint32_t cellHeight = height / mGridRows;
    const std::uint32_t gridWidth = cellWidth * mGridCols;
    const std::uint32_t gridHeight = cellHeight * mGridRows;
    mGridMap.assign(static_cast<std::uint64_t>(width) * height, 0);
    for (std::uint32_t y = 0; y < gridHeight; ++y) {
        std::uint8_t* row = mGridMap.data() + static_cast<std::uint64_t>(y) * width;
        const std::uint64_t rowBit = static_cast<std::uint64_t>(mGridCols) * (y / cellHeight);
        for (std::uint32_t x = 0; x < gridWidth; ++x) {
            // Cells are numbered row by row, lowest bit of a byte first. In a 16 x 12 image with 4
            // columns and 3 rows the cells are 4 x 4, so pixel (9, 5) has bit 4 * 1 + 2 = 6, which
            // is bit 6 of byte 0.
            const std::uint64_t bit = rowBit + x / cellWidth;
            row[x] = static_cast<std::uint8_t>((mGridMask[bit / 8] >> (bit % 8)) & 1u);
        }
    }
    mGridValid = true;
    return ERR_OK;
}

unsigned int CMeasureData::SetGridDim(std::uint16_t cols, std::uint16_t rows) {
    mGridCols = cols;
    mGridRows = rows;
    const std::uint64_t cells = static_cast<std::uint64_t>(cols) * rows;
    // A size that the present mask cannot fill is kept and answered with ERR_OK. The map stays
    // invalid until SetGridMask brings enough bits, so size and mask may come in either order.
    mGridValid = cells != 0 && mGridMask.size() >= (cells + 7) / 8 && CreateGridMap() == ERR_OK;
    if (!mGridValid) {
        mGridMap.clear();
    }
    return ERR_OK;
}

void CMeasureData::GetGridDim(std::uint16_t& cols, std::uint16_t& rows) const {
    cols = mGridCols;
    rows = mGridRows;
}

unsigned int CMeasureData::SetGridMask(const unsigned char* mask, unsigned short length) {
    // An empty mask is refused before anything is touched, so the present grid survives.
    if (mask == nullptr || length == 0) {
        return ERR_BAD_DATA;
    }
    mGridValid = false;
    mGridMap.clear();
    mGridMask.assign(mask, mask + length);
    const std::uint64_t cells = static_cast<std::uint64_t>(mGridCols) * mGridRows;
    // Too few bits, or no size yet: the mask is stored, and a later SetGridDim builds the map.
    if (cells == 0 || mGridMask.size() < (cells + 7) / 8) {
        return ERR_OK;
    }
    const unsigned int status = CreateGridMap();
    mGridValid = status == ERR_OK;
    if (!mGridValid) {
        mGridMap.clear();
    }
    // When the grid has more columns or rows than the image has pixels, this is ERR_BAD_DATA, yet
    // the new mask stays stored for a later size.
    return status;
}

unsigned int CMeasureData::GetGridMask(unsigned char** copy, unsigned int& length) const {
    if (copy == nullptr) {
        return ERR_BAD_POINTER;
    }
    // An empty mask is a success with a null pointer and length 0, so nothing has to be freed.
    if (mGridMask.empty()) {
        *copy = nullptr;
        length = 0;
        return ERR_OK;
    }
    *copy = new unsigned char[mGridMask.size()];
    // The copy belongs to the caller, who frees it with delete[]; later changes of the grid do not
    // reach it.
    std::memcpy(*copy, mGridMask.data(), mGridMask.size());
    length = static_cast<unsigned int>(mGridMask.size());
    return ERR_OK;
}

// --- Distribution -------------------------------------------------------------------------

unsigned int CMeasureData::SetInvalid() {
    // The functions are switched off, not deleted: the pool keeps its size and the addresses stay
    // valid.
    ForEachFunction(false, [](CMeasureFunc& f) { f.SetActive(false); });
    mReference = Reference();
    // The grid and the kept entries came with the last record; a new image starts without.
    mGridCols = mGridRows = 0;
    mGridMask.clear();
    mGridMap.clear();
    mGridValid = false;
    mCarried = Carried();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CMeasureData::Push() {
    // The radius, the reference and the carried entries are plain copies. The grid is not part of
    // the pushed state, so Pop leaves it as it is.
    mPushedMinMeasRadius = mMinMeasRadius;
    mPushedReference = mReference;
    mPushedCarried = mCarried;
    unsigned int status = ERR_OK;
    if (mpFunctions != nullptr) {
        // The pushed list is made at the first push and after a pop has taken it; otherwise
        // SyncActive reuses its functions instead of making them anew.
        if (mpPushedFunctions == nullptr) {
            mpPushedFunctions = std::make_unique<CMarkerBaseList>();
        }
        status = mpPushedFunctions->SyncActive(mpFunctions.get());
    }
    if (status == ERR_OK) {
        UpdatePushCount();
    } else {
        // The pushed copy lost part of a function (a script whose parameters grew past its
        // room): a pop would put it over the pool and lose that part for good. The failure is
        // answered and nothing counts as pushed, so a pop keeps the pool as it is.
        ClearPushCount();
    }
    VREX::SysLogExt::PrintF(4, "< %s[%p](): 0x%X", "virtual ULONG CMeasureData::Push()", static_cast<void*>(this),
                            status);
    return status;
}

unsigned int CMeasureData::Pop() {
    unsigned int status = ERR_WRONG_STATE;
    // Without a counted push nothing is restored and ERR_WRONG_STATE is answered.
    if (IsPushed()) {
        mMinMeasRadius = mPushedMinMeasRadius;
        mReference = mPushedReference;
        mCarried = mPushedCarried;
        // A pop without a pushed copy (a second pop) keeps the pool: nothing may be lost.
        if (mpPushedFunctions != nullptr) {
            // The move deletes the current pool with all its functions, so pointers got from
            // GetMFunc before are no longer valid. It also leaves the pushed list empty, which is
            // why a second pop restores only the plain values.
            mpFunctions = std::move(mpPushedFunctions);
        }
        Updated(nullptr);
        status = ERR_OK;
    }
    VREX::SysLogExt::PrintF(4, "< %s[%p](): 0x%X", "virtual ULONG CMeasureData::Pop()", static_cast<void*>(this),
                            status);
    return status;
}

unsigned int CMeasureData::RecalcLatchMode(LATCH_MODE_T mode, LATCH_LEVEL_SPAN_T, LOCK_NOTIFY_T) {
    CSystemImage* image = GetSystemImage();
    // Each step may be missing; the functions then get a null converter.
    CBasicImageData* basic = image != nullptr ? image->GetBasicImageData() : nullptr;
    CMeasureConv* conv = basic != nullptr ? basic->GetMeasureConv() : nullptr;
    ForEachFunction(false, [mode, conv](CMeasureFunc& f) {
        const std::uint16_t saved = f.GetLatchMode();
        // The mode is only lent to the function for one recalculation: 0 becomes 0, 1 becomes 2
        // and 2 becomes 1, while any other value recalculates with the function's own mode. The
        // saved mode is put back afterwards.
        switch (static_cast<unsigned int>(mode)) {
        case 0:
            f.SetLatchMode(0);
            break;
        case 1:
            f.SetLatchMode(2);
            break;
        case 2:
            f.SetLatchMode(1);
            break;
        default:
            break;
        }
        f.RecalcLatchedLimits(conv);
        f.SetLatchMode(saved);
    });
    return ERR_OK;
}

// --- Geometry -----------------------------------------------------------------------------

unsigned int CMeasureData::SetRescaleFactor(CSystemImage::SYSIMG_PART_NAME_T part, double factor, int xOffset,
                                            int yOffset) {
    // Function positions are tied to the infrared pixels; rescaling another part must not move
    // them.
    if (part != CSystemImage::SYSIMG_IR_PIXELS) {
        return ERR_OK;
    }
    ForEachFunction(true, [=](CMeasureFunc& f) { f.SetRescaleFactor(factor, xOffset, yOffset); });
    // The smallest radius grows with an enlarged image but does not shrink with a reduced one: a
    // radius of 3 becomes 6 at a factor of 2.0 and stays 3 at 0.5.
    if (factor > 1.0) {
        mMinMeasRadius = measure_detail::SaturateCast<std::uint16_t>(mMinMeasRadius * factor);
    }
    return ERR_OK;
}

unsigned int CMeasureData::SetRotate(int angle) {
    ForEachFunction(true, [angle](CMeasureFunc& f) { f.SetRotate(angle); });
    // A quarter turn exchanges width and height: right 319 and bottom 239 become 239 and 319.
    // Other angles leave the rectangle alone.
    if (angle == 90 || angle == -90) {
        std::swap(mFramebufRect.right, mFramebufRect.bottom);
    }
    return ERR_OK;
}

unsigned int CMeasureData::SetFlip(int flip) {
    ForEachFunction(true, [flip](CMeasureFunc& f) { f.SetFlip(flip); });
    return ERR_OK;
}

unsigned int CMeasureData::SysimgTypeChanged() {
    // Inactive functions are included, since their result handles must lead to the new type as
    // well when they are switched on later.
    ForEachFunction(false, [](CMeasureFunc& f) { f.SysimgTypeChanged(); });
    return ERR_OK;
}

// --- Process-wide settings ----------------------------------------------------------------

void CMeasureData::SetMFuncCount(MFUNC_TYPE_T type, std::uint16_t count) {
    // A type beyond the table is ignored here and reads as 0 in GetMFuncCount. A new count takes
    // effect when the next pool is built; the present one does not grow.
    if (type < kNumMFuncTypes) {
        partlimits::RaiseTo(mNumFun[type], count);
    }
}

std::uint16_t CMeasureData::GetMFuncCount(MFUNC_TYPE_T type) {
    return type < kNumMFuncTypes ? mNumFun[type].load() : 0;
}

void CMeasureData::SetDefaultCalcMask(std::uint16_t mask) {
    // 0 means no default: AddToPool then leaves the functions the mask of their constructor.
    mDefCalcMask.store(mask);
}

std::uint16_t CMeasureData::GetDefaultCalcMask() {
    return mDefCalcMask.load();
}

void CMeasureData::SetAllowedIsoTypes(std::uint32_t mask) {
    // Read by BuildPool for each isotherm it makes, so a change does not reach isotherms that
    // already exist through this code.
    mAllowedIsoTypes.store(mask);
}

std::uint32_t CMeasureData::GetAllowedIsoTypes() {
    return mAllowedIsoTypes.load();
}

void CMeasureData::OptionalPrint(const char* format, ...) {
    if (!GetPrintOnInsert()) {
        return;
    }
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    // Cuts longer text to 1023 characters and ends it with a zero.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // The finished line is passed as an argument to "%s", not as the format, so a percent sign in
    // it is printed as it stands.
    mDoPrint(0, "%s", line);
}
