/*
 * Holds the state and rules of drawn image markers: colours and positions are changed through
 * checked setters, geometry can be rescaled, and markers can be copied whole. The three kinds
 * share a base that owns the colour, the frame rectangle and one opened resource-tree node.
 * Setters run value by value through a common helper, or through like steps for the box, and pass
 * a status along, so the answer belongs to the last value that was not kept. Attaching a marker to
 * a group opens its node or builds it, first with the fields of its kind and then with the common
 * ones.
 */
#include "legacy/systemimage/CVisualMarker.h"

#include <cmath>
#include <initializer_list>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CResVMarker.h"
#include "legacy/systemimage/CSystemImagePart.h"

namespace {

constexpr unsigned int kMarkerNodeAttr = 0x80044000u;
constexpr unsigned int kKeep = CVisualMarker::kKeep;

// One setter value: kKeep leaves the field; a value that fails its check is refused; else
// the field takes it. The answer of the value, or `status` unchanged when it was kept.
template <typename T>
unsigned int Take(T& field, unsigned int value, bool allowed, unsigned int status) {
    // The keep value is tested before the check because 100000 would fail most range tests: as a
    // colour component it is above 255 and would be refused instead of skipped.
    if (value == kKeep) {
        return status;
    }
    // The check also comes before the narrowing casts below. For a colour byte, 256 would
    // otherwise be cast to 0 and be compared and stored as 0.
    if (!allowed) {
        return ERR_OUT_OF_RANGE;
    }
    if (field == static_cast<T>(value)) {
        return ERR_NO_CHANGE;
    }
    field = static_cast<T>(value);
    return ERR_OK;
}

// Only a finite positive factor maps back: zero or a non-finite factor makes the write-back
// division undefined as an integer, a negative one gives coordinates the record's unsigned
// fields cannot hold.
bool IsUsableFactor(double factor) {
    return std::isfinite(factor) && factor > 0.0;
}

// A rescaled coordinate as a 16-bit value, saturated at 0 and 65535.
std::uint16_t Saturated16(double value) {
    // Written as a negated comparison so that NaN ends up here too; converting NaN or a negative
    // number to an unsigned 16-bit integer is undefined.
    if (!(value > 0.0)) {
        return 0;
    }
    return value >= 65535.0 ? 65535 : static_cast<std::uint16_t>(value);
}

std::uint16_t Rescaled(std::uint16_t value, double factor, int offset) {
    // The product is formed in double, so a large value cannot overflow before it is saturated.
    // With value 101, factor 0.5 and offset 3 the sum is 53.5 and the result 53; with offset -60
    // the sum is -9.5 and the result 0.
    return Saturated16(std::trunc(static_cast<double>(value) * factor + static_cast<double>(offset)));
}

// The marker part of the field nodes; they take the image lock themselves.
SysimgPartBinding PartBinding(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                              CSystemImage::SYSIMG_PART_NAME_T part) {
    SysimgPartBinding binding;
    binding.container = container;
    binding.type = type;
    binding.part = part;
    binding.lock = true;
    return binding;
}

// Adds each node below the marker's node; one that cannot be added is deleted.
void AddFields(VREX::CServerResource& node, std::initializer_list<VREX::CServerResource*> fields) {
    for (VREX::CServerResource* field : fields) {
        CSystemImagePart::AddNode(&node, field);
    }
}

}  // namespace

// --- CVisualMarker ------------------------------------------------------------------------

CVisualMarker::CVisualMarker(VMARKER_TYPE_T kind, std::uint32_t id, const VREX::CVrexRect& frame)
    : mFrameRect(frame) {
    // These two fields belong to CMarkerBase, so they are assigned in the body: a member
    // initializer list can name only the class's own members and its bases.
    mFuncType = kind;
    mId = id;
}

CVisualMarker::~CVisualMarker() {
    // Balances the one opening that AttachNode keeps. A marker that was never attached, such as a
    // fresh AllocCopy result, has no node to close.
    if (mpNode != nullptr) {
        mpNode->Close();
    }
}

