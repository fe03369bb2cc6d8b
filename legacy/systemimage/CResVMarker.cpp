/*
 * Gives each field of a visual marker its own tree node whose reads and writes go to the marker
 * itself. The base class does the shared work: it takes the image lock through SysimgAccess, looks
 * the marker up by kind and id, and hands it to the Read or Write of the derived node, which knows
 * one field. Where a marker call carries several values, the index picks one, and a write passes
 * kKeep for the others so that they stay as they are. The setter's answer then decides whether the
 * part is told.
 */
#include "legacy/systemimage/CResVMarker.h"

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CVisualMarkerData.h"

namespace {

constexpr unsigned int kFieldAttr = 0x45333u;

// The marker of a binding in the part the access holds; null when there is none.
CVisualMarker* MarkerOf(const SysimgAccess& access, const CResVMarkerBase::Binding& binding) {
    // The cast is unchecked, so the binding must name a part that is a CVisualMarkerData. Use the
    // returned pointer only while the caller's access object lives, since that object holds the
    // image lock.
    auto* part = static_cast<CVisualMarkerData*>(access.Part());
    bool active = false;
    return part != nullptr ? part->GetVMarker(binding.kind, binding.id, active) : nullptr;
}

// A coordinate node's first value: 0 with the frame rectangle's horizontal (x, x1, x2,
// width) or vertical limits.
VREX::CResourceValue LimitedCoordinate(const VREX::CVrexRect& frame, bool horizontal) {
    // The limits travel inside the value, where the node's own check in StoreChecked finds them.
    // With a frame from left 0 to right 639, a horizontal node starts as 0 with the limits 0 and
    // 639.
    return horizontal ? VREX::CResourceValue(0, frame.left, frame.right)
                      : VREX::CResourceValue(0, frame.top, frame.bottom);
}

// A written integer as a setter argument; a negative value becomes one the setters refuse.
unsigned int Coordinate(const VREX::CResourceValue& value) {
    const int v = value.GetInt();
    // kKeep itself would tell the setter to leave the field alone, hence one more: with kKeep at
    // 100000 a written -5 becomes 100001, while 12 stays 12.
    return v < 0 ? CVisualMarker::kKeep + 1 : static_cast<unsigned int>(v);
}

}  // namespace

CResVMarkerBase::CResVMarkerBase(const VREX::CResourcePath& path, const VREX::CResourceValue& initial,
                                 const Binding& binding, unsigned int index)
    : CResSysimgBase(path, initial, kFieldAttr), mBinding(binding), mIndex(index) {}

unsigned int CResVMarkerBase::GetImpl(VREX::CResourceValue& value) const {
    const SysimgAccess access(mBinding.part, SysimgAccess::Read);
    const CVisualMarker* marker = MarkerOf(access, mBinding);
    if (marker == nullptr) {
        return ERR_NOT_FOUND;
    }
    // The stored value goes in first because it carries the node's limits; Read then puts the
    // marker's content over it, so a reader gets the marker's state and not what the node stored
    // last.
    value = StoredValue();
    Read(*marker, value);
    return ERR_OK;
}

unsigned int CResVMarkerBase::SetImpl(VREX::CResourceValue& value, bool& changed) {
    changed = false;
    const SysimgAccess access(mBinding.part, SysimgAccess::Write);
    CVisualMarker* marker = MarkerOf(access, mBinding);
    if (marker == nullptr) {
        return ERR_NOT_FOUND;
    }
    const unsigned int status = Write(*marker, value);
    // Writing what the marker already holds is a success for the writer, so this answer becomes
    // ERR_OK with changed still false. A refusal is passed on as it is, also with changed false.
    if (status == ERR_NO_CHANGE) {
        return ERR_OK;
    }
    if (status == ERR_OK) {
        changed = true;
        // The part is known to exist here, as MarkerOf gives a marker only for a non-null part.
        // The write lock is still held during this call.
        access.Part()->Updated(this);
    }
    return status;
}

unsigned int CResVMarkerBase::StoreChecked(VREX::CResourceValue& value) {
    bool stored = false;
    // The class name in the call matters: a plain SetImpl would enter the override above and start
    // the lookup and write again. The stored flag is dropped because the marker's setter decides
    // whether anything changed.
    return VREX::CServerResource::SetImpl(value, stored);
}

