/*
 * Implements a rectangular measuring region over a thermal image, with an optional free-form mask
 * that picks single pixels inside the rectangle. The box and the mask reach it through the
 * setters, from saved content or by copying another box; the packed mask is unpacked into a map of
 * one byte per pixel, which is scaled, turned or mirrored along with the box. Whether the map fits
 * is worked out from sizes on demand and reported through a state node, so code that changes both
 * has to set them in the right order. PreCalc then walks the part of the box that lies in the
 * readable image, skips masked pixels and feeds the rest to the statistics, power sums and
 * dimensions.
 */
#include "legacy/measure/CMBox.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "legacy/measure/CMeasureCorrection.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/detail/AreaTables.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/platform/ImageScaling.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"

namespace {

constexpr double kBoxPi = 3.141592653589793;
// The colour space whose blank 1-byte pixel is 0: margins of a rescaled map are excluded.
constexpr COLOR_SPACE_T kZeroBlankSpace = 1;

// The kind is a bit number, not a mask: with mask 0x0005, kinds 0 and 2 are set. It has to stay
// below 32 for the shift to be defined.
bool BoxHasBit(std::uint16_t mask, unsigned int kind) {
    return (mask & (1u << kind)) != 0;
}

// Width and height of a rectangle as 64-bit counts; 0 for an empty one.
std::uint64_t Extent(int low, int high) {
    // Both edges belong to the rectangle, so 10 to 19 counts 10. Widening before the subtraction
    // keeps edges near the ends of the int range from overflowing.
    return high < low ? 0 : static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low + 1);
}

std::uint64_t PixelsOf(const VREX::CVrexRect& r) {
    return Extent(r.left, r.right) * Extent(r.top, r.bottom);
}

// Rounds up to whole bytes: 8 pixels need 1 byte, 9 need 2, and 0 need none.
std::uint64_t MaskBytes(std::uint64_t pixels) {
    return (pixels + 7) / 8;
}

// The free-form nodes, in the order of CMBox::FreeFormNode.
const char* const kFreeFormNames[] = {"freeFormMask", "freeFormState", "freeFormCmd", "freeFormAutoResize"};

// Packs a map into a mask: pixel i is bit i % 8 of byte i / 8.
std::vector<std::uint8_t> Pack(const std::vector<std::uint8_t>& map) {
    // Starting from zero keeps the spare bits of the last byte clear, as CreateFreeFormMap does,
    // so masks from either place compare equal for equal maps. A 10-pixel map with pixels 0 and 9
    // set packs to 0x01, 0x02.
    std::vector<std::uint8_t> mask(MaskBytes(map.size()), 0);
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (map[i] != 0) {
            mask[i / 8] = static_cast<std::uint8_t>(mask[i / 8] | (1u << (i % 8)));
        }
    }
    return mask;
}

}  // namespace

// One mask shared by the boxes of the process, hence atomic. A change here does not reach the
// mCalcMask a box already has; SetDefault reads it.
std::atomic<std::uint16_t> CMBox::musAllowedCalcMask{CMArea::mValidCalcMask};

// --- Life ---------------------------------------------------------------------------------

