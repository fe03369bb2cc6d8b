/*
 * Keeps the list of shape objects that stand for one frame's measurement records, and passes
 * creation, changes and removal on to the store that holds those records. A create call makes a
 * record and hands the caller an unlisted shape; an add call does the same and then lists the
 * shape, which the collection owns from there on. Find, move, remove and list calls see listed
 * shapes only, so a new collection is empty until loadFromImage or an add call fills it. Deltas
 * look up their members in this same list each time a member is read.
 */
#include "core/image/measurements/Measurements.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/image/detail/FrameParts.h"
#include "core/formats/Frame.h"
#include "core/formats/Measurement.h"
#include "core/formats/Pixeldata.h"

namespace quarn::image::measurements {
namespace {

using formats::MeasureType;
using ShapeList = std::vector<std::unique_ptr<MeasurementShape>>;

template <typename Shape>
Shape const* findListedShape(ShapeList const& shapes, std::int32_t id) {
    for (auto const& shape : shapes) {
        if (shape == nullptr) continue;
        if (auto const* typed = dynamic_cast<Shape const*>(shape.get()); typed != nullptr && typed->getId() == id) {
            return typed;
        }
    }
    return nullptr;
}

// Gives a snapshot in list order. Shapes added later do not show up in it, and its pointers dangle
// once their shape is removed or the list is reloaded. An empty slot needs no check of its own,
// because dynamic_cast of a null pointer gives null.
template <typename Shape>
std::vector<Shape const*> listedShapesOf(ShapeList const& shapes) {
    std::vector<Shape const*> result;
    for (auto const& shape : shapes) {
        if (auto const* typed = dynamic_cast<Shape const*>(shape.get())) result.push_back(typed);
    }
    return result;
}

// Lets one filter serve both the const and the non-const list calls. Casting const away is valid
// because the listed objects were themselves created non-const.
template <typename Shape>
std::vector<Shape*> mutableShapes(std::vector<Shape const*> const& shapes) {
    std::vector<Shape*> result;
    result.reserve(shapes.size());
    for (Shape const* shape : shapes) result.push_back(const_cast<Shape*>(shape));
    return result;
}

}  // namespace

// Each shape sits in its own heap allocation, so growing the vector or erasing other entries moves
// only the owning pointers. References and pointers handed out to a shape therefore survive later
// adds and the removal of other shapes.
struct Measurements::Impl_ {
    ShapeList shapes;

    template <typename Shape>
    Shape& append(std::unique_ptr<Shape> shape) {
        // Taken before the move, since the parameter is null afterwards. The object itself stays
        // where it is, so the reference holds, and it keeps the concrete type that the list's base
        // pointer loses.
        Shape& result = *shape;
        shapes.push_back(std::move(shape));
        return result;
    }

