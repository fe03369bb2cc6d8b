/*
 * Exposes the fields of one distance source as resource nodes. A get or set enters the base class,
 * which takes the image lock, looks the source up again by kind and id, and hands it to the
 * derived node's Read or Write. Sources accept their position, size and values only as a group, so
 * a field write reads the whole group, changes one member and writes the group back. Writes report
 * through the changed flag, and the base class notifies the part only when it is set.
 * AddDISourceNodes builds the set of nodes that fits the kind of source.
 */
#include "legacy/systemimage/CResDISource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CSystemImagePart.h"

namespace {

constexpr unsigned int kDISourceNodeAttr = 0x44113;

// The range is symmetric, so -32768 is never produced: 40000 becomes 32767 and -32768 becomes
// -32767. Clamping before the cast keeps large values from wrapping round.
std::int16_t ClampCoordinate(int value) {
    return static_cast<std::int16_t>(std::clamp(value, -32767, 32767));
}

// Negative input ends at 0 and large input at the top: -5 gives 0, 70000 gives 65535.
std::uint16_t ClampUnsigned16(int value) {
    return static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
}

// The position and distance of a scalar source, read and written as one.
struct ScalarFields {
    float distance = 0.0f;
    short x = 0;
    short y = 0;

    // Construction takes a snapshot. Changes to the members reach the source only through WriteTo,
    // which sends all three together, so the two untouched ones must come from this read.
    explicit ScalarFields(const CDISourceScalar& scalar) { scalar.GetDistance(distance, x, y); }
    void WriteTo(CDISourceScalar& scalar) const { scalar.SetDistance(distance, x, y); }
};

// The fields of a map source, read and written as one.
struct MapFields {
    // Not owned: nothing in this struct frees it. Use it only while the image lock of the
    // surrounding access is held.
    float* values = nullptr;
    short x = 0;
    short y = 0;
    unsigned short heightPx = 0;
    unsigned short widthPx = 0;
    unsigned short heightNbr = 0;
    unsigned short widthNbr = 0;

    explicit MapFields(const CDISourceMap& map) {
        map.GetDistance(&values, x, y, heightPx, widthPx, heightNbr, widthNbr);
    }
    // The cast comes before the product because two 16-bit counts would otherwise multiply as int:
    // 65535 x 65535 is 4294836225, beyond a 32-bit int.
    std::size_t Count() const { return static_cast<std::size_t>(heightNbr) * widthNbr; }
    // A copy of the present values (none when there are none).
    std::unique_ptr<float[]> CopyValues() const {
        if (values == nullptr || Count() == 0) {
            return nullptr;
        }
        // A fresh buffer is needed because SetDistance is given a released pointer; handing back
        // the map's own pointer would mix up who owns it.
        auto copy = std::make_unique<float[]>(Count());
        std::copy(values, values + Count(), copy.get());
        return copy;
    }
};

}  // namespace

CResDISourceBase::CResDISourceBase(const VREX::CResourcePath& path, VREX::CResourceValue::VALUE_TYPE_T valueType,
                                   const Binding& binding)
    : CResSysimgBase(path, valueType, kDISourceNodeAttr), mBinding(binding) {}

namespace {

// The distance-info part of a binding, with the image lock taken for the scope.
SysimgPartBinding PartBinding(const CResDISourceBase::Binding& binding) {
    SysimgPartBinding part;
    part.container = binding.container;
    part.type = binding.type;
    part.part = CSystemImage::SYSIMG_DISTANCE_INFO;
    part.lock = true;
    return part;
}

}  // namespace

unsigned int CResDISourceBase::GetImpl(VREX::CResourceValue& value) const {
    // Named so that it lives to the end of the function: the read lock must cover both the lookup
    // and the Read call, since the source pointer is only good while it is held.
    const SysimgAccess access(PartBinding(mBinding), SysimgAccess::Read);
    // A dynamic_cast of a null pointer gives null, so an absent part and a part of another class
    // both end in ERR_NOT_FOUND.
    const auto* part = dynamic_cast<const CDistanceInfoData*>(access.Part());
    bool active = false;
    // The active flag is filled because the lookup asks for it; the result here does not depend on
    // it, so an inactive source can be read as well.
    const CDistanceInfoSource* source = part != nullptr ? part->GetDISource(mBinding.kind, mBinding.id, active) : nullptr;
    return source != nullptr ? Read(*source, value) : ERR_NOT_FOUND;
}