CMBox::CMBox() {
    InitFunc(MFUNC_BOX, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
}

CMBox::CMBox(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
             CMeasureData* data, unsigned int id, int x, int y, int width, int height,
             const MeasureDefaults* defaults) {
    // Remembered before InitFunc, which gets the address of parent and can null it. CreateNodes
    // takes a null pointer as a node that already existed, so testing parent afterwards would skip
    // opening the handles in that case.
    const bool wantNodes = parent != nullptr;
    InitFunc(MFUNC_BOX, &parent, container, type, data, id);
    // The right and bottom edges are inclusive: x 10 with width 5 ends at 14. The sum is formed in
    // double and saturated, so a large x plus width cannot overflow int.
    mDefaultRect.Set(x, y, measure_detail::SaturateCast<int>(static_cast<double>(x) + width - 1),
                     measure_detail::SaturateCast<int>(static_cast<double>(y) + height - 1));
    // Copies mDefaultRect into mRect, so it has to follow the Set above.
    SetDefault(defaults);
    if (wantNodes) {
        CreateNodes(parent, defaults);
    }
}

// Works in two ways. With a newly created node it adds the coordinate nodes and, through the
// callback, the free-form nodes; with null it opens handles to the free-form nodes that are
// already in the tree.
void CMBox::CreateNodes(VREX::CServerResource* created, const MeasureDefaults* defaults) {
    static const char* const kResults[] = {
        "maxValid", "maxT",     "maxS",      "maxX",        "maxY",    "maxAggregate", "minValid",    "minT",
        "minS",     "minX",     "minY",      "minAggregate", "avgValid", "avgT",        "avgS",        "sdevValid",
        "sdevT",    "sdevS",    "medianValid", "medianT",  "medianS", "rawValid",     "rawS",        "isoValid",
        "isoCoverage", "powerValid", "powerLossValid", "power", "powerLoss", "dimArea", "dimWidth", "dimHeight",
        "dimValid", nullptr};
    static const char* kPrio[] = {"max", "min", "avg", "iso", "power", nullptr};
    static const char* kReference[] = {"maxT", "minT", "avgT", "medianT", nullptr};
    if (created != nullptr) {
        using V = VREX::CResourceValue;
        // Filled as left, top, right, bottom with inclusive edges. For 0, 0, 319, 239 the position
        // limits are 0 to 319 and 0 to 239, and the size limits 1 to 320 and 1 to 240.
        int area[4] = {};
        ImageValidArea(defaults, area);
        const int width = area[2] - area[0] + 1;
        const int height = area[3] - area[1] + 1;
        const struct {
            const char* name;
            int low;
            int high;
        } coords[] = {{"x", area[0], area[2]}, {"y", area[1], area[3]}, {"width", 1, width}, {"height", 1, height}};
        // The index into coords is also the axis number given to the node, so x, y, width and
        // height are 0 to 3 and the table must keep this order.
        for (int axis = 0; axis < 4; ++axis) {
            AddNode(created, new CResMBoxCoord(coords[axis].name, Id(), GetContainer(), GetSysimgType(),
                                               GetOwner(), axis, V(coords[axis].low, coords[axis].low, coords[axis].high),
                                               0x445333));
        }
    }
    CommonNodes options;
    options.prioRes = kPrio;
    options.referenceTypes = kReference;
    options.usesGrid = true;
    options.calcMaskFromZero = true;
    options.minRectAttr = 0x113;
    CreateAreaNodes(created, options, kResults, [this, created] { AddFreeFormNodes(created); });
    if (created == nullptr) {
        // The node existed: its free-form nodes are opened like the result nodes.
        for (int i = 0; i < kFreeFormNodes; ++i) {
            *FreeFormNode(i) = OpenHandle(GetResource(), kFreeFormNames[i]);
        }
    }
}

void CMBox::AddFreeFormNodes(VREX::CServerResource* created) {
    using V = VREX::CResourceValue;
    static const char* kStates[] = {"invalid", "valid", "wrongSize", "formChanging", nullptr};
    static const char* kCommands[] = {"", "resize", "clear", nullptr};
    // The order has to match kFreeFormNames and FreeFormNode, since one index is used for the
    // name, the new node and the member that holds its handle.
    VREX::CServerResource* made[kFreeFormNodes] = {
        new CResMBoxFreeFormMask(kFreeFormNames[0], Id(), GetContainer(), GetSysimgType(), GetOwner(),
                                 V(V::VALUE_TYPE_TRANSPARENT), 0x445333),
        new CResMBoxFreeFormState(kFreeFormNames[1], Id(), GetContainer(), GetSysimgType(), GetOwner(),
                                  V("invalid", kStates, V::VALUE_HINT_NONE, true), 0x404111),
        new CResMBoxFreeFormCmd(kFreeFormNames[2], Id(), GetContainer(), GetSysimgType(), GetOwner(),
                                V("", kCommands, V::VALUE_HINT_NONE, true), 0x404333),
        new CResMBoxFreeFormAutoResize(kFreeFormNames[3], Id(), GetContainer(), GetSysimgType(),
                                       GetOwner(), V(true), 0x404333),
    };
    for (int i = 0; i < kFreeFormNodes; ++i) {
        // A node the parent refuses still belongs to this code and is deleted; its member is left
        // untouched and the remaining nodes are still tried.
        if (created->AddChild(made[i], nullptr) != ERR_OK) {
            delete made[i];
            continue;
        }
        // The member holds an opened handle, which CloseFreeFormNodes gives back later.
        made[i]->Open();
        *FreeFormNode(i) = made[i];
    }
}

// Returns the address of the member rather than its value, so that callers can both store and
// close a handle through it. The index must lie in 0 to kFreeFormNodes - 1.
VREX::CServerResource** CMBox::FreeFormNode(int index) {
    VREX::CServerResource** nodes[kFreeFormNodes] = {&mpResFreeFormMask, &mpResFreeFormState, &mpResFreeFormCmd,
                                                     &mpResFreeFormAutoResize};
    return nodes[index];
}

void CMBox::CloseFreeFormNodes() {
    for (int i = 0; i < kFreeFormNodes; ++i) {
        VREX::CloseServerResource(FreeFormNode(i));
    }
}

unsigned int CMBox::InitFunc(MFUNC_TYPE_T type, VREX::CServerResource** node, CSystemImageContainer* container,
                             CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, unsigned int id) {
    const unsigned int status = CMArea::InitFunc(type, node, container, sysimgType, owner, id);
    // Runs on each initialisation, so handles from an earlier one are given back before new ones
    // are stored.
    CloseFreeFormNodes();
    // An empty map rectangle is enough to make GetFreeFormState report invalid, whatever bytes the
    // map still holds.
    mFreeFormRect.SetEmpty();
    // A correction that is already set is kept. The lookup may leave it null, which GetMinCalcRect
    // and PreCalc allow for.
    if (mpCorrection == nullptr) {
        LookUpCorrection();
    }
    return status;
}

unsigned int CMBox::PassResources(const CMeasureFunc* other) {
    CMArea::PassResources(other);
    // The cast gives null for another kind of function; then just the handles handled by the base
    // class are passed on.
    if (const auto* box = dynamic_cast<const CMBox*>(other); box != nullptr) {
        PassHandle(mpResFreeFormMask, box->mpResFreeFormMask);
        PassHandle(mpResFreeFormState, box->mpResFreeFormState);
        PassHandle(mpResFreeFormCmd, box->mpResFreeFormCmd);
        PassHandle(mpResFreeFormAutoResize, box->mpResFreeFormAutoResize);
    }
    return ERR_OK;
}

unsigned int CMBox::SysimgTypeChanged() {
    VREX::CServerResource* node = nullptr;
    // If the node for the new image type cannot be opened, the function returns before touching
    // the present handles.
    if (const unsigned int status = OpenImageFunctionNode(&node); status != ERR_OK) {
        return status;
    }
    // Each handle is closed before its member is overwritten, otherwise the old one could no
    // longer be given back. The function node itself is needed just for these lookups and is
    // closed after them.
    for (int i = 0; i < kFreeFormNodes; ++i) {
        VREX::CloseServerResource(FreeFormNode(i));
        *FreeFormNode(i) = OpenHandle(node, kFreeFormNames[i]);
    }
    node->Close();
    return CMArea::SysimgTypeChanged();
}

unsigned int CMBox::SyncContent(const VREX::CResourcePath& prefix) {
    if (VREX::CResource* saved = measure_detail::OpenSaved(GetResource(), prefix); saved != nullptr) {
        // The current box supplies the starting values, so a coordinate that is not read from the
        // saved data stays as it is.
        int x = mRect.left;
        int y = mRect.top;
        int width = static_cast<int>(Extent(mRect.left, mRect.right));
        int height = static_cast<int>(Extent(mRect.top, mRect.bottom));
        measure_detail::ReadSavedInt(saved, "x", x);
        measure_detail::ReadSavedInt(saved, "y", y);
        measure_detail::ReadSavedInt(saved, "width", width);
        measure_detail::ReadSavedInt(saved, "height", height);
        SyncPrioRes(saved);
        SetPos(x, y, width, height);  // a box out of bounds changes nothing
        // The mask is restored after the position, because CreateFreeFormMap takes the number of
        // bytes it needs from mRect: a 10 by 10 box needs 13. Read earlier, it would be measured
        // against the old box.
        std::vector<unsigned char> mask;
        unsigned int status = ERR_OK;
        if (measure_detail::ReadSavedBytes(saved, "freeFormMask", mask, status)) {
            // A saved empty mask clears the map.
            SetFreeFormMask(mask.empty() ? nullptr : mask.data(), static_cast<unsigned int>(mask.size()));
        }
        saved->Close();
    }
    return CMeasureFunc::SyncContent(prefix);
}

CMBox::~CMBox() {
    CloseFreeFormNodes();
}

void CMBox::LookUpCorrection() {
    mpCorrection = CMeasureCorrection::Find(GetContainer(), GetSysimgType());
}

std::uint16_t CMBox::GetAllowedCalcMask() {
    return musAllowedCalcMask.load();
}

bool CMBox::SetAllowedCalcMask(std::uint16_t mask) {
    // Bits outside the valid set are dropped first, so a request that differs just in those bits
    // counts as no change. The exchange stores and fetches the old value in one step, which keeps
    // the answer right when two threads set the mask together.
    const std::uint16_t masked = mask & mValidCalcMask;
    return musAllowedCalcMask.exchange(masked) != masked;
}

std::uint16_t CMBox::GetValidCalcMask() const {
    return musAllowedCalcMask.load() & mValidCalcMask;
}

unsigned int CMBox::SetDefault(const MeasureDefaults* defaults) {
    CMeasureFunc::SetDefault(defaults);
    mRect = mDefaultRect;
    const std::uint16_t valid = GetValidCalcMask();
    // The maximum is preferred and the iso result is second. If neither is allowed, the priority
    // result keeps the value it had before this test.
    if (BoxHasBit(valid, MFR_MAX)) {
        mPrioResult = MFR_MAX;
    } else if (BoxHasBit(valid, MFR_ISO)) {
        mPrioResult = MFR_ISO;
    }
    // Switches on the allowed kinds except the raw median, which has to be requested separately.
    mCalcMask = valid & ~(1u << MFR_RAW_MEDIAN);
    ResetResultStates();
    return ERR_OK;
}

unsigned int CMBox::GetMinCalcRect(VREX::CVrexRect& rect) const {
    // A correction may need pixels other than the box itself, so it decides the rectangle when
    // there is one.
    if (mpCorrection != nullptr) {
        return mpCorrection->GetMinCalcRect(rect);
    }
    rect = mRect;
    return ERR_OK;
}

unsigned int CMBox::CopyContent(const CMarkerBase* other) {
    const auto* box = dynamic_cast<const CMBox*>(other);
    // A null pointer or a marker of another kind ends here with the box unchanged. Copying a box
    // onto itself is accepted and does nothing.
    if (box == nullptr) {
        return ERR_BAD_DATA;
    }
    if (box == this) {
        return ERR_OK;
    }
    PassResources(box);
    CopyHandles(*box);
    mpResFreeFormMask = box->mpResFreeFormMask;
    mpResFreeFormState = box->mpResFreeFormState;
    mpResFreeFormCmd = box->mpResFreeFormCmd;
    mpResFreeFormAutoResize = box->mpResFreeFormAutoResize;
    CopyAreaContent(*box);
    // Has to come before the mask is set below, since SetFreeFormMask sizes the map by this
    // rectangle.
    mRect = box->mRect;
    CMeasureCorrection::Share(mpCorrection, box->mpCorrection);
    // A map that does not fit its own box is not copied. A fitting one is packed and passed
    // through the normal setter, which builds the map, its rectangle and the state notification
    // for this box.
    if (box->GetFreeFormState() == FREE_FORM_VALID) {
        const std::vector<std::uint8_t> mask = Pack(box->mFreeFormMap);
        SetFreeFormMask(mask.data(), static_cast<unsigned int>(mask.size()));
    }
    return ERR_OK;
}

// Hands out a new object that nothing here keeps, so the caller has to delete it.
CMarkerBase* CMBox::AllocCopy() const {
    auto* copy = new CMBox();
    copy->CopyContent(this);
    return copy;
}

// --- Position -----------------------------------------------------------------------------

unsigned int CMBox::GetPos(int& x, int& y, int& width, int& height) const {
    x = mRect.left;
    y = mRect.top;
    width = static_cast<int>(Extent(mRect.left, mRect.right));
    height = static_cast<int>(Extent(mRect.top, mRect.bottom));
    return ERR_OK;
}

unsigned int CMBox::SetPos(int x, int y, int width, int height) {
    // Works on 64-bit copies so that sums of extreme values cannot overflow. A new position shifts
    // both edges and keeps the size; a new size then moves the far edge. From 10 to 19, x 30 gives
    // 30 to 39, and a width of 5 then gives 30 to 34.
    std::int64_t left = mRect.left;
    std::int64_t top = mRect.top;
    std::int64_t right = mRect.right;
    std::int64_t bottom = mRect.bottom;
    if (x != kKeep) {
        right += x - left;
        left = x;
    }
    if (y != kKeep) {
        bottom += y - top;
        top = y;
    }
    if (width != kKeep) {
        right = left + width - 1;
    }
    if (height != kKeep) {
        bottom = top + height - 1;
    }
    // Checked before the frame, so repeating the present position gives ERR_NO_CHANGE even when no
    // image is available.
    if (left == mRect.left && top == mRect.top && right == mRect.right && bottom == mRect.bottom) {
        return ERR_NO_CHANGE;
    }
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    }
    // With an empty frame there are no bounds to hold the box to, so the move is refused.
    if (frame.IsEmpty()) {
        return ERR_OUT_OF_RANGE;
    }
    const std::int64_t frameWidth = frame.Width();
    const std::int64_t frameHeight = frame.Height();
    const std::int64_t boxWidth = right - left + 1;
    const std::int64_t boxHeight = bottom - top + 1;
    // The whole box must lie in the frame, and a box that fails is rejected rather than clipped,
    // with mRect still unchanged. In a frame 320 wide a right edge of 319 passes and 320 does not.
    if (boxWidth > frameWidth || left < 0 || boxHeight > frameHeight || top < 0 || right >= frameWidth ||
        boxWidth <= 0 || bottom >= frameHeight || boxHeight <= 0) {
        return ERR_OUT_OF_RANGE;
    }
    // Taken before mRect changes, because the state depends on the size of the box.
    FREE_FORM_STATE_T previous = GetFreeFormState();
    mRect.Set(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom));
    if (mFreeFormAutoResize) {
        AnnounceFreeFormChanging();
        ResizeFreeFormMap(mRect);
        // GetFreeFormState does not return this value, so the check below finds a difference and
        // replaces the announced state in the node with the real one.
        previous = FREE_FORM_CHANGING;
    }
    CheckAndNotifyFreeFormChanged(previous);
    return ERR_OK;
}

