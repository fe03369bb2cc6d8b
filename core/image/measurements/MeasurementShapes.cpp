/*
 * Gives access to single measurements through shape objects that hold an id and ask the
 * measurement store for the record on each call, so positions and results are not kept here.
 * Spots, references and deltas each unpack their own kind of record, while the area kinds and
 * lines share one record type and choose the store's getter by kind. A delta also holds the kind,
 * id and value type of both its members: its setters write the store first and these held members
 * second. Reading a member checks the stored record for activity, then looks up the held member in
 * the owning collection.
 */
#include "core/image/measurements/MeasurementShapes.h"

#include <stdexcept>

#include "core/image/detail/FrameParts.h"
#include "core/formats/Frame.h"
#include "core/formats/Measurement.h"
#include "core/formats/Pixeldata.h"
#include "core/image/measurements/Measurements.h"

namespace quarn::image::measurements {
namespace {

using formats::MeasureType;

// The record of an area kind (2 to 5); "Bad variant access" for another kind.
formats::InfoMeasure readAreaKindRecord(formats::Measurement const& store, MeasureType kind, std::int32_t id) {
    switch (kind) {
        case MeasureType::rectangle: return store.getBox(id);
        case MeasureType::ellipse: return store.getEllipse(id);
        case MeasureType::circle: return store.getCircle(id);
        case MeasureType::line: return store.getLine(id);
        default: break;
    }
    // A spot, reference or delta kind ends here before the store is asked for anything.
    throw std::logic_error("Bad variant access");
}

}  // namespace

MeasurementShape::~MeasurementShape() = default;


// --- Spot ---------------------------------------------------------------------------------------

void MeasurementSpot::setSpot(int x, int y) { store().setSpot(getId(), x, y); }

Point MeasurementSpot::getPosition() const {
    formats::InfoMeasure const record = store().getSpot(getId());
    // The reference points into the local record, which must therefore outlive both coordinate
    // reads.
    auto const& spot = quarn::get<formats::SpotMeasureInfo>(record.info);
    return {spot.x, spot.y};
}

ThermalValue MeasurementSpot::getValue() const {
    // The value is copied out within this one expression, so nothing refers to the record after
    // the return.
    return quarn::get<formats::SpotMeasureInfo>(store().getSpot(getId()).info).value;
}

std::string MeasurementSpot::getLabel() const { return store().getLabel(MeasureType::spot, getId()); }
void MeasurementSpot::setLabel(std::string const& label) { store().setLabel(MeasureType::spot, getId(), label); }

// --- Reference ----------------------------------------------------------------------------------

ThermalValue MeasurementReference::getValue() const {
    // A reference's record carries the bare temperature as its variant alternative, without a
    // struct of position or flags around it.
    return quarn::get<ThermalValue>(store().getReference(getId()).info);
}

void MeasurementReference::setValue(ThermalValue value) { store().setReference(getId(), value); }

std::string MeasurementReference::getLabel() const { return store().getLabel(MeasureType::reference, getId()); }
void MeasurementReference::setLabel(std::string const& label) {
    store().setLabel(MeasureType::reference, getId(), label);
}

// --- Marker and area ----------------------------------------------------------------------------

formats::AreaMeasureInfo MeasurementMarker::areaRecord() const {
    // Reads the record anew on each call and needs it to hold the area alternative. Two getters
    // called in a row make two reads, so a change in the store between them shows up in the second
    // only.
    return quarn::get<formats::AreaMeasureInfo>(readAreaKindRecord(store(), kind_, getId()).info);
}

// The calculation switches are asked for by kind and id and do not pass through the area record,
// unlike the results and marker flags below.
bool MeasurementMarker::getMinCalc() const { return store().getMinCalc(kind_, getId()); }
bool MeasurementMarker::getMaxCalc() const { return store().getMaxCalc(kind_, getId()); }
bool MeasurementMarker::getAvgCalc() const { return store().getAvgCalc(kind_, getId()); }
void MeasurementMarker::setMinCalc(bool on) { store().setMinCalc(kind_, getId(), on); }
void MeasurementMarker::setMaxCalc(bool on) { store().setMaxCalc(kind_, getId(), on); }
void MeasurementMarker::setAvgCalc(bool on) { store().setAvgCalc(kind_, getId(), on); }
ThermalValue MeasurementMarker::getMinValue() const { return areaRecord().min; }
ThermalValue MeasurementMarker::getMaxValue() const { return areaRecord().max; }
ThermalValue MeasurementMarker::getAvgValue() const { return areaRecord().average; }
// The record speaks of cold and hot spots: the minimum's marker is the cold spot, the maximum's
// marker the hot spot.
bool MeasurementMarker::getMinMarker() const { return areaRecord().coldSpotMarker; }
bool MeasurementMarker::getMaxMarker() const { return areaRecord().hotSpotMarker; }
void MeasurementMarker::setMinMarker(bool on) { store().setMinMarker(kind_, getId(), on); }
void MeasurementMarker::setMaxMarker(bool on) { store().setMaxMarker(kind_, getId(), on); }

Point MeasurementMarker::getMinMarkerPosition() const {
    // One copy of the record serves both coordinates, so x and y come from the same read.
    formats::AreaMeasureInfo const area = areaRecord();
    return {area.coldSpotX, area.coldSpotY};
}

Point MeasurementMarker::getMaxMarkerPosition() const {
    formats::AreaMeasureInfo const area = areaRecord();
    return {area.hotSpotX, area.hotSpotY};
}

std::string MeasurementMarker::getLabel() const { return store().getLabel(kind_, getId()); }
void MeasurementMarker::setLabel(std::string const& label) { store().setLabel(kind_, getId(), label); }

std::int32_t MeasurementArea::getWidth() const { return areaRecord().width; }
std::int32_t MeasurementArea::getHeight() const { return areaRecord().height; }
bool MeasurementArea::getAreaCalc() const { return store().getAreaCalc(getType(), getId()); }
void MeasurementArea::setAreaCalc(bool on) { store().setAreaCalc(getType(), getId(), on); }

// Unlike the other getters, this one does not insist on an area record: a missing result gives
// default dimensions instead of an exception. The caller cannot tell that case from real
// dimensions equal to the defaults.
AreaDimensions MeasurementArea::getAreaDimensions() const {
    switch (getType()) {
        case MeasureType::rectangle:
        case MeasureType::ellipse:
        case MeasureType::circle:
        case MeasureType::line: {
            formats::InfoMeasure const record = readAreaKindRecord(store(), getType(), getId());
            // The dimensions are optional even in an area record, so their presence is tested
            // before they are dereferenced.
            if (quarn::holds_alternative<formats::AreaMeasureInfo>(record.info) && record.dimensions) {
                return *record.dimensions;
            }
            break;
        }
        default: break;
    }
    return AreaDimensions{};
}

void MeasurementRectangle::setRectangle(int x, int y, int width, int height) {
    store().setBox(getId(), x, y, width, height);
}

Point MeasurementRectangle::getPosition() const {
    formats::AreaMeasureInfo const area = areaRecord();
    return {area.x, area.y};
}

void MeasurementEllipse::setEllipse(int x, int y, int radius) { store().setEllipse(getId(), x, y, radius); }
void MeasurementEllipse::setEllipse(int x, int y, int width, int height) {
    store().setEllipse(getId(), x, y, width, height);
}

Point MeasurementEllipse::getPosition() const {
    formats::AreaMeasureInfo const area = areaRecord();
    return {area.x, area.y};
}

std::int32_t MeasurementEllipse::getRadius() const { return areaRecord().radius; }

void MeasurementCircle::setSize(int x, int y, int radius) { store().setEllipse(getId(), x, y, radius); }

Point MeasurementCircle::getPosition() const {
    formats::AreaMeasureInfo const area = areaRecord();
    return {area.x, area.y};
}

std::int32_t MeasurementCircle::getRadius() const { return areaRecord().radius; }

void MeasurementLine::setLine(int x1, int y1, int x2, int y2) { store().setLine(getId(), x1, y1, x2, y2); }

// Spans the full image width at row y. With 640 columns the line runs from (0, y) to (639, y), as
// the last column is width - 1. The width is read once, at the call, and y is handed to the store
// as given.
void MeasurementLine::setHorizontalLine(int y) {
    int const width = detail::pixelsOf(static_cast<formats::Frame const&>(frame_)).width();
    store().setLine(getId(), 0, y, width - 1, y);
}

// The same for a column: with 480 rows the line runs from (x, 0) to (x, 479).
void MeasurementLine::setVerticalLine(int x) {
    int const height = detail::pixelsOf(static_cast<formats::Frame const&>(frame_)).height();
    store().setLine(getId(), x, 0, x, height - 1);
}

Point MeasurementLine::getStartPosition() const {
    formats::AreaMeasureInfo const area = areaRecord();
    return {area.x, area.y};
}

// A line uses the shared area record with x and y as its start; its end has fields of its own,
// endX and endY.
Point MeasurementLine::getEndPosition() const {
    formats::AreaMeasureInfo const area = areaRecord();
    return {area.endX, area.endY};
}

// --- Delta --------------------------------------------------------------------------------------

MeasurementDelta::MeasurementDelta(std::int32_t id, formats::Measurement& store, Measurements const& owner,
                                   MeasureType kind1, std::int32_t id1, DeltaMemberValueType type1,
                                   MeasureType kind2, std::int32_t id2, DeltaMemberValueType type2) noexcept
    : MeasurementShape(id, store), owner_(owner), member1_{kind1, id1, type1}, member2_{kind2, id2, type2} {}

formats::DeltaMeasureResult MeasurementDelta::deltaRecord() const {
    return quarn::get<formats::DeltaMeasureResult>(store().getDelta(getId()).info);
}

// Looks the member up by its recorded kind and id and returns the active flag of its record. The
// throw after the switch is reached only by a kind that is no listed enumerator.
bool MeasurementDelta::checkShapeActive(formats::DeltaMeasureInfo const& member) const {
    formats::Measurement const& measurement = store();
    switch (member.memberShapeType) {
        case MeasureType::spot: return measurement.getSpot(member.id).active;
        case MeasureType::rectangle: return measurement.getBox(member.id).active;
        case MeasureType::ellipse: return measurement.getEllipse(member.id).active;
        case MeasureType::circle: return measurement.getCircle(member.id).active;
        case MeasureType::line: return measurement.getLine(member.id).active;
        case MeasureType::reference: return measurement.getReference(member.id).active;
        // A member that is itself a delta counts by its own flag; its members are not followed.
        case MeasureType::delta: return measurement.getDelta(member.id).active;
    }
    throw std::invalid_argument("Invalid DeltaMeasureInfo.memberShapeType.");
}

// An inactive member gives std::runtime_error with the caller's message, while an unknown kind
// passes on std::invalid_argument from the lookup.
void MeasurementDelta::checkActive(formats::DeltaMeasureInfo const& recorded, char const* message) const {
    if (!checkShapeActive(recorded)) throw std::runtime_error(message);
}

MeasurementShape const& MeasurementDelta::listedMember(formats::DeltaMeasureInfo const& recorded, Member const& held,
                                                       char const* inactive, char const* unlisted) const {
    // The activity check comes first, so a member that is both deleted and unlisted is reported as
    // deleted.
    checkActive(recorded, inactive);
    // Only a shape the collection still lists is handed out: an object it does not list may
    // already be destroyed, and after a removal a new record can take the member's id.
    MeasurementShape const* shape = owner_.findShape(held.kind, held.id);
    if (shape == nullptr) throw std::runtime_error(unlisted);
    // The reference is to the collection's own object, so it must not be kept beyond that object's
    // removal.
    return *shape;
}

MeasurementShape const& MeasurementDelta::getMember1() const {
    // The temporary record lives until the call returns, which is enough: the result refers to the
    // listed shape, not to the record.
    return listedMember(deltaRecord().member1, member1_,
                        "Error reading delta member1. First of the delta members is deleted (not active).",
                        "Error reading delta member1. First of the delta members is not listed in the collection.");
}

MeasurementShape const& MeasurementDelta::getMember2() const {
    return listedMember(deltaRecord().member2, member2_,
                        "Error reading delta member2. Second of the delta members is deleted (not active).",
                        "Error reading delta member2. Second of the delta members is not listed in the collection.");
}

// Checks activity in the store but returns the held value type. The collection is not asked, so
// this can succeed for a member that getMember1 refuses as unlisted.
DeltaMemberValueType MeasurementDelta::getMember1ValueType() const {
    checkActive(deltaRecord().member1,
                "Error reading delta member1 value type. First of the delta members is deleted (not active).");
    return member1_.type;
}

DeltaMemberValueType MeasurementDelta::getMember2ValueType() const {
    checkActive(deltaRecord().member2,
                "Error reading delta member2 value type. Second of the delta members is deleted (not active).");
    return member2_.type;
}

ThermalDelta MeasurementDelta::getDeltaValue() const {
    // Both checks and the value use one copy of the record. When both members are deleted, the
    // message names the first.
    formats::DeltaMeasureResult const record = deltaRecord();
    checkActive(record.member1, "Error reading delta value. First of the delta members is deleted (not active).");
    checkActive(record.member2, "Error reading delta value. Second of the delta members is deleted (not active).");
    return record.value;
}

// The store takes both members together, so changing one means sending the other again. The held
// members change only after the store call returns; if it throws, they keep their former values.
// One argument may be the held member itself, which is then harmlessly assigned to itself.
void MeasurementDelta::sendMembers(Member const& first, Member const& second) {
    store().setDelta(getId(), first.kind, first.id, first.type, second.kind, second.id, second.type);
    member1_ = first;
    member2_ = second;
}

void MeasurementDelta::setMember1(MeasurementShape const& shape, DeltaMemberValueType type) {
    // Only the kind and id are taken from the shape. If spot 3 becomes the first member beside
    // rectangle 1, the store receives spot, 3 and the new type, then rectangle, 1 and its held
    // type. A shape without a known kind throws before anything is written.
    sendMembers(Member{readTypeFromShape(shape), shape.getId(), type}, member2_);
}

void MeasurementDelta::setMember2(MeasurementShape const& shape, DeltaMemberValueType type) {
    sendMembers(member1_, Member{readTypeFromShape(shape), shape.getId(), type});
}

// A pointer cast gives null on a mismatch instead of throwing, so the tests run on until one fits.
// A class derived from a tested one also fits, and the first fit wins.
MeasureType MeasurementDelta::readTypeFromShape(MeasurementShape const& shape) {
    if (dynamic_cast<MeasurementSpot const*>(&shape) != nullptr) return MeasureType::spot;
    if (dynamic_cast<MeasurementRectangle const*>(&shape) != nullptr) return MeasureType::rectangle;
    if (dynamic_cast<MeasurementCircle const*>(&shape) != nullptr) return MeasureType::circle;
    if (dynamic_cast<MeasurementLine const*>(&shape) != nullptr) return MeasureType::line;
    if (dynamic_cast<MeasurementDelta const*>(&shape) != nullptr) return MeasureType::delta;
    if (dynamic_cast<MeasurementReference const*>(&shape) != nullptr) return MeasureType::reference;
    throw std::invalid_argument("Provided shape is not known/supported.");
}

std::string MeasurementDelta::getLabel() const { return store().getLabel(MeasureType::delta, getId()); }
void MeasurementDelta::setLabel(std::string const& label) { store().setLabel(MeasureType::delta, getId(), label); }

}  // namespace quarn::image::measurements