unsigned int CResDISourceBase::SetImpl(VREX::CResourceValue& value, bool& changed) {
    // Cleared first so that the early return below, and a Write that refuses, leave no stale true
    // behind.
    changed = false;
    const SysimgAccess access(PartBinding(mBinding), SysimgAccess::Write);
    auto* part = dynamic_cast<CDistanceInfoData*>(access.Part());
    bool active = false;
    CDistanceInfoSource* source = part != nullptr ? part->GetDISource(mBinding.kind, mBinding.id, active) : nullptr;
    if (source == nullptr) {
        return ERR_NOT_FOUND;
    }
    const unsigned int status = Write(*source, value, changed);
    // The part is told only after a successful write that changed something, and still under the
    // write lock. Passing this node as the origin lets the receiver know where the change came
    // from.
    if (status == ERR_OK && changed) {
        part->Updated(this);
    }
    return status;
}

// --- Both kinds -----------------------------------------------------------------------------

CResDISourceActive::CResDISourceActive(const VREX::CResourcePath& path, const Binding& binding)
    : CResDISourceBase(path, VREX::CResourceValue::VALUE_TYPE_BOOL, binding) {}

unsigned int CResDISourceActive::Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const {
    return value.Set(source.IsActive());
}

unsigned int CResDISourceActive::Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) {
    source.SetActive(value.GetBool());
    changed = true;  // a write always counts
    return ERR_OK;
}

CResDISourceValid::CResDISourceValid(const VREX::CResourcePath& path, const Binding& binding)
    : CResDISourceBase(path, VREX::CResourceValue::VALUE_TYPE_INT32, binding) {}

unsigned int CResDISourceValid::Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const {
    unsigned short valid = 0;
    source.GetValid(valid);
    return value.Set(static_cast<int>(valid));
}

unsigned int CResDISourceValid::Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) {
    // The comparison is left to the source here: a result other than 0 from SetValid counts as a
    // change. The coordinate and radius nodes compare for themselves.
    changed = source.SetValid(ClampUnsigned16(value.GetInt())) != 0;
    return ERR_OK;
}

// --- Scalar sources -------------------------------------------------------------------------

CResDISourceScalarCoord::CResDISourceScalarCoord(const VREX::CResourcePath& path, const Binding& binding,
                                                 unsigned int index)
    : CResDISourceBase(path, VREX::CResourceValue::VALUE_TYPE_INT32, binding), mIndex(index) {}

unsigned int CResDISourceScalarCoord::Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const {
    const auto* scalar = dynamic_cast<const CDISourceScalar*>(&source);
    if (scalar == nullptr) {
        return ERR_NOT_FOUND;
    }
    const ScalarFields f(*scalar);
    // Index 0 means x and any other index means y; Write selects in the same way.
    return value.Set(static_cast<int>(mIndex == 0 ? f.x : f.y));
}

unsigned int CResDISourceScalarCoord::Write(CDistanceInfoSource& source, VREX::CResourceValue& value,
                                            bool& changed) {
    auto* scalar = dynamic_cast<CDISourceScalar*>(&source);
    if (scalar == nullptr) {
        return ERR_NOT_FOUND;
    }
    ScalarFields f(*scalar);
    // A reference into the snapshot, so assigning to it changes what WriteTo sends.
    short& field = mIndex == 0 ? f.x : f.y;
    const short written = ClampCoordinate(value.GetInt());
    // Compared after clamping and before the assignment, or it would always be equal. With x at
    // 100, writing 40000 stores 32767 and reports a change; writing 40000 again reports none,
    // although the group is still written back.
    changed = field != written;
    field = written;
    f.WriteTo(*scalar);
    return ERR_OK;
}

CResDISourceScalarDistance::CResDISourceScalarDistance(const VREX::CResourcePath& path, const Binding& binding)
    : CResDISourceBase(path, VREX::CResourceValue::VALUE_TYPE_DOUBLE, binding) {}

unsigned int CResDISourceScalarDistance::Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const {
    const auto* scalar = dynamic_cast<const CDISourceScalar*>(&source);
    if (scalar == nullptr) {
        return ERR_NOT_FOUND;
    }
    return value.Set(static_cast<double>(ScalarFields(*scalar).distance));
}

unsigned int CResDISourceScalarDistance::Write(CDistanceInfoSource& source, VREX::CResourceValue& value,
                                               bool& changed) {
    auto* scalar = dynamic_cast<CDISourceScalar*>(&source);
    if (scalar == nullptr) {
        return ERR_NOT_FOUND;
    }
    const double written = value.GetDouble();
    // A NaN passes the clamp below unchanged (every comparison with it is false) and would be
    // stored as the source's distance for every reader of it; it is refused.
    if (std::isnan(written)) {
        return ERR_BAD_DATA;
    }
    // The lower bound is the smallest positive normal float, about 1.18e-38, not the most negative
    // one. So 0 and -5 both become that tiny positive value, and infinity becomes the largest
    // float. Clamping as a double first keeps the narrowing within range.
    const auto stored = static_cast<float>(std::clamp(written, static_cast<double>(std::numeric_limits<float>::min()),
                                                      static_cast<double>(std::numeric_limits<float>::max())));
    ScalarFields f(*scalar);
    // Compared as floats, after the narrowing. Writing 0.1 twice reports a change at most once,
    // whereas comparing the double 0.1 with the stored float would differ each time.
    changed = f.distance != stored;
    f.distance = stored;
    f.WriteTo(*scalar);
    return ERR_OK;
}