// --- Free-form mask -----------------------------------------------------------------------

CMBox::FREE_FORM_STATE_T CMBox::GetFreeFormState() const {
    // The state is derived, not stored. Just the sizes are compared, so moving a box keeps its
    // mask valid, while a 20 by 10 map on a box changed to 20 by 12 becomes wrong-size. The
    // changing state exists just as a value written to the node.
    if (mFreeFormRect.IsEmpty() || mFreeFormMap.size() != PixelsOf(mFreeFormRect)) {
        return FREE_FORM_INVALID;
    }
    return mFreeFormRect.Width() == mRect.Width() && mFreeFormRect.Height() == mRect.Height() ? FREE_FORM_VALID
                                                                                              : FREE_FORM_WRONG_SIZE;
}

// Map, mask and rectangle go together; the empty rectangle is what makes the state invalid.
// Clearing a vector keeps its capacity, so shrinking asks for the memory back as well.
void CMBox::DropFreeFormMap() {
    mFreeFormMap.clear();
    mFreeFormMap.shrink_to_fit();
    mFreeFormMask.clear();
    mFreeFormMask.shrink_to_fit();
    mFreeFormRect.SetEmpty();
}

unsigned int CMBox::CreateFreeFormMap(const unsigned char* mask, std::size_t length) {
    const std::uint64_t pixels = PixelsOf(mRect);
    const std::uint64_t needed = MaskBytes(pixels);
    // A mask that is too short is refused before anything is altered, so the old map stays. A
    // longer one is accepted and its extra bytes are ignored.
    if (mask == nullptr || length < needed) {
        return ERR_BAD_DATA;
    }
    // Only the needed bytes are kept, with the bits beyond the last pixel cleared.
    std::vector<std::uint8_t> kept(mask, mask + needed);
    // With 10 pixels, 2 bytes are kept and the last is masked with 0x03. A remainder means at
    // least one byte is present, so back() is valid here.
    if (pixels % 8 != 0) {
        kept.back() = static_cast<std::uint8_t>(kept.back() & ((1u << (pixels % 8)) - 1u));
    }
    // The same mask on a fitting map needs no new map. The comparison works because the spare bits
    // are clear on both sides.
    if (!mFreeFormMask.empty() && GetFreeFormState() == FREE_FORM_VALID && kept == mFreeFormMask) {
        return ERR_OK;
    }
    // Unpacks to 0 or 1 per pixel, so that PreCalc can index a pixel directly and the scaling
    // functions can treat the map as a one-byte image.
    std::vector<std::uint8_t> map(pixels);
    for (std::uint64_t i = 0; i < pixels; ++i) {
        map[i] = static_cast<std::uint8_t>((kept[i / 8] >> (i % 8)) & 1u);
    }
    mFreeFormMap = std::move(map);
    mFreeFormMask = std::move(kept);
    // Ties the map to the present box size; from here on GetFreeFormState finds it fitting.
    mFreeFormRect = mRect;
    return ERR_OK;
}