// Each component is handled on its own, so a refusal does not undo or stop the others. On a black
// marker, SetColor(10, 300, kKeep) stores red 10, refuses green, skips blue and answers
// ERR_OUT_OF_RANGE although red changed. When all three are kept the answer is ERR_NO_CHANGE.
unsigned int CVisualMarker::SetColor(unsigned int r, unsigned int g, unsigned int b) {
    // A component past 255 is refused: stored in its byte it would wrap to another colour.
    unsigned int status = ERR_NO_CHANGE;
    status = Take(mColorR, r, r <= 255, status);
    status = Take(mColorG, g, g <= 255, status);
    status = Take(mColorB, b, b <= 255, status);
    return status;
}

void CVisualMarker::GetColor(std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) const {
    r = mColorR;
    g = mColorG;
    b = mColorB;
}

// The id, frame rectangle and node are left out on purpose of identity: the target stays the same
// marker in its own place and only takes on the look of the other.
void CVisualMarker::CopyVisual(const CVisualMarker& other) {
    SetLabel(other.GetLabel());
    mColorR = other.mColorR;
    mColorG = other.mColorG;
    mColorB = other.mColorB;
    mActive = other.mActive;
}

void CVisualMarker::AttachNode(VREX::CServerResource* group, CSystemImageContainer* container,
                               CSystemImage::SYSIMG_TYPE_T type, CSystemImage::SYSIMG_PART_NAME_T part) {
    // A marker keeps at most one open node, so a second call changes nothing; replacing mpNode
    // here would lose the opening that the destructor has to close.
    if (group == nullptr || mpNode != nullptr) {
        return;
    }
    const VREX::CResourcePath name(mId);
    VREX::CResource* existing = nullptr;
    if (group->OpenChild(name, &existing, nullptr) == ERR_OK && existing != nullptr) {
        mpNode = dynamic_cast<VREX::CServerResource*>(existing);
        // The child exists but is not a server resource. Its opening is given back at once, since
        // mpNode stays null and the destructor would not do it.
        if (mpNode == nullptr) {
            existing->Close();
        }
        // A node found under this id is taken over as it stands, without adding field nodes a
        // second time.
        return;
    }
    auto* node = new VREX::CServerResource(name, VREX::CResource::RES_TYPE_INDEX, kMarkerNodeAttr);
    // A node the group did not accept still belongs to this method, hence the delete; the marker
    // then stays without a node and a later call can try again.
    if (group->AddChild(node, nullptr) != ERR_OK) {
        delete node;
        return;
    }
    // This opening is the counterpart of the Close in the destructor; an existing node gets its
    // own from OpenChild above.
    node->Open();
    mpNode = node;
    AddFieldNodes(*node, container, type, part);
}

// The kind is found by dynamic_cast, not by a virtual call, so a new marker kind needs a branch
// here or its node gets the common fields only. It must not run from the CVisualMarker
// constructor, where the object is not yet of its derived type and every cast would give null.
void CVisualMarker::AddFieldNodes(VREX::CServerResource& node, CSystemImageContainer* container,
                                  CSystemImage::SYSIMG_TYPE_T type, CSystemImage::SYSIMG_PART_NAME_T part) {
    if (auto* spot = dynamic_cast<CVSpot*>(this)) {
        spot->AddKindNodes(node, container, type, part);
    } else if (auto* arrow = dynamic_cast<CVArrow*>(this)) {
        arrow->AddKindNodes(node, container, type, part);
    } else if (auto* box = dynamic_cast<CVBox*>(this)) {
        box->AddKindNodes(node, container, type, part);
    }
    AddCommonNodes(node, container, type, part);
}

void CVisualMarker::AddCommonNodes(VREX::CServerResource& node, CSystemImageContainer* container,
                                   CSystemImage::SYSIMG_TYPE_T type, CSystemImage::SYSIMG_PART_NAME_T part) {
    // The binding carries the kind and id, not a pointer to this marker, so the field nodes do not
    // depend on the address of the object.
    const CResVMarkerBase::Binding binding{PartBinding(container, type, part), static_cast<VMARKER_TYPE_T>(mFuncType), mId};
    AddFields(node, {
        new CResVMarkerActive(VREX::CResourcePath("active"), binding),
        new CResVMarkerLabel(VREX::CResourcePath("label"), binding),
        new CResVMarkerColor(VREX::CResourcePath("colorR"), binding, 0),
        new CResVMarkerColor(VREX::CResourcePath("colorG"), binding, 1),
        new CResVMarkerColor(VREX::CResourcePath("colorB"), binding, 2),
    });
}

// --- CVSpot -------------------------------------------------------------------------------