CResDISourceScalarValidRadius::CResDISourceScalarValidRadius(const VREX::CResourcePath& path, const Binding& binding)
    : CResDISourceBase(path, VREX::CResourceValue::VALUE_TYPE_INT32, binding) {}

unsigned int CResDISourceScalarValidRadius::Read(const CDistanceInfoSource& source,
                                                 VREX::CResourceValue& value) const {
    const auto* scalar = dynamic_cast<const CDISourceScalar*>(&source);
    if (scalar == nullptr) {
        // A source of the wrong kind gives ERR_BAD_DATA here, where the coordinate and distance
        // nodes give ERR_NOT_FOUND.
        return ERR_BAD_DATA;
    }
    unsigned short radius = 0;
    scalar->GetValidRadius(radius);
    return value.Set(static_cast<int>(radius));
}

unsigned int CResDISourceScalarValidRadius::Write(CDistanceInfoSource& source, VREX::CResourceValue& value,
                                                  bool& changed) {
    auto* scalar = dynamic_cast<CDISourceScalar*>(&source);
    if (scalar == nullptr) {
        return ERR_BAD_DATA;
    }
    unsigned short radius = 0;
    scalar->GetValidRadius(radius);
    const unsigned short written = ClampUnsigned16(value.GetInt());
    // The clamped value is what counts: with the radius at 65535, writing 70000 is no change.
    changed = radius != written;
    scalar->SetValidRadius(written);
    return ERR_OK;
}

// --- Map sources ----------------------------------------------------------------------------

CResDISourceMapDimension::CResDISourceMapDimension(const VREX::CResourcePath& path, const Binding& binding,
                                                   unsigned int index)
    : CResDISourceBase(path, VREX::CResourceValue::VALUE_TYPE_INT32, binding), mIndex(index) {}

unsigned int CResDISourceMapDimension::Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const {
    const auto* map = dynamic_cast<const CDISourceMap*>(&source);
    if (map == nullptr) {
        return ERR_NOT_FOUND;
    }
    const MapFields f(*map);
    // The order is a contract with the switch in Write and the name table in AddDISourceNodes:
    // index 3 must be widthPx in all three.
    const int fields[] = {f.x, f.y, f.heightPx, f.widthPx, f.heightNbr, f.widthNbr};
    return mIndex < std::size(fields) ? value.Set(fields[mIndex]) : ERR_BAD_DATA;
}

unsigned int CResDISourceMapDimension::Write(CDistanceInfoSource& source, VREX::CResourceValue& value,
                                             bool& changed) {
    auto* map = dynamic_cast<CDISourceMap*>(&source);
    if (map == nullptr) {
        return ERR_NOT_FOUND;
    }
    MapFields f(*map);
    const int written = value.GetInt();
    // Each case compares the clamped value before it assigns. An unknown index leaves before
    // anything is written, and changed keeps the false that SetImpl gave it.
    switch (mIndex) {
    case 0: changed = f.x != ClampCoordinate(written); f.x = ClampCoordinate(written); break;
    case 1: changed = f.y != ClampCoordinate(written); f.y = ClampCoordinate(written); break;
    case 2: changed = f.heightPx != ClampUnsigned16(written); f.heightPx = ClampUnsigned16(written); break;
    case 3: changed = f.widthPx != ClampUnsigned16(written); f.widthPx = ClampUnsigned16(written); break;
    case 4: changed = f.heightNbr != ClampUnsigned16(written); f.heightNbr = ClampUnsigned16(written); break;
    case 5: changed = f.widthNbr != ClampUnsigned16(written); f.widthNbr = ClampUnsigned16(written); break;
    default: return ERR_BAD_DATA;
    }
    // More than a shortcut: without this return, writing the grid size a map already has would
    // drop its values.
    if (!changed) {
        return ERR_OK;
    }
    // Values of another grid size would be read past their end: a new grid has none.
    std::unique_ptr<float[]> values = mIndex >= 4 ? nullptr : f.CopyValues();
    // Release hands the buffer to the map. For x, y and the pixel sizes that is a copy of the
    // present values. If a 4 x 4 grid gets heightNbr 5, null is passed, and mapData reads as 0
    // bytes until 5 x 4 x 4 = 80 bytes are written to it.
    map->SetDistance(values.release(), f.x, f.y, f.heightPx, f.widthPx, f.heightNbr, f.widthNbr);
    return ERR_OK;
}

