#pragma once

// The measurement tools of a thermal image's frame, in the order they were loaded or added:
// spots, rectangles, ellipses, circles, lines, references and deltas. Every tool is created,
// moved and removed in the frame's measurement store, which computes the results; the
// collection keeps one shape object per record, so callers hold stable objects. It holds the
// frame (for the image's size) and the frame's store, which its shapes are made with.
//
// The store keeps ellipses and circles in one pool, so after a load every circle record is
// listed twice, as an ellipse and as a circle of the same id; removing either of the two
// removes both from the list, since both stand for one record.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/image/ThermalValue.h"
#include "core/image/measurements/MeasurementShapes.h"
#include "quarn/tools/Point.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Rectangle.h"

namespace quarn::formats {
class Frame;
class Measurement;
}  // namespace quarn::formats

namespace quarn::image::measurements {

class Measurements {
public:
    // std::logic_error "Measurements are missing" when the frame has no measurement store.
    explicit Measurements(formats::Frame& frame);
    virtual ~Measurements();
    Measurements(Measurements const&) = delete;
    Measurements& operator=(Measurements const&) = delete;

    // The constructor's object, or null instead of an exception.
    static std::unique_ptr<Measurements> create(formats::Frame& frame);

    // Rebuilds the list from the store's active records; a loaded delta's members are the
    // listed shapes.
    void loadFromImage();

    MeasurementSpot& addSpot(Point position);
    MeasurementSpot& addSpot(int x, int y);
    MeasurementRectangle& addRectangle(Rectangle area, bool withMin, bool withMax);
    MeasurementRectangle& addRectangle(int x, int y, int width, int height, bool withMin, bool withMax);
    MeasurementEllipse& addEllipse(int x, int y, int radius, bool withMin, bool withMax);
    MeasurementEllipse& addEllipse(Rectangle area, bool withMin, bool withMax);
    MeasurementEllipse& addEllipse(int x, int y, int width, int height, bool withMin, bool withMax);
    MeasurementCircle& addCircle(int x, int y, int radius, bool withMin, bool withMax);
    MeasurementLine& addLine(int x1, int y1, int x2, int y2, bool withMin, bool withMax);
    // Lines across the whole image; std::logic_error "Invalid Image, no pixel data" without
    // pixels, before the store is called.
    MeasurementLine& addHorizontalLine(int y, bool withMin, bool withMax);
    MeasurementLine& addVerticalLine(int x, bool withMin, bool withMax);
    MeasurementReference& addReference(ThermalValue const& value);
    // std::invalid_argument for a delta or an ellipse member, before the store is called.
    MeasurementDelta& addDelta(MeasurementShape const& member1, DeltaMemberValueType type1,
                               MeasurementShape const& member2, DeltaMemberValueType type2);

    // Make the record and the shape without listing it.
    std::unique_ptr<MeasurementSpot> createSpot(Point position);
    std::unique_ptr<MeasurementRectangle> createRectangle(Rectangle area, bool withMin, bool withMax);
    std::unique_ptr<MeasurementEllipse> createEllipse(int x, int y, int radius, bool withMin, bool withMax);
    std::unique_ptr<MeasurementEllipse> createEllipse(Rectangle area, bool withMin, bool withMax);
    std::unique_ptr<MeasurementCircle> createCircle(int x, int y, int radius, bool withMin, bool withMax);
    std::unique_ptr<MeasurementLine> createLine(int x1, int y1, int x2, int y2, bool withMin, bool withMax);
    std::unique_ptr<MeasurementReference> createReference(ThermalValue const& value);
    std::unique_ptr<MeasurementDelta> createDelta(MeasurementShape const& member1, DeltaMemberValueType type1,
                                                  MeasurementShape const& member2, DeltaMemberValueType type2);

    // Null when no such shape is listed.
    MeasurementSpot* moveSpot(std::int32_t id, int x, int y);
    MeasurementRectangle* moveRectangle(std::int32_t id, int x, int y, int width, int height);
    MeasurementEllipse* moveEllipse(std::int32_t id, int x, int y, int radius);
    MeasurementEllipse* moveEllipse(std::int32_t id, int x, int y, int width, int height);
    MeasurementCircle* moveCircle(std::int32_t id, int x, int y, int radius);
    MeasurementLine* moveLine(std::int32_t id, int x1, int y1, int x2, int y2);
    MeasurementLine* moveHorizontalLine(std::int32_t id, int y);
    MeasurementLine* moveVerticalLine(std::int32_t id, int x);
    MeasurementReference* setReferenceValue(std::int32_t id, ThermalValue const& value);

    MeasurementSpot* findSpot(std::int32_t id);
    MeasurementSpot const* findSpot(std::int32_t id) const;
    MeasurementRectangle* findRectangle(std::int32_t id);
    MeasurementRectangle const* findRectangle(std::int32_t id) const;
    MeasurementEllipse* findEllipse(std::int32_t id);
    MeasurementEllipse const* findEllipse(std::int32_t id) const;
    MeasurementCircle* findCircle(std::int32_t id);
    MeasurementCircle const* findCircle(std::int32_t id) const;
    MeasurementLine* findLine(std::int32_t id);
    MeasurementLine const* findLine(std::int32_t id) const;
    MeasurementReference* findReference(std::int32_t id);
    MeasurementReference const* findReference(std::int32_t id) const;
    MeasurementDelta* findDelta(std::int32_t id);
    MeasurementDelta const* findDelta(std::int32_t id) const;

    // True when the shape was listed (and is now removed from the store and the list).
    bool removeSpot(std::int32_t id);
    bool removeRectangle(std::int32_t id);
    bool removeEllipse(std::int32_t id);
    bool removeCircle(std::int32_t id);
    bool removeLine(std::int32_t id);
    bool removeReference(std::int32_t id);
    bool removeDelta(std::int32_t id);

    std::vector<MeasurementSpot*> getAllSpots();
    std::vector<MeasurementSpot const*> getAllSpots() const;
    std::vector<MeasurementRectangle*> getAllRectangles();
    std::vector<MeasurementRectangle const*> getAllRectangles() const;
    std::vector<MeasurementEllipse*> getAllEllipses();
    std::vector<MeasurementEllipse const*> getAllEllipses() const;
    std::vector<MeasurementCircle*> getAllCircles();
    std::vector<MeasurementCircle const*> getAllCircles() const;
    std::vector<MeasurementLine*> getAllLines();
    std::vector<MeasurementLine const*> getAllLines() const;
    std::vector<MeasurementReference*> getAllReferences();
    std::vector<MeasurementReference const*> getAllReferences() const;
    std::vector<MeasurementDelta*> getAllDeltas();
    std::vector<MeasurementDelta const*> getAllDeltas() const;

    // The listed shape that a delta record names as a member: the first of the member's kind
    // with its id, or null. std::invalid_argument "Provided shape is not known." for a kind that
    // names no shape (outside 1 to 9, or 6 or 7).
    MeasurementShape const* readShapeFromInfoMeasure(formats::DeltaMeasureInfo const& member) const;

private:
    friend class MeasurementDelta;
    struct Impl_;

    // The listed shape of that kind and id, or null.
    MeasurementShape const* findShape(formats::MeasureType kind, std::int32_t id) const;

    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    formats::Frame& frame_;
    formats::Measurement& store_;
};

}  // namespace quarn::image::measurements