unsigned int CMBox::ConvertFreeFormMapToMask(unsigned char** mask, unsigned int& length) {
    if (GetFreeFormState() != FREE_FORM_VALID) {
        return ERR_BAD_DATA;
    }
    // The mask is packed whenever the map changes: this read, which runs under the image's
    // shared read lock, changes nothing of the box.
    length = static_cast<unsigned int>(mFreeFormMask.size());
    // The caller gets a pointer into the box's own storage: it must not free it and must not use
    // it after the mask changes. Passing null for the pointer asks for the length alone.
    if (mask != nullptr) {
        *mask = mFreeFormMask.data();
    }
    return ERR_OK;
}

unsigned int CMBox::GetFreeFormMask(unsigned char** mask, unsigned int& length) {
    return ConvertFreeFormMapToMask(mask, length);
}

unsigned int CMBox::SetFreeFormMask(const unsigned char* mask, unsigned int length) {
    // Pointer and length must agree: null with 0 clears the map, data with a length sets it, and a
    // mixture is refused before the state node is touched.
    if ((mask == nullptr) != (length == 0)) {
        return ERR_BAD_DATA;
    }
    unsigned int status = ERR_OK;
    // Once the change is announced, the closing check has to run on failure too, or the node would
    // stay at the changing state. After a mask that is too short, it goes back to the state of the
    // old map.
    AnnounceFreeFormChanging();
    if (mask == nullptr) {
        DropFreeFormMap();
    } else {
        status = CreateFreeFormMap(mask, length);
    }
    CheckAndNotifyFreeFormChanged(FREE_FORM_CHANGING);
    return status;
}