    // Erases every listed shape of that kind's record; true when there was one.
    bool erase(MeasureType kind, std::int32_t id) {
        // Decides by id and then by class, as ids can repeat between kinds: erase(line, 3) leaves
        // spot 3 listed. A kind without a case matches nothing, so nothing is erased.
        auto const stands = [&](std::unique_ptr<MeasurementShape> const& shape) {
            if (shape == nullptr || shape->getId() != id) return false;
            switch (kind) {
                case MeasureType::spot: return dynamic_cast<MeasurementSpot const*>(shape.get()) != nullptr;
                case MeasureType::rectangle: return dynamic_cast<MeasurementRectangle const*>(shape.get()) != nullptr;
                // Ellipses and circles are one pool of records: both twins go with the record. A
                // twin left listed would stand for a deleted record, and once a new ellipse or
                // circle took its id, removing that twin would delete the new record.
                case MeasureType::ellipse:
                // For example, with ellipse 4 and circle 4 both listed, removeCircle(4) takes both
                // out. With only ellipse 4 listed, removeCircle(4) never gets this far: it finds
                // no circle and returns false.
                case MeasureType::circle:
                    return dynamic_cast<MeasurementEllipse const*>(shape.get()) != nullptr ||
                           dynamic_cast<MeasurementCircle const*>(shape.get()) != nullptr;
                case MeasureType::line: return dynamic_cast<MeasurementLine const*>(shape.get()) != nullptr;
                case MeasureType::reference: return dynamic_cast<MeasurementReference const*>(shape.get()) != nullptr;
                case MeasureType::delta: return dynamic_cast<MeasurementDelta const*>(shape.get()) != nullptr;
            }
            return false;
        };
        auto const end = std::remove_if(shapes.begin(), shapes.end(), stands);
        // Has to be read before the erase below, which invalidates the iterator being compared.
        bool const found = end != shapes.end();
        shapes.erase(end, shapes.end());
        return found;
    }
};

// Reads no records; call loadFromImage to list those already in the store. Shapes keep references
// to the store, and lines also one to the frame, so both must outlive the shapes, including those
// a create call gave away.
Measurements::Measurements(formats::Frame& frame)
    : impl_(std::make_unique<Impl_>()), frame_(frame), store_(detail::measurementsOf(frame)) {}

// Defined here because destroying the implementation object needs its complete type, which exists
// only in this source file. Listed shapes go with the collection; a delta from createDelta refers
// back to the collection and must not read its members afterwards.
Measurements::~Measurements() = default;

// Turns any exception from construction, a failed allocation included, into nullptr, so the caller
// has to test the result. The collection returned has an empty list.
std::unique_ptr<Measurements> Measurements::create(formats::Frame& frame) {
    try {
        return std::make_unique<Measurements>(frame);
    } catch (...) {
        return nullptr;
    }
}

// Takes the kind at run time, where the find calls fix it at compile time. Null means either that
// no such shape is listed or that the kind has no case.
MeasurementShape const* Measurements::findShape(MeasureType kind, std::int32_t id) const {
    ShapeList const& shapes = impl_->shapes;
    switch (kind) {
        case MeasureType::spot: return findListedShape<MeasurementSpot>(shapes, id);
        case MeasureType::rectangle: return findListedShape<MeasurementRectangle>(shapes, id);
        case MeasureType::ellipse: return findListedShape<MeasurementEllipse>(shapes, id);
        case MeasureType::circle: return findListedShape<MeasurementCircle>(shapes, id);
        case MeasureType::line: return findListedShape<MeasurementLine>(shapes, id);
        case MeasureType::reference: return findListedShape<MeasurementReference>(shapes, id);
        case MeasureType::delta: return findListedShape<MeasurementDelta>(shapes, id);
    }
    return nullptr;
}

// Separates a malformed member from one that is merely not listed: codes outside 1 to 5, 8 and 9
// throw, while a valid code with an unlisted id gives null. Code 6 throws, for instance, whereas
// code 8 goes on to the lookup. The check works on the integer because a stored code need not
// match a named enumerator.
MeasurementShape const* Measurements::readShapeFromInfoMeasure(formats::DeltaMeasureInfo const& member) const {
    auto const code = static_cast<std::int32_t>(member.memberShapeType);
    if (code < 1 || code > 9 || code == 6 || code == 7) throw std::invalid_argument("Provided shape is not known.");
    return findShape(member.memberShapeType, member.id);
}

// Replaces the whole list, so every pointer or reference obtained earlier from an add, find, move
// or list call dangles afterwards, even where the same record is listed again. The new order is by
// kind as written in the loop, then the store's order within a kind, with deltas last.
void Measurements::loadFromImage() {
    // Shapes are destroyed one by one from the back, so later entries go before earlier ones.
    ShapeList& shapes = impl_->shapes;
    while (!shapes.empty()) shapes.pop_back();
    for (MeasureType const kind : {MeasureType::spot, MeasureType::rectangle, MeasureType::ellipse,
                                   MeasureType::circle, MeasureType::line, MeasureType::reference}) {
        for (formats::InfoMeasure const& record : store_.getMeasureItems(kind)) {
            switch (kind) {
                case MeasureType::spot: shapes.push_back(std::make_unique<MeasurementSpot>(record.id, store_)); break;
                case MeasureType::rectangle:
                    shapes.push_back(std::make_unique<MeasurementRectangle>(record.id, store_));
                    break;
                case MeasureType::ellipse:
                    shapes.push_back(std::make_unique<MeasurementEllipse>(record.id, store_));
                    break;
                case MeasureType::circle:
                    shapes.push_back(std::make_unique<MeasurementCircle>(record.id, store_));
                    break;
                case MeasureType::line:
                    shapes.push_back(std::make_unique<MeasurementLine>(record.id, store_, frame_));
                    break;
                // Only the reference kind arrives here, as the other five in the loop's list have
                // their own case. A kind added to that list without a case would be wrapped as a
                // reference.
                default:
                    shapes.push_back(std::make_unique<MeasurementReference>(record.id, store_));
                    break;
            }
        }
    }
    // If a record throws here, the shapes listed so far stay, including the deltas before it, and
    // the previous list is already gone. A member that is valid but unlisted does not stop the
    // load, since the null result is ignored; reading that member later throws.
    for (formats::InfoMeasure const& record : store_.getMeasureItems(MeasureType::delta)) {
        auto const& delta = quarn::get<formats::DeltaMeasureResult>(record.info);
        // The delta keeps its members by kind and id and finds them on every read; here only
        // their kinds are checked, so a malformed record ends the load.
        (void)readShapeFromInfoMeasure(delta.member1);
        (void)readShapeFromInfoMeasure(delta.member2);
        // Passing this collection as the owner ties the delta's member lookups to this list, so
        // the members need not be listed at the time the delta is built.
        shapes.push_back(std::make_unique<MeasurementDelta>(
            record.id, store_, *this, delta.member1.memberShapeType, delta.member1.id, delta.member1.memberValueType,
            delta.member2.memberShapeType, delta.member2.id, delta.member2.memberValueType));
    }
}

// --- Create and add -----------------------------------------------------------------------------

std::unique_ptr<MeasurementSpot> Measurements::createSpot(Point position) {
    // The record exists in the store as soon as this returns, and the shape is only a handle to
    // it. While the shape is unlisted, removeSpot with its id returns false and leaves the record
    // alone, and a delta that names it throws when that member is read.
    std::int32_t const id = store_.createSpot(position.x, position.y);
    return std::make_unique<MeasurementSpot>(id, store_);
}

std::unique_ptr<MeasurementRectangle> Measurements::createRectangle(Rectangle area, bool withMin, bool withMax) {
    std::int32_t const id = store_.createBox(area.x, area.y, area.width, area.height, withMin, withMax);
    return std::make_unique<MeasurementRectangle>(id, store_);
}

std::unique_ptr<MeasurementEllipse> Measurements::createEllipse(int x, int y, int radius, bool withMin,
                                                                bool withMax) {
    std::int32_t const id = store_.createEllipse(x, y, radius, withMin, withMax);
    return std::make_unique<MeasurementEllipse>(id, store_);
}

// The rectangle's x and y go to the store as given; no corner is converted to a centre here,
// although the ellipse's own position is its centre.
std::unique_ptr<MeasurementEllipse> Measurements::createEllipse(Rectangle area, bool withMin, bool withMax) {
    std::int32_t const id = store_.createEllipse(area.x, area.y, area.width, area.height, withMin, withMax);
    return std::make_unique<MeasurementEllipse>(id, store_);
}

std::unique_ptr<MeasurementCircle> Measurements::createCircle(int x, int y, int radius, bool withMin, bool withMax) {
    std::int32_t const id = store_.createCircle(x, y, radius, withMin, withMax);
    return std::make_unique<MeasurementCircle>(id, store_);
}

std::unique_ptr<MeasurementLine> Measurements::createLine(int x1, int y1, int x2, int y2, bool withMin,
                                                          bool withMax) {
    std::int32_t const id = store_.createLine(x1, y1, x2, y2, withMin, withMax);
    // Lines also get the frame, because setHorizontalLine and setVerticalLine need the image size
    // later on.
    return std::make_unique<MeasurementLine>(id, store_, frame_);
}

std::unique_ptr<MeasurementReference> Measurements::createReference(ThermalValue const& value) {
    std::int32_t const id = store_.createReference(value);
    return std::make_unique<MeasurementReference>(id, store_);
}

std::unique_ptr<MeasurementDelta> Measurements::createDelta(MeasurementShape const& member1,
                                                            DeltaMemberValueType type1,
                                                            MeasurementShape const& member2,
                                                            DeltaMemberValueType type2) {
    // This test has to come first: readTypeFromShape knows deltas and would return 9 for one,
    // letting a delta become a member of another.
    if (dynamic_cast<MeasurementDelta const*>(&member1) != nullptr ||
        dynamic_cast<MeasurementDelta const*>(&member2) != nullptr) {
        throw std::invalid_argument("Delta measurement cannot be a member in another delta measurement.");
    }
    // Both kinds are read before the store is called, so a refused shape leaves no record behind.
    // An ellipse is refused at this point with std::invalid_argument.
    MeasureType const kind1 = MeasurementDelta::readTypeFromShape(member1);
    MeasureType const kind2 = MeasurementDelta::readTypeFromShape(member2);
    // Only kind, id and value type are passed on. Nothing here checks that a member is listed in
    // this collection; that shows up when the delta is read.
    std::int32_t const id = store_.createDelta(kind1, member1.getId(), type1, kind2, member2.getId(), type2);
    return std::make_unique<MeasurementDelta>(id, store_, *this, kind1, member1.getId(), type1, kind2,
                                              member2.getId(), type2);
}

// The reference stays good through later adds and ends when the spot is removed, the list is
// reloaded or the collection is destroyed. The same holds for the other add calls.
MeasurementSpot& Measurements::addSpot(Point position) { return impl_->append(createSpot(position)); }
MeasurementSpot& Measurements::addSpot(int x, int y) { return addSpot(Point{x, y}); }

MeasurementRectangle& Measurements::addRectangle(Rectangle area, bool withMin, bool withMax) {
    return impl_->append(createRectangle(area, withMin, withMax));
}

MeasurementRectangle& Measurements::addRectangle(int x, int y, int width, int height, bool withMin, bool withMax) {
    return addRectangle(Rectangle{x, y, width, height}, withMin, withMax);
}

MeasurementEllipse& Measurements::addEllipse(int x, int y, int radius, bool withMin, bool withMax) {
    return impl_->append(createEllipse(x, y, radius, withMin, withMax));
}

MeasurementEllipse& Measurements::addEllipse(Rectangle area, bool withMin, bool withMax) {
    return impl_->append(createEllipse(area, withMin, withMax));
}

MeasurementEllipse& Measurements::addEllipse(int x, int y, int width, int height, bool withMin, bool withMax) {
    return addEllipse(Rectangle{x, y, width, height}, withMin, withMax);
}

MeasurementCircle& Measurements::addCircle(int x, int y, int radius, bool withMin, bool withMax) {
    return impl_->append(createCircle(x, y, radius, withMin, withMax));
}

MeasurementLine& Measurements::addLine(int x1, int y1, int x2, int y2, bool withMin, bool withMax) {
    return impl_->append(createLine(x1, y1, x2, y2, withMin, withMax));
}

// Pixels are counted from 0, so the last column is width - 1: at width 320 the line runs from (0,
// y) to (319, y). The width is read before anything is created, so a failure there adds neither
// record nor shape. The row y is passed on unchecked.
MeasurementLine& Measurements::addHorizontalLine(int y, bool withMin, bool withMax) {
    int const width = detail::pixelsOf(static_cast<formats::Frame const&>(frame_)).width();
    return addLine(0, y, width - 1, y, withMin, withMax);
}

MeasurementLine& Measurements::addVerticalLine(int x, bool withMin, bool withMax) {
    int const height = detail::pixelsOf(static_cast<formats::Frame const&>(frame_)).height();
    return addLine(x, 0, x, height - 1, withMin, withMax);
}

MeasurementReference& Measurements::addReference(ThermalValue const& value) {
    return impl_->append(createReference(value));
}

MeasurementDelta& Measurements::addDelta(MeasurementShape const& member1, DeltaMemberValueType type1,
                                         MeasurementShape const& member2, DeltaMemberValueType type2) {
    return impl_->append(createDelta(member1, type1, member2, type2));
}

// --- Move ---------------------------------------------------------------------------------------

MeasurementSpot* Measurements::moveSpot(std::int32_t id, int x, int y) {
    // The list needs no update after a move, as the shape reads its position from the store's
    // current record. An id that is not listed as a spot gives null and leaves the store
    // untouched; the other move calls work the same way.
    MeasurementSpot* spot = findSpot(id);
    if (spot != nullptr) spot->setSpot(x, y);
    return spot;
}

MeasurementRectangle* Measurements::moveRectangle(std::int32_t id, int x, int y, int width, int height) {
    MeasurementRectangle* rectangle = findRectangle(id);
    if (rectangle != nullptr) rectangle->setRectangle(x, y, width, height);
    return rectangle;
}

MeasurementEllipse* Measurements::moveEllipse(std::int32_t id, int x, int y, int radius) {
    MeasurementEllipse* ellipse = findEllipse(id);
    if (ellipse != nullptr) ellipse->setEllipse(x, y, radius);
    return ellipse;
}

MeasurementEllipse* Measurements::moveEllipse(std::int32_t id, int x, int y, int width, int height) {
    MeasurementEllipse* ellipse = findEllipse(id);
    if (ellipse != nullptr) ellipse->setEllipse(x, y, width, height);
    return ellipse;
}

MeasurementCircle* Measurements::moveCircle(std::int32_t id, int x, int y, int radius) {
    // Looks for a circle only, so the id of a listed ellipse gives null even though both kinds
    // share one pool of records.
    MeasurementCircle* circle = findCircle(id);
    if (circle != nullptr) circle->setSize(x, y, radius);
    return circle;
}

MeasurementLine* Measurements::moveLine(std::int32_t id, int x1, int y1, int x2, int y2) {
    MeasurementLine* line = findLine(id);
    if (line != nullptr) line->setLine(x1, y1, x2, y2);
    return line;
}

MeasurementLine* Measurements::moveHorizontalLine(std::int32_t id, int y) {
    // The image size is read before the lookup, so a failure to read it surfaces even when the id
    // is not listed. Both end points are replaced, which makes a slanted line horizontal and full
    // width.
    int const width = detail::pixelsOf(static_cast<formats::Frame const&>(frame_)).width();
    MeasurementLine* line = findLine(id);
    if (line != nullptr) line->setLine(0, y, width - 1, y);
    return line;
}

MeasurementLine* Measurements::moveVerticalLine(std::int32_t id, int x) {
    int const height = detail::pixelsOf(static_cast<formats::Frame const&>(frame_)).height();
    MeasurementLine* line = findLine(id);
    if (line != nullptr) line->setLine(x, 0, x, height - 1);
    return line;
}

// Changes the value in place under the same id, so deltas that name this reference by kind and id
// still find it.
MeasurementReference* Measurements::setReferenceValue(std::int32_t id, ThermalValue const& value) {
    MeasurementReference* reference = findReference(id);
    if (reference != nullptr) reference->setValue(value);
    return reference;
}

// --- Find, remove, list -------------------------------------------------------------------------

#define CALVORA_MEASUREMENTS_KIND(Shape, Name, Kind)                                                        \
    Shape* Measurements::find##Name(std::int32_t id) {                                                      \
        return const_cast<Shape*>(findListedShape<Shape>(impl_->shapes, id));                              \
    }                                                                                                       \
    Shape const* Measurements::find##Name(std::int32_t id) const {                                          \
        return findListedShape<Shape>(impl_->shapes, id);                                                   \
    }                                                                                                       \
    bool Measurements::remove##Name(std::int32_t id) {                                                      \
        if (findListedShape<Shape>(impl_->shapes, id) == nullptr) return false;                             \
        store_.deleteMeasureItem(Kind, id);                                                                 \
        return impl_->erase(Kind, id);                                                                      \
    }

