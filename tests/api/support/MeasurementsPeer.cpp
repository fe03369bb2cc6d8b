/*
 * Wraps the emulator's measurement service so that a test can see which shapes were removed.
 * Recording is both the service and its own remove command: remove() returns the object itself,
 * and execute() notes the shape's name before passing the shape to the emulator's command. The
 * other service operations go straight to the inner service, so callers get its own commands and
 * properties.
 */
#include "tests/api/support/MeasurementsPeer.h"

#include <mutex>

#include "core/live/emulated/EmulatedMeasurements.h"

namespace quarn::testing {

namespace {

// The shape is a variant inside a variant: index 0 of the outer one is a spot, and otherwise it
// holds a marker whose own index tells the kind. A circle with id 3 has a nonzero outer index and
// inner index 1, which gives "circle 3". The case numbers must follow the order of the
// alternatives, or get would ask for a type that is not held.
std::string measurementsPeerName(live::remote::AnyShape const& shape) {
    if (shape.index() == 0) return "spot " + std::to_string(get<live::remote::MeasurementSpot>(shape).id);
    auto const& marker = get<live::remote::MarkerShape>(shape);
    switch (marker.index()) {
        case 0: return "rectangle " + std::to_string(get<live::remote::MeasurementRectangle>(marker).id);
        case 1: return "circle " + std::to_string(get<live::remote::MeasurementCircle>(marker).id);
        default: return "line " + std::to_string(get<live::remote::MeasurementLine>(marker).id);
    }
}

}  // namespace

// Forwards every operation to the emulator's service; its remove command records first.
class MeasurementsPeer::Recording final : public live::remote::Measurements,
                                          public live::remote::Command<void(live::remote::AnyShape)> {
public:
    using Shape = live::remote::AnyShape;

    // Answers for the remove command without asking the inner one.
    bool isAvailable() const override { return true; }
    using live::remote::Command<void(Shape)>::execute;
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError,
                 Shape shape) override {
        {
            // The inner braces release the mutex before the emulator's command runs, so a success
            // or error callback may call removed() without deadlock. Recording comes first, so a
            // removal that the emulator answers with an error is on the list too.
            std::lock_guard<std::mutex> const lock(mutex_);
            removed_.push_back(measurementsPeerName(shape));
        }
        inner_.remove().execute(onSuccess, onError, shape);
    }

    live::remote::Command<live::remote::MeasurementSpot(Point)>& addSpot() override { return inner_.addSpot(); }
    live::remote::Property<std::vector<live::remote::MeasurementSpot>> const& spots() const override {
        return inner_.spots();
    }
    live::remote::Command<live::remote::MeasurementRectangle(Rectangle)>& addRectangle() override {
        return inner_.addRectangle();
    }
    live::remote::Property<std::vector<live::remote::MeasurementRectangle>> const& rectangles() const override {
        return inner_.rectangles();
    }
    live::remote::Command<live::remote::MeasurementCircle(Circle)>& addCircle() override { return inner_.addCircle(); }
    live::remote::Property<std::vector<live::remote::MeasurementCircle>> const& circles() const override {
        return inner_.circles();
    }
    live::remote::Command<live::remote::MeasurementLine(Line)>& addLine() override { return inner_.addLine(); }
    live::remote::Property<std::vector<live::remote::MeasurementLine>> const& lines() const override {
        return inner_.lines();
    }
    // Returning this object is what brings execute() into the path. removeAll() hands out the
    // inner command instead, so it adds nothing to the record.
    live::remote::Command<void(Shape)>& remove() override { return *this; }
    live::remote::Command<void()>& removeAll() override { return inner_.removeAll(); }
    live::remote::Property<Point>& position(live::remote::MeasurementSpot spot) override {
        return inner_.position(spot);
    }
    live::remote::Property<image::ThermalValue> const& value(live::remote::MeasurementSpot spot) const override {
        return inner_.value(spot);
    }
    live::remote::Property<Rectangle>& shape(live::remote::MeasurementRectangle rectangle) override {
        return inner_.shape(rectangle);
    }
    live::remote::Property<Circle>& shape(live::remote::MeasurementCircle circle) override {
        return inner_.shape(circle);
    }
    live::remote::Property<Line>& shape(live::remote::MeasurementLine line) override { return inner_.shape(line); }
    live::remote::Property<Point> const& position(live::remote::MarkerShape marker,
                                                  live::remote::MarkerType type) const override {
        return inner_.position(marker, type);
    }
    live::remote::Property<image::ThermalValue> const& value(live::remote::MarkerShape marker,
                                                             live::remote::MeasurementValueType type) const override {
        return inner_.value(marker, type);
    }
    live::remote::Property<bool>& markersActive(live::remote::MarkerShape marker) override {
        return inner_.markersActive(marker);
    }

    // Answers a copy, which later removals do not change.
    std::vector<std::string> removed() const {
        std::lock_guard<std::mutex> const lock(mutex_);
        return removed_;
    }

private:
    live::EmulatedMeasurements inner_;
    // Mutable because removed() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<std::string> removed_;
};

MeasurementsPeer::MeasurementsPeer() : recording_(std::make_unique<Recording>()) {}
// Defined here, where Recording is complete, because the unique_ptr must be able to delete it.
MeasurementsPeer::~MeasurementsPeer() = default;

// The reference points into the peer and must not be used after it.
live::remote::Measurements& MeasurementsPeer::measurements() { return *recording_; }
std::vector<std::string> MeasurementsPeer::removed() const { return recording_->removed(); }

}  // namespace quarn::testing