CVSpot::CVSpot(std::uint32_t id, const VREX::CVrexRect& frame, std::uint16_t x, std::uint16_t y)
    : CVisualMarker(VMARKER_SPOT, id, frame), mX(x), mY(y) {}

// Both sides are compared as signed 64-bit numbers, so a negative edge refuses the value instead
// of turning into a huge unsigned limit. The edge itself is allowed: with right = 319, x = 319 is
// taken and 320 refused. A refused x does not keep y from being set.
unsigned int CVSpot::SetPos(unsigned int x, unsigned int y) {
    unsigned int status = ERR_NO_CHANGE;
    status = Take(mX, x, static_cast<long long>(x) <= mFrameRect.right, status);
    status = Take(mY, y, static_cast<long long>(y) <= mFrameRect.bottom, status);
    return status;
}

void CVSpot::GetPos(std::uint16_t& x, std::uint16_t& y) const {
    x = mX;
    y = mY;
}

unsigned int CVSpot::CopyContent(const CMarkerBase* other) {
    const auto* spot = dynamic_cast<const CVSpot*>(other);
    // The cast gives null for a null pointer as well as for another marker kind, and both are
    // answered before any field has changed.
    if (spot == nullptr) {
        return ERR_BAD_DATA;
    }
    CopyVisual(*spot);
    mX = spot->mX;
    mY = spot->mY;
    return ERR_OK;
}

// The factor is checked first, so a refused call leaves both coordinates as they were. The results
// are limited to the 16-bit range, not to the frame rectangle.
unsigned int CVSpot::SetRescaleFactor(double factor, int xOffset, int yOffset) {
    if (!IsUsableFactor(factor)) {
        return ERR_BAD_PARAMETER;
    }
    mX = Rescaled(mX, factor, xOffset);
    mY = Rescaled(mY, factor, yOffset);
    return ERR_OK;
}

// The constructor supplies id, frame and position, and CopyContent adds label, colour and active
// flag. The caller owns the result, which has no node of its own until AttachNode is called on it.
CMarkerBase* CVSpot::AllocCopy() const {
    auto* copy = new CVSpot(mId, mFrameRect, mX, mY);
    copy->CopyContent(this);
    return copy;
}

void CVSpot::AddKindNodes(VREX::CServerResource& node, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T type, CSystemImage::SYSIMG_PART_NAME_T part) {
    const CResVMarkerBase::Binding binding{PartBinding(container, type, part), VMARKER_SPOT, mId};
    AddFields(node, {
        new CResVSpotCoord(VREX::CResourcePath("x"), binding, 0, mFrameRect),
        new CResVSpotCoord(VREX::CResourcePath("y"), binding, 1, mFrameRect),
    });
}

// --- CVArrow ------------------------------------------------------------------------------

CVArrow::CVArrow(std::uint32_t id, const VREX::CVrexRect& frame, std::uint16_t x1, std::uint16_t y1,
                 std::uint16_t x2, std::uint16_t y2, bool end1, bool end2)
    : CVisualMarker(VMARKER_ARROW, id, frame), mX1(x1), mY1(y1), mX2(x2), mY2(y2), mEnd1(end1), mEnd2(end2) {}

// The six values are taken in argument order and independently, so one end of the arrow can move
// while the other is refused.
unsigned int CVArrow::SetPos(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2, unsigned int end1,
                             unsigned int end2) {
    const long long right = mFrameRect.right;
    const long long bottom = mFrameRect.bottom;
    unsigned int status = ERR_NO_CHANGE;
    status = Take(mX1, x1, x1 <= right, status);
    status = Take(mY1, y1, y1 <= bottom, status);
    status = Take(mX2, x2, x2 <= right, status);
    status = Take(mY2, y2, y2 <= bottom, status);
    // Any non-zero head value becomes 1, while kKeep is passed through for Take to recognise. A
    // head is never refused, so one that is given replaces the status of a coordinate refused
    // before it.
    status = Take(mEnd1, end1 == kKeep ? kKeep : (end1 != 0 ? 1u : 0u), true, status);
    status = Take(mEnd2, end2 == kKeep ? kKeep : (end2 != 0 ? 1u : 0u), true, status);
    return status;
}