CResVMarkerActive::CResVMarkerActive(const VREX::CResourcePath& path, const Binding& binding)
    : CResVMarkerBase(path, VREX::CResourceValue(false), binding, 0) {}

void CResVMarkerActive::Read(const CVisualMarker& marker, VREX::CResourceValue& value) const {
    value = VREX::CResourceValue(marker.IsActive());
}

unsigned int CResVMarkerActive::Write(CVisualMarker& marker, VREX::CResourceValue& value) {
    // This write does not pass through StoreChecked, so the type is checked here before GetBool.
    if (value.Type() != VREX::CResourceValue::VALUE_TYPE_BOOL) {
        return ERR_BAD_DATA;
    }
    return marker.SetActive(value.GetBool()) ? ERR_OK : ERR_NO_CHANGE;
}

CResVMarkerLabel::CResVMarkerLabel(const VREX::CResourcePath& path, const Binding& binding)
    : CResVMarkerBase(path, VREX::CResourceValue(L"", CMarkerBase::kLabelLength), binding, 0) {}

void CResVMarkerLabel::Read(const CVisualMarker& marker, VREX::CResourceValue& value) const {
    value.Set(marker.GetLabel());
}

unsigned int CResVMarkerLabel::Write(CVisualMarker& marker, VREX::CResourceValue& value) {
    if (const unsigned int status = StoreChecked(value); status != ERR_OK) {
        return status;
    }
    // The label is stored on every write, also when it is the one held.
    const wchar_t* text = value.GetUnicode();
    return marker.SetLabel(text != nullptr ? text : L"");
}

CResVMarkerColor::CResVMarkerColor(const VREX::CResourcePath& path, const Binding& binding, unsigned int index)
    : CResVMarkerBase(path, VREX::CResourceValue(0), binding, index) {}

void CResVMarkerColor::Read(const CVisualMarker& marker, VREX::CResourceValue& value) const {
    std::uint8_t rgb[3] = {};
    marker.GetColor(rgb[0], rgb[1], rgb[2]);
    // An index above 2 reads as red instead of running past the array; Write refuses such an
    // index.
    value.Set(static_cast<int>(rgb[mIndex < 3 ? mIndex : 0]));
}

unsigned int CResVMarkerColor::Write(CVisualMarker& marker, VREX::CResourceValue& value) {
    if (mIndex > 2) {
        return ERR_BAD_DATA;
    }
    const unsigned int component = Coordinate(value);
    unsigned int rgb[3] = {CVisualMarker::kKeep, CVisualMarker::kKeep, CVisualMarker::kKeep};
    // A written 100000 is a colour out of range, not the setter's "keep" mark: refused as such.
    rgb[mIndex] = component == CVisualMarker::kKeep ? CVisualMarker::kKeep + 1 : component;
    // Index 1 with a written 200 calls SetColor(kKeep, 200, kKeep), which touches green alone. The
    // node has no limits of its own, so the range is left to this setter.
    return marker.SetColor(rgb[0], rgb[1], rgb[2]);
}

CResVSpotCoord::CResVSpotCoord(const VREX::CResourcePath& path, const Binding& binding, unsigned int index,
                               const VREX::CVrexRect& frame)
    : CResVMarkerBase(path, LimitedCoordinate(frame, index == 0), binding, index) {}

void CResVSpotCoord::Read(const CVisualMarker& marker, VREX::CResourceValue& value) const {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    // The cast is unchecked: a coordinate node must be bound to a marker of the matching kind. The
    // same holds for the arrow and box nodes below.
    static_cast<const CVSpot&>(marker).GetPos(x, y);
    value.Set(static_cast<int>(mIndex == 0 ? x : y));
}

unsigned int CResVSpotCoord::Write(CVisualMarker& marker, VREX::CResourceValue& value) {
    if (mIndex > 1) {
        return ERR_BAD_DATA;
    }
    // The frame limits are checked before the marker is touched, so a value outside them ends here
    // with the node's own status.
    if (const unsigned int status = StoreChecked(value); status != ERR_OK) {
        return status;
    }
    const unsigned int v = Coordinate(value);
    auto& spot = static_cast<CVSpot&>(marker);
    return mIndex == 0 ? spot.SetPos(v, CVisualMarker::kKeep) : spot.SetPos(CVisualMarker::kKeep, v);
}