unsigned int CMBox::SetFreeFormCommand(FREE_FORM_CMD_T command) {
    switch (command) {
    case FREE_FORM_CMD_CLEAR:
        AnnounceFreeFormChanging();
        DropFreeFormMap();
        CheckAndNotifyFreeFormChanged(FREE_FORM_CHANGING);
        return ERR_OK;
    case FREE_FORM_CMD_RESIZE:
        // A map that fits or is absent needs no scaling, and the command still succeeds. The
        // outcome of the scaling shows in the state node, not in the return value.
        if (GetFreeFormState() == FREE_FORM_WRONG_SIZE) {
            AnnounceFreeFormChanging();
            ResizeFreeFormMap(mRect);
            CheckAndNotifyFreeFormChanged(FREE_FORM_CHANGING);
        }
        return ERR_OK;
    default:
        return ERR_BAD_PARAMETER;
    }
}

bool CMBox::WriteFreeFormState(FREE_FORM_STATE_T state) {
    if (mpResFreeFormState == nullptr) {
        return false;
    }
    // The node is read-only for the tree's users; the box writes it as the code that made it,
    // which neither opens it to other writers nor touches its attribute word.
    const unsigned int status = mpResFreeFormState->SetAsOwner(
        VREX::CResourceValue(CResMBoxFreeFormState::StateToAscii(static_cast<int>(state))),
        VREX::CResource::RES_WAIT_NONE, 0);
    return status == ERR_OK;
}

void CMBox::AnnounceFreeFormChanging() {
    WriteFreeFormState(FREE_FORM_CHANGING);
}

// Returns true when the state differs from previous and the node, if there is one, accepted it.
// Callers that announced a change pass FREE_FORM_CHANGING, which forces the write.
bool CMBox::CheckAndNotifyFreeFormChanged(FREE_FORM_STATE_T previous) {
    const FREE_FORM_STATE_T current = GetFreeFormState();
    if (current == previous) {
        return false;
    }
    return mpResFreeFormState == nullptr || WriteFreeFormState(current);
}

// Keeps map and packed mask in step, but not mFreeFormRect: the caller has to set that next,
// before the state is read. Packing uses the member because the parameter has been moved from.
void CMBox::KeepFreeFormMap(std::vector<std::uint8_t> map) {
    mFreeFormMap = std::move(map);
    mFreeFormMask = Pack(mFreeFormMap);
}