void CVArrow::GetPos(std::uint16_t& x1, std::uint16_t& y1, std::uint16_t& x2, std::uint16_t& y2, bool& end1,
                     bool& end2) const {
    x1 = mX1;
    y1 = mY1;
    x2 = mX2;
    y2 = mY2;
    end1 = mEnd1;
    end2 = mEnd2;
}

unsigned int CVArrow::CopyContent(const CMarkerBase* other) {
    const auto* arrow = dynamic_cast<const CVArrow*>(other);
    if (arrow == nullptr) {
        return ERR_BAD_DATA;
    }
    CopyVisual(*arrow);
    mX1 = arrow->mX1;
    mY1 = arrow->mY1;
    mX2 = arrow->mX2;
    mY2 = arrow->mY2;
    mEnd1 = arrow->mEnd1;
    mEnd2 = arrow->mEnd2;
    return ERR_OK;
}

// Both ends go through the same factor and offsets, so the arrow keeps its direction apart from
// truncation and saturation; the head flags do not depend on scale.
unsigned int CVArrow::SetRescaleFactor(double factor, int xOffset, int yOffset) {
    if (!IsUsableFactor(factor)) {
        return ERR_BAD_PARAMETER;
    }
    mX1 = Rescaled(mX1, factor, xOffset);
    mY1 = Rescaled(mY1, factor, yOffset);
    mX2 = Rescaled(mX2, factor, xOffset);
    mY2 = Rescaled(mY2, factor, yOffset);
    return ERR_OK;
}

CMarkerBase* CVArrow::AllocCopy() const {
    auto* copy = new CVArrow(mId, mFrameRect, mX1, mY1, mX2, mY2, mEnd1, mEnd2);
    copy->CopyContent(this);
    return copy;
}

void CVArrow::AddKindNodes(VREX::CServerResource& node, CSystemImageContainer* container,
                           CSystemImage::SYSIMG_TYPE_T type, CSystemImage::SYSIMG_PART_NAME_T part) {
    const CResVMarkerBase::Binding binding{PartBinding(container, type, part), VMARKER_ARROW, mId};
    // The indexes 0 to 3 follow the coordinate order of SetPos, and the two heads are counted
    // separately from 0.
    AddFields(node, {
        new CResVArrowCoord(VREX::CResourcePath("x1"), binding, 0, mFrameRect),
        new CResVArrowCoord(VREX::CResourcePath("y1"), binding, 1, mFrameRect),
        new CResVArrowCoord(VREX::CResourcePath("x2"), binding, 2, mFrameRect),
        new CResVArrowCoord(VREX::CResourcePath("y2"), binding, 3, mFrameRect),
        new CResVArrowEnd(VREX::CResourcePath("end1"), binding, 0),
        new CResVArrowEnd(VREX::CResourcePath("end2"), binding, 1),
    });
}

// --- CVBox --------------------------------------------------------------------------------

CVBox::CVBox(std::uint32_t id, const VREX::CVrexRect& frame, int x, int y, int width, int height)
    : CVisualMarker(VMARKER_BOX, id, frame) {
    // The edges are inclusive: x = 10 with width 5 covers columns 10 to 14. GetPos adds the 1
    // back.
    mBox.Set(x, y, x + width - 1, y + height - 1);
}

