/*
 * Tells whether a shape pointer still belongs to a collection by searching the collection's lists
 * kind by kind until one matches; the throwing form turns a miss into an exception.
 */
#include "api/detail/ListedShape.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/image/measurements/Measurements.h"

namespace quarn::api::detail {
namespace {

template <typename Kind>
bool listedAmong(std::vector<Kind*> const& listed, image::measurements::MeasurementShape const* shape, std::int32_t id) {
    return std::any_of(listed.begin(), listed.end(), [shape, id](Kind const* candidate) {
        // The cast makes both sides base-class pointers, and the id is read from the listed
        // candidate, only after the addresses match. If a shape with id 8 now sits where a removed
        // shape with id 7 was, the addresses agree but 8 == 7 fails, so the old wrapper is
        // refused.
        return static_cast<image::measurements::MeasurementShape const*>(candidate) == shape && candidate->getId() == id;
    });
}

}  // namespace

bool isListedShape(image::measurements::Measurements* measurements,
                   image::measurements::MeasurementShape const* shape, std::int32_t id) {
    // A null collection or shape counts as not listed, so requireListedShape throws its usual
    // error for it.
    if (measurements == nullptr || shape == nullptr) {
        return false;
    }
    // Only the pointer is compared until it is found listed: a removed shape is freed memory.
    return listedAmong(measurements->getAllSpots(), shape, id) ||
           listedAmong(measurements->getAllRectangles(), shape, id) ||
           listedAmong(measurements->getAllCircles(), shape, id) ||
           listedAmong(measurements->getAllEllipses(), shape, id) ||
           listedAmong(measurements->getAllLines(), shape, id) ||
           listedAmong(measurements->getAllDeltas(), shape, id) ||
           listedAmong(measurements->getAllReferences(), shape, id);
}

void requireListedShape(image::measurements::Measurements* measurements,
                        image::measurements::MeasurementShape const* shape, std::int32_t id) {
    if (!isListedShape(measurements, shape, id)) {
        throw std::runtime_error("Measurement not found");
    }
}

}  // namespace quarn::api::detail