void CMBox::PublishFreeFormMask() {
    // The state has to be valid at this point, so callers update mFreeFormRect, and mRect where it
    // changes, before publishing.
    if (mpResFreeFormMask == nullptr || GetFreeFormState() != FREE_FORM_VALID) {
        return;
    }
    VREX::CResourceValue mask(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    mask.Set(reinterpret_cast<const char*>(mFreeFormMask.data()), static_cast<unsigned int>(mFreeFormMask.size()),
             VREX::CResourceValue::COPY_TYPE_COPY, 0);
    // The mask is published while the image's write lock is held (a coordinate write, a
    // rotation): it tells its own subscribers only. Telling the folders above would take their
    // locks, which a reader of the part holds while it waits for the image; they hear of the
    // change from the write that caused it, after the lock.
    Publish(mpResFreeFormMask, mask, true);
}

unsigned int CMBox::ResizeFreeFormMap(const VREX::CVrexRect& rect) {
    // Equal sizes need no scaling, even at another position. The position kept in mFreeFormRect is
    // then left as it was, since the map is read relative to mRect.
    if (GetFreeFormState() == FREE_FORM_INVALID ||
        (mFreeFormRect.Width() == rect.Width() && mFreeFormRect.Height() == rect.Height())) {
        return ERR_OK;
    }
    const std::uint64_t oldWidth = Extent(mFreeFormRect.left, mFreeFormRect.right);
    const std::uint64_t oldHeight = Extent(mFreeFormRect.top, mFreeFormRect.bottom);
    const std::uint64_t newWidth = Extent(rect.left, rect.right);
    const std::uint64_t newHeight = Extent(rect.top, rect.bottom);
    unsigned int status = ERR_BAD_PARAMETER;
    char* scaled = nullptr;
    // The geometry fields below hold 16 bits, so a side above 65535 would be cut to a wrong size.
    // Such sides and empty targets keep ERR_BAD_PARAMETER and skip the scaling.
    if (std::max({oldWidth, oldHeight, newWidth, newHeight}) <= 0xFFFF && newWidth > 0 && newHeight > 0) {
        GEOMETRIC_INFO_T in{};
        in.pixelSize = 1;
        in.imageWidth = static_cast<std::uint16_t>(oldWidth);
        in.imageHeight = static_cast<std::uint16_t>(oldHeight);
        GEOMETRIC_INFO_T out{};
        out.imageWidth = static_cast<std::uint16_t>(newWidth);
        out.imageHeight = static_cast<std::uint16_t>(newHeight);
        const auto* source = reinterpret_cast<const char*>(mFreeFormMap.data());
        // One shrinking side is enough to choose downscaling: 20 by 10 to 10 by 30 goes that way
        // although the height grows.
        status = newWidth < oldWidth || newHeight < oldHeight
                     ? DownscaleImage(source, in, &scaled, 0, out, kZeroBlankSpace)
                     : UpscaleImage(source, in, &scaled, 0, out, kZeroBlankSpace);
    }
    // On failure the old map, mask and rectangle stay together, so the state remains consistent
    // with them.
    if (status != ERR_OK) {
        VREX::SysLogExt::PrintF(2, "%s() Cold not resize grid, res = 0x%x",
                                "ULONG CMBox::ResizeFreeFormMap(const VREX::CVrexRect &)", status);
        return status;
    }
    // The scaled buffer is handed over to this function and freed on return; the map takes a copy
    // of its newWidth * newHeight bytes.
    const std::unique_ptr<char[]> owned(scaled);
    const std::uint64_t pixels = newWidth * newHeight;
    KeepFreeFormMap(std::vector<std::uint8_t>(owned.get(), owned.get() + pixels));
    // Set before publishing, which does nothing unless the map fits the box.
    mFreeFormRect = rect;
    PublishFreeFormMask();
    return ERR_OK;
}

unsigned int CMBox::RotateFreeFormMap(int angle) {
    if (GetFreeFormState() == FREE_FORM_INVALID) {
        return ERR_OK;
    }
    if (angle != 90 && angle != -90) {
        VREX::SysLogExt::PrintF(2, "%s(%i): Bad angle", "ULONG CMBox::RotateFreeFormMap(const int)", angle);
        return ERR_BAD_DATA;
    }
    const std::uint64_t w = Extent(mFreeFormRect.left, mFreeFormRect.right);
    const std::uint64_t h = Extent(mFreeFormRect.top, mFreeFormRect.bottom);
    // The turned map has the old height as its width.
    const std::uint64_t newWidth = h;
    const std::uint64_t newHeight = w;
    std::vector<std::uint8_t> turned(mFreeFormMap.size());
    for (std::uint64_t i = 0; i < newHeight; ++i) {
        for (std::uint64_t j = 0; j < newWidth; ++j) {
            // For each target pixel this finds its source. Take rows abc and def, so w is 3 and h
            // is 2: at 90 the first target pixel reads index 3 and the rows become da, eb, fc, a
            // clockwise turn; at -90 it reads index 2 and the rows become cf, be, ad.
            const std::uint64_t from = angle == 90 ? (h - 1 - j) * w + i : j * w + (w - 1 - i);
            turned[i * newWidth + j] = mFreeFormMap[from];
        }
    }
    KeepFreeFormMap(std::move(turned));
    // Anchored at the corner of mRect, which SetRotate has already turned, so the turned map fits
    // the box when it is published.
    mFreeFormRect.Set(mRect.left, mRect.top, mRect.left + static_cast<int>(newWidth) - 1,
                      mRect.top + static_cast<int>(newHeight) - 1);
    PublishFreeFormMask();
    return ERR_OK;
}

void CMBox::FlipFreeFormMap(int flip) {
    const std::uint64_t w = Extent(mFreeFormRect.left, mFreeFormRect.right);
    const std::uint64_t h = Extent(mFreeFormRect.top, mFreeFormRect.bottom);
    // Bit 1 mirrors left to right by reversing each row in place. The row arithmetic needs a map
    // of exactly w * h bytes, which the caller ensures by checking for a valid state.
    for (std::uint64_t row = 0; row < h && (flip & 1) != 0; ++row) {
        std::reverse(mFreeFormMap.begin() + static_cast<std::ptrdiff_t>(row * w),
                     mFreeFormMap.begin() + static_cast<std::ptrdiff_t>((row + 1) * w));
    }
    // Bit 2 mirrors top to bottom by swapping rows from the outside in. Half the height is enough:
    // with 5 rows, 0 swaps with 4 and 1 with 3, and the middle row stays.
    for (std::uint64_t row = 0; row < h / 2 && (flip & 2) != 0; ++row) {
        std::swap_ranges(mFreeFormMap.begin() + static_cast<std::ptrdiff_t>(row * w),
                         mFreeFormMap.begin() + static_cast<std::ptrdiff_t>((row + 1) * w),
                         mFreeFormMap.begin() + static_cast<std::ptrdiff_t>((h - 1 - row) * w));
    }
    mFreeFormMask = Pack(mFreeFormMap);
}

// --- Transformations ----------------------------------------------------------------------

unsigned int CMBox::SetRotate(int angle) {
    if (angle != 90 && angle != -90) {
        return ERR_UNSUPPORTED;
    }
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    }
    // Read before the box is turned: a 20 by 10 map would no longer match a box that has become 10
    // by 20.
    const FREE_FORM_STATE_T previous = GetFreeFormState();
    const VREX::CVrexRect r = mRect;
    const auto edge = [](std::int64_t value) { return measure_detail::SaturateCast<int>(static_cast<double>(value)); };
    // The frame edges must be those from before the turn. In a 320 by 240 frame, a box from 10, 20
    // to 29, 49 becomes 20, 290 to 49, 309 at -90, and 190, 10 to 219, 29 at 90. Width and height
    // change places.
    if (angle == -90) {
        mRect.Set(r.top, edge(std::int64_t{frame.right} - r.right), r.bottom, edge(std::int64_t{frame.right} - r.left));
    } else {
        mRect.Set(edge(std::int64_t{frame.bottom} - r.bottom), r.left, edge(std::int64_t{frame.bottom} - r.top),
                  r.right);
    }
    // A map that did not fit is left unturned. The check afterwards compares with the earlier
    // state, because the turned box may have a different relation to such a map.
    if (previous == FREE_FORM_VALID) {
        AnnounceFreeFormChanging();
        RotateFreeFormMap(angle);
    }
    CheckAndNotifyFreeFormChanged(previous == FREE_FORM_VALID ? FREE_FORM_CHANGING : previous);
    return ERR_OK;
}