// Each line defines two find calls and a remove call. Remove checks the list first, so a record
// without a listed shape of that class is not deleted. The store is called before the list is
// changed: if the deletion throws, the shape stays listed. A delta that names the removed item
// stays listed too, and reading it throws once the store reports that member inactive.
CALVORA_MEASUREMENTS_KIND(MeasurementSpot, Spot, MeasureType::spot)
CALVORA_MEASUREMENTS_KIND(MeasurementRectangle, Rectangle, MeasureType::rectangle)
CALVORA_MEASUREMENTS_KIND(MeasurementEllipse, Ellipse, MeasureType::ellipse)
CALVORA_MEASUREMENTS_KIND(MeasurementCircle, Circle, MeasureType::circle)
CALVORA_MEASUREMENTS_KIND(MeasurementLine, Line, MeasureType::line)
CALVORA_MEASUREMENTS_KIND(MeasurementReference, Reference, MeasureType::reference)
CALVORA_MEASUREMENTS_KIND(MeasurementDelta, Delta, MeasureType::delta)

#undef CALVORA_MEASUREMENTS_KIND

#define CALVORA_MEASUREMENTS_LIST(Shape, Names)                                                             \
    std::vector<Shape*> Measurements::getAll##Names() {                                                     \
        return mutableShapes(listedShapesOf<Shape>(impl_->shapes));                                         \
    }                                                                                                       \
    std::vector<Shape const*> Measurements::getAll##Names() const { return listedShapesOf<Shape>(impl_->shapes); }

CALVORA_MEASUREMENTS_LIST(MeasurementSpot, Spots)
CALVORA_MEASUREMENTS_LIST(MeasurementRectangle, Rectangles)
CALVORA_MEASUREMENTS_LIST(MeasurementEllipse, Ellipses)
CALVORA_MEASUREMENTS_LIST(MeasurementCircle, Circles)
CALVORA_MEASUREMENTS_LIST(MeasurementLine, Lines)
CALVORA_MEASUREMENTS_LIST(MeasurementReference, References)
CALVORA_MEASUREMENTS_LIST(MeasurementDelta, Deltas)

#undef CALVORA_MEASUREMENTS_LIST

}  // namespace quarn::image::measurements