CResVArrowCoord::CResVArrowCoord(const VREX::CResourcePath& path, const Binding& binding, unsigned int index,
                                 const VREX::CVrexRect& frame)
    : CResVMarkerBase(path, LimitedCoordinate(frame, index % 2 == 0), binding, index) {}

void CResVArrowCoord::Read(const CVisualMarker& marker, VREX::CResourceValue& value) const {
    std::uint16_t c[4] = {};
    bool end1 = false;
    bool end2 = false;
    static_cast<const CVArrow&>(marker).GetPos(c[0], c[1], c[2], c[3], end1, end2);
    value.Set(static_cast<int>(c[mIndex < 4 ? mIndex : 0]));
}

unsigned int CResVArrowCoord::Write(CVisualMarker& marker, VREX::CResourceValue& value) {
    if (mIndex > 3) {
        return ERR_BAD_DATA;
    }
    if (const unsigned int status = StoreChecked(value); status != ERR_OK) {
        return status;
    }
    unsigned int c[4] = {CVisualMarker::kKeep, CVisualMarker::kKeep, CVisualMarker::kKeep, CVisualMarker::kKeep};
    // Index 2 with a written 50 gives SetPos(kKeep, kKeep, 50, kKeep, kKeep, kKeep): x2 moves, the
    // other coordinates and both heads stay.
    c[mIndex] = Coordinate(value);
    return static_cast<CVArrow&>(marker).SetPos(c[0], c[1], c[2], c[3], CVisualMarker::kKeep, CVisualMarker::kKeep);
}

CResVArrowEnd::CResVArrowEnd(const VREX::CResourcePath& path, const Binding& binding, unsigned int index)
    : CResVMarkerBase(path, VREX::CResourceValue(false), binding, index) {}

void CResVArrowEnd::Read(const CVisualMarker& marker, VREX::CResourceValue& value) const {
    std::uint16_t c[4] = {};
    bool end[2] = {false, false};
    static_cast<const CVArrow&>(marker).GetPos(c[0], c[1], c[2], c[3], end[0], end[1]);
    value = VREX::CResourceValue(end[mIndex < 2 ? mIndex : 0]);
}

unsigned int CResVArrowEnd::Write(CVisualMarker& marker, VREX::CResourceValue& value) {
    if (mIndex > 1 || value.Type() != VREX::CResourceValue::VALUE_TYPE_BOOL) {
        return ERR_BAD_DATA;
    }
    // SetPos takes the heads as numbers because they need a third state beside off (0) and on (1):
    // kKeep for the head that is not being written.
    const unsigned int head = value.GetBool() ? 1 : 0;
    auto& arrow = static_cast<CVArrow&>(marker);
    const unsigned int keep = CVisualMarker::kKeep;
    return mIndex == 0 ? arrow.SetPos(keep, keep, keep, keep, head, keep)
                       : arrow.SetPos(keep, keep, keep, keep, keep, head);
}

// Width (index 2) is even and so gets the left and right limits, as x does; height (3) gets top
// and bottom. These limits cover each value by itself, and SetPos sees the box.
CResVBoxCoord::CResVBoxCoord(const VREX::CResourcePath& path, const Binding& binding, unsigned int index,
                             const VREX::CVrexRect& frame)
    : CResVMarkerBase(path, LimitedCoordinate(frame, index % 2 == 0), binding, index) {}

void CResVBoxCoord::Read(const CVisualMarker& marker, VREX::CResourceValue& value) const {
    int c[4] = {};
    static_cast<const CVBox&>(marker).GetPos(c[0], c[1], c[2], c[3]);
    value.Set(c[mIndex < 4 ? mIndex : 0]);
}

unsigned int CResVBoxCoord::Write(CVisualMarker& marker, VREX::CResourceValue& value) {
    if (mIndex > 3) {
        return ERR_BAD_DATA;
    }
    if (const unsigned int status = StoreChecked(value); status != ERR_OK) {
        return status;
    }
    unsigned int c[4] = {CVisualMarker::kKeep, CVisualMarker::kKeep, CVisualMarker::kKeep, CVisualMarker::kKeep};
    c[mIndex] = Coordinate(value);
    return static_cast<CVBox&>(marker).SetPos(c[0], c[1], c[2], c[3]);
}