// The steps run in the order x, y, width, height, and each works on the box the earlier ones left.
// Take a right edge of 319 and a box with left 10 and width 20: x = 290 with width 30 moves the
// box to 290..309, then refuses the width because 290 + 30 is past 319. The answer is
// ERR_OUT_OF_RANGE, yet the move stays.
unsigned int CVBox::SetPos(unsigned int x, unsigned int y, unsigned int width, unsigned int height) {
    const long long right = mFrameRect.right;
    const long long bottom = mFrameRect.bottom;
    unsigned int status = ERR_NO_CHANGE;
    if (x != kKeep) {
        const long long w = static_cast<long long>(mBox.right) - mBox.left + 1;
        // x + w is one past the last column of the moved box. With right = 319 and w = 20 the
        // largest x taken is 299.
        if (x + w > right) {
            status = ERR_OUT_OF_RANGE;
        } else if (static_cast<long long>(x) == mBox.left) {
            status = ERR_NO_CHANGE;
        } else {
            mBox.Set(static_cast<int>(x), mBox.top, static_cast<int>(x + w - 1), mBox.bottom);
            status = ERR_OK;
        }
    }
    if (y != kKeep) {
        const long long h = static_cast<long long>(mBox.bottom) - mBox.top + 1;
        if (y + h > bottom) {
            status = ERR_OUT_OF_RANGE;
        } else if (static_cast<long long>(y) == mBox.top) {
            status = ERR_NO_CHANGE;
        } else {
            mBox.Set(mBox.left, static_cast<int>(y), mBox.right, static_cast<int>(y + h - 1));
            status = ERR_OK;
        }
    }
    if (width != kKeep) {
        const long long newRight = static_cast<long long>(mBox.left) + width - 1;
        // newRight + 1 equals left + width, the same limit as for a move. Zero is refused because
        // it would put the right edge left of the left one.
        if (width == 0 || newRight + 1 > right) {
            status = ERR_OUT_OF_RANGE;
        } else if (newRight == mBox.right) {
            status = ERR_NO_CHANGE;
        } else {
            mBox.right = static_cast<int>(newRight);
            status = ERR_OK;
        }
    }
    if (height != kKeep) {
        const long long newBottom = static_cast<long long>(mBox.top) + height - 1;
        if (height == 0 || newBottom + 1 > bottom) {
            status = ERR_OUT_OF_RANGE;
        } else if (newBottom == mBox.bottom) {
            status = ERR_NO_CHANGE;
        } else {
            mBox.bottom = static_cast<int>(newBottom);
            status = ERR_OK;
        }
    }
    return status;
}

void CVBox::GetPos(int& x, int& y, int& width, int& height) const {
    x = mBox.left;
    y = mBox.top;
    width = mBox.right - mBox.left + 1;
    height = mBox.bottom - mBox.top + 1;
}

unsigned int CVBox::CopyContent(const CMarkerBase* other) {
    const auto* box = dynamic_cast<const CVBox*>(other);
    if (box == nullptr) {
        return ERR_BAD_DATA;
    }
    CopyVisual(*box);
    mBox = box->mBox;
    return ERR_OK;
}

unsigned int CVBox::SetRescaleFactor(double factor, int xOffset, int yOffset) {
    if (!IsUsableFactor(factor)) {
        return ERR_BAD_PARAMETER;
    }
    // The size is taken from the old edges, before mBox is overwritten, and scaled by itself
    // instead of scaling the right and bottom edges.
    const double width = static_cast<double>(mBox.right) - mBox.left + 1;
    const double height = static_cast<double>(mBox.bottom) - mBox.top + 1;
    const int left = Saturated16(std::trunc(mBox.left * factor) + xOffset);
    const int top = Saturated16(std::trunc(mBox.top * factor) + yOffset);
    // Built on the left edge after saturation, so a box pushed past 0 keeps its scaled width. For
    // columns 11 to 20, factor 0.5 and offset 3, left is 5 + 3 = 8 and right 8 + 5 - 1 = 12; with
    // offset -10, left is held at 0 and right becomes 4, still 5 columns.
    const int right = Saturated16(left + std::trunc(width * factor) - 1);
    const int bottom = Saturated16(top + std::trunc(height * factor) - 1);
    mBox.Set(left, top, right, bottom);
    return ERR_OK;
}

CMarkerBase* CVBox::AllocCopy() const {
    // The 1 by 1 box is only a filler for the constructor; CopyContent replaces it with the real
    // edges, which avoids turning them into a size and back.
    auto* copy = new CVBox(mId, mFrameRect, 0, 0, 1, 1);
    copy->CopyContent(this);
    return copy;
}

void CVBox::AddKindNodes(VREX::CServerResource& node, CSystemImageContainer* container,
                         CSystemImage::SYSIMG_TYPE_T type, CSystemImage::SYSIMG_PART_NAME_T part) {
    const CResVMarkerBase::Binding binding{PartBinding(container, type, part), VMARKER_BOX, mId};
    // Width and height have nodes of their own beside x and y, numbered in the argument order of
    // SetPos.
    AddFields(node, {
        new CResVBoxCoord(VREX::CResourcePath("x"), binding, 0, mFrameRect),
        new CResVBoxCoord(VREX::CResourcePath("y"), binding, 1, mFrameRect),
        new CResVBoxCoord(VREX::CResourcePath("width"), binding, 2, mFrameRect),
        new CResVBoxCoord(VREX::CResourcePath("height"), binding, 3, mFrameRect),
    });
}