unsigned int CMBox::SetFlip(int flip) {
    // The value is a pair of bits: 1 mirrors left to right, 2 top to bottom, 3 does both.
    if (flip < 1 || flip > 3) {
        return ERR_UNSUPPORTED;
    }
    VREX::CVrexRect frame;
    if (const CMeasureData* data = GetImageMeasureData(); data != nullptr) {
        data->GetFramebufRect(frame);
    }
    // Mirroring keeps the size of box and map, so the state cannot change and no notification is
    // needed.
    const bool mirrorMap = GetFreeFormState() == FREE_FORM_VALID;
    // A copy is needed because each new edge comes from the opposite old one. With a frame ending
    // at 319, 10 to 29 becomes 290 to 309.
    const VREX::CVrexRect r = mRect;
    const auto edge = [](std::int64_t value) { return measure_detail::SaturateCast<int>(static_cast<double>(value)); };
    if ((flip & 1) != 0) {
        mRect.left = edge(std::int64_t{frame.right} - r.right);
        mRect.right = edge(std::int64_t{frame.right} - r.left);
    }
    if ((flip & 2) != 0) {
        mRect.top = edge(std::int64_t{frame.bottom} - r.bottom);
        mRect.bottom = edge(std::int64_t{frame.bottom} - r.top);
    }
    if (mirrorMap) {
        FlipFreeFormMap(flip);
    }
    return ERR_OK;
}

unsigned int CMBox::SetRescaleFactor(double factor, int xOffset, int yOffset) {
    const FREE_FORM_STATE_T previous = GetFreeFormState();
    // The edge is scaled and cut to int first, and the offset is added after that, with saturation
    // at both steps. A value of 24 with factor 0.5 and offset 3 gives 15.
    const auto scale = [factor](int value, int offset) {
        return measure_detail::SaturateCast<int>(
            static_cast<double>(measure_detail::SaturateCast<int>(value * factor)) + offset);
    };
    // The inclusive edges are scaled, not the size: 10 to 19 at factor 2 becomes 20 to 38, which
    // is 19 pixels and not 20. There is no check against the frame here; PreCalc clips the box
    // when it measures.
    mRect.Set(scale(mRect.left, xOffset), scale(mRect.top, yOffset), scale(mRect.right, xOffset),
              scale(mRect.bottom, yOffset));
    if (mFreeFormAutoResize) {
        AnnounceFreeFormChanging();
        ResizeFreeFormMap(mRect);
    }
    CheckAndNotifyFreeFormChanged(mFreeFormAutoResize ? FREE_FORM_CHANGING : previous);
    return ERR_OK;
}

// --- Calculation --------------------------------------------------------------------------