CResDISourceMapData::CResDISourceMapData(const VREX::CResourcePath& path, const Binding& binding)
    : CResDISourceBase(path, VREX::CResourceValue::VALUE_TYPE_TRANSPARENT, binding) {}

unsigned int CResDISourceMapData::Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const {
    const auto* map = dynamic_cast<const CDISourceMap*>(&source);
    if (map == nullptr) {
        return ERR_BAD_DATA;
    }
    const MapFields f(*map);
    // A map may have a grid size but no values, for instance just after a resize; its data then
    // reads as empty instead of as the grid's byte count.
    const std::size_t bytes = f.values != nullptr ? f.Count() * sizeof(float) : 0;
    // The bytes are copied because the value outlives the image lock, while the map's buffer may
    // be replaced as soon as the lock is gone.
    return value.Set(reinterpret_cast<const char*>(f.values), static_cast<unsigned int>(bytes),
                     VREX::CResourceValue::COPY_TYPE_COPY, 0);
}

unsigned int CResDISourceMapData::Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) {
    auto* map = dynamic_cast<CDISourceMap*>(&source);
    if (map == nullptr) {
        return ERR_BAD_DATA;
    }
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    // Taken by reference to avoid a second copy; the bytes still belong to the value and are
    // copied below before the map gets them.
    if (value.GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE) != ERR_OK) {
        return ERR_BAD_DATA;
    }
    const MapFields f(*map);
    // The map's present grid sets the size, so heightNbr and widthNbr must be written before the
    // data. A 3 x 4 grid takes exactly 48 bytes, and an empty grid takes only an empty value.
    if (size != f.Count() * sizeof(float) || (size != 0 && bytes == nullptr)) {
        return ERR_BAD_DATA;
    }
    std::unique_ptr<float[]> values;
    if (size != 0) {
        values = std::make_unique<float[]>(f.Count());
        // Copying into a new float array gives the map a buffer of its own and removes any doubt
        // about the alignment of the incoming bytes.
        std::memcpy(values.get(), bytes, size);
    }
    map->SetDistance(values.release(), f.x, f.y, f.heightPx, f.widthPx, f.heightNbr, f.widthNbr);
    // The old and new values are not compared, so an accepted write notifies the part even when
    // the data is the same.
    changed = true;
    return ERR_OK;
}

// --- Building -------------------------------------------------------------------------------

namespace {

bool HasChild(VREX::CServerResource& folder, const char* name) {
    VREX::CResource* child = nullptr;
    if (folder.OpenChild(VREX::CResourcePath(name), &child, nullptr) != ERR_OK || child == nullptr) {
        return false;
    }
    // The child was opened only to test for it, so the open has to be paired with a close.
    child->Close();
    return true;
}

// Takes over the node in either case: it is deleted when the name is taken, else handed to
// AddNode. The caller must not use it afterwards.
void AddIfMissing(VREX::CServerResource& folder, const char* name, VREX::CServerResource* node) {
    if (HasChild(folder, name)) {
        delete node;
        return;
    }
    CSystemImagePart::AddNode(&folder, node);
}

}  // namespace

void AddDISourceNodes(VREX::CServerResource& folder, const CResDISourceBase::Binding& binding) {
    AddIfMissing(folder, "active", new CResDISourceActive("active", binding));
    AddIfMissing(folder, "valid", new CResDISourceValid("valid", binding));
    // "x" stands for the whole group of nodes that depends on the kind, as both kinds have one.
    // When it is present, none of the nodes below are added or checked one by one.
    if (HasChild(folder, "x")) {
        return;
    }
    // The kind is decided once, here; anything that is not a scalar gets the map's nodes.
    if (binding.kind == DI_SOURCE_SCALAR) {
        CSystemImagePart::AddNode(&folder, new CResDISourceScalarCoord("x", binding, 0));
        CSystemImagePart::AddNode(&folder, new CResDISourceScalarCoord("y", binding, 1));
        CSystemImagePart::AddNode(&folder, new CResDISourceScalarDistance("distance", binding));
        CSystemImagePart::AddNode(&folder, new CResDISourceScalarValidRadius("validRadius", binding));
        return;
    }
    // The position in this table becomes the node's index, so a name may not be moved without
    // changing Read and Write of CResDISourceMapDimension too.
    const char* const dimensions[] = {"x", "y", "heightPx", "widthPx", "heightNbr", "widthNbr"};
    for (unsigned int index = 0; index < std::size(dimensions); ++index) {
        CSystemImagePart::AddNode(&folder, new CResDISourceMapDimension(dimensions[index], binding, index));
    }
    CSystemImagePart::AddNode(&folder, new CResDISourceMapData("mapData", binding));
}
