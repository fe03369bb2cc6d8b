/*
 * Turns get and set calls on measurement properties into reads and writes of the camera's leaves.
 * Each method hands readAsync or writeAsync a small body, which builds its paths with
 * toResourceTreePath and either returns the assembled value or the error code of its writes.
 * Geometry is addressed by measurement type and id_, whereas values, marker positions and the
 * markers switch go through marker_. A read that fails leaves the body as an exception, so a value
 * is handed on only when all its leaves were read.
 */
#include "core/live/restree/ResTreeMeasurementAdapters.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/live/Errors.h"
#include "core/live/restree/ResTreeProperty.h"
#include "core/live/restree/detail/ResTreeMeasurementLayout.h"

namespace quarn::live::remote {

namespace {

// The one bit of "parMask" that the markers switch tests and changes; the others must survive a
// write.
constexpr int kMarkersBit = 0x10;

// A temperature leaf in kelvin with the state of its state text.
quarn::image::ThermalValue readMeasuredTemperature(ResTreeRemoteControlBase& remote, std::string const& valuePath,
                                                   std::string const& statePath) {
    // The value is read before its state, as two separate leaves; if this read throws, the state
    // is not requested.
    double const kelvin = readDoubleLeaf(remote, valuePath);
    // Only the first character counts. The empty text has to be tested before front() is called,
    // since front() on an empty string is undefined.
    std::string const state = readTextLeaf(remote, statePath);
    return quarn::image::ThermalValue(kelvin, quarn::image::TemperatureUnit::kelvin,
                                      state.empty() ? 0 : quarn::image::getStatusStateFromSymbol(state.front()));
}

}  // namespace

// Every body here keeps the code of a std::system_error and reports any other exception, of the
// body or of a callback, as the camera's internal error (BodyErrors::systemOrInternal).

// ---- Spot ----

ResTreePropertySpotPosition::ResTreePropertySpotPosition(int id, ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), id_(id) {}

// The body captures this and uses id_ when it runs, not when get is called, so the adapter must
// still exist then.
void ResTreePropertySpotPosition::get(std::function<void(quarn::Point)> const& onValue,
                                      std::function<void(std::error_code)> const& onError) const {
    readAsync<BodyErrors::systemOrInternal>(onValue, onError, [this] {
        int const x = readIntLeaf(remote(), toResourceTreePath(MeasurementType::spot, id_, "x"));
        int const y = readIntLeaf(remote(), toResourceTreePath(MeasurementType::spot, id_, "y"));
        return quarn::Point{x, y};
    });
}

// The new point reaches the body as its own parameter, so the lambda does not capture the caller's
// reference. The code returned by writeSlotLeaves becomes the outcome of the set.
void ResTreePropertySpotPosition::set(quarn::Point const& point, std::function<void()> const& onSuccess,
                                      std::function<void(std::error_code)> const& onError) {
    writeAsync<BodyErrors::systemOrInternal>(point, onSuccess, onError, [this](quarn::Point const& value) {
        // A moved spot's steps are labelled without their values (an added spot's carry them).
        return writeSlotLeaves(remote(), MeasurementType::spot, id_,
                               {{"x", value.x, "xProp"}, {"y", value.y, "yProp"}});
    });
}

ResTreePropertySpotValue::ResTreePropertySpotValue(int id, ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), id_(id) {}

// The value and its state are sibling leaves of the same slot, so both paths must be built from
// the same id_.
void ResTreePropertySpotValue::get(std::function<void(quarn::image::ThermalValue)> const& onValue,
                                   std::function<void(std::error_code)> const& onError) const {
    readAsync<BodyErrors::systemOrInternal>(onValue, onError, [this] {
        return readMeasuredTemperature(remote(), toResourceTreePath(MeasurementType::spot, id_, "valueT"),
                                       toResourceTreePath(MeasurementType::spot, id_, "valueValid"));
    });
}

// ---- Shapes ----

ResTreePropertyRectangleArea::ResTreePropertyRectangleArea(int id, ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), id_(id) {}

// Reads the four leaves one after another through a local helper that fixes the type and the slot,
// leaving only the leaf name to vary.
void ResTreePropertyRectangleArea::get(std::function<void(quarn::Rectangle)> const& onValue,
                                       std::function<void(std::error_code)> const& onError) const {
    readAsync<BodyErrors::systemOrInternal>(onValue, onError, [this] {
        auto const leaf = [this](char const* name) {
            return readIntLeaf(remote(), toResourceTreePath(MeasurementType::rectangle, id_, name));
        };
        // A leaf that throws ends the body here, so no partly filled rectangle reaches onValue.
        int const x = leaf("x");
        int const y = leaf("y");
        int const width = leaf("width");
        int const height = leaf("height");
        return quarn::Rectangle{x, y, width, height};
    });
}

// geometryWrites supplies the leaves to write, the same helper that adding a measurement uses, so
// a change to it affects both moving and adding a rectangle.
void ResTreePropertyRectangleArea::set(quarn::Rectangle const& rectangle, std::function<void()> const& onSuccess,
                                       std::function<void(std::error_code)> const& onError) {
    writeAsync<BodyErrors::systemOrInternal>(rectangle, onSuccess, onError, [this](quarn::Rectangle const& value) {
        return writeSlotLeaves(remote(), MeasurementType::rectangle, id_, geometryWrites(value));
    });
}

ResTreePropertyCircleShape::ResTreePropertyCircleShape(int id, ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), id_(id) {}

// Works like the rectangle's get, with three leaves under the circle type.
void ResTreePropertyCircleShape::get(std::function<void(quarn::Circle)> const& onValue,
                                     std::function<void(std::error_code)> const& onError) const {
    readAsync<BodyErrors::systemOrInternal>(onValue, onError, [this] {
        auto const leaf = [this](char const* name) {
            return readIntLeaf(remote(), toResourceTreePath(MeasurementType::circle, id_, name));
        };
        int const x = leaf("x");
        int const y = leaf("y");
        int const radius = leaf("radius");
        return quarn::Circle{x, y, radius};
    });
}

// Shares geometryWrites with the adding of a circle, as the rectangle's set does for its own
// shape.
void ResTreePropertyCircleShape::set(quarn::Circle const& circle, std::function<void()> const& onSuccess,
                                     std::function<void(std::error_code)> const& onError) {
    writeAsync<BodyErrors::systemOrInternal>(circle, onSuccess, onError, [this](quarn::Circle const& value) {
        return writeSlotLeaves(remote(), MeasurementType::circle, id_, geometryWrites(value));
    });
}

ResTreePropertyLineShape::ResTreePropertyLineShape(int id, ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), id_(id) {}

// Asks the camera each time instead of remembering the orientation. Ends at x1 = 40 and x2 = 40
// give 1, ends at 0 and 319 give 0. Its encoding must match the one get puts into quarn::Line,
// because set compares the two.
int ResTreePropertyLineShape::slotOrientation() const {
    int const x1 = readIntLeaf(remote(), toResourceTreePath(MeasurementType::line, id_, "x1"));
    int const x2 = readIntLeaf(remote(), toResourceTreePath(MeasurementType::line, id_, "x2"));
    return x1 == x2 ? 1 : 0;
}

// Reduces the slot's end points to one position and an orientation. With x1 = x2 = 40 the result
// is position 40, orientation 1; with x1 = 0, x2 = 319 and y1 = 120 it is position 120,
// orientation 0.
void ResTreePropertyLineShape::get(std::function<void(quarn::Line)> const& onValue,
                                   std::function<void(std::error_code)> const& onError) const {
    readAsync<BodyErrors::systemOrInternal>(onValue, onError, [this] {
        int const x1 = readIntLeaf(remote(), toResourceTreePath(MeasurementType::line, id_, "x1"));
        int const x2 = readIntLeaf(remote(), toResourceTreePath(MeasurementType::line, id_, "x2"));
        // A vertical line is settled by its column alone, so "y1" is read only for the other case.
        if (x1 == x2) return quarn::Line{x1, 1};
        return quarn::Line{readIntLeaf(remote(), toResourceTreePath(MeasurementType::line, id_, "y1")), 0};
    });
}

// Costs two reads before the write, because the orientation is checked against the camera's
// current end points.
void ResTreePropertyLineShape::set(quarn::Line const& line, std::function<void()> const& onSuccess,
                                   std::function<void(std::error_code)> const& onError) {
    writeAsync<BodyErrors::systemOrInternal>(line, onSuccess, onError, [this](quarn::Line const& value) {
        // "linePos" takes a bare number with no orientation, so a mismatch has to be refused
        // before the write; otherwise a row could be taken as a column. The refusal is returned as
        // a code, not thrown.
        if (slotOrientation() != value.orientation) return make_error_code(live::errc::lineOrientationFixed);
        // Unlike a moved spot's steps, this label carries the value: position 120 gives
        // "linePosProp(120)".
        return writeSlotLeaves(remote(), MeasurementType::line, id_,
                               {{"linePos", value.position, fmt::format("linePosProp({})", value.position)}});
    });
}

// ---- Values and markers ----

ResTreePropertyMeasurementThermalValue::ResTreePropertyMeasurementThermalValue(MarkerShape marker,
                                                                               MeasurementValueType valueType,
                                                                               ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), marker_(std::move(marker)), valueType_(valueType) {}

// Builds both leaf names from one prefix, so the temperature and its state belong to the same
// statistic: average reads "avgT" and "avgValid".
void ResTreePropertyMeasurementThermalValue::get(std::function<void(quarn::image::ThermalValue)> const& onValue,
                                                 std::function<void(std::error_code)> const& onError) const {
    readAsync<BodyErrors::systemOrInternal>(onValue, onError, [this] {
        char const* prefix = nullptr;
        switch (valueType_) {
            case MeasurementValueType::average: prefix = "avg"; break;
            case MeasurementValueType::minimum: prefix = "min"; break;
            case MeasurementValueType::maximum: prefix = "max"; break;
        }
        // The switch has no default, so a value outside the enumerators leaves prefix null, which
        // must not reach fmt::format. The exception is not a std::system_error and is therefore
        // reported as the internal error.
        if (prefix == nullptr) {
            throw std::runtime_error(
                "Incorrect MeasurementValueType when calling ResTreePropertyMeasurementThermalValue().get()");
        }
        return readMeasuredTemperature(remote(), toResourceTreePath(marker_, fmt::format("{}T", prefix)),
                                       toResourceTreePath(marker_, fmt::format("{}Valid", prefix)));
    });
}

ResTreePropertyMeasurementPosition::ResTreePropertyMeasurementPosition(MarkerShape marker, MarkerType markerType,
                                                                       ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), marker_(std::move(marker)), markerType_(markerType) {}

// Uses the same "min" and "max" prefixes as the thermal values: a hot spot reads "maxX" and
// "maxY", the place of the temperature in "maxT".
void ResTreePropertyMeasurementPosition::get(std::function<void(quarn::Point)> const& onValue,
                                             std::function<void(std::error_code)> const& onError) const {
    readAsync<BodyErrors::systemOrInternal>(onValue, onError, [this] {
        char const* prefix = nullptr;
        switch (markerType_) {
            case MarkerType::coldSpot: prefix = "min"; break;
            case MarkerType::hotSpot: prefix = "max"; break;
        }
        // Guards the formatting below against a null prefix, as in the thermal value's get.
        if (prefix == nullptr) {
            throw std::runtime_error(
                "Incorrect MarkerType when calling ResTreePropertyMeasurementPosition().get()");
        }
        int const x = readIntLeaf(remote(), toResourceTreePath(marker_, fmt::format("{}X", prefix)));
        int const y = readIntLeaf(remote(), toResourceTreePath(marker_, fmt::format("{}Y", prefix)));
        return quarn::Point{x, y};
    });
}

ResTreePropertyMarkersActive::ResTreePropertyMarkersActive(MarkerShape marker, ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), marker_(std::move(marker)) {}

// Tests the single bit, so other bits do not matter: a mask of 0x13 reads as true, 0x03 as false.
void ResTreePropertyMarkersActive::get(std::function<void(bool)> const& onValue,
                                       std::function<void(std::error_code)> const& onError) const {
    readAsync<BodyErrors::systemOrInternal>(onValue, onError,
              [this] { return (readIntLeaf(remote(), toResourceTreePath(marker_, "parMask")) & kMarkersBit) != 0; });
}

// The outcome is the code switchMarkers returns, or the exception of its mask read.
void ResTreePropertyMarkersActive::set(bool const& active, std::function<void()> const& onSuccess,
                                       std::function<void(std::error_code)> const& onError) {
    writeAsync<BodyErrors::systemOrInternal>(active, onSuccess, onError,
                                             [this](bool value) { return switchMarkers(value); });
}

// Read, change and write back, because the leaf holds the whole mask. If the read throws, nothing
// has been written.
std::error_code ResTreePropertyMarkersActive::switchMarkers(bool active) {
    std::string const path = toResourceTreePath(marker_, "parMask");
    int const mask = readIntLeaf(remote(), path);
    // A mask of 3 becomes 19 when switched on, and 19 becomes 3 when switched off. Asking for the
    // state already set gives the same mask, which is still written.
    int const switched = active ? (mask | kMarkersBit) : (mask & ~kMarkersBit);
    ResTreeProperty<int> leaf(remote(), path);
    // Stays empty, meaning success, unless the error callback below fills it. The callback refers
    // to this local, so it must run before the function returns.
    std::error_code failure;
    trySetResource(leaf, switched, [&failure](std::error_code code) { failure = code; },
                   fmt::format("maskProp({})", switched));
    return failure;
}

}  // namespace quarn::live::remote