unsigned int CMBox::PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                            const CMarkerBaseList* functions) {
    VREX::CVrexRect walked;
    GetReadableArea(data, walked);
    // Just the overlap of box and readable area is walked. If clipping removed nothing, the box
    // counts as lying in the image.
    walked.ClipTo(mRect);
    SetInImage(walked == mRect);
    Walk walk(*this);
    if (walked.IsEmpty() || pixels == nullptr) {
        return 2;
    }
    const CMeasureData* measureData = GetImageMeasureData();
    const std::uint8_t* grid = nullptr;
    std::uint64_t gridSize = 0;
    // The grid map applies when the image has a valid one and this function uses it; otherwise the
    // pointer stays null and the walk does not test it.
    if (measureData != nullptr && measureData->GridValid() && UsesGrid()) {
        grid = measureData->GetGridMap();
        gridSize = measureData->GetGridMapSize();
    }
    // The free-form map takes part when bit 15 of the calculation mask is set and the map fits. In
    // other cases it is ignored and the box is measured as a full rectangle.
    const std::uint8_t* freeForm = GetFreeFormState() == FREE_FORM_VALID && BoxHasBit(mCalcMask, 15) &&
                                           !mFreeFormMap.empty()
                                       ? mFreeFormMap.data()
                                       : nullptr;
    const bool power = (BoxHasBit(mCalcMask, MFR_POWER) || BoxHasBit(mCalcMask, MFR_POWER_LOSS)) && conv != nullptr;
    const std::uint64_t width = static_cast<std::uint64_t>(GetFramebufWidth());
    const std::uint64_t boxWidth = Extent(mRect.left, mRect.right);
    const int n = walked.Width();

    // With no mask to test and no power to sum, whole rows can be counted at once; the
    // pixel-by-pixel loop below is needed just for those.
    if (grid == nullptr && freeForm == nullptr && !power) {
        for (int y = walked.top; y <= walked.bottom; ++y) {
            walk.CountRow(pixels + y * width + static_cast<std::uint64_t>(walked.left), walked.left, n, y);
        }
    } else {
        measure_detail::PowerCache* cache = nullptr;
        float ambient = 0.0f;
        float ambient4 = 0.0f;
        if (power) {
            cache = &measure_detail::AreaTables::ForThisThread().Power();
            // The cache has to be bound to this conversion before the Get calls in the loop.
            cache->Bind(*conv);
            mTtabInitCount = conv->GetInitCount();
            // Assumed valid until a clipped pixel or a non-finite factor in ComputePower clears
            // them; the loop does not set them again.
            mPowerValid = mPowerLossValid = true;
            ambient = data->GetObjectParameters()->ambTemp;
            // Formed as the cache forms each pixel's, so that a pixel at the ambient adds 0.
            ambient4 = static_cast<float>(static_cast<double>(ambient) * ambient * ambient * ambient);
        }
        // The power sums are single precision, as the power itself.
        float positive = 0.0f;
        float negative = 0.0f;
        float positive4 = 0.0f;
        float negative4 = 0.0f;
        for (int y = walked.top; y <= walked.bottom; ++y) {
            const std::uint64_t row = static_cast<std::uint64_t>(y) * width;
            // The map covers the unclipped box, so its rows are found from mRect and not from
            // walked. A box from 300 to 339 in a 320-wide image walks 20 pixels per row, yet the
            // next map row starts 40 entries on.
            const std::uint64_t mapRow = static_cast<std::uint64_t>(y - mRect.top) * boxWidth;
            for (int x = walked.left; x <= walked.right; ++x) {
                const std::uint64_t offset = row + static_cast<std::uint64_t>(x);
                // The grid is addressed by the pixel's offset in the framebuffer. The size test
                // comes first so that nothing past its end is read; such pixels are left out.
                if (grid != nullptr && (offset >= gridSize || grid[offset] == 0)) {
                    continue;
                }
                if (freeForm != nullptr && freeForm[mapRow + static_cast<std::uint64_t>(x - mRect.left)] == 0) {
                    continue;
                }
                const std::uint16_t raw = pixels[offset];
                if (cache != nullptr) {
                    float kelvin = 0.0f;
                    float kelvin4 = 0.0f;
                    bool clipped = false;
                    cache->Get(*conv, raw, kelvin, kelvin4, clipped);
                    if (clipped) {
                        mPowerValid = mPowerLossValid = false;
                    }
                    // Warmer and cooler pixels are summed apart, so that heat given off does not
                    // cancel heat taken in. At an ambient of 300 a pixel of 310 adds 10 to the
                    // linear sum and 310^4 - 300^4 = 1135210000 to the fourth-power sum.
                    const float d = kelvin - ambient;
                    const float d4 = kelvin4 - ambient4;
                    (d > 0.0f ? positive : negative) += d;
                    (d4 > 0.0f ? positive4 : negative4) += d4;
                }
                walk.Count(raw, x, y);
            }
        }
        if (power) {
            ComputePower(data, positive, negative, positive4, negative4);
        }
    }
    // Without a counted pixel there are no positions of a minimum and maximum to sample.
    if (mpCorrection != nullptr && walk.Found()) {
        mCorrMinRaw = mpCorrection->Sample(walk.MinX(), walk.MinY(), pixels);
        mCorrMaxRaw = mpCorrection->Sample(walk.MaxX(), walk.MaxY(), pixels);
    }
    walk.Finish(conv, functions);
    if (BoxHasBit(mCalcMask, MFR_DIM_VALID)) {
        // Uses the clipped rectangle; pixels left out by the grid or the free-form map do not
        // reduce the size.
        ComputeDimensions(data, walked);
    }
    return 2;
}

void CMBox::ComputePower(const CBasicImageData* data, float positive, float negative, float positive4,
                         float negative4) {
    const GEOMETRIC_INFO_T& geometry = *data->GetGeometricInfo();
    const OBJECT_PAR_T& object = *data->GetObjectParameters();
    // The angle of one pixel and the object distance give the side of the square it covers. With
    // 32 degrees over 320 pixels, one pixel spans 0.1 degree, and at distance 2 its side is about
    // 0.00349.
    const float degreesPerPixel = data->GetCalibInfo()->lensHFoV / static_cast<float>(geometry.imageWidth);
    const double side = std::tan(degreesPerPixel * kBoxPi / 180.0) * object.objectDistance;
    const float area = static_cast<float>(side * side);
    const float radiative = object.emissivity * area * kStefanBoltzmann;
    const float convective = object.convCoeff * area;
    // An image width of 0, for example, leads to a factor that is not a finite number. The results
    // are then marked invalid and mPower and mPowerLoss keep their old values.
    if (!std::isfinite(radiative) || !std::isfinite(convective)) {
        mPowerValid = mPowerLossValid = false;
        return;
    }
    // The linear sums go with the convective factor and the fourth-power sums with the radiative
    // one. The loss comes from differences of zero or less, so it is not positive when the factors
    // are not negative.
    const float power = positive * convective + positive4 * radiative;
    const float loss = negative * convective + negative4 * radiative;
    mPower = power;
    mPowerLoss = loss;
}

void CMBox::ComputeDimensions(const CBasicImageData* data, const VREX::CVrexRect& walked) {
    // Set first, so that if no pixel size can be determined the sizes read -1 and the flags 0
    // instead of values from an earlier image.
    mDimWidth = mDimHeight = mDimArea = -1.0;
    mDimFlags = 0;
    double side = 0.0;
    std::uint16_t flags = 0;
    if (!GetPixelSide(data, side, flags)) {
        return;
    }
    // The size is the pixel count times the side: 20 by 10 pixels with side 0.5 give 10, 5 and an
    // area of 50.
    mDimWidth = side * walked.Width();
    mDimHeight = side * walked.Height();
    mDimArea = mDimWidth * mDimHeight;
    mDimFlags = flags;
}
